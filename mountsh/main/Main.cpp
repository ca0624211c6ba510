// mountshb and Mountsh: the same console, built twice; Mountsh reads input lines whole.

#include "mountsh/Console.h"
#include "mountsh/Interpreter.h"
#include "platform/ConsoleText.h"
#include "platform/MachineProfile.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv, char** envp) {
    // A broken machine profile would show as files and drives that cannot be found: it is
    // named first.
    if (const std::string problem = platform::MachineProfileProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "mountshb", problem.c_str());
        return 1;
    }
#ifdef JT_MOUNTSH_WHOLE_LINES
    mountsh::SetWholeLineMode(true);
#endif
    // Typed arguments arrive as UTF-8; the console works in the ANSI code page.
    std::vector<std::string> args(argv, argv + argc);
    std::vector<char*> pointers;
    for (std::string& a : args) {
        // -f takes a host path, which the drive map turns into Windows form itself.
        bool hostPath =
            a.size() > 1 && (a[0] == '-' || a[0] == '/') && (a[1] == 'f' || a[1] == 'F');
        if (!hostPath)
            a = platform::ConsoleInputToAnsi(a);
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    return mountsh::RunConsole(argc, pointers.data(), envp);
}
