// A crafted NetWare partition in memory (records of a 2-byte partition sector below 4096 and its
// 512 bytes, as for netware_fuzz): its volume table through the resize limits, and plans at
// sizes across the range with either end kept. Planning must end, never write, and leave either
// a plan or the unchanged partition.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwVolume.h"
#include "engine/services/EngineMemory.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kSectors = 4096;

class ReadOnlyIo : public NwSectorIo {
public:
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(std::size_t{kSectors} * 512);
    std::uint32_t Read(std::uint32_t s, void* b, std::uint32_t n) override {
        // The sum is taken in 64 bits, because s = 0xFFFFFFFF with n = 2 would wrap to 1 in 32
        // bits and pass the bound. A range ending exactly at kSectors is still read.
        if (std::uint64_t{s} + n > kSectors)
            return 27;
        std::memcpy(b, data.data() + std::size_t{s} * 512, std::size_t{n} * 512);
        return 0;
    }
    // Limits only read.
    std::uint32_t Write(std::uint32_t, const void*, std::uint32_t) override { __builtin_trap(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadOnlyIo io;
    // Sector numbers wrap into the partition: bytes 01 10 give 0x1001, which lands on sector 1. A
    // later record for the same sector replaces the earlier one, and a tail shorter than 514 bytes
    // is ignored.
    for (; size >= 514; data += 514, size -= 514) {
        const std::uint32_t sector = (data[0] | (data[1] << 8)) % kSectors;
        std::memcpy(io.data.data() + std::size_t{sector} * 512, data + 2, 512);
    }
    DI di;
    // The geometry has to agree with the partition fields below: 16 heads of 16 sectors make 256
    // per cylinder, and 16 cylinders make the 4096 sectors of kSectors.
    di.ulCylinders = 16;
    di.usHeads = 16;
    di.usSectorsPerTrack = 16;
    PARTITION_INFO pi{};
    pi.NumSects = kSectors;
    pi.ulMaxSects = kSectors;
    pi.ulSectsPerCyl = 256;
    pi.ucFsKind = FSK_NETWARE;
    pi.pDi = &di;
    pi.ulSerial = 0x5A5A;
    di.pFirstPi = &pi;
    jtSetDiListHead(&di);
    NWVolume::setIoResolver([&io](PARTITION_INFO*) -> NwSectorIo* { return &io; });
    const auto rule = jtSetMemoryBudgetRule(
        [](const platform::MemoryStatus&, bool) -> std::uint64_t { return 16u << 20; });
    if (nwBuildSegmentListIo(&pi, io, &pi.si) == 0) {
        NETWPART_VOLUME nw(&pi, &io);
        if (nw.Init() == 0) {
            pi.ulLDABeginSector = nw.GetLDABeginSector();
            for (bool right : {false, true})
                for (std::uint32_t step = 0; step <= 8; ++step) {
                    // Each step plans from fresh limits, so no earlier size or anchor carries
                    // over. A failure to get them ends only this side's steps.
                    NETWPART_LIMITS limits;
                    if (nw.GetResizeLimits(&limits, 0) != 0)
                        break;
                    limits.SetMoveRange(512, 0);
                    if (right)
                        limits.SetAnchorRight();
                    const std::uint64_t lo = limits.GetMinSize(), hi = limits.GetMaxSize();
                    // Step 0 asks for the minimum and step 8 for the maximum; with 1000 and 3000,
                    // step 3 gives 1750. The product is 64-bit, so it cannot overflow before the
                    // division.
                    limits.SetSize(static_cast<std::uint32_t>(lo + (hi - lo) * step / 8), step & 1);
                    if (limits.getPlanResult() != 0 && limits.IsChanged())
                        __builtin_trap();
                    ValidateLimits(&limits);
                }
        }
        nwFreeSegmentList(&pi.si);
    }
    // The global hooks and the disk list point at locals of this function, so they are reset
    // before it returns; otherwise the next input would meet dangling pointers.
    nwFreeVolumeList();
    jtSetMemoryBudgetRule(rule);
    NWVolume::setIoResolver(nullptr);
    jtSetDiListHead(nullptr);
    return 0;
}
