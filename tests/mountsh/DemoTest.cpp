// The main job end to end: the demonstration script from a fresh folder, twice, as the run
// command starts it; the image it leaves is checked by fsck.fat and mtools.

#include "tests/fixtures/VolumeCheck.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

std::string HostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct DemoRun {
    int status = -1;
    std::string output;
};

TEST(Demo, CreatesThenShowsAnImageThatTheToolsAccept) {
    const std::string work = jttest::MakeTempDir("demo") + "/fresh";
    const std::string script = std::string(JT_SOURCE_DIR) + "/mountsh/demo/run-demo.sh";
    // As the run command starts it: the host's own drive map, not the test's profile.
    const std::string command =
        "env -u JT_MACHINE bash '" + script + "' '" + JT_BUILD_DIR + "' '" + work + "'";
    DemoRun first, second;
    first.status = jttest::RunCommand(command, &first.output);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("Image.img is missing"), std::string::npos) << first.output;
    for (const char* name : {"README.TXT", "PATTERN.BIN"})
        EXPECT_NE(first.output.find(name), std::string::npos) << name << "\n" << first.output;

    second.status = jttest::RunCommand(command, &second.output);
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.output.find("Image.img is missing"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("PATTERN.BIN"), std::string::npos) << second.output;

    const jtfix::Extent image = jtfix::WholeFile(work + "/Image.img");
    EXPECT_EQ(image.Bytes(), 1474560u);
    const jtfix::ToolResult fsck = jtfix::FsckFat(image);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
    EXPECT_EQ(jtfix::FatList(image, "/DEMO"),
              (std::vector<std::string>{"README.TXT", "PATTERN.BIN"}));
    EXPECT_EQ(jtfix::FatRead(image, "/DEMO/README.TXT"),
              HostFile(std::string(JT_SOURCE_DIR) + "/mountsh/demo/readme.txt"));
    EXPECT_EQ(jtfix::FatRead(image, "/DEMO/PATTERN.BIN").size(), 100000u);
}

} // namespace
