// Reading every file of a FAT32 volume of 5000 files through the engine (listing each folder,
// opening and reading each file), against mcopy -s of the same volume in the same run. The
// volume is made by mkfs.fat and mtools in a temporary folder and served from the scripted disk
// double.

#include "engine/DiskLayer.h"
#include "engine/DiskRecords.h"
#include "engine/Engine.h"
#include "engine/fs/DirList.h"
#include "engine/fs/FatFileSystem.h"
#include "engine/fs/FatLayout.h"
#include "engine/fs/FatOpenFile.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "platform/DiskDouble.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to each child, which is how the MTOOLS_SKIP_CHECK setting made in Fixture reaches mcopy.
extern char** environ;

namespace {

constexpr std::uint32_t kStart = 63;
constexpr std::uint32_t kVolumeKiB = 64 * 1024;
constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;

// Runs a program found on PATH and waits for it. Needs at least the program name in argv. The list
// is taken by value, so the child's argument pointers can refer to writable strings that live
// until the wait is over. No shell is involved, so names with spaces need no quoting.
bool Run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    // A child ended by a signal counts as failed, just like one with a non-zero exit code.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Owns the temporary folder with the source tree and the image. ok tells whether both tools
// succeeded, so each benchmark checks it before using the image; the folder is removed either way.
struct Fixture {
    Fixture() {
        // The process id keeps two runs at the same time out of each other's folder.
        dir = std::filesystem::temp_directory_path() /
              ("jt-dirops-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "tree");
        std::string content;
        for (int f = 0; f < kFolders; ++f) {
            auto folder = dir / "tree" / ("Folder number " + std::to_string(f));
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                // Sizes lie between 1000 and 6999 bytes and vary by folder and file: folder 1,
                // file 2 gives 1000 + 37 + 202 = 1239. No file is empty, so each one read adds to
                // the byte count.
                content.assign(1000 + (f * 37 + i * 101) % 6000, static_cast<char>('a' + i % 26));
                // The temporary stream closes at the end of the statement, so the files are
                // complete before mcopy reads them.
                std::ofstream(folder / ("A file with a long name " + std::to_string(i) + ".txt"))
                    << content;
            }
        }
        image = (dir / "vol.img").string();
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        std::vector<std::string> copy = {"mcopy", "-s", "-i", image};
        for (int f = 0; f < kFolders; ++f) {
            copy.push_back((dir / "tree" / ("Folder number " + std::to_string(f))).string());
        }
        copy.push_back("::/");
        // The -h value stores the partition's start in the boot sector, matching the partition
        // entry DiskOf writes. mkfs.fat creates the image file itself, and mcopy runs only if that
        // worked.
        ok = Run({"mkfs.fat", "-C", "-F", "32", "-h", std::to_string(kStart), image,
                  std::to_string(kVolumeKiB)}) &&
             Run(copy);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::string image;
    bool ok = false;
};

// Built on the first call and shared by both benchmarks, so they read the same image and the setup
// is paid once, outside the timed loops.
Fixture& Volume() {
    static Fixture fixture;
    return fixture;
}

// Puts the bare volume image behind a partition table: sector 0 gets a hand-made table with one
// FAT32 entry, and the image is copied in from sector kStart on.
std::unique_ptr<platform::DiskDouble> DiskOf(const std::string& image) {
    auto disks = std::make_unique<platform::DiskDouble>();
    disks->SetFamily(platform::Family::Win9x);
    const std::uint64_t sectors = std::uint64_t{kVolumeKiB} * 2;
    const std::uint32_t cylinder = 16065;
    // Rounded up to end on a cylinder: 63 + 131,072 sectors goes up to 9 * 16065 = 144,585, which
    // leaves 144,522 for the partition.
    const std::uint64_t partition =
        (kStart + sectors + cylinder - 1) / cylinder * cylinder - kStart;
    const unsigned d = disks->AddDisk(kStart + partition + cylinder);
    disks->AddDrive('C', platform::DriveKind::Fixed, d, kStart);
    std::uint8_t mbr[512] = {};
    std::uint8_t* p = mbr + 446;
    p[1] = 1, p[2] = 1, p[4] = 0x0C, p[5] = 254, p[6] = 0xFF, p[7] = 0xFF;
    fat::Put32(p + 8, kStart);
    fat::Put32(p + 12, static_cast<std::uint32_t>(partition));
    mbr[510] = 0x55, mbr[511] = 0xAA;
    disks->WriteSectors(d, 0, mbr, 1);
    std::ifstream in(image, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    std::uint64_t at = kStart;
    // A read that reaches the end fails but may still have delivered bytes, so gcount decides
    // whether there is a last piece to write. The loop ends when a read brings nothing.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const std::uint64_t n = static_cast<std::uint64_t>(in.gcount()) / 512;
        disks->WriteSectors(d, at, chunk.data(), n);
        at += n;
    }
    return disks;
}

// Lists each folder with its long names and reads every file whole; the bytes read.
std::uint64_t ReadAll(FAT_FILESYSTEM& fs, const std::string& folder, std::vector<char>& buffer) {
    DIRLIST list;
    list.SetDetailed(true);
    // A folder that can't be listed adds nothing and doesn't stop the walk.
    if (fs.GetDirListEx(&list, folder.c_str(), nullptr, nullptr, 0) != 0) {
        return 0;
    }
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        char shortName[16], longName[300];
        std::uint32_t attributes = 0, size[2] = {};
        list.GetEntryWithLongName(i, shortName, sizeof shortName, longName, sizeof longName,
                                  &attributes, size);
        const std::string name(longName);
        // Following these entries would lead back into the same folders and the recursion would
        // not end.
        if (name == "." || name == "..") {
            continue;
        }
        // Paths below the root carry no leading backslash: "\\" with "Folder number 3" gives just
        // that name, and one level down it becomes "Folder number 3\\A file ...".
        const std::string path = (folder == "\\" ? "" : folder + "\\") + name;
        if (attributes & 0x10) {
            bytes += ReadAll(fs, path, buffer);
            continue;
        }
        std::unique_ptr<FAT_OPEN_FILE> file;
        if (fs.OpenFile(path.c_str(), &file, 0) != 0) {
            continue;
        }
        // The one buffer is shared by the whole recursion and only grows, so after the largest
        // file has been met no more allocation is timed.
        if (buffer.size() < size[0]) {
            buffer.resize(size[0]);
        }
        // Only a read that returns 0 is counted; a failed one is left out of the sum.
        if (size[0] != 0 && file->Read(buffer.data(), size[0]) == 0) {
            bytes += size[0];
        }
    }
    return bytes;
}

void BM_EngineReadsEveryFile(benchmark::State& state) {
    Fixture& volume = Volume();
    if (!volume.ok) {
        state.SkipWithError("mkfs.fat or mcopy failed");
        return;
    }
    // Stays in scope to the end of the function, so the disks are still there when the library
    // closes below.
    platform::ScopedDisks use(DiskOf(volume.image));
    if (InitEngineGlobals(EngineResourceData, EngineResourceSize, CP_KIND_WIN, 2, 0) != 0 ||
        jtLibOpen() != 0) {
        state.SkipWithError("no disk library");
        return;
    }
    PARTITION_INFO* pi = nullptr;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next) {
            // The partition is recognised by its start sector, the one thing known about it
            // beforehand.
            if (p->StartSect == kStart) {
                pi = p;
            }
        }
    }
    std::uint64_t bytes = 0;
    if (pi != nullptr) {
        FILESYSTEM* fs = nullptr;
        if (OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr) == 0) {
            auto* fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
            // Another kind of file system makes the cast null. The loop is then skipped and bytes
            // stays 0, which is reported after the shutdown.
            if (fat != nullptr && fat->InitIfNeeded() == 0) {
                std::vector<char> buffer;
                for (auto _ : state) {
                    bytes = ReadAll(*fat, "\\", buffer);
                    benchmark::DoNotOptimize(bytes);
                }
            }
            CloseFileSystem(fs);
        }
    }
    jtLibClose();
    FreeEngineGlobals();
    // Checked after the shutdown, so a missing partition, a failed open and an empty read all end
    // in this one message with the engine already closed.
    if (bytes == 0) {
        state.SkipWithError("nothing read");
        return;
    }
    // bytes holds the last pass only, and each pass reads the same tree, so it is multiplied by
    // the iterations.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_EngineReadsEveryFile)->Unit(benchmark::kMillisecond);

void BM_McopyCopiesEveryFile(benchmark::State& state) {
    Fixture& volume = Volume();
    if (!volume.ok) {
        state.SkipWithError("mkfs.fat or mcopy failed");
        return;
    }
    const std::filesystem::path out = volume.dir / "out";
    for (auto _ : state) {
        // Emptying the output folder is kept off the clock, and each pass then creates all files
        // anew instead of overwriting them.
        state.PauseTiming();
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        state.ResumeTiming();
        // The pattern reaches mcopy unexpanded, as there is no shell, and mcopy matches it inside
        // the image.
        if (!Run({"mcopy", "-s", "-n", "-i", volume.image, "::/*", out.string()})) {
            state.SkipWithError("mcopy failed");
            return;
        }
    }
    state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_McopyCopiesEveryFile)->Unit(benchmark::kMillisecond);

} // namespace
