// The volume console copying a tree of 5,000 files (50 folders of 100, 1 to 16 KB each) out of a
// FAT16 image with Dup, one command per folder, against mcopy -s copying the same tree, in one
// run; BM_Ratios prints ours over mcopy's time. Goal: no slower than mcopy.

#include "bench/support/ToolRuns.h"
#include "tests/fixtures/Tool.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;

// Passed to each mtools command here, the setup calls as well as the timed mcopy, so mtools'
// sanity check of the image cannot refuse the volume in just one of them.
const jtfix::ToolOptions& Mtools() {
    static const jtfix::ToolOptions options{{}, {{"MTOOLS_SKIP_CHECK", "1"}}};
    return options;
}

// Pads to two digits, so folder 7 is D07 and the last is D49. The source tree, the script and the
// output folders all take their names from here and must agree.
std::string FolderName(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "D%02d", i);
    return name;
}

// Owns the temporary folder with the image, the script and both output trees. The text files are
// needed just to fill the image and are deleted before any timing.
struct Tree {
    std::string folder;
    double megabytes = 0;
    Tree() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/jt_console_bench.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        folder = tmpl;
        const std::string src = folder + "/src";
        // The fixed seed gives the same sizes and contents in each run, so times can be compared
        // between runs.
        std::mt19937 rng(5);
        std::uint64_t bytes = 0;
        for (int d = 0; d < kFolders; ++d) {
            fs::create_directories(src + "/" + FolderName(d));
            for (int f = 0; f < kFilesPerFolder; ++f) {
                // The remainder is 0 to 15359, so a file has 1024 to 16383 bytes.
                std::string text(1024 + rng() % (15 * 1024), ' ');
                for (char& c : text)
                    c = static_cast<char>('a' + rng() % 26);
                std::ofstream(src + "/" + FolderName(d) + "/F" + std::to_string(f) + ".TXT")
                    << text;
                bytes += text.size();
            }
        }
        megabytes = static_cast<double>(bytes) / (1 << 20);
        const std::string image = folder + "/vol.img";
        jtfix::RequireTool({"mkfs.fat", "-F", "16", "-C", image, "131072"});
        jtfix::RequireTool({"mcopy", "-s", "-i", image, src + "/", "::/"}, Mtools());
        // The recursive mcopy creates the folder under its host name, src; both timed commands
        // look for it as TREE.
        jtfix::RequireTool({"mmove", "-i", image, "::/src", "::/TREE"}, Mtools());
        fs::remove_all(src);
        // One Dup per folder into the matching host folder.
        std::ofstream script(folder + "/copy.bat");
        // The image name is relative, as are the out folders below, so the script works only when
        // started inside the temporary folder.
        script << "Mount vol.img\r\n";
        for (int d = 0; d < kFolders; ++d)
            script << "Dup \\\\.\\Mt0\\TREE\\" << FolderName(d) << "\\*.* out\\" << FolderName(d)
                   << "\r\n";
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Clears what an earlier run left and makes the 50 target folders ahead of the timing, so Dup
    // finds each destination in place.
    void FreshOutput(const std::string& name) const {
        fs::remove_all(folder + "/" + name);
        for (int d = 0; d < kFolders; ++d)
            fs::create_directories(folder + "/" + name + "/" + FolderName(d));
    }
};

const Tree& TheTree() {
    static const Tree t;
    return t;
}

void BM_ConsoleDup(benchmark::State& state) {
    const Tree& t = TheTree();
    t.FreshOutput("out");
    // Without a machine profile the console sees the host's root as Z: and starts in the
    // current folder.
    benchtools::Time(state, "console Dup",
                     {"env", "-u", "JT_MACHINE", "sh", "-c",
                      "cd '" + t.folder + "' && exec '" JT_MOUNTSHB "' Call copy.bat >/dev/null"},
                     "", t.megabytes);
    // Compares with mcopy's tree, which is there only if BM_Mcopy ran before. When a filter left
    // it out, diff fails too, but the exists test keeps that from counting as an error.
    auto check = jtfix::RunTool({"diff", "-r", "-q", t.folder + "/out", t.folder + "/outm"});
    if (fs::exists(t.folder + "/outm") && !check.Ok())
        state.SkipWithError(("copies differ: " + check.out).c_str());
}

void BM_Mcopy(benchmark::State& state) {
    const Tree& t = TheTree();
    // Emptied at the start and left in place at the end, because BM_ConsoleDup compares its own
    // copy with it.
    fs::remove_all(t.folder + "/outm");
    fs::create_directories(t.folder + "/outm");
    benchtools::Time(
        state, "mcopy -s",
        {"mcopy", "-s", "-n", "-i", t.folder + "/vol.img", "::/TREE/*", t.folder + "/outm/"}, "",
        t.megabytes, Mtools());
}

// Benchmarks run in the order they are registered: mcopy first, to leave the tree for the
// comparison, and the ratios last, when both times are recorded.
BENCHMARK(BM_Mcopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ConsoleDup)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
    }
    std::printf("\n%d files in %d folders; ratio = ours / theirs\n", kFolders * kFilesPerFolder,
                kFolders);
    // Both names must match those given to Time letter for letter; if either has no recorded run,
    // no line is printed.
    benchtools::PrintRatio("console Dup", "mcopy -s");
    std::fflush(stdout);
}
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace
