// Resize limits and plans of NetWare partitions that the test-only writer made; the expected
// plans are worked out here from the segments' sizes and minimum sectors.
#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwHotfix.h"
#include "engine/partitions/PartitionUsage.h"
#include "tests/engine/netware/NwBitmapFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using nwtest::NwShapes;

// Limits whose planned start a test can move.
struct MovableLimits : NETWPART_LIMITS {
    void MoveTo(std::uint32_t start) { newStart_ = start; }
};

std::uint32_t Minimum(NetW_Segment* s) {
    std::uint32_t n = 0;
    EXPECT_EQ(s->GetMinimumSectors(&n), 0u);
    return n;
}

bool OnGrid(const PARTITION_INFO* pi, std::uint32_t v) {
    return (v - pi->ulCylOffset) % pi->ulSectsPerCyl == 0;
}

TEST_F(NwShapes, TheRangeLiesOnTheGridAndCoversTheSegments) {
    Start(true);
    for (std::uint32_t k : {kHotfix, kDefinition, kEmptyDefinition}) {
        SCOPED_TRACE(k);
        PARTITION_INFO* pi = Pi(k);
        auto limits = Limits(pi);
        ASSERT_TRUE(limits);
        EXPECT_TRUE(OnGrid(pi, limits->GetMinSize())) << limits->GetMinSize();
        EXPECT_TRUE(OnGrid(pi, limits->GetMaxSize())) << limits->GetMaxSize();
        std::uint64_t need = pi->ulLDABeginSector + 160;
        for (NetW_Segment* s = pi->si; s != nullptr; s = s->nextInPartition())
            need += Minimum(s);
        EXPECT_GE(limits->GetMinSize(), need);
        EXPECT_LT(limits->GetMinSize() - need, pi->ulSectsPerCyl);
        EXPECT_GE(limits->GetMaxSize(), limits->GetMinSize());
        EXPECT_EQ(limits->getOldLDASize() % 8, 0u);
        EXPECT_FALSE(limits->IsChanged());
    }
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, WithoutSegmentsAShrinkMakesNoPlans) {
    Start(true);
    PARTITION_INFO* pi = Pi(kEmptyDefinition);
    auto limits = Limits(pi);
    ASSERT_TRUE(limits);
    const std::uint32_t size = pi->NumSects - pi->ulSectsPerCyl;
    limits->SetSize(size, true);
    ASSERT_EQ(limits->getPlanResult(), 0u);
    EXPECT_EQ(limits->GetNewSize(), size);
    // No segments: the reserved start is the default area of the new size.
    const std::uint32_t reserved = nwDefaultHotfixBlocks(size / 8) * 8;
    const std::uint32_t low = limits->getTailSectors() % 8;
    EXPECT_EQ(limits->getLDASize(), (size - low - reserved) / 8 * 8);
    for (std::uint32_t i = 0; i < NW_MAX_VOL_SEGMENTS; ++i)
        EXPECT_EQ(limits->getSegLimits(i), nullptr);
    EXPECT_EQ(ValidateLimits(limits.get()), 0u);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, ASegmentThatOnlyMovesIsRelocatedWhole) {
    Start(true);
    PARTITION_INFO* pi = Pi(kDefinition);
    auto limits = Limits(pi);
    ASSERT_TRUE(limits);
    // One cylinder: DEF (4,000 sectors at 20,000) must come down to 11,728, clear of its old
    // place: the LDA of 16,065 - 2 - 328 sectors ends right behind it.
    limits->SetSize(pi->ulSectsPerCyl, true);
    ASSERT_EQ(limits->getPlanResult(), 0u);
    EXPECT_EQ(limits->getLDASize(), 15728u);
    const NETWSI_LIMITS* plan = limits->getSegLimits(0);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->mode, 3u);
    EXPECT_EQ(plan->newSize, 4000u);
    EXPECT_EQ(plan->newStart, 11728u);
    EXPECT_EQ(ValidateLimits(limits.get()), 0u);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, RightAnchoredWithoutAnAreaPlansTwoHundredAndTheRest) {
    Start(true);
    PARTITION_INFO* pi = Pi(kDefinition);
    auto limits = Limits(pi);
    ASSERT_TRUE(limits);
    limits->SetMoveRange(pi->ulSectsPerCyl, 0);
    limits->SetAnchorRight();
    // c = (16,065 - tail 2 mod 8) mod 8 = 7.
    ASSERT_EQ(limits->getTailSectors() % 8, 2u);
    limits->SetSize(pi->ulSectsPerCyl, true);
    ASSERT_EQ(limits->getPlanResult(), 0u);
    EXPECT_EQ(limits->getRedirectionSize(), 207u);
    EXPECT_EQ(limits->GetNewStart(), pi->StartSect + pi->NumSects - pi->ulSectsPerCyl);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, RoomAfterTheLastSegmentMeansNoPlans) {
    Start(true);
    PARTITION_INFO* pi = Pi(kHotfix);
    auto limits = Limits(pi);
    ASSERT_TRUE(limits);
    // Two cylinders of three: SYS and SPAN end far below.
    limits->SetSize(pi->NumSects - pi->ulSectsPerCyl, true);
    ASSERT_EQ(limits->getPlanResult(), 0u);
    EXPECT_TRUE(limits->IsChanged());
    EXPECT_LT(limits->getLDASize(), limits->getOldLDASize());
    for (std::uint32_t i = 0; i < NW_MAX_VOL_SEGMENTS; ++i)
        EXPECT_EQ(limits->getSegLimits(i), nullptr) << i;
    EXPECT_LE(limits->getRedirectionSize(), limits->getOldRedirectionSize());
    EXPECT_EQ(ValidateLimits(limits.get()), 0u);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, AFailingSizeLeavesTheLimitsUnchanged) {
    Start(true);
    PARTITION_INFO* pi = Pi(kHotfix);
    auto limits = Limits(pi);
    ASSERT_TRUE(limits);
    // Both mirror roles at once cannot be planned.
    pi->ulFlags2 |= PI2_PART_MIRROR | PI2_HAS_MIRROR;
    limits->SetSize(limits->GetMinSize(), true);
    pi->ulFlags2 &= ~(PI2_PART_MIRROR | PI2_HAS_MIRROR);
    EXPECT_NE(limits->getPlanResult(), 0u);
    EXPECT_FALSE(limits->IsChanged());
    EXPECT_EQ(limits->getLDASize(), limits->getOldLDASize());
    EXPECT_EQ(limits->getRedirectionSize(), limits->getOldRedirectionSize());
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, ValidationRefusesOverlapsAndEndsPastTheDisk) {
    Start(true);
    PARTITION_INFO* pi = Pi(kHotfix);
    auto limits = Limits(pi);
    ASSERT_TRUE(limits);
    EXPECT_EQ(ValidateLimits(limits.get()), 0u);
    NetW_Segment* first = pi->si;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->nextInPartition(), nullptr);
    // A plan that runs into the next segment.
    auto plan = std::make_unique<NETWSI_LIMITS>(first, 0);
    plan->newSize = first->nextInPartition()->startingDiskSector() - plan->newStart + 8;
    limits->setSegLimits(first->tableIndex(), std::move(plan));
    EXPECT_EQ(ValidateLimits(limits.get()), kNwBadSegmentLimits);
    // A plan below the table area.
    plan = std::make_unique<NETWSI_LIMITS>(first, 0);
    plan->newStart = 152;
    limits->setSegLimits(first->tableIndex(), std::move(plan));
    EXPECT_EQ(ValidateLimits(limits.get()), kNwBadSegmentLimits);
    limits->clearSegLimits();
    EXPECT_EQ(ValidateLimits(limits.get()), 0u);
    // Sizes that do not hold the area and the LDA.
    limits->ldaSize = pi->NumSects;
    EXPECT_EQ(ValidateLimits(limits.get()), kNwBadPartitionLimits);
    // A partition that would end past the disk.
    MovableLimits moved;
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
    ASSERT_NE(nw, nullptr);
    ASSERT_EQ(nw->Init(), 0u);
    ASSERT_EQ(nw->GetResizeLimits(&moved, 0), 0u);
    nw->UnInit();
    CloseFileSystem(fs);
    EXPECT_EQ(ValidateLimits(&moved), 0u);
    const DI* di = pi->pDi;
    moved.MoveTo(di->ulCylinders * di->usHeads * di->usSectorsPerTrack - pi->NumSects + 1);
    EXPECT_EQ(ValidateLimits(&moved), kNwBadPartitionLimits);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, SegmentsOutOfOrderAreRefusedBeforeAnythingIsPlanned) {
    Start(true);
    PARTITION_INFO* pi = Pi(kHotfix);
    NetW_Segment* first = pi->si;
    ASSERT_NE(first, nullptr);
    NetW_Segment* second = first->nextInPartition();
    ASSERT_NE(second, nullptr);
    // The second segment's start moved onto the first: overlap.
    std::uint8_t* e = second->mutableEntry();
    const std::uint32_t kept = nwGet32(e + 24);
    nwPut32(e + 24, first->startingDiskSector() + 8);
    PARTITION_LIMITS* raw = nullptr;
    EXPECT_EQ(enGetResizeLimits(pi, &raw, 0), kNwSegmentOverlap);
    EXPECT_EQ(raw, nullptr);
    nwPut32(e + 24, kept);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, ShrinkingIntoTheSegmentsSharesTheCutByShrinkableSectors) {
    Start(true);
    PARTITION_INFO* pi = Pi(kHotfix);
    auto limits = Limits(pi);
    ASSERT_TRUE(limits);
    std::vector<NetW_Segment*> segs;
    for (NetW_Segment* s = pi->si; s != nullptr; s = s->nextInPartition())
        segs.push_back(s);
    ASSERT_EQ(segs.size(), 2u);
    // One cylinder leaves an LDA smaller than SYS and SPAN together.
    limits->SetSize(pi->ulSectsPerCyl, true);
    ASSERT_EQ(limits->getPlanResult(), 0u);
    const std::int64_t lda = limits->getLDASize();
    const std::int64_t need = 160 + segs[0]->getSectorsInSegment() + segs[1]->getSectorsInSegment();
    ASSERT_GT(need, lda);
    double shrinkable = 0;
    for (NetW_Segment* s : segs)
        shrinkable += s->getSectorsInSegment() - Minimum(s);
    std::int64_t removed = 0;
    for (NetW_Segment* s : segs) {
        SCOPED_TRACE(s->tableIndex());
        NETWSI_LIMITS* plan = limits->getSegLimits(s->tableIndex());
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->mode, 1u);
        EXPECT_EQ(plan->newSize % s->getSectorsPerBlock(), 0u);
        EXPECT_GE(plan->newSize, Minimum(s));
        const std::int64_t cut = std::int64_t{s->getSectorsInSegment()} - plan->newSize;
        // Each gives up its share of the shortfall, in whole blocks, the rest carried on.
        const double share = (s->getSectorsInSegment() - Minimum(s)) / shrinkable;
        EXPECT_NEAR(static_cast<double>(cut), (need - lda) * share, 2.0 * s->getSectorsPerBlock());
        removed += cut;
    }
    EXPECT_GE(removed, need - lda);
    EXPECT_EQ(ValidateLimits(limits.get()), 0u);
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, AMirrorPartnerWithFewerDataBlocksLimitsTheGroup) {
    Start(true);
    PARTITION_INFO* pi = Pi(kMirrorA);
    ASSERT_EQ(pi->ulFlags2 & PI2_HAS_MIRROR, PI2_HAS_MIRROR);
    const std::uint32_t size = pi->NumSects - pi->ulSectsPerCyl;
    auto own = Limits(pi);
    ASSERT_TRUE(own);
    // What this partition alone would plan: its partner keeps more of its area.
    pi->ulFlags2 &= ~PI2_HAS_MIRROR;
    own->SetSize(size, true);
    pi->ulFlags2 |= PI2_HAS_MIRROR;
    ASSERT_EQ(own->getPlanResult(), 0u);
    auto partner = Limits(Pi(kMirrorB));
    ASSERT_TRUE(partner);
    partner->SetSize(size, true);
    ASSERT_EQ(partner->getPlanResult(), 0u);
    ASSERT_LT(partner->getLDABlocks(), own->getLDABlocks());
    // Left anchor: the partner's data blocks are taken over.
    auto left = Limits(pi);
    ASSERT_TRUE(left);
    left->SetSize(size, true);
    ASSERT_EQ(left->getPlanResult(), 0u);
    EXPECT_EQ(left->getLDABlocks(), partner->getLDABlocks());
    // Right anchor: refused, the limits stay as they were.
    auto right = Limits(pi);
    ASSERT_TRUE(right);
    right->SetAnchorRight();
    right->SetSize(size, true);
    EXPECT_EQ(right->getPlanResult(), kNwBadPartitionLimits);
    EXPECT_FALSE(right->IsChanged());
    EXPECT_EQ(enStopEngine(), 0u);
}

TEST_F(NwShapes, TheResizeBitFollowsTheRoom) {
    Start(true);
    // The hot-fix partition has room to shrink (one without room: NwEngineStart); the empty
    // definition partition can grow into the free cylinder behind it.
    EXPECT_NE(Pi(kHotfix)->ulFlags & PIOP_RESIZE, 0u);
    EXPECT_NE(Pi(kEmptyDefinition)->ulFlags & PIOP_RESIZE, 0u);
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(nwGetResizeLimits(Pi(kHotfix), &a, &b, &c, &d), 0u);
    EXPECT_LT(a, b);
    EXPECT_EQ(enStopEngine(), 0u);
}

// A resize through the file system computes the bits of every disk again: the empty definition
// partition grown into the free cylinder behind it has no room left to move, and the free space
// is gone.
TEST_F(NwShapes, AResizeComputesTheBitsAgain) {
    Start(true);
    PARTITION_INFO* pi = Pi(kEmptyDefinition);
    ASSERT_NE(pi, nullptr);
    ASSERT_NE(pi->ulFlags & PIOP_MOVE, 0u);
    const std::uint32_t size = pi->NumSects + pi->ulSectsPerCyl;
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
    ASSERT_NE(nw, nullptr);
    ASSERT_EQ(nw->Init(), 0u);
    EXPECT_EQ(nw->Resize(0, size, nullptr, nullptr), 0u);
    CloseFileSystem(fs);
    EXPECT_EQ(pi->NumSects, size);
    EXPECT_EQ(pi->next, nullptr);
    EXPECT_EQ(pi->ulFlags & PIOP_MOVE, 0u);
    std::vector<std::uint32_t> bits;
    for (PARTITION_INFO* p : tabletest::Pis(pi->pDi))
        bits.push_back(p->ulFlags);
    ASSERT_EQ(UpdateAllCapabilities(), 0u);
    std::size_t i = 0;
    for (PARTITION_INFO* p : tabletest::Pis(pi->pDi))
        EXPECT_EQ(p->ulFlags, bits.at(i++)) << "record at " << p->StartSect;
    EXPECT_EQ(enStopEngine(), 0u);
}

} // namespace
