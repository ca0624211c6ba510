// A crafted NetWare partition in memory: definition block or hot-fix headers, tables, volume
// table copies, and the volumes there: FAT, directory and file blocks. Input: records of a 2-byte
// partition sector (below 4096) and its 512 bytes. The partition is opened, its segments built,
// the area's tables loaded and looked up, each segment's volume built, read, checked and marked,
// its free and minimum sectors computed; every walk must end and nothing may be read or written
// outside the partition.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwDir.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/netware/RedirectionArea.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/UiBridge.h"
#include "fuzz/engine/netware/NwFuzzPartition.h"

#include <cstring>
#include <vector>

namespace {

using nwfuzz::FuzzIo;
using nwfuzz::kSectors;

// The volumes of the partition's segments: built, read, checked, marked.
void Volumes(PARTITION_INFO& pi, FuzzIo& io) {
    const nwfuzz::VolumeEnv env(pi, io);
    JTERRORMGR mgr(64, 0xFFFFFFFFu, 0xFFFFFFFFu);
    STATE_MAP map;
    const bool haveMap = map.Create(kSectors, false) == 0;
    for (NetW_Segment* s = pi.si; s != nullptr; s = s->nextInPartition()) {
        std::uint32_t n = 0;
        s->GetFreeSectors(&n);
        if (n > s->getSectorsInSegment())
            __builtin_trap();
        s->GetMinimumSectors(&n);
        if (haveMap)
            s->markUsed(&map, 0);
        NWVolume* v = nullptr;
        if (getVolumeOfSegment(&v, s, pi.ulSerial, false) != 0)
            continue;
        v->checkVolume(&mgr);
        mgr.Clear();
        NWFat* fat = nullptr;
        if (v->acquireFat(&fat) == 0) {
            fat->checkFat(&mgr, nullptr);
            mgr.Clear();
            if (haveMap) {
                fat->markFatChains(&map, &pi);
                v->markChain(&map, v->getPrimaryDirBlock(), &pi);
            }
            NWDir* dir = nullptr;
            if (v->acquireDirectory(&dir) == 0) {
                dir->checkDirectory(&mgr, nullptr, fat);
                mgr.Clear();
                if (haveMap)
                    dir->markDirectoryChains(&map, &pi);
                dir->setWindowBlocks(1);
                for (std::uint32_t i = dir->totalEntries(); i-- > 0;)
                    dir->getEntry(i);
                v->releaseDirectory(&dir);
            }
            v->releaseFat(&fat);
        }
        releaseVolume(&v);
    }
    nwFreeVolumeList();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzIo io;
    io.Load(data, &size);
    PARTITION_INFO pi{};
    pi.NumSects = kSectors;
    pi.ucFsKind = FSK_NETWARE;

    RedirectionArea area(&pi, 0, &io);
    if (area.load() == 0) {
        pi.ulLDABeginSector = area.getRedirectionAreaSize();
        RedirectTable* table = nullptr;
        if (area.getRedirectTable(&table) == 0) {
            std::uint32_t n = 0;
            area.getUsedBlockCount(&n);
            area.countRedirectedIn(&n, 0, kSectors);
            STATE_MAP map;
            if (map.Create(kSectors, false) == 0) {
                area.markUsed(&map, kNwMarkRedirected);
                area.clearRedirectedHomes(&map);
                area.clearRedirectedInRange(0, kSectors, &map);
            }
            std::uint32_t first = 0;
            area.findRedirected(&first, area.getRedirectionAreaSize() + 1, 64);
            for (std::uint32_t s = area.getRedirectionAreaSize(); s < kSectors; s += 61) {
                area.getRedirectedSector(s);
                area.getRedirectedRunLength(s);
            }
        }
        area.loadErrorTable();
    } else {
        pi.ulLDABeginSector = 32;
    }

    if (nwBuildSegmentListIo(&pi, io, &pi.si) == 0) {
        Volumes(pi, io);
        NETWPART_VOLUME nw(&pi, &io);
        if (nw.Init() == 0) {
            char label[121];
            nw.GetLabel(label, sizeof label);
            if (nw.CountFreeSectors() > kSectors)
                __builtin_trap();
            nw.WriteVolumeTable(false);
            nw.DeleteSegment(0);
        }
    }
    nwFreeSegmentList(&pi.si);
    return 0;
}
