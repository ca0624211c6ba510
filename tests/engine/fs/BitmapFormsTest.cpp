// The forms of the store's segments and the edges where one turns into another.

#include "engine/fs/Bitmap.h"
#include "engine/fs/StateMap.h"
#include "tests/engine/DbgCapture.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Form = BitmapSegment::Form;

// A raw block with the given number of separate one-bit runs (every other bit).
std::vector<std::uint8_t> RunsBlock(std::uint32_t runs) {
    std::vector<std::uint8_t> block(kBitmapBlockSize, 0);
    // Bit i * 2 is stored lowest bit first. For i = 5 that is bit 10, bit 2 of byte 1, value 4.
    // The clear bit between neighbours keeps them apart, so the number of set bits equals the
    // number of runs.
    for (std::uint32_t i = 0; i < runs; ++i)
        block[(i * 2) / 8] |= static_cast<std::uint8_t>(1u << ((i * 2) % 8));
    return block;
}

TEST(BitmapForms, CreateCutsIntoSegments) {
    Bitmap store;
    // 32769 is one bit more than a segment holds, so a second segment is made for that single bit.
    ASSERT_EQ(store.Create(32769, false), 0u);
    ASSERT_EQ(store.SegmentCount(), 2u);
    EXPECT_EQ(store.Segment(0)->BitCount(), 32768u);
    EXPECT_EQ(store.Segment(1)->BitCount(), 1u);
    // A store that was created once refuses a second Create. STATE_MAP differs here and may be
    // created again.
    EXPECT_EQ(store.Create(10, false), BM_ALREADY_CREATED);

    Bitmap bad;
    DbgCapture log;
    EXPECT_EQ(bad.Create(0, false), BM_BAD_BIT_COUNT);
    // 4294967281 is 0xFFFFFFF1, only 15 below 2^32. It is refused like 0, and the refusal is also
    // written to the debug log.
    EXPECT_EQ(bad.Create(4294967281u, false), BM_BAD_BIT_COUNT);
    EXPECT_NE(log.Text().find("Bitmap Create - Error 4446\n"), std::string::npos);
}

TEST(BitmapForms, PartialSetMakesRunListAndFullSetFreesIt) {
    Bitmap store;
    ASSERT_EQ(store.Create(32768, false), 0u);
    // The pointer is kept through the changes below: a segment changes its form in place and stays
    // the same object.
    BitmapSegment* seg = store.Segment(0);
    ASSERT_EQ(store.Set(0, 100), 0u);
    EXPECT_EQ(seg->GetForm(), Form::SET_RUN_LIST);
    EXPECT_EQ(seg->RunCount(), 1u);
    // 100 + 32668 = 32768, so the new run touches the first one and together they fill the
    // segment. The list gives way to the form that needs no list.
    ASSERT_EQ(store.Set(100, 32668), 0u);
    EXPECT_EQ(seg->GetForm(), Form::ALL_SET);
    // Clearing the middle of an all-set segment leaves two runs.
    ASSERT_EQ(store.Clear(1000, 10), 0u);
    EXPECT_EQ(seg->GetForm(), Form::SET_RUN_LIST);
    // The runs left are 0 to 999 and 1010 to 32767, which is why the searches below stop at 1000
    // and 1010.
    EXPECT_EQ(seg->RunCount(), 2u);
    EXPECT_EQ(store.GetNextClear(0), 1000u);
    EXPECT_EQ(store.GetNextSet(1000), 1010u);
    ASSERT_EQ(store.Clear(0, 32768), 0u);
    EXPECT_EQ(seg->GetForm(), Form::ALL_CLEAR);
}

TEST(BitmapForms, RunListTurnsIntoBitFieldsAtTheHundredAndTwentySixthRun) {
    Bitmap store;
    ASSERT_EQ(store.Create(32768, false), 0u);
    BitmapSegment* seg = store.Segment(0);
    // Sets bits 0, 2, 4 up to 248, each a run of its own, which is as many as a list takes.
    for (std::uint32_t i = 0; i < 125; ++i)
        ASSERT_EQ(store.Set(i * 2, 1), 0u);
    EXPECT_EQ(seg->GetForm(), Form::SET_RUN_LIST);
    EXPECT_EQ(seg->RunCount(), 125u);
    // A bit that joins two runs needs no new place.
    ASSERT_EQ(store.Set(1, 1), 0u);
    EXPECT_EQ(seg->RunCount(), 124u);
    ASSERT_EQ(store.Set(250, 1), 0u);
    EXPECT_EQ(seg->RunCount(), 125u);
    ASSERT_EQ(store.Set(252, 1), 0u);
    EXPECT_EQ(seg->GetForm(), Form::BIT_FIELDS);
    // The change of form must lose nothing: 125 bits from the loop plus bits 1, 250 and 252 make
    // 128. The last position is inclusive, and 0xFFFFFFFF sets no limit on the count.
    EXPECT_EQ(store.GetSetCount(0, 32767, 0xFFFFFFFFu), 128u);
    EXPECT_TRUE(store.IsSet(1));
    EXPECT_TRUE(store.IsClear(3));
    // Splitting a run of a full list also needs the raw bits.
    Bitmap split;
    ASSERT_EQ(split.Create(32768, false), 0u);
    // Runs of three bits at 0, 4, 8 and so on. The one for i = 100 covers 400 to 402, so clearing
    // 401 leaves 400 and 402 as two runs and brings the total to 126.
    for (std::uint32_t i = 0; i < 125; ++i)
        ASSERT_EQ(split.Set(i * 4, 3), 0u);
    ASSERT_EQ(split.Segment(0)->RunCount(), 125u);
    ASSERT_EQ(split.Clear(401, 1), 0u);
    EXPECT_EQ(split.Segment(0)->GetForm(), Form::BIT_FIELDS);
    EXPECT_EQ(split.GetNextClear(400), 401u);
    EXPECT_EQ(split.GetNextSet(401), 402u);
}

TEST(BitmapForms, StoredBitsChooseTheirFormByRunCount) {
    struct Case {
        std::uint32_t runs;
        Form form;
    };
    // The limit is lower here than for single Set calls: 115 stored runs still become a list but
    // 116 do not, because a list made from raw bits must keep ten places free below the maximum of
    // 125.
    const Case cases[] = {{0, Form::ALL_CLEAR},      {1, Form::SET_RUN_LIST},
                          {115, Form::SET_RUN_LIST}, {116, Form::BIT_FIELDS},
                          {125, Form::BIT_FIELDS},   {126, Form::BIT_FIELDS}};
    for (const Case& c : cases) {
        Bitmap store;
        ASSERT_EQ(store.Create(32768, false), 0u);
        auto block = RunsBlock(c.runs);
        ASSERT_EQ(store.StoreBits(0, block.data(), kBitmapBlockSize), 0u);
        EXPECT_EQ(store.Segment(0)->GetForm(), c.form) << c.runs;
        EXPECT_EQ(store.GetSetCount(0, 32767, 0xFFFFFFFFu), c.runs);
        std::vector<std::uint8_t> back(kBitmapBlockSize);
        // Reading back must give the same bytes whichever form was chosen, so for a run list the
        // raw bits have to be built again from the runs.
        ASSERT_EQ(store.GetBits(0, back.data(), kBitmapBlockSize), 0u);
        EXPECT_EQ(back, block) << c.runs;
    }
    std::vector<std::uint8_t> ones(kBitmapBlockSize, 0xFF);
    Bitmap full;
    ASSERT_EQ(full.Create(32768, false), 0u);
    ASSERT_EQ(full.StoreBits(0, ones.data(), kBitmapBlockSize), 0u);
    EXPECT_EQ(full.Segment(0)->GetForm(), Form::ALL_SET);
    // A list that was read in leaves room for ten more runs.
    Bitmap roomy;
    ASSERT_EQ(roomy.Create(32768, false), 0u);
    auto block = RunsBlock(115);
    ASSERT_EQ(roomy.StoreBits(0, block.data(), kBitmapBlockSize), 0u);
    // The stored runs end at bit 228, so the bits from 1000 on touch none of them. Ten new runs
    // bring the list to 125, the most it can hold.
    for (std::uint32_t i = 0; i < 10; ++i)
        ASSERT_EQ(roomy.Set(1000 + i * 2, 1), 0u);
    EXPECT_EQ(roomy.Segment(0)->GetForm(), Form::SET_RUN_LIST);
}

TEST(BitmapForms, BlockArgumentsAreChecked) {
    Bitmap store;
    // 40000 bits make two segments, of 32768 and 7232 bits, so any access that needs a third block
    // is out of range.
    ASSERT_EQ(store.Create(40000, false), 0u);
    std::vector<std::uint8_t> block(3 * kBitmapBlockSize);
    DbgCapture log;
    // Lengths must be whole blocks, so 100 bytes are refused for the length itself.
    EXPECT_EQ(store.StoreBits(0, block.data(), 100), BM_BAD_LENGTH);
    EXPECT_EQ(store.StoreBits(1, block.data(), 2 * kBitmapBlockSize), BM_OUT_OF_RANGE);
    EXPECT_EQ(store.GetBits(0, block.data(), 3 * kBitmapBlockSize), BM_OUT_OF_RANGE);
    // Bits run from 0 to 39999. A start past the end is an error, unlike a count that runs over
    // the end from a valid start, which is cut.
    EXPECT_EQ(store.Set(40000, 1), BM_OUT_OF_RANGE);
    EXPECT_NE(log.Text().find("Bitmap StoreBits - Error 4455\n"), std::string::npos);
    EXPECT_NE(log.Text().find("Bitmap Set - Error 4444 (StartBit = 40000, Count = 1)\n"),
              std::string::npos);
}

TEST(BitmapForms, SearchesAndCountsAtTheEdges) {
    Bitmap one;
    ASSERT_EQ(one.Create(32768, true), 0u);
    // The backward searches look below the given position, so passing the size asks about every
    // bit and finds the last one.
    EXPECT_EQ(one.GetPrevSet(32768), 32767u);
    // Both limits act at once: the end of the range is cut to the store and the count stops at the
    // maximum of 10.
    EXPECT_EQ(one.GetSetCount(0, 99999, 10), 10u);
    EXPECT_EQ(one.GetNextClear(0), kBitmapNone);
    EXPECT_EQ(one.GetPrevClear(32768), kBitmapNone);

    Bitmap two;
    // Two full segments and a third with the single bit 65536. The search from 0 has to pass two
    // all-clear segments to reach it.
    ASSERT_EQ(two.Create(65537, false), 0u);
    ASSERT_EQ(two.Set(65536, 1), 0u);
    EXPECT_EQ(two.GetNextSet(0), 65536u);
    EXPECT_EQ(two.GetPrevSet(65537), 65536u);
    // Position 65536 is itself left out of the backward search, so the one set bit is not found.
    EXPECT_EQ(two.GetPrevSet(65536), kBitmapNone);
    EXPECT_EQ(two.GetSetCount(100, 65536, 0xFFFFFFFFu), 1u);
}

TEST(BitmapForms, ShrinkAndRegrowLeavesNewBitsAsAsked) {
    Bitmap store;
    ASSERT_EQ(store.Create(100000, true), 0u);
    // 100000 bits took four segments. At 40000 the last two are dropped and the second is cut to
    // 7232 bits.
    ASSERT_EQ(store.SetBitCount(40000, false), 0u);
    EXPECT_EQ(store.SegmentCount(), 2u);
    ASSERT_EQ(store.SetBitCount(100000, false), 0u);
    // The bits from 40000 on were set before the shrink. They must come back clear as asked, so
    // the cut may not leave old bits behind in the second segment.
    EXPECT_EQ(store.GetNextClear(0), 40000u);
    EXPECT_EQ(store.GetNextSet(40000), kBitmapNone);
    EXPECT_EQ(store.GetSetCount(0, 99999, 0xFFFFFFFFu), 40000u);
    // The fill value applies only to the bits that are added, 100000 to 119999. The clear gap from
    // 40000 stays, and the total is 40000 + 20000.
    ASSERT_EQ(store.SetBitCount(120000, true), 0u);
    EXPECT_EQ(store.GetNextSet(40000), 100000u);
    EXPECT_EQ(store.GetSetCount(0, 119999, 0xFFFFFFFFu), 60000u);
    // A bit field that shrinks below its last clear bit becomes all set.
    Bitmap field;
    ASSERT_EQ(field.Create(32768, true), 0u);
    // The 130 single clear bits from 20000 to 20258 leave 131 set runs: the long one in front, 129
    // single bits between them and the rest behind. That is more than a list can hold.
    for (std::uint32_t i = 0; i < 130; ++i)
        ASSERT_EQ(field.Clear(20000 + i * 2, 1), 0u);
    ASSERT_EQ(field.Segment(0)->GetForm(), Form::BIT_FIELDS);
    ASSERT_EQ(field.SetBitCount(20000, false), 0u);
    EXPECT_EQ(field.Segment(0)->GetForm(), Form::ALL_SET);
    EXPECT_EQ(field.SetBitCount(0, false), BM_BAD_BIT_COUNT);
}

TEST(StateMapEdges, TableOfSmallCases) {
    STATE_MAP map;
    ASSERT_EQ(map.Create(33, true), 0u);
    EXPECT_TRUE(map.IsSet(32));
    EXPECT_FALSE(map.IsSet(33));
    // A position outside the map is neither set nor clear, so IsClear must not be used as the
    // opposite of IsSet there.
    EXPECT_FALSE(map.IsClear(33));
    EXPECT_EQ(map.GetNextClear(0), kStateMapNone);
    EXPECT_EQ(map.GetPrevSet(0), kStateMapNone);
    // A start beyond the end is cut to the 33 bits, so both searches find bit 32.
    EXPECT_EQ(map.GetPrevSet(1000), map.GetPrevSet(33));

    STATE_MAP big;
    ASSERT_EQ(big.Create(2000, true), 0u);
    EXPECT_EQ(big.GetSetCount(0, 1000, 10), 10u);
    big.ClearBit(5);
    EXPECT_EQ(big.GetClearCount(5, 5, 100), 1u);
    // A range whose first bit lies behind its last is empty and counts 0.
    EXPECT_EQ(big.GetClearCount(6, 5, 100), 0u);
    big.ClearRange(0, 2000);
    // The map cuts ranges at its end: of the ten bits asked for only 1999 exists.
    big.SetRange(1999, 10);
    EXPECT_EQ(big.GetSetCount(0, 5000, 100), 1u);

    // 2000 bits fit in 250 bytes. One byte more is refused as a whole, and the count below shows
    // that the map was not touched.
    std::vector<std::uint8_t> bytes(251, 0xFF);
    EXPECT_EQ(big.StoreBits(bytes.data(), 251), SM_OUT_OF_RANGE);
    EXPECT_EQ(big.GetSetCount(0, 1999, 5000), 1u);
}

TEST(StateMapEdges, PlainCopyOnlyUpToSixtyFourKilobits) {
    STATE_MAP small, large;
    ASSERT_EQ(small.Create(65536, false), 0u);
    ASSERT_EQ(large.Create(65537, false), 0u);
    EXPECT_NE(small.PlainWords(), nullptr);
    // 65536 bits fill 2048 words of 32 bits, and the copy holds one word more than that.
    EXPECT_EQ(small.PlainWordCount(), 2049u);
    EXPECT_EQ(large.PlainWords(), nullptr);
    // Both maps get the same changes and must give the same answers, whether they come from the
    // plain copy or from the segmented store. The count is 50 bits of the range plus bit 65535.
    for (STATE_MAP* m : {&small, &large}) {
        m->SetRange(100, 50);
        m->SetBit(65535);
        EXPECT_EQ(m->GetNextSet(0), 100u);
        EXPECT_EQ(m->GetNextClear(100), 150u);
        EXPECT_EQ(m->GetPrevSet(65536), 65535u);
        EXPECT_EQ(m->GetSetCount(0, 65535, 0xFFFFFFFFu), 51u);
    }
    // The plain copy stays and grows with the map, and a grow brings back clear bits.
    small.SetRange(60000, 5536);
    // The shrink cuts the run that began at 60000 to its first ten bits. Growing past 65536 does
    // not drop the plain copy: the size matters for it at Create.
    ASSERT_EQ(small.SetBitCount(60010), 0u);
    ASSERT_EQ(small.SetBitCount(70000), 0u);
    EXPECT_NE(small.PlainWords(), nullptr);
    EXPECT_EQ(small.GetNextSet(60010), kStateMapNone);
    EXPECT_EQ(small.GetSetCount(60000, 69999, 0xFFFFFFFFu), 10u);
    EXPECT_TRUE(small.Store().IsClear(65535));
}

TEST(StateMapEdges, PartialByteLoadKeepsStoreAndCopyAlike) {
    STATE_MAP map;
    ASSERT_EQ(map.Create(1000, true), 0u);
    // 0x0F sets bits 0 to 3 and nothing else. The map starts all set, so bits left over from
    // before would show up in the counts.
    std::uint8_t two[2] = {0x0F, 0x00};
    ASSERT_EQ(map.StoreBits(two, 2), 0u);
    // The rest of the block reads clear from the copy and from the store alike.
    EXPECT_EQ(map.GetSetCount(0, 999, 0xFFFFFFFFu), 4u);
    EXPECT_EQ(map.Store().GetSetCount(0, 999, 0xFFFFFFFFu), 4u);
    EXPECT_FALSE(map.IsSet(500));
    EXPECT_FALSE(map.Store().IsSet(500));
}

TEST(StateMapEdges, CopyMergeAssignSubtract) {
    STATE_MAP a, b;
    ASSERT_EQ(a.Create(100000, false), 0u);
    a.SetRange(10, 5);
    a.SetRange(99990, 10);
    a.ulTotalUnits = 7;
    a.ulSectsPerBit = 4;
    a.ulLastUsedUnit = 99999;
    a.ulEndOfSystemArea = 3;
    // Assign takes over the size, the bits and the unit fields, into a map that was never created.
    // Copying a map onto itself must be harmless and gives 0.
    ASSERT_EQ(b.Assign(a), 0u);
    EXPECT_EQ(b.ValidBits(), 100000u);
    EXPECT_EQ(b.GetSetCount(0, 99999, 0xFFFFFFFFu), 15u);
    EXPECT_EQ(b.ulSectsPerBit, 4u);
    EXPECT_EQ(b.ulEndOfSystemArea, 3u);
    EXPECT_EQ(b.CopyBits(b), 0u);

    STATE_MAP small;
    ASSERT_EQ(small.Create(1000, false), 0u);
    // The offset is added to each source bit. At 990 the first set bit, 10, would land on 1000,
    // just past the end of the small map, so nothing changes.
    small.MergeAt(a, 990);
    EXPECT_EQ(small.GetNextSet(0), kStateMapNone);
    small.MergeAt(a, 0);
    EXPECT_EQ(small.GetSetCount(0, 999, 0xFFFFFFFFu), 5u);
    // At 985 the run 10 to 14 lands on 995 to 999. Merging only adds bits, so the five from the
    // merge at 0 remain and the total is 10.
    small.MergeAt(a, 985);
    EXPECT_EQ(small.GetNextSet(20), 995u);
    EXPECT_EQ(small.GetSetCount(0, 999, 0xFFFFFFFFu), 10u);

    STATE_MAP c;
    ASSERT_EQ(c.Create(100000, true), 0u);
    // Clears in c each bit that is set in a: 5 from the first run and 10 from the second.
    c.Subtract(a);
    EXPECT_EQ(c.GetSetCount(0, 99999, 0xFFFFFFFFu), 100000u - 15u);
    EXPECT_TRUE(c.IsClear(12));
    small.Subtract(a); // fewer bits than the other: nothing
    EXPECT_EQ(small.GetSetCount(0, 999, 0xFFFFFFFFu), 10u);
}

TEST(StateMapEdges, FailedCreateLeavesAnEmptyUsableMap) {
    STATE_MAP map;
    ASSERT_EQ(map.Create(100, true), 0u);
    // Create may be called again on a map, and the old contents are gone even when the new size is
    // refused. What is left has no bits: searches find nothing and SetBit does nothing.
    EXPECT_EQ(map.Create(0, true), BM_BAD_BIT_COUNT);
    EXPECT_EQ(map.ValidBits(), 0u);
    EXPECT_EQ(map.GetNextSet(0), kStateMapNone);
    map.SetBit(0);
    EXPECT_FALSE(map.IsSet(0));
    ASSERT_EQ(map.Create(100, false), 0u);
    // A refused resize, in contrast to a refused Create, keeps the map as it was.
    EXPECT_EQ(map.SetBitCount(0), BM_BAD_BIT_COUNT);
    EXPECT_EQ(map.ValidBits(), 100u);
}

} // namespace
