#include "platform/DriveMap.h"

#include "platform/Win32Error.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using platform::FullWindowsPath;
using platform::HostPathToWindows;

TEST(DriveMap, FullWindowsPaths) {
    jttest::UseMachineProfile("[drive C]\nfolder = /tmp\n[drive D]\nfolder = /tmp\n");
    platform::SetCurrentDirectoryPath("C:\\WORK\\SUB");
    struct Case {
        const char* path;
        const char* full; // null: fails
    } cases[] = {
        {"C:\\a\\b", "C:\\a\\b"},
        {"c:/a/./b/../c", "C:\\a\\c"},
        {"C:\\..\\..\\x", "C:\\x"},
        {"file.txt", "C:\\WORK\\SUB\\file.txt"},
        {"..\\up", "C:\\WORK\\up"},
        {"\\rooted", "C:\\rooted"},
        {"c:rel", "C:\\WORK\\SUB\\rel"},
        {"d:rel", "D:\\rel"},
        {"D:", "D:\\"},
        {"C:.", "C:\\WORK\\SUB"},
        {"C:\\dir\\", "C:\\dir\\"},
        {".config\\x", "C:\\WORK\\SUB\\.config\\x"},
        {"\\\\.\\D:\\x", "D:\\x"},
        {"\\\\srv\\share\\a\\..\\b", "\\\\srv\\share\\b"},
        {"\\\\srv", nullptr},
        {"\\\\.\\PhysicalDrive0", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string full;
        std::uint32_t error = 0;
        bool ok = FullWindowsPath(c.path, &full, &error);
        EXPECT_EQ(ok, c.full != nullptr) << c.path;
        if (ok && c.full) {
            EXPECT_EQ(full, c.full) << c.path;
        }
    }
    std::string full;
    std::uint32_t error = 0;
    EXPECT_FALSE(FullWindowsPath("C:\\" + std::string(260, 'x'), &full, &error));
    EXPECT_EQ(error, platform::ERROR_FILENAME_EXCED_RANGE);
}

TEST(DriveMap, HostPathsByTheLongestDriveFolder) {
    std::string root = jttest::MakeTempDir("map");
    std::filesystem::create_directories(root + "/a/b/c");
    jttest::UseMachineProfile("[drive C]\nfolder = " + root + "/a\n[drive D]\nfolder = " + root +
                              "/a/b/\n[drive Z]\nfolder = /\n");
    EXPECT_EQ(HostPathToWindows(root + "/a/b/c/f.txt"), "D:\\c\\f.txt");
    EXPECT_EQ(HostPathToWindows(root + "/a/bb"), "C:\\bb") << "whole components only";
    EXPECT_EQ(HostPathToWindows(root + "/a"), "C:\\");
    EXPECT_EQ(HostPathToWindows(root + "/a/x/../b/caf\xc3\xa9"), "D:\\caf\xe9");
    EXPECT_EQ(HostPathToWindows("/etc/hosts"), "Z:\\etc\\hosts");

    jttest::UseMachineProfile("[drive C]\nfolder = " + root + "/a\n");
    std::filesystem::create_symlink(root + "/a/b", root + "/link");
    EXPECT_EQ(HostPathToWindows(root + "/link/c"), "C:\\b\\c") << "through a symbolic link";
    EXPECT_EQ(HostPathToWindows("/etc/hosts"), std::nullopt);
    EXPECT_EQ(platform::UserPathToWindows("C:\\x.jti"), "C:\\x.jti");
    EXPECT_EQ(platform::UserPathToWindows("\\\\srv\\s\\x.jti"), "\\\\srv\\s\\x.jti");
    EXPECT_EQ(platform::UserPathToWindows(root + "/a/img.jti"), "C:\\img.jti");
    EXPECT_EQ(platform::UserPathToWindows("/nowhere/img.jti"), "/nowhere/img.jti");
}

} // namespace
