// The boot-code templates and their insertion into mkfs.fat volumes: the layout of each
// template, the BPB kept as it was when the code is replaced, the NT loader's continuation
// sector, the boot-sector copy files, and the checks of fsck.fat and mtools afterwards.

#include "engine/fs/fat/FatBootCode.h"

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

bool Holds(const std::uint8_t* data, std::size_t length, const char* text) {
    const std::size_t n = std::strlen(text);
    for (std::size_t i = 0; i + n <= length; ++i) {
        if (std::memcmp(data + i, text, n) == 0) {
            return true;
        }
    }
    return false;
}

TEST(FatBootTemplates, LayoutOfEveryTemplate) {
    for (std::uint32_t loader : {kOsBootDos, kOsBootNt}) {
        const char* name = loader == kOsBootDos ? "IO      SYS" : "NTLDR      ";
        const std::uint8_t* t16 = FatBootTemplate(loader, false);
        ASSERT_NE(t16, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t16), 11),
                  std::string("\xEB\x3C\x90MSWIN4.0", 11));
        EXPECT_TRUE(Holds(t16, 512, name));
        EXPECT_EQ(t16[510], 0x55);
        EXPECT_EQ(t16[511], 0xAA);
        const std::uint8_t* t32 = FatBootTemplate(loader, true);
        ASSERT_NE(t32, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t32), 11),
                  std::string("\xEB\x58\x90MSWIN4.1", 11));
        EXPECT_TRUE(Holds(t32, 512, name));
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(t32[s * 512 + 510], 0x55) << s;
            EXPECT_EQ(t32[s * 512 + 511], 0xAA) << s;
        }
        EXPECT_EQ(std::memcmp(t32 + 512, "RRaA", 4), 0);
        EXPECT_EQ(std::memcmp(t32 + 512 + 484, "rrAa", 4), 0);
    }
    EXPECT_EQ(FatBootTemplate(2, false), nullptr);
    // The continuation: the FAT32 code of sector 2 in its first 328 bytes, zeros after.
    const std::uint8_t* c = FatNtContinuationSector();
    EXPECT_EQ(std::memcmp(c, FatBootTemplate(kOsBootNt, true) + 1024, kNtContinuationCode), 0);
    for (std::uint32_t i = kNtContinuationCode; i < 512; ++i) {
        ASSERT_EQ(c[i], 0) << i;
    }
}

using FatBootCode = fattest::FatVolumeOnDisk;

struct OpenFat {
    explicit OpenFat(PARTITION_INFO* pi) {
        // Paths are converted through the engine's code pages.
        EXPECT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
        EXPECT_EQ(OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
        EXPECT_NE(fat, nullptr);
        EXPECT_EQ(fat->Init(), 0u);
    }
    ~OpenFat() { CloseFileSystem(fs); }
    FILESYSTEM* fs = nullptr;
    FAT_FILESYSTEM* fat = nullptr;
};

TEST_F(FatBootCode, GetBootCodeCopiesTheTemplateOfTheVolumeType) {
    Build(32);
    OpenFat open(pi_);
    std::uint8_t buffer[1536] = {};
    EXPECT_EQ(GetBootCode(open.fat, nullptr, kOsBootDos), 4u);
    EXPECT_EQ(GetBootCode(open.fat, buffer, 2), 4u);
    ASSERT_EQ(GetBootCode(open.fat, buffer, kOsBootNt), 0u);
    EXPECT_EQ(std::memcmp(buffer, FatBootTemplate(kOsBootNt, true), 1536), 0);
}

TEST_F(FatBootCode, SectorsWithoutALoaderNameKeepTheirCode) {
    Build(16);
    const auto before = fattest::ReadSectors(where_, 0, 1);
    OpenFat open(pi_);
    ASSERT_EQ(ReplaceBootCode(open.fat), 0u);
    EXPECT_EQ(fattest::ReadSectors(where_, 0, 1), before);
}

// Puts a loader's name into the boot code area of sector 0, as its boot code would hold it.
void NameLoader(const jtfix::Extent& where, const char* name) {
    auto s = fattest::ReadSectors(where, 0, 1);
    std::memcpy(s.data() + 0x1A0, name, 11);
    fattest::WriteSectors(where, 0, s);
}

TEST_F(FatBootCode, Fat16CodeIsReplacedAndTheBpbKept) {
    Build(16);
    NameLoader(where_, "IO      SYS");
    const auto before = fattest::ReadSectors(where_, 0, 1);
    {
        OpenFat open(pi_);
        ASSERT_EQ(ReplaceBootCode(open.fat), 0u);
    }
    const auto after = fattest::ReadSectors(where_, 0, 1);
    const std::uint8_t* t = FatBootTemplate(kOsBootDos, false);
    EXPECT_EQ(std::memcmp(after.data(), t, 3), 0);
    EXPECT_EQ(std::memcmp(after.data() + 0x3E, t + 0x3E, 510 - 0x3E), 0);
    // The BPB as the volume had it: sizes, geometry, hidden sectors, serial and label.
    EXPECT_EQ(std::memcmp(after.data() + 11, before.data() + 11, 36 - 11), 0);
    EXPECT_EQ(std::memcmp(after.data() + 39, before.data() + 39, 62 - 39), 0);
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
    EXPECT_EQ(jtfix::FatRead(where_, "/C.TXT"), "ccc");
}

TEST_F(FatBootCode, Fat32NtLoaderGetsItsContinuationSector) {
    Build(32);
    NameLoader(where_, "NTLDR      ");
    const auto before = fattest::ReadSectors(where_, 0, 1);
    {
        OpenFat open(pi_);
        ASSERT_EQ(ReplaceBootCode(open.fat), 0u);
    }
    const auto after = fattest::ReadSectors(where_, 0, 3);
    const std::uint8_t* t = FatBootTemplate(kOsBootNt, true);
    EXPECT_EQ(std::memcmp(after.data() + 0x5A, t + 0x5A, 510 - 0x5A), 0);
    EXPECT_EQ(std::memcmp(after.data() + 1024, t + 1024, 512), 0);
    EXPECT_EQ(std::memcmp(after.data() + 11, before.data() + 11, 64 - 11), 0);
    EXPECT_EQ(std::memcmp(after.data() + 67, before.data() + 67, 90 - 67), 0);
    const auto continuation = fattest::ReadSectors(where_, kNtContinuationSector, 1);
    EXPECT_EQ(std::memcmp(continuation.data(), FatNtContinuationSector(), 512), 0);
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
    EXPECT_EQ(jtfix::FatRead(where_, "/A/B.TXT"), std::string(9000, 'x'));
}

// On FAT32 the backup boot sectors stay a copy of sectors 0 to 2 when the boot code is replaced
// and when the hidden-sector count is fixed: fsck.fat finds no difference between them, and
// minfo reads the partition's start as the hidden sectors.
TEST_F(FatBootCode, Fat32BackupBootSectorsFollowTheBootSectors) {
    Build(32);
    auto spoilHidden = [&] {
        for (std::uint32_t sector : {0u, 6u}) {
            auto s = fattest::ReadSectors(where_, sector, 1);
            fat::Put32(s.data() + 28, 1);
            fattest::WriteSectors(where_, sector, s);
        }
    };
    NameLoader(where_, "IO      SYS");
    spoilHidden();
    {
        OpenFat open(pi_);
        ASSERT_EQ(ReplaceBootCode(open.fat), 0u);
    }
    EXPECT_EQ(fattest::ReadSectors(where_, 6, 3), fattest::ReadSectors(where_, 0, 3));
    spoilHidden();
    {
        OpenFat open(pi_);
        ASSERT_EQ(open.fat->FixHiddenSectors(), 0u);
    }
    const auto boot = fattest::ReadSectors(where_, 0, 3);
    EXPECT_EQ(fat::Get32(boot.data() + 28), pi_->StartSect);
    EXPECT_EQ(fattest::ReadSectors(where_, 6, 3), boot);
    EXPECT_EQ(fattest::Minfo(where_)["hidden sectors"], std::to_string(pi_->StartSect));
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
    EXPECT_EQ(jtfix::FatRead(where_, "/A/B.TXT"), std::string(9000, 'x'));
}

// On FAT16 only sector 0 changes: a logical partition counts the track in front of it.
TEST_F(FatBootCode, HiddenSectorsOfAFat16Volume) {
    Build(16);
    const auto before = fattest::ReadSectors(where_, 1, 8);
    {
        OpenFat open(pi_);
        pi_->ulFlags |= PI_LOGICAL;
        ASSERT_EQ(open.fat->FixHiddenSectors(), 0u);
        pi_->ulFlags &= ~PI_LOGICAL;
        EXPECT_EQ(fat::Get32(fattest::ReadSectors(where_, 0, 1).data() + 28),
                  pi_->pDi->usSectorsPerTrack);
        ASSERT_EQ(open.fat->FixHiddenSectors(), 0u);
    }
    EXPECT_EQ(fat::Get32(fattest::ReadSectors(where_, 0, 1).data() + 28), pi_->StartSect);
    EXPECT_EQ(fattest::ReadSectors(where_, 1, 8), before);
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
}

TEST_F(FatBootCode, CopyFilesReceiveTheCurrentBpb) {
    Build(16);
    const std::string dos(512, 'd'), dat(1024, 't'), shortFile(100, 's');
    jtfix::PutFatFiles(
        where_,
        {{"BOOTSECT.DOS", dos}, {"$WIN_NT$.~BT/BOOTSECT.DAT", dat}, {"BOOTSECT.W40", shortFile}});
    {
        OpenFat open(pi_);
        ASSERT_EQ(UpdateBootSectorFiles(open.fat), 0u);
    }
    const auto boot = fattest::ReadSectors(where_, 0, 1);
    for (const auto& [path, original] : {std::pair<std::string, std::string>{"/BOOTSECT.DOS", dos},
                                         {"/$WIN_NT$.~BT/BOOTSECT.DAT", dat}}) {
        const std::string now = jtfix::FatRead(where_, path);
        ASSERT_EQ(now.size(), original.size()) << path;
        // The BPB fields from the bytes per sector to the label are the volume's own.
        EXPECT_EQ(now.substr(11, 25), std::string(boot.begin() + 11, boot.begin() + 36)) << path;
        EXPECT_EQ(now.substr(39, 11), std::string(boot.begin() + 39, boot.begin() + 50)) << path;
        EXPECT_EQ(now.substr(512), original.substr(512)) << path;
        EXPECT_EQ(now.substr(100, 300), original.substr(100, 300)) << path;
    }
    EXPECT_EQ(jtfix::FatRead(where_, "/BOOTSECT.W40"), shortFile);
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
}

TEST_F(FatBootCode, TheSavedFat16SectorComesBackWhenItsLoaderMatches) {
    Build(16);
    NameLoader(where_, "IO      SYS");
    auto own = fattest::ReadSectors(where_, 0, 1);
    std::memcpy(own.data() + 0x100, "OWN BOOT CODE", 13);
    fattest::WriteSectors(where_, 0, own);
    {
        OpenFat open(pi_);
        ASSERT_EQ(BackupBootSector(open.fat), 0u);
        std::uint8_t entry[32];
        ASSERT_EQ(open.fat->FindRootEntry("BOOTSECTF16", entry), 0u);
        EXPECT_EQ(entry[11], kBootSectorBackupAttributes);
    }
    const std::string saved = jtfix::FatRead(where_, "/BOOTSECT.F16");
    EXPECT_EQ(saved, std::string(own.begin(), own.end()));
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());

    // Another boot code of the same loader is replaced by the saved one, not the template.
    auto other = own;
    std::memcpy(other.data() + 0x100, "OTHER CODE!!!", 13);
    fattest::WriteSectors(where_, 0, other);
    {
        OpenFat open(pi_);
        ASSERT_EQ(ReplaceBootCode(open.fat), 0u);
    }
    auto after = fattest::ReadSectors(where_, 0, 1);
    EXPECT_EQ(std::memcmp(after.data() + 0x100, "OWN BOOT CODE", 13), 0);
    // A saved sector of another loader is not taken: the template is.
    NameLoader(where_, "NTLDR      ");
    {
        OpenFat open(pi_);
        ASSERT_EQ(ReplaceBootCode(open.fat), 0u);
    }
    after = fattest::ReadSectors(where_, 0, 1);
    const std::uint8_t* t = FatBootTemplate(kOsBootNt, false);
    EXPECT_EQ(std::memcmp(after.data() + 0x3E, t + 0x3E, 510 - 0x3E), 0);
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
}

} // namespace

namespace {

TEST_F(FatBootCode, NewGeometryIsWrittenWhateverTheSetupCopyOfTheBootSector) {
    // The setup program's copy is reached through the engine's FAT file class; a copy that
    // does not open is no error.
    Build(16);
    jtfix::PutFatFiles(where_, {{"$WIN_NT$.~BT/BOOTSECT.DAT", std::string(512, 'x')}});
    seam::TestAddPartition(pi_, {'*', 0, pi_->ucFsKind, pi_->ucType});
    {
        OpenFat open(pi_);
        ASSERT_EQ(open.fat->SetGeometry(128, 32), 0u);
    }
    seam::TestClearPartitions();
    const auto boot = fattest::ReadSectors(where_, 0, 1);
    EXPECT_EQ(boot[24], 32);
    EXPECT_EQ(boot[26], 128);
    const std::string copy = jtfix::FatRead(where_, "/$WIN_NT$.~BT/BOOTSECT.DAT");
    ASSERT_EQ(copy.size(), 512u);
    EXPECT_EQ(std::memcmp(copy.data(), boot.data(), 512), 0) << "the copy follows the sector";
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
}

} // namespace
