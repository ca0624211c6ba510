#include "platform/RegistryHive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Whatever parses must write back as text that parses to the same text again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto hive = platform::RegistryHive::Parse(text, "HKEY_LOCAL_MACHINE", &error);
    if (!hive)
        return 0;
    std::string once = hive->Serialize();
    auto again = platform::RegistryHive::Parse(once, "HKEY_LOCAL_MACHINE", &error);
    if (!again || again->Serialize() != once)
        std::abort();
    return 0;
}
