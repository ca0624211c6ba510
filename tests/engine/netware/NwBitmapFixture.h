#pragma once
// Every shape of NetWare partition the bitmaps must handle, written by tests/tools/nwpart.py:
// disk 0 holds C: (FAT), a hot-fix partition with a redirected file block (SYS and the first
// segment of SPAN), a definition-block partition (DEF) and an empty one as large as the first; disk
// 1 a mirror pair (MIR on each member; B with a larger area and 40 redirected blocks) and SPAN's
// second segment. SPAN and DEF start at LDA sector 20,000.

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwpartVolume.h"
#include "tests/engine/netware/NwVolumeFixture.h"

#include <memory>
#include <sstream>
#include <string>

namespace nwtest {

struct SegmentRecordRef {
    std::uint32_t first = 0, sectors = 0;
};

class NwShapes : public ::testing::Test {
protected:
    static constexpr std::uint32_t kPartitions = 6;
    static constexpr std::uint32_t kHotfix = 0, kDefinition = 1, kEmptyDefinition = 2;
    static constexpr std::uint32_t kMirrorA = 3, kMirrorB = 4, kSpanTail = 5;
    // SYS's file A covers blocks 3 to 7; block 4 (LDA sector 192) lives in hot-fix block 60.
    static constexpr std::uint32_t kRedirectedHome = 192, kRedirectedBlock = 60;

    void SetUp() override {
        dir_ = jttest::MakeTempDir("nwshapes");
        cFolder_ = jttest::MakeTempDir("drive_c");
        disk0_ = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(dir_ + "/disk0.img", 10));
        disk1_ = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(dir_ + "/disk1.img", 8));
        parts0_ = disk0_->Partition({{0x06, 1, true}, {0x65, 3}, {0x65, 2}, {0x65, 3}});
        parts1_ = disk1_->Partition({{0x65, 2}, {0x65, 2}, {0x65, 3}});
        jtfix::MakeFat(jtfix::ExtentOf(*disk0_, parts0_[0]), {});
        const std::string d0 = disk0_->Path(), d1 = disk1_->Path();
        // Mirror B's larger area holds 40 redirected blocks: it keeps more of it on a shrink.
        std::string redirected;
        for (std::uint32_t k = 0; k < 40; ++k)
            redirected += (k ? ", [" : "[") + std::to_string(50 + k) + ", " +
                          std::to_string(8000 + 8 * k) + "]";
        std::ofstream(dir_ + "/spec.json") << R"({"partitions": [
 {"image": ")" + d0 + R"(", "index": 2, "id": 3000001, "redirected": [[60, 192]]},
 {"image": ")" + d0 + R"(", "index": 3, "id": 3000002, "form": "definition"},
 {"image": ")" + d0 + R"(", "index": 4, "id": 3000003, "form": "definition"},
 {"image": ")" + d1 + R"(", "index": 1, "id": 3000004, "mirror_group": "m"},
 {"image": ")" + d1 + R"(", "index": 2, "id": 3000005, "mirror_group": "m", "area": 1600,
  "redirected": [)" + redirected + R"(]},
 {"image": ")" + d1 + R"(", "index": 3, "id": 3000006}],
 "volumes": [
  {"name": "SYS", "shift": 3, "segments": [{"part": 0, "blocks": 1000}],
   "files": [{"name": "A.TXT", "size": 20000, "seed": 1}, {"name": "B.BIN", "size": 30000}]},
  {"name": "SPAN", "shift": 4,
   "segments": [{"part": 0, "blocks": 500, "start": 20000}, {"part": 5, "blocks": 200}],
   "files": [{"name": "S", "size": 100000, "seed": 3}], "suballoc": 2},
  {"name": "DEF", "shift": 3, "segments": [{"part": 1, "blocks": 500, "start": 20000}],
   "files": [{"name": "D", "size": 5000, "seed": 4}]},
  {"name": "MIR", "shift": 3, "segments": [{"part": 3, "blocks": 200}],
   "files": [{"name": "M", "size": 3000, "seed": 5}]},
  {"name": "MIR", "shift": 3, "segments": [{"part": 4, "blocks": 200}],
   "files": [{"name": "M", "size": 3000, "seed": 5}]}]})";
        jtfix::RequireTool(
            {"python3", JT_NWPART, "write", dir_ + "/spec.json", dir_ + "/record.json"});
        layout_ = ReadLayout(dir_ + "/record.json.txt");
        ASSERT_EQ(jtfix::RunTool({"python3", JT_NWPART, "check", dir_ + "/record.json"}).out,
                  "clean\n");
    }
    void TearDown() override { jttest::UseMachineProfile(jttest::DefaultProfileText()); }

    void Start(bool bothDisks) {
        std::vector<tabletest::ProfileDisk> disks{{disk0_->Path()}};
        if (bothDisks)
            disks.push_back({disk1_->Path()});
        jttest::UseMachineProfile(tabletest::ProfileText(disks, cFolder_, "0 63"));
        engine_ = std::make_unique<tabletest::Engine>();
        ASSERT_EQ(enStartEngine(1), 0u);
    }

    PARTITION_INFO* Pi(std::uint32_t k) {
        const std::uint32_t disk = k < 3 ? 0 : 1;
        const std::uint64_t start = k < 3 ? parts0_[k + 1].start : parts1_[k - 3].start;
        for (PARTITION_INFO* pi : tabletest::Pis(FindDiByNumber(disk)))
            if (pi->StartSect == start)
                return pi;
        return nullptr;
    }

    std::unique_ptr<STATE_MAP> Map(std::uint32_t k, std::uint32_t flags) {
        FILESYSTEM* fs = nullptr;
        EXPECT_EQ(OpenFileSystem(Pi(k), &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
        STATE_MAP* map = nullptr;
        if (nw != nullptr && nw->Init() == 0) {
            EXPECT_EQ(nw->GenerateBitmap(&map, flags), 0u);
            nw->UnInit();
        }
        CloseFileSystem(fs);
        return std::unique_ptr<STATE_MAP>(map);
    }

    // The map's runs of set sectors, one "FIRST COUNT" line each.
    std::string EngineRuns(std::uint32_t k, std::uint32_t flags) {
        return UsedRuns(Map(k, flags).get(), Pi(k)->NumSects);
    }

    std::string CheckerRuns(std::uint32_t k, std::uint32_t flags, const std::string& present = "") {
        return CheckerUsedRuns(dir_ + "/record.json", k, flags, present);
    }

    // SPAN's segment on the hot-fix partition, in partition sectors.
    SegmentRecordRef SpanOnHotfix() {
        const SegmentRecord& s = layout_.at("SPAN").segments.at(0);
        return {Pi(kHotfix)->ulLDABeginSector + s.start, s.blocks * 16};
    }

    // A mounted partition's limits through the engine's query.
    std::unique_ptr<NETWPART_LIMITS> Limits(PARTITION_INFO* pi) {
        PARTITION_LIMITS* raw = nullptr;
        EXPECT_EQ(enGetResizeLimits(pi, &raw, 0), 0u);
        auto* nw = dynamic_cast<NETWPART_LIMITS*>(raw);
        EXPECT_NE(nw, nullptr);
        if (nw == nullptr)
            delete raw;
        return std::unique_ptr<NETWPART_LIMITS>(nw);
    }

    std::string dir_, cFolder_;
    std::unique_ptr<jtfix::DiskImage> disk0_, disk1_;
    std::vector<jtfix::PartitionInfo> parts0_, parts1_;
    std::map<std::string, VolumeRecord> layout_;
    std::unique_ptr<tabletest::Engine> engine_;
};

} // namespace nwtest
