// The record layer's edits in memory (insertion, removal, the attribute list), the cluster
// cache, the split and copy maps, bad sectors, the $MFTMirr copy, excluded ranges and a close
// whose bitmap write fails, over mkntfs volumes.

#include "engine/disk/SectorList.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <gtest/gtest.h>

namespace {

class NtfsServices : public ntfstest::NtfsVolumeOnDisk {
protected:
    void SetUp() override {
        jtfix::NtfsOptions options;
        options.clusterSize = 1024;
        Build(options, {{"FILE.BIN", std::string(50000, 'f')}, {"TINY", "t"}});
    }
};

TEST_F(NtfsServices, RecordEditsKeepTheRecordValid) {
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    NTFS_FRS* frs = nullptr;
    ASSERT_EQ(fs.OpenFrs(Inode("TINY"), kFrsOpenReadInUse, &frs), 0u);
    std::uint8_t* base = frs->GetFrsBuf(0);
    NTFS_ATTR* data = frs->OpenAttr(kAttrResident, kNtfsData, 0, nullptr, kNtfsAnyInstance, false);
    ASSERT_NE(data, nullptr);
    const std::uint32_t inUse = ntfsGet32(base + 24);
    // A named value whose name has an odd length lands on a multiple of 8; records behind it
    // move, and the open attribute follows its record.
    std::uint8_t* record = nullptr;
    ASSERT_EQ(frs->AddResidentAttribute(kNtfsData, 3, u"ABC", 5, "value", &record), 0u);
    EXPECT_EQ(ntfsGet16(record + 20) % 8, 0u);
    EXPECT_EQ(ntfsGet32(data->GetRecord()), kNtfsData);
    EXPECT_EQ(data->GetRecord()[9], 0); // still the unnamed one
    std::uint32_t length = 0;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data->GetValue(&length)), 1), "t");
    EXPECT_EQ(frs->CheckRecord(base, false, false), 0u);
    ASSERT_EQ(data->ResizeResident(1, 20, "twenty bytes of text"), 0u);
    EXPECT_EQ(frs->CheckRecord(base, false, false), 0u);
    // The named record moved behind the grown value.
    record = frs->FindAttributeRecord(base, kNtfsData, 3, u"abc", kNtfsAnyInstance, true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(ntfsGet32(record + ntfsGet16(record + 20)), 0x756C6176u); // "valu"
    EXPECT_EQ(frs->RemoveAttributeRecord(base, record, nullptr), 0u);
    ASSERT_EQ(data->ResizeResident(20, 1, "t"), 0u);
    EXPECT_EQ(ntfsGet32(base + 24), inUse);
    EXPECT_EQ(frs->CheckRecord(base, false, false), 0u);
    EXPECT_EQ(frs->InsertAttributeRecord(base, 0x100, false, 0, nullptr, 2048, &record), 1519u);
    // A record put in front of the open attribute's record moves it along, and back.
    std::uint8_t* before = nullptr;
    ASSERT_EQ(frs->AddResidentAttribute(0x40, 0, nullptr, 16, "0123456789abcdef", &before), 0u);
    EXPECT_LT(before, data->GetRecord());
    EXPECT_EQ(ntfsGet32(data->GetRecord()), kNtfsData);
    EXPECT_EQ(*data->GetValue(&length), 't');
    EXPECT_EQ(frs->RemoveAttributeRecord(base, before, nullptr), 0u);
    EXPECT_EQ(ntfsGet32(data->GetRecord()), kNtfsData);
    EXPECT_EQ(*data->GetValue(&length), 't');
    EXPECT_EQ(frs->CheckRecord(base, false, false), 0u);

    // An attribute list of the record's attributes; the extent for VCN 1000 among extents at
    // 0, 800 and 1200 is the one at 800.
    ASSERT_EQ(frs->CreateAttributeList(), 0u);
    EXPECT_EQ(frs->CreateAttributeList(), 1535u);
    ASSERT_EQ(frs->AddListEntry(40, kNtfsData, 0, nullptr, 800, 7, 1), 0u);
    ASSERT_EQ(frs->AddListEntry(41, kNtfsData, 0, nullptr, 1200, 8, 1), 0u);
    EXPECT_EQ(frs->CheckRecord(base, false, false), 0u);
    std::uint32_t r = 0;
    const std::uint8_t* entry =
        frs->FindListEntry(kNtfsData, 0, nullptr, kNtfsAnyInstance, 1000, &r);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ntfsGet64(entry + 8), 800u);
    entry = frs->FindListEntry(kNtfsData, 0, nullptr, kNtfsAnyInstance, 100, &r);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ntfsGet64(entry + 8), 0u);
    EXPECT_EQ(frs->FindListEntry(0x40, 0, nullptr, kNtfsAnyInstance, 0, &r), nullptr);
    EXPECT_EQ(r, 1517u);
    EXPECT_EQ(frs->CloseAttr(data), 0u);
    NTFS_FRS* again = nullptr;
    ASSERT_EQ(fs.OpenFrs(frs->GetNumber(), kFrsOpenReadInUse, &again), 0u);
    EXPECT_EQ(again, frs);
    EXPECT_EQ(fs.CloseFrs(again), 0u);
    EXPECT_EQ(fs.CloseFrs(frs), 0u);
}

TEST_F(NtfsServices, TheClusterCacheReplacesTheOldestSlot) {
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    std::uint8_t* buffer = nullptr;
    std::uint32_t slots[16] = {};
    for (std::uint32_t c = 0; c < 16; ++c)
        ASSERT_EQ(fs.GetCluster(1000 + c, &buffer, &slots[c]), 0u);
    std::uint32_t slot = 0;
    ASSERT_EQ(fs.GetCluster(1003, &buffer, &slot), 0u); // a hit keeps its slot
    EXPECT_EQ(slot, slots[3]);
    ASSERT_EQ(fs.GetCluster(2000, &buffer, &slot), 0u);
    EXPECT_EQ(slot, slots[0]); // the first of the sixteen is the oldest
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 1024), Raw(2000 * 1024, 1024));
    EXPECT_NE(fs.GetCluster(fs.GetClusterCount(), &buffer, &slot), 0u);
}

TEST_F(NtfsServices, SplitAndCopyMapsAndBadSectors) {
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    STATE_MAP* all = nullptr;
    ASSERT_EQ(fs.GenerateBitmap(&all, GB_FILE_DATA), 0u);
    std::unique_ptr<STATE_MAP> allOwned(all);
    STATE_MAP* first = nullptr;
    STATE_MAP* second = nullptr;
    ASSERT_EQ(fs.GenerateBitmaps(&first, &second, 0x3), 0u);
    std::unique_ptr<STATE_MAP> firstOwned(first), secondOwned(second);
    std::uint32_t data = 0;
    for (std::uint32_t c = 0; c < fs.GetClusterCount(); ++c) {
        EXPECT_FALSE(first->IsSet(c) && second->IsSet(c)) << c;
        EXPECT_EQ(first->IsSet(c) || second->IsSet(c), all->IsSet(c)) << c;
        data += second->IsSet(c);
    }
    EXPECT_EQ(data, 49u); // FILE.BIN's 50000 bytes
    EXPECT_EQ(fs.GenerateBitmaps(nullptr, &second, 0x3), 4u);

    SECT_LIST bad;
    ASSERT_EQ(fs.GetBadSectorList(&bad), 0u);
    EXPECT_EQ(bad.GetCount(), 0u);
    STATE_MAP* copy = nullptr;
    ASSERT_EQ(fs.GenerateCopyBitmap(&copy, &bad, pi_), 0u);
    for (std::uint32_t c = 0; c < fs.GetClusterCount(); ++c)
        ASSERT_EQ(copy->IsSet(c), all->IsSet(c)) << c;
    // A bad sector where the copy puts a used cluster cannot be copied safely.
    bad.Add(pi_->StartSect + 2 * 0); // cluster 0, the boot sector's
    EXPECT_EQ(fs.GenerateCopyBitmap(&copy, &bad, pi_), 122u);
}

TEST_F(NtfsServices, TheMirrorFollowsTheFirstRecords) {
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    std::uint32_t mirror = 0;
    ASSERT_EQ(fs.SyncMftMirror(&mirror), 0u);
    EXPECT_EQ(mirror, ntfsGet64(fs.GetBootSector() + kNtfsBootMftMirrLcn));
    const std::uint64_t mft = ntfsGet64(fs.GetBootSector() + kNtfsBootMftLcn) * 1024;
    EXPECT_EQ(fs.UnInit(), 0u);
    EXPECT_EQ(Raw(std::uint64_t{mirror} * 1024, 4096), Raw(mft, 4096));
    jtfix::ToolResult check = jtfix::NtfsCheck(where_);
    EXPECT_TRUE(check.Ok()) << check.Describe();
}

TEST_F(NtfsServices, ExcludedRangesMergeAndClip) {
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    const std::uint32_t k = 18000; // free clusters of this volume
    ASSERT_NE(fs.AddExcludedRange(k + 100, 10), nullptr);
    auto* merged = fs.AddExcludedRange(k + 110, 5); // ends where the first began: one range
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->first, k + 100);
    EXPECT_EQ(merged->count, 15u);
    merged = fs.AddExcludedRange(k + 90, 10); // extends it downward
    EXPECT_EQ(merged->first, k + 90);
    EXPECT_EQ(merged->count, 25u);
    ASSERT_NE(fs.AddExcludedRange(k + 300, 1), nullptr);
    EXPECT_NE(fs.FindExcludedRange(k + 80, k + 91), nullptr);
    EXPECT_EQ(fs.FindExcludedRange(k + 80, k + 90), nullptr);
    EXPECT_EQ(fs.FindExcludedRange(kNtfsSparseLcn, 0xFFFFFFFFu), nullptr);
    EXPECT_FALSE(fs.ExcludedRangesInUse());
    std::uint32_t first = k + 95, end = k + 200;
    fs.ClipToExcludedRanges(&first, &end, 1);
    EXPECT_EQ(first, k + 115);
    first = k + 50, end = k + 200;
    fs.ClipToExcludedRanges(&first, &end, 0);
    EXPECT_EQ(end, k + 90);
    ASSERT_NE(fs.AddExcludedRange(0, 1), nullptr); // cluster 0 is in use
    EXPECT_TRUE(fs.ExcludedRangesInUse());
    for (std::uint32_t i = 0; i < 70; ++i)
        fs.AddExcludedRange(k + 1000 + 3 * i, 1);
    EXPECT_EQ(fs.AddExcludedRange(k + 5000, 1), nullptr); // 63 ranges at most
}

TEST_F(NtfsServices, ACloseWhoseBitmapWriteFailsReportsItAndReleasesAll) {
    Stop();
    Start(false);
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    fs.MarkVolumeBitmapChanged();
    EXPECT_NE(fs.UnInit(), 0u);
    EXPECT_FALSE(fs.IsOpen());
    EXPECT_EQ(fs.GetVolumeBitmap(), nullptr);
    EXPECT_EQ(fs.UnInit(), 0u);
    ASSERT_EQ(fs.Init(), 0u); // opens again
}

} // namespace
