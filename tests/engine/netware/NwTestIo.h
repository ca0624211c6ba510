#pragma once
// Sectors in memory for the NetWare tests; failing reads and writes are the disk double's
// (NwDoubleDisk.h).

#include "engine/netware/NwSectorIo.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace nwtest {

class MemoryIo : public NwSectorIo {
public:
    explicit MemoryIo(std::uint32_t sectors) : data_(std::size_t{sectors} * 512, 0) {}
    std::uint32_t Read(std::uint32_t sector, void* buffer, std::uint32_t count) override {
        if ((std::uint64_t{sector} + count) * 512 > data_.size())
            return 27;
        std::memcpy(buffer, data_.data() + std::size_t{sector} * 512, std::size_t{count} * 512);
        return 0;
    }
    std::uint32_t Write(std::uint32_t sector, const void* buffer, std::uint32_t count) override {
        if ((std::uint64_t{sector} + count) * 512 > data_.size())
            return 27;
        std::memcpy(data_.data() + std::size_t{sector} * 512, buffer, std::size_t{count} * 512);
        writes.push_back(sector);
        return 0;
    }
    std::uint8_t* At(std::uint32_t sector) { return data_.data() + std::size_t{sector} * 512; }
    std::uint32_t Sectors() const { return static_cast<std::uint32_t>(data_.size() / 512); }

    std::vector<std::uint32_t> writes;

private:
    std::vector<std::uint8_t> data_;
};

} // namespace nwtest
