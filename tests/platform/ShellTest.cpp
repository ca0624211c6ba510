/*
 * Checks how Shell() opens documents and saves shortcuts, and how the desktop folder is found from
 * the user's settings. During tests an open is written to the file named by JT_SHELL_RECORD
 * instead of being started, and a shortcut becomes a desktop entry that is compared as text and
 * then read by outside tools. The fixture puts a help page in the folder behind drive C for these
 * checks. One test swaps in a scripted shell, and the last one works through environment variables
 * and a settings file.
 */
#include "platform/Shell.h"

#include "platform/Registry.h"
#include "platform/ScriptedShell.h"
#include "platform/Win32Error.h"
#include "platform/XdgDirs.h"
#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace platform {
namespace {

// Sets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (had_)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    // Tells an unset variable from an empty one, so that the destructor removes it instead of
    // leaving it set to "".
    bool had_ = false;
    std::string old_;
};

class ShellTest : public testing::Test {
protected:
    void SetUp() override {
        jttest::UseMachineProfile(jttest::DefaultProfileText());
        drive_ = jttest::TempRoot() + "/drive_c";
        std::filesystem::create_directories(drive_ + "/ayuda");
        std::ofstream(drive_ + "/ayuda/jtiexp.html") << "<html></html>\n";
    }
    std::string drive_;
};

TEST_F(ShellTest, OpenIsRecordedNotRunWhileTesting) {
    std::string record = jttest::MakeTempDir("shell") + "/record.txt";
    ScopedEnv env("JT_SHELL_RECORD", record);
    struct Row {
        const char* verb;
        const char* file;
        const char* directory;
        std::uint32_t expected;
    };
    const Row rows[] = {
        {"open", "C:\\AYUDA\\JTIEXP.HTML", nullptr, kShellExecuteDone},
        {nullptr, "jtiexp.html", "C:\\ayuda", kShellExecuteDone},
        {"Open", "http://www.example.com/soporte", nullptr, kShellExecuteDone},
        {"open", "C:\\ayuda\\missing.html", nullptr, SE_ERR_FNF},
        {"open", "C:\\nowhere\\missing.html", nullptr, SE_ERR_PNF},
        {"openas", "C:\\ayuda\\jtiexp.html", nullptr, SE_ERR_NOASSOC},
        {"open", "", nullptr, SE_ERR_FNF},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Shell().ShellExecute(r.verb, r.file, "-x", r.directory, 1), r.expected) << r.file;
    std::string help = drive_ + "/ayuda/jtiexp.html";
    // Only the three rows that succeed leave a line, with tabs between verb, file as given,
    // resolved target, arguments and directory. The second row passed no verb and is recorded as
    // "open", and its bare name was resolved against C:\ayuda.
    EXPECT_EQ(jttest::ReadFileText(record),
              "open\tC:\\AYUDA\\JTIEXP.HTML\t" + help +
                  "\t-x\t\n"
                  "open\tjtiexp.html\t" +
                  help +
                  "\t-x\tC:\\ayuda\n"
                  "Open\thttp://www.example.com/soporte\thttp://www.example.com/soporte\t-x\t\n");
}

TEST_F(ShellTest, WithoutARecordFileNothingIsStarted) {
    unsetenv("JT_SHELL_RECORD");
    // The document exists, so this refusal comes from the unset variable and not from the file
    // lookup.
    EXPECT_EQ(Shell().ShellExecute("open", "C:\\ayuda\\jtiexp.html", nullptr, nullptr, 1),
              SE_ERR_NOASSOC);
}

TEST_F(ShellTest, DesktopShortcutIsAValidDesktopEntry) {
    std::filesystem::create_directories(drive_ + "/Escritorio");
    // The folder is made but jobrun32 is not, so the program's path has to be mapped without the
    // file being there.
    std::filesystem::create_directories(drive_ + "/Archivos de programa/Vantrel");
    ShellLink link;
    link.path = "C:\\Archivos de programa\\Vantrel\\jobrun32";
    link.arguments = "/SCHD /TRD=\"Semanal\" \"C:\\Mis datos\\100% $HOME\"";
    link.workingDirectory = "C:\\Archivos de programa\\Vantrel";
    link.description = "Imagen Semanal";
    // Only the final ".lnk" gives way to ".desktop"; the ".TRD )" before it stays in both the file
    // name and the Name key. A link name without ".lnk", as further down, simply gains ".desktop".
    ASSERT_TRUE(Shell().SaveShellLink(link, "C:\\Escritorio\\Vantrel ( Semanal.TRD ).lnk"));
    std::string file = drive_ + "/Escritorio/Vantrel ( Semanal.TRD ).desktop";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::string program = drive_ + "/Archivos de programa/Vantrel/jobrun32";
    // The Exec text is escaped twice, once for the quoted argument and once for the string value.
    // One backslash therefore becomes four, "$" becomes two backslashes and "$", and "%" is
    // written "%%". The program is quoted because its path has spaces, while /TRD="Semanal" loses
    // its quotes because nothing in it needs them.
    EXPECT_EQ(jttest::ReadFileText(file), "[Desktop Entry]\nVersion=1.0\nType=Application\n"
                                          "Name=Vantrel ( Semanal.TRD )\nComment=Imagen Semanal\n"
                                          "Exec=\"" +
                                              program +
                                              "\" /SCHD /TRD=Semanal "
                                              "\"C:\\\\\\\\Mis datos\\\\\\\\100%% \\\\$HOME\"\n"
                                              "Path=" +
                                              drive_ +
                                              "/Archivos de programa/Vantrel\nTerminal=false\n");
    std::string out;
    EXPECT_EQ(jttest::RunCommand("desktop-file-validate '" + file + "'", &out), 0) << out;
    // Empty output rules out warnings as well as a failing status.
    EXPECT_EQ(out, "");
    // A reader written from the desktop-entry format alone gets the program and the arguments back.
    EXPECT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/desktop_entry.py '" + file +
                                     "' Exec",
                                 &out),
              0);
    EXPECT_EQ(out, program + "\n/SCHD\n/TRD=Semanal\nC:\\Mis datos\\100% $HOME\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Without a description there is no Comment (it would only repeat the Name).
    link.description.clear();
    ASSERT_TRUE(Shell().SaveShellLink(link, "C:\\Escritorio\\Sin nombre"));
    EXPECT_THAT(jttest::ReadFileText(drive_ + "/Escritorio/Sin nombre.desktop"),
                testing::Not(testing::HasSubstr("Comment=")));
    EXPECT_FALSE(Shell().SaveShellLink(link, "C:\\NoSuchFolder\\x.lnk"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(ShellTest, TheDoubleAnswersAndRecords) {
    ScriptedShell shell;
    ScopedShell use(shell);
    // Set for "openas" and found by "OPENAS" below, so verbs match without regard to case. A verb
    // with no answer set succeeds, even though C:\x.txt was never created.
    shell.Answer("openas", SE_ERR_NOASSOC);
    EXPECT_EQ(Shell().ShellExecute("open", "C:\\x.txt", nullptr, nullptr, 1), kShellExecuteDone);
    EXPECT_EQ(Shell().ShellExecute("OPENAS", "C:\\x.txt", nullptr, nullptr, 1), SE_ERR_NOASSOC);
    shell.FailLinks(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Shell().SaveShellLink(ShellLink{"C:\\p", "", "", ""}, "C:\\l.lnk"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The failed save is logged like the calls before it, and verbs keep the caller's spelling.
    EXPECT_THAT(shell.Calls(),
                testing::ElementsAre("ShellExecute open C:\\x.txt ",
                                     "ShellExecute OPENAS C:\\x.txt ", "SaveShellLink C:\\l.lnk"));
}

TEST(XdgDirs, DesktopFolderFromUserDirs) {
    std::string config = jttest::MakeTempDir("xdgcfg");
    ScopedEnv cfg("XDG_CONFIG_HOME", config);
    ScopedEnv home("HOME", "/home/ana");
    EXPECT_EQ(DesktopFolder(), "/home/ana/Desktop") << "no user-dirs.dirs";
    struct Row {
        const char* line;
        const char* expected;
    };
    // The first three rows expand $HOME, drop a trailing slash and undo a backslash escape. A
    // relative value or a commented line counts as no setting and falls back to Desktop under
    // HOME.
    const Row rows[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Escritorio\"", "/home/ana/Escritorio"},
        {"XDG_DESKTOP_DIR=\"/srv/escritorio/\"", "/srv/escritorio"},
        {"XDG_DESKTOP_DIR=\"$HOME/Mi\\ escritorio\"", "/home/ana/Mi escritorio"},
        {"XDG_DESKTOP_DIR=relative", "/home/ana/Desktop"},
        {"# XDG_DESKTOP_DIR=\"/commented\"", "/home/ana/Desktop"},
    };
    for (const Row& r : rows) {
        // Truncating removes the previous row's setting, and the temporary stream closes at the
        // end of the statement, so the text is in the file before DesktopFolder reads it. The
        // result must follow the file on each call, so a value cached from an earlier row would
        // fail here.
        std::ofstream(config + "/user-dirs.dirs", std::ios::trunc)
            << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
            << r.line << "\n";
        EXPECT_EQ(DesktopFolder(), r.expected) << r.line;
    }
}

} // namespace
} // namespace platform
