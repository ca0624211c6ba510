// Used-sector maps of NetWare partitions that the test-only writer made, against the sector set
// that its checker computes on its own from the image and the record.
#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwpartVolume.h"
#include "tests/engine/netware/NwBitmapFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using nwtest::NwShapes;

TEST_F(NwShapes, EveryShapeMapsTheSectorsTheCheckerFinds) {
    Start(true);
    // Hot-fix form with a redirected block, the definition form with and without segments, a
    // spanning volume, a mirror pair; both flag sets.
    for (std::uint32_t k = 0; k < kPartitions; ++k)
        for (std::uint32_t flags : {3u, 1u}) {
            SCOPED_TRACE("partition " + std::to_string(k) + " flags " + std::to_string(flags));
            EXPECT_EQ(EngineRuns(k, flags), CheckerRuns(k, flags));
        }
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, TheEdgeCasesOfTheMap) {
    Start(true);
    // The definition block without segments: sectors 0 to 160, which hold the four table
    // copies 64, 96, 128 and 160.
    EXPECT_EQ(EngineRuns(kEmptyDefinition, 3), "0 161\n");
    std::unique_ptr<STATE_MAP> map = Map(kHotfix, 3);
    ASSERT_TRUE(map);
    const std::uint32_t lda = Pi(kHotfix)->ulLDABeginSector;
    // SYS's free block between its files and its mirror FAT block stays clear; the mirror FAT
    // block itself is set.
    EXPECT_TRUE(map->IsSet(lda + 160 + 8 * 3));
    EXPECT_TRUE(map->IsClear(lda + 160 + 8 * 40));
    EXPECT_TRUE(map->IsSet(lda + 160 + 8 * 64));
    // The redirected home is clear although its file block is in use; its hot-fix block is set.
    for (std::uint32_t s = 0; s < 8; ++s)
        EXPECT_TRUE(map->IsClear(lda + kRedirectedHome + s)) << s;
    EXPECT_TRUE(map->IsSet(kRedirectedBlock * 8));
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, AVolumeMissingASegmentIsUsedOverItsWholeSegment) {
    Start(false); // the second disk, with SPAN's second segment, is not there
    const std::string runs = EngineRuns(kHotfix, 3);
    EXPECT_EQ(runs, CheckerRuns(kHotfix, 3, "0,1,2"));
    std::unique_ptr<STATE_MAP> map = Map(kHotfix, 3);
    ASSERT_TRUE(map);
    const nwtest::SegmentRecordRef span = SpanOnHotfix();
    for (std::uint32_t s = span.first; s < span.first + span.sectors; s += 997)
        EXPECT_TRUE(map->IsSet(s)) << s;
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, BitmapsBadListsAndTheCopyMap) {
    Start(true);
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(Pi(kHotfix), &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
    ASSERT_NE(nw, nullptr);
    ASSERT_EQ(nw->Init(), 0u);
    STATE_MAP* first = nullptr;
    STATE_MAP* second = nullptr;
    ASSERT_EQ(nw->GenerateBitmaps(&first, &second, 3), 0u);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->ValidBits(), first->ValidBits());
    EXPECT_EQ(second->GetSetCount(0, second->ValidBits() - 1, 0xFFFFFFFF), 0u);
    delete first;
    delete second;
    ASSERT_EQ(nw->GenerateBitmaps(&first, &second, 1), 0u);
    EXPECT_EQ(second, nullptr);
    delete first;
    // One bad sector: no copy map at all.
    SECT_LIST bad;
    ASSERT_EQ(bad.Add(Pi(kHotfix)->StartSect + 5000), 0u);
    STATE_MAP* map = reinterpret_cast<STATE_MAP*>(1);
    EXPECT_EQ(nw->GenerateCopyBitmap(&map, &bad, Pi(kDefinition)), FS_BAD_SECTORS_LISTED);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(nw->GenerateBitmapWithBadList(&map, &bad), FS_BAD_SECTORS_LISTED);
    EXPECT_EQ(map, nullptr);
    // Marked source and target: segments pointed elsewhere than the target are refused.
    Pi(kHotfix)->ulFlags |= kNwCopySourceFlag;
    Pi(kDefinition)->ulFlags |= kNwCopyTargetFlag;
    SECT_LIST none;
    EXPECT_EQ(nw->GenerateCopyBitmap(&map, &none, Pi(kDefinition)), kNwUnexpectedSegmentPi);
    NetW_Segment::SetPartitionOfList(Pi(kHotfix)->si, Pi(kDefinition));
    ASSERT_EQ(nw->GenerateCopyBitmap(&map, &none, Pi(kDefinition)), 0u);
    EXPECT_EQ(Pi(kHotfix)->si->getPi(), Pi(kHotfix));
    delete map;
    // The bad list becomes partition-relative in place.
    EXPECT_EQ(nw->SetBadSectors(&bad), 0u);
    EXPECT_EQ(bad.GetAt(0), 5000u);
    Pi(kHotfix)->ulFlags &= ~kNwCopySourceFlag;
    Pi(kDefinition)->ulFlags &= ~kNwCopyTargetFlag;
    EXPECT_EQ(nw->FixHiddenSectors(), 0u);
    nw->UnInit();
    CloseFileSystem(fs);
    EXPECT_EQ(enStopEngine(), 0u);
}

} // namespace
