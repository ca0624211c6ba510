// RedirectionArea.cpp --- the hot-fix area object: load, tables, lookups and maps.

#include "engine/netware/RedirectionArea.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwareServices.h"

#include <cstring>
#include <new>

// Holds the hot-fix header in memory, loads the two tables when a call first needs them, and
// translates between data-area homes and the blocks that replace them. load() has to succeed
// first, because the table locations, block size and area size all come from the header. Lookups
// then go through the redirection table's scan. Stored entries count from the start of the data
// area, so adding the area size gives the partition sector that several lookups work with.
RedirectionArea::RedirectionArea(PARTITION_INFO* pi, std::uint32_t start, NwSectorIo* io)
    : pi_(pi), io_(io), start_(start) {}

// The tables are not copied, so the copy loads its own on first use, and the fresh Region base
// leaves it linked into no list.
RedirectionArea::RedirectionArea(const RedirectionArea& other)
    : Region(), pi_(other.pi_), io_(other.io_), header_(other.header_), start_(other.start_) {}

RedirectionArea::~RedirectionArea() = default;

// Returns the previous pointer so that a caller can put it back afterwards.
PARTITION_INFO* RedirectionArea::setPi(PARTITION_INFO* pi) {
    PARTITION_INFO* old = pi_;
    pi_ = pi;
    return old;
}

std::uint32_t RedirectionArea::withIo(const auto& work) {
    return nwWithIo(pi_, io_, work);
}

// Kept in the member and in the header image; the disk changes only when the header is written.
void RedirectionArea::setPartitionId(std::uint32_t id) {
    partitionId_ = id;
    nwPut32(header_.data() + kHfId, id);
}

// The whole block must fit, not just its first sector. With area size 1000, 8 sectors per block
// and a partition of 5000, value 3992 ends exactly at 5000 and passes, while 3993 does not.
// Without a partition there is no limit to check.
bool RedirectionArea::homeInside(std::uint32_t value) const {
    const std::uint64_t home = std::uint64_t{value} + getRedirectionAreaSize();
    return pi_ == nullptr || home + getSectorsPerBlock() <= pi_->NumSects;
}

std::uint32_t RedirectionArea::load() {
    return withIo([this](NwSectorIo& io) -> std::uint32_t {
        bool found = false;
        std::uint8_t sector[kNwSectorSize];
        if (std::uint32_t r = nwReadHotfixHeader(io, sector, &found, start_); r != 0)
            return r;
        // Sectors left from start_ on, or 0 when it lies at or past the end, where the plain
        // subtraction would wrap.
        std::uint64_t room = 0xFFFFFFFF;
        if (pi_ != nullptr)
            room = pi_->NumSects > start_ ? pi_->NumSects - start_ : 0;
        // A header with impossible geometry would divide by zero or size huge tables.
        if (!found || !nwHotfixHeaderUsable(sector, room))
            return kNwBadRedirectionArea;
        std::memcpy(header_.data(), sector, kNwSectorSize);
        std::uint8_t mirror[kNwMirrorHeaderSize];
        if (std::uint32_t r = nwGetMirrorHeaderIo(io, mirror); r != 0)
            return r;
        // The id comes from the mirror header, so an error reading that leaves the old id beside
        // the newly loaded hot-fix header.
        partitionId_ = nwGet32(mirror + 8);
        return 0;
    });
}

std::uint32_t RedirectionArea::writeHeader() {
    const std::uint32_t n = nwHotfixTableBlocks(getRedirectionAreaSize(), getSectorsPerBlock());
    // A smaller area needs fewer table locations. Each takes 16 bytes, so with n = 3 everything
    // from 48 bytes past kHfTables to the end of the sector is zeroed, and no stale location is
    // written.
    if (nwTableLocationCount(header_.data()) > n && n < NW_MAX_REDIRECT_TABLES)
        std::memset(header_.data() + kHfTables + 16 * n, 0, kNwSectorSize - kHfTables - 16 * n);
    return withIo(
        [this](NwSectorIo& io) { return nwWriteHotfixHeader(io, header_.data(), start_); });
}

// The member is set only after allocation and read have both succeeded, so a failure leaves it
// null and the next call tries again.
template <typename T> std::uint32_t RedirectionArea::loadTable(std::unique_ptr<T>& table) {
    if (table)
        return 0;
    const NwTableLocation first = nwTableLocation(header_.data(), 0);
    if (first.sector[0] == 0 || first.sector[0] >= getRedirectionAreaSize())
        return kNwBadRedirectionArea;
    std::unique_ptr<T> made(new (std::nothrow) T());
    if (!made)
        return kNwNoMemory;
    if (std::uint32_t r = made->Allocate(header_.data()); r != 0)
        return r;
    std::uint32_t r =
        withIo([&](NwSectorIo& io) { return made->read(io, header_.data(), 0, start_); });
    if (r != 0)
        return r;
    table = std::move(made);
    return 0;
}

std::uint32_t RedirectionArea::loadRedirectTable() {
    return loadTable(redirect_);
}

std::uint32_t RedirectionArea::loadErrorTable() {
    return loadTable(error_);
}

// The area keeps ownership of the table; on failure the caller gets null with the error code.
std::uint32_t RedirectionArea::getRedirectTable(RedirectTable** out) {
    std::uint32_t r = loadRedirectTable();
    *out = r == 0 ? redirect_.get() : nullptr;
    return r;
}

std::uint32_t RedirectionArea::getUsedBlockCount(std::uint32_t* n) {
    *n = 0;
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    *n = redirect_->systemBlocks() + redirect_->redirectedBlocks();
    return 0;
}

std::uint32_t RedirectionArea::getRedirectedBlockCount(std::uint32_t* n) {
    *n = 0;
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    *n = redirect_->redirectedBlocks();
    return 0;
}

// Here first is a data-area sector, not a partition sector. Subtracting before comparing avoids
// overflow in first + count: with first 100 and count 50, 149 counts and 150 does not.
std::uint32_t RedirectionArea::countRedirectedIn(std::uint32_t* n, std::uint32_t first,
                                                 std::uint32_t count) {
    *n = 0;
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    redirect_->forEachRedirected([&](std::uint32_t, std::uint32_t v) {
        if (v >= first && v - first < count)
            ++*n;
    });
    return 0;
}

// Goes through all entries rather than the scan, because system blocks can lie outside it. Without
// flag 0x2 only system entries are marked.
std::uint32_t RedirectionArea::markUsed(STATE_MAP* bitmap, std::uint32_t flags) {
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    const std::uint32_t spb = getSectorsPerBlock();
    const std::uint32_t n = redirect_->getNumEntries();
    EngineAssert(bitmap->ValidBits() >= n, "pBitmap->ulValidBits >= m_prTab->getNumEntries()",
                 "RedirectionArea", __LINE__);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = redirect_->getEntry(i);
        if (v == 0 || ((flags & kNwMarkRedirected) == 0 && v != kNwSystemEntry))
            continue;
        // The bitmap has one bit per sector: with 8 sectors per block, block 5 sets bits 40 to 47.
        // A block that would run past the bitmap is skipped.
        if (std::uint64_t{i} * spb + spb <= bitmap->ValidBits())
            bitmap->SetRange(i * spb, spb);
    }
    return 0;
}

// Bits here are partition sectors, unlike in markUsed, whose bits count from the area's first
// block. Homes past the partition or bitmap end are left alone.
std::uint32_t RedirectionArea::clearRedirectedHomes(STATE_MAP* bitmap) {
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    EngineAssert(pi_ == nullptr || bitmap->ValidBits() >= pi_->NumSects,
                 "pBitmap->ulValidBits >= m_pPi->NumSects", "RedirectionArea", __LINE__);
    const std::uint32_t spb = getSectorsPerBlock();
    redirect_->forEachRedirected([&](std::uint32_t, std::uint32_t v) {
        const std::uint64_t home = std::uint64_t{v} + getRedirectionAreaSize();
        if (homeInside(v) && home + spb <= bitmap->ValidBits())
            bitmap->ClearRange(static_cast<std::uint32_t>(home), spb);
    });
    return 0;
}

std::uint32_t RedirectionArea::clearRedirectedInRange(std::uint32_t first, std::uint32_t count,
                                                      STATE_MAP* bitmap) {
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    EngineAssert(bitmap->ValidBits() >= count, "pBitmap->ulValidBits >= ulSectorSize",
                 "RedirectionArea", __LINE__);
    const std::uint32_t spb = getSectorsPerBlock();
    redirect_->forEachRedirected([&](std::uint32_t, std::uint32_t v) {
        if (v >= first && v - first < count) {
            const std::uint32_t from = v - first;
            // Bit 0 stands for data-area sector first, and a block crossing the bitmap's end is
            // cut. With first 100, 50 bits and 8 sectors per block, entry 146 clears only bits 46
            // to 49.
            const std::uint32_t n = std::min<std::uint32_t>(spb, bitmap->ValidBits() - from);
            bitmap->ClearRange(from, n);
        }
    });
    return 0;
}

// Both tables are loaded before either changes, so a failed load cannot leave them out of step.
// The change stays in memory.
std::uint32_t RedirectionArea::freeEntry(std::uint32_t index) {
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    if (std::uint32_t r = loadErrorTable(); r != 0)
        return r;
    if (index >= redirect_->getNumEntries())
        return kNwBadRedirectionArea;
    redirect_->clearEntry(index);
    error_->clearEntry(index);
    return 0;
}

// Takes partition sectors and needs the redirection table loaded beforehand. It finds blocks whose
// home begins inside the range; one that began earlier and covers sector is found by
// getRedirectedSector.
bool RedirectionArea::findRedirected(std::uint32_t* first, std::uint32_t sector,
                                     std::uint32_t count) {
    EngineAssert(redirect_ != nullptr, "m_prTab != 0", "RedirectionArea", __LINE__);
    EngineAssert(count > 0, "ulSectorCount > 0", "RedirectionArea", __LINE__);
    EngineAssert(sector > getRedirectionAreaSize(), "ulPartSector > getRedirectionAreaSize()",
                 "RedirectionArea", __LINE__);
    const std::uint64_t end = std::uint64_t{sector} + count;
    // Entries are not sorted by home, so the whole scan is searched for the lowest. Starting from
    // end makes "none found" easy to tell.
    std::uint64_t lowest = end;
    if (redirect_ != nullptr)
        redirect_->forEachRedirected([&](std::uint32_t, std::uint32_t v) {
            if (!homeInside(v))
                return;
            const std::uint64_t p = std::uint64_t{v} + getRedirectionAreaSize();
            if (p >= sector && p < end && p < lowest)
                lowest = p;
        });
    *first = static_cast<std::uint32_t>(lowest);
    return lowest != end;
}

// Maps a partition sector to its replacement, counted from the area's first block; 0 means none
// was found. With area size 1000, 8 sectors per block and entry 5 holding 200, the home is 1200 to
// 1207, and sector 1203 gives 3 + 40 = 43.
std::uint32_t RedirectionArea::getRedirectedSector(std::uint32_t sector) {
    std::uint32_t result = 0;
    if (redirect_ == nullptr && loadRedirectTable() != 0)
        return 0;
    const std::uint32_t spb = getSectorsPerBlock();
    redirect_->forEachRedirected([&](std::uint32_t i, std::uint32_t v) {
        const std::uint64_t p = std::uint64_t{v} + getRedirectionAreaSize();
        if (result == 0 && homeInside(v) && p <= sector && sector < p + spb)
            result = static_cast<std::uint32_t>(sector - p + std::uint64_t{i} * spb);
    });
    return result;
}

// Sectors from this one to the end of its redirected block, which bounds a single transfer to the
// replacement. In the example above, sector 1203 gives 1208 - 1203 = 5.
std::uint32_t RedirectionArea::getRedirectedRunLength(std::uint32_t sector) {
    std::uint32_t result = 0;
    if (redirect_ == nullptr && loadRedirectTable() != 0)
        return 0;
    const std::uint32_t spb = getSectorsPerBlock();
    redirect_->forEachRedirected([&](std::uint32_t, std::uint32_t v) {
        const std::uint64_t p = std::uint64_t{v} + getRedirectionAreaSize();
        if (result == 0 && homeInside(v) && p <= sector && sector < p + spb)
            result = static_cast<std::uint32_t>(p + spb - sector);
    });
    return result;
}
