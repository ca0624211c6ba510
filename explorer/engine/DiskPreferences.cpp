// DiskPreferences.cpp --- disk preference bits applied to the disk records.

#include "explorer/engine/DiskPreferences.h"

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/partitions/EnginePrefs.h"
#include "engine/partitions/PartitionUsage.h"

namespace {

constexpr std::uint32_t kPrefsRelayPhase = 0x20;
constexpr std::uint32_t kPrefsSet = 0x8;
constexpr std::uint32_t kPrefsCleared = 0x4;
// The disk list is bounded by the BIOS disks the engine scans.
constexpr std::uint32_t kMaxDisks = 256;

} // namespace

// Recomputes the capabilities of each listed disk from its record. It returns 0 even when no disk
// list can be had; the count limit ends the walk after 256 records.
std::uint32_t enResetLegalOps() {
    DI* first = nullptr;
    if (enGetDiskList(&first) != 0)
        return 0;
    std::uint32_t n = 0;
    for (DI* di = first; di != nullptr && n < kMaxDisks; di = di->next, ++n)
        UpdateDiCapabilities(di);
    return 0;
}

// A value of 1 sets the flag and 0 clears it; another value leaves it alone but, being nonzero,
// still recomputes the capabilities of all listed disks. An unknown disk gives 4.
std::uint32_t SetDiskFlag10(std::uint32_t disk, std::uint32_t value) {
    DI* first = nullptr;
    if (enGetDiskList(&first) != 0)
        return 4;
    DI* di = first;
    for (std::uint32_t n = 0; di != nullptr && n < kMaxDisks && di->usDiskNumber != disk; ++n)
        di = di->next;
    // The search can also stop at the count limit on a record that does not match, so the number
    // is compared again.
    if (di == nullptr || di->usDiskNumber != disk)
        return 4;
    if (value == 1)
        di->ulFlags |= kDiskFlag10;
    else if (value == 0)
        di->ulFlags &= ~kDiskFlag10;
    if (value != 0)
        return enResetLegalOps();
    return 0;
}

std::uint32_t ApplyDiskPreferences() {
    if (EnginePrefs == nullptr)
        return 4;
    const std::uint32_t rc = enReadPreferences(EnginePrefs);
    // Done after the read, so these bits hold whatever the read left: flags of 0x05 become 0x29.
    EnginePrefs->flags = (EnginePrefs->flags | kPrefsRelayPhase | kPrefsSet) & ~kPrefsCleared;
    DI* first = nullptr;
    if (enGetDiskList(&first) != 0)
        return rc;
    std::uint32_t n = 0;
    for (DI* di = first; di != nullptr && n < kMaxDisks; di = di->next, ++n)
        SetDiskFlag10(n, PrefsDiskFlag(EnginePrefs, n) ? 1 : 0);
    return rc;
}
