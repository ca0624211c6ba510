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

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kSectors = 4096;

class FuzzIo : public NwSectorIo {
public:
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(std::size_t{kSectors} * 512);
    std::uint32_t Read(std::uint32_t s, void* b, std::uint32_t n) override {
        if (std::uint64_t{s} + n > kSectors)
            return 27;
        std::memcpy(b, data.data() + std::size_t{s} * 512, std::size_t{n} * 512);
        return 0;
    }
    std::uint32_t Write(std::uint32_t s, const void* b, std::uint32_t n) override {
        if (std::uint64_t{s} + n > kSectors)
            __builtin_trap();
        std::memcpy(data.data() + std::size_t{s} * 512, b, std::size_t{n} * 512);
        return 0;
    }
};

// Every finding is taken without a word, so that checks run to their end.
class QuietBridge : public UIBRIDGE {
public:
    std::uint32_t HandleError(JTERRORHANDLE) override { return 0; }
};

// The volumes of the partition's segments: built, read, checked, marked.
void Volumes(PARTITION_INFO& pi, FuzzIo& io) {
    DI di;
    di.pFirstPi = &pi;
    pi.pDi = &di;
    pi.ulSerial = 0x5A5A;
    jtSetDiListHead(&di);
    NWVolume::setIoResolver([&io](PARTITION_INFO*) -> NwSectorIo* { return &io; });
    // A table of gigabytes is refused before it is allocated.
    const auto rule = jtSetMemoryBudgetRule(
        [](const platform::MemoryStatus&, bool) -> std::uint64_t { return 16u << 20; });
    QuietBridge bridge;
    UIBRIDGE* previous = EngineUIBridge;
    EngineUIBridge = &bridge;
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
    EngineUIBridge = previous;
    jtSetMemoryBudgetRule(rule);
    NWVolume::setIoResolver(nullptr);
    jtSetDiListHead(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzIo io;
    for (; size >= 514; data += 514, size -= 514) {
        const std::uint32_t sector = (data[0] | (data[1] << 8)) % kSectors;
        std::memcpy(io.data.data() + std::size_t{sector} * 512, data + 2, 512);
    }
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
