// RedirectTablePlanners.cpp --- move maps for the hot-fix area: evacuating a range, clearing
// the system blocks of a new header, and the entry updates when data-area sectors go or come.

#include "engine/netware/RedirectionArea.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>

namespace {
// Plans block moves inside the hot-fix area and adjusts table entries, all in memory with no disk
// access. The two planners store a target index in the map for each redirected block that must
// leave its place and mark that target reserved in the table, which is the state moveEntries asks
// for. The range helpers hold or give back entries around such a move, and the data-range pair
// corrects the stored home sectors.
constexpr std::uint32_t kNwBadEvacuationRange = 712;
constexpr std::uint32_t kNwNoRoomToResize = 1431;
// Comparing with the lower marker rules out both, as reserved is 0xFFFFFFFE and system 0xFFFFFFFF.
bool Redirected(std::uint32_t v) {
    return v != 0 && v < kNwReservedEntry;
}
} // namespace

std::uint32_t RedirectTable::planEvacuation(std::uint32_t* map, std::uint32_t firstIndex,
                                            std::uint32_t lastIndex) {
    if (lastIndex < firstIndex)
        return kNwBadEvacuationRange;
    if (entries_ == 0)
        return 0;
    lastIndex = std::min(lastIndex, entries_ - 1);
    const auto inside = [&](std::uint32_t i) { return i >= firstIndex && i <= lastIndex; };
    std::uint32_t n = 0, free = 0;
    for (std::uint32_t i = 0; i < entries_; ++i) {
        const std::uint32_t v = getEntry(i);
        if (inside(i) && Redirected(v))
            ++n;
        else if (!inside(i) && v == 0)
            ++free;
    }
    // Counting first reports a lack of room before map or table has changed.
    if (free < n)
        return kNwNoRoomToResize;
    std::uint32_t cursor = 0;
    for (std::uint32_t k = firstIndex; k <= lastIndex && n > 0; ++k) {
        if (!Redirected(getEntry(k)))
            continue;
        // The cursor need not go back, since whatever it passed is inside the range or taken. With
        // block 2 redirected, range 2 to 3 and entry 1 the lowest free one, map[2] becomes 1.
        while (cursor < entries_ && (inside(cursor) || getEntry(cursor) != 0))
            ++cursor;
        if (cursor >= entries_) {
            DbgPrint("Unexpected ERR_NW_NO_ROOM_TO_RESIZE_REDIR\r\n");
            return kNwNoRoomToResize;
        }
        map[k] = cursor;
        setEntry(cursor, kNwReservedEntry);
        ++cursor;
        --n;
    }
    // Free entries of the evacuated range are reserved as well, so that a later search for a free
    // block does not land there.
    reserveFreeIn(firstIndex, lastIndex);
    return 0;
}

// Every redirected entry below entryCount is looked at, not only the scan's run: a table
// copy must never land on redirected data, wherever it lies.
std::uint32_t RedirectTable::planSystemRelocation(const std::uint8_t* newHeader, std::uint32_t* map,
                                                  std::uint32_t entryCount) {
    markSystemBlocksIn(newHeader, map);
    const std::uint32_t end = std::min(entryCount, entries_);
    std::uint32_t cursor = 0;
    std::uint32_t result = 0;
    for (std::uint32_t j = 0; j < end && result == 0; ++j) {
        if (map[j] != kNwReservedEntry || !Redirected(getEntry(j)))
            continue;
        // A target must be free now and not claimed by the new header either.
        while (cursor < end && (map[cursor] == kNwReservedEntry || getEntry(cursor) != 0))
            ++cursor;
        if (cursor >= end) {
            DbgPrint("Unexpected ERR_NW_NO_ROOM_TO_RESIZE_REDIR\r\n");
            result = kNwNoRoomToResize;
            break;
        }
        map[j] = cursor;
        setEntry(cursor, kNwReservedEntry);
        ++cursor;
    }
    // Marks still left are system blocks with nothing to move. They must go before the rollback
    // below, which would otherwise use 0xFFFFFFFE as an entry index.
    for (std::uint32_t i = 0; i < entries_; ++i)
        if (map[i] == kNwReservedEntry)
            map[i] = 0;
    if (result != 0)
        for (std::uint32_t i = 0; i < entries_; ++i)
            if (map[i] != 0) {
                setEntry(map[i], 0);
                map[i] = 0;
            }
    return result;
}

void RedirectTable::reserveFreeIn(std::uint32_t firstIndex, std::uint32_t lastIndex) {
    for (std::uint32_t i = firstIndex; i <= lastIndex && i < entries_; ++i)
        if (getEntry(i) == 0)
            setEntry(i, kNwReservedEntry);
}

void RedirectTable::releaseReservedIn(std::uint32_t firstIndex, std::uint32_t lastIndex) {
    for (std::uint32_t i = firstIndex; i <= lastIndex && i < entries_; ++i)
        if (getEntry(i) == kNwReservedEntry)
            setEntry(i, 0);
}

// With first 100 and count 50, an entry of 120 is freed in both tables, 180 becomes 130 and 90
// stays. The 64-bit end keeps a range near the top from wrapping.
bool RedirectTable::removeDataRange(std::uint32_t first, std::uint32_t count, ErrorTable& errors) {
    const std::uint64_t end = std::uint64_t{first} + count;
    bool changed = false;
    for (std::uint32_t i = 0; i < entries_; ++i) {
        const std::uint32_t v = getEntry(i);
        if (!Redirected(v) || v < first)
            continue;
        if (v < end) {
            setEntry(i, 0);
            if (i < errors.getNumEntries())
                errors.clearEntry(i);
        } else {
            setEntry(i, v - count);
        }
        changed = true;
    }
    return changed;
}

// The reverse shift: with first 100 and count 50, 130 becomes 180, and an entry equal to first
// moves too.
bool RedirectTable::insertDataRange(std::uint32_t first, std::uint32_t count) {
    bool changed = false;
    for (std::uint32_t i = 0; i < entries_; ++i) {
        const std::uint32_t v = getEntry(i);
        if (Redirected(v) && v >= first && count != 0) {
            setEntry(i, v + count);
            changed = true;
        }
    }
    return changed;
}
