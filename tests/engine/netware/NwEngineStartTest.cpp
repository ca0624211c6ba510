// Engine start over NetWare partitions that the test-only writer (tests/tools/nwpart.py) made:
// with the NetWare bit the records carry what the writer recorded; without it nothing of it.
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwPartition.h"
#include "engine/partitions/PartitionUsage.h"
#include "platform/Clock.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the writer says of one partition.
struct Written {
    std::string form;
    std::uint32_t id = 0, lda = 0, ldaSize = 0, area = 0, segments = 0, outside = 0;
    // Added to outside, this gives the free sectors the tests expect in the partition record, so
    // both count sectors.
    std::uint32_t segmentFree = 0;
    std::string label;
};

// Saves the spec, has the tool write the partitions and record.json, and turns the lines it prints
// into one Written each. The order of the lines is kept, because the tests pick entries by index.
std::vector<Written> RunWriter(const std::string& dir, const std::string& spec) {
    // The stream is a temporary that is closed at the end of this statement, so the spec is
    // complete on disk before the tool opens it.
    std::ofstream(dir + "/spec.json") << spec;
    const auto result = jtfix::RequireTool(
        {"python3", JT_NWPART, "write", dir + "/spec.json", dir + "/record.json"});
    std::vector<Written> out;
    std::istringstream in(result.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string key, skip;
        std::uint64_t start = 0;
        Written p;
        // After the key and the start, names and values alternate. The names go into skip and are
        // dropped, so the fields are matched by position alone and must stay in the order the tool
        // prints them.
        w >> key >> start >> skip >> p.form >> skip >> p.id >> skip >> p.lda >> skip >> p.ldaSize >>
            skip >> p.area >> skip >> p.segments >> skip >> p.outside >> skip >> p.segmentFree >>
            skip;
        // The label comes last and is taken as the rest of the line, since it may contain spaces.
        // The extraction before it stops at the separating blank, which is then cut off; a line
        // without a label leaves an empty string.
        std::getline(w, p.label);
        if (!p.label.empty() && p.label[0] == ' ')
            p.label.erase(0, 1);
        out.push_back(p);
    }
    return out;
}

// Run before the engine touches the images, so that a later mismatch points at the engine and not
// at its input.
void RequireClean(const std::string& dir) {
    const auto r = jtfix::RequireTool({"python3", JT_NWPART, "check", dir + "/record.json"});
    EXPECT_EQ(r.out, "clean\n");
}

// Two disk images with five NetWare partitions, built afresh for each test and offered to the
// engine through the machine profile. The tests start the engine themselves, because the start
// option is part of what they compare.
class NwEngineStart : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = jttest::MakeTempDir("nwstart");
        cFolder_ = jttest::MakeTempDir("drive_c");
        // The partitions below take 17 of these 20 cylinders, and 3 of the 4 on the second disk,
        // which leaves free room behind the last partition of both.
        disk0_ = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(dir_ + "/disk0.img", 20));
        disk1_ = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(dir_ + "/disk1.img", 4));
        // The spec counts partitions from 1 while these vectors count from 0, so index 2 in the
        // spec is parts0_[1]. The first entry is the FAT partition, which is why the NetWare ones
        // on this disk begin at 1.
        parts0_ = disk0_->Partition({{0x06, 1, true}, {0x65, 1}, {0x65, 14}, {0x65, 1}});
        parts1_ = disk1_->Partition({{0x65, 2}, {0x65, 1}});
        jtfix::MakeFat(jtfix::ExtentOf(*disk0_, parts0_[0]), {});
        // One cylinder (default area, middle branch) in a mirror pair with the second disk;
        // fourteen cylinders (default area, upper branch) holding half of a volume over two
        // disks; one cylinder in the definition-block form with eight segments.
        const std::string spec = R"({"partitions": [
 {"image": ")" + disk0_->Path() + R"(", "index": 2, "id": 1000001, "mirror_group": "m",
  "hotfix_counters": [5, 7, 7, 6], "redirected": [[30, 7360]]},
 {"image": ")" + disk0_->Path() + R"(", "index": 3, "id": 1000100},
 {"image": ")" + disk0_->Path() + R"(", "index": 4, "form": "definition", "id": 1000200},
 {"image": ")" + disk1_->Path() + R"(", "index": 1, "id": 1000002, "mirror_group": "m",
  "area": 800},
 {"image": ")" + disk1_->Path() + R"(", "index": 2, "id": 1000300}],
 "volumes": [
  {"name": "SYS", "shift": 3, "sync": 4, "segments": [{"part": 0, "blocks": 1000}],
   "files": [{"name": "A.TXT", "size": 9000, "seed": 1}]},
  {"name": "BIG", "shift": 7, "segments": [{"part": 0, "blocks": 20}]},
  {"name": "SPAN", "shift": 4, "segments": [{"part": 1, "blocks": 3000}, {"part": 4, "blocks": 500}],
   "files": [{"name": "B.BIN", "size": 70000, "seed": 2}]},
  {"name": "DEFVOL", "shift": 5, "segments": [{"part": 2, "blocks": 100}]},
  {"name": "V1", "shift": 3, "segments": [{"part": 2, "blocks": 70}]},
  {"name": "V2", "shift": 3, "segments": [{"part": 2, "blocks": 70}]},
  {"name": "V3", "shift": 3, "segments": [{"part": 2, "blocks": 70}]},
  {"name": "V4", "shift": 3, "segments": [{"part": 2, "blocks": 70}]},
  {"name": "V5", "shift": 3, "segments": [{"part": 2, "blocks": 70}]},
  {"name": "V6", "shift": 3, "segments": [{"part": 2, "blocks": 70}]},
  {"name": "V7", "shift": 3, "segments": [{"part": 2, "blocks": 70}]},
  {"name": "SYS", "shift": 3, "sync": 4, "segments": [{"part": 3, "blocks": 800, "start": 8160}]}
 ]})";
        // The images are written and checked before the profile names them as disks 0 and 1,
        // because an engine start reads whatever the profile points at.
        written_ = RunWriter(dir_, spec);
        RequireClean(dir_);
        jttest::UseMachineProfile(
            tabletest::ProfileText({{disk0_->Path()}, {disk1_->Path()}}, cFolder_, "0 63"));
    }
    // The profile outlives the test, so it is put back; otherwise the next test would still be
    // pointed at these images.
    void TearDown() override { jttest::UseMachineProfile(jttest::DefaultProfileText()); }

    // Finds the engine's record by disk number and start sector, or gives null when no partition
    // starts exactly there. The engine must be running, as the records are its own.
    PARTITION_INFO* PiAt(std::uint32_t disk, std::uint64_t start) {
        for (PARTITION_INFO* pi : tabletest::Pis(FindDiByNumber(disk)))
            if (pi->StartSect == start)
                return pi;
        return nullptr;
    }

    std::string dir_, cFolder_;
    std::unique_ptr<jtfix::DiskImage> disk0_, disk1_;
    std::vector<jtfix::PartitionInfo> parts0_, parts1_;
    std::vector<Written> written_;
};

TEST_F(NwEngineStart, WithTheNetWareBitTheRecordsCarryWhatWasWritten) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    // The last column indexes written_, which follows the partition order of the spec. The pair in
    // mirror group m is told apart by its flags: the member on disk 0 has the mirror, the one on
    // disk 1 is the mirror.
    struct Where {
        std::uint32_t disk;
        std::uint64_t start;
        std::uint32_t mirrorFlags;
        std::size_t written;
    } where[] = {{0, parts0_[1].start, PI2_HAS_MIRROR, 0},
                 {0, parts0_[2].start, 0, 1},
                 {0, parts0_[3].start, 0, 2},
                 {1, parts1_[0].start, PI2_PART_MIRROR, 3},
                 {1, parts1_[1].start, 0, 4}};
    for (const Where& w : where) {
        SCOPED_TRACE(w.start);
        const Written& rec = written_.at(w.written);
        PARTITION_INFO* pi = PiAt(w.disk, w.start);
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(pi->ucFsKind, FSK_NETWARE);
        EXPECT_STREQ(pi->szLabel, "NETWARE");
        EXPECT_EQ(pi->ulLDABeginSector, rec.lda);
        EXPECT_EQ(pi->ulSerial, rec.id);
        EXPECT_EQ(pi->ulFlags2 & (PI2_HAS_MIRROR | PI2_PART_MIRROR), w.mirrorFlags);
        // The segments form a linked list that starts at the partition record, and its length must
        // equal the count the writer reported. A null head counts as zero.
        std::uint32_t segments = 0;
        for (NetW_Segment* s = pi->si; s != nullptr; s = s->nextInPartition())
            ++segments;
        EXPECT_EQ(segments, rec.segments);
        // Free space is what lies outside the segments plus the free blocks inside them. The used
        // figure is the remainder, so the two must add up to NumSects.
        EXPECT_EQ(pi->ulFreeSects, rec.outside + rec.segmentFree);
        EXPECT_EQ(pi->ulUsedSects, pi->NumSects - rec.outside - rec.segmentFree);
        EXPECT_EQ(pi->ulFlags & PI_UNREADABLE, 0u);
        // Readable and usable on a local disk; resizable where the limits leave room (the
        // fourteen cylinders can shrink, the last partition of each disk can grow into the free
        // cylinders behind it); moving depends on the room around.
        EXPECT_EQ(pi->ulFlags & 0x41000000u, 0x41000000u);
        if (w.written == 1 || w.written == 2 || w.written == 4) {
            EXPECT_NE(pi->ulFlags & PIOP_RESIZE, 0u);
        }
        if (w.written == 0) { // one cylinder, its neighbours on both sides
            EXPECT_EQ(pi->ulFlags & PIOP_RESIZE, 0u);
        }
        EXPECT_EQ(pi->ulFlags & 0x2000000u, 0x2000000u);
        EXPECT_EQ(pi->ulFlags & 0x200000u, 0u);
        // Checked in both directions: the flag must be set for the hotfix form and clear for the
        // definition form.
        EXPECT_EQ((pi->ulFlags2 & PI2_NW_REDIRECTION) != 0, rec.form == "hotfix");
        FILESYSTEM* fs = nullptr;
        ASSERT_EQ(OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        // The cast shows that the opener chose the NetWare class. The label and the size are read
        // between Init and UnInit, and UnInit comes before the close that ends the use of the
        // object.
        auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
        ASSERT_NE(nw, nullptr);
        ASSERT_EQ(nw->Init(), 0u);
        char label[121];
        nw->GetLabel(label, sizeof label);
        EXPECT_EQ(label, rec.label);
        EXPECT_EQ(nw->GetLDASize(), rec.ldaSize);
        nw->UnInit();
        CloseFileSystem(fs);
    }
    EXPECT_EQ(enStopEngine(), 0u);
}

// Changes the remote flag in the live disk record and has the capabilities worked out again, then
// takes the flag back. The second pass must restore the first value, which shows that these bits
// are computed anew and do not pile up.
TEST_F(NwEngineStart, OnARemoteDiskOnlyReadingAndTheListBitsStand) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    DI* di = FindDiByNumber(0);
    ASSERT_NE(di, nullptr);
    for (std::size_t k : {1u, 2u, 3u}) {
        PARTITION_INFO* pi = PiAt(0, parts0_[k].start);
        ASSERT_NE(pi, nullptr);
        SCOPED_TRACE(k);
        const std::uint32_t local = pi->ulFlags & 0x7F000000u;
        di->ulFlags |= DI_REMOTE;
        ASSERT_EQ(UpdatePiCapabilities(pi), 0u);
        // Exact within the mask: 0x43000000 is 0x41000000 plus 0x02000000, the bits the local test
        // also demands, and the other bits of the mask must be gone.
        EXPECT_EQ(pi->ulFlags & 0x7F000000u, 0x43000000u);
        EXPECT_EQ(pi->ulFlags & 0x200000u, 0u);
        di->ulFlags &= ~DI_REMOTE;
        ASSERT_EQ(UpdatePiCapabilities(pi), 0u);
        EXPECT_EQ(pi->ulFlags & 0x7F000000u, local);
    }
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwEngineStart, DeletingASegmentOfAMirrorPairRewritesEveryMember) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    PARTITION_INFO* primary = PiAt(0, parts0_[1].start);
    PARTITION_INFO* mirror = PiAt(1, parts1_[0].start);
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(mirror, nullptr);
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(primary, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
    ASSERT_NE(nw, nullptr);
    ASSERT_EQ(nw->Init(), 0u);
    // The partition holds two segments, SYS at 0 and BIG at 1, so 5 names none. The refusal comes
    // first, and the deletion after it shows that a refused call leaves the volume usable.
    EXPECT_EQ(nw->DeleteSegment(5), kNwSegmentNotFound);
    ASSERT_EQ(nw->DeleteSegment(0), 0u);
    char label[121];
    nw->GetLabel(label, sizeof label);
    EXPECT_STREQ(label, "BIG(0)");
    nw->UnInit();
    CloseFileSystem(fs);
    // The segment list hangs on the primary's record; the mirror's record must have none after the
    // deletion.
    EXPECT_EQ(mirror->si, nullptr);
    // SYS's 8000 sectors are free now; BIG keeps its 16 free blocks of 128 sectors.
    EXPECT_EQ(primary->ulFreeSects, written_[0].outside + 8000 + 16 * 128);
    // The engine is stopped before the tool reads the images. The partitions are then named
    // directly, because record.json still lists the deleted SYS and would no longer match.
    EXPECT_EQ(enStopEngine(), 0u);
    // Each member's four copies agree with each other and with its own segments.
    const auto r = jtfix::RequireTool(
        {"python3", JT_NWPART, "check", disk0_->Path() + ":2", disk1_->Path() + ":1"});
    EXPECT_EQ(r.out, "clean\n");
}

// The expected identifier is the larger of the packed clock time and the highest existing
// identifier plus 10. The clock is fixed so that the time part is known exactly.
TEST_F(NwEngineStart, ANewIdentifierRisesAboveTheHighestOne) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    platform::ManualClock clock(1, 1700000000); // 2023-11-14 22:13:20 UTC
    platform::SetClock(&clock);
    const std::uint32_t packed = nwPackDosDateTime(1700000000);
    EXPECT_EQ(nwMakePartitionId(0), packed); // every identifier lies far below
    PARTITION_INFO* pi = PiAt(0, parts0_[2].start);
    ASSERT_NE(pi, nullptr);
    // The values surround the point where the rule switches: packed - 9 gives packed + 1, just
    // above the time, while packed - 10 below gives the time itself.
    for (std::uint32_t highest : {packed - 9, packed, packed + 500}) {
        pi->ulSerial = highest;
        EXPECT_EQ(nwMakePartitionId(0), highest + 10) << highest;
    }
    pi->ulSerial = packed - 10;
    EXPECT_EQ(nwMakePartitionId(0), packed);
    // In 32 bits 0xFFFFFFF6 + 10 wraps to 0, so the sum cannot be used as it is.
    pi->ulSerial = 0xFFFFFFF6; // plus 10 would be the empty slot
    EXPECT_NE(nwMakePartitionId(0), 0u);
    // The clock is a local variable, so the platform must let go of it before this function
    // returns.
    platform::SetClock(nullptr);
    EXPECT_EQ(enStopEngine(), 0u);
}

// The same images as in the other tests, so the start option alone makes the difference. The
// partition still opens, but not as the NetWare class, and its record has no segments, LDA start
// or redirection flag.
TEST_F(NwEngineStart, WithoutTheBitNetWarePartitionsAreLeftAlone) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(0), 0u);
    PARTITION_INFO* pi = PiAt(0, parts0_[1].start);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->si, nullptr);
    EXPECT_EQ(pi->ulLDABeginSector, 0u);
    EXPECT_STRNE(pi->szLabel, "NETWARE");
    EXPECT_EQ(pi->ulFlags2 & PI2_NW_REDIRECTION, 0u);
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    EXPECT_EQ(dynamic_cast<NETWPART_VOLUME*>(fs), nullptr);
    CloseFileSystem(fs);
    EXPECT_EQ(enStopEngine(), 0u);
}

} // namespace
