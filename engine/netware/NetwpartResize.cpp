// NetwpartResize.cpp --- resizing a NetWare partition with its start or its end kept: the
// planned segments, the redirection area, the LDA start and the segment starts, the partition
// entry and last the header. Every step writes the volume tables, so they always say where the
// segment data lies.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwFreeSpace.h"
#include "engine/netware/NwMover.h"
#include "engine/netware/NwSegmentResize.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/netware/RedirectionArea.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/partitions/PartitionWrite.h"
#include "engine/services/EngineError.h"
#include "engine/services/NotAvailable.h"

#include <memory>
#include <new>
#include <vector>

namespace {

// A segment whose size is not a whole number of blocks loses the odd sectors.
bool cutToBlocks(NetW_Segment* s) {
    const std::uint32_t spb = s->getSectorsPerBlock();
    if (s->getSize() % spb == 0)
        return false;
    s->setSize(s->getSize() / spb * spb);
    return true;
}

std::uint32_t checkVolumeOf(NetW_Segment* s, JTERRORMGR* errors) {
    NWVolume* v = nullptr;
    std::uint32_t r = getVolumeOfSegment(&v, s, s->getPi() ? s->getPi()->ulSerial : 0, false);
    if (r != 0)
        return r;
    r = v->checkVolume(errors);
    const std::uint32_t released = releaseVolume(&v);
    return r != 0 ? r : released;
}

// A partition holds at most a few segments; the walk stays bounded on a damaged list.
constexpr std::size_t kMaxWalk = 64;

// The segment cut to whole blocks, then moved or resized as planned and its volume checked.
std::uint32_t carryOutPlan(NETWPART_VOLUME* fs, NetW_Segment* s, NETWPART_LIMITS* limits, bool test,
                           JTERRORMGR* errors) {
    PARTITION_INFO* pi = fs->GetPI();
    if (cutToBlocks(s))
        if (std::uint32_t r = fs->WriteVolumeTable(true); r != 0)
            return r;
    NETWSI_LIMITS* plan =
        s->tableIndex() < NW_MAX_VOL_SEGMENTS ? limits->getSegLimits(s->tableIndex()) : nullptr;
    if (plan == nullptr)
        return 0;
    std::uint32_t r = 0;
    if (plan->mode == 3) {
        FreeSpace space(pi);
        space.setStart(pi->ulLDABeginSector + plan->newStart);
        space.setSize(plan->newSize);
        r = MoveSegment(fs, s, &space, test, false);
    } else {
        r = ResizeSegment(s, plan, 464, test);
    }
    return r != 0 ? r : checkVolumeOf(s, errors);
}

// After the area changed size: the LDA start and the segment starts follow it and the tables
// say so. change: how far the segment starts moved.
std::uint32_t followLdaStart(NETWPART_VOLUME* fs, std::int64_t* change) {
    PARTITION_INFO* pi = fs->GetPI();
    const std::int64_t moved =
        std::int64_t{pi->ulLDABeginSector} - std::int64_t{fs->GetLDABeginSector()};
    pi->ulLDABeginSector = fs->GetLDABeginSector();
    ShiftSegmentStarts(fs, moved);
    if (change != nullptr)
        *change = moved;
    return fs->WriteVolumeTable(true);
}

} // namespace

void ShiftSegmentStarts(NETWPART_VOLUME* fs, std::int64_t change) {
    for (NetW_Segment* s = fs->GetPI()->si; s != nullptr; s = s->nextInPartition())
        nwPut32(s->mutableEntry() + 24,
                static_cast<std::uint32_t>(std::int64_t{s->startingDiskSector()} + change));
}

std::uint32_t NETWPART_VOLUME::Resize(std::uint32_t, std::uint32_t newSize,
                                      RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) {
    if (oldExtents != nullptr || newExtents != nullptr)
        return 1;
    std::unique_ptr<NETWPART_LIMITS> limits(new (std::nothrow) NETWPART_LIMITS);
    if (!limits)
        return 3;
    if (std::uint32_t r = GetResizeLimits(limits.get(), 0); r != 0)
        return r;
    limits->SetSize(newSize, true);
    const std::uint32_t r = ResizeNetWarePartition(this, limits.get(), false, ErrorMgr);
    // The partition's room and the disk's free space may have changed, whatever the result. The
    // bits may mount the volume again and leave it unmounted, as the FAT and ext2 resizes leave
    // theirs.
    UpdateAllCapabilities();
    return r;
}

std::uint32_t ResizeNetWarePartition(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits, bool test,
                                     JTERRORMGR* errors) {
    if (limits == nullptr || limits->GetPi() != fs->GetPI())
        return FS_BAD_ARGUMENT;
    if (std::uint32_t r = ValidateLimits(limits); r != 0)
        return r;
    // Mirrored partitions are resized as a group, which is not built yet: nothing changes.
    if ((fs->GetPI()->ulFlags2 & PI2_HAS_MIRROR) != 0)
        return kJtNotAvailable;
    switch (limits->GetAnchorMode()) {
    case PARTITION_LIMITS::kAnchorLeft:
        return ResizeAnchorLeft(fs, limits, test, errors);
    case PARTITION_LIMITS::kAnchorRight:
        return ResizeAnchorRight(fs, limits, test, errors);
    default:
        return 0;
    }
}

std::uint32_t ResizeAnchorLeft(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits, bool test,
                               JTERRORMGR* errors) {
    PARTITION_INFO* pi = fs->GetPI();
    // What is not built yet is refused before anything changes.
    if (!fs->HasRedirectionArea() && limits->hasRedirectionArea && limits->redirectionSize != 0)
        return kJtNotAvailable;
    RedirectionArea* area = fs->HasRedirectionArea() ? fs->GetRedirectionArea() : nullptr;
    if (area != nullptr && limits->redirectionSize != limits->oldRedirectionSize) {
        if (std::uint32_t r = area->resize(*limits); r != 0)
            return r;
        std::int64_t change = 0;
        if (std::uint32_t r = followLdaStart(fs, &change); r != 0)
            return r;
        if (change > 0)
            if (std::uint32_t r = area->insertRange(0, static_cast<std::uint32_t>(change)); r != 0)
                return r;
    }
    const std::uint32_t oldLda = limits->oldLdaSize;
    if (limits->getLDABlocks() < oldLda / NW_MIN_LDA_BLOCK_SIZE) {
        std::vector<NetW_Segment*> order;
        for (NetW_Segment* s = pi->si; s != nullptr && order.size() < kMaxWalk;
             s = s->nextInPartition())
            order.push_back(s);
        for (NetW_Segment* s : order)
            if (std::uint32_t r = carryOutPlan(fs, s, limits, test, errors); r != 0)
                return r;
    } else {
        NetW_Segment* last = pi->si;
        while (last != nullptr && last->nextInPartition() != nullptr)
            last = last->nextInPartition();
        if (last != nullptr && cutToBlocks(last))
            if (std::uint32_t r = fs->WriteVolumeTable(true); r != 0)
                return r;
    }
    const std::uint32_t newSize = limits->GetNewSize();
    if (newSize != pi->NumSects)
        if (std::uint32_t r = ResizePi(pi, newSize); r != 0)
            return r;
    fs->SetLDASize(limits->ldaSize);
    fs->SetPartitionSectors(newSize);
    if (std::uint32_t r = fs->WritePartitionHeader(); r != 0)
        return r;
    if (area != nullptr && limits->ldaSize < oldLda)
        return area->removeRange(limits->ldaSize, oldLda - limits->ldaSize);
    return 0;
}

std::uint32_t ResizeAnchorRight(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits, bool test,
                                JTERRORMGR* errors) {
    PARTITION_INFO* pi = fs->GetPI();
    RedirectionArea* area = fs->HasRedirectionArea() ? fs->GetRedirectionArea() : nullptr;
    // A new area in front of a partition without one is not built yet: refused before anything
    // changes.
    if (area == nullptr && limits->redirectionSize != 0)
        return kJtNotAvailable;
    const std::uint32_t oldLda = limits->oldLdaSize;
    const bool ldaShrinks = limits->getLDABlocks() < oldLda / NW_MIN_LDA_BLOCK_SIZE;
    if (ldaShrinks && limits->tailSectors >= 8) {
        fs->SetLDASize(oldLda + limits->tailSectors / 8 * 8);
        if (std::uint32_t r = fs->WritePartitionHeader(); r != 0)
            return r;
    }
    if (ldaShrinks) {
        std::vector<NetW_Segment*> order;
        for (NetW_Segment* s = pi->si; s != nullptr && order.size() < kMaxWalk;
             s = s->nextInPartition())
            order.push_back(s);
        for (auto s = order.rbegin(); s != order.rend(); ++s)
            if (std::uint32_t r = carryOutPlan(fs, *s, limits, test, errors); r != 0)
                return r;
    }
    if (area != nullptr && limits->redirectionSize != limits->oldRedirectionSize) {
        const std::uint32_t planned = limits->redirectionSize;
        // The area keeps whole blocks; the odd sectors that align the LDA to the end come later.
        if ((planned & 7u) != (limits->oldRedirectionSize & 7u))
            limits->redirectionSize = (planned & ~7u) | (limits->oldRedirectionSize & 7u);
        const std::uint32_t r = area->resize(*limits);
        limits->redirectionSize = planned;
        if (r != 0)
            return r;
        if (std::uint32_t r = followLdaStart(fs, nullptr); r != 0)
            return r;
    }
    const std::uint32_t oldStart = pi->StartSect, newStart = limits->GetNewStart();
    const std::uint32_t newSize = limits->GetNewSize();
    std::uint32_t offset = 0;
    if (newStart < oldStart) {
        const std::uint32_t oldMax = pi->ulMaxSects;
        pi->StartSect = newStart;
        pi->ulMaxSects = limits->GetMaxSize();
        if (std::uint32_t r = ResizePi(pi, newSize); r != 0) {
            pi->StartSect = oldStart;
            pi->ulMaxSects = oldMax;
            return r;
        }
        if (area != nullptr)
            area->setStart(oldStart - newStart);
    } else {
        offset = newStart - oldStart;
    }
    if (area != nullptr) {
        FreeSpace space(pi);
        space.setStart(offset);
        space.setSize(area->getSize());
        std::unique_ptr<NWMover> mover(new (std::nothrow) NWMover());
        if (!mover)
            return 3;
        if (std::uint32_t r =
                mover->setUpBuffers(MEM_BLOCK_SIZE, kNwMoverReserve, area->getBytesPerBlock());
            r != 0)
            return r;
        if (std::uint32_t r = CopyRegionSectors(fs, area, &space, mover.get(), test); r != 0)
            return r;
        // The area stays whole blocks (its header allows no other size): the odd sectors of
        // the plan join the tail behind the LDA instead.
        const std::int64_t change = std::int64_t{oldStart} - std::int64_t{newStart};
        area->setStart(space.getStart());
        pi->ulLDABeginSector = fs->GetLDABeginSector();
        ShiftSegmentStarts(fs, change);
        if (std::uint32_t r = fs->WriteVolumeTable(true); r != 0)
            return r;
    }
    if (newSize != pi->NumSects) {
        pi->StartSect = newStart;
        if (std::uint32_t r = ResizePi(pi, newSize); r != 0) {
            pi->StartSect = oldStart;
            return r;
        }
    }
    if (area != nullptr) {
        area->setStart(0);
        // The moved header still holds the whole-block size.
        if (std::uint32_t r = area->writeHeader(); r != 0)
            return r;
    } else {
        ShiftSegmentStarts(fs, std::int64_t{oldStart} - std::int64_t{newStart});
    }
    pi->ulLDABeginSector = fs->GetLDABeginSector();
    if (std::uint32_t r = fs->WriteVolumeTable(true); r != 0)
        return r;
    fs->SetLDASize(limits->ldaSize);
    fs->SetPartitionSectors(newSize);
    if (std::uint32_t r = fs->WritePartitionHeader(); r != 0)
        return r;
    if (area != nullptr && limits->ldaSize < oldLda)
        return area->removeRange(160, oldLda - limits->ldaSize);
    if (area != nullptr && limits->ldaSize > oldLda)
        return area->insertRange(160, limits->ldaSize - oldLda);
    return 0;
}
