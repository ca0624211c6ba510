// The check-problem table row by row, its lookup and the integer logarithm.

#include "engine/fs/ext2/Ext2CheckProblems.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

// Compares the check-problem table with a second copy of its contents written out by hand. P packs
// a pass into the upper 16 bits and a problem number into the lower ones, so P(5, 4) is 327684,
// and R lists an inclusive run of such codes. Each code is looked up with ext2FindCheckProblem and
// its row's fields are compared. Further tests cover codes that have no row and the rounding of
// ext2IntLog2.
constexpr std::uint32_t P(std::uint32_t pass, std::uint32_t problem) {
    return pass * 65536 + problem;
}

// pass:first..pass:last
std::vector<std::uint32_t> R(std::uint32_t pass, std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t n = first; n <= last; ++n)
        out.push_back(P(pass, n));
    return out;
}

// One set of expected fields shared by many codes. The nested lists let runs from R stand next to
// single codes.
struct Group {
    std::vector<std::vector<std::uint32_t>> codes;
    std::uint32_t engineCode, problemClass, flags;
};

TEST(Ext2CheckProblems, EveryRowFoundWithItsFields) {
    // An engine code alone does not identify a group: 0 occurs in three of them, each with its own
    // class and flags.
    const Group groups[] = {
        {{R(0, 1, 8), {P(0, 11)}}, 1201, 0x80, 0x00},
        {{{P(0, 9)}}, 1202, 0x20, 0x00},
        {{{P(1, 0), P(16, 27), P(16, 28), P(16, 45), P(2, 0), P(3, 0), P(4, 0), P(5, 0)}},
         0,
         0x20,
         0x02},
        {{{P(1, 1), P(3, 1), P(3, 20), P(3, 21)}}, 1203, 0x80, 0x00},
        {{{P(1, 2)}}, 1204, 0x40, 0x01},
        {{{P(1, 3)}}, 1205, 0x40, 0x01},
        {{{P(1, 4)}}, 1206, 0x40, 0x09},
        {{{P(1, 5)}}, 1207, 0x40, 0x09},
        {{{P(1, 6)}}, 1208, 0x40, 0x09},
        {{R(1, 7, 9), {P(1, 15), P(16, 25), P(16, 26)}}, 1213, 0x80, 0x00},
        {{{P(1, 10), P(1, 11)}}, 1209, 0x80, 0x00},
        {{{P(1, 12)}}, 1210, 0x40, 0x09},
        {{{P(1, 13)}}, 1211, 0x40, 0x09},
        {{{P(1, 14), P(1, 18), P(1, 21)}}, 1212, 0x80, 0x18},
        {{{P(1, 20)}}, 1233, 0x80, 0x00},
        {{R(16, 36, 39), {P(2, 30)}}, 3, 0x80, 0x00},
        {{R(16, 40, 44), R(2, 31, 33), {P(3, 17)}}, 0, 0x80, 0x04},
        {{{P(1, 46)}}, 0, 0x40, 0x09},
        {{{P(2, 1)}}, 1216, 0x80, 0x08},
        {{{P(2, 2)}, R(2, 4, 12), R(2, 19, 23), {P(2, 26), P(2, 27), P(2, 29), P(32, 36), P(3, 5)}},
         1109,
         0x80,
         0x08},
        {{{P(2, 3)}}, 1217, 0x40, 0x09},
        {{R(2, 13, 18), {P(2, 24), P(2, 25)}}, 1218, 0x80, 0x08},
        {{{P(3, 3)}}, 1219, 0x80, 0x08},
        {{{P(4, 1)}}, 1220, 0x40, 0x01},
        {{{P(4, 2)}}, 1221, 0x80, 0x08},
        {{{P(4, 3)}}, 1222, 0x40, 0x09},
        {{{P(5, 1), P(5, 2)}}, 1223, 0x40, 0x01},
        {{{P(5, 4)}}, 1224, 0x40, 0x11},
        {{{P(5, 5)}}, 1225, 0x40, 0x11},
        {{{P(5, 8)}}, 1226, 0x40, 0x09},
        {{{P(5, 9)}}, 1227, 0x40, 0x09},
        {{{P(5, 11)}}, 1228, 0x40, 0x01},
        {{{P(5, 12)}}, 1229, 0x40, 0x01},
        {{{P(5, 13)}}, 1230, 0x40, 0x01},
        {{{P(5, 14)}}, 1231, 0x40, 0x01},
        {{{P(5, 15)}}, 1232, 0x40, 0x01},
    };
    std::set<std::uint32_t> seen;
    for (const Group& g : groups)
        for (const auto& list : g.codes)
            for (std::uint32_t code : list) {
                SCOPED_TRACE(code);
                // A code typed into two groups fails here; otherwise it would inflate the coverage
                // that the final count relies on.
                EXPECT_TRUE(seen.insert(code).second);
                const EXT2_CHECK_PROBLEM* row = ext2FindCheckProblem(code);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->problem, code);
                EXPECT_EQ(row->engineCode, g.engineCode);
                EXPECT_EQ(row->problemClass, g.problemClass);
                EXPECT_EQ(row->flags, g.flags);
            }
    // 101 distinct codes were found and the table holds 101 rows, so no row goes unchecked. A new
    // row needs an entry above and a change to both counts.
    EXPECT_EQ(seen.size(), 101u);
    EXPECT_EQ(ext2CheckProblemCount(), 101u);
}

TEST(Ext2CheckProblems, LookupEdges) {
    const EXT2_CHECK_PROBLEM* row = ext2FindCheckProblem(P(5, 4));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->engineCode, 1224u);
    EXPECT_EQ(row->flags, 0x11u);
    // Misses of different kinds: gaps inside a pass (1:16 and 0:10), a code below the first row
    // (0), one just after the last row of pass 5, a pass that has no rows although 16 and 32 do,
    // and a code above the highest row.
    for (std::uint32_t code : {P(1, 16), 0u, P(5, 16), P(6, 0), P(0, 10), 0xFFFFFFFFu})
        EXPECT_EQ(ext2FindCheckProblem(code), nullptr) << code;
    // Pass headings: engine code 0, class 0x20, flags 0x02.
    for (std::uint32_t pass = 1; pass <= 5; ++pass) {
        row = ext2FindCheckProblem(P(pass, 0));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->engineCode, 0u);
        EXPECT_EQ(row->problemClass, 0x20u);
        EXPECT_EQ(row->flags, 0x02u);
    }
}

TEST(Ext2CheckProblems, IntLog2) {
    // The result is rounded down, so 1023 gives 9 and 1024 gives 10. Zero has no logarithm and
    // answers 0, as 1 does. The two values with the top bit set would go wrong in signed
    // arithmetic.
    const struct {
        std::uint32_t x, log;
    } cases[] = {{0, 0},           {1, 0},     {2, 1},    {3, 1},
                 {4, 2},           {1024, 10}, {1023, 9}, {0xFFFFFFFFu, 31},
                 {0x80000000u, 31}};
    for (const auto& c : cases)
        EXPECT_EQ(ext2IntLog2(c.x), c.log) << c.x;
}

} // namespace
