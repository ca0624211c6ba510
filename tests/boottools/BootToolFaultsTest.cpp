// The boot tools on media and disks they must not change: floppies of other sizes, GPT disks,
// partitions that reach past the disk's end and machine profiles that give no disk. Each case
// is judged by cmp, fsck.fat or sfdisk, never by our own reader.

#include "boottools/BootDriveAccess.h"
#include "boottools/BootSelector.h"
#include "boottools/FloppyBootWriter.h"
#include "tests/boottools/BootFixtures.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace boottools;
using namespace boottest;

namespace {

// Reads in binary mode, so CR LF pairs and bytes such as 0x10 arrive unchanged. A file that cannot
// be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What one in-process run of the selector leaves behind: its return code and the whole console
// text, which the cases search for fragments.
struct Outcome {
    int exit;
    std::string output;
};

// Runs BootSelector inside the test process against one disk image. `machine` is pasted between
// the [machine] header and [disk0], so each of its lines must end in a newline; otherwise the next
// header would be glued to it.
Outcome RunSelector(const std::string& disk, std::vector<std::string> args,
                    const std::string& machine = "") {
    jttest::UseMachineProfile("[machine]\n" + machine + "[disk0]\npath = " + disk +
                              "\n[drive C]\nfolder = " + jttest::TempRoot() + "/drive_c\n");
    ScriptConsole con("k");
    auto drives = MakePlatformDriveAccess(con);
    BootSelector selector(con, *drives);
    args.insert(args.begin(), "jtboot32");
    // Braced initialisers are evaluated left to right, so Run has finished before con.output is
    // copied. Swapping the members of Outcome would capture the text too early.
    return {selector.Run(args), con.output};
}

// Tries both writers on seven images each. Only 1440 KiB is accepted, formatted or blank: 1440 *
// 1024 / 512 = 2880 sectors, the count that the refusal message names.
TEST(BootToolFaults, FloppyWritersRefuseEveryMediumButTheirOwn) {
    struct Case {
        unsigned kib;
        bool formatted; // false: a blank image, whose size only the drive parameters give
        bool written;
    } cases[] = {
        {360, true, false},  {720, true, false},  {1200, true, false}, {1440, true, true},
        {2880, true, false}, {720, false, false}, {1440, false, true},
    };
    for (auto variant : {FloppyVariant::Fdbootx(), FloppyVariant::Fdboot95()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(c.kib) +
                         (c.formatted ? "K formatted" : "K blank"));
            std::string dir = jttest::MakeTempDir("media");
            std::string image = dir + "/a.img";
            // The floppy carries the label of the sector it receives, as its root does.
            std::string label(reinterpret_cast<const char*>(variant.sector->data() + 43), 11);
            // The label is quoted because it is a fixed 11-byte field padded with spaces. mkfs.fat
            // takes the size in KiB and truncate takes bytes, so a blank 720K image is 720 * 1024
            // = 737280 bytes.
            if (c.formatted)
                Tool("mkfs.fat -n '" + label + "' -C '" + image + "' " + std::to_string(c.kib));
            else
                Tool("truncate -s " + std::to_string(c.kib * 1024) + " '" + image + "'");
            // The copy has to be taken before the writer runs: it is what cmp compares against to
            // prove that a refusal left each byte alone.
            Tool("cp '" + image + "' '" + dir + "/before.img'");
            jttest::UseMachineProfile("[machine]\n[floppy0]\npath = " + image + "\n");
            std::ostringstream out, err;
            FloppyBootWriter writer(variant, out, err);
            int code = writer.Run({variant.name, "A:"});
            if (c.written) {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(out.str(), "Boot sector written to A:.\n");
                // Compares the full 512 bytes, so the parameter block and label must come from the
                // carried sector too. fsck.fat then runs on formatted images alone, since a blank
                // one has no FAT to check.
                std::string sector = Slurp(image).substr(0, 512);
                EXPECT_EQ(sector, std::string(variant.sector->begin(), variant.sector->end()));
                if (c.formatted)
                    Tool("fsck.fat -n '" + image + "'");
            } else {
                EXPECT_EQ(code, 1);
                EXPECT_NE(out.str().find("is for a 1.44 MB disk of 2880 sectors. Nothing was "
                                         "written."),
                          std::string::npos)
                    << out.str();
                Tool("cmp '" + image + "' '" + dir + "/before.img'");
                if (c.formatted)
                    Tool("fsck.fat -n '" + image + "'");
            }
        }
    }
}

// Checks refusals on two images that all the cases share. The one case that writes must stay last:
// after it the cut disk no longer equals its .before copy, and any later case expecting no change
// would fail.
TEST(BootToolFaults, SelectorRefusesGptAndPartitionsPastTheEnd) {
    // A GPT disk: its protective entry must never become active.
    std::string gpt = jttest::MakeTempDir("gpt") + "/gpt.img";
    Tool("truncate -s 20M '" + gpt + "'");
    // The temporary stream is destroyed at the end of this statement, which flushes the script to
    // disk before sfdisk reads it on the next line.
    std::ofstream(gpt + ".sfdisk") << "label: gpt\nunit: sectors\nstart=2048, size=20480\n";
    Tool("sfdisk -q --no-reread --no-tell-kernel '" + gpt + "' < '" + gpt + ".sfdisk'");
    Tool("cp '" + gpt + "' '" + gpt + ".before'");

    // A disk cut short after partitioning: its second partition now ends past the end.
    std::string cut = MakeDisk("cut.img", 4,
                               "start=63, size=16002, type=6\n"
                               "start=16065, size=48195, type=6, bootable\n");
    // The first partition covers sectors 63 to 16064, so the cut below leaves it whole and it can
    // still be activated.
    FormatFat(cut, 63, 16002, 16, "FIRST");
    // Leaves 16065 + 20000 = 36065 sectors, while the second partition needs 16065 + 48195 =
    // 64260. Its start is still on the disk but its end is not.
    Tool("truncate -s " + std::to_string((16065 + 20000) * 512ULL) + " '" + cut + "'");
    Tool("cp '" + cut + "' '" + cut + ".before'");

    // Both families: the 9x driver and the NT physical drive each give the disk's length.
    const std::string nt = "family = nt\nadmin = yes\n";
    struct Case {
        std::string disk;
        std::vector<std::string> args;
        std::string machine;
        int exit;
        std::string shown;
        // Whether the image must differ from its .before copy after the run. True demands a
        // difference, so an activation that reports success without writing also fails.
        bool changed;
    } cases[] = {
        {gpt, {"/A", "/P:1"}, "", 96, "GUID partition table (GPT)", false},
        {gpt, {"/S"}, nt, 96, "GUID partition table (GPT)", false},
        {cut, {"/S"}, "", 0, "Damaged", false},
        {cut, {"/S"}, nt, 0, "Damaged", false},
        {cut, {"/A", "/P:2"}, nt, 96, "Partition 2 reaches past the end of the disk", false},
        {cut, {"/A", "/P:2"}, "", 96, "Partition 2 reaches past the end of the disk", false},
        {cut, {"/A", "/P:1"}, "", 0, "", true},
    };
    // Listing a damaged partition with /S succeeds with exit 0, while activating it is refused
    // with exit 96. The refusal is tied to the chosen partition, not to the disk: /P:1 works on
    // the same image.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk + " " + c.args.back() + " " + c.machine);
        Outcome r = RunSelector(c.disk, c.args, c.machine);
        EXPECT_EQ(r.exit, c.exit) << r.output;
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
        std::string cmp;
        int same = jttest::RunCommand("cmp '" + c.disk + "' '" + c.disk + ".before'", &cmp);
        EXPECT_EQ(same == 0, !c.changed) << cmp;
    }
    std::string json = Tool("sfdisk --json '" + gpt + "'");
    EXPECT_NE(json.find("\"label\": \"gpt\""), std::string::npos) << json;
    // The one activation that was allowed: the first partition, the cut one left inactive.
    std::vector<TableEntry> table = ReadTable(cut);
    // Must be an ASSERT, because the next lines index both entries. The second partition was made
    // bootable at the start, so the activation had to set one flag and clear the other.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_TRUE(table[0].bootable);
    EXPECT_FALSE(table[1].bootable);
}

// Runs the real program once for each faulty profile. Every run must end with the same fatal
// message and exit code 108, but with the specific reason printed ahead of it.
TEST(BootToolFaults, ProfileProblemsAreNamedBeforeTheMissingDrive) {
    std::string dir = jttest::MakeTempDir("profiles");
    std::ofstream(dir + "/syntax.ini") << "[machine]\nthis is not a key\n";
    std::ofstream(dir + "/nodisk.ini") << "[machine]\n";
    std::ofstream(dir + "/noimage.ini") << "[machine]\n[disk0]\npath = " << dir << "/gone.img\n";
    // Becomes standard input of each run: the program reads one "k" and then end of file instead
    // of waiting at a terminal.
    std::ofstream(dir + "/key") << "k";
    std::filesystem::create_directory(dir + "/folder.ini");
    std::filesystem::create_directory(dir + "/disk-folder");
    std::ofstream(dir + "/diskfolder.ini")
        << "[machine]\n[disk0]\npath = " << dir << "/disk-folder\n";
    std::ofstream(dir + "/badvalue.ini")
        << "; comment\n[machine]\n\n[disk0]\npath = x\nheads = 300\n";
    struct Case {
        const char* profile;
        const char* reason;
    } cases[] = {
        {"missing.ini", "cannot read machine profile missing.ini: No such file or directory"},
        {"syntax.ini", "syntax.ini: line 2: expected key = value"},
        {"badvalue.ini", "badvalue.ini: line 6: [disk0] heads = 300 is not valid"},
        {"nodisk.ini", "has no [disk0] section"},
        {"noimage.ini", "gone.img, does not exist"},
        {"folder.ini", "machine profile folder.ini is a folder, not a profile file"},
        {"diskfolder.ini", "disk-folder, is a folder, not a disk image or device"},
    };
    // missing.ini is deliberately never created. Profile names are relative, hence the cd before
    // the start, and the shell appends the exit status to the captured text, where it is searched
    // for like any message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        std::string out;
        jttest::RunCommand("cd '" + dir + "' && JT_MACHINE=" + c.profile +
                               " '" JTBOOT32_PATH "' /S <key; echo exit=$?",
                           &out);
        std::size_t reason = out.find(c.reason);
        std::size_t fatal = out.find("Failed to find drive in internal table");
        // Both npos checks are needed beside the order check. npos is the largest size_t, so a
        // missing fatal message alone would still satisfy reason < fatal.
        EXPECT_NE(reason, std::string::npos) << out;
        EXPECT_NE(fatal, std::string::npos) << out;
        EXPECT_LT(reason, fatal) << out;
        EXPECT_NE(out.find("exit=108"), std::string::npos) << out;
    }
}

} // namespace

namespace {

// Result of a run as a separate process, with the two output streams kept apart. Under a terminal
// the program's error output goes to the pseudo-terminal too and so lands in `out`.
struct Started {
    int exit;
    std::string out, err;
};

// Starts a program with a profile file; with `terminal`, under a pseudo-terminal (script(1)),
// whose output is what the user's terminal receives.
Started Start(const std::string& program, const std::string& profile, const std::string& args,
          bool terminal = false) {
    // A new directory for each start keeps the files out, err and exit of one run from being read
    // as the result of another.
    std::string dir = jttest::MakeTempDir("start");
    std::ofstream(dir + "/profile.ini") << profile;
    std::ofstream(dir + "/key") << "k";
    // `args` is left unquoted so that the shell splits it: "A: B:" becomes two arguments.
    // Arguments with a question mark therefore bring their own single quotes, or the shell could
    // expand them as file patterns.
    std::string command = "cd '" + dir + "' && JT_MACHINE=profile.ini '" + program + "' " + args;
    // The key file is redirected inside the quoted command, so the program's input is a file while
    // its output stays the pseudo-terminal. The -e option makes script return the program's exit
    // status, and /dev/null takes the typescript.
    if (terminal)
        command = "cd '" + dir + "' && script -qec \"" + command +
                  " <key\" /dev/null >out 2>err; echo $? >exit";
    else
        command += " <key >out 2>err; echo $? >exit";
    jttest::RunCommand(command);
    // std::stoi throws if the exit file is empty or absent, so a run whose status was never
    // recorded fails the test instead of passing as 0.
    return {std::stoi(Slurp(dir + "/exit")), Slurp(dir + "/out"), Slurp(dir + "/err")};
}

} // namespace

// Requested help goes to standard output with exit 0; a wrong or missing drive goes to standard
// error with exit 1. The cases share one floppy, which is checked after the last of them.
TEST(BootToolFaults, FloppyWritersShowTheirUsageAndFailOnBadParameters) {
    const std::string floppy = jttest::MakeTempDir("usage") + "/a.img";
    Tool("mkfs.fat -C '" + floppy + "' 1440");
    const std::string profile = "[machine]\n[floppy0]\npath = " + floppy + "\n";
    struct Case {
        const char* args;
        int exit;
        const char* out; // in stdout
        const char* err; // in stderr
    } cases[] = {
        {"", 1, "", "fdbootx: no drive given.\nUsage: fdbootx A: | B:\n"},
        {"-h", 0, "Usage: fdbootx A: | B:\nWrites the built-in boot sector", ""},
        {"--help", 0, "Usage: fdbootx A: | B:\n", ""},
        {"'-?'", 0, "Usage: fdbootx A: | B:\n", ""},
        {"C:", 1, "", "fdbootx: invalid parameter: C:\nUsage: fdbootx A: | B:\n"},
        {"A: B:", 1, "", "fdbootx: one drive only, A: or B:.\n"},
        {"--bogus", 1, "", "fdbootx: invalid parameter: --bogus\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Started r = Start(FDBOOTX_PATH, profile, c.args);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // None of them touched the floppy: fsck.fat still finds the volume mkfs.fat made.
    EXPECT_EQ(jttest::RunCommand("fsck.fat -n '" + floppy + "' >/dev/null"), 0);
}

// Checks exit codes first, then runs the same /S listing twice, into a file and under a
// pseudo-terminal, to compare what each receives.
TEST(BootToolFaults, TheSelectorFailsOnAnInvalidParameterAndWritesForATerminal) {
    const std::string disk = CopyDisk(DiskA());
    const std::string profile = "[machine]\nadmin = yes\n[disk0]\npath = " + disk +
                                "\n[drive C]\nfolder = " + jttest::TempRoot() + "/drive_c\n";
    // The valid /A ahead of /X shows that one bad switch fails the whole command line.
    Started invalid = Start(JTBOOT32_PATH, profile, "/A /X");
    EXPECT_EQ(invalid.exit, 1);
    EXPECT_NE(invalid.out.find("Invalid parameter: /X"), std::string::npos) << invalid.out;
    Started help = Start(JTBOOT32_PATH, profile, "'/?'");
    EXPECT_EQ(help.exit, 0) << help.out;

    // A file gets the console's bytes; a terminal gets one line end and the active marker as
    // the console drew it.
    Started file = Start(JTBOOT32_PATH, profile, "/S");
    ASSERT_EQ(file.exit, 0) << file.out;
    EXPECT_NE(file.out.find("\r\n"), std::string::npos);
    EXPECT_NE(file.out.find('\x10'), std::string::npos) << file.out;
    Started tty = Start(JTBOOT32_PATH, profile, "/S", true);
    ASSERT_EQ(tty.exit, 0) << tty.out;
    // script(1) hands the terminal's own line ends (the tty turns each LF into CR LF) to its
    // file: a program's CR LF would arrive as CR CR LF.
    EXPECT_EQ(tty.out.find("\r\r\n"), std::string::npos) << tty.out;
    EXPECT_EQ(tty.out.find('\x10'), std::string::npos) << tty.out;
    // These three bytes are UTF-8 for U+25BA, the right-pointing triangle that code page 437 draws
    // for byte 0x10. The raw byte must be gone and its translation present.
    EXPECT_NE(tty.out.find("\xE2\x96\xBA"), std::string::npos) << tty.out;
}

TEST(BootToolFaults, AProfileWithAByteOrderMarkIsRead) {
    const std::string disk = CopyDisk(DiskA());
    // The UTF-8 byte order mark sits directly before the first section header. The last hex escape
    // ends at the bracket, which is no hex digit, so the literal holds exactly three extra bytes.
    Started r = Start(JTBOOT32_PATH,
                  "\xEF\xBB\xBF[machine]\nadmin = yes\n[disk0]\npath = " + disk + "\n", "/S");
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    // Messages about an unreadable profile contain "machine profile", so its absence shows that
    // the mark drew no complaint.
    EXPECT_EQ(r.out.find("machine profile"), std::string::npos) << r.out;
}
