// The explorer's NTFS file class on a partition without a drive letter: chosen by the explorer's
// file access, attached once, attributes in the host's bits, and files and folders made through
// it as ntfs-3g's tools see them.

#include "explorer/engine/ExplorerNtfsFile.h"

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/files/FileBase.h"
#include "explorer/engine/EngineF6.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Works on files and folders of an NTFS partition through the engine and then checks the result
// with outside tools. The fixture builds a disk with a FAT16 and an NTFS partition, starts the
// engine and finds the second partition's record by its start sector. Open passes that record to
// jtFileOpen and hands back an owning pointer, so files left open go away with their scope.
// Results on disk are compared only after the engine has stopped.
class ExplorerNtfsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = jttest::MakeTempDir("ntfsfile");
        disk_ =
            std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(dir + "/d.img", 10));
        parts_ = disk_->Partition({{0x06, 4}, {0x07, 5}});
        where_ = jtfix::ExtentOf(*disk_, jtfix::FindPartition(parts_, 2));
        jtfix::FatOptions c;
        c.fatBits = 16;
        jtfix::MakeFat(jtfix::ExtentOf(*disk_, jtfix::FindPartition(parts_, 1)), c, {});
        jtfix::NtfsOptions n;
        n.steps = {{"mkdir", "/CARPETA"}};
        jtfix::MakeNtfs(where_, n, {{"NOTA.TXT", "hola ntfs"}});
        jttest::UseMachineProfile(
            tabletest::ProfileText({{disk_->Path(), true}}, jttest::MakeTempDir("drive_c"),
                                   "0 " + std::to_string(jtfix::FindPartition(parts_, 1).start)));
        ASSERT_EQ(engine_.Init(2, 2), 0u);
        ASSERT_EQ(engine_.Start(0, nullptr), 0u);
        DI* di = nullptr;
        ASSERT_EQ(enGetDiskList(&di), 0u);
        for (PARTITION_INFO* pi : tabletest::Pis(di))
            if (pi->StartSect == where_.start)
                pi_ = pi;
        ASSERT_NE(pi_, nullptr);
    }
    void TearDown() override { engine_.Stop(); }
    // The expected code is a parameter so that refused opens can go through here too; on a code
    // other than 0 callers don't use the pointer.
    FileBasePtr Open(const char* path, std::uint32_t flags, std::uint32_t expected = 0) {
        FILE_BASE* file = nullptr;
        EXPECT_EQ(jtFileOpen(&file, path, flags, pi_, nullptr, 0), expected) << path;
        return FileBasePtr(file);
    }

    EngineF6 engine_;
    std::unique_ptr<jtfix::DiskImage> disk_;
    std::vector<jtfix::PartitionInfo> parts_;
    jtfix::Extent where_;
    PARTITION_INFO* pi_ = nullptr;
};

TEST_F(ExplorerNtfsFileTest, FilesAreReadWithTheHostsAttributeBits) {
    FileBasePtr file = Open("\\NOTA.TXT", JTF_READ);
    ASSERT_NE(file, nullptr);
    auto* ntfs = dynamic_cast<explorer::JTNTFS_FILE*>(file.get());
    ASSERT_NE(ntfs, nullptr);
    char text[32] = {};
    std::uint32_t done = 0;
    // The buffer asks for 32 bytes and the file has 9. The read answers 305, yet the nine bytes
    // and their count are valid.
    EXPECT_EQ(jtFileRead(file.get(), text, sizeof text, &done), 305u);
    EXPECT_EQ(std::string(text, done), "hola ntfs");
    // Attached once by the open; a second attach is refused.
    EXPECT_EQ(file->InitFileSystem(), 4u);
    std::uint32_t attributes = 0;
    ASSERT_EQ(file->GetAttributes(&attributes), 0u);
    EXPECT_EQ(attributes, 0x20u) << "archive, as ntfscp leaves it; no engine-only bits";
    std::uint64_t creation = 0, access = 0, write = 0, change = 0;
    EXPECT_EQ(file->GetDateTime(&creation, &access, &write, &change), 0u);
    EXPECT_NE(write, 0u);
    // Closing takes the raw pointer, so release() gives up ownership first; otherwise the file
    // would be disposed of twice.
    EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);

    // Without an attached file system the queries answer 4.
    explorer::JTNTFS_FILE loose;
    // Init by itself attaches no file system, unlike the open above, so each call below is
    // refused.
    ASSERT_EQ(loose.Init("\\NOTA.TXT", JTF_READ, pi_, nullptr), 0u);
    EXPECT_EQ(loose.GetAttributes(&attributes), 4u);
    EXPECT_EQ(loose.GetDateTime(&creation, &access, &write, &change), 4u);
    EXPECT_EQ(loose.SetDateTime(0, 0, 0, 0, 0, 0, 0, 0), 4u);
    EXPECT_EQ(loose.SetAttributes(0), 4u);
    EXPECT_EQ(loose.CreateDir(), 4u);
    EXPECT_EQ(loose.RemoveDir(), 4u);

    // A folder: the directory bit, and a search on the attached file system.
    FileBasePtr folder = Open("\\CARPETA", JTF_PREPARE_ONLY | JTF_READ);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->GetAttributes(&attributes), 0u);
    // The archive bit may be set or not, so it is masked out; the directory bit must be the only
    // other one.
    EXPECT_EQ(attributes & ~0x20u, 0x10u);
    JT_FIND_DATA found;
    // The pattern counts from the root of the partition and not from the folder that was opened,
    // so CARPETA itself is among the results.
    ASSERT_EQ(folder->FSFindFirst("\\*.*", &found), 0u);
    std::vector<std::string> names{found.name};
    while (folder->FSFindNext(&found) == 0)
        names.push_back(found.name);
    folder->FSFindClose();
    // Sorting makes the comparison independent of the order in which the search returns names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CARPETA", "NOTA.TXT"}));
}

TEST_F(ExplorerNtfsFileTest, FilesAndFoldersMadeThroughItAsTheToolsSeeThem) {
    {
        // The block ends the first file's life before the same name is opened again below.
        FileBasePtr file = Open("\\CARPETA\\NUEVO.TXT", JTF_CREATE_NEW);
        ASSERT_NE(file, nullptr);
        std::uint32_t done = 0;
        ASSERT_EQ(jtFileWrite(file.get(), "contenido", 9, &done), 0u);
        EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);
    }
    // A second creation under the same name is refused with 300, and the content check at the end
    // shows that the first file survived it.
    Open("\\CARPETA\\NUEVO.TXT", JTF_CREATE_NEW, 300);
    {
        // A prepare-only open works for a path that doesn't exist yet, which is what making a
        // folder needs.
        FileBasePtr dir = Open("\\SUB", JTF_PREPARE_ONLY | JTF_READ);
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(dir->CreateDir(), 0u);
        // The same object may be used again: the folder now exists, so the second attempt gives
        // 300.
        EXPECT_EQ(dir->CreateDir(), 300u);
        FileBasePtr full = Open("\\CARPETA", JTF_PREPARE_ONLY | JTF_READ);
        // The folder holds the file made in the first block, so removal is refused with 314;
        // without that block the result would differ.
        EXPECT_EQ(full->RemoveDir(), 314u);
    }
    // The files above have left their scopes by now, so none is still open when the engine stops
    // and the tools read the partition.
    engine_.Stop();
    EXPECT_EQ(jtfix::NtfsRead(where_, "/CARPETA/NUEVO.TXT"), "contenido");
    EXPECT_EQ(jtfix::NtfsList(where_, "/"),
              (std::vector<std::string>{"CARPETA/", "NOTA.TXT", "SUB/"}));
    // Correct names and content don't prove a sound volume, so its structures are checked as well.
    auto check = jtfix::NtfsCheck(where_);
    EXPECT_TRUE(check.Ok()) << check.Describe();
}

} // namespace
