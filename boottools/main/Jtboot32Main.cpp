// jtboot32: makes a partition of the first disk the active one and restarts the computer.

#include "boottools/BootDriveAccess.h"
#include "boottools/BootSelector.h"
#include "platform/ConsoleText.h"
#include "platform/MachineProfile.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    platform::SetBuildFamily(platform::Family::Win9x);
    // Typed arguments (a volume label) arrive as UTF-8; the program works in the ANSI code page.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(platform::ConsoleInputToAnsi(argv[i]));
    boottools::StdConsole con;
    auto drives = boottools::MakePlatformDriveAccess(con);
    boottools::BootSelector selector(con, *drives);
    return selector.Run(args);
}
