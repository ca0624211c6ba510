// Engine start reads the labels of FAT partitions made by mkfs.fat and changed by mlabel.

#include "engine/Engine.h"
#include "engine/fs/FatFileSystem.h"
#include "tests/engine/fs/FatTestSupport.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(FatLabelPass, EngineStartReadsFatLabels) {
    const std::string dir = jttest::MakeTempDir("fatlabels");
    auto disk = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 12);
    auto parts = disk.Partition({{0x06, 3, true}, {0x0C, 8}});
    jtfix::FatOptions sixteen;
    sixteen.fatBits = 16;
    sixteen.label = "SIXTEEN";
    jtfix::MakeFat(jtfix::ExtentOf(disk, parts[0]), sixteen);
    jtfix::FatOptions thirtyTwo;
    thirtyTwo.fatBits = 32;
    thirtyTwo.label = "OLD32";
    auto where32 = jtfix::ExtentOf(disk, parts[1]);
    jtfix::MakeFat(where32, thirtyTwo);
    // mlabel replaces OLD32 after formatting, so the test passes only if the engine reports the
    // newer label and not the one given to mkfs.fat.
    jtfix::RequireTool({"mlabel", "-i", jtfix::MtoolsImage(where32), "::THIRTYTWO"},
                       jtfix::MtoolsOptions());

    jttest::UseMachineProfile(
        tabletest::ProfileText({{disk.Path(), true}}, jttest::MakeTempDir("drive_c")));
    {
        // The inner scope destroys the engine before the machine profile is switched back below.
        tabletest::Engine engine;
        ASSERT_EQ(enStartEngine(0), 0u);
        std::vector<std::string> labels;
        for (PARTITION_INFO* pi : tabletest::Pis(jtDiListHead())) {
            // Partition records of other kinds are skipped, which leaves one label for each
            // formatted volume, in list order.
            if (pi->ucFsKind == FSK_FAT || pi->ucFsKind == FSK_FAT32) {
                labels.push_back(pi->szLabel);
            }
        }
        ASSERT_EQ(labels.size(), 2u);
        // Only the first seven characters are compared, so anything after the name, such as
        // padding, does not matter.
        EXPECT_EQ(labels[0].substr(0, 7), "SIXTEEN");
        EXPECT_EQ(labels[1].substr(0, 9), "THIRTYTWO");
    }
    // Puts the default profile back, so that later tests in the process do not run against this
    // image.
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
