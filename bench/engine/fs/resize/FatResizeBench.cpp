// Resizing and converting FAT volumes in place through the engine, against dd copying the same
// volume's bytes in the same run.
//
//   BM_Fat32Shrink    a 2 GB FAT32 volume, a quarter of it in files of which about 300 MB lie
//                     in its upper half, shrunk to half its size: the mover brings them down.
//   BM_Fat16ToFat32   a 1 GB FAT16 volume filled the same way, converted to FAT32 in place.
//   BM_DdVolume/...   dd if=image of=copy bs=1M over each volume's bytes.
//
// Counters of a change: moved_MB (cluster data the mover copied), moved_MB/s, reads and writes
// (sector-transfer calls that reached the disk) with read_MB and write_MB, disk_MB/s (both
// directions over the change's time); of dd: MB/s. The time of a change runs from reading the
// volume's FAT to the end of the change. Each change starts from a fresh copy of the filled
// image (made while the timer is paused); after the last one fsck.fat -n must find the volume
// clean, sfdisk must show the new size and every file must read back unchanged through mtools.
//
// Run it from a Release build:
//   build/release/bench/engine/fs/resize/bench_fs_fat_resize
// Smaller and quicker: JT_BENCH_RESIZE_MB=256 (the FAT32 volume in MiB, 64 to 4000; the FAT16
// volume is half of it). A change takes a second or two, so one run makes one change: add
// --benchmark_repetitions=3 for steadier figures. It needs mkfs.fat, fsck.fat, mtools, sfdisk, cp,
// dd and diff, and in $TMPDIR (default /tmp) free room for about three volumes and twice the files.

#include "bench/engine/fs/resize/CountedEngine.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"
#include "engine/support/EngineResource.h"
#include "platform/DiskMedia.h"
#include "platform/EmulatedDisks.h"
#include "platform/MachineProfile.h"
#include "tests/engine/fs/fat/FatTestSupport.h"
#include "tests/engine/fs/fat/resize/ResizeLimits.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using resizebench::DiskCounts;

constexpr std::uint64_t kMiB = 1ull << 20;

// ---- The volumes -------------------------------------------------------------------------

std::uint64_t Fat32VolumeMiB() {
    std::uint64_t mib = 2048;
    if (const char* v = std::getenv("JT_BENCH_RESIZE_MB"); v != nullptr && *v != '\0') {
        mib = std::strtoull(v, nullptr, 10);
    }
    // Below 64 MiB the FAT16 half is too small to be worth converting; above 4000 MiB it would
    // pass the 2 GB that FAT16 holds.
    return std::clamp<std::uint64_t>(mib, 64, 4000);
}

// The largest cluster (512 bytes to 4 KB) that still gives a FAT32 volume of `bytes` its
// 65525 clusters with room to spare.
int Fat32SectorsPerCluster(std::uint64_t bytes) {
    int spc = 8;
    while (spc > 1 && bytes / (std::uint64_t{512} * spc) < 70000) {
        spc /= 2;
    }
    return spc;
}

std::string g_root;

void RemoveRoot() {
    std::error_code ec;
    if (!g_root.empty()) {
        std::filesystem::remove_all(g_root, ec);
    }
}

const std::string& Root() {
    static const std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/jtresizebenchXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        g_root = pattern;
        std::atexit(RemoveRoot);
        // The platform refuses block devices from here on: only image files are touched.
        ::setenv("JT_TEST", "1", 1);
        ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN);
        return pattern;
    }();
    return root;
}

// Files of varied sizes and contents, 25 to a folder, adding up to about `bytes`.
std::uint64_t WriteFiles(const std::string& folder, std::uint64_t bytes, std::uint64_t seed) {
    static const std::uint32_t kSizes[] = {1500, 7000, 31000, 130000, 700000, 3u << 20, 9u << 20};
    std::uint64_t written = 0;
    std::vector<std::uint64_t> block(8192);
    for (unsigned n = 0; written < bytes; ++n) {
        const std::string dir = folder + "/D" + std::to_string(100 + n / 25).substr(1);
        std::filesystem::create_directories(dir);
        const std::string name = dir + "/F" + std::to_string(100 + n % 25).substr(1) + ".BIN";
        const std::uint64_t size =
            std::min<std::uint64_t>(kSizes[(n * 5 + seed) % 7], bytes - written);
        std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed * 100003 + n + 1);
        std::ofstream out(name, std::ios::binary);
        for (std::uint64_t done = 0; done < size;) {
            for (auto& w : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                w = x;
            }
            const std::uint64_t chunk = std::min<std::uint64_t>(size - done, block.size() * 8);
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(chunk));
            done += chunk;
        }
        written += size;
    }
    return written;
}

// A filled volume in the one partition of a disk image, what the change makes of it, and the
// image the changes work on.
struct Volume {
    std::string error; // set when it could not be built
    std::string master;
    std::string work;
    std::string stage; // the files as they went in
    std::string profile;
    jtfix::Extent where; // in the work image
    std::uint8_t type = 0;
    std::uint64_t fileBytes = 0;
    std::uint32_t newSectors = 0;
    int newSectorsPerCluster = 0;
    std::uint8_t newFatType = 0;
};

// Files in three bands with deleted fillers between them: 5% of the volume at its start, 15%
// from 45% of it up, 5% from 75% up. mkfs.fat and mcopy allocate from the start, so this is
// where the data lands; the fillers' blocks are made sparse again afterwards.
void Fill(Volume& v, const std::string& dir, std::uint64_t volumeBytes) {
    const std::string image = jtfix::MtoolsImage(v.where);
    auto put = [&](const std::string& band, std::uint64_t bytes, unsigned seed) {
        const std::string folder = v.stage + "/" + band;
        v.fileBytes += WriteFiles(folder, bytes, seed);
        jtfix::RequireTool({"mcopy", "-s", "-i", image, folder, "::/"}, jtfix::MtoolsOptions());
    };
    auto filler = [&](const std::string& name, std::uint64_t bytes) {
        const std::string host = dir + "/" + name;
        std::ofstream(host).close();
        std::filesystem::resize_file(host, bytes);
        jtfix::RequireTool({"mcopy", "-i", image, host, "::/" + name}, jtfix::MtoolsOptions());
        std::filesystem::remove(host);
    };
    put("LOW", volumeBytes * 5 / 100, 1);
    filler("FILL1.BIN", volumeBytes * 40 / 100);
    put("HIGH", volumeBytes * 15 / 100, 2);
    filler("FILL2.BIN", volumeBytes * 15 / 100);
    put("TOP", volumeBytes * 5 / 100, 3);
    jtfix::RequireTool({"mdel", "-i", image, "::/FILL1.BIN", "::/FILL2.BIN"},
                       jtfix::MtoolsOptions());
    // The fillers' zeros need not be copied for every change.
    jtfix::RunTool({"fallocate", "--dig-holes", v.master});
}

// cylinders: the partition; fatBits and sectorsPerCluster: as mkfs.fat makes it (0: its
// choice); then the change.
Volume Build(const std::string& name, std::uint64_t cylinders, int fatBits, int sectorsPerCluster,
             std::uint64_t newCylinders, int newSectorsPerCluster, std::uint8_t newFatType) {
    Volume v;
    try {
        const std::string dir = Root() + "/" + name;
        std::filesystem::create_directories(dir);
        v.master = dir + "/master.img";
        v.work = dir + "/work.img";
        v.stage = dir + "/stage";
        v.type = fatBits == 32 ? 0x0B : 0x06;
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(v.master, cylinders + 1);
        auto parts = disk.Partition({{v.type, cylinders}});
        v.where = jtfix::ExtentOf(disk, parts[0]);
        jtfix::FatOptions options;
        options.fatBits = fatBits;
        options.sectorsPerCluster = sectorsPerCluster;
        options.label = "BENCH";
        jtfix::MakeFat(v.where, options);
        Fill(v, dir, v.where.Bytes());
        if (auto fsck = jtfix::FsckFat(v.where); !fsck.Ok()) {
            v.error = "the filled volume is not clean: " + fsck.Describe();
            return v;
        }
        v.where.image = v.work;
        // The partition ends on a cylinder boundary, as DOS tables want, before and after.
        v.newSectors = newCylinders == cylinders
                           ? static_cast<std::uint32_t>(v.where.sectors)
                           : static_cast<std::uint32_t>(newCylinders * jtfix::kCylinderSectors -
                                                        v.where.start % jtfix::kCylinderSectors);
        v.newSectorsPerCluster = newSectorsPerCluster;
        v.newFatType = newFatType;
        // Windows 9x gives the volume a drive letter, as the disk library expects.
        v.profile = dir + "/machine.ini";
        std::ofstream(v.profile) << "[machine]\nfamily = 9x\n[disk0]\npath = " << v.work
                                 << "\n[drive C]\nfolder = " << dir << "\npartition = 0 "
                                 << v.where.start << "\n";
    } catch (const std::exception& e) {
        v.error = e.what();
    }
    return v;
}

const Volume& Fat32() {
    static const Volume v = [] {
        const std::uint64_t cylinders = jtfix::CylindersFor(Fat32VolumeMiB() * kMiB);
        const std::uint64_t newCylinders = cylinders / 2;
        const int spc = Fat32SectorsPerCluster(newCylinders * jtfix::kCylinderSectors * 512);
        return Build("fat32", cylinders, 32, spc, newCylinders, spc, fat::kFat32);
    }();
    return v;
}

const Volume& Fat16() {
    static const Volume v = [] {
        const std::uint64_t cylinders = jtfix::CylindersFor(Fat32VolumeMiB() / 2 * kMiB);
        const int spc = Fat32SectorsPerCluster(cylinders * jtfix::kCylinderSectors * 512);
        return Build("fat16", cylinders, 16, 0, cylinders, spc, fat::kFat32);
    }();
    return v;
}

// Dirty pages of earlier steps reach the disk before a timed step, so that it does not pay for
// them.
void Settle(const std::string& file) {
    jtfix::RunTool({"sync", "-f", file});
}

// ---- One change through the engine --------------------------------------------------------

// Clusters the mover was given, from its own account of each run.
std::uint64_t g_movedClusters = 0;

void CountMoves(const char* text) {
    static const char kTotal[] = "Execute - Total Clusters to be Moved = ";
    if (std::strncmp(text, kTotal, sizeof kTotal - 1) == 0) {
        g_movedClusters += std::strtoull(text + sizeof kTotal - 1, nullptr, 10);
    }
}

// The engine over the counted disks, fresh for each change.
class EngineRun : public resizebench::CountedEngine {
public:
    explicit EngineRun(const Volume& v)
        : CountedEngine(v.profile), pi_(FindPartition(v.where.start, v.type)) {}
    ~EngineRun() { fs_.reset(); }
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    bool Found() const { return pi_ != nullptr; }
    std::uint64_t OldClusterBytes() const { return oldClusterBytes_; }

    // Reads the volume's FAT and makes the change; "" on success.
    std::string Change(const Volume& v) {
        fs_ = std::make_unique<FAT_FILESYSTEM>(pi_);
        if (std::uint32_t ret = fs_->Init(); ret != 0) {
            return "the engine did not read the volume (" + std::to_string(ret) + ")";
        }
        oldClusterBytes_ = fs_->GetBpb()->GetBytesPerCluster();
        auto limits = resizetest::MakeLimits(
            fs_.get(), v.newSectors, static_cast<std::uint32_t>(v.newSectorsPerCluster) * 512,
            v.newFatType, false);
        if (!limits) {
            return "the volume's limits do not allow the change";
        }
        if (std::uint32_t ret = fs_->ChangeGeometry(limits.get(), false); ret != 0) {
            return "the change failed (" + std::to_string(ret) + ")";
        }
        return {};
    }

private:
    PARTITION_INFO* pi_ = nullptr;
    std::unique_ptr<FAT_FILESYSTEM> fs_;
    std::uint64_t oldClusterBytes_ = 0;
};

// fsck.fat -n with the geometry it reads, the partition's size by sfdisk and every file by
// mtools; "" when all is right.
std::string Verify(const Volume& v) {
    jtfix::Extent now = v.where;
    now.sectors = v.newSectors;
    const std::string scratch = v.stage + ".check.img";
    const auto fsck = fattest::FsckVerbose(now, scratch);
    std::filesystem::remove(scratch);
    if (!fsck.result.Ok()) {
        return "fsck.fat finds faults: " + fsck.result.Describe();
    }
    const long long bits = v.newFatType == fat::kFat32 ? 32 : v.newFatType == fat::kFat16 ? 16 : 12;
    if (fsck.fatBits != bits || fsck.bytesPerCluster != v.newSectorsPerCluster * 512 ||
        fsck.totalSectors > static_cast<long long>(v.newSectors)) {
        return "fsck.fat does not read the new geometry: " + fsck.result.out;
    }
    const auto table = jtfix::ReadPartitionTable(v.work);
    if (jtfix::FindPartition(table, 1).sectors != v.newSectors) {
        return "sfdisk does not show the new size";
    }
    const std::string out = v.stage + ".out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    auto copied = jtfix::RunTool({"mcopy", "-s", "-n", "-i", jtfix::MtoolsImage(now), "::/*", out},
                                 jtfix::MtoolsOptions());
    if (!copied.Ok()) {
        return "mcopy cannot read the files back: " + copied.Describe();
    }
    // A conversion to FAT32 keeps the old boot sector in BOOTSECT.F16.
    auto diff = jtfix::RunTool({"diff", "-r", "-q", "-x", "BOOTSECT.F16", v.stage, out});
    std::filesystem::remove_all(out);
    if (!diff.Ok()) {
        return "files changed: " + diff.Describe();
    }
    return {};
}

void BM_Change(benchmark::State& state, const Volume& (*volume)()) {
    const Volume& v = volume();
    if (!v.error.empty()) {
        state.SkipWithError(v.error.c_str());
        return;
    }
    SetDbgPrintWriter(CountMoves);
    DiskCounts total;
    std::uint64_t movedBytes = 0;
    double seconds = 0;
    std::string failure;
    for (auto _ : state) {
        state.PauseTiming();
        auto cp = jtfix::RunTool({"cp", "--sparse=always", "--reflink=auto", v.master, v.work});
        Settle(v.work);
        auto run = std::make_unique<EngineRun>(v);
        if (!cp.Ok() || !run->Found()) {
            failure = cp.Ok() ? "the engine did not find the partition" : cp.Describe();
            state.ResumeTiming();
            break;
        }
        run->Counter().Reset();
        g_movedClusters = 0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        failure = run->Change(v);
        const auto stop = std::chrono::steady_clock::now();
        state.PauseTiming();
        seconds += std::chrono::duration<double>(stop - start).count();
        const DiskCounts& c = run->Counter().Counts();
        total.reads += c.reads;
        total.writes += c.writes;
        total.readBytes += c.readBytes;
        total.writeBytes += c.writeBytes;
        // The mover works before the migration, in the old cluster size.
        movedBytes += g_movedClusters * run->OldClusterBytes();
        run.reset();
        state.ResumeTiming();
        if (!failure.empty()) {
            break;
        }
    }
    SetDbgPrintWriter(nullptr);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    // What the mover copied was read and written through the counted calls at least once.
    if (total.readBytes < movedBytes || total.writeBytes < movedBytes) {
        state.SkipWithError("the disk calls counted fewer bytes than the mover moved");
        return;
    }
    if (const std::string bad = Verify(v); !bad.empty()) {
        state.SkipWithError(bad.c_str());
        return;
    }
    const double runs = static_cast<double>(state.iterations());
    const double mb = 1e6;
    auto perRun = [&](double value) { return benchmark::Counter(value / runs); };
    state.counters["moved_MB"] = perRun(static_cast<double>(movedBytes) / mb);
    state.counters["moved_MB/s"] = static_cast<double>(movedBytes) / mb / seconds;
    state.counters["reads"] = perRun(static_cast<double>(total.reads));
    state.counters["writes"] = perRun(static_cast<double>(total.writes));
    state.counters["read_MB"] = perRun(static_cast<double>(total.readBytes) / mb);
    state.counters["write_MB"] = perRun(static_cast<double>(total.writeBytes) / mb);
    state.counters["disk_MB/s"] =
        static_cast<double>(total.readBytes + total.writeBytes) / mb / seconds;
    state.counters["files_MB"] = static_cast<double>(v.fileBytes) / mb;
    state.counters["volume_MB"] = static_cast<double>(v.where.Bytes()) / mb;
}

void BM_Fat32Shrink(benchmark::State& state) {
    BM_Change(state, Fat32);
}
BENCHMARK(BM_Fat32Shrink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fat16ToFat32(benchmark::State& state) {
    BM_Change(state, Fat16);
}
BENCHMARK(BM_Fat16ToFat32)->Unit(benchmark::kMillisecond)->UseRealTime();

// dd over the volume's bytes of the filled image, into a new file each time.
void BM_DdVolume(benchmark::State& state, const Volume& (*volume)()) {
    const Volume& v = volume();
    if (!v.error.empty()) {
        state.SkipWithError(v.error.c_str());
        return;
    }
    const std::string copy = v.master + ".dd";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(copy);
        Settle(v.master);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto dd = jtfix::RunTool({"dd", "if=" + v.master, "of=" + copy, "bs=1M",
                                  "iflag=skip_bytes,count_bytes",
                                  "skip=" + std::to_string(v.where.Offset()),
                                  "count=" + std::to_string(v.where.Bytes()), "status=none"});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!dd.Ok()) {
            state.SkipWithError(dd.Describe().c_str());
            break;
        }
    }
    std::filesystem::remove(copy);
    const double bytes = static_cast<double>(v.where.Bytes());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["MB/s"] = bytes / 1e6 * static_cast<double>(state.iterations()) / seconds;
    state.counters["volume_MB"] = bytes / 1e6;
}
BENCHMARK_CAPTURE(BM_DdVolume, fat32, Fat32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DdVolume, fat16, Fat16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
