// The partition reader over disk images laid out by sfdisk, with volumes made by the real
// formatters, and over hand-made tables that no tool writes.

#include "engine/partitions/PartitionTable.h"

#include "engine/disk/DiskLayer.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using jtfix::DiskImage;
using jtfix::Extent;
using jtfix::ExtentOf;
using jtfix::FindPartition;
using jtfix::IsExtendedType;
using jtfix::kCylinderSectors;
using jtfix::PartitionInfo;
using jtfix::ReadPartitionTable;
using jtfix::RequireTool;
using jtfix::RunTool;
using jtfix::ToolResult;
using tabletest::Engine;
using tabletest::Pis;
using tabletest::ProfileText;

namespace {

constexpr std::uint64_t kCyl = kCylinderSectors;
constexpr std::uint64_t kBytes = 512;

// Probes the image directly at the byte offset of the partition, so no loop device is needed.
// RunTool is used because blkid reports an unrecognized volume by its exit status; the result is
// then an empty string.
std::string Blkid(const Extent& where) {
    ToolResult r = RunTool({"blkid", "-p", "-o", "value", "-s", "TYPE", "-O",
                            std::to_string(where.Offset()), where.image});
    std::string type = r.out;
    while (!type.empty() && (type.back() == '\n' || type.back() == ' '))
        type.pop_back();
    return type;
}

// Free regions as sfdisk -F lists them: start and end sector (inclusive).
std::vector<std::pair<std::uint64_t, std::uint64_t>> SfdiskFree(const std::string& image) {
    ToolResult r = RequireTool({"sfdisk", "-F", "-q", image});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::uint64_t start = 0, end = 0;
        // A line that doesn't begin with two numbers, such as a column heading, fails to parse and
        // is skipped.
        if (f >> start >> end)
            out.emplace_back(start, end);
    }
    return out;
}

// The array must hold a full 512 bytes. The explicit length keeps the zero bytes, where a plain C
// string would end.
void PutSector(const DiskImage& disk, std::uint64_t sector, const std::uint8_t* bytes) {
    disk.Write(sector * kBytes, std::string_view(reinterpret_cast<const char*>(bytes), 512));
}

// Fills one of the four table slots, 0 to 3; slot 3 covers bytes 494 to 509 and ends just before
// the signature. Numbers are stored low byte first, so a start of 63 becomes 3F 00 00 00. The
// clearing leaves the active flag and the cylinder-head-sector fields at zero. The signature is
// written on each call, so a sector with at least one entry is a valid table.
void SetEntry(std::uint8_t* sector, int slot, std::uint8_t type, std::uint32_t start,
              std::uint32_t length) {
    std::uint8_t* e = sector + 446 + 16 * slot;
    std::memset(e, 0, 16);
    e[4] = type;
    for (int i = 0; i < 4; ++i) {
        e[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
        e[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

class PartitionTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = jttest::MakeTempDir("table");
        cFolder_ = jttest::MakeTempDir("drive_c");
    }
    // Starts the engine over these disks; C: names the partition at cStart of disk 0.
    void Start(const std::vector<std::string>& images, const std::string& cPartition = "0 63") {
        std::vector<tabletest::ProfileDisk> disks;
        for (const std::string& image : images)
            disks.push_back({image, true});
        // The profile must be in place before the engine starts, because it names the disks.
        // Without arguments the engine has no program path, so its preferences don't write to
        // track 0 of the images.
        jttest::UseMachineProfile(ProfileText(disks, cFolder_, cPartition));
        engine_ = std::make_unique<Engine>(std::vector<std::string>{});
        // An ASSERT in a helper ends the helper alone and not the test that called it.
        ASSERT_EQ(enStartEngine(0), 0u);
    }
    DI* Disk(unsigned n) { return FindDiByNumber(n); }

    std::string dir_;
    std::string cFolder_;
    // Start is meant for one call per test. A second call would build the new Engine before the
    // assignment destroyed the old one, whose destructor would then free the globals that the new
    // one uses.
    std::unique_ptr<Engine> engine_;
};

TEST_F(PartitionTableTest, SfdiskLayoutWithVolumesGivesTheListSfdiskAndBlkidDescribe) {
    DiskImage disk = DiskImage::OfCylinders(dir_ + "/d0.img", 160);
    std::vector<PartitionInfo> placed = disk.Partition({
        {0x06, 20, true},        // 1 FAT16
        {0x83, 10},              // 2 removed below: a gap
        {0x07, 10},              // 3 NTFS
        {0x05, 0},               // 4 extended
        {0x82, 2, false, true},  // 5 swap
        {0x0C, 40, false, true}, // 6 FAT32
        {0x83, 10, false, true}, // 7 ext2
    });
    jtfix::FatOptions fat16Options;
    fat16Options.fatBits = 16;
    fat16Options.label = "JTFAT16";
    jtfix::MakeFat(ExtentOf(disk, FindPartition(placed, 1)), fat16Options);
    jtfix::NtfsOptions ntfs;
    ntfs.label = "JTNTFS";
    jtfix::MakeNtfs(ExtentOf(disk, FindPartition(placed, 3)), ntfs);
    jtfix::MakeSwap(ExtentOf(disk, FindPartition(placed, 5)));
    jtfix::FatOptions fat32Options;
    fat32Options.fatBits = 32;
    fat32Options.label = "JTFAT32";
    jtfix::MakeFat(ExtentOf(disk, FindPartition(placed, 6)), fat32Options);
    jtfix::Ext2Options ext2;
    ext2.label = "jtext2";
    jtfix::MakeExt2(ExtentOf(disk, FindPartition(placed, 7)), ext2);
    // Partition 2 is deleted only after all others are placed and formatted, so partition 3 keeps
    // its start at cylinder 30 and cylinders 20 to 29 become a gap. The table is read again
    // afterwards, because the earlier list still contains partition 2.
    RequireTool({"sfdisk", "--no-reread", "--no-tell-kernel", "--delete", disk.Path(), "2"});
    std::vector<PartitionInfo> table = ReadPartitionTable(disk.Path());
    auto freeRegions = SfdiskFree(disk.Path());

    Start({disk.Path()});
    DI* di = Disk(0);
    ASSERT_NE(di, nullptr);
    EXPECT_EQ(di->ulFlags & (DI_BAD_TABLES | DI_LDM), 0u);
    EXPECT_TRUE(di->ulFlags & DI_FREE_SPACE_BUILT);

    // Every table entry of sfdisk is one PI with its start, length and type.
    std::map<int, std::uint8_t> blkidKind = {};
    for (const PartitionInfo& p : table) {
        SCOPED_TRACE("partition " + std::to_string(p.number));
        PARTITION_INFO* found = nullptr;
        // Links are left out because they stand for the chain of boot records and not for a
        // partition that sfdisk lists.
        for (PARTITION_INFO* pi : Pis(di))
            if (pi->StartSect == p.start && pi->ucType == p.type && pi->ucFsKind != FSK_LINK)
                found = pi;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->NumSects, p.sectors);
        EXPECT_EQ((found->ulFlags & PI_ACTIVE) != 0, p.bootable);
        // In a DOS table sfdisk numbers the primary slots 1 to 4, so logical partitions begin at 5
        // even when a primary slot is empty.
        EXPECT_EQ((found->ulFlags & PI_LOGICAL) != 0, p.number >= 5);
        // An extended partition is only a container, so there is no volume for blkid to name.
        if (IsExtendedType(p.type)) {
            EXPECT_EQ(found->ucFsKind, FSK_EXTENDED);
            continue;
        }
        std::string type = Blkid(ExtentOf(disk, p));
        // blkid says vfat for FAT16 and FAT32 alike, so the partition type decides between them.
        // An answer not listed here ends as 0xFF, and the message then shows what blkid said.
        std::uint8_t expected = type == "vfat"   ? (p.type == 0x0C ? FSK_FAT32 : FSK_FAT)
                                : type == "ntfs" ? FSK_NTFS
                                : type == "ext2" ? FSK_EXT2
                                : type == "swap" ? FSK_LINUX_SWAP
                                                 : 0xFF;
        EXPECT_EQ(found->ucFsKind, expected) << "blkid says " << type;
    }

    // Labels and serials from the boot sectors; the swap signature in the label field.
    auto byStart = [&](std::uint64_t start) -> PARTITION_INFO* {
        for (PARTITION_INFO* pi : Pis(di))
            if (pi->StartSect == start && pi->ucFsKind != FSK_LINK && pi->ucFsKind != FSK_FREE)
                return pi;
        return nullptr;
    };
    PARTITION_INFO* fat16 = byStart(FindPartition(table, 1).start);
    ASSERT_NE(fat16, nullptr);
    // Engine start reads labels with the FAT reader, which trims the field's blanks.
    EXPECT_STREQ(fat16->szLabel, "JTFAT16");
    EXPECT_EQ(fat16->ulSerial, 0x4A540001u);
    // The profile ties C: to disk 0, sector 63, where partition 1 starts, so the letter comes from
    // that match.
    EXPECT_EQ(fat16->DriveLetter, 'C');
    EXPECT_TRUE(fat16->ulFlags & PI_LETTER_FROM_WINDOWS);
    EXPECT_TRUE(fat16->ulFlags & PI_WINDOWS);
    EXPECT_STREQ(byStart(FindPartition(table, 6).start)->szLabel, "JTFAT32");
    EXPECT_STREQ(byStart(FindPartition(table, 5).start)->szLabel, "SWAPSPACE2");
    EXPECT_EQ(byStart(FindPartition(table, 3).start)->usBytesPerSect, 512);
    EXPECT_STREQ(byStart(FindPartition(table, 3).start)->szLabel, "JTNTFS");

    // One link per extended boot record, each a logical of kind 6.
    std::size_t links = 0;
    for (PARTITION_INFO* pi : Pis(di))
        if (pi->ucFsKind == FSK_LINK) {
            ++links;
            EXPECT_TRUE(pi->ulFlags & PI_LOGICAL);
        }
    // Partitions 5, 6 and 7 each have their own extended boot record.
    EXPECT_EQ(links, 3u);

    // Free space: the gap of partition 2 and the tail after the extended partition, each on
    // whole cylinders inside a region that sfdisk -F reports free.
    std::vector<PARTITION_INFO*> frees;
    for (PARTITION_INFO* pi : Pis(di))
        if (pi->ucFsKind == FSK_FREE)
            frees.push_back(pi);
    ASSERT_EQ(frees.size(), 2u);
    EXPECT_EQ(frees[0]->StartSect, 20 * kCyl);
    EXPECT_EQ(frees[0]->NumSects, 10 * kCyl);
    // EndSect is the first sector after the region, so a region that reaches the end of a disk of
    // 160 cylinders ends at exactly 160 * kCyl.
    EXPECT_EQ(frees[1]->EndSect(), 160 * kCyl);
    for (PARTITION_INFO* f : frees) {
        EXPECT_EQ(f->StartSect % kCyl, 0u);
        EXPECT_EQ(f->ulFreeSects, f->NumSects);
        EXPECT_EQ(f->ulTableSect, kNoTableSector);
        // sfdisk -F rounds its regions to its own 1 MiB grain: they meet, they need not match.
        bool meets = false;
        for (const auto& region : freeRegions)
            meets = meets || (f->StartSect <= region.second && f->EndSect() > region.first);
        EXPECT_TRUE(meets) << f->StartSect;
        for (const PartitionInfo& p : table) {
            // The extended partition is skipped because it is a container, and space can be free
            // inside it without touching a volume.
            if (!IsExtendedType(p.type)) {
                EXPECT_TRUE(f->EndSect() <= p.start || f->StartSect >= p.start + p.sectors)
                    << f->StartSect << " overlaps partition " << p.number;
            }
        }
    }
    // ulMaxSects reaches the next partition, not the gap's record.
    EXPECT_EQ(fat16->ulMaxSects, 30 * kCyl - 63);

    // The NTFS partition can move back over the gap of partition 2 and not forward.
    PARTITION_INFO* ntfsPi = byStart(FindPartition(table, 3).start);
    MOVE_INFO room;
    ASSERT_EQ(enGetMoveInfo(ntfsPi, &room), 0u);
    // The gap gives ten cylinders of room in front. Behind, the extended partition follows
    // directly at cylinder 40, so there is none.
    EXPECT_EQ(room.before, 10 * kCyl);
    EXPECT_EQ(room.size, ntfsPi->NumSects);
    EXPECT_EQ(room.after, 0u);
    std::uint32_t minimum = 0, maximum = 0;
    ASSERT_EQ(DefaultResizeLimits(ntfsPi, &minimum, &maximum), 0u);
    EXPECT_EQ(maximum, ntfsPi->ulMaxSects);
    EXPECT_LE(minimum, maximum);
    // The return value 1 says that no default limits apply to this kind. minimum and maximum are
    // not looked at after it.
    EXPECT_EQ(DefaultResizeLimits(fat16, &minimum, &maximum), 1u); // FAT measures its own
}

TEST_F(PartitionTableTest, DiskWithoutTableIsOneFreeGapFromSectorZero) {
    DiskImage disk = DiskImage::OfCylinders(dir_ + "/bare.img", 20);
    disk.Partition({{0x06, 5}});
    // The entry for the partition is still in the sector, but without the signature it must not be
    // believed.
    disk.RemoveSignature();
    DiskImage boot = DiskImage::OfCylinders(dir_ + "/boot.img", 10);
    boot.Partition({{0x06, 5}});
    // The ordinary disk comes first, so that C: finds its partition at sector 63 of disk 0 and the
    // disk under test is number 1.
    Start({boot.Path(), disk.Path()});
    auto pis = Pis(Disk(1));
    ASSERT_EQ(pis.size(), 1u);
    EXPECT_EQ(pis[0]->ucFsKind, FSK_FREE);
    // Without a table no track is set aside for one: the gap begins at sector 0 and covers all 20
    // cylinders.
    EXPECT_EQ(pis[0]->StartSect, 0u);
    EXPECT_EQ(pis[0]->NumSects, 20 * kCyl);
}

// A hand-made chain: the extended partition at cylinder 1 with records at cylinders 1, 3 and 5;
// the last one links back to an earlier record.
struct ChainCase {
    const char* name;
    std::uint32_t backTo; // cylinder the last link points at
};

class ChainLoopTest : public PartitionTableTest, public ::testing::WithParamInterface<ChainCase> {};

// Each record is read once, even when the chain leads back to it. A walk that followed the last
// link again would count logicals twice or never end.
TEST_P(ChainLoopTest, WalkEndsAtARecordAlreadyRead) {
    DiskImage disk = DiskImage::OfCylinders(dir_ + "/loop.img", 10);
    const std::uint32_t ext = kCyl;
    std::uint8_t s[512] = {};
    SetEntry(s, 0, 0x06, 63, static_cast<std::uint32_t>(kCyl - 63));
    // The extended partition spans cylinders 1 to 8, so the three records and their logicals all
    // lie inside it.
    SetEntry(s, 1, 0x05, ext, static_cast<std::uint32_t>(8 * kCyl));
    PutSector(disk, 0, s);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // i = 0, 1, 2 gives cylinders 1, 3 and 5. The cylinders between them stay unused.
        std::uint32_t at = ext + 2 * i * kCyl;
        std::memset(s, 0, sizeof s);
        // The start of a logical counts from its own record, so the same 63 is right in all three.
        SetEntry(s, 0, 0x06, 63, static_cast<std::uint32_t>(kCyl - 63));
        // The first two records lead on to cylinders 3 and 5; the third leads to backTo, which
        // closes the loop.
        std::uint32_t nextCyl = i < 2 ? 1 + 2 * (i + 1) : GetParam().backTo;
        // The start of a link counts from the extended partition and not from the record that
        // holds it. Cylinder 3 is therefore stored as 2 * kCyl, and the way back to cylinder 1 as
        // 0.
        SetEntry(s, 1, 0x05, static_cast<std::uint32_t>(nextCyl * kCyl - ext),
                 static_cast<std::uint32_t>(kCyl));
        PutSector(disk, at, s);
    }
    Start({disk.Path()});
    DI* di = Disk(0);
    ASSERT_NE(di, nullptr);
    std::size_t logicals = 0;
    for (PARTITION_INFO* pi : Pis(di))
        if (enIsLogicalPartition(pi) && pi->ucFsKind != FSK_FREE)
            ++logicals;
    EXPECT_EQ(logicals, 3u);
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainLoopTest,
                         ::testing::Values(ChainCase{"first", 1}, ChainCase{"middle", 3},
                                           ChainCase{"itself", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartitionTableTest, TwoExtendedPartitionsMakeThePlaceholder) {
    DiskImage disk = DiskImage::OfCylinders(dir_ + "/two.img", 10);
    std::uint8_t s[512] = {};
    SetEntry(s, 0, 0x06, 63, static_cast<std::uint32_t>(kCyl - 63));
    // Types 0x05 and 0x0F both count as extended. The two regions don't overlap, so having two of
    // them is the only thing wrong with the table.
    SetEntry(s, 1, 0x05, kCyl, static_cast<std::uint32_t>(2 * kCyl));
    SetEntry(s, 2, 0x0F, 4 * kCyl, static_cast<std::uint32_t>(2 * kCyl));
    PutSector(disk, 0, s);
    DiskImage boot = DiskImage::OfCylinders(dir_ + "/boot.img", 10);
    boot.Partition({{0x06, 5}});
    Start({boot.Path(), disk.Path()});
    DI* di = Disk(1);
    ASSERT_NE(di, nullptr);
    auto pis = Pis(di);
    // The sound FAT entry in the first slot isn't listed either: one failed check replaces the
    // whole list. The 100 in ulTableSect is the number of that check.
    ASSERT_EQ(pis.size(), 1u);
    EXPECT_EQ(pis[0]->ucFsKind, FSK_BAD_TABLE);
    EXPECT_EQ(pis[0]->ulTableSect, 100u);
    EXPECT_TRUE(di->ulFlags & DI_BAD_TABLES);
}

TEST_F(PartitionTableTest, LdmEntryMakesTheWholeDiskOnePlaceholder) {
    DiskImage disk = DiskImage::OfCylinders(dir_ + "/ldm.img", 10);
    std::uint8_t s[512] = {};
    // The entry covers only part of the disk, up to the end of cylinder 8, yet the placeholder
    // must span all 10 cylinders.
    SetEntry(s, 0, 0x42, 63, static_cast<std::uint32_t>(9 * kCyl - 63));
    PutSector(disk, 0, s);
    DiskImage boot = DiskImage::OfCylinders(dir_ + "/boot.img", 10);
    boot.Partition({{0x06, 5}});
    Start({boot.Path(), disk.Path()});
    DI* di = Disk(1);
    ASSERT_NE(di, nullptr);
    auto pis = Pis(di);
    ASSERT_EQ(pis.size(), 1u);
    EXPECT_EQ(pis[0]->ucFsKind, FSK_LDM);
    EXPECT_EQ(pis[0]->NumSects, 10 * kCyl);
    EXPECT_TRUE(di->ulFlags & DI_LDM);
}

TEST_F(PartitionTableTest, KindProbesOnHandMadeBootSectors) {
    DiskImage disk = DiskImage::OfCylinders(dir_ + "/probe.img", 10);
    std::uint8_t s[512] = {};
    SetEntry(s, 0, 0x83, 63, static_cast<std::uint32_t>(kCyl - 63));  // old ext2 magic
    SetEntry(s, 1, 0x82, kCyl, static_cast<std::uint32_t>(kCyl));     // swap, no signature
    SetEntry(s, 2, 0x06, 2 * kCyl, static_cast<std::uint32_t>(kCyl)); // unformatted
    SetEntry(s, 3, 0x12, 3 * kCyl, static_cast<std::uint32_t>(kCyl)); // Compaq utility
    PutSector(disk, 0, s);
    std::uint8_t sb[512] = {};
    // The ext2 superblock begins 1024 bytes into the partition, which is sector 63 + 2, and has
    // its magic number at byte 56, low byte first. 0xEF51 is the old value, so the kind is
    // FSK_LINUX and not FSK_EXT2.
    sb[56] = 0x51;
    sb[57] = 0xEF;
    PutSector(disk, 63 + 2, sb);
    std::uint8_t util[512] = {};
    // The text at byte 39 together with the signature makes this boot sector count as FAT with the
    // utility flag, although the rest of it is zero.
    std::memcpy(util + 39, "EISA", 4);
    util[510] = 0x55;
    util[511] = 0xAA;
    PutSector(disk, 3 * kCyl, util);
    Start({disk.Path()}, "0 " + std::to_string(kCyl));
    auto pis = Pis(Disk(0));
    // The four entries have four different types, so the type alone identifies each record. Free
    // regions are left out because they come from no table entry.
    std::map<std::uint8_t, PARTITION_INFO*> byType;
    for (PARTITION_INFO* pi : pis)
        if (pi->ucFsKind != FSK_FREE)
            byType[pi->ucType] = pi;
    EXPECT_EQ(byType[0x83]->ucFsKind, FSK_LINUX);
    EXPECT_EQ(byType[0x82]->ucFsKind, FSK_OTHER);
    EXPECT_EQ(byType[0x06]->ucFsKind, FSK_UNFORMATTED);
    // An unformatted partition counts as wholly free, so the number equals its full length of one
    // cylinder.
    EXPECT_EQ(byType[0x06]->ulFreeSects, kCyl);
    EXPECT_EQ(byType[0x12]->ucFsKind, FSK_FAT);
    EXPECT_TRUE(byType[0x12]->ulFlags2 & PI2_COMPAQ_UTILITY);
}

} // namespace
