// Imaging a FAT32 partition side by side with partclone and the common compressors, in one run:
//
//   BM_Write/<mode>        jtpartimage write of the disk in each compression mode
//   BM_Partclone/<pipe>    partclone.fat -c of the same partition, stored or piped through
//                          gzip -1, pigz -1 (every core and one core) and zstd -1
//   BM_Restore/<which>     jtpartimage read of the deflate-1 and stored images, against
//                          partclone.fat -r of its stored image and gzip -dc | partclone.fat -r
//   BM_Ratios              prints each of ours over the tool it is measured against, and the
//                          sizes of the images
//
// The disk is 1 GiB with one FAT32 partition holding JT_BENCH_IMAGE_MB (324) MB of files, half
// text, half random bytes, built once with mkfs.fat and mcopy in $TMPDIR (about three times that
// size is needed there; removed at the end). Goals: deflate-1 at least twice as fast as
// partclone | gzip -1 with an image no larger; stored within 1.25 of partclone.fat -c.

#include "bench/support/ToolRuns.h"
#include "tests/fixtures/Tool.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDiskBytes = 1ull << 30;
constexpr std::uint64_t kPartStart = 1ull << 20;
constexpr std::uint64_t kFileBytes = 8ull << 20;

std::uint64_t UsedBytes() {
    const char* mb = std::getenv("JT_BENCH_IMAGE_MB");
    return (mb ? std::strtoull(mb, nullptr, 10) : 324) << 20;
}

struct Volume {
    std::string folder, disk, part;
    Volume() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/jt_image_bench.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        folder = tmpl;
        disk = folder + "/disk.img";
        part = folder + "/part.img";
        std::ofstream(folder + "/machine.ini")
            << "[machine]\nfamily = auto\n[drive C]\nfolder = " << folder << "\n";
        setenv("JT_MACHINE", (folder + "/machine.ini").c_str(), 1);
        Build();
    }
    ~Volume() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    void Build() const {
        jtfix::RequireTool({"truncate", "-s", std::to_string(kDiskBytes - kPartStart), part});
        jtfix::RequireTool({"mkfs.fat", "-F", "32", "-n", "BENCH", part});
        // Half text (words of a small vocabulary), half random bytes, in files of 8 MB.
        const std::string src = folder + "/src";
        fs::create_directories(src);
        static const char* const kWords[] = {
            "imagen", "disco",  "particion", "sector", "cluster", "archivo", "the",    "of",
            "volume", "backup", "restore",   "table",  "and",     "data",    "system", "block"};
        std::mt19937_64 rng(11);
        std::vector<char> buf(kFileBytes);
        const std::uint64_t files = std::max<std::uint64_t>(2, UsedBytes() / kFileBytes);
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
            std::ofstream(src + "/F" + std::to_string(i) + ".BIN", std::ios::binary)
                .write(buf.data(), static_cast<std::streamsize>(buf.size()));
        }
        std::vector<std::string> copy{"mcopy", "-i", part};
        for (std::uint64_t i = 0; i < files; ++i)
            copy.push_back(src + "/F" + std::to_string(i) + ".BIN");
        copy.push_back("::/");
        jtfix::RequireTool(copy, {{}, {{"MTOOLS_SKIP_CHECK", "1"}}});
        fs::remove_all(src);
        jtfix::RequireTool({"truncate", "-s", std::to_string(kDiskBytes), disk});
        jtfix::RequireTool({"sfdisk", "-q", disk},
                           {std::to_string(kPartStart / 512) + ",,c\n", {}});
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
    benchtools::Time(state, name, argv, output.empty() ? "" : TheVolume().folder + "/" + output,
                     static_cast<double>(UsedBytes()) / (1 << 20));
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

void BM_Write(benchmark::State& state) {
    const Mode& m = kModes[state.range(0)];
    const Volume& v = TheVolume();
    std::string out = std::string("jt_") + m.name + ".jti";
    fs::remove(v.folder + "/" + out);
    Time(state, std::string("write ") + m.name,
         {JT_PARTIMAGE, "write", v.disk, v.folder + "/" + out, "--flags", m.flags}, out);
}
BENCHMARK(BM_Write)->DenseRange(0, 4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

struct Pipe {
    const char* name;
    const char* line; // after partclone's output to stdout
    const char* output;
};
constexpr Pipe kPipes[] = {
    {"stored", "", "pc.img"},
    {"gzip-1", "| gzip -1 > pc.gz", "pc.gz"},
    {"gzip-5", "| gzip -5 > pc5.gz", "pc5.gz"},
    {"pigz-1", "| pigz -1 > pc.pz", "pc.pz"},
    {"pigz-1-p1", "| pigz -1 -p1 > pc1.pz", "pc1.pz"},
    {"zstd-1", "| zstd -1 -q > pc.zst", "pc.zst"},
};

void BM_Partclone(benchmark::State& state) {
    const Pipe& p = kPipes[state.range(0)];
    std::string line = std::string("partclone.fat -c -s part.img -o ") +
                       (p.line[0] ? std::string("- 2>/dev/null ") + p.line
                                  : std::string("pc.img >/dev/null 2>&1"));
    fs::remove(TheVolume().folder + "/" + p.output);
    Time(state, std::string("partclone ") + p.name, Shell(line), p.output);
}
BENCHMARK(BM_Partclone)->DenseRange(0, 5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Restore(benchmark::State& state) {
    const Volume& v = TheVolume();
    static const char* const kNames[] = {"jt deflate1", "jt stored", "partclone -r",
                                         "gzip -dc | partclone -r"};
    const int which = static_cast<int>(state.range(0));
    std::vector<std::string> argv;
    const std::string out = v.folder + "/restored.img";
    fs::remove(out);
    if (which < 2)
        argv = {JT_PARTIMAGE, "read",
                v.folder + (which == 0 ? "/jt_deflate1.jti" : "/jt_stored.jti"), "0", out};
    else if (which == 2)
        argv = Shell("partclone.fat -r -s pc.img -W -O restored.img >/dev/null 2>&1");
    else
        argv = Shell("gzip -dc pc.gz | partclone.fat -r -s - -W -O restored.img >/dev/null 2>&1");
    Time(state, std::string("restore ") + kNames[which], argv, "");
}
BENCHMARK(BM_Restore)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
    }
    auto ratio = benchtools::PrintRatio;
    std::printf("\n%llu MB used on a 1 GiB FAT32 partition; ratio = ours / theirs\n",
                static_cast<unsigned long long>(UsedBytes() >> 20));
    ratio("write deflate1", "partclone gzip-1");
    ratio("write deflate1", "partclone pigz-1");
    ratio("write deflate1", "partclone pigz-1-p1");
    ratio("write deflate5", "partclone gzip-5");
    ratio("write lzs", "partclone zstd-1");
    ratio("write lz", "partclone zstd-1");
    ratio("write stored", "partclone stored");
    ratio("restore jt deflate1", "restore gzip -dc | partclone -r");
    ratio("restore jt stored", "restore partclone -r");
    std::fflush(stdout);
}
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace
