#pragma once
// The boot selector's disks: the hard disks found, their partition tables with the chain of
// extended tables, each partition's boot record, and the changes made to the master boot record.

#include "boottools/BootConsole.h"
#include "boottools/FatRootReader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boottools {

struct EZGeometry {
    std::uint16_t cylinders = 0;
    std::uint16_t heads = 0;
    std::uint8_t sectors = 0;
    std::uint64_t totalSectors = 0; // the disk's size; 0 when the access cannot tell
};

// How the boot selector reaches the BIOS disks (the Windows 9x driver, the NT physical drives,
// or a test's memory). Errors that the access shows itself go through the console.
class EZDriveAccess {
public:
    enum class Probe { Found, Skip, End };
    virtual ~EZDriveAccess() = default;
    // Looks for physical disk `index` (0..7) and gives its geometry.
    virtual Probe ProbeDrive(unsigned index, EZGeometry& geometry) = 0;
    virtual bool Read(unsigned index, std::uint64_t sector, unsigned count, std::uint8_t* buf) = 0;
    virtual bool Write(unsigned index, std::uint64_t sector, unsigned count,
                       const std::uint8_t* buf) = 0;
};

class EZDisk;
class EZPartition;

// What the disk side shares with the rest of the program.
struct BootSession {
    BootConsole& con;
    EZDriveAccess& drives;
    FatRootReader fat;
    explicit BootSession(BootConsole& c, EZDriveAccess& d) : con(c), drives(d), fat(c) {}
};

// Partition types.
bool IsHideableType(std::uint8_t type);
bool IsHiddenType(std::uint8_t type);
std::uint8_t HiddenForm(std::uint8_t type);  // 0x65 -> 0x3D, else + 0x10
std::uint8_t VisibleForm(std::uint8_t type); // 0x3D -> 0x65, hidden types - 0x10
inline bool IsExtendedType(std::uint8_t type) {
    return type == 0x05 || type == 0x0F;
}

// Bytes 0x80-0xFF from code page 437 to ISO 8859-1 ('?' where there is no equivalent).
std::string Cp437ToLatin1(std::string_view text);

class EZBootRecord {
public:
    enum Kind { kNone = 0, kOther, kFatExtended, kHpfs, kNtfs, kFat32, kLilo };

    // Reads the partition's first sector (fatal 250 on failure) and, for FAT kinds, the label.
    EZBootRecord(BootSession& session, EZPartition& partition);

    const std::array<std::uint8_t, 512>& Sector() const { return sector_; }
    Kind GetKind() const { return kind_; }
    // The label for display, translated to ISO 8859-1; empty when there is none.
    std::string GetLabel() const;

private:
    std::array<std::uint8_t, 512> sector_{};
    std::optional<ShortName> rootLabel_;
    Kind kind_ = kNone;
};

class EZPartition {
public:
    std::array<std::uint8_t, 8> entry{}; // boot flag, start CHS, type, end CHS
    std::uint32_t relativeStart = 0;
    std::uint32_t sectorCount = 0;
    std::uint64_t absoluteStart = 0;
    unsigned entryNumber = 0; // 1..4 in its table
    std::uint64_t tableSector = 0;
    bool logical = false;
    unsigned listIndex = 0;    // 1-based, in the order added
    unsigned displayOrder = 0; // 1-based by start, non-empty entries only
    EZDisk* disk = nullptr;
    std::unique_ptr<EZBootRecord> bootRecord;

    std::uint8_t Type() const { return entry[4]; }
    bool Active() const { return (entry[0] & 0x80) != 0; }
    // The entry reaches past the end of its disk (when the disk's size is known).
    bool PastDiskEnd() const;
    std::string GetTypeName() const;
};

class EZPartitionList {
public:
    std::array<std::uint8_t, 512> mbr{}; // kept for writing back
    EZDisk* disk = nullptr;
    std::vector<std::unique_ptr<EZPartition>> partitions; // by list index
    unsigned nonEmpty = 0;
    unsigned extendedIndex = 0;

    EZPartition* FindByIndex(unsigned index) const;
    // A protective 0xEE entry: the disk has a GUID partition table.
    bool IsGpt() const;
    EZPartition* FindByOrder(unsigned order) const;
};

class EZDisk {
public:
    EZDisk(BootSession& session, unsigned physicalIndex, unsigned number, EZGeometry geometry);

    int ReadSectors(std::uint64_t sector, unsigned count, std::uint8_t* buf);
    int WriteSectors(std::uint64_t sector, unsigned count, const std::uint8_t* buf);
    int ReadChs(unsigned head, unsigned sectorByte, unsigned cylinderLow, unsigned count,
                std::uint8_t* buf);
    int WriteChs(unsigned head, unsigned sectorByte, unsigned cylinderLow, unsigned count,
                 const std::uint8_t* buf);
    void LbaToChs(std::uint64_t sector, unsigned& cylinder, unsigned& head,
                  unsigned& sectorOut) const;

    // Reads sector 0 and the extended chain into the partition list.
    void BuildPartitionList();

    unsigned biosDrive = 0;
    unsigned number = 0;
    int physicalIndex = -1;
    EZGeometry geometry;
    std::unique_ptr<EZPartitionList> partitionList;

private:
    std::optional<std::uint64_t> ChsToLba(unsigned head, unsigned sectorByte,
                                          unsigned cylinderLow) const;
    BootSession& session_;
};

class EZDiskList {
public:
    // Finds the disks (physical index 0 to 7) and builds their partition lists.
    explicit EZDiskList(BootSession& session);
    EZDisk* Find(unsigned number) const;
    std::size_t Count() const { return disks_.size(); }

private:
    std::vector<std::unique_ptr<EZDisk>> disks_;
};

// The volume of a partition opened in the session's FAT reader (its visible type is used).
bool FatOpenVolume(BootSession& session, const EZPartition& partition);

} // namespace boottools
