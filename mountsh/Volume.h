#pragma once
// A volume of 512-byte sectors, and the one kind the console mounts: a raw image file.

#include "engine/support/HostFile.h"

#include <cstdint>
#include <string>

namespace mountsh {

constexpr std::uint32_t kSectorSize = 512;

class Volume {
public:
    virtual ~Volume() = default;
    virtual int ReadSectors(std::uint32_t first, std::uint32_t count, void* buffer) = 0;
    virtual int WriteSectors(std::uint32_t first, std::uint32_t count, const void* buffer) = 0;
    virtual std::uint32_t SectorCount() = 0;
    virtual std::uint8_t PartitionType() = 0;
    // A volume that refuses every write (an image file that cannot be written).
    virtual bool IsReadOnly() { return false; }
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
    std::uint32_t SectorCount() override;
    std::uint8_t PartitionType() override { return 0x01; }
    bool IsReadOnly() override { return readOnly_; }

private:
    bool SeekTo(std::uint32_t first, std::uint32_t count);
    HOSTFILE file_ = nullptr;
    bool readOnly_ = false;
    // The image never grows: sectors past its length at open are refused.
    std::uint64_t sectors_ = 0;
};

} // namespace mountsh
