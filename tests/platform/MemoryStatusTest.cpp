/*
 * Checks the memory figures computed from Linux meminfo text, and that [test] keys in a profile
 * replace single figures while the others still come from the host.
 */
#include "platform/MemoryStatus.h"

#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryStatus, FromMeminfo) {
    auto s = platform::MemoryStatusFromMeminfo("MemTotal:        1000 kB\n"
                                               "MemFree:          100 kB\n"
                                               "MemAvailable:     250 kB\n"
                                               "SwapTotal:        400 kB\n"
                                               "SwapFree:         300 kB\n");
    // A meminfo kB is 1024 bytes.
    EXPECT_EQ(s.totalPhys, 1024000u);
    EXPECT_EQ(s.availPhys, 256000u);
    // The load is the share not available, (1000 - 250) / 1000; MemFree would give 90.
    EXPECT_EQ(s.memoryLoad, 75u);
    // Page file figures add memory and swap: 1000 + 400 in total, 250 + 300 available.
    EXPECT_EQ(s.totalPageFile, 1400u * 1024);
    EXPECT_EQ(s.availPageFile, 550u * 1024);
    // Older kernels without MemAvailable: the free memory.
    auto old = platform::MemoryStatusFromMeminfo("MemTotal: 1000 kB\nMemFree: 500 kB\n");
    EXPECT_EQ(old.memoryLoad, 50u);
    // With no total there is nothing to divide by, so the load is 0.
    EXPECT_EQ(platform::MemoryStatusFromMeminfo("").memoryLoad, 0u);
}

TEST(MemoryStatus, ProfileOverridesEachFigure) {
    jttest::UseMachineProfile(jttest::DefaultProfileText() +
                              "\n[test]\nmem_load = 40\nmem_avail_phys = 0x1000000\n");
    auto s = platform::QueryMemoryStatus();
    EXPECT_EQ(s.memoryLoad, 40u);
    EXPECT_EQ(s.availPhys, 0x1000000u);
    EXPECT_GT(s.totalPhys, 0u); // from the host
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
