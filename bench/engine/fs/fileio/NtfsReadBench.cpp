// Listing and reading every file of an NTFS volume of 10,000 files in a few folders (1 KB to
// 1 MB, two of them fragmented) through the engine's file access (FSFindFirst and FSFindNext,
// open, read, close), with the disk reads it makes; against ntfsls -R and ntfscat of the same
// files in the same run.

#include "bench/engine/fs/resize/CountedEngine.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/files/FileBase.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Count and size are text because they go straight into the fixture program's argument lists; only
// the list of paths needs the count as a number.
struct Folder {
    const char* name;
    const char* count;
    const char* size;
};
// 9,990 files by the fixture program's "many", 8 more, and two fragmented ones.
constexpr Folder kFolders[] = {{"A", "4000", "1024"},
                               {"B", "3000", "4096"},
                               {"C", "2500", "16384"},
                               {"D", "480", "65536"},
                               {"E", "10", "1048576"}};

// The volume exists twice: inside the partitioned disk image, which the engine reads through the
// profile, and as a file of its own. Both have to hold the same bytes for the comparison to mean
// anything.
struct Volume {
    std::string dir;
    std::string profile;
    jtfix::Extent where;
    std::string volumeFile;             // the volume alone, for the ntfs-3g tools
    std::vector<std::string> unixPaths; // "/A/F0", ... for ntfscat
    std::uint64_t files = 0;
};

// Kept apart from the static Volume, which is destroyed before the exit handler runs.
std::string g_dir;

void RemoveDir() {
    std::error_code ec;
    if (!g_dir.empty())
        std::filesystem::remove_all(g_dir, ec);
}

// Builds everything on the first call. The steps are collected first, MakeNtfs formats and fills
// the partition, and only then is the volume copied out, since a copy taken earlier would lack the
// files.
const Volume& TheVolume() {
    static Volume v = [] {
        Volume out;
        char dir[] = "/tmp/jtbenchXXXXXX";
        if (::mkdtemp(dir) == nullptr)
            std::abort();
        g_dir = out.dir = dir;
        std::atexit(RemoveDir);
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(out.dir + "/disk.img", 24);
        auto parts = disk.Partition({{0x07, 23}});
        out.where = jtfix::ExtentOf(disk, parts[0]);
        jtfix::NtfsOptions options;
        options.clusterSize = 4096;
        for (const Folder& f : kFolders) {
            options.steps.push_back({"mkdir", std::string("/") + f.name});
            // f.name[0] is promoted to int here, so folder A passes "65" and not "A"; each folder
            // gets a different value.
            options.steps.push_back({"many", std::string("/") + f.name + "/F", f.count, f.size,
                                     std::to_string(f.name[0])});
            // The path list repeats the names the step above creates, "/A/F0" to "/A/F3999". If
            // the two drift apart, ntfscat is asked for files that don't exist.
            for (unsigned long i = 0; i < std::stoul(f.count); ++i)
                out.unixPaths.push_back(std::string("/") + f.name + "/F" + std::to_string(i));
        }
        // Together with the two fragmented files these go into folder E too, so that folder holds
        // 10 + 8 + 2 = 20 files.
        options.steps.push_back({"many", "/E/G", "8", "4096", "7"});
        for (int i = 0; i < 8; ++i)
            out.unixPaths.push_back("/E/G" + std::to_string(i));
        options.steps.push_back({"fragment", "/E/FRAG1", "/E/FRAG2", "256", "9"});
        out.unixPaths.push_back("/E/FRAG1");
        out.unixPaths.push_back("/E/FRAG2");
        // 9,990 + 8 + 2 = 10,000, the number the engine benchmark checks its own count against.
        out.files = out.unixPaths.size();
        jtfix::MakeNtfs(out.where, options);
        out.volumeFile = out.dir + "/volume.ntfs";
        std::ifstream in(disk.Path(), std::ios::binary);
        std::ofstream copy(out.volumeFile, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(out.where.Offset()));
        std::vector<char> chunk(1 << 20);
        // Copies the partition's bytes and nothing around them, in pieces of up to 1 MiB with a
        // shorter last one. A short read sets the stream's fail state, which also ends the loop.
        for (std::uint64_t left = out.where.Bytes(); left > 0 && in;) {
            const auto n =
                static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size()));
            in.read(chunk.data(), n);
            copy.write(chunk.data(), in.gcount());
            left -= static_cast<std::uint64_t>(n);
        }
        // Not put into the environment here; EngineRun hands the path to its base class.
        out.profile = out.dir + "/machine.ini";
        std::ofstream(out.profile)
            << "[machine]\nfamily = 9x\n[disk0]\npath = " << disk.Path()
            << "\n[drive C]\nfolder = " << out.dir << "\npartition = 0 " << out.where.start << "\n";
        return out;
    }();
    return v;
}

// The engine over the counted disks, with the volume's partition known to the file access
// layer without a letter.
class EngineRun : public resizebench::CountedEngine {
public:
    // The base class is constructed first, so its disks are in place when FindPartition runs. The
    // type 0x07 is the one TheVolume gave the partition.
    explicit EngineRun(const Volume& v)
        : CountedEngine(v.profile), pi_(FindPartition(v.where.start, 0x07)) {
        if (pi_ == nullptr ||
            !ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN)) {
            // Clearing pi_ lets callers test Pi() alone, whether the partition or the code pages
            // were missing.
            pi_ = nullptr;
            return;
        }
        // Must come before the first jtFileOpen on this partition, which names it by pointer and
        // not by a drive letter.
        seam::TestAddPartition(pi_, {'*', 0, pi_->ucFsKind, pi_->ucType});
    }
    // Runs before the base class is torn down, so the registration is dropped while the partition
    // record it refers to still exists.
    ~EngineRun() {
        seam::TestClearPartitions();
        cpFreeTables();
    }
    // A copy would clear the shared registration and tables a second time when destroyed.
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    PARTITION_INFO* Pi() const { return pi_; }

private:
    PARTITION_INFO* pi_ = nullptr;
};

// Every file of one folder, listed and read whole; "" on success.
std::string ReadFolder(PARTITION_INFO* pi, const std::string& folder, std::vector<char>* buffer,
                       std::uint64_t* files, std::uint64_t* bytes) {
    // Opened with JTF_PREPARE_ONLY on the folder, this object serves only to run the search. It is
    // handed to a FileBasePtr, so the early returns below need no close call for it.
    FILE_BASE* raw = nullptr;
    if (jtFileOpen(&raw, folder.c_str(), JTF_PREPARE_ONLY | JTF_READ, pi, nullptr, 0) != 0)
        return "cannot prepare " + folder;
    FileBasePtr lister(raw);
    JT_FIND_DATA found;
    std::uint32_t ret = lister->FSFindFirst((folder + "\\*.*").c_str(), &found);
    // Any non-zero result ends the loop, both the normal end of the listing and an error; the last
    // line tells them apart.
    for (; ret == 0; ret = lister->FSFindNext(&found)) {
        // Subfolders are passed over, not entered: the volume has one level of folders, and the
        // caller names each of them.
        if (found.attributes & JTF_ATTR_DIRECTORY)
            continue;
        const std::string path = folder + "\\" + found.name;
        FILE_BASE* file = nullptr;
        if (jtFileOpen(&file, path.c_str(), JTF_READ, pi, nullptr, 0) != 0)
            return "cannot open " + path;
        std::uint32_t done = 0;
        std::uint32_t read = 0;
        // Reads in buffer-sized pieces until a call returns non-zero or delivers nothing. The
        // bytes are added before that test, so a last piece that comes with JTF_SHORT_READ still
        // counts. A 1 MiB file takes 16 full pieces of 64 KiB.
        do {
            read =
                jtFileRead(file, buffer->data(), static_cast<std::uint32_t>(buffer->size()), &done);
            *bytes += done;
        } while (read == 0 && done != 0);
        jtFileClose(file, 0, nullptr);
        // JTF_SHORT_READ only means the file ended inside the buffer, so it is accepted; other
        // codes are failures. The file has been closed by now in both cases.
        if (read != 0 && read != JTF_SHORT_READ)
            return "cannot read " + path;
        ++*files;
    }
    lister->FSFindClose();
    return ret == JTF_NO_MORE_ENTRIES ? "" : "cannot list " + folder;
}

void BM_EngineListAndReadAll(benchmark::State& state) {
    const Volume& v = TheVolume();
    EngineRun engine(v);
    if (engine.Pi() == nullptr) {
        state.SkipWithError("the engine did not find the volume");
        return;
    }
    std::vector<char> buffer(64 * 1024);
    std::uint64_t files = 0, bytes = 0;
    // Drops the reads made while the engine was starting and looking for the partition, so the
    // counters cover listing and reading alone.
    engine.Counter().Reset();
    for (auto _ : state) {
        for (const Folder& f : kFolders) {
            const std::string error =
                ReadFolder(engine.Pi(), std::string("\\") + f.name, &buffer, &files, &bytes);
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
    }
    // files adds up over all passes, so two passes must give 20,000. This catches a listing that
    // ends normally but leaves files out.
    if (files != state.iterations() * v.files) {
        state.SkipWithError("not every file was read");
        return;
    }
    // bytes is already the sum over all passes and is not multiplied again.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(files));
    // kAvgIterations divides the total by the passes, so this shows the disk reads needed for one
    // full pass.
    state.counters["disk_reads"] = benchmark::Counter(
        static_cast<double>(engine.Counter().Counts().reads), benchmark::Counter::kAvgIterations);
    state.counters["disk_read_MB"] =
        benchmark::Counter(static_cast<double>(engine.Counter().Counts().readBytes) / 1e6,
                           benchmark::Counter::kAvgIterations);
}
// The number of passes is fixed at two, so the library doesn't add more to reach its usual minimum
// time.
BENCHMARK(BM_EngineListAndReadAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_NtfslsAndNtfscatAll(benchmark::State& state) {
    const Volume& v = TheVolume();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto listed = jtfix::RunTool({"ntfsls", "-R", v.volumeFile});
        if (!listed.Ok()) {
            state.SkipWithError("ntfsls failed");
            return;
        }
        // ntfscat is started once per file, so the measured time includes 10,000 process starts
        // and volume opens.
        for (const std::string& path : v.unixPaths) {
            auto r = jtfix::RunTool({"ntfscat", v.volumeFile, path});
            if (!r.Ok()) {
                state.SkipWithError(("ntfscat failed on " + path).c_str());
                return;
            }
            // Counts the output captured from the tool, so the throughput rests on what was really
            // delivered.
            bytes += r.out.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.files));
}
BENCHMARK(BM_NtfslsAndNtfscatAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
