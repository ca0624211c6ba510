/*
 * Feeds arbitrary bytes to the machine profile parser and, when a profile comes back, walks its
 * disk paths and looks up one setting.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/MachineProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string err;
    auto p = platform::MachineProfile::Parse(
        std::string_view(reinterpret_cast<const char*>(data), size), &err);
    if (p) {
        for (const auto& d : p->disks)
            (void)d.path.size();
        (void)p->Get("test", "clock");
    }
    return 0;
}
