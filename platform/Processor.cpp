/*
 * Fills a ProcessorInfo from the machine profile when it sets cpuid, cpu_brand or cpu_vendor, and
 * otherwise from the CPUID instruction. The two sources are not mixed: a profile that gives just a
 * brand leaves the vendor empty and the numbers zero. Debug text takes a separate path, switched
 * by one environment variable.
 */
#include "platform/Processor.h"

#include "platform/MachineProfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {
namespace {

ProcessorInfo HostProcessor() {
    ProcessorInfo info;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return info;
    info.hasCpuid = true;
    char vendor[13] = {};
    // The twelve vendor characters come in the order EBX, EDX, ECX; the thirteenth byte stays zero
    // and ends the string.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    info.vendor = vendor;
    const unsigned highest = a;
    if (highest >= 1) {
        __get_cpuid(1, &a, &b, &c, &d);
        info.signature = a;
        info.features = d;
    }
    // Gives 0 when the extended range is not supported, so the brand is then skipped.
    unsigned highestExtended = __get_cpuid_max(0x80000000u, nullptr);
    if (highestExtended >= 0x80000004u) {
        char brand[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
            unsigned regs[4] = {a, b, c, d};
            std::memcpy(brand + leaf * 16, regs, 16);
        }
        info.hasBrand = true;
        info.brand = brand;
    }
#endif
    return info;
}

std::uint32_t Hex(const std::string& text) {
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

} // namespace

ProcessorInfo Processor() {
    const MachineProfile& m = Machine();
    auto cpuid = m.TestValue("cpuid");
    auto brand = m.TestValue("cpu_brand");
    auto vendor = m.TestValue("cpu_vendor");
    // cpu_signature or cpu_features alone do not switch away from the host's answers.
    if (!cpuid && !brand && !vendor)
        return HostProcessor();
    ProcessorInfo info;
    info.hasCpuid = !cpuid || (*cpuid != "no" && *cpuid != "0");
    if (!info.hasCpuid)
        return info;
    if (brand) {
        info.hasBrand = true;
        info.brand = brand->substr(0, 48);
    }
    info.vendor = vendor.value_or("").substr(0, 12);
    info.signature = Hex(m.TestValue("cpu_signature").value_or("0"));
    info.features = Hex(m.TestValue("cpu_features").value_or("0"));
    return info;
}

void OutputDebugString(const char* text) {
    // The environment is read once, at the first call; later changes to it have no effect.
    static const bool toStderr = [] {
        const char* v = std::getenv("JT_DEBUG_OUTPUT");
        return v != nullptr && std::strcmp(v, "stderr") == 0;
    }();
    if (toStderr && text != nullptr)
        std::fputs(text, stderr);
}

} // namespace platform
