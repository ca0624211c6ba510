// A crafted NetWare partition in memory: definition block or hot-fix headers, tables, volume
// table copies. Input: records of a 2-byte partition sector (below 4096) and its 512 bytes.
// The partition is opened, its segments built, the area's tables loaded and looked up; every
// walk must end and nothing may be read or written outside the partition.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/RedirectionArea.h"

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
