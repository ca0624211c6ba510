/*
 * Checks the translation between host paths and Windows drive paths in both directions, along with
 * the handling of paths a user types. A test first installs a machine profile that ties drive
 * letters to host folders, and the calls after it answer by that profile until another replaces
 * it. Relative paths depend on further shared state: the emulated current directory for Windows
 * forms, the current directory of the process for host forms. The expected values are literal
 * strings, so separators, letter case and the bytes of accented letters count.
 */
#include "platform/DriveMap.h"

#include "platform/HostFs.h"
#include "platform/Win32Error.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using platform::FullWindowsPath;
using platform::HostPathToWindows;

TEST(DriveMap, FullWindowsPaths) {
    jttest::UseMachineProfile("[drive C]\nfolder = /tmp\n[drive D]\nfolder = /tmp\n");
    // This folder is never created here, as the full path is worked out from the text alone. Only
    // C has a current folder, so c:rel lands in C:\WORK\SUB while d:rel starts at the root of D.
    // Surplus .. steps stop at the root, of a drive or of a network share.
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
    // 3 + 260 = 263 characters, over the Windows limit of 260 that includes the closing null.
    EXPECT_FALSE(FullWindowsPath("C:\\" + std::string(260, 'x'), &full, &error));
    EXPECT_EQ(error, platform::ERROR_FILENAME_EXCED_RANGE);
}

// The drive folders are nested on purpose: D lies inside C and both lie inside Z, so several
// drives match one path and the deepest must win.
TEST(DriveMap, HostPathsByTheLongestDriveFolder) {
    std::string root = jttest::MakeTempDir("map");
    std::filesystem::create_directories(root + "/a/b/c");
    jttest::UseMachineProfile("[drive C]\nfolder = " + root + "/a\n[drive D]\nfolder = " + root +
                              "/a/b/\n[drive Z]\nfolder = /\n");
    EXPECT_EQ(HostPathToWindows(root + "/a/b/c/f.txt"), "D:\\c\\f.txt");
    EXPECT_EQ(HostPathToWindows(root + "/a/bb"), "C:\\bb") << "whole components only";
    EXPECT_EQ(HostPathToWindows(root + "/a"), "C:\\");
    // The .. is resolved before a drive is chosen, although x does not exist; otherwise the path
    // would fall to C. The two UTF-8 bytes of the accented letter become the single byte E9.
    EXPECT_EQ(HostPathToWindows(root + "/a/x/../b/caf\xc3\xa9"), "D:\\caf\xe9");
    EXPECT_EQ(HostPathToWindows("/etc/hosts"), "Z:\\etc\\hosts");

    // Without drive Z a path outside the folder of C has no Windows form. HostPathToWindows then
    // returns nothing, while UserPathToWindows below hands the text back unchanged.
    jttest::UseMachineProfile("[drive C]\nfolder = " + root + "/a\n");
    std::filesystem::create_symlink(root + "/a/b", root + "/link");
    EXPECT_EQ(HostPathToWindows(root + "/link/c"), "C:\\b\\c") << "through a symbolic link";
    EXPECT_EQ(HostPathToWindows("/etc/hosts"), std::nullopt);
    EXPECT_EQ(platform::UserPathToWindows("C:\\x.jti"), "C:\\x.jti");
    EXPECT_EQ(platform::UserPathToWindows("\\\\srv\\s\\x.jti"), "\\\\srv\\s\\x.jti");
    EXPECT_EQ(platform::UserPathToWindows(root + "/a/img.jti"), "C:\\img.jti");
    EXPECT_EQ(platform::UserPathToWindows("/nowhere/img.jti"), "/nowhere/img.jti");
}

// What a window does with a typed or picked path: host forms through the map, Windows forms
// and bare names as they are, a host path outside every drive refused.
TEST(DriveMap, PathsTypedInAWindow) {
    std::string root = jttest::MakeTempDir("typed");
    std::filesystem::create_directories(root + "/a/b/sub");
    jttest::UseMachineProfile("[drive C]\nfolder = " + root + "/a\n[drive D]\nfolder = " + root +
                              "/a/b\n");
    const auto before = std::filesystem::current_path();
    // The case ./b/x.jti is resolved from here, to the folder of D. The setting belongs to the
    // whole process, so the old folder is put back at the end for the tests that follow.
    std::filesystem::current_path(root + "/a");
    struct Case {
        std::string typed;
        std::optional<std::string> driveForm;
    } cases[] = {
        {root + "/a/copias", "C:\\copias"},
        {root + "/a/b/sub/", "D:\\sub\\"},
        {root + "/a/b/caf\xc3\xa9.jti", "D:\\caf\xe9.jti"},
        {"./b/x.jti", "D:\\x.jti"},
        {"C:\\caf\xc3\xa9", "C:\\caf\xe9"},
        {"c:/x", "c:/x"},
        {"\\\\srv\\s\\x.jti", "\\\\srv\\s\\x.jti"},
        {"copia", "copia"},
        {"dir\\a.jti", "dir\\a.jti"},
        {"/srv/copias", std::nullopt},
        {root + "/fuera/x.jti", std::nullopt},
    };
    // The files need not exist: copias is never made and still maps. A closing slash survives as a
    // backslash, and Windows forms keep their slashes and case, as c:/x shows. Only the accented
    // letters are converted.
    for (const Case& c : cases)
        EXPECT_EQ(platform::UserPathToDriveForm(c.typed), c.driveForm) << c.typed;
    // The way back: the drive form names the same host file.
    std::string host;
    std::uint32_t error = 0;
    ASSERT_TRUE(platform::HostPathOf("D:\\sub\\x.jti", &host, &error));
    // Both sides are normalized, so a doubled separator or a dot step in the host path makes no
    // difference.
    EXPECT_EQ(std::filesystem::path(host).lexically_normal(),
              std::filesystem::path(root + "/a/b/sub/x.jti").lexically_normal());
    EXPECT_EQ(platform::OutsideDrivesText("/srv/caf\xc3\xa9"),
              "La ruta /srv/caf\xe9 no est\xe1 en ninguna unidad de este equipo.\nElija una "
              "carpeta o un archivo de una de sus unidades.");
    std::filesystem::current_path(before);
}

} // namespace
