#pragma once
// One work item of the Task Scheduler as the scheduler sees it: program, parameters, working
// folder and name, with load, save (and rename), create under a free name and delete. Nothing
// else of a work item is touched here; triggers come from the Schedule page. No item is kept
// open between operations.

#include "platform/TaskScheduler.h"

#include <memory>
#include <string>

namespace scheduler {

using platform::HRESULT;

inline constexpr HRESULT kTaskNoTrigger = static_cast<HRESULT>(0x800710D2u);
inline constexpr HRESULT kTaskBadName = static_cast<HRESULT>(0x8007007Bu);
inline constexpr HRESULT kTaskExists = static_cast<HRESULT>(0x80070050u);
inline constexpr HRESULT kTaskNameTooLong = static_cast<HRESULT>(0x800700CEu);

class CScheduledTask {
public:
    // Creates the Task Scheduler; when that fails every operation answers E_FAIL.
    CScheduledTask();
    virtual ~CScheduledTask() = default;

    HRESULT LoadTask(const std::string& name);
    // Writes the object into the item oldName and renames it to the object's name when that
    // differs; the new file is written before the old one is deleted.
    HRESULT SaveTask(const std::string& oldName);
    // A new item under base, base1, base2...; 0x800700CE (nothing created) for a candidate
    // longer than 259 characters.
    HRESULT SaveNewTask(const std::string& base);
    HRESULT DeleteTask(const std::string& name);
    void Clear();

    const std::string& GetProgram() const { return program_; }
    void SetProgram(const std::string& text) { program_ = text; }
    const std::string& GetParameters() const { return parameters_; }
    void SetParameters(const std::string& text) { parameters_ = text; }
    const std::string& GetWorkingFolder() const { return workingFolder_; }
    void SetWorkingFolder(const std::string& text) { workingFolder_ = text; }
    const std::string& GetTaskName() const { return taskName_; }
    void SetTaskName(const std::string& text) { taskName_ = text; }

private:
    std::unique_ptr<platform::ITaskScheduler> scheduler_;
    std::string program_, parameters_, workingFolder_, taskName_;
};

} // namespace scheduler
