// A crafted ext2 volume in the one partition (type 0x83) of a disk of the scripted disk double:
// the input is a list of sectors (4-byte partition sector number, then 512 bytes). The engine
// opens it through libext2fs and its own I/O manager, reads label and usage, maps the used
// blocks, walks the folders, maps the first files' blocks, sets and clears bad blocks, and
// resizes the volume on the copy path (smaller, then to the partition's size): every step ends
// with a result code.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/DirList.h"
#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/fs/ext2/Ext2ResizeState.h"
#include "engine/partitions/FsMoreServices.h"
#include "fuzz/engine/CraftedDisk.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kStart = 63;
constexpr std::uint32_t kSectors = 16065 - kStart;

void Exercise(PARTITION_INFO* pi) {
    char label[32];
    std::uint32_t free = 0;
    (void)ext2GetPartitionLabel(pi, label, sizeof label);
    (void)ext2EstimateFilesAndFreeSects(pi, &free);
    EXT2_FILESYSTEM fs(pi);
    if (fs.Init() != 0)
        return;
    STATE_MAP* map = nullptr;
    if (fs.GenerateBitmap(&map, 0) == 0)
        delete map;
    std::vector<std::string> folders = {"\\"};
    int files = 0;
    for (std::size_t i = 0; i < folders.size() && i < 32; ++i) {
        DIRLIST list;
        list.SetDetailed(true);
        if (fs.ListDirectory(&list, folders[i].c_str(), 0) != 0)
            continue;
        for (std::uint32_t k = 0; k < list.GetCount(); ++k) {
            char name[300];
            std::uint32_t attributes = 0;
            if (list.GetEntry(k, name, sizeof name, &attributes) != 0 ||
                std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            const std::string path = folders[i] + (folders[i] == "\\" ? "" : "\\") + name;
            if (attributes & 0x10)
                folders.push_back(path);
            else if (files++ < 8)
                FreeFileExtents(fs.GetFileExtents(path.c_str()));
        }
    }
    SECT_LIST bad;
    (void)bad.Add(pi->StartSect + 300);
    (void)fs.SetBadSectors(&bad);
    (void)fs.ClearBadSectors();
    (void)fs.UnInit();
}

void Resize(PARTITION_INFO* pi, bool shrink) {
    EXT2_FILESYSTEM fs(pi);
    if (fs.Init() != 0)
        return;
    const std::uint32_t blocks =
        shrink ? fs.BlockCount() - fs.BlockCount() / 4 : kSectors / fs.SectorsPerBlock();
    if (ext2ResizeFileSystem(fs.Handle(), blocks, nullptr) == 0)
        fs.HandleConsumed();
    (void)fs.UnInit();
}

void ExerciseAndResize(PARTITION_INFO* pi) {
    Exercise(pi);
    Resize(pi, true);
    Resize(pi, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzdisk::EngineGlobalsReady() || size > 400 * 516)
        return 0;
    fuzzdisk::WithPartitionAt(fuzzdisk::PartitionDisk(data, size, kStart, kSectors, 0x83, false),
                              kStart, ExerciseAndResize);
    return 0;
}
