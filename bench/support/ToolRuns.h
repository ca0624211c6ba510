#pragma once
// Times outside commands for the side-by-side benchmarks: wall time, the processor time of the
// command's processes and threads, the peak memory of its largest process (GNU time's %M) and
// the size of what it wrote; a closing benchmark prints ours over theirs.

#include "tests/fixtures/Tool.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace benchtools {

struct Run {
    double seconds = 0; // the median of the rounds run so far
    std::uint64_t bytes = 0;
    std::uint64_t peakKB = 0; // 0: not known; the most of the rounds
    std::vector<double> rounds = {};
};

inline std::map<std::string, Run>& Runs() {
    static std::map<std::string, Run> runs;
    return runs;
}

inline double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline std::uint64_t SizeOf(const std::string& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

// Runs argv once per iteration under the name; output (a path, or empty) is what it writes.
// processedMB gives the MB_per_s counter.
inline void Time(benchmark::State& state, const std::string& name,
                 const std::vector<std::string>& argv, const std::string& output,
                 double processedMB, const jtfix::ToolOptions& options = {}) {
    double cpu = 0;
    // GNU time reports the largest resident size among the command and what it waited for.
    const std::string timeTool = jtfix::FindTool("time");
    const std::string peakFile =
        std::filesystem::temp_directory_path() / ("jt_bench_peak." + std::to_string(getpid()));
    std::vector<std::string> timed = argv;
    if (!timeTool.empty())
        timed.insert(timed.begin(), {timeTool, "-q", "-f", "%M", "-o", peakFile});
    for (auto _ : state) {
        double before = ChildrenCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        auto r = jtfix::RunTool(timed, options);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = ChildrenCpuSeconds() - before;
        if (!r.Ok()) {
            state.SkipWithError(r.Describe().c_str());
            return;
        }
        state.SetIterationTime(s);
        std::uint64_t peak = 0;
        if (!timeTool.empty())
            std::ifstream(peakFile) >> peak;
        Run& run = Runs()[name];
        run.rounds.push_back(s);
        std::vector<double> sorted = run.rounds;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        run.seconds = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        run.bytes = output.empty() ? 0 : SizeOf(output);
        run.peakKB = std::max(run.peakKB, peak);
    }
    std::error_code ec;
    std::filesystem::remove(peakFile, ec);
    state.counters["MB_per_s"] = benchmark::Counter(
        processedMB * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Processor time of the command (all its processes and threads) over its wall time.
    state.counters["cores_used"] = cpu / std::max(1e-9, Runs()[name].rounds.back());
    if (!output.empty())
        state.counters["output_MB"] = static_cast<double>(SizeOf(output)) / (1 << 20);
    if (Runs()[name].peakKB)
        state.counters["peak_MB"] = static_cast<double>(Runs()[name].peakKB) / 1024;
}

// One line of the closing table: ours over theirs in time and, when both wrote, in size.
inline void PrintRatio(const char* ours, const char* theirs) {
    auto& r = Runs();
    if (!r.count(ours) || !r.count(theirs) || r[theirs].seconds <= 0)
        return;
    std::printf("%-26s %7.2fs %5.0fMB   %-32s %7.2fs %5.0fMB   time ratio %.2f", ours,
                r[ours].seconds, static_cast<double>(r[ours].peakKB) / 1024, theirs,
                r[theirs].seconds, static_cast<double>(r[theirs].peakKB) / 1024,
                r[ours].seconds / r[theirs].seconds);
    if (r[ours].bytes && r[theirs].bytes)
        std::printf("   size ratio %.3f",
                    static_cast<double>(r[ours].bytes) / static_cast<double>(r[theirs].bytes));
    std::printf("\n");
}

} // namespace benchtools
