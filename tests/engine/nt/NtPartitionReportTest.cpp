// The NT scan over the disks of the partition and engine-start tests (sfdisk tables with FAT,
// NTFS, ext2, swap and extended chains): the same reports and records as on Windows 9x, and
// the two points where the NT build differs.

#include "engine/Engine.h"
#include "engine/disk/DiskLibrary.h"
#include "engine/disk/DiskSeams.h"
#include "engine/partitions/PartitionChecks.h"
#include "engine/services/DebugManager.h"
#include "engine/services/PartitionLog.h"
#include "engine/support/CodePage.h"
#include "tests/engine/nt/NtMbr.h"
#include "tests/engine/nt/NtTestEnv.h"
#include "tests/engine/partitions/PartLogCapture.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Volume.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using parttest::Captured;
using parttest::LogCapture;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The machine of the 9x golden reports, as an NT machine of this version.
class NtReports : public disktest::HostDisks, public ::testing::WithParamInterface<const char*> {
protected:
    void Open(const std::string& path, const std::string& family) {
        // Labels are converted as in the 9x tests, without the engine's code pages.
        cpFreeTables();
        Use(family + "[disk0]\npath = " + path + "\n[drive C]\nfolder = " + dir_ +
            "\ntype = fixed\npartition = 0 63\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        env_->UseRealReader();
        ASSERT_EQ(jtLibOpen(), 0u);
        di_ = disktest::DiskAt(0);
        ASSERT_NE(di_, nullptr);
    }
    std::string Nt() const { return nttest::NtProfile(GetParam()); }
    void TearDown() override {
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    std::unique_ptr<disktest::EngineEnv> env_;
    DI* di_ = nullptr;
};

TEST_P(NtReports, EntryLinesAndReportOfAnSfdiskDiskMatchThe9xGolden) {
    const std::string path = dir_ + "/disk0.img";
    jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(path, 12);
    image.Partition(
        {jtfix::PartitionSpec{0x06, 3, true, false}, jtfix::PartitionSpec{0x05, 0, false, false},
         jtfix::PartitionSpec{0x06, 2, false, true}, jtfix::PartitionSpec{0x83, 2, false, true}});
    Open(path, Nt());
    LogCapture capture;
    for (PARTITION_INFO* p = di_->pFirstPi; p; p = p->next) {
        if (p->ucSlot == kNoSlot)
            continue;
        std::string e = image.Read(std::uint64_t{p->ulTableSect} * 512 + 446 + 16 * p->ucSlot, 16);
        std::uint32_t start = p->StartSect;
        std::memcpy(e.data() + 8, &start, 4);
        EXPECT_EQ(CheckTableEntry(di_, reinterpret_cast<const std::uint8_t*>(e.data()), p), 0u);
    }
    EXPECT_EQ(CheckPartitionList(di_, false), 0u);
    // The letter came from the system, as the 9x test sets it by hand.
    EXPECT_EQ(di_->pFirstPi->DriveLetter, 'C');
    EXPECT_TRUE(di_->pFirstPi->ulFlags & PI_LETTER_FROM_WINDOWS);
    std::strcpy(di_->pFirstPi->szLabel, "SYSTEM");
    EXPECT_EQ(LogPartitionInformation(di_), 0u);
    EXPECT_EQ(Captured(), ReadAll(std::string(JT_PARTITION_GOLDEN) + "/sfdisk_report.txt"));
}

TEST_P(NtReports, ToolMadeVolumesMatchThe9xGolden) {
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
    Open(path, Nt());
    LogCapture capture;
    EXPECT_EQ(LogPartitionInformation(di_), 0u);
    EXPECT_EQ(LogBootSector(di_->pFirstPi), 0u);
    for (PARTITION_INFO* p = di_->pFirstPi->next; p; p = p->next)
        if (p->ucFsKind == FSK_FREE) {
            EXPECT_EQ(LogBootSector(p), 101u);
        }
    EXPECT_EQ(Captured(), ReadAll(std::string(JT_PARTITION_GOLDEN) + "/volumes_report.txt"));
}

TEST_P(NtReports, ADiskPast1024CylindersKeepsItsUsableSectors) {
    const std::string path = dir_ + "/big.img";
    jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(path, 1100);
    image.Partition({jtfix::PartitionSpec{0x0C, 1090, true, false}});
    Open(path, Nt());
    EXPECT_GT(di_->ulTotalSectors, di_->ulChsLimitSectors);
    EXPECT_EQ(di_->ulUsableSectors, di_->ulTotalSectors);
    // Windows 9x holds a disk it does not reach through the extended BIOS to 1024 cylinders;
    // the NT scan never asks the BIOS.
    EXPECT_FALSE(di_->ulFlags & DI_EXTENDED_BIOS);
}

INSTANTIATE_TEST_SUITE_P(Nt5, NtReports, ::testing::Values("5.0", "5.1"));

// Engine start and stop on the disks of the engine-start tests: the records are the table's
// entries as sfdisk placed them, with the kinds and letter the 9x start gives.
TEST(NtEngineStart, RecordsAreTheTablesEntries) {
    const std::string dir = jttest::MakeTempDir("ntstart");
    const std::string c = jttest::MakeTempDir("drive_c");
    jtfix::DiskImage d0 = jtfix::DiskImage::OfCylinders(dir + "/d0.img", 20);
    auto parts0 = d0.Partition({{0x06, 5, true}, {0x05, 0}, {0x06, 4, false, true}});
    jtfix::DiskImage d1 = jtfix::DiskImage::OfCylinders(dir + "/d1.img", 30);
    auto parts1 = d1.Partition({{0x0C, 10}, {0x83, 5}});
    const std::string nine = tabletest::ProfileText({{d0.Path()}, {d1.Path()}}, c);
    for (const char* version : {"5.0", "5.1"}) {
        std::string nt = nine;
        nt.replace(nt.find("family = 9x"), 11, "family = nt\nversion = " + std::string(version));
        jttest::UseMachineProfile(nt);
        tabletest::Engine engine;
        ASSERT_EQ(enStartEngine(0), 0u);
        DI* di = jtDiListHead();
        ASSERT_NE(di, nullptr);
        ASSERT_NE(di->next, nullptr);
        EXPECT_EQ(di->next->next, nullptr);
        for (auto [disk, parts] : {std::pair{di, &parts0}, std::pair{di->next, &parts1}}) {
            for (const jtfix::PartitionInfo& part : *parts) {
                PARTITION_INFO* found = nullptr;
                for (PARTITION_INFO* pi : tabletest::Pis(disk))
                    if (pi->StartSect == part.start && pi->ucType == part.type &&
                        pi->ucFsKind != FSK_LINK)
                        found = pi;
                ASSERT_NE(found, nullptr) << version << " " << part.start;
                EXPECT_EQ(found->NumSects, part.sectors) << part.start;
                EXPECT_EQ(found->ulSpanSects, part.sectors) << part.start;
            }
        }
        PARTITION_INFO* first = di->pFirstPi;
        EXPECT_EQ(first->DriveLetter, 'C');
        EXPECT_TRUE(first->ulFlags & PI_WINDOWS);
        EXPECT_TRUE(di->ulFlags & DI_FIRST_BIOS_DISK);
        EXPECT_EQ(enStopEngine(), 0u);
    }
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

// The table walk of a disk whose master boot record cannot be read: with the NT scan's
// expected drive count of 0 the disk stays listed without heading, partitions or placeholder;
// with a count (9x) it gets the placeholder of a bad table.
TEST(NtEngineStart, AnUnreadableMasterBootRecordLeavesTheDiskEmpty) {
    nttest::NtDouble nt("5.1");
    nt.disks->AddDisk(204800);
    nt.disks->WriteSectors(0, 0, nttest::Mbr({{0x06, 63, 96327}}).data(), 1);
    disktest::EngineEnv env;
    env.UseRealReader();
    env.Give({"/DPC"});
    ASSERT_EQ(jtLibOpen(), 0u);
    DI* di = jtDiListHead();
    ASSERT_NE(di, nullptr);
    EXPECT_NE(di->pFirstPi, nullptr);
    // The same drive read again as disks 7 (NT) and 8 (9x), now that sector 0 fails.
    nt.disks->SetBadSector(0, 0);
    for (std::uint32_t number : {7u, 8u}) {
        DI again;
        again.hDrive = di->hDrive;
        again.ulCylinders = again.ulBiosCylinders = di->ulCylinders;
        again.usHeads = again.usBiosHeads = di->usHeads;
        again.usSectorsPerTrack = again.usBiosSectorsPerTrack = di->usSectorsPerTrack;
        again.ulTotalSectors = again.ulUsableSectors = di->ulTotalSectors;
        const bool nine = number == 8;
        const std::uint32_t result = ReadDiskPartitionTables(&again, number, nine ? 32 : 0);
        if (nine) {
            EXPECT_TRUE(again.pFirstPi != nullptr || (again.ulFlags & DI_BAD_TABLES));
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(again.pFirstPi, nullptr);
            EXPECT_FALSE(again.ulFlags & DI_BAD_TABLES);
        }
        for (PARTITION_INFO* pi = again.pFirstPi; pi != nullptr;) {
            PARTITION_INFO* next = pi->next;
            pi->ulFlags |= PI_NOT_LINKED;
            FreePi(pi);
            pi = next;
        }
        again.pFirstPi = nullptr;
        again.hDrive = platform::INVALID_HANDLE_VALUE;
    }
}

} // namespace
