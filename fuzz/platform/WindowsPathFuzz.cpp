// Windows paths from users (command lines, definition files) through the full-path and drive
// split of the drive map, and host names through the code-page conversion.

#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/MachineProfile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("JT_TEST", "1", 1);
    std::string error;
    auto profile = platform::MachineProfile::Parse(
        "[drive C]\nfolder = /nonexistent/c\n[drive N]\ntype = network\n"
        "network = \\\\srv\\share\nfolder = /nonexistent/n\n",
        &error);
    platform::SetMachine(*profile);
    platform::SetCurrentDirectoryPath("C:\\WORK");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string full;
    std::uint32_t error = 0;
    if (platform::FullWindowsPath(text, &full, &error)) {
        if (full.size() >= platform::kMaxPath || full.find('/') != std::string::npos)
            std::abort();
        platform::WindowsPath split;
        if (platform::SplitWindowsPath(full, &split, &error)) {
            for (const auto& part : split.parts)
                if (part.empty() || part == "." || part == ".." ||
                    part.find('\\') != std::string::npos)
                    std::abort();
        }
    }
    // Every 1252 string survives the trip through UTF-8.
    bool lossy = false;
    std::string back = platform::Utf8ToCp1252(platform::Cp1252ToUtf8(text), &lossy);
    if (back != text || lossy)
        std::abort();
    platform::Utf8ToCp1252(text, &lossy);
    return 0;
}
