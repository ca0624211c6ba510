// NtfsExcluded.cpp --- the sorted table of cluster ranges that the allocator must not use.
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"

#include <cstring>

// Keeps an array of cluster ranges in ascending order of their first cluster and answers questions
// about it by linear search. AddExcludedRange grows a neighbour that touches the new range, or
// else inserts at the sorted place; it returns null when the table is full. ClipToExcludedRanges
// relies on that order, because it acts on the first range it meets inside a span and then stops.
NTFS_FILESYSTEM::EXCLUDED_RANGE* NTFS_FILESYSTEM::AddExcludedRange(std::uint32_t first,
                                                                   std::uint32_t count) {
    std::uint32_t i = 0;
    for (; i < excludedCount_; ++i) {
        EXCLUDED_RANGE& range = excluded_[i];
        // The sum is taken in 64 bits so that a range ending at the top of the 32-bit space cannot
        // wrap and match. With {100, 10} stored, adding 110 and 5 gives {100, 15}.
        if (std::uint64_t{range.first} + range.count == first) {
            range.count += count;
            return &range;
        }
        if (range.first > first)
            break;
    }
    if (i < excludedCount_) {
        EXCLUDED_RANGE& range = excluded_[i];
        // The new range ends where range i begins, so that one is extended downwards: {110, 5}
        // plus 100 and 10 becomes {100, 15}. This works in a full table too, as no slot is needed.
        if (std::uint64_t{first} + count == range.first) {
            range.first = first;
            range.count += count;
            return &range;
        }
        if (i >= kExcludedRanges - 1 || excludedCount_ >= kExcludedRanges - 1)
            return nullptr;
        std::memmove(&excluded_[i + 1], &excluded_[i], (excludedCount_ - i) * sizeof excluded_[0]);
    } else if (excludedCount_ >= kExcludedRanges - 1) {
        return nullptr;
    }
    excluded_[i] = {first, count};
    ++excludedCount_;
    return &excluded_[i];
}

// Finds the lowest stored range that shares a cluster with [first, end). Ranges that merely touch
// it do not match.
NTFS_FILESYSTEM::EXCLUDED_RANGE* NTFS_FILESYSTEM::FindExcludedRange(std::uint32_t first,
                                                                    std::uint32_t end) {
    if (first >= kNtfsSparseLcn)
        return nullptr;
    for (std::uint32_t i = 0; i < excludedCount_; ++i) {
        EXCLUDED_RANGE& range = excluded_[i];
        if (range.count != 0 && range.first < end &&
            std::uint64_t{range.first} + range.count > first)
            return &range;
    }
    return nullptr;
}

bool NTFS_FILESYSTEM::ExcludedRangesInUse() {
    if (!volumeBitmap_)
        return false;
    for (std::uint32_t i = 0; i < excludedCount_; ++i) {
        const EXCLUDED_RANGE& range = excluded_[i];
        // GetSetCount is given an inclusive last cluster, so an empty range has to be skipped: its
        // last cluster would lie before its first.
        if (range.count != 0 &&
            volumeBitmap_->GetSetCount(range.first, range.first + range.count - 1, 1) != 0)
            return true;
    }
    return false;
}

// Shortens [*first, *end) so that it avoids a range. Mode 1 keeps the part behind the range, other
// modes the part in front; equal bounds mean nothing is left. One call handles one range.
void NTFS_FILESYSTEM::ClipToExcludedRanges(std::uint32_t* first, std::uint32_t* end,
                                           std::uint32_t mode) {
    for (std::uint32_t i = 0; i < excludedCount_; ++i) {
        const EXCLUDED_RANGE& range = excluded_[i];
        const std::uint32_t rangeEnd = range.first + range.count;
        if (range.first <= *first && *first < rangeEnd) {
            // With {90, 20} and the span 100 to 200, mode 1 moves the start to 110. Other modes
            // have nothing in front to keep and return 110 to 110.
            if (mode == 1) {
                *first = rangeEnd;
                if (*first >= *end)
                    *first = *end = range.first;
            } else {
                *end = rangeEnd;
                *first = *end;
            }
            return;
        }
    }
    for (std::uint32_t i = 0; i < excludedCount_; ++i) {
        const EXCLUDED_RANGE& range = excluded_[i];
        const std::uint32_t rangeEnd = range.first + range.count;
        if (range.first > *first && range.first < *end) {
            // With {150, 10} and the span 100 to 200, mode 1 leaves 160 to 200, other modes 100 to
            // 150.
            if (mode == 1) {
                if (rangeEnd < *end)
                    *first = rangeEnd;
                else
                    *first = *end = range.first;
            } else {
                *end = range.first;
            }
            return;
        }
    }
    for (std::uint32_t i = 0; i < excludedCount_; ++i) {
        const EXCLUDED_RANGE& range = excluded_[i];
        if (range.first <= *end && *end < range.first + range.count) {
            *end = range.first;
            return;
        }
    }
}
