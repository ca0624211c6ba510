// Writing the boot sector through a partition handle: the engine's BPB, the FAT32 backup and both
// FSInfo copies over mkfs.fat volumes inside a disk image, checked by fsck.fat -n and minfo.

#include "engine/fs/fat/FatBootSector.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatEntries.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using FatBootSectorWrite = fattest::FatVolumeOnDisk;

TEST_F(FatBootSectorWrite, Fat32BootBackupAndFsInfoAreCleanForFsck) {
    Build(32);
    auto before = fattest::ReadSectors(where_, 0, 12);
    auto [free, next] = FreeOfFat();
    ASSERT_EQ(fatWriteBootSector(handle_, pi_, &bpb_, nullptr, free, next), 0u);

    auto after = fattest::ReadSectors(where_, 0, 12);
    auto check = fattest::FsckVerbose(where_, dir_ + "/check.img");
    EXPECT_TRUE(check.result.Ok()) << check.result.Describe();
    EXPECT_EQ(check.freeClusters, free);
    EXPECT_EQ(fat::Get32(&after[512 + 488]), free);
    EXPECT_EQ(fat::Get32(&after[512 + 492]), next);
    // The backup boot sector and the FSInfo copy after it are the new ones.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 512, after.begin() + 6 * 512));
    EXPECT_TRUE(std::equal(after.begin() + 512, after.begin() + 1024, after.begin() + 7 * 512));
    // The boot code and the sectors the engine does not own stay as they were.
    EXPECT_TRUE(std::equal(before.begin() + 90, before.begin() + 508, after.begin() + 90));
    EXPECT_TRUE(std::equal(before.begin() + 1024, before.begin() + 3 * 512, after.begin() + 1024));
    auto info = fattest::Minfo(where_);
    EXPECT_EQ(info["disk label"], "\"VOLLABEL   \"");
}

TEST_F(FatBootSectorWrite, Fat16WritesOneSectorAndTakesTheSerialFromDisk) {
    Build(16, "");
    const std::uint32_t onDisk = bpb_.GetSerialNumber();
    bpb_.SetSerialNumber(0);
    auto before = fattest::ReadSectors(where_, 0, 2);
    ASSERT_EQ(fatWriteBootSector(handle_, pi_, &bpb_, nullptr, 0, 0), 0u);
    auto after = fattest::ReadSectors(where_, 0, 2);
    EXPECT_EQ(bpb_.GetSerialNumber(), onDisk);
    EXPECT_EQ(fat::Get32(&after[39]), onDisk);
    EXPECT_TRUE(std::equal(before.begin() + 512, before.end(), after.begin() + 512));
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
    EXPECT_EQ(fattest::Minfo(where_)["disk label"], "\"NO NAME    \"");
}

TEST_F(FatBootSectorWrite, CraftedFsInfoPlacesNeverReachTheBootSectorOrTheFat) {
    Build(32);
    // FSInfo on the boot sector itself, backup beyond the reserved area.
    auto boot = fattest::ReadSectors(where_, 0, 1);
    fat::Put16(&boot[48], 0);
    fat::Put16(&boot[50], 40);
    ASSERT_EQ(bpb_.Parse(boot.data()), 0u);
    auto fatBefore = fattest::ReadSectors(where_, bpb_.GetReservedSectors(), 8);
    ASSERT_EQ(fatWriteBootSector(handle_, pi_, &bpb_, nullptr, 1, 2), 0u);
    auto after = fattest::ReadSectors(where_, 0, 1);
    EXPECT_EQ(fat::Get32(&after[0]) & 0xFFFFFF, fat::Get32(&boot[0]) & 0xFFFFFF);
    EXPECT_EQ(fat::Get32(&after[508]), 0xAA550000u);
    EXPECT_EQ(fattest::ReadSectors(where_, bpb_.GetReservedSectors(), 8), fatBefore);
}

TEST_F(FatBootSectorWrite, AFailedReadWritesNothing) {
    Build(16);
    auto before = fattest::ReadSectors(where_, 0, 1);
    jtLogClose(handle_);
    EXPECT_EQ(fatWriteBootSector(handle_, pi_, &bpb_, nullptr, 0, 0), 21u);
    EXPECT_EQ(fattest::ReadSectors(where_, 0, 1), before);
    ASSERT_EQ(jtLogOpen(pi_, &handle_), 0u);
}

} // namespace
