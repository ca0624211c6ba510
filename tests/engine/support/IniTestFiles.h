#pragma once
// Host-side access to the test drive C: for checking what the INI code left on disk.

#include "platform/MachineProfile.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace initest {

// Other tests of the same executable change the profile, and a test may run more than once:
// each INI test starts with a profile whose C: is a new empty folder.
inline void UseFreshDriveC() {
    jttest::UseMachineProfile("[machine]\nfamily = auto\nadmin = yes\n[drive C]\nfolder = " +
                              jttest::MakeTempDir("drive_c") + "\n");
}

class WithFreshDriveC : public testing::Test {
protected:
    void SetUp() override { UseFreshDriveC(); }
};

inline std::string HostPath(const std::string& name) {
    return platform::Machine().Drive('C')->folder + "/" + name;
}
inline std::string WinPath(const std::string& name) {
    return "C:\\" + name;
}
inline void WriteHost(const std::string& name, const std::string& bytes) {
    std::ofstream(HostPath(name), std::ios::binary) << bytes;
}
inline std::string ReadHost(const std::string& name) {
    std::ifstream in(HostPath(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace initest
