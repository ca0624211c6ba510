#pragma once
// The Task Scheduler 1.0 calls the scheduler makes, over a task store of our own: the tasks
// folder is HKLM\Software\Microsoft\SchedulingAgent "TasksFolder" (the registry answers the
// Windows folder's Tasks when no hive holds it; an empty value means the Task Scheduler is not
// installed), and each work item is a "<name>.job" file there in the .job layout (JobFile.h),
// its name matched case-blind. The store keeps and lists work items; it never runs them.
//
// Objects are owned through unique_ptr in place of COM reference counts. Results are HRESULTs:
// S_OK, S_FALSE, or a failure such as 0x80070002 (no such work item), 0x80070050 (the name is
// taken), 0x8007007B (a name Windows refuses as a file name), 0x8007000D (a damaged .job file).
// Texts are code page 1252, as the programs hold them; the file keeps them in UTF-16.

#include "platform/JobFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT SCHED_E_TRIGGER_NOT_FOUND = static_cast<HRESULT>(0x80041309u);

// A Win32 error as an HRESULT (HRESULT_FROM_WIN32).
constexpr HRESULT HresultFromWin32(std::uint32_t error) {
    return error == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

// One work item, loaded from its file or made new; changes stay in memory until Save.
class ITask {
public:
    virtual ~ITask() = default;
    virtual HRESULT GetApplicationName(std::string* text) = 0;
    virtual HRESULT SetApplicationName(const std::string& text) = 0;
    virtual HRESULT GetParameters(std::string* text) = 0;
    virtual HRESULT SetParameters(const std::string& text) = 0;
    virtual HRESULT GetWorkingDirectory(std::string* text) = 0;
    virtual HRESULT SetWorkingDirectory(const std::string& text) = 0;
    virtual HRESULT GetComment(std::string* text) = 0;
    virtual HRESULT SetComment(const std::string& text) = 0;
    virtual HRESULT GetCreator(std::string* text) = 0;
    virtual HRESULT SetCreator(const std::string& text) = 0;
    virtual HRESULT GetFlags(std::uint32_t* flags) = 0;
    virtual HRESULT SetFlags(std::uint32_t flags) = 0;
    virtual HRESULT GetMaxRunTime(std::uint32_t* milliseconds) = 0;
    virtual HRESULT SetMaxRunTime(std::uint32_t milliseconds) = 0;
    virtual HRESULT GetIdleWait(std::uint16_t* idleMinutes, std::uint16_t* deadlineMinutes) = 0;
    virtual HRESULT SetIdleWait(std::uint16_t idleMinutes, std::uint16_t deadlineMinutes) = 0;

    virtual HRESULT GetTriggerCount(std::uint16_t* count) = 0;
    // GetTrigger and SetTrigger of the trigger at index (SCHED_E_TRIGGER_NOT_FOUND past the end).
    virtual HRESULT GetTrigger(std::uint16_t index, TASK_TRIGGER* trigger) = 0;
    virtual HRESULT SetTrigger(std::uint16_t index, const TASK_TRIGGER& trigger) = 0;
    // Appends a trigger (a daily one at midnight from today until set) and gives its index.
    virtual HRESULT CreateTrigger(std::uint16_t* index) = 0;
    virtual HRESULT DeleteTrigger(std::uint16_t index) = 0;

    // IPersistFile: the full Windows path of the item's file; Save writes to path (null: the
    // current file) and, with remember, makes path the current file; SaveCompleted answers
    // S_OK.
    virtual HRESULT GetCurFile(std::string* path) = 0;
    virtual HRESULT Save(const char* path, bool remember) = 0;
    virtual HRESULT SaveCompleted(const char* path) = 0;
};

class IEnumWorkItems {
public:
    virtual ~IEnumWorkItems() = default;
    // Up to count names ("<name>.job"), appended to *names: S_OK when count came, S_FALSE
    // when fewer did (none at the end).
    virtual HRESULT Next(unsigned count, std::vector<std::string>* names) = 0;
};

class ITaskScheduler {
public:
    virtual ~ITaskScheduler() = default;
    virtual HRESULT Enum(std::unique_ptr<IEnumWorkItems>* items) = 0;
    // The work item of the name (without ".job"); 0x80070002 when there is none, 0x8007000D
    // when its file is damaged.
    virtual HRESULT Activate(const std::string& name, std::unique_ptr<ITask>* task) = 0;
    virtual HRESULT Delete(const std::string& name) = 0;
    // A new item in memory whose file is "<name>.job" once saved; 0x80070050 when taken.
    virtual HRESULT NewWorkItem(const std::string& name, std::unique_ptr<ITask>* task) = 0;
};

// CoCreateInstance(CLSID_CTaskScheduler): the store, or REGDB_E_CLASSNOTREG when the tasks
// folder is empty (not installed). A test may put a factory of its own in force.
HRESULT CreateTaskScheduler(std::unique_ptr<ITaskScheduler>* scheduler);

using TaskSchedulerFactory = HRESULT (*)(std::unique_ptr<ITaskScheduler>* scheduler);
// Puts factory in force (null: the store again) and returns the one it replaces.
TaskSchedulerFactory SetTaskSchedulerFactory(TaskSchedulerFactory factory);

// The store over the tasks folder given (a Windows path), for doubles that pass calls on.
std::unique_ptr<ITaskScheduler> OpenTaskStore(const std::string& tasksFolder);
// The tasks folder the registry names now; "" when not installed or unreadable.
std::string TasksFolder();

// Whether Windows would refuse name as a file name: empty, or holding one of <>:"/\|?* or a
// control character.
bool IsRefusedFileName(const std::string& name);

} // namespace platform
