// fdboot95: writes the carried boot sector to the floppy in A: or B:.

#include "boottools/FloppyBootWriter.h"
#include "platform/MachineProfile.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    platform::SetBuildFamily(platform::Family::Win9x);
    // A broken machine profile would show as a missing floppy: it is named first.
    if (const std::string problem = platform::MachineProfileProblem(); !problem.empty()) {
        std::cerr << "fdboot95: " << problem << "\n";
        return 1;
    }
    std::vector<std::string> args(argv, argv + argc);
    boottools::FloppyBootWriter writer(boottools::FloppyVariant::Fdboot95(), std::cout, std::cerr);
    return writer.Run(args);
}
