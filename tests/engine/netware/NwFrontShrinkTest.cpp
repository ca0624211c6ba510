// Segment shrinks at the front over blocks that hold data, the FAT and the directory: the blocks
// move out of the removed range first, the tables follow, and the writer's checker finds every
// file with its content. A write that fails at any point leaves the old segment whole or the new
// one complete; where the rest of the segment cannot hold the used blocks the shrink is refused
// before any write.
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NwSegmentResize.h"
#include "platform/DiskDouble.h"
#include "tests/engine/netware/NwVolumeFixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace {

// FIRST: one segment; its FAT, directory and files fill its first 37 blocks. SPAN: its first
// segment is full, its file runs on into the front of the second. FAR: a volume across two
// partitions, its first segment full, its second starting with data.
const char kVolumes[] = R"(
  {"name": "FIRST", "shift": 3, "segments": [{"part": 0, "blocks": 300}],
   "files": [{"name": "A", "size": 30000, "seed": 11}, {"name": "B", "size": 100000, "seed": 12}]},
  {"name": "SPAN", "shift": 3, "segments": [{"part": 1, "blocks": 100},
                                            {"part": 1, "start": 4000, "blocks": 200}],
   "files": [{"name": "C", "size": 475136, "seed": 13}, {"name": "D", "size": 5000, "seed": 14}]},
  {"name": "FAR", "shift": 4, "segments": [{"part": 0, "start": 8000, "blocks": 40},
                                           {"part": 2, "blocks": 120}],
   "files": [{"name": "E", "size": 400000, "seed": 15}]})";

using Journal = std::vector<platform::DiskDouble::JournalEntry>;

struct Shrink {
    std::string volume;
    std::uint32_t position, blocks;
};

struct RunResult {
    std::uint32_t code = 0;
    std::uint64_t writes = 0; // by the operation
    std::string journal;      // the file holding every write of the run, the start's included
    std::uint32_t start = 0, size = 0;
};

// The volumes are written once for the suite. Each run starts the engine over the images as
// written, held in memory, and keeps its writes in a journal file; the writer's checker judges
// the states the journals leave in one call, without the images being rewritten.
class NwFrontShrink : public nwtest::VolumeDisks {
protected:
    struct Written {
        std::string dir, cFolder;
        std::unique_ptr<jtfix::DiskImage> disk0, disk1;
        std::vector<jtfix::PartitionInfo> parts0, parts1;
        std::map<std::string, nwtest::VolumeRecord> layout;
        // Per image: its sector count and its runs of sectors that are not blank.
        std::vector<std::pair<std::uint64_t, std::vector<std::pair<std::uint64_t, std::string>>>>
            images;
        int journals = 0;
    };
    static inline std::unique_ptr<Written> written_;

    static void TearDownTestSuite() { written_.reset(); }

    void SetUp() override {
        if (!written_) {
            Write(kVolumes);
            ASSERT_EQ(Check(), "clean\n");
            written_ =
                std::make_unique<Written>(Written{dir_,
                                                  cFolder_,
                                                  std::make_unique<jtfix::DiskImage>(*disk0_),
                                                  std::make_unique<jtfix::DiskImage>(*disk1_),
                                                  parts0_,
                                                  parts1_,
                                                  layout_,
                                                  {},
                                                  0});
            for (const std::string& p : Paths())
                written_->images.push_back(ReadSparse(p));
            UseProfile();
            return;
        }
        dir_ = written_->dir;
        cFolder_ = written_->cFolder;
        disk0_ = std::make_unique<jtfix::DiskImage>(*written_->disk0);
        disk1_ = std::make_unique<jtfix::DiskImage>(*written_->disk1);
        parts0_ = written_->parts0;
        parts1_ = written_->parts1;
        layout_ = written_->layout;
        UseProfile();
    }

    // A small memory budget: the mover's buffers are set up quickly, and moves go in batches.
    void UseProfile() {
        jttest::UseMachineProfile(
            tabletest::ProfileText({{disk0_->Path()}, {disk1_->Path()}}, cFolder_, "0 63") +
            "[test]\nmem_load = 0\nmem_avail_phys = 2097152\nmem_avail_pagefile = 0\n"
            "mem_total_pagefile = 0\n");
    }

    // The image's size in sectors and its written runs (its holes skipped).
    static std::pair<std::uint64_t, std::vector<std::pair<std::uint64_t, std::string>>>
    ReadSparse(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::uint64_t sectors = std::filesystem::file_size(path) / 512;
        std::vector<std::pair<std::uint64_t, std::string>> runs;
        std::string block(1 << 20, '\0');
        const std::string blank(512, '\0');
        for (std::uint64_t at = 0; at < sectors; at += block.size() / 512) {
            const std::uint64_t n = std::min<std::uint64_t>(block.size() / 512, sectors - at);
            in.read(block.data(), static_cast<std::streamsize>(n * 512));
            for (std::uint64_t k = 0; k < n; ++k)
                if (block.compare(k * 512, 512, blank) != 0)
                    runs.emplace_back(at + k, block.substr(k * 512, 512));
        }
        return {sectors, std::move(runs)};
    }

    std::vector<std::string> Paths() const { return {disk0_->Path(), disk1_->Path()}; }

    // The operation with the n-th write of each disk failed (0: none).
    RunResult Run(const std::function<std::uint32_t(NwFrontShrink&)>& op, std::uint64_t nth = 0,
                  const Shrink* shrink = nullptr) {
        RunResult r;
        auto owned = std::make_unique<platform::DiskDouble>();
        platform::DiskDouble& disks = *owned;
        disks.SetFamily(platform::Family::Win9x, "4.10");
        for (const auto& [sectors, runs] : written_->images) {
            const unsigned d = disks.AddDisk(sectors);
            for (const auto& [sector, data] : runs)
                disks.WriteSectors(d, sector, data.data(), 1);
        }
        disks.AddDrive('C', platform::DriveKind::Fixed, 0, 63);
        auto journal = std::make_shared<Journal>();
        disks.SetJournal(journal);
        {
            platform::ScopedDisks use(std::move(owned));
            std::optional<tabletest::Engine> engine(std::in_place);
            EXPECT_EQ(enStartEngine(1), 0u);
            for (unsigned d : {0u, 1u})
                disks.SetWriteFault(d, nth, platform::DiskDouble::WriteFault::Fail);
            const std::size_t before = journal->size();
            r.code = op(*this);
            r.writes = journal->size() - before;
            for (unsigned d : {0u, 1u})
                disks.SetWriteFault(d, 0, platform::DiskDouble::WriteFault::Fail);
            if (shrink != nullptr)
                if (NetW_Segment* s = Seg(*shrink)) {
                    r.start = s->startingDiskSector();
                    r.size = s->getSize();
                }
            engine.reset();
            disks.SetJournal(nullptr);
        }
        r.journal = dir_ + "/run" + std::to_string(++written_->journals) + ".journal";
        std::ofstream out(r.journal, std::ios::binary);
        for (const auto& w : *journal) {
            const std::uint32_t disk = w.disk, length = static_cast<std::uint32_t>(w.bytes.size());
            const std::uint64_t offset = w.offset;
            out.write(reinterpret_cast<const char*>(&disk), 4);
            out.write(reinterpret_cast<const char*>(&offset), 8);
            out.write(reinterpret_cast<const char*>(&length), 4);
            out.write(reinterpret_cast<const char*>(w.bytes.data()), length);
        }
        return r;
    }

    // The checker's findings for the state each journal leaves, apart from the segments' moving
    // on purpose, after an interruption table copies left behind under a lower sync value, and
    // the findings named in also. One line per state with findings: "JOURNAL N: FINDING".
    std::string Judge(const std::vector<std::string>& journals, bool interrupted,
                      const std::vector<std::string>& also = {}) {
        std::vector<std::string> args{"python3", JT_NWPART, "replay", dir_ + "/record.json",
                                      disk0_->Path() + "," + disk1_->Path()};
        args.insert(args.end(), journals.begin(), journals.end());
        const jtfix::ToolResult t = jtfix::RunTool(args);
        EXPECT_EQ(t.err, "");
        std::vector<std::string> expected = also;
        expected.push_back("segments differ from the record");
        if (interrupted)
            expected.push_back("volume-table copy ");
        std::string out, state;
        std::istringstream lines(t.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("== ", 0) == 0) {
                state = line.substr(3);
                continue;
            }
            if (const std::string rest = nwtest::UnexpectedFindings(line + "\n", expected);
                !rest.empty())
                out += state + ": " + rest;
        }
        return out;
    }

    NetW_Segment* Seg(const Shrink& s) {
        return Segment(layout_.at(s.volume).segments[s.position].part, s.volume, s.position);
    }
    static std::function<std::uint32_t(NwFrontShrink&)> Front(const Shrink& c) {
        return [c](NwFrontShrink& t) -> std::uint32_t {
            NetW_Segment* s = t.Seg(c);
            if (s == nullptr)
                return 1;
            const std::uint32_t spb = s->getSectorsPerBlock();
            return ShrinkSegment(s, s->getSize() - c.blocks * spb,
                                 s->startingDiskSector() + c.blocks * spb, nullptr);
        };
    }
};

// Front shrinks of a volume's first segment (FAT, directory and files in the removed blocks) and
// of later ones (file data there), by a few blocks, by the FAT's group and by more.
TEST_F(NwFrontShrink, MovesTheUsedBlocksOutAndKeepsEveryFile) {
    const std::vector<Shrink> cases{{"FIRST", 0, 1},  {"FIRST", 0, 3},   {"FIRST", 0, 40},
                                    {"FIRST", 0, 64}, {"FIRST", 0, 200}, {"SPAN", 1, 10},
                                    {"SPAN", 1, 150}, {"FAR", 1, 30}};
    std::vector<std::string> journals;
    for (const Shrink& c : cases) {
        SCOPED_TRACE(c.volume + "(" + std::to_string(c.position) + ") by " +
                     std::to_string(c.blocks));
        const RunResult r = Run(Front(c), 0, &c);
        EXPECT_EQ(r.code, 0u);
        EXPECT_GT(r.writes, 0u);
        const nwtest::SegmentRecord& was = layout_.at(c.volume).segments[c.position];
        const std::uint32_t spb = c.volume == "FAR" ? 16 : 8;
        EXPECT_EQ(r.start, was.start + c.blocks * spb);
        EXPECT_EQ(r.size, (was.blocks - c.blocks) * spb);
        journals.push_back(r.journal);
    }
    EXPECT_EQ(Judge(journals, false), "");
}

// The rest of the segment cannot hold its used blocks: 511 before any write.
TEST_F(NwFrontShrink, IsRefusedWhenTheRestCannotHoldTheUsedBlocks) {
    for (const Shrink& c : std::vector<Shrink>{{"FIRST", 0, 264}, {"SPAN", 0, 1}, {"FAR", 0, 1}}) {
        SCOPED_TRACE(c.volume + " by " + std::to_string(c.blocks));
        const RunResult r = Run(Front(c), 0, &c);
        EXPECT_EQ(r.code, kNwNoRoomToResize);
        EXPECT_EQ(r.writes, 0u);
        const nwtest::SegmentRecord& was = layout_.at(c.volume).segments[c.position];
        EXPECT_EQ(r.start, was.start);
    }
}

// A failed write at every point of the move: the volume reads whole, in its old shape or its new
// one. After the volume table names the new shape, the FAT is laid out again on its own places:
// a failure there may leave it off them, whole, as a later step.
TEST_F(NwFrontShrink, AFailedWriteAtAnyPointLeavesTheVolumeWhole) {
    for (const Shrink& c : std::vector<Shrink>{{"FIRST", 0, 3}, {"SPAN", 1, 10}}) {
        SCOPED_TRACE(c.volume + " by " + std::to_string(c.blocks));
        const RunResult clean = Run(Front(c));
        ASSERT_EQ(clean.code, 0u);
        std::vector<std::string> journals;
        for (std::uint64_t n = 1; n <= clean.writes; ++n) {
            SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(clean.writes));
            journals.push_back(Run(Front(c), n).journal);
        }
        EXPECT_EQ(Judge(journals, true, {"FAT starts at", "layout says"}), "");
    }
}

} // namespace
