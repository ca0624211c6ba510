// Used-sector maps of the largest size a map can have (2^32 - 16 bits) holding a million runs:
// range sets, full scans for the next set and clear bits, and counts. Peak memory is reported
// as the process's maximum resident size.

#include "engine/fs/StateMap.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr std::uint32_t kBits = 4294967280u;
constexpr std::uint32_t kRuns = 1000000;

double PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);
}

// Runs spread evenly over the map, with lengths that vary so segments hold several runs.
void FillRuns(STATE_MAP& map) {
    std::uint32_t stride = kBits / kRuns;
    std::uint32_t x = 12345;
    for (std::uint32_t i = 0; i < kRuns; ++i) {
        x = x * 1103515245u + 12345u;
        map.SetRange(i * stride, 1 + (x >> 16) % (stride - 1));
    }
}

std::unique_ptr<STATE_MAP> BuiltMap() {
    auto map = std::make_unique<STATE_MAP>();
    if (map->Create(kBits, false) != 0)
        return nullptr;
    FillRuns(*map);
    return map;
}

void BM_RangeSet(benchmark::State& state) {
    for (auto _ : state) {
        STATE_MAP map;
        if (map.Create(kBits, false) != 0) {
            state.SkipWithError("create failed");
            return;
        }
        FillRuns(map);
        benchmark::DoNotOptimize(map.ValidBits());
    }
    state.SetItemsProcessed(state.iterations() * kRuns);
    state.counters["peak_KiB"] = PeakKiB();
}
BENCHMARK(BM_RangeSet)->Unit(benchmark::kMillisecond);

void BM_NextSetNextClearScan(benchmark::State& state) {
    auto map = BuiltMap();
    if (!map) {
        state.SkipWithError("create failed");
        return;
    }
    std::uint64_t runs = 0;
    for (auto _ : state) {
        runs = 0;
        std::uint32_t bit = map->GetNextSet(0);
        while (bit != kStateMapNone) {
            ++runs;
            std::uint32_t end = map->GetNextClear(bit);
            if (end == kStateMapNone)
                break;
            bit = map->GetNextSet(end);
        }
        benchmark::DoNotOptimize(runs);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * runs));
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["peak_KiB"] = PeakKiB();
}
BENCHMARK(BM_NextSetNextClearScan)->Unit(benchmark::kMillisecond);

void BM_SetCount(benchmark::State& state) {
    auto map = BuiltMap();
    if (!map) {
        state.SkipWithError("create failed");
        return;
    }
    for (auto _ : state) {
        // Part of a first and a last segment, whole segments between.
        benchmark::DoNotOptimize(map->GetSetCount(17, kBits - 17, 0xFFFFFFFFu));
        benchmark::DoNotOptimize(map->GetClearCount(17, kBits - 17, 0xFFFFFFFFu));
    }
    state.counters["peak_KiB"] = PeakKiB();
}
BENCHMARK(BM_SetCount)->Unit(benchmark::kMillisecond);

} // namespace
