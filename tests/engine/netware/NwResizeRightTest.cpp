// Resizing a NetWare partition with its end kept, over volumes the test-only writer made; its
// checker (file hashes through the FAT, hot-fix area and data area as recorded) and the
// partition table as sfdisk reads it are the oracles.
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "tests/engine/netware/NwVolumeFixture.h"

#include <sstream>

namespace {

// Partition 1 holds END near its end: a shrink at the front moves no data.
const char kVolumes[] = R"(
  {"name": "VOL", "shift": 3, "segments": [{"part": 0, "start": 960, "blocks": 400}],
   "files": [{"name": "A", "size": 30000, "seed": 2}]},
  {"name": "END", "shift": 3, "segments": [{"part": 1, "start": 40000, "blocks": 200}],
   "files": [{"name": "E", "size": 163840, "seed": 5}]},
  {"name": "LOW", "shift": 3, "segments": [{"part": 2, "blocks": 200}],
   "files": [{"name": "L", "size": 81920, "seed": 7}]})";

class NwResizeRight : public nwtest::VolumeDisks {
protected:
    void SetUp() override { WriteAndStart(kVolumes); }
    std::uint32_t ResizeRight(PARTITION_INFO* pi, std::uint32_t newSize) {
        return nwWithPartitionVolume(pi, [&](NETWPART_VOLUME& nw) -> std::uint32_t {
            NETWPART_LIMITS limits;
            if (std::uint32_t r = nw.GetResizeLimits(&limits, 0); r != 0)
                return r;
            limits.SetAnchorRight();
            limits.SetSize(newSize, true);
            if (limits.getPlanResult() != 0)
                return limits.getPlanResult();
            return ResizeNetWarePartition(&nw, &limits, false, nullptr);
        });
    }
    std::string Area(std::uint32_t index, const std::string& image) {
        return jtfix::RunTool({"python3", JT_NWPART, "area", image + ":" + std::to_string(index)})
            .out;
    }
    // What a program finds of partition k (index in the record) on the disk after its start
    // moved: the engine lists it at its new start, opens it through its factory as a NetWare
    // volume with every used sector the checker finds, and its record reads as a new scan
    // would make it.
    void ExpectFoundAtItsNewPlace(std::uint32_t disk, std::uint32_t k, const std::string& volume) {
        const auto table = jtfix::ReadPartitionTable(disk == 0 ? disk0_->Path() : disk1_->Path());
        ASSERT_GT(table.size(), k == 2 ? 0u : k + 1);
        const std::uint64_t start = table[k == 2 ? 0 : k + 1].start;
        auto record = [&](PARTITION_INFO* pi) {
            std::ostringstream out;
            out << pi->NumSects << " used " << pi->ulUsedSects << " free " << pi->ulFreeSects
                << " lda " << pi->ulLDABeginSector << " id " << pi->ulSerial << " area "
                << ((pi->ulFlags2 & PI2_NW_REDIRECTION) != 0) << " flags " << std::hex
                << pi->ulFlags;
            return out.str();
        };
        std::string live;
        for (int scan = 0; scan < 2; ++scan) {
            PARTITION_INFO* pi = At(disk, start);
            ASSERT_NE(pi, nullptr) << "scan " << scan;
            EXPECT_EQ(pi->ucFsKind, FSK_NETWARE);
            WithOpenedVolume(pi, [&](NETWPART_VOLUME& nw) {
                char label[121] = "";
                nw.GetLabel(label, sizeof label);
                EXPECT_NE(std::string(label).find(volume), std::string::npos) << label;
                EXPECT_EQ(pi->ulFreeSects, nw.CountFreeSectors());
                EXPECT_EQ((pi->ulFlags2 & PI2_NW_REDIRECTION) != 0, nw.HasRedirectionArea());
            });
            EXPECT_EQ(pi->ulUsedSects + pi->ulFreeSects, pi->NumSects);
            ExpectCheckersMap(k, pi);
            if (scan == 0) {
                live = record(pi);
                // The engine started again reads the disks afresh.
                ASSERT_EQ(enStopEngine(), 0u);
                ASSERT_EQ(enStartEngine(1), 0u);
            } else {
                EXPECT_EQ(record(pi), live);
            }
        }
    }
    // The checker's findings apart from the recorded place, form and data area, which changed on
    // purpose (a partition in the definition-block form gets an area and a group of its own).
    static std::string Unexpected(const std::string& all) {
        return nwtest::UnexpectedFindings(all, {"form, id or data area differ",
                                                "segments differ from the record",
                                                "mirror members differ from the record"});
    }
};

TEST_F(NwResizeRight, AShrinkAtTheFrontKeepsTheEndAndEveryFile) {
    PARTITION_INFO* pi = Part(1);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t start = pi->StartSect, end = pi->StartSect + pi->NumSects;
    NetW_Segment* s = Segment(1, "END");
    ASSERT_NE(s, nullptr);
    // The data stays where it is on the disk; its start moves against the partition's.
    const std::uint64_t where = std::uint64_t{start} + s->getStartingDiskSector();
    ASSERT_EQ(ResizeRight(pi, 3 * 16065), 0u);
    EXPECT_EQ(pi->StartSect, start + 16065u);
    EXPECT_EQ(std::uint64_t{pi->StartSect} + s->getStartingDiskSector(), where);
    const auto table = jtfix::ReadPartitionTable(disk0_->Path());
    ASSERT_GE(table.size(), 3u);
    EXPECT_EQ(table[2].start, start + 16065u);
    EXPECT_EQ(table[2].start + table[2].sectors, end);
    // The checker reads the partition where sfdisk now finds it; only the recorded place and
    // data area differ.
    const std::string all = Check(), rest = Unexpected(all);
    EXPECT_EQ(rest, "") << all;
    EXPECT_NE(all.find("form, id or data area differ"), std::string::npos);
    ExpectFoundAtItsNewPlace(0, 1, "END");
}

// The left-anchored shrink a program asks of the file system it opened: the record reads as a new
// scan makes it too.
TEST_F(NwResizeRight, AShrinkThroughTheOpenedFileSystemLeavesTheRecordAsAScanFindsIt) {
    PARTITION_INFO* pi = Part(0);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t start = pi->StartSect;
    WithOpenedVolume(
        pi, [](NETWPART_VOLUME& nw) { EXPECT_EQ(nw.Resize(0, 3 * 16065, nullptr, nullptr), 0u); });
    EXPECT_EQ(pi->StartSect, start);
    EXPECT_EQ(pi->NumSects, 3 * 16065u);
    const std::string all = Check(), rest = Unexpected(all);
    EXPECT_EQ(rest, "") << all;
    ExpectFoundAtItsNewPlace(0, 0, "VOL");
}

// LOW lies at the front of the disk-1 partition: a shrink at the front by a cylinder must move it
// behind the new start first.
TEST_F(NwResizeRight, AShrinkOverTheFirstSegmentMovesItFirst) {
    PARTITION_INFO* pi = Part(2);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t end = pi->StartSect + pi->NumSects, before = pi->NumSects;
    ASSERT_EQ(ResizeRight(pi, 16065), 0u);
    const auto table = jtfix::ReadPartitionTable(disk1_->Path());
    ASSERT_GE(table.size(), 1u);
    EXPECT_EQ(table[0].start + table[0].sectors, end);
    // The new start lies on the grid, so the size is what is left up to the kept end.
    EXPECT_EQ(table[0].start, pi->StartSect);
    EXPECT_LT(table[0].sectors, before);
    const std::string all = Check(), rest = Unexpected(all);
    EXPECT_EQ(rest, "") << all;
}

// Partitions 1 and 2 in the definition-block form: END near the end of partition 1, LOW at the
// front of partition 2.
class NwResizeRightDefinition : public NwResizeRight {
protected:
    void SetUp() override {
        WriteAndStart(kVolumes, {"", R"("form": "definition")", R"("form": "definition")"});
    }
    struct Lda {
        std::uint32_t begin = 0, size = 0;
        bool area = false;
    };
    Lda LdaOf(PARTITION_INFO* pi) {
        Lda out;
        EXPECT_EQ(nwWithPartitionVolume(
                      pi,
                      [&](NETWPART_VOLUME& nw) {
                          out = {nw.GetLDABeginSector(), nw.GetLDASize(), nw.HasRedirectionArea()};
                          return 0u;
                      }),
                  0u);
        return out;
    }
};

// The shrink gives the partition an area of whole blocks in front of its LDA; the segment data
// keeps its place on the disk, so every segment start moves by the LDA start's move, and the
// LDA keeps the end the old one had.
TEST_F(NwResizeRightDefinition, AShrinkAtTheFrontKeepsTheDataInPlaceBehindANewArea) {
    PARTITION_INFO* pi = Part(1);
    ASSERT_NE(pi, nullptr);
    const Lda before = LdaOf(pi);
    ASSERT_FALSE(before.area);
    ASSERT_EQ(before.begin, 32u);
    const std::uint32_t start = pi->StartSect, end = pi->StartSect + pi->NumSects;
    // The old LDA's whole 8-sector units end here on the disk.
    const std::uint64_t usableEnd = std::uint64_t{start} + 32 + before.size / 8 * 8;
    NetW_Segment* s = Segment(1, "END");
    ASSERT_NE(s, nullptr);
    const std::uint64_t where = std::uint64_t{start} + s->getStartingDiskSector();
    ASSERT_EQ(ResizeRight(pi, 3 * 16065), 0u);
    EXPECT_EQ(pi->StartSect, start + 16065u);
    const Lda after = LdaOf(pi);
    EXPECT_TRUE(after.area);
    EXPECT_EQ(after.begin % 8, 0u);
    EXPECT_EQ(std::uint64_t{pi->StartSect} + s->getStartingDiskSector(), where);
    EXPECT_EQ(std::uint64_t{pi->StartSect} + after.begin + after.size, usableEnd);
    const auto table = jtfix::ReadPartitionTable(disk0_->Path());
    ASSERT_GE(table.size(), 3u);
    EXPECT_EQ(table[2].start, start + 16065u);
    EXPECT_EQ(table[2].start + table[2].sectors, end);
    EXPECT_EQ(Area(3, disk0_->Path()).substr(0, 6), "clean\n");
    const std::string all = Check(), rest = Unexpected(all);
    EXPECT_EQ(rest, "") << all;
    // The partition now reads in the hot-fix form, with its own identifier kept.
    EXPECT_NE(all.find("form, id or data area differ"), std::string::npos);
    EXPECT_EQ(pi->ulSerial, 2000002u);
    ExpectCheckersMap(1, pi);
    ExpectFoundAtItsNewPlace(0, 1, "END");
}

// Partition 0 gives up its last cylinder; partition 1 then grows into it at its front and gets
// an area there, its data staying where it is on the disk.
TEST_F(NwResizeRightDefinition, AGrowthAtTheFrontKeepsTheDataInPlace) {
    PARTITION_INFO* before = Part(0);
    PARTITION_INFO* pi = Part(1);
    ASSERT_TRUE(before != nullptr && pi != nullptr);
    ASSERT_EQ(
        nwWithPartitionVolume(
            before, [](NETWPART_VOLUME& nw) { return nw.Resize(0, 3 * 16065, nullptr, nullptr); }),
        0u);
    const std::uint32_t start = pi->StartSect, end = pi->StartSect + pi->NumSects;
    NetW_Segment* s = Segment(1, "END");
    ASSERT_NE(s, nullptr);
    const std::uint64_t where = std::uint64_t{start} + s->getStartingDiskSector();
    ASSERT_EQ(ResizeRight(pi, 5 * 16065), 0u);
    EXPECT_EQ(pi->StartSect, start - 16065u);
    EXPECT_TRUE(LdaOf(pi).area);
    EXPECT_EQ(std::uint64_t{pi->StartSect} + s->getStartingDiskSector(), where);
    const auto table = jtfix::ReadPartitionTable(disk0_->Path());
    ASSERT_GE(table.size(), 3u);
    EXPECT_EQ(table[2].start, start - 16065u);
    EXPECT_EQ(table[2].start + table[2].sectors, end);
    const std::string all = Check(), rest = Unexpected(all);
    EXPECT_EQ(rest, "") << all;
    ExpectCheckersMap(1, pi);
    ExpectFoundAtItsNewPlace(0, 1, "END");
}

// LOW lies at the front: it moves behind the new LDA start first, then the area is made.
TEST_F(NwResizeRightDefinition, AShrinkOverTheFirstSegmentMovesItFirst) {
    PARTITION_INFO* pi = Part(2);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t end = pi->StartSect + pi->NumSects;
    {
        nwtest::ProgressTexts shown;
        ASSERT_EQ(ResizeRight(pi, 16065), 0u);
        EXPECT_NE(
            std::find(shown.texts.begin(), shown.texts.end(), "Redimensionando segmento LOW(0)"),
            shown.texts.end())
            << ::testing::PrintToString(shown.texts);
    }
    const auto table = jtfix::ReadPartitionTable(disk1_->Path());
    ASSERT_GE(table.size(), 1u);
    EXPECT_EQ(table[0].start + table[0].sectors, end);
    EXPECT_EQ(table[0].start, pi->StartSect);
    EXPECT_TRUE(LdaOf(pi).area);
    EXPECT_EQ(Area(1, disk1_->Path()).substr(0, 6), "clean\n");
    const std::string all = Check(), rest = Unexpected(all);
    EXPECT_EQ(rest, "") << all;
    ExpectCheckersMap(2, pi);
    ExpectFoundAtItsNewPlace(1, 2, "LOW");
}

// FULL ends at the LDA's end, and one of its file blocks lives in hot-fix block 100.
const char kFullVolumes[] = R"(
  {"name": "VOL", "shift": 3, "segments": [{"part": 0, "blocks": 400}]},
  {"name": "FULL", "shift": 3, "segments": [{"part": 1, "start": 61368, "blocks": 200}],
   "files": [{"name": "F", "size": 30000, "seed": 9}]},
  {"name": "LOW", "shift": 3, "segments": [{"part": 2, "blocks": 200}]})";

class NwResizeRightFull : public NwResizeRight {
protected:
    void SetUp() override { WriteAndStart(kFullVolumes, {"", R"("redirected": [[100, 61416]])"}); }
};

// The new start lies a part of a hot-fix block away from the old one: the redirected block goes
// home first, and the LDA keeps its end, where FULL ends, though the area keeps whole blocks.
TEST_F(NwResizeRightFull, AShrinkKeepsTheLdaEndAndSendsRedirectedBlocksHome) {
    PARTITION_INFO* pi = Part(1);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t end = pi->StartSect + pi->NumSects;
    ASSERT_EQ(ResizeRight(pi, 3 * 16065), 0u);
    const auto table = jtfix::ReadPartitionTable(disk0_->Path());
    ASSERT_GE(table.size(), 3u);
    EXPECT_EQ(table[2].start + table[2].sectors, end);
    const std::string area = Area(3, disk0_->Path());
    EXPECT_EQ(area, "clean\n");
    std::string rest, all = Check();
    std::istringstream lines(Unexpected(all));
    for (std::string line; std::getline(lines, line);)
        if (line.find("redirected blocks differ from the record") == std::string::npos)
            rest += line + "\n";
    EXPECT_EQ(rest, "") << all;
    ExpectCheckersMap(1, pi);
}

} // namespace
