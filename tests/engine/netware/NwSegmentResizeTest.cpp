// Growing and shrinking single segments and relocating blocks, over volumes the test-only
// writer made; its checker (file hashes through the FAT, FAT blocks at their layout positions)
// is the oracle.
#include "engine/netware/NwSegmentResize.h"

#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwDir.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwFreeSpace.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/services/NotAvailable.h"
#include "tests/engine/netware/NwVolumeFixture.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Shift 3 makes a block 8 sectors, so GROW covers sectors 960 to 10559 of the data area, with room
// in front and behind it before FULL at 20000. The holes are blocks left free: FULL has just 10
// and 11, and REL's 30 is a known free destination. F's 380928 bytes are exactly 93 blocks of 4096
// bytes.
const char kVolumes[] = R"(
  {"name": "GROW", "shift": 3, "segments": [{"part": 0, "start": 960, "blocks": 1200}],
   "files": [{"name": "A", "size": 30000, "seed": 2}, {"name": "B", "size": 250000}]},
  {"name": "FULL", "shift": 3, "segments": [{"part": 0, "start": 20000, "blocks": 100}],
   "holes": [10, 11], "files": [{"name": "F", "size": 380928, "seed": 3}]},
  {"name": "REL", "shift": 3, "segments": [{"part": 1, "blocks": 200}],
   "holes": [30], "files": [{"name": "R", "size": 163840, "seed": 5}]})";

// Binary mode keeps the bytes as they are, since tests compare whole disk images to show that a
// refused operation wrote nothing.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The volumes are written anew for each test, so a test can rely on the block numbers that layout_
// records and change the disks freely.
class NwSegmentResize : public nwtest::VolumeDisks {
protected:
    void SetUp() override { WriteAndStart(kVolumes); }
    // Takes the partition from the volume's first recorded segment, which is enough here because
    // every volume in kVolumes has one segment.
    NetW_Segment* Seg(const std::string& name) {
        return Segment(layout_.at(name).segments[0].part, name);
    }
    // The checker's findings, apart from the segments that changed on purpose.
    std::string CheckedAfterResize() {
        // An unchanged volume makes Check() return "clean\n", and that line is not filtered out. A
        // test that expects "" therefore also requires the checker to have seen the segment
        // change.
        std::string out, all = Check();
        std::size_t at = 0;
        while (at < all.size()) {
            const std::size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end - at);
            if (line.find("segments differ from the record") == std::string::npos)
                out += line + "\n";
            // A last line without a newline gives npos; substr then takes the rest of the text,
            // and setting the position to the size ends the loop.
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }
    // The volume, its FAT and the chains of the record's files as they are now.
    struct View {
        std::uint32_t blocks = 0;
        std::vector<std::vector<std::uint32_t>> files;
        std::vector<FATStruct> table;
    };
    // Copies everything out of the engine's objects and releases them before returning, so a View
    // stays usable while later calls change the volume. Failures are reported with EXPECT because
    // the function returns a value; the null checks below keep it from using what could not be
    // acquired.
    View Look(const std::string& name) {
        View view;
        NWVolume* v = nullptr;
        NetW_Segment* s = Seg(name);
        EXPECT_EQ(getVolumeOfSegment(&v, s, s->getPi()->ulSerial, false), 0u);
        if (v == nullptr)
            return view;
        NWFat* fat = nullptr;
        NWDir* dir = nullptr;
        EXPECT_EQ(v->acquireFat(&fat), 0u);
        EXPECT_EQ(v->acquireDirectory(&dir), 0u);
        view.blocks = v->getBlocksInVolume();
        for (std::uint32_t i = 0; fat && i < fat->getNumEntries(); ++i)
            view.table.push_back({fat->getValue(i), fat->getLink(i)});
        // The record's file k is read from directory entry k + 1, so entry 0 is passed over. This
        // relies on the files standing in the directory in the order of the record.
        for (std::uint32_t k = 0; dir && fat && k < layout_.at(name).files.size(); ++k) {
            std::vector<std::uint32_t> chain;
            // The number at offset 52 of the entry starts the chain. A link that is not below the
            // entry count ends it, and the limit of 1000 stops a chain that loops; the longest
            // file here needs 93 blocks.
            for (std::uint32_t b = nwGet32(dir->getEntry(k + 1) + 52);
                 b < fat->getNumEntries() && chain.size() < 1000; b = fat->getLink(b))
                chain.push_back(b);
            view.files.push_back(chain);
        }
        // The directory and the FAT were acquired from the volume, so they go back before the
        // volume itself is released.
        v->releaseDirectory(&dir);
        v->releaseFat(&fat);
        releaseVolume(&v);
        return view;
    }
};

TEST_F(NwSegmentResize, GrowthAtTheEndAddsFreeBlocksAndMovesNothing) {
    NetW_Segment* s = Seg("GROW");
    ASSERT_NE(s, nullptr);
    const std::uint32_t size = s->getSize(), start = s->startingDiskSector();
    // An unchanged start with a larger size puts the growth at the end: 24 more sectors are three
    // blocks, numbered 1200 to 1202 after the old last block 1199.
    ASSERT_EQ(GrowSegment(s, size + 3 * 8, start, nullptr), 0u);
    const View after = Look("GROW");
    EXPECT_EQ(after.blocks, 1203u);
    for (std::uint32_t b : {1200u, 1201u, 1202u})
        EXPECT_TRUE(after.table[b].FATValue == 0 && after.table[b].FATLink == 0) << b;
    ASSERT_EQ(after.files.size(), 2u);
    EXPECT_EQ(after.files[0], layout_.at("GROW").files[0].second);
    EXPECT_EQ(after.files[1], layout_.at("GROW").files[1].second);
    EXPECT_EQ(CheckedAfterResize(), "");
}

TEST_F(NwSegmentResize, GrowthAtTheFrontRenumbersTheLaterBlocks) {
    NetW_Segment* s = Seg("GROW");
    ASSERT_NE(s, nullptr);
    const std::uint32_t size = s->getSize(), start = s->startingDiskSector();
    // The start goes back by as many sectors as the size grows, so the segment's end stays put.
    // The 64 sectors are eight blocks, which become the new numbers 0 to 7.
    ASSERT_EQ(GrowSegment(s, size + 8 * 8, start - 8 * 8, nullptr), 0u);
    const View after = Look("GROW");
    EXPECT_EQ(after.blocks, 1208u);
    // Blocks clear of the FAT's places keep their data and take numbers 8 higher.
    const auto& b = layout_.at("GROW").files[1].second;
    ASSERT_EQ(after.files.size(), 2u);
    ASSERT_EQ(after.files[1].size(), b.size());
    // Leaves out blocks whose new number would be 64 to 66, that is old blocks 56 to 58. Old block
    // 55 must become 63 and old block 59 must become 67.
    for (std::size_t k = 0; k < b.size(); ++k)
        if (b[k] + 8 < 64 || b[k] + 8 > 66) {
            EXPECT_EQ(after.files[1][k], b[k] + 8) << k;
        }
    EXPECT_EQ(CheckedAfterResize(), "");
}

TEST_F(NwSegmentResize, ShrinkAtTheEndMovesTheUsedBlockAway) {
    NetW_Segment* s = Seg("FULL");
    ASSERT_NE(s, nullptr);
    const auto& f = layout_.at("FULL").files[0].second;
    // The shrink cuts off blocks 98 and 99, so this makes sure that the file really has a block in
    // the part that goes.
    ASSERT_EQ(f.back(), 98u);
    const std::uint32_t size = s->getSize(), start = s->startingDiskSector();
    ASSERT_EQ(ShrinkSegment(s, size - 2 * 8, start, nullptr), 0u);
    const View after = Look("FULL");
    EXPECT_EQ(after.blocks, 98u);
    ASSERT_EQ(after.files.size(), 1u);
    std::vector<std::uint32_t> want = f;
    // Block 98 is expected in the lower hole, 10; the rest of the chain must keep its numbers and
    // order.
    want.back() = 10;
    EXPECT_EQ(after.files[0], want);
    EXPECT_EQ(CheckedAfterResize(), "");
}

TEST_F(NwSegmentResize, AShrinkBelowTheUsedBlocksChangesNothing) {
    NetW_Segment* s = Seg("FULL");
    ASSERT_NE(s, nullptr);
    const std::string before = Slurp(disk0_->Path());
    const std::uint32_t size = s->getSize(), start = s->startingDiskSector();
    // Four blocks fewer would leave 96, but FULL cannot go below 98: its 100 blocks less the two
    // holes. The call must refuse before it moves anything.
    EXPECT_EQ(ShrinkSegment(s, size - 4 * 8, start, nullptr), kNwNoRoomToResize);
    EXPECT_EQ(s->getSize(), size);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole disk images.
    EXPECT_TRUE(Slurp(disk0_->Path()) == before);
}

TEST_F(NwSegmentResize, RelocationMovesAnOccupiedDestinationFirst) {
    NetW_Segment* s = Seg("REL");
    ASSERT_NE(s, nullptr);
    NWVolume* v = nullptr;
    ASSERT_EQ(getVolumeOfSegment(&v, s, s->getPi()->ulSerial, false), 0u);
    NetW_Segment* vs = v->getSegments();
    NWFat* fat = nullptr;
    ASSERT_EQ(v->acquireFat(&fat), 0u);
    ASSERT_TRUE(fat->isUsed(10) && fat->isUsed(20) && fat->isFreeEntry(30));
    // The index is the block to move and the value its destination; 0 means that the block stays.
    std::vector<std::uint32_t> map(fat->getNumEntries(), 0);
    // A destination named twice, then one occupied by a block that stays.
    map[10] = 30, map[12] = 30;
    EXPECT_EQ(RelocateBlocks(vs, map), kNwBadRelocationMap);
    // Block 13 is in use and its own entry is 0, so nothing would clear it for block 10.
    map[12] = 0, map[10] = 13;
    EXPECT_EQ(RelocateBlocks(vs, map), kNwBadRelocationMap);
    // 10 -> 20 while 20 -> 30: 20 goes first, then 10 takes its place.
    map[10] = 20, map[20] = 30;
    // The free destination is reserved in the FAT before the call. Block 20 needs no such step, as
    // it is occupied until its own move to 30.
    fat->reserveEntry(30);
    ASSERT_EQ(RelocateBlocks(vs, map), 0u);
    // An entry goes back to 0 once its block has moved, so the map shows what is still to be done.
    EXPECT_EQ(map[10], 0u);
    EXPECT_EQ(map[20], 0u);
    EXPECT_TRUE(fat->isFreeEntry(10));
    // The FAT and the volume are released here because Look acquires them again and Check reads
    // the disks.
    v->releaseFat(&fat);
    releaseVolume(&v);
    const auto& r = layout_.at("REL").files[0].second;
    std::vector<std::uint32_t> want;
    // Both moves apply to the original numbers: old 10 becomes 20 and old 20 becomes 30. Replacing
    // one after the other could carry old 10 on to 30.
    for (std::uint32_t b : r)
        want.push_back(b == 10 ? 20 : b == 20 ? 30 : b);
    const View after = Look("REL");
    ASSERT_EQ(after.files.size(), 1u);
    EXPECT_EQ(after.files[0], want);
    EXPECT_EQ(Check(), "clean\n");
}

TEST_F(NwSegmentResize, ACycleWithoutAFreeBlockEndsWith2020) {
    NetW_Segment* s = Seg("REL");
    NWVolume* v = nullptr;
    ASSERT_EQ(getVolumeOfSegment(&v, s, s->getPi()->ulSerial, false), 0u);
    NWFat* fat = nullptr;
    ASSERT_EQ(v->acquireFat(&fat), 0u);
    std::vector<std::uint32_t> map(fat->getNumEntries(), 0);
    map[10] = 11, map[11] = 10;
    // Blocks 10 and 11 each wait for the other, so one would need a free block to step aside to.
    // The working range holds just these two, which keeps the free block 30 out of reach.
    fat->setWorkingRange(10, 11);
    EXPECT_EQ(RelocateBlocks(v->getSegments(), map), kNwBadRelocationMap);
    v->releaseFat(&fat);
    releaseVolume(&v);
    EXPECT_EQ(Check(), "clean\n");
}

TEST_F(NwSegmentResize, APartitionThatWillNotOpenGivesItsErrorAndMovesNothing) {
    NetW_Segment* s = Seg("REL");
    ASSERT_NE(s, nullptr);
    const std::string before = Slurp(disk0_->Path());
    NWVolume* v = nullptr;
    ASSERT_EQ(getVolumeOfSegment(&v, s, s->getPi()->ulSerial, false), 0u);
    NWFat* fat = nullptr;
    ASSERT_EQ(v->acquireFat(&fat), 0u);
    std::vector<std::uint32_t> map(fat->getNumEntries(), 0);
    map[10] = 30;
    fat->reserveEntry(30);
    PARTITION_INFO* pi = v->getSegments()->getPi();
    // Without PI_VALID the partition does not open, and the relocation must pass on that error, 4,
    // with the map entry and block 10's use left as they were.
    pi->ulFlags &= ~PI_VALID;
    EXPECT_EQ(RelocateBlocks(v->getSegments(), map), 4u);
    // The flag is restored before the volume is released and the checker runs, so that the failure
    // stays limited to the one call.
    pi->ulFlags |= PI_VALID;
    EXPECT_EQ(map[10], 30u);
    EXPECT_TRUE(fat->isUsed(10));
    v->releaseFat(&fat);
    releaseVolume(&v);
    EXPECT_TRUE(Slurp(disk0_->Path()) == before);
    EXPECT_EQ(Check(), "clean\n");
}

TEST_F(NwSegmentResize, APlanBelowTheFloorStopsThereAndSaysSo) {
    NetW_Segment* s = Seg("FULL");
    ASSERT_NE(s, nullptr);
    NETWSI_LIMITS plan(s, 1);
    plan.mode = 1;
    plan.newStart = s->startingDiskSector();
    // Asks for 720 sectors where the floor is 784. Unlike the direct ShrinkSegment call, which
    // changes nothing when asked for too little, ResizeSegment goes down to the floor and still
    // returns the error.
    plan.newSize = 90 * 8;
    // The floor is 98 blocks: the segment shrinks that far, and the plan is reported unmet.
    EXPECT_EQ(ResizeSegment(s, &plan, 464, false), kNwNoRoomToResize);
    EXPECT_EQ(s->getSize(), 98u * 8);
    EXPECT_EQ(CheckedAfterResize(), "");
}

TEST_F(NwSegmentResize, PartitionResizeWithExtentsChangesNothing) {
    const std::string before = Slurp(disk0_->Path());
    RESIZE_EXTENT extent;
    extent.ulSectorCount = 8;
    PARTITION_INFO* pi = Part(0);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(nwWithPartitionVolume(pi,
                                    [&](NETWPART_VOLUME& nw) {
                                        // The size alone would be an ordinary shrink by one
                                        // cylinder; it is the extent that makes the call return 1.
                                        return nw.Resize(0, pi->NumSects - 16065, &extent, nullptr);
                                    }),
              1u);
    EXPECT_TRUE(Slurp(disk0_->Path()) == before);
}

TEST_F(NwSegmentResize, ALeftShrinkBehindTheLastSegmentChangesEntryHeaderAndArea) {
    PARTITION_INFO* pi = Part(1);
    ASSERT_NE(pi, nullptr);
    // REL starts 160 sectors into the data area and is 1600 long, so it ends far below the new
    // size of 32130 sectors and its chain must stay the same.
    const std::uint32_t newSize = 2 * 16065;
    EXPECT_EQ(nwWithPartitionVolume(
                  pi, [&](NETWPART_VOLUME& nw) { return nw.Resize(0, newSize, nullptr, nullptr); }),
              0u);
    const auto table = jtfix::ReadPartitionTable(disk0_->Path());
    ASSERT_GE(table.size(), 3u);
    // On disk 0 the table index is one above the partition's number, so partition 1 is entry 2.
    EXPECT_EQ(table[2].start, parts0_[2].start);
    EXPECT_EQ(table[2].sectors, newSize);
    std::string rest, all = CheckedAfterResize();
    // The checker sees the partition's new data area.
    EXPECT_NE(all.find("form, id or data area differ"), std::string::npos);
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
        if (line.find("form, id or data area differ") == std::string::npos)
            rest += line + "\n";
    EXPECT_EQ(rest, "");
    const View after = Look("REL");
    ASSERT_EQ(after.files.size(), 1u);
    EXPECT_EQ(after.files[0], layout_.at("REL").files[0].second);
}

TEST_F(NwSegmentResize, AMoveOntoItsOwnTailCopiesBackward) {
    PARTITION_INFO* pi = Part(1);
    NetW_Segment* s = Seg("REL");
    ASSERT_TRUE(pi != nullptr && s != nullptr);
    ASSERT_EQ(s->startingDiskSector(), 160u);
    FreeSpace space(pi);
    // FreeSpace counts from the partition's start, while startingDiskSector counts from the data
    // area, hence the added LDA start. REL moves from 160..1759 to 960..2559; the 800 shared
    // sectors would be overwritten before they were read if the copy ran forward.
    space.setStart(pi->ulLDABeginSector + 960);
    space.setSize(s->getSize());
    EXPECT_EQ(
        nwWithPartitionVolume(
            pi, [&](NETWPART_VOLUME& nw) { return MoveSegment(&nw, s, &space, false, false); }),
        0u);
    EXPECT_EQ(Seg("REL")->startingDiskSector(), 960u);
    EXPECT_EQ(CheckedAfterResize(), "");
}

TEST_F(NwSegmentResize, AMoveOverlappingAnotherSegmentIsRefusedBeforeAnyWrite) {
    PARTITION_INFO* pi = Part(0);
    NetW_Segment* s = Seg("GROW");
    ASSERT_TRUE(pi != nullptr && s != nullptr);
    const std::string before = Slurp(disk0_->Path());
    FreeSpace space(pi);
    // GROW's 9600 sectors would reach from 15000 to 24599 and run over FULL at 20000.
    space.setStart(pi->ulLDABeginSector + 15000);
    space.setSize(s->getSize());
    EXPECT_EQ(
        nwWithPartitionVolume(
            pi, [&](NETWPART_VOLUME& nw) { return MoveSegment(&nw, s, &space, false, false); }),
        kNwSegmentOverlap);
    // Past the LDA end.
    space.setStart(pi->ulLDABeginSector + 60000);
    EXPECT_EQ(
        nwWithPartitionVolume(
            pi, [&](NETWPART_VOLUME& nw) { return MoveSegment(&nw, s, &space, false, false); }),
        1462u);
    // One comparison covers both refused moves, as the image was read before the first.
    EXPECT_TRUE(Slurp(disk0_->Path()) == before);
}

} // namespace
