/*
 * Turns the kernel's memory figures into the status a Windows program expects. QueryMemoryStatus
 * reads /proc/meminfo, has MemoryStatusFromMeminfo compute the figures, and then lays the
 * profile's test values over them one by one.
 */
#include "platform/MemoryStatus.h"

#include "platform/MachineProfile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace platform {
namespace {

// A missing, empty or malformed value gives nullopt, so the measured figure stays in force.
std::optional<std::uint64_t> TestFigure(std::string_view key) {
    auto v = Machine().TestValue(key);
    if (!v || v->empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v->c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || (*v)[0] == '-')
        return std::nullopt;
    return n;
}

} // namespace

MemoryStatus MemoryStatusFromMeminfo(std::string_view meminfo) {
    std::uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
    std::optional<std::uint64_t> available, freeMem;
    std::istringstream in{std::string(meminfo)};
    std::string key;
    std::uint64_t kb = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        // Lines without a number after the name are skipped; the unit behind the number is not
        // read.
        if (!(ls >> key >> kb))
            continue;
        std::uint64_t bytes = kb * 1024;
        if (key == "MemTotal:")
            total = bytes;
        else if (key == "MemAvailable:")
            available = bytes;
        else if (key == "MemFree:")
            freeMem = bytes;
        else if (key == "SwapTotal:")
            swapTotal = bytes;
        else if (key == "SwapFree:")
            swapFree = bytes;
    }
    // Kernels too old to report MemAvailable fall back to MemFree.
    avail = available ? *available : freeMem.value_or(0);
    // Keeps the unsigned subtraction below from wrapping.
    if (avail > total)
        avail = total;
    MemoryStatus s;
    s.totalPhys = total;
    s.availPhys = avail;
    // With 8000 kB in total and 2000 available the load is 75; a total of zero gives 0 instead of
    // a division by zero.
    s.memoryLoad = total ? static_cast<std::uint32_t>((total - avail) * 100 / total) : 0;
    s.totalPageFile = total + swapTotal;
    s.availPageFile = avail + swapFree;
    return s;
}

MemoryStatus QueryMemoryStatus() {
    std::ifstream in("/proc/meminfo");
    std::stringstream text;
    text << in.rdbuf();
    MemoryStatus s = MemoryStatusFromMeminfo(text.str());
    // Capped to fit 32 bits. The load is not recomputed when the sizes below are overridden.
    if (auto v = TestFigure("mem_load"))
        s.memoryLoad = static_cast<std::uint32_t>(*v > 0xFFFFFFFFu ? 0xFFFFFFFFu : *v);
    if (auto v = TestFigure("mem_total_phys"))
        s.totalPhys = *v;
    if (auto v = TestFigure("mem_avail_phys"))
        s.availPhys = *v;
    if (auto v = TestFigure("mem_total_pagefile"))
        s.totalPageFile = *v;
    if (auto v = TestFigure("mem_avail_pagefile"))
        s.availPageFile = *v;
    return s;
}

} // namespace platform
