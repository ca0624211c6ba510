// The resize's old -> new maps: runs grow by continuation, lookups by interpolation search over
// sorted entries, iteration in stored order.

#include "engine/fs/ext2/Ext2ExtentTable.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks the table that maps old numbers to new ones during a resize. Add either lengthens the
// last entry or starts a new one, Translate looks a number up, and Iterate hands out the entries
// one by one. All gathers them into Triples: three null pointers rewind the iteration, and an
// entry of size 0 ends it.
struct Triple {
    std::uint32_t oldFirst, newFirst, size;
};

std::vector<Triple> All(EXT2_EXTENT_TABLE& t) {
    std::vector<Triple> out;
    t.Iterate(nullptr, nullptr, nullptr);
    for (;;) {
        Triple e{};
        EXPECT_EQ(t.Iterate(&e.oldFirst, &e.newFirst, &e.size), 0);
        if (e.size == 0)
            break;
        out.push_back(e);
    }
    return out;
}

TEST(Ext2ExtentTable, ContinuationsGrowTheLastEntry) {
    EXT2_EXTENT_TABLE t;
    ASSERT_EQ(t.Create(0), 0);
    for (std::uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(t.Add(100 + i, 900 + i), 0);
    ASSERT_EQ(t.Add(105, 950), 0); // old continues, new does not
    ASSERT_EQ(t.Add(300, 951), 0); // new continues, old does not
    // Both sides must continue for an entry to grow, so the table holds 100 to 900 with size 5,
    // then 105 to 950 and 300 to 951 with size 1 each.
    ASSERT_EQ(t.Count(), 3u);
    const auto all = All(t);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].oldFirst, 100u);
    EXPECT_EQ(all[0].newFirst, 900u);
    EXPECT_EQ(all[0].size, 5u);
    EXPECT_EQ(all[1].oldFirst, 105u);
    EXPECT_EQ(all[2].oldFirst, 300u);
}

TEST(Ext2ExtentTable, TranslateInsideAndBetweenEntries) {
    EXT2_EXTENT_TABLE t;
    ASSERT_EQ(t.Create(2), 0);
    const Triple runs[] = {{10, 500, 4}, {40, 600, 10}, {1000, 20, 3}};
    for (const auto& r : runs)
        for (std::uint32_t i = 0; i < r.size; ++i)
            ASSERT_EQ(t.Add(r.oldFirst + i, r.newFirst + i), 0);
    // A hit keeps its offset within the run: 45 is 5 past 40 and gives 605. Numbers just outside a
    // run, such as 39 and 50, give 0, which stands for "not mapped".
    const struct {
        std::uint32_t oldNumber, want;
    } cases[] = {{45, 605},  {40, 600}, {49, 609}, {10, 500},       {13, 503},
                 {1002, 22}, {14, 0},   {39, 0},   {50, 0},         {999, 0},
                 {1003, 0},  {0, 0},    {9, 0},    {0xFFFFFFFFu, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(t.Translate(c.oldNumber), c.want) << c.oldNumber;
}

TEST(Ext2ExtentTable, UnsortedEntriesAreSortedForLookupOnly) {
    EXT2_EXTENT_TABLE t;
    ASSERT_EQ(t.Create(0), 0);
    ASSERT_EQ(t.Add(700, 1), 0);
    ASSERT_EQ(t.Add(701, 2), 0);
    ASSERT_EQ(t.Add(30, 3), 0);
    ASSERT_EQ(t.Add(5, 9), 0);
    // Stored order before any lookup.
    auto all = All(t);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].oldFirst, 700u);
    EXPECT_EQ(all[2].oldFirst, 5u);
    // The entries were added in descending order, so the interpolation search can find them only
    // after a sort.
    EXPECT_EQ(t.Translate(701), 2u);
    EXPECT_EQ(t.Translate(30), 3u);
    EXPECT_EQ(t.Translate(5), 9u);
    EXPECT_EQ(t.Translate(6), 0u);
}

TEST(Ext2ExtentTable, GrowsPastItsCapacityAndIteratesToZeros) {
    EXT2_EXTENT_TABLE t;
    // Room for one entry, while steps of 3 and 5 never continue a run, so the table has to grow to
    // 250 entries.
    ASSERT_EQ(t.Create(1), 0);
    for (std::uint32_t i = 0; i < 250; ++i)
        ASSERT_EQ(t.Add(i * 3, i * 5), 0);
    EXPECT_EQ(t.Count(), 250u);
    for (std::uint32_t i = 0; i < 250; ++i) {
        EXPECT_EQ(t.Translate(i * 3), i * 5);
        if (i > 0) {
            EXPECT_EQ(t.Translate(i * 3 + 1), 0u);
        }
    }
    EXPECT_EQ(All(t).size(), 250u);
    // Non-zero start values prove that Iterate writes the zeros at the end; a further call past
    // the end gives zeros again.
    std::uint32_t o = 1, n = 1, s = 1;
    EXPECT_EQ(t.Iterate(&o, &n, &s), 0);
    EXPECT_EQ(o + n + s, 0u);
    EXPECT_EQ(t.Iterate(&o, &n, &s), 0);
    EXPECT_EQ(o + n + s, 0u);
    t.Iterate(nullptr, nullptr, nullptr);
    EXPECT_EQ(t.Iterate(&o, &n, &s), 0);
    EXPECT_EQ(s, 1u);
    t.Free();
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_EQ(t.Translate(0), 0u);
}

} // namespace
