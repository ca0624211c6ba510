// A crafted FAT volume in the one partition of a disk of the scripted disk double: the input is
// a list of sectors (4-byte partition sector number, then 512 bytes; the first is the boot
// sector). The directory tree is read with its tree nodes, walked, renumbered, a directory
// cluster moved, written back and read again: every step ends with a result code.

#include "engine/disk/DiskLayer.h"
#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "fuzz/engine/CraftedDisk.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kStart = 63;
constexpr std::uint32_t kSectors = 8 * 16065 - kStart;

std::unique_ptr<platform::DiskDouble> VolumeDisk(const std::uint8_t* data, std::size_t size) {
    // No 16-bit FAT size in the first record (the boot sector): a FAT32 volume.
    const bool fat32 = size >= 516 && data[4 + 22] == 0 && data[4 + 23] == 0;
    return fuzzdisk::PartitionDisk(data, size, kStart, kSectors, fat32 ? 0x0C : 0x06, true);
}

void Exercise(PARTITION_INFO* pi) {
    FAT_FILESYSTEM fs(pi);
    if (fs.LoadBootSector(nullptr) != 0 || fs.GetBpb()->GetClusterCount() > (1u << 20) ||
        fs.ReadFat() != 0)
        return;
    FAT_BPB_INFO* bpb = fs.GetBpb();
    FAT_DIR_BLOCKS blocks(&fs, bpb->GetTotalSectors());
    FAT_DIR_NODE tree;
    if (blocks.ReadDirectory(0, nullptr, &tree) != 0)
        return;
    std::vector<std::uint32_t> dirs;
    for (std::uint8_t* e = blocks.FirstDirEntry(); e != nullptr; e = blocks.NextDirEntry(true)) {
        const std::uint32_t c =
            fat::Get16(e + 26) |
            (blocks.Kind() == FAT_DIR_KIND_FAT32 ? std::uint32_t{fat::Get16(e + 20)} << 16 : 0);
        if (e[0] != '.' && dirs.size() < 16)
            dirs.push_back(c);
    }
    for (std::uint8_t* e = blocks.FirstFileEntry(); e != nullptr; e = blocks.NextFileEntry(false))
        (void)e;
    (void)blocks.GetMaxEntriesPerCluster();
    const std::uint32_t spare = bpb->FindFreeCluster(2);
    std::vector<FAT_ENTRY_PLACE> places;
    if (!dirs.empty() && fat::IsLink(spare) && spare < bpb->GetFatEntryCount()) {
        (void)blocks.MoveDirCluster(dirs[0], spare, false, true, false, &places);
        (void)blocks.UpdateStartingCluster(spare, dirs[0], true, true, &places);
    }
    (void)blocks.ClearOS2EAs();
    (void)blocks.ResetStartClustList();
    if (blocks.WriteDirectory(true, false) != 0)
        return;
    FAT_DIR_BLOCKS again(&fs, bpb->GetTotalSectors());
    (void)again.ReadDirectory(0, nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzdisk::EngineGlobalsReady() || size > 200 * 516)
        return 0;
    fuzzdisk::WithPartitionAt(VolumeDisk(data, size), kStart, Exercise);
    return 0;
}
