// NetwpartBitmaps.cpp --- used-sector maps and bad-sector lists of a NetWare partition.

#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwDir.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// Sets a sector range, cut at the end of the map: crafted tables may point past it.
void setSectors(STATE_MAP& map, std::uint64_t first, std::uint64_t count) {
    // The start is compared first, so total - first cannot wrap. With a map of 1000 sectors, first
    // 990 and count 50 set the 10 sectors 990 to 999; first 1000 sets nothing.
    const std::uint64_t total = map.ValidBits();
    if (first >= total || count == 0)
        return;
    map.SetRange(static_cast<std::uint32_t>(first),
                 static_cast<std::uint32_t>(std::min(count, total - first)));
}

} // namespace

// Builds a map with one bit per sector, set for used. With GB_FILE_DATA each block with a nonzero
// FAT link is set; without it only the FAT and directory chains of a complete volume are. The map
// belongs to the local pointer until the end, so an error frees it and leaves *out null.
std::uint32_t NETWPART_VOLUME::GenerateBitmap(STATE_MAP** out, std::uint32_t flags) {
    if (out == nullptr)
        return FS_BAD_ARGUMENT;
    *out = nullptr;
    if (std::uint32_t r = InitWhenNeeded(); r != 0)
        return r;
    std::unique_ptr<STATE_MAP> map(new (std::nothrow) STATE_MAP);
    if (!map)
        return FS_NO_MEMORY;
    // Sized by the partition: NetWare has no boot sector of its own to give another count.
    const std::uint32_t total = pi_->NumSects;
    if (std::uint32_t r = map->Create(total, false); r != 0)
        return r;
    map->ulTotalUnits = total;
    map->ulSectsPerBit = 1;
    if (hasRedirectionArea_) {
        if (std::uint32_t r = redirectArea_->markUsed(map.get(), 3); r != 0)
            return r;
    } else {
        // Without a redirection area to mark its own sectors, the fixed range 0 to 160 is set.
        setSectors(*map, 0, 161);
    }
    const std::uint64_t lda = GetLDABeginSector();
    // The copies lie 32 sectors apart, the first one 32 past the LDA start: an LDA start of 1000
    // sets sectors 1032, 1064, 1096 and 1128.
    for (std::uint32_t copy = 1; copy <= 4; ++copy)
        setSectors(*map, lda + 32 * copy, 1);

    const std::uint32_t id = GetPartitionId();
    for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition()) {
        char name[16];
        s->GetVolumeName(name);
        DbgPrint("segment %d of volume %s\r\n", s->position(), name);
        NWVolume* volume = nullptr;
        // A volume obtained here must reach releaseVolume below. Later errors are therefore
        // collected in r instead of returned at once.
        if (std::uint32_t r = getVolumeOfSegment(&volume, s, id, false); r != 0)
            return r;
        std::uint32_t r = 0;
        if (volume->getSegmentsFound() != volume->getSegmentCount()) {
            // Without all of its volume, nothing says which of its blocks are free.
            setSectors(*map, s->getStartingDiskSector(), s->getSectorsInSegment());
        } else {
            // Stays null when acquireFat gives none, which is how the end of this branch knows
            // whether there is a FAT to release.
            NWFat* fat = nullptr;
            r = volume->acquireFat(&fat);
            if (r == 0 && (flags & GB_FILE_DATA) != 0) {
                const std::uint32_t spb = s->getSectorsPerBlock();
                // The FAT is indexed by the block number within the volume, the map by the sector
                // within the partition, hence b - first. With first block 100, 8 sectors per block
                // and a segment start of 5000, block 103 sets sectors 5024 to 5031.
                const std::uint64_t first = s->firstBlock();
                const std::uint64_t last = first + s->blocksInSegment();
                DbgPrint("Beginning Block = %d, Ending Block = %d\r\n", static_cast<int>(first),
                         static_cast<int>(last) - 1);
                // A segment entry may claim more blocks than the FAT has entries. Blocks past the
                // FAT are not looked up and stay unset.
                const std::uint64_t end = std::min<std::uint64_t>(last, fat->getNumEntries());
                for (std::uint64_t b = first; b < end; ++b)
                    if (fat->getLink(static_cast<std::uint32_t>(b)) != 0)
                        setSectors(*map, (b - first) * spb + s->getStartingDiskSector(), spb);
                // Comes after the loop, since it works on the bits that the loop has just set.
                if (hasRedirectionArea_)
                    r = redirectArea_->clearRedirectedHomes(map.get());
            } else if (r == 0) {
                NWDir* dir = nullptr;
                r = volume->acquireDirectory(&dir);
                if (r == 0) {
                    // The chain marking needs the FAT and the directory held together, so the
                    // directory is acquired inside the FAT's lifetime and released first, even
                    // when marking fails.
                    r = fat->markFatChains(map.get(), pi_);
                    if (r == 0)
                        r = dir->markDirectoryChains(map.get(), pi_);
                    volume->releaseDirectory(&dir);
                }
            }
            if (fat != nullptr)
                volume->releaseFat(&fat);
        }
        // A release error counts only when nothing failed before it; the first error is the one
        // reported.
        if (std::uint32_t released = releaseVolume(&volume); r == 0)
            r = released;
        if (r != 0)
            return r;
    }
    // The test for 0 keeps total - 1 from wrapping to the largest sector number on an empty
    // partition.
    map->ulLastUsedUnit = total != 0 ? map->GetPrevSet(total - 1) : 0;
    map->ulEndOfSystemArea = static_cast<std::uint32_t>(std::min<std::uint64_t>(lda + 159, total));
    *out = map.release();
    return 0;
}

// The second map is made only for GB_FILE_DATA and a non-null second. It has the size of the
// first, and no bit is set in it here.
std::uint32_t NETWPART_VOLUME::GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                               std::uint32_t flags) {
    if (second != nullptr)
        *second = nullptr;
    std::uint32_t r = GenerateBitmap(map, flags);
    if (r != 0 || (flags & GB_FILE_DATA) == 0 || second == nullptr)
        return r;
    std::unique_ptr<STATE_MAP> clear(new (std::nothrow) STATE_MAP);
    if (!clear || clear->Create((*map)->ulTotalUnits, false) != 0) {
        // The caller gets both maps or neither, so the finished first map is deleted when the
        // second cannot be made.
        delete *map;
        *map = nullptr;
        return FS_NO_MEMORY;
    }
    clear->ulTotalUnits = (*map)->ulTotalUnits;
    clear->ulSectsPerBit = 1;
    *second = clear.release();
    return 0;
}

// Prepares a copy between two flagged partitions, then builds the map. badListMirror_ carries the
// outcome over to SetBadSectors, which relinks the segments once more when it is set.
std::uint32_t NETWPART_VOLUME::GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                                  PARTITION_INFO* target) {
    if (map == nullptr)
        return FS_BAD_ARGUMENT;
    *map = nullptr;
    badListMirror_ = false;
    if ((pi_->ulFlags & kNwCopySourceFlag) != 0 && target != nullptr &&
        (target->ulFlags & kNwCopyTargetFlag) != 0) {
        bool unexpected = false;
        // The loop goes on after a mismatch, so each segment is set to pi_ before the error is
        // returned.
        for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition())
            if (s->setPi(pi_) != target)
                unexpected = true;
        if (unexpected) {
            DbgPrint("Unexpected Pi structure for volume segment.");
            return kNwUnexpectedSegmentPi;
        }
        badListMirror_ = true;
    }
    return GenerateBitmapWithBadList(map, badSectors);
}

std::uint32_t NETWPART_VOLUME::GenerateBitmapWithBadList(STATE_MAP** map, SECT_LIST* list) {
    if (map == nullptr)
        return FS_BAD_ARGUMENT;
    *map = nullptr;
    // A NetWare partition is never copied with bad sectors.
    if (sectListGetCount(list) != 0)
        return FS_BAD_SECTORS_LISTED;
    return GenerateBitmap(map, GB_STRUCTURES | GB_FILE_DATA);
}

std::uint32_t NETWPART_VOLUME::SetBadSectors(SECT_LIST* list) {
    if (std::uint32_t r = ClearBadSectors(); r != 0)
        return r;
    if (sectListGetCount(list) != 0) {
        // The list arrives in disk sectors and is changed in place to partition sectors: with
        // StartSect 2048, entry 2058 becomes 10. The caller's list holds the relative values
        // afterwards, so it must not be passed in again as it is.
        for (std::uint32_t i = 0; i < list->GetCount(); ++i)
            list->SetAt(i, list->GetAt(i) - pi_->StartSect);
        if (std::uint32_t r = AddBadSectors(list); r != 0)
            return r;
    }
    if (badListMirror_)
        NetW_Segment::SetPartitionOfList(segments(), pi_);
    return 0;
}
