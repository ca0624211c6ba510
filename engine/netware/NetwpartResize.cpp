// NetwpartResize.cpp --- resizing a NetWare partition with its start or its end kept: the
// planned segments, the redirection area, the LDA start and the segment starts, the partition
// entry and last the header. Every step writes the volume tables, so they always say where the
// segment data lies.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwFreeSpace.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwMirrorPartners.h"
#include "engine/netware/NwMover.h"
#include "engine/netware/NwSegmentResize.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/netware/RedirectionArea.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/partitions/PartitionWrite.h"
#include "engine/services/EngineError.h"
#include "engine/services/Progress.h"

#include <algorithm>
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
constexpr std::uint32_t kMsgResizeMirror = 462;
constexpr std::uint32_t kMsgResizePrimary = 463;
constexpr std::uint32_t kMsgResizeSegment = 464;
// A redirection area the engine creates has blocks of 8 sectors.
constexpr std::uint32_t kNewAreaSpb = 8;

std::vector<NetW_Segment*> segmentsInOrder(PARTITION_INFO* pi) {
    std::vector<NetW_Segment*> order;
    for (NetW_Segment* s = pi->si; s != nullptr && order.size() < kMaxWalk;
         s = s->nextInPartition())
        order.push_back(s);
    return order;
}

NETWSI_LIMITS* planOf(NETWPART_LIMITS* limits, NetW_Segment* s) {
    return s->tableIndex() < NW_MAX_VOL_SEGMENTS ? limits->getSegLimits(s->tableIndex()) : nullptr;
}

// The segment cut to whole blocks, then moved or resized as planned and its volume checked.
std::uint32_t carryOutPlan(NETWPART_VOLUME* fs, NetW_Segment* s, NETWPART_LIMITS* limits, bool test,
                           JTERRORMGR* errors) {
    PARTITION_INFO* pi = fs->GetPI();
    if (cutToBlocks(s))
        if (std::uint32_t r = fs->WriteVolumeTable(true); r != 0)
            return r;
    NETWSI_LIMITS* plan = planOf(limits, s);
    if (plan == nullptr)
        return 0;
    std::uint32_t r = 0;
    if (plan->mode == 3) {
        PROGRESS progress;
        SetSegmentProgressText(progress, kMsgResizeSegment, s);
        FreeSpace space(pi);
        space.setStart(pi->ulLDABeginSector + plan->newStart);
        space.setSize(plan->newSize);
        r = MoveSegment(fs, s, &space, test, false);
    } else {
        r = ResizeSegment(s, plan, kMsgResizeSegment, test);
    }
    return r != 0 ? r : checkVolumeOf(s, errors);
}

// Every segment in the order given carried out under one progress whose share per planned
// segment is its size change, or its used sectors when no size changes.
std::uint32_t walkPlans(NETWPART_VOLUME* fs, const std::vector<NetW_Segment*>& order,
                        NETWPART_LIMITS* limits, bool test, JTERRORMGR* errors) {
    std::uint64_t oldSum = 0, newSum = 0, usedSum = 0;
    for (NetW_Segment* s : order)
        if (const NETWSI_LIMITS* plan = planOf(limits, s)) {
            oldSum += s->getSize();
            newSum += plan->newSize;
            usedSum += s->GetUsedSectors();
        }
    const std::uint64_t shrink = oldSum > newSum ? oldSum - newSum : 0;
    PROGRESS progress;
    std::uint64_t end = 0;
    for (NetW_Segment* s : order) {
        const NETWSI_LIMITS* plan = planOf(limits, s);
        if (plan != nullptr) {
            const std::uint64_t cut =
                s->getSize() > plan->newSize ? s->getSize() - plan->newSize : 0;
            const std::uint64_t share = shrink != 0    ? cut * 100 / shrink
                                        : usedSum != 0 ? s->GetUsedSectors() * 100ull / usedSum
                                                       : 0;
            end = std::min<std::uint64_t>(end + std::max<std::uint64_t>(share, 1), 100);
            progress.SetNextRange(static_cast<std::uint32_t>(end));
        }
        if (std::uint32_t r = carryOutPlan(fs, s, limits, test, errors); r != 0)
            return r;
        // A cancel between segments is not taken: the partition must reach its planned shape.
        if (plan != nullptr)
            (void)progress.SetPercent(100);
    }
    (void)progress.Done();
    return 0;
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

// One mirror partner and its limits, planned after this partition's.
struct PartnerPlan {
    PARTITION_INFO* pi = nullptr;
    std::unique_ptr<NETWPART_LIMITS> limits;
};

// Each partner takes this partition's anchor, size, LDA and area sizes and segment plans.
std::uint32_t planPartners(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits,
                           std::vector<PartnerPlan>* partners) {
    return forEachMirrorPartner(fs->GetPI(), [&](PARTITION_INFO* partner) -> std::uint32_t {
        PartnerPlan plan;
        plan.pi = partner;
        plan.limits.reset(new (std::nothrow) NETWPART_LIMITS);
        if (!plan.limits)
            return 3;
        NETWPART_LIMITS* theirs = plan.limits.get();
        std::uint32_t r = nwWithPartitionVolume(partner, [&](NETWPART_VOLUME& nw) -> std::uint32_t {
            if (std::uint32_t g = nw.GetResizeLimits(theirs, 0); g != 0)
                return g;
            if (limits->GetAnchorMode() == PARTITION_LIMITS::kAnchorRight)
                theirs->SetAnchorRight();
            else
                theirs->SetAnchorLeft();
            theirs->SetSize(limits->GetNewSize(), true);
            if (theirs->getPlanResult() != 0)
                return theirs->getPlanResult();
            if (theirs->getLDABlocks() < limits->getLDABlocks())
                return kNwNoRoomToResize;
            theirs->ldaSize = limits->ldaSize;
            theirs->redirectionSize = limits->redirectionSize;
            for (std::uint32_t i = 0; i < NW_MAX_VOL_SEGMENTS; ++i) {
                NETWSI_LIMITS* segment = theirs->getSegLimits(i);
                if (segment == nullptr)
                    continue;
                // The members hold the same segments: a plan of theirs has one of ours.
                const NETWSI_LIMITS* mine = limits->getSegLimits(i);
                if (mine == nullptr)
                    return kNwBadSegmentLimits;
                segment->CopyPlan(*mine);
            }
            return ValidateLimits(theirs);
        });
        if (r == 0)
            partners->push_back(std::move(plan));
        return r;
    });
}

std::uint32_t resizeAnchored(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits, bool test,
                             JTERRORMGR* errors) {
    std::uint32_t r = 0;
    switch (limits->GetAnchorMode()) {
    case PARTITION_LIMITS::kAnchorLeft:
        r = ResizeAnchorLeft(fs, limits, test, errors);
        break;
    case PARTITION_LIMITS::kAnchorRight:
        r = ResizeAnchorRight(fs, limits, test, errors);
        break;
    default:
        return 0;
    }
    if (r != 0 || test)
        return r;
    // The record keeps what the scan found: its usage counts would outgrow a shrunk partition,
    // and an area made at the front would not show in its form. The resize is done whatever
    // a mirror partner's refresh answers; this record is stored before any partner is opened.
    if (fs->HasRedirectionArea())
        fs->GetPI()->ulFlags2 |= PI2_NW_REDIRECTION;
    (void)fs->UpdatePartitionInfo();
    return 0;
}

// The partition start moves by whole cylinders, so with its end kept the LDA start usually
// moves on the disk by a part of a hot-fix block, and a redirected block could no longer name its
// home: such blocks are written home first. One whose home cannot take it refuses the resize.
std::uint32_t sendRedirectedHome(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits) {
    RedirectionArea* area = fs->GetRedirectionArea();
    const std::uint32_t spb = area->getSectorsPerBlock();
    const std::uint32_t newArea = limits->redirectionSize != limits->oldRedirectionSize
                                      ? limits->redirectionSize / kNewAreaSpb * kNewAreaSpb
                                      : area->getSize();
    const std::int64_t moved = std::int64_t{limits->GetNewStart()} + newArea -
                               fs->GetPI()->StartSect - fs->GetLDABeginSector();
    if (spb == 0 || moved % spb == 0)
        return 0;
    bool redirected = false;
    if (std::uint32_t r = HasRedirectedBlocks(fs, &redirected, 0, 0xFFFFFFFFu); r != 0)
        return r;
    if (!redirected)
        return 0;
    if (std::uint32_t r = area->writeBack(true, 0, 0, nullptr); r != 0)
        return r;
    if (std::uint32_t r = HasRedirectedBlocks(fs, &redirected, 0, 0xFFFFFFFFu); r != 0)
        return r;
    return redirected ? kNwBadPartitionLimits : 0;
}

} // namespace

std::uint32_t NETWPART_VOLUME::CreateRedirectionArea(std::uint32_t size, std::uint32_t base) {
    if (hasRedirectionArea_)
        return FS_BAD_ARGUMENT;
    std::uint32_t id = GetPartitionId();
    if (id == 0)
        id = nwMakePartitionId(0);
    std::uint32_t r = nwWithIo(pi_, io_, [&](NwSectorIo& io) {
        return nwCreateHotfixAreaIo(io, pi_->NumSects, id, kNewAreaSpb, size, base);
    });
    if (r != 0)
        return r;
    std::unique_ptr<RedirectionArea> area(new (std::nothrow) RedirectionArea(pi_, base, io_));
    if (!area)
        return 3;
    if (r = area->load(); r != 0)
        return r;
    // The id was read from where the mirror header lies at the partition's present start, not
    // from the copies just written at base.
    area->setPartitionId(id);
    redirectArea_ = std::move(area);
    defTable_ = nullptr;
    hasRedirectionArea_ = true;
    return 0;
}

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
    if ((fs->GetPI()->ulFlags2 & PI2_HAS_MIRROR) == 0)
        return resizeAnchored(fs, limits, test, errors);
    // A mirror group: every partner is planned before anything changes, then the primary and
    // the partners are resized in turn.
    PROGRESS overall;
    overall.SetRange(1, 50);
    std::unique_ptr<PROGRESS> stage(new (std::nothrow) PROGRESS);
    if (!stage)
        return 3;
    stage->SetTextId(kMsgResizePrimary);
    stage->SetRange(1, 100);
    std::vector<PartnerPlan> partners;
    if (std::uint32_t r = planPartners(fs, limits, &partners); r != 0)
        return r;
    if (std::uint32_t r = resizeAnchored(fs, limits, test, errors); r != 0)
        return r;
    (void)stage->Done();
    stage.reset();
    overall.SetRange(51, 100);
    stage.reset(new (std::nothrow) PROGRESS);
    if (!stage)
        return 3;
    stage->SetTextId(kMsgResizeMirror);
    stage->SetRange(1, 100);
    for (PartnerPlan& partner : partners) {
        NETWPART_LIMITS* theirs = partner.limits.get();
        if (std::uint32_t r = nwWithPartitionVolume(partner.pi,
                                                    [&](NETWPART_VOLUME& nw) {
                                                        return ResizeNetWarePartition(&nw, theirs,
                                                                                      test, errors);
                                                    });
            r != 0)
            return r;
    }
    (void)stage->Done();
    stage.reset();
    return overall.Done();
}

std::uint32_t ResizeAnchorLeft(NETWPART_VOLUME* fs, NETWPART_LIMITS* limits, bool test,
                               JTERRORMGR* errors) {
    PARTITION_INFO* pi = fs->GetPI();
    // A partition in the definition-block form keeps it: an area made at its start would take
    // the sectors of its volume table and first segment, which nothing moves out of the way. Its
    // LDA runs to the partition's end and so holds the planned one.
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
        if (std::uint32_t r = walkPlans(fs, segmentsInOrder(pi), limits, test, errors); r != 0)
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
    const bool hadArea = area != nullptr;
    // An area holds whole blocks (its header allows no other size), so a planned size with odd
    // sectors gets the whole blocks below it and the odd sectors join the LDA at its front: the
    // LDA keeps the end the plan gave it, which is what the segments were planned against.
    const std::uint32_t createdSize =
        hadArea ? 0 : limits->redirectionSize / kNewAreaSpb * kNewAreaSpb;
    if (!hadArea && limits->redirectionSize != 0 && createdSize < nwMinHotfixAreaSize())
        return kNwBadPartitionLimits;
    const std::uint32_t oldStart = pi->StartSect, newStart = limits->GetNewStart();
    const std::uint32_t newSize = limits->GetNewSize();
    const std::int64_t oldLdaOnDisk = std::int64_t{oldStart} + fs->GetLDABeginSector();
    if (hadArea)
        if (std::uint32_t r = sendRedirectedHome(fs, limits); r != 0)
            return r;
    const std::uint32_t oldLda = limits->oldLdaSize;
    const bool ldaShrinks = limits->getLDABlocks() < oldLda / NW_MIN_LDA_BLOCK_SIZE;
    if (ldaShrinks && limits->tailSectors >= 8) {
        fs->SetLDASize(oldLda + limits->tailSectors / 8 * 8);
        if (std::uint32_t r = fs->WritePartitionHeader(); r != 0)
            return r;
    }
    if (ldaShrinks) {
        std::vector<NetW_Segment*> order = segmentsInOrder(pi);
        std::reverse(order.begin(), order.end());
        if (std::uint32_t r = walkPlans(fs, order, limits, test, errors); r != 0)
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
        const std::int64_t change = std::int64_t{oldStart} - std::int64_t{newStart};
        area->setStart(space.getStart());
        pi->ulLDABeginSector = fs->GetLDABeginSector();
        ShiftSegmentStarts(fs, change);
        if (std::uint32_t r = fs->WriteVolumeTable(true); r != 0)
            return r;
    } else if (limits->redirectionSize != 0) {
        // The data stays on the disk: the segment starts follow the LDA start from behind the
        // definition block to behind the new area.
        const std::int64_t newLdaOnDisk = std::int64_t{newStart} + createdSize;
        const std::int64_t change = oldLdaOnDisk - newLdaOnDisk;
        for (NetW_Segment* s : segmentsInOrder(pi))
            if (std::int64_t{s->startingDiskSector()} + change < kNwVolumeTableArea)
                return kNwBadSegmentLimits;
        if (std::uint32_t r = fs->CreateRedirectionArea(createdSize, offset); r != 0)
            return r;
        area = fs->GetRedirectionArea();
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
    } else {
        ShiftSegmentStarts(fs, std::int64_t{oldStart} - std::int64_t{newStart});
    }
    pi->ulLDABeginSector = fs->GetLDABeginSector();
    if (std::uint32_t r = fs->WriteVolumeTable(true); r != 0)
        return r;
    // The LDA ends where the plan put it: the odd sectors the area could not take lie at its
    // front.
    std::int64_t ldaSize = limits->ldaSize;
    if (area != nullptr)
        ldaSize += std::int64_t{limits->redirectionSize} - area->getSize();
    fs->SetLDASize(static_cast<std::uint32_t>(std::clamp<std::int64_t>(ldaSize, 0, newSize)));
    fs->SetPartitionSectors(newSize);
    if (std::uint32_t r = fs->WritePartitionHeader(); r != 0)
        return r;
    if (!hadArea)
        return 0;
    // The redirected homes count from the LDA start: they follow its move on the disk.
    const std::int64_t moved = std::int64_t{newStart} + fs->GetLDABeginSector() - oldLdaOnDisk;
    if (moved > 0)
        return area->removeRange(kNwVolumeTableArea, static_cast<std::uint32_t>(moved));
    if (moved < 0)
        return area->insertRange(kNwVolumeTableArea, static_cast<std::uint32_t>(-moved));
    return 0;
}
