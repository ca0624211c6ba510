/*
 * Serves sector reads and writes from a byte vector the object owns, so a write changes only that
 * copy, which Bytes() exposes. Both transfers pass InRange before they touch memory and return -1
 * with nothing copied when it fails.
 */
#pragma once
// A volume held in memory: for checks and for reading crafted images without a host file.

#include "mountsh/Volume.h"

#include <cstring>
#include <vector>

namespace mountsh {

class MemoryVolume : public Volume {
public:
    explicit MemoryVolume(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int ReadSectors(std::uint32_t first, std::uint32_t count, void* buffer) override {
        if (!InRange(first, count))
            return -1;
        std::memcpy(buffer, bytes_.data() + std::size_t{first} * kSectorSize,
                    std::size_t{count} * kSectorSize);
        return 0;
    }
    int WriteSectors(std::uint32_t first, std::uint32_t count, const void* buffer) override {
        if (!InRange(first, count))
            return -1;
        std::memcpy(bytes_.data() + std::size_t{first} * kSectorSize, buffer,
                    std::size_t{count} * kSectorSize);
        return 0;
    }
    std::uint32_t SectorCount() override {
        // A partial sector at the end is not counted, and InRange refuses it as well.
        return static_cast<std::uint32_t>(bytes_.size() / kSectorSize);
    }
    std::uint8_t PartitionType() override { return 0x01; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    bool InRange(std::uint32_t first, std::uint32_t count) const {
        // first is widened before the addition; in 32 bits 0xFFFFFFFF + 1 would wrap to 0 and
        // pass.
        return count <= 0xFFFF && (std::uint64_t{first} + count) * kSectorSize <= bytes_.size();
    }
    std::vector<std::uint8_t> bytes_;
};

} // namespace mountsh
