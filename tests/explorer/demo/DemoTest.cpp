// The main job end to end: the explorer's demonstration from a fresh folder, twice and without
// a display, as the run command starts it. The disk it makes is checked by the file systems'
// own tools and the picture of the main window is kept with the other screenshots.

#include "tests/fixtures/VolumeCheck.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

std::string HostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ExplorerDemo, MakesTheDiskThenReusesItAndSavesTheWindowOffscreen) {
    const std::string work = jttest::MakeTempDir("explorer-demo") + "/fresh";
    const std::string script = std::string(JT_SOURCE_DIR) + "/explorer/demo/run-demo.sh";
    // As the run command starts it: its own profile and registry, no display, no test mode.
    const std::string command =
        "env -u JT_MACHINE -u JT_REGISTRY -u JT_TEST -u DISPLAY -u WAYLAND_DISPLAY "
        "-u QT_QPA_PLATFORM -u JT_SCREENSHOT bash '" +
        script + "' '" + JT_BUILD_DIR + "' '" + work + "'";
    const std::string png = work + "/jtkova32.png";
    const std::string saved = "Saved a picture of the main window in " + png;

    std::string first;
    ASSERT_EQ(jttest::RunCommand(command, &first), 0) << first;
    EXPECT_NE(first.find("First run"), std::string::npos) << first;
    for (const char* name : {"AUTOEXEC.BAT", "DATOS.BIN", "Notas del proyecto.txt"})
        EXPECT_NE(first.find(name), std::string::npos) << name << "\n" << first;
    EXPECT_NE(first.find(saved), std::string::npos) << first;

    const std::string image = work + "/demo.jti";
    const auto written = std::filesystem::last_write_time(image);
    std::filesystem::remove(png);
    std::string second;
    ASSERT_EQ(jttest::RunCommand(command, &second), 0) << second;
    EXPECT_NE(second.find("Reusing the demo image"), std::string::npos) << second;
    EXPECT_NE(second.find(saved), std::string::npos) << second;
    EXPECT_EQ(std::filesystem::last_write_time(image), written);

    EXPECT_EQ(HostFile(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::filesystem::create_directories(jttest::TestOutputFolder());
    std::filesystem::copy_file(png,
                               jttest::TestOutputFolder() +
                                   "/ExplorerDemo.MakesTheDiskThenReusesItAndSavesTheWindowOff"
                                   "screen-main_window.png",
                               std::filesystem::copy_options::overwrite_existing);

    const jtfix::Extent fat{work + "/demo-disk.img", 2048, 32768};
    const jtfix::Extent ntfs{work + "/demo-disk.img", 34816, 61440};
    const jtfix::ToolResult fsck = jtfix::FsckFat(fat);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
    const jtfix::ToolResult ntfsCheck = jtfix::NtfsCheck(ntfs);
    EXPECT_TRUE(ntfsCheck.Ok()) << ntfsCheck.Describe();
    EXPECT_EQ(jtfix::FatRead(fat, "/AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    EXPECT_EQ(jtfix::NtfsRead(ntfs, "/Notas del proyecto.txt"), "Notes on the NTFS partition.\n");
}

} // namespace
