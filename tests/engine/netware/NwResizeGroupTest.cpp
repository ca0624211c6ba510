// Resizing a NetWare partition that has a mirror: the primary first, then every mirror with the
// primary's LDA size and segment plans, each under its own progress text. The test-only writer's
// checker and the partition tables as sfdisk reads them are the oracles.
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "tests/engine/netware/NwVolumeFixture.h"

#include <algorithm>
#include <sstream>

namespace {

// Partition 1 (disk 0, four cylinders) is the primary of partition 2 (disk 1, two cylinders);
// each holds its own copy of MV near its front.
const char kVolumes[] = R"(
  {"name": "VOL", "shift": 3, "segments": [{"part": 0, "blocks": 400}],
   "files": [{"name": "A", "size": 30000, "seed": 2}]},
  {"name": "MV", "shift": 3, "segments": [{"part": 1, "blocks": 300}],
   "files": [{"name": "M", "size": 90000, "seed": 4}]},
  {"name": "MV", "shift": 3, "segments": [{"part": 2, "blocks": 300}],
   "files": [{"name": "M", "size": 90000, "seed": 4}]})";

class NwResizeGroup : public nwtest::VolumeDisks {
protected:
    void SetUp() override {
        WriteAndStart(kVolumes, {"", R"("mirror_group": "m")", R"("mirror_group": "m")"});
    }
    std::uint32_t LdaSize(PARTITION_INFO* pi) {
        std::uint32_t n = 0;
        EXPECT_EQ(nwWithPartitionVolume(pi,
                                        [&](NETWPART_VOLUME& nw) {
                                            n = nw.GetLDASize();
                                            return 0u;
                                        }),
                  0u);
        return n;
    }
};

TEST_F(NwResizeGroup, ThePrimaryFirstThenTheMirrorWithThePrimarysLda) {
    PARTITION_INFO* primary = Part(1);
    PARTITION_INFO* mirror = Part(2);
    ASSERT_TRUE(primary != nullptr && mirror != nullptr);
    ASSERT_NE(primary->ulFlags2 & PI2_HAS_MIRROR, 0u);
    ASSERT_NE(mirror->ulFlags2 & PI2_PART_MIRROR, 0u);
    const std::uint32_t mirrorStart = mirror->StartSect, mirrorSize = mirror->NumSects;
    const std::uint32_t mirrorLda = LdaSize(mirror);
    std::vector<std::string> texts;
    {
        nwtest::ProgressTexts shown;
        ASSERT_EQ(nwWithPartitionVolume(
                      primary,
                      [&](NETWPART_VOLUME& nw) { return nw.Resize(0, 16065, nullptr, nullptr); }),
                  0u);
        texts = shown.texts;
    }
    // The engine's texts are in code page 1252.
    const auto primaryOrder = std::find(texts.begin(), texts.end(),
                                        "Redimensionando partici\xF3"
                                        "n primaria");
    const auto mirrorOrder = std::find(texts.begin(), texts.end(),
                                       "Redimensionando la partici\xF3"
                                       "n reflejada");
    ASSERT_NE(primaryOrder, texts.end()) << ::testing::PrintToString(texts);
    ASSERT_NE(mirrorOrder, texts.end());
    EXPECT_LT(primaryOrder, mirrorOrder);

    const auto table0 = jtfix::ReadPartitionTable(disk0_->Path());
    ASSERT_GE(table0.size(), 3u);
    EXPECT_EQ(table0[2].start, parts0_[2].start);
    EXPECT_EQ(table0[2].sectors, 16065u);
    // The mirror, which starts in the disk's first track, ends on the same grid a cylinder
    // after its start, with the primary's LDA.
    const auto table1 = jtfix::ReadPartitionTable(disk1_->Path());
    ASSERT_GE(table1.size(), 1u);
    EXPECT_EQ(table1[0].start, mirrorStart);
    EXPECT_EQ(table1[0].start + table1[0].sectors, 16065u);
    EXPECT_LT(table1[0].sectors, mirrorSize);
    EXPECT_EQ(LdaSize(mirror), LdaSize(primary));
    EXPECT_LT(LdaSize(mirror), mirrorLda);

    ExpectCheckersMap(1, primary);
    ExpectCheckersMap(2, mirror);
    std::string rest, all = Check();
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
        if (line.find("form, id or data area differ") == std::string::npos &&
            line.find("segments differ from the record") == std::string::npos)
            rest += line + "\n";
    EXPECT_EQ(rest, "") << all;
}

} // namespace
