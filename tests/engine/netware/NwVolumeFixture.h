#pragma once
// Engine start over NetWare volumes that the test-only writer (tests/tools/nwpart.py) made, with
// its layout record (RECORD.txt) read back: FAT and directory chains, segments, file chains.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/services/EngineError.h"
#include "engine/services/JtList.h"
#include "engine/services/Progress.h"
#include "tests/engine/services/ScriptedBridge.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nwtest {

struct SegmentRecord {
    std::uint32_t position = 0, part = 0, start = 0, first = 0, blocks = 0, free = 0;
};

struct VolumeRecord {
    std::vector<std::uint32_t> fat, mfat, dir, mdir, used;
    std::vector<SegmentRecord> segments;
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> files;
};

inline std::map<std::string, VolumeRecord> ReadLayout(const std::string& path) {
    std::map<std::string, VolumeRecord> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string kind, name;
        w >> kind >> name;
        VolumeRecord& v = out[name];
        auto numbers = [&w] {
            std::vector<std::uint32_t> n;
            std::uint32_t x = 0;
            while (w >> x)
                n.push_back(x);
            return n;
        };
        if (kind == "segment") {
            SegmentRecord s;
            w >> s.position >> s.part >> s.start >> s.first >> s.blocks >> s.free;
            v.segments.push_back(s);
        } else if (kind == "file") {
            std::string file;
            w >> file;
            v.files.emplace_back(file, numbers());
        } else {
            auto n = numbers();
            (kind == "fat"    ? v.fat
             : kind == "mfat" ? v.mfat
             : kind == "dir"  ? v.dir
             : kind == "mdir" ? v.mdir
                              : v.used) = n;
        }
    }
    return out;
}

// A used-sector map's runs of set sectors, one "FIRST COUNT" line each.
inline std::string UsedRuns(STATE_MAP* map, std::uint32_t sectors) {
    if (map == nullptr)
        return "no map";
    EXPECT_EQ(map->ValidBits(), sectors);
    std::ostringstream out;
    std::uint32_t s = map->GetNextSet(0);
    while (s != kStateMapNone && s < map->ValidBits()) {
        std::uint32_t e = map->GetNextClear(s);
        if (e == kStateMapNone || e > map->ValidBits())
            e = map->ValidBits();
        out << s << ' ' << e - s << '\n';
        if (e >= map->ValidBits())
            break;
        s = map->GetNextSet(e);
    }
    return out.str();
}

// The same runs as the test-only checker finds them for partition k of a record (present: the
// record's partitions the engine sees, "0,2").
inline std::string CheckerUsedRuns(const std::string& record, std::uint32_t k, std::uint32_t flags,
                                   const std::string& present = "") {
    std::vector<std::string> args{"python3", JT_NWPART,         "used",
                                  record,    std::to_string(k), std::to_string(flags)};
    if (!present.empty())
        args.push_back(present);
    const jtfix::ToolResult r = jtfix::RunTool(args);
    EXPECT_EQ(r.err, "");
    return r.out;
}

// Every progress text shown while the object lives, in order, each once.
struct ProgressTexts {
    std::vector<std::string> texts;
    PROGRESS_INFO sink{4,
                       [this](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                              std::uint32_t) -> std::uint32_t {
                           for (PROGRESS* p = GetMainProgress(); p != nullptr; p = p->Child())
                               if (p->Text() != nullptr &&
                                   std::find(texts.begin(), texts.end(), p->Text()) == texts.end())
                                   texts.emplace_back(p->Text());
                           return 0;
                       }};
    PROGRESS main;
};

// The checker's output without "clean" and without the findings that name a change made on
// purpose (any line holding one of the texts).
inline std::string UnexpectedFindings(const std::string& all,
                                      const std::vector<std::string>& expected) {
    std::string rest;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        bool known = line == "clean";
        for (const std::string& text : expected)
            known = known || line.find(text) != std::string::npos;
        if (!known)
            rest += line + "\n";
    }
    return rest;
}

// Errors posted during a test, answered with a scripted value (0 by default).
class RecordingBridge : public jttest::ScriptedBridge {
public:
    std::uint32_t HandleError(JTERRORHANDLE handle) override {
        JTERRORHANDLER h(handle);
        std::uint32_t p1 = 0;
        if (h.GetParameterCount() > 0 && h.GetParameters() != nullptr)
            if (auto* item = dynamic_cast<JTLISTULONG*>(h.GetParameters()->First()))
                p1 = item->value;
        posted.emplace_back(h.GetCode(), p1);
        return answer;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> posted;
    std::uint32_t answer = 0;
};

// Two image disks: disk 0 with a FAT C: and two NetWare partitions of four cylinders, disk 1
// with one NetWare partition of two cylinders. Their indexes in the engine's partition list: 0, 1
// on disk 0, 2 on disk 1.
class VolumeDisks : public ::testing::Test {
protected:
    // extra: more fields of each partition's spec ("\"form\": \"definition\"", ...), by index.
    void Write(const std::string& volumes, const std::vector<std::string>& extra = {}) {
        auto more = [&extra](std::size_t i) {
            return i < extra.size() && !extra[i].empty() ? ", " + extra[i] : std::string();
        };
        dir_ = jttest::MakeTempDir("nwvol");
        cFolder_ = jttest::MakeTempDir("drive_c");
        disk0_ = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(dir_ + "/disk0.img", 10));
        disk1_ = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(dir_ + "/disk1.img", 4));
        parts0_ = disk0_->Partition({{0x06, 1, true}, {0x65, 4}, {0x65, 4}});
        parts1_ = disk1_->Partition({{0x65, 2}});
        jtfix::MakeFat(jtfix::ExtentOf(*disk0_, parts0_[0]), {});
        const std::string spec = R"({"partitions": [
 {"image": ")" + disk0_->Path() + R"(", "index": 2, "id": 2000001)" +
                                 more(0) + R"(},
 {"image": ")" + disk0_->Path() + R"(", "index": 3, "id": 2000002)" +
                                 more(1) + R"(},
 {"image": ")" + disk1_->Path() + R"(", "index": 1, "id": 2000003)" +
                                 more(2) + R"(}],
 "volumes": [)" + volumes + "]}";
        std::ofstream(dir_ + "/spec.json") << spec;
        jtfix::RequireTool(
            {"python3", JT_NWPART, "write", dir_ + "/spec.json", dir_ + "/record.json"});
        layout_ = ReadLayout(dir_ + "/record.json.txt");
        jttest::UseMachineProfile(
            tabletest::ProfileText({{disk0_->Path()}, {disk1_->Path()}}, cFolder_, "0 63"));
    }
    // Writes the volumes, which the checker must find clean, and starts the engine over them.
    void WriteAndStart(const std::string& volumes, const std::vector<std::string>& extra = {}) {
        Write(volumes, extra);
        ASSERT_EQ(Check(), "clean\n");
        engine_.emplace();
        ASSERT_EQ(enStartEngine(1), 0u);
    }
    void TearDown() override {
        engine_.reset();
        jttest::UseMachineProfile(jttest::DefaultProfileText());
    }

    std::string Check() {
        return jtfix::RunTool({"python3", JT_NWPART, "check", dir_ + "/record.json"}).out;
    }
    // Opens the partition's file system through the engine's factory, as a program does, and
    // hands the mounted NetWare volume to work.
    template <typename F> void WithOpenedVolume(PARTITION_INFO* pi, F work) {
        FILESYSTEM* fs = nullptr;
        ASSERT_EQ(OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
        EXPECT_NE(nw, nullptr) << "kind " << int(pi->ucFsKind);
        if (nw != nullptr) {
            EXPECT_EQ(nw->Init(), 0u);
            work(*nw);
            nw->UnInit();
        }
        CloseFileSystem(fs);
    }
    // The resized partition's used-sector map as its file system gives it.
    std::string EngineRuns(PARTITION_INFO* pi, std::uint32_t flags) {
        STATE_MAP* map = nullptr;
        WithOpenedVolume(
            pi, [&](NETWPART_VOLUME& nw) { EXPECT_EQ(nw.GenerateBitmap(&map, flags), 0u); });
        std::unique_ptr<STATE_MAP> owned(map);
        return UsedRuns(map, pi->NumSects);
    }
    // The engine's used-sector maps (by FAT chains and by FAT links) are the checker's.
    // k: the partition's index in the record; pi: its record, found before its start moved.
    void ExpectCheckersMap(std::uint32_t k, PARTITION_INFO* pi) {
        for (std::uint32_t flags : {0u, 2u})
            EXPECT_EQ(EngineRuns(pi, flags), CheckerUsedRuns(dir_ + "/record.json", k, flags))
                << "flags " << flags;
    }
    // The partition the engine lists on a disk at a start (after a resize moved it, Part finds
    // what took its old place).
    static PARTITION_INFO* At(std::uint32_t disk, std::uint64_t start) {
        for (PARTITION_INFO* pi : tabletest::Pis(FindDiByNumber(disk)))
            if (pi->StartSect == start)
                return pi;
        return nullptr;
    }
    // The partition's place when the volumes were written; index: 0 and 1 on disk 0, 2 on disk 1.
    PARTITION_INFO* Part(std::uint32_t index) {
        const std::uint32_t disk = index < 2 ? 0 : 1;
        return At(disk, index < 2 ? parts0_[index + 1].start : parts1_[0].start);
    }
    // The segment of a volume at a position on a partition.
    NetW_Segment* Segment(std::uint32_t part, const std::string& volume,
                          std::uint32_t position = 0) {
        PARTITION_INFO* pi = Part(part);
        for (NetW_Segment* s = pi ? pi->si : nullptr; s != nullptr; s = s->nextInPartition()) {
            char name[16];
            s->GetVolumeName(name);
            if (volume == name && s->position() == position)
                return s;
        }
        return nullptr;
    }

    std::string dir_, cFolder_;
    std::unique_ptr<jtfix::DiskImage> disk0_, disk1_;
    std::vector<jtfix::PartitionInfo> parts0_, parts1_;
    std::map<std::string, VolumeRecord> layout_;
    std::optional<tabletest::Engine> engine_;
};

} // namespace nwtest
