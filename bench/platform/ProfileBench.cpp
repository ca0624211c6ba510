/*
 * Measures how fast MachineProfile::Parse reads a profile of one machine section and sixteen disk
 * sections, built before the loop so that only parsing is timed.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "platform/MachineProfile.h"

static void BM_ParseProfile(benchmark::State& state) {
    std::string text = "[machine]\nfamily = nt\n";
    for (int i = 0; i < 16; ++i)
        text += "[disk" + std::to_string(i) + "]\npath = /tmp/d" + std::to_string(i) + ".img\n";
    for (auto _ : state) {
        std::string err;
        benchmark::DoNotOptimize(platform::MachineProfile::Parse(text, &err));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseProfile);
