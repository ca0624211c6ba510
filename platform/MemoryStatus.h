#pragma once
// The memory status that Windows reports (GlobalMemoryStatus): from /proc/meminfo, each figure
// overridable by the machine profile's [test] section:
//   mem_load, mem_total_phys, mem_avail_phys, mem_total_pagefile, mem_avail_pagefile
// (the load in percent, the others in bytes).

#include <cstdint>
#include <string_view>

namespace platform {

struct MemoryStatus {
    std::uint32_t memoryLoad = 0; // percent of physical memory in use
    std::uint64_t totalPhys = 0;
    std::uint64_t availPhys = 0;
    std::uint64_t totalPageFile = 0; // what can be committed: memory and swap
    std::uint64_t availPageFile = 0;
};

MemoryStatus QueryMemoryStatus();

// The figures of a /proc/meminfo text (exposed for tests).
MemoryStatus MemoryStatusFromMeminfo(std::string_view meminfo);

} // namespace platform
