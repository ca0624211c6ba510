/*
 * Runs the debug manager, the log manager and the error log against a fixed clock and processor
 * profile, then compares the files they leave on the host with the expected text. A test using the
 * debug manager sets its switches, calls Init, prints, calls Uninit and only then reads the log,
 * because the text sits in a cache until the log is closed. Manager, switches and clock are
 * reached through globals, so the fixture installs a fresh manager and clock for each test and
 * removes both afterwards.
 */
#include "engine/files/FileBase.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/LogManager.h"
#include "engine/support/ResourceFile.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "tests/engine/services/ServicesTestEnv.h"

#include <filesystem>
#include <vector>

namespace {

using jttest::ServicesTest;

// 2026-12-17 10:20:30 UTC, an even second.
constexpr std::time_t kFixedNow = 1797502830;

const char kProcessorProfile[] = "[test]\n"
                                 "cpu_brand = Test Processor @ 1.00GHz\n"
                                 "cpu_vendor = GenuineTest1\n"
                                 "cpu_signature = 000306a9\n"
                                 "cpu_features = bfebfbff\n";

class DebugLog : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // Clock and profile go in before the manager is created, so the date and CPU lines of the
        // log come out the same on any machine.
        platform::SetClock(&clock);
        jttest::UseMachineProfile(jttest::DefaultProfileText() + kProcessorProfile);
        DbgMgr = new DEBUG_MANAGER();
    }
    void TearDown() override {
        if (DbgMgr != nullptr) {
            // Most tests have already called Uninit by now and one never calls Init, so Uninit has
            // to tolerate both a second call and a manager that was never started.
            DbgMgr->Uninit();
            delete DbgMgr;
            DbgMgr = nullptr;
        }
        // The clock is a member of this fixture, so the global must let go of it before the
        // fixture is destroyed.
        platform::SetClock(nullptr);
        jttest::UseMachineProfile(jttest::DefaultProfileText());
        // BOOT.INI lies in the shared root, not in the test's own folder; left behind, it would be
        // copied into the logs of later tests.
        std::filesystem::remove(jttest::TempRoot() + "/drive_c/BOOT.INI");
        ServicesTest::TearDown();
    }
    // Puts a program path in front, since the first argument is the program itself and not a
    // switch. The global points at the fixture's member, so it stays valid for the whole test
    // body.
    void Switches(std::vector<std::string> args) {
        args.insert(args.begin(), "C:\\PROG\\TEMPRA9X.EXE");
        switches.SetArguments(args);
        g_EngineSwitches = &switches;
    }

    platform::ManualClock clock{1'000'000'000, kFixedNow};
    ENGINE_SWITCHES switches;
};

TEST_F(DebugLog, GoldenLogWithTraceAndSystemFiles) {
    // The blank last line, a space and a tab, is there to be trimmed: the expected text goes
    // straight from "timeout=30" to the END PREPEND banner.
    jttest::WriteHostFile(jttest::TempRoot() + "/drive_c/BOOT.INI",
                          "[boot loader]\r\ntimeout=30\r\n \t\r\n");
    Switches({"/DBG=" + dir.Win("JT_DEBUG.TXT")});
    ASSERT_EQ(DbgMgr->Init(), 0u);
    DbgMgr->SetLevel(5);
    // The ID 192 is printed, while an ID of 0 leaves the field out. The final true asks for the
    // elapsed time on exit, and the path is cut to its last part, Engine.cpp.
    DbgMgr->Enter("enStartEngine", 192, "D:\\src\\engine\\Engine.cpp", 120, true);
    DbgMgr->Enter("LibOpenDisk", 0, "D:\\src\\engine\\Disk.cpp", 7, false);
    DbgPrint("opening %d disks\n", 2);
    DbgMgr->Exit("LibOpenDisk", 3);
    // 66 seconds pass between Enter and Exit of enStartEngine, which gives 1 minute and 6 seconds,
    // printed as "1:06".
    clock.SetNow(kFixedNow + 66);
    DbgMgr->Exit("enStartEngine", 0);
    DbgMgr->Enter("Anonymous", 0, nullptr, 0, false);
    // Without a name the "Exiting" words are dropped, but the brace still closes and the return
    // value is still printed.
    DbgMgr->Exit(nullptr, 5);
    DbgMgr->PrintError(2, "bad thing %d\n", 9);
    DbgMgr->Uninit();

    const std::string expected =
        "Belantis disk engine debug log -- Windows 9x engine edition.\r\n"
        "Date Generated: 12/17/2026 10:20:30\r\n\r\n"
        "CPU: \"Test Processor @ 1.00GHz\"\r\n"
        "CPU Vendor: \"GenuineTest1\"\r\n"
        "CPU Signature: 000306a9    CPU Features bfebfbff\r\n"
        "\r\n\r\n*****************************  BOOT.INI  *****************************\r\n\r\n"
        "[boot loader]\r\ntimeout=30"
        "\r\n\r\n****************************  END PREPEND  ***************************\r\n\r\n"
        "Entering enStartEngine(...)  ID:192  File:Engine.cpp  Line:120\r\n"
        "{\r\n"
        " Entering LibOpenDisk(...)  File:Disk.cpp  Line:7\r\n"
        " {\r\n"
        "  opening 2 disks\r\n"
        " }\r\n"
        " Exiting LibOpenDisk...  Return value: 3 \r\n"
        "}\r\n"
        "Exiting enStartEngine...  Return value: 0  Time = 1:06\r\n"
        "Entering Anonymous(...)  File:  Line:0\r\n"
        "{\r\n"
        "}\r\n Return value: 5 \r\n"
        "!!bad thing 9\r\n"
        "DbgMgr->Uninit\r\n";
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("JT_DEBUG.TXT")), expected);
}

TEST_F(DebugLog, NothingBeforeInitAndNoFileForAnEmptyLog) {
    DbgMgr->SetLevel(7);
    DbgMgr->Print(2, "lost\n");
    DbgPrint("lost too\n");
    EXPECT_FALSE(DbgOutputOn());

    LOG_MANAGER log;
    // The file is created on Close and only if something was written, so an opened and closed
    // empty log leaves nothing on the disk.
    ASSERT_EQ(log.Open(dir.Win("EMPTY.TXT").c_str(), LOG_CREATE), 0u);
    EXPECT_EQ(log.Close(), 0u);
    EXPECT_FALSE(jttest::HostFileExists(dir.Host("EMPTY.TXT")));

    LOG_MANAGER never;
    EXPECT_EQ(never.Open(dir.Win("X.TXT").c_str(), 0), JTF_BAD_ARGUMENT);
    // A relative path is refused with the same code as one that is too long; the path below has 3
    // + 260 = 263 characters.
    EXPECT_EQ(never.Open("RELATIVE.TXT", LOG_CREATE), JT_PATH_TOO_LONG);
    EXPECT_EQ(never.Open(("C:\\" + std::string(260, 'L')).c_str(), LOG_CREATE), JT_PATH_TOO_LONG);

    // A log of a program that is stopped before it closes its logs never reaches the disk.
    LOG_MANAGER* open = new LOG_MANAGER();
    ASSERT_EQ(open->Open(dir.Win("DROPPED.TXT").c_str(), LOG_CREATE), 0u);
    open->Write("text\n");
    delete open;
    EXPECT_FALSE(jttest::HostFileExists(dir.Host("DROPPED.TXT")));
}

TEST_F(DebugLog, LongLinesSplitAndLevelsChooseTheLogs) {
    Switches({"/DBG=" + dir.Win("DBG.TXT"), "/LOG=" + dir.Win("SCR.TXT")});
    ASSERT_EQ(DbgMgr->Init(), 0u);
    DbgMgr->SetLevel(4);
    const std::string a(300, 'a');
    // 300 characters are cut at 119, so the log holds 119 + 119 + 62. The last piece gets no line
    // end because the text had none, which is why "three" follows it directly.
    DbgMgr->Print(2, "%s", a.c_str());
    DbgMgr->Print(3, "three\n");
    DbgMgr->Print(4, "four\n");
    DbgMgr->Print(5, "five\n");
    DbgPrint("detail\n"); // level 4, but only when the level is above 4
    DbgMgr->Uninit();

    const std::string debug = jttest::ReadHostFile(dir.Host("DBG.TXT"));
    const std::string split =
        std::string(119, 'a') + "\r\n" + std::string(119, 'a') + "\r\n" + std::string(62, 'a');
    EXPECT_NE(debug.find(split + "three\r\nfour\r\n"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("five"), std::string::npos);
    EXPECT_EQ(debug.find("detail"), std::string::npos);
    // The script log takes level 3 alone: neither the level 2 text nor "four" reaches it, although
    // both are in the debug log.
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("SCR.TXT")),
              "Belantis Log Results.\r\nDate Generated: 12/17/2026 10:20:30\r\n\r\nthree\r\n");
}

TEST_F(DebugLog, DefaultPathsAndTheCacheSize) {
    // No debug log at all from a working folder on drive A:.
    enSetWorkingDirectory("A:\\WORK\\");
    ASSERT_EQ(DbgMgr->Init(), 0u);
    EXPECT_EQ(DbgMgr->DebugLog(), nullptr);
    EXPECT_TRUE(DbgOutputOn());
    DbgMgr->Uninit();

    // The working folder holds JT_DEBUG.TXT and, for CMD, SCRLOG.TXT; DCS sizes the cache and
    // what does not fit is lost.
    enSetWorkingDirectory(dir.win.c_str());
    Switches({"/CMD=" + dir.Win("SCRIPT.TXT"), "/DCS:400", "/LVL:2"});
    ASSERT_EQ(DbgMgr->Init(), 0u);
    EXPECT_EQ(DbgMgr->Level(), 2u);
    // In the golden log the heading up to the CPU lines is 212 bytes. A line of 100 characters
    // plus CR LF adds 102, so the x line ends near 314 and the y line would end near 416, past the
    // 400 of the cache.
    DbgMgr->Print(2, "%s\n", std::string(100, 'x').c_str());
    DbgMgr->Print(2, "%s\n", std::string(100, 'y').c_str());
    DbgMgr->Uninit();
    const std::string debug = jttest::ReadHostFile(dir.Host("JT_DEBUG.TXT"));
    EXPECT_NE(debug.find(std::string(100, 'x')), std::string::npos);
    // Searching for a single letter shows that the line is dropped whole and not cut off; it works
    // because the heading contains no "y".
    EXPECT_EQ(debug.find('y'), std::string::npos);
    EXPECT_LE(debug.size(), 400u);
    EXPECT_TRUE(jttest::HostFileExists(dir.Host("SCRLOG.TXT")));
}

TEST_F(DebugLog, AtNtBootTimeTheLogsAreAppendedTo) {
    jttest::WriteHostFile(dir.Host("DBG.TXT"), "earlier run\r\n");
    jttest::WriteHostFile(dir.Host("SCR.TXT"), "earlier script\r\n");
    Switches({"/DBG=" + dir.Win("DBG.TXT"), "/LOG=" + dir.Win("SCR.TXT")});
    const std::uint32_t mode = enGetEngineMode();
    // The mode must be set before Init, which then appends to the old files and leaves out the
    // date and CPU lines.
    enSetEngineMode(1);
    const std::uint32_t rc = DbgMgr->Init();
    DbgMgr->SetLevel(3);
    DbgMgr->Print(3, "boot step\n");
    DbgMgr->Uninit();
    // The mode is global and ASSERT_EQ leaves the function on failure, so the mode is put back
    // before the result is checked.
    enSetEngineMode(mode);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("DBG.TXT")),
              "earlier run\r\nBelantis disk engine debug log -- Windows 9x engine edition.\r\n"
              "boot step\r\n");
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("SCR.TXT")),
              "earlier script\r\n\r\n\r\n***** BEGIN DEBUG - NT BOOT *****\r\nboot step\r\n");
}

TEST_F(DebugLog, ErrorLogIsWrittenOnHostDrives) {
    Switches({"/ERR=" + dir.Win("ERRORS.TXT")});
    // A bare line feed becomes CR LF and an existing CR LF is not doubled. The second argument 1
    // adds a line end after the text, and 0 adds none.
    enAppendErrorLog("first line\nsecond\r\nthird", 1);
    enAppendErrorLog("more", 0);
    enAppendErrorLog("", 1);
    enAppendErrorLog(nullptr, 1);
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("ERRORS.TXT")),
              "first line\r\nsecond\r\nthird\r\nmore");

    // Without the switch, or with a relative path and no program folder, nothing happens.
    Switches({"/ERR=RELATIVE.TXT"});
    enAppendErrorLog("lost", 1);
    jttest::ChosenDiskFacts::Install();
    // The relative name is now joined to this folder, so the same switch that lost the text above
    // leads to a real file.
    jttest::ChosenDiskFacts::launchPath = dir.win + "\\";
    enAppendErrorLog("found", 1);
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("RELATIVE.TXT")), "found\r\n");
    g_EngineSwitches = nullptr;
    enAppendErrorLog("lost", 1);
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("RELATIVE.TXT")), "found\r\n");
}

} // namespace
