// The cluster allocator on mkntfs volumes: growth, the search order (one eighth in, the hint,
// the backward search after the end, one run, excluded ranges, a full partition), truncation,
// copying clusters with a small buffer, relocation around excluded ranges and the shrink's
// re-mapping, judged by ntfscat, ntfscluster, ntfsfix -n and ntfsresize --info.

#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/services/EngineMemory.h"
#include "platform/DiskDouble.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using ntfstest::ParseRuns;

// The same size and seed give the same bytes, because the mt19937 sequence is fixed by the C++
// standard. Each file gets its own seed, so a cluster read from the wrong file or the wrong offset
// shows up as a mismatch.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::mt19937 random(seed);
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

// A run without its list link, held by value. A copy taken before a change can be compared with
// the runs after it, and after the attribute is closed.
struct Span {
    std::uint32_t lcn;
    std::uint32_t length;
    bool operator==(const Span&) const = default;
};

// Copies the runs in list order. Runs without clusters stay in, with their marker as lcn.
std::vector<Span> RunsOf(NTFS_ATTR* attribute) {
    std::vector<Span> out;
    for (NTFS_RUN* run = attribute->Runs().First(); run != nullptr; run = run->next)
        out.push_back({run->lcn, run->length});
    return out;
}

std::vector<Span> RunsOf(const NtfsRunList& list) {
    std::vector<Span> out;
    for (NTFS_RUN* run = list.First(); run != nullptr; run = run->next)
        out.push_back({run->lcn, run->length});
    return out;
}

// Snapshot of the whole volume bitmap, used to show that a call left no cluster marked or gave all
// of them back. The byte count rounds up: 4001 bits take (4001 + 7) / 8 = 501 bytes.
std::vector<std::uint8_t> Bits(STATE_MAP* map) {
    std::vector<std::uint8_t> out((map->ValidBits() + 7) / 8);
    map->GetBits(out.data(), static_cast<std::uint32_t>(out.size()));
    return out;
}

// The budget rule is a plain function without context, so the value it returns has to come from a
// global. A test sets it before installing SmallBudget.
std::uint64_t gBudget = 0;
std::uint64_t SmallBudget(const platform::MemoryStatus&, bool) {
    return gBudget;
}

class NtfsAllocate : public ntfstest::NtfsVolumeOnDisk {
protected:
    // The tests rely on these sizes. ONE.BIN's 100000 bytes take 25 clusters of 4096 (24 hold only
    // 98304), and FILL.BIN's 5000 bytes take 2.
    void BuildFiles() {
        jtfix::NtfsOptions options;
        options.clusterSize = 4096;
        Build(options, {{"ONE.BIN", one_}, {"FILL.BIN", Pattern(5000, 2)}}, 4);
    }
    // Opens the record, then its unnamed data attribute. Failures are reported with EXPECT, since
    // a fatal ASSERT only compiles in a function returning void. Callers must therefore check for
    // null themselves and hand both pointers to Close when done.
    NTFS_ATTR* Data(NTFS_FILESYSTEM& fs, const std::string& name, NTFS_FRS** frs) {
        EXPECT_EQ(fs.OpenFrs(Inode(name), kFrsOpenReadInUse, frs), 0u);
        if (*frs == nullptr)
            return nullptr;
        std::uint32_t r = 0;
        NTFS_ATTR* data =
            (*frs)->OpenAttr(kAttrEither, kNtfsData, 0, nullptr, kNtfsAnyInstance, false, &r);
        EXPECT_EQ(r, 0u) << name;
        return data;
    }
    // The attribute is closed before the record it was opened through.
    void Close(NTFS_FILESYSTEM& fs, NTFS_FRS*& frs, NTFS_ATTR*& data) {
        EXPECT_EQ(frs->CloseAttr(data), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
    }
    // ntfsfix -n and ntfsresize's accounting both find the volume clean.
    void ExpectClean() {
        // The tests call this after UnInit, because the tools read the volume from outside the
        // engine.
        jtfix::ToolResult check = jtfix::NtfsCheck(where_);
        EXPECT_TRUE(check.Ok()) << check.Describe();
        jtfix::ToolResult resize = jtfix::NtfsTool(where_, {"ntfsresize", "--info", "-f", "{}"});
        EXPECT_TRUE(resize.Ok()) << resize.Describe();
    }
    // The data runs with clusters that ntfscluster shows for a file.
    std::vector<Span> ToolRuns(const std::string& path) {
        std::vector<Span> out;
        for (const ntfstest::ToolRun& run : ParseRuns(Tool({"ntfscluster", "-F", path, "{}"}))) {
            // 0x80 is the type code of the NTFS data attribute. A negative lcn marks a hole, which
            // must be dropped before the cast to unsigned would turn it into a huge cluster
            // number.
            if (run.type == 0x80 && run.lcn >= 0)
                out.push_back(
                    {static_cast<std::uint32_t>(run.lcn), static_cast<std::uint32_t>(run.length)});
        }
        return out;
    }
    // Takes every other free cluster into FILL.BIN, so no free range is longer than one.
    void Comb(NTFS_FILESYSTEM& fs, NTFS_ATTR* fill) {
        // The flag flips on free clusters only. With 10 to 13 free it takes 10 and 12 and leaves
        // 11 and 13, so two neighbouring free clusters never both remain. Marking a cluster as
        // taken does not disturb the scan, which only looks ahead.
        STATE_MAP* map = fs.GetVolumeBitmap();
        bool take = true;
        for (std::uint32_t c = 0; c < fs.GetClusterCount(); ++c) {
            if (!map->IsClear(c))
                continue;
            if (take) {
                ASSERT_EQ(fill->AppendRun(c, 1), 0u);
            }
            take = !take;
        }
    }
    std::string one_ = Pattern(100000, 1);
};

TEST_F(NtfsAllocate, GrowthReadsBackAsTheToolsSeeIt) {
    BuildFiles();
    const std::string extra = Pattern(150000, 5);
    std::vector<Span> runs;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Data(fs, "ONE.BIN", &frs);
        ASSERT_NE(data, nullptr);
        const std::uint32_t have = fs.BytesToClusters(data->GetAllocatedSize());
        const std::uint32_t size = 100000 + 150000;
        // Clusters come first, then the sizes, then the data. 250000 bytes need 62 clusters (61
        // hold 249856) and the file has 25, so 37 are added.
        ASSERT_EQ(data->AddClusters(fs.BytesToClusters(size) - have), 0u);
        ASSERT_EQ(data->SetSizes(size, ~std::uint64_t{0}, size, false, false), 0u);
        // Offset 100000 lies 1696 bytes into the file's last old cluster, which starts at 98304.
        // The write must keep the old bytes in front of it.
        ASSERT_EQ(data->Write(100000, extra.data(), 150000), 0u);
        // Copied while the attribute is still open, to be compared with what the tool finds once
        // the volume is closed.
        runs = RunsOf(data);
        Close(fs, frs, data);
        EXPECT_EQ(fs.UnInit(), 0u);
    }
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 250000 binary bytes.
    EXPECT_TRUE(Cat("/ONE.BIN") == one_ + extra);
    EXPECT_EQ(ToolRuns("/ONE.BIN"), runs);
    ExpectClean();
}

// The blocks build on each other: each one starts with the cursor and the clusters its
// predecessors left, so their order matters. AllocateClusters only finds clusters and fills the
// list, while AddClusters really takes them.
TEST_F(NtfsAllocate, TheSearchFollowsItsOrder) {
    BuildFiles();
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    STATE_MAP* map = fs.GetVolumeBitmap();
    const std::uint32_t count = fs.GetClusterCount();
    const std::vector<std::uint8_t> bits = Bits(map);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* data = Data(fs, "ONE.BIN", &frs);
    ASSERT_NE(data, nullptr);
    NtfsRunList got;
    {
        SCOPED_TRACE("first allocation one eighth in");
        EXPECT_EQ(fs.allocCursor, count / 8);
        ASSERT_EQ(data->AllocateClusters(4, nullptr, kAllocAnyRuns, &got), 0u);
        // Can be looked up after the call because the search leaves the bitmap as it was. The
        // expected single run needs four free clusters in a row from here.
        const std::uint32_t first = map->GetNextClear(count / 8);
        EXPECT_EQ(RunsOf(got), (std::vector<Span>{{first, 4}}));
        EXPECT_EQ(fs.allocCursor, first + 4);
        EXPECT_EQ(Bits(map), bits); // nothing stays marked
    }
    {
        SCOPED_TRACE("a hint extends the last run");
        ASSERT_EQ(data->AddClusters(3), 0u);
        NTFS_RUN* last = data->Runs().Last();
        // The hint can only be followed if the cluster right behind the last run is free.
        ASSERT_TRUE(map->IsClear(last->lcn + last->length));
        ASSERT_EQ(data->AllocateClusters(5, last, kAllocAnyRuns, &got), 0u);
        EXPECT_EQ(RunsOf(got), (std::vector<Span>{{last->lcn + last->length, 5}}));
        const std::size_t runCount = RunsOf(data).size();
        // The five clusters adjoin the last run, so they must lengthen it instead of adding an
        // entry to the list.
        ASSERT_EQ(data->AddClusters(5), 0u);
        EXPECT_EQ(RunsOf(data).size(), runCount);
    }
    {
        SCOPED_TRACE("excluded ranges are never handed out");
        // The range starts right at the cursor, where the next search begins, so a search that
        // ignored it would hand out its clusters at once. A run passes if it starts at or after at
        // + 40, or ends at or before at.
        const std::uint32_t at = fs.allocCursor;
        ASSERT_NE(fs.AddExcludedRange(at, 40), nullptr);
        ASSERT_EQ(data->AllocateClusters(30, nullptr, kAllocAnyRuns, &got), 0u);
        for (const Span& run : RunsOf(got))
            EXPECT_TRUE(run.lcn >= at + 40 || run.lcn + run.length <= at) << run.lcn;
    }
    {
        SCOPED_TRACE("mode 1 gives one run or nothing");
        std::uint32_t longest = 0;
        // Walks the free ranges: c is the start of one and end the first used cluster after it.
        // The min cuts off a range that reaches the end of the volume. With 5 to 8 and 10 free,
        // the first range has c = 5, end = 9 and length 4, and the walk goes on at 10.
        for (std::uint32_t c = map->GetNextClear(0); c != kStateMapNone && c < count;) {
            const std::uint32_t end = std::min(map->GetNextSet(c), count);
            longest = std::max(longest, end - c);
            if (end >= count)
                break;
            c = map->GetNextClear(end);
        }
        ASSERT_EQ(data->AllocateClusters(100, nullptr, kAllocOneRun, &got), 0u);
        EXPECT_EQ(RunsOf(got).size(), 1u);
        // longest comes from the bitmap alone and ignores the excluded range, so it is an upper
        // limit and one cluster more cannot fit in any single run. The list still holds the run of
        // the call before, and the failing call must empty it.
        EXPECT_EQ(data->AllocateClusters(longest + 1, nullptr, kAllocOneRun, &got), 1551u);
        EXPECT_EQ(RunsOf(got).size(), 0u);
    }
    {
        SCOPED_TRACE("after the end, from below one eighth, top end first");
        // With the cursor at the end nothing lies ahead, so the search has to turn back.
        fs.allocCursor = count;
        ASSERT_EQ(data->AllocateClusters(2, nullptr, kAllocAnyRuns, &got), 0u);
        // The highest free cluster at or below one eighth. The two clusters end on it: with top =
        // 1250 the run is {1249, 2}. The cursor then stands at the run's lower end, so the next
        // search goes on below it.
        const std::uint32_t top = map->GetPrevClear(count / 8);
        EXPECT_EQ(RunsOf(got), (std::vector<Span>{{top - 1, 2}}));
        EXPECT_EQ(fs.allocWrapped, 1u);
        EXPECT_EQ(fs.allocCursor, top - 1);
        ASSERT_EQ(data->AllocateClusters(1, nullptr, kAllocAnyRuns, &got), 0u);
        EXPECT_LT(got.First()->lcn, top - 1); // keeps going down
    }
    // Everything taken goes back.
    ASSERT_EQ(data->Truncate(25), 0u);
    // Truncate counts in clusters. Cutting back to the original 25 returns the 3 and 5 that the
    // AddClusters calls took, and the plain searches left nothing marked.
    EXPECT_EQ(Bits(map), bits);
    Close(fs, frs, data);
    ASSERT_EQ(fs.UnInit(), 0u);
    EXPECT_TRUE(Cat("/ONE.BIN") == one_);
    ExpectClean();
}

TEST_F(NtfsAllocate, AFullPartitionChangesNothing) {
    BuildFiles();
    const std::string before = Image();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        STATE_MAP* map = fs.GetVolumeBitmap();
        const std::vector<std::uint8_t> bits = Bits(map);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Data(fs, "ONE.BIN", &frs);
        ASSERT_NE(data, nullptr);
        // The last argument of the range is inclusive, hence the count minus one.
        const std::uint32_t free = map->GetClearCount(0, fs.GetClusterCount() - 1, kStateMapNone);
        NtfsRunList got;
        // One cluster more than is free, with a hint and with any number of runs allowed. Even
        // then the search must not return a partial list.
        EXPECT_EQ(data->AllocateClusters(free + 1, data->Runs().Last(), kAllocAnyRuns, &got),
                  1551u);
        EXPECT_EQ(got.First(), nullptr);
        EXPECT_EQ(data->AddClusters(free + 1), 1551u);
        EXPECT_EQ(Bits(map), bits);
        Close(fs, frs, data);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // Compares the whole image, so opening and closing the volume must not alter a byte either.
    EXPECT_TRUE(Image() == before);
}

TEST_F(NtfsAllocate, TruncateGivesTheClustersBack) {
    BuildFiles();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        const std::vector<std::uint8_t> bits = Bits(fs.GetVolumeBitmap());
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Data(fs, "ONE.BIN", &frs);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->AddClusters(60), 0u);
        EXPECT_NE(Bits(fs.GetVolumeBitmap()), bits);
        EXPECT_EQ(data->Truncate(200), 19u); // past the end
        // The file has 25 + 60 = 85 clusters here. Cutting to 10 frees the 60 new ones and also 15
        // of the original ones.
        ASSERT_EQ(data->Truncate(10), 0u);
        // 40000 bytes fit into the 10 remaining clusters, which hold 40960. The sizes must follow
        // the shortened run list.
        ASSERT_EQ(data->SetSizes(40000, 40960, 40000, true, false), 0u);
        // The bitmap now differs from the snapshot by exactly the 15 original clusters freed,
        // which follow the tenth because the file was one run. They are marked for the comparison
        // only, and must be cleared again before closing, or the volume would show used clusters
        // that no file owns.
        NTFS_RUN* first = data->Runs().First();
        fs.GetVolumeBitmap()->SetRange(first->lcn + 10, 15); // as before, for the comparison
        EXPECT_EQ(Bits(fs.GetVolumeBitmap()), bits);
        fs.GetVolumeBitmap()->ClearRange(first->lcn + 10, 15);
        Close(fs, frs, data);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Cat("/ONE.BIN") == one_.substr(0, 40000));
    ExpectClean();
}

TEST_F(NtfsAllocate, MovingClustersWithASmallBufferKeepsTheData) {
    BuildFiles();
    gBudget = 8 * 4096; // a buffer of 8 clusters
    // The rule stays installed until it is replaced, so the old one is put back at the end. A run
    // of 25 clusters now goes through the buffer in pieces of 8, 8, 8 and 1.
    MemoryBudgetRule old = jtSetMemoryBudgetRule(&SmallBudget);
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Data(fs, "ONE.BIN", &frs);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(RunsOf(data).size(), 1u);
        NTFS_RUN* run = data->Runs().First();
        NtfsRunList room;
        // The farthest target ends at place + 10 + 25, so 60 clusters in one run leave room for
        // all three moves.
        ASSERT_EQ(data->AllocateClusters(60, nullptr, kAllocOneRun, &room), 0u);
        const std::uint32_t place = room.First()->lcn;
        // Away, up by 10 over itself, down by 7 over itself.
        for (std::uint32_t to : {place, place + 10, place + 3}) {
            SCOPED_TRACE(to);
            // Moving up by 10 overlaps 15 clusters, so the copy must start at the top: a first
            // piece written from the bottom would overwrite clusters 10 to 17 of the source before
            // they are read. Moving down by 7 needs the opposite direction.
            ASSERT_EQ(data->MoveClusters(run->lcn, to, run->length), 0u);
            // The test points the run at the new place itself, and the lookup is reset so that the
            // read finds its clusters through the changed run.
            run->lcn = to;
            data->ResetLookup();
            std::string back(100000, '\0');
            ASSERT_EQ(data->Read(0, back.data(), 100000), 0u);
            EXPECT_TRUE(back == one_);
        }
        Close(fs, frs, data);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    jtSetMemoryBudgetRule(old);
    EXPECT_TRUE(Cat("/ONE.BIN") == one_);
    ExpectClean();
}

TEST_F(NtfsAllocate, RelocationGoesAroundElevenExcludedRanges) {
    BuildFiles();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Data(fs, "ONE.BIN", &frs);
        NTFS_FRS* fillFrs = nullptr;
        NTFS_ATTR* fill = Data(fs, "FILL.BIN", &fillFrs);
        ASSERT_NE(data, nullptr);
        ASSERT_NE(fill, nullptr);
        ASSERT_EQ(RunsOf(data).size(), 1u);
        // Remembered before the comb adds its clusters, so the file can be cut back to exactly
        // this length.
        const std::uint32_t fillClusters = static_cast<std::uint32_t>(fill->Runs().Clusters());
        Comb(fs, fill); // no free range can take the whole run
        NTFS_RUN* run = data->Runs().First();
        // The eleven single clusters are start + 1, start + 3 and so on up to start + 21, all
        // inside the run of 25. Used and excluded clusters alternate there, so the run has to be
        // broken up.
        const std::uint32_t start = run->lcn;
        for (std::uint32_t i = 0; i < 11; ++i)
            ASSERT_NE(fs.AddExcludedRange(start + 1 + 2 * i, 1), nullptr);
        ASSERT_EQ(data->RelocateRun(run, 0), 0u);
        EXPECT_FALSE(fs.ExcludedRangesInUse());
        for (const Span& r : RunsOf(data))
            EXPECT_EQ(fs.FindExcludedRange(r.lcn, r.lcn + r.length), nullptr) << r.lcn;
        // Relocation may split the run, but the total must stay at 25 clusters.
        EXPECT_EQ(data->Runs().Clusters(), 25u);
        // Gives the comb's clusters back before closing, so that FILL.BIN ends with the runs it
        // began with.
        ASSERT_EQ(fill->Truncate(fillClusters), 0u);
        Close(fs, fillFrs, fill);
        Close(fs, frs, data);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Cat("/ONE.BIN") == one_);
    ExpectClean();
}

TEST_F(NtfsAllocate, AFailedCopyLeavesTheRunWhereItWas) {
    BuildFiles();
    Stop();
    // The same disk in a double whose writes can fail.
    const std::string whole = ntfstest::FileBytes(where_.image);
    // Locals are destroyed in reverse order, so the file system goes first, then the environment,
    // and the double beneath them last.
    disktest::Double d;
    std::unique_ptr<disktest::EngineEnv> env;
    PARTITION_INFO* pi = OnDouble(d, &env, whole);
    ASSERT_NE(pi, nullptr);
    NTFS_FILESYSTEM fs(pi);
    ASSERT_EQ(fs.Init(), 0u);
    NTFS_FRS* frs = nullptr;
    ASSERT_EQ(fs.OpenFrs(64, kFrsOpenReadInUse, &frs), 0u); // ONE.BIN, the first file
    std::uint32_t r = 0;
    NTFS_ATTR* data =
        frs->OpenAttr(kAttrEither, kNtfsData, 0, nullptr, kNtfsAnyInstance, false, &r);
    ASSERT_NE(data, nullptr);
    // Confirms that the record number is the right one: FILL.BIN has only 5000 bytes.
    ASSERT_EQ(data->GetDataSize(), 100000u);
    const std::vector<Span> before = RunsOf(data);
    const std::vector<std::uint8_t> bits = Bits(fs.GetVolumeBitmap());
    gBudget = 8 * 4096; // copies in pieces of 8 clusters: the later ones can fail too
    MemoryBudgetRule old = jtSetMemoryBudgetRule(&SmallBudget);
    // Failing the first write stops the copy before anything is moved; failing the third stops it
    // when earlier writes have already gone through. The file must come out the same in both
    // cases.
    for (unsigned nth : {1u, 3u}) {
        SCOPED_TRACE(nth);
        d.disks->FailCall(platform::JTVXD_CODE_WRITE, nth, platform::ERROR_WRITE_PROTECT);
        EXPECT_NE(data->RelocateRun(data->Runs().First(), 0), 0u);
        // Moves the failure out to a write count this test never reaches, so the checks below run
        // undisturbed.
        d.disks->FailCall(platform::JTVXD_CODE_WRITE, 1000000, platform::ERROR_WRITE_PROTECT);
        EXPECT_EQ(RunsOf(data), before);
        EXPECT_EQ(Bits(fs.GetVolumeBitmap()), bits); // the new clusters are free again
        std::string back(100000, '\0');
        ASSERT_EQ(data->Read(0, back.data(), 100000), 0u);
        EXPECT_TRUE(back == one_);
    }
    jtSetMemoryBudgetRule(old);
    EXPECT_EQ(frs->CloseAttr(data), 0u);
    EXPECT_EQ(fs.CloseFrs(frs), 0u);
    fs.UnInit();
}

TEST_F(NtfsAllocate, TheShrinkRemapsEachPartThroughItsOldRange) {
    BuildFiles();
    NTFS_FILESYSTEM fs(pi_);
    // Clusters from 4000 upward lie beyond the new end and need a new place. Those below it keep
    // theirs.
    const std::uint32_t limit = 4000;
    ASSERT_EQ(fs.InitVolume(limit, false), 0u);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* data = Data(fs, "ONE.BIN", &frs);
    ASSERT_NE(data, nullptr);
    // Old and new ranges are matched by position when each list is laid end to end, 30 clusters in
    // both. Cluster 5005 is position 5 and maps to 105; 5015 is position 15, where the second new
    // range starts, and maps to 200; 5032 is position 22 and maps to 302. Clusters 5020 to 5029
    // belong to no old range.
    const NTFS_CLUSTER_RANGE old[] = {{5000, 10}, {5010, 10}, {5030, 10}};
    const NTFS_CLUSTER_RANGE fresh[] = {{100, 15}, {200, 5}, {300, 10}};
    struct Case {
        const char* what;
        Span run;
        std::uint32_t result;
        std::vector<Span> after;
    } cases[] = {
        {"below the end", {3000, 20}, 0, {{3000, 20}}},
        {"without clusters", {kNtfsSparseLcn, 20}, 0, {{kNtfsSparseLcn, 20}}},
        {"half beyond the end", {3990, 15}, 1547, {}}, // 4000.. lies in no old range
        {"across two old ranges", {5005, 10}, 0, {{105, 10}}},
        {"across the new ranges", {5005, 15}, 0, {{105, 10}, {200, 5}}},
        {"in a gap", {5022, 3}, 1547, {}},
        {"crossing a gap", {5015, 10}, 1547, {}},
        {"the last range", {5032, 8}, 0, {{302, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the run list in memory with its single run, so no case sees the
        // result of the one before.
        data->FreeRunList();
        ASSERT_EQ(data->Runs().Append(c.run.lcn, c.run.length), 0u);
        EXPECT_EQ(FixSotfRun(data, data->Runs().First(), old, 3, fresh, 3), c.result);
        // For a failing case only the result is checked; its after list is left empty.
        if (c.result == 0) {
            EXPECT_EQ(RunsOf(data), c.after);
        }
    }
    {
        SCOPED_TRACE("half below the end keeps its lower half");
        const NTFS_CLUSTER_RANGE lowOld[] = {{4000, 50}};
        const NTFS_CLUSTER_RANGE lowNew[] = {{700, 50}};
        data->FreeRunList();
        // The run covers 3990 to 4009. The ten clusters below 4000 stay, and the other ten are
        // positions 0 to 9 of the old range, so they become 700 to 709.
        ASSERT_EQ(data->Runs().Append(3990, 20), 0u);
        EXPECT_EQ(FixSotfRun(data, data->Runs().First(), lowOld, 1, lowNew, 1), 0u);
        EXPECT_EQ(RunsOf(data), (std::vector<Span>{{3990, 10}, {700, 10}}));
    }
    {
        SCOPED_TRACE("statistics");
        data->FreeRunList();
        // Every value expected below differs from 9, so an output the call did not set would be
        // noticed. The first call works on an empty list and must fail.
        std::uint32_t n = 9, shortest = 9, longest = 9, average = 9, lowest = 9, highest = 9;
        EXPECT_EQ(data->GetRunStatistics(&n, &shortest, &longest, &average, &lowest, &highest),
                  19u);
        for (Span r : std::vector<Span>{{50, 4}, {kNtfsSparseLcn, 10}, {0, 2}, {90, 8}})
            ASSERT_EQ(data->Runs().Append(r.lcn, r.length), 0u);
        ASSERT_EQ(data->GetRunStatistics(&n, &shortest, &longest, &average, &lowest, &highest), 0u);
        // The run without clusters is left out: it is not counted, and its length of 10 does not
        // become the longest. Cluster 0 is a valid lowest value.
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(shortest, 2u);
        EXPECT_EQ(longest, 8u);
        EXPECT_EQ(lowest, 0u);
        // The last cluster of the highest run, 90 + 8 - 1.
        EXPECT_EQ(highest, 97u);
        // The 25 is the cluster count of ONE.BIN's own size, not the sum of the runs appended
        // here, which is 4 + 2 + 8 = 14. Integer division gives 8.
        EXPECT_EQ(average, 25u / 3);
    }
    // Nothing of this reaches the disk.
    data->FreeRunList();
    // Brings back the file's real runs, so that closing does not work with the made-up list.
    data->LoadRuns();
    Close(fs, frs, data);
    fs.UnInit();
}

} // namespace
