/*
 * Runs the boot selector from its arguments to its exit code, and compares the console text and
 * the partition table it leaves. RunBoot works on image files through the platform's drive access,
 * set up by a machine profile, and sfdisk reads the result back independently. RunMemory works on
 * tables written byte by byte into memory, for layouts that sfdisk would not make. The last tests
 * skip the command line and look at the partition list and the sector addressing directly.
 */
#include "boottools/BootSelector.h"

#include "boottools/BootDriveAccess.h"
#include "boottools/MemoryDriveAccess.h"
#include "platform/SessionServices.h"
#include "tests/boottools/BootFixtures.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using namespace boottools;
using namespace boottest;

namespace {

// The text in machine lands inside the [machine] section, after "admin = yes", so a caller can add
// "family = nt" or give admin again. It may also open a section of its own. Disks are numbered
// from 0 in the order given, while the selector's output counts them from 1.
std::string Profile(const std::vector<std::string>& disks, const std::string& machine = "") {
    std::string text = "[machine]\nadmin = yes\n" + machine;
    for (std::size_t i = 0; i < disks.size(); ++i)
        text += "[disk" + std::to_string(i) + "]\npath = " + disks[i] + "\n";
    return text + "[drive C]\nfolder = " + jttest::TempRoot() + "/drive_c\n";
}

// What one run leaves: the code returned by Run and everything written to the console.
struct Result {
    int exit;
    std::string output;
};

// The profile is put in use before the drive access is made, so that the access is created for the
// disks of this run. The program path goes in front because Run takes a full argument list. Input
// serves both typed lines and the key awaited after an error.
Result RunBoot(const std::vector<std::string>& disks, std::vector<std::string> args,
               const std::string& input = "", const std::string& machine = "") {
    jttest::UseMachineProfile(Profile(disks, machine));
    ScriptConsole con(input);
    auto drives = MakePlatformDriveAccess(con);
    BootSelector selector(con, *drives);
    args.insert(args.begin(), "C:\\JT\\JTBOOT32.EXE");
    int code = selector.Run(args);
    return {code, con.output};
}

// One word per partition, the type in hex as sfdisk prints it and a star for the active one, each
// followed by a space. DiskA gives "6 b* 16 5 6 7 ": four table entries, then the two logical
// drives.
std::string Types(const std::string& disk) {
    std::string out;
    for (const auto& e : ReadTable(disk))
        out += e.type + (e.bootable ? "*" : "") + " ";
    return out;
}

// Apart from the type and boot-flag bytes of the four entries, the sector is the same.
void ExpectOnlyTypesAndFlagsChanged(const std::string& before, const std::string& after) {
    auto a = ReadBytes(before, 0, 512), b = ReadBytes(after, 0, 512);
    // The sizes are asserted first because the loop below indexes up to byte 498 without a check.
    ASSERT_EQ(a.size(), 512u);
    ASSERT_EQ(b.size(), 512u);
    // In a 16-byte entry the boot flag is byte 0 and the type byte 4, so the third entry has them
    // at 478 and 482. Both copies are zeroed there and the rest must match.
    for (int i : {0, 4})
        for (int e = 0; e < 4; ++e)
            a[446 + e * 16 + i] = b[446 + e * 16 + i] = 0;
    EXPECT_EQ(a, b);
    // cmp, as an outside check of bytes 0-445 and 510-511.
    Tool("cmp -n 446 '" + before + "' '" + after + "'");
    Tool("cmp -i 510 -n 2 '" + before + "' '" + after + "'");
}

// The extended partition and its logical drives are left out. Sizes are sectors / 2048: 80325
// gives 39.2 and 16002 gives 7.8. The hidden type 0x16 is still named FAT16 and shows only in the
// Visible column. The 0x10 character marks the active row, and its literal ends there because
// "\x102" would be read as one longer hex escape.
const char kListA[] =
    "\r\n================================== Disk 1 ===================================="
    "\r\nID  Volume       Type               Status            Home  Visible  Size (MB)"
    "\r\n--  -----------  -----------------  ----------------  ----  -------  ---------"
    "\r\n 1  BOOTA        FAT16              Primary           No    Yes            7.8"
    "\r\n\x10"
    "2  WIN98        FAT32              Primary,Bootable  No    Yes           39.2"
    "\r\n 3  DATA         FAT16              Primary           No    No             7.8";

// The shared disk is passed without a copy, as /S only lists.
TEST(BootSelector, ShowListsThePrimariesOfTheFirstDisk) {
    auto r = RunBoot({DiskA()}, {"/S"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.output, std::string("\r\nVO Roru -- Version 2.0\r\n") + kListA);
}

// The list must be identical in the NT family, and the switch is accepted in lower case.
TEST(BootSelector, NtFamilyReadsThroughThePhysicalDrives) {
    auto r = RunBoot({DiskA()}, {"/s"}, "", "family = nt\n");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.output, std::string("\r\nVO Roru -- Version 2.0\r\n") + kListA);
}

// The removable drive comes first in the profile, so counting it would send /P:3 to the stick. The
// type string shows that the second disk was changed instead, and the comparison at the end that
// the stick was not. The profile is written out here because Profile has no way to mark a disk
// removable.
TEST(BootSelector, NtFamilySkipsRemovableDrivesAndWritesThroughTheDrive) {
    std::string stick = CopyDisk(DiskB());
    std::string d = CopyDisk(DiskA());
    jttest::UseMachineProfile("[machine]\nfamily = nt\nadmin = yes\n[disk0]\npath = " + stick +
                              "\nremovable = yes\n[disk1]\npath = " + d + "\n");
    ScriptConsole con;
    auto drives = MakePlatformDriveAccess(con);
    BootSelector selector(con, *drives);
    EXPECT_EQ(selector.Run({"jtboot32", "/A", "/P:3"}), 0);
    EXPECT_EQ(Types(d), "16 1b 6* 5 6 7 ");
    ExpectOnlyTypesAndFlagsChanged(DiskA(), d);
    Tool("cmp '" + stick + "' '" + DiskB() + "'");
}

// Hiding adds 0x10 to the type: 0x06 becomes 0x16 and 0x0B becomes 0x1B, while the chosen 0x16
// goes back to 0x06. The extended partition and the logical drives keep their types, and the star
// moves from the second entry to the third.
TEST(BootSelector, ActivateHidesTheOtherPrimaries) {
    std::string d = CopyDisk(DiskA());
    EXPECT_EQ(Types(d), "6 b* 16 5 6 7 ");
    auto r = RunBoot({d}, {"/A", "/P:3"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.output, "\r\nVO Roru -- Version 2.0\r\n");
    EXPECT_EQ(Types(d), "16 1b 6* 5 6 7 ");
    ExpectOnlyTypesAndFlagsChanged(DiskA(), d);

    // The partition chosen was hidden and is visible now; the others show hidden.
    r = RunBoot({d}, {"/S"});
    EXPECT_NE(r.output.find(" 1  BOOTA        FAT16              Primary           No    No "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\x10"
                            "3  DATA         FAT16              Primary,Bootable  No    Yes"),
              std::string::npos)
        << r.output;
}

// With /m just the boot flag moves: the FAT32 partition stays visible as b and the third stays
// hidden as 16.
TEST(BootSelector, MultipleVisibleLeavesTheTypes) {
    std::string d = CopyDisk(DiskA());
    auto r = RunBoot({d}, {"/a", "/m", "/p:1"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(Types(d), "6* b 16 5 6 7 ");
    ExpectOnlyTypesAndFlagsChanged(DiskA(), d);
}

// NetWare does not follow the 0x10 rule: 0x65 is hidden as 0x3D. The three runs work on the same
// disk, so the last one proves that 0x3D is recognised and turned back into 0x65, while NTFS goes
// 7, 17, 7, 17.
TEST(BootSelector, NetWareHidesAsThreeDAndBack) {
    std::string d = CopyDisk(DiskB());
    auto r = RunBoot({d}, {"/S"});
    EXPECT_NE(r.output.find(" 1               NTFS               Primary"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(" 2               NetWare            Primary"), std::string::npos);
    EXPECT_NE(r.output.find(" 3  DOS          FAT16"), std::string::npos);

    EXPECT_EQ(RunBoot({d}, {"/A", "/P:2"}).exit, 0);
    EXPECT_EQ(Types(d), "17 65* 16 ");
    EXPECT_EQ(RunBoot({d}, {"/A", "/P:1"}).exit, 0);
    EXPECT_EQ(Types(d), "7* 3d 16 ");
    EXPECT_EQ(RunBoot({d}, {"/A", "/P:2"}).exit, 0);
    EXPECT_EQ(Types(d), "17 65* 16 ");
    ExpectOnlyTypesAndFlagsChanged(DiskB(), d);
}

// Leaving out /A asks for a restart after the table has been written. In the test setting the
// platform answers TestMode, and the run prints the matching text and still exits with 0.
TEST(BootSelector, WithoutActiveOnlyTheRestartIsReportedNotMade) {
    std::string d = CopyDisk(DiskA());
    auto r = RunBoot({d}, {"/P:1"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(Types(d), "6* 1b 16 5 6 7 ");
    EXPECT_EQ(r.output, "\r\nVO Roru -- Version 2.0\r\n\r\n" +
                            platform::RestartNotDoneText(platform::RestartResult::TestMode) +
                            "\r\n");
}

// Covers a missing number, one past the range, a negative one, and at the prompt a wrong number,
// letters and the end of input. The range is 1-3 although the table has four entries, because the
// extended partition cannot be chosen.
TEST(BootSelector, InvalidIdsChangeNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{"/A", "/P:"}, ""}, {{"/A", "/P:4"}, ""}, {{"/A", "/P:-1"}, ""},
        {{"/A"}, "7\n"},     {{"/A"}, "abc\n"},    {{"/A"}, ""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so the byte comparison at the end judges that case alone.
        std::string d = CopyDisk(DiskA());
        auto r = RunBoot({d}, c.args, c.input);
        EXPECT_EQ(r.exit, 96) << c.args.back();
        EXPECT_TRUE(r.output.ends_with(
            "\r\nError:\tInvalid partition ID number.\r\n\r\nPlease enter a number in the range "
            "1-3\r\n"))
            << r.output;
        Tool("cmp '" + DiskA() + "' '" + d + "'");
    }
}

// Without /P the list is shown before the prompt and the ID is read as a line. Partition 2 was
// active already, so the visible effect is that the first entry becomes hidden.
TEST(BootSelector, InteractiveSelectionReadsTheId) {
    std::string d = CopyDisk(DiskA());
    auto r = RunBoot({d}, {"/A"}, "2\n");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.output, std::string("\r\nVO Roru -- Version 2.0\r\n") + kListA +
                            "\r\n\r\n\r\nSelect the operating system partition you wish to "
                            "boot\r\nusing one of the partition IDs above.\r\n\r\nEnter ID:  ");
    EXPECT_EQ(Types(d), "16 b* 16 5 6 7 ");
}

// The label argument is given in lower case and still finds the partition at sector 96390, the
// third one.
TEST(BootSelector, VolumeLabelSelection) {
    std::string d = CopyDisk(DiskA());
    Mtools("mlabel", d, 96390, "::Data2");
    auto r = RunBoot({d}, {"/A", "/V:data2"});
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(Types(d), "16 1b 6* 5 6 7 ");

    // The label of the boot record serves no more once the root has its own.
    r = RunBoot({d}, {"/A", "/V:DATA"}, "k");
    EXPECT_EQ(r.exit, 96);
    EXPECT_EQ(r.output, "\r\nVO Roru -- Version 2.0\r\n\r\n\nError #8325 \r\n\r\n\r\nError: No "
                        "partition found with volume label DATA.\r\n\r\nPress any key...");
    // A label from the command line is shown bounded, however long.
    r = RunBoot({d}, {"/A", "/V:" + std::string(5000, 'X')}, "k");
    EXPECT_EQ(r.exit, 96);
    EXPECT_LT(r.output.size(), 2300u);
}

// Clears the two signature bytes at 510 and leaves the entries in place, so the table must be
// rejected by its signature alone. The list and the prompt still come first, which is why a line
// of input is supplied.
TEST(BootSelector, DiskWithoutSignatureHasNoPrimaries) {
    std::string d = CopyDisk(DiskA());
    Tool("printf '\\000\\000' | dd of='" + d + "' bs=1 seek=510 conv=notrunc status=none");
    auto r = RunBoot({d}, {"/A"}, "1\n");
    EXPECT_EQ(r.exit, 96);
    EXPECT_TRUE(r.output.ends_with("Enter ID:  \r\nThere are no primary partitions on disk 1."))
        << r.output;
}

// An empty file cannot give even its first sector. That is tolerated on a second disk but ends the
// run with 251 on the first, where the message carries the same number as 8251. A profile without
// disks gives 108.
TEST(BootSelector, UnreadableDisks) {
    std::string empty = jttest::MakeTempDir("empty") + "/empty.img";
    std::ofstream(empty).close();
    // The second disk stays in the list without partitions.
    auto r = RunBoot({DiskA(), empty}, {"/S"});
    EXPECT_EQ(r.exit, 0);
    // The first disk's table must be read.
    r = RunBoot({empty}, {"/S"}, "k");
    EXPECT_EQ(r.exit, 251);
    EXPECT_EQ(r.output, "\r\n\nError #8251 \r\n\r\nError reading partition table\r\n\r\nPress any "
                        "key...");
    // No disk at all.
    r = RunBoot({}, {"/S"}, "k");
    EXPECT_EQ(r.exit, 108);
}

// In the NT family the run stops with -1 when the user is no administrator or when Disk
// Administrator is open, before any disk is listed. The profile without a family line stands for
// Windows 9x, and reports version 4.10 where NT reports 5.1.
TEST(BootSelector, NtStartChecksAndVersion) {
    auto r = RunBoot({DiskA()}, {"/S"}, "k", "family = nt\nadmin = no\n");
    EXPECT_EQ(r.exit, -1);
    EXPECT_EQ(r.output,
              "You must have Administrator rights to run VO Roru.\r\n\r\nPress any key...");
    // The added text leaves [machine] to declare an open window in [test], as class and title
    // separated by a bar; the title is what the message shows.
    r = RunBoot({DiskA()}, {"/S"}, "k",
                "family = nt\n[test]\nwindows = fdFrame|Disk Administrator\n[machine]\n");
    EXPECT_EQ(r.exit, -1);
    EXPECT_EQ(r.output,
              "Please close Disk Administrator before running VO Roru\r\n\r\nPress any key...");
    // Windows 9x has neither check.
    r = RunBoot({DiskA()}, {"/OS"}, "", "admin = no\n");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.output, "\r\nOS Major: 4\r\nOS Minor: 10");
    r = RunBoot({DiskA()}, {"/OS"}, "", "family = nt\n");
    EXPECT_EQ(r.output, "\r\nOS Major: 5\r\nOS Minor: 1");
}

// Crafted tables in memory.
struct MemoryRun {
    int exit;
    std::string output;
    MemoryDriveAccess drives;
};

// Writes entry n, 0 to 3, of the table in sector `table` and signs that sector. The disk must
// already reach past it, as nothing is resized here. Start is stored as given, so in an extended
// table it is relative and not an absolute sector. The cylinder, head and sector fields stay as
// they were.
void PutEntry(std::vector<std::uint8_t>& disk, std::uint64_t table, int n, std::uint8_t type,
              std::uint32_t start, std::uint32_t size, std::uint8_t flag = 0) {
    std::uint8_t* e = disk.data() + table * 512 + 446 + n * 16;
    e[0] = flag;
    e[4] = type;
    std::memcpy(e + 8, &start, 4);
    std::memcpy(e + 12, &size, 4);
    disk[table * 512 + 510] = 0x55;
    disk[table * 512 + 511] = 0xAA;
}

// The profile lists no disks, since the drives are handed over directly. The four keys answer the
// waits after error messages, and drives stays with the caller, who can look at the bytes
// afterwards.
int RunMemory(MemoryDriveAccess& drives, std::vector<std::string> args, std::string& output) {
    jttest::UseMachineProfile(Profile({}));
    ScriptConsole con("kkkk");
    BootSelector selector(con, drives);
    args.insert(args.begin(), "jtboot32");
    int code = selector.Run(args);
    output = con.output;
    return code;
}

// A size is sectors / 2048 rounded to one decimal: 2047 gives 0.9995, shown as 1.0, and 1023 gives
// 0.4995, shown as 0.5. Truncating would show 0.9 and 0.4. The type 0x9F has no name in the list
// and is shown by its number.
TEST(BootSelector, SizesRoundToOneDecimal) {
    MemoryDriveAccess drives;
    drives.disks.resize(1);
    auto& d = drives.disks[0].bytes;
    d.resize(64 * 512);
    PutEntry(d, 0, 0, 0x83, 1, 2097152);
    PutEntry(d, 0, 1, 0x82, 2, 2047);
    PutEntry(d, 0, 2, 0x82, 3, 1023);
    PutEntry(d, 0, 3, 0x9F, 4, 1024 + 1000);
    std::string out;
    // Partition sectors lie beyond this small disk only in their sizes; starts are readable.
    EXPECT_EQ(RunMemory(drives, {"/S"}, out), 0);
    EXPECT_NE(out.find("Linux Ext2         Primary           No    Yes         1024.0"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Linux Swap         Primary           No    Yes            1.0"),
              std::string::npos);
    EXPECT_NE(out.find("Linux Swap         Primary           No    Yes            0.5"),
              std::string::npos);
    EXPECT_NE(out.find("Type 9F            Primary           No    Yes            1.0"),
              std::string::npos);
}

// Each block damages one thing and expects the exit code of that failure: 252 for an extended
// table, 250 for a boot record, 175 for the geometry and 255 for a failed write.
TEST(BootSelector, CraftedTablesGiveErrorRows) {
    std::string out;
    {
        // An extended table that names itself as the next one.
        MemoryDriveAccess drives;
        drives.disks.resize(1);
        auto& d = drives.disks[0].bytes;
        d.resize(64 * 512);
        PutEntry(d, 0, 0, 0x05, 10, 40);
        PutEntry(d, 10, 0, 0x06, 1, 5);
        // The relative start 0 leads back to sector 10, the table being read. The walk must end
        // with an error and not go round forever.
        PutEntry(d, 10, 1, 0x05, 0, 40);
        EXPECT_EQ(RunMemory(drives, {"/S"}, out), 252);
        EXPECT_NE(out.find("Error #8252 \r\n\r\nError reading EPBR"), std::string::npos);
    }
    {
        // A chain that runs off the disk.
        MemoryDriveAccess drives;
        drives.disks.resize(1);
        auto& d = drives.disks[0].bytes;
        d.resize(64 * 512);
        PutEntry(d, 0, 0, 0x0F, 10, 40);
        // Sector 10 itself is readable; the next table it names lies far beyond the 64 sectors of
        // this disk.
        PutEntry(d, 10, 1, 0x0F, 0x7FFFFFF0u, 40);
        EXPECT_EQ(RunMemory(drives, {"/S"}, out), 252);
    }
    {
        // A partition whose boot record cannot be read.
        MemoryDriveAccess drives;
        drives.disks.resize(1);
        auto& d = drives.disks[0].bytes;
        d.resize(64 * 512);
        PutEntry(d, 0, 0, 0x06, 0xFFFFFFF0u, 40);
        EXPECT_EQ(RunMemory(drives, {"/S"}, out), 250);
    }
    {
        // The disk is all zeros and readable, so the head count of 256 is what stops the run.
        MemoryDriveAccess drives;
        drives.disks.resize(1);
        drives.disks[0].bytes.resize(64 * 512);
        drives.disks[0].geometry.heads = 256;
        EXPECT_EQ(RunMemory(drives, {"/S"}, out), 175);
        EXPECT_NE(out.find("Fatal Error: Drive number 1 has 256 heads."), std::string::npos);
    }
    {
        // The master boot record cannot be written back.
        MemoryDriveAccess drives;
        drives.disks.resize(1);
        auto& d = drives.disks[0].bytes;
        d.resize(64 * 512);
        PutEntry(d, 0, 0, 0x83, 1, 5);
        // Reading still works, so the run gets as far as storing the new boot flag before it
        // fails.
        drives.disks[0].writable = false;
        EXPECT_EQ(RunMemory(drives, {"/A", "/P:1"}, out), 255);
        EXPECT_NE(out.find("Error writing master boot record"), std::string::npos);
    }
}

// Starts in the extended tables are relative: the table at 20 holds a drive at 20 + 1 = 21 and
// points to the next table at 20 + 10 = 30, whose drive is at 31. The objects are built by hand
// here because the test looks inside the partition list, which RunMemory does not give back.
TEST(BootSelector, LogicalChainIsWalkedButNotListed) {
    MemoryDriveAccess drives;
    drives.disks.resize(1);
    auto& d = drives.disks[0].bytes;
    d.resize(128 * 512);
    PutEntry(d, 0, 1, 0x05, 20, 100);
    PutEntry(d, 0, 3, 0x83, 1, 10, 0x80);
    PutEntry(d, 20, 0, 0x83, 1, 5);
    PutEntry(d, 20, 1, 0x05, 10, 20);
    PutEntry(d, 30, 0, 0x82, 1, 5);
    jttest::UseMachineProfile(Profile({}));
    ScriptConsole con;
    BootSession session(con, drives);
    EZDiskList list(session);
    ASSERT_EQ(list.Count(), 1u);
    EZPartitionList& pl = *list.Find(1)->partitionList;
    // The four slots of the main table count even when empty, and the two logical drives follow as
    // 5 and 6. Four of the six are in use: the extended partition, the primary and both logical
    // drives.
    ASSERT_EQ(pl.partitions.size(), 6u);
    EXPECT_EQ(pl.extendedIndex, 2u);
    EXPECT_EQ(pl.nonEmpty, 4u);
    EZPartition* l2 = pl.FindByIndex(6);
    EXPECT_TRUE(l2->logical);
    EXPECT_EQ(l2->absoluteStart, 31u);
    EXPECT_EQ(l2->tableSector, 30u);
    // Order goes by position on the disk and not by slot: the primary in the fourth slot starts at
    // sector 1, ahead of the extended partition at 20.
    EXPECT_EQ(pl.FindByOrder(1)->Type(), 0x83); // the primary at sector 1
    EXPECT_EQ(pl.FindByOrder(2)->Type(), 0x05);
    BootSelector selector(con, drives);
    // The return value counts the rows listed, here the single primary.
    EXPECT_EQ(selector.ListPartitions(*list.Find(1), false, false), 1u);
}

} // namespace

namespace {

// With 16 heads and 63 sectors a cylinder has 1008 sectors, so 2021 = 2 * 1008 + 0 * 63 + 5.
// Sectors count from 1, which makes the last part 6. ReadChs takes head, sector, cylinder and
// count in that order, and must find the byte planted at that address.
TEST(EZDisk, ChsAndLbaAgree) {
    MemoryDriveAccess drives;
    drives.disks.resize(1);
    drives.disks[0].bytes.resize(3000 * 512);
    drives.disks[0].geometry = {200, 16, 63};
    drives.disks[0].bytes[2021 * 512] = 0x5A; // cylinder 2, head 0, sector 6
    ScriptConsole con;
    BootSession session(con, drives);
    EZDiskList list(session);
    EZDisk& disk = *list.Find(1);
    unsigned c, h, s;
    disk.LbaToChs(2021, c, h, s);
    EXPECT_EQ(c, 2u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(s, 6u);
    std::array<std::uint8_t, 512> buf{};
    EXPECT_EQ(disk.ReadChs(0, 6, 2, 1, buf.data()), 1);
    EXPECT_EQ(buf[0], 0x5A);
    // Cylinder bits 8-9 ride in the sector byte; sector 0 does not exist.
    disk.LbaToChs(1024ull * 16 * 63, c, h, s);
    EXPECT_EQ(c, 1024u);
    EXPECT_EQ(disk.ReadChs(0, 0, 2, 1, buf.data()), 0);
    // The 0x40 in the sector byte is cylinder bit 8, so this addresses cylinder 256, about sector
    // 258000 of a disk that has 3000.
    EXPECT_EQ(disk.WriteChs(1, 1 | 0x40, 0, 1, buf.data()), 0); // beyond this small disk
    buf[0] = 0x77;
    // Cylinder 0, head 1, sector 1 is absolute sector 63, where the byte is looked up next.
    EXPECT_EQ(disk.WriteChs(1, 1, 0, 1, buf.data()), 1);
    EXPECT_EQ(drives.disks[0].bytes[63 * 512], 0x77);
}

} // namespace
