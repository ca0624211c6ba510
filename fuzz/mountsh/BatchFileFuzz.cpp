// Batch files loaded and run by the console's interpreter: Call with arguments and %0-%9,
// Goto to labels, If on ERRORLEVEL and the environment, Set, Echo and Exit, nested levels.
// Input: up to three batch files separated by NUL bytes (C:\MAIN.BAT, C:\SUB.BAT, C:\LOOP.BAT);
// MAIN.BAT is called with two arguments. The run is bounded by a budget of lines, since a
// batch file may loop for ever by design. Only the commands above run: the file commands
// would reach the host.

#include "fuzz/support/FuzzEnv.h"
#include "mountsh/Interpreter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <strings.h>

namespace {

using namespace mountsh;

constexpr int kMaxLines = 3000;

bool Allowed(int count, char** tokens) {
    static const char* const kSafe[] = {"Call", "Echo", "Exit", "Goto", "If", "Rem", "Set", "Help"};
    const char* name = tokens[0];
    // If runs the command that follows its condition.
    if (strcasecmp(name, "If") == 0)
        return count < 5 || Allowed(count - 4, tokens + 4);
    // Call only reaches the batch files of the run (and a missing one).
    if (strcasecmp(name, "Call") == 0 && count > 1 &&
        (std::strstr(tokens[1], "..") || std::strncmp(tokens[1], "C:\\", 3) != 0))
        return false;
    for (const char* safe : kSafe)
        if (strcasecmp(name, safe) == 0)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = fuzzenv::UseTempDriveC();
    const char* names[] = {"MAIN.BAT", "SUB.BAT", "LOOP.BAT"};
    std::size_t at = 0;
    for (const char* name : names) {
        const void* nul = at < size ? std::memchr(data + at, 0, size - at) : nullptr;
        const std::size_t end = nul ? static_cast<const std::uint8_t*>(nul) - data : size;
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data + std::min(at, size)),
                   static_cast<std::streamsize>(end > at ? end - at : 0));
        at = end + 1;
    }
    EnvClear();
    EnvSet("ERRORLEVEL", "0");
    EnvSet("A", "value of a");
    char call[] = "Call", main[] = "C:\\MAIN.BAT", first[] = "first", second[] = "C:\\SUB.BAT";
    char* words[] = {call, main, first, second};
    DispatchCommand(4, words);
    char line[kLineSize];
    for (int lines = 0; TopInput() != nullptr && lines < kMaxLines; ++lines) {
        COMMAND_INPUT* top = TopInput();
        if (!top->ReadLine(line, kLineSize, WholeLineMode())) {
            delete top;
            continue;
        }
        if (std::strlen(line) >= static_cast<std::size_t>(kLineSize))
            __builtin_trap();
        ExpandLine(line, kLineSize);
        char* tokens[16] = {};
        const int count = SplitLine(line, tokens);
        if (count > 0 && Allowed(count, tokens))
            DispatchCommand(count, tokens);
    }
    AbortAllInput();
    return 0;
}
