/*
 * Builds the front end's disk model from engine records made by hand and checks which records
 * become entries, how they are numbered and how configurations compare. FakeDisk links the records
 * into the list that DiskInfo::Build walks, so neither a disk nor a started engine is needed. The
 * last test is different: it calls the real snapshot function and depends on the process-wide
 * snapshot being untouched.
 */
#include "frontend/DiskSnapshot.h"

#include "engine/disk/DiskRecords.h"
#include "frontend/model/DiskConfig.h"
#include "frontend/model/ProcessSnapshot.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The defaults let a row stop after the sector count, as the free space and extended rows do.
struct Rec {
    std::uint8_t kind;
    std::uint8_t type;
    std::uint32_t sectors;
    std::uint32_t flags = 0;
    char letter = 0;
    const char* label = "";
};

// One disk of hand-made engine records, linked in the given order.
struct FakeDisk {
    // The records point at di and at one another inside the vector. The vector gets its full size
    // up front and must not grow, and a copied FakeDisk would still point into the original.
    DI di;
    std::vector<PARTITION_INFO> records;
    FakeDisk(const std::vector<Rec>& recs, std::uint32_t diskFlags) : records(recs.size()) {
        di.ulFlags = diskFlags;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            PARTITION_INFO& p = records[i];
            p = PARTITION_INFO{};
            p.pDi = &di;
            p.ucFsKind = recs[i].kind;
            p.ucType = recs[i].type;
            p.NumSects = recs[i].sectors;
            // A quarter of the size counts as used, so 20480 sectors give the 5120 expected below.
            p.ulUsedSects = recs[i].sectors / 4;
            p.ulFlags = recs[i].flags;
            p.DriveLetter = recs[i].letter;
            // The record was zeroed above and the last byte is never written, so a label cut to
            // fit still ends in a null.
            std::strncpy(p.szLabel, recs[i].label, sizeof p.szLabel - 1);
            p.next = i + 1 < recs.size() ? &records[i + 1] : nullptr;
        }
        di.pFirstPi = records.empty() ? nullptr : &records[0];
    }
};

constexpr std::uint32_t W = PI_LETTER_FROM_WINDOWS;

TEST(DiskSnapshotTest, EntriesFollowTheEngineRecords) {
    // Seven records give five entries, because the two of kind 6 are left out. The two logical
    // drives and those two records add up to the extended partition: 63 + 20417 + 63 + 20417 =
    // 40960.
    FakeDisk first({{1, 0x06, 20480, PI_ACTIVE | W, 'C', "SISTEMA"},
                    {3, 0x00, 2048},
                    {5, 0x05, 40960},
                    {6, 0x05, 63},
                    {1, 0x06, 20417, PI_LOGICAL | W, 'D', "DA\nTOS"},
                    {6, 0x05, 63},
                    {9, 0x83, 20417, PI_LOGICAL, 'E'}},
                   DI_FIRST_BIOS_DISK);
    FakeDisk second({{1, 0x16, 8192, PI_ACTIVE | W, 'F'}, {4, 0x07, 4096}, {4, 0x17, 4096}}, 0);
    DiskInfo disk;
    ASSERT_TRUE(disk.Build(first.di, 0));
    ASSERT_EQ(disk.GetPartitionCount(), 5);
    // The extended partition is left out of the sum, since its logical drives are counted
    // themselves, while free space is included. The total is 63362 sectors, and the shift rounds
    // down to 30 MB.
    EXPECT_EQ(disk.GetDiskSizeMB(), (20480u + 2048 + 20417 + 20417) >> 11);
    // Free space and the extended partition get no number and don't use one up, so the first
    // logical drive is 1 although it is entry 3.
    const std::uint32_t nonFree[] = {0, PartitionInfo::kNoNumber, PartitionInfo::kNoNumber, 1, 2};
    const bool logical[] = {false, false, false, true, true};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(disk.GetPartition(i).GetPartitionNumber(), static_cast<std::uint32_t>(i));
        EXPECT_EQ(disk.GetPartition(i).GetNonFreePartNumber(), nonFree[i]) << i;
        EXPECT_EQ(disk.GetPartition(i).GetIsLogical(), logical[i]) << i;
    }
    EXPECT_TRUE(disk.GetPartition(0).GetIsActive());
    EXPECT_EQ(disk.GetPartition(0).GetDriveLetter(), 'C');
    EXPECT_EQ(disk.GetPartition(0).GetVolumeLabel(), "SISTEMA");
    EXPECT_EQ(disk.GetPartition(0).GetSectorsUsed(), 5120u);
    // The line break in the label is replaced, so a label stays on one line.
    EXPECT_EQ(disk.GetPartition(3).GetVolumeLabel(), "DA?TOS");
    EXPECT_EQ(disk.GetPartition(4).GetDriveLetter(), '*') << "letter not from Windows";

    DiskInfo other;
    ASSERT_TRUE(other.Build(second.di, 1));
    // Hidden follows from the type byte: 0x16 and 0x17 are hidden, 0x07 is not. Active needs more
    // than PI_ACTIVE on the record, as the disk must also carry DI_FIRST_BIOS_DISK.
    EXPECT_TRUE(other.GetPartition(0).GetIsHidden());
    EXPECT_FALSE(other.GetPartition(0).GetIsActive()) << "not the first BIOS disk";
    EXPECT_FALSE(other.GetPartition(1).GetIsHidden());
    EXPECT_TRUE(other.GetPartition(2).GetIsHidden());
}

TEST(DiskSnapshotTest, LettersAndEquality) {
    FakeDisk first({{1, 0x06, 20480, W, 'C'}, {3, 0x00, 2048, W, 'G'}}, DI_FIRST_BIOS_DISK);
    DiskConfig a;
    ASSERT_TRUE(a.Resize(1));
    ASSERT_TRUE(a.GetDisk(0).Build(first.di, 0));
    int disk = -1, entry = -1;
    // The search ignores case, and it skips free space even when the record has a letter, as G
    // does here.
    EXPECT_TRUE(a.FindByDriveLetter('c', disk, entry));
    EXPECT_EQ(disk, 0);
    EXPECT_EQ(entry, 0);
    EXPECT_FALSE(a.FindByDriveLetter('G', disk, entry)) << "free space";

    DiskConfig b;
    b.Assign(a);
    // The used sector count takes no part in the comparison, but the volume label does.
    b.GetDisk(0).GetPartition(0).SectorsUsed = 1;
    EXPECT_TRUE(a.Equals(b));
    b.GetDisk(0).GetPartition(0).VolumeLabel = "OTRA";
    EXPECT_FALSE(a.Equals(b));
}

TEST(DiskSnapshotTest, WithoutEngineDisksNothingIsTaken) {
    // The snapshot flag is process-wide, so a test in the same program that takes a snapshot has
    // to clear it again, or this precondition fails.
    ASSERT_FALSE(IsSnapshotTaken());
    EXPECT_FALSE(TakeDiskSnapshot());
    EXPECT_FALSE(IsSnapshotTaken());
    EXPECT_EQ(ProcessSnapshot().GetDiskCount(), 0);
}

} // namespace
