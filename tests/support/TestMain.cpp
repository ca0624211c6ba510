#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TestEnv.h"

int main(int argc, char** argv) {
    // Set before anything reads the environment: the platform layer then refuses block devices
    // and restarts, so a test that forgets its profile cannot touch the host's disks.
    setenv("JT_TEST", "1", 1);
    const std::string& root = jttest::TempRoot();
    for (const char* dir : {"/drive_c", "/data", "/config", "/runtime", "/registry"})
        std::filesystem::create_directories(root + dir);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("JT_REGISTRY", (root + "/registry").c_str(), 1);
    jttest::UseMachineProfile(jttest::DefaultProfileText());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
