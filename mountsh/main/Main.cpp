// mountshb and Mountsh: the same console, built twice; Mountsh reads input lines whole.

#include "mountsh/Console.h"
#include "mountsh/Interpreter.h"
#include "platform/ConsoleText.h"

#include <string>
#include <vector>

int main(int argc, char** argv, char** envp) {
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
