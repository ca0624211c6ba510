// Limits measured on mkfs.fat volumes: the tables of every cluster size hold the volume's data,
// engine start's resize limits of a FAT partition come from them, and partition types that must
// stay FAT12/16 never offer FAT32 sizes.

#include "engine/Engine.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatGeometry.h"
#include "engine/fs/fat/FatLimits.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

class FatVolumeLimits : public fattest::FatVolumeOnDisk {
protected:
    FAT_FILESYSTEM* Open() {
        FILESYSTEM* fs = nullptr;
        EXPECT_EQ(OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        fs_ = fs;
        auto* fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
        EXPECT_NE(fat, nullptr);
        EXPECT_EQ(fat->Init(), 0u);
        return fat;
    }
    void TearDown() override {
        if (fs_ != nullptr) {
            CloseFileSystem(fs_);
        }
        FatVolumeOnDisk::TearDown();
    }
    FILESYSTEM* fs_ = nullptr;
};

class FatVolumeTables : public FatVolumeLimits {
protected:
    void Check(int bits) {
        Build(bits, "LIMITS", bits == 16 ? 4 : 1);
        FAT_FILESYSTEM* fat = Open();
        FAT_LIMITS limits;
        ASSERT_EQ(GetGeometryLimits(fat, &limits, false, 0, true), 0u);
        const FAT_LIMIT_TABLES& t = limits.GetTables();
        FAT_BPB_INFO* bpb = fat->GetBpb();
        const std::uint32_t k0 = bpb->GetSectorsPerCluster();
        const std::uint32_t i0 = k0 == 4 ? 2 : 0;
        // At the present cluster size every used cluster is needed (the FAT32 root too).
        EXPECT_EQ(t.clustersNeeded[i0], fat->CountUsedClusters());
        bool someFat16 = false, someFat32 = false;
        for (std::uint32_t i = 0; i < 7; ++i) {
            const std::uint32_t k = 1u << i;
            if (t.fat16Min[i] != 0) {
                someFat16 = true;
                EXPECT_LE(t.fat16Min[i], t.fat16Max[i]);
                const FAT_GEOMETRY g = CalcFatGeometry(1, 512, t.fat16Min[i], k, 0, 2, 512, false);
                EXPECT_GE(g.clusters, t.clustersNeeded[i]) << i;
                const FAT_GEOMETRY top =
                    CalcFatGeometry(1, 512, t.fat16Max[i], k, 0, 2, 512, false);
                EXPECT_LE(top.clusters, 0xFFF4u) << i;
                EXPECT_EQ(t.fat16Min[i] % pi_->ulSectsPerCyl,
                          pi_->ulCylOffset % pi_->ulSectsPerCyl);
            }
            if (t.fat32Min[i] != 0) {
                someFat32 = true;
                EXPECT_LE(t.fat32Min[i], t.fat32Max[i]);
                const FAT_GEOMETRY g = CalcFatGeometry(32, 512, t.fat32Min[i], k, 0, 2, 0, true);
                EXPECT_GE(g.clusters, t.clustersNeeded[i]) << i;
            }
        }
        EXPECT_TRUE(someFat16);
        EXPECT_TRUE(someFat32); // with small clusters FAT32 fits this partition too
        EXPECT_EQ(limits.GetFatType(), bits == 32 ? 3 : 2);
        EXPECT_FALSE(limits.IsChanged());
        // File by file from the directory tree: the same clusters at the present size, give or
        // take the fixed root directory of FAT16, and no fewer at any other size.
        FAT_LIMITS walked;
        ASSERT_EQ(GetGeometryLimits(fat, &walked, true, 0, true), 0u);
        const FAT_LIMIT_TABLES& w = walked.GetTables();
        EXPECT_GE(w.clustersNeeded[i0], t.clustersNeeded[i0]);
        EXPECT_LE(w.clustersNeeded[i0], t.clustersNeeded[i0] + bpb->GetRootDirSectors() / k0 + 1);
        for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
            EXPECT_GE(w.clustersNeeded[i] * (1ull << i), w.dataBytes[i] / 512) << i;
            EXPECT_EQ(w.slackBytes[i] + w.dataBytes[i], w.clustersNeeded[i] * (512ull << i)) << i;
        }
        EXPECT_EQ(GetGeometryLimits(fat, nullptr, false, 0, true), 4u);
    }
};

TEST_F(FatVolumeTables, Fat16HoldsTheDataAtEveryClusterSize) {
    Check(16);
}

TEST_F(FatVolumeTables, Fat32HoldsTheDataAtEveryClusterSize) {
    Check(32);
}

TEST_F(FatVolumeLimits, ALoopingChainEndsTheMeasure) {
    Build(16, "LOOP", 4);
    FAT_FILESYSTEM* fat = Open();
    FAT_BPB_INFO* bpb = fat->GetBpb();
    // A chain of at least three clusters whose last link turns back to its second cluster.
    std::uint32_t head = 0;
    for (std::uint32_t c = 2; c <= bpb->GetLastCluster() && head == 0; ++c) {
        const std::uint32_t second = bpb->GetNextCluster(c);
        if (second >= 2 && second <= bpb->GetLastCluster() && bpb->GetNextCluster(second) >= 2 &&
            bpb->GetNextCluster(second) <= bpb->GetLastCluster()) {
            head = c;
        }
    }
    ASSERT_NE(head, 0u);
    const std::uint32_t second = bpb->GetNextCluster(head);
    std::uint32_t last = second;
    while (bpb->GetNextCluster(last) >= 2 && bpb->GetNextCluster(last) <= bpb->GetLastCluster()) {
        last = bpb->GetNextCluster(last);
    }
    bpb->SetNextCluster(last, second, false);
    FAT_LIMITS limits;
    EXPECT_EQ(GetGeometryLimits(fat, &limits, false, 0, true), FAT_BAD_CHAIN_LINK);
}

TEST_F(FatVolumeLimits, UtilityPartitionsOfferNoFat32) {
    Build(16, "UTIL", 4);
    FAT_FILESYSTEM* fat = Open();
    pi_->ucType = 0x12;
    FAT_LIMITS limits;
    ASSERT_EQ(GetGeometryLimits(fat, &limits, false, 0, false), 0u);
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        EXPECT_EQ(limits.GetTables().fat32Min[i], 0u);
        EXPECT_EQ(limits.GetTables().fat32Max[i], 0u);
    }
}

TEST_F(FatVolumeLimits, EngineStartGivesFatLimitsWithMoveRoom) {
    Build(16, "ENGINE", 4);
    PARTITION_LIMITS* raw = nullptr;
    ASSERT_EQ(enGetResizeLimits(pi_, &raw, 0), 0u);
    std::unique_ptr<PARTITION_LIMITS> limits(raw);
    auto* fat = dynamic_cast<FAT_LIMITS*>(raw);
    ASSERT_NE(fat, nullptr);
    EXPECT_LE(fat->GetMinSize(), pi_->NumSects);
    EXPECT_GE(fat->GetMaxSize(), fat->GetMinSize());
    MOVE_INFO room;
    ASSERT_EQ(enGetMoveInfo(pi_, &room), 0u);
    EXPECT_EQ(fat->GetMinStart(), pi_->StartSect - room.before);
    EXPECT_EQ(fat->GetMaxStart(), pi_->StartSect + room.after);
    EXPECT_FALSE(fat->IsChanged());
    // The file system was given back.
    EXPECT_EQ(pi_->pFileSystem, nullptr);
}

} // namespace
