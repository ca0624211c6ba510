// NwFatResize.cpp --- the FAT's part in a segment resize: planning where data on new FAT places
// goes, relinking the FAT's own chains onto the layout positions, trimming and extending them,
// and planning the evacuation of a range that leaves the volume.

#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwVolume.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <type_traits>

namespace {

// Runs f(previous, position, index) over the layout positions of one copy in the working range.
template <typename F> std::uint32_t eachPosition(const NWFat& fat, std::uint32_t copy, F& f) {
    // The lambda captures nothing and gets f through the context pointer. f goes by reference, so
    // counters inside it keep their values after the walk; a nonzero result from f ends it.
    return fat.walkFatPositions(
        copy,
        [](std::uint32_t previous, std::uint32_t p, std::uint32_t index, void* c) -> std::uint32_t {
            return (*static_cast<F*>(c))(previous, p, index);
        },
        &f);
}

std::uint32_t noRoom() {
    DbgPrint("Unexpected ERR_NO_ROOM_TO_RESIZE\r\n");
    return kNwNoRoomToResize;
}

} // namespace

std::uint32_t NWFat::chainStart(std::uint32_t copy) const {
    return copy == 0 ? vol_->getPrimaryFatBlock() : vol_->getMirrorFatBlock();
}

// Frees the layout positions of foreign data on paper: map[p] becomes the new place of the block
// at p, 0 meaning no move, and the new place is reserved. The data itself and the chains are left
// to later steps.
std::uint32_t NWFat::planFatRelocation(std::vector<std::uint32_t>& map, std::uint32_t excludedFirst,
                                       std::uint32_t excludedLast) {
    if (table_ == nullptr || entries_ == 0 || last_ >= entries_ || first_ > last_)
        return kNwFatTableSize;
    if (map.size() < entries_)
        map.resize(entries_, 0);
    // Equal or inverted bounds, such as 0 and 0, exclude nothing.
    const bool exclude = excludedFirst < excludedLast;
    auto excluded = [&](std::uint32_t b) {
        return exclude && b >= excludedFirst && b <= excludedLast;
    };
    std::uint64_t placed = 0, copies = 0;
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        if (!copyInUse(copy))
            continue;
        ++copies;
        std::uint32_t b = chainStart(copy);
        // A chain block on the other copy's position counts as placed too, because relinkCopies
        // frees both chains before it builds either.
        for (std::uint32_t k = 0; k <= fatBlocks_ && b < entries_; ++k, b = getLink(b))
            if (inRange(b) &&
                (isFatPosition(copy, b) || (isBothCopies() && isFatPosition(1 - copy, b))))
                ++placed;
    }
    const std::uint64_t wanted = std::uint64_t{countFatPositions()} * copies;
    if (placed >= wanted)
        return 0;
    // A missing position costs one free block: itself if it is free, or the new home of the data
    // on it. With 196 positions, two copies and 380 blocks placed, 12 free blocks are needed.
    const std::uint64_t needed = wanted - placed;
    std::uint64_t free = 0;
    for (std::uint32_t b = first_; b <= last_ && b < entries_; ++b)
        if (getLink(b) == 0 && !excluded(b))
            ++free;
    if (free < needed)
        return kNwNoRoomToResize;
    // Shared by both copies and moving forward, so no block is handed out twice. It is 64 bits
    // wide because excludedLast + 1 could wrap to 0 and restart the search.
    std::uint64_t cursor = first_;
    std::vector<std::uint32_t> taken;
    auto plan = [&](std::uint32_t, std::uint32_t p, std::uint32_t) -> std::uint32_t {
        // Nothing has to move from a free position, nor from one held by a FAT chain, whose blocks
        // are relinked rather than copied.
        if (p == 0xFFFFFFFFu || p >= entries_ || getLink(p) == 0 || isFatChainBlock(p))
            return 0;
        while (cursor <= last_) {
            const auto c = static_cast<std::uint32_t>(cursor);
            if (excluded(c))
                cursor = std::uint64_t{excludedLast} + 1;
            else if (getLink(c) != 0 || isFatPosition(0, c) || isFatPosition(1, c))
                ++cursor;
            else
                break;
        }
        if (cursor > last_)
            return noRoom();
        const auto c = static_cast<std::uint32_t>(cursor++);
        map[p] = c;
        reserveEntry(c);
        taken.push_back(c);
        return 0;
    };
    std::uint32_t r = 0;
    for (std::uint32_t copy = 0; copy < 2 && r == 0; ++copy)
        if (copyInUse(copy))
            r = eachPosition(*this, copy, plan);
    if (r != 0) {
        // Nothing of a plan that cannot be carried out stays behind.
        for (std::uint32_t c : taken)
            setLink(c, 0);
        // Moves that were in the map before this call stay, since their targets are not in taken.
        for (std::uint32_t p = first_; p <= last_ && p < entries_; ++p)
            if (std::find(taken.begin(), taken.end(), map[p]) != taken.end())
                map[p] = 0;
    }
    return r;
}

// Finds where a rebuilt stretch must be joined on. With a working range of 100..199 and the chain
// 10, 64, 130, 150, 300, before becomes 64 and after 300. If no chain block is in range, after
// stays the end marker.
void NWFat::findChainRange(std::uint32_t copy, std::uint32_t* before, std::uint32_t* after) const {
    std::uint32_t b = chainStart(copy);
    *before = b;
    *after = kNwFatEnd;
    for (std::uint32_t k = 0; k < entries_ && b < entries_; ++k) {
        const std::uint32_t link = getLink(b);
        if (inRange(b))
            *after = link;
        else if (b < first_)
            *before = b;
        // Such a link is not a block number, so following it would leave the chain.
        if (link == kNwFatEnd || (link & kNwFatSubAlloc) != 0)
            break;
        b = link;
    }
}

// kind 0 rebuilds the primary copy, 1 the mirror and 2 both. The join points must be found
// beforehand, because freeing the old chains loses the links they come from.
std::uint32_t NWFat::relinkCopies(std::uint32_t kind, std::uint32_t before, std::uint32_t after,
                                  std::uint32_t before2, std::uint32_t after2) {
    // Both old chains go before the first build: a position of one copy may still be held by the
    // other, and Builder refuses one that is not free.
    if (kind != 1)
        freeChainInRange(vol_->getPrimaryFatBlock());
    if (kind != 0)
        freeChainInRange(vol_->getMirrorFatBlock());
    struct Builder {
        NWFat* fat;
        // The initializers below fill these by order, with after ahead of before; a swap would
        // compile unnoticed.
        std::uint32_t count, n, after, before;
        std::uint32_t operator()(std::uint32_t previous, std::uint32_t p, std::uint32_t index) {
            if (p == 0xFFFFFFFFu)
                return 0;
            if (p >= fat->entries_ || !fat->isFreeEntry(p))
                return kNwBadFatEntries;
            ++count;
            fat->setValue(p, index);
            if (index != 0) {
                // The first position in range hangs on the real chain's last block below the
                // range, which need not be the layout's previous position.
                const std::uint32_t from = count == 1 ? before : previous;
                if (from >= fat->entries_)
                    return kNwBadFatEntries;
                fat->setLink(from, p);
            }
            // The last position takes over the link to the part of the chain beyond the range.
            if (count == n)
                fat->setLink(p, after);
            return 0;
        }
    };
    Builder b{this, 0, countFatPositions(), after, before};
    if (kind != 1) {
        if (std::uint32_t r = eachPosition(*this, 0, b); r != 0)
            return r;
        // With a range from block 0 the chain's head was rebuilt as well; otherwise the old start
        // still holds.
        if (first_ == 0)
            vol_->setPrimaryFatBlock(0);
    }
    if (kind != 0) {
        // Builder counts as it goes, so the mirror needs a fresh one. It takes the second pair of
        // join points when both copies are rebuilt, and the first when it is alone.
        if (kind == 2)
            b = Builder{this, 0, b.n, after2, before2};
        else
            b = Builder{this, 0, countFatPositions(), after, before};
        if (std::uint32_t r = eachPosition(*this, 1, b); r != 0)
            return r;
        // The mirror's first position comes one group after block 0: 64 for shift 3.
        if (first_ == 0)
            vol_->setMirrorFatBlock(512u >> shift_);
    }
    return 0;
}

std::uint32_t NWFat::relinkFat() {
    // Both pairs are read before relinkCopies runs, since it destroys the chains they are read
    // from.
    std::uint32_t before = 0, after = kNwFatEnd, before2 = 0, after2 = kNwFatEnd;
    if (isPrimaryOnly()) {
        findChainRange(0, &before, &after);
        return relinkCopies(0, before, after, 0, kNwFatEnd);
    }
    if (isMirroredOnly()) {
        findChainRange(1, &before, &after);
        return relinkCopies(1, before, after, 0, kNwFatEnd);
    }
    findChainRange(0, &before, &after);
    findChainRange(1, &before2, &after2);
    return relinkCopies(2, before, after, before2, after2);
}

// Drops surplus FAT blocks from the working range and renumbers the rest in chain order.
// fatBlocks_ must already hold the new length, as it is the measure at the end.
std::uint32_t NWFat::trimFatChains() {
    const std::uint32_t keep = countFatPositions();
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        if (!copyInUse(copy))
            continue;
        std::uint32_t start = chainStart(copy);
        std::uint32_t previous = kNwFatEnd, position = 0, kept = 0, count = 0;
        std::uint32_t b = start;
        for (std::uint32_t k = 0; k < entries_ && b < entries_; ++k) {
            const std::uint32_t next = getLink(b);
            // kept rises just for blocks in range. With keep 3, the first three see 0, 1 and 2 and
            // stay; a fourth sees 3 and is unlinked.
            if (inRange(b) && kept++ >= keep) {
                // No block has been kept yet, so the chain's start moves on instead of a link.
                if (previous == kNwFatEnd)
                    start = next;
                else
                    setLink(previous, next);
                setValue(b, 0);
                setLink(b, 0);
            } else {
                setValue(b, position++);
                previous = b;
                ++count;
            }
            if (next == kNwFatEnd || (next & kNwFatSubAlloc) != 0)
                break;
            b = next;
        }
        if (copy == 0)
            vol_->setPrimaryFatBlock(start);
        else
            vol_->setMirrorFatBlock(start);
        if (count != fatBlocks_)
            return kNwBadFatEntries;
    }
    return 0;
}

// Unlinks and frees the chain's blocks from first to last. *start moves on when the head goes, and
// becomes the end marker if nothing is left.
void NWFat::removeChainRange(std::uint32_t* start, std::uint32_t first, std::uint32_t last,
                             bool renumber) {
    std::uint32_t previous = kNwFatEnd, position = 0;
    std::uint32_t b = *start;
    for (std::uint32_t k = 0; k < entries_ && b < entries_; ++k) {
        const std::uint32_t next = getLink(b);
        // Stopping here relies on an ascending chain; without renumbering, nothing beyond last
        // would change.
        if (b > last && !renumber)
            break;
        if (b >= first && b <= last) {
            if (previous == kNwFatEnd)
                *start = next;
            else
                setLink(previous, next);
            setValue(b, 0);
            setLink(b, 0);
        } else {
            // Blocks after the gap take their new place as value: removing 20 and 30 from 10, 20,
            // 30, 40 changes the value of 40 from 3 to 1.
            if (b > last)
                setValue(b, position);
            ++position;
            previous = b;
        }
        if (next == kNwFatEnd || (next & kNwFatSubAlloc) != 0)
            break;
        b = next;
    }
}

// Appends free blocks until the chain can describe the whole volume: 100000 blocks at 512 entries
// need 196, so a chain of 190 gets six more. The new blocks may lie below the old ones; sortChain
// puts them in order.
std::uint32_t NWFat::extendChain(std::uint32_t start, std::uint32_t copy) {
    if (start >= entries_)
        return kNwBadFatEntries;
    const std::uint64_t e = entriesPerBlock();
    const std::uint64_t want = (std::uint64_t{vol_->getBlocksInVolume()} + e - 1) / e;
    std::uint32_t tail = start, have = 1;
    for (std::uint32_t k = 0; k < entries_ && !isLastInChain(tail); ++k) {
        if (getLink(tail) >= entries_)
            return kNwBadFatEntries;
        tail = getLink(tail);
        ++have;
    }
    if (!isLastInChain(tail))
        return kNwBadFatEntries;
    std::uint64_t n = want > have ? want - have : 0;
    if (n == 0)
        return 0;
    std::uint64_t cursor = first_;
    while (n > 0 && cursor <= last_ && cursor < entries_) {
        const auto c = static_cast<std::uint32_t>(cursor);
        if (!isFreeEntry(c)) {
            ++cursor;
            continue;
        }
        // The chain is closed again after each block, so it still has an end if the free blocks
        // run out midway.
        setLink(tail, c);
        setValue(c, getValue(tail) + 1);
        setLink(c, kNwFatEnd);
        tail = c;
        --n;
        // The primary copy is extended first and steps by two, which leaves free blocks in between
        // for the mirror.
        cursor += copy == 0 ? 2 : 1;
    }
    if (n > 0)
        return noRoom();
    setLink(tail, kNwFatEnd);
    return 0;
}

// Relinks a chain in ascending block order. The checks come before the first write, so a refused
// chain keeps its links and values.
std::uint32_t NWFat::sortChain(std::uint32_t* start) {
    std::vector<std::uint32_t> blocks;
    try {
        blocks.reserve(fatBlocks_);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    std::uint32_t b = *start;
    while (b < entries_ && blocks.size() < fatBlocks_) {
        blocks.push_back(b);
        const std::uint32_t link = getLink(b);
        if (link == kNwFatEnd || (link & kNwFatSubAlloc) != 0) {
            // Marks a proper end; leaving the loop with another value means the chain was too long
            // or ran out of the table.
            b = kNwFatEnd;
            break;
        }
        b = link;
    }
    if (b != kNwFatEnd)
        return kNwBadFatEntries; // longer than the FAT, or leaving the table
    std::sort(blocks.begin(), blocks.end());
    if (std::adjacent_find(blocks.begin(), blocks.end()) != blocks.end())
        return kNwBadFatEntries;
    // Slots a short chain leaves over hold the end marker and go through the same check as block
    // numbers.
    blocks.resize(fatBlocks_, kNwFatEnd);
    const std::uint64_t e = entriesPerBlock();
    // FAT block i may lie no higher than the last block it describes, so its own entry is in it or
    // in an earlier one. With 512 entries the first must be at most 511 and the second at most
    // 1023.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i] > (i + 1) * e - 1)
            return kNwForwardFatChain;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        setValue(blocks[i], static_cast<std::uint32_t>(i));
        setLink(blocks[i], i + 1 < blocks.size() ? blocks[i + 1] : kNwFatEnd);
    }
    if (!blocks.empty())
        *start = blocks.front();
    return 0;
}

std::uint32_t NWFat::rebuildFatChains() {
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        if (!copyInUse(copy))
            continue;
        std::uint32_t start = chainStart(copy);
        // Extending comes first because sortChain measures the chain against fatBlocks_; sorting
        // may then give it a new start.
        if (std::uint32_t r = extendChain(start, copy); r != 0)
            return r;
        if (std::uint32_t r = sortChain(&start); r != 0)
            return r;
        if (copy == 0)
            vol_->setPrimaryFatBlock(start);
        else
            vol_->setMirrorFatBlock(start);
    }
    return 0;
}

// Plans a new place outside first..last for the used blocks inside it, after clipping the range to
// the working range. Targets are reserved at once, so later allocations pass them by.
std::uint32_t NWFat::planFatEvacuation(std::vector<std::uint32_t>& map, std::uint32_t first,
                                       std::uint32_t last) {
    if (last < first || first_ >= last_ || last_ >= entries_)
        return kNwInvertedRange;
    first = std::max(first, first_);
    last = std::min(last, last_);
    if (last < first)
        return kNwInvertedRange;
    if (map.size() < entries_)
        map.resize(entries_, 0);
    auto outside = [&](std::uint32_t b) { return b < first || b > last; };
    // A map entry of kNwFatReserved exempts a block from moving.
    auto moves = [&](std::uint32_t b) { return isUsed(b) && map[b] != kNwFatReserved; };
    std::uint64_t n = 0, free = 0;
    for (std::uint32_t b = first; b <= last; ++b)
        n += moves(b);
    for (std::uint32_t b = first_; b <= last_; ++b)
        free += outside(b) && getLink(b) == 0;
    // Checked before the map gets its first target, so a shortage found here leaves no half-made
    // plan.
    if (free < n)
        return noRoom();
    std::uint64_t cursor = first_;
    for (std::uint32_t b = first; b <= last; ++b) {
        if (!moves(b))
            continue;
        while (cursor <= last_ && (!outside(static_cast<std::uint32_t>(cursor)) ||
                                   getLink(static_cast<std::uint32_t>(cursor)) != 0))
            ++cursor;
        if (cursor > last_)
            return noRoom();
        map[b] = static_cast<std::uint32_t>(cursor);
        reserveEntry(static_cast<std::uint32_t>(cursor++));
    }
    // Closes the emptied range's free blocks to new data; releaseReservedEntries can open them
    // again.
    reserveFreeEntries(first, last);
    return 0;
}

void NWFat::reserveFreeEntries(std::uint32_t first, std::uint32_t last) {
    for (std::uint64_t b = first; b <= last && b < entries_; ++b)
        if (getLink(static_cast<std::uint32_t>(b)) == 0)
            reserveEntry(static_cast<std::uint32_t>(b));
}

// Gives back reserved entries as free ones, whichever plan reserved them; entries in use are left
// alone.
void NWFat::releaseReservedEntries(std::uint32_t first, std::uint32_t last) {
    for (std::uint64_t b = first; b <= last && b < entries_; ++b)
        if (isReserved(static_cast<std::uint32_t>(b))) {
            setLink(static_cast<std::uint32_t>(b), 0);
            setValue(static_cast<std::uint32_t>(b), 0);
        }
}
