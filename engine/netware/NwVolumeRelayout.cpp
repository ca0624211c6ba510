// NwVolumeRelayout.cpp --- laying a volume's FAT out again after a segment changed size: segment
// by segment, one copy at a time when a segment has no room for both.

#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwSegmentResize.h"
#include "engine/netware/NwVolume.h"

#include <new>

std::uint32_t NWVolume::relayoutFat(std::uint32_t segmentIndex, std::vector<std::uint32_t>* map,
                                    NWFat* fat) {
    NWFat* own = nullptr;
    if (fat == nullptr) {
        if (fatCount_ > 0)
            return kNwFatInUse;
        if (std::uint32_t r = acquireFat(&own); r != 0)
            return r;
        fat = own;
    }
    std::vector<std::uint32_t> ownMap;
    if (map == nullptr) {
        try {
            ownMap.assign(blocksInVolume_, 0);
        } catch (const std::bad_alloc&) {
            if (own != nullptr)
                releaseFat(&own);
            return kNwResizeNoMemory;
        }
        map = &ownMap;
    }
    NetW_Segment* start = segments_;
    for (std::uint32_t k = 0; k < segmentIndex && start != nullptr; ++k)
        start = start->nextInVolume();
    std::uint32_t r = start == nullptr ? kNwMissingSegments : 0;
    std::uint32_t state = 2;
    for (NetW_Segment* s = start; s != nullptr && r == 0; s = s->nextInVolume()) {
        const std::uint32_t blocks = s->getSectorsInSegment() >> shift_;
        if (blocks == 0)
            continue;
        fat->setWorkingRange(s->firstBlock(), s->firstBlock() + blocks - 1);
        std::uint32_t before2 = 0, after2 = kNwFatEnd;
        do {
            // The state never forms an exclusion range with 0.
            r = fat->planFatRelocation(*map, state, 0);
            if (r == kNwNoRoomToResize && fat->isBothCopies()) {
                fat->findChainRange(1, &before2, &after2);
                std::uint32_t mirror = mirrorFat_;
                fat->removeChainRange(&mirror, fat->getFirstEntryIndex(), fat->getLastEntryIndex(),
                                      false);
                singleCopy_ = true;
                r = writeVolumeEntries(true);
                fat->setPrimaryOnly();
                state = 0;
                continue;
            }
            if (r != 0)
                break;
            r = RelocateBlocks(s, *map);
            if (r != 0)
                break;
            if (state == 0) {
                r = fat->relinkFat();
                fat->setMirroredOnly();
                state = 1;
            } else if (state == 1) {
                singleCopy_ = false;
                setMirrorFatBlock(kNwFatEnd);
                r = fat->relinkCopies(1, before2, after2, 0, kNwFatEnd);
                fat->setBothCopies();
                state = 2;
            }
        } while (r == 0 && state != 2);
    }
    if (r == 0) {
        fat->setWorkingRange(start->firstBlock(), blocksInVolume_ - 1);
        r = fat->relinkFat();
    }
    if (r == 0)
        r = fat->writeFat();
    // A copy lost on its way to its layout blocks must not be named by the entries, which still
    // name the blocks that hold it whole: the relayout stops there.
    if (r == 0)
        r = fat->lostCopyError();
    if (r == 0)
        r = writeVolumeEntries(false);
    if (own != nullptr)
        releaseFat(&own);
    return r;
}
