// The result log and the error file on host files of a profile drive.

#include "explorer/ui/UIInterface.h"
#include "platform/gui/Prompter.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Gives each test an empty host folder that the machine profile presents as drive L, so a log path
// like L:\result.txt can be read back through Host("result.txt").
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = jttest::MakeTempDir("logs");
        jttest::UseMachineProfile(jttest::DefaultProfileText() + "[drive L]\nfolder = " + folder_ +
                                  "\n");
    }
    // The tests and this fixture reach the same two logs through ResultLog() and ErrorFile(). A
    // path left pending would reach into the next test, since a pending log ignores a new path.
    void TearDown() override {
        ResultLog().Close();
        ErrorFile().Close();
    }
    std::string Host(const char* name) const { return folder_ + "/" + name; }
    std::string folder_;
};

TEST_F(LogTest, ErrorGoesToBothLogsWarningToTheResultLogOnly) {
    {
        // Binary mode keeps "\r\n" exactly as written; the later comparison is byte for byte.
        std::ofstream old(Host("result.txt"), std::ios::binary);
        old << "antes\r\n";
    }
    // With false the earlier contents stay and new lines follow them, which is why "antes" still
    // heads the expected text.
    ResultLog().SetPath(JTString("L:\\result.txt"), false);
    ErrorFile().SetPath(JTString("L:\\errors.txt"), false);
    EXPECT_TRUE(ResultLog().IsActive());
    EXPECT_FALSE(std::filesystem::exists(Host("errors.txt"))); // opened at its first line

    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scope(prompter);
    VclInterface vcl;
    // Caption and text become one line each, ended by \r\n, while the bare \n inside the text is
    // written as it is. The error icon is what sends the pair to the error file as well.
    vcl.ShowModalMessage(JTString("Error"), JTString("Error #50 \n Fallo"), kIconError, 1, 1);
    vcl.ShowModalMessage(JTString("Aviso"), JTString("cuidado"), kIconWarning, 1, 1);
    vcl.ShowModelessMessage(JTString("Info"), JTString("espere"), kIconInformation);
    // Both logs are closed before the files are read, so the comparison sees finished contents.
    ResultLog().Close();
    ErrorFile().Close();
    EXPECT_EQ(jttest::ReadFileText(Host("result.txt")),
              "antes\r\nError\r\nError #50 \n Fallo\r\nAviso\r\ncuidado\r\nInfo\r\nespere\r\n");
    EXPECT_EQ(jttest::ReadFileText(Host("errors.txt")), "Error\r\nError #50 \n Fallo\r\n");
    // Only the two modal messages reach the prompter; the modeless one is logged without being
    // shown.
    EXPECT_EQ(prompter.Prompts().size(), 2u);
}

TEST_F(LogTest, ANamedLogKeepsItsPathAndEmptyTextsAreLines) {
    ResultLog().SetPath(JTString("L:\\lines.txt"), false);
    ErrorFile().SetPath(JTString("L:\\err.txt"), false);
    // The base class is used on purpose: it does the logging by itself and answers 0, with no
    // prompter installed.
    UIInterface base;
    // The two empty strings give two bare \r\n. As a warning it does not touch the error file,
    // which therefore is still pending when the next path arrives.
    EXPECT_EQ(base.ShowModalMessage(JTString(""), JTString(""), kIconWarning, 0, 0), 0u);
    ErrorFile().SetPath(JTString("L:\\other.txt"), false); // still pending: ignored
    base.ShowModelessMessage(JTString("E"), JTString("x"), kIconError);
    ResultLog().Close();
    ErrorFile().Close();
    EXPECT_EQ(jttest::ReadFileText(Host("lines.txt")), "\r\n\r\nE\r\nx\r\n");
    EXPECT_EQ(jttest::ReadFileText(Host("err.txt")), "E\r\nx\r\n");
    EXPECT_FALSE(std::filesystem::exists(Host("other.txt")));
}

TEST_F(LogTest, TruncateEmptiesAndALogThatCannotOpenIsSkipped) {
    {
        std::ofstream old(Host("t.txt"), std::ios::binary);
        old << "viejo contenido";
    }
    // Here true drops the old contents, so only "nuevo" remains.
    ResultLog().SetPath(JTString("L:\\t.txt"), true);
    ResultLog().WriteLine(JTString("nuevo"));
    ResultLog().Close();
    EXPECT_EQ(jttest::ReadFileText(Host("t.txt")), "nuevo\r\n");

    ResultLog().SetPath(JTString("L:\\no\\such\\folder\\r.txt"), false);
    // The open is attempted at this line and fails because the folder does not exist. The line is
    // dropped, the log turns inactive and no folder is created on the way.
    ResultLog().WriteLine(JTString("x"));
    EXPECT_FALSE(ResultLog().IsActive());
    ResultLog().Close();
    EXPECT_FALSE(std::filesystem::exists(Host("no")));
}

TEST_F(LogTest, UntouchedOpenLogDeletedWhenStillEmpty) {
    // Truncation is requested too, which shows that even this mode waits for a first line before
    // it creates a file.
    ResultLog().SetPath(JTString("L:\\never.txt"), true);
    ResultLog().Close(); // pending, never opened: nothing made
    EXPECT_FALSE(std::filesystem::exists(Host("never.txt")));
}

} // namespace
