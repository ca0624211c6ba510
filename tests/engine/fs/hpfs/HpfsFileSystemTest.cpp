// HPFS_FILESYSTEM on volumes made by the test-only writer, checked against its dump.
#include "engine/disk/SectorList.h"
#include "engine/partitions/FsMoreServices.h"
#include "tests/engine/fs/hpfs/HpfsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using hpfstest::Dump;

// Runs the bitmap, free-run, bad-sector, copy, label and boot-field operations of the HPFS class
// on volumes built for the case at hand, and compares the results with a dump that a separate tool
// takes from the image. A test builds a volume, calls fs_ and then takes a new Dump, because an
// earlier one is a snapshot that does not follow later writes. Where a call must change nothing,
// the raw bytes of the partition are compared before and after. Tests with several volumes call
// TearDown themselves between rounds. The last test swaps the image for a disk double that can
// refuse a sector.
class HpfsFs : public hpfstest::HpfsVolume {};

// Gives the set bits as ascending {first, count} runs, the form UsedWithoutBad returns too, so the
// two vectors compare directly. Bits 3, 4 and 9 give {3, 2} and {9, 1}.
std::vector<std::pair<std::uint32_t, std::uint32_t>> SetRuns(STATE_MAP& map) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    const std::uint32_t total = map.ValidBits();
    std::uint32_t b = map.GetNextSet(0);
    while (b != kStateMapNone) {
        std::uint32_t e = map.GetNextClear(b);
        // A run that reaches the last bit has no clear bit after it, so it ends at the bit count.
        if (e == kStateMapNone)
            e = total;
        runs.push_back({b, e - b});
        if (e >= total)
            break;
        b = map.GetNextSet(e);
    }
    return runs;
}

// The dump's used runs without its bad sectors.
std::vector<std::pair<std::uint32_t, std::uint32_t>> UsedWithoutBad(const Dump& d) {
    // One flag per sector lets a bad sector split a run: used 90:20 with bad 100 to 102 gives {90,
    // 10} and {103, 7}.
    std::vector<bool> used(d.total);
    for (const auto& [first, n] : d.used)
        for (std::uint32_t s = first; s < first + n; ++s)
            used[s] = true;
    // The writer can record a bad sector past the end of the volume, and such a sector has no flag
    // here.
    for (std::uint32_t s : d.bad)
        if (s < d.total)
            used[s] = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::uint32_t s = 0; s < d.total;) {
        if (!used[s]) {
            ++s;
            continue;
        }
        std::uint32_t e = s;
        while (e < d.total && used[e])
            ++e;
        runs.push_back({s, e - s});
        s = e;
    }
    return runs;
}

// A list of count sectors from first.
struct ListOf : SECT_LIST {
    // A constructor cannot hold a fatal gtest assertion, so a failed AddRange is reported and the
    // test goes on.
    ListOf(std::uint32_t first, std::uint32_t count) { EXPECT_EQ(AddRange(first, count), 0u); }
};

TEST_F(HpfsFs, BitmapIsTheWritersUsedSectorsWithoutTheBadOnes) {
    struct Case {
        std::uint32_t sectors;
        std::vector<std::string> options;
    };
    // One bitmap covers 0x4000 sectors. The three sizes fill one exactly, need a second for a
    // single sector, and need 513 for 0x800010. In the last case the used run 0x7FFF00:0x110
    // crosses into the final bitmap and ends with the volume.
    const std::vector<Case> cases = {
        {0x4000, {"--bad", "100:3", "--byte", "200:0xFE", "--used", "300:20"}},
        {0x4001, {"--bad", "5000", "--byte", "0x4000:0xFE"}},
        {0x800010,
         {"--bad-count-first", "600", "--used", "0x7FFF00:0x110", "--byte", "0x400000:0xFE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        BuildHpfs(c.sectors, c.options);
        const Dump d = Dumped();
        ASSERT_EQ(d.total, c.sectors);
        EXPECT_EQ(d.bitmaps, (c.sectors + 0x3FFF) / 0x4000);
        STATE_MAP* raw = nullptr;
        ASSERT_EQ(fs_->GenerateBitmap(&raw, GB_STRUCTURES | GB_FILE_DATA), 0u);
        // The caller owns the map that GenerateBitmap hands out.
        std::unique_ptr<STATE_MAP> map(raw);
        EXPECT_EQ(map->ValidBits(), c.sectors);
        EXPECT_EQ(map->ulSectsPerBit, 1u);
        EXPECT_EQ(map->ulTotalUnits, c.sectors);
        // This mark and the next are the size of the volume, not the position of the last set bit.
        EXPECT_EQ(map->ulLastUsedUnit, c.sectors);
        EXPECT_EQ(map->ulEndOfSystemArea, c.sectors);
        EXPECT_EQ(SetRuns(*map), UsedWithoutBad(d));
        // With an empty list the loop below would pass without checking anything.
        EXPECT_FALSE(d.bad.empty());
        for (std::uint32_t s : d.bad)
            EXPECT_TRUE(d.IsUsed(s)) << s; // the bitmap holds them; the map does not
        // Ends the engine and the file system object before the next round builds a new image.
        // gtest calls TearDown once more after the last round, so it has to work on a fixture
        // already torn down.
        TearDown();
    }
}

TEST_F(HpfsFs, ByteFeMarksOnlyItsFirstSectorAndTheSecondBitmapOneSector) {
    // A bitmap bit of 1 means free, and the lowest bit stands for the first sector of the byte:
    // 0xFE at 200 leaves 200 used and 201 to 207 free.
    BuildHpfs(0x4001, {"--byte", "200:0xFE"});
    STATE_MAP* raw = nullptr;
    ASSERT_EQ(fs_->GenerateBitmap(&raw, 0), 0u);
    std::unique_ptr<STATE_MAP> map(raw);
    EXPECT_TRUE(map->IsSet(200));
    for (std::uint32_t s = 201; s < 208; ++s)
        EXPECT_FALSE(map->IsSet(s)) << s;
    EXPECT_FALSE(map->IsSet(0x4000)); // the one sector the second bitmap covers is free
    std::uint32_t first = 0;
    // 0x4000 is the last sector, so one of the five is marked. A start at 0x4001 is refused
    // instead of being cut to nothing.
    ASSERT_EQ(fs_->MarkUsed(0x4000, 5), 0u); // cut at the end
    EXPECT_TRUE(Dumped().IsUsed(0x4000));
    EXPECT_EQ(fs_->MarkUsed(0x4001, 1), HPFS_BEYOND_VOLUME);
    // A request for zero sectors is answered as if none were free, not as a success.
    EXPECT_EQ(fs_->FindFreeSectors(&first, 0), HPFS_NO_FREE_SECTORS);
}

TEST_F(HpfsFs, FiveHundredTwelfthBadSectorLinksASecondBlock) {
    BuildHpfs(0x4000, {});
    // A block of the bad-sector chain has 2048 bytes: a link of 4 bytes and 511 entries of 4
    // bytes. Sectors 1000 to 1510 fill the first block exactly. AddBadSectors takes sectors
    // relative to the partition.
    ListOf first(1000, 511);
    ASSERT_EQ(fs_->AddBadSectors(&first), 0u);
    Dump d = Dumped();
    EXPECT_EQ(d.count, 511u);
    ASSERT_EQ(d.chain.size(), 1u);
    EXPECT_EQ(d.bad.size(), 511u);
    EXPECT_TRUE(d.IsUsed(1510));
    const std::uint32_t firstBlock = d.chain[0];
    const std::uint32_t freeBefore = d.free;

    ListOf one(2000, 1);
    ASSERT_EQ(fs_->AddBadSectors(&one), 0u);
    d = Dumped();
    EXPECT_EQ(d.count, 512u);
    ASSERT_EQ(d.chain.size(), 2u);
    EXPECT_EQ(d.chain[0], firstBlock);
    EXPECT_EQ(d.bad.back(), 2000u);
    for (std::uint32_t s = d.chain[1]; s < d.chain[1] + 4; ++s)
        EXPECT_TRUE(d.IsUsed(s)) << s;
    // One sector for the new bad entry and four for the block that holds it.
    EXPECT_EQ(d.free, freeBefore - 5);

    // A sector already recorded changes nothing.
    const std::string before = Bytes();
    ListOf again(1000, 1);
    EXPECT_EQ(fs_->AddBadSectors(&again), 0u);
    EXPECT_TRUE(Bytes() == before);
    SECT_LIST empty;
    EXPECT_EQ(fs_->AddBadSectors(&empty), 0u);
    EXPECT_EQ(fs_->AddBadSectors(nullptr), HPFS_MISSING_LIST);
    // The first sector past the end is refused before anything is written.
    ListOf outside(0x4000, 1);
    EXPECT_EQ(fs_->AddBadSectors(&outside), HPFS_BEYOND_VOLUME);
    EXPECT_TRUE(Bytes() == before);

    SECT_LIST listed;
    ASSERT_EQ(fs_->GetBadSectorList(&listed), 0u);
    ASSERT_EQ(listed.GetCount(), 512u);
    EXPECT_EQ(listed.GetAt(0), 1000u);
    EXPECT_EQ(listed.GetAt(511), 2000u);
}

// The new chain block must not land on a sector being added.
TEST_F(HpfsFs, NewBlockAvoidsTheSectorsBeingAdded) {
    // 511 entries fill the first block, so the next sector added needs a second one.
    BuildHpfs(0x4000, {"--bad-count-first", "511"});
    Dump d = Dumped();
    ASSERT_EQ(d.count, 511u);
    // A search from the start of the volume would put the new block on the first free run of four.
    // Adding exactly these four sectors forces it elsewhere.
    const std::uint32_t run = d.FirstFreeRun(4);
    ListOf add(run, 4);
    ASSERT_EQ(fs_->AddBadSectors(&add), 0u);
    d = Dumped();
    EXPECT_EQ(d.count, 515u);
    ASSERT_EQ(d.chain.size(), 2u);
    EXPECT_TRUE(d.chain[1] >= run + 4 || d.chain[1] + 4 <= run) << d.chain[1] << " " << run;
    for (std::uint32_t s = run; s < run + 4; ++s)
        EXPECT_TRUE(d.IsUsed(s));
    EXPECT_EQ(std::vector<std::uint32_t>(d.bad.end() - 4, d.bad.end()),
              (std::vector<std::uint32_t>{run, run + 1, run + 2, run + 3}));
}

TEST_F(HpfsFs, ClearingAThreeBlockChainFreesEntriesAndLaterBlocks) {
    // 1100 entries are 511, 511 and 78, which makes three blocks.
    BuildHpfs(0x4000, {"--bad-count-first", "1100"});
    const Dump before = Dumped();
    ASSERT_EQ(before.chain.size(), 3u);
    ASSERT_EQ(before.bad.size(), 1100u);
    ASSERT_EQ(fs_->ClearBadSectors(), 0u);
    const Dump after = Dumped();
    EXPECT_EQ(after.count, 0u);
    EXPECT_EQ(after.chain, std::vector<std::uint32_t>{before.chain[0]});
    for (std::uint32_t s : before.bad)
        EXPECT_FALSE(after.IsUsed(s)) << s;
    for (std::uint32_t b : {before.chain[1], before.chain[2]})
        for (std::uint32_t s = b; s < b + 4; ++s)
            EXPECT_FALSE(after.IsUsed(s)) << s;
    EXPECT_TRUE(after.IsUsed(before.chain[0]));
    // The 1100 bad sectors become free, and so do the two later blocks with four sectors each. The
    // first block stays allocated as an empty chain.
    EXPECT_EQ(after.free, before.free + 1100 + 8);
    // Chain values count from the start of the partition, so its byte offset in the image is
    // added.
    const std::string first = disk_->Read(where_.Offset() + before.chain[0] * 512ull, 2048);
    EXPECT_EQ(first, std::string(2048, '\0')); // zero link, zeroed entries
    EXPECT_EQ(fs_->ClearBadSectors(), 0u);     // nothing left: nothing written

    // SetBadSectors takes disk sectors and gives the caller's list back partition-relative.
    ListOf disk(pi_->StartSect + 4000, 2);
    ASSERT_EQ(fs_->SetBadSectors(&disk), 0u);
    EXPECT_EQ(disk.GetAt(0), 4000u);
    EXPECT_EQ(Dumped().bad, (std::vector<std::uint32_t>{4000, 4001}));
    EXPECT_EQ(fs_->SetBadSectors(nullptr), HPFS_MISSING_LIST);
}

TEST_F(HpfsFs, FreeRunsStayInsideOneBitmap) {
    // 0x80 at 0x3FF8 frees 0x3FFF and 0x01 at 0x4000 frees 0x4000: neighbours, but in two bitmaps.
    // 0xF0 at 0x6000 frees 0x6004 to 0x6007 and 0xFF at 0x6008 the eight after them, one run of 12
    // across two bytes.
    BuildHpfs(0x8000, {"--full", "--alternate", "0x100:64", "--byte", "0x3FF8:0x80", "--byte",
                       "0x4000:0x01", "--byte", "0x6000:0xF0", "--byte", "0x6008:0xFF"});
    struct Case {
        std::uint32_t count;
        std::uint32_t result;
        std::uint32_t first;
    };
    // A single sector is found at 0x101, in the alternating range. Two sectors skip the pair at
    // the bitmap border and land at 0x6004, and 13 are more than the longest run has.
    for (const Case& c :
         {Case{1, 0, 0x101}, Case{2, 0, 0x6004}, Case{9, 0, 0x6004}, Case{12, 0, 0x6004},
          Case{13, HPFS_NO_FREE_SECTORS, 0}, Case{0, HPFS_NO_FREE_SECTORS, 0}}) {
        SCOPED_TRACE(c.count);
        std::uint32_t first = 0;
        EXPECT_EQ(fs_->FindFreeSectors(&first, c.count), c.result);
        if (c.result == 0) {
            EXPECT_EQ(first, c.first);
        }
    }
}

TEST_F(HpfsFs, AlternatingBitmapHasNoTwoFreeSectors) {
    // Every second sector of the range is free, starting with 0x101, so no free sector has a free
    // neighbour.
    BuildHpfs(0x4000, {"--full", "--alternate", "0x100:0x3E00"});
    std::uint32_t first = 0;
    EXPECT_EQ(fs_->FindFreeSectors(&first, 2), HPFS_NO_FREE_SECTORS);
    EXPECT_EQ(fs_->FindFreeSectors(&first, 1), 0u);
    EXPECT_EQ(first, 0x101u);
}

TEST_F(HpfsFs, CopyBitmapRefusesDataOntoABadSector) {
    BuildHpfs(0x4000, {"--bad", "3000", "--used", "2900:1"});
    PARTITION_INFO target = *pi_;
    // Sector 2900 would land on StartSect + 100 + 2900, the recorded bad sector, and it is in use,
    // so the copy is refused.
    target.StartSect = pi_->StartSect + 100; // the move overlaps the source
    STATE_MAP* map = nullptr;
    SECT_LIST list;
    EXPECT_EQ(fs_->GenerateCopyBitmap(&map, &list, &target), FS_COPY_HAS_BAD_SECTORS);
    EXPECT_EQ(map, nullptr);
    // The recorded bad sector in the window was added as a disk sector.
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0), pi_->StartSect + 3000);

    target.StartSect = pi_->StartSect + 99; // now sector 2901 (free) lands on it
    SECT_LIST none;
    ASSERT_EQ(fs_->GenerateCopyBitmap(&map, &none, &target), 0u);
    std::unique_ptr<STATE_MAP> owned(map);
    // The bad sector is reported even when the copy is allowed.
    EXPECT_EQ(none.GetCount(), 1u);
    // map still holds the pointer that owned will delete. The failing calls must set it to null
    // rather than leave a stale value behind.
    EXPECT_EQ(fs_->GenerateCopyBitmap(&map, nullptr, &target), HPFS_MISSING_LIST);
    EXPECT_EQ(fs_->GenerateCopyBitmap(&map, &none, nullptr), HPFS_MISSING_LIST);
    EXPECT_EQ(map, nullptr);
}

TEST_F(HpfsFs, BootSectorFieldsMatchTheDump) {
    for (bool logical : {false, true}) {
        SCOPED_TRACE(logical);
        // The volume starts with a hidden count of 12345, so the value read after the fix must
        // have been written by it.
        BuildHpfs(0x4000, {"--hidden", "12345", "--label", "MY VOLUME"}, logical);
        ASSERT_EQ(fs_->FixHiddenSectors(), 0u);
        // A logical partition counts the 63 sectors in front of it, a primary one its start on the
        // disk.
        EXPECT_EQ(Dumped().hidden, logical ? 63u : pi_->StartSect);
        ASSERT_EQ(fs_->SetSerialNumber(0x11223344), 0u);
        EXPECT_EQ(Dumped().serial, "11223344");
        EXPECT_EQ(pi_->ulSerial, 0x11223344u);
        EXPECT_EQ(fs_->GetSerialNumber(), 0x11223344u);
        // Zero asks for a new serial: the volume and the partition record must then agree on a
        // value other than zero.
        ASSERT_EQ(fs_->SetSerialNumber(0), 0u);
        EXPECT_NE(fs_->GetSerialNumber(), 0u);
        EXPECT_EQ(fs_->GetSerialNumber(), pi_->ulSerial);
        ASSERT_EQ(fs_->SetGeometry(64, 32), 0u);
        const Dump d = Dumped();
        EXPECT_EQ(d.heads, 64u);
        EXPECT_EQ(d.spt, 32u);
        // The field is padded with blanks to 11 bytes and must come through the writes above
        // unchanged.
        EXPECT_EQ(d.label, "MY VOLUME  ");
        TearDown();
    }
}

// Only the 11 bytes of the label field: not the type text behind it.
TEST_F(HpfsFs, LabelReadersCopyTheFieldOnly) {
    BuildHpfs(0x4000, {"--label", "ABCDEFGHIJK"});
    // The sizes leave room to spare, fit 11 characters and the terminator exactly, cut the label
    // to ABCD, and hold the terminator alone.
    for (std::uint32_t length : {64u, 12u, 5u, 1u}) {
        SCOPED_TRACE(length);
        std::string want = std::string("ABCDEFGHIJK").substr(0, std::min(length - 1, 11u));
        // The Z filling proves that the readers zero the rest of the buffer: with 64 bytes, 53
        // zeros follow the 11 characters.
        std::vector<char> a(length, 'Z'), b(length, 'Z');
        ASSERT_EQ(fs_->GetLabel(a.data(), length), 0u);
        ASSERT_EQ(hpfsGetPartitionLabel(pi_, b.data(), length), 0u);
        EXPECT_EQ(std::string(a.data()), want);
        EXPECT_EQ(std::string(b.data()), want);
        EXPECT_EQ(std::count(a.begin() + want.size(), a.end(), '\0'),
                  static_cast<long>(length - want.size()));
    }
    EXPECT_EQ(fs_->GetLabel(nullptr, 4), FS_BAD_ARGUMENT);
    char text[4];
    EXPECT_EQ(hpfsGetPartitionLabel(nullptr, text, 4), FS_BAD_ARGUMENT);
    EXPECT_EQ(hpfsGetPartitionLabel(pi_, nullptr, 4), FS_BAD_ARGUMENT);
}

// Damaged chains and volumes end every walk with what is there, or with 967.
TEST_F(HpfsFs, DamagedVolumesNeverHangOrReachOutside) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::uint32_t bitmap; // GenerateBitmap's result
        std::uint32_t listed; // GetBadSectorList's entries (on success)
        std::uint32_t clear;  // ClearBadSectors' result
    };
    // The listed numbers show where a walk stops. 600 entries are 511 in the first block and 89 in
    // the second, so a looping chain ends at 600 even with a count of 1200, and a link cut after
    // the first block leaves 511. A count of 100 over three entries lists three, and an entry past
    // the end is listed like the others.
    const std::vector<Case> cases = {
        {"loop", {"--bad-count-first", "600", "--loop-chain", "--count", "1200"}, 0, 600, 0},
        {"cut", {"--bad-count-first", "600", "--cut-chain", "0"}, 0, 511, 0},
        {"link past end",
         {"--bad-count-first", "600", "--link-past-end", "--count", "5000"},
         0,
         600,
         0},
        {"count past chain", {"--bad", "100:3", "--count", "100"}, 0, 3, 0},
        {"bad past end", {"--bad", "100", "--bad-past-end"}, 0, 2, 0},
        {"total past partition",
         {"--total", "99999999"},
         HPFS_BEYOND_VOLUME,
         0,
         HPFS_BEYOND_VOLUME},
        {"bitmap past end", {"--bitmap-past-end"}, HPFS_BEYOND_VOLUME, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildHpfs(0x8000, c.options);
        STATE_MAP* map = nullptr;
        EXPECT_EQ(fs_->GenerateBitmap(&map, 0), c.bitmap);
        std::unique_ptr<STATE_MAP> owned(map);
        EXPECT_EQ(map == nullptr, c.bitmap != 0);
        SECT_LIST listed;
        const std::uint32_t r = fs_->GetBadSectorList(&listed);
        // The table's number holds for a successful call; a failing one is not compared.
        if (r == 0) {
            EXPECT_EQ(listed.GetCount(), c.listed);
        }
        const std::string before = Bytes();
        // A total larger than the partition makes these calls fail with the same code as
        // ClearBadSectors.
        if (c.clear == HPFS_BEYOND_VOLUME) {
            ListOf add(5000, 1);
            EXPECT_EQ(fs_->AddBadSectors(&add), HPFS_BEYOND_VOLUME);
            std::uint32_t first = 0;
            EXPECT_EQ(fs_->FindFreeSectors(&first, 1), HPFS_BEYOND_VOLUME);
        }
        EXPECT_EQ(fs_->ClearBadSectors(), c.clear);
        if (c.clear != 0) {
            EXPECT_TRUE(Bytes() == before); // nothing allocated, nothing written
        }
        TearDown();
    }
}

// A super block that could not be read is never written back.
TEST(HpfsFsDouble, UnreadSuperBlockFailsTheBadSectorOperations) {
    const std::string dir = jttest::MakeTempDir("hpfs");
    jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 4);
    auto parts = image.Partition({{0x07, 2}});
    const auto where = jtfix::ExtentOf(image, parts[0]);
    hpfstest::Write(image.Path(), where.start, 0x4000, {"--bad", "100"});

    disktest::Double d;
    d.disks->AddDisk(image.Sectors());
    d.disks->AddDrive('C', platform::DriveKind::Fixed, 0, where.start);
    // The double gets the image up to 64 sectors into the partition, which covers the partition
    // table, the boot sector and the super block at sector 16. That super block is then marked
    // unreadable.
    const std::string head = image.Read(0, (where.start + 64) * 512);
    d.disks->WriteSectors(0, 0, head.data(), where.start + 64);
    d.disks->SetBadSector(0, where.start + 16);
    disktest::EngineEnv env;
    env.UseRealReader();
    ASSERT_EQ(jtLibOpen(), 0u);
    PARTITION_INFO* pi = disktest::DiskAt(0)->pFirstPi;
    // The partition is picked by its start sector, so other records in the disk's list do not
    // matter.
    while (pi != nullptr && pi->StartSect != where.start)
        pi = pi->next;
    ASSERT_NE(pi, nullptr);
    HPFS_FILESYSTEM fs(pi);
    // The setup wrote to the double itself, so the record is cleared to let the write count at the
    // end cover the HPFS calls alone.
    d.disks->ClearCalls();
    ListOf list(where.start + 200, 1);
    // The test does not fix the error code: whatever the first call returns, the other operations
    // must return too.
    const std::uint32_t failed = fs.ClearBadSectors();
    EXPECT_NE(failed, 0u);
    EXPECT_EQ(fs.SetBadSectors(&list), failed);
    EXPECT_EQ(fs.AddBadSectors(&list), failed);
    STATE_MAP* map = nullptr;
    EXPECT_EQ(fs.GenerateBitmap(&map, 0), failed);
    EXPECT_EQ(d.disks->CountCalls(platform::JTVXD_CODE_WRITE), 0u);
}

} // namespace
