// RedirectionAreaTable.cpp --- the redirection and error tables: sizing, copies, system blocks,
// recount and the scan.

#include "engine/disk/DiskHelpers.h"
#include "engine/netware/RedirectionArea.h"

#include <algorithm>
#include <cstring>
#include <new>

// Shapes the table from the header and must run before entries are used or read from disk. An area
// of 800 sectors at 8 per block gives 100 entries of 4 bytes. The buffer is rounded up to whole
// blocks and is never smaller than the header's location list needs. It starts as zeros, so every
// entry is free until marks are set or a read fills it.
std::uint32_t RedirectionAreaTable::Allocate(const std::uint8_t* header) {
    spb_ = header[kHfSpb];
    if (spb_ == 0)
        return kNwBadRedirectionArea;
    entries_ = nwGet32(header + kHfAreaSize) / spb_;
    const std::uint32_t blocks = std::max(nwHotfixTableBlocks(nwGet32(header + kHfAreaSize), spb_),
                                          nwTableLocationCount(header));
    if (blocks > NW_MAX_REDIRECT_TABLES)
        return kNwBadRedirectionArea;
    try {
        table_.assign(std::size_t{blocks} * spb_ * kNwSectorSize, 0);
    } catch (const std::bad_alloc&) {
        return kNwNoMemory;
    }
    return 0;
}

// An index past the end answers as a system block, so a caller sees it as neither free nor
// redirected.
std::uint32_t RedirectionAreaTable::getEntry(std::uint32_t index) const {
    EngineAssert(index < entries_, "ulIndex < m_ulEntries", "RedirectionAreaTable", __LINE__);
    return index < entries_ ? nwGet32(table_.data() + 4 * std::size_t{index}) : kNwSystemEntry;
}

void RedirectionAreaTable::setEntry(std::uint32_t index, std::uint32_t value) {
    EngineAssert(index < entries_, "ulIndex < m_ulEntries", "RedirectionAreaTable", __LINE__);
    if (index < entries_)
        nwPut32(table_.data() + 4 * std::size_t{index}, value);
}

// Blocks past the end are ignored without an assertion, because the fixed lists in
// forEachSystemBlock can name blocks that a small area lacks.
void RedirectionAreaTable::markSystem(std::uint32_t block) {
    if (block < entries_)
        setEntry(block, kNwSystemEntry);
}

// Without flags the first copy is read and the second serves as fallback for that block alone, so
// the result may mix blocks from both copies. The virtual sector functions decide which sectors
// belong to this table.
std::uint32_t RedirectionAreaTable::read(NwSectorIo& io, const std::uint8_t* header,
                                         std::uint32_t flags, std::uint32_t base) {
    const std::uint32_t area = nwGet32(header + kHfAreaSize);
    const std::uint32_t bytes = spb_ * kNwSectorSize;
    const std::uint32_t present = nwTableLocationCount(header);
    for (std::uint32_t k = 0; k < present; ++k) {
        if (std::size_t{k + 1} * bytes > table_.size())
            break;
        const NwTableLocation loc = nwTableLocation(header, k);
        const std::uint32_t first = tableSector(loc), second = secondSector(loc);
        // Both copies must lie inside the area even if just one is read. At 8 sectors per block in
        // an area of 800, a copy at 796 would end at 804 and is refused.
        if (std::uint64_t{first} + spb_ > area || std::uint64_t{second} + spb_ > area)
            return kNwBadRedirectionArea;
        std::uint8_t* into = table_.data() + std::size_t{k} * bytes;
        std::uint32_t r = kNwBadRedirectionArea;
        if ((flags & kNwTableSecondOnly) == 0)
            r = io.Read(base + first, into, spb_);
        if ((r != 0 || (flags & kNwTableSecondOnly) != 0) && (flags & kNwTableFirstOnly) == 0)
            r = io.Read(base + second, into, spb_);
        if (r != 0)
            return r;
    }
    return 0;
}

// A failed first copy ends the run. A failed second copy is remembered while the remaining blocks
// are still written, unless only second copies were asked for. A non-zero result can therefore
// mean that the first copies are complete.
std::uint32_t RedirectionAreaTable::write(NwSectorIo& io, const std::uint8_t* header,
                                          std::uint32_t flags, std::uint32_t base) const {
    const std::uint32_t bytes = spb_ * kNwSectorSize;
    const std::uint32_t present = nwTableLocationCount(header);
    std::uint32_t secondError = 0;
    for (std::uint32_t k = 0; k < present; ++k) {
        if (std::size_t{k + 1} * bytes > table_.size())
            break;
        const NwTableLocation loc = nwTableLocation(header, k);
        const std::uint8_t* from = table_.data() + std::size_t{k} * bytes;
        if ((flags & kNwTableSecondOnly) == 0)
            if (std::uint32_t r = io.Write(base + tableSector(loc), from, spb_); r != 0)
                return r;
        if ((flags & kNwTableFirstOnly) == 0) {
            std::uint32_t r = io.Write(base + secondSector(loc), from, spb_);
            if (r != 0 && (flags & kNwTableSecondOnly) != 0)
                return r;
            if (r != 0 && secondError == 0)
                secondError = r;
        }
    }
    return secondError;
}

// Takes over real redirections and leaves out free, reserved and system entries. Entries past the
// shorter table are dropped, so a shrinking caller must move them down beforehand.
void RedirectionAreaTable::copyRedirected(const RedirectionAreaTable& other) {
    const std::uint32_t n = std::min(entries_, other.entries_);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = other.getEntry(i);
        if (v == 0 || v >= kNwReservedEntry)
            continue;
        EngineAssert(isFree(i), "isFree(ulIndex)", "RedirectionAreaTable", __LINE__);
        setEntry(i, v);
    }
}

// Calls mark with block numbers that may repeat or lie past the table, so the callback checks the
// range. At 8 sectors per block, header sectors 32 and 33 both give block 4. The division needs
// the non-zero spb_ that Allocate ensures.
template <typename F>
void RedirectionAreaTable::forEachSystemBlock(const std::uint8_t* header, F mark) const {
    static constexpr std::uint32_t kHeaderSectors[8] = {32, 64, 96, 128, 33, 65, 97, 129};
    static constexpr std::uint32_t kFixed[16] = {0,  1,  2,  3,  5,  6,  7,  9,
                                                 10, 11, 13, 14, 15, 17, 18, 19};
    for (std::uint32_t s : kHeaderSectors)
        mark(s / spb_);
    const std::uint32_t present = nwTableLocationCount(header);
    for (std::uint32_t k = 0; k < present; ++k) {
        const NwTableLocation loc = nwTableLocation(header, k);
        // Each sector is converted by itself because a table copy need not start on a block
        // boundary: 8 sectors from sector 36 touch blocks 4 and 5.
        for (std::uint32_t s : loc.sector)
            for (std::uint32_t i = 0; i < spb_; ++i)
                mark((s + i) / spb_);
    }
    // These are block numbers already, so they are not divided by spb_.
    for (std::uint32_t b : kFixed)
        mark(b);
}

void RedirectionAreaTable::markSystemBlocks(const std::uint8_t* header) {
    forEachSystemBlock(header, [this](std::uint32_t b) { markSystem(b); });
}

// Marks the caller's map and leaves the table alone. The map needs room for entries_ values.
void RedirectionAreaTable::markSystemBlocksIn(const std::uint8_t* header,
                                              std::uint32_t* map) const {
    forEachSystemBlock(header, [this, map](std::uint32_t b) {
        if (b < entries_)
            map[b] = kNwReservedEntry;
    });
}

// Compares the second copies on disk with the table in memory, not with the first copies on disk.
// On an error, equal stays false, so the result must be looked at as well.
std::uint32_t RedirectionAreaTable::compareWithSecondCopies(NwSectorIo& io,
                                                            const std::uint8_t* header,
                                                            std::uint32_t base, bool* equal) const {
    *equal = false;
    // Borrows the sector choice of the table being compared; otherwise the scratch table would not
    // know which of the listed sectors to read.
    struct Scratch : RedirectionAreaTable {
        const RedirectionAreaTable* of;
        std::uint32_t tableSector(const NwTableLocation& l) const override {
            return of->tableSector(l);
        }
        std::uint32_t secondSector(const NwTableLocation& l) const override {
            return of->secondSector(l);
        }
    } scratch;
    scratch.of = this;
    if (std::uint32_t r = scratch.Allocate(header); r != 0)
        return r;
    if (std::uint32_t r = scratch.read(io, header, kNwTableSecondOnly, base); r != 0)
        return r;
    *equal = scratch.table_ == table_;
    return 0;
}

// ---- RedirectTable

void RedirectTable::setEntry(std::uint32_t index, std::uint32_t value) {
    RedirectionAreaTable::setEntry(index, value);
    // Counting is put off until a count is asked for, so a run of changes costs one pass over the
    // table.
    dirty_ = true;
}

// Refreshes the counts and the scan start in one pass. Reserved entries count as free. The scan
// start is the first redirected entry, or the last free one if nothing is redirected: system, 0,
// 0, 70 gives 3, and system, 0, 0 gives 2. A table of system blocks alone gives 0.
void RedirectTable::recount() {
    if (!dirty_)
        return;
    system_ = redirected_ = free_ = firstScan_ = 0;
    bool seenRedirected = false;
    for (std::uint32_t i = 0; i < entries_; ++i) {
        const std::uint32_t v = nwGet32(table_.data() + 4 * std::size_t{i});
        if (v == kNwSystemEntry) {
            ++system_;
        } else if (v == 0 || v == kNwReservedEntry) {
            ++free_;
            if (!seenRedirected)
                firstScan_ = i;
        } else {
            if (!seenRedirected)
                firstScan_ = i;
            seenRedirected = true;
            ++redirected_;
        }
    }
    EngineAssert(system_ + redirected_ + free_ == entries_,
                 "m_ulSystemBlocks + m_ulRedirectedBlocks + m_ulFreeBlocks == m_ulEntries",
                 "RedirectTable", __LINE__);
    dirty_ = false;
}

std::uint32_t RedirectTable::systemBlocks() {
    recount();
    return system_;
}
std::uint32_t RedirectTable::redirectedBlocks() {
    recount();
    return redirected_;
}
std::uint32_t RedirectTable::freeBlocks() {
    recount();
    return free_;
}
std::uint32_t RedirectTable::firstScanIndex() {
    recount();
    return firstScan_;
}
