// HPFS metadata as a crafted partition gives it: super block, bitmap list, bitmaps and the
// bad-sector chain, written into partition 1 (type 07) of a disk of the scripted disk double.
// Input: a 4-byte seed that picks the operations, then records of a 4-byte partition sector and
// its 512 bytes. Every walk must end, and nothing may be written outside the partition.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/LittleEndian.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/hpfs/HpfsFileSystem.h"
#include "fuzz/engine/CraftedDisk.h"

#include <memory>

namespace {

constexpr std::uint32_t kStart = 63;
constexpr std::uint32_t kLength = 0x10000;

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzdisk::EngineGlobalsReady() || size < 4)
        return 0;
    const std::uint32_t seed = LeGet32(data);
    data += 4;
    size -= 4;
    auto disks = std::make_unique<platform::DiskDouble>();
    disks->SetFamily(platform::Family::Win9x);
    unsigned d = disks->AddDisk(fuzzdisk::kDiskSectors);
    disks->AddDrive('C', platform::DriveKind::Fixed, d, kStart);
    std::uint8_t mbr[512] = {};
    mbr[446 + 4] = 0x07;
    LePut32(mbr + 446 + 8, kStart);
    LePut32(mbr + 446 + 12, kLength);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    disks->WriteSectors(d, 0, mbr, 1);
    for (; size >= 516; data += 516, size -= 516)
        disks->WriteSectors(d, kStart + LeGet32(data) % kLength, data + 4, 1);
    // A sector just past the partition: nothing may change it.
    std::uint8_t guard[512];
    std::uint8_t after[512];
    for (unsigned i = 0; i < 512; ++i)
        guard[i] = static_cast<std::uint8_t>(i * 7 + 1);
    disks->WriteSectors(d, kStart + kLength, guard, 1);
    platform::DiskDouble* raw = disks.get();
    platform::ScopedDisks use(std::move(disks));
    jtLibOpen();
    PARTITION_INFO* pi = jtDiListHead() != nullptr ? jtDiListHead()->pFirstPi : nullptr;
    while (pi != nullptr && pi->StartSect != kStart)
        pi = pi->next;
    if (pi != nullptr) {
        HPFS_FILESYSTEM fs(pi);
        STATE_MAP* map = nullptr;
        if (fs.GenerateBitmap(&map, 0) == 0) {
            Check(map->ValidBits() == LeGet32(fs.SuperBlock() + 16));
            Check(map->ValidBits() <= pi->NumSects);
            delete map;
        }
        SECT_LIST listed;
        fs.GetBadSectorList(&listed);
        std::uint32_t first = 0;
        if (fs.FindFreeSectors(&first, 1 + seed % 9) == 0)
            Check(first < LeGet32(fs.SuperBlock() + 16));
        char label[16];
        fs.GetLabel(label, 1 + (seed >> 4) % 16);
        PARTITION_INFO target = *pi;
        target.StartSect = kStart + (seed >> 8) % 200;
        SECT_LIST caller;
        caller.Add(target.StartSect + (seed >> 16) % 64);
        if (fs.GenerateCopyBitmap(&map, &caller, &target) == 0)
            delete map;
        if (seed & 1) {
            SECT_LIST add;
            for (std::uint32_t i = 0; i < 1 + (seed >> 20) % 600; ++i)
                add.Add((seed >> 12) % 0x8000 + i * 3);
            fs.AddBadSectors(&add);
        }
        if (seed & 2)
            fs.ClearBadSectors();
        if (seed & 4)
            fs.MarkSectors((seed >> 10) % kLength, (seed >> 3) % 100, seed & 8);
    }
    raw->ReadSectors(d, kStart + kLength, after, 1);
    for (unsigned i = 0; i < 512; ++i)
        Check(after[i] == guard[i]);
    jtLibClose();
    return 0;
}
