// Imaging and browsing an NTFS partition side by side with partclone.ntfs, in one run:
//
//   BM_Write/<mode>        jtpartimage write of the disk in each compression mode
//   BM_Partclone/<pipe>    partclone.ntfs -c of the same partition, stored or piped through
//                          gzip -1, pigz -1 and zstd -1 -T0
//   BM_Restore/<which>     jtpartimage read of the deflate-1 and stored images, against
//                          partclone.ntfs -r of its stored image and gzip -dc | partclone.ntfs -r
//   BM_Browse/<which>      opening the deflate-1 image and listing every file of the partition
//                          through image access (this program run again with --browse), against
//                          gzip -dc | partclone.ntfs -r followed by ntfsls -R of the restored
//                          volume
//   BM_Ratios              ours over theirs in time (medians of the rounds), with the peak memory
//                          of each, the sizes and the load average
//
// Every figure is taken once per round (JT_BENCH_ROUNDS, 3), the rounds one after the other.
//
// The disk holds one NTFS partition of JT_BENCH_NTFS_MB (2048, at least 256) MB made by mkntfs,
// with 10,000 small files in five folders (jtntfsfix) and larger files of half text, half random
// bytes filling about half of it (ntfscp), built once in $TMPDIR (about three times the partition's
// size is needed there; removed at the end). Goals: deflate-1 write within 0.8 of partclone.ntfs
// | pigz -1, LZS and LZ writes within partclone.ntfs | zstd -1 -T0, listing under 0.3 s.

#include "bench/support/ToolRuns.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "platform/MachineProfile.h"
#include "tests/fixtures/Tool.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPartStart = 1ull << 20;
constexpr std::uint64_t kLargeFile = 16ull << 20;

std::uint64_t VolumeBytes() {
    const char* mb = std::getenv("JT_BENCH_NTFS_MB");
    const std::uint64_t n = mb ? std::strtoull(mb, nullptr, 10) : 0;
    return (n >= 256 ? n : 2048) << 20; // the small files alone take about 50 MB
}

struct SmallFolder {
    const char* name;
    const char* count;
    const char* size;
};
// 10,000 small files, as a user's documents folder holds them.
constexpr SmallFolder kSmall[] = {{"A", "4000", "1024"},
                                  {"B", "3000", "4096"},
                                  {"C", "2000", "8192"},
                                  {"D", "990", "16384"},
                                  {"E", "10", "65536"}};
constexpr std::uint64_t kSmallFiles = 10000;

// Rounds of every figure: JT_BENCH_ROUNDS, 3 by default.
int Rounds() {
    const char* text = std::getenv("JT_BENCH_ROUNDS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 3;
}

// The machine's load average over the last minute, as /proc gives it.
std::string Load() {
    std::string one;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// The jtpartimage to time: JT_BENCH_PARTIMAGE names another build's, to compare builds.
std::string PartImage() {
    const char* other = std::getenv("JT_BENCH_PARTIMAGE");
    return other && *other ? other : JT_PARTIMAGE;
}

std::string g_folder;

void RemoveFolder() {
    std::error_code ec;
    if (!g_folder.empty())
        fs::remove_all(g_folder, ec);
}

struct Volume {
    std::string folder, disk, part;
    std::uint64_t usedBytes = 0; // file bytes put in

    Volume() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/jt_ntfs_bench.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        g_folder = folder = tmpl;
        std::atexit(RemoveFolder);
        disk = folder + "/disk.img";
        part = folder + "/part.img";
        std::ofstream(folder + "/machine.ini")
            << "[machine]\nfamily = auto\n[drive C]\nfolder = " << folder << "\n";
        setenv("JT_MACHINE", (folder + "/machine.ini").c_str(), 1);
        platform::ReloadMachine();
        Build();
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    void Build() {
        const std::uint64_t bytes = VolumeBytes();
        jtfix::RequireTool({"truncate", "-s", std::to_string(bytes), part});
        jtfix::RequireTool({"mkntfs", "-F", "-Q", "-q", "-c", "4096", "-p",
                            std::to_string(kPartStart / 512), "-H", "255", "-S", "63", part});
        for (const SmallFolder& f : kSmall) {
            jtfix::RequireTool({JT_NTFSFIX, part, "mkdir", std::string("/") + f.name});
            jtfix::RequireTool({JT_NTFSFIX, part, "many", std::string("/") + f.name + "/F", f.count,
                                f.size, std::to_string(f.name[0])});
            usedBytes += std::stoull(f.count) * std::stoull(f.size);
        }
        // Larger files, half text (words of a small vocabulary), half random bytes, up to
        // about half of the volume.
        static const char* const kWords[] = {
            "imagen", "disco",  "particion", "sector", "cluster", "archivo", "the",    "of",
            "volume", "backup", "restore",   "table",  "and",     "data",    "system", "block"};
        std::mt19937_64 rng(11);
        std::vector<char> buf(kLargeFile);
        const std::string src = folder + "/large.bin";
        const std::uint64_t files = std::max<std::uint64_t>(2, bytes / 2 / kLargeFile);
        for (std::uint64_t i = 0; i < files; ++i) {
            if (i % 2 == 0) {
                std::size_t at = 0;
                while (at < buf.size()) {
                    const char* w = kWords[rng() % 16];
                    while (*w && at < buf.size())
                        buf[at++] = *w++;
                    if (at < buf.size())
                        buf[at++] = rng() % 12 == 0 ? '\n' : ' ';
                }
            } else {
                for (std::size_t at = 0; at + 8 <= buf.size(); at += 8) {
                    std::uint64_t v = rng();
                    std::memcpy(&buf[at], &v, 8);
                }
            }
            std::ofstream(src, std::ios::binary)
                .write(buf.data(), static_cast<std::streamsize>(buf.size()));
            jtfix::RequireTool(
                {"ntfscp", "-f", "-q", part, src, "/L" + std::to_string(i) + ".BIN"});
            usedBytes += kLargeFile;
        }
        fs::remove(src);
        jtfix::RequireTool({"truncate", "-s", std::to_string(kPartStart + bytes), disk});
        jtfix::RequireTool({"sfdisk", "-q", disk},
                           {std::to_string(kPartStart / 512) + ",,7\n", {}});
        jtfix::RequireTool({"dd", "if=" + part, "of=" + disk, "bs=1M",
                            "seek=" + std::to_string(kPartStart >> 20), "conv=notrunc,sparse",
                            "status=none"});
    }
};

const Volume& TheVolume() {
    static const Volume v;
    return v;
}

void Time(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv,
          const std::string& output) {
    const Volume& v = TheVolume();
    benchtools::Time(state, name, argv, output.empty() ? "" : v.folder + "/" + output,
                     static_cast<double>(v.usedBytes) / (1 << 20));
}

std::vector<std::string> Shell(const std::string& line) {
    return {"sh", "-c", "cd '" + TheVolume().folder + "' && " + line};
}

struct Mode {
    const char* name;
    const char* flags;
};
constexpr Mode kModes[] = {
    {"stored", "0"}, {"lzs", "2"}, {"lz", "4"}, {"deflate1", "0x202"}, {"deflate5", "0x204"}};

void BM_Write(benchmark::State& state, int mode) {
    const Mode& m = kModes[mode];
    const Volume& v = TheVolume();
    std::string out = std::string("jt_") + m.name + ".jti";
    // An image of a large volume spans segment files (".002" ...): all go, or the next round's
    // write finds the old ones.
    const std::string stem = std::string("jt_") + m.name + ".";
    std::vector<fs::path> old;
    for (const auto& entry : fs::directory_iterator(v.folder))
        if (entry.path().filename().string().rfind(stem, 0) == 0)
            old.push_back(entry.path());
    for (const fs::path& path : old)
        fs::remove(path);
    Time(state, std::string("write ") + m.name,
         {PartImage(), "write", v.disk, v.folder + "/" + out, "--flags", m.flags}, out);
}

struct Pipe {
    const char* name;
    const char* line; // after partclone's output to stdout
    const char* output;
};
constexpr Pipe kPipes[] = {
    {"stored", "", "pc.img"},
    {"gzip-1", "| gzip -1 > pc.gz", "pc.gz"},
    {"pigz-1", "| pigz -1 > pc.pz", "pc.pz"},
    {"zstd-1", "| zstd -1 -T0 -q > pc.zst", "pc.zst"},
};

void BM_Partclone(benchmark::State& state, int pipe) {
    const Pipe& p = kPipes[pipe];
    std::string line = std::string("partclone.ntfs -c -s part.img -o ") +
                       (p.line[0] ? std::string("- 2>/dev/null ") + p.line
                                  : std::string("pc.img >/dev/null 2>&1"));
    fs::remove(TheVolume().folder + "/" + p.output);
    Time(state, std::string("partclone ") + p.name, Shell(line), p.output);
}

void BM_Restore(benchmark::State& state, int which) {
    const Volume& v = TheVolume();
    static const char* const kNames[] = {"jt deflate1", "jt stored", "partclone -r",
                                         "gzip -dc | partclone -r"};
    std::vector<std::string> argv;
    const std::string out = v.folder + "/restored.img";
    fs::remove(out);
    if (which < 2)
        argv = {PartImage(), "read",
                v.folder + (which == 0 ? "/jt_deflate1.jti" : "/jt_stored.jti"), "0", out};
    else if (which == 2)
        argv = Shell("partclone.ntfs -r -s pc.img -W -O restored.img >/dev/null 2>&1");
    else
        argv = Shell("gzip -dc pc.gz | partclone.ntfs -r -s - -W -O restored.img >/dev/null 2>&1");
    Time(state, std::string("restore ") + kNames[which], argv, "");
}

void BM_Browse(benchmark::State& state, int which) {
    const Volume& v = TheVolume();
    if (which == 0) {
        Time(state, "browse jt deflate1",
             {fs::read_symlink("/proc/self/exe").string(), "--browse", "C:\\jt_deflate1.jti",
              std::to_string(kSmallFiles)},
             "");
    } else {
        fs::remove(v.folder + "/listed.img");
        Time(state, "browse partclone -r + ntfsls -R",
             Shell("gzip -dc pc.gz | partclone.ntfs -r -s - -W -O listed.img >/dev/null 2>&1 && "
                   "ntfsls -R listed.img > listed.txt && rm -f listed.img"),
             "");
    }
}

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
    }
    auto ratio = benchtools::PrintRatio;
    std::printf("\n%llu MB of files on a %llu MB NTFS partition, %d round(s), load average %s; "
                "ratio = ours / theirs (medians); MB = peak memory of the largest process\n",
                static_cast<unsigned long long>(TheVolume().usedBytes >> 20),
                static_cast<unsigned long long>(VolumeBytes() >> 20), Rounds(), Load().c_str());
    ratio("write deflate1", "partclone gzip-1");
    ratio("write deflate1", "partclone pigz-1");
    ratio("write deflate5", "partclone gzip-1");
    ratio("write lzs", "partclone zstd-1");
    ratio("write lz", "partclone zstd-1");
    ratio("write stored", "partclone stored");
    ratio("restore jt deflate1", "restore gzip -dc | partclone -r");
    ratio("restore jt stored", "restore partclone -r");
    ratio("browse jt deflate1", "browse partclone -r + ntfsls -R");
    std::fflush(stdout);
}

// The engine singletons image access and the file systems report through.
struct EngineGlobals {
    REBOOT_MANAGER reboot;
    JTERRORMGR errors{0xFFFFFFFFu, 128, 0xFFFFFFFFu};
    ENGINE_SWITCHES switches;
    EngineGlobals() {
        RebootMgr = &reboot;
        ErrorMgr = &errors;
        g_EngineSwitches = &switches;
        switches.SetArguments({"Z:\\PROGRAMS\\JTKOVA32.EXE"});
        ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN);
    }
};

// Every file below folder, depth first; false when a folder cannot be listed.
bool ListTree(IMGACCESS* image, const std::string& folder, std::uint64_t* files) {
    char name[512];
    std::uint32_t attributes = 0;
    std::uint64_t modified = 0, size = 0, second = 0, third = 0;
    IMGACCESS_ITERATOR* it = image->FindFirst(folder.c_str(), name, sizeof name, &attributes,
                                              &modified, &size, &second, &third);
    if (it == nullptr)
        return true; // an empty folder
    std::vector<std::string> folders;
    do {
        if (attributes & 0x10)
            folders.push_back(folder + name + "\\");
        else
            ++*files;
    } while (it->Next(name, sizeof name, &attributes, &modified, &size, &second, &third));
    it->Release();
    for (const std::string& f : folders)
        if (!ListTree(image, f, files))
            return false;
    return true;
}

// Opens the image and lists every file of its first partition; fails unless at least `least`
// files were found.
int Browse(const char* image, std::uint64_t least) {
    EngineGlobals globals;
    std::uint32_t result = 0;
    IMGACCESS* access = OpenImageAccess(image, "", nullptr, &result);
    if (access == nullptr) {
        std::fprintf(stderr, "cannot open %s (%u)\n", image, result);
        return 1;
    }
    std::uint64_t files = 0;
    const bool ok = ListTree(access, "\\Partition0\\", &files);
    access->Release();
    std::printf("%llu files\n", static_cast<unsigned long long>(files));
    return ok && files >= least ? 0 : 1;
}

// Every figure once per round, the rounds one after the other, so that each tool meets the
// machine's load as the others do; the ratios are of the medians.
void Register() {
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    };
    for (int round = 0; round < Rounds(); ++round) {
        const std::string r = "/round:" + std::to_string(round);
        for (int i = 0; i < 5; ++i)
            timed(benchmark::RegisterBenchmark(
                ("BM_Write/" + std::string(kModes[i].name) + r).c_str(), BM_Write, i));
        for (int i = 0; i < 4; ++i)
            timed(benchmark::RegisterBenchmark(
                ("BM_Partclone/" + std::string(kPipes[i].name) + r).c_str(), BM_Partclone, i));
        for (int i = 0; i < 4; ++i)
            timed(benchmark::RegisterBenchmark(("BM_Restore/" + std::to_string(i) + r).c_str(),
                                               BM_Restore, i));
        for (int i = 0; i < 2; ++i)
            timed(benchmark::RegisterBenchmark(("BM_Browse/" + std::to_string(i) + r).c_str(),
                                               BM_Browse, i));
    }
    benchmark::RegisterBenchmark("BM_Ratios", BM_Ratios)->Iterations(1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--browse") == 0)
        return Browse(argv[2], std::strtoull(argv[3], nullptr, 10));
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
