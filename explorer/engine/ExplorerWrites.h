#pragma once
// Write operations that only the explorer's engine build carries: a file-system resize by
// partition, sector writes read back and compared, and the scatter of packed cluster data
// over the used clusters of a partition. No explorer path calls them yet; they write only
// through the partition handle they are given.

#include <cstdint>
#include <vector>

class CTimer;
class FILESYSTEM;
class STATE_MAP;
struct PARTITION_INFO;
struct RESIZE_EXTENT;

// A read-back that differs from what was written.
inline constexpr std::uint32_t kWriteVerifyMismatch = 49;
// Clusters a coalescing window of WriteClusterRuns spans.
inline constexpr std::uint32_t kClusterWindow = 500;

// Opens the partition's file system (OpenFileSystem), calls its Resize with the four values
// (sizes in sectors, extents partition-relative), closes it and returns Resize's result, or the
// open's failure.
std::uint32_t ResizeFileSystemOf(PARTITION_INFO* pi, std::uint32_t currentSize,
                                 std::uint32_t newSize, RESIZE_EXTENT* oldExtents,
                                 RESIZE_EXTENT* newExtents);

// Writes count sectors of buffer from firstSector (jtLogWrite on the partition handle); with
// verify, reads them back, in chunks of half the memory budget when the whole range does not
// fit in it, and compares 32 bits at a time: 49 on a difference, 3 without memory, else the
// disk layer's result. What was written stays written when the compare fails.
std::uint32_t WriteSectorsVerified(std::uint32_t handle, std::uint32_t firstSector,
                                   const void* buffer, std::uint32_t count, bool verify);

// Where WriteClusterRuns puts clusters: cluster n starts at partition sector
// firstDataSector + n * sectorsPerCluster.
struct CLUSTER_RUN_TARGET {
    std::uint32_t handle = 0;
    std::uint32_t firstDataSector = 0;
    std::uint32_t sectorsPerCluster = 1;
    std::uint32_t bytesPerSector = 512;
    bool verify = false;
};

// Writes the used clusters (set bits of `used`) from firstCluster to lastCluster, whose contents
// `data` holds packed one after another in cluster order. A run shorter than 500 clusters
// whose window of 500 clusters from its start holds further runs is written together with them
// in one WriteSectorsVerified of a window buffer (free clusters in it are written as zeros),
// unless a cluster of `excluded` lies in that window; longer runs are written straight from
// `data`. *clusterCount grows by the clusters of `data` written, timer (may be null) runs
// around the writes. 4 for a range outside the map or a missing argument, 3 without memory,
// else the first write's failure (nothing after it is written).
std::uint32_t WriteClusterRuns(std::uint32_t firstCluster, std::uint32_t lastCluster,
                               std::uint32_t* clusterCount, const std::uint8_t* data,
                               STATE_MAP* used, const CLUSTER_RUN_TARGET& target,
                               const std::vector<std::uint32_t>& excluded, CTimer* timer);
