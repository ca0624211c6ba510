// The partition reader over crafted master and extended boot records: the input is a list of
// sectors (4-byte sector number, then 512 bytes; the first goes to sector 0) written into a disk
// of the scripted disk double, which the disk library then opens and closes.

#include "engine/DiskLayer.h"
#include "engine/DiskRecords.h"
#include "engine/Engine.h"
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
    bool first = true;
    while (size >= 516) {
        std::uint32_t sector =
            data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        std::uint64_t at = first ? 0 : sector % kDiskSectors;
        disks.WriteSectors(d, at, data + 4, 1);
        first = false;
        data += 516;
        size -= 516;
    }
    platform::ScopedDisks use(std::move(owned));
    jtLibOpen();
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        std::uint64_t last = 0;
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            // The list stays ordered by start sector.
            if (pi->StartSect < last)
                __builtin_trap();
            last = pi->StartSect;
        }
    }
    jtLibClose();
    return 0;
}
