// The FAT file system over mkfs.fat volumes: opening through the factory, labels and serials as
// mkfs.fat, mlabel and minfo see them, the marker protocol of a FAT flush (interrupted by a
// failing disk between its passes, and run to its end) checked with sfdisk and fsck.fat.

#include "engine/fs/fat/FatFileSystem.h"

#include "engine/disk/DiskLayer.h"
#include "engine/fs/DirList.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "platform/DiskDouble.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using FatFs = fattest::FatVolumeOnDisk;

std::string Label(FILESYSTEM* fs, std::uint32_t length = 12) {
    std::vector<char> buffer(length, 'Z');
    EXPECT_EQ(fs->GetLabel(buffer.data(), length), 0u);
    return std::string(buffer.data());
}

// The type byte sfdisk reads for the n-th partition (1-based) of an image.
std::string SfdiskType(const std::string& image, int n) {
    auto r = jtfix::RequireTool({"sfdisk", "--dump", image});
    std::string text = r.out;
    std::size_t at = text.find("img" + std::to_string(n) + " :");
    if (at == std::string::npos) {
        return "missing:\n" + text;
    }
    std::size_t type = text.find("type=", at);
    return text.substr(type + 5, text.find_first_of(",\n", type) - type - 5);
}

TEST_F(FatFs, OpensThroughTheFactoryAndInitialisesOnce) {
    Build(16);
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    auto* fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
    ASSERT_NE(fat, nullptr);
    ASSERT_EQ(fat->InitIfNeeded(), 0u);
    FAT_BPB_INFO* first = fat->GetBpb();
    ASSERT_EQ(fat->InitIfNeeded(), 0u);
    EXPECT_EQ(fat->GetBpb(), first);
    EXPECT_TRUE(fat->IsInitialised());
    auto check = fattest::FsckVerbose(where_, dir_ + "/check.img");
    EXPECT_EQ(fat->GetBpb()->CountFreeClusters(), check.freeClusters);
    EXPECT_EQ(fat->CountUsedClusters(), check.clusters - check.freeClusters);
    std::uint32_t entries = 0;
    ASSERT_EQ(fat->CountRootEntries(&entries, false), 0u);
    EXPECT_EQ(entries, 4u); // label, A, C.TXT, D
    EXPECT_EQ(fat->UnInit(), 0u);
    EXPECT_FALSE(fat->IsInitialised());
    EXPECT_EQ(fat->GetBpb(), nullptr);
    CloseFileSystem(fs);
    EXPECT_EQ(pi_->pFileSystem, nullptr);
}

// FileMatch over a tree that mkfs.fat and mtools made: a folder's entries in their order, then
// the folders it holds, the one found last first; "." and ".." never; folders reported only
// when asked, whatever their names; each result the folder, a backslash and the name.
TEST_F(FatFs, FileMatchWalksTheTree) {
    Build(16);
    // Names are converted through the engine's code pages.
    ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    ASSERT_EQ(fs->Init(), 0u);
    struct Case {
        const char* pattern;
        std::uint32_t flags;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"\\*.TXT", FM_SEARCH_STANDARD, {"\\C.TXT"}},
        {"\\*.txt", FM_SUBDIRECTORIES, {"\\C.TXT", "\\A\\B.TXT"}},
        {"\\*.TXT",
         FM_SUBDIRECTORIES | FM_REPORT_DIRECTORIES,
         {"\\A", "\\C.TXT", "\\D", "\\A\\B.TXT"}},
        {"\\D\\F1*", FM_SEARCH_STANDARD, {"\\D\\F1", "\\D\\F10", "\\D\\F11"}},
        {"\\A\\", FM_SUBDIRECTORIES | FM_REPORT_DIRECTORIES, {"\\A\\B.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        DIRLIST list;
        ASSERT_EQ(fs->FileMatch(c.pattern, c.flags, &list), 0u);
        std::vector<std::string> found;
        for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
            char name[500] = {};
            std::uint32_t attributes = 0;
            ASSERT_EQ(list.GetEntry(i, name, sizeof name, &attributes), 0u);
            found.push_back(name);
            const bool folder = found.back() == "\\A" || found.back() == "\\D";
            EXPECT_EQ((attributes & 0x10) != 0, folder) << name;
        }
        EXPECT_EQ(found, c.found);
    }
    // Without a list the search still runs; a folder that is not there ends it with its error.
    EXPECT_EQ(fs->FileMatch("\\*.*", FM_SUBDIRECTORIES, nullptr), 0u);
    EXPECT_NE(fs->FileMatch("\\NONE\\*.*", FM_SEARCH_STANDARD, nullptr), 0u);
    CloseFileSystem(fs);
}

TEST_F(FatFs, CraftedBootSectorsAreRefused) {
    Build(16);
    auto boot = fattest::ReadSectors(where_, 0, 1);
    boot[13] = 0; // no sectors per cluster
    fattest::WriteSectors(where_, 0, boot);
    FAT_FILESYSTEM fs(pi_);
    EXPECT_EQ(fs.Init(), 102u);
    EXPECT_FALSE(fs.IsInitialised());
    char label[12];
    EXPECT_EQ(fatGetPartitionLabel(pi_, label, sizeof label), 102u);
}

TEST_F(FatFs, LabelsAndSerialsAsMkfsAndMlabelLeaveThem) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        TearDown();
        Build(bits, "MKFS LBL");
        char label[12];
        ASSERT_EQ(fatGetPartitionLabel(pi_, label, sizeof label), 0u);
        EXPECT_STREQ(label, "MKFS LBL   ");
        FAT_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.GetSerialNumber(), 0x4A540001u);
        EXPECT_EQ(Label(&fs, 5), "MKFS");

        jtfix::RequireTool({"mlabel", "-i", jtfix::MtoolsImage(where_), "::NEWER"},
                           jtfix::MtoolsOptions());
        EXPECT_EQ(Label(&fs), "NEWER      ");
        std::strcpy(pi_->szLabel, "NEWER");
        ASSERT_EQ(fs.LoadBootSector(nullptr), 0u);
        ASSERT_EQ(fs.SetSerialNumber(0x1234ABCD), 0u);
        EXPECT_EQ(fs.GetSerialNumber(), 0x1234ABCDu);
        EXPECT_EQ(pi_->ulSerial, 0x1234ABCDu);
        EXPECT_EQ(fattest::Minfo(where_)["serial number"], "1234ABCD");
        EXPECT_TRUE(jtfix::FsckFat(where_).Ok()) << jtfix::FsckFat(where_).Describe();
    }
    // Without a label entry the boot sector's field speaks.
    TearDown();
    Build(16, "");
    FAT_FILESYSTEM fs(pi_);
    EXPECT_EQ(Label(&fs), "NO NAME    ");
}

TEST_F(FatFs, CleanMarkedFlushLeavesFinalTypeNormalEntriesAndAVolumeFsckAccepts) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        TearDown();
        Build(bits);
        FAT_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        FAT_BPB_INFO* bpb = fs.GetBpb();
        // A new one-cluster chain, written under the marker protocol.
        const std::uint32_t c = bpb->FindFreeCluster(100);
        ASSERT_NE(c, 0u);
        bpb->SetNextCluster(c, fat::kEndOfChain, true);
        fs.SetMetadataChanging(true);
        ASSERT_EQ(fs.FlushFat(), 0u);
        EXPECT_FALSE(fs.TypeMarkerSet());
        // The partition sits below the CHS limit: 06 stays, FAT32 becomes 0B.
        EXPECT_EQ(SfdiskType(disk_->Path(), 2), bits == 32 ? "b" : "6");
        EXPECT_EQ(pi_->ucType, bits == 32 ? 0x0B : 0x06);
        auto fat = fattest::ReadSectors(where_, bpb->GetReservedSectors(), 1);
        if (bits == 32) {
            EXPECT_EQ(fat::Get32(&fat[0]), 0x0FFFFFF8u);
            EXPECT_EQ(fat::Get32(&fat[4]), 0x0FFFFFFFu);
        } else {
            EXPECT_EQ(fat::Get16(&fat[0]), 0xFFF8u);
            EXPECT_EQ(fat::Get16(&fat[2]), 0xFFFFu);
        }
        // fsck.fat finds the new chain lost and nothing else.
        auto lost = jtfix::FsckFat(where_);
        EXPECT_NE(lost.out.find("Reclaimed 1 unused cluster"), std::string::npos)
            << lost.Describe();
        bpb->SetNextCluster(c, 0, false);
        ASSERT_EQ(fs.FlushFat(), 0u);
        EXPECT_TRUE(jtfix::FsckFat(where_).Ok()) << jtfix::FsckFat(where_).Describe();
        // WriteFats writes whole copies; FAT32 mirrors again afterwards.
        ASSERT_EQ(fs.WriteFats(0), 0u);
        if (bits == 32) {
            EXPECT_EQ(fat::Get16(&fattest::ReadSectors(where_, 0, 1)[40]), 0u);
        }
        EXPECT_TRUE(jtfix::FsckFat(where_).Ok()) << jtfix::FsckFat(where_).Describe();
    }
}

TEST(FatFsMarker, AFailureBetweenThePassesLeavesTheMarksOnDisk) {
    // The volume is made on an image, then its system area is served by the disk double.
    const std::string dir = jttest::MakeTempDir("fatmark");
    auto image = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 4);
    auto parts = image.Partition({{0x06, 3}});
    auto where = jtfix::ExtentOf(image, parts[0]);
    jtfix::FatOptions options;
    options.fatBits = 16;
    options.sectorsPerCluster = 4;
    jtfix::MakeFat(where, options, {{"A.TXT", std::string(5000, 'a')}});

    disktest::Double d;
    d.disks->AddDisk(image.Sectors());
    d.disks->AddDrive('C', platform::DriveKind::Fixed, 0, where.start);
    auto mbr = fattest::ReadSectors(jtfix::WholeFile(image.Path()), 0, 1);
    d.disks->WriteSectors(0, 0, mbr.data(), 1);
    auto system = fattest::ReadSectors(where, 0, 600);
    d.disks->WriteSectors(0, where.start, system.data(), 600);
    disktest::EngineEnv env;
    env.UseRealReader();
    ASSERT_EQ(jtLibOpen(), 0u);
    PARTITION_INFO* pi = disktest::DiskAt(0)->pFirstPi;
    while (pi != nullptr && pi->StartSect != where.start) {
        pi = pi->next;
    }
    ASSERT_NE(pi, nullptr);
    {
        FAT_FILESYSTEM fs(pi);
        ASSERT_EQ(fs.Init(), 0u);
        fs.SetMetadataChanging(true);
        // Writes: the marker type, FAT copy 0, FAT copy 1; the fourth, the final type, fails.
        d.disks->FailCall(platform::JTVXD_CODE_WRITE, 4, platform::ERROR_WRITE_PROTECT);
        EXPECT_EQ(fs.FlushFat(), 49u);
        EXPECT_TRUE(fs.TypeMarkerSet());
        const std::uint32_t reserved = fs.GetBpb()->GetReservedSectors();
        const std::uint32_t spf = fs.GetBpb()->GetSectorsPerFat();
        for (std::uint32_t copy = 0; copy < 2; ++copy) {
            std::uint8_t fat[512];
            d.disks->ReadSectors(0, where.start + reserved + copy * spf, fat, 1);
            EXPECT_EQ(fat::Get16(&fat[0]), 1u) << copy;    // in progress, copies may differ
            EXPECT_EQ(fat::Get16(&fat[2]), 0x06u) << copy; // the former type
        }
    }
    std::uint8_t sector0[512];
    d.disks->ReadSectors(0, 0, sector0, 1);
    jtfix::WriteAt(image.Path(), 0, std::string(reinterpret_cast<char*>(sector0), 512));
    EXPECT_EQ(SfdiskType(image.Path(), 1), "3c");
}

TEST(FatFsHelpers, LogAndCylinderRounding) {
    EXPECT_EQ(fatLog2(1), 0u);
    EXPECT_EQ(fatLog2(64), 6u);
    EXPECT_EQ(fatLog2(65), 6u);
    DI di;
    di.usHeads = 255;
    di.usSectorsPerTrack = 63;
    struct Case {
        std::uint32_t sector;
        int mode;
        std::uint32_t result;
    };
    for (Case c : {Case{16065, 0, 16065}, Case{16066, 0, 16065}, Case{16066, 1, 32130},
                   Case{16065 + 8032, 2, 16065}, Case{16065 + 8033, 2, 32130}}) {
        EXPECT_EQ(RoundToCylinder(&di, c.sector, c.mode), c.result) << c.sector << " " << c.mode;
    }
}

} // namespace

namespace {

// The final type a marked flush gives, for partitions on a disk of the double.
TEST(FatFsMarker, FinalTypesFollowSizePlaceAndHiddenForm) {
    disktest::Double d;
    d.disks->AddDisk(20000000); // about 1245 cylinders: the CHS limit lies inside
    std::uint8_t mbr[512] = {};
    mbr[446 + 4] = 0x06;
    fat::Put32(&mbr[446 + 8], 63);
    fat::Put32(&mbr[446 + 12], 16002);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    d.disks->WriteSectors(0, 0, mbr, 1);
    d.disks->AddDrive('C', platform::DriveKind::Fixed, 0, 63);
    disktest::EngineEnv env;
    env.UseRealReader();
    ASSERT_EQ(jtLibOpen(), 0u);
    DI* di = disktest::DiskAt(0);
    const std::uint32_t chs = di->ulChsLimitSectors;
    struct Case {
        const char* what;
        std::uint8_t fatType, formerType;
        std::uint32_t start, total;
        std::uint16_t sectorsPerCluster;
        bool logical;
        std::uint8_t want;
    };
    const Case cases[] = {
        {"FAT12 primary beyond the CHS limit", 1, 0x01, chs - 100, 20000, 8, false, 0x0E},
        {"FAT12 below it", 1, 0x01, 63, 20000, 8, false, 0x01},
        {"FAT16 of 65535 sectors anywhere", 2, 0x06, chs - 100, 65535, 1, false, 0x04},
        {"FAT16 of 65536 sectors below the limit", 2, 0x06, 63, 65536, 1, false, 0x06},
        {"FAT16 of 65536 sectors beyond it", 2, 0x06, chs - 100, 65536, 1, false, 0x0E},
        {"hidden FAT16 become FAT32 below the limit", 3, 0x16, 63, 2000000, 8, false, 0x1B},
        {"FAT32 beyond the limit", 3, 0x0B, chs - 100, 2000000, 8, false, 0x0C},
        {"logical FAT16 beyond the limit", 2, 0x06, chs - 100, 200000, 4, true, 0x06},
        {"utility partition keeps its type", 2, 0x12, 63, 200000, 4, false, 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PARTITION_INFO* pi = nullptr;
        ASSERT_EQ(NewPi(di, 0, nullptr, false, c.start, c.total, c.formerType, 0, 0, 0, &pi), 0u);
        pi->ucFsKind = c.fatType == 3 ? FSK_FAT32 : FSK_FAT;
        if (c.logical) {
            pi->ulFlags |= PI_LOGICAL;
        }
        {
            FAT_FILESYSTEM fs(pi);
            FAT_BPB_INFO::Layout l;
            l.fatType = c.fatType;
            l.sectorsPerCluster = c.sectorsPerCluster;
            l.rootEntries = c.fatType == 3 ? 0 : 512;
            l.reservedSectors = c.fatType == 3 ? 32 : 1;
            l.totalSectors = c.total;
            l.sectorsPerFat = 1;
            auto bpb = std::make_unique<FAT_BPB_INFO>();
            bpb->SetLayout(l);
            ASSERT_EQ(fs.SetBpb(std::move(bpb)), 0u);
            ASSERT_EQ(fs.SetFinalPartitionType(), 0u);
        }
        d.disks->ReadSectors(0, 0, mbr, 1);
        EXPECT_EQ(mbr[446 + 4], c.want);
        EXPECT_EQ(pi->ucType, c.want);
        FreePi(pi);
    }
}

} // namespace
