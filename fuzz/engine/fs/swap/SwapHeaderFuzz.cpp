// The swap header page as a crafted partition gives it, in partition 1 (type 82) of a disk of the
// scripted disk double. Input: a 4-byte seed (partition length, version, operations), then the
// page (4096 bytes, zero-padded), then 4-byte bad sectors. The object opens or creates the
// header, records bad pages, makes its bitmaps, resizes and closes; nothing outside the header
// page may be written, and a version-1 bad-page count never passes its limit.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/LittleEndian.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/swap/LswapFileSystem.h"
#include "fuzz/engine/CraftedDisk.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kStart = 63;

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
    const std::uint32_t length = 16 + (seed >> 8) % 0x40000;
    std::uint8_t page[kSwapPageBytes] = {};
    const std::size_t pageBytes = std::min<std::size_t>(size, kSwapPageBytes);
    std::memcpy(page, data, pageBytes);
    data += pageBytes;
    size -= pageBytes;

    auto disks = std::make_unique<platform::DiskDouble>();
    disks->SetFamily(platform::Family::Win9x);
    unsigned d = disks->AddDisk(fuzzdisk::kDiskSectors);
    disks->AddDrive('C', platform::DriveKind::Fixed, d, kStart);
    std::uint8_t mbr[512] = {};
    mbr[446 + 4] = 0x82;
    LePut32(mbr + 446 + 8, kStart);
    LePut32(mbr + 446 + 12, length);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    disks->WriteSectors(d, 0, mbr, 1);
    disks->WriteSectors(d, kStart, page, 8);
    std::uint8_t guard[512];
    for (unsigned i = 0; i < 512; ++i)
        guard[i] = static_cast<std::uint8_t>(i * 5 + 3);
    disks->WriteSectors(d, kStart + 8, guard, 1);
    platform::DiskDouble* raw = disks.get();
    platform::ScopedDisks use(std::move(disks));
    jtLibOpen();
    PARTITION_INFO* pi = jtDiListHead() != nullptr ? jtDiListHead()->pFirstPi : nullptr;
    while (pi != nullptr && pi->StartSect != kStart)
        pi = pi->next;
    if (pi != nullptr) {
        LSWAP_FILESYSTEM fs(pi);
        const std::uint32_t r = (seed & 1) ? fs.InitEx(true, (seed >> 1) & 1) : fs.Init();
        if (r == 0 || fs.IsOpen()) {
            Check(fs.PageCount() <= SwapPageCount(pi->ulFsSects, 1));
            SECT_LIST bad;
            for (; size >= 4; data += 4, size -= 4)
                bad.Add(LeGet32(data) % (length + 64));
            if (seed & 4)
                fs.ClearBadSectors();
            fs.AddBadSectors(&bad);
            STATE_MAP* map = nullptr;
            if (fs.GenerateBitmap(&map, 0) == 0) {
                Check(map->ValidBits() == fs.PageCount());
                delete map;
            }
            const std::uint8_t* header = fs.HeaderPage();
            if (header[4090] != '-')
                Check(LeGet32(header + kSwapBadCountOffset) <= kSwapMaxBadPages ||
                      std::memcmp(header + kSwapBadCountOffset, page + kSwapBadCountOffset, 4) ==
                          0);
        }
        if (seed & 8)
            fs.Resize(0, (seed >> 12) % (length + 1), nullptr, nullptr);
        fs.UnInit();
    }
    std::uint8_t after[512];
    raw->ReadSectors(d, kStart + 8, after, 1);
    Check(std::memcmp(after, guard, 512) == 0);
    jtLibClose();
    return 0;
}
