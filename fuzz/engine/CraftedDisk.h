#pragma once
// Shared by the partition fuzz targets: the input is a list of sectors (4-byte sector number,
// then 512 bytes; the first goes to sector 0) written into a disk of the scripted disk double.

#include "engine/Engine.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "platform/DiskDouble.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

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

// A disk with one primary partition of `type` at `start`, `sectors` long, holding the input's
// sectors: each record's number is taken modulo the partition's length, except that the first
// record goes to the partition's first sector when firstAtStart is set.
inline std::unique_ptr<platform::DiskDouble> PartitionDisk(const std::uint8_t* data,
                                                           std::size_t size, std::uint32_t start,
                                                           std::uint32_t sectors, std::uint8_t type,
                                                           bool firstAtStart) {
    auto disks = std::make_unique<platform::DiskDouble>();
    disks->SetFamily(platform::Family::Win9x);
    unsigned d = disks->AddDisk(kDiskSectors);
    disks->AddDrive('C', platform::DriveKind::Fixed, d, start);
    bool first = firstAtStart;
    while (size >= 516) {
        std::uint32_t sector =
            data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        disks->WriteSectors(d, start + (first ? 0 : sector % sectors), data + 4, 1);
        first = false;
        data += 516;
        size -= 516;
    }
    std::uint8_t mbr[512] = {};
    std::uint8_t* e = mbr + 446;
    e[1] = 1;
    e[2] = 1;
    e[4] = type;
    e[5] = 254;
    e[6] = 0xFF;
    e[7] = 0xFF;
    for (int i = 0; i < 4; ++i) {
        e[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
        e[12 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    disks->WriteSectors(d, 0, mbr, 1);
    return disks;
}

// Opens the disk library over the disks and calls exercise(pi) for each partition record that
// starts at start; closes the library afterwards.
template <typename Fn>
void WithPartitionAt(std::unique_ptr<platform::DiskDouble> disks, std::uint32_t start,
                     Fn exercise) {
    platform::ScopedDisks use(std::move(disks));
    if (jtLibOpen() == 0) {
        for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
            for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
                if (pi->StartSect == start)
                    exercise(pi);
            }
        }
    }
    jtLibClose();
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
