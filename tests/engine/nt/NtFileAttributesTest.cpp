// File attributes by path, and the debug log's close that clears read-only, hidden and system.

#include "engine/disk/DiskVariant.h"
#include "engine/nt/NtEngineServices.h"
#include "platform/HostFs.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Puts a log file with read-only, hidden, system and archive set in a host folder that stands for
// drive C, runs the debug log's closing step on it, and reads the attributes through the engine
// before and after. Null paths are tried last.
TEST(FileAttributes, TheDebugLogLosesReadOnlyHiddenAndSystem) {
    const std::string dir = jttest::MakeTempDir("attr");
    jttest::UseMachineProfile("[machine]\nfamily = nt\nversion = 5.1\n[drive C]\nfolder = " + dir +
                              "\ntype = fixed\n");
    std::ofstream(dir + "/JT_DEBUG.TXT") << "log\n";
    ASSERT_TRUE(platform::Host().SetFileAttributes("C:\\JT_DEBUG.TXT", 0x1 | 0x2 | 0x4 | 0x20));
    std::uint32_t attributes = 0;
    ASSERT_EQ(jtFileGetAttributes("C:\\JT_DEBUG.TXT", &attributes, nullptr, 0), 0u);
    EXPECT_EQ(attributes & 0x27, 0x27u);
    dlDebugLogClosing("C:\\JT_DEBUG.TXT");
    ASSERT_EQ(jtFileGetAttributes("C:\\JT_DEBUG.TXT", &attributes, nullptr, 0), 0u);
    // The mask 0x27 is 0x1 + 0x2 + 0x4 + 0x20: the first three must be gone and 0x20 must survive.
    EXPECT_EQ(attributes & 0x27, 0x20u);
    EXPECT_EQ(jtFileGetAttributes(nullptr, &attributes, nullptr, 0), 4u);
    EXPECT_EQ(jtFileSetAttributes(nullptr, 0, nullptr, 0), 4u);
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
