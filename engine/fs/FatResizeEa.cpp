// The OS/2 extended-attribute file across a cluster-size change. Its handles count clusters of
// the file, so they must be scaled with the cluster size; until that is built, a volume that
// holds the file refuses a cluster-size change before anything is written.

#include "engine/fs/FatFileSystem.h"
#include "engine/fs/FatLayout.h"
#include "engine/fs/FatResize.h"
#include "engine/fs/FatResizeDirs.h"
#include "engine/fs/FatResizeInternal.h"

#include <cstring>

std::uint32_t ConvertEaFile(FAT_FILESYSTEM* fs, const char* fileName,
                            std::uint32_t newSectorsPerCluster) {
    (void)fs;
    (void)fileName;
    (void)newSectorsPerCluster;
    return kResizeEaNotAvailable;
}

std::uint32_t TrimEaFile(FAT_FILESYSTEM* fs, const char* fileName) {
    (void)fs;
    (void)fileName;
    return kResizeEaNotAvailable;
}

bool fatResizeHasEaFile(FAT_FILESYSTEM* fs) {
    FAT_DIR_SECTORS root;
    if (fs == nullptr || root.Load(fs, true) != fat::kOk) {
        return false;
    }
    for (std::size_t at : root.Root().sectors) {
        const std::uint8_t* data = root.Sectors()[at].data.data();
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint8_t* e = data + i * 32;
            if (rsdir::IsFree(e)) {
                return false;
            }
            if (rsdir::IsLive(e) && std::memcmp(e, "EA DATA  SF", 11) == 0) {
                return true;
            }
        }
    }
    return false;
}
