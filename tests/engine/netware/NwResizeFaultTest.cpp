// Segment shrinks, growths and moves whose n-th write fails on the disk double: the call returns
// the failure, writes nothing more, and the writer's checker finds every volume consistent in its
// old or its new shape, with every file and its content, read where the volume tables say.
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwFreeSpace.h"
#include "engine/netware/NwSegmentResize.h"
#include "tests/engine/netware/NwDoubleImages.h"
#include "tests/engine/netware/NwVolumeFixture.h"

#include <functional>
#include <optional>
#include <set>

namespace {

// FULL's last seven blocks hold the end of F and all of G; holes lower down take them in a
// shrink. MANY's file fills blocks 204 to 599 apart from the FAT's: a shrink by 199 blocks moves
// them in several batches into the holes 4 to 203.
const char kVolumes[] = R"(
  {"name": "GROW", "shift": 3, "segments": [{"part": 0, "start": 960, "blocks": 1200}],
   "files": [{"name": "A", "size": 30000, "seed": 2}, {"name": "B", "size": 250000}]},
  {"name": "FULL", "shift": 3, "segments": [{"part": 0, "start": 20000, "blocks": 100}],
   "holes": [10, 11, 12, 13, 14, 15, 16, 17],
   "files": [{"name": "F", "size": 356352, "seed": 3}, {"name": "G", "size": 900, "seed": 4}]},
  {"name": "REL", "shift": 3, "segments": [{"part": 1, "blocks": 200}],
   "files": [{"name": "R", "size": 163840, "seed": 5}, {"name": "S", "size": 7000, "seed": 6}]},
  {"name": "MANY", "shift": 3, "segments": [{"part": 1, "start": 20000, "blocks": 600}],
   "holes": %HOLES%, "files": [{"name": "M", "size": 1613824, "seed": 7}]},
  {"name": "TWO", "shift": 3, "segments": [{"part": 2, "blocks": 100},
                                           {"part": 2, "start": 4000, "blocks": 50}],
   "files": [{"name": "T", "size": 20000, "seed": 8}]})";

struct RunResult {
    std::uint32_t code = 0;
    std::uint64_t writes = 0;
    std::string findings; // the checker's, apart from segments that moved on purpose
};

class NwResizeFault : public nwtest::VolumeDisks {
protected:
    using Operation = std::function<std::uint32_t(NwResizeFault&)>;

    void SetUp() override {
        std::string volumes = kVolumes, holes = "[4";
        for (int b = 5; b < 204; ++b)
            holes += ", " + std::to_string(b);
        volumes.replace(volumes.find("%HOLES%"), 7, holes + "]");
        Write(volumes);
        ASSERT_EQ(Check(), "clean\n");
        for (const std::string& p : {disk0_->Path(), disk1_->Path()})
            jtfix::RequireTool({"cp", "--sparse=always", p, p + ".pristine"});
    }

    // The operation on fresh images with the n-th write failed (0: none), then the checks.
    RunResult Run(const Operation& op, std::uint64_t nth) {
        RunResult r;
        const std::vector<std::string> paths{disk0_->Path(), disk1_->Path()};
        for (const std::string& p : paths)
            jtfix::RequireTool({"cp", "--sparse=always", p + ".pristine", p});
        const nwtest::DoubleImages images(paths);
        auto owned = std::make_unique<platform::DiskDouble>();
        platform::DiskDouble& disks = *owned;
        disks.SetFamily(platform::Family::Win9x, "4.10");
        images.LoadInto(disks);
        disks.AddDrive('C', platform::DriveKind::Fixed, 0, 63);
        {
            platform::ScopedDisks use(std::move(owned));
            {
                tabletest::Engine engine;
                EXPECT_EQ(enStartEngine(1), 0u);
                disks.SetWriteFault(0, nth, platform::DiskDouble::WriteFault::Fail);
                disks.SetWriteFault(1, nth, platform::DiskDouble::WriteFault::Fail);
                const std::uint64_t before = disks.WriteCount(0) + disks.WriteCount(1);
                r.code = op(*this);
                r.writes = disks.WriteCount(0) + disks.WriteCount(1) - before;
                disks.SetWriteFault(0, 0, platform::DiskDouble::WriteFault::Fail);
                disks.SetWriteFault(1, 0, platform::DiskDouble::WriteFault::Fail);
            }
            images.SaveFrom(disks);
        }
        // A table copy written after the failure's point is stale beside the copies written
        // before it, under the same sync value: readers take the first valid copy.
        std::vector<std::string> expected = laterSteps_;
        expected.push_back("segments differ from the record");
        if (nth != 0)
            expected.push_back("volume-table copy ");
        r.findings = nwtest::UnexpectedFindings(Check(), expected);
        return r;
    }

    // Each write from the first to the last, at most `points` of them spread evenly; with from
    // and to, only the writes from that one up to that one (0: the last).
    void FailEachWrite(const Operation& op, unsigned points, std::uint64_t from = 1,
                       std::uint64_t to = 0) {
        const RunResult clean = Run(op, 0);
        ASSERT_EQ(clean.code, 0u);
        ASSERT_EQ(clean.findings, "");
        const std::uint64_t last = to != 0 ? to : clean.writes;
        ASSERT_GE(clean.writes, last);
        ASSERT_GE(last, from);
        std::set<std::uint64_t> at{from, last};
        for (unsigned k = 1; k < points; ++k)
            at.insert(from + (last - from) * k / points);
        for (std::uint64_t n : at) {
            SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(clean.writes));
            const RunResult r = Run(op, n);
            // One FAT copy's failure is carried by the other; any other failure ends the call
            // (after putting back what it had begun).
            if (r.code != 0) {
                EXPECT_LT(r.writes, clean.writes);
            }
            EXPECT_EQ(r.findings, "");
        }
    }

    std::vector<std::string> laterSteps_; // findings a failure after the commit point may leave

    NetW_Segment* Seg(const std::string& name) {
        return Segment(layout_.at(name).segments[0].part, name);
    }
    static std::uint32_t Shrink(NwResizeFault& t) {
        NetW_Segment* s = t.Seg("FULL");
        return s == nullptr
                   ? 1u
                   : ShrinkSegment(s, s->getSize() - 7 * 8, s->startingDiskSector(), nullptr);
    }
    static std::uint32_t ShrinkMany(NwResizeFault& t) {
        NetW_Segment* s = t.Seg("MANY");
        return s == nullptr
                   ? 1u
                   : ShrinkSegment(s, s->getSize() - 199 * 8, s->startingDiskSector(), nullptr);
    }
    // A shrink by k blocks at the front of a volume's segment at a position.
    static std::uint32_t ShrinkFront(NwResizeFault& t, const std::string& name,
                                     std::uint32_t position, std::uint32_t k) {
        NetW_Segment* s = t.Segment(t.layout_.at(name).segments[position].part, name, position);
        return s == nullptr ? 1u
                            : ShrinkSegment(s, s->getSize() - k * 8,
                                            s->startingDiskSector() + k * 8, nullptr);
    }
    static std::uint32_t GrowFront(NwResizeFault& t) {
        NetW_Segment* s = t.Seg("GROW");
        return s == nullptr
                   ? 1u
                   : GrowSegment(s, s->getSize() + 8 * 8, s->startingDiskSector() - 8 * 8, nullptr);
    }
    static std::uint32_t GrowEnd(NwResizeFault& t) {
        NetW_Segment* s = t.Seg("GROW");
        return s == nullptr
                   ? 1u
                   : GrowSegment(s, s->getSize() + 16 * 8, s->startingDiskSector(), nullptr);
    }
    static std::uint32_t MoveTo(NwResizeFault& t, std::uint32_t lda) {
        PARTITION_INFO* pi = t.Part(1);
        NetW_Segment* s = t.Seg("REL");
        if (pi == nullptr || s == nullptr)
            return 1;
        FreeSpace space(pi);
        space.setStart(pi->ulLDABeginSector + lda);
        space.setSize(s->getSize());
        return nwWithPartitionVolume(
            pi, [&](NETWPART_VOLUME& nw) { return MoveSegment(&nw, s, &space, false, false); });
    }
};

// GROW's front blocks hold its FAT and directory, then its files: a shrink at the front either
// keeps every file and its content or is refused before it writes anything.
TEST_F(NwResizeFault, AShrinkAtTheFrontOverUsedBlocks) {
    // The engine's start alone marks the disks: a run doing nothing is the image to keep.
    ASSERT_EQ(Run([](NwResizeFault&) { return 0u; }, 0).code, 0u);
    for (const std::string& p : {disk0_->Path(), disk1_->Path()})
        jtfix::RequireTool({"cp", "--sparse=always", p, p + ".unchanged"});
    for (std::uint32_t k : {1u, 2u, 6u, 7u, 8u}) {
        SCOPED_TRACE("blocks " + std::to_string(k));
        const RunResult r = Run([k](NwResizeFault& t) { return ShrinkFront(t, "GROW", 0, k); }, 0);
        if (r.code == kNwNoRoomToResize) {
            EXPECT_EQ(r.writes, 0u);
            for (const std::string& p : {disk0_->Path(), disk1_->Path()})
                jtfix::RequireTool({"cmp", p, p + ".unchanged"});
        } else {
            EXPECT_EQ(r.code, 0u);
        }
        EXPECT_EQ(r.findings, "");
    }
}

TEST_F(NwResizeFault, AShrinkAtTheFrontOverFreeBlocks) {
    const RunResult r = Run([](NwResizeFault& t) { return ShrinkFront(t, "TWO", 1, 10); }, 0);
    EXPECT_EQ(r.code, 0u);
    EXPECT_GT(r.writes, 0u);
    EXPECT_EQ(r.findings, "");
}

TEST_F(NwResizeFault, AShrinkThatRelocatesBlocks) {
    FailEachWrite(Shrink, 12);
}

TEST_F(NwResizeFault, AShrinkThatRelocatesBlocksInSeveralBatches) {
    // Little memory: the mover takes few blocks at a time.
    jttest::UseMachineProfile(
        tabletest::ProfileText({{disk0_->Path()}, {disk1_->Path()}}, cFolder_, "0 63") +
        "[test]\nmem_load = 0\nmem_avail_phys = 262144\nmem_avail_pagefile = 0\n"
        "mem_total_pagefile = 0\n");
    // Sixty points reach the first volume-table write after the FAT's (a failure there once
    // left the new FAT beside the old entries).
    FailEachWrite(ShrinkMany, 60);
}

// A growth at the front renumbers every block: its FAT, directory and entries cannot all change
// in one write, so a failure before the last directory block (write 12: the growth writes four
// table copies, three blocks of each FAT copy and two directory blocks) puts the old shape back,
// and one in the FAT's relayout after them leaves the new one.
TEST_F(NwResizeFault, AGrowthAtTheFrontFailingBeforeItsRelayout) {
    FailEachWrite(GrowFront, 12, 1, 12);
}

TEST_F(NwResizeFault, AGrowthAtTheFrontFailingInItsFatRelayout) {
    // Only the FAT off its layout blocks may be left: a later step.
    laterSteps_ = {"FAT starts at", "layout says"};
    FailEachWrite(GrowFront, 19, 13);
}

TEST_F(NwResizeFault, AGrowthAtTheEnd) {
    FailEachWrite(GrowEnd, 8);
}

TEST_F(NwResizeFault, AMoveToAFreePlace) {
    FailEachWrite([](NwResizeFault& t) { return MoveTo(t, 4000); }, 8);
}

// REL's used sectors lie below LDA 960, clear of the target: a copy that overlaps used sectors of
// its own source cannot leave the old place whole when it fails midway.
TEST_F(NwResizeFault, AMoveOntoItsOwnTail) {
    FailEachWrite([](NwResizeFault& t) { return MoveTo(t, 960); }, 8);
}

} // namespace
