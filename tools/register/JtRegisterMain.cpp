// jtregister: registers an installed folder as the Windows installer did: the install path under
// HKEY_LOCAL_MACHINE\<RegKey>\UserInfo ("Install Path", in Windows form through the drive map)
// and the definitions folder TRDefs in it. Run by scripts/install.sh after `cmake --install`.

#include "engine/support/ProductSettings.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/HostFs.h"
#include "platform/MachineProfile.h"
#include "platform/Registry.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Returns the exit code 1 instead of ending the process, so main can report and leave in one
// statement, `return Fail(...)`.
int Fail(const std::string& text) {
    std::fprintf(stderr, "jtregister: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The argc test comes first, so argv[1] is read only when exactly one argument was given.
    if (argc != 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
        // Requested help goes to stdout with exit code 0; a wrong argument count prints the same
        // text to stderr and exits with 1.
        std::fprintf(argc == 2 ? stdout : stderr,
                     "Usage: jtregister FOLDER\nRecords FOLDER, where the programs are installed, "
                     "as the suite's install path in the registry (HKLM.reg in $JT_REGISTRY).\n");
        return argc == 2 ? 0 : 1;
    }
    const std::string problem = platform::MachineProfileProblem();
    if (!problem.empty())
        return Fail(problem);
    std::error_code ec;
    // The error_code overloads report failure through ec instead of throwing, so a bad path ends
    // in the message below.
    const std::filesystem::path folder = std::filesystem::absolute(argv[1], ec);
    if (ec || !std::filesystem::is_directory(folder, ec))
        return Fail(std::string(argv[1]) + " is not a folder");
    // Normalizing resolves "." and ".." by text alone, without following symbolic links, and keeps
    // a trailing separator.
    const auto windows = platform::HostPathToWindows(folder.lexically_normal().string());
    if (!windows)
        return Fail(folder.string() + " lies on no drive of the machine profile");

    OpenProductSettings("jtregister");
    const std::string key = GetProductSettings().RegKey + "\\UserInfo";
    platform::HKEY handle = nullptr;
    std::uint32_t code = platform::Registry().RegCreateKeyEx(
        platform::HKEY_LOCAL_MACHINE, key.c_str(), platform::KEY_ALL_ACCESS, &handle, nullptr);
    if (code != 0)
        return Fail("cannot create HKEY_LOCAL_MACHINE\\" + key + ": error " + std::to_string(code));
    std::string path = *windows;
    // Drops trailing backslashes but stops at three characters, so "C:\Apps\" becomes "C:\Apps"
    // while the drive root "C:\" keeps its backslash.
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    // The size counts the terminating NUL that REG_SZ data includes: "C:\Apps" is passed as 8
    // bytes.
    code = platform::Registry().RegSetValueEx(handle, "Install Path", platform::REG_SZ,
                                              reinterpret_cast<const std::uint8_t*>(path.c_str()),
                                              static_cast<std::uint32_t>(path.size() + 1));
    // Closing before code is tested releases the key on the failure path too; code still holds the
    // result of the write.
    platform::Registry().RegCloseKey(handle);
    if (code != 0)
        return Fail("cannot write \"Install Path\": error " + std::to_string(code));
    // The front end and the scheduler keep their definitions there.
    const std::string definitions = path + "\\TRDefs";
    platform::Host().CreateDirectory(definitions.c_str());
    std::printf("Registered %s as HKEY_LOCAL_MACHINE\\%s \"Install Path\" = %s\n",
                folder.string().c_str(), key.c_str(), platform::Cp1252ToUtf8(path).c_str());
    return 0;
}
