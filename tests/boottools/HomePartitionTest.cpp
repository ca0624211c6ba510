/*
 * Runs the home partition code against small disk images and then looks at the images from outside
 * with mtools and a partition table reader. RunBoot drives the whole selector with scripted keys,
 * while other tests build a session and a disk list themselves to call single functions. In both
 * cases the machine profile must be set before MakePlatformDriveAccess, since it names the images.
 * The last tests use FatRootReader alone, fed by sector callbacks over an image or over a buffer
 * in memory.
 */
#include "boottools/HomePartition.h"

#include "boottools/BootDriveAccess.h"
#include "boottools/BootSelector.h"
#include "boottools/MemoryDriveAccess.h"
#include "tests/boottools/BootFixtures.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace boottools;
using namespace boottest;

namespace {

struct Result {
    int exit;
    std::string output;
};

// Each call makes a new console, drive access and selector, so what one run leaves for the next is
// in the disk image and the drive C folder. args is taken by value because the program name is put
// in front of it. The braces evaluate from left to right, so Run has finished before the output is
// copied.
Result RunBoot(const std::string& disk, std::vector<std::string> args, const std::string& input) {
    jttest::UseMachineProfile("[machine]\n[disk0]\npath = " + disk +
                              "\n[drive C]\nfolder = " + jttest::TempRoot() + "/drive_c\n");
    ScriptConsole con(input);
    auto drives = MakePlatformDriveAccess(con);
    BootSelector selector(con, *drives);
    args.insert(args.begin(), "jtboot32");
    return {selector.Run(args), con.output};
}

TEST(HomePartition, FoundThroughFat16AndHiddenFat32NeverFat12) {
    // With true, both partition 1 and partition 2 hold a home; with false, only partition 2 does.
    // The first disk must therefore answer 1 and report several homes, the second 2 and a single
    // one.
    std::string both = HomeDisk("h1.img", true, ", bootable");
    std::string only32 = HomeDisk("h2.img", false, ", bootable");
    jttest::UseMachineProfile("[disk0]\npath = " + both + "\n[disk1]\npath = " + only32 + "\n");
    ScriptConsole con;
    auto drives = MakePlatformDriveAccess(con);
    BootSession session(con, *drives);
    EZDiskList list(session);
    ASSERT_EQ(list.Count(), 2u);
    // Of two homes, the one with the lower partition number is returned.
    EXPECT_EQ(FindHomePartition(session, *list.Find(1)), 1u);
    EXPECT_TRUE(HasSeveralHomes(session, *list.Find(1)));
    EXPECT_EQ(FindHomePartition(session, *list.Find(2)), 2u);
    EXPECT_FALSE(HasSeveralHomes(session, *list.Find(2)));
    EXPECT_FALSE(HasHomeFile(session, *list.Find(2)->partitionList->FindByIndex(3)));
    // Labels come from the root directories, hidden ones too.
    EXPECT_EQ(list.Find(1)->partitionList->FindByIndex(2)->bootRecord->GetLabel(), "HOME32     ");
}

// Exit code 96 reports a home that is not ready to start, and 0 one that is active and visible. A
// disk without any home also gives 0, as the last case shows. Neither of the first two /INST runs
// prints anything, so the exit code carries the whole answer.
TEST(HomePartition, InstChecksTheHomeWithoutWriting) {
    std::string active = HomeDisk("i1.img", false, "");
    // The home (p2, 0x1B) is hidden and not active.
    auto r = RunBoot(active, {"/INST"}, "");
    EXPECT_EQ(r.exit, 96);
    EXPECT_EQ(r.output, "");
    // This run activates the home on the same image, which is what turns the next /INST from 96 to
    // 0.
    EXPECT_EQ(RunBoot(active, {"/A", "/P:2"}, "").exit, 0);
    r = RunBoot(active, {"/INST"}, "");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.output, "");
    std::string none = MakeDisk("i2.img", 2, "start=63, size=16002, type=6\n");
    FormatFat(none, kP1, kP1Size, 16, "NOHOME");
    EXPECT_EQ(RunBoot(none, {"/inst"}, "").exit, 0);
}

TEST(HomePartition, RescueKeepsOneCopyAndReactivates) {
    // The scripted keys follow the order of the questions: 2 and Enter pick the second row, the
    // first k gets past the rename notice, and the second k answers the activation question, where
    // the next test gives Esc.
    std::string d = HomeDisk("r1.img", true, "");
    // Pick the FAT32 copy: the FAT16 one is renamed, then the hidden home is activated.
    auto r = RunBoot(d, {"/RESCUE", "/A"}, "2\nkk");
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("Selvane is currently installed on the following partitions:"),
              std::string::npos);
    EXPECT_NE(r.output.find(" 1  HOME16       FAT16              Primary           Yes   Yes"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(" 2  HOME32       FAT32              Primary           Yes   No "),
              std::string::npos);
    EXPECT_NE(r.output.find("has been renamed to SELVANE.TMP."), std::string::npos);
    EXPECT_NE(r.output.find("The home partition is either hidden or not marked active."),
              std::string::npos);
    EXPECT_TRUE(r.output.ends_with("Please reinstall Selvane.\r\n\r\nPress any key...\r\n"))
        << r.output;
    // The folder of the copy that was not picked is renamed on partition 1, while partition 2
    // keeps its folder under the old name.
    std::string dir = Mtools("mdir", d, kP1, "-b ::");
    EXPECT_NE(dir.find("::/SELVANE.TMP"), std::string::npos) << dir;
    EXPECT_EQ(dir.find("::/SELVANE.JT"), std::string::npos);
    EXPECT_NE(Mtools("mdir", d, kP2, "-b ::").find("::/SELVANE.JT"), std::string::npos);
    // The rename writes to a directory directly, so both volumes are checked for consistency
    // afterwards.
    CheckFat(d, kP1, kP1Size);
    CheckFat(d, kP2, kP2Size);
    auto table = ReadTable(d);
    // Hiding a partition adds 0x10 to its type: the FAT16 one goes from 6 to 16, and the home goes
    // back from 1B to B. ReadTable gives the types as hexadecimal text.
    EXPECT_EQ(table[0].type, "16");
    EXPECT_EQ(table[1].type, "b");
    EXPECT_TRUE(table[1].bootable);

    // Once the home is active and visible, with its configuration program present, rescue
    // has nothing to say.
    std::filesystem::create_directories(jttest::TempRoot() + "/drive_c/selvane.jt");
    // RunBoot's profile maps drive C to this folder, so the file appears to the program as the
    // installed configuration program.
    std::ofstream(jttest::TempRoot() + "/drive_c/selvane.jt/SvCfg.exe") << "x";
    r = RunBoot(d, {"/RESCUE"}, "");
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.output, "\r\nVO Roru -- Version 2.0\r\n");
    // The drive C folder is shared by the RunBoot calls, so a leftover file would change what
    // later rescue runs find.
    std::filesystem::remove_all(jttest::TempRoot() + "/drive_c/selvane.jt");
}

TEST(HomePartition, RescueAnswersThatChangeNothing) {
    std::string d = HomeDisk("r2.img", true, "");
    // The copy is made before any run. The comparison at the end covers only its first 512 bytes,
    // the sector with the partition table, because the folder rename does change the image further
    // in.
    std::string before = d + ".before";
    Tool("cp --sparse=always '" + d + "' '" + before + "'");
    // Two homes are listed, so 3 is out of range and the run ends with code 96 after the range
    // message, before any rename.
    auto r = RunBoot(d, {"/RESCUE"}, "3\n");
    EXPECT_EQ(r.exit, 96);
    EXPECT_TRUE(r.output.ends_with("Please enter a number in the range 1-2\r\n"));
    // Esc at the activation question.
    r = RunBoot(d, {"/RESCUE"}, "1\nk\x1b");
    EXPECT_EQ(r.exit, 0);
    auto table = ReadTable(d);
    EXPECT_EQ(table[0].type, "6");
    EXPECT_FALSE(table[0].bootable);
    // Only the FAT32 copy was renamed; the table is as it was.
    Tool("cmp -n 512 '" + d + "' '" + before + "'");
    // Row 1 was kept, so the FAT32 copy lost its name even though the activation was declined: the
    // rename comes before the question and is not undone by Esc.
    EXPECT_NE(Mtools("mdir", d, kP2, "-b ::").find("::/SELVANE.TMP"), std::string::npos);
}

TEST(HomePartition, NoHomeFallsBackToTheList) {
    std::string d = MakeDisk("n1.img", 2, "start=63, size=16002, type=6\n");
    FormatFat(d, kP1, kP1Size, 16, "PLAIN");
    // SELVANE.IMG as a folder does not make a home.
    Mtools("mmd", d, kP1, "::SELVANE.JT ::SELVANE.JT/SELVANE.IMG");
    // With no home to rescue, the run goes on to the normal partition list. It asks for an ID
    // although /P:5 was given, and the typed 1 is what gets activated.
    auto r = RunBoot(d, {"/RESCUE", "/A", "/P:5"}, "1\n");
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.output.find("No Selvane home partition was found on disk 1."), std::string::npos);
    EXPECT_NE(r.output.find("Enter ID:  "), std::string::npos);
    EXPECT_TRUE(ReadTable(d)[0].bootable);
}

// The names are tried in the order SELVANE.TMP, then TM0 to TM8. With TMP and TM0 taken by
// folders, the first rename must arrive at TM1.
TEST(HomePartition, RenameTakesTheNextFreeName) {
    std::string d = MakeDisk("t1.img", 2, "start=63, size=16002, type=6\n");
    FormatFat(d, kP1, kP1Size, 16, "RENAME");
    MakeHome(d, kP1);
    Mtools("mmd", d, kP1, "::SELVANE.TMP ::SELVANE.TM0");
    jttest::UseMachineProfile("[disk0]\npath = " + d + "\n");
    ScriptConsole con;
    auto drives = MakePlatformDriveAccess(con);
    BootSession session(con, *drives);
    EZDiskList list(session);
    // The partition object comes from a list read earlier, yet the second rename below must notice
    // the folders that mtools adds to the image in between.
    RenameHomeFolder(session, *list.Find(1)->partitionList->FindByIndex(1));
    std::string dir = Mtools("mdir", d, kP1, "-b ::");
    EXPECT_NE(dir.find("::/SELVANE.TM1"), std::string::npos) << dir;
    CheckFat(d, kP1, kP1Size);

    // With all ten names taken the rename is refused.
    Mtools("mmd", d, kP1,
           "::SELVANE.JT ::SELVANE.TM2 ::SELVANE.TM3 ::SELVANE.TM4 ::SELVANE.TM5 ::SELVANE.TM6 "
           "::SELVANE.TM7 ::SELVANE.TM8");
    // One key for the prompt of the fatal error.
    con.input = "k";
    try {
        RenameHomeFolder(session, *list.Find(1)->partitionList->FindByIndex(1));
        FAIL();
    } catch (const BootExit& e) {
        // TMP and TM0 to TM8 make ten names. TMP, TM0 and TM1 exist from the first part, and the
        // seven folders TM2 to TM8 fill the rest. The message then names TM9, the one after the
        // last allowed name.
        EXPECT_EQ(e.code, 172);
    }
    EXPECT_TRUE(con.output.ends_with("\r\nError renaming SELVANE.JT to SELVANE.TM9.\r\n\r\nPress "
                                     "any key..."))
        << con.output;
}

// The reader alone, over a sector callback.
struct Volume {
    std::string path;
    std::uint64_t start;
};

// Reads the boot sector at start and opens the reader with it. Sector numbers given to the
// callback count from the start of the image, not of the partition, so they are multiplied by 512
// without adding start. The write callback refuses, which keeps these tests read-only.
bool OpenReader(FatRootReader& fat, const std::string& path, std::uint64_t start,
                std::uint8_t type) {
    auto boot = ReadBytes(path, start * 512, 512);
    std::array<std::uint8_t, 512> sector{};
    std::memcpy(sector.data(), boot.data(), 512);
    // The path is captured by value because the reader goes on using the callback after this
    // function has returned.
    return fat.Open(
        [path](std::uint64_t s, unsigned n, std::uint8_t* b) {
            auto data = ReadBytes(path, s * 512, n * 512u);
            // A read past the end of the image comes back short and is reported as a failure, so
            // the reader's buffer is not half filled.
            if (data.size() != n * 512u)
                return false;
            std::memcpy(b, data.data(), data.size());
            return true;
        },
        [](std::uint64_t, unsigned, const std::uint8_t*) { return false; }, start, type, sector);
}

TEST(FatRootReader, LongRootsOnBothKinds) {
    std::string files = jttest::MakeTempDir("many");
    char name[32];
    // The number is padded to four digits so that the shell's sorted pattern puts the files into
    // the directory in number order. The checks on N2031 and N2032 rely on this.
    for (int i = 0; i < 2040; ++i) {
        std::snprintf(name, sizeof name, "/N%04d.TXT", i);
        std::ofstream(files + name).close();
    }
    std::string d =
        MakeDisk("l1.img", 7, "start=63, size=16002, type=6\nstart=16065, size=80325, type=c\n");
    // -r 4096 makes room for all 2040 files in the fixed FAT16 root. mkfs.fat counts in blocks of
    // 1024 bytes, so 16002 sectors are 8001 blocks, and 80325 sectors round down to 40162.
    Tool("mkfs.fat -F 16 -s 1 -r 4096 --offset 63 -h 63 '" + d + "' 8001");
    Tool("mkfs.fat -F 32 -s 1 --offset 16065 -h 16065 '" + d + "' 40162");
    // mtools takes the volume's place in the image as a byte offset after @@, so sector 63 becomes
    // 32256. The pattern is left unquoted for the shell to expand inside the folder of files.
    auto copy = [&](std::uint64_t start, const std::string& pattern) {
        Tool("cd '" + files + "' && MTOOLS_SKIP_CHECK=1 mcopy -i '" + d + "@@" +
             std::to_string(start * 512) + "' " + pattern + " ::");
    };
    // 2040 entries in the FAT16 root: the reader stops after 2032 of them.
    copy(kP1, "N*.TXT");
    ScriptConsole con;
    FatRootReader fat(con);
    ASSERT_TRUE(OpenReader(fat, d, kP1, 0x06));
    EXPECT_TRUE(fat.RootEntryExists("N0000.TXT"));
    // Counting from N0000, N2031 is entry 2032, the last one read, and N2032 is the first one
    // beyond the limit. 2032 entries are 127 sectors of 16.
    EXPECT_TRUE(fat.RootEntryExists("N2031.TXT"));
    EXPECT_FALSE(fat.RootEntryExists("N2032.TXT"));
    // FindFile returns a handle, here 1, which stays taken until CloseFile. A second search
    // meanwhile gives -1 although the file exists.
    EXPECT_EQ(fat.FindFile("N2031.TXT"), 1);
    EXPECT_EQ(fat.FindFile("N2030.TXT"), -1); // one file open at a time
    fat.CloseFile();
    EXPECT_FALSE(fat.RootLabel().has_value());
    // 60 FAT32 root entries span four clusters of 512 bytes.
    copy(kP2, "N00[0-5]?.TXT");
    // The label is an entry of the root as well, the 61st. 61 entries of 32 bytes are 1952 bytes
    // and still fit in the four clusters.
    Mtools("mlabel", d, kP2, "::LONGROOT");
    ASSERT_TRUE(OpenReader(fat, d, kP2, 0x0C));
    EXPECT_TRUE(fat.RootEntryExists("N0059.TXT"));
    EXPECT_EQ(fat.RootLabel().value_or(ShortName{}), ToShortName("LONGROOT"));
    CheckFat(d, kP2, kP2Size);
}

// A short name is 11 characters without the dot: eight for the name and three for the extension,
// padded with blanks and in capitals. SELVANE has seven letters, so one blank stands before IMG.
// An overlong name is not cut at eight but runs on through all eleven, and a backslash ends the
// name.
TEST(FatRootReader, ShortNames) {
    EXPECT_EQ(ToShortName("selvane.jt"), ToShortName("SELVANE.JT"));
    auto n = ToShortName("selvane.img");
    EXPECT_EQ(std::string(n.data(), 11), "SELVANE IMG");
    EXPECT_EQ(std::string(ToShortName("A.B").data(), 11), "A       B  ");
    EXPECT_EQ(std::string(ToShortName("VERYLONGNAME12.EXTENSION").data(), 11), "VERYLONGNAM");
    EXPECT_EQ(std::string(ToShortName("DIR\\FILE").data(), 11), "DIR        ");
}

// A FAT32 volume in memory whose root chain loops back on itself.
TEST(FatRootReader, LoopingChainGivesAnErrorRow) {
    // Four reserved sectors and two FATs of two sectors put the data at sector 8, so cluster 2 is
    // sector 8 and cluster 3 is sector 9.
    std::vector<std::uint8_t> disk(200 * 512);
    std::uint8_t* b = disk.data();
    b[11] = 0x00, b[12] = 0x02; // 512 bytes per sector
    b[13] = 1;                  // sectors per cluster
    b[14] = 4;                  // reserved
    b[16] = 2;                  // FATs
    b[32] = 200;                // total sectors
    b[36] = 2;                  // FAT size
    b[44] = 2;                  // root cluster
    std::uint32_t* fat = reinterpret_cast<std::uint32_t*>(disk.data() + 4 * 512);
    fat[2] = 3;
    fat[3] = 2; // 2 -> 3 -> 2 -> ...
    std::array<std::uint8_t, 512> boot{};
    std::memcpy(boot.data(), b, 512);
    // The key answers the prompt of the error that the looping chain raises.
    ScriptConsole con("k");
    FatRootReader reader(con);
    auto read = [&](std::uint64_t s, unsigned n, std::uint8_t* buf) {
        // Reads beyond the 200 sectors fail, as they would on a real disk.
        if ((s + n) * 512 > disk.size())
            return false;
        std::memcpy(buf, disk.data() + s * 512, n * 512u);
        return true;
    };
    ASSERT_TRUE(reader.Open(read, nullptr, 0, 0x0B, boot));
    // The data clusters hold entries that never end the directory.
    for (int c = 0; c < 2; ++c)
        for (int e = 0; e < 16; ++e)
            disk[(8 + c) * 512 + e * 32] = 'X';
    // The search must stop with an error and not run for ever.
    try {
        reader.FindFile("selvane.jt\\selvane.img");
        FAIL();
    } catch (const BootExit& e) {
        EXPECT_EQ(e.code, 165);
    }
    EXPECT_NE(con.output.find("Error reading sector number"), std::string::npos);

    // Zero sectors per cluster is refused, not divided by.
    boot[13] = 0;
    EXPECT_FALSE(reader.Open(read, nullptr, 0, 0x0B, boot));
    // After a refused Open the reader finds nothing, although the same object had a volume open
    // before.
    EXPECT_EQ(reader.FindFile("x"), -1);
}

} // namespace
