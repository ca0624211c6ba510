// The partition checks, reports, estimates and table writing over crafted tables: the input is
// a list of sectors (4-byte sector number, then 512 bytes; the first goes to sector 0) written
// into a disk of the scripted disk double; after the disk library has read and checked the
// tables, every record is reported, estimated, resized by a length taken from its own sector
// and given its type again.

#include "engine/DiskLayer.h"
#include "engine/DiskRecords.h"
#include "engine/Engine.h"
#include "engine/PartitionChecks.h"
#include "engine/PartitionUsage.h"
#include "engine/PartitionWrite.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "platform/DiskDouble.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

constexpr std::uint64_t kDiskSectors = 64 * 16065;

bool Globals() {
    static bool ok =
        InitEngineGlobals(EngineResourceData, EngineResourceSize, CP_KIND_WIN, 2, 0) == 0;
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!Globals())
        return 0;
    auto owned = std::make_unique<platform::DiskDouble>();
    platform::DiskDouble& disks = *owned;
    disks.SetFamily(platform::Family::Win9x);
    unsigned d = disks.AddDisk(kDiskSectors);
    disks.AddDrive('C', platform::DriveKind::Fixed, d, 63);
    std::uint32_t lengthSeed = 0;
    bool first = true;
    while (size >= 516) {
        std::uint32_t sector =
            data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        if (first)
            lengthSeed = sector;
        std::uint64_t at = first ? 0 : sector % kDiskSectors;
        disks.WriteSectors(d, at, data + 4, 1);
        first = false;
        data += 516;
        size -= 516;
    }
    platform::ScopedDisks use(std::move(owned));
    jtLibOpen();
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        LogPartitionInformation(di);
        CheckPartitionList(di, true);
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            PartitionTypeName(pi, true);
            LogBootSector(pi);
            EstimateUsage(pi, 0);
        }
        // Changes go one at a time: each may rebuild the list.
        PARTITION_INFO* pi = di->pFirstPi;
        for (unsigned n = 0; pi != nullptr && n < 8; ++n) {
            if (pi->ucFsKind != FSK_FREE && pi->ucFsKind != FSK_BAD_TABLE) {
                SetPartitionType(pi, pi->ucType, pi->ucFsKind);
                ResizePi(pi, lengthSeed % (pi->NumSects + 2));
                break;
            }
            pi = pi->next;
        }
        std::uint64_t last = 0;
        for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next) {
            if (p->StartSect < last)
                __builtin_trap();
            last = p->StartSect;
        }
    }
    jtLibClose();
    return 0;
}
