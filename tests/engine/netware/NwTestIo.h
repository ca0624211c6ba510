#pragma once
// Sectors in memory for the NetWare tests, with reads and writes that fail on request (the
// partition code's own failure cases run on the disk double, NwDoubleDisk.h).

#include "engine/netware/NwSectorIo.h"
#include "engine/netware/RedirectionArea.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace nwtest {

class MemoryIo : public NwSectorIo {
public:
    explicit MemoryIo(std::uint32_t sectors) : data_(std::size_t{sectors} * 512, 0) {}
    std::uint32_t Read(std::uint32_t sector, void* buffer, std::uint32_t count) override {
        for (std::uint32_t i = 0; i < count; ++i)
            if (failRead.count(sector + i))
                return 1003;
        if ((std::uint64_t{sector} + count) * 512 > data_.size())
            return 27;
        std::memcpy(buffer, data_.data() + std::size_t{sector} * 512, std::size_t{count} * 512);
        return 0;
    }
    std::uint32_t Write(std::uint32_t sector, const void* buffer, std::uint32_t count) override {
        for (std::uint32_t i = 0; i < count; ++i)
            if (failWrite.count(sector + i))
                return 29;
        if ((std::uint64_t{sector} + count) * 512 > data_.size())
            return 27;
        std::memcpy(data_.data() + std::size_t{sector} * 512, buffer, std::size_t{count} * 512);
        writes.push_back(sector);
        return 0;
    }
    std::uint8_t* At(std::uint32_t sector) { return data_.data() + std::size_t{sector} * 512; }
    std::uint32_t Sectors() const { return static_cast<std::uint32_t>(data_.size() / 512); }

    std::set<std::uint32_t> failRead, failWrite;
    std::vector<std::uint32_t> writes;

private:
    std::vector<std::uint8_t> data_;
};

// A sector range of a partition (a free space or a neighbour), linked by the test.
class TestRegion : public Region {
public:
    TestRegion(std::uint32_t start, std::uint32_t size) : start_(start), size_(size) {}
    std::uint32_t getStart() const override { return start_; }
    void setStart(std::uint32_t s) override { start_ = s; }
    std::uint32_t getSize() const override { return size_; }
    void setSize(std::uint32_t n) override { size_ = n; }
    std::uint32_t getSectorsPerBlock() const override { return 8; }
    PARTITION_INFO* setPi(PARTITION_INFO*) override { return nullptr; }
    PARTITION_INFO* getPi() const override { return nullptr; }
    std::uint32_t markUsed(STATE_MAP*, std::uint32_t) override { return 0; }

private:
    std::uint32_t start_, size_;
};

} // namespace nwtest
