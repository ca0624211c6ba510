/*
 * Keeps a number mapping as a vector of runs, which Add extends or appends to and Translate
 * searches by interpolation. Add only notes that an entry came out of order; the next Translate
 * then sorts, which also changes the order Iterate walks. Create and Free both discard the
 * contents and rewind the cursor.
 */
#include "engine/fs/ext2/Ext2ExtentTable.h"

#include <algorithm>
#include <new>

errcode_t EXT2_EXTENT_TABLE::Create(std::uint32_t capacity) {
    Free();
    try {
        entries_.reserve(capacity == 0 ? kDefaultCapacity : capacity);
    } catch (const std::bad_alloc&) {
        return EXT2_ET_NO_MEMORY;
    }
    return 0;
}

void EXT2_EXTENT_TABLE::Free() {
    // Swapping with an empty temporary gives the storage back; clear() would keep the capacity.
    std::vector<Entry>().swap(entries_);
    cursor_ = 0;
    sorted_ = true;
}

errcode_t EXT2_EXTENT_TABLE::Add(std::uint32_t oldNumber, std::uint32_t newNumber) {
    if (!entries_.empty()) {
        Entry& last = entries_.back();
        // Both sides must continue the run: 10->100 then 11->101 makes one run of size 2, but
        // 12->200 after that starts a new entry.
        if (last.oldFirst + last.size == oldNumber && last.newFirst + last.size == newNumber) {
            ++last.size;
            return 0;
        }
    }
    try {
        if (entries_.size() == entries_.capacity())
            entries_.reserve(entries_.size() + kGrowth);
        if (!entries_.empty()) {
            const Entry& last = entries_.back();
            if (oldNumber < last.oldFirst + last.size)
                sorted_ = false;
        }
        entries_.push_back({oldNumber, newNumber, 1});
    } catch (const std::bad_alloc&) {
        return EXT2_ET_NO_MEMORY;
    }
    return 0;
}

std::uint32_t EXT2_EXTENT_TABLE::Translate(std::uint32_t oldNumber) {
    if (entries_.empty())
        return 0;
    if (!sorted_) {
        // Plain unsigned order: a signed difference is no strict order for numbers 2^31 apart.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.oldFirst < b.oldFirst; });
        sorted_ = true;
    }
    // Signed bounds let high drop to -1 when the number lies below the first entry, which ends the
    // loop.
    std::int64_t low = 0;
    std::int64_t high = static_cast<std::int64_t>(entries_.size()) - 1;
    while (low <= high) {
        std::int64_t mid = low;
        if (low != high) {
            const Entry& lo = entries_[low];
            const Entry& hi = entries_[high];
            float f;
            if (oldNumber < lo.oldFirst)
                f = 0.0f;
            else if (oldNumber > hi.oldFirst)
                f = 1.0f;
            else if (hi.oldFirst == lo.oldFirst)
                f = 0.0f;
            else
                f = static_cast<float>(oldNumber - lo.oldFirst) /
                    static_cast<float>(hi.oldFirst - lo.oldFirst);
            // Guesses the position in proportion to the value: with starts 0, 100 and 200, number
            // 150 gives f = 0.75 and mid = 0 + 1, the entry at 100.
            mid = low + static_cast<std::int64_t>(f * static_cast<float>(high - low));
            // Float rounding of a large span must not push mid past high.
            mid = std::clamp(mid, low, high);
        }
        const Entry& e = entries_[mid];
        if (oldNumber < e.oldFirst)
            high = mid - 1;
        else if (oldNumber - e.oldFirst >= e.size)
            low = mid + 1;
        else
            return e.newFirst + (oldNumber - e.oldFirst);
    }
    return 0;
}

errcode_t EXT2_EXTENT_TABLE::Iterate(std::uint32_t* oldFirst, std::uint32_t* newFirst,
                                     std::uint32_t* size) {
    if (oldFirst == nullptr) {
        cursor_ = 0;
        return 0;
    }
    // A size of 0 marks the end, since stored runs start at size 1.
    Entry e{0, 0, 0};
    if (cursor_ < entries_.size())
        e = entries_[cursor_++];
    *oldFirst = e.oldFirst;
    if (newFirst != nullptr)
        *newFirst = e.newFirst;
    if (size != nullptr)
        *size = e.size;
    return 0;
}
