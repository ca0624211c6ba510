#pragma once
// A set-associative cache of 512-byte sectors for one disk. Sector s belongs to set
// s mod sets; within a set each slot has an age (0 empty, 1 oldest .. ways youngest).

#include <cstdint>
#include <memory>

class SECTOR_CACHE {
public:
    SECTOR_CACHE(std::uint32_t size, std::uint32_t ways);
    SECTOR_CACHE(const SECTOR_CACHE&) = delete;
    SECTOR_CACHE& operator=(const SECTOR_CACHE&) = delete;

    // Copies the leading and trailing runs of the request that the cache holds into buffer;
    // true when anything was served.
    bool Read(void* buffer, std::uint32_t first, std::uint32_t count, std::uint32_t* leading,
              std::uint32_t* trailing);
    void Store(bool write, const void* buffer, std::uint32_t first, std::uint32_t count);
    // Forgets the sectors of a range (after a write that did not reach the disk).
    void Drop(std::uint32_t first, std::uint32_t count);

    bool Enabled() const { return enabled_; }
    std::uint32_t Size() const { return size_; }
    std::uint32_t Sets() const { return sets_; }
    std::uint32_t Ways() const { return ways_; }
    std::uint32_t Filled() const { return filled_; }

    struct Counters {
        std::uint64_t sectorsServed = 0;
        std::uint64_t sectorsMissed = 0;
        std::uint64_t fullyServed = 0;
        std::uint64_t partlyServed = 0;
        std::uint64_t notServed = 0;
    };
    const Counters& Stats() const { return counters_; }

private:
    // The slot holding sector s, or -1.
    std::int64_t Find(std::uint32_t s) const;
    void MakeYoungest(std::uint64_t slot);

    bool enabled_ = false;
    std::uint32_t size_ = 0;
    std::uint32_t filled_ = 0;
    std::uint32_t sets_ = 0;
    std::uint32_t ways_ = 0;
    std::unique_ptr<std::uint8_t[]> data_;
    std::unique_ptr<std::int8_t[]> ages_;
    std::unique_ptr<std::uint32_t[]> tags_;
    Counters counters_;
};
