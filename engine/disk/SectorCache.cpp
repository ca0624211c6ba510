/*
 * Keeps copies of recently used sectors in memory and hands them back without a disk access. The
 * constructor fixes the geometry and the three parallel arrays for data, ages and tags, indexed by
 * slot; if it cannot, the cache stays disabled and Read, Store and Drop do nothing useful but
 * return. Store fills slots and pushes out the oldest of a set, Read copies what is held and makes
 * it youngest, Drop empties slots. All three keep one rule: the k used slots of a set carry the
 * ages 1 to k, each once.
 */
#include "engine/disk/SectorCache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Times 512 bytes this stays just below 4 GiB of sector data.
constexpr std::uint32_t kMaxSlots = 0x7FFFFF;
constexpr std::uint32_t kMaxWays = 127; // ages are signed bytes
constexpr std::size_t kSector = 512;
} // namespace

// More than one way is cut so that at least 64 sets remain. Size 1000 with 100 ways gives 1000 /
// 64 = 15 ways, 66 sets and 990 slots, the remainder being dropped. A size below 64 with several
// ways ends at 0 ways, which leaves the cache disabled before the division.
SECTOR_CACHE::SECTOR_CACHE(std::uint32_t size, std::uint32_t ways) {
    size = std::min(size, kMaxSlots);
    if (ways <= 1)
        ways = 2;
    else if (size / 64 < ways)
        ways = size / 64;
    ways = std::min(ways, kMaxWays);
    if (ways == 0)
        return;
    sets_ = size / ways;
    ways_ = ways;
    size_ = sets_ * ways_;
    if (sets_ == 0)
        return;
    data_.reset(new (std::nothrow) std::uint8_t[std::size_t{size_} * kSector]);
    ages_.reset(new (std::nothrow) std::int8_t[size_]());
    tags_.reset(new (std::nothrow) std::uint32_t[size_]());
    // The allocations answer null instead of throwing, so a shortage of memory only leaves the
    // cache off.
    enabled_ = data_ && ages_ && tags_;
}

// Needs an enabled cache, since sets_ is the divisor. The age is tested as well as the tag,
// because an emptied slot keeps its old tag and a new one has tag 0.
std::int64_t SECTOR_CACHE::Find(std::uint32_t s) const {
    std::uint64_t base = std::uint64_t{s % sets_} * ways_;
    for (std::uint64_t i = base; i < base + ways_; ++i)
        if (ages_[i] != 0 && tags_[i] == s)
            return static_cast<std::int64_t>(i);
    return -1;
}

// Slots younger than this one each lose a year and it takes the top age. In a set with ages 3, 1,
// 2 touching the second slot gives 2, 3, 1, so the ages stay without gap or duplicate.
void SECTOR_CACHE::MakeYoungest(std::uint64_t slot) {
    std::uint64_t base = slot - slot % ways_;
    std::int8_t own = ages_[slot];
    std::int8_t youngest = 0;
    for (std::uint64_t i = base; i < base + ways_; ++i)
        youngest = std::max(youngest, ages_[i]);
    if (own == youngest)
        return;
    for (std::uint64_t i = base; i < base + ways_; ++i)
        if (ages_[i] > own)
            --ages_[i];
    ages_[slot] = youngest;
}

// Requesting 10 to 17 with 10, 11, 13 and 17 held gives leading 2 and trailing 1. The caller still
// has to read 12 to 16 in one piece; 13 is not copied and counts as missed.
bool SECTOR_CACHE::Read(void* buffer, std::uint32_t first, std::uint32_t count,
                        std::uint32_t* leading, std::uint32_t* trailing) {
    if (leading)
        *leading = 0;
    if (trailing)
        *trailing = 0;
    if (!enabled_ || count == 0 || buffer == nullptr)
        return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t lead = 0;
    while (lead < count) {
        std::uint64_t s = std::uint64_t{first} + lead;
        if (s > 0xFFFFFFFFull)
            break;
        std::int64_t slot = Find(static_cast<std::uint32_t>(s));
        if (slot < 0)
            break;
        std::memcpy(out + std::size_t{lead} * kSector, data_.get() + slot * kSector, kSector);
        MakeYoungest(static_cast<std::uint64_t>(slot));
        ++lead;
    }
    std::uint32_t trail = 0;
    // The bound includes lead, so the two runs cannot overlap and a fully served request is not
    // counted twice.
    while (lead + trail < count) {
        std::uint32_t index = count - 1 - trail;
        std::uint64_t s = std::uint64_t{first} + index;
        if (s > 0xFFFFFFFFull)
            break;
        std::int64_t slot = Find(static_cast<std::uint32_t>(s));
        if (slot < 0)
            break;
        std::memcpy(out + std::size_t{index} * kSector, data_.get() + slot * kSector, kSector);
        MakeYoungest(static_cast<std::uint64_t>(slot));
        ++trail;
    }
    std::uint32_t served = lead + trail;
    counters_.sectorsServed += served;
    counters_.sectorsMissed += count - served;
    if (served == 0)
        ++counters_.notServed;
    else if (served == count)
        ++counters_.fullyServed;
    else
        ++counters_.partlyServed;
    if (leading)
        *leading = lead;
    if (trailing)
        *trailing = trail;
    return served != 0;
}

void SECTOR_CACHE::Store(bool /*write*/, const void* buffer, std::uint32_t first,
                         std::uint32_t count) {
    if (!enabled_ || buffer == nullptr)
        return;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (std::uint32_t n = 0; n < count; ++n) {
        std::uint64_t s64 = std::uint64_t{first} + n;
        if (s64 > 0xFFFFFFFFull)
            break;
        auto s = static_cast<std::uint32_t>(s64);
        std::uint64_t base = std::uint64_t{s % sets_} * ways_;
        std::int64_t held = -1;
        std::int8_t youngest = 0;
        std::uint64_t oldest = base;
        // One pass finds the slot already holding s, the highest age and the lowest age. An empty
        // slot has age 0, so it is chosen before any used one.
        for (std::uint64_t i = base; i < base + ways_; ++i) {
            if (ages_[i] != 0 && tags_[i] == s)
                held = static_cast<std::int64_t>(i);
            youngest = std::max(youngest, ages_[i]);
            if (ages_[i] < ages_[oldest])
                oldest = i;
        }
        std::uint64_t slot;
        if (held < 0) {
            slot = oldest;
            tags_[slot] = s;
            if (ages_[slot] == 0) {
                ages_[slot] = static_cast<std::int8_t>(youngest + 1);
                ++filled_;
            } else {
                // Full set: the oldest goes, every other slot ages by one.
                for (std::uint64_t i = base; i < base + ways_; ++i)
                    --ages_[i];
                // With 4 ways, ages 1, 2, 3, 4 have become 0, 1, 2, 3, and the reused slot now
                // takes 4. filled_ stays, as one sector replaced another.
                ages_[slot] = static_cast<std::int8_t>(ways_);
            }
        } else {
            slot = static_cast<std::uint64_t>(held);
            MakeYoungest(slot);
        }
        std::memcpy(data_.get() + slot * kSector, in + std::size_t{n} * kSector, kSector);
    }
}

void SECTOR_CACHE::Drop(std::uint32_t first, std::uint32_t count) {
    if (!enabled_)
        return;
    for (std::uint32_t n = 0; n < count; ++n) {
        std::uint64_t s64 = std::uint64_t{first} + n;
        if (s64 > 0xFFFFFFFFull)
            break;
        std::int64_t slot = Find(static_cast<std::uint32_t>(s64));
        if (slot < 0)
            continue;
        // The slot empties; the younger ones of its set close the gap in the ages.
        std::uint64_t base =
            static_cast<std::uint64_t>(slot) - static_cast<std::uint64_t>(slot) % ways_;
        // Dropping age 2 from 1, 2, 3 gives 1, 0, 2. With a gap left in, Store's youngest + 1
        // could exceed the number of ways.
        std::int8_t own = ages_[slot];
        for (std::uint64_t i = base; i < base + ways_; ++i)
            if (ages_[i] > own)
                --ages_[i];
        ages_[slot] = 0;
        --filled_;
    }
}
