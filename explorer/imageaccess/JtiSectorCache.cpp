// The listed-sector cache of current-format partitions.

#include "explorer/imageaccess/JtiSectorCache.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Holds up to kSlots sectors for one owner at a time, in a single instance made on demand. The
// data sits in fixed slots, which two structures refer to: a list running from the least recently
// used slot (head_) to the most recently used one (tail_), and an array sorted by sector number
// for binary search. A successful Lookup and a Fill both move their slot to the tail, and a full
// cache reuses the slot at the head. SetOwner has to come before an access uses the cache, since
// entries are keyed by sector number alone.
JtiSectorCache* g_cache = nullptr;

} // namespace

JtiSectorCache* JtiSectorCache::Get() {
    if (g_cache == nullptr) {
        auto* cache = new (std::nothrow) JtiSectorCache;
        if (cache == nullptr)
            return nullptr;
        cache->store_.reset(new (std::nothrow) std::uint8_t[std::size_t{kSlots} * kSector]);
        // g_cache is set after both allocations have worked, so a failed call leaves nothing
        // behind and the next one tries again.
        if (!cache->store_) {
            delete cache;
            return nullptr;
        }
        g_cache = cache;
    }
    return g_cache;
}

void JtiSectorCache::Free() {
    delete g_cache;
    g_cache = nullptr;
}

void JtiSectorCache::SetOwner(std::uint64_t owner) {
    if (owner_ == owner)
        return;
    owner_ = owner;
    // Slots are handed out in the order 0, 1, 2 by count_, so resetting it and the list ends
    // forgets the old sectors; held_ and the links may keep stale values.
    count_ = 0;
    head_ = tail_ = -1;
}

std::uint32_t JtiSectorCache::Find(std::uint32_t sector, bool* found) const {
    std::uint32_t lo = 0, hi = count_;
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        if (sorted_[mid].sector < sector)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = lo < count_ && sorted_[lo].sector == sector;
    return lo;
}

void JtiSectorCache::Unlink(std::uint32_t slot) {
    std::int32_t p = prev_[slot], n = next_[slot];
    if (p >= 0)
        next_[p] = n;
    else
        head_ = n;
    if (n >= 0)
        prev_[n] = p;
    else
        tail_ = p;
    prev_[slot] = next_[slot] = -1;
}

void JtiSectorCache::Append(std::uint32_t slot) {
    prev_[slot] = tail_;
    next_[slot] = -1;
    if (tail_ >= 0)
        next_[tail_] = static_cast<std::int32_t>(slot);
    else
        head_ = static_cast<std::int32_t>(slot);
    tail_ = static_cast<std::int32_t>(slot);
}

void JtiSectorCache::Touch(std::uint32_t slot) {
    if (tail_ == static_cast<std::int32_t>(slot))
        return;
    Unlink(slot);
    Append(slot);
}

bool JtiSectorCache::Lookup(std::uint32_t sector, void* out) {
    bool found = false;
    std::uint32_t at = Find(sector, &found);
    if (!found)
        return false;
    std::uint32_t slot = sorted_[at].slot;
    if (held_[slot] != sector) {
        std::fputs("Cache aging bug\n", stdout);
        return false;
    }
    std::memcpy(out, store_.get() + std::size_t{slot} * kSector, kSector);
    Touch(slot);
    return true;
}

void JtiSectorCache::Fill(std::uint32_t sector, const void* data) {
    bool found = false;
    std::uint32_t at = Find(sector, &found);
    std::uint32_t slot;
    if (found) {
        slot = sorted_[at].slot;
        if (held_[slot] != sector)
            std::fputs("Cache Aging Bug 2\n", stdout);
        Touch(slot);
    } else if (count_ < kSlots) {
        // Until the cache is full, the next unused slot is count_ itself, and the index entries
        // from the insertion place on move up by one.
        slot = count_;
        std::memmove(sorted_ + at + 1, sorted_ + at, (count_ - at) * sizeof(Pair));
        sorted_[at] = {sector, slot};
        ++count_;
        Append(slot);
    } else {
        // The least recently used slot moves to the new sector's place in the index.
        slot = static_cast<std::uint32_t>(head_);
        bool oldFound = false;
        std::uint32_t old = Find(held_[slot], &oldFound);
        if (!oldFound) {
            std::fputs("This should never happen\n", stdout);
            old = at < count_ ? at : count_ - 1;
        }
        // With 10, 20, 30 held, replacing 10 by 25 gives old 0 and at 2: taking 10 out lowers at
        // to 1, 20 moves to place 0, and the index reads 20, 25, 30.
        if (old < at) {
            --at;
            std::memmove(sorted_ + old, sorted_ + old + 1, (at - old) * sizeof(Pair));
        } else if (old > at) {
            std::memmove(sorted_ + at + 1, sorted_ + at, (old - at) * sizeof(Pair));
        }
        sorted_[at] = {sector, slot};
        Unlink(slot);
        Append(slot);
    }
    held_[slot] = sector;
    std::memcpy(store_.get() + std::size_t{slot} * kSector, data, kSector);
}

// The caller's array needs room for Count() sectors.
void JtiSectorCache::Order(std::uint32_t* sectors) const {
    std::uint32_t k = 0;
    for (std::int32_t s = head_; s >= 0 && k < count_; s = next_[s])
        sectors[k++] = held_[s];
}

bool JtiSectorCache::Consistent() const {
    std::uint32_t walked = 0;
    // Counting the steps ends the walk even when broken links form a loop.
    for (std::int32_t s = head_; s >= 0; s = next_[s])
        if (++walked > count_)
            return false;
    if (walked != count_)
        return false;
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (i > 0 && sorted_[i - 1].sector >= sorted_[i].sector)
            return false;
        if (sorted_[i].slot >= count_ || held_[sorted_[i].slot] != sorted_[i].sector)
            return false;
    }
    return true;
}
