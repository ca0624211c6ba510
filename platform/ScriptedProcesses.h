#pragma once
// A test double of the process and mutex calls: scripted programs do not run; everything
// else passes on to another implementation (the Linux one by default). Records the calls.
//
//   platform::ScriptedProcesses procs;
//   procs.ScriptProgram("jobrun32", 3, 2);   // "runs" for two polls, then exits with 3
//   procs.FailProgram("jobplan32", platform::ERROR_FILE_NOT_FOUND);
//   procs.HoldMutexElsewhere("Product Engine");
//   platform::ScopedProcesses use(procs);

#include "platform/Processes.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ScriptedProcesses final : public ProcessApi {
public:
    explicit ScriptedProcesses(ProcessApi& base = LinuxProcesses()) : base_(base) {}

    // A program, by its file name without folder (case-blind), that CreateProcess only
    // records: it counts as running for runningPolls GetExitCodeProcess or timed-out waits,
    // then ends with exitCode (a wait with INFINITE ends it at once).
    void ScriptProgram(std::string_view name, std::uint32_t exitCode, unsigned runningPolls = 0);
    // CreateProcess of that program fails with error.
    void FailProgram(std::string_view name, std::uint32_t error);
    // Another process holds the mutex: CreateMutex answers 183 and OpenMutex succeeds.
    void HoldMutexElsewhere(std::string_view name);

    // "CreateProcess <command line or application>", "TerminateProcess <code>",
    // "CreateMutex <name>", "OpenMutex <name>", in order.
    const std::vector<std::string>& Calls() const { return calls_; }

    bool CreateProcess(const char* application, const char* commandLine,
                       const char* currentDirectory, PROCESS_INFORMATION* info) override;
    bool GetExitCodeProcess(HANDLE process, std::uint32_t* code) override;
    std::uint32_t WaitForSingleObject(HANDLE object, std::uint32_t milliseconds) override;
    bool TerminateProcess(HANDLE process, std::uint32_t exitCode) override;
    HANDLE CreateMutex(bool initialOwner, const char* name) override;
    HANDLE OpenMutex(const char* name) override;
    bool ReleaseMutex(HANDLE mutex) override;
    bool CloseHandle(HANDLE object) override;

private:
    struct Script {
        std::uint32_t exitCode = 0;
        unsigned runningPolls = 0;
        std::uint32_t error = 0;
    };
    struct Fake {
        bool process = true; // else a thread or a mutex held elsewhere
        Script script;
        bool ended = false;
    };
    const Script* ScriptOf(const char* application, const char* commandLine) const;
    Fake* FakeOf(HANDLE h);
    HANDLE AddFake(Fake f);
    // One poll of a scripted process: true once it has ended.
    bool Step(Fake& f);

    ProcessApi& base_;
    std::map<std::string, Script> scripts_; // upper-cased names
    std::map<std::string, bool> heldElsewhere_;
    std::map<std::uintptr_t, Fake> fakes_;
    std::uintptr_t next_ = 0x7F000000;
    std::vector<std::string> calls_;
};

} // namespace platform
