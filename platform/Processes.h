#pragma once
// The Win32 process and named-mutex calls the programs make.
//
// CreateProcess splits the command line by the C run time's rules (CommandLine.h) and starts
// the program with posix_spawn, never through a shell. The program is the application name
// when given, else the command line's first item; a Windows path goes through the drive map
// (names matched case-blind), a name without any folder is looked up on the host's PATH.
// Program names carry no ".exe" on Linux. The child gets the host program path as argv[0] and
// the other arguments in UTF-8 (converted from code page 1252); it inherits the environment.
//
// Named mutexes are lock files under $XDG_RUNTIME_DIR/jt (or /tmp/jt-<uid>) held with flock:
// a mutex exists while any process holds a handle to it, so a crashed holder frees it. The
// second CreateMutex of a name (in any process, this one included) gets a handle and last
// error ERROR_ALREADY_EXISTS (183); OpenMutex succeeds only while the mutex exists.
// WaitForSingleObject on a mutex handle takes ownership (recursively, per handle) and answers
// WAIT_ABANDONED when the previous owner died holding it; ReleaseMutex gives it back.
//
// Failing calls set the thread's last error (Win32Error.h). One object serves the process
// (Processes()); a test puts a double (ScriptedProcesses) in place with ScopedProcesses.

#include <cstdint>
#include <string>

namespace platform {

using HANDLE = void*;

inline constexpr std::uint32_t STILL_ACTIVE = 259;
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_ABANDONED = 0x80;
inline constexpr std::uint32_t WAIT_TIMEOUT = 0x102;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr std::uint32_t ERROR_NOT_OWNER = 288;

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;
    HANDLE hThread = nullptr; // only to be closed
    std::uint32_t dwProcessId = 0;
    std::uint32_t dwThreadId = 0;
};

class ProcessApi {
public:
    virtual ~ProcessApi() = default;

    // application may be null; commandLine may be null when application is given;
    // currentDirectory null keeps ours. Errors: 2 missing program, 3 missing folder,
    // 5 not executable, 267 bad current directory, 87 empty command.
    virtual bool CreateProcess(const char* application, const char* commandLine,
                               const char* currentDirectory, PROCESS_INFORMATION* info) = 0;
    // STILL_ACTIVE while the process runs, then its exit code (a process ended by signal N
    // that TerminateProcess did not send reports 128 + N).
    virtual bool GetExitCodeProcess(HANDLE process, std::uint32_t* code) = 0;
    // Process handles: WAIT_OBJECT_0 once it ended, or WAIT_TIMEOUT. Mutex handles: see above.
    virtual std::uint32_t WaitForSingleObject(HANDLE object, std::uint32_t milliseconds) = 0;
    // Ends a process this one started; its exit code becomes exitCode. 5 once it has ended.
    virtual bool TerminateProcess(HANDLE process, std::uint32_t exitCode) = 0;

    // Null with last error on failure; otherwise last error 0 or ERROR_ALREADY_EXISTS.
    // initialOwner is honoured only by the creator, as on Windows.
    virtual HANDLE CreateMutex(bool initialOwner, const char* name) = 0;
    // Null with ERROR_FILE_NOT_FOUND when no process holds the name.
    virtual HANDLE OpenMutex(const char* name) = 0;
    // ERROR_NOT_OWNER when the handle does not own it.
    virtual bool ReleaseMutex(HANDLE mutex) = 0;

    // Process, thread and mutex handles. Closing a running process's handle lets it run on.
    virtual bool CloseHandle(HANDLE object) = 0;
};

// The implementation in force: the Linux one unless a test set another.
ProcessApi& Processes();
// Puts api in force (null: the Linux one again) and returns the one it replaces. The caller
// keeps ownership.
ProcessApi* SetProcesses(ProcessApi* api);
ProcessApi& LinuxProcesses();

// The folder of the mutexes' lock files, as the environment names it now.
std::string MutexFolder();

class ScopedProcesses {
public:
    explicit ScopedProcesses(ProcessApi& api) : previous_(SetProcesses(&api)) {}
    ~ScopedProcesses() { SetProcesses(previous_); }
    ScopedProcesses(const ScopedProcesses&) = delete;
    ScopedProcesses& operator=(const ScopedProcesses&) = delete;

private:
    ProcessApi* previous_;
};

} // namespace platform
