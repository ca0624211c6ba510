#pragma once
// Shared by the partition fuzz targets: the input is a list of sectors (4-byte sector number,
// then 512 bytes; the first goes to sector 0) written into a disk of the scripted disk double.

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "platform/DiskDouble.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fuzzdisk {

constexpr std::uint64_t kDiskSectors = 64 * 16065;

inline bool EngineGlobalsReady() {
    static bool ok =
        InitEngineGlobals(EngineResourceData, EngineResourceSize, CP_KIND_WIN, 2, 0) == 0;
    return ok;
}

// The disk made of the input's sectors; *firstNumber (when given) receives the first sector's
// number field, which targets may use as a seed.
inline std::unique_ptr<platform::DiskDouble> CraftedDisk(const std::uint8_t* data, std::size_t size,
                                                         std::uint32_t* firstNumber = nullptr) {
    auto disks = std::make_unique<platform::DiskDouble>();
    disks->SetFamily(platform::Family::Win9x);
    unsigned d = disks->AddDisk(kDiskSectors);
    disks->AddDrive('C', platform::DriveKind::Fixed, d, 63);
    bool first = true;
    while (size >= 516) {
        std::uint32_t sector =
            data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        if (first && firstNumber != nullptr)
            *firstNumber = sector;
        std::uint64_t at = first ? 0 : sector % kDiskSectors;
        disks->WriteSectors(d, at, data + 4, 1);
        first = false;
        data += 516;
        size -= 516;
    }
    return disks;
}

// Traps unless the disk's list stays ordered by start sector.
inline void CheckListOrder(DI* di) {
    std::uint64_t last = 0;
    for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
        if (pi->StartSect < last)
            __builtin_trap();
        last = pi->StartSect;
    }
}

} // namespace fuzzdisk
