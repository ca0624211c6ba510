// RedirectionAreaMaintenance.cpp --- resizing, compacting and moving the blocks of a hot-fix
// area, data-area ranges that go or come, and writing redirected blocks back home.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NwMover.h"
#include "engine/netware/RedirectionArea.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {
// Returned by moveBatches when the map breaks its rules, before a block is copied or a table entry
// changes.
constexpr std::uint32_t kNwBadMoveMap = 2020;
// writeBack takes this code and the next one, when they come from the home side, as a reason to
// skip one block. Other errors end its run.
constexpr std::uint32_t kNwReadFailure = 50;
constexpr std::uint32_t kNwWriteFailure = 49;

// Returns a null pointer when memory runs out, so callers test it. In a map, index is the source
// block and value the target block. Zero means the block stays, which is why block 0 cannot be a
// target.
std::unique_ptr<std::uint32_t[]> ZeroedMap(std::uint32_t n) {
    return std::unique_ptr<std::uint32_t[]>(new (std::nothrow) std::uint32_t[n]());
}

// Blocks that leave or enter the table run through a plain sorted mover.
struct AreaMover {
    OLDMOVER mover;
    std::unique_ptr<std::unique_ptr<std::uint8_t[]>[]> blocks;
    std::uint32_t blockCount = 0, units = 0;
};
} // namespace

// Flags of 0 write both copies of each table at the places the current header_ lists, relative to
// start_. If the redirection table fails, the error table is not written.
std::uint32_t RedirectionArea::writeTables(NwSectorIo& io) {
    if (std::uint32_t r = redirect_->write(io, header_.data(), 0, start_); r != 0)
        return r;
    return error_->write(io, header_.data(), 0, start_);
}

// Both tables are loaded first because moveBatches carries the entries of both along with the
// data. A map of zeros returns before the sector access is opened, so a caller that changed
// entries itself must still write them.
std::uint32_t RedirectionArea::moveEntries(std::uint32_t* map) {
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    if (std::uint32_t r = loadErrorTable(); r != 0)
        return r;
    const std::uint32_t n = redirect_->getNumEntries();
    if (std::none_of(map, map + n, [](std::uint32_t v) { return v != 0; }))
        return 0;
    return nwWithIo(pi_, io_, [&](NwSectorIo& io) { return moveBatches(io, map); });
}

// Copies block data in batches and puts the tables on disk after the last batch, so an I/O error
// during copying leaves the stored tables still naming the source blocks. With start_ 100 and 8
// sectors per block, map[9] = 4 copies sectors 172 to 179 onto 132 to 139 and gives entry 4 the
// value of entry 9. On success the map comes back zeroed.
std::uint32_t RedirectionArea::moveBatches(NwSectorIo& io, std::uint32_t* map) {
    const std::uint32_t n = redirect_->getNumEntries();
    const std::uint32_t spb = getSectorsPerBlock();
    std::unique_ptr<AreaMover> am(new (std::nothrow) AreaMover());
    std::vector<bool> moved;
    try {
        moved.assign(n, false);
    } catch (const std::bad_alloc&) {
        return kNwNoMemory;
    }
    if (!am)
        return kNwNoMemory;
    am->mover.SetSorted(1);
    if (std::uint32_t r =
            nwSetUpMoverBuffers(am->mover, MEM_BLOCK_SIZE, kNwMoverReserve, spb * kNwSectorSize,
                                am->blocks, &am->blockCount, &am->units);
        r != 0)
        return r;
    // Only maps the planners make are carried out: each target a reserved block named once,
    // no target also a source, block 0 never involved. Anything else could queue nothing for
    // ever, or overwrite data that has not moved yet.
    std::vector<bool> named(n, false);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = map[i];
        if (j == 0)
            continue;
        // For example, map[9] = 4 with map[12] = 4 fails on named[4], and map[9] = 4 with map[4] =
        // 2 fails because map[4] is itself a source.
        if (i == 0 || j >= n || j == i || named[j] || map[j] != 0 ||
            redirect_->getEntry(j) != kNwReservedEntry)
            return kNwBadMoveMap;
        named[j] = true;
    }
    for (;;) {
        std::uint32_t queued = 0;
        bool starved = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t j = map[i];
            if (j == 0 || moved[i] || redirect_->getEntry(j) != kNwReservedEntry)
                continue;
            MoverRequest* r = am->mover.TakeBuffer();
            if (r == nullptr) {
                // Running out of buffers after some requests just closes the batch. Getting none
                // at all would repeat the loop without progress, so that case ends with
                // kNwNoMemory.
                starved = queued == 0;
                break;
            }
            r->sourceSector = start_ + i * spb;
            r->targetSector = start_ + j * spb;
            r->sectorCount = spb;
            am->mover.QueueRequest(r);
            // The map keeps its value until the end, so this mark is what stops a second copy. The
            // target's entry alone would not do, since a source that is itself reserved leaves the
            // target reserved too.
            moved[i] = true;
            redirect_->setEntry(j, redirect_->getEntry(i));
            error_->setEntry(j, error_->getEntry(i));
            ++queued;
        }
        if (starved)
            return kNwNoMemory;
        if (queued != 0) {
            if (std::uint32_t r = am->mover.ReadPass(io); r != 0)
                return r;
            if (std::uint32_t r = am->mover.WritePass(io); r != 0)
                return r;
            am->mover.RecycleRequests();
            // Scan again from block 0 for moves that found no buffer in this batch.
            continue;
        }
        bool remaining = false;
        // Reached when a scan queues nothing, so the data of the moved blocks has been written.
        // Their old entries can now be cleared.
        for (std::uint32_t i = 0; i < n; ++i) {
            if (moved[i]) {
                map[i] = 0;
                redirect_->setEntry(i, 0);
                error_->setEntry(i, 0);
                moved[i] = false;
            }
            remaining = remaining || map[i] != 0;
        }
        if (std::uint32_t r = writeTables(io); r != 0)
            return r;
        if (!remaining)
            return writeTables(io);
    }
}

// Fills free entries from the bottom with redirected blocks from the top. With entries system, 0,
// 70, 0, 90, block 4 is planned into block 1; for block 3 the search finds nothing above it and
// planning stops. Without a plan nothing is written, so callers with changed entries write the
// tables themselves.
std::uint32_t RedirectionArea::compact() {
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    const std::uint32_t n = redirect_->getNumEntries();
    auto map = ZeroedMap(n);
    if (!map)
        return kNwNoMemory;
    bool planned = false;
    std::uint32_t top = n;
    for (std::uint32_t low = 0; low < top; ++low) {
        if (!redirect_->isFree(low))
            continue;
        std::uint32_t j = top;
        bool found = false;
        // Free, reserved and system entries are passed over, so system blocks keep their places.
        while (!found && j > low + 1) {
            const std::uint32_t v = redirect_->getEntry(--j);
            found = v != 0 && v < kNwReservedEntry;
        }
        if (!found)
            break;
        map[j] = low;
        // moveBatches accepts a target only if its entry is reserved.
        redirect_->setEntry(low, kNwReservedEntry);
        // Later searches start below this block, so it cannot be chosen as a source twice.
        top = j;
        planned = true;
    }
    return planned ? moveEntries(map.get()) : 0;
}

// Works in a fixed order: empty the tail that is cut off, change the header in memory, clear the
// places the new layout needs, build new tables, then write tables and header. The header goes
// last, so an earlier failure leaves the one on disk with the old size.
std::uint32_t RedirectionArea::resize(const NETWPART_LIMITS& limits) {
    const std::uint32_t newSize = limits.redirectionSize;
    const std::uint32_t oldSize = getRedirectionAreaSize();
    if (newSize == oldSize)
        return 0;
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    if (std::uint32_t r = loadErrorTable(); r != 0)
        return r;
    const std::uint32_t spb = getSectorsPerBlock();
    const std::uint32_t oldFromLimits =
        limits.oldRedirectionSize ? limits.oldRedirectionSize : oldSize;
    // A new size that is no whole block, reaches the partition's end or takes more than the
    // data area gives up, cannot hold an area.
    const bool pastPartition = pi_ != nullptr && std::uint64_t{start_} + newSize >= pi_->NumSects;
    // The sums use 64 bits so that large sector numbers cannot wrap past the test. At 8 sectors
    // per block a size of 1004 is refused, because 4 sectors are left over.
    if (newSize / spb == 0 || newSize % spb != 0 || pastPartition ||
        std::uint64_t{getDataAreaSize()} + oldFromLimits < newSize)
        return kNwNoRoomForTables;
    const std::uint32_t n = redirect_->getNumEntries();
    // Index of the last block that still fits: 400 sectors at 8 per block give 49. An old table of
    // 60 entries ends at 59, so the planner gets the range 49 to 59.
    const std::uint32_t newLast = newSize / spb - 1;
    if (n > 0 && newLast < n - 1) {
        auto map = ZeroedMap(n);
        if (!map)
            return kNwNoMemory;
        if (std::uint32_t r = redirect_->planEvacuation(map.get(), newLast, n - 1); r != 0)
            return r;
        redirect_->releaseReservedIn(newLast, n - 1);
        if (std::uint32_t r = moveEntries(map.get()); r != 0)
            return r;
    }
    const std::uint32_t oldTableBlocks = nwHotfixTableBlocks(oldSize, spb);
    // Size fields change before the table locations are known to fit, so the whole header is kept
    // for putting back.
    const auto saved = header_;
    nwPut32(header_.data() + kHfAreaSize, newSize);
    // The data area takes up the difference: 10000 sectors with an old area of 64 and a new one of
    // 80 become 9984.
    setDataAreaSize(getDataAreaSize() + oldFromLimits - newSize);
    if (std::uint32_t r = nwBuildTableLocations(header_.data()); r != 0) {
        header_ = saved;
        return r;
    }
    {
        auto map = ZeroedMap(n);
        if (!map)
            return kNwNoMemory;
        // This must come before the new tables are filled, because copyRedirected expects a free
        // entry wherever it puts a redirected block.
        if (std::uint32_t r = redirect_->planSystemRelocation(header_.data(), map.get(), n); r != 0)
            return r;
        if (std::uint32_t r = moveEntries(map.get()); r != 0)
            return r;
    }
    std::unique_ptr<RedirectTable> table(new (std::nothrow) RedirectTable());
    std::unique_ptr<ErrorTable> errors(new (std::nothrow) ErrorTable());
    if (!table || !errors)
        return kNwNoMemory;
    if (std::uint32_t r = table->Allocate(header_.data()); r != 0)
        return r;
    if (std::uint32_t r = errors->Allocate(header_.data()); r != 0)
        return r;
    // System marks go in first so that the copy can check against them. Old system marks are not
    // copied, as their places may have changed.
    table->markSystemBlocks(header_.data());
    table->copyRedirected(*redirect_);
    errors->markSystemBlocks(header_.data());
    errors->copyRedirected(*error_);
    // Replaced after both new tables are complete, so a failed allocation leaves the old pair in
    // use.
    redirect_ = std::move(table);
    error_ = std::move(errors);
    if (nwHotfixTableBlocks(newSize, spb) < oldTableBlocks)
        if (std::uint32_t r = compact(); r != 0)
            return r;
    if (std::uint32_t r = nwWithIo(pi_, io_, [this](NwSectorIo& io) { return writeTables(io); });
        r != 0)
        return r;
    return writeHeader();
}

std::uint32_t RedirectionArea::removeRange(std::uint32_t first, std::uint32_t count) {
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    if (std::uint32_t r = loadErrorTable(); r != 0)
        return r;
    if (!redirect_->removeDataRange(first, count, *error_))
        return 0;
    // compact writes the tables only if it moves a block, hence the separate write after it.
    if (std::uint32_t r = compact(); r != 0)
        return r;
    return nwWithIo(pi_, io_, [this](NwSectorIo& io) { return writeTables(io); });
}

// Checks all homes before changing one, so a refused insertion leaves the table as it was. The
// error table is neither loaded nor written here.
std::uint32_t RedirectionArea::insertRange(std::uint32_t first, std::uint32_t count) {
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    // A home pushed past what an entry can name would turn into a system or reserved mark.
    for (std::uint32_t i = 0; i < redirect_->getNumEntries(); ++i) {
        const std::uint32_t v = redirect_->getEntry(i);
        if (v != 0 && v < kNwReservedEntry && v >= first &&
            std::uint64_t{v} + count >= kNwReservedEntry)
            return kNwBadRedirectionArea;
    }
    if (!redirect_->insertDataRange(first, count))
        return 0;
    return nwWithIo(pi_, io_, [this](NwSectorIo& io) {
        return redirect_->write(io, header_.data(), 0, start_);
    });
}

// Copies redirected blocks whose home lies in first to last, both included, to their home sectors.
// A last of 0 means the end of the data area. With freeAfter the entries of copied blocks are
// released and the area is compacted.
std::uint32_t RedirectionArea::writeBack(bool freeAfter, std::uint32_t first, std::uint32_t last,
                                         Region* region) {
    if (std::uint32_t r = loadRedirectTable(); r != 0)
        return r;
    // Every redirected entry, not only the scan's run: a block past a free entry belongs home
    // as much as any other.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> homes;
    for (std::uint32_t i = 0; i < redirect_->getNumEntries(); ++i)
        if (const std::uint32_t v = redirect_->getEntry(i); v != 0 && v < kNwReservedEntry)
            homes.emplace_back(i, v);
    if (homes.empty())
        return 0;
    const std::uint32_t spb = getSectorsPerBlock();
    std::vector<std::uint8_t> block;
    try {
        block.assign(std::size_t{spb} * kNwSectorSize, 0);
    } catch (const std::bad_alloc&) {
        return kNwNoMemory;
    }
    if (last == 0)
        last = getDataAreaSize() - 1;
    // With a region, its start stands for first: start 5000, first 1000 and home 1016 give 5016.
    // If the start is smaller than first, the unsigned difference wraps and adding v, which is at
    // least first, wraps it back.
    const std::uint64_t homeBase = region != nullptr
                                       ? std::uint64_t{region->getStart()} - first
                                       : std::uint64_t{start_} + getRedirectionAreaSize();
    std::uint64_t homeEnd = 0xFFFFFFFF;
    if (PARTITION_INFO* hp = region != nullptr ? region->getPi() : pi_; hp != nullptr)
        homeEnd = hp->NumSects;
    const auto work = [&](NwSectorIo& area, NwSectorIo& home) -> std::uint32_t {
        bool freed = false;
        for (const auto& [i, v] : homes) {
            if (v < first || v > last)
                continue;
            const std::uint64_t at = homeBase + v;
            // The whole block must fit: with homeEnd 2000 and 8 sectors per block, a home at 1996
            // is skipped.
            if (at + spb > homeEnd || at > 0xFFFFFFFFu)
                continue;
            const auto to = static_cast<std::uint32_t>(at);
            // A trial read whose data is overwritten by the next read. A home that still cannot be
            // read keeps its redirection.
            std::uint32_t r = home.Read(to, block.data(), spb);
            if (r == kNwReadFailure)
                continue;
            if (r != 0)
                return r;
            if (r = area.Read(start_ + i * spb, block.data(), spb); r != 0)
                return r;
            r = home.Write(to, block.data(), spb);
            if (r == kNwWriteFailure)
                continue;
            if (r != 0)
                return r;
            // The entry is released only after the home write succeeded, so until then it still
            // leads to the copy in the area.
            if (freeAfter) {
                if (r = freeEntry(i); r != 0)
                    return r;
                freed = true;
            }
        }
        if (!freed)
            return 0;
        if (std::uint32_t r = compact(); r != 0)
            return r;
        return writeTables(area);
    };
    return nwWithIo(pi_, io_, [&](NwSectorIo& area) -> std::uint32_t {
        // A home on the same partition shares the area's sector access. Another partition gets its
        // own, nested so that both stay open while work runs.
        if (region == nullptr || region->getPi() == pi_)
            return work(area, area);
        return nwWithIo(region->getPi(), nullptr,
                        [&](NwSectorIo& home) { return work(area, home); });
    });
}
