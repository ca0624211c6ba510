/*
 * Checks console input, the window query and the restart request against inputs the tests control:
 * a pipe in place of standard input, and machine profiles given as text. Both are shared by the
 * whole process, so each test puts back what it replaced before it ends.
 */
#include "platform/SessionServices.h"

#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(SessionServices, KeysAndLinesFromAPipeKeepTheirOrder) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const char text[] = "ab\r\nline2\npartial";
    ASSERT_EQ(::write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    ::close(fds[1]);
    int saved = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    EXPECT_EQ(platform::ReadConsoleKey(), 'a');
    // The key read took only the "a", so the line starts at "b", and its "\r\n" is dropped whole.
    EXPECT_EQ(platform::ReadConsoleLine().value_or("?"), "b");
    EXPECT_EQ(platform::ReadConsoleLine().value_or("?"), "line2");
    // The write end is closed, so end of file finishes this line. After it, a line read has no
    // value and a key read gives -1.
    EXPECT_EQ(platform::ReadConsoleLine().value_or("?"), "partial");
    EXPECT_FALSE(platform::ReadConsoleLine().has_value());
    EXPECT_EQ(platform::ReadConsoleKey(), -1);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
}

TEST(SessionServices, WindowsOpenComeFromTheProfile) {
    jttest::UseMachineProfile("[test]\nwindows = Other|X;fdFrame|Disk Administrator\n");
    EXPECT_TRUE(platform::TopLevelWindowExists("fdFrame", "Disk Administrator"));
    EXPECT_FALSE(platform::TopLevelWindowExists("fdFrame", "Disk"));
    // Class and title both occur in the profile, but in different entries; one entry must match
    // both.
    EXPECT_FALSE(platform::TopLevelWindowExists("Other", "Disk Administrator"));
    jttest::UseMachineProfile(jttest::DefaultProfileText());
    EXPECT_FALSE(platform::TopLevelWindowExists("fdFrame", "Disk Administrator"));
}

TEST(SessionServices, NoRestartWhileTesting) {
    jttest::UseMachineProfile("[machine]\nrestart = yes\n");
    EXPECT_EQ(platform::RestartMachine(), platform::RestartResult::TestMode);
    EXPECT_FALSE(platform::RestartNotDoneText(platform::RestartResult::TestMode).empty());
    EXPECT_FALSE(platform::RestartNotDoneText(platform::RestartResult::NotAllowed).empty());
    EXPECT_TRUE(platform::RestartNotDoneText(platform::RestartResult::Started).empty());
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
