// Resize limits of plain partitions and of FAT volumes: anchors, clamping and cylinder rounding
// that never leaves the range, and the rules that tie a FAT volume's size, cluster size, type
// and root directory together.

#include "engine/fs/PartitionLimits.h"

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatLimits.h"
#include "engine/partitions/EnginePrefs.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kCyl = 16065; // 255 heads x 63 sectors

PARTITION_INFO MakePi(std::uint32_t start, std::uint32_t size, std::uint8_t kind = FSK_FAT,
                      std::uint8_t type = 0x06) {
    PARTITION_INFO pi{};
    pi.StartSect = start;
    pi.NumSects = size;
    pi.ulSectsPerCyl = kCyl;
    pi.ulCylOffset = 0;
    pi.ulMaxSects = 0xFFFFFFFFu;
    pi.ucFsKind = kind;
    pi.ucType = type;
    return pi;
}

TEST(PartitionLimits, AnchorsMoveRangeAndClamping) {
    PARTITION_INFO pi = MakePi(10 * kCyl, 20 * kCyl);
    PARTITION_LIMITS l;
    l.Init(&pi, 5 * kCyl, 40 * kCyl, 20 * kCyl);
    EXPECT_FALSE(l.IsChanged());
    l.SetMoveRange(3 * kCyl, 7 * kCyl);
    EXPECT_EQ(l.GetMinStart(), 7 * kCyl);
    EXPECT_EQ(l.GetMaxStart(), 17 * kCyl);
    EXPECT_EQ(l.GetEnd(), 30 * kCyl);

    l.SetSize(100 * kCyl, false);
    EXPECT_EQ(l.GetNewSize(), 40 * kCyl);
    l.SetSize(1, false);
    EXPECT_EQ(l.GetNewSize(), 5 * kCyl);
    EXPECT_EQ(l.GetNewStart(), 10 * kCyl); // the start stays with anchor left

    // Anchor right: the end stays, the start follows the size.
    l.SetAnchorRight();
    EXPECT_EQ(l.GetMinSize(), 30 * kCyl - 17 * kCyl);
    EXPECT_EQ(l.GetMaxSize(), 30 * kCyl - 7 * kCyl);
    l.SetSize(15 * kCyl, false);
    EXPECT_EQ(l.GetNewStart() + l.GetNewSize(), 30 * kCyl);
    EXPECT_TRUE(l.IsChanged());
}

TEST(PartitionLimits, CylinderRoundingStaysInsideTheRange) {
    PARTITION_INFO pi = MakePi(63, 10 * kCyl);
    pi.ulCylOffset = kCyl - 63; // the first cylinder loses its first track
    struct Case {
        std::uint32_t min, max, asked, expected;
    } cases[] = {
        // Nearest cylinder end: below half rounds down, from half up.
        {1000, 20 * kCyl, 5 * kCyl + 100, 5 * kCyl - 63},
        {1000, 20 * kCyl, 5 * kCyl - 63 + kCyl / 2, 5 * kCyl - 63},
        {1000, 20 * kCyl, 5 * kCyl - 63 + kCyl / 2 + 1, 6 * kCyl - 63},
        // Above the maximum: the maximum, rounded, but never beyond it.
        {1000, 8 * kCyl - 63 + kCyl - 10, 50 * kCyl, 8 * kCyl - 63},
        {1000, 8 * kCyl, 50 * kCyl, 8 * kCyl - 63},
        // A range without a cylinder end inside keeps the bound itself.
        {3 * kCyl, 3 * kCyl + 100, 3 * kCyl + 50, 3 * kCyl},
        // Below the minimum: the next cylinder end inside the range.
        {4 * kCyl, 9 * kCyl, 1, 5 * kCyl - 63},
    };
    for (const Case& c : cases) {
        PARTITION_LIMITS l;
        l.Init(&pi, c.min, c.max, 10 * kCyl);
        l.SetSize(c.asked, true);
        EXPECT_EQ(l.GetNewSize(), c.expected) << c.asked;
        EXPECT_GE(l.GetNewSize(), c.min);
        EXPECT_LE(l.GetNewSize(), c.max);
    }
}

TEST(PartitionLimits, WithoutPartitionNothingChanges) {
    PARTITION_LIMITS l;
    l.SetSize(1234, true);
    EXPECT_EQ(l.GetNewSize(), 0u);
    FAT_LIMITS f;
    f.SetSize(1234, true);
    EXPECT_EQ(f.GetNewSize(), 0u);
    EXPECT_EQ(f.Init(nullptr, 0, 1, 512, 0, 512, 0, 1, nullptr, false), 4u);
}

// Tables of a measured volume: FAT12/16 from 512-byte to 64 KB clusters, FAT32 from 4 KB up.
FAT_LIMIT_TABLES Fat16Tables() {
    FAT_LIMIT_TABLES t;
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        t.fat16Min[i] = (10000u << i) / 4;
        t.fat16Max[i] = 70000u << i;
        if (i >= 3) {
            t.fat32Min[i] = 600000u << (i - 3);
            t.fat32Max[i] = 4000000u << (i - 3);
        }
    }
    return t;
}

struct FatLimitsTest : ::testing::Test {
    void SetUp() override {
        g_EngineSwitches = &switches;
        EnginePrefs = &prefs;
    }
    void TearDown() override {
        g_EngineSwitches = nullptr;
        EnginePrefs = nullptr;
    }
    ENGINE_SWITCHES switches;
    ENGINE_PREFS prefs;
};

TEST_F(FatLimitsTest, FreshLimitsAndRootEntries) {
    PARTITION_INFO pi = MakePi(63, 300000);
    pi.ulSectsPerCyl = 0;
    FAT_LIMIT_TABLES t = Fat16Tables();
    struct Case {
        std::uint32_t inUse, min, max;
    } cases[] = {{512, 512, 1024}, {600, 608, 1024}, {1100, 1104, 1104}};
    for (const Case& c : cases) {
        FAT_LIMITS l;
        ASSERT_EQ(l.Init(&t, 300000, 8, 512, c.inUse, 512, 600, 1, &pi, false), 0u);
        EXPECT_EQ(l.MinRootEntries(), c.min);
        EXPECT_EQ(l.MaxRootEntries(), c.max);
        EXPECT_FALSE(l.IsChanged());
        EXPECT_EQ(l.GetClusterSize(), 4096u);
        EXPECT_EQ(l.GetFatType(), 2u);
        EXPECT_EQ(l.GetRootEntries(), 512u);
    }
}

TEST_F(FatLimitsTest, The64KColumnNeedsThePreferenceOrSuchAVolume) {
    PARTITION_INFO pi = MakePi(63, 300000);
    FAT_LIMIT_TABLES t = Fat16Tables();
    FAT_LIMITS plain;
    ASSERT_EQ(plain.Init(&t, 300000, 64, 512, 3, 512, 600, 1, &pi, false), 0u);
    EXPECT_EQ(plain.GetTables().fat16Max[7], 0u);
    EXPECT_EQ(plain.GetTables().fat32Max[7], 0u);
    EXPECT_EQ(plain.GetMaxSize(), t.fat16Max[6]);

    prefs.flags = PREFS_ALLOW_64K_CLUSTERS;
    FAT_LIMITS allowed;
    ASSERT_EQ(allowed.Init(&t, 300000, 64, 512, 3, 512, 600, 1, &pi, false), 0u);
    EXPECT_EQ(allowed.GetTables().fat16Max[7], t.fat16Max[7]);
    prefs.flags = 0;
    FAT_LIMITS big;
    ASSERT_EQ(big.Init(&t, 300000, 128, 512, 3, 512, 600, 1, &pi, true), 0u);
    EXPECT_EQ(big.GetTables().fat16Max[7], t.fat16Max[7]);
}

TEST_F(FatLimitsTest, SizeChoosesClusterSizeAndType) {
    PARTITION_INFO pi = MakePi(63, 300000);
    pi.ulSectsPerCyl = 0;
    FAT_LIMIT_TABLES t = Fat16Tables();
    FAT_LIMITS l;
    ASSERT_EQ(l.Init(&t, 300000, 8, 512, 3, 512, 600, 1, &pi, false), 0u);
    // 200000 sectors fit 2 KB clusters (max 256000), the first in the FAT16 order.
    l.SetSize(200000, false);
    EXPECT_EQ(l.GetNewSize(), 200000u);
    EXPECT_EQ(l.GetClusterSize(), 2048u);
    EXPECT_TRUE(l.IsChanged());
    // A cluster size whose range misses the size moves the size to the range's nearer end.
    l.SetClusterSize(1024);
    EXPECT_EQ(l.GetClusterSize(), 1024u);
    EXPECT_EQ(l.GetNewSize(), 140000u);
    // An impossible cluster size is refused.
    l.SetClusterSize(512 * 3);
    EXPECT_EQ(l.GetClusterSize(), 1024u);

    // FAT32 at a size of the 8 KB range takes 8 KB clusters, or 4 KB with F4K.
    l.SetFatType(3);
    EXPECT_EQ(l.GetFatType(), 3u);
    EXPECT_EQ(l.GetRootEntries(), 0u);
    EXPECT_EQ(l.GetNewSize(), 600000u);
    EXPECT_EQ(l.GetClusterSize(), 4096u);
    FAT_LIMITS f;
    PARTITION_INFO pi32 = MakePi(63, 5000000, FSK_FAT32, 0x0C);
    pi32.ulSectsPerCyl = 0;
    ASSERT_EQ(f.Init(&t, 5000000, 8, 512, 3, 0, 600, 32, &pi32, false), 0u);
    EXPECT_EQ(f.GetFatType(), 3u);
    f.SetSize(6000000, false);
    EXPECT_EQ(f.GetClusterSize(), 8192u);
    switches.SetSupported(SwitchId("F4K"), true);
    switches.SetArguments({"Z:\\TEMPRA9X.EXE", "/F4K"});
    ASSERT_TRUE(switches.IsSet(SwitchId("F4K")));
    f.SetSize(6100000, false);
    EXPECT_EQ(f.GetClusterSize(), 4096u);
}

} // namespace
