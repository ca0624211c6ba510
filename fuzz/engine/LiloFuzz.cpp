// The LILO fix-up after an ext2 partition moved, over crafted disks: boot sectors of both
// layouts in the master boot record and in partitions, descriptor tables, kernel and RAM-disk
// map chains and the message sector, all followed and relocated.
// Input: the sectors of fuzz/engine/CraftedDisk.h; the first sector's number field gives the
// move (low 16 bits: how far, bit 16: down instead of up). The seeds come from
// fuzz/engine/make_seeds.py (tables by sfdisk).

#include "engine/disk/DiskLayer.h"
#include "engine/partitions/LiloFix.h"
#include "fuzz/engine/CraftedDisk.h"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzdisk::EngineGlobalsReady())
        return 0;
    std::uint32_t moveSeed = 0;
    platform::ScopedDisks use(fuzzdisk::CraftedDisk(data, size, &moveSeed));
    // The boot record parser alone, on the first sector and the one after it as a table.
    if (size >= 516) {
        LILO_BOOT boot{};
        std::array<std::uint8_t, 512> sector{};
        std::copy(data + 4, data + 516, sector.begin());
        const LiloLayout layout = ReadLiloBoot(sector.data(), &boot);
        if (layout != LiloLayout::None) {
            WriteLiloBoot(boot, layout, sector.data());
            LILO_BOOT again{};
            if (ReadLiloBoot(sector.data(), &again) != layout)
                __builtin_trap(); // what was written must read back in its layout
        }
        LiloSecondStageOffset(layout);
        if (size >= 4 + 1024) {
            std::array<std::uint8_t, 1024> table{};
            std::copy(data + 4, data + 4 + 1024, table.begin());
            LiloDescriptorChecksum(table.data());
            LILO_MOVE move;
            move.oldStart = moveSeed & 0xFFFF;
            move.oldEnd = move.oldStart + 5000;
            move.newStart = 63;
            move.heads = 255;
            move.sectorsPerTrack = 63;
            RelocateLiloDescriptors(table.data(), move);
        }
    }
    jtLibOpen();
    PARTITION_INFO* moved = nullptr;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next)
            if (pi->ucType == 0x83 && pi->ucFsKind != FSK_FREE && pi->ucFsKind != FSK_BAD_TABLE) {
                pi->ucFsKind = FSK_EXT2; // the kind the probe gives an ext2 volume
                if (moved == nullptr)
                    moved = pi;
            }
    if (moved != nullptr) {
        const std::uint32_t distance = moveSeed & 0xFFFF;
        const bool down = moveSeed & 0x10000;
        const std::uint32_t now = moved->StartSect;
        const std::uint32_t old = down ? (now > distance ? now - distance : 0) : now + distance;
        liloFixAfterMove(moved, old, now);
    }
    jtLibClose();
    return 0;
}
