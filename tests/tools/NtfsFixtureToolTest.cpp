// jtntfsfix as ntfs-3g's own tools see its work: folders, a DOS name beside a long one, a sparse
// file and files fragmented past an attribute list, on a volume ntfsfix -n finds clean.

#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(NtfsFixtureTool, MakesWhatNtfscpCannot) {
    const std::string dir = jttest::MakeTempDir("ntfsfix");
    jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 5);
    auto parts = disk.Partition({{0x07, 4}});
    const jtfix::Extent where = jtfix::ExtentOf(disk, parts[0]);
    jtfix::NtfsOptions options;
    options.clusterSize = 4096;
    options.steps = {{"mkdir", "/DIR"},
                     {"write", "/DIR/Long_File_Name.txt", "5000", "3"},
                     {"dosname", "/DIR/Long_File_Name.txt", "LONGFI~1.TXT"},
                     {"sparse", "/SPARSE.BIN", "1000000", "4"},
                     {"many", "/F", "3", "10", "1"},
                     {"many", "/IMG_", "3", "10", "1", ".JPG", "5"},
                     {"fragment", "/FRAG1", "/FRAG2", "700", "5"}};
    jtfix::MakeNtfs(where, options);
    EXPECT_EQ(jtfix::NtfsList(where, "/DIR"), std::vector<std::string>{"Long_File_Name.txt"});
    jtfix::ToolResult dos = jtfix::NtfsTool(where, {"ntfsls", "-x", "-p", "/DIR", "{}"});
    EXPECT_NE(dos.out.find("LONGFI~1.TXT"), std::string::npos) << dos.Describe();
    EXPECT_EQ(jtfix::NtfsRead(where, "/DIR/Long_File_Name.txt").size(), 5000u);
    const std::string sparse = jtfix::NtfsRead(where, "/SPARSE.BIN");
    ASSERT_EQ(sparse.size(), 1000000u);
    EXPECT_EQ(sparse.substr(500000, 4096), std::string(4096, '\0'));
    EXPECT_EQ(jtfix::NtfsRead(where, "/F2").size(), 10u);
    EXPECT_EQ(jtfix::NtfsRead(where, "/IMG_00002.JPG").size(), 10u);
    // How many runs the files get depends on the library's allocator and the volume; here
    // they take turns on the clusters.
    jtfix::ToolResult frag = jtfix::NtfsTool(where, {"ntfscluster", "-F", "/FRAG1", "{}"});
    std::size_t runs = 0;
    for (std::size_t at = frag.out.find('\n'); at != std::string::npos;
         at = frag.out.find('\n', at + 1))
        ++runs;
    EXPECT_GT(runs, 100u) << frag.Describe();
    jtfix::ToolResult check = jtfix::NtfsCheck(where);
    EXPECT_TRUE(check.Ok()) << check.Describe();
}

} // namespace
