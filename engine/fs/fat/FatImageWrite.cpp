// Writing image files onto FAT volumes: the file grows in 8 MiB steps so that a sequential write
// seldom allocates clusters, and each cluster is written once.

#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatOpenFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace fat;

namespace {

// Copies a caller's buffer into an open regular file at its current position, one cluster at a
// time. The file is first extended if the write would pass its end, then each pass uses the
// cluster the last seek left in ulCurrentCluster. The directory entry is stamped and written only
// after the data has gone through, so an error in the loop returns before that.
constexpr std::uint64_t kGrowthStep = 8ull * 1024 * 1024;
constexpr std::uint64_t kLargestFatFile = 0xFFFFFFFFull;

} // namespace

std::uint32_t FAT_FILESYSTEM::WriteImageFile(FAT_OPEN_FILE* file, const void* data,
                                             std::uint32_t length) {
    if (file == nullptr || data == nullptr || !bpb_)
        return kBadArgument;
    if (!file->IsFile())
        return FAT_ERR_NOT_REGULAR;
    std::uint32_t position = file->GetPosition();
    // Widened to 64 bits so that position plus length cannot wrap before the limit check.
    const std::uint64_t end = std::uint64_t{position} + length;
    if (end > kLargestFatFile)
        return FAT_ERR_NO_SPACE; // before anything changes
    if (end > file->GetSize()) {
        // Rounds to the step above the end, even from an exact multiple: 8 MiB becomes 16 MiB. The
        // cap matters in the last step, where the product reaches 4 GiB and would become 0 in the
        // 32-bit cast.
        const std::uint64_t grown =
            std::min((end / kGrowthStep + 1) * kGrowthStep, kLargestFatFile);
        if (std::uint32_t ret = SetFileSize(file, static_cast<std::uint32_t>(grown)); ret != kOk)
            return ret;
        // The chain changed under the position: walk it again.
        if (std::uint32_t ret = SeekFile(file, 0); ret != kOk)
            return ret;
        if (std::uint32_t ret = SeekFile(file, position); ret != kOk)
            return ret;
    }
    const std::uint32_t clusterBytes = bpb_->GetBytesPerCluster();
    std::vector<std::uint8_t> cluster;
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::uint32_t left = length;
    while (left != 0) {
        const std::uint32_t offset = position % clusterBytes;
        const std::uint32_t chunk = std::min(clusterBytes - offset, left);
        const std::uint32_t c = file->ulCurrentCluster;
        std::uint32_t ret = kOk;
        // A partial cluster is read first so that its other bytes survive. With 4096-byte
        // clusters, 10000 bytes at position 6000 go as 2192 merged, 4096 direct and 3712 merged.
        if (offset == 0 && chunk == clusterBytes) {
            ret = WriteCluster(c, in);
        } else {
            cluster.resize(clusterBytes);
            ret = ReadCluster(c, cluster.data());
            if (ret == kOk) {
                std::memcpy(cluster.data() + offset, in, chunk);
                ret = WriteCluster(c, cluster.data());
            }
        }
        if (ret != kOk)
            return ret;
        in += chunk;
        left -= chunk;
        position += chunk;
        ret = SeekFile(file, position);
        // A failed seek matters only while bytes remain, because the next pass would write to
        // ulCurrentCluster.
        if (ret != kOk && left != 0)
            return ret;
    }
    StampWrite(file->entry);
    // Byte 11 holds the attributes, and 0x20 is the archive bit.
    file->entry[11] |= 0x20;
    return WriteDirEntry(file);
}
