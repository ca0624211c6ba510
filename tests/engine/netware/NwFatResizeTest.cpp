// The FAT planners and relinking over volumes the test-only writer made: chain sorting, the
// relocation plan, chain extension, and laying a misplaced FAT out again with the writer's
// checker as the oracle.
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "tests/engine/netware/NwVolumeFixture.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// At 512 entries a FAT block, BIG needs 5 of them and the two volumes of 1,200 blocks need 3 each.
// MIS sits alone on the second partition with its third FAT block one place too far.
const char kVolumes[] = R"(
  {"name": "BIG", "shift": 3, "segments": [{"part": 0, "blocks": 2500}],
   "files": [{"name": "A", "size": 20000}]},
  {"name": "ONE", "shift": 3, "segments": [{"part": 0, "blocks": 1200}],
   "files": [{"name": "B", "size": 30000}, {"name": "C", "size": 5000}]},
  {"name": "MIS", "shift": 3, "segments": [{"part": 1, "blocks": 1200}],
   "files": [{"name": "D", "size": 30000, "seed": 4}, {"name": "E", "size": 9000}],
   "faults": ["fat_misplaced"]})";

class NwFatResize : public nwtest::VolumeDisks {
protected:
    void SetUp() override {
        Write(kVolumes);
        // The checker must report exactly the planted fault; this proves it can see a misplaced
        // FAT before a later test relies on its clean verdict.
        ASSERT_EQ(Check(), "fault: volume MIS: FAT blocks [0, 1, 3], layout says [0, 1, 2]\n");
        engine_.emplace();
        ASSERT_EQ(enStartEngine(1), 0u);
    }
    // Releases in the reverse order of opening: the FAT through its volume, the volume, the
    // engine, then the base fixture's disks. The null checks cover a test that stopped before Open
    // had finished.
    void TearDown() override {
        if (fat_ != nullptr)
            vol_->releaseFat(&fat_);
        if (vol_ != nullptr)
            releaseVolume(&vol_);
        engine_.reset();
        nwtest::VolumeDisks::TearDown();
    }
    // Finds the volume through its first recorded segment and opens it under the identifier of the
    // partition that holds it. The FAT is acquired from the volume and has to go back to it.
    void Open(const std::string& name) {
        const nwtest::VolumeRecord& rec = layout_.at(name);
        NetW_Segment* s = Segment(rec.segments[0].part, name);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(getVolumeOfSegment(&vol_, s, s->getPi()->ulSerial, false), 0u);
        ASSERT_EQ(vol_->acquireFat(&fat_), 0u);
    }
    std::vector<FATStruct> Table() const {
        std::vector<FATStruct> out;
        for (std::uint32_t i = 0; i < fat_->getNumEntries(); ++i)
            out.push_back({fat_->getValue(i), fat_->getLink(i)});
        return out;
    }
    // Changes the table in memory. In a FAT chain the value is the block's place and the link the
    // next block; 0 and 0 make an entry free.
    void Set(std::uint32_t b, std::uint32_t value, std::uint32_t link) {
        fat_->setValue(b, value);
        fat_->setLink(b, link);
    }
    // Stops at the end mark, at a link outside the table or after 100 blocks, so a chain that
    // loops fails the comparison instead of hanging the test.
    std::vector<std::uint32_t> Chain(std::uint32_t b) const {
        std::vector<std::uint32_t> out;
        for (; b != kNwFatEnd && b < fat_->getNumEntries() && out.size() < 100;
             b = fat_->getLink(b))
            out.push_back(b);
        return out;
    }

    std::optional<tabletest::Engine> engine_;
    NWVolume* vol_ = nullptr;
    NWFat* fat_ = nullptr;
};

bool Same(const std::vector<FATStruct>& a, const std::vector<FATStruct>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].FATValue != b[i].FATValue || a[i].FATLink != b[i].FATLink)
            return false;
    return true;
}

TEST_F(NwFatResize, SortChainRefusesAForwardReference) {
    Open("BIG");
    ASSERT_EQ(fat_->getNumberOfFatBlocks(), 5u);
    ASSERT_EQ(Chain(vol_->getPrimaryFatBlock()), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    // The entries are about to be overwritten, so they must not belong to a file.
    for (std::uint32_t b : {2000u, 2001u, 2002u})
        ASSERT_TRUE(fat_->isFreeEntry(b));
    // 0, 1, 2000, 2001, 2002: the third FAT block lies past 1,535, which the first two describe.
    Set(1, 1, 2000);
    Set(2000, 2, 2001);
    Set(2001, 3, 2002);
    Set(2002, 4, kNwFatEnd);
    Set(2, 0, 0), Set(3, 0, 0), Set(4, 0, 0);
    // Taken after the chain has been rearranged, so the comparison shows that the refused sort
    // wrote nothing.
    const auto before = Table();
    std::uint32_t start = 0;
    EXPECT_EQ(fat_->sortChain(&start), kNwForwardFatChain);
    EXPECT_TRUE(Same(Table(), before));
    // With the last block alone far out (its limit is 2,559) the chain sorts.
    Set(2000, 0, 0), Set(2002, 0, 0);
    // The chain now runs 0, 1, 2001, 2, 3. The limits 1,535 and 2,559 are 512 * (k + 1) - 1 for
    // places 2 and 4, so 2001 is allowed in the last place but not in the third.
    Set(1, 1, 2001), Set(2001, 2, 2), Set(2, 3, 3), Set(3, 4, kNwFatEnd);
    EXPECT_EQ(fat_->sortChain(&start), 0u);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(Chain(0), (std::vector<std::uint32_t>{0, 1, 2, 3, 2001}));
    // Sorting must renumber the values along with the links: 2001 held 2 before and holds 4 now.
    for (std::uint32_t k = 0; k < 5; ++k)
        EXPECT_EQ(fat_->getValue(Chain(0)[k]), k);
}

TEST_F(NwFatResize, RelocationPlanWithoutRoomChangesNothing) {
    Open("ONE");
    const std::uint32_t n = fat_->getNumEntries();
    // The primary chain's first two blocks moved away; data sits on their layout positions.
    std::vector<std::uint32_t> spare;
    for (std::uint32_t b = 0; b < n && spare.size() < 2; ++b)
        if (fat_->isFreeEntry(b) && !fat_->isFatPosition(0, b) && !fat_->isFatPosition(1, b))
            spare.push_back(b);
    ASSERT_EQ(spare.size(), 2u);
    Set(spare[0], 0, spare[1]);
    Set(spare[1], 1, 2);
    // The volume keeps the start of the chain separately from the table, so it has to follow the
    // move. Blocks 0 and 1 then become data chains of one block each.
    vol_->setPrimaryFatBlock(spare[0]);
    Set(0, 0, kNwFatEnd);
    Set(1, 0, kNwFatEnd);
    // One free block left outside the layout positions.
    std::uint32_t left = 0;
    // The first free block found is kept in left and the others are filled with one-block chains.
    // Zero can mean not found yet because block 0 is in use.
    for (std::uint32_t b = 0; b < n; ++b)
        if (fat_->isFreeEntry(b) && !fat_->isFatPosition(0, b) && !fat_->isFatPosition(1, b))
            left == 0 ? void(left = b) : Set(b, 0, kNwFatEnd);
    ASSERT_NE(left, 0u);
    std::vector<std::uint32_t> map(n, 0);
    const auto before = Table();
    // Two data blocks must leave but one target exists. The plan has to fail as a whole, with no
    // half-filled map and no reservation left behind.
    EXPECT_EQ(fat_->planFatRelocation(map, 0, 0), kNwNoRoomToResize);
    EXPECT_TRUE(Same(Table(), before));
    EXPECT_EQ(std::count(map.begin(), map.end(), 0u), static_cast<std::ptrdiff_t>(n));
    // A second free block makes room: both data blocks get a reserved target.
    Set(n - 1, 0, 0);
    EXPECT_EQ(fat_->planFatRelocation(map, 0, 0), 0u);
    // The map is indexed by the old block and holds the new one, with 0 for no move. Targets are
    // given out in ascending order.
    EXPECT_EQ(map[0], left);
    EXPECT_EQ(map[1], n - 1);
    EXPECT_TRUE(fat_->isReserved(left));
    EXPECT_TRUE(fat_->isReserved(n - 1));
}

TEST_F(NwFatResize, ExtendChainTakesTheLastBlockOfTheRange) {
    Open("ONE");
    // The mirrored chain loses its last block; the range's only free block is its last one.
    const auto mirror = Chain(vol_->getMirrorFatBlock());
    ASSERT_EQ(mirror, (std::vector<std::uint32_t>{64, 65, 66}));
    Set(65, 1, kNwFatEnd);
    Set(66, 0, 0);
    for (std::uint32_t b = 60; b < 66; ++b)
        if (fat_->isFreeEntry(b))
            Set(b, 0, kNwFatEnd);
    // Both ends of the range are inclusive: up to 65 nothing is free, while up to 66 the block
    // just freed is found, linked behind 65 and given place 2.
    fat_->setWorkingRange(60, 65);
    EXPECT_EQ(fat_->extendChain(64, 1), kNwNoRoomToResize);
    fat_->setWorkingRange(60, 66);
    EXPECT_EQ(fat_->extendChain(64, 1), 0u);
    EXPECT_EQ(Chain(64), mirror);
    EXPECT_EQ(fat_->getValue(66), 2u);
}

TEST_F(NwFatResize, RelayoutPutsAMisplacedFatBackAndMovesTheDataThere) {
    Open("MIS");
    const nwtest::VolumeRecord& rec = layout_.at("MIS");
    ASSERT_EQ(rec.fat, (std::vector<std::uint32_t>{0, 1, 3}));
    // The table is handed back before the layout changes and acquired again afterwards, so the
    // chains below are read from a fresh acquisition.
    vol_->releaseFat(&fat_);
    ASSERT_EQ(vol_->relayoutFat(0, nullptr, nullptr), 0u);
    ASSERT_EQ(vol_->acquireFat(&fat_), 0u);
    EXPECT_EQ(Chain(vol_->getPrimaryFatBlock()), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(Chain(vol_->getMirrorFatBlock()), (std::vector<std::uint32_t>{64, 65, 66}));
    vol_->releaseFat(&fat_);
    releaseVolume(&vol_);
    EXPECT_EQ(Check(), "clean\n");
}

TEST_F(NwFatResize, EvacuationPlanMovesTheUsedBlocksOfARange) {
    Open("ONE");
    const std::uint32_t n = fat_->getNumEntries();
    std::vector<std::uint32_t> map(n, 0);
    fat_->setWorkingRange(0, n - 1);
    EXPECT_EQ(fat_->planFatEvacuation(map, 10, 5), kNwInvertedRange);
    // The range of the first file's blocks: every used block gets a free target outside it.
    const auto& file = layout_.at("ONE").files[0].second;
    const std::uint32_t first = file.front(), last = file.back();
    ASSERT_EQ(fat_->planFatEvacuation(map, first, last), 0u);
    for (std::uint32_t b = first; b <= last; ++b) {
        // Zero means no target, so a block left out of the plan shows up here.
        ASSERT_NE(map[b], 0u) << b;
        EXPECT_TRUE(map[b] < first || map[b] > last);
        EXPECT_TRUE(fat_->isReserved(map[b]));
    }
    // Planning frees nothing: once the reservations are dropped, the source blocks still count as
    // used.
    fat_->releaseReservedEntries(first, last);
    for (std::uint32_t b = first; b <= last; ++b)
        EXPECT_TRUE(fat_->isUsed(b));
    // A range that holds more used blocks than there are free ones elsewhere.
    std::vector<std::uint32_t> all(n, 0);
    // Only block n - 1 lies outside this range, too little for the FAT blocks and files inside it.
    EXPECT_EQ(fat_->planFatEvacuation(all, 0, n - 2), kNwNoRoomToResize);
}

} // namespace
