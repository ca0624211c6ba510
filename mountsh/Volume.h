#pragma once
// A volume of 512-byte sectors, and the one kind the console mounts: a raw image file.

#include "engine/support/HostFile.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace mountsh {

constexpr std::uint32_t kSectorSize = 512;

class Volume {
public:
    virtual ~Volume() = default;
    virtual int ReadSectors(std::uint32_t first, std::uint32_t count, void* buffer) = 0;
    virtual int WriteSectors(std::uint32_t first, std::uint32_t count, const void* buffer) = 0;
    // Reads a file's contents: read once in a copy, so never kept by a VolumeReadCacheScope.
    virtual int ReadDataSectors(std::uint32_t first, std::uint32_t count, void* buffer) {
        return ReadSectors(first, count, buffer);
    }
    // The first bytes of count sectors of file contents, straight into buffer.
    virtual int ReadDataBytes(std::uint32_t first, std::uint32_t count, std::uint32_t bytes,
                              void* buffer);
    // While reads are kept (a VolumeReadCacheScope), a number that stays the same as long as
    // nothing was written and the scope lasts: what was read under it still holds. 0 otherwise.
    virtual std::uint64_t KeptReadsEpoch() { return 0; }
    virtual std::uint32_t SectorCount() = 0;
    virtual std::uint8_t PartitionType() = 0;
    // A volume that refuses every write (an image file that cannot be written).
    virtual bool IsReadOnly() { return false; }
};

// While one lives on the thread, image files keep what they read in sectors of up to 64 KB
// (directories, FAT sectors; not file contents) and serve the same reads from memory; any write
// drops what was kept. For one command over many files: changes that other programs make to the
// image meanwhile are not seen until it ends.
class VolumeReadCacheScope {
public:
    VolumeReadCacheScope();
    ~VolumeReadCacheScope();
    VolumeReadCacheScope(const VolumeReadCacheScope&) = delete;
    VolumeReadCacheScope& operator=(const VolumeReadCacheScope&) = delete;
};

class FileVolume : public Volume {
public:
    FileVolume() = default;
    ~FileVolume() override;
    FileVolume(const FileVolume&) = delete;
    FileVolume& operator=(const FileVolume&) = delete;

    // Opens the image read/write on the host, or read-only when it cannot be written; false
    // when it cannot be opened at all.
    bool Open(const char* path);
    int ReadSectors(std::uint32_t first, std::uint32_t count, void* buffer) override;
    int WriteSectors(std::uint32_t first, std::uint32_t count, const void* buffer) override;
    int ReadDataSectors(std::uint32_t first, std::uint32_t count, void* buffer) override {
        return ReadThrough(first, count, buffer);
    }
    int ReadDataBytes(std::uint32_t first, std::uint32_t count, std::uint32_t bytes,
                      void* buffer) override;
    std::uint64_t KeptReadsEpoch() override;
    std::uint32_t SectorCount() override;
    std::uint8_t PartitionType() override { return 0x01; }
    bool IsReadOnly() override { return readOnly_; }

private:
    bool SeekTo(std::uint32_t first, std::uint32_t count);
    int ReadThrough(std::uint32_t first, std::uint32_t count, void* buffer,
                    std::uint32_t bytes = 0);
    // Starts the current scope's cache when the kept reads are an earlier scope's.
    void FollowScope();
    HOSTFILE file_ = nullptr;
    // Reads kept under a VolumeReadCacheScope, by first sector and count; valid for the scope
    // whose number cacheScope_ holds.
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> cache_;
    std::uint64_t cacheBytes_ = 0;
    std::uint64_t cacheScope_ = 0;
    // Moves on at every write and every new scope.
    std::uint64_t epoch_ = 1;
    bool readOnly_ = false;
    // The image never grows: sectors past its length at open are refused.
    std::uint64_t sectors_ = 0;
};

} // namespace mountsh
