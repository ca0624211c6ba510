/*
 * Starts real child processes and uses real named mutexes through Processes(), and checks what a
 * Win32 caller sees: exit codes, wait results and last-error values. The process tests write shell
 * scripts into a test drive and start them by Windows paths. The mutex tests fork a child that
 * holds the name, then kill it to see what a waiting process is told. The last test routes the
 * same calls to ScriptedProcesses, which answers from a script and logs what it was asked.
 */
#include "platform/Processes.h"

#include "platform/ScriptedProcesses.h"
#include "platform/Win32Error.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

// Programs live in C:\Archivos de programa (a folder with blanks), C: being the test's drive.
class ProcessesTest : public testing::Test {
protected:
    void SetUp() override {
        jttest::UseMachineProfile(jttest::DefaultProfileText());
        drive_ = jttest::TempRoot() + "/drive_c";
        std::filesystem::create_directories(drive_ + "/Archivos de programa");
        std::filesystem::create_directories(drive_ + "/work");
    }
    // A shell script as a program (the kernel starts its interpreter; we start no shell).
    void Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
        std::string path = drive_ + "/Archivos de programa/" + name;
        // The stream is a temporary, so the file is complete and closed when this statement ends,
        // before chmod and before a test starts it.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), mode);
    }
    // Folds both outcomes into one number: the exit code, or the last error under 0xDEAD0000, so
    // error 2 gives 0xDEAD0002 and cannot be taken for exit code 2. The wait has no limit, so the
    // command must end by itself.
    std::uint32_t Run(const char* commandLine, const char* directory = nullptr) {
        PROCESS_INFORMATION pi;
        if (!Processes().CreateProcess(nullptr, commandLine, directory, &pi))
            return 0xDEAD0000u | GetLastError();
        EXPECT_EQ(Processes().WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        std::uint32_t code = 0;
        EXPECT_TRUE(Processes().GetExitCodeProcess(pi.hProcess, &code));
        Processes().CloseHandle(pi.hThread);
        Processes().CloseHandle(pi.hProcess);
        return code;
    }
    std::string drive_;
};

TEST_F(ProcessesTest, ExitCodesAndFailuresAsATable) {
    Script("exit0", "exit 0");
    Script("exit3", "exit 3");
    Script("exit255", "exit 255");
    // Without execute bits the file is found but cannot be started, which the table expects as
    // error 5 and not 2.
    Script("plain", "exit 0", 0644);
    struct Row {
        const char* commandLine;
        const char* directory;
        std::uint32_t expected; // exit code, or 0xDEAD0000 | the Win32 error
    };
    // The second row differs from the files on disk in case, so both folder and program must be
    // found case-blind. A missing file in an existing folder gives 2, a missing folder gives 3,
    // and a bad working directory gives 267 although the program itself is there.
    const Row rows[] = {
        {"\"C:\\Archivos de programa\\exit0\"", nullptr, 0},
        {"\"C:\\ARCHIVOS DE PROGRAMA\\EXIT3\" a b", nullptr, 3},
        {"\"C:\\Archivos de programa\\exit255\"", nullptr, 255},
        {"sh -c \"exit 4\"", nullptr, 4},
        {"\"C:\\Archivos de programa\\missing\"", nullptr, 0xDEAD0000u | 2},
        {"C:\\nowhere\\prog", nullptr, 0xDEAD0000u | 3},
        {"no-such-program-here", nullptr, 0xDEAD0000u | 2},
        {"\"C:\\Archivos de programa\\plain\"", nullptr, 0xDEAD0000u | 5},
        {"\"C:\\Archivos de programa\"", nullptr, 0xDEAD0000u | 5},
        {"\"C:\\Archivos de programa\\exit0\"", "C:\\nowhere", 0xDEAD0000u | 267},
        {"", nullptr, 0xDEAD0000u | 87},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Run(r.commandLine, r.directory), r.expected) << r.commandLine;
}

TEST_F(ProcessesTest, TheChildGetsItsArgumentsAndFolder) {
    // The brackets keep blanks and empty arguments visible, and the relative file names put the
    // output in whatever folder the child was started in.
    Script("args", "pwd > pwd.txt; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > out.txt");
    std::string line = "\"C:\\Archivos de programa\\args\" \"two words\" a\\\"b "
                       "/TRD=\"Semanal\" \"a\xF1o\" \"\" C:\\DIR\\ tail\\";
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(Processes().CreateProcess(nullptr, line.c_str(), "C:\\WORK", &pi));
    ASSERT_EQ(Processes().WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    Processes().CloseHandle(pi.hProcess);
    Processes().CloseHandle(pi.hThread);
    // Arguments stay as the program wrote them (in UTF-8); only the program and folder map.
    EXPECT_EQ(jttest::ReadFileText(drive_ + "/work/out.txt"),
              "[two words]\n[a\"b]\n[/TRD=Semanal]\n[a\xC3\xB1o]\n[]\n[C:\\DIR\\]\n[tail\\]\n");
    EXPECT_EQ(jttest::ReadFileText(drive_ + "/work/pwd.txt"), drive_ + "/work\n");
}

TEST_F(ProcessesTest, StillActiveUntilItEndsAndTerminateOnlyWhileRunning) {
    // With exec, sleep takes over the shell's process, so terminating the handle's process leaves
    // no sleep running behind it.
    Script("sleeper", "exec sleep 30");
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(
        Processes().CreateProcess("C:\\Archivos de programa\\sleeper", nullptr, nullptr, &pi));
    EXPECT_GT(pi.dwProcessId, 0u);
    std::uint32_t code = 0;
    ASSERT_TRUE(Processes().GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(Processes().WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(Processes().TerminateProcess(pi.hProcess, 9));
    // A zero timeout gives no grace: the handle must already be signalled once TerminateProcess
    // has returned.
    EXPECT_EQ(Processes().WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(Processes().GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 9u);
    // The handle is still open but its process has ended, so the error is access denied; after
    // CloseHandle the same call reports an invalid handle.
    EXPECT_FALSE(Processes().TerminateProcess(pi.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Processes().CloseHandle(pi.hProcess));
    EXPECT_TRUE(Processes().CloseHandle(pi.hThread));
    // Handles we did not give out are refused.
    EXPECT_FALSE(Processes().TerminateProcess(pi.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(Processes().CloseHandle(pi.hProcess));
}

TEST(Mutex, SecondCreatorSeesAlreadyExists) {
    HANDLE first = Processes().CreateMutex(false, "Producto Motor");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE second = Processes().CreateMutex(false, "Producto Motor");
    ASSERT_NE(second, nullptr);
    // Both creators get a usable handle, so the last error is what tells them apart; that is why
    // the first creation must leave it at 0.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = Processes().OpenMutex("Producto Motor");
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(Processes().OpenMutex("producto motor"), nullptr) << "names are exact";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    for (HANDLE h : {first, second, opened})
        EXPECT_TRUE(Processes().CloseHandle(h));
    EXPECT_EQ(Processes().OpenMutex("Producto Motor"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_THAT(MutexFolder(), testing::EndsWith("/runtime/jt"));
}

// A child process creates (and owns) the mutex, says so, and waits to be killed.
pid_t HoldInChild(const char* name) {
    // The pipe is a handshake: the read below blocks until the child has tried to create the
    // mutex, so a positive pid means the name is already held.
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        HANDLE h = Processes().CreateMutex(true, name);
        // A handle alone is not enough: last error 0 shows that the child made the mutex and did
        // not join an existing one.
        char ok = h && GetLastError() == 0 ? 'y' : 'n';
        (void)!::write(fds[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    char ok = 0;
    if (::read(fds[0], &ok, 1) != 1 || ok != 'y')
        pid = -1;
    ::close(fds[0]);
    return pid;
}

// SIGKILL gives the holder no chance to release anything, and waitpid returns once it is really
// gone, so the caller's next check does not race with its death.
void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(Mutex, AKilledHolderFreesItAndLeavesItAbandoned) {
    pid_t holder = HoldInChild("Instancia");
    ASSERT_GT(holder, 0);
    // Asking for initial ownership of an existing name does not grant it, as the timed-out wait
    // below shows.
    HANDLE h = Processes().CreateMutex(true, "Instancia");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Processes().WaitForSingleObject(h, 10), WAIT_TIMEOUT) << "the child owns it";
    Kill(holder);
    EXPECT_EQ(Processes().WaitForSingleObject(h, 1000), WAIT_ABANDONED);
    // The abandoned wait already gave ownership, so this one raises the count to two. Two releases
    // succeed and the third finds no owner.
    EXPECT_EQ(Processes().WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "owned twice now";
    EXPECT_TRUE(Processes().ReleaseMutex(h));
    EXPECT_TRUE(Processes().ReleaseMutex(h));
    EXPECT_FALSE(Processes().ReleaseMutex(h));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_TRUE(Processes().CloseHandle(h));

    // Once the holder is gone the name is free again, and a new mutex starts clean.
    holder = HoldInChild("Instancia2");
    // This time the test has no handle of its own open when the holder dies, so nothing keeps the
    // name: the next creator gets last error 0 and a plain WAIT_OBJECT_0.
    ASSERT_GT(holder, 0);
    Kill(holder);
    HANDLE again = Processes().CreateMutex(false, "Instancia2");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(Processes().WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(Processes().ReleaseMutex(again));
    EXPECT_TRUE(Processes().CloseHandle(again));
}

TEST(ScriptedProcesses, ScriptedProgramsRunNothing) {
    ScriptedProcesses procs;
    // Exit code 3 after two polls that still report STILL_ACTIVE; later polls keep giving 3.
    // Programs are matched by file name without folder or case, so JOBPLAN32 below also catches
    // C:\Prog\jobplan32.
    procs.ScriptProgram("jobrun32", 3, 2);
    procs.FailProgram("JOBPLAN32", ERROR_FILE_NOT_FOUND);
    procs.HoldMutexElsewhere("Producto Motor");
    // Declared after procs, so it is destroyed before the double it points to.
    ScopedProcesses use(procs);
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(Processes().CreateProcess(nullptr, "\"C:\\Prog\\jobrun32\" /TRD=Semanal /CREATE",
                                          nullptr, &pi));
    std::uint32_t code = 0;
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 4; ++i) {
        Processes().GetExitCodeProcess(pi.hProcess, &code);
        seen.push_back(code);
    }
    EXPECT_THAT(seen, testing::ElementsAre(STILL_ACTIVE, STILL_ACTIVE, 3u, 3u));
    EXPECT_TRUE(Processes().CloseHandle(pi.hProcess));
    EXPECT_TRUE(Processes().CloseHandle(pi.hThread));
    EXPECT_FALSE(Processes().CreateProcess("C:\\Prog\\jobplan32", nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE m = Processes().CreateMutex(false, "Producto Motor");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(Processes().OpenMutex("Producto Motor"), nullptr);
    EXPECT_EQ(Processes().WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    // The log holds starts, including the failed one, and mutex creations and openings; waits,
    // exit code polls and closes do not appear in it.
    EXPECT_THAT(procs.Calls(),
                testing::ElementsAre("CreateProcess \"C:\\Prog\\jobrun32\" /TRD=Semanal /CREATE",
                                     "CreateProcess C:\\Prog\\jobplan32",
                                     "CreateMutex Producto Motor", "OpenMutex Producto Motor"));
}

} // namespace
} // namespace platform
