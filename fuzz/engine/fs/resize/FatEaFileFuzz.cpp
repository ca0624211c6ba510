// The OS/2 extended-attribute file of a small FAT16 volume in the scripted disk double, its
// bytes and chain taken from the input: the checks, the copy, the conversion to another cluster
// size, the trim and the swap each end with a result code, never outside the volume.
//
// Input: sectors-per-cluster selector, new sectors-per-cluster selector, chain length, a FAT
// patch (flag, entry, value), entry flags and a size slack byte, then the file's bytes.

#include "engine/disk/DiskLayer.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatResize.h"
#include "engine/fs/fat/FatResizeInternal.h"
#include "fuzz/engine/CraftedDisk.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kStart = 63;
constexpr std::uint32_t kSectors = 20480;
constexpr std::uint32_t kRootEntries = 512;
constexpr std::size_t kHead = 9;

std::unique_ptr<platform::DiskDouble> VolumeDisk(const std::uint8_t* data, std::size_t size) {
    auto disks = std::make_unique<platform::DiskDouble>();
    disks->SetFamily(platform::Family::Win9x);
    const unsigned d = disks->AddDisk(fuzzdisk::kDiskSectors);
    disks->AddDrive('C', platform::DriveKind::Fixed, d, kStart);

    const std::uint32_t spc = 1u << (data[0] % 3);
    const std::uint32_t rootSectors = kRootEntries * 32 / 512;
    std::uint32_t fatSectors = 1;
    std::uint32_t clusters = 0;
    for (int pass = 0; pass < 3; ++pass) {
        clusters = (kSectors - 1 - rootSectors - 2 * fatSectors) / spc;
        fatSectors = ((clusters + 2) * 2 + 511) / 512;
    }
    std::uint8_t boot[512] = {0xEB, 0x3C, 0x90, 'F', 'U', 'Z', 'Z', ' ', ' ', ' ', ' '};
    fat::Put16(boot + 11, 512);
    boot[13] = static_cast<std::uint8_t>(spc);
    fat::Put16(boot + 14, 1);
    boot[16] = 2;
    fat::Put16(boot + 17, kRootEntries);
    fat::Put16(boot + 19, kSectors);
    boot[21] = 0xF8;
    fat::Put16(boot + 22, fatSectors);
    fat::Put16(boot + 24, 63);
    fat::Put16(boot + 26, 255);
    fat::Put32(boot + 28, kStart);
    boot[38] = 0x29;
    std::memcpy(boot + 43, "EA FUZZ    FAT16   ", 19);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    disks->WriteSectors(d, kStart, boot, 1);

    // The file's chain: clusters 2 to n + 1, one entry perhaps patched into a loop or a gap.
    const std::uint32_t n = 1 + data[2] % 32;
    std::vector<std::uint8_t> fatBytes(std::size_t{fatSectors} * 512, 0);
    fat::Put16(&fatBytes[0], 0xFFF8);
    fat::Put16(&fatBytes[2], 0xFFFF);
    for (std::uint32_t c = 2; c < n + 2; ++c) {
        fat::Put16(&fatBytes[c * 2], c + 1 < n + 2 ? c + 1 : 0xFFFF);
    }
    if (data[3] & 0x80) {
        fat::Put16(&fatBytes[(2 + data[4] % n) * 2], data[5] | (data[3] & 0x7F) << 8);
    }
    for (std::uint32_t k = 0; k < 2; ++k) {
        disks->WriteSectors(d, kStart + 1 + k * fatSectors, fatBytes.data(), fatSectors);
    }
    const std::uint32_t cb = spc * 512;
    std::uint8_t root[512] = {};
    std::memcpy(root, "EA DATA  SF", 11);
    root[11] = 0x20;
    fat::Put16(root + 26, 2);
    fat::Put32(root + 28, n * cb - (data[6] & 1 ? 0 : data[7]) + (data[6] & 2 ? data[7] : 0));
    if (data[6] & 4) {
        // A copy that an earlier run left behind.
        std::memcpy(root + 32, "\xFF^DATA  MAG", 11);
        root[32 + 11] = 0x20;
    }
    disks->WriteSectors(d, kStart + 1 + 2 * fatSectors, root, 1);

    const std::uint64_t dataSector = kStart + 1 + 2 * fatSectors + rootSectors;
    data += kHead;
    size -= kHead;
    for (std::uint32_t s = 0; s < n * spc && size > 0; ++s) {
        std::uint8_t sector[512] = {};
        const std::size_t take = std::min<std::size_t>(size, 512);
        std::memcpy(sector, data, take);
        disks->WriteSectors(d, dataSector + s, sector, 1);
        data += take;
        size -= take;
    }

    // One primary FAT16 partition.
    std::uint8_t mbr[512] = {};
    const std::uint8_t entry[8] = {0, 1, 1, 0, 0x06, 254, 0xFF, 0xFF};
    std::memcpy(mbr + 446, entry, sizeof entry);
    fat::Put32(mbr + 454, kStart);
    fat::Put32(mbr + 458, kSectors);
    fat::Put16(mbr + 510, 0xAA55);
    disks->WriteSectors(d, 0, mbr, 1);
    return disks;
}

void Exercise(PARTITION_INFO* pi, std::uint32_t newSectorsPerCluster) {
    FAT_FILESYSTEM fs(pi);
    if (fs.LoadBootSector(nullptr) != 0 || fs.ReadFat() != 0)
        return;
    EA_COPY_PLAN plan;
    (void)fatResizePlanEaCopy(&fs, newSectorsPerCluster, &plan);
    (void)fatResizeMakeEaCopy(&fs, newSectorsPerCluster);
    (void)ConvertEaFile(&fs, kEaFileName, newSectorsPerCluster);
    (void)TrimEaFile(&fs, kEaFileName);
    (void)fatResizeSwapEaCopy(&fs);
    (void)fatResizeDropEaCopy(&fs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzdisk::EngineGlobalsReady() || size < kHead || size > kHead + 32 * 2048)
        return 0;
    const std::uint32_t newSectorsPerCluster = 1u << (data[1] % 4);
    platform::ScopedDisks use(VolumeDisk(data, size));
    if (jtLibOpen() == 0) {
        for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
            for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
                if (pi->StartSect == kStart)
                    Exercise(pi, newSectorsPerCluster);
            }
        }
    }
    jtLibClose();
    return 0;
}
