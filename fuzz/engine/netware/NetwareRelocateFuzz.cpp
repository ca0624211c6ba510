// Relocation maps and FAT tables of a crafted NetWare volume through RelocateBlocks' map check and
// the FAT planners. Input: records of a 2-byte partition sector (below 4096) and its 512 bytes,
// as netware_fuzz takes them, then fewer than 514 bytes: two 16-bit block numbers bounding a
// range, then pairs of 16-bit block numbers (source, destination) forming a map. Every walk must
// end, nothing may be touched outside the table, a map naming a destination twice never succeeds,
// and an evacuation plan sends each block of its range to a distinct reserved block outside it.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwSegmentResize.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/netware/RedirectionArea.h"
#include "fuzz/engine/netware/NwFuzzPartition.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

struct Tail {
    const std::uint8_t* p;
    std::size_t size;
    std::uint32_t word(std::size_t i) const {
        return i + 1 < size ? static_cast<std::uint32_t>(p[i] | (p[i + 1] << 8)) : 0;
    }
};

void Plans(NWVolume* v, const Tail& tail) {
    NWFat* fat = nullptr;
    if (v->acquireFat(&fat) != 0)
        return;
    const std::uint32_t n = fat->getNumEntries();
    if (n < 2) {
        v->releaseFat(&fat);
        return;
    }
    const std::uint32_t a = tail.word(0) % n, b = tail.word(2) % n;
    const std::uint32_t first = std::min(a, b), last = std::max(a, b);

    // The map check: a destination named twice by moving blocks is refused.
    std::vector<std::uint32_t> map(n, 0);
    for (std::size_t i = 4; i + 3 < tail.size; i += 4)
        map[tail.word(i) % n] = tail.word(i + 2) % n;
    fat->setWorkingRange(first, last);
    std::set<std::uint32_t> named;
    bool twice = false;
    for (std::uint32_t x = first; x <= last; ++x)
        if (map[x] != 0 && !named.insert(map[x]).second)
            twice = true;
    std::vector<std::uint32_t> given = map;
    if (RelocateBlocks(v->getSegments(), given) == 0 && twice)
        __builtin_trap();

    // The evacuation plan over the whole volume.
    fat->setWorkingRange(0, n - 1);
    std::vector<std::uint32_t> plan(n, 0);
    if (fat->planFatEvacuation(plan, first, last) == 0) {
        std::set<std::uint32_t> targets;
        for (std::uint32_t x = first; x <= last; ++x) {
            const std::uint32_t t = plan[x];
            if (t == 0)
                continue;
            if (t >= n || (t >= first && t <= last) || !targets.insert(t).second ||
                !fat->isReserved(t))
                __builtin_trap();
        }
        fat->releaseReservedEntries(first, last);
        RelocateBlocks(v->getSegments(), plan);
    }
    std::vector<std::uint32_t> relocation(n, 0);
    fat->planFatRelocation(relocation, first, last);
    std::uint32_t before = 0, after = 0;
    fat->findChainRange(0, &before, &after);
    fat->findChainRange(1, &before, &after);
    fat->setWorkingRange(first, last);
    fat->rebuildFatChains();
    fat->setWorkingRange(0, n - 1);
    fat->trimFatChains();
    fat->relinkFat();
    std::uint32_t start = v->getPrimaryFatBlock();
    if (fat->sortChain(&start) == 0 && start < n)
        fat->extendChain(start, 0);
    v->releaseFat(&fat);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nwfuzz::FuzzIo io;
    const Tail tail{io.Load(data, &size), size};
    PARTITION_INFO pi{};
    pi.NumSects = nwfuzz::kSectors;
    pi.ucFsKind = FSK_NETWARE;
    RedirectionArea area(&pi, 0, &io);
    pi.ulLDABeginSector = area.load() == 0 ? area.getRedirectionAreaSize() : 32;
    if (nwBuildSegmentListIo(&pi, io, &pi.si) == 0) {
        const nwfuzz::VolumeEnv env(pi, io);
        for (NetW_Segment* s = pi.si; s != nullptr; s = s->nextInPartition()) {
            NWVolume* v = nullptr;
            if (getVolumeOfSegment(&v, s, pi.ulSerial, false) != 0)
                continue;
            Plans(v, tail);
            releaseVolume(&v);
        }
        nwFreeVolumeList();
    }
    nwFreeSegmentList(&pi.si);
    return 0;
}
