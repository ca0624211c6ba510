// NwSegmentResize.cpp --- growing and shrinking one volume segment in place: the blocks are
// renumbered in the FAT, the directory and every segment's entry, and the FAT is laid out again.

#include "engine/netware/NwSegmentResize.h"

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NwDir.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/services/Progress.h"
#include "engine/support/MessageTable.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// The segment's volume: the one attached, else one looked up for the call.
class VolumeOf {
public:
    explicit VolumeOf(NetW_Segment* s) : vol_(s->volume()) {
        if (vol_ == nullptr) {
            result_ = getVolumeOfSegment(&vol_, s, s->getPi() ? s->getPi()->ulSerial : 0, false);
            owned_ = result_ == 0;
        }
    }
    ~VolumeOf() {
        if (owned_)
            releaseVolume(&vol_);
    }
    VolumeOf(const VolumeOf&) = delete;
    VolumeOf& operator=(const VolumeOf&) = delete;
    NWVolume* get() const { return vol_; }
    std::uint32_t result() const { return result_; }

private:
    NWVolume* vol_ = nullptr;
    std::uint32_t result_ = 0;
    bool owned_ = false;
};

// What a resize changes in memory, to put back when it fails before the commit point.
struct SegmentShape {
    NetW_Segment* segment;
    NWVolume* vol;
    std::uint32_t start, size, blocks, pfat, mfat, pdir, mdir;
    bool single;
    explicit SegmentShape(NetW_Segment* s, NWVolume* v)
        : segment(s), vol(v), start(s->getStart()), size(s->getSize()),
          blocks(v->getBlocksInVolume()), pfat(v->getPrimaryFatBlock()),
          mfat(v->getMirrorFatBlock()), pdir(v->getPrimaryDirBlock()), mdir(v->getMirrorDirBlock()),
          single(v->isSingleCopy()) {}
    void restore() const {
        segment->setStart(start);
        segment->setSize(size);
        vol->setBlocksInVolume(blocks);
        setFirstBlocks(vol, pfat, mfat, pdir, mdir);
    }
    static void setFirstBlocks(NWVolume* v, std::uint32_t pf, std::uint32_t mf, std::uint32_t pd,
                               std::uint32_t md) {
        const bool single = v->isSingleCopy();
        v->setSingleCopy(false);
        v->setPrimaryFatBlock(pf);
        v->setMirrorFatBlock(mf);
        v->setSingleCopy(single);
        v->setPrimaryDirBlock(pd);
        v->setMirrorDirBlock(md);
    }
};

void followMap(NWVolume* v, const std::vector<std::uint32_t>& map, const std::vector<bool>& moved) {
    auto f = [&](std::uint32_t b) { return b < moved.size() && moved[b] ? map[b] : b; };
    SegmentShape::setFirstBlocks(v, f(v->getPrimaryFatBlock()), f(v->getMirrorFatBlock()),
                                 f(v->getPrimaryDirBlock()), f(v->getMirrorDirBlock()));
}

std::uint32_t updateDirectory(NWVolume* v, const std::vector<std::uint32_t>& map,
                              const std::vector<bool>& moved) {
    NWDir* dir = nullptr;
    if (std::uint32_t r = v->acquireDirectory(&dir); r != 0)
        return r;
    std::uint32_t r = dir->updateBlockRefs(map, moved);
    if (r == 0)
        r = dir->flushWindow();
    v->releaseDirectory(&dir);
    return r;
}

bool allocateMap(std::vector<std::uint32_t>& map, std::uint32_t n) {
    try {
        map.assign(n, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The FAT and directory blocks as they stand before a renumbering, to write back should it fail
// between the first volume-table copy and the last renumbered directory block: every block moves
// its number at once, so no order of writes keeps the old and new shapes apart.
class OldTables {
public:
    // Best effort: without memory or on a read failure nothing is kept and nothing is put back.
    void take(NWVolume* v, const NWFat& fat) {
        const std::uint32_t bytes = v->getSectorsPerBlock() * 512;
        const std::uint32_t n = fat.getNumEntries();
        try {
            for (std::uint32_t head : {v->getPrimaryFatBlock(), v->getMirrorFatBlock(),
                                       v->getPrimaryDirBlock(), v->getMirrorDirBlock()}) {
                std::uint32_t b = head;
                for (std::uint32_t steps = 0; b < n && steps < n; ++steps) {
                    blocks_.emplace_back(b, std::vector<std::uint8_t>(bytes));
                    if (v->readBlock(b, blocks_.back().second.data()) != 0) {
                        blocks_.clear();
                        return;
                    }
                    b = fat.getLink(b);
                }
            }
        } catch (const std::bad_alloc&) {
            blocks_.clear();
        }
    }
    bool kept() const { return !blocks_.empty(); }
    // With the old shape back in memory: its blocks, then its entries under a higher sync
    // value than any copy the failed step wrote.
    void putBack(NWVolume* v, bool blocksToo) const {
        if (blocksToo)
            for (const auto& [block, data] : blocks_)
                v->writeBlock(block, data.data());
        v->writeVolumeEntries(true);
    }

private:
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blocks_;
};

// No used or reserved block, and no block of the FAT's or the directory's chains, lies in
// [from, to]; the chains are walked from the volume's first blocks, bounded by the table.
bool frontRangeFree(NWVolume* v, const NWFat& fat, std::uint32_t from, std::uint32_t to) {
    const std::uint32_t n = fat.getNumEntries();
    for (std::uint32_t b = from; b <= to && b < n; ++b)
        if (!fat.isFreeEntry(b))
            return false;
    for (std::uint32_t head : {v->getPrimaryFatBlock(), v->getMirrorFatBlock(),
                               v->getPrimaryDirBlock(), v->getMirrorDirBlock()}) {
        std::uint32_t b = head;
        for (std::uint32_t steps = 0; b < n && steps < n; ++steps) {
            if (b >= from && b <= to)
                return false;
            b = fat.getLink(b);
        }
        if (head >= from && head <= to)
            return false;
    }
    return true;
}

} // namespace

std::uint32_t ShrinkFloor(NetW_Segment* segment) {
    const std::uint32_t used = segment->GetUsedSectors();
    return segment->position() == 0 ? used + segment->getSectorsPerBlock() : used;
}

std::uint32_t GrowSegment(NetW_Segment* segment, std::uint32_t newSize, std::uint32_t newStart,
                          NWFat** fat) {
    VolumeOf vref(segment);
    if (vref.result() != 0)
        return vref.result();
    NWVolume* vol = vref.get();
    if (fat != nullptr && *fat != nullptr) {
        if (vol->fatCount() > 1)
            return kNwFatInUse;
        vol->releaseFat(fat);
    } else if (vol->fatCount() > 0) {
        return kNwFatInUse;
    }
    const std::uint32_t spb = segment->getSectorsPerBlock();
    const std::uint32_t blocks = segment->blocksInSegment();
    const std::uint32_t startSector = segment->startingDiskSector();
    if (newSize < blocks * spb || newSize % spb != 0)
        return kNwBadSegmentLimits;
    const std::uint32_t added = (newSize - blocks * spb) / spb;
    const std::uint64_t newBlocks64 = std::uint64_t{vol->getBlocksInVolume()} + added;
    if (newBlocks64 > 0xFFFFFFF0u)
        return kNwBadSegmentLimits;
    const auto newBlocks = static_cast<std::uint32_t>(newBlocks64);
    const std::uint32_t first = segment->firstBlock();
    const std::uint32_t at = newStart < startSector ? first : first + blocks;
    std::vector<std::uint32_t> map;
    std::vector<bool> moved;
    if (!allocateMap(map, newBlocks))
        return kNwResizeNoMemory;
    const std::uint64_t e = 64u << vol->getBlockShift();
    const std::uint64_t tableSize = (newBlocks + e - 1) / e * spb * 512;
    if (tableSize > 0xFFFFFFFFu)
        return kNwResizeNoMemory;
    std::unique_ptr<NWFat> grown(new (std::nothrow)
                                     NWFat(vol, static_cast<std::uint32_t>(tableSize)));
    if (!grown)
        return kNwResizeNoMemory;
    if (std::uint32_t r = grown->allocateTable(); r != 0)
        return r == kNwFatNoMemory ? kNwResizeNoMemory : r;
    if (std::uint32_t r = grown->readFat(); r != 0)
        return r;
    OldTables old;
    old.take(vol, *grown);
    const SegmentShape shape(segment, vol);
    const std::uint32_t lda = segment->getStart() - startSector;
    segment->setStart(lda + newStart);
    segment->setSize(newSize);
    std::uint32_t r = vol->setBlocksInVolume(newBlocks);
    if (r == 0)
        r = grown->insertEntries(map, moved, at, added);
    if (r == 0) {
        followMap(vol, map, moved);
        grown->setWorkingRange(first, first + newSize / spb - 1);
        r = grown->rebuildFatChains();
    }
    const bool entriesPrepared = r == 0;
    if (r == 0)
        r = vol->writeVolumeEntries(true);
    const bool entriesWritten = r == 0;
    NWFat* adopted = grown.get();
    if (r == 0)
        r = grown->writeFat();
    if (r == 0) {
        r = vol->adoptFat(grown.get());
        if (r == 0)
            grown.release();
    }
    if (r == 0)
        r = updateDirectory(vol, map, moved);
    if (r != 0) {
        // The table in memory has the new shape: it is read again when needed.
        if (!grown)
            vol->releaseFat(&adopted);
        shape.restore();
        if (entriesPrepared && old.kept())
            old.putBack(vol, entriesWritten);
        return r;
    }
    // From here the volume has its new shape; later failures leave it consistent in it.
    r = vol->relayoutFat(segment->position(), nullptr, adopted);
    if (!grown) {
        if (fat != nullptr)
            *fat = adopted;
        else
            vol->releaseFat(&adopted);
    }
    return r;
}

std::uint32_t ShrinkSegment(NetW_Segment* segment, std::uint32_t newSize, std::uint32_t newStart,
                            NWFat** fat) {
    const std::uint32_t spb = segment->getSectorsPerBlock();
    const std::uint32_t newSegBlocks = newSize / spb;
    if (newSegBlocks < ShrinkFloor(segment) / spb)
        return kNwNoRoomToResize;
    VolumeOf vref(segment);
    if (vref.result() != 0)
        return vref.result();
    NWVolume* vol = vref.get();
    NWFat* f = fat != nullptr ? *fat : nullptr;
    if (f == nullptr) {
        if (vol->fatCount() > 0)
            return kNwFatInUse;
        if (std::uint32_t r = vol->acquireFat(&f); r != 0)
            return r;
    }
    auto done = [&](std::uint32_t r) {
        if (fat != nullptr)
            *fat = f;
        else
            vol->releaseFat(&f);
        return r;
    };
    const std::uint32_t blocks = segment->blocksInSegment();
    const std::uint32_t startSector = segment->startingDiskSector();
    if (newSegBlocks > blocks)
        return done(kNwBadSegmentLimits);
    const std::uint32_t removed = blocks - newSegBlocks;
    const std::uint32_t first = segment->firstBlock();
    const bool front = newStart > startSector;
    const std::uint32_t rf = front ? first : first + newSegBlocks;
    const std::uint32_t rl = rf + removed - 1;
    if (removed == 0)
        return done(0);
    // Blocks leaving at the front renumber everything after them; the FAT's own blocks are
    // carried out of the way and laid out again only where each copy is one block: a larger FAT
    // is taken only over free blocks.
    if (front && f->getNumberOfFatBlocks() > 1 && !frontRangeFree(vol, *f, rf, rl))
        return done(kNwNoRoomToResize);
    std::vector<std::uint32_t> map;
    if (!allocateMap(map, vol->getBlocksInVolume()))
        return done(kNwResizeNoMemory);
    f->setWorkingRange(first, first + blocks - 1);
    std::uint32_t planLast = rl;
    if (rl == first + blocks - 1 && rl + 1 < f->getNumEntries() && f->isUsed(rl + 1) &&
        f->getValue(rl + 1) <= 1)
        ++planLast;
    std::uint32_t r = f->planFatEvacuation(map, rf, planLast);
    f->releaseReservedEntries(rf, planLast);
    if (r != 0) {
        // The targets reserved outside the range go back too: nothing of the plan stays.
        for (std::uint32_t b = rf; b <= rl; ++b)
            if (map[b] != 0 && map[b] < f->getNumEntries() && f->isReserved(map[b]))
                f->setLink(map[b], 0);
        return done(r);
    }
    r = RelocateBlocks(segment, map);
    if (r != 0)
        return done(r);
    std::vector<std::uint32_t> renumber;
    std::vector<bool> moved;
    if (!allocateMap(renumber, vol->getBlocksInVolume()))
        return done(kNwResizeNoMemory);
    OldTables old;
    old.take(vol, *f);
    const SegmentShape shape(segment, vol);
    r = f->removeEntries(renumber, moved, rf, removed);
    if (r != 0)
        return done(r);
    const std::uint32_t lda = segment->getStart() - startSector;
    segment->setStart(lda + newStart);
    segment->setSize(newSize);
    r = vol->setBlocksInVolume(vol->getBlocksInVolume() - removed);
    if (r == 0) {
        followMap(vol, renumber, moved);
        f->setWorkingRange(first, vol->getBlocksInVolume() - 1);
        r = f->trimFatChains();
    }
    // The entries go first: one failing there leaves the old FAT with the old entries, while
    // the new FAT beside the old entries would end early.
    const bool entriesPrepared = r == 0;
    if (r == 0)
        r = vol->writeVolumeEntries(true);
    const bool entriesWritten = r == 0;
    if (r == 0)
        r = f->writeFat();
    if (r == 0)
        r = updateDirectory(vol, renumber, moved);
    if (r != 0) {
        // The table in memory no longer matches the volume: it is read again when needed.
        shape.restore();
        if (entriesPrepared && old.kept())
            old.putBack(vol, entriesWritten);
        return done(r);
    }
    r = vol->relayoutFat(segment->position(), nullptr, f);
    return done(r);
}

void SetSegmentProgressText(PROGRESS& progress, std::uint32_t message,
                            const NetW_Segment* segment) {
    char name[24];
    segment->GetVolumeNameWithPosition(name);
    progress.SetText(g_MessageTable != nullptr ? g_MessageTable->GetFormattedString(message, name)
                                               : name);
}

std::uint32_t ResizeSegment(NetW_Segment* segment, const NETWSI_LIMITS* plan, std::uint32_t message,
                            bool /*test*/) {
    std::unique_ptr<PROGRESS> progress;
    if (message != 0) {
        progress.reset(new (std::nothrow) PROGRESS());
        if (!progress)
            return 3;
        SetSegmentProgressText(*progress, message, segment);
    }
    VolumeOf vref(segment);
    if (vref.result() != 0)
        return vref.result();
    NWVolume* vol = vref.get();
    if (vol->fatCount() > 0)
        return kNwFatInUse;
    const std::uint32_t spb = segment->getSectorsPerBlock();
    const std::uint32_t s = segment->startingDiskSector(), z = segment->getSize();
    const std::uint32_t s2 = plan->newStart, z2 = plan->newSize;
    const std::uint32_t e = s + z, e2 = s2 + z2;
    std::uint32_t r = 0;
    // Growth first: at the front, a start shift, or at the end.
    if (s2 < s && (plan->mode & 1) != 0) {
        const std::uint32_t grow = s - s2;
        r = grow % spb != 0 ? kNwBadSegmentLimits : GrowSegment(segment, z + grow, s2, nullptr);
    } else if (s2 > s && z <= z2) {
        const std::uint32_t grow = s2 - s;
        r = grow % spb != 0 ? kNwBadSegmentLimits : GrowSegment(segment, z + grow, s, nullptr);
    } else if ((plan->mode & 2) != 0 && e < e2) {
        r = GrowSegment(segment, z + (e2 - e), s, nullptr);
    }
    if (r != 0)
        return r;
    if (z2 > segment->getSize()) {
        r = GrowSegment(segment, z2, s2, nullptr);
    } else if (z2 < segment->getSize()) {
        for (;;) {
            std::uint32_t target = z2, start = s2;
            const std::uint32_t floor = ShrinkFloor(segment);
            if (target < floor) {
                target = (floor + spb - 1) / spb * spb;
                if (plan->mode == 2)
                    start -= target - z2;
            }
            if (target >= segment->getSize())
                break;
            if (r = ShrinkSegment(segment, target, start, nullptr); r != 0)
                break;
            if (z2 >= target)
                break;
        }
        // Stopped above the plan by the floor: the caller must not cut the partition to it.
        if (r == 0 && segment->getSize() != z2)
            r = kNwNoRoomToResize;
    }
    if (progress)
        progress->Done();
    return r;
}
