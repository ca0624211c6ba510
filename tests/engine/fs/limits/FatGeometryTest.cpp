// New FAT geometries for sizes across the FAT12/16/32 boundaries: a volume written by hand with
// the calculator's layout must pass fsck.fat -n and read in mtools, and come close to what
// mkfs.fat lays out for the same size and cluster size.

#include "engine/fs/fat/FatGeometry.h"

#include "engine/fs/fat/FatBpbInfo.h"
#include "tests/engine/fs/fat/FatTestSupport.h"
#include "tests/engine/fs/limits/FatVolumeWriter.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(FatGeometry, FatSectorsForEachType) {
    EXPECT_EQ(FatSectorsFor(2000, 512, false), 6u); // FAT12: 2000 + 3 + 1002 bytes
    EXPECT_EQ(FatSectorsFor(4085, 512, false), 12u);
    EXPECT_EQ(FatSectorsFor(4086, 512, false), 16u); // FAT16: 2 x 4088 bytes
    EXPECT_EQ(FatSectorsFor(0xFFF4, 512, false), 256u);
    EXPECT_EQ(FatSectorsFor(65537, 512, true), 514u); // FAT32: one sector more than needed
}

struct GeometryCase {
    std::uint32_t total, sectorsPerCluster, reserved;
    bool fat32;
    int fatBits;         // what the record must say
    bool mkfsToo = true; // mkfs.fat makes the same size (it refuses the FAT12 top)
};

class FatGeometryVolumes : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(FatGeometryVolumes, PassFsckAndMtools) {
    const GeometryCase c = GetParam();
    FAT_BPB_INFO bpb;
    ASSERT_EQ(
        SetNewGeometry(&bpb, c.reserved, 512, c.total, c.sectorsPerCluster, 0, 2, 100, c.fat32),
        0u);
    EXPECT_EQ(bpb.GetFatType(), c.fatBits == 12 ? 1 : c.fatBits == 16 ? 2 : 3);
    EXPECT_NE(bpb.GetClusterCount(), 4085u);
    const FAT_GEOMETRY g =
        CalcFatGeometry(c.reserved, 512, c.total, c.sectorsPerCluster, 0, 2, 512, c.fat32);
    EXPECT_EQ(g.sectorsPerFat, bpb.GetSectorsPerFat());
    EXPECT_EQ(g.systemSectors, bpb.GetFirstDataSector());
    if (!c.fat32) {
        EXPECT_GE(g.rootEntries, 512u); // 100 asked, 512 at least
        EXPECT_LE(g.rootEntries, 1536u);
    }
    // The FAT addresses every cluster of the record.
    const std::uint64_t entries = std::uint64_t{bpb.GetSectorsPerFat()} * 512 * 8 / c.fatBits;
    EXPECT_GE(entries, std::uint64_t{bpb.GetClusterCount()} + 2);

    const std::string dir = jttest::MakeTempDir();
    jtfix::Extent ours{dir + "/ours.img", 0, c.total};
    jtfix::CreateSparseFile(ours.image, ours.Bytes());
    limitstest::WriteEmptyVolume(ours, g, c.fatBits);
    auto check = fattest::FsckVerbose(ours, dir + "/check.img");
    EXPECT_TRUE(check.result.Ok()) << check.result.Describe();
    EXPECT_EQ(check.fatBits, c.fatBits) << check.result.out;
    EXPECT_EQ(check.clusters, bpb.GetClusterCount()) << check.result.out;
    jtfix::PutFatFiles(ours, {{"SUB/FILE.TXT", std::string(5000, 'g')}});
    EXPECT_EQ(jtfix::FatRead(ours, "/SUB/FILE.TXT"), std::string(5000, 'g'));
    EXPECT_TRUE(jtfix::FsckFat(ours).Ok());

    // mkfs.fat on the same size and cluster size: the same FAT type and nearly the same
    // number of clusters.
    if (!c.mkfsToo) {
        return;
    }
    jtfix::Extent theirs{dir + "/theirs.img", 0, c.total};
    jtfix::CreateSparseFile(theirs.image, theirs.Bytes());
    jtfix::FatOptions options;
    options.fatBits = c.fatBits;
    options.sectorsPerCluster = static_cast<int>(c.sectorsPerCluster);
    options.hiddenSectors = 0;
    options.extraArgs = {"-r", "512", "-a"};
    jtfix::MakeFat(theirs, options);
    auto mkfs = fattest::FsckVerbose(theirs, dir + "/check2.img");
    ASSERT_TRUE(mkfs.result.Ok()) << mkfs.result.Describe();
    EXPECT_EQ(mkfs.fatBits, c.fatBits);
    EXPECT_NEAR(static_cast<double>(check.clusters), static_cast<double>(mkfs.clusters),
                std::max(4.0, mkfs.clusters * 0.005));
}

INSTANTIATE_TEST_SUITE_P(
    AcrossBoundaries, FatGeometryVolumes,
    ::testing::Values(GeometryCase{8000, 4, 1, false, 12},         // small FAT12
                      GeometryCase{16397, 4, 1, false, 12, false}, // would be exactly 4085
                      GeometryCase{16600, 4, 1, false, 16},        // just above FAT12
                      GeometryCase{204800, 4, 1, false, 16},       // 100 MB
                      GeometryCase{4000000, 64, 1, false, 16},     // near the FAT16 top
                      GeometryCase{540000, 8, 32, true, 32},       // just above the FAT32 floor
                      GeometryCase{2097152, 8, 32, true, 32},      // 1 GB
                      GeometryCase{1048576, 1, 32, true, 32}));    // 512-byte clusters

TEST(FatGeometry, ExactlyFourThousandEightyFiveClustersIsNeverMade) {
    // Every total around the FAT12 top gives 4084 clusters or fewer as FAT12, or FAT16.
    for (std::uint32_t total = 16380; total < 16420; ++total) {
        FAT_BPB_INFO bpb;
        const std::uint32_t ret = SetNewGeometry(&bpb, 1, 512, total, 4, 0, 2, 512, false);
        EXPECT_NE(bpb.GetClusterCount(), 4085u) << total;
        if (ret == 0 && bpb.GetFatType() == 1) {
            EXPECT_LE(bpb.GetClusterCount(), 4084u) << total;
        }
    }
}

TEST(FatGeometry, ImpossibleGeometriesAreRefused) {
    FAT_BPB_INFO bpb;
    // FAT32 with too few clusters.
    EXPECT_EQ(SetNewGeometry(&bpb, 32, 512, 200000, 8, 0, 2, 0, true), FAT_TYPE_MISMATCH);
    // FAT16 with more clusters than it can address.
    const std::uint32_t big = SetNewGeometry(&bpb, 1, 512, 4194304, 32, 0, 2, 512, false);
    EXPECT_TRUE(big == FAT_TOO_MANY_CLUSTERS || big == FAT_TOO_MANY_ROOT_ENTRIES) << big;
    EXPECT_EQ(SetNewGeometry(&bpb, 1, 512, 204800, 4, 0, 2, 2048, false),
              FAT_TOO_MANY_ROOT_ENTRIES);
    EXPECT_EQ(SetNewGeometry(nullptr, 1, 512, 204800, 4, 0, 2, 512, false), 4u);
    // FAT32 with 32 KB clusters takes 8,388,608 clusters; with 4 KB clusters not above 2,097,152.
    EXPECT_EQ(SetNewGeometry(&bpb, 32, 512, 500000000, 64, 0, 2, 0, true), 0u);
    EXPECT_GT(bpb.GetClusterCount(), 0x200000u);
    EXPECT_EQ(SetNewGeometry(&bpb, 32, 512, 20000000, 8, 0, 2, 0, true), FAT_TYPE_MISMATCH);
}

TEST(FatGeometry, PhaseBasePlacesTheDataArea) {
    for (std::uint32_t phase : {1u, 5u, 7u}) {
        const FAT_GEOMETRY g = CalcFatGeometry(32, 512, 2097152, 8, phase, 2, 0, true);
        EXPECT_EQ(g.systemSectors % 8, phase % 8);
        EXPECT_EQ(g.systemSectors, g.reservedSectors + 2 * g.sectorsPerFat);
    }
}

} // namespace
