// The FAT side of the partition-table repairer: whether the clusters a truncation would cut off
// are free.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/partitions/PartitionSeams.h"

#include <algorithm>

// Answers for the sectors from firstSector up to, not including, endSector. Any nonzero FAT value
// counts as used, bad-cluster marks and chain ends included. On an error *inUse is not written.
std::uint32_t FAT_FILESYSTEM::ClustersInUse(std::uint32_t firstSector, std::uint32_t endSector,
                                            bool* inUse) {
    if (inUse == nullptr || !bpb_ || !bpb_->GetFatTable())
        return 4;
    const std::uint64_t data = bpb_->GetFirstDataSector();
    const std::uint32_t perCluster = bpb_->GetSectorsPerCluster();
    if (perCluster == 0)
        return 4;
    // With data starting at sector 100 and 4 sectors per cluster, sector 108 lies in cluster 8 / 4
    // + 2 = 4.
    auto clusterOf = [&](std::uint64_t sector) -> std::uint64_t {
        return sector < data ? 0 : (sector - data) / perCluster + 2;
    };
    // Clusters past the FAT's last entry hold nothing.
    const std::uint64_t to =
        std::min<std::uint64_t>(clusterOf(endSector), bpb_->GetLastCluster() + 1ull);
    // A cut inside the system area counts as used at once, and the loop is then skipped.
    bool used = firstSector < data;
    for (std::uint64_t c = clusterOf(firstSector); c < to && !used; ++c)
        used = bpb_->GetNextCluster(static_cast<std::uint32_t>(c)) != 0;
    *inUse = used;
    return 0;
}

std::uint32_t fatClustersInUse(PARTITION_INFO* pi, std::uint32_t firstSector,
                               std::uint32_t endSector, bool* inUse) {
    if (pi == nullptr || inUse == nullptr)
        return 4;
    *inUse = true;
    FILESYSTEM* fs = nullptr;
    // The output was set to true beforehand, so a volume that cannot be opened reads as in use.
    if (std::uint32_t r = OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr))
        return r;
    std::uint32_t result = fs->InitIfNeeded();
    // The partition may hold another file system; the cast then gives null and the result is 4.
    // Cleanup below runs in either case.
    auto* fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
    if (result == 0)
        result = fat != nullptr ? fat->ClustersInUse(firstSector, endSector, inUse) : 4;
    fs->UnInit();
    CloseFileSystem(fs);
    return result;
}
