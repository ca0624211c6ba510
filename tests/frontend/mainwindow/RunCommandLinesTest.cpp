/*
 * Checks the command lines and shortcut texts built from an install folder and a definition name,
 * then the making of a shell link on a fresh drive C. The first test only compares strings; the
 * second goes through a scripted shell and looks at what lands in the host folder behind
 * C:\Escritorio.
 */
#include "frontend/mainwindow/RunCommandLines.h"

#include "platform/ScriptedShell.h"
#include "tests/engine/support/IniTestFiles.h"

#include <filesystem>
#include <gtest/gtest.h>

TEST(RunCommandLines, TheDefinitionGoesByName) {
    const std::string install = "C:\\Archivos de programa\\x\\";
    EXPECT_EQ(RunTimePath(install), "C:\\Archivos de programa\\x\\jobrun32");
    // Two trailing backslashes or none still give a single separator before the program name.
    EXPECT_EQ(SchedulerPath("C:\\x\\\\"), "C:\\x\\jobplan32");
    EXPECT_EQ(SchedulerPath("C:\\x"), "C:\\x\\jobplan32");
    struct Case {
        const char* name;
        const char* create;
        const char* schedule;
        const char* title;
        const char* arguments;
    };
    // The four results cut the name differently. The run command and the shortcut arguments drop
    // just the last extension, so "x.trd.old" becomes "x.trd", while the scheduler line and the
    // title give "x". For "Semanal.TRD" the title alone keeps the upper-case extension.
    const Case cases[] = {
        {"Semanal.trd", "\"C:\\Archivos de programa\\x\\jobrun32\" /TRD=\"Semanal\" /CREATE",
         "\"C:\\Archivos de programa\\x\\jobplan32\" /TRD=\"Semanal\"", "Semanal",
         " /SCHD /TRD=\"Semanal\""},
        {"Semanal.TRD", "\"C:\\Archivos de programa\\x\\jobrun32\" /TRD=\"Semanal\" /CREATE",
         "\"C:\\Archivos de programa\\x\\jobplan32\" /TRD=\"Semanal\"", "Semanal.TRD",
         " /SCHD /TRD=\"Semanal\""},
        {"a.b.trd", "\"C:\\Archivos de programa\\x\\jobrun32\" /TRD=\"a.b\" /CREATE",
         "\"C:\\Archivos de programa\\x\\jobplan32\" /TRD=\"a.b\"", "a.b", " /SCHD /TRD=\"a.b\""},
        {"x.trd.old", "\"C:\\Archivos de programa\\x\\jobrun32\" /TRD=\"x.trd\" /CREATE",
         "\"C:\\Archivos de programa\\x\\jobplan32\" /TRD=\"x\"", "x", " /SCHD /TRD=\"x.trd\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunNowCommandLine(install, c.name, false), c.create) << c.name;
        EXPECT_EQ(ScheduleCommandLine(install, c.name), c.schedule) << c.name;
        EXPECT_EQ(ShortcutTitle(c.name), c.title) << c.name;
        EXPECT_EQ(ShortcutArguments(c.name), c.arguments) << c.name;
    }
    EXPECT_EQ(RunNowCommandLine(install, "Semanal.trd", true),
              "\"C:\\Archivos de programa\\x\\jobrun32\" /TRD=\"Semanal\" /RESTORE");
    EXPECT_EQ(ScheduledTasksCommandLine(install), "\"C:\\Archivos de programa\\x\\jobplan32\"");
}

TEST(RunCommandLines, ShellLinkSteps) {
    initest::UseFreshDriveC();
    std::filesystem::create_directories(initest::HostPath("Escritorio"));
    std::filesystem::create_directories(initest::HostPath("T"));
    std::ofstream(initest::HostPath("T/jobrun32")) << "#!/bin/sh\n";
    platform::ScriptedShell shell;
    platform::ScopedShell scope(shell);
    EXPECT_EQ(CreateShellLink("C:\\T\\jobrun32", " /SCHD /TRD=\"S\"", "Acceso directo a S",
                              "C:\\Escritorio\\Acceso directo a S.lnk"),
              0);
    // The link was asked for as .lnk, but on the host it is a .desktop file with the same base
    // name.
    EXPECT_TRUE(
        std::filesystem::exists(initest::HostPath("Escritorio/Acceso directo a S.desktop")));
    EXPECT_EQ(CreateShellLink("", "", "", "C:\\Escritorio\\a.lnk"), 1);
    // A path the system would cut is refused, and nothing is written under another name.
    const std::string longName = "C:\\Escritorio\\" + std::string(250, 'a') + ".lnk";
    // The path has 14 + 250 + 4 = 268 characters, more than the 260 of MAX_PATH on Windows.
    EXPECT_EQ(CreateShellLink("C:\\T\\jobrun32", "", "d", longName), 5);
    // The one entry is the shortcut made first; neither refused call left a file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(initest::HostPath("Escritorio")),
                            std::filesystem::directory_iterator()),
              1);
    // An error from the shell itself comes back to the caller as the same number.
    shell.FailLinks(5);
    EXPECT_EQ(CreateShellLink("C:\\T\\jobrun32", "", "d", "C:\\Escritorio\\b.lnk"), 5);
}
