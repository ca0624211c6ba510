#pragma once
// What the processor says about itself through CPUID. The machine profile's [test] keys
// cpuid (yes/no), cpu_brand, cpu_vendor, cpu_signature and cpu_features (hexadecimal) stand in
// for the real answers, so that logs that name the processor can be compared byte for byte.

#include <cstdint>
#include <string>

namespace platform {

struct ProcessorInfo {
    bool hasCpuid = false;
    bool hasBrand = false;       // the extended leaves 0x80000002..4 exist
    std::string brand;           // up to 48 characters
    std::string vendor;          // 12 characters
    std::uint32_t signature = 0; // leaf 1 EAX
    std::uint32_t features = 0;  // leaf 1 EDX
};

ProcessorInfo Processor();

// OutputDebugString: nothing, or the standard error stream when JT_DEBUG_OUTPUT is "stderr".
void OutputDebugString(const char* text);

} // namespace platform
