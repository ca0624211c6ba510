// Resizing the partitions of a volume that spans two of them, with the start or the end kept:
// the writer's checker reads every file of the volume across both partitions afterwards, and
// sfdisk --json finds the new extent.
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "tests/engine/netware/NwGapDisks.h"

namespace {

// SPAN's file runs from A's segment into B's; ENDB lies near B's end.
const char kVolumes[] = R"(
  {"name": "SPAN", "shift": 3, "segments": [{"part": 0, "blocks": 1500}, {"part": 1, "blocks": 1500}],
   "files": [{"name": "ACROSS", "size": 8000000, "seed": 11}, {"name": "SMALL", "size": 3000, "seed": 12}]},
  {"name": "ENDB", "shift": 3, "segments": [{"part": 1, "start": 40000, "blocks": 400}],
   "files": [{"name": "E", "size": 500000, "seed": 13}]})";

struct Case {
    const char* name;
    bool onB;           // partition B, else A
    bool right;         // the end kept, else the start
    int cylinders;      // the new size
    std::int64_t shift; // cylinders the start moves
};

const Case kCases[] = {
    {"AGrowsAtTheEnd", false, false, 4, 0},   {"AShrinksAtTheEnd", false, false, 2, 0},
    {"AGrowsAtTheFront", false, true, 4, -1}, {"AShrinksAtTheFront", false, true, 2, 1},
    {"BGrowsAtTheFront", true, true, 4, -1},  {"BShrinksAtTheEnd", true, false, 2, 0},
    {"BShrinksAtTheFront", true, true, 2, 1},
};

class NwSpanResize : public nwtest::GapDisks, public ::testing::WithParamInterface<Case> {};

TEST_P(NwSpanResize, EveryFileReadsTheSameAcrossBothPartitions) {
    const Case& c = GetParam();
    Write(kVolumes);
    ASSERT_EQ(Check(), "clean\n");
    const std::uint32_t start = c.onB ? kStartB : kStartA;
    const std::uint32_t size = c.onB ? kSizeB : kSizeA;
    const std::uint32_t newSize = c.cylinders * kCyl;
    {
        tabletest::Engine engine;
        ASSERT_EQ(enStartEngine(1), 0u);
        PARTITION_INFO* pi = At(0, start);
        ASSERT_NE(pi, nullptr);
        const std::uint32_t r = nwWithPartitionVolume(pi, [&](NETWPART_VOLUME& nw) {
            NETWPART_LIMITS limits;
            if (std::uint32_t e = nw.GetResizeLimits(&limits, 0); e != 0)
                return e;
            if (c.right) {
                limits.SetMoveRange(kCyl, 0);
                limits.SetAnchorRight();
            }
            limits.SetSize(newSize, true);
            if (limits.getPlanResult() != 0)
                return limits.getPlanResult();
            return ResizeNetWarePartition(&nw, &limits, false, nullptr);
        });
        ASSERT_EQ(r, 0u);
    }
    const auto table = jtfix::ReadPartitionTable(disk0_);
    const auto& entry = jtfix::FindPartition(table, c.onB ? 3 : 2);
    EXPECT_EQ(entry.start, start + c.shift * kCyl);
    if (c.right)
        EXPECT_EQ(entry.start + entry.sectors, std::uint64_t{start} + size);
    else
        EXPECT_EQ(entry.sectors, newSize);
    const std::string all = Check();
    EXPECT_EQ(nwtest::UnexpectedFindings(
                  all, {"form, id or data area differ", "segments differ from the record"}),
              "")
        << all;
}

INSTANTIATE_TEST_SUITE_P(Cases, NwSpanResize, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
