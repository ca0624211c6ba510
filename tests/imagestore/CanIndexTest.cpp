// The position index and the segment table, including images past 4 GiB and past 1024 frames.

#include "imagestore/CanIndex.h"

#include <gtest/gtest.h>

using namespace imagestore;

namespace {

TEST(CanIndex, DoublesItsSlotsAndKeepsPositionsPast4GiB) {
    CanIndex t;
    const std::uint64_t frameBytes = 5'000'000; // 3000 frames end far beyond 4 GiB
    for (std::uint32_t f = 0; f < 3000; ++f)
        t.RecordFrameEnd(f, (f + 1) * frameBytes);
    EXPECT_EQ(t.perSlot, 4u);
    // Entry i holds where frame (i + 1) * s begins.
    for (std::uint32_t i : {0u, 1u, 511u, 700u, 748u})
        EXPECT_EQ(t.index[i], (i + 1) * 4 * frameBytes) << i;
    EXPECT_GT(t.index[748], 0x100000000ull);
    EXPECT_EQ(t.index[749], 3000 * frameBytes); // the last frame's end, from there on
    EXPECT_EQ(t.index[1023], 3000 * frameBytes);
    for (std::uint32_t i = 1; i < kIndexEntries; ++i)
        ASSERT_LE(t.index[i - 1], t.index[i]) << i;
}

TEST(CanIndex, RaisesLaterEntriesAndLowersEarlierOnes) {
    CanIndex t;
    t.perSlot = 2;
    t.RecordFrameEnd(1, 1000); // the last frame of slot 0: entries from 0 on rise
    EXPECT_EQ(t.index[0], 1000u);
    EXPECT_EQ(t.index[1023], 1000u);
    t.RecordFrameEnd(4, 600); // not the last of slot 2, whose entry is above: earlier ones fall
    EXPECT_EQ(t.index[0], 600u);
    EXPECT_EQ(t.index[1], 600u);
    EXPECT_EQ(t.index[2], 1000u);
}

TEST(CanIndex, SegmentTable) {
    CanIndex t;
    t.RecordSegmentEnd(0, 3);
    t.RecordSegmentEnd(1, 7);
    t.Normalise(3, 10, 12345);
    struct {
        std::uint32_t frame, segment;
    } cases[] = {{0, 0}, {2, 0}, {3, 1}, {6, 1}, {7, 2}, {9, 2}, {10, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(t.SegmentOfFrame(c.frame), c.segment) << c.frame;
    t.RecordSegmentEnd(1, 2); // lowering pulls earlier entries down with it
    EXPECT_EQ(t.segments[0], 2u);
    EXPECT_EQ(t.segments[998], 10u);
}

} // namespace
