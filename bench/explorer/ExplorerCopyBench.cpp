// Copiar en la imagen of a FAT32 partition (made by mkfs.fat, filled by mcopy) into a new image
// and a restore of every file of the copy, in process through the explorer's own routines,
// against jtpartimage write and read of the same partition and cp and mcopy -s of the same bytes
// in the same run. JT_BENCH_EXPLORER_MB (default 1024) sizes the folder of large files; up to
// 10,000 small files come beside it. BM_Ratios prints ours over theirs.

#include "bench/support/ToolRuns.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "engine/support/FileSysExtender.h"
#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "explorer/imagecommands/CopyPartitionsRun.h"
#include "explorer/main/RestoreFiles.h"
#include "imagestore/ImageStoreExports.h"
#include "platform/MachineProfile.h"
#include "platform/gui/Prompter.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// MB here means 1,048,576 bytes, for the sizes made as well as for the rates reported.
constexpr std::uint64_t kMB = 1 << 20;
// The directory bit of a FAT attribute byte; RestoreTree tests it to tell folders from files.
constexpr std::uint32_t kDirectory = 0x10;

// Unset, non-numeric, zero and negative values all end in 1024, since atol gives 0 for text that
// is not a number.
std::uint64_t BenchMegabytes() {
    const char* text = std::getenv("JT_BENCH_EXPLORER_MB");
    const long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? static_cast<std::uint64_t>(n) : 1024;
}

// The engine singletons image access and the file systems report through.
struct EngineGlobals {
    // The constructor stores the addresses of these members in the engine's global pointers, so
    // the object must live as long as anything may use the engine. TheSetup allocates it with new
    // and keeps it to the end of the process.
    REBOOT_MANAGER reboot;
    JTERRORMGR errors{0xFFFFFFFFu, 128, 0xFFFFFFFFu};
    ENGINE_SWITCHES switches;
    platform::gui::ScriptedPrompter prompter;
    EngineGlobals() {
        RebootMgr = &reboot;
        ErrorMgr = &errors;
        g_EngineSwitches = &switches;
        switches.SetArguments({"Z:\\PROGRAMS\\JTKOVA32.EXE"});
        ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN);
        platform::gui::SetPrompter(&prompter);
    }
};

// Built once by TheSetup and read-only afterwards. The two sizes serve different rates: benchmarks
// that handle whole partitions or images divide by partitionMB, those that handle single files by
// filesMB.
struct Setup {
    std::string dir;    // the C: drive of the run
    std::string disk;   // the disk image with the FAT32 partition
    std::string tree;   // the files mcopy put on it
    std::string mtools; // the partition as mtools names it
    std::uint64_t files = 0;
    double filesMB = 0;     // bytes of the files
    double partitionMB = 0; // bytes of the partition's used blocks
    EngineGlobals* globals = nullptr;
};

// The error_code overload keeps a failed removal from throwing, which matters because this also
// runs from an exit handler. A folder that does not exist yet is no error.
void RemoveDir(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The exit handler takes no arguments, so the folder's name is kept here. It cannot come from
// TheSetup's static object: the handler is registered while that object is still being
// initialized, so at exit the object is destroyed before the handler runs.
std::string g_dir;
void RemoveAtExit() {
    RemoveDir(g_dir);
}

// Fills a file with pseudo-random words, 512 KiB at a time, so a 16 MB file takes 32 chunks. A
// whole chunk is drawn even for a 1 KB file, so each non-empty file advances the generator by a
// multiple of 65,536 words; changing the chunk size changes the content and sizes of the files
// made after it.
void WriteNoise(const std::string& path, std::uint64_t bytes, std::mt19937_64& rng) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> chunk(1 << 16);
    for (std::uint64_t left = bytes; left > 0;) {
        for (auto& w : chunk)
            w = rng();
        // The last chunk is cut to what is left, so the file gets exactly the requested length.
        const std::uint64_t n = std::min<std::uint64_t>(left, chunk.size() * 8);
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// The first benchmark to call this builds everything, and later calls return the same object. Each
// benchmark calls it before it starts its own clock, so the preparation stays out of the measured
// times.
const Setup& TheSetup() {
    static Setup s = [] {
        Setup out;
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/jt_explorer_bench.XXXXXX";
        // mkdtemp replaces the X's in place, so the string must be writable and holds the real
        // folder name afterwards.
        if (!mkdtemp(tmpl.data()))
            std::abort();
        g_dir = out.dir = tmpl;
        std::atexit(RemoveAtExit);
        const std::uint64_t mb = BenchMegabytes();
        // The files: a folder of mb MB in files of up to 16 MB, and up to 10,000 of 1-4 KB.
        out.tree = out.dir + "/tree";
        // The fixed seed gives the same file sizes and contents on every run with the same
        // JT_BENCH_EXPLORER_MB.
        std::mt19937_64 rng(7);
        std::uint64_t bytes = 0;
        fs::create_directories(out.tree + "/GRANDE");
        // The quarter limit gives small runs four large files too: 8 MB makes four of 2 MB, while
        // 1024 MB makes 64 of 16 MB.
        const std::uint64_t bigFile = std::min<std::uint64_t>(16 * kMB, mb * kMB / 4);
        for (std::uint64_t at = 0, i = 0; at < mb * kMB; at += bigFile, ++i) {
            // The last file takes the remainder: 100 MB makes six files of 16 MB and one of 4 MB.
            const std::uint64_t n = std::min(bigFile, mb * kMB - at);
            WriteNoise(out.tree + "/GRANDE/F" + std::to_string(i) + ".BIN", n, rng);
            bytes += n;
            ++out.files;
        }
        // Ten small files per MB, held between 100 and 10,000: 5 MB would give 50 and gets 100,
        // 1024 MB would give 10,240 and gets 10,000.
        const std::uint64_t small =
            std::min<std::uint64_t>(10000, std::max<std::uint64_t>(100, mb * 10));
        for (std::uint64_t i = 0; i < small; ++i) {
            // At most 500 files go into one folder, so file 1234 becomes MUCHOS/D2/A234.DAT.
            const std::string folder = out.tree + "/MUCHOS/D" + std::to_string(i / 500);
            fs::create_directories(folder);
            const std::uint64_t n = 1024 + rng() % 3072;
            WriteNoise(folder + "/A" + std::to_string(i % 500) + ".DAT", n, rng);
            bytes += n;
            ++out.files;
        }
        out.filesMB = static_cast<double>(bytes) / kMB;
        // A FAT32 partition with room for the files and their clusters.
        const std::uint64_t cylinders =
            (bytes + small * 4096 + 64 * kMB) * 5 / 4 / (255 * 63 * 512) + 2;
        // The size above allows each small file 4096 bytes beyond its data and adds 64 MB, then a
        // quarter more on top of the sum. It is divided by a cylinder of 255 * 63 * 512 =
        // 8,225,280 bytes; the final 2 makes up for the rounding down and for the cylinder that
        // the partition below leaves out.
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(out.dir + "/disk.img", cylinders);
        out.disk = disk.Path();
        const auto parts = disk.Partition({{0x0C, cylinders - 1}});
        const jtfix::Extent where = jtfix::ExtentOf(disk, parts[0]);
        jtfix::FatOptions fat;
        fat.fatBits = 32;
        jtfix::MakeFat(where, fat);
        out.mtools = jtfix::MtoolsImage(where);
        jtfix::RequireTool(
            {"mcopy", "-s", "-i", out.mtools, out.tree + "/GRANDE", out.tree + "/MUCHOS", "::/"},
            jtfix::MtoolsOptions());
        // This image is made once, outside any measurement, and is the common source of
        // BM_CopyToImage, BM_CpImage and BM_PartImageRead. The engine sees it as C:\origen.jti
        // through the profile written next.
        jtfix::RequireTool({JT_PARTIMAGE, "write", out.disk, out.dir + "/origen.jti"});
        // The run's own machine: C: is the folder, and nothing else.
        std::ofstream(out.dir + "/machine.ini")
            << "[machine]\nfamily = auto\nadmin = yes\n[drive C]\nfolder = " << out.dir << "\n";
        setenv("JT_MACHINE", (out.dir + "/machine.ini").c_str(), 1);
        platform::ReloadMachine();
        out.globals = new EngineGlobals;
        int err = 0;
        // If the image does not open or its partition cannot be selected, partitionMB stays 0 and
        // so do the rates computed from it. The product is taken in double from its first factor
        // on, so it cannot overflow an integer.
        if (PartStore* store = PartStoreOpenReadOnly("C:\\origen.jti", nullptr, &err)) {
            if (store->SelectPartition(0) == 0)
                out.partitionMB = static_cast<double>(store->GetPartUsedBlocks()) *
                                  store->GetPartSectorsPerBlock() * store->GetPartBytesPerSector() /
                                  kMB;
            store->Release();
        }
        return out;
    }();
    return s;
}

// The steady clock is not moved by adjustments of the system time during a run.
double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The measured time covers opening the source, copying and releasing the source, but not deleting
// an earlier copy. The resulting copia.jti stays on disk because BM_RestoreFiles reads it.
void BM_CopyToImage(benchmark::State& state) {
    const Setup& s = TheSetup();
    for (auto _ : state) {
        fs::remove(s.dir + "/copia.jti");
        const auto start = std::chrono::steady_clock::now();
        int err = 0;
        PartStore* source = PartStoreOpenReadOnly("C:\\origen.jti", nullptr, &err);
        if (source == nullptr) {
            state.SkipWithError("the source image does not open");
            return;
        }
        PartStore* target = nullptr;
        CopyRunSettings settings;
        settings.destination = "C:\\copia.jti";
        const CopyRunOutcome o = CopyPartitionsRun(target, source, {0}, settings, nullptr);
        // Released before the outcome is checked, so the failure path gives the source back too.
        source->Release();
        const double seconds = Seconds(start);
        if (o.result != 0) {
            state.SkipWithError(("copy failed: " + std::to_string(o.result)).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        benchtools::Runs()["copy to image"] = {seconds, benchtools::SizeOf(s.dir + "/copia.jti")};
    }
    state.counters["MB_per_s"] = benchmark::Counter(
        s.partitionMB * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PartImageWrite(benchmark::State& state) {
    const Setup& s = TheSetup();
    fs::remove(s.dir + "/jtpartimage.jti");
    benchtools::Time(state, "jtpartimage write",
                     {JT_PARTIMAGE, "write", s.disk, s.dir + "/jtpartimage.jti"},
                     s.dir + "/jtpartimage.jti", s.partitionMB);
}

// The rate is based on the partition's used blocks, not on the size of the image file, so that it
// compares with the rates of the two benchmarks above.
void BM_CpImage(benchmark::State& state) {
    const Setup& s = TheSetup();
    benchtools::Time(state, "cp image", {"cp", s.dir + "/origen.jti", s.dir + "/cp.jti"},
                     s.dir + "/cp.jti", s.partitionMB);
}

// Every file below `folder` of the image ("\Partition0\..." with no trailing separator) into
// the matching host folder; "" or what failed.
std::string RestoreTree(IMGACCESS* access, const std::string& folder, const std::string& dest,
                        RestoreRun& run, std::uint64_t* files) {
    // dest is a path on the profile's C: drive, hence the backslashes in the recursion below.
    if (!CreateDirectoryPath(dest))
        return "cannot create " + dest;
    char name[512];
    std::uint32_t attributes = 0;
    std::uint64_t modified = 0, size = 0, second = 0, third = 0;
    IMGACCESS_ITERATOR* it = access->FindFirst((folder + "\\").c_str(), name, sizeof name,
                                               &attributes, &modified, &size, &second, &third);
    // No first entry counts as an empty folder and not as a failure. Files missed this way show up
    // in the comparison at the end of BM_RestoreFiles.
    if (it == nullptr)
        return "";
    // Subfolders are only collected during the walk and entered after the iterator is released, so
    // the recursion holds one open iterator at a time, however deep the tree is.
    std::vector<std::string> folders;
    std::string failure;
    do {
        // Guarantees a terminated string even if a name fills the whole buffer.
        name[sizeof name - 1] = '\0';
        const std::string entry = name;
        // In a do-while loop, continue goes to the condition, so Next still advances past the
        // skipped entry.
        if (entry == "." || entry == "..")
            continue;
        if ((attributes & kDirectory) != 0) {
            folders.push_back(entry);
            continue;
        }
        // The 64-bit modification time is handed over as its low and high 32-bit halves.
        if (RestoreFile(access, folder + "\\", entry, dest, attributes,
                        static_cast<std::uint32_t>(modified),
                        static_cast<std::uint32_t>(modified >> 32), run) != kRestoreOk) {
            // The first failure ends the walk with break instead of a return, so that the iterator
            // is still released; the check in the loop below then keeps any subfolder from being
            // entered.
            failure = "cannot restore " + folder + "\\" + entry;
            break;
        }
        // Only restored files are counted, not folders, to match how TheSetup counts them.
        ++*files;
    } while (it->Next(name, sizeof name, &attributes, &modified, &size, &second, &third));
    it->Release();
    for (const std::string& sub : folders) {
        if (!failure.empty())
            break;
        failure = RestoreTree(access, folder + "\\" + sub, dest + "\\" + sub, run, files);
    }
    return failure;
}

// Needs the copy left by BM_CopyToImage and is skipped with an error when a filter has left that
// one out.
void BM_RestoreFiles(benchmark::State& state) {
    const Setup& s = TheSetup();
    if (!fs::exists(s.dir + "/copia.jti")) {
        state.SkipWithError("BM_CopyToImage made no copy");
        return;
    }
    std::uint64_t files = 0;
    for (auto _ : state) {
        RemoveDir(s.dir + "/restaurado");
        // Reset for each pass, so the count compared below is that of the last pass alone.
        files = 0;
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t result = 0;
        IMGACCESS* access = OpenImageAccess("C:\\copia.jti", "", nullptr, &result);
        if (access == nullptr) {
            state.SkipWithError(("the copy does not open: " + std::to_string(result)).c_str());
            return;
        }
        RestoreRun run;
        // Overwrite questions are answered here, so the run never waits for a user.
        run.ask = [](const std::string&, bool) { return OverwriteReply::Yes; };
        const std::string failure =
            RestoreTree(access, "\\Partition0", "C:\\restaurado", run, &files);
        access->Release();
        const double seconds = Seconds(start);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        benchtools::Runs()["restore files"] = {seconds, 0};
    }
    // Checked after the clock has stopped. diff also reports files present on one side only, and
    // the count must match the number of files generated.
    auto check = jtfix::RunTool({"diff", "-r", "-q", s.dir + "/restaurado", s.tree});
    if (!check.Ok() || files != s.files)
        state.SkipWithError(("restored files differ: " + check.out).c_str());
    const auto n = static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = benchmark::Counter(s.filesMB * n, benchmark::Counter::kIsRate);
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(files) * n, benchmark::Counter::kIsRate);
}

void BM_PartImageRead(benchmark::State& state) {
    const Setup& s = TheSetup();
    fs::remove(s.dir + "/particion.bin");
    benchtools::Time(state, "jtpartimage read",
                     {JT_PARTIMAGE, "read", s.dir + "/origen.jti", "0", s.dir + "/particion.bin"},
                     "", s.partitionMB);
}

void BM_CpTree(benchmark::State& state) {
    const Setup& s = TheSetup();
    // With the target already there, cp -r would put the tree inside it as cp_tree/tree.
    RemoveDir(s.dir + "/cp_tree");
    benchtools::Time(state, "cp -r", {"cp", "-r", s.tree, s.dir + "/cp_tree"}, "", s.filesMB);
}

void BM_Mcopy(benchmark::State& state) {
    const Setup& s = TheSetup();
    RemoveDir(s.dir + "/mcopy_tree");
    // mcopy needs an existing target folder when it copies several entries.
    fs::create_directories(s.dir + "/mcopy_tree");
    benchtools::Time(state, "mcopy -s",
                     {"mcopy", "-s", "-n", "-i", s.mtools, "::/*", s.dir + "/mcopy_tree/"}, "",
                     s.filesMB, jtfix::MtoolsOptions());
}

// Benchmarks run in the order they are registered, so the copy has to stay ahead of
// BM_RestoreFiles. UseManualTime makes the library report the seconds set by the benchmark instead
// of the loop's own time.
BENCHMARK(BM_CopyToImage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PartImageWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CpImage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RestoreFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PartImageRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Mcopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CpTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Ratios(benchmark::State& state) {
    // The empty loop completes the one iteration the library expects; the real work is the
    // printing after it.
    for (auto _ : state) {
    }
    const Setup& s = TheSetup();
    std::printf("\n%.0f MB of used blocks, %llu files of %.0f MB; ratio = ours / theirs\n",
                s.partitionMB, static_cast<unsigned long long>(s.files), s.filesMB);
    benchtools::PrintRatio("copy to image", "jtpartimage write");
    benchtools::PrintRatio("copy to image", "cp image");
    benchtools::PrintRatio("restore files", "mcopy -s");
    benchtools::PrintRatio("restore files", "cp -r");
    benchtools::PrintRatio("restore files", "jtpartimage read");
    std::fflush(stdout);
}
// Registered last, because it prints from the results that the earlier benchmarks stored under
// these names.
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace
