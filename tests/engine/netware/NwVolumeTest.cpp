// NetWare volumes over partitions that the test-only writer made: reading, writing, marking and
// checking them; the writer's layout record and its checker are the oracle.
#include "engine/netware/NwVolume.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NwDir.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/services/EngineMemory.h"
#include "tests/engine/netware/NwTestIo.h"
#include "tests/engine/netware/NwVolumeFixture.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace {

using nwtest::VolumeRecord;

// Shifts 3 to 7 give blocks of 8 to 128 sectors. ONE has 43 files so that its directory needs more
// than one block of 32 entries, PAIR has both segments on one partition, SPAN lies on two disks,
// and S7 has no files. The tests rely on these properties, and on the sizes, so a change here has
// to be followed there.
const char kVolumes[] = R"(
  {"name": "ONE", "shift": 3, "segments": [{"part": 0, "blocks": 1200}],
   "files": [{"name": "A.TXT", "size": 10000, "seed": 1}, {"name": "B.BIN", "size": 70000},
             {"name": "C", "size": 5000}, {"name": "F00", "size": 100}, {"name": "F01", "size": 100}, {"name": "F02", "size": 100}, {"name": "F03", "size": 100}, {"name": "F04", "size": 100}, {"name": "F05", "size": 100}, {"name": "F06", "size": 100}, {"name": "F07", "size": 100}, {"name": "F08", "size": 100}, {"name": "F09", "size": 100}, {"name": "F10", "size": 100}, {"name": "F11", "size": 100}, {"name": "F12", "size": 100}, {"name": "F13", "size": 100}, {"name": "F14", "size": 100}, {"name": "F15", "size": 100}, {"name": "F16", "size": 100}, {"name": "F17", "size": 100}, {"name": "F18", "size": 100}, {"name": "F19", "size": 100}, {"name": "F20", "size": 100}, {"name": "F21", "size": 100}, {"name": "F22", "size": 100}, {"name": "F23", "size": 100}, {"name": "F24", "size": 100}, {"name": "F25", "size": 100}, {"name": "F26", "size": 100}, {"name": "F27", "size": 100}, {"name": "F28", "size": 100}, {"name": "F29", "size": 100}, {"name": "F30", "size": 100}, {"name": "F31", "size": 100}, {"name": "F32", "size": 100}, {"name": "F33", "size": 100}, {"name": "F34", "size": 100}, {"name": "F35", "size": 100}, {"name": "F36", "size": 100}, {"name": "F37", "size": 100}, {"name": "F38", "size": 100}, {"name": "F39", "size": 100}]},
  {"name": "PAIR", "shift": 4, "segments": [{"part": 0, "blocks": 200}, {"part": 0, "blocks": 100}],
   "files": [{"name": "P", "size": 300000}]},
  {"name": "SPAN", "shift": 5, "segments": [{"part": 1, "blocks": 300}, {"part": 2, "blocks": 200}],
   "files": [{"name": "S", "size": 8000000}]},
  {"name": "S6", "shift": 6, "segments": [{"part": 1, "blocks": 50}],
   "files": [{"name": "X", "size": 40000}]},
  {"name": "S7", "shift": 7, "segments": [{"part": 2, "blocks": 20}]})";

// SetUp writes the volumes but starts no engine: each test starts its own, after any change or
// copy it needs of the images.
class NwVolumes : public nwtest::VolumeDisks {
protected:
    void SetUp() override {
        Write(kVolumes);
        // The checker goes first, so that a volume the writer made wrong is not taken for an
        // engine failure.
        ASSERT_EQ(Check(), "clean\n");
    }

    // The volume built from its segment at position 0 (through the volume list).
    NWVolume* Open(const std::string& name) {
        // The caller owns a reference to the volume and gives it back with releaseVolume before
        // the engine stops.
        const VolumeRecord& rec = layout_.at(name);
        NetW_Segment* s = Segment(rec.segments[0].part, name);
        EXPECT_NE(s, nullptr) << name;
        NWVolume* v = nullptr;
        EXPECT_EQ(getVolumeOfSegment(&v, s, s->getPi()->ulSerial, false), 0u) << name;
        return v;
    }
};

// Follows the FAT links from first to the end mark. A chain that is too long or runs in a circle
// stops at limit + 1 blocks (4 for a limit of 3), which is enough to differ from the record.
std::vector<std::uint32_t> Chain(NWFat* fat, std::uint32_t first, std::size_t limit) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t b = first; b != kNwFatEnd && out.size() <= limit; b = fat->getLink(b)) {
        out.push_back(b);
        // A block past the table is kept in the result, where the comparison shows it, but its
        // link is not read.
        if (b >= fat->getNumEntries())
            break;
    }
    return out;
}

TEST_F(NwVolumes, EveryVolumeReadsAsWritten) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    nwtest::RecordingBridge bridge;
    for (const auto& [name, rec] : layout_) {
        SCOPED_TRACE(name);
        NWVolume* v = Open(name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->getSegmentsFound(), rec.segments.size());
        NWFat* fat = nullptr;
        ASSERT_EQ(v->acquireFat(&fat), 0u);
        EXPECT_EQ(Chain(fat, v->getPrimaryFatBlock(), rec.fat.size()), rec.fat);
        EXPECT_EQ(Chain(fat, v->getMirrorFatBlock(), rec.mfat.size()), rec.mfat);
        std::vector<std::uint32_t> used;
        // The table is walked upwards, so the record's used list has to be in ascending order too.
        for (std::uint32_t b = 0; b < fat->getNumEntries(); ++b)
            if (fat->isUsed(b))
                used.push_back(b);
        EXPECT_EQ(used, rec.used);
        for (const auto& [file, blocks] : rec.files) {
            EXPECT_EQ(Chain(fat, blocks[0], blocks.size()), blocks) << file;
            // In a file's chain the value of an entry is the block's place in the file: 0 for the
            // first block, 1 for the second and so on.
            for (std::uint32_t k = 0; k < blocks.size(); ++k)
                EXPECT_EQ(fat->getValue(blocks[k]), k) << file;
        }
        // Block mapping: the first and last block of each segment.
        for (const nwtest::SegmentRecord& s : rec.segments) {
            for (std::uint32_t b : {s.first, s.first + s.blocks - 1}) {
                PARTITION_INFO* pi = nullptr;
                std::uint32_t sector = 0;
                ASSERT_EQ(v->mapBlock(b, &pi, &sector), 0u);
                EXPECT_EQ(pi, Part(s.part));
                // The record counts a segment's start from ulLDABeginSector, while mapBlock gives
                // a sector of the partition. In ONE's segment of 1200 blocks the last block lies
                // 1199 * 8 = 9592 sectors behind the segment's start.
                EXPECT_EQ(sector,
                          pi->ulLDABeginSector + s.start + (b - s.first) * v->getSectorsPerBlock());
            }
            std::uint32_t free = 0;
            NetW_Segment* seg = Segment(s.part, name, s.position);
            ASSERT_NE(seg, nullptr);
            EXPECT_EQ(seg->GetFreeSectors(&free), 0u);
            EXPECT_EQ(free, s.free) << s.position;
        }
        PARTITION_INFO* pi = nullptr;
        std::uint32_t sector = 0;
        // The number of blocks is itself the first block number out of range.
        EXPECT_EQ(v->mapBlock(v->getBlocksInVolume(), &pi, &sector), kNwBadVolumeBlock);
        // Directory entries: names, kinds and first blocks.
        NWDir* dir = nullptr;
        ASSERT_EQ(v->acquireDirectory(&dir), 0u);
        for (std::uint32_t i = 0; i < rec.files.size(); ++i) {
            // Entry 0 is not a file's; the files follow from entry 1 in the order of the record.
            // The name's length is in byte 11, its text starts at byte 12 and its first block is
            // at byte 52.
            const std::uint8_t* e = dir->getEntry(i + 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 12), e[11]),
                      rec.files[i].first);
            EXPECT_EQ(e[10], 0u);
            EXPECT_EQ(nwGet32(e + 52), rec.files[i].second[0]);
        }
        // getEntry gives an entry even when it fails and keeps the error, so the reads above are
        // proved good here.
        EXPECT_EQ(dir->stickyError(), 0u);
        v->releaseDirectory(&dir);
        v->releaseFat(&fat);
        // Whatever was posted while the volume was opened and read is dropped, so that the list
        // holds the check's own errors.
        bridge.posted.clear();
        EXPECT_EQ(v->checkVolume(ErrorMgr), 0u);
        // posted[0] is evaluated on failure alone, when the list has an element.
        EXPECT_TRUE(bridge.posted.empty()) << bridge.posted[0].first;
        EXPECT_EQ(releaseVolume(&v), 0u);
    }
    EXPECT_EQ(enStopEngine(), 0u);
}

// The minimum of a segment by the rule: its used blocks with room for their FAT blocks, or up to
// the highest FAT position such a segment would have.
std::uint32_t ExpectedMinimum(const VolumeRecord& rec, std::size_t k, std::uint32_t shift) {
    // Works out from the record what GetMinimumSectors should answer, in sectors. It takes the
    // larger of two needs: room for the used blocks with their FAT blocks, and reach up to the
    // highest block where a FAT block would be placed if the segment had that size.
    const nwtest::SegmentRecord& s = rec.segments[k];
    // e is the number of FAT entries in a block, at 8 bytes each: with shift 3 a block has 8
    // sectors or 4096 bytes, which makes 512 entries.
    const std::uint32_t spb = 1u << shift, e = 64u << shift;
    std::uint32_t fatBlocks = 0;
    for (std::uint32_t b : rec.fat)
        fatBlocks += b >= s.first && b < s.first + s.blocks;
    // The FAT blocks are taken off for both copies, on the rule that the mirror has as many in
    // this segment as the primary. s.free is in sectors, so it is divided into blocks first.
    const std::uint32_t used = s.blocks - 2 * fatBlocks - s.free / spb;
    // The FAT need is rounded up to whole blocks for each copy, with two blocks more: 600 used
    // blocks at 512 entries give 600 + 2 * 2 + 2 = 606. The present size is the upper bound.
    const std::uint32_t minimum = std::min(used + 2 * ((used + e - 1) / e) + 2, s.blocks);
    std::vector<NwSegmentSpan> spans;
    for (const nwtest::SegmentRecord& x : rec.segments)
        spans.push_back({x.first, x.blocks});
    // Just this segment shrinks; the others keep their first block and length, so the positions
    // are those of the volume after the resize.
    spans[k].blocks = minimum;
    std::uint32_t highest = 0;
    // Both copies are walked, as either may hold the highest position. The maximum is passed
    // through the context pointer, and 0xFFFFFFFF, which is no block, is left out.
    for (std::uint32_t copy : {0u, 1u})
        NWFat::walkPositions(
            spans, shift, copy, s.first, s.first + s.blocks - 1,
            [](std::uint32_t, std::uint32_t p, std::uint32_t, void* c) -> std::uint32_t {
                auto* h = static_cast<std::uint32_t*>(c);
                if (p != 0xFFFFFFFFu && p > *h)
                    *h = p;
                return 0;
            },
            &highest);
    // No position fell into this segment, so a distance of 512 sectors from its first block is
    // used instead: 64 blocks with shift 3, 4 with shift 7. For a segment whose first block is 0
    // this cannot happen, as highest starts at 0.
    if (highest < s.first)
        highest = s.first + (512u >> shift);
    // The + 1 turns the highest block number into a count. With first block 0, highest 65 and a
    // minimum of 40, the result is 66 blocks, or 528 sectors with shift 3.
    return spb * std::max(highest - s.first + 1, minimum);
}

TEST_F(NwVolumes, MinimumSectorsAndUsedSectorsOfEachSegment) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    // The layout record does not hold the shift, so it is repeated here and must agree with
    // kVolumes.
    const std::pair<const char*, std::uint32_t> volumes[] = {
        {"ONE", 3}, {"PAIR", 4}, {"SPAN", 5}, {"S6", 6}, {"S7", 7}};
    for (const auto& [name, shift] : volumes) {
        const VolumeRecord& rec = layout_.at(name);
        for (std::size_t k = 0; k < rec.segments.size(); ++k) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(k));
            const nwtest::SegmentRecord& r = rec.segments[k];
            NetW_Segment* s = Segment(r.part, name, r.position);
            ASSERT_NE(s, nullptr);
            std::uint32_t minimum = 0;
            EXPECT_EQ(s->GetMinimumSectors(&minimum), 0u);
            EXPECT_EQ(minimum, ExpectedMinimum(rec, k, shift));
            // markUsed: the used blocks' sectors from the segment start.
            STATE_MAP map;
            // The map covers the segment alone: bit 0 is its first sector, not the partition's.
            ASSERT_EQ(map.Create(s->getSectorsInSegment(), false), 0u);
            ASSERT_EQ(s->markUsed(&map, 0), 0u);
            std::uint32_t expected = 0;
            for (std::uint32_t b : rec.used)
                expected += b >= r.first && b < r.first + r.blocks;
            // The last sector is included in the count, hence the - 1. The expected blocks become
            // sectors by the shift.
            EXPECT_EQ(map.GetSetCount(0, s->getSectorsInSegment() - 1, 0xFFFFFFFFu),
                      expected << shift);
        }
    }
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwVolumes, AFatBeyondTheMemoryBudgetIsRefusedBeforeItIsAllocated) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    NWVolume* v = Open("ONE");
    ASSERT_NE(v, nullptr);
    // ONE's 1200 entries of 8 bytes take 9600 bytes, or three blocks of 4096. The budget is one
    // byte less than those three blocks. The rule is set after Open, so it bears on the FAT and
    // not on building the volume.
    const auto rule = jtSetMemoryBudgetRule(
        [](const platform::MemoryStatus&, bool) -> std::uint64_t { return 3 * 4096 - 1; });
    NWFat* fat = nullptr;
    EXPECT_EQ(v->acquireFat(&fat), kNwFatNoMemory);
    EXPECT_EQ(fat, nullptr);
    // The rule is global and outlives the test, so the old one goes back. The same call then
    // succeeds, which shows that the refusal left the volume usable.
    jtSetMemoryBudgetRule(rule);
    ASSERT_EQ(v->acquireFat(&fat), 0u);
    v->releaseFat(&fat);
    EXPECT_EQ(releaseVolume(&v), 0u);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwVolumes, InsertedEntriesMoveChainsAndTheDirectoryFollows) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    const VolumeRecord& rec = layout_.at("ONE");
    NWVolume* v = Open("ONE");
    ASSERT_NE(v, nullptr);
    NWFat* fat = nullptr;
    NWDir* dir = nullptr;
    ASSERT_EQ(v->acquireFat(&fat), 0u);
    ASSERT_EQ(v->acquireDirectory(&dir), 0u);
    // A copy of the whole table, for the comparison after the blocks are taken out again.
    std::vector<FATStruct> before;
    for (std::uint32_t i = 0; i < fat->getNumEntries(); ++i)
        before.push_back({fat->getValue(i), fat->getLink(i)});
    // Blocks from the second file's head on move up by 100.
    const std::uint32_t begin = rec.files[1].second[0], count = 100;
    auto moved = [&](std::uint32_t b) { return b >= begin ? b + count : b; };
    std::vector<std::uint32_t> map;
    std::vector<bool> movedSet;
    // insertEntries fills both vectors, indexed by the old block number: movedSet tells whether a
    // block moved and map gives its new number. The directory needs them, as it refers to blocks
    // by number.
    ASSERT_EQ(fat->insertEntries(map, movedSet, begin, count), 0u);
    // ONE's 1200 blocks and the 100 new ones.
    EXPECT_EQ(fat->getNumEntries(), 1300u);
    for (std::uint32_t b = begin; b < begin + count; ++b)
        EXPECT_TRUE(fat->isFreeEntry(b)) << b;
    for (const auto& [file, blocks] : rec.files) {
        std::vector<std::uint32_t> want;
        for (std::uint32_t b : blocks)
            want.push_back(moved(b));
        // Starting from the new head, the chain gives new numbers throughout, so the links in the
        // table were changed along with the places of the entries. A chain that has blocks on both
        // sides of begin must hold together too.
        EXPECT_EQ(Chain(fat, want[0], want.size()), want) << file;
        // For a block below begin, map is not looked at.
        if (blocks[0] >= begin) {
            EXPECT_TRUE(movedSet[blocks[0]]) << file;
            EXPECT_EQ(map[blocks[0]], want[0]) << file;
        }
    }
    // Until this call the directory entries still name the old first blocks.
    ASSERT_EQ(dir->updateBlockRefs(map, movedSet), 0u);
    for (std::uint32_t i = 0; i < rec.files.size(); ++i)
        EXPECT_EQ(nwGet32(dir->getEntry(i + 1) + 52), moved(rec.files[i].second[0])) << i;
    // Taking the same blocks out again gives the table as it was.
    ASSERT_EQ(fat->removeEntries(map, movedSet, begin, count), 0u);
    ASSERT_EQ(fat->getNumEntries(), before.size());
    for (std::uint32_t i = 0; i < fat->getNumEntries(); ++i) {
        EXPECT_EQ(fat->getValue(i), before[i].FATValue) << i;
        EXPECT_EQ(fat->getLink(i), before[i].FATLink) << i;
    }
    EXPECT_EQ(fat->countUsedIn(0, fat->getNumEntries() - 1), rec.used.size());
    // The window is dropped without a flush: nothing of this reaches the disk.
    v->releaseDirectory(&dir);
    v->releaseFat(&fat);
    EXPECT_EQ(releaseVolume(&v), 0u);
    EXPECT_EQ(enStopEngine(), 0u);
    // Looks at the images after the engine has stopped, when a late write of the changed window
    // would show.
    EXPECT_EQ(Check(), "clean\n");
}

TEST_F(NwVolumes, ReadingThenWritingTheFatLeavesBothCopiesAsTheyWere) {
    const std::string before0 = dir_ + "/before0.img", before1 = dir_ + "/before1.img";
    // The copies are taken before the engine starts, so a change made by the start itself would be
    // found as well.
    jtfix::RequireTool({"cp", "--sparse=always", disk0_->Path(), before0});
    jtfix::RequireTool({"cp", "--sparse=always", disk1_->Path(), before1});
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    for (const auto& [name, rec] : layout_) {
        NWVolume* v = Open(name);
        ASSERT_NE(v, nullptr);
        NWFat* fat = nullptr;
        ASSERT_EQ(v->acquireFat(&fat), 0u);
        // The table is written back unchanged. A byte that differs afterwards points to a wrong
        // block mapping or entry layout in reading or writing.
        EXPECT_EQ(fat->writeFat(), 0u) << name;
        v->releaseFat(&fat);
        EXPECT_EQ(releaseVolume(&v), 0u);
    }
    EXPECT_EQ(enStopEngine(), 0u);
    // Every NetWare partition is byte for byte as before.
    const std::pair<std::string, jtfix::PartitionInfo> parts[] = {
        {before0, parts0_[1]}, {before0, parts0_[2]}, {before1, parts1_[0]}};
    // The FAT partition, parts0_[0], is not among the parts compared.
    for (const auto& [before, part] : parts) {
        const std::string& now = before == before0 ? disk0_->Path() : disk1_->Path();
        // -i skips the same number of bytes in both images and -n ends the comparison at the
        // partition's end, so bytes outside it do not count.
        jtfix::RequireTool({"cmp", "-i", std::to_string(part.start * 512), "-n",
                            std::to_string(part.sectors * 512), before, now});
    }
}

TEST_F(NwVolumes, MarkingSetsExactlyTheRecordedSectorsOnEachPartition) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    const VolumeRecord& rec = layout_.at("SPAN");
    NWVolume* v = Open("SPAN");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->spansPartitions());
    NWFat* fat = nullptr;
    NWDir* dir = nullptr;
    ASSERT_EQ(v->acquireFat(&fat), 0u);
    ASSERT_EQ(v->acquireDirectory(&dir), 0u);
    const std::uint32_t spb = v->getSectorsPerBlock();
    // SPAN lies on partitions 1 and 2. The same chains are marked for each in turn, and blocks of
    // the other partition must leave no bit.
    for (std::uint32_t part : {1u, 2u}) {
        SCOPED_TRACE(part);
        PARTITION_INFO* pi = Part(part);
        // The recorded sectors of some blocks on this partition.
        auto expected = [&](const std::vector<std::vector<std::uint32_t>>& lists) {
            // A block is expanded into its spb sectors, counted from the partition's start as the
            // map's bits are. Blocks in a segment of the other partition drop out, so the same
            // lists give a different set for each partition.
            std::set<std::uint32_t> out;
            for (const auto& list : lists)
                for (std::uint32_t b : list)
                    for (const nwtest::SegmentRecord& s : rec.segments)
                        if (s.part == part && b >= s.first && b < s.first + s.blocks)
                            for (std::uint32_t k = 0; k < spb; ++k)
                                out.insert(pi->ulLDABeginSector + s.start + (b - s.first) * spb +
                                           k);
            return out;
        };
        auto setBits = [&](STATE_MAP& map) {
            std::set<std::uint32_t> out;
            // The search can end with kStateMapNone or with a bit past the valid ones, so both are
            // tested.
            for (std::uint32_t b = map.GetNextSet(0); b != kStateMapNone && b < map.ValidBits();
                 b = map.GetNextSet(b + 1))
                out.insert(b);
            return out;
        };
        // One map for each marking call, so that a bit set by one cannot hide a bit another
        // missed. The sets are compared whole: a sector too many fails as well as one too few.
        STATE_MAP fatMap, dirMap, fileMap;
        ASSERT_EQ(fatMap.Create(pi->NumSects, false), 0u);
        ASSERT_EQ(dirMap.Create(pi->NumSects, false), 0u);
        ASSERT_EQ(fileMap.Create(pi->NumSects, false), 0u);
        ASSERT_EQ(fat->markFatChains(&fatMap, pi), 0u);
        EXPECT_EQ(setBits(fatMap), expected({rec.fat, rec.mfat}));
        ASSERT_EQ(dir->markDirectoryChains(&dirMap, pi), 0u);
        EXPECT_EQ(setBits(dirMap), expected({rec.dir, rec.mdir}));
        // S has 8000000 bytes, or 489 blocks of 16384, and the segment on partition 1 has 300
        // blocks. Its chain therefore goes on into partition 2, and markChain has to follow it
        // across while marking just the part on pi.
        ASSERT_EQ(v->markChain(&fileMap, rec.files[0].second[0], pi), 0u);
        EXPECT_EQ(setBits(fileMap), expected({rec.files[0].second}));
    }
    v->releaseDirectory(&dir);
    v->releaseFat(&fat);
    EXPECT_EQ(releaseVolume(&v), 0u);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwVolumes, ASpanningVolumeMarksItsPartitionsAsNeedingRepair) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    // Partition 0 is not flagged although PAIR has two segments there: both are on the one
    // partition. The flags are set by the engine's start, as no volume is opened here.
    EXPECT_EQ(Part(0)->ulFlags2 & PI2_NW_NEEDS_FIX, 0u);
    EXPECT_NE(Part(1)->ulFlags2 & PI2_NW_NEEDS_FIX, 0u);
    EXPECT_NE(Part(2)->ulFlags2 & PI2_NW_NEEDS_FIX, 0u);
    EXPECT_EQ(Part(1)->ulFlags & PIOP_COPY_PARTNER, 0u);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwVolumes, TheVolumeListCountsItsUsers) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    NetW_Segment* s = Segment(0, "ONE");
    ASSERT_NE(s, nullptr);
    NWVolume *a = nullptr, *b = nullptr;
    ASSERT_EQ(getVolumeOfSegment(&a, s, s->getPi()->ulSerial, false), 0u);
    // A second request for an open volume gives the same object and raises the count on its node.
    ASSERT_EQ(getVolumeOfSegment(&b, s, s->getPi()->ulSerial, false), 0u);
    EXPECT_EQ(a, b);
    NwVolumeNode* node = findVolumeNode("ONE", "", 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->iRefCount, 2);
    NWVolume* opened = nullptr;
    // Opening by name takes a third reference to the same object, so three releases follow.
    EXPECT_EQ(openVolume("ONE", "000.000.000.000", &opened, false), 0u);
    EXPECT_EQ(opened, a);
    EXPECT_EQ(releaseVolume(&opened), 0u);
    EXPECT_EQ(releaseVolume(&a), 0u);
    EXPECT_EQ(releaseVolume(&b), 0u);
    // releaseVolume clears the caller's pointer.
    EXPECT_EQ(b, nullptr);
    // The node stays in the list after its last user has gone, so it can still be read. A fourth
    // release has no reference to give back and is refused.
    NWVolume* again = node->pVol;
    EXPECT_EQ(releaseVolume(&again), kNwBadVolumeReference);
    NWVolume* none = nullptr;
    EXPECT_EQ(openVolume("NOSUCH", "", &none, false), kNwBadVolumeReference);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwVolumes, AMirrorCopySegmentNeverJoinsAMirrorPrimaryVolume) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    // The flag is set by hand on the partition of SPAN's second segment, before the volume is put
    // together. Otherwise two segments would be found.
    Part(2)->ulFlags2 |= PI2_PART_MIRROR;
    NetW_Segment* s = Segment(1, "SPAN");
    NWVolume* v = nullptr;
    ASSERT_EQ(getVolumeOfSegment(&v, s, s->getPi()->ulSerial, true), 0u);
    EXPECT_EQ(v->getSegmentsFound(), 1u);
    EXPECT_EQ(v->getSegments(), s);
    EXPECT_EQ(releaseVolume(&v), 0u);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwVolumes, AWindowSmallerThanTheTableGivesTheSameEntries) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    NWVolume* v = Open("ONE");
    ASSERT_NE(v, nullptr);
    NWDir* whole = nullptr;
    ASSERT_EQ(v->acquireDirectory(&whole), 0u);
    std::vector<std::vector<std::uint8_t>> entries;
    // An entry has 128 bytes. They are copied, as the window they lie in goes with the release.
    for (std::uint32_t i = 0; i < whole->totalEntries(); ++i)
        entries.emplace_back(whole->getEntry(i), whole->getEntry(i) + 128);
    v->releaseDirectory(&whole);
    ASSERT_GE(entries.size(), 64u); // two blocks at least
    NWFat* fat = nullptr;
    ASSERT_EQ(v->acquireFat(&fat), 0u); // held: the small budget would not take the table
    // A budget of which 80 % holds one block of the directory but not two.
    const auto rule = jtSetMemoryBudgetRule(
        [](const platform::MemoryStatus&, bool) -> std::uint64_t { return 6000; });
    // 80 % of 6000 is 4800 bytes: one block of 4096 fits, two with 8192 do not. The window
    // therefore holds 32 entries, and reaching others means moving it.
    NWDir small(v);
    EXPECT_EQ(small.loadWindow(0, 0), 0u);
    EXPECT_EQ(small.getWindowBlocks(), 1u);
    EXPECT_EQ(small.loadedEntries(), 32u);
    // Going down from the last entry makes the window jump to the table's end and come back. The
    // two getEntry calls of one line ask for the same index, so the window stays put between them
    // and both pointers belong to the same buffer.
    for (std::uint32_t i = entries.size(); i-- > 0;)
        EXPECT_EQ(std::vector<std::uint8_t>(small.getEntry(i), small.getEntry(i) + 128), entries[i])
            << i;
    EXPECT_EQ(small.stickyError(), 0u);
    // An index past the table: the first window entry, and the error kept for the next walk.
    EXPECT_NE(small.getEntry(small.totalEntries()), nullptr);
    EXPECT_EQ(small.stickyError(), kNwBadDirEntry);
    // The error kept from the bad index comes out as the check's result, although the directory
    // itself is in order.
    EXPECT_EQ(small.checkDirectory(ErrorMgr, nullptr, fat), kNwBadDirEntry);
    // A write in the second block, flushed to both copies.
    std::uint8_t* e = small.getEntryForWrite(40);
    // Entry 40 is in the second block, as 40 / 32 = 1. e points into the window, so the byte has
    // to be changed before another getEntry moves it; the exclusive or makes sure that the value
    // differs from the old one.
    e[127] ^= 0x5A;
    EXPECT_EQ(small.getEntry(3)[0], entries[3][0]); // moves the window: writes it back
    EXPECT_EQ(small.flushWindow(), 0u);
    jtSetMemoryBudgetRule(rule);
    v->releaseFat(&fat);
    EXPECT_EQ(releaseVolume(&v), 0u);
    EXPECT_EQ(enStopEngine(), 0u);
    // The checker compares the two directory copies.
    EXPECT_EQ(Check(), "clean\n");
}

} // namespace

namespace {

// One volume name on both disks.
class NwSameName : public nwtest::VolumeDisks {
protected:
    // Both volumes have one segment at position 0. The layout record is kept by name and merges
    // them under DUP, so the tests find the segments by partition instead.
    void SetUp() override {
        Write(R"({"name": "DUP", "shift": 3, "segments": [{"part": 0, "blocks": 100}]},
                 {"name": "DUP", "shift": 3, "segments": [{"part": 2, "blocks": 120}]})");
    }
};

TEST_F(NwSameName, OfTwoSegmentsOfOnePositionTheHomePartitionsWins) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    // Partition 0 comes again after 2, so a choice left over from the volume before would show.
    for (std::uint32_t part : {0u, 2u, 0u}) {
        NetW_Segment* s = Segment(part, "DUP");
        ASSERT_NE(s, nullptr);
        NWVolume* v = nullptr;
        ASSERT_EQ(getVolumeOfSegment(&v, s, s->getPi()->ulSerial, false), 0u);
        // The two segments compete for position 0. The one whose partition's serial was passed is
        // taken, and the other is not linked behind it either.
        EXPECT_EQ(v->getSegments(), s) << part;
        EXPECT_EQ(v->getSegments()->nextInVolume(), nullptr);
        EXPECT_EQ(releaseVolume(&v), 0u);
    }
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwSameName, DisksOfDifferentIdentitiesGiveTwoNodes) {
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(1), 0u);
    auto count = [] {
        int n = 0;
        for (NwVolumeNode* node = nwVolumeListHead(); node != nullptr; node = node->next)
            n += std::string(node->name) == "DUP";
        return n;
    };
    // As long as both disks have the same address, the two volumes share a node.
    EXPECT_EQ(count(), 1);
    // The address is part of a node's identity. It is changed first, then the list is freed and
    // registered anew, since the nodes already there were made with the old address.
    std::strcpy(FindDiByNumber(1)->szRemoteAddress, "010.000.000.001");
    nwFreeVolumeList();
    ASSERT_EQ(nwRegisterVolumes(), 0u);
    EXPECT_EQ(count(), 2);
    NetW_Segment* s = Segment(2, "DUP");
    NWVolume* v = nullptr;
    ASSERT_EQ(getVolumeOfSegment(&v, s, s->getPi()->ulSerial, false), 0u);
    EXPECT_STREQ(v->getIdentity(), "010.000.000.001");
    // The request used the node of its own disk's address and added none to the list.
    EXPECT_EQ(count(), 2);
    EXPECT_NE(findVolumeNode("DUP", "010.000.000.001", 0), findVolumeNode("DUP", "", 0));
    EXPECT_EQ(releaseVolume(&v), 0u);
    std::strcpy(FindDiByNumber(1)->szRemoteAddress, "000.000.000.000");
    EXPECT_EQ(enStopEngine(), 0u);
}

using Range = nwtest::TestRegion;

TEST(NwRegionCheck, TouchingNeighboursPassOverlapsDoNot) {
    struct Case {
        std::uint32_t prevEnd, size, nextStart, expected;
    } cases[] = {
        {100, 100, 200, 0},                 // touching on both sides
        {101, 100, 200, kNwRegionNotFound}, // one sector into this region
        {100, 101, 200, kNwRegionNotFound}, // one sector into the next
        {100, 0, 200, kNwRegionNotFound},   // empty
    };
    for (const Case& c : cases) {
        // The region before starts at 0, so its size is also its end. With 100 it fills sectors 0
        // to 99 and the tested region begins right behind it; with 101 they share sector 100.
        Range before(0, c.prevEnd), self(100, c.size), after(c.nextStart, 50);
        // Just the tested region is linked; its neighbours do not point back.
        self.prev = &before;
        self.next = &after;
        // A size of 0 is refused for itself, as such a region overlaps neither neighbour.
        EXPECT_EQ(checkIntegrity(&self, nullptr), c.expected) << c.prevEnd << " " << c.size;
    }
}

} // namespace
