// Over engine partition handles on the disk double: the plain mover's call log shows the sorted
// sweep and a failing driver call ends a pass at its record; the hot-fix write-back keeps the
// blocks whose home the driver cannot read or write.
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/netware/OldMover.h"
#include "engine/netware/RedirectionArea.h"
#include "platform/DiskDouble.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/engine/netware/NwFixture.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Runs the plain mover and the hot-fix write-back against a partition on a simulated disk, so that
// failures come back through the driver layer. OnDouble holds the disk, the engine and the open
// handle; Queued loads a mover with eight-sector requests over memory it owns. A test arms a
// failure, runs the passes or the write-back, then looks at the call log, the request results or
// the disk's contents. Requests count sectors from the partition start, the log from the disk
// start.
constexpr std::uint32_t kPartStart = 63;

struct OnDouble {
    disktest::Double d;
    std::unique_ptr<disktest::EngineEnv> env;
    PARTITION_INFO* pi = nullptr;
    std::uint32_t handle = 0;
    explicit OnDouble(std::uint32_t sectors = 4000) {
        d.disks->AddDisk(40000);
        env = std::make_unique<disktest::EngineEnv>();
        EXPECT_EQ(jtLibOpen(), 0u);
        EXPECT_EQ(
            NewPi(disktest::DiskAt(0), 0, nullptr, false, kPartStart, sectors, 0x65, 0, 0, 1, &pi),
            0u);
        EXPECT_EQ(jtLogOpen(pi, &handle), 0u);
    }
    // The handle is closed in the destructor body, while the engine and the disk still exist; the
    // members then go in reverse order, the engine before the disk it runs on.
    ~OnDouble() { jtLogClose(handle); }
    // A driver call logged at sector 963 comes out as 900, so it can be compared with a request.
    std::vector<std::uint64_t> Sectors(std::uint32_t code) const {
        std::vector<std::uint64_t> out;
        for (const auto& c : d.disks->Calls())
            if (c.code == code)
                out.push_back(c.sector - kPartStart);
        return out;
    }
};

struct Queued {
    OLDMOVER mover;
    std::vector<std::uint8_t> memory;
    std::vector<MoverRequest*> requests;
    // requests[i] stays the record of moves[i], whatever order a pass takes them in.
    explicit Queued(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moves)
        : memory(moves.size() * 4096) {
        EXPECT_EQ(mover.AllocatePool(static_cast<std::uint32_t>(moves.size())), 0u);
        for (std::size_t i = 0; i < moves.size(); ++i)
            mover.AddBuffer(memory.data() + i * 4096, 4096);
        mover.SetSorted(1);
        for (const auto& [from, to] : moves) {
            MoverRequest* r = mover.TakeBuffer();
            r->sourceSector = from, r->targetSector = to, r->sectorCount = 8;
            mover.QueueRequest(r);
            requests.push_back(r);
        }
    }
};

TEST(OldMoverOnDisk, SortedPassesSweepUpwards) {
    OnDouble o;
    Queued q({{900, 100}, {300, 2000}, {600, 1000}, {120, 3000}});
    o.d.disks->ClearCalls();
    ASSERT_EQ(q.mover.ReadPass(o.handle), 0u);
    ASSERT_EQ(q.mover.WritePass(o.handle), 0u);
    EXPECT_EQ(o.Sectors(platform::JTVXD_CODE_READ),
              (std::vector<std::uint64_t>{120, 300, 600, 900}));
    // The write pass sorts again, by target: the record read last, from 900, is written first, to
    // 100.
    EXPECT_EQ(o.Sectors(platform::JTVXD_CODE_WRITE),
              (std::vector<std::uint64_t>{100, 1000, 2000, 3000}));
}

TEST(OldMoverOnDisk, AFailingWriteEndsThePassAtItsRecord) {
    OnDouble o;
    Queued q({{900, 100}, {300, 2000}, {600, 1000}});
    ASSERT_EQ(q.mover.ReadPass(o.handle), 0u);
    // Writes go by target, so the second one is the move to 1000, which was queued last.
    o.d.disks->FailCall(platform::JTVXD_CODE_WRITE, 2, platform::ERROR_WRITE_PROTECT);
    EXPECT_EQ(q.mover.WritePass(o.handle), 49u);
    EXPECT_EQ(q.requests[0]->result, 0);  // target 100
    EXPECT_EQ(q.requests[2]->result, 49); // target 1000
    // The full read pass left 0 here, so -1 shows that the write pass resets the results first.
    EXPECT_EQ(q.requests[1]->result, -1); // target 2000 never written
}

TEST(HotfixOnDisk, WriteBackKeepsWhatTheDriverCannotReadOrWrite) {
    nwtest::PartitionFixture fx;
    fx.Write(R"("area": 800, "redirected": [[22, 960], [25, 1200], [27, 2000]])");
    fx.Load();
    OnDouble o(fx.sectors);
    o.d.disks->WriteSectors(0, kPartStart, fx.io.At(0), fx.sectors);
    // One bad sector, the fourth of eight, is enough to keep the whole block in the area.
    o.d.disks->SetBadSector(0, kPartStart + 800 + 1200 + 3);
    o.d.disks->FailCall(platform::JTVXD_CODE_WRITE, 1, platform::ERROR_WRITE_PROTECT);
    RedirectionArea area(o.pi, 0);
    ASSERT_EQ(area.load(), 0u);
    // Blocks that cannot go home are no error of the call: it still returns 0.
    ASSERT_EQ(area.writeBack(true, 0, 0, nullptr), 0u);
    // 960's home write failed, 1,200's home read failed, 2,000 went home; compact then moved
    // 1,200 into the first free block.
    o.d.disks->ReadSectors(0, kPartStart, fx.io.At(0), fx.sectors);
    fx.Save();
    fx.ExpectClean("[[21, 1200], [22, 960]]");
}

} // namespace
