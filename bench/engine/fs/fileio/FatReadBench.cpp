// Reading every file of a FAT32 volume with 5000 files through the engine (open by path, read
// whole), against mcopy -s copying the same volume out in the same run.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "platform/MachineProfile.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;

struct Volume {
    std::string dir;
    jtfix::Extent where;
    std::vector<std::string> paths; // "Dnn\\Fnnn.DAT"
    std::uint64_t bytes = 0;
};

// A copy of the folder's name for the exit handler. The static in TheVolume finishes construction
// after the handler is registered, so it is destroyed before the handler runs and its own dir
// can't be used there.
std::string g_dir;

// Adding 100 and dropping the first digit pads to two places: 7 becomes "107", then "07", so the
// name is "D07". This holds for 0 to 99.
std::string Folder(int d) {
    std::string name(1, 'D');
    name += std::to_string(100 + d).substr(1);
    return name;
}

void RemoveDir() {
    std::error_code ec;
    if (!g_dir.empty())
        std::filesystem::remove_all(g_dir, ec);
}

// A disk image with one FAT32 partition holding 50 folders of 100 files of 1 to 24 KB, put in
// by one mcopy -s; a profile that makes it disk 0.
const Volume& TheVolume() {
    // The order matters: the partition must exist before its extent is known, the extent is
    // formatted before mcopy fills it, and the profile is loaded last, when the image is complete.
    static Volume v = [] {
        Volume out;
        char dir[] = "/tmp/jtbenchXXXXXX";
        if (::mkdtemp(dir) == nullptr)
            std::abort();
        g_dir = out.dir = dir;
        std::atexit(RemoveDir);
        const std::string tree = out.dir + "/tree";
        for (int d = 0; d < kFolders; ++d) {
            const std::string folder = Folder(d);
            std::filesystem::create_directories(tree + "/" + folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                std::string name(1, 'F');
                name += std::to_string(100 + f).substr(1);
                name += ".DAT";
                // Gives 1 to 24 KiB: folder 3, file 5 has (21 + 65) % 24 = 14, so 15 KiB. The
                // engine benchmark's fixed buffer relies on this upper limit.
                const std::size_t size = 1024u * (1 + (d * 7 + f * 13) % 24);
                std::string data(size, static_cast<char>('a' + f % 26));
                std::ofstream(tree + "/" + folder + "/" + name, std::ios::binary) << data;
                // The engine's form of the path, with a backslash and relative to the volume's
                // root; the host file above uses slashes.
                out.paths.push_back(folder + "\\" + name);
                out.bytes += size;
            }
        }
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(out.dir + "/disk.img", 40);
        auto parts = disk.Partition({{0x0C, 38}});
        out.where = jtfix::ExtentOf(disk, parts[0]);
        jtfix::FatOptions options;
        options.fatBits = 32;
        jtfix::MakeFat(out.where, options);
        std::vector<std::string> argv = {"mcopy", "-s", "-i", jtfix::MtoolsImage(out.where)};
        for (int d = 0; d < kFolders; ++d) {
            argv.push_back(tree + "/" + Folder(d));
        }
        argv.push_back("::");
        // Run as a required tool with the shared mtools options, the same ones the mcopy benchmark
        // uses later.
        jtfix::RequireTool(argv, jtfix::MtoolsOptions());
        const std::string profile = out.dir + "/machine.ini";
        // Windows 9x gives the volume a drive letter, as the disk library expects.
        std::ofstream(profile) << "[machine]\nfamily = 9x\n[disk0]\npath = " << disk.Path()
                               << "\n[drive C]\nfolder = " << out.dir << "\npartition = 0 "
                               << out.where.start << "\n";
        ::setenv("JT_MACHINE", profile.c_str(), 1);
        // Reads the profile named by JT_MACHINE, so both the file and the variable have to be set
        // before this call.
        platform::ReloadMachine();
        return out;
    }();
    return v;
}

// The engine singletons the disk library reports through, and the volume's file system.
struct Engine {
    REBOOT_MANAGER reboot;
    JTERRORMGR errors{0xFFFFFFFFu, 128, 0xFFFFFFFFu};
    ENGINE_SWITCHES switches;
    FILESYSTEM* fs = nullptr;
    FAT_FILESYSTEM* fat = nullptr;

    // Returns false at the first step that fails and leaves the rest undone. The destructor copes
    // with that, since fs is still null if no file system was opened.
    bool Open(const Volume& v) {
        RebootMgr = &reboot;
        ErrorMgr = &errors;
        g_EngineSwitches = &switches;
        switches.SetArguments({"Z:\\PROGRAMS\\TEMPRA9X.EXE"});
        // The checks run left to right: code pages first, then the library, and the list head last
        // because the loop below dereferences it.
        if (!ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN) ||
            jtLibOpen() != 0 || jtDiListHead() == nullptr)
            return false;
        // Only the first disk is searched, the one the profile defines. A matching partition that
        // fails to open doesn't end the search, but the first one opened decides the result.
        for (PARTITION_INFO* pi = jtDiListHead()->pFirstPi; pi != nullptr; pi = pi->next) {
            if (pi->StartSect == v.where.start &&
                OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr) == 0) {
                fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
                return fat != nullptr && fat->Init() == 0;
            }
        }
        return false;
    }
    // Takes things down in reverse: the file system needs the library, and the library reports
    // through the global pointers, so these are cleared last.
    ~Engine() {
        if (fs != nullptr)
            CloseFileSystem(fs);
        jtLibClose();
        RebootMgr = nullptr;
        ErrorMgr = nullptr;
        g_EngineSwitches = nullptr;
    }
};

void BM_EngineReadAllFiles(benchmark::State& state) {
    const Volume& v = TheVolume();
    Engine engine;
    if (!engine.Open(v)) {
        state.SkipWithError("the engine did not open the volume");
        return;
    }
    // Never resized below; 64 KiB is enough because the largest file made by TheVolume is 24 KiB.
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        for (const std::string& path : v.paths) {
            // Goes out of scope after each file, so releasing it is part of the measured time.
            std::unique_ptr<FAT_OPEN_FILE> file;
            // Read is evaluated only if OpenFile returned 0, so file is set by then.
            if (engine.fat->OpenFile(path.c_str(), &file, 0) != 0 ||
                file->Read(buffer.data(), file->GetSize()) != 0) {
                state.SkipWithError(("cannot read " + path).c_str());
                return;
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    // The exact sum noted when the files were made. It can be used as it stands because one failed
    // read ends the benchmark.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * v.bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.paths.size()));
}
// Wall-clock time, to compare with mcopy, whose work is done in another process.
BENCHMARK(BM_EngineReadAllFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_McopyAllFiles(benchmark::State& state) {
    const Volume& v = TheVolume();
    const std::string target = v.dir + "/out";
    for (auto _ : state) {
        // Clearing the target is not timed, and each copy starts with an empty folder.
        state.PauseTiming();
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        state.ResumeTiming();
        auto r =
            jtfix::RunTool({"mcopy", "-s", "-n", "-i", jtfix::MtoolsImage(v.where), "::/*", target},
                           jtfix::MtoolsOptions());
        if (!r.Ok()) {
            state.SkipWithError("mcopy failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * v.bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.paths.size()));
}
BENCHMARK(BM_McopyAllFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
