// Bad clusters and the paging-file map on mkntfs volumes: bad sectors set on free clusters show
// in "$Bad" as ntfscluster sees it, come back from GetBadSectorList, are kept in use for the
// allocator and keep the accounting clean; a bad target cluster stops a copy; GenerateBitmap
// with 0x10 keeps only the first 4096 bytes of the paging and hibernation files.

#include "engine/disk/SectorList.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using ntfstest::ParseRuns;

class NtfsBadClusters : public ntfstest::NtfsVolumeOnDisk {
protected:
    void TearDown() override {
        cpFreeTables();
        ntfstest::NtfsVolumeOnDisk::TearDown();
    }
    void ExpectClean() {
        jtfix::ToolResult check = jtfix::NtfsCheck(where_);
        EXPECT_TRUE(check.Ok()) << check.Describe();
        jtfix::ToolResult resize =
            jtfix::NtfsTool(where_, {"ntfsresize", "--info", "-f", "--bad-sectors", "{}"});
        EXPECT_TRUE(resize.Ok()) << resize.Describe();
    }
};

TEST_F(NtfsBadClusters, BadSectorsOnFreeClustersAreRecordedAndKeptInUse) {
    jtfix::NtfsOptions options;
    options.clusterSize = 4096;
    Build(options, {{"A.TXT", std::string(20000, 'a')}}, 4);
    std::uint32_t c1 = 0, c3 = 0;
    const std::uint32_t spc = 8;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        STATE_MAP* map = fs.GetVolumeBitmap();
        // Two free clusters side by side and one more further on.
        c1 = map->GetNextClear(fs.GetClusterCount() / 2);
        ASSERT_TRUE(map->IsClear(c1 + 1));
        c3 = map->GetNextClear(c1 + 10);
        SECT_LIST list;
        for (std::uint32_t sector : {c1 * spc + 3, c1 * spc + 5, (c1 + 1) * spc, c3 * spc + 7})
            ASSERT_EQ(list.Add(pi_->StartSect + sector), 0u);
        ASSERT_EQ(fs.SetBadSectors(&list), 0u);
        for (std::uint32_t c : {c1, c1 + 1, c3})
            EXPECT_TRUE(map->IsSet(c)) << c; // never handed out again
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(fs.OpenFrs(Inode("A.TXT"), kFrsOpenReadInUse, &frs), 0u);
        std::uint32_t r = 0;
        NTFS_ATTR* data =
            frs->OpenAttr(kAttrEither, kNtfsData, 0, nullptr, kNtfsAnyInstance, false, &r);
        ASSERT_NE(data, nullptr);
        NtfsRunList got;
        fs.allocCursor = c1;
        ASSERT_EQ(data->AllocateClusters(3, nullptr, kAllocAnyRuns, &got), 0u);
        for (NTFS_RUN* run = got.First(); run != nullptr; run = run->next)
            EXPECT_TRUE(run->lcn > c1 + 1 || run->End() <= c1) << run->lcn;
        EXPECT_EQ(frs->CloseAttr(data), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    std::vector<std::pair<std::int64_t, std::uint64_t>> bad;
    for (const ntfstest::ToolRun& run : ParseRuns(Tool({"ntfscluster", "-F", "/$BadClus", "{}"}))) {
        if (run.lcn >= 0)
            bad.emplace_back(run.lcn, run.length);
    }
    EXPECT_EQ(bad, (std::vector<std::pair<std::int64_t, std::uint64_t>>{{c1, 2}, {c3, 1}}));
    ExpectClean();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        SECT_LIST list;
        ASSERT_EQ(fs.GetBadSectorList(&list), 0u);
        ASSERT_EQ(list.GetCount(), 3 * spc);
        EXPECT_EQ(list.GetAt(0), c1 * spc);
        EXPECT_EQ(list.GetAt(2 * spc), c3 * spc);
        // A bad sector under a cluster the copy needs stops it; under a free one it does not.
        STATE_MAP* copy = nullptr;
        SECT_LIST target;
        ASSERT_EQ(target.Add(pi_->StartSect + c3 * spc + 1), 0u);
        EXPECT_EQ(fs.GenerateCopyBitmap(&copy, &target, pi_), 0u);
        ASSERT_NE(copy, nullptr);
        EXPECT_FALSE(copy->IsClear(0));
        EXPECT_TRUE(copy->IsClear(c3)); // bad clusters are not copied
        SECT_LIST used;
        ASSERT_EQ(used.Add(pi_->StartSect + 2), 0u); // the boot cluster
        EXPECT_EQ(fs.GenerateCopyBitmap(&copy, &used, pi_), 122u);
        // Adding one more keeps the old ones.
        SECT_LIST more;
        const std::uint32_t c4 = fs.GetVolumeBitmap()->GetNextClear(c3 + 5);
        ASSERT_EQ(more.Add(c4 * spc), 0u);
        ASSERT_EQ(fs.AddBadSectors(&more), 0u);
        SECT_LIST all;
        ASSERT_EQ(fs.GetBadSectorList(&all), 0u);
        EXPECT_EQ(all.GetCount(), 4 * spc);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    ExpectClean();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.ClearBadSectors(), 0u);
        SECT_LIST list;
        ASSERT_EQ(fs.GetBadSectorList(&list), 0u);
        EXPECT_EQ(list.GetCount(), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(ParseRuns(Tool({"ntfscluster", "-F", "/$BadClus", "{}"})).size(), 1u); // sparse
}

TEST_F(NtfsBadClusters, PagingFilesKeepOnlyTheirFirstClusters) {
    jtfix::NtfsOptions options;
    options.clusterSize = 1024;
    Build(options,
          {{"PAGEFILE.SYS", std::string(50000, 'p')},
           {"HIBERFIL.SYS", std::string(30000, 'h')},
           {"OTHER.BIN", std::string(30000, 'o')}},
          4);
    // The files are looked up by 8-bit paths, through the current code page.
    ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    STATE_MAP* plain = nullptr;
    ASSERT_EQ(fs.GenerateBitmap(&plain, GB_FILE_DATA), 0u);
    std::unique_ptr<STATE_MAP> keepPlain(plain);
    STATE_MAP* paging = nullptr;
    ASSERT_EQ(fs.GenerateBitmap(&paging, GB_FILE_DATA | GB_SKIP_PAGING), 0u);
    std::unique_ptr<STATE_MAP> keepPaging(paging);
    std::uint32_t highest = 0;
    for (const char* name : {"PAGEFILE.SYS", "HIBERFIL.SYS"}) {
        SCOPED_TRACE(name);
        std::uint32_t kept = 0, seen = 0;
        for (const ntfstest::ToolRun& run :
             ParseRuns(Tool({"ntfscluster", "-F", std::string("/") + name, "{}"}))) {
            if (run.type != 0x80 || run.lcn < 0)
                continue;
            for (std::uint64_t i = 0; i < run.length; ++i, ++seen) {
                const std::uint32_t c = static_cast<std::uint32_t>(run.lcn + i);
                EXPECT_TRUE(plain->IsSet(c));
                EXPECT_EQ(paging->IsSet(c), seen < 4) << c; // 4096 bytes of 1 KB clusters
                kept += paging->IsSet(c) ? 1 : 0;
                highest = std::max(highest, c);
            }
        }
        EXPECT_EQ(kept, 4u);
    }
    EXPECT_GE(paging->ulEndOfSystemArea, highest);
    EXPECT_GT(paging->ulEndOfSystemArea, plain->ulEndOfSystemArea);
    for (const ntfstest::ToolRun& run :
         ParseRuns(Tool({"ntfscluster", "-F", "/OTHER.BIN", "{}"}))) {
        if (run.type == 0x80 && run.lcn >= 0) {
            EXPECT_TRUE(paging->IsSet(static_cast<std::uint32_t>(run.lcn)));
        }
    }
    ASSERT_EQ(fs.UnInit(), 0u);
}

} // namespace
