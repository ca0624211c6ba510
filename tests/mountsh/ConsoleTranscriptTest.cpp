/*
 * Runs the console programs as child processes on batch files, in a host folder that serves as
 * drive D, and checks what they print, their exit status and the files they leave. Long outputs
 * are held against golden transcripts, so clock, file times and timing figures have to be fixed or
 * masked first. Disk images are also read with outside FAT tools, so that a mistake shared by the
 * program's own reading and writing still shows. One test calls the command dispatcher in this
 * process instead, because it has to set the break flag itself.
 */
#include "engine/support/FileSysExtender.h"
#include "engine/support/HostFile.h"
#include "mountsh/Interpreter.h"
#include "mountsh/VolumeRegistry.h"
#include "tests/mountsh/MountshTestSupport.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// Settings text given to UseDriveD. A fixed clock keeps dates in the output from changing between
// runs.
const std::string kClock = "[test]\nclock = 2000-01-05 13:45:07\n";

// Binary mode keeps the line ends as given, which matters for batches that mix LF and CRLF. The
// stream is a temporary, so the file is closed before the next statement can start a program that
// reads it.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sets a host file's last write to a fixed time (UTC, as file times are), so that listings stay the
// same.
void SetFixedTime(const std::string& path) {
    std::tm t{};
    // Years count from 1900 and months from 0, so these fields give 2000-01-04 09:30:10, the day
    // before the test clock. The even second matters: FAT stores write times in steps of two
    // seconds, and an odd one would not survive a trip through an image.
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 4;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 10;
    t.tm_isdst = -1;
    // The first entry is the access time and the second the write time.
    timeval times[2] = {{timegm(&t), 0}, {timegm(&t), 0}};
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// Compares with the committed transcript; JT_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& name, const std::string& text) {
    std::string path = std::string(JT_SOURCE_DIR) + "/tests/mountsh/golden/" + name + ".txt";
    // Only the presence of the variable counts, so even JT_UPDATE_GOLDEN=0 rewrites. The file lies
    // in the source tree, and an updating run compares nothing here, so look at the changed
    // transcripts before keeping them.
    if (std::getenv("JT_UPDATE_GOLDEN")) {
        WriteText(path, text);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden transcript " << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "transcript " << name;
}

// One command line of 430 characters plus its line end: 5 for "Echo ", 420 for the filler and 5
// for " TAIL". The tail shows in the transcript what became of the end of the line.
std::string LongLine() {
    return "Echo " + std::string(420, 'L') + " TAIL\n";
}

// The order of lines matters, since many print the ERRORLEVEL or variables left by earlier ones.
// The first Goto jumps over "Echo skipped" to a label that is indented and in other case. The
// second jumps back to it: N grows to x, xx and xxx, and the third pass falls through. The Goto to
// a label that does not exist must stay the last command to run, because the test expects its
// status from the whole program.
const char kInterpBatch[] = "Rem interpreter checks\n"
                            "Echo Start %0 %1 %2 [%7]\n"
                            "Set A=x y\n"
                            "Set A\n"
                            "Set B = z\n"
                            "Set B\n"
                            "Set C=1\n"
                            "Set C=\n"
                            "Set C\n"
                            "Echo 100%% sure %A% and %B%\n"
                            "Echo %UNDEFINED% gone\n"
                            "Echo tail %NOCLOSE\n"
                            "Set\n"
                            "NoSuchCommand\n"
                            "Echo ERRORLEVEL=%ERRORLEVEL%\n"
                            "If %ERRORLEVEL% == 255 Echo failed as expected\n"
                            "If a != b Echo not equal\n"
                            "Rem\n"
                            "Echo after rem %ERRORLEVEL%\n"
                            "   \n"
                            "Echo after blanks %ERRORLEVEL%\n"
                            "\n"
                            ":label line\n"
                            "Goto forward\n"
                            "Echo skipped\n"
                            "  :FORWARD\n"
                            "Set N=%N%x\n"
                            "If %N% != xxx Goto forward\n"
                            "Echo N=%N%\n"
                            "Call sub.bat one two\n"
                            "Echo back ERRORLEVEL=%ERRORLEVEL%\n"
                            "Call missing.bat\n"
                            "Echo\n"
                            "Echo OFF\n"
                            "Echo quiet\n"
                            "Echo\n"
                            "Echo ON\n"
                            "HELP -h\n"
                            "dir -?\n"
                            "Echo a b c d e f g h i j k l m n o p q r s\n"
                            "If a == a Goto nowhere\n"
                            "Echo never\n";

// Uses CRLF line ends while its caller uses LF, so both kinds are read in one run. Exit comes
// before the last Echo, and the caller's next line prints the ERRORLEVEL that comes back.
const char kSubBatch[] = "Echo in sub %0 %1 %2\r\n"
                         "Echo OFF\r\n"
                         "Echo quiet in sub\r\n"
                         "Exit\r\n"
                         "Echo not reached\r\n";

TEST(ConsoleTranscript, InterpreterBatch) {
    std::string dir = mtest::UseDriveD(kClock);
    WriteText(dir + "/interp.bat", kInterpBatch);
    WriteText(dir + "/sub.bat", kSubBatch);
    // The two words after the batch name feed %1 and %2, while %7 has no argument to show.
    auto r = mtest::RunProgram(JT_MOUNTSHB, {"Call", "interp.bat", "first", "second"}, dir);
    ExpectGolden("interpreter", r.output);
    EXPECT_EQ(r.status, 255); // the failed Goto's -1
}

// The same batch goes through both programs, and each has its own transcript because they treat an
// overlong line differently. Its last line has no line end.
TEST(ConsoleTranscript, LongLinesSplitOrEndTheLevel) {
    std::string dir = mtest::UseDriveD(kClock);
    WriteText(dir + "/long.bat", "Echo first\n" + LongLine() + "Echo last");
    auto split = mtest::RunProgram(JT_MOUNTSHB, {"Call", "long.bat"}, dir);
    ExpectGolden("long-lines-mountshb", split.output);
    auto whole = mtest::RunProgram(JT_MOUNTSH, {"Call", "long.bat"}, dir);
    ExpectGolden("long-lines-Mountsh", whole.output);
    WriteText(dir + "/last.bat", "Echo first\nEcho last");
    auto last = mtest::RunProgram(JT_MOUNTSH, {"Call", "last.bat"}, dir);
    // The command is echoed first and its output follows, so this text proves that a last line
    // without a line end still runs.
    EXPECT_NE(last.output.find("Echo last\nlast\n"), std::string::npos) << last.output;
}

TEST(ConsoleTranscript, StartSwitchesAndExitCodes) {
    std::string dir = mtest::UseDriveD(kClock);
    // Several switches go into one call, and asking for help counts as success.
    auto help = mtest::RunProgram(JT_MOUNTSHB, {"-h", "-?", "/x", "-", "Help"}, dir);
    ExpectGolden("start-help", help.output);
    EXPECT_EQ(help.status, 0);
    auto bad = mtest::RunProgram(JT_MOUNTSHB, {"NoSuch", "x"}, dir);
    // A failing command's -1 reaches the host as 255, since an exit status keeps only the low
    // eight bits.
    EXPECT_EQ(bad.status, 255);
    EXPECT_NE(bad.output.find("ERROR:  Invalid command specified.\n"), std::string::npos);
    // Interactive: prompt, a failing command, then the end of input.
    auto console = mtest::RunProgram(JT_MOUNTSHB, {}, dir, "Echo hi\nDir Q:\\nothing\n");
    ExpectGolden("console", console.output);
    // The end of input is no error of its own: the status is the one left by the failed Dir.
    EXPECT_EQ(console.status, 255);
    // Needs JT_TEST=1 in the child's environment. The line ends around [1] make sure that it is a
    // whole line of output.
    auto environment = mtest::RunProgram(JT_MOUNTSHB, {"-e", "Echo", "[%JT_TEST%]"}, dir);
    EXPECT_NE(environment.output.find("\n[1]\n"), std::string::npos) << environment.output;
    // Exit must stop the reading of input, so the Echo behind it neither runs nor changes the
    // status 0.
    auto exitZero = mtest::RunProgram(JT_MOUNTSHB, {}, dir, "Rem\nExit\nEcho no\n");
    EXPECT_EQ(exitZero.status, 0);
    EXPECT_EQ(exitZero.output.find("no\n"), std::string::npos);
}

// The commands build on each other. Image.img becomes Mt0, Small.img Mt1 and Boot.img Mt2, so a
// change in the order of mounts changes the paths below it. Many lines fail on purpose, such as a
// second MakeDir or a copy of a file that is not there, and the batch must go on after them.
// DelDir meets DOCS\A while it still holds C. DOCS\B and FILL.BIN on Mt1 are left in place because
// the test looks for them afterwards.
const char kDiskBatch[] = "NewImage -4 Image.img\n"
                          "NewImage -4 Image.img\n"
                          "NewImage Small.img 720\n"
                          "Mount Image.img Small.img Missing.img\n"
                          "Mount Image.img\n"
                          "CheckMedia\n"
                          "ListDrives\n"
                          "Format 0\n"
                          "Format C:\n"
                          "MakeDir \\\\.\\Mt0\\DOCS\n"
                          "MakeDir \\\\.\\Mt0\\DOCS\n"
                          "CreateFile -p \\\\.\\Mt0\\DOCS\\PAT.BIN 70000\n"
                          "VerifyFile -c \\\\.\\Mt0\\DOCS\\PAT.BIN\n"
                          "VerifyFile -r -c \\\\.\\Mt0\\DOCS\\PAT.BIN\n"
                          "CopyFile hello.txt \\\\.\\Mt0\\HELLO.TXT\n"
                          "CopyFile hello.txt \\\\.\\Mt0\\HELLO.TXT\n"
                          "CopyFile nothere.txt \\\\.\\Mt0\\X.TXT\n"
                          "Type \\\\.\\Mt0\\HELLO.TXT\n"
                          "Dup -v \\\\.\\Mt0\\DOCS\\*.BIN \\\\.\\Mt0\n"
                          "CompFile \\\\.\\Mt0\\PAT.BIN \\\\.\\Mt0\\DOCS\\PAT.BIN\n"
                          "CompFile \\\\.\\Mt0\\PAT.BIN \\\\.\\Mt0\\HELLO.TXT\n"
                          "CreateFile \\\\.\\Mt0\\ZERO.BIN 4\n"
                          "CompFile \\\\.\\Mt0\\ZERO.BIN \\\\.\\Mt0\\HELLO.TXT\n"
                          "Dir \\\\.\\Mt0\n"
                          "Dir \\\\.\\Mt0\\*.TXT\n"
                          "Dir \\\\.\\Mt0\\HELLO.TXT\n"
                          "MakeDir \\\\.\\Mt0\\DOCS\\A\n"
                          "MakeDir \\\\.\\Mt0\\DOCS\\B\n"
                          "MakeDir \\\\.\\Mt0\\DOCS\\A\\C\n"
                          "Tree \\\\.\\Mt0\n"
                          "Tree \\\\.\\Mt0\\HELLO.TXT\n"
                          "Dup \\\\.\\Mt0\\*.NONE\n"
                          "Echo %ERRORLEVEL%\n"
                          "Dup -x a\n"
                          "Echo %ERRORLEVEL%\n"
                          "DelDir \\\\.\\Mt0\\DOCS\\A\n"
                          "DelDir \\\\.\\Mt0\\DOCS\\A\\C\n"
                          "Erase -q \\\\.\\Mt0\\*.BIN\n"
                          "Erase \\\\.\\Mt0\\DOCS\\*.*\n"
                          "DelFile \\\\.\\Mt0\\HELLO.TXT\n"
                          "DelFile \\\\.\\Mt0\\HELLO.TXT\n"
                          "CreateFile \\\\.\\Mt1\\FILL.BIN\n"
                          "Dir \\\\.\\Mt1\n"
                          "CheckMedia 7\n"
                          "ListDrives -a\n"
                          "Mount .\n"
                          "NewImage Boot2.img 2000 Image.img\n"
                          "NewImage Boot3.img 2000 nothere.img\n"
                          "NewImage -s Boot.img 2880\n"
                          "Mount Boot.img\n"
                          "Format -2 2\n"
                          "Format 2 nothere.img\n"
                          "Dir \\\\.\\Mt2\n"
                          "CompFile a.bin b.bin\n"
                          "VerifyFile -c hello.txt\n"
                          "VerifyFile -c nothere.txt\n"
                          "CopyFile ro.txt \\\\.\\Mt0\\RO.TXT\n"
                          "Erase \\\\.\\Mt0\\RO.TXT\n"
                          "Echo %ERRORLEVEL%\n"
                          "Dir \\\\.\\Mt0\\RO.TXT\n"
                          "Erase -u \\\\.\\Mt0\\RO.TXT\n";

TEST(ConsoleTranscript, DiskAndFileCommands) {
    std::string dir = mtest::UseDriveD(kClock);
    WriteText(dir + "/disk.bat", kDiskBatch);
    WriteText(dir + "/hello.txt", "Hello, volume.\n");
    SetFixedTime(dir + "/hello.txt");
    WriteText(dir + "/ro.txt", "read only\n");
    SetFixedTime(dir + "/ro.txt");
    // The mode is set last, after the text and the time, because a read-only file could no longer
    // be written. The batch copies it into the image to try Erase on a read-only file.
    ASSERT_EQ(chmod((dir + "/ro.txt").c_str(), 0444), 0);
    // Both files have eight bytes and differ at offsets 3 and 7, so CompFile has differences in
    // the middle and at the very end.
    WriteText(dir + "/a.bin", "ABCDEFGH");
    WriteText(dir + "/b.bin", "ABCdEFGh");
    auto r = mtest::RunProgram(JT_MOUNTSHB, {"Call", "disk.bat"}, dir);
    // Durations differ from run to run, so they are masked before the comparison.
    ExpectGolden("disk", mtest::MaskTimings(r.output));
    std::string out;
    // The images are checked after the program has ended, when everything it wrote is in the host
    // files.
    EXPECT_EQ(mtest::FsckFat(dir + "/Image.img", &out), 0) << out;
    EXPECT_EQ(mtest::FsckFat(dir + "/Small.img", &out), 0) << out;
    EXPECT_EQ(mtest::FsckFat(dir + "/Boot.img", &out), 0) << out;
    // Format 0 on the 2880-sector image took the 1.44M floppy row.
    auto image = mtest::ReadHostFile(dir + "/Image.img");
    ASSERT_EQ(image.size(), 1474560u);
    // A FAT boot sector holds its eight-byte OEM name at offset 3, after the jump instruction.
    EXPECT_EQ(std::string(image.begin() + 3, image.begin() + 11), "DoRidudu");
    EXPECT_EQ(mtest::ReadHostFile(dir + "/Boot2.img").size(), 2000u * 512);
    EXPECT_EQ(mtest::ReadHostFile(dir + "/Boot3.img").size(), 0u) << "created, then no sector";
    // An outside tool must find the directory that the batch left, which shows that it reached the
    // image itself.
    ASSERT_EQ(mtest::Tool("mdir -b -i " + dir + "/Image.img ::DOCS", &out), 0) << out;
    EXPECT_NE(out.find("::/DOCS/B/"), std::string::npos) << out;
    // The default image is mounted when no -f is given; -f takes a host path.
    auto again = mtest::RunProgram(JT_MOUNTSHB, {"Dir", "0"}, dir);
    EXPECT_NE(again.output.find("Image.img Mounted as Volume \\\\.\\Mt0\n"), std::string::npos)
        << again.output;
    // The path follows -f in the same argument. It is a host path, yet the message names it as
    // D:\Small.img because the folder is drive D.
    auto byPath =
        mtest::RunProgram(JT_MOUNTSHB, {"-f" + dir + "/Small.img", "Dir", "\\\\.\\Mt0"}, dir);
    EXPECT_NE(byPath.output.find("D:\\Small.img Mounted as Volume \\\\.\\Mt0\n"), std::string::npos)
        << byPath.output;
    // FILL.BIN was created by the earlier process, so finding it here shows that the volume's
    // contents last from one run to the next.
    EXPECT_NE(byPath.output.find("FILL.BIN"), std::string::npos) << byPath.output;
    EXPECT_EQ(byPath.status, 0);
}

TEST(ConsoleTranscript, TypeShowsEveryPieceOnce) {
    std::string dir = mtest::UseDriveD(kClock);
    // A long run of one letter with a different end: a piece that is dropped or shown twice moves
    // END away from its place.
    std::string big = std::string(300000, 'a') + "END";
    WriteText(dir + "/big.txt", big);
    WriteText(dir + "/type.bat",
              "NewImage -4 T.img\nMount T.img\nCopyFile big.txt \\\\.\\Mt0\\BIG.TXT\n"
              "Type \\\\.\\Mt0\\BIG.TXT\nDelFile \\\\.\\Mt0\\BIG.TXT\n");
    auto r = mtest::RunProgram(JT_MOUNTSHB, {"Call", "type.bat"}, dir);
    std::size_t at = r.output.find("Type \\\\.\\Mt0\\BIG.TXT\n");
    ASSERT_NE(at, std::string::npos) << r.output;
    // The batch echoes the command before running it, so the file's text starts right behind that
    // line.
    at += std::strlen("Type \\\\.\\Mt0\\BIG.TXT\n");
    // Compares 300003 characters and the line end that Type adds.
    EXPECT_EQ(r.output.substr(at, big.size() + 1), big + "\n");
    // The delete comes after Type has read the file, and must still succeed.
    EXPECT_NE(r.output.find("File deleted."), std::string::npos)
        << r.output.substr(at + big.size());
}

TEST(ConsoleTranscript, TreeStopsAtFiftyLevels) {
    std::string dir = mtest::UseDriveD(kClock);
    // Echo is off while the directories are made, and on again before Tree, because the test finds
    // the start of the tree by its echoed command line.
    std::string batch = "NewImage T.img 4000\nMount T.img\nEcho OFF\n";
    std::string path = "\\\\.\\Mt0";
    // Each pass adds one level below the last, giving a single chain of 55 directories, five more
    // than the tree may show.
    for (int i = 0; i < 55; ++i) {
        path += "\\D";
        batch += "MakeDir " + path + "\n";
    }
    batch += "Echo ON\nTree \\\\.\\Mt0\n";
    WriteText(dir + "/tree.bat", batch);
    auto r = mtest::RunProgram(JT_MOUNTSHB, {"Call", "tree.bat"}, dir);
    std::size_t at = r.output.find("Tree \\\\.\\Mt0\n\n");
    ASSERT_NE(at, std::string::npos) << r.output;
    std::string tree = r.output.substr(at + std::strlen("Tree \\\\.\\Mt0\n\n"));
    // With one directory on each level, lines and levels are the same number, so 50 lines mean
    // that levels 51 to 55 were left out.
    EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 50) << tree;
    // Stopping at the limit is not reported as a failure.
    EXPECT_EQ(r.status, 0);
}

TEST(ConsoleTranscript, NewImageSizes) {
    std::string dir = mtest::UseDriveD(kClock);
    WriteText(dir + "/sizes.bat", "NewImage -2 A.img\nNewImage B.img 100000\nNewImage C.img 0\n"
                                  "NewImage D.img 4193600\nNewImage -8 E.img\n");
    auto r = mtest::RunProgram(JT_MOUNTSHB, {"Call", "sizes.bat"}, dir);
    // Sizes are in sectors of 512 bytes: 1228800 is 2400 sectors, and 51200000 is the 100000 asked
    // for.
    EXPECT_EQ(mtest::ReadHostFile(dir + "/A.img").size(), 1228800u) << r.output;
    EXPECT_EQ(mtest::ReadHostFile(dir + "/B.img").size(), 51200000u);
    // A size of 0 does not give an empty file but one of 35 sectors.
    EXPECT_EQ(mtest::ReadHostFile(dir + "/C.img").size(), 35u * 512);
    EXPECT_FALSE(std::ifstream(dir + "/D.img")) << "the FAT32 size class is refused";
    EXPECT_NE(r.output.find("ERROR: Too many sectors"), std::string::npos) << r.output;
    std::string out;
    for (const char* name : {"A", "B", "E"}) {
        // With -n the tool only reads, so the check cannot repair an image and hide a fault in it.
        EXPECT_EQ(mtest::Tool("fsck.fat -n " + dir + "/" + name + ".img", &out), 0) << out;
    }
    ASSERT_EQ(mtest::Tool("minfo -i " + dir + "/B.img ::", &out), 0) << out;
    // 100000 sectors at 2 per cluster give just under 50000 clusters. A FAT16 sector holds 256
    // entries, so 195 of them hold 49920, which is enough once the FATs have taken their own
    // sectors from the data area.
    EXPECT_NE(out.find("sectors per fat: 195"), std::string::npos) << out;
    EXPECT_NE(out.find("cluster size: 2 sectors"), std::string::npos) << out;
}

TEST(ConsoleTranscript, BreakEndsTheBatch) {
    std::string dir = mtest::UseDriveD(kClock);
    WriteText(dir + "/brk.bat", "Echo ready\nPause\nEcho after\nEcho more\n");
    // The test has to act while the batch is waiting, so it keeps the pipes and the process itself
    // instead of using RunProgram.
    mtest::Spawned s = mtest::Spawn(JT_MOUNTSHB, {"Call", "brk.bat"}, dir);
    ASSERT_GT(s.pid, 0);
    // The signal must not go out before this prompt. Sent earlier, it could reach the program
    // before it is ready for a break, or before the batch has come to Pause.
    std::string text = mtest::ReadUntil(s.out, "Press Enter to continue.\n");
    ASSERT_NE(text.find("Press Enter"), std::string::npos) << text;
    kill(s.pid, SIGINT);
    // Give the signal time to land before Pause returns.
    usleep(200000);
    // Pause is still waiting for Enter, so this line lets it return and the batch can notice the
    // break.
    ASSERT_EQ(write(s.in, "\n", 1), 1);
    // Closed before reading on, so that the program meets the end of its input and cannot wait for
    // more while the test waits for its output.
    close(s.in);
    text += mtest::ReadAll(s.out);
    close(s.out);
    int status = mtest::Wait(s.pid);
    EXPECT_LT(status, 256) << "the process ends normally, not by the signal";
    // Looks for the bare word, so an echoed "Echo after" would fail the test as well as its
    // output.
    EXPECT_EQ(text.find("after"), std::string::npos) << text;
}

TEST(ConsoleTranscript, StoppedCopyLeavesNoDestination) {
    std::string dir = mtest::UseDriveD(kClock);
    WriteText(dir + "/src.bin", std::string(300000, 'q'));
    // The hook goes in before the command is dispatched and comes out again below, around this one
    // call.
    ASSERT_EQ(mountsh::InstallHook(), 1);
    // Set before the copy starts, so the stop does not depend on the timing of a signal.
    osBreakFlag = 1;
    // Writable arrays, because the dispatcher takes its arguments as char pointers that are not
    // const.
    char cmd[] = "CopyFile", src[] = "D:\\src.bin", dst[] = "D:\\dst.bin";
    char* argv[] = {cmd, src, dst};
    int result = mountsh::DispatchCommand(3, argv);
    // The flag is global and would stop commands in later tests of this process, so it is cleared
    // before the results are checked.
    osBreakFlag = 0;
    mountsh::RemoveHook();
    EXPECT_EQ(result, -1);
    // A stopped copy must leave no part of a file under the destination's name.
    EXPECT_FALSE(std::ifstream(dir + "/dst.bin"));
}

} // namespace

namespace {

// Each file of a host folder as "NAME mode bits time size contents", names upper-cased.
std::string HostFolderState(const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string path = entry.path().string();
        std::string name = entry.path().filename().string();
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        // With names in one case, folders can be compared even if a copy changes the case of a
        // name.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        struct stat st {};
        stat(path.c_str(), &st);
        char bits[32] = "-";
        // getxattr adds no terminating zero. The array is filled with zeros and its last byte is
        // kept out of the call, so the text always ends.
        ssize_t n = getxattr(path.c_str(), "user.dosattrib", bits, sizeof bits - 1);
        // A file without the attribute shows "-", which keeps it apart from one with a stored
        // value.
        if (n < 0)
            std::strcpy(bits, "-");
        auto data = mtest::ReadHostFile(path);
        std::ostringstream line;
        line << name << " " << std::oct << (st.st_mode & 0777) << std::dec << " " << bits << " "
             << st.st_mtim.tv_sec << " " << st.st_size << " "
             << std::string(data.begin(), data.end());
        lines.push_back(line.str());
    }
    // A directory iterator gives no fixed order, so the lines are sorted before two folders are
    // compared.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

// Dup keeps each file's contents, time and attribute bits, whether the destination file takes
// its attributes through its open handle (a host file) or by path (a file in an image).
TEST(ConsoleTranscript, DupKeepsContentsTimesAndAttributes) {
    std::string dir = mtest::UseDriveD(kClock);
    std::filesystem::create_directories(dir + "/src");
    std::filesystem::create_directories(dir + "/back");
    std::filesystem::create_directories(dir + "/copy");
    // The attribute bits come from two places: archive, system and hidden from the stored text,
    // read-only from the file mode. ALL.TXT has 0x26, which is 0x20 archive, 0x04 system and 0x02
    // hidden, and mode 0444 adds read-only, so the image must show A, S, H and R.
    struct Source {
        const char* name;
        const char* bits; // the stored attribute, or null
        mode_t mode;
    } sources[] = {{"PLAIN.TXT", nullptr, 0644}, {"ARCH.TXT", "0x20", 0644},
                   {"RO.TXT", "0x20", 0444},     {"HID.TXT", "0x22", 0644},
                   {"SYS.TXT", "0x4", 0644},     {"ALL.TXT", "0x26", 0444}};
    for (const Source& s : sources) {
        std::string path = dir + "/src/" + s.name;
        WriteText(path, std::string("text of ") + s.name);
        // A null entry writes no attribute at all, which is a case of its own beside a stored
        // value.
        if (s.bits) {
            ASSERT_EQ(setxattr(path.c_str(), "user.dosattrib", s.bits, std::strlen(s.bits), 0), 0);
        }
        // The time is set after the text, since writing would change it, and the mode comes last,
        // since it closes some files to writing.
        SetFixedTime(path);
        ASSERT_EQ(chmod(path.c_str(), s.mode), 0);
    }
    // Two routes start from the same folder: into the image and out again to back, and directly to
    // copy. The second Dup reads what the first one wrote, so their order must stay.
    WriteText(dir + "/dup.bat", "NewImage -4 T.img\nMount T.img\nMakeDir \\\\.\\Mt0\\IN\n"
                                "Dup src\\*.TXT \\\\.\\Mt0\\IN\n"
                                "Dup \\\\.\\Mt0\\IN\\*.* back\n"
                                "Dup src\\*.TXT copy\n");
    auto r = mtest::RunProgram(JT_MOUNTSHB, {"Call", "dup.bat"}, dir);
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    std::string source = HostFolderState(dir + "/src");
    EXPECT_EQ(HostFolderState(dir + "/copy"), source) << "host to host";
    // A loss on the way in or on the way out shows here; the attribute listing below tells which,
    // because it looks at the image alone.
    EXPECT_EQ(HostFolderState(dir + "/back"), source) << "through the image";
    std::string out;
    ASSERT_EQ(mtest::Tool("mattrib -i " + dir + "/T.img ::/IN/*", &out), 0) << out;
    // The spaces are part of the check, as each letter has its own column. PLAIN.TXT must have
    // none, so copying may not add an archive bit.
    for (const char* line : {"     S       ::/IN/SYS.TXT\n", "  A    R     ::/IN/RO.TXT\n",
                             "  A  SHR     ::/IN/ALL.TXT\n", "             ::/IN/PLAIN.TXT\n",
                             "  A          ::/IN/ARCH.TXT\n", "  A   H      ::/IN/HID.TXT\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(mtest::FsckFat(dir + "/T.img", &out), 0) << out;
}

} // namespace
