// Entry and list checks, type names, size texts, the partition report and the operation bits.

#include "engine/partitions/PartitionChecks.h"

#include "engine/partitions/LiloMap.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/services/PartitionLog.h"
#include "tests/engine/partitions/PartLogCapture.h"
#include "tests/engine/partitions/PartitionTestEnv.h"
#include "tests/fixtures/Volume.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using parttest::Captured;
using parttest::LogCapture;

// Tests the partition checks both on PARTITION_INFO records filled in by hand and on disk images
// opened through jtLibOpen and walked along the pFirstPi list. LogCapture gathers log text while
// it lives, so a test starts one before the calls whose wording it compares with a golden report
// or with single messages. Flags and kinds are often changed by hand after opening, to reach a
// state the image lacks. Tests on Checks share one disk layout, while those on Volumes format
// their own.
PARTITION_INFO MakePi(std::uint8_t type, std::uint8_t kind, std::uint32_t flags2 = 0) {
    PARTITION_INFO pi{};
    pi.ucType = type;
    pi.ucFsKind = kind;
    pi.ulFlags2 = flags2;
    return pi;
}

TEST(PartitionNames, ByKindThenByType) {
    struct Case {
        std::uint8_t type, kind;
        std::uint32_t flags2;
        bool number;
        const char* name;
    };
    // Kind and type decide together: 0x07 is NTFS or HPFS by kind, yet 0x82 gives Linux Swap even
    // for FSK_OTHER. Type 0x12 is told apart by ulFlags2. A type without a name becomes its hex
    // number, or an empty text when number is false.
    const Case cases[] = {
        {0x00, FSK_FREE, 0, true, "Unallocated"},
        {0x07, FSK_NTFS, 0, true, "NTFS"},
        {0x17, FSK_NTFS, 0, true, "Hidden NTFS"},
        {0x87, FSK_NTFS, 0, true, "NT Stripe/Vol Set"},
        {0x05, FSK_LINK, 0, true, "EPBR"},
        {0x17, FSK_HPFS, 0, true, "Hidden HPFS"},
        {0x07, FSK_HPFS, 0, true, "HPFS"},
        {0x83, FSK_EXT2, 0, true, "Linux Ext2"},
        {0x82, FSK_LINUX_SWAP, 0, true, "Linux Swap"},
        {0x82, FSK_OTHER, 0, true, "Linux Swap"},
        {0x12, FSK_FAT, PI2_COMPAQ_UTILITY, true, "Compaq"},
        {0x12, FSK_FAT, PI2_HP_UTILITY, true, "HP"},
        {0x12, FSK_UNFORMATTED, 0, true, "Utility"},
        {0xDE, FSK_FAT, 0, true, "Dell"},
        {0x06, FSK_FAT, 0, true, "FAT16B"},
        {0x0C, FSK_FAT32, 0, true, "FAT32X"},
        {0x3C, FSK_INTERRUPTED, 0, true, "JtRP"},
        {0xDB, FSK_OTHER, 0, true, "CP/M, Concurrent DOS, CTOS"},
        {0x42, FSK_LDM, 0, true, "Type 42"},
        {0x42, FSK_LDM, 0, false, ""},
    };
    for (const Case& c : cases) {
        PARTITION_INFO pi = MakePi(c.type, c.kind, c.flags2);
        EXPECT_STREQ(PartitionTypeName(&pi, c.number), c.name) << std::hex << int(c.type);
    }
}

TEST(PartitionNames, SizeTexts) {
    struct Case {
        std::uint32_t sectors;
        const char* text;
    };
    // 2048 sectors of 512 bytes make a megabyte, and the text is rounded, not cut: 8130 / 2048 is
    // 3.97 and gives 4.0. The largest 32-bit count must round up to 2097152.0 without wrapping.
    for (const Case& c : {Case{0, "0.0"}, Case{2047, "1.0"}, Case{2048, "1.0"}, Case{8130, "4.0"},
                          Case{3072, "1.5"}, Case{0xFFFFFFFFu, "2097152.0"}})
        EXPECT_STREQ(SizeMbText(c.sectors), c.text) << c.sectors;
}

class Checks : public parttest::ImageDisk {
protected:
    void SetUp() override {
        Open(12, {jtfix::PartitionSpec{0x06, 3, true, false},
                  jtfix::PartitionSpec{0x05, 0, false, false},
                  jtfix::PartitionSpec{0x06, 2, false, true},
                  jtfix::PartitionSpec{0x83, 2, false, true}});
    }
};

TEST_F(Checks, GoldenEntryLinesAndReportOfAnSfdiskDisk) {
    LogCapture capture;
    for (PARTITION_INFO* p = di_->pFirstPi; p; p = p->next) {
        if (p->ucSlot == kNoSlot)
            continue;
        std::string e;
        std::ifstream in(path_, std::ios::binary);
        in.seekg(std::streamoff{p->ulTableSect} * 512 + 446 + 16 * p->ucSlot);
        e.resize(16);
        in.read(e.data(), 16);
        // The reader hands over entries with absolute starts.
        std::uint32_t start = p->StartSect;
        // On disk a logical partition's start counts from its own table sector, so bytes 8 to 11
        // are replaced by the absolute start. For a primary this writes the value already there.
        std::memcpy(e.data() + 8, &start, 4);
        EXPECT_EQ(CheckTableEntry(di_, reinterpret_cast<const std::uint8_t*>(e.data()), p), 0u)
            << p->StartSect;
    }
    EXPECT_EQ(CheckPartitionList(di_, false), 0u);
    di_->pFirstPi->DriveLetter = 'C';
    di_->pFirstPi->ulFlags |= PI_LETTER_FROM_WINDOWS;
    std::strcpy(di_->pFirstPi->szLabel, "SYSTEM");
    EXPECT_EQ(LogPartitionInformation(di_), 0u);
    // Read before the branch below can rewrite the file: with JT_UPDATE_GOLDEN set, the comparison
    // still uses the former content, so a changed report matches only from the following run on.
    std::ifstream golden(std::string(JT_PARTITION_GOLDEN) + "/sfdisk_report.txt", std::ios::binary);
    std::stringstream want;
    want << golden.rdbuf();
    if (std::getenv("JT_UPDATE_GOLDEN")) {
        std::ofstream(std::string(JT_PARTITION_GOLDEN) + "/sfdisk_report.txt", std::ios::binary)
            << Captured();
    }
    EXPECT_EQ(Captured(), want.str());
}

// The added entry starts at 2 * 16065 = 32130, inside the first partition's three cylinders, and
// its 16070 sectors end five past a cylinder boundary. It uses slot 3 but starts before the
// extended partition in a lower slot, hence the line about order. The overlap is logged as #113,
// while the whole check returns 108.
TEST_F(Checks, OverlapAndOffCylinderGive108) {
    // A second primary that overlaps the first and ends off a cylinder boundary.
    PARTITION_INFO* extra =
        Add(2 * jtfix::kCylinderSectors, jtfix::kCylinderSectors + 5, 0x83, 0, 3, false);
    ASSERT_NE(extra, nullptr);
    LogCapture capture;
    EXPECT_EQ(CheckPartitionList(di_, false), 108u);
    EXPECT_NE(Captured().find("Error #113: Primary partition starting at 32130 overlaps previous "
                              "partition.\r\n"),
              std::string::npos)
        << Captured();
    EXPECT_NE(Captured().find("Info: MBR Partition Table not in sequential order."),
              std::string::npos);
    EXPECT_EQ(CheckPartitionList(di_, true), 0u);
}

TEST_F(Checks, ActiveExtendedOnlyMattersOnTheFirstDisk) {
    di_->pExtendedPi->ulFlags |= PI_ACTIVE;
    for (bool first : {true, false}) {
        if (first)
            di_->ulFlags |= DI_FIRST_BIOS_DISK;
        else
            di_->ulFlags &= ~DI_FIRST_BIOS_DISK;
        // A new capture in each round empties the shared text, so the second round cannot find the
        // warning logged by the first.
        LogCapture capture;
        CheckPartitionList(di_, false);
        EXPECT_EQ(Captured().find("Extended partition is marked active") != std::string::npos,
                  first);
    }
}

TEST_F(Checks, EntryDiagnosticsOfADamagedEntry) {
    PARTITION_INFO* fat = di_->pFirstPi;
    // Begins on head 2, sector 3; length disagrees with the CHS end.
    const std::uint8_t entry[16] = {0x80, 2, 3, 0, 0x06, 254, 63, 2, 65, 0, 0, 0, 1, 0, 0, 0};
    LogCapture capture;
    // With 255 heads and 63 sectors per track, the CHS start 0/2/3 is sector 2 * 63 + 2 = 128,
    // while the start field says 65. The CHS end 2/254/63 is sector 764 * 63 + 62 = 48194, which a
    // length of 1 cannot reach. The check goes on after its first finding, so one entry yields
    // several messages.
    EXPECT_NE(CheckTableEntry(di_, entry, fat), 0u);
    const std::string& t = Captured();
    EXPECT_NE(
        t.find("         0 0 80       0    2    3  06     2  254   63          65          1\r\n"),
        std::string::npos)
        << t;
    EXPECT_NE(t.find("Error #105: Partition didn't begin on head boundary.\r\nucBeginHead expected "
                     "to be 0 or 1, not 2.\r\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("Error #106"), std::string::npos);
    EXPECT_NE(
        t.find("Error #110: Number of sectors in partition is inconsistent.\r\n  ucSectors   = "
               "1\n"),
        std::string::npos)
        << t;
    EXPECT_NE(t.find("Error #116"), std::string::npos);
}

TEST_F(Checks, OperationBits) {
    PARTITION_INFO* fat = di_->pFirstPi;
    di_->ulFlags |= DI_FIRST_BIOS_DISK;
    ASSERT_TRUE(fat->ulFlags & PI_ACTIVE);
    UpdatePiCapabilities(fat);
    EXPECT_FALSE(fat->ulFlags & PIOP_MAY_HIDE);
    EXPECT_TRUE(fat->ulFlags & PIOP_USABLE);
    env_->Give({"/DPC"});
    UpdatePiCapabilities(fat);
    EXPECT_TRUE(fat->ulFlags & PIOP_MAY_HIDE);

    // A logical gap is offered for a new partition even with all four primary slots used.
    PARTITION_INFO* gap =
        Add(11 * jtfix::kCylinderSectors, jtfix::kCylinderSectors, 0, 0, kNoSlot, false);
    // Add sets PI_LOGICAL only for kNoTableSector, and this gap was added with table 0, so the
    // mark is set by hand.
    gap->ucFsKind = FSK_FREE;
    gap->ulFlags |= PI_LOGICAL;
    // These one-sector entries only occupy slots. With the first partition in slot 0 the MBR table
    // is then full, which FindFreeSlot confirms before the gap is judged.
    for (std::uint8_t slot = 1; slot < 4; ++slot)
        Add(9 * jtfix::kCylinderSectors + slot, 1, 0x83, 0, slot, false);
    ASSERT_EQ(FindFreeSlot(di_, 0), kNoSlot);
    UpdatePiCapabilities(gap);
    EXPECT_TRUE(gap->ulFlags & PIOP_CREATE_IN);

    // A utility partition keeps none of the FAT bits.
    fat->ucType = 0x12;
    // PIOP_USABLE was set by an earlier update, so this also shows that an update clears bits that
    // no longer apply.
    UpdatePiCapabilities(fat);
    EXPECT_EQ(fat->ulFlags & (PIOP_HANDLED | PIOP_FAT_LOCAL | PIOP_USABLE | PIOP_CONVERT |
                              PIOP_MOVE | PIOP_MAY_ACTIVATE),
              0u);
}

TEST_F(Checks, HpfsClaimingMoreThanItsBootSectorIsUnreadable) {
    PARTITION_INFO* pi = di_->pFirstPi;
    pi->ucFsKind = FSK_HPFS;
    std::string boot(512, '\0'), super(512, '\0');
    // 0x29 is the extended boot signature, and the boot sector's 32-bit sector total sits at byte
    // 32. The HPFS super block lies 16 sectors into the volume, with its own total at byte 16: it
    // claims 2000 sectors against 1000.
    boot[38] = 0x29;
    const std::uint32_t total = 1000, claimed = 2000;
    std::memcpy(boot.data() + 32, &total, 4);
    std::memcpy(super.data() + 16, &claimed, 4);
    std::fstream io(path_, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(std::streamoff{pi->StartSect} * 512);
    io.write(boot.data(), 512);
    io.seekp(std::streamoff{pi->StartSect + 16} * 512);
    io.write(super.data(), 512);
    io.close();
    EXPECT_EQ(EstimateUsage(pi, 0), 1041u);
    EXPECT_TRUE(pi->ulFlags & PI_UNREADABLE);
    EXPECT_EQ(pi->ulFreeSects, 0u);
    EXPECT_EQ(pi->ulUsedSects, pi->NumSects);
}

} // namespace

namespace {

// There is no SetUp here: each test must finish formatting its image before the engine opens it.
class Volumes : public parttest::ImageDisk {};

TEST_F(Volumes, GoldenReportAndFatBootSectorOfToolMadeVolumes) {
    // FAT16, NTFS, ext2 and swap made by their own tools, read through the engine.
    const std::string path = dir_ + "/disk0.img";
    {
        jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(path, 12);
        auto parts = image.Partition({jtfix::PartitionSpec{0x06, 3, true, false},
                                      jtfix::PartitionSpec{0x07, 3, false, false},
                                      jtfix::PartitionSpec{0x83, 3, false, false},
                                      jtfix::PartitionSpec{0x82, 2, false, false}});
        jtfix::FatOptions fat;
        fat.fatBits = 16;
        fat.label = "JTFAT";
        jtfix::MakeFat(jtfix::ExtentOf(image, jtfix::FindPartition(parts, 1)), fat);
        jtfix::MakeNtfs(jtfix::ExtentOf(image, jtfix::FindPartition(parts, 2)));
        jtfix::MakeExt2(jtfix::ExtentOf(image, jtfix::FindPartition(parts, 3)));
        jtfix::MakeSwap(jtfix::ExtentOf(image, jtfix::FindPartition(parts, 4)));
    }
    Use("[machine]\nfamily = 9x\n[disk0]\npath = " + path + "\n[drive C]\nfolder = " + dir_ +
        "\ntype = fixed\npartition = 0 63\n");
    env_ = std::make_unique<disktest::EngineEnv>();
    env_->UseRealReader();
    ASSERT_EQ(jtLibOpen(), 0u);
    di_ = disktest::DiskAt(0);
    ASSERT_NE(di_, nullptr);
    // Started after jtLibOpen, so lines logged during opening stay out of the golden text.
    LogCapture capture;
    EXPECT_EQ(LogPartitionInformation(di_), 0u);
    EXPECT_EQ(LogBootSector(di_->pFirstPi), 0u);
    for (PARTITION_INFO* p = di_->pFirstPi->next; p; p = p->next) {
        if (p->ucFsKind == FSK_FREE) {
            EXPECT_EQ(LogBootSector(p), 101u);
        }
    }
    const std::string golden = std::string(JT_PARTITION_GOLDEN) + "/volumes_report.txt";
    // Here the file is written before it is read, so an updating run compares the new text with
    // itself. The temporary stream closes at the end of the statement, before the reader opens the
    // file.
    if (std::getenv("JT_UPDATE_GOLDEN"))
        std::ofstream(golden, std::ios::binary) << Captured();
    std::ifstream in(golden, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(Captured(), want.str());
}

TEST_F(Volumes, LiloFieldsInAnExt2BootSectorInEitherLayout) {
    const std::string path = dir_ + "/lilo.img";
    std::uint64_t start = 0;
    {
        jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(path, 6);
        auto parts = image.Partition({jtfix::PartitionSpec{0x83, 3, true, false}});
        const auto where = jtfix::ExtentOf(image, jtfix::FindPartition(parts, 1));
        jtfix::MakeExt2(where);
        start = where.Offset();
    }
    LILO_BOOT boot{};
    std::memcpy(boot.signature, "LILO", 4);
    boot.stage[0] = 1;
    boot.timeout[0] = 50;
    // Logged as 0x80/0x00001234/#1: bytes 0, 1 and 3 are the sector address from low to high, byte
    // 2 is drive 0x80 with 0x40 marking a linear address, and the last byte is the count.
    const std::uint8_t linear[5] = {0x34, 0x12, 0x80 | 0x40, 0x00, 1};
    std::memcpy(boot.descriptors[0], linear, 5);
    std::memcpy(boot.message, linear, 5);
    for (auto& a : boot.secondStage)
        std::memcpy(a, linear, 5);

    auto dump = [&](LiloLayout layout) {
        std::uint8_t sector[512] = {};
        // The record replaces the volume's first sector, which ext2 leaves unused. Its super block
        // starts at byte 1024 and survives, as the last check of this test expects.
        WriteLiloBoot(boot, layout, sector);
        // Two more second-stage addresses behind the ten of the record, then an empty one.
        std::uint8_t* more = sector + LiloSecondStageOffset(layout) + 50;
        // The 50 bytes skipped are ten addresses of five bytes. The zeros already in sector supply
        // the empty address that follows.
        std::memcpy(more, linear, 5);
        std::memcpy(more + 5, linear, 5);
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(start));
            f.write(reinterpret_cast<const char*>(sector), sizeof sector);
        }
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + path + "\n[drive C]\nfolder = " + dir_ +
            "\ntype = fixed\npartition = 0 63\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        env_->UseRealReader();
        EXPECT_EQ(jtLibOpen(), 0u);
        PARTITION_INFO* pi = disktest::DiskAt(0) ? disktest::DiskAt(0)->pFirstPi : nullptr;
        LogCapture capture;
        // ASSERT macros cannot be used in a lambda that returns a string, so a missing disk or
        // partition becomes a null pi and fails here without being followed.
        EXPECT_TRUE(pi && LogBootSector(pi) == 0);
        // Ends this environment before the next dump; assigning to env_ alone would build the new
        // one while the old still lives.
        env_.reset();
        std::string text = Captured();
        return text.substr(text.find("2. Signature:"));
    };
    const std::string longForm = dump(LiloLayout::Long);
    const std::string shortForm = dump(LiloLayout::Short);
    EXPECT_NE(longForm.find("2. Signature:               LILO\r\n"), std::string::npos) << longForm;
    EXPECT_NE(longForm.find("13. Message table:          0x80/0x00001234/#1\r\n"),
              std::string::npos)
        << longForm;
    std::size_t addresses = 0;
    // The first hit is the label and each later one an address: 1 + 10 + 2 = 13. Starting at the
    // label leaves out the message table's identical address.
    for (std::size_t at = longForm.find("15. Secondary loader:"); at != std::string::npos;
         at = longForm.find("0x80/0x00001234/#1", at + 1))
        ++addresses;
    EXPECT_EQ(addresses, 13u) << "the line's label, then twelve addresses";
    EXPECT_EQ(shortForm, longForm);
    EXPECT_NE(longForm.find(" Ext-2 file system super block:"), std::string::npos);
}

} // namespace
