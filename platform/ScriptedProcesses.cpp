/*
 * Answers process and mutex calls from scripts by handing out made-up handles. CreateProcess looks
 * the program up in scripts_ and, on a match, stores a copy of the script in fakes_ under a new
 * handle; the later calls find it there through FakeOf and poll it with Step. A handle or program
 * that is not known here goes on to base_. Mutexes named in heldElsewhere_ get handles of the same
 * kind, marked as no process.
 */
#include "platform/ScriptedProcesses.h"

#include "platform/CommandLine.h"
#include "platform/Cp1252.h"
#include "platform/Win32Error.h"

namespace platform {
namespace {

// The file name of a program path, upper-cased.
std::string BaseName(const std::string& program) {
    // Cuts after the last slash or colon: "C:\BIN\jobrun32" and "C:jobrun32" both give "JOBRUN32".
    // An extension stays, so "jobrun32.exe" is a different key.
    size_t slash = program.find_last_of("\\/:");
    return Cp1252UpperText(slash == std::string::npos ? program : program.substr(slash + 1));
}

} // namespace

// Shares its key with FailProgram, so the later of the two calls for a name wins. Processes
// already started keep the copy they got.
void ScriptedProcesses::ScriptProgram(std::string_view name, std::uint32_t exitCode,
                                      unsigned runningPolls) {
    scripts_[Cp1252UpperText(name)] = Script{exitCode, runningPolls, 0};
}

void ScriptedProcesses::FailProgram(std::string_view name, std::uint32_t error) {
    scripts_[Cp1252UpperText(name)] = Script{0, 0, error};
}

void ScriptedProcesses::HoldMutexElsewhere(std::string_view name) {
    heldElsewhere_[std::string(name)] = true;
}

// The application name decides if there is one, else the first argument of the command line. Null
// means the program is not scripted.
const ScriptedProcesses::Script* ScriptedProcesses::ScriptOf(const char* application,
                                                             const char* commandLine) const {
    std::string program;
    if (application)
        program = application;
    else if (commandLine) {
        auto args = SplitCommandLine(commandLine);
        if (!args.empty())
            program = args[0];
    }
    auto it = scripts_.find(BaseName(program));
    return it == scripts_.end() ? nullptr : &it->second;
}

ScriptedProcesses::Fake* ScriptedProcesses::FakeOf(HANDLE h) {
    auto it = fakes_.find(reinterpret_cast<std::uintptr_t>(h));
    return it == fakes_.end() ? nullptr : &it->second;
}

// Handles go up by 4 and are not reused after a close, so a closed one cannot come to mean a newer
// object.
HANDLE ScriptedProcesses::AddFake(Fake f) {
    std::uintptr_t id = next_;
    next_ += 4;
    fakes_[id] = f;
    return reinterpret_cast<HANDLE>(id);
}

// With runningPolls 2 the first two polls count down to 0 and answer false; the third sets ended
// and answers true, as do later ones.
bool ScriptedProcesses::Step(Fake& f) {
    if (!f.ended && f.script.runningPolls == 0)
        f.ended = true;
    else if (!f.ended)
        --f.script.runningPolls;
    return f.ended;
}

bool ScriptedProcesses::CreateProcess(const char* application, const char* commandLine,
                                      const char* currentDirectory, PROCESS_INFORMATION* info) {
    // The command line is preferred for the record, while ScriptOf prefers the application.
    calls_.push_back(std::string("CreateProcess ") + (commandLine   ? commandLine
                                                      : application ? application
                                                                    : ""));
    const Script* script = ScriptOf(application, commandLine);
    if (!script)
        return base_.CreateProcess(application, commandLine, currentDirectory, info);
    if (script->error)
        return Fail(script->error);
    // info must not be null for a scripted program. The thread gets its own handle, which is
    // closed separately.
    info->hProcess = AddFake(Fake{true, *script, false});
    info->hThread = AddFake(Fake{false, {}, true});
    // Both ids are the low 24 bits of the process handle: 0x7F000008 gives 8.
    info->dwProcessId = info->dwThreadId =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->hProcess) & 0xFFFFFF);
    return true;
}

bool ScriptedProcesses::GetExitCodeProcess(HANDLE process, std::uint32_t* code) {
    Fake* f = FakeOf(process);
    if (!f)
        return base_.GetExitCodeProcess(process, code);
    *code = Step(*f) ? f->script.exitCode : STILL_ACTIVE;
    return true;
}

std::uint32_t ScriptedProcesses::WaitForSingleObject(HANDLE object, std::uint32_t milliseconds) {
    Fake* f = FakeOf(object);
    if (!f)
        return base_.WaitForSingleObject(object, milliseconds);
    if (!f->process)
        return WAIT_TIMEOUT; // a mutex another process holds
    // Set before Step, so the polls still left are skipped and the wait succeeds at once.
    if (milliseconds == INFINITE)
        f->ended = true;
    return Step(*f) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

bool ScriptedProcesses::TerminateProcess(HANDLE process, std::uint32_t exitCode) {
    Fake* f = FakeOf(process);
    if (!f)
        return base_.TerminateProcess(process, exitCode);
    calls_.push_back("TerminateProcess " + std::to_string(exitCode));
    // Recorded above even when refused. A process that has ended keeps its exit code.
    if (f->ended)
        return Fail(ERROR_ACCESS_DENIED);
    f->ended = true;
    // Changes this process's copy alone; the next start of the program exits with the scripted
    // code again.
    f->script.exitCode = exitCode;
    return true;
}

HANDLE ScriptedProcesses::CreateMutex(bool initialOwner, const char* name) {
    calls_.push_back(std::string("CreateMutex ") + (name ? name : ""));
    if (name && heldElsewhere_.count(name)) {
        HANDLE h = AddFake(Fake{false, {}, true});
        // Set last, after the handle is made, so nothing in between can replace it. The caller
        // gets a valid handle and has to look at the last error to learn the mutex exists.
        SetLastError(ERROR_ALREADY_EXISTS);
        return h;
    }
    return base_.CreateMutex(initialOwner, name);
}

HANDLE ScriptedProcesses::OpenMutex(const char* name) {
    calls_.push_back(std::string("OpenMutex ") + (name ? name : ""));
    if (name && heldElsewhere_.count(name))
        return AddFake(Fake{false, {}, true});
    return base_.OpenMutex(name);
}

bool ScriptedProcesses::ReleaseMutex(HANDLE mutex) {
    // A mutex held elsewhere can be opened but not released from here.
    if (FakeOf(mutex))
        return Fail(ERROR_NOT_OWNER);
    return base_.ReleaseMutex(mutex);
}

bool ScriptedProcesses::CloseHandle(HANDLE object) {
    // erase returns how many entries went, so base_ sees just handles that are not in fakes_.
    if (fakes_.erase(reinterpret_cast<std::uintptr_t>(object)))
        return true;
    return base_.CloseHandle(object);
}

} // namespace platform
