// phyRead throughput over a 1 GiB image file through the emulated driver, against dd reading
// the same file with 5 MB blocks in the same run.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "platform/MachineProfile.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// posix_spawnp takes the child's environment as an argument; passing this one lets dd inherit
// ours.
extern char** environ;

namespace {

// Set by Image() once the folder exists. Empty means there is nothing to remove.
std::string g_dir;

// Runs as an exit handler, so it uses the overload that reports a failure in ec instead of
// throwing.
void RemoveDir() {
    std::error_code ec;
    if (!g_dir.empty())
        std::filesystem::remove_all(g_dir, ec);
}

constexpr std::uint64_t kBytes = 1ull << 30;
constexpr std::uint32_t kSectors = static_cast<std::uint32_t>(kBytes / 512);

// A 1 GiB image with data in every block, and a profile that makes it disk 0.
const std::string& Image() {
    static std::string path = [] {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/jtbenchXXXXXX";
        if (::mkdtemp(dir) == nullptr)
            std::abort();
        g_dir = dir;
        std::atexit(RemoveDir);
        std::string image = std::string(dir) + "/disk.img";
        std::ofstream out(image, std::ios::binary);
        std::vector<char> block(1 << 20);
        // The pattern repeats every 256 bytes, so no sector is all zeros and the file gets real
        // data throughout.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + 7);
        for (std::uint64_t done = 0; done < kBytes; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        // Flushes the last buffered bytes, so the image has its full length before the profile
        // names it.
        out.close();
        std::string profile = std::string(dir) + "/machine.ini";
        std::ofstream(profile) << "[machine]\nfamily = 9x\n[disk0]\npath = " << image << "\n";
        ::setenv("JT_MACHINE", profile.c_str(), 1);
        // Comes last: the profile has been closed by the end of its own statement and JT_MACHINE
        // already points at it.
        platform::ReloadMachine();
        return image;
    }();
    return path;
}

DI* OpenDisk() {
    // Called for its side effect, the profile, which has to be in place before the library opens.
    Image();
    diskseam::UseEmptyStandIns();
    // The benchmark runs more than once in a process. A non-empty disk list means an earlier run
    // opened the library, and that one is used again.
    if (jtDiListHead() == nullptr && jtLibOpen() != 0)
        return nullptr;
    return jtDiListHead();
}

void BM_PhyRead(benchmark::State& state) {
    DI* di = OpenDisk();
    if (di == nullptr) {
        state.SkipWithError("disk library did not open");
        return;
    }
    const auto chunk = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> buffer(std::size_t{chunk} * 512);
    for (auto _ : state) {
        // The chunk sizes don't divide the 2,097,152 sectors evenly, so the last read is cut
        // short: with 10000 it is 209 full reads and one of 7152 sectors.
        for (std::uint32_t s = 0; s < kSectors; s += chunk) {
            if (phyRead(di, s, buffer.data(), std::min(chunk, kSectors - s)) != 0) {
                state.SkipWithError("read failed");
                return;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
// The arguments are sectors per read: 10000 is 5,120,000 bytes, close to dd's 5 MB block, and
// 20000 is twice that.
BENCHMARK(BM_PhyRead)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dd5MB(benchmark::State& state) {
    std::string in = "if=" + Image();
    for (auto _ : state) {
        std::vector<std::string> args = {"dd", in, "of=/dev/null", "bs=5M", "status=none"};
        // These pointers refer to the strings in args, so args must stay unchanged until the
        // spawn. The list ends with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("dd is needed");
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
// dd works in a child process whose CPU time is not charged to this one, so throughput has to come
// from the wall clock.
BENCHMARK(BM_Dd5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
