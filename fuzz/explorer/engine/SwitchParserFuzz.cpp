// The explorer's switch parser over any command line: one argument per line of the input.

#include "engine/Engine.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "explorer/engine/EngineF6.h"
#include "explorer/engine/ExplorerEngineResource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSwitchNdbg = 0x20000010;
constexpr std::size_t kMaxArguments = 64;

// The static initialiser runs once per process and its result is kept, so after a failed start
// every later input returns at once.
bool Ready() {
    static const bool ready = [] {
        if (InitEngineGlobals(ExplorerEngineResourceData, ExplorerEngineResourceSize, 2, 2, 0) != 0)
            return false;
        for (std::uint32_t id : kExplorerSwitches)
            g_EngineSwitches->SetSupported(id, true);
        // No debug log for every run.
        g_EngineSwitches->Set(kSwitchNdbg);
        return true;
    }();
    return ready;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!Ready())
        return 0;
    // The program name takes the place of argv[0] and counts towards kMaxArguments, which leaves
    // 63 for the input.
    std::vector<std::string> args = {"C:\\JTKOVA32.EXE"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < kMaxArguments; ++i) {
        // An empty line becomes an empty argument, so "a\n\nb" gives "a", "" and "b". NUL bytes
        // are dropped, since they would cut the argument short once it is passed as a C string.
        if (data[i] == '\n') {
            args.push_back(current);
            current.clear();
        } else if (data[i] != 0) {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty() && args.size() < kMaxArguments)
        args.push_back(current);
    // The pointers are collected only when args is complete, because a growing vector may move its
    // strings and invalidate them.
    std::vector<const char*> texts;
    for (const auto& a : args)
        texts.push_back(a.c_str());
    std::uint32_t kind = 0;
    const std::string message =
        g_EngineSwitches->ParseCommandLine(static_cast<int>(texts.size()), texts.data(), &kind);
    // A zero kind has to come with an empty message; text without a kind is a parser failure.
    if (kind == 0 && !message.empty())
        __builtin_trap();
    return 0;
}
