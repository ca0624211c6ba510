// Moving a NetWare volume segment inside its partition and shrinking one by half through the
// engine, against dd copying the same bytes in the same run.
//
//   BM_NwMoveSegment   a segment of JT_BENCH_NW_MB MiB (default 1024) nearly full of files, moved
//                      whole to the free room right after it in its partition.
//   BM_NwShrinkHalf    a segment of the same size whose files lie in its upper half, shrunk to
//                      half: every used block of the upper half is relocated into the lower one.
//   BM_DdMove, BM_DdShrink   dd over the same bytes (the used sectors moved, inside the image).
//
// Counters: moved_MB (used bytes the engine copied), MB_per_s, reads and writes (sector-transfer
// calls that reached the disk) with read_MB, write_MB and their mean sizes; of dd: MB_per_s.
// A closing table gives the engine's times over dd's. Each run starts from a
// fresh copy of the filled image, made while the timer is paused; after the last one the
// test-only writer's checker must find every file unchanged. Run it from a Release build:
//   build/release/bench/engine/netware/bench_netware_segment_move
// Smaller: JT_BENCH_NW_MB=64 (16 to 4096). It needs python3, sfdisk, mkfs.fat, cp and dd, and in
// $TMPDIR (default /tmp) room for about three times the segment.

#include "bench/engine/fs/resize/CountingDisks.h"
#include "bench/support/ToolRuns.h"
#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwFreeSpace.h"
#include "engine/netware/NwSegmentResize.h"
#include "engine/partitions/EnginePrefs.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "platform/DiskMedia.h"
#include "platform/EmulatedDisks.h"
#include "platform/MachineProfile.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint32_t kFileBlocks = 8192; // 32 MiB files

std::uint64_t SegmentMiB() {
    std::uint64_t mib = 1024;
    if (const char* v = std::getenv("JT_BENCH_NW_MB"); v != nullptr && *v != '\0')
        mib = std::strtoull(v, nullptr, 10);
    return std::clamp<std::uint64_t>(mib, 16, 4096);
}

std::string g_root;

void RemoveRoot() {
    std::error_code ec;
    if (!g_root.empty())
        std::filesystem::remove_all(g_root, ec);
}

const std::string& Root() {
    static const std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/jtnwbenchXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        g_root = pattern;
        std::atexit(RemoveRoot);
        // The platform refuses block devices from here on: only image files are touched.
        ::setenv("JT_TEST", "1", 1);
        return pattern;
    }();
    return root;
}

// A disk with a FAT C: and one NetWare partition holding the volume BIG in one segment at LDA
// sector 160, with room for a second copy of it behind.
struct Disk {
    std::string error;
    std::string dir, master, work, profile;
    std::uint64_t partStart = 0;
    std::uint64_t segmentByte = 0; // the segment's first byte in the image
    std::uint32_t blocks = 0;
    std::uint64_t usedBytes = 0; // what the operation must copy
};

Disk Build(const std::string& name, bool upperHalf) {
    Disk d;
    try {
        d.dir = Root() + "/" + name;
        std::filesystem::create_directories(d.dir);
        d.master = d.dir + "/master.img";
        d.work = d.dir + "/work.img";
        d.blocks = static_cast<std::uint32_t>(SegmentMiB() * kMiB / 4096);
        const std::uint64_t partBytes = (2ull * d.blocks * 8 + 32768) * 512;
        const std::uint64_t cylinders = jtfix::CylindersFor(partBytes) + 1;
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(d.master, cylinders + 1);
        const auto parts = disk.Partition({{0x06, 1, true}, {0x65, cylinders}});
        jtfix::FatOptions c;
        c.fatBits = 16;
        c.sectorsPerCluster = 2;
        jtfix::MakeFat(jtfix::ExtentOf(disk, parts[0]), c);
        d.partStart = parts[1].start;
        // Files of 32 MiB: near the whole segment, or its upper half with the lower one left
        // free (the FAT's own places there stay where the layout puts them).
        const std::uint32_t room = upperHalf ? d.blocks / 2 - d.blocks / 64 : d.blocks * 95 / 100;
        std::ostringstream files, holes;
        for (std::uint32_t k = 0; k * kFileBlocks < room; ++k)
            files << (k ? ", " : "") << R"({"name": "F)" << k << R"(", "size": )"
                  << std::uint64_t{std::min(kFileBlocks, room - k * kFileBlocks)} * 4096
                  << R"(, "seed": )" << k << "}";
        if (upperHalf)
            for (std::uint32_t b = 0; b < d.blocks / 2; ++b)
                holes << (b ? ", " : "") << b;
        d.usedBytes = std::uint64_t{room} * 4096;
        std::ofstream(d.dir + "/spec.json")
            << R"({"partitions": [{"image": ")" << d.master << R"(", "index": 2, "id": 77}],
 "volumes": [{"name": "BIG", "shift": 3, "segments": [{"part": 0, "blocks": )"
            << d.blocks << R"(}], "holes": [)" << holes.str() << R"(], "files": [)" << files.str()
            << "]}]}";
        jtfix::RequireTool(
            {"python3", JT_NWPART, "write", d.dir + "/spec.json", d.dir + "/record.json"});
        const auto lda = jtfix::RequireTool(
            {"python3", "-c",
             "import json,sys; print(json.load(open(sys.argv[1]))['partitions'][0]['lda_start'])",
             d.dir + "/record.json"});
        d.segmentByte = (d.partStart + std::stoull(lda.out) + 160) * 512;
        d.profile = d.dir + "/machine.ini";
        std::ofstream(d.profile)
            << "[machine]\nfamily = 9x\nwindows = C:\\WINDOWS\n[disk0]\npath = " << d.work
            << "\n[drive C]\nfolder = " << d.dir << "\ntype = fixed\npartition = 0 63\n";
    } catch (const std::exception& e) {
        d.error = e.what();
    }
    return d;
}

const Disk& MoveDisk() {
    static const Disk d = Build("move", false);
    return d;
}

const Disk& ShrinkDisk() {
    static const Disk d = Build("shrink", true);
    return d;
}

// The checker's findings apart from the segment that changed on purpose.
std::string Verify(const Disk& d) {
    jtfix::RequireTool({"python3", "-c",
                        "import json,sys; f=sys.argv[1]; r=json.load(open(f)); "
                        "r['partitions'][0]['image']=sys.argv[2]; json.dump(r, open(f, 'w'))",
                        d.dir + "/record.json", d.work});
    const auto r = jtfix::RunTool({"python3", JT_NWPART, "check", d.dir + "/record.json"});
    std::string rest;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line != "clean" && line.find("segments differ from the record") == std::string::npos)
            rest += line + "\n";
    return rest;
}

// The engine's globals and its start over the profile's disks, stopped and freed at the end.
class StartedEngine {
public:
    StartedEngine() {
        ResetPreferencesSearchForTest();
        result_ = InitEngineGlobals(EngineResourceData, EngineResourceSize, CP_KIND_WIN, 2, 0);
        if (result_ == 0) {
            g_EngineSwitches->SetArguments({"C:\\JT\\TEMPRA9X.EXE"});
            result_ = enStartEngine(1);
        }
    }
    ~StartedEngine() {
        enStopEngine();
        FreeEngineGlobals();
    }
    StartedEngine(const StartedEngine&) = delete;
    StartedEngine& operator=(const StartedEngine&) = delete;
    std::uint32_t Result() const { return result_; }

private:
    std::uint32_t result_ = 0;
};

using Operation = std::function<std::uint32_t(PARTITION_INFO*, NetW_Segment*)>;

// One run of an operation on a fresh work image over the counted disks; name: its line in the
// closing table.
void EngineRun(benchmark::State& state, const Disk& d, const char* name, const Operation& op) {
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    resizebench::DiskCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        jtfix::RequireTool({"cp", "--sparse=always", d.master, d.work});
        jtfix::RunTool({"sync", "-f", d.work});
        ::setenv("JT_MACHINE", d.profile.c_str(), 1);
        platform::ReloadMachine();
        auto owned =
            std::make_unique<resizebench::CountingDisks>(std::make_unique<platform::EmulatedDisks>(
                std::make_shared<platform::HostMediaSource>()));
        resizebench::CountingDisks& counting = *owned;
        platform::ScopedDisks use(std::move(owned));
        std::uint32_t r = 0;
        {
            StartedEngine engine;
            r = engine.Result();
            PARTITION_INFO* pi = nullptr;
            for (PARTITION_INFO* p = r == 0 ? FindDiByNumber(0)->pFirstPi : nullptr; p != nullptr;
                 p = p->next)
                if (p->StartSect == d.partStart)
                    pi = p;
            NetW_Segment* s = pi != nullptr ? pi->si : nullptr;
            if (r == 0 && s == nullptr)
                r = 1;
            counting.Reset();
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            if (r == 0)
                r = op(pi, s);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            benchtools::Runs()[name] = {seconds, 0};
            state.PauseTiming();
            counts = counting.Counts();
        }
        if (r != 0) {
            state.SkipWithError(("the engine answered " + std::to_string(r)).c_str());
            return;
        }
        state.ResumeTiming();
    }
    const double mb = static_cast<double>(d.usedBytes) / kMiB;
    state.counters["moved_MB"] = mb;
    state.counters["MB_per_s"] = benchmark::Counter(mb * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["reads"] = static_cast<double>(counts.reads);
    state.counters["writes"] = static_cast<double>(counts.writes);
    state.counters["read_MB"] = static_cast<double>(counts.readBytes) / kMiB;
    state.counters["write_MB"] = static_cast<double>(counts.writeBytes) / kMiB;
    // The mean size of a transfer call (dd's are 1 MiB).
    state.counters["read_KB_per_call"] =
        counts.reads ? static_cast<double>(counts.readBytes) / 1024 / counts.reads : 0;
    state.counters["write_KB_per_call"] =
        counts.writes ? static_cast<double>(counts.writeBytes) / 1024 / counts.writes : 0;
    if (const std::string v = Verify(d); !v.empty())
        state.SkipWithError(("the checker finds: " + v).c_str());
}

void BM_NwMoveSegment(benchmark::State& state) {
    const Disk& d = MoveDisk();
    EngineRun(state, d, "engine move", [&](PARTITION_INFO* pi, NetW_Segment* s) {
        FreeSpace space(pi);
        space.setStart(pi->ulLDABeginSector + s->startingDiskSector() + s->getSize());
        space.setSize(s->getSize());
        return nwWithPartitionVolume(
            pi, [&](NETWPART_VOLUME& nw) { return MoveSegment(&nw, s, &space, false, false); });
    });
}

void BM_NwShrinkHalf(benchmark::State& state) {
    const Disk& d = ShrinkDisk();
    EngineRun(state, d, "engine shrink", [&](PARTITION_INFO*, NetW_Segment* s) {
        return ShrinkSegment(s, s->getSize() / 16 * 8, s->startingDiskSector(), nullptr);
    });
}

// dd inside the work image over the bytes the operation copies.
void Dd(benchmark::State& state, const Disk& d, const char* name, std::uint64_t from,
        std::uint64_t to) {
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    jtfix::RequireTool({"cp", "--sparse=always", d.master, d.work});
    benchtools::Time(state, name,
                     {"dd", "if=" + d.work, "of=" + d.work, "bs=1M", "conv=notrunc",
                      "iflag=skip_bytes,count_bytes", "oflag=seek_bytes",
                      "skip=" + std::to_string(from), "seek=" + std::to_string(to),
                      "count=" + std::to_string(d.usedBytes), "status=none"},
                     "", static_cast<double>(d.usedBytes) / kMiB);
}

void BM_DdMove(benchmark::State& state) {
    const Disk& d = MoveDisk();
    Dd(state, d, "dd move", d.segmentByte, d.segmentByte + std::uint64_t{d.blocks} * 4096);
}

void BM_DdShrink(benchmark::State& state) {
    const Disk& d = ShrinkDisk();
    Dd(state, d, "dd shrink", d.segmentByte + std::uint64_t{d.blocks} * 2048, d.segmentByte);
}

BENCHMARK(BM_NwMoveSegment)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DdMove)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NwShrinkHalf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DdShrink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
    }
    std::printf("\nratio = engine / dd over the same bytes\n");
    benchtools::PrintRatio("engine move", "dd move");
    benchtools::PrintRatio("engine shrink", "dd shrink");
    std::fflush(stdout);
}
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace
