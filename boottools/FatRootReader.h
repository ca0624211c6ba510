#pragma once
// The boot selector's small FAT16/FAT32 reader: it opens one volume at a time over a sector
// callback, looks paths up, renames root entries and reads the root's volume label.

#include "boottools/BootConsole.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace boottools {

// Reads or writes `count` sectors at an absolute disk sector; true on success.
using SectorRead = std::function<bool(std::uint64_t sector, unsigned count, std::uint8_t* buf)>;
using SectorWrite =
    std::function<bool(std::uint64_t sector, unsigned count, const std::uint8_t* buf)>;

using ShortName = std::array<char, 11>;

// The 11-byte directory form of one path component ("selvane.jt" -> "SELVANE JT ").
ShortName ToShortName(std::string_view component);

class FatRootReader {
public:
    static constexpr unsigned kMaxRootEntries = 2032;
    static constexpr unsigned kMaxSectorsPerCluster = 64;

    explicit FatRootReader(BootConsole& con);

    // Replaces the volume state. `visibleType` is the partition type with the hidden bit
    // taken off; `bootRecord` its first sector. True when the volume is one this reader takes.
    bool Open(SectorRead read, SectorWrite write, std::uint64_t partitionStart,
              std::uint8_t visibleType, std::span<const std::uint8_t, 512> bootRecord);
    bool IsOpen() const { return open_; }

    // 1 when the path ("dir\file") names a file, which stays open; -1 otherwise.
    int FindFile(std::string_view path);
    void CloseFile() { fileOpen_ = false; }
    std::uint32_t FileCluster() const { return fileCluster_; }
    std::uint32_t FileSize() const { return fileSize_; }

    // True when a root entry (file or folder, not a label) has that name.
    bool RootEntryExists(std::string_view name);
    // 1 when the root entry `oldName` now carries `newName`; 0 otherwise.
    int RenameEntry(std::string_view oldName, std::string_view newName);
    // The first label entry of the root.
    std::optional<ShortName> RootLabel();

    bool IsFat32() const { return fat32_; }

private:
    struct Found {
        std::array<std::uint8_t, 32> entry{};
        std::uint32_t cluster = 0; // cluster holding it (0: the FAT16 root buffer)
        std::size_t offset = 0;    // byte offset in that cluster or buffer
    };
    using Visit =
        std::function<bool(const std::uint8_t* entry, std::uint32_t cluster, std::size_t offset)>;

    // Calls visit for each entry of a directory (cluster 0: the root) until it returns true or
    // an entry begins with 0; true when visit returned true.
    bool WalkDirectory(std::uint32_t firstCluster, bool root, const Visit& visit);
    std::optional<Found> Lookup(std::uint32_t firstCluster, bool root, const ShortName& name);
    void ReadCluster(std::uint32_t cluster);
    std::uint32_t NextCluster(std::uint32_t cluster);
    std::uint64_t ClusterSector(std::uint32_t cluster) const;
    [[noreturn]] void Fatal165(std::uint64_t diskSector);
    std::uint32_t EntryCluster(const std::uint8_t* e) const;

    BootConsole& con_;
    SectorRead read_;
    SectorWrite write_;
    bool open_ = false;
    bool fat32_ = false;
    std::uint64_t start_ = 0;
    std::uint32_t reserved_ = 0;
    std::uint32_t rootSector_ = 0, rootEntries_ = 0, rootSectors_ = 0;
    std::uint32_t rootCluster_ = 0;
    std::uint64_t firstData_ = 0;
    std::uint32_t sectorsPerCluster_ = 0, clusterBytes_ = 0;
    std::uint32_t entriesPerFatSector_ = 0, endOfChain_ = 0;
    std::uint32_t highestCluster_ = 0;
    std::vector<std::uint8_t> root_, cluster_, fatSector_;
    std::uint64_t fatSectorNumber_ = 0;
    bool fatSectorValid_ = false;
    std::uint32_t clusterNumber_ = 0; // 0: none buffered
    bool fileOpen_ = false;
    std::uint32_t fileCluster_ = 0, fileSize_ = 0;
};

} // namespace boottools
