// NwRelocateBlocks.cpp --- moving volume blocks inside a segment's partition: batches through
// the NetWare mover (following the hot-fix area), each batch committed to the FAT, the
// directory and the volume's first blocks before the next one may overwrite what it vacated.

#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwDir.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwMover.h"
#include "engine/netware/NwSegmentResize.h"
#include "engine/netware/NwVolume.h"
#include "engine/support/DbgPrint.h"

#include <memory>
#include <new>
#include <optional>

namespace {

struct FatHold {
    NWVolume* vol;
    NWFat* fat = nullptr;
    std::uint32_t result;
    explicit FatHold(NWVolume* v) : vol(v), result(v->acquireFat(&fat)) {}
    ~FatHold() {
        if (fat != nullptr)
            vol->releaseFat(&fat);
    }
    FatHold(const FatHold&) = delete;
    FatHold& operator=(const FatHold&) = delete;
};

// The FAT onto the disk without the plan's reservations, which mean nothing there: a reserved
// entry reads as a chain of its own.
std::uint32_t writeFatUnreserved(NWFat* fat) {
    std::vector<std::uint32_t> reserved;
    for (std::uint32_t e = 0; e < fat->getNumEntries(); ++e)
        if (fat->isReserved(e)) {
            reserved.push_back(e);
            fat->setLink(e, 0);
        }
    const std::uint32_t r = fat->writeFat();
    for (std::uint32_t e : reserved)
        fat->reserveEntry(e);
    return r;
}

struct FirstBlocks {
    std::uint32_t pfat, mfat, pdir, mdir;
    explicit FirstBlocks(const NWVolume* v)
        : pfat(v->getPrimaryFatBlock()), mfat(v->getMirrorFatBlock()),
          pdir(v->getPrimaryDirBlock()), mdir(v->getMirrorDirBlock()) {}
    bool operator==(const FirstBlocks&) const = default;
    void putInto(NWVolume* v) const {
        v->setPrimaryDirBlock(pdir);
        v->setMirrorDirBlock(mdir);
        const bool single = v->isSingleCopy();
        v->setSingleCopy(false);
        v->setMirrorFatBlock(mfat);
        v->setPrimaryFatBlock(pfat);
        v->setSingleCopy(single);
    }
};

// A directory or volume-table write that failed after the batch's FAT reached the disk: the
// directory, the FAT and the volume's first blocks go back to what they said before the batch,
// whose sources still hold their data, so the volume reads as before it. Best effort: the
// first failure is what the caller gets.
void undoBatch(NWVolume* vol, NWFat* fat, NWDir* dir, const std::vector<std::uint32_t>& step,
               const std::vector<std::uint32_t>& sources, const std::vector<FATStruct>& saved,
               const FirstBlocks& first, bool entriesToo) {
    const std::uint32_t n = fat->getNumEntries();
    std::vector<std::uint32_t> back(n, 0);
    std::vector<bool> moved(n, false);
    for (std::uint32_t x : sources) {
        back[step[x]] = x;
        moved[step[x]] = true;
    }
    for (std::uint32_t e = 0; e < n; ++e) {
        fat->setValue(e, saved[e].FATValue);
        fat->setLink(e, saved[e].FATLink);
    }
    first.putInto(vol);
    if (dir != nullptr) {
        dir->takeStickyError();
        if (dir->updateBlockRefs(back, moved) == 0)
            dir->flushWindow();
    }
    writeFatUnreserved(fat);
    if (entriesToo)
        vol->writeVolumeEntries(true);
}

// One batch's moves carried into the tables: copied entries, links to the moved blocks, freed
// sources, the volume's first blocks and the directory's chain heads, then the FAT on disk.
// saved: the FAT as it was before the batch's entries were copied.
std::uint32_t commitBatch(NWVolume* vol, NWFat* fat, const std::vector<std::uint32_t>& step,
                          const std::vector<std::uint32_t>& sources, bool headMoved,
                          const std::vector<FATStruct>& saved) {
    const std::uint32_t n = fat->getNumEntries();
    const FirstBlocks before(vol);
    std::vector<bool> moved(n, false);
    for (std::uint32_t x : sources)
        moved[x] = true;
    // No batch writes over one of its own sources: each is free now.
    for (std::uint32_t x : sources) {
        fat->setValue(x, 0);
        fat->setLink(x, 0);
    }
    for (std::uint32_t e = 0; e < n; ++e) {
        if (fat->isFreeEntry(e) || fat->isReserved(e) || fat->isLastInChain(e))
            continue;
        const std::uint32_t link = fat->getLink(e);
        if (link < n && moved[link])
            fat->setLink(e, step[link]);
    }
    auto follow = [&](std::uint32_t b) { return b < n && moved[b] ? step[b] : b; };
    vol->setPrimaryDirBlock(follow(vol->getPrimaryDirBlock()));
    vol->setMirrorDirBlock(follow(vol->getMirrorDirBlock()));
    const bool single = vol->isSingleCopy();
    vol->setSingleCopy(false);
    vol->setMirrorFatBlock(follow(vol->getMirrorFatBlock()));
    vol->setPrimaryFatBlock(follow(vol->getPrimaryFatBlock()));
    vol->setSingleCopy(single);
    // The volume table names the FAT's and the directory's first blocks: when one of them moved
    // the table follows, last, so that until then the old first blocks read as before.
    const bool firstMoved = !(FirstBlocks(vol) == before);
    if (std::uint32_t r = writeFatUnreserved(fat); r != 0)
        return r;
    NWDir* dir = nullptr;
    std::uint32_t r = 0;
    if (headMoved) {
        if (r = vol->acquireDirectory(&dir); r != 0)
            return r;
        r = dir->updateBlockRefs(step, moved);
        if (r == 0)
            r = dir->flushWindow();
    }
    if (r == 0 && firstMoved)
        r = vol->writeVolumeEntries(true);
    if (r != 0)
        undoBatch(vol, fat, dir, step, sources, saved, before, firstMoved);
    if (dir != nullptr)
        vol->releaseDirectory(&dir);
    return r;
}

} // namespace

std::uint32_t RelocateBlocks(NetW_Segment* segment, std::vector<std::uint32_t>& map) {
    NWVolume* vol = segment != nullptr ? segment->volume() : nullptr;
    if (vol == nullptr)
        return kNwVolumeMissing;
    FatHold hold(vol);
    if (hold.result != 0)
        return hold.result;
    NWFat* fat = hold.fat;
    const std::uint32_t n = fat->getNumEntries();
    const std::uint32_t first = fat->getFirstEntryIndex();
    const std::uint32_t last = std::min(fat->getLastEntryIndex(), n != 0 ? n - 1 : 0);
    if (map.size() < n)
        map.resize(n, 0);
    auto moves = [&](std::uint32_t b) {
        return b >= first && b <= last && map[b] != 0 && map[b] != kNwFatReserved;
    };
    std::vector<std::uint32_t> pending;
    for (std::uint32_t b = first; b <= last && b < n; ++b)
        if (moves(b))
            pending.push_back(b);
    if (pending.empty())
        return 0;

    PARTITION_INFO* pi = segment->getPi();
    const std::uint32_t spb = vol->getSectorsPerBlock();
    auto sectorOf = [&](std::uint32_t b, std::uint32_t* sector) {
        PARTITION_INFO* at = nullptr;
        return vol->mapBlock(b, &at, sector) == 0 && at == pi;
    };
    // Every destination once, free, reserved or itself moving, and on this partition.
    std::vector<bool> named(n, false);
    for (std::uint32_t b : pending) {
        const std::uint32_t d = map[b];
        std::uint32_t sector = 0;
        if (d >= n || d == b || named[d] || !sectorOf(b, &sector) || !sectorOf(d, &sector) ||
            !(fat->getLink(d) == 0 || fat->isReserved(d) || moves(d)))
            return kNwBadRelocationMap;
        named[d] = true;
    }

    return nwWithPartitionVolume(pi, [&](NETWPART_VOLUME& nw) -> std::uint32_t {
        std::unique_ptr<NWMover> mover(new (std::nothrow) NWMover());
        if (!mover)
            return 3;
        mover->SetSorted(1);
        if (std::uint32_t r =
                mover->setUpBuffers(MEM_BLOCK_SIZE, kNwMoverReserve, vol->getBytesPerBlock());
            r != 0)
            return r;
        if (nw.HasRedirectionArea() && nw.GetRedirectionArea() != nullptr) {
            if (std::uint32_t r = mover->attachSourceArea(*nw.GetRedirectionArea()); r != 0)
                return r;
            if (std::uint32_t r = mover->attachTargetArea(*nw.GetRedirectionArea()); r != 0)
                return r;
        }
        // The sectors go where the volume's own go (the tests' and fuzzers' memory too).
        std::optional<NwPartitionIo> handle;
        NwSectorIo* io = NWVolume::resolvedIo(pi);
        if (io == nullptr) {
            handle.emplace(pi);
            if (handle->OpenResult() != 0)
                return handle->OpenResult();
            io = &*handle;
        }
        // target[b]: where the content now in b still has to go (0: it is home).
        std::vector<std::uint32_t> target(n, 0);
        std::vector<bool> occupied(n, false), destination(n, false);
        for (std::uint32_t e = 0; e < n; ++e)
            occupied[e] = fat->isUsed(e);
        for (std::uint32_t b : pending) {
            target[b] = map[b];
            destination[map[b]] = true;
        }
        std::uint32_t spare = first;
        for (;;) {
            std::vector<std::uint32_t> step(n, 0), sources, carry;
            std::vector<bool> claimed(n, false);
            auto queue = [&](std::uint32_t from, std::uint32_t to, std::uint32_t onward) -> bool {
                MoverRequest* r = mover->TakeBuffer();
                if (r == nullptr)
                    return false;
                std::uint32_t s = 0, t = 0;
                sectorOf(from, &s);
                sectorOf(to, &t);
                if (t == 0)
                    DbgPrint("Unexpected 0 Dest\r\n");
                r->sourceSector = s;
                r->targetSector = t;
                r->sectorCount = spb;
                mover->QueueRequest(r);
                step[from] = to;
                claimed[to] = true;
                sources.push_back(from);
                carry.push_back(onward);
                return true;
            };
            bool anyLeft = false;
            for (std::uint32_t b = first; b <= last && b < n; ++b) {
                if (target[b] == 0)
                    continue;
                anyLeft = true;
                if (!occupied[target[b]] && !claimed[target[b]] && !queue(b, target[b], 0)) {
                    if (sources.empty())
                        return 3;
                    break;
                }
            }
            if (!anyLeft)
                break;
            if (sources.empty()) {
                // Only cycles are left: one occupant steps aside to a free block first.
                std::uint32_t b = first;
                while (b <= last && target[b] == 0)
                    ++b;
                const std::uint32_t d = target[b];
                std::uint32_t t = n;
                for (std::uint32_t k = 0; k <= last - first; ++k) {
                    const std::uint32_t c = first + (spare - first + k) % (last - first + 1);
                    if (fat->isFreeEntry(c) && !occupied[c] && !destination[c]) {
                        t = c;
                        break;
                    }
                }
                // No pass could move anything: the map cannot be carried out.
                if (t == n || target[d] == 0)
                    return kNwBadRelocationMap;
                spare = t;
                if (!queue(d, t, target[d]))
                    return 3;
            }
            if (std::uint32_t r = mover->ReadPass(*io); r != 0)
                return r;
            if (std::uint32_t r = mover->WritePass(*io); r != 0)
                return r;
            mover->RecycleRequests();
            bool headMoved = false;
            std::vector<FATStruct> saved(n);
            for (std::uint32_t e = 0; e < n; ++e)
                saved[e] = {fat->getValue(e), fat->getLink(e)};
            for (std::size_t k = 0; k < sources.size(); ++k) {
                const std::uint32_t x = sources[k], d = step[x];
                headMoved = headMoved || fat->getValue(x) == 0;
                fat->setValue(d, fat->getValue(x));
                fat->setLink(d, fat->getLink(x));
                occupied[d] = true;
                target[d] = carry[k];
                occupied[x] = false;
                target[x] = 0;
            }
            if (std::uint32_t r = commitBatch(vol, fat, step, sources, headMoved, saved); r != 0)
                return r;
        }
        for (std::uint32_t b : pending)
            map[b] = 0;
        return 0;
    });
}
