// Each flow of the boot tools as a user meets it: the delivered program run with its
// standard input piped in, its output and its exit code as the shell sees them, compared with
// tests/boottools/golden/<name>.txt. JT_UPDATE_GOLDEN=1 rewrites the files.

#include "tests/boottools/BootFixtures.h"
#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

using namespace boottest;

namespace {

// The profile is kept as a function and not as text because making it also builds or copies the
// disk image it names. Transcript calls it just before the run, so a flow's image exists only once
// that flow is reached.
struct Flow {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string input;
    std::function<std::string()> profile; // the machine profile's text
};

// Keeps a golden file readable as text while still showing each byte. A line feed becomes the two
// characters \n plus a real line break, so "a\r\n" shows as a\r\n and then a new line. The loop
// variable is unsigned, so a byte such as 0x81 compares as 129 and prints as \x81 with two digits.
std::string Escape(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// A file that can't be opened reads as an empty string. A missing golden file therefore shows up
// as a mismatch, since a transcript is not empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string DriveC() {
    return "[drive C]\nfolder = " + jttest::TempRoot() + "/drive_c\n";
}

std::string DiskProfile(const std::string& disk, const std::string& machine = "") {
    return "[machine]\nadmin = yes\n" + machine + "[disk0]\npath = " + disk + "\n" + DriveC();
}

// The order of the pieces matters: machine lands in the [machine] section, and extra comes last so
// that its lines belong to [floppy0].
std::string FloppyProfile(const std::string& extra, const std::string& machine = "") {
    std::string floppy = jttest::MakeTempDir("fd") + "/a.img";
    Tool("mkfs.fat -n 'NO NAME' -C '" + floppy + "' 1440");
    return "[machine]\n" + machine + "[floppy0]\npath = " + floppy + "\n" + extra;
}

// Runs one flow in a folder of its own. The command changes into that folder first, so the profile
// and the redirected files can be named without a path and no folder name enters the command line
// that is shown.
std::string Transcript(const Flow& f) {
    std::string dir = jttest::MakeTempDir("run");
    // The unnamed streams are closed at the end of their statements, so both files are complete on
    // disk before the shell starts.
    std::ofstream(dir + "/profile.ini") << f.profile();
    std::ofstream(dir + "/stdin", std::ios::binary) << f.input;
    std::string command = "cd '" + dir + "' && JT_MACHINE=profile.ini '" + f.program + "'";
    for (const auto& a : f.args)
        command += " '" + a + "'";
    // The echo stores the program's exit code, and its line feed ends the exit line of the
    // transcript.
    command += " <stdin >stdout 2>stderr; echo $? >exit";
    jttest::RunCommand(command);
    std::string exitCode = ReadFile(dir + "/exit");
    // Only the part after the last slash is shown, which keeps the build folder out of the golden
    // files. Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string shown = "$ " + std::string(f.program).substr(std::string(f.program).rfind('/') + 1);
    for (const auto& a : f.args)
        shown += " " + a;
    return shown + "\nstdin: " + Escape(f.input) + "\nexit: " + exitCode + "--- stdout\n" +
           Escape(ReadFile(dir + "/stdout")) + "\n--- stderr\n" +
           Escape(ReadFile(dir + "/stderr")) + "\n";
}

std::vector<Flow> Flows() {
    // The outer lambda only remembers the machine lines. The inner one copies the disk at each
    // call, so a flow that writes its boot sector leaves the other flows' disks as they were.
    auto diskA = [](const std::string& machine = "") {
        return [machine] { return DiskProfile(CopyDisk(DiskA()), machine); };
    };
    auto home = [] { return DiskProfile(HomeDisk("golden-home.img", true, "")); };
    auto empty = [] {
        // An image of zero bytes, on which even the first sector can't be read.
        std::string d = jttest::MakeTempDir("empty") + "/empty.img";
        std::ofstream(d).close();
        return DiskProfile(d);
    };
    return {
        {"jtboot32_usage", JTBOOT32_PATH, {"/?"}, "", diskA()},
        {"jtboot32_invalid_switch", JTBOOT32_PATH, {"/A", "/X"}, "", diskA()},
        {"jtboot32_os_version", JTBOOT32_PATH, {"/OS"}, "", diskA()},
        {"jtboot32_show", JTBOOT32_PATH, {"/S"}, "", diskA()},
        {"jtboot32_by_number", JTBOOT32_PATH, {"/A", "/P:3"}, "", diskA()},
        {"jtboot32_by_number_restart", JTBOOT32_PATH, {"/P:1"}, "", diskA()},
        {"jtboot32_by_number_invalid", JTBOOT32_PATH, {"/A", "/P:"}, "", diskA()},
        {"jtboot32_by_label", JTBOOT32_PATH, {"/A", "/v:boota"}, "", diskA()},
        {"jtboot32_by_label_missing", JTBOOT32_PATH, {"/A", "/V:NOSUCH"}, "k", diskA()},
        {"jtboot32_interactive", JTBOOT32_PATH, {"/A"}, "2\n", diskA()},
        {"jtboot32_interactive_invalid", JTBOOT32_PATH, {}, "9\n", diskA()},
        {"jtboot32_rescue", JTBOOT32_PATH, {"/RESCUE", "/A"}, "2\nkk", home},
        {"jtboot32_rescue_no_home", JTBOOT32_PATH, {"/RESCUE", "/A", "/P:2"}, "1\n", diskA()},
        {"jtboot32_show_home", JTBOOT32_PATH, {"/S"}, "", home},
        {"jtboot32_inst_hidden_home", JTBOOT32_PATH, {"/INST"}, "", home},
        {"jtboot32_nt_not_admin", JTBOOT32_PATH, {"/S"}, "k", diskA("family = nt\nadmin = no\n")},
        {"jtboot32_nt_show", JTBOOT32_PATH, {"/S"}, "", diskA("family = nt\n")},
        {"jtboot32_unreadable_disk", JTBOOT32_PATH, {"/S"}, "k", empty},
        {"fdbootx_write", FDBOOTX_PATH, {"A:"}, "", [] { return FloppyProfile(""); }},
        {"fdbootx_wrong_drive", FDBOOTX_PATH, {"C:"}, "", [] { return FloppyProfile(""); }},
        {"fdbootx_no_vwin32",
         FDBOOTX_PATH,
         {"A:"},
         "",
         [] { return FloppyProfile("", "family = nt\n"); }},
        {"fdboot95_write_protected",
         FDBOOT95_PATH,
         {"a:"},
         "",
         [] { return FloppyProfile("writable = no\n"); }},
        {"fdbootx_write_protected",
         FDBOOTX_PATH,
         {"a:"},
         "",
         [] { return FloppyProfile("writable = no\n"); }},
    };
}

TEST(GoldenTranscripts, EveryFlowAsTheUserSeesIt) {
    // Only the presence of the variable counts, not its value.
    bool update = std::getenv("JT_UPDATE_GOLDEN") != nullptr;
    for (const auto& flow : Flows()) {
        std::string path =
            std::string(JT_SOURCE_DIR "/tests/boottools/golden/") + flow.name + ".txt";
        std::string got = Transcript(flow);
        // The file is written before the comparison, and the unnamed stream is closed by then, so
        // an update run compares each transcript with itself. EXPECT_EQ lets the remaining flows
        // run after a mismatch.
        if (update)
            std::ofstream(path, std::ios::binary) << got;
        EXPECT_EQ(got, ReadFile(path)) << flow.name;
    }
}

} // namespace
