#pragma once
// Host-side access to the test drive C: for checking what the INI code left on disk.

#include "tests/support/TestEnv.h"

#include <fstream>
#include <iterator>
#include <string>

namespace initest {

inline std::string HostPath(const std::string& name) {
    return jttest::TempRoot() + "/drive_c/" + name;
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
