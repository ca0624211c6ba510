/*
 * Runs ordinary drive calls through Host() while a scripted file system stands in for the usual
 * one, and checks the result and last error that each scripted state gives. The fixture maps drive
 * C onto a temporary folder holding one small file, so calls that no script stops have real
 * contents to work on. The first test crosses a table of states with a table of calls. The others
 * cover a single armed failure, the call log, changes through a handle opened earlier, and the
 * arithmetic that turns byte totals into cluster figures.
 */
#include "platform/ScriptedHostFs.h"

#include "platform/DriveMap.h"
#include "platform/Win32Error.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace {

using namespace platform;

// Members are built in order and destroyed in reverse, so the override starts with a live script
// and ends before the script goes away.
struct Fixture {
    std::string c;
    ScriptedHostFs script;
    ScopedHostFs use{script};
    Fixture() {
        c = jttest::MakeTempDir("c");
        jttest::UseMachineProfile("[drive C]\nfolder = " + c + "\ntype = removable\n");
        SetCurrentDirectoryPath("C:\\");
        std::ofstream(c + "/f") << "data";
    }
};

// What each scripted state does to the calls a program makes on the drive.
TEST(ScriptedHostFs, DriveStates) {
    // The pointer is a plain function pointer, so the lambdas capture nothing and reach the drive
    // through Host().
    struct Call {
        const char* name;
        bool (*run)();
    };
    static const Call calls[] = {
        {"open to read",
         [] {
             HANDLE h = Host().CreateFile("C:\\f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
             return h && Host().CloseHandle(h);
         }},
        {"create",
         [] {
             HANDLE h = Host().CreateFile("C:\\new", GENERIC_WRITE, 0, CREATE_NEW);
             return h && Host().CloseHandle(h) && Host().DeleteFile("C:\\new");
         }},
        {"attributes", [] { return Host().GetFileAttributes("C:\\f") != INVALID_FILE_ATTRIBUTES; }},
        {"set attributes", [] { return Host().SetFileAttributes("C:\\f", 0); }},
        {"set attributes by handle",
         [] {
             HANDLE h = Host().CreateFile("C:\\f", GENERIC_WRITE, 0, OPEN_EXISTING);
             bool ok = h && Host().SetFileAttributesByHandle(h, 0);
             // The error is saved before the close and put back after it, because CloseHandle may
             // set its own and the loop below compares the last error with the state's.
             std::uint32_t error = GetLastError();
             if (h)
                 Host().CloseHandle(h);
             SetLastError(error);
             return ok;
         }},
        {"list",
         [] {
             WIN32_FIND_DATAA d;
             HANDLE h = Host().FindFirstFile("C:\\*", &d);
             return h && Host().FindClose(h);
         }},
        {"make folder",
         [] { return Host().CreateDirectory("C:\\d") && Host().RemoveDirectory("C:\\d"); }},
        {"rename",
         [] { return Host().MoveFile("C:\\f", "C:\\g") && Host().MoveFile("C:\\g", "C:\\f"); }},
        {"free space",
         [] {
             std::uint64_t a, t, f;
             return Host().GetDiskFreeSpaceEx("C:\\", &a, &t, &f);
         }},
        {"label",
         [] {
             char label[40];
             return Host().GetVolumeInformation("C:\\", label, sizeof label);
         }},
    };
    struct State {
        const char* name;
        void (*apply)(ScriptedHostFs&);
        std::uint32_t readError;  // 0: reading works
        std::uint32_t writeError; // 0: changing works
    } states[] = {
        {"healthy", [](ScriptedHostFs&) {}, 0, 0},
        {"empty", [](ScriptedHostFs& s) { s.SetDriveEmpty('C'); }, ERROR_NOT_READY,
         ERROR_NOT_READY},
        {"write-protected", [](ScriptedHostFs& s) { s.SetWriteProtected('c'); }, 0,
         ERROR_WRITE_PROTECT},
        {"failing", [](ScriptedHostFs& s) { s.SetDriveFailing('C', ERROR_GEN_FAILURE); },
         ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
    };
    // These must match the names in the call table exactly, or a change would be checked against
    // readError. The difference shows in the write-protected state, where "list" expects 0 and
    // "rename" expects ERROR_WRITE_PROTECT.
    static const std::set<std::string> changing = {
        "create", "set attributes", "set attributes by handle", "make folder", "rename"};
    for (const State& state : states) {
        Fixture f;
        state.apply(f.script);
        for (const Call& call : calls) {
            bool changes = changing.count(call.name) != 0;
            std::uint32_t expected = changes ? state.writeError : state.readError;
            // Cleared so that an error left by the previous call cannot satisfy the check below.
            SetLastError(0);
            EXPECT_EQ(call.run(), expected == 0) << state.name << ": " << call.name;
            if (expected) {
                EXPECT_EQ(GetLastError(), expected) << state.name << ": " << call.name;
            }
        }
        EXPECT_EQ(f.script.GetDriveType("C:\\"), DRIVE_REMOVABLE) << "the type stays";
    }
}

TEST(ScriptedHostFs, OneShotFailuresAndTheCallLog) {
    Fixture f;
    f.script.FailNext("ReadFile", ERROR_GEN_FAILURE);
    // The fixture wrote the file as "f", so opening "F" depends on names being matched without
    // regard to case. The log keeps the caller's spelling.
    HANDLE h = Host().CreateFile("C:\\F", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(h);
    char buf[8];
    // No read into an 8-byte buffer can give 9, so the 0 after the failed read shows that the
    // count was written.
    std::uint32_t n = 9;
    EXPECT_FALSE(Host().ReadFile(h, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(Host().ReadFile(h, buf, sizeof buf, &n)) << "only the next call";
    EXPECT_EQ(n, 4u);
    Host().CloseHandle(h);
    EXPECT_EQ(f.script.Calls().front(), "CreateFile C:\\F");
    EXPECT_EQ(f.script.CountCalls("ReadFile"), 2u);
    // A change through a handle fails on its drive's state even when the open came first.
    HANDLE w = Host().CreateFile("C:\\F", GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_TRUE(w);
    f.script.SetWriteProtected('C');
    EXPECT_FALSE(Host().SetFileAttributesByHandle(w, 0x21));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_EQ(f.script.CountCalls("SetFileAttributesByHandle"), 1u);
    f.script.SetWriteProtected('C', false);
    Host().CloseHandle(w);
    f.script.SetDriveType('C', DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(Host().GetDriveType("C:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_TRUE(f.script.HasEntryPoint("mpr.dll", "WNetGetConnectionA"));
    f.script.SetEntryPointAvailable("WNetGetConnectionA", false);
    EXPECT_FALSE(f.script.HasEntryPoint("mpr.dll", "WNetGetConnectionA"));
}

TEST(ScriptedHostFs, ClusterFiguresFitThirtyTwoBits) {
    std::uint32_t spc, bps, freeClusters, totalClusters;
    // With the 4096-byte cluster passed in, 20 TiB would be 5,368,709,120 clusters, more than 32
    // bits hold. The result has to use larger clusters, and the products must still give the exact
    // byte totals.
    ClusterFigures(20ull << 40, 1ull << 40, 4096, &spc, &bps, &freeClusters, &totalClusters);
    EXPECT_EQ(bps, 512u);
    EXPECT_EQ(std::uint64_t{spc} * bps * totalClusters, 20ull << 40);
    EXPECT_EQ(std::uint64_t{spc} * bps * freeClusters, 1ull << 40);
    // A cluster size of 0 gives one 512-byte sector per cluster: 1,048,576 / 512 = 2048.
    ClusterFigures(1 << 20, 1 << 19, 0, &spc, &bps, &freeClusters, &totalClusters);
    EXPECT_EQ(spc, 1u);
    EXPECT_EQ(totalClusters, 2048u);
}

} // namespace
