// Reading a FAT32 directory tree of 200,000 entries into directory blocks (200 folders of 1000
// files each), and the start-cluster index alone under the same number of entries. The volume
// is built in memory on the scripted disk double; peak memory is the process's maximum
// resident size.

#include "engine/Engine.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "platform/DiskDouble.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr std::uint32_t kStart = 63;
constexpr std::uint32_t kSpc = 8;
constexpr std::uint32_t kReserved = 32;
// FAT32 is told from FAT16 by its cluster count, with the limit at 65,525, so lowering this much
// would change the kind of volume.
constexpr std::uint32_t kClusters = 65600;
// Four bytes for each cluster plus the two reserved entries, rounded up: 65,602 * 4 = 262,408
// bytes, which is 513 sectors.
constexpr std::uint32_t kFatSectors = ((kClusters + 2) * 4 + 511) / 512;
constexpr std::uint32_t kTotal = kReserved + 2 * kFatSectors + kClusters * kSpc;
constexpr std::uint32_t kFolders = 200;
constexpr std::uint32_t kFiles = 1000;
constexpr std::uint32_t kFolderClusters = 8; // 1002 entries of 32 bytes in 4 KB clusters
// The label and 200 folders take 201 * 32 = 6,432 bytes, more than one 4 KB cluster.
constexpr std::uint32_t kRootClusters = 2;
// The partition ends on a cylinder boundary; the volume may end short of it.
constexpr std::uint32_t kCylinder = 16065;
// Rounds the partition's end up to a cylinder, then takes the start off again. The volume ends at
// sector 525,921, the next boundary is 33 * 16065 = 530,145, so the partition has 530,082 sectors,
// 4,224 more than the volume.
constexpr std::uint32_t kPartition =
    (kStart + kTotal + kCylinder - 1) / kCylinder * kCylinder - kStart;

// Linux gives ru_maxrss in KiB. It is a high-water mark for the whole process, so it includes the
// disk built here and whatever benchmarks ran earlier.
double PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);
}

// Writes just the name, attribute and start cluster, so the caller passes a zeroed slot. The name
// is exactly 11 characters, space-padded and without a dot; the cluster number is split, high half
// at offset 20 and low half at 26.
void Entry(std::uint8_t* e, const char* name11, std::uint8_t attr, std::uint32_t cluster) {
    std::memcpy(e, name11, 11);
    e[11] = attr;
    fat::Put16(e + 20, cluster >> 16);
    fat::Put16(e + 26, cluster & 0xFFFF);
}

std::unique_ptr<platform::DiskDouble> BuildDisk() {
    auto disks = std::make_unique<platform::DiskDouble>();
    disks->SetFamily(platform::Family::Win9x);
    // One cylinder more than the partition needs, so the disk doesn't end where the partition
    // does.
    const unsigned d = disks->AddDisk(kStart + kPartition + kCylinder);
    disks->AddDrive('C', platform::DriveKind::Fixed, d, kStart);
    std::uint8_t mbr[512] = {};
    std::uint8_t* p = mbr + 446;
    p[1] = 1, p[2] = 1, p[4] = 0x0C, p[5] = 254, p[6] = 0xFF, p[7] = 0xFF;
    fat::Put32(p + 8, kStart);
    fat::Put32(p + 12, kPartition);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    disks->WriteSectors(d, 0, mbr, 1);

    // These fields describe the layout written below. Reserved sectors, FAT count, FAT size and
    // root cluster must agree with where the FATs and folders are put, or the engine would look in
    // the wrong sectors.
    std::uint8_t boot[512] = {0xEB, 0x58, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1'};
    fat::Put16(boot + 11, 512);
    boot[13] = kSpc;
    fat::Put16(boot + 14, kReserved);
    boot[16] = 2;
    boot[21] = 0xF8;
    fat::Put16(boot + 24, 63);
    fat::Put16(boot + 26, 255);
    fat::Put32(boot + 28, kStart);
    fat::Put32(boot + 32, kTotal);
    fat::Put32(boot + 36, kFatSectors);
    fat::Put32(boot + 44, 2);
    fat::Put16(boot + 48, 1);
    fat::Put16(boot + 50, 6);
    boot[64] = 0x80;
    boot[66] = 0x29;
    // An 11-byte label followed by the 8-byte type text, 19 bytes in all, copied without a
    // terminator.
    std::memcpy(boot + 71, "BENCH      FAT32   ", 19);
    boot[510] = 0x55, boot[511] = 0xAA;
    disks->WriteSectors(d, kStart, boot, 1);

    // The FAT: the root's chain, then each folder's.
    std::vector<std::uint8_t> fatBytes(std::size_t{kFatSectors} * 512, 0);
    auto link = [&](std::uint32_t c, std::uint32_t v) { fat::Put32(&fatBytes[c * 4], v); };
    // Entries 0 and 1 belong to no cluster. The low byte of entry 0 repeats the media byte stored
    // at boot[21].
    link(0, 0x0FFFFFF8);
    link(1, 0x0FFFFFFF);
    // Links n consecutive clusters and ends the last one with the end-of-chain mark: chain(2, 2)
    // writes 2 -> 3 and 3 -> end. Entries no chain touches stay 0, which means free.
    auto chain = [&](std::uint32_t first, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i)
            link(first + i, i + 1 < n ? first + i + 1 : 0x0FFFFFFF);
    };
    chain(2, kRootClusters);
    const std::uint32_t firstFolder = 2 + kRootClusters;
    for (std::uint32_t f = 0; f < kFolders; ++f)
        chain(firstFolder + f * kFolderClusters, kFolderClusters);
    // Two identical copies, to match the FAT count in the boot sector.
    for (std::uint32_t k = 0; k < 2; ++k)
        disks->WriteSectors(d, kStart + kReserved + k * kFatSectors, fatBytes.data(), kFatSectors);

    const std::uint32_t dataStart = kStart + kReserved + 2 * kFatSectors;
    // Cluster numbers start at 2. The data area begins at 63 + 32 + 2 * 513 = 1121, so cluster 4,
    // the first folder, is at sector 1137.
    auto sectorOf = [&](std::uint32_t cluster) { return dataStart + (cluster - 2) * kSpc; };
    std::vector<std::uint8_t> root(std::size_t{kRootClusters} * kSpc * 512, 0);
    Entry(root.data(), "BENCH      ", 0x08, 0);
    char name[12];
    for (std::uint32_t f = 0; f < kFolders; ++f) {
        std::snprintf(name, sizeof name, "DIR%05u   ", f);
        // Slot 0 holds the volume label, so folder f goes into slot f + 1.
        Entry(root.data() + (f + 1) * 32, name, 0x10, firstFolder + f * kFolderClusters);
    }
    disks->WriteSectors(d, sectorOf(2), root.data(), kRootClusters * kSpc);
    std::vector<std::uint8_t> folder(std::size_t{kFolderClusters} * kSpc * 512);
    for (std::uint32_t f = 0; f < kFolders; ++f) {
        std::fill(folder.begin(), folder.end(), 0);
        const std::uint32_t own = firstFolder + f * kFolderClusters;
        Entry(folder.data(), ".          ", 0x10, own);
        // By FAT convention a parent that is the root is stored as cluster 0, even though the root
        // itself is at cluster 2.
        Entry(folder.data() + 32, "..         ", 0x10, 0);
        for (std::uint32_t i = 0; i < kFiles; ++i) {
            std::snprintf(name, sizeof name, "F%07uTXT", i);
            // Start cluster 0 and size 0 make these empty files, so the volume needs no data
            // beyond its folders. The zeros after the 1002nd entry end the listing.
            Entry(folder.data() + (i + 2) * 32, name, 0x20, 0);
        }
        disks->WriteSectors(d, sectorOf(own), folder.data(), kFolderClusters * kSpc);
    }
    return disks;
}

// Holds the disks and the open engine for one benchmark. The destructor body closes the library
// and frees the globals before the member use is destroyed, so the disks stay in place until the
// engine is done with them.
struct Volume {
    Volume() : use(BuildDisk()) {
        globals = InitEngineGlobals(EngineResourceData, EngineResourceSize, CP_KIND_WIN, 2, 0);
        open = jtLibOpen();
        ready = globals == 0 && open == 0;
        // When either step failed the loop sees a null list and pi stays null, so callers can test
        // pi alone and use ready to tell why.
        for (DI* di = ready ? jtDiListHead() : nullptr; di != nullptr; di = di->next)
            for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next)
                if (p->StartSect == kStart)
                    pi = p;
    }
    ~Volume() {
        jtLibClose();
        FreeEngineGlobals();
    }
    platform::ScopedDisks use;
    bool ready = false;
    std::uint32_t globals = 0, open = 0;
    PARTITION_INFO* pi = nullptr;
};

void BM_ReadDirectory200k(benchmark::State& state) {
    Volume volume;
    if (volume.pi == nullptr) {
        state.SkipWithError(volume.ready ? "no partition" : "no disk library");
        return;
    }
    // Declared after volume, so it is destroyed first, while the library is still open.
    FAT_FILESYSTEM fs(volume.pi);
    if (fs.Init() != 0) {
        state.SkipWithError("init failed");
        return;
    }
    std::uint32_t entries = 0;
    for (auto _ : state) {
        // New objects for each pass, so nothing read earlier is reused; building and freeing the
        // blocks is part of the time.
        FAT_DIR_BLOCKS blocks(&fs, fs.GetBpb()->GetTotalSectors());
        FAT_DIR_NODE tree;
        if (blocks.ReadDirectory(0, nullptr, &tree) != 0) {
            state.SkipWithError("read failed");
            return;
        }
        entries = blocks.Totals().ulFiles + blocks.Totals().ulSubdirs;
        benchmark::DoNotOptimize(blocks.BlockCount());
    }
    state.SetItemsProcessed(state.iterations() * entries);
    state.counters["entries"] = entries;
    state.counters["peak_KiB"] = PeakKiB();
}
BENCHMARK(BM_ReadDirectory200k)->Unit(benchmark::kMillisecond);

void BM_StartClustList200k(benchmark::State& state) {
    for (auto _ : state) {
        START_CLUST_LIST list;
        // Reseeded in each pass, so every pass inserts the same sequence. The unsigned arithmetic
        // wraps by definition.
        std::uint32_t x = 12345;
        for (std::uint32_t i = 0; i < 200000; ++i) {
            x = x * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so they are shifted
            // out. Start clusters fall in 2 to 1,000,001, in no sorted order and with repeats
            // possible.
            list.AddToList(2 + (x >> 8) % 1000000, i, i % 16, true, false);
        }
        benchmark::DoNotOptimize(list.GetMaxMultiplicity());
    }
    state.SetItemsProcessed(state.iterations() * 200000);
    state.counters["peak_KiB"] = PeakKiB();
}
BENCHMARK(BM_StartClustList200k)->Unit(benchmark::kMillisecond);

} // namespace
