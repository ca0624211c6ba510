// The disk library's open, close and disk scan over the profile's emulated driver and the disk
// double, and the disk and partition records it builds.

#include "engine/disk/DiskLibrary.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/services/ServiceSeams.h"
#include "platform/LocalTime.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/platform/DiskTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using disktest::DiskAt;

namespace {

class DiskScan : public disktest::HostDisks {
protected:
    void TearDown() override {
        // The environment's destructor closes the library, so it has to run before the base
        // fixture's teardown.
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    std::unique_ptr<disktest::EngineEnv> env_;
};

TEST_F(DiskScan, SeveralImagesWithARemovableDriveAndACdrom) {
    std::string a = disktest::MakeImage(dir_, "a.img", 8ull << 20);
    std::string cd = disktest::MakeImage(dir_, "cd.iso", 1ull << 20);
    std::string r = disktest::MakeImage(dir_, "zip.img", 1ull << 20);
    std::string b = disktest::MakeImage(dir_, "b.img", 16ull << 20);
    Use("[machine]\nfamily = 9x\n[disk0]\npath = " + a + "\n[disk1]\npath = " + cd +
        "\ncdrom = yes\n[disk2]\npath = " + r + "\nremovable = yes\n[disk3]\npath = " + b +
        "\nheads = 16\nsectors = 32\n[drive C]\nfolder = " + dir_ + "\n");
    env_ = std::make_unique<disktest::EngineEnv>();
    ASSERT_EQ(jtLibOpen(), 0u);
    EXPECT_TRUE(jtLibIsOpen());
    DI* first = DiskAt(0);
    DI* second = DiskAt(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(DiskAt(2), nullptr);
    // The CD-ROM gets no number; the removable drive is counted but not scanned.
    EXPECT_EQ(first->usDiskNumber, 0u);
    EXPECT_EQ(first->ulDriverDriveId, 0u);
    EXPECT_TRUE(first->ulFlags & DI_FIRST_BIOS_DISK);
    EXPECT_FALSE(first->ulFlags & DI_AFTER_CDROM);
    // Driver position 3 less the CD-ROM gives number 2. The removable drive keeps number 1, for
    // which no record exists.
    EXPECT_EQ(second->usDiskNumber, 2u);
    EXPECT_EQ(second->ulDriverDriveId, 3u);
    EXPECT_TRUE(second->ulFlags & DI_AFTER_CDROM);
    EXPECT_EQ(FindDiByNumber(2), second);
    EXPECT_EQ(FindDiByNumber(1), nullptr);
    // Geometry from the driver.
    EXPECT_EQ(first->usHeads, 255u);
    EXPECT_EQ(first->usSectorsPerTrack, 63u);
    // 8 MiB is 16384 sectors, and a cylinder is 255 × 63 = 16065, so one whole cylinder fits and
    // the remainder is dropped.
    EXPECT_EQ(first->ulCylinders, 1u);
    EXPECT_EQ(second->usHeads, 16u);
    EXPECT_EQ(second->usSectorsPerTrack, 32u);
    // 16 MiB is 32768 sectors; with the profile's 16 × 32 = 512 sectors to a cylinder that makes
    // 64, with nothing left over.
    EXPECT_EQ(second->ulCylinders, 64u);
    EXPECT_EQ(second->ulTotalSectors, 32768u);
    EXPECT_EQ(second->ulUsableSectors, 32768u);
    // The limit is 1024 cylinders in the disk's own geometry, here 524288 sectors. The disk is far
    // smaller, so it does not need the extended BIOS.
    EXPECT_EQ(second->ulChsLimitSectors, 16u * 32u * 1024u);
    EXPECT_FALSE(second->ulFlags & DI_EXTENDED_BIOS);
    EXPECT_EQ(jtLibClose(), 0u);
    EXPECT_FALSE(jtLibIsOpen());
    EXPECT_EQ(jtDiListHead(), nullptr);
}

TEST_F(DiskScan, MasterBootRecordGivesTheDiskSignature) {
    std::string a = disktest::MakeImage(dir_, "a.img", 8ull << 20);
    std::string log;
    // sfdisk writes a real partition table, so the signature and the type byte checked below come
    // from an independent tool.
    ASSERT_EQ(jttest::RunCommand("printf 'label: dos\\nlabel-id: 0x12345678\\nstart=63, size=8000, "
                                 "type=6\\n' | sfdisk -q '" +
                                     a + "'",
                                 &log),
              0)
        << log;
    Use("[machine]\nfamily = 9x\n[disk0]\npath = " + a + "\n");
    env_ = std::make_unique<disktest::EngineEnv>();
    ASSERT_EQ(jtLibOpen(), 0u);
    PT_SECTOR table{};
    ASSERT_EQ(ReadPartitionTableSector(DiskAt(0), 0, &table), 0u);
    EXPECT_EQ(table.signature, 0xAA55);
    EXPECT_EQ(DiskAt(0)->ulNtSignature, 0x12345678u);
    // Byte 4 of a 16-byte partition entry is its type.
    EXPECT_EQ(table.entries[4], 0x06);
}

TEST(DiskLibrary, LargeDiskUsesTheExtendedBios) {
    disktest::Double d;
    d.disks->AddDisk(40ull * 1000 * 1000 * 1000 / 512); // 40 GB; the driver shows 1024 cylinders
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    DI* di = DiskAt(0);
    EXPECT_TRUE(di->ulFlags & DI_EXTENDED_BIOS);
    // 78125000 sectors hold 4863 whole cylinders of 16065. The last 905 sectors do not fill a
    // cylinder and are left out of the total.
    EXPECT_EQ(di->ulCylinders, 78125000u / 16065u);
    EXPECT_EQ(di->ulBiosCylinders, di->ulCylinders);
    EXPECT_EQ(di->ulTotalSectors, di->ulCylinders * 16065u);
    EXPECT_EQ(di->ulUsableSectors, di->ulTotalSectors);
    jtLibClose();

    // The switch takes effect at the next open. Without the extended BIOS the same disk is usable
    // only up to 1024 × 16065 = 16450560 sectors.
    env.Give({"/IEB"});
    ASSERT_EQ(jtLibOpen(), 0u);
    EXPECT_FALSE(DiskAt(0)->ulFlags & DI_EXTENDED_BIOS);
    EXPECT_EQ(DiskAt(0)->ulUsableSectors, 1024u * 16065u); // cut at the CHS limit
}

TEST(DiskLibrary, UsgChangesOnlyTheNamedDisk) {
    disktest::Double d;
    d.disks->AddDisk(100000);
    d.disks->AddDisk(100000);
    disktest::EngineEnv env;
    // The values are disk, cylinders, heads and sectors, with disks counted from one, so 2 names
    // DiskAt(1). The resulting 2048000 sectors exceed the 100000 of the disk double: the given
    // geometry is taken as it stands.
    env.Give({"/USG=2,1000,64,32"});
    ASSERT_EQ(jtLibOpen(), 0u);
    EXPECT_EQ(DiskAt(0)->usHeads, 255u);
    EXPECT_EQ(DiskAt(1)->ulCylinders, 1000u);
    EXPECT_EQ(DiskAt(1)->usHeads, 64u);
    EXPECT_EQ(DiskAt(1)->usSectorsPerTrack, 32u);
    EXPECT_EQ(DiskAt(1)->ulTotalSectors, 1000u * 64u * 32u);
}

TEST(DiskLibrary, OpenFailures) {
    disktest::Double d;
    d.disks->AddDisk(100000);
    disktest::EngineEnv env;
    // A driver version other than the expected one ends the open with 97.
    d.disks->SetDriverVersion(0x01FFFFFF);
    EXPECT_EQ(jtLibOpen(), 97u);
    d.disks->SetDriverVersion(platform::JTVXD_VERSION);

    // A failed allocation of a disk record stops the scan with 3, not as its normal end.
    SetNewDiHookForTest([]() -> DI* { return nullptr; });
    EXPECT_EQ(jtLibOpen(), 3u);
    // With the hook gone the same environment opens normally, so the failed opens before it left
    // nothing that blocks a later one.
    SetNewDiHookForTest(nullptr);
    EXPECT_EQ(jtLibOpen(), 0u);

    // The partition reader reads the blank disk as one free gap; a corrupt EZ-Drive gives up.
    diskseam::Test().readTables = nullptr;
    EXPECT_EQ(jtLibOpen(), 0u);
    diskseam::Test().readTables = [](DI*, std::uint32_t, std::uint32_t) { return 0u; };
    // The 90 from this step does not reach the caller: the open returns 87 and the error manager
    // holds one error.
    diskseam::Test().ezDrive = [](DI*) { return 90u; };
    EXPECT_EQ(jtLibOpen(), 87u);
    EXPECT_EQ(env.errors.GetCount(), 1u);
}

TEST(DiskLibrary, NotWindows9x) {
    disktest::Double d;
    // The disk double still presents itself as Windows 9x; the family in the profile is what makes
    // the open return 23.
    jttest::UseMachineProfile(jttest::DefaultProfileText() + "[machine]\nfamily = nt\n");
    disktest::EngineEnv env;
    EXPECT_EQ(jtLibOpen(), 23u);
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

TEST(DiskLibrary, HibernatedWindowsStopsTheOpen) {
    std::string c = jttest::MakeTempDir("drivec");
    disktest::Double d;
    d.disks->AddDisk(100000);
    jttest::UseMachineProfile("[machine]\nfamily = 9x\n[drive C]\nfolder = " + c + "\n");
    disktest::EngineEnv env;
    // Static, so that the lambda below can set it without a capture. Each open that reaches the
    // table reader builds a new record and points this at it.
    static PARTITION_INFO* cPartition = nullptr;
    diskseam::Test().readTables = [](DI* di, std::uint32_t, std::uint32_t) {
        NewPi(di, 0, nullptr, true, 63, 50000, 0x06, 0, 0, 1, &cPartition);
        cPartition->DriveLetter = 'C';
        cPartition->ulFlags |= PI_LETTER_FROM_WINDOWS;
        seam::TestAddPartition(cPartition, {'C', PI_LETTER_FROM_WINDOWS, FSK_FAT, 0x06});
        return 0u;
    };
    // The first open has no hibernation file to find, which shows that the later failures come
    // from the files alone.
    ASSERT_EQ(jtLibOpen(), 0u);
    std::string hiber(512, '\0');
    // This file is recognised by a mark at the very start of its first sector; the Millennium file
    // below carries its mark at offset 4.
    hiber.replace(0, 4, "hibr");
    std::ofstream(c + "/hiberfil.sys", std::ios::binary) << hiber;
    // The next open runs the table reader again and registers C: anew, so the entry for the
    // earlier record is cleared first.
    seam::TestClearPartitions();
    EXPECT_EQ(jtLibOpen(), 98u);
    // Left in place, this file would still give 98 and hide the 99 expected for the Millennium
    // file.
    std::filesystem::remove(c + "/hiberfil.sys");
    seam::TestClearPartitions();
    // A Millennium hibernation file under the WinDir of msdos.sys.
    std::filesystem::create_directories(c + "/WINDOWS");
    std::ofstream(c + "/msdos.sys")
        << "[Paths]\r\nwindir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\n";
    std::string w9x(512, '\0');
    w9x.replace(4, 4, "JSYP");
    std::ofstream(c + "/WINDOWS/vmmhiber.w9x", std::ios::binary) << w9x;
    EXPECT_EQ(jtLibOpen(), 99u);
    std::string winDir;
    // Outputs that are not wanted may be null.
    EXPECT_EQ(GetMsdosSysDirs(cPartition, &winDir, nullptr, nullptr), 0u);
    EXPECT_EQ(winDir, "C:\\WINDOWS");
    // Opening the stream again empties the file, leaving a one-letter WinDir without a [Paths]
    // heading, which is answered with 4.
    std::ofstream(c + "/msdos.sys") << "WinDir=C";
    EXPECT_EQ(GetMsdosSysDirs(cPartition, &winDir, nullptr, nullptr), 4u);
    seam::TestClearPartitions();
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

// ---- Records.

struct RecordsTest : ::testing::Test {
    disktest::EngineEnv env;
    DI di;
    RecordsTest() {
        di.usHeads = 255;
        di.usSectorsPerTrack = 63;
        di.ulCylinders = 1000;
        // A cylinder is 255 × 63 = 16065 sectors. At 1000 cylinders the disk stays below the
        // 1024-cylinder limit set on the next line.
        di.ulTotalSectors = 1000 * 16065;
        di.ulChsLimitSectors = 1024 * 16065;
    }
    PARTITION_INFO* Add(std::uint32_t start, std::uint32_t length, std::uint8_t type,
                        std::uint32_t table, std::uint8_t slot) {
        PARTITION_INFO* pi = nullptr;
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded and the null pointer is returned.
        EXPECT_EQ(NewPi(&di, 0, nullptr, false, start, length, type, table, slot, 1, &pi), 0u);
        return pi;
    }
    void TearDown() override {
        // FreePi takes the record off the disk's list, which moves the head on until the list is
        // empty.
        while (di.pFirstPi)
            FreePi(di.pFirstPi);
    }
};

TEST_F(RecordsTest, ListOrderPlacesTheExtendedPartitionFirst) {
    // The records are added out of order on purpose. The fourth argument is the sector of the
    // table holding the entry: 0 for the master boot record, 16002 for a table inside the extended
    // partition. That sector, not the type alone, makes the 0x05 entry a link and the 0x0F entry
    // the extended partition. Both start at 16002, so their order cannot come from the start
    // sector.
    PARTITION_INFO* logical = Add(16065, 16065, 0x06, 16002, 0);
    PARTITION_INFO* primary = Add(63, 16002, 0x06, 0, 0);
    PARTITION_INFO* link = Add(16002, 16128, 0x05, 16002, 1);
    PARTITION_INFO* extended = Add(16002, 100000, 0x0F, 0, 1);
    std::vector<PARTITION_INFO*> order;
    for (PARTITION_INFO* p = di.pFirstPi; p; p = p->next)
        order.push_back(p);
    EXPECT_EQ(order, (std::vector<PARTITION_INFO*>{primary, extended, link, logical}));
    EXPECT_EQ(di.pExtendedPi, extended);
    EXPECT_TRUE(logical->ulFlags & PI_LOGICAL);
    // The start is rounded down to a cylinder boundary; 16065 already is one and stays as it is.
    EXPECT_EQ(logical->ulCylOffset, 16065u - 16065u % 16065u);
    EXPECT_EQ(NextNonLogicalPi(primary), extended);
    EXPECT_EQ(PrevLinkPi(logical), link);
    // The span runs from the extended partition's start to the end of its last logical one, 32130
    // − 16002 = 16128, and not over the 100000 sectors in its own entry.
    EXPECT_EQ(ExtendedSpan(extended), 16065u + 16065u - 16002u);
    EXPECT_FALSE(IsEmptyLink(link));
    EXPECT_EQ(FindPiInRange(di.pFirstPi, 20000, 20000, PI_CLASS_LOGICAL), logical);
    EXPECT_EQ(FindPiInRange(di.pFirstPi, 20000, 10, PI_CLASS_LOGICAL), nullptr);
    EXPECT_EQ(FindPiInRange(di.pFirstPi, 0, 0, PI_CLASS_ANY_OVERLAP | PI_CLASS_LINK), link);
    // A PI built but not linked is freed without a search; a stray one reports 6.
    PARTITION_INFO* loose = nullptr;
    // The 0 before the output pointer keeps the record off the disk's list, where Add passes 1.
    // The name comes in padded with blanks and is stored trimmed.
    ASSERT_EQ(NewPi(&di, 0, "BOOT    ", false, 500, 10, 0x06, 0, 2, 0, &loose), 0u);
    EXPECT_TRUE(loose->ulFlags & PI_NOT_LINKED);
    EXPECT_STREQ(loose->szBootMgrName, "BOOT");
    EXPECT_EQ(FreePi(loose), 0u);
    PARTITION_INFO* stray = nullptr;
    ASSERT_EQ(NewPi(&di, 0, nullptr, false, 500, 10, 0x06, 0, 2, 0, &stray), 0u);
    stray->ulFlags &= ~PI_NOT_LINKED;
    EXPECT_EQ(FreePi(stray), 6u);
}

TEST_F(RecordsTest, KindDecisionFailureGivesNoRecord) {
    diskseam::Test().fsKindByType = [](PARTITION_INFO*) { return 715u; };
    // A deliberately invalid pointer: finding null afterwards proves that NewPi clears the output
    // itself when it fails.
    PARTITION_INFO* pi = reinterpret_cast<PARTITION_INFO*>(1);
    EXPECT_EQ(NewPi(&di, 0, nullptr, false, 63, 100, 0x06, 0, 0, 1, &pi), 715u);
    EXPECT_EQ(pi, nullptr);
    EXPECT_EQ(di.pFirstPi, nullptr);
    // Free space (type 0) needs no decision.
    EXPECT_EQ(NewPi(&di, 0, nullptr, false, 63, 100, 0, kNoTableSector, kNoSlot, 1, &pi), 0u);
    // A gap without a table sector is flagged as logical too, although no table holds it.
    EXPECT_TRUE(pi->ulFlags & PI_LOGICAL);
}

TEST_F(RecordsTest, FreeSlots) {
    // The second argument is the preferred slot. It is used if free; otherwise, or when it lies
    // outside the four slots of a table, the lowest free one is taken. With slots 0 and 1 in use,
    // 2, 5 and 1 therefore all lead to 2.
    EXPECT_EQ(FindFreeSlot(&di, 5), 0u);
    Add(63, 100, 0x06, 0, 0);
    Add(1000, 100, 0x06, 0, 1);
    EXPECT_EQ(FindFreeSlot(&di, 2), 2u);
    EXPECT_EQ(FindFreeSlot(&di, 5), 2u);
    EXPECT_EQ(FindFreeSlot(&di, 1), 2u);
    Add(2000, 100, 0x06, 0, 2);
    Add(3000, 100, 0x06, 0, 3);
    EXPECT_EQ(FindFreeSlot(&di, 2), kNoSlot);
}

TEST(Records, AlignmentAndTypes) {
    // Mode 0 rounds up to a boundary, 1 rounds down and 2 goes to the nearest one; boundaries lie
    // at base plus multiples of unit.
    struct Case {
        std::uint32_t base, unit, value;
        int mode;
        std::uint32_t want;
    };
    // The midpoint between 16065 and 32130 is 24097.5, so in mode 2 24000 goes down and 24100 goes
    // up. A value below the base gives the base. Rounding 0xFFFFFFF0 up would pass 32 bits, so it
    // goes down instead.
    for (Case c : {Case{0, 16065, 24000, 0, 32130}, Case{0, 16065, 24000, 1, 16065},
                   Case{0, 16065, 24000, 2, 16065}, Case{0, 16065, 24100, 2, 32130},
                   Case{63, 16065, 10, 0, 63},
                   Case{0, 16065, 0xFFFFFFF0u, 0, 0xFFFFFFF0u - 0xFFFFFFF0u % 16065}})
        EXPECT_EQ(AlignSector(c.base, c.unit, c.value, c.mode), c.want)
            << c.value << " mode " << c.mode;
    // The result counts from the start at 63, so that start plus result meets a boundary: 63 +
    // 16002 = 16065 and 63 + 32067 = 32130.
    EXPECT_EQ(AlignSectorEnd(63, 16065, 100, 0), 16002u);
    EXPECT_EQ(AlignSectorEnd(63, 16065, 20000, 1), 16002u);
    EXPECT_EQ(AlignSectorEnd(63, 16065, 30000, 2), 32067u);
    // Hiding usually adds 0x10, but 0x65 has a counterpart of its own, and a type with no hidden
    // form comes back unchanged.
    EXPECT_EQ(HiddenType(0x0C, true), 0x1C);
    EXPECT_EQ(HiddenType(0x65, true), 0x3D);
    EXPECT_EQ(HiddenType(0x83, true), 0x83);
    EXPECT_EQ(HiddenType(0x0C, false), 0x0C);
    EXPECT_TRUE(IsHiddenType(0x84));
    EXPECT_FALSE(IsHiddenType(0x06));
}

TEST(Records, OsVersionFlags) {
    struct Case {
        std::uint32_t platform, major, minor;
        const char* sp;
        std::uint32_t want;
    };
    // Both Windows 95 cases carry version 4.0; the service pack text alone tells OSR2 from the
    // first release.
    for (Case c : {Case{1, 4, 10, "", OS_WIN98}, Case{1, 4, 90, "", OS_WINME},
                   Case{1, 4, 0, "", OS_WIN95}, Case{1, 4, 0, " B", OS_WIN95_OSR2},
                   Case{2, 4, 0, "", OS_NT4}, Case{2, 5, 1, "", OS_NT5}}) {
        OS_VERSION v;
        v.platform = c.platform;
        v.major = c.major;
        v.minor = c.minor;
        v.servicePack = c.sp;
        EXPECT_EQ(OsVersionFlagsOf(v), c.want) << c.major << "." << c.minor;
    }
    jttest::UseMachineProfile(jttest::DefaultProfileText() +
                              "[machine]\nfamily = 9x\nversion = 4.90\n");
    EXPECT_EQ(GetOsVersionFlags(), static_cast<std::uint32_t>(OS_WINME));
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

TEST(Records, ErrorMapsAndConversions) {
    // A system error without an entry in the map becomes 10000 plus its code, 167 has its own
    // number, and 0 stays 0 so that success is not turned into an error.
    EXPECT_EQ(MapOsError(5), 10005u);
    EXPECT_EQ(MapOsError(167), 27u);
    EXPECT_EQ(MapOsError(0), 0u);
    // The BIOS status is in the high byte, as AH is in AX.
    EXPECT_EQ(int13err2jterr(0x0400), 48u);
    EXPECT_EQ(int13err2jterr(0xAA00), 44u);
    EXPECT_EQ(int13err2jterr(0x7700), 51u);
    DI di;
    di.usBiosHeads = 255;
    di.usBiosSectorsPerTrack = 63;
    CHS chs{};
    // Sector 48326 is 3 cylinders of 16065, 2 heads of 63 and 5 more. CHS sectors count from one,
    // hence 6.
    LbaToChs(16065 * 3 + 63 * 2 + 5, &di, &chs);
    EXPECT_EQ(chs.cylinder, 3u);
    EXPECT_EQ(chs.head, 2u);
    EXPECT_EQ(chs.sector, 6u);
    // 2000-03-01 12:30:10 as DOS stamps: across the leap day of 2000.
    EXPECT_EQ(DosDateTimeToSeconds(static_cast<std::uint16_t>(20 << 9 | 3 << 5 | 1),
                                   static_cast<std::uint16_t>(12 << 11 | 30 << 5 | 5)),
              951913810u);
    EXPECT_NE(NewVolumeSerial(), 0u);
    EXPECT_NE(NewVolumeSerial(), NewVolumeSerial());
    // Local date and time of a moment, as the platform's local time gives them.
    JT_DATE date{};
    JT_TIME time{};
    // A zero time and a null output are both refused with 4.
    EXPECT_EQ(TimeToDosDate(0, &date), 4u);
    EXPECT_EQ(TimeToDosTime(1000000000, nullptr), 4u);
    ASSERT_EQ(TimeToDosDate(1000000000, &date), 0u);
    ASSERT_EQ(TimeToDosTime(1000000000, &time), 0u);
    platform::LocalTime local;
    // Comparing with the platform's own conversion keeps the test independent of the machine's
    // time zone.
    ASSERT_TRUE(platform::ToLocalTime(1000000000, &local));
    // DOS dates count years from 1980.
    EXPECT_EQ(date.year, local.year - 1980);
    EXPECT_EQ(date.month, local.month);
    EXPECT_EQ(date.day, local.day);
    EXPECT_EQ(time.hour, local.hour);
    EXPECT_EQ(time.minute, local.minute);
    EXPECT_EQ(time.second, local.second);
    // An array, because the blanks are cut off in place.
    char text[] = "NAME   ";
    TrimTrailingBlanks(text);
    EXPECT_STREQ(text, "NAME");
}

} // namespace
