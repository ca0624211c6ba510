// The FAT layout rule as arithmetic: the positions of both copies over one and two segments,
// and the position test against the walk.
#include "engine/netware/NwFat.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Collects the positions the walk reports for one copy, in the order reported. The lambda captures
// nothing and reaches the vector through the context pointer; 0xFFFFFFFF marks the absence of a
// position and is left out.
std::vector<std::uint32_t> Positions(const std::vector<NwSegmentSpan>& spans, std::uint32_t shift,
                                     std::uint32_t copy, std::uint32_t first = 0,
                                     std::uint32_t last = 0xFFFFFFFEu) {
    std::vector<std::uint32_t> out;
    NWFat::walkPositions(
        spans, shift, copy, first, last,
        [](std::uint32_t, std::uint32_t p, std::uint32_t, void* c) -> std::uint32_t {
            if (p != 0xFFFFFFFFu)
                static_cast<std::vector<std::uint32_t>*>(c)->push_back(p);
            return 0;
        },
        &out);
    return out;
}

// Expands pairs with inclusive ends, so {0, 63} yields 64 numbers.
std::vector<std::uint32_t> Runs(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> r) {
    std::vector<std::uint32_t> out;
    for (auto [a, b] : r)
        for (std::uint32_t x = a; x <= b; ++x)
            out.push_back(x);
    return out;
}

TEST(NwFatLayout, OneSegmentOfAHundredThousandBlocks) {
    const std::vector<NwSegmentSpan> one = {{0, 100000}};
    // A 4 KB block holds 512 entries, so 100,000 blocks need 196 FAT blocks: three runs of 64 and
    // one of 4. The copies take turns, the second 64 blocks after the first.
    EXPECT_EQ(Positions(one, 3, 0), Runs({{0, 63}, {128, 191}, {256, 319}, {384, 387}}));
    EXPECT_EQ(Positions(one, 3, 1), Runs({{64, 127}, {192, 255}, {320, 383}, {448, 451}}));
}

TEST(NwFatLayout, ASecondSegmentHoldsWhatTheFirstDoesNotDescribe) {
    const std::vector<NwSegmentSpan> two = {{0, 100000}, {100000, 20000}};
    // 196 blocks describe 100,352: the second segment needs ceil(19,648 / 512) = 39 more.
    EXPECT_EQ(Positions(two, 3, 0, 100000, 119999), Runs({{100000, 100038}}));
    EXPECT_EQ(Positions(two, 3, 1, 100000, 119999), Runs({{100064, 100102}}));
    // 196 in the first segment plus 39 in the second.
    EXPECT_EQ(Positions(two, 3, 0).size(), 235u);
}

TEST(NwFatLayout, ThePositionTestAgreesWithTheWalk) {
    struct Case {
        std::vector<NwSegmentSpan> spans;
        std::uint32_t shift;
    } cases[] = {
        {{{0, 100000}}, 3},
        {{{0, 100000}, {100000, 20000}}, 3},
        {{{0, 3000}, {3000, 500}}, 5},
        {{{0, 20}}, 7},
        {{{0, 70000}, {70000, 9000}, {79000, 40000}}, 4},
    };
    for (const Case& c : cases) {
        // The spans follow each other without gaps, so the end of the last one is the block count:
        // 79,000 + 40,000 = 119,000 in the last case.
        const std::uint32_t total = c.spans.back().first + c.spans.back().blocks;
        for (std::uint32_t copy : {0u, 1u}) {
            const auto walked = Positions(c.spans, c.shift, copy);
            std::vector<std::uint32_t> tested;
            for (std::uint32_t b = 0; b < total; ++b)
                if (NWFat::isPosition(c.spans, c.shift, copy, b))
                    tested.push_back(b);
            // The tested list is ascending and free of duplicates by construction, so equality
            // also demands that of the walk.
            EXPECT_EQ(tested, walked) << c.shift << " copy " << copy;
        }
    }
    // The first segment's 10 FAT blocks describe 5,120 blocks, leaving 10 for the second: 5000 to
    // 5009 for copy 0 and 5064 to 5073 for copy 1.
    const std::vector<NwSegmentSpan> at = {{0, 5000}, {5000, 5000}};
    EXPECT_TRUE(NWFat::isPosition(at, 3, 1, 5000 + 64));
    EXPECT_FALSE(NWFat::isPosition(at, 3, 0, 5000 + 64));
}

} // namespace
