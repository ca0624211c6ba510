// NetwpartMoveSegment.cpp --- moving or copying a segment's used sectors to a free space, in the
// same partition (backward when the new place overlaps the old one's tail) or another one. The
// target range is checked against the target's segments and LDA end before a sector is written.

#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwMover.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/netware/RedirectionArea.h"
#include "engine/services/Progress.h"

#include <memory>
#include <new>

namespace {

// Moves or copies a segment in two stages: its sectors are copied first, and only then are the
// segment records and volume tables changed, so a failure during copying returns with the tables
// as they were. The target is checked first, then redirected blocks are looked up on both sides so
// that the mover knows about them. The copy itself runs in batches, each read in full before it is
// written. The data stage can also be called alone, and its caller must then update the records.
// Most steps return 0 for success or an error code that is passed straight up.
constexpr std::uint32_t kNwTooManySegments = 1460;
constexpr std::uint32_t kNwBadRegion = 1462;
constexpr std::uint32_t kMsgSearchingBadSectors = 427;

// The target partition's file system: the caller's when it is the same partition.
struct TargetFs {
    // Borrowed from the caller or pointing into own. It is null when the allocation failed, so
    // result must be tested before fs is used.
    NETWPART_VOLUME* fs = nullptr;
    std::unique_ptr<NETWPART_VOLUME> own;
    std::uint32_t result = 0;
    TargetFs(NETWPART_VOLUME* source, PARTITION_INFO* pi) {
        if (pi == source->GetPI()) {
            fs = source;
            return;
        }
        // A volume opened here belongs to this object and lives as long as it does. A failed
        // allocation gives result 3.
        own.reset(new (std::nothrow) NETWPART_VOLUME(pi));
        result = own ? own->Init() : 3;
        fs = own.get();
    }
    ~TargetFs() {
        // Only a volume whose Init succeeded is shut down again, and a borrowed one is left to the
        // caller.
        if (own && result == 0)
            own->UnInit();
    }
};

std::uint32_t checkTarget(NETWPART_VOLUME* target, NetW_Segment* segment, Region* space) {
    PARTITION_INFO* pi = space->getPi();
    // The range is half-open and held in 64 bits, so a start near the 32-bit limit cannot wrap.
    // With start 1000 and size 200, end is 1200, and a segment beginning at 1200 does not collide.
    const std::uint64_t start = space->getStart(), end = start + segment->getSize();
    if (space->getSize() < segment->getSize() || start < pi->ulLDABeginSector ||
        end > std::uint64_t{pi->ulLDABeginSector} + target->GetLDASize())
        return kNwBadRegion;
    std::uint32_t count = 0;
    for (NetW_Segment* s = pi->si; s != nullptr; s = s->nextInPartition()) {
        ++count;
        // The segment may overlap its own old place, which lets it slide by less than its length.
        if (s == segment)
            continue;
        const std::uint64_t a = s->getStartingDiskSector(), b = a + s->getSize();
        if (start < b && a < end)
            return kNwSegmentOverlap;
    }
    // Only a move to another partition adds a segment there, so a move within the partition passes
    // whatever the count.
    if (pi != segment->getPi() && count >= 8)
        return kNwTooManySegments;
    return 0;
}

} // namespace

std::uint32_t CopyRegionSectors(NETWPART_VOLUME* fs, Region* region, Region* space, OLDMOVER* mover,
                                bool test) {
    const std::uint32_t size = region->getSize();
    // An empty region has nothing to copy, and leaving here keeps size - 1 below from wrapping.
    if (size == 0)
        return 0;
    STATE_MAP used;
    if (std::uint32_t r = used.Create(size, false); r != 0)
        return r;
    // An area's redirected blocks hold file data: they travel with its system blocks.
    if (std::uint32_t r = region->markUsed(&used, kNwMarkRedirected); r != 0)
        return r;
    PARTITION_INFO* from = region->getPi();
    PARTITION_INFO* to = space->getPi();
    TargetFs target(fs, to);
    if (target.result != 0)
        return target.result;
    NwPartitionIo source(from);
    if (source.OpenResult() != 0)
        return source.OpenResult();
    std::unique_ptr<NwPartitionIo> other;
    if (to != from) {
        other.reset(new (std::nothrow) NwPartitionIo(to));
        if (!other)
            return 3;
        if (other->OpenResult() != 0)
            return other->OpenResult();
    }
    NwSectorIo& sink = other ? static_cast<NwSectorIo&>(*other) : source;
    const std::uint32_t sinkHandle = other ? other->Handle() : source.Handle();
    const std::uint32_t rs = region->getStart(), ts = space->getStart();
    // Example: a region at 100 with size 50 going to 120 runs backward, because writing 100 to 120
    // first would destroy source sectors not yet read. Going to 150 or beyond there is no overlap,
    // and forward is fine.
    const bool backward = from == to && rs < ts && ts < rs + size;
    const std::uint32_t spb = region->getSectorsPerBlock();
    // Each used sector counts twice, once for its read and once for its write. With none used, the
    // return below also avoids dividing by zero in the progress figures.
    std::uint64_t work = 2 * std::uint64_t{used.GetSetCount(0, size - 1, size)}, done = 0;
    if (work == 0)
        return 0;
    PROGRESS progress;
    if (test) {
        // Only the target sectors the region does not cover: the rest is read by the copy.
        std::uint32_t first = ts, count = size;
        // With the region at 100, size 50, and the target at 120, only 150 to 169 are tested. In
        // the opposite case, a region at 120 going to 100, only 100 to 119 are.
        if (backward) {
            first = rs + size;
            count = ts - rs;
        } else if (from == to && ts < rs && rs < ts + size) {
            count = rs - ts;
        }
        SECT_LIST bad;
        // The first sector that cannot be read ends the test: nothing has been written yet.
        if (std::uint32_t r = BAD_SECT_LIST::TestSects(&bad, sinkHandle, first, count,
                                                       kMsgSearchingBadSectors, 1);
            r != 0)
            return r;
        work += count;
        done += count;
    }
    mover->SetSorted(backward ? 0 : 1);
    // offset: sectors done from the front (forward) or left from the back (backward).
    std::uint32_t offset = backward ? size : 0;
    while (backward ? offset > 0 : offset < size) {
        std::uint32_t queued = 0;
        std::uint64_t batch = 0;
        // Fills one batch until no buffer is left or the region ends. Map positions count from the
        // region's start, not the partition's.
        while (backward ? offset > 0 : offset < size) {
            const std::uint32_t at = backward ? offset - 1 : offset;
            if (!used.IsSet(at)) {
                backward ? --offset : ++offset;
                continue;
            }
            // Unused sectors are passed one at a time, but a used one takes up to a whole block
            // with it, cut at the region's edge. With 8 sectors per block and 20 used sectors,
            // forward gives 8, 8 and 4 from the front, and backward gives the same sizes from the
            // end.
            const std::uint32_t n = std::min(spb, backward ? offset : size - offset);
            const std::uint32_t first = backward ? offset - n : offset;
            MoverRequest* r = mover->TakeBuffer();
            if (r == nullptr)
                break;
            r->sourceSector = rs + first;
            r->targetSector = ts + first;
            r->sectorCount = n;
            mover->QueueRequest(r);
            ++queued;
            batch += n;
            backward ? offset -= n : offset += n;
        }
        // Nothing queued means either that only unused sectors were left, which is success, or
        // that no buffer could be had although work remains, which returns 3.
        if (queued == 0)
            return (backward ? offset > 0 : offset < size) ? 3u : 0u;
        if (std::uint32_t r = mover->ReadPass(source); r != 0)
            return r;
        (void)progress.SetProgress(static_cast<std::uint32_t>((done += batch) * 100 / work), 100);
        if (std::uint32_t r = mover->WritePass(sink); r != 0)
            return r;
        (void)progress.SetProgress(static_cast<std::uint32_t>((done += batch) * 100 / work), 100);
        mover->RecycleRequests();
    }
    (void)progress.Done();
    return 0;
}

std::uint32_t HasRedirectedBlocks(NETWPART_VOLUME* fs, bool* flag, std::uint32_t start,
                                  std::uint32_t count) {
    *flag = false;
    RedirectionArea* area = fs->HasRedirectionArea() ? fs->GetRedirectionArea() : nullptr;
    if (area == nullptr)
        return 0;
    RedirectTable* table = nullptr;
    if (std::uint32_t r = area->getRedirectTable(&table); r != 0)
        return r;
    // Every entry, not only the run the allocator scans: a block redirected behind a free entry
    // still holds the range's data.
    for (std::uint32_t i = 0; i < table->getNumEntries() && !*flag; ++i) {
        // Subtracting instead of adding start and count keeps a count of 0xFFFFFFFF from
        // overflowing. For start 64 and count 32, entry 95 is a hit and 96 is not.
        const std::uint32_t v = table->getEntry(i);
        *flag = v != 0 && v != kNwSystemEntry && v != kNwReservedEntry && v >= start &&
                v - start < count;
    }
    return 0;
}

std::uint32_t MoveRegionData(NETWPART_VOLUME* fs, NetW_Segment* segment, Region* space, bool test) {
    if (std::uint32_t r = checkIntegrity(space, nullptr); r != 0)
        return r;
    TargetFs target(fs, space->getPi());
    if (target.result != 0)
        return target.result;
    if (std::uint32_t r = checkTarget(target.fs, segment, space); r != 0)
        return r;
    std::unique_ptr<NWMover> mover(new (std::nothrow) NWMover());
    if (!mover)
        return 3;
    // The block size in bytes is passed because a request carries at most one block.
    if (std::uint32_t r = mover->setUpBuffers(MEM_BLOCK_SIZE, kNwMoverReserve,
                                              segment->getSectorsPerBlock() * 512);
        r != 0)
        return r;
    bool redirected = false;
    if (std::uint32_t r =
            HasRedirectedBlocks(fs, &redirected, segment->startingDiskSector(), segment->getSize());
        r != 0)
        return r;
    if (redirected)
        if (std::uint32_t r = mover->attachSourceArea(*fs->GetRedirectionArea()); r != 0)
            return r;
    redirected = false;
    // Redirect entries count from the LDA start while the space counts from the partition start,
    // hence the subtraction. It cannot wrap, since checkTarget has refused a space that starts
    // before the LDA.
    if (std::uint32_t r = HasRedirectedBlocks(target.fs, &redirected,
                                              space->getStart() - space->getPi()->ulLDABeginSector,
                                              segment->getSize());
        r != 0)
        return r;
    if (redirected)
        if (std::uint32_t r = mover->attachTargetArea(*target.fs->GetRedirectionArea()); r != 0)
            return r;
    return CopyRegionSectors(fs, segment, space, mover.get(), test);
}

std::uint32_t MoveSegment(NETWPART_VOLUME* fs, NetW_Segment* segment, Region* space, bool test,
                          bool copy) {
    if (std::uint32_t r = MoveRegionData(fs, segment, space, test); r != 0)
        return r;
    // The volume MoveRegionData opened for another partition is already closed by now, so it is
    // opened anew for the record changes.
    TargetFs target(fs, space->getPi());
    if (target.result != 0)
        return target.result;
    std::uint32_t r = copy ? segment->CopyToPartition(target.fs, space)
                           : segment->MoveToPartition(fs, target.fs, space);
    if (r != 0)
        return r;
    const std::uint32_t spb = segment->getSectorsPerBlock();
    // Done after the data and records have moved. With 128 sectors per block, a size of 1000
    // becomes 896.
    if (segment->getSize() % spb != 0)
        segment->setSize(segment->getSize() / spb * spb);
    fs->RenumberSegments();
    r = fs->WriteVolumeTable(false);
    // Within one partition a single write covers both places. Otherwise the target's table is
    // written only once the source's write has succeeded.
    if (r == 0 && target.fs != fs) {
        target.fs->RenumberSegments();
        r = target.fs->WriteVolumeTable(false);
    }
    return r;
}
