// The interpreter's line handling: % expansion against the environment and batch arguments,
// then the split into tokens.

#include "mountsh/Interpreter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mountsh;
    // Set once per process and shared by all runs. LONG is far longer than its reference, so
    // expansion can outgrow the line, and PCT puts percent signs into the result.
    static bool once = [] {
        EnvSet("A", "value of a");
        EnvSet("LONG", "0123456789012345678901234567890123456789012345678901234567890123456789");
        EnvSet("PCT", "%A%%%");
        return true;
    }();
    (void)once;
    char line[kLineSize];
    // Longer input is cut to leave room for the terminator.
    std::size_t n = size < kLineSize - 1 ? size : kLineSize - 1;
    std::memcpy(line, data, n);
    line[n] = 0;
    ExpandLine(line, kLineSize);
    if (std::strlen(line) >= static_cast<std::size_t>(kLineSize))
        __builtin_trap();
    char* tokens[16] = {};
    int count = SplitLine(line, tokens);
    // At most 15 tokens may be reported for the 16 slots.
    if (count > 15)
        __builtin_trap();
    return 0;
}
