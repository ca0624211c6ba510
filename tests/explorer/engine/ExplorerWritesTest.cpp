// The explorer build's own write operations on a FAT16 volume made by mkfs.fat: verified sector
// writes, used clusters scattered from packed data with and without coalescing windows, and a
// resize through the partition that fsck.fat finds clean.

#include "explorer/engine/ExplorerWrites.h"

#include "engine/fs/StateMap.h"
#include "engine/services/Timing.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

class ExplorerWrites : public fattest::FatVolumeOnDisk {
protected:
    void SetUp() override {
        FatVolumeOnDisk::SetUp();
        Build(16);
    }
    // A sector's worth of bytes that tell sector and seed apart.
    static std::vector<std::uint8_t> Filled(std::size_t sectors, unsigned seed) {
        std::vector<std::uint8_t> bytes(sectors * 512);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i / 512 * 7 + i * 13 + seed);
        return bytes;
    }
};

TEST_F(ExplorerWrites, VerifiedSectorWritesLandOnTheDisk) {
    const std::uint32_t first = where_.sectors - 64;
    const auto bytes = Filled(40, 1);
    for (bool verify : {false, true}) {
        const auto b = Filled(40, verify ? 2 : 3);
        ASSERT_EQ(WriteSectorsVerified(handle_, first, b.data(), 40, verify), 0u);
        EXPECT_EQ(fattest::ReadSectors(where_, first, 40), b);
    }
    EXPECT_EQ(WriteSectorsVerified(handle_, first, nullptr, 1, true), 4u);
    // Beyond the partition: the disk layer's refusal, nothing written.
    EXPECT_NE(WriteSectorsVerified(handle_, where_.sectors, bytes.data(), 1, true), 0u);
}

TEST_F(ExplorerWrites, ClusterRunsGoWhereTheMapSaysInWindowsOrStraight) {
    // Clusters of 4 sectors from a data start of 200: short runs within 500 clusters (one
    // window), a run of 600 (straight), then a short run whose window holds an excluded cluster.
    constexpr std::uint32_t kSpc = 4, kData = 200, kClusters = 2000;
    STATE_MAP used;
    ASSERT_EQ(used.Create(kClusters, false), 0u);
    used.SetRange(10, 3);
    used.SetRange(20, 1);
    used.SetRange(400, 2);
    used.SetRange(700, 600);
    used.SetRange(1400, 2);
    used.SetRange(1450, 1);
    const std::uint32_t setCount = 3 + 1 + 2 + 600 + 2 + 1;
    const auto packed = Filled(std::size_t{setCount} * kSpc, 9);
    // What stood there before: a gap outside every window keeps it.
    const auto before = fattest::ReadSectors(where_, kData, std::size_t{kClusters} * kSpc);
    _CTimingManager manager;
    CTimer* timer = manager.CreateTimer("runs", 1);
    CLUSTER_RUN_TARGET target;
    target.handle = handle_;
    target.firstDataSector = kData;
    target.sectorsPerCluster = kSpc;
    target.verify = true;
    std::uint32_t count = 0;
    ASSERT_EQ(
        WriteClusterRuns(0, kClusters - 1, &count, packed.data(), &used, target, {1420}, timer),
        0u);
    EXPECT_EQ(count, setCount);
    EXPECT_GE(timer->RunCount(), 4u) << "each write is timed";

    const auto after = fattest::ReadSectors(where_, kData, std::size_t{kClusters} * kSpc);
    const std::size_t clusterBytes = kSpc * 512;
    std::size_t next = 0;
    for (std::uint32_t c = 0; c < kClusters; ++c) {
        const auto at = after.begin() + static_cast<std::ptrdiff_t>(c * clusterBytes);
        if (used.IsSet(c)) {
            EXPECT_TRUE(std::equal(at, at + clusterBytes,
                                   packed.begin() + static_cast<std::ptrdiff_t>(next)))
                << "cluster " << c;
            next += clusterBytes;
            continue;
        }
        // Free clusters inside the first window (10 to 401) are written as zeros; others keep.
        const bool inWindow = c > 12 && c < 400;
        const auto old = before.begin() + static_cast<std::ptrdiff_t>(c * clusterBytes);
        if (inWindow)
            EXPECT_TRUE(std::all_of(at, at + clusterBytes, [](std::uint8_t b) { return b == 0; }))
                << "cluster " << c;
        else
            EXPECT_TRUE(std::equal(at, at + clusterBytes, old)) << "cluster " << c;
    }
    EXPECT_EQ(next, packed.size());

    std::uint32_t none = 0;
    EXPECT_EQ(WriteClusterRuns(5, kClusters, &none, packed.data(), &used, target, {}, nullptr), 4u);
    EXPECT_EQ(WriteClusterRuns(5, 4, &none, packed.data(), &used, target, {}, nullptr), 4u);
    EXPECT_EQ(none, 0u);
}

TEST_F(ExplorerWrites, AResizeThroughThePartitionLeavesACleanSmallerVolume) {
    const std::uint32_t smaller = where_.sectors - 2 * jtfix::kCylinderSectors;
    ASSERT_EQ(ResizeFileSystemOf(pi_, 0, smaller, nullptr, nullptr), 0u);
    EXPECT_EQ(pi_->NumSects, smaller);
    where_.sectors = smaller;
    const jtfix::ToolResult fsck = jtfix::FsckFat(where_);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
    EXPECT_EQ(jtfix::FatRead(where_, "/A/B.TXT"), std::string(9000, 'x'));
    EXPECT_EQ(ResizeFileSystemOf(nullptr, 0, smaller, nullptr, nullptr), 4u);
}

} // namespace
