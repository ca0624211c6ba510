// Throughput of the engine's text services: code-page conversion and message formatting.

#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "engine/support/MessageTable.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

// Both conversion benchmarks call this before their timed loop. The load sits in the initialiser
// of a function-local static, so it runs on the first call and later calls cost next to nothing.
void Load() {
    static bool loaded = ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN);
    (void)loaded;
}

void BM_WinToUcs2(benchmark::State& state) {
    Load();
    std::string text(255, 'a');
    // Indices 0, 7, ... 252 give 37 non-ASCII bytes among the 255, so the conversion can't be
    // measured on plain ASCII alone.
    for (std::size_t i = 0; i < text.size(); i += 7)
        text[i] = '\xD1';
    // Room for 255 characters and a terminator. The size argument is in bytes, so sizeof out
    // passes 512 here, not 256.
    char16_t out[256];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            cpConvertString(CP_KIND_UCS2, out, CP_KIND_WIN, text.c_str(), sizeof out));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WinToUcs2);

void BM_Ucs2ToDos(benchmark::State& state) {
    Load();
    std::u16string text(255, u'a');
    for (std::size_t i = 0; i < text.size(); i += 5)
        text[i] = u'\u0141'; // needs its alternate form
    char out[256];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            cpConvertString(CP_KIND_DOS, out, CP_KIND_UCS2, text.c_str(), sizeof out));
    // The source holds two bytes per character, so one pass counts as 510 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_Ucs2ToDos);

void BM_FormatString(benchmark::State& state) {
    // Built once outside the loop, so the time covers FormatString alone.
    MESSAGE_TABLE table;
    const char* text = "%1 ha detectado un error %2 en la partición que se inicia en el sector %3 "
                       "del disco %4.\n\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(table.FormatString(text, "El programa", "110", "63", "1"));
}
BENCHMARK(BM_FormatString);

} // namespace
