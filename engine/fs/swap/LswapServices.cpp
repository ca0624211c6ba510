// What the engine's partition scan asks of a swap partition: its label (the header's signature)
// and its usage (everything but the header page is free).
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/partitions/FsMoreServices.h"

#include <algorithm>
#include <cstring>

// Works from the partition's size alone and reads nothing from disk. A partition of 8 sectors or
// fewer reports 0 free, as the difference would wrap.
std::uint32_t lswapEstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors) {
    if (pi == nullptr || freeSectors == nullptr)
        return FS_BAD_ARGUMENT;
    pi->ulFiles = 0;
    *freeSectors = pi->NumSects > 8 ? pi->NumSects - 8 : 0;
    return 0;
}

std::uint32_t lswapGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size) {
    if (pi == nullptr || buffer == nullptr)
        return FS_BAD_ARGUMENT;
    FILESYSTEM* fs = nullptr;
    std::uint32_t result = 0;
    // Both swap signatures begin with 'S', so such a label is taken as already read and the
    // partition is not opened. Otherwise Init fills szLabel as it reads the header.
    if (pi->szLabel[0] != 'S') {
        const std::uint32_t opened =
            OpenFileSystem(pi, &fs, FS_OPEN_SHARED, FSK_LINUX_SWAP, nullptr);
        if (fs == nullptr)
            return opened != 0 ? opened : FS_NO_MEMORY;
        if (std::uint32_t r = fs->Init()) {
            CloseFileSystem(fs);
            return r;
        }
        result = fs->UnInit();
    }
    // When the caller passes szLabel itself the label is already in place, and the memset would
    // erase it.
    if (buffer != pi->szLabel && size != 0) {
        std::memset(buffer, 0, size);
        std::memcpy(buffer, pi->szLabel, std::min<std::uint32_t>(size, sizeof pi->szLabel));
        buffer[size - 1] = 0;
    }
    CloseFileSystem(fs);
    return result;
}
