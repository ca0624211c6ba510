// Files of a FAT partition without a drive letter through the engine's file access layer: the
// class the layer chooses, the partition held locked exactly while a file is bound (and left
// locked when someone else locked it first), and the answers that need no open file.

#include "engine/fs/JtFatFile.h"

#include "engine/DiskLayer.h"
#include "engine/Engine.h"
#include "engine/FileBase.h"
#include "engine/ServiceSeams.h"
#include "engine/fs/FatFileSystem.h"
#include "tests/engine/fs/usedmaps/FatVolumeFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

class FatFile : public usedmaps::FatVolume {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuildWith(16, {{"A.TXT", "alpha"}, {"D/B.TXT", "beta"}}, 4));
        seam::TestClearPartitions();
        seam::TestAddPartition(pi_, {'*', 0, pi_->ucFsKind, pi_->ucType});
    }
    void TearDown() override {
        seam::TestClearPartitions();
        usedmaps::FatVolume::TearDown();
    }
    bool Locked() const { return (pi_->ulFlags & PI_LOCKED) != 0; }

    // A file prepared by the access layer for a path of the volume.
    FileBasePtr Prepare(const char* path, std::uint32_t flags = JTF_PREPARE_ONLY | JTF_READ) {
        std::string work(path);
        FILE_BASE* file = nullptr;
        int usedHost = -1;
        EXPECT_EQ(InitFileAccess(&file, work.data(), flags, pi_, nullptr, 0, &usedHost), 0u);
        EXPECT_EQ(usedHost, 0);
        return FileBasePtr(file);
    }
};

TEST_F(FatFile, TheLayerBindsAndLocksThePartitionWhileTheFileLives) {
    ASSERT_FALSE(Locked());
    FileBasePtr file = Prepare("\\");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Kind(), JTF_KIND_FAT);
    auto* fat = dynamic_cast<JTFAT_FILE*>(file.get());
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(fat->BindCount(), 1);
    EXPECT_TRUE(Locked());
    ASSERT_NE(pi_->pFileSystem, nullptr);

    // The root answers directory and system without opening anything.
    std::uint32_t attributes = 0;
    EXPECT_EQ(file->GetAttributes(&attributes), 0u);
    EXPECT_EQ(attributes, 0x14u);
    EXPECT_EQ(fat->BindCount(), 1);

    // Operations on the open file need one.
    char buffer[8];
    std::uint32_t done = 0;
    std::uint64_t value = 0;
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &done), 4u);
    EXPECT_EQ(file->Write(buffer, sizeof buffer, &done), 4u);
    EXPECT_EQ(file->Seek(0, 0, JTF_SEEK_BEGIN), 4u);
    EXPECT_EQ(file->Size(&value), 4u);
    EXPECT_EQ(file->SetSize(0, 1), 4u);
    EXPECT_EQ(file->GetAttributes(nullptr), 4u);

    // A search pattern without a folder is refused and gives its binding back.
    JT_FIND_DATA found;
    EXPECT_EQ(file->FSFindFirst("PATTERN", &found), 4u);
    EXPECT_EQ(fat->BindCount(), 1);

    file.reset();
    EXPECT_FALSE(Locked());
    EXPECT_EQ(pi_->pFileSystem, nullptr);
}

TEST_F(FatFile, APartitionLockedElsewhereStaysLocked) {
    ASSERT_EQ(jtLogLock(handle_), 0u);
    {
        FileBasePtr file = Prepare("\\");
        ASSERT_NE(file, nullptr);
        std::uint32_t attributes = 0;
        EXPECT_EQ(file->GetAttributes(&attributes), 0u);
        EXPECT_EQ(attributes, 0x14u);
    }
    EXPECT_TRUE(Locked());
    ASSERT_EQ(jtLogUnlock(handle_, false), 0u);
    EXPECT_FALSE(Locked());
}

TEST_F(FatFile, AFailedOpenLeavesNothingBoundOrLocked) {
    for (std::uint32_t flags : {0x2u, 0x2u | 0x2000u, 0x6u}) { // read, text, two modes
        SCOPED_TRACE(flags);
        FILE_BASE* file = nullptr;
        EXPECT_NE(jtFileOpen(&file, "\\NOFILE.TXT", flags, pi_, nullptr, 0), 0u);
        EXPECT_EQ(file, nullptr);
        EXPECT_FALSE(Locked());
        EXPECT_EQ(pi_->pFileSystem, nullptr);
    }
    std::string work("\\A.TXT");
    FILE_BASE* file = nullptr;
    EXPECT_EQ(InitFileAccess(&file, work.data(), JTF_READ, pi_, "stream", 0, nullptr), 4u);
    EXPECT_EQ(file, nullptr);
}

TEST(FatFileEngineState, TheAccessLayerSeesTheEngineState) {
    seam::Test().engineState.reset();
    const std::uint32_t before = enGetEngineState();
    SetEngineState(2);
    EXPECT_EQ(seam::EngineState(), 2u);
    SetEngineState(0);
    EXPECT_EQ(seam::EngineState(), 0u);
    seam::Test().engineState = 1;
    EXPECT_EQ(seam::EngineState(), 1u);
    seam::Test().engineState.reset();
    SetEngineState(before);
}

} // namespace
