// jtboot32: makes a partition of the first disk the active one and restarts the computer.

#include "boottools/BootDriveAccess.h"
#include "boottools/BootSelector.h"
#include "platform/MachineProfile.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    platform::SetBuildFamily(platform::Family::Win9x);
    std::vector<std::string> args(argv, argv + argc);
    boottools::StdConsole con;
    auto drives = boottools::MakePlatformDriveAccess(con);
    boottools::BootSelector selector(con, *drives);
    return selector.Run(args);
}
