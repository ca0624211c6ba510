// NetwpartResize.cpp --- resizing a NetWare partition with its start kept: the redirection area,
// the LDA start and the segment starts, the planned segments, the partition entry and last the
// header. Every step writes the volume tables, so they always say where the segment data lies.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwFreeSpace.h"
#include "engine/netware/NwSegmentResize.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/partitions/PartitionWrite.h"
#include "engine/services/EngineError.h"
#include "engine/services/NotAvailable.h"

#include <memory>
#include <new>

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
    return ResizeNetWarePartition(this, limits.get(), false, ErrorMgr);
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
        const std::int64_t change =
            std::int64_t{pi->ulLDABeginSector} - std::int64_t{fs->GetLDABeginSector()};
        pi->ulLDABeginSector = fs->GetLDABeginSector();
        ShiftSegmentStarts(fs, change);
        if (std::uint32_t r = fs->WriteVolumeTable(true); r != 0)
            return r;
        if (change > 0)
            if (std::uint32_t r = area->insertRange(0, static_cast<std::uint32_t>(change)); r != 0)
                return r;
    }
    const std::uint32_t oldLda = limits->oldLdaSize;
    if (limits->getLDABlocks() < oldLda / NW_MIN_LDA_BLOCK_SIZE) {
        for (NetW_Segment* s = pi->si; s != nullptr;) {
            NetW_Segment* next = s->nextInPartition();
            if (cutToBlocks(s))
                if (std::uint32_t r = fs->WriteVolumeTable(true); r != 0)
                    return r;
            NETWSI_LIMITS* plan = s->tableIndex() < NW_MAX_VOL_SEGMENTS
                                      ? limits->getSegLimits(s->tableIndex())
                                      : nullptr;
            if (plan != nullptr) {
                std::uint32_t r = 0;
                if (plan->mode == 3) {
                    FreeSpace space(pi);
                    space.setStart(pi->ulLDABeginSector + plan->newStart);
                    space.setSize(plan->newSize);
                    r = MoveSegment(fs, s, &space, test, false);
                } else {
                    r = ResizeSegment(s, plan, 464, test);
                }
                if (r != 0)
                    return r;
                if (std::uint32_t r = checkVolumeOf(s, errors); r != 0)
                    return r;
            }
            s = next;
        }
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
