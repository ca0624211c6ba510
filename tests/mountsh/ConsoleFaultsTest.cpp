// The console on images made by mkfs.fat and mtools, run as a user runs it, each case judged by
// fsck.fat -n, mtools or cmp: long names, images past 2 GiB, files that are not volumes,
// read-only and truncated images, FAT32 listings, full volumes, sparse new images, batch
// nesting, help, OEM short names and Format.

#include "mountsh/Interpreter.h"
#include "mountsh/VolumeRegistry.h"
#include "platform/ScriptedHostFs.h"
#include "tests/mountsh/MountshTestSupport.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kClock = "[test]\nclock = 2000-01-05 13:45:07\n";

// The stream is a temporary, so it is flushed and closed at the end of the statement, and a
// command run next finds the whole text. Binary mode keeps line ends as given.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs the lines as a batch in the folder (drive D:).
mtest::RunResult RunBatch(const std::string& dir, const std::string& lines) {
    // Each call replaces the same t.bat, so a test can run several batches in one folder.
    // OnlyFatVolumesMount also copies this file as its sample data.
    WriteText(dir + "/t.bat", lines);
    return mtest::RunProgram(JT_MOUNTSHB, {"Call", "t.bat"}, dir);
}

// Runs a tool that is expected to succeed and returns its output for parsing. A failure is
// recorded by EXPECT, since ASSERT cannot be used in a function that returns a value, so the
// caller carries on with whatever was printed.
std::string Must(const std::string& command) {
    std::string out;
    EXPECT_EQ(mtest::Tool(command, &out), 0) << command << "\n" << out;
    return out;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Long-name parts go with their entry: the checker finds no orphan, and the folder emptied by
// the console can be removed by it.
TEST(ConsoleFaults, DeletingRemovesLongNameParts) {
    // The FAT32 rows ask for one-sector clusters: 40960 KiB is 81920 sectors, which leaves more
    // than the 65525 clusters that FAT32 needs. They also make a folder cluster just 16 entries
    // long, which the last row relies on.
    struct Case {
        const char* name;
        const char* mkfs;
        unsigned kib;
        const char* command; // DelFile or Erase
        int shortFiles;      // short names before the long one, to move it across a cluster
    } cases[] = {
        {"fat12-delfile", "-F 12", 1440, "DelFile", 0},
        {"fat16-erase", "-F 16", 20480, "Erase", 0},
        {"fat32-delfile", "-F 32 -s 1", 40960, "DelFile", 0},
        {"fat32-across-clusters", "-F 32 -s 1", 40960, "Erase", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = mtest::UseDriveD(kClock);
        std::string image = dir + "/v.img";
        Must(std::string("mkfs.fat ") + c.mkfs + " -C " + image + " " + std::to_string(c.kib));
        Must("mmd -i " + image + " ::DIR");
        WriteText(dir + "/x.txt", "data\n");
        // Upper-case 8.3 names take one directory slot each, so the slots can be counted: "." and
        // ".." plus twelve files fill 0 to 13. The 49-character name needs four parts of 13, which
        // go to slots 14 to 17, and its short entry to 18, past the 16 slots of the first cluster.
        for (int i = 0; i < c.shortFiles; ++i)
            Must("mcopy -i " + image + " " + dir + "/x.txt ::DIR/S" + std::to_string(i) + ".TXT");
        // Four long-name parts: with twelve short names before it, they start in the first
        // cluster of the folder and the short entry lies in the second.
        Must("mcopy -i " + image + " " + dir +
             "/x.txt '::DIR/A rather long file name that needs four parts.txt'");
        std::string listing = Must("mdir -i " + image + " ::DIR");
        // The batch addresses the file by its short alias: spaces dropped, first six letters in
        // upper case, then ~1. The search leaves out the extension because mdir prints it in a
        // separate column.
        std::size_t at = listing.find("ARATHE~1");
        ASSERT_NE(at, std::string::npos) << listing;
        std::string batch = "Mount v.img\n";
        // The short files go first, since DelDir can only succeed on an empty folder. What is then
        // left to stop it is the long name, the subject of this test.
        for (int i = 0; i < c.shortFiles; ++i)
            batch += "DelFile \\\\.\\Mt0\\DIR\\S" + std::to_string(i) + ".TXT\n";
        batch += std::string(c.command) + " \\\\.\\Mt0\\DIR\\ARATHE~1.TXT\n" +
                 "DelDir \\\\.\\Mt0\\DIR\n";
        auto r = RunBatch(dir, batch);
        EXPECT_TRUE(Contains(r.output, "Directory deleted.")) << r.output;
        std::string out;
        EXPECT_EQ(mtest::Tool("fsck.fat -n " + image, &out), 0) << out;
        EXPECT_FALSE(Contains(Must("mdir -b -i " + image + " ::"), "DIR")) << r.output;
    }
}

// A FAT32 volume of 3 GiB whose clusters below 2 GiB are marked bad: what the console writes
// lands past 2 GiB, and mtools reads it back.
TEST(ConsoleFaults, FilesPastTwoGiB) {
    // The console writes and reads back through its own code, then fsck.fat and mtools check the
    // same image independently. An offset that wrapped in both directions would satisfy the
    // console's own comparison but not theirs.
    std::string dir = mtest::UseDriveD(kClock);
    std::string image = dir + "/big.img";
    Must("mkfs.fat -F 32 -s 64 -C " + image + " 3145728");
    std::uint32_t firstFree = 0;
    {
        // Opening for both input and output keeps the existing contents. The enclosing block
        // closes the stream, so the edits are on disk before fsck.fat reads the image.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        std::uint8_t b[512];
        f.read(reinterpret_cast<char*>(b), 512);
        // Boot sector fields are little-endian: sectors per cluster at 13, reserved sectors at 14,
        // number of FATs at 16, and the 32-bit FAT size at 36. The top byte of the last is cast to
        // unsigned so that shifting it by 24 cannot reach the sign bit of an int.
        std::uint32_t reserved = b[14] | b[15] << 8, fats = b[16], spc = b[13];
        std::uint32_t spf =
            b[36] | b[37] << 8 | b[38] << 16 | static_cast<std::uint32_t>(b[39]) << 24;
        std::uint64_t dataStart = (reserved + std::uint64_t{fats} * spf) * 512;
        std::uint64_t clusterBytes = spc * 512ULL;
        // Cluster n starts at dataStart + (n - 2) * clusterBytes, so quotient + 2 is the cluster
        // that holds the 2 GiB boundary and + 3 is the first that starts beyond it. With 32 KiB
        // clusters and data at 1 MiB, the quotient is 65504: cluster 65506 starts exactly at 2 GiB
        // and firstFree is 65507.
        firstFree = static_cast<std::uint32_t>(((1ULL << 31) - dataStart) / clusterBytes + 3);
        // Entries 3 to firstFree - 1 are marked. Entries 0 and 1 are reserved and cluster 2 holds
        // the root folder, so these must keep their values.
        std::vector<std::uint8_t> bad((firstFree - 3) * 4);
        for (std::size_t i = 0; i < bad.size(); i += 4) {
            // The four bytes are 0x0FFFFFF7 in little-endian order, the FAT32 mark for a bad
            // cluster, which an allocator must skip.
            bad[i] = 0xF7;
            bad[i + 1] = 0xFF;
            bad[i + 2] = 0xFF;
            bad[i + 3] = 0x0F;
        }
        // Every FAT copy gets the same marks, or the checker would report that the copies differ.
        // The 12 skips the first three entries of four bytes.
        for (std::uint32_t copy = 0; copy < fats; ++copy) {
            f.seekp(static_cast<std::streamoff>((reserved + std::uint64_t{copy} * spf) * 512 + 12));
            f.write(reinterpret_cast<const char*>(bad.data()),
                    static_cast<std::streamsize>(bad.size()));
        }
        // The free count is left unknown, so that it needs no recount here.
        for (std::uint64_t info : {1, 7}) {
            // Sectors 1 and 7 are the FSInfo sector and its backup. Offset 488 holds the free
            // count and 492 the hint for the next free cluster; all ones means unknown for both,
            // so no stale hint points into the bad range.
            f.seekp(static_cast<std::streamoff>(info * 512 + 488));
            const std::uint8_t unknown[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            f.write(reinterpret_cast<const char*>(unknown), 8);
        }
    }
    std::string out;
    // Checks the hand-edited image before the console touches it, so that a later complaint can be
    // put down to the console.
    ASSERT_EQ(mtest::Tool("fsck.fat -n " + image, &out), 0) << out;
    mtest::WriteHostFile(dir + "/in.bin", mtest::RandomBytes(1000000, 7));
    auto r = RunBatch(dir, "Mount big.img\nCopyFile in.bin \\\\.\\Mt0\\BIG.BIN\n"
                           "CompFile in.bin \\\\.\\Mt0\\BIG.BIN\n"
                           "CreateFile -p \\\\.\\Mt0\\PAT.BIN 300000\n"
                           "VerifyFile -c \\\\.\\Mt0\\PAT.BIN\n");
    EXPECT_TRUE(Contains(r.output, "1,000,000 bytes compared")) << r.output;
    EXPECT_TRUE(Contains(r.output, "300,000 bytes read")) << r.output;
    EXPECT_FALSE(Contains(r.output, "ERROR")) << r.output;
    EXPECT_EQ(mtest::Tool("fsck.fat -n " + image, &out), 0) << out;
    Must("mcopy -n -i " + image + " ::BIG.BIN " + dir + "/out.bin");
    Must("cmp " + dir + "/in.bin " + dir + "/out.bin");
    // mshowfat prints the cluster ranges in angle brackets. stoul stops at the first character
    // that is not a digit, so it yields the file's first cluster, which must not lie below
    // firstFree.
    std::string chain = Must("mshowfat -i " + image + " ::BIG.BIN");
    std::size_t lt = chain.find('<');
    ASSERT_NE(lt, std::string::npos) << chain;
    EXPECT_GE(std::stoul(chain.substr(lt + 1)), firstFree) << chain;
}

// A failed CreateFile or copy leaves no file behind; a full volume ends a fill without error.
TEST(ConsoleFaults, FailedWritesLeaveNoFileAndAFullVolumeIsNoError) {
    std::string dir = mtest::UseDriveD(kClock);
    std::string image = dir + "/f.img";
    Must("mkfs.fat -F 16 -s 1 -C " + image + " 8192");
    // Free space made an exact multiple of the fill buffer (256 KiB).
    std::string info = Must("mdir -i " + image + " ::");
    std::size_t bytesFree = info.find("bytes free");
    ASSERT_NE(bytesFree, std::string::npos) << info;
    std::string digits;
    // mdir groups the digits with spaces, so they are gathered one by one from the start of that
    // line. If no line break comes before it, npos + 1 wraps to 0, the start of the text.
    for (std::size_t i = info.rfind('\n', bytesFree) + 1; i < bytesFree; ++i)
        if (info[i] >= '0' && info[i] <= '9')
            digits += info[i];
    std::uint64_t free = std::stoull(digits);
    // With 8,300,000 bytes free, for example, pad would be 173,536 and 8,126,464 would remain, 31
    // whole buffers. Both the free space and the buffer are multiples of the 512-byte cluster, so
    // pad.bin takes up exactly its own size.
    std::uint64_t pad = free % (256 * 1024);
    // big.bin is as large as the free space before padding. It fails to fit only because pad.bin
    // has taken some of that space, so pad must not be zero.
    ASSERT_NE(pad, 0u);
    mtest::WriteHostFile(dir + "/pad.bin", std::vector<std::uint8_t>(pad, 1));
    Must("mcopy -i " + image + " " + dir + "/pad.bin ::PAD.BIN");
    mtest::WriteHostFile(dir + "/big.bin", std::vector<std::uint8_t>(free, 2));
    // The order matters: FILL.BIN comes after the two failures, and its size shows that they gave
    // back all the space they had taken. ERRORLEVEL is read right after the fill.
    auto r = RunBatch(dir, "Mount f.img\nCreateFile \\\\.\\Mt0\\HUGE.BIN 999999999\n"
                           "CopyFile big.bin \\\\.\\Mt0\\COPY.BIN\n"
                           "CreateFile \\\\.\\Mt0\\FILL.BIN\nEcho level=%ERRORLEVEL%\n");
    EXPECT_TRUE(Contains(r.output, "ERROR: Unable to set size on")) << r.output;
    EXPECT_TRUE(Contains(r.output, "ERROR: Unable to copy big.bin")) << r.output;
    std::string filled = std::to_string(free - pad);
    // Commas go in from the right so that earlier positions stay valid: 8126464 becomes 8126,464
    // and then 8,126,464. Stopping above 0 avoids a leading comma.
    for (int at = static_cast<int>(filled.size()) - 3; at > 0; at -= 3)
        filled.insert(static_cast<std::size_t>(at), ",");
    // The line break in front ties the match to the whole number, so a longer one with the same
    // ending does not pass.
    EXPECT_TRUE(Contains(r.output, "\n" + filled + " bytes written in ")) << r.output;
    EXPECT_TRUE(Contains(r.output, "level=0")) << r.output;
    EXPECT_FALSE(Contains(r.output, "Write error")) << r.output;
    std::string out;
    EXPECT_EQ(mtest::Tool("fsck.fat -n " + image, &out), 0) << out;
    std::string listing = Must("mdir -b -i " + image + " ::");
    EXPECT_FALSE(Contains(listing, "HUGE.BIN")) << listing;
    EXPECT_FALSE(Contains(listing, "COPY.BIN")) << listing;
    std::string fill = Must("mdir -i " + image + " ::FILL.BIN");
    // The leading space keeps a count that merely ends in 0 from matching.
    EXPECT_TRUE(Contains(fill, " 0 bytes free")) << fill;
}

// Files that are not volumes are refused with a reason and stay as they were; a blank image
// mounts for Format.
TEST(ConsoleFaults, OnlyFatVolumesMount) {
    // Each bad file is made to fail one particular check. The partitioned disk has a valid
    // signature, and cut.img keeps its intact boot sector, so neither can be refused for a missing
    // signature.
    std::string dir = mtest::UseDriveD(kClock);
    mtest::WriteHostFile(dir + "/random.img", mtest::RandomBytes(1 << 20, 3));
    mtest::WriteHostFile(dir + "/zeros.img", std::vector<std::uint8_t>(1440 * 1024, 0));
    WriteText(dir + "/text.img", std::string(20000, 'x') + "\nnot a volume\n");
    Must("truncate -s 8M " + dir + "/disk.img");
    WriteText(dir + "/disk.sfdisk", "label: dos\nstart=2048, type=6\n");
    Must("sfdisk -q --no-reread --no-tell-kernel " + dir + "/disk.img < " + dir + "/disk.sfdisk");
    Must("mkfs.fat -C " + dir + "/cut.img 1440");
    // 368640 bytes are 720 sectors of 512, while the boot sector still describes 1440 KiB, or 2880
    // sectors. Both numbers appear in the expected reason.
    Must("truncate -s 368640 " + dir + "/cut.img");
    WriteText(dir + "/tiny.img", "x");
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"random.img", "no boot sector signature"},
        {"text.img", "no boot sector signature"},
        {"disk.img", "partitioned disk image"},
        {"cut.img", "truncated: the file holds 720 sectors, its boot sector describes 2880"},
        {"tiny.img", "shorter than one sector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir + "/" + c.file;
        Must("cp " + path + " " + path + ".orig");
        // The batch goes on to write and list after the refused mount. If the file had been
        // attached in spite of the error, CreateFile would change it and the comparison below
        // would fail.
        auto r = RunBatch(dir, std::string("Mount ") + c.file +
                                   "\nCreateFile \\\\.\\Mt0\\A.TXT 1000\nDir \\\\.\\Mt0\n");
        EXPECT_TRUE(Contains(r.output,
                             std::string("Error mounting ") + c.file + "\nERROR: " + c.file + ": "))
            << r.output;
        EXPECT_TRUE(Contains(r.output, c.reason)) << r.output;
        Must("cmp " + path + " " + path + ".orig");
    }
    auto r = RunBatch(dir, "Mount zeros.img\nCheckMedia 0\nFormat 0\nCheckMedia 0\n"
                           "CopyFile t.bat \\\\.\\Mt0\\T.BAT\n");
    // The one bracket allowed is that of "(UnFormatted)" from the first CheckMedia. A second would
    // mean that the volume still shows a state in brackets after Format.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '('), 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "Media Writable\n(UnFormatted)\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "WARNING: The image is blank: Format it before use."))
        << r.output;
    EXPECT_TRUE(Contains(r.output, "succesfully formatted.")) << r.output;
    std::string out;
    EXPECT_EQ(mtest::FsckFat(dir + "/zeros.img", &out), 0) << out;
    EXPECT_TRUE(Contains(Must("mdir -b -i " + dir + "/zeros.img ::"), "T.BAT"));
}

// A read-only image mounts write-protected; reading works and every change fails.
TEST(ConsoleFaults, ReadOnlyImagesMountWriteProtected) {
    std::string dir = mtest::UseDriveD(kClock);
    std::string image = dir + "/ro.img";
    Must("mkfs.fat -C " + image + " 1440");
    WriteText(dir + "/in.txt", "inside\n");
    Must("mcopy -i " + image + " " + dir + "/in.txt ::IN.TXT");
    Must("cp " + image + " " + image + ".orig");
    // The mode is changed only after mcopy has put IN.TXT inside, and the copy for comparison is
    // taken before it. ASSERT stops here because the rest means nothing on a writable image.
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    // The reads come first, then four different kinds of change: copying in, deleting, making a
    // folder and formatting. Each must give its own error, and the final cmp shows that none wrote
    // part of its work before failing.
    auto r = RunBatch(dir, "Mount ro.img\nCheckMedia 0\nListDrives\nType \\\\.\\Mt0\\IN.TXT\n"
                           "CopyFile in.txt \\\\.\\Mt0\\NEW.TXT\nDelFile \\\\.\\Mt0\\IN.TXT\n"
                           "MakeDir \\\\.\\Mt0\\D\nFormat 0\n");
    for (const char* shown :
         {"ro.img Mounted as Volume \\\\.\\Mt0",
          "WARNING: The image file cannot be written: the volume is write-protected.",
          "Media not writable\n(WrtProtect)", "(Read only)(Virtual)", "inside",
          "ERROR: Unable to copy in.txt", "ERROR: Unable to delete \\\\.\\Mt0\\IN.TXT",
          "ERROR: Unable to create \\\\.\\Mt0\\D", "ERROR: Format error."})
        EXPECT_TRUE(Contains(r.output, shown)) << shown << "\n" << r.output;
    Must("cmp " + image + " " + image + ".orig");
}

// Listing and reading never write, on every FAT type.
TEST(ConsoleFaults, ReadingNeverChangesTheImage) {
    std::string dir = mtest::UseDriveD(kClock);
    WriteText(dir + "/in.txt", "text\n");
    for (const char* mkfs : {"-F 12", "-F 16", "-F 32 -s 1"}) {
        SCOPED_TRACE(mkfs);
        std::string image = dir + "/r.img";
        // mkfs.fat -C does not create over an existing file, so the image of the previous round
        // has to go first.
        Must("rm -f " + image);
        Must(std::string("mkfs.fat ") + mkfs + " -C " + image + " 40960");
        Must("mcopy -i " + image + " " + dir + "/in.txt ::IN.TXT");
        Must("cp " + image + " " + image + ".orig");
        auto r = RunBatch(dir, "Mount r.img\nDir \\\\.\\Mt0\nType \\\\.\\Mt0\\IN.TXT\n"
                               "Tree \\\\.\\Mt0\nCheckMedia 0\n");
        EXPECT_TRUE(Contains(r.output, "IN.TXT")) << r.output;
        // Comparing bytes also catches small side effects that a file checker accepts, such as a
        // new access date or a rewritten free count.
        Must("cmp " + image + " " + image + ".orig");
    }
}

// Help on the command line, a batch that calls itself, NewImage without a size.
TEST(ConsoleFaults, HelpNestingAndSparseImages) {
    std::string dir = mtest::UseDriveD(kClock);
    for (const char* help : {"-h", "--help", "-?"}) {
        SCOPED_TRACE(help);
        // A command waits as input. If help fell through to console mode, the prompt or the echoed
        // word would show up in the output.
        auto r = mtest::RunProgram(JT_MOUNTSHB, {help}, dir, "Echo typed\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Contains(r.output, "If no command specified, console mode is entered."));
        EXPECT_FALSE(Contains(r.output, "Mountsh>")) << r.output;
        EXPECT_FALSE(Contains(r.output, "typed")) << r.output;
    }
    // Each level prints, calls itself and would print "unwound" on return. If the nesting limit
    // ended only the innermost batch, the outer ones would resume and print it, so its absence
    // shows that all of them stop.
    WriteText(dir + "/self.bat", "Echo deeper\nCall self.bat\nEcho unwound\n");
    auto r = mtest::RunProgram(JT_MOUNTSHB, {"Call", "self.bat"}, dir);
    EXPECT_TRUE(Contains(r.output, "Batch files nested too deeply")) << r.output.substr(0, 400);
    EXPECT_FALSE(Contains(r.output, "unwound")) << "all input ends";
    // Bounds the whole output, so that neither a very deep nesting nor an error repeated by each
    // level passes unnoticed.
    EXPECT_LT(r.output.size(), 4000u);

    r = RunBatch(dir, "NewImage whole.img\n");
    EXPECT_TRUE(Contains(r.output, " bytes written in ")) << r.output;
    struct stat st {};
    ASSERT_EQ(stat((dir + "/whole.img").c_str(), &st), 0);
    // The host folder needs more than 100 MiB free for this to hold.
    EXPECT_GT(st.st_size, 100LL << 20) << "the image fills the free space (up to 2 GB)";
    std::string du = Must("du -k " + dir + "/whole.img");
    // du -k counts the KiB really allocated, not the file's length, so a sparse image stays under
    // 4 MiB. stoll reads the leading number and stops before the path.
    EXPECT_LT(std::stoll(du), 4096) << "only the metadata takes room: " << du;
    std::string out;
    EXPECT_EQ(mtest::Tool("fsck.fat -n " + dir + "/whole.img", &out), 0) << out;
}

// NewImage looks at the host's free space first: a size that does not fit is refused before
// anything is made, and without a size the image takes the free space, sparse.
TEST(ConsoleFaults, NewImageChecksTheFreeSpace) {
    std::string dir = mtest::UseDriveD(kClock);
    platform::ScriptedHostFs script;
    script.SetFreeSpace('D', 64ULL << 20, 3ULL << 20, 3ULL << 20);
    // This test calls the interpreter inside its own process, since a scripted file system set up
    // here would not reach a child program. Locals are destroyed in reverse order, so this guard
    // goes before the script it was given.
    platform::ScopedHostFs use(script);
    ASSERT_EQ(mountsh::InstallHook(), 1);
    // Takes the words by value, so that the argv pointers refer to strings that can be modified
    // and live through the call. The loop must bind by reference, or the pointers would be left
    // dangling.
    auto run = [](std::vector<std::string> words) {
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        testing::internal::CaptureStdout();
        int result = mountsh::DispatchCommand(static_cast<int>(argv.size()), argv.data());
        return std::make_pair(result, testing::internal::GetCapturedStdout());
    };
    // 10000 sectors of 512 bytes are 5,120,000 bytes, more than the 3 MiB (3,145,728 bytes)
    // reported free. The second call names no size and must come out at exactly 3 MiB.
    auto tooBig = run({"NewImage", "D:\\big.img", "10000"});
    auto fill = run({"NewImage", "D:\\fill.img"});
    mountsh::RemoveHook();
    EXPECT_EQ(tooBig.first, -1);
    EXPECT_TRUE(Contains(tooBig.second, "ERROR: Not enough free space for D:\\big.img "
                                        "(5,120,000 bytes needed, 3,145,728 free)."))
        << tooBig.second;
    std::string out;
    // test -e gives a non-zero status when the file does not exist.
    EXPECT_NE(mtest::Tool("test -e " + dir + "/big.img", &out), 0) << "nothing was made";
    EXPECT_EQ(fill.first, 0) << fill.second;
    EXPECT_EQ(mtest::ReadHostFile(dir + "/fill.img").size(), 3ULL << 20);
    EXPECT_EQ(mtest::Tool("fsck.fat -n " + dir + "/fill.img", &out), 0) << out;
}

// Short names are stored in the OEM code page (CP850), as other systems read them; DOS device
// names are refused.
TEST(ConsoleFaults, OemShortNamesAndDeviceNames) {
    std::string dir = mtest::UseDriveD(kClock);
    std::string image = dir + "/n.img";
    Must("mkfs.fat -C " + image + " 1440");
    WriteText(dir + "/in.txt", "x\n");
    // The name is typed in UTF-8 and lower case, and must come back with both accented letters in
    // upper case. mtools assumes code page 850 for short names, so its listing shows the right
    // letters only if the stored bytes follow that page.
    std::string batch = "Mount n.img\nCopyFile in.txt \\\\.\\Mt0\\r\xC3\xA9sum\xC3\xA9.txt\n"
                        "Dir \\\\.\\Mt0\n";
    // A device name stays reserved in either case and with an extension, so the list mixes plain,
    // lower-case and extended forms.
    const char* devices[] = {"NUL", "con.txt", "AUX", "PRN.LOG", "COM1", "com4.x", "LPT1", "LPT3"};
    for (const char* device : devices)
        batch += std::string("CopyFile in.txt \\\\.\\Mt0\\") + device + "\n";
    batch += "MakeDir \\\\.\\Mt0\\CON\n";
    auto r = RunBatch(dir, batch);
    EXPECT_TRUE(Contains(r.output, "R\xC3\x89SUM\xC3\x89.TXT")) << r.output;
    std::string listing = Must("mdir -b -i " + image + " ::");
    EXPECT_TRUE(Contains(listing, "::/R\xC3\x89SUM\xC3\x89.TXT")) << listing;
    Must("mtype -i " + image + " '::R\xC3\x89SUM\xC3\x89.TXT'");
    for (const char* device : devices) {
        std::string upper = device;
        // The cast is needed because toupper is undefined for a negative char.
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // The error text names only in.txt, so it is the listing that tells the devices apart.
        EXPECT_FALSE(Contains(listing, "::/" + upper)) << device;
        EXPECT_TRUE(Contains(r.output, std::string("ERROR: Unable to copy in.txt"))) << device;
    }
    EXPECT_TRUE(Contains(r.output, "ERROR: Unable to create \\\\.\\Mt0\\CON")) << r.output;
    std::string out;
    EXPECT_EQ(mtest::Tool("fsck.fat -n " + image, &out), 0) << out;
}

// Format: every root slot free, no FAT32 fields left beside a FAT16 record, and a serial
// number of its own for each volume.
TEST(ConsoleFaults, FormatFollowsTheLayoutAndNumbersEachVolume) {
    std::string dir = mtest::UseDriveD(kClock);
    Must("mkfs.fat -F 32 -s 1 -C " + dir + "/was32.img 40960");
    WriteText(dir + "/in.txt", "x\n");
    // The mount order gives the volume numbers: a.img is 0, b.img 1, s.img 2 and was32.img 3, so
    // the copies to Mt2 below go to the 720-sector image. Echo is off while they run.
    std::string batch = "NewImage -4 a.img\nNewImage -4 b.img\nNewImage s.img 720\n"
                        "Mount a.img b.img s.img was32.img\nFormat 0\nFormat 1\nFormat 2\n"
                        "Format 3\nEcho OFF\n";
    // Each name fits one slot, and each two-byte file needs a single cluster. The root therefore
    // fills up long before the data area, and a slot left in use by Format would make the last of
    // the 112 copies fail.
    for (int i = 0; i < 112; ++i)
        batch += "CopyFile in.txt \\\\.\\Mt2\\F" + std::to_string(i) + ".TXT\n";
    batch += "Echo ON\nCopyFile in.txt \\\\.\\Mt2\\ONEMORE.TXT\n";
    auto r = RunBatch(dir, batch);
    std::string out;
    for (const char* name : {"a", "b", "s", "was32"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mtest::FsckFat(dir + "/" + name + ".img", &out), 0) << out;
    }
    // The 360K root (112 slots) takes 112 names and refuses the next.
    std::string listing = Must("mdir -b -i " + dir + "/s.img ::");
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 112) << listing;
    EXPECT_TRUE(Contains(r.output, "ERROR: Unable to copy in.txt")) << r.output;
    // The old FAT32 volume is a FAT16 volume now, with nothing of FAT32 left in sector 0.
    std::string info = Must("minfo -i " + dir + "/was32.img ::");
    EXPECT_TRUE(Contains(info, "disk type=\"FAT16   \"")) << info;
    auto boot = mtest::ReadHostFile(dir + "/was32.img");
    // The FAT32 type text sits at offset 82, while the FAT16 record ends at 62. A Format that
    // wrote only the shorter record would leave the old text behind it.
    std::string sector(boot.begin(), boot.begin() + 512);
    EXPECT_FALSE(Contains(sector, "FAT32")) << "old FAT32 fields stay";
    std::string serialA = Must("minfo -i " + dir + "/a.img ::");
    std::string serialB = Must("minfo -i " + dir + "/b.img ::");
    // Cuts out the label and the characters after it, or returns an empty string if minfo printed
    // no serial number.
    auto serial = [](const std::string& text) {
        std::size_t at = text.find("serial number:");
        return at == std::string::npos ? std::string() : text.substr(at, 25);
    };
    ASSERT_FALSE(serial(serialA).empty()) << serialA;
    // Both images are made and formatted by the same steps in one run, so a constant serial number
    // would be equal here.
    EXPECT_NE(serial(serialA), serial(serialB));
}

} // namespace
