// Hot-fix area maintenance on partitions written by nwpart.py: after each operation the tool
// finds a consistent area and the data of every redirected block, read through the area, as
// before.
#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/RedirectionArea.h"
#include "tests/engine/netware/NwFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using nwtest::AreaBlock;

// Runs one maintenance operation at a time on a hot-fix area and judges the result from the stored
// image. Open writes a partition, loads it into fx, records the tool's view in before and loads
// the area; the test then calls area, and After saves fx and compares the data of each home with
// that record. Tests of operations that must change nothing compare whole images instead. Pairs in
// "redirected" are a block of the area and its home, where homes count from the start of the data
// area.
class NwHotfixMaintenance : public ::testing::Test {
protected:
    // A test may set its own machine profile or memory budget; putting the default back keeps it
    // from reaching the next test.
    void TearDown() override { jttest::UseMachineProfile(jttest::DefaultProfileText()); }
    // Writes the fixture and opens its area.
    void Open(const std::string& partFields) {
        // The order matters: before has to be read while the partition is still as written, or
        // After would compare an operation's result with itself. A test may call Open again, which
        // replaces both the record and the area.
        fx.Write(partFields);
        fx.Load();
        before = fx.AreaBlocks();
        area = std::make_unique<RedirectionArea>(&fx.pi, 0, &fx.io);
        // A failed ASSERT here returns from Open only; the calling test goes on.
        ASSERT_EQ(area->load(), 0u);
    }
    // Takes the old size from the loaded area, so a test names just the new one, in sectors. The
    // other limits keep their defaults.
    std::uint32_t Resize(std::uint32_t newSize) {
        NETWPART_LIMITS limits;
        limits.oldRedirectionSize = area->getRedirectionAreaSize();
        limits.redirectionSize = newSize;
        return area->resize(limits);
    }
    // Copies the table as the area holds it in memory, system and free entries included. A failed
    // EXPECT does not stop the function, hence the test of t in the loop.
    std::vector<std::uint32_t> Entries() {
        RedirectTable* t = nullptr;
        EXPECT_EQ(area->getRedirectTable(&t), 0u);
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; t && i < t->getNumEntries(); ++i)
            out.push_back(t->getEntry(i));
        return out;
    }
    // After the operation: the tool's view, with each home's data as before (homes renamed by
    // moved, old -> new).
    std::map<std::uint32_t, AreaBlock> After(std::map<std::uint32_t, std::uint32_t> moved = {}) {
        // The tool reads the image file, so what the operation left in memory has to be saved
        // first.
        fx.Save();
        auto now = fx.AreaBlocks();
        for (const auto& [home, b] : now) {
            // Looks the new home up backwards: with moved {2000, 1496}, the block now at home 1496
            // is compared with the data recorded for 2000. A home without an entry in moved is
            // compared with itself.
            std::uint32_t old = home;
            for (const auto& [from, to] : moved)
                if (to == home)
                    old = from;
            // Homes that were not there before are passed over, and homes that have vanished go
            // unnoticed here. Tests check those through the returned map's size and at().
            if (before.count(old)) {
                EXPECT_EQ(b.sha, before.at(old).sha) << home;
            }
        }
        return now;
    }

    // The area keeps working on fx.pi and fx.io through pointers, so fx is declared first and is
    // destroyed last.
    nwtest::PartitionFixture fx;
    std::map<std::uint32_t, AreaBlock> before;
    std::unique_ptr<RedirectionArea> area;
};

// Blocks 0 to 20 hold system data in an area of 800 sectors; 21 is the first free block.
TEST_F(NwHotfixMaintenance, CompactMovesTheHighestIntoTheLowestFree) {
    Open(R"("area": 800, "redirected": [[22, 1200], [24, 2000]])");
    // Block 24 goes to 21. Block 22 then stays, since the lowest free block left, 23, lies above
    // it.
    ASSERT_EQ(area->compact(), 0u);
    auto now = After();
    EXPECT_EQ(now.at(2000).block, 21u);
    EXPECT_EQ(now.at(1200).block, 22u);
    fx.ExpectClean("[[21, 2000], [22, 1200]]");
}

// 1,600 sectors are 200 blocks of 8 and 800 are 100, so blocks 150, 190 and 199 all lie past the
// new end. They take 21, 22 and 23 in ascending order, and the 800 sectors given up go to the data
// area.
TEST_F(NwHotfixMaintenance, AShrinkMovesTheBlocksAtTheEndToTheLowestFree) {
    Open(R"("area": 1600, "redirected": [[150, 960], [190, 1200], [199, 2000]])");
    const std::uint32_t data = area->getDataAreaSize();
    ASSERT_EQ(Resize(800), 0u);
    EXPECT_EQ(area->getRedirectionAreaSize(), 800u);
    EXPECT_EQ(area->getDataAreaSize(), data + 800);
    auto now = After();
    EXPECT_EQ(now.size(), 3u);
    EXPECT_EQ(now.at(960).block, 21u);
    EXPECT_EQ(now.at(1200).block, 22u);
    EXPECT_EQ(now.at(2000).block, 23u);
}

// The 80 redirected blocks, 110 to 189, all lie past the new end at block 100. Below it, blocks 21
// to 99 offer 79 places at the very most, one too few, so the resize has to fail before it moves
// anything.
TEST_F(NwHotfixMaintenance, AShrinkWithoutRoomChangesNothing) {
    std::string redirected;
    for (std::uint32_t k = 0; k < 80; ++k)
        redirected +=
            (k ? ", [" : "[") + std::to_string(110 + k) + ", " + std::to_string(6400 + 8 * k) + "]";
    Open(R"("area": 1600, "redirected": [)" + redirected + "]");
    const std::string copy = fx.Copy("before.img");
    EXPECT_EQ(Resize(800), 1431u);
    fx.Save();
    fx.ExpectSameImage(copy);
}

TEST_F(NwHotfixMaintenance, AGrowthMovesDataOffANewTableCopy) {
    // With 1,100 blocks a second table block is needed, at sectors 416, 480, 544 and 608.
    Open(R"("area": 800, "redirected": [[52, 1200], [30, 2000]])");
    // Block 52 starts at sector 416, where the second table block's first copy must go, so its
    // data moves to the lowest free block, 21. Block 30 is in nobody's way and stays: a growth
    // does not compact.
    ASSERT_EQ(Resize(8800), 0u);
    auto now = After();
    EXPECT_EQ(now.at(1200).block, 21u);
    EXPECT_EQ(now.at(2000).block, 30u);
    EXPECT_EQ(Entries().size(), 1100u);
}

TEST_F(NwHotfixMaintenance, ARemovedRangeClearsItsHomesAndLowersTheRest) {
    Open(R"("area": 800, "redirected": [[30, 1200], [40, 2000]])");
    // The range covers homes 1,000 to 1,499. Home 1,500 is not a multiple of 8, so this half reads
    // the table directly instead of asking the tool.
    ASSERT_EQ(area->removeRange(1000, 500), 0u);
    // As stored: 1,200 gone, 2,000 lowered to 1,500 and compacted into block 21.
    RedirectionArea stored(&fx.pi, 0, &fx.io);
    // A second area object loads from the sectors, which proves the change was written and not
    // just made in area's own table.
    ASSERT_EQ(stored.load(), 0u);
    RedirectTable* t = nullptr;
    ASSERT_EQ(stored.getRedirectTable(&t), 0u);
    EXPECT_EQ(t->getEntry(21), 1500u);
    EXPECT_EQ(t->getEntry(30), 0u);
    EXPECT_EQ(t->getEntry(40), 0u);
    EXPECT_EQ(t->redirectedBlocks(), 1u);

    // A block-aligned range, through the tool: the data follows its new home.
    Open(R"("area": 800, "redirected": [[30, 1200], [40, 2000]])");
    // 504 sectors are 63 blocks of 8, so the lowered home, 2,000 - 504 = 1,496, is block-aligned
    // again.
    ASSERT_EQ(area->removeRange(1000, 504), 0u);
    auto now = After({{2000, 1496}});
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.at(1496).block, 21u);
}

TEST_F(NwHotfixMaintenance, AnInsertedRangeRaisesOnlyRedirectedEntries) {
    Open(R"("area": 800, "redirected": [[30, 1200], [40, 2000]])");
    const auto old = Entries();
    ASSERT_EQ(area->insertRange(0, 64), 0u);
    const auto now = Entries();
    // Free entries (0) and system marks are not homes; adding 64 to them would turn them into
    // false redirections.
    for (std::size_t i = 0; i < old.size(); ++i)
        EXPECT_EQ(now[i], old[i] == 0 || old[i] == kNwSystemEntry ? old[i] : old[i] + 64) << i;
    // The homes rise by 64 but the data stays in blocks 30 and 40: unlike removeRange, inserting
    // does not compact.
    auto seen = After({{1200, 1264}, {2000, 2064}});
    EXPECT_EQ(seen.at(1264).block, 30u);
    EXPECT_EQ(seen.at(2064).block, 40u);
}

TEST_F(NwHotfixMaintenance, WriteBackKeepsAnUnreadableHomeRedirected) {
    Open(R"("area": 800, "redirected": [[22, 960], [25, 1200], [27, 2000]])");
    // The fourth sector of home 1,200, as a partition sector: the data area begins after the 800
    // sectors of the area. One bad sector is enough to keep the whole block redirected, while
    // writeBack still returns 0 and frees the other two.
    fx.io.unreadable.insert(800 + 1200 + 3);
    ASSERT_EQ(area->writeBack(true, 0, 0, nullptr), 0u);
    auto now = After();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.at(1200).block, 21u); // the one left is compacted down
    fx.ExpectClean("[[21, 1200]]");
}

TEST_F(NwHotfixMaintenance, AResizeToTheSameSizeChangesNothing) {
    Open(R"("area": 800, "redirected": [[30, 1200]])");
    const std::string copy = fx.Copy("before.img");
    EXPECT_EQ(Resize(800), 0u);
    fx.Save();
    fx.ExpectSameImage(copy);
}

// The 60 blocks from 130 to 189 all have to move below block 100. However many buffers the mover
// gets, the plan and so the final layout must be the same.
TEST_F(NwHotfixMaintenance, ManySmallBatchesGiveTheSameImageAsOne) {
    std::string redirected;
    for (std::uint32_t k = 0; k < 60; ++k)
        redirected +=
            (k ? ", [" : "[") + std::to_string(130 + k) + ", " + std::to_string(200 + 8 * k) + "]";
    std::string images[2];
    const std::uint64_t budgets[2] = {32u << 20, 160000}; // 4,080 buffers; 16 buffers
    for (int run = 0; run < 2; ++run) {
        // Set before Open, so that the area is loaded and resized under this budget.
        nwtest::UseMemoryBudget(budgets[run]);
        Open(R"("area": 1600, "redirected": [)" + redirected + "]");
        // Drops what was recorded before the resize, so that the count below starts from here.
        fx.io.written.clear();
        ASSERT_EQ(Resize(800), 0u);
        After();
        images[run] = fx.Copy("run" + std::to_string(run) + ".img");
        const std::size_t dataWrites = fx.io.written.size();
        if (run == 1) {
            EXPECT_GT(dataWrites, 60u);
        }
    }
    // The partitions compared (the disk identifiers sfdisk gave differ).
    jtfix::RequireTool({"cmp", "-i", std::to_string(nwtest::PartitionFixture::kStart * 512),
                        images[0], images[1]});
}

TEST_F(NwHotfixMaintenance, MapsThatCannotBeCarriedOutAreRefusedUntouched) {
    Open(R"("area": 800, "redirected": [[30, 1200], [31, 2000]])");
    const std::string copy = fx.Copy("before.img");
    RedirectTable* t = nullptr;
    ASSERT_EQ(area->getRedirectTable(&t), 0u);
    // The marks exist in the loaded table only; the image comparison at the end shows that neither
    // they nor a refused map reached the disk.
    t->setEntry(21, kNwReservedEntry);
    t->setEntry(22, kNwReservedEntry);
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> moves;
    } cases[] = {
        {"one target twice", {{30, 21}, {31, 21}}},
        {"a free target not reserved", {{30, 23}}},
        {"a target that is a source", {{30, 31}, {31, 22}}},
        {"a target past the table", {{30, 5000}}},
        {"block 0 as a source", {{0, 21}}},
    };
    for (const Case& c : cases) {
        // A map has one element per table entry: the index is the source block, the value its
        // target, and 0 means the block stays. The table has 100 entries, so target 5000 lies
        // outside it.
        std::vector<std::uint32_t> map(t->getNumEntries(), 0);
        for (const auto& [from, to] : c.moves)
            map[from] = to;
        EXPECT_EQ(area->moveEntries(map.data()), 2020u) << c.what;
    }
    fx.Save();
    fx.ExpectSameImage(copy);
}

// Works on the planner alone: it fills a map and reserves targets in the table, but moves no data.
TEST(NwRedirectPlanners, EvacuationNeedsRoomAndAnOrderedRange) {
    nwtest::MemoryIo io(20000);
    ASSERT_EQ(nwCreateHotfixAreaIo(io, 20000, 1, 8, 800, 0), 0u);
    PARTITION_INFO pi{};
    pi.NumSects = 20000;
    RedirectionArea area(&pi, 0, &io);
    ASSERT_EQ(area.load(), 0u);
    RedirectTable* t = nullptr;
    ASSERT_EQ(area.getRedirectTable(&t), 0u);
    t->setEntry(95, 4000);
    std::vector<std::uint32_t> map(100, 0);
    // A range whose end lies below its start is refused.
    EXPECT_EQ(t->planEvacuation(map.data(), 90, 80), 712u);
    // An end past the last entry, 99, is accepted, and the range then runs to the end of the
    // table.
    ASSERT_EQ(t->planEvacuation(map.data(), 90, 5000), 0u);
    EXPECT_EQ(map[95], 21u);
    EXPECT_EQ(t->getEntry(21), kNwReservedEntry);
    EXPECT_EQ(t->getEntry(90), kNwReservedEntry); // the free entries of the range are reserved
    // Releasing drops reservations only: entry 95 keeps its home, as planning did not move it.
    t->releaseReservedIn(90, 99);
    EXPECT_EQ(t->getEntry(90), 0u);
    EXPECT_EQ(t->getEntry(95), 4000u);
    std::vector<std::uint32_t> none(100, 0);
    // The range takes in everything after the system blocks, so no target is left outside it.
    EXPECT_EQ(t->planEvacuation(none.data(), 21, 99), 1431u);
}

} // namespace

namespace {

TEST(NwHotfixResize, SizesThatCannotHoldAnAreaAreRefusedUntouched) {
    nwtest::MemoryIo io(20000);
    ASSERT_EQ(nwCreateHotfixAreaIo(io, 20000, 1, 8, 800, 0), 0u);
    PARTITION_INFO pi{};
    pi.NumSects = 20000;
    RedirectionArea area(&pi, 0, &io);
    ASSERT_EQ(area.load(), 0u);
    // Forgets the writes of the creation, so the check for no writes at the end covers the refused
    // calls alone.
    io.writes.clear();
    // 0 leaves no area, 4 and 804 are not whole blocks of 8, 20000 would leave no data area, and
    // 40000 exceeds the partition.
    for (std::uint32_t size : {0u, 4u, 804u, 20000u, 40000u}) {
        NETWPART_LIMITS limits;
        limits.oldRedirectionSize = 800;
        limits.redirectionSize = size;
        EXPECT_EQ(area.resize(limits), kNwNoRoomForTables) << size;
    }
    RedirectTable* t = nullptr;
    ASSERT_EQ(area.getRedirectTable(&t), 0u);
    // Raising this home by 64 would pass the top of 32 bits. The refusal must come before any
    // entry is changed or written.
    t->setEntry(30, 0xFFFFFFF0);
    EXPECT_EQ(area.insertRange(0, 64), kNwBadRedirectionArea); // would become a system mark
    EXPECT_EQ(t->getEntry(30), 0xFFFFFFF0u);
    EXPECT_TRUE(io.writes.empty());
    EXPECT_EQ(area.getRedirectionAreaSize(), 800u);
}

} // namespace

namespace {

TEST(NwRedirectedBlocks, TellsWhetherARangeHasRedirectedHomes) {
    nwtest::PartitionFixture fx;
    fx.Write(R"("area": 800, "redirected": [[22, 1200], [24, 2000]])");
    fx.Load();
    NETWPART_VOLUME nw(&fx.pi, &fx.io);
    ASSERT_EQ(nw.Init(), 0u);
    struct Case {
        std::uint32_t start, count;
        bool flag;
    };
    // Only a home's first sector counts: 1999+2 reaches 2000 and is true, while 2001+100 starts
    // inside that block and is false. An empty range has none, even on a home.
    for (const Case& c :
         {Case{1200, 8, true}, Case{1192, 8, false}, Case{1208, 8, false}, Case{1000, 1001, true},
          Case{1999, 2, true}, Case{2001, 100, false}, Case{1200, 0, false}}) {
        // Starts as the opposite of the expected answer, so a call that leaves the flag alone
        // fails.
        bool flag = !c.flag;
        EXPECT_EQ(HasRedirectedBlocks(&nw, &flag, c.start, c.count), 0u);
        EXPECT_EQ(flag, c.flag) << c.start << "+" << c.count;
    }
    nw.UnInit();
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

// Without an area the question still succeeds and answers false, even for a range of 20,000
// sectors.
TEST(NwRedirectedBlocks, APartitionWithoutAreaHasNone) {
    nwtest::PartitionFixture fx;
    fx.Write(R"("form": "definition")");
    fx.Load();
    NETWPART_VOLUME nw(&fx.pi, &fx.io);
    ASSERT_EQ(nw.Init(), 0u);
    ASSERT_FALSE(nw.HasRedirectionArea());
    bool flag = true;
    EXPECT_EQ(HasRedirectedBlocks(&nw, &flag, 0, 20000), 0u);
    EXPECT_FALSE(flag);
    nw.UnInit();
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
