/*
 * Picks the first environment folder that is absolute, exists and lies on a mapped drive, and
 * copies its Windows form out.
 */
#include "platform/TempPath.h"

#include "platform/DriveMap.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace platform {

std::uint32_t GetTempPath(std::uint32_t length, char* buffer) {
    std::string folder;
    for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) {
        const char* value = std::getenv(variable);
        struct stat st {};
        if (value == nullptr || value[0] != '/' || ::stat(value, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (auto windows = HostPathToWindows(value)) {
            folder = *windows;
            break;
        }
    }
    if (folder.empty())
        folder = HostPathToWindows("/tmp").value_or(Machine().windows + "\\TEMP");
    if (folder.back() != '\\')
        folder += '\\';
    const auto n = static_cast<std::uint32_t>(folder.size());
    // n leaves out the terminator, so length must exceed it: "C:\TEMP\" has 8 characters and needs
    // 9. A smaller buffer stays untouched.
    if (buffer == nullptr || length <= n)
        return n + 1;
    std::memcpy(buffer, folder.c_str(), n + 1);
    return n;
}

} // namespace platform
