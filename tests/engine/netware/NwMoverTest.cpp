// The sector movers: request lists, pass order, sorting, failures and cancel, buffer set-up
// under the profile's memory figures, and passes that follow a hot-fix area.
#include "engine/netware/NwMover.h"

#include "engine/disk/DiskRecords.h"
#include "engine/netware/RedirectionArea.h"
#include "engine/services/Progress.h"
#include "platform/Clock.h"
#include "tests/engine/netware/NwFixture.h"
#include "tests/engine/netware/NwTestIo.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

using nwtest::MemoryIo;
using Call = std::pair<std::uint32_t, std::uint32_t>; // sector, count

using LoggingIo = nwtest::FixtureIo;

// A mover with n one-sector buffers and requests (source, target) queued in that order.
struct Batch {
    // The mover works on pointers into memory and requests points at the mover's own records, so
    // the three members belong together for as long as a pass may run.
    OLDMOVER mover;
    std::vector<std::uint8_t> memory;
    std::vector<MoverRequest*> requests;
    // The extra 512 bytes keep memory non-empty for a batch without moves. AllocatePool is then
    // asked for no records at all and must still return 0.
    Batch(const std::vector<Call>& moves, bool sorted) : memory(moves.size() * 512 + 512) {
        EXPECT_EQ(mover.AllocatePool(static_cast<std::uint32_t>(moves.size())), 0u);
        for (std::size_t i = 0; i < moves.size(); ++i)
            EXPECT_TRUE(mover.AddBuffer(memory.data() + i * 512, 512));
        mover.SetSorted(sorted ? 1 : 0);
        for (const Call& m : moves) {
            // Each buffer added goes to the front of the ready list and is taken from there, so
            // the first request gets the last buffer in memory. With three moves, requests[0]
            // holds the bytes from 1024 and requests[2] those from 0.
            MoverRequest* r = mover.TakeBuffer();
            r->sourceSector = m.first;
            r->targetSector = m.second;
            r->sectorCount = 1;
            mover.QueueRequest(r);
            requests.push_back(r);
        }
    }
};

// Drops the counts, for tests in which each transfer is one sector and the order alone matters.
std::vector<std::uint32_t> Sectors(const std::vector<Call>& calls) {
    std::vector<std::uint32_t> out;
    for (const Call& c : calls)
        out.push_back(c.first);
    return out;
}

// Each case runs a read pass and then a write pass over the same queue. Sorting is done per pass,
// by source for reads and by target for writes: {30, 50}, {10, 70}, {20, 60} is read as 10, 20, 30
// and written as 50, 60, 70. Sector 0 on either side means that this side of the move is left out.
TEST(OldMover, PassOrderAndSkippedSectorsTable) {
    struct Case {
        const char* what;
        std::vector<Call> moves;
        bool sorted;
        std::vector<std::uint32_t> reads, writes;
    } cases[] = {
        {"source 0 not read, target 0 not written",
         {{0, 40}, {10, 0}, {11, 41}},
         true,
         {10, 11},
         {40, 41}},
        {"unsorted passes run newest first",
         {{30, 50}, {10, 70}, {20, 60}},
         false,
         {20, 10, 30},
         {60, 70, 50}},
        {"sorted passes ascend", {{30, 50}, {10, 70}, {20, 60}}, true, {10, 20, 30}, {50, 60, 70}},
        {"equal sources keep their queue order",
         {{10, 81}, {10, 82}, {10, 83}},
         true,
         {10, 10, 10},
         {81, 82, 83}},
        {"empty queue", {}, true, {}, {}},
        {"empty queue unsorted", {}, false, {}, {}},
    };
    for (const Case& c : cases) {
        LoggingIo io(100);
        // Each sector carries its own number in its first byte, which works because 100 sectors
        // fit in a byte. A moved sector can then be traced to its source.
        for (std::uint32_t s = 0; s < 100; ++s)
            io.At(s)[0] = static_cast<std::uint8_t>(s);
        Batch b(c.moves, c.sorted);
        EXPECT_EQ(b.mover.ReadPass(io), 0u) << c.what;
        EXPECT_EQ(b.mover.WritePass(io), 0u) << c.what;
        EXPECT_EQ(Sectors(io.reads), c.reads) << c.what;
        EXPECT_EQ(Sectors(io.written), c.writes) << c.what;
        for (const MoverRequest* r : b.requests) {
            // A record with target 0 was read with result 0 and still ends at -1, because the
            // write pass resets the results and then passes it over. A record with source 0 ends
            // at 0, since its write did happen.
            EXPECT_EQ(r->result, r->targetSector ? 0 : -1) << c.what;
            // Without a source nothing was read into the buffer, and without a target nothing was
            // written, so there is a copy to compare just when both are set.
            if (r->sourceSector && r->targetSector) {
                EXPECT_EQ(io.At(r->targetSector)[0], r->sourceSector) << c.what;
            }
        }
    }
}

// The sector log would read 5, 10, 10, 10 for any order of the equal records, so the buffers are
// compared instead. Ties keep the order of the queue, which is newest first, not the order in
// which the requests were made.
TEST(OldMover, EqualSourcesKeepTheirQueueOrderWhenSorted) {
    nwtest::FixtureIo io(100);
    Batch b({{10, 81}, {5, 80}, {10, 82}, {10, 83}}, true);
    ASSERT_EQ(b.mover.ReadPass(io), 0u);
    // The queue holds the newest first: 83, 82, then 81 after the lower source 5.
    const std::vector<const void*> want = {b.requests[1]->buffer, b.requests[3]->buffer,
                                           b.requests[2]->buffer, b.requests[0]->buffer};
    EXPECT_EQ(io.readBuffers, want);
}

TEST(OldMover, ListsMoveRecordsAndRecycleClearsThem) {
    std::uint8_t memory[3 * 512];
    OLDMOVER m;
    // The pool size fixes how many buffers can be added: each AddBuffer uses up one free record,
    // and the third call finds none and returns false.
    ASSERT_EQ(m.AllocatePool(2), 0u);
    EXPECT_TRUE(m.AddBuffer(memory, 512));
    EXPECT_TRUE(m.AddBuffer(memory + 512, 512));
    EXPECT_FALSE(m.AddBuffer(memory + 1024, 512)); // free list empty
    MoverRequest* a = m.TakeBuffer();
    EXPECT_EQ(a->buffer, memory + 512); // the ready list is taken from its front
    MoverRequest* b = m.TakeBuffer();
    EXPECT_EQ(m.TakeBuffer(), nullptr);
    a->sourceSector = 5, a->targetSector = 6, a->sectorCount = 1;
    m.QueueRequest(a);
    m.QueueRequest(b);
    EXPECT_EQ(m.CountRequests(), 2u);
    // Recycling puts the records back at the front of the ready list one by one from the newest,
    // so a, queued first, is the next one taken. Its sectors and count are cleared; its buffer and
    // the buffer's size stay with it.
    m.RecycleRequests();
    EXPECT_EQ(m.CountRequests(), 0u);
    MoverRequest* again = m.TakeBuffer();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->sourceSector + again->targetSector + again->sectorCount, 0u);
    EXPECT_EQ(again->bufferSize, 512u);
}

// The failing record gets the same code that the pass returns. Those before it keep 0, those after
// it stay at -1, so a caller can tell what was read, what failed and what was never tried.
TEST(OldMover, AFailedReadEndsThePassAndLeavesTheRestUntouched) {
    LoggingIo io(100);
    io.failRead.insert(30);
    Batch b({{10, 60}, {20, 61}, {30, 62}, {40, 63}, {50, 64}}, true);
    EXPECT_EQ(b.mover.ReadPass(io), 1003u);
    const std::int32_t want[] = {0, 0, 1003, -1, -1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.requests[i]->result, want[i]) << i;
}

TEST(OldMover, TheUsersCancelEndsAPassAfterItsRecord) {
    platform::ManualClock clock{1'000'000'000, 1797502830};
    platform::SetClock(&clock);
    {
        // The sink answers each poll with a cancel and everything else with 0. The pass is handed
        // neither the sink nor main, so it has to find the running progress by itself.
        PROGRESS_INFO sink(1,
                           [](std::uint32_t code, std::uint32_t, std::uint32_t, std::uint32_t,
                              std::uint32_t) -> std::uint32_t {
                               return code == PROGRESS_POLL ? std::uint32_t{PROGRESS_ANSWER_CANCEL}
                                                            : 0u;
                           });
        PROGRESS main;
        LoggingIo io(100);
        Batch b({{10, 60}, {20, 61}, {30, 62}}, true);
        EXPECT_EQ(b.mover.ReadPass(io), PROGRESS_CANCELLED);
        // The poll comes after the transfer, so the first record is read even though the cancel is
        // there from the start.
        EXPECT_EQ(Sectors(io.reads), (std::vector<std::uint32_t>{10}));
        EXPECT_EQ(b.requests[1]->result, -1);
    }
    // The clock is a local of this test, so it is taken out again before it goes, and after the
    // progress objects of the inner block are gone.
    platform::SetClock(nullptr);
}

class NwMoverBuffers : public ::testing::Test {
protected:
    // The memory budget is set in the machine profile, which outlives a test, so the default text
    // is put back for the tests that follow.
    void TearDown() override { jttest::UseMachineProfile(jttest::DefaultProfileText()); }
};

TEST_F(NwMoverBuffers, HalfTheBudgetLessTheReserveIn64KBlocks) {
    // Half of 32 MB is 256 blocks of 64 KB. The reserve costs one of them, which leaves 255, and
    // at 16 units of 4096 bytes a block that makes 4080 buffers.
    nwtest::UseMemoryBudget(32u << 20);
    NWMover m;
    ASSERT_EQ(m.setUpBuffers(MEM_BLOCK_SIZE, kNwMoverReserve, 4096), 0u);
    EXPECT_EQ(m.MemoryBlockCount(), 255u);
    EXPECT_EQ(m.UnitCount(), 4080u);
    EXPECT_EQ(m.PoolSize(), 4080u);
    std::uint32_t buffers = 0;
    while (MoverRequest* r = m.TakeBuffer()) {
        EXPECT_EQ(r->bufferSize, 4096u);
        ++buffers;
    }
    EXPECT_EQ(buffers, 4080u);

    // Half the budget is 75,775 bytes, 10,239 more than one 64 KB block. The reserve takes more
    // than that, so no whole block is left: set-up returns 3 and the mover has no buffer to give.
    nwtest::UseMemoryBudget(2 * 75775);
    NWMover small;
    EXPECT_EQ(small.setUpBuffers(MEM_BLOCK_SIZE, kNwMoverReserve, 4096), 3u);
    EXPECT_EQ(small.TakeBuffer(), nullptr);
}

// Records whose sectors follow one another go to the disk in one transfer up to the run limit,
// from their own buffers when those follow one another in memory, else through a staging copy.
TEST(OldMover, FollowingSectorsMoveInOneTransferUpToTheLimit) {
    // Five records follow one another both in source and in target; the sixth stands apart on both
    // sides and so never joins a run. A limit of 4 cuts the five into 4 and 1, a limit of 8 takes
    // them whole.
    const std::vector<Call> moves{{10, 40}, {11, 41}, {12, 42}, {13, 43}, {14, 44}, {20, 60}};
    struct Case {
        const char* what;
        std::uint32_t limit;
        std::vector<Call> reads, writes;
    } cases[] = {
        {"no runs",
         0,
         {{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {20, 1}},
         {{40, 1}, {41, 1}, {42, 1}, {43, 1}, {44, 1}, {60, 1}}},
        {"runs up to the limit", 4, {{10, 4}, {14, 1}, {20, 1}}, {{40, 4}, {44, 1}, {60, 1}}},
        {"runs of all", 8, {{10, 5}, {20, 1}}, {{40, 5}, {60, 1}}},
    };
    for (const Case& c : cases) {
        LoggingIo io(100);
        for (std::uint32_t s = 0; s < 100; ++s) {
            // Both ends of a sector are marked, so a staging copy that is short or shifted shows
            // up as well as a wrong sector.
            io.At(s)[0] = static_cast<std::uint8_t>(s);
            io.At(s)[511] = static_cast<std::uint8_t>(s);
        }
        Batch b(moves, true); // its buffers come out against memory order: runs are staged
        b.mover.SetRunLimit(c.limit);
        EXPECT_EQ(b.mover.ReadPass(io), 0u) << c.what;
        EXPECT_EQ(b.mover.WritePass(io), 0u) << c.what;
        EXPECT_EQ(io.reads, c.reads) << c.what;
        EXPECT_EQ(io.written, c.writes) << c.what;
        for (const Call& m : moves) {
            EXPECT_EQ(io.At(m.second)[0], m.first) << c.what;
            EXPECT_EQ(io.At(m.second)[511], m.first) << c.what;
        }
        for (const MoverRequest* r : b.requests)
            EXPECT_EQ(r->result, 0) << c.what;
    }
}

// Sectors 10 to 12 go out as one transfer, so the bad sector 12 also fails the records of 10 and
// 11, which would have been read on their own. The record at 30 is not part of the run and stays
// untouched.
TEST(OldMover, AFailedRunEndsThePassAndMarksItsRecords) {
    LoggingIo io(100);
    io.failRead.insert(12);
    Batch b({{10, 40}, {11, 41}, {12, 42}, {30, 50}}, true);
    b.mover.SetRunLimit(8);
    EXPECT_EQ(b.mover.ReadPass(io), 1003u);
    const std::int32_t want[] = {1003, 1003, 1003, -1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.requests[i]->result, want[i]) << i;
}

// Buffers set up for the NetWare mover are taken in memory order, also after a batch recycled
// them in another order: a batch queued in sector order moves in runs from its own buffers.
TEST_F(NwMoverBuffers, TakenInMemoryOrderTheyMoveInRuns) {
    nwtest::UseMemoryBudget(4u << 20);
    NWMover m;
    ASSERT_EQ(m.setUpBuffers(MEM_BLOCK_SIZE, kNwMoverReserve, 4096), 0u);
    m.SetSorted(1);
    // The second round uses the records that the first one recycled, after its write pass had
    // sorted them against memory order.
    for (int batch = 0; batch < 2; ++batch) {
        std::vector<MoverRequest*> taken;
        for (std::uint32_t k = 0; k < 40; ++k) {
            MoverRequest* r = m.TakeBuffer();
            ASSERT_NE(r, nullptr);
            if (!taken.empty()) {
                // Forty buffers of 4096 bytes span more than two 64 KB blocks, so the blocks
                // themselves must also follow one another in memory.
                EXPECT_EQ(r->buffer, taken.back()->buffer + 4096) << batch << " " << k;
            }
            // Targets against the sources' order: the write pass's sort reorders the queue.
            r->sourceSector = 8 + 8 * k;
            // The targets run from 1000 down to 688, so the sorted write covers 688 to 1007, 320
            // sectors in all, and takes the last buffer first.
            r->targetSector = 1000 - 8 * k;
            r->sectorCount = 8;
            m.QueueRequest(r);
            taken.push_back(r);
        }
        nwtest::FixtureIo io(1100);
        ASSERT_EQ(m.ReadPass(io), 0u);
        ASSERT_EQ(m.WritePass(io), 0u);
        EXPECT_EQ(io.reads, (std::vector<Call>{{8, 320}})) << batch;
        // A single transfer straight into the first buffer taken shows that the read needed no
        // staging copy.
        EXPECT_EQ(io.readBuffers, (std::vector<const void*>{taken.front()->buffer})) << batch;
        // The targets descend as the buffers ascend: one staged transfer.
        EXPECT_EQ(io.written, (std::vector<Call>{{688, 320}})) << batch;
        m.RecycleRequests();
    }
}

// A file of a NetWare volume whose blocks around a redirected home are moved.
class NwMoverOnFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Block 30 of the area, at sector 240, stands in for data sector 1200. Data sectors count
        // from the end of the 800-sector area, so the home lies at sector 2000 of the partition.
        fx.Write(R"("area": 800, "redirected": [[30, 1200]])");
        fx.Load();
        area = std::make_unique<RedirectionArea>(&fx.pi, 0, &fx.io);
        ASSERT_EQ(area->load(), 0u);
        home = 800 + 1200;
        nwMover.SetSorted(1);
        // One record with one buffer of 24 sectors, enough for the redirected block and a
        // neighbour on each side.
        ASSERT_EQ(nwMover.AllocatePool(1), 0u);
        ASSERT_TRUE(nwMover.AddBuffer(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
    }
    // Needs the single buffer to be ready: a test that queues twice must recycle in between, or
    // TakeBuffer returns null and is written through.
    MoverRequest* Queue(std::uint32_t source, std::uint32_t target, std::uint32_t count) {
        MoverRequest* r = nwMover.TakeBuffer();
        r->sourceSector = source, r->targetSector = target, r->sectorCount = count;
        nwMover.QueueRequest(r);
        return r;
    }
    nwtest::PartitionFixture fx;
    std::unique_ptr<RedirectionArea> area;
    std::uint32_t home = 0;
    NWMover nwMover;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(24 * 512);
};

TEST_F(NwMoverOnFixture, ARedirectedMiddleBlockIsReadFromTheHotFixArea) {
    ASSERT_EQ(nwMover.attachSourceArea(*area), 0u);
    Queue(home - 8, 0, 24);
    // The area was loaded through the same io, so the log is emptied to hold the reads of the pass
    // alone.
    fx.io.reads.clear();
    ASSERT_EQ(nwMover.ReadPass(fx.io), 0u);
    EXPECT_EQ(fx.io.reads, (std::vector<Call>{{home - 8, 8}, {30 * 8, 8}, {home + 8, 8}}));
    EXPECT_EQ(std::memcmp(buffer.data() + 4096, fx.io.At(30 * 8), 4096), 0);
    EXPECT_EQ(std::memcmp(buffer.data(), fx.io.At(home - 8), 4096), 0);
    EXPECT_EQ(fx.io.At(home)[0], 0xDE); // the home itself holds only the writer's filler
}

// The request is cut at the edges of the redirected block, and an offset into the block carries
// over. From home - 8, 11 sectors split into 8 and 3; from home + 2, 9 sectors split into 6 at
// sector 242 and 3 at home + 8.
TEST_F(NwMoverOnFixture, APieceNeverRunsPastTheRequest) {
    ASSERT_EQ(nwMover.attachSourceArea(*area), 0u);
    Queue(home - 8, 0, 11);
    fx.io.reads.clear();
    ASSERT_EQ(nwMover.ReadPass(fx.io), 0u);
    EXPECT_EQ(fx.io.reads, (std::vector<Call>{{home - 8, 8}, {30 * 8, 3}}));
    nwMover.RecycleRequests();
    Queue(home + 2, 0, 9);
    fx.io.reads.clear();
    ASSERT_EQ(nwMover.ReadPass(fx.io), 0u);
    EXPECT_EQ(fx.io.reads, (std::vector<Call>{{30 * 8 + 2, 6}, {home + 8, 3}}));
}

TEST_F(NwMoverOnFixture, AWriteOverARedirectedBlockLandsInItsHotFixBlock) {
    ASSERT_EQ(nwMover.attachTargetArea(*area), 0u);
    // The whole image is kept from before the write, to prove later that the home block was not
    // touched.
    std::vector<std::uint8_t> before(fx.io.At(0), fx.io.At(0) + std::size_t{fx.sectors} * 512);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(i * 7);
    // No read pass runs here: the buffer is already filled, and source 0 marks the record as
    // having nothing to read.
    Queue(0, home - 8, 24);
    ASSERT_EQ(nwMover.WritePass(fx.io), 0u);
    EXPECT_EQ(std::memcmp(fx.io.At(30 * 8), buffer.data() + 4096, 4096), 0);
    EXPECT_EQ(std::memcmp(fx.io.At(home - 8), buffer.data(), 4096), 0);
    EXPECT_EQ(std::memcmp(fx.io.At(home + 8), buffer.data() + 8192, 4096), 0);
    fx.Save();
    // The home block is as it was: compared by cmp over that block of the image.
    const std::string homeFile = fx.dir + "/home.bin", wasFile = fx.dir + "/was.bin";
    fx.WriteSectors(homeFile, fx.io.At(home), 8);
    fx.WriteSectors(wasFile, before.data() + std::size_t{home} * 512, 8);
    jtfix::RequireTool({"cmp", homeFile, wasFile});
    const auto blocks = fx.AreaBlocks();
    // The entry for 1200 must still point at block 30: the write changes the block's contents, not
    // where it is redirected to.
    ASSERT_EQ(blocks.count(1200), 1u);
    EXPECT_EQ(blocks.at(1200).block, 30u);
    EXPECT_EQ(blocks.at(1200).sha, fx.Sha(buffer.data() + 4096, 4096));
}

} // namespace
