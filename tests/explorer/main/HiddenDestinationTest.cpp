// Restoring onto a FAT partition without a drive letter, through the hidden-partition extender:
// a folder made on the way, a folder tree and a replaced file equal the originals (mtools), no
// temporary file is left, and fsck.fat -n finds the volume clean afterwards.

#include "engine/support/FileSysExtender.h"
#include "explorer/engine/EngineF6.h"
#include "explorer/engine/HiddenPartitions.h"
#include "explorer/main/RestoreFiles.h"
#include "explorer/main/TMainForm.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/explorer/imageaccess/ImageAccessFixture.h"
#include "tests/explorer/main/OpenedImage.h"
#include "tests/fixtures/VolumeCheck.h"
#include "tests/support/TestEnv.h"

#include <QTreeWidget>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(HiddenDestination, AHiddenFatPartitionTakesRestoredFilesAndStaysClean) {
    // The image is made first, under the profile every test starts with.
    const std::string image = iatest::SharedImage("stored.jti", {});
    const std::string originals = iatest::SharedDisk().folder + "/tree16/root";
    const std::string dir = jttest::MakeTempDir("hidden_dest");
    jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(dir + "/d.img", 20);
    const auto parts = disk.Partition({{0x06, 4}, {0x06, 8}});
    const jtfix::Extent lettered = jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 1));
    const jtfix::Extent hidden = jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 2));
    jtfix::FatOptions c;
    c.fatBits = 16;
    jtfix::MakeFat(lettered, c, {{"ON_C.TXT", "c"}});
    jtfix::FatOptions o16;
    o16.fatBits = 16;
    o16.label = "OCULTA";
    jtfix::MakeFat(hidden, o16, {{"README.TXT", "antes"}});
    jttest::UseMachineProfile(
        tabletest::ProfileText({{disk.Path(), true}}, iatest::DriveC(),
                               "0 " + std::to_string(jtfix::FindPartition(parts, 1).start)));
    {
        EngineF6 engine;
        ASSERT_EQ(engine.Init(2, 2), 0u);
        ASSERT_EQ(engine.Start(0, nullptr), 0u);
        ASSERT_TRUE(RegisterHiddenPartitionExtender());
        OpenedImage opened(image);
        ASSERT_NE(opened.fat16, nullptr);
        KovaPrtFldr* datos = opened.Folder("Datos");
        ASSERT_NE(datos, nullptr);
        KovaPrtFile* readme = opened.Row("README.TXT");
        ASSERT_NE(readme, nullptr);

        const std::string root = "\\\\.\\disk1.part2";
        ASSERT_TRUE(CreateDirectoryPath(root + "\\SALVA\\DENTRO"));
        RestoreRun run;
        run.ask = [](const std::string&, bool) { return OverwriteReply::Yes; };
        EXPECT_EQ(RestoreFolder(datos, root + "\\SALVA\\DENTRO", run), kRestoreOk);
        // README.TXT is there already: replaced by the image's (read-only) one.
        EXPECT_EQ(RestorePartitionFile(readme, root, run), kRestoreOk);
        EXPECT_EQ(run.firstFailure, 0u);
        // The extender keeps no attributes or times of its own: the files are there all the same.
        EXPECT_TRUE(fsxExists((root + "\\README.TXT").c_str()));
        UnregisterHiddenPartitionExtender();
        engine.Stop();
    }
    jttest::UseMachineProfile(jttest::DefaultProfileText());
    const auto fsck = jtfix::FsckFat(hidden);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
    for (const char* file : {"Datos/GRANDE.BIN", "Datos/mixed Case.Dat"})
        EXPECT_TRUE(jtfix::FatRead(hidden, std::string("/SALVA/DENTRO/") + file) ==
                    jttest::ReadFileText(originals + "/" + file))
            << file;
    EXPECT_TRUE(jtfix::FatRead(hidden, "/README.TXT") ==
                jttest::ReadFileText(originals + "/README.TXT"));
    for (std::string name : jtfix::FatList(hidden, "/")) {
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        EXPECT_EQ(name.find("~JT"), std::string::npos) << name;
    }
}

// With hidden-partition access the window starts the engine, lists the partition without a
// letter under "Particiones ocultas" and lets go of it all at close.
TEST(HiddenDestination, HiddenAccessStartsTheEngineAndListsThePartition) {
    const std::string dir = jttest::MakeTempDir("hidden_window");
    jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(dir + "/d.img", 20);
    const auto parts = disk.Partition({{0x06, 4}, {0x06, 8}});
    jtfix::FatOptions c;
    c.fatBits = 16;
    jtfix::MakeFat(jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 1)), c, {{"ON_C.TXT", "c"}});
    jtfix::FatOptions o16;
    o16.fatBits = 16;
    o16.label = "OCULTA";
    jtfix::MakeFat(jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 2)), o16,
                   {{"README.TXT", "antes"}});
    jttest::UseMachineProfile(
        tabletest::ProfileText({{disk.Path(), true}}, iatest::DriveC(),
                               "0 " + std::to_string(jtfix::FindPartition(parts, 1).start)));
    const std::string registry = dir + "/registro";
    std::filesystem::create_directories(registry);
    setenv("JT_REGISTRY", registry.c_str(), 1);
    {
        MainFormStart start;
        start.regKey = "Software\\PruebaOcultas";
        start.hiddenAccess = true;
        start.args = {"C:\\programa\\jtkova32.exe"};
        TMainForm form(start);
        ASSERT_EQ(form.ExploreTree->topLevelItemCount(), 2);
        QTreeWidgetItem* hiddenRoot = form.ExploreTree->topLevelItem(1);
        EXPECT_EQ(hiddenRoot->text(0), "Particiones ocultas");
        ASSERT_GE(hiddenRoot->childCount(), 1);
        EXPECT_TRUE(hiddenRoot->child(0)->text(0).contains("disk1.part2"));
        EXPECT_TRUE(fsxExists("\\\\.\\disk1.part2\\README.TXT"));
        form.close();
        // The extender went with the window.
        EXPECT_FALSE(fsxExists("\\\\.\\disk1.part2\\README.TXT"));
    }
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
