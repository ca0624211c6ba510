/*
 * Copies four text fields between this object and Task Scheduler work items, activating an item by
 * name for each operation and letting it go at the end. LoadTask fills the fields, SaveTask and
 * SaveNewTask write them, and the caller sets the program, parameters and folder before either
 * save. Changes to an item last only once its Save has run, so an earlier error return leaves the
 * stored item as it was.
 */
#include "scheduler/CScheduledTask.h"

#include "scheduler/CFileRecord.h"
#include "scheduler/JobParameters.h"

namespace scheduler {

using namespace platform;

CScheduledTask::CScheduledTask() {
    if (Failed(CreateTaskScheduler(&scheduler_)))
        scheduler_.reset();
    Clear();
}

void CScheduledTask::Clear() {
    program_.clear();
    parameters_.clear();
    workingFolder_.clear();
    taskName_.clear();
}

// If the item cannot be activated, the fields keep their old contents. After that, a property that
// cannot be read becomes empty and does not fail the load.
HRESULT CScheduledTask::LoadTask(const std::string& name) {
    if (name.empty() || !scheduler_)
        return E_FAIL;
    std::unique_ptr<ITask> task;
    HRESULT hr = scheduler_->Activate(name, &task);
    if (Failed(hr))
        return hr;
    std::string text;
    program_ = Failed(task->GetApplicationName(&text)) ? std::string() : text;
    parameters_ = Failed(task->GetParameters(&text)) ? std::string() : text;
    workingFolder_ = Failed(task->GetWorkingDirectory(&text)) ? std::string() : text;
    taskName_ = name;
    return S_OK;
}

HRESULT CScheduledTask::SaveTask(const std::string& oldNameGiven) {
    const bool rename = oldNameGiven != taskName_;
    std::string oldName = Trim(oldNameGiven);
    taskName_ = Trim(taskName_);
    if (oldName.empty() || program_.empty() || !scheduler_)
        return E_FAIL;
    std::unique_ptr<ITask> task;
    HRESULT hr = scheduler_->Activate(oldName, &task);
    if (Failed(hr)) {
        hr = scheduler_->NewWorkItem(oldName, &task);
        if (Failed(hr))
            return hr;
        taskName_ = oldName;
    }
    std::uint16_t triggers = 0;
    // An item without a trigger is refused before any of its properties is set.
    if (Failed(task->GetTriggerCount(&triggers)) || triggers == 0)
        return kTaskNoTrigger;
    if (Failed(hr = task->SetApplicationName(program_)))
        return hr;
    // Empty parameters are not written, so those the item already has remain; the working folder
    // is treated the same way.
    if (!parameters_.empty() && Failed(hr = task->SetParameters(parameters_)))
        return hr;
    if (!workingFolder_.empty() && Failed(hr = task->SetWorkingDirectory(workingFolder_)))
        return hr;
    TASK_TRIGGER trigger;
    if (Failed(hr = task->GetTrigger(0, &trigger)) || Failed(hr = task->SetTrigger(0, trigger)))
        return hr;
    std::string current;
    if (Failed(hr = task->GetCurFile(&current)))
        return hr;
    CFileRecord record;
    record.Load(current, 0);
    // The new file goes into the folder of the item's current file. No separator is added, so
    // GetFolder has to end in one.
    std::string newPath = record.GetFolder() + taskName_ + ".job";
    if (rename) {
        // These characters would make the name point to another folder or drive, because it is
        // joined into a path.
        if (taskName_.find_first_of("\"/\\:") != std::string::npos)
            return kTaskBadName;
        std::unique_ptr<ITask> other;
        // Activation is the existence test: success means the name is taken, and the save stops
        // before that item could be overwritten.
        if (!Failed(scheduler_->Activate(taskName_, &other)))
            return kTaskExists;
        if (Failed(hr = task->Save(newPath.c_str(), true)))
            return hr;
    } else if (Failed(hr = task->Save(nullptr, false))) {
        return hr;
    }
    hr = task->SaveCompleted(newPath.c_str());
    if (Failed(hr))
        return hr;
    // Comes last, so a failure in any earlier step leaves the old item in place. The outcome of
    // the deletion does not change the result.
    if (rename)
        DeleteTask(oldName);
    return hr;
}

HRESULT CScheduledTask::SaveNewTask(const std::string& base) {
    if (!scheduler_)
        return E_FAIL;
    std::string candidate = base;
    // The number is added to base, not to the previous candidate: with Job and Job1 taken, the
    // next try is Job2. Any failure to activate a candidate counts as the name being free.
    for (unsigned counter = 1;; ++counter) {
        if (candidate.size() > 259)
            return kTaskNameTooLong;
        std::unique_ptr<ITask> taken;
        if (Failed(scheduler_->Activate(candidate, &taken)))
            break;
        candidate = base + std::to_string(counter);
    }
    std::unique_ptr<ITask> task;
    HRESULT hr = scheduler_->NewWorkItem(candidate, &task);
    if (Failed(hr))
        return hr;
    // Set as soon as the item is created, so the caller can ask GetTaskName which name was finally
    // used.
    taskName_ = candidate;
    if (Failed(hr = task->SetApplicationName(program_)))
        return hr;
    if (!parameters_.empty() && Failed(hr = task->SetParameters(parameters_)))
        return hr;
    if (!workingFolder_.empty() && Failed(hr = task->SetWorkingDirectory(workingFolder_)))
        return hr;
    if (Failed(hr = task->Save(nullptr, false)))
        return hr;
    return task->SaveCompleted(taskName_.c_str());
}

HRESULT CScheduledTask::DeleteTask(const std::string& name) {
    if (name.empty() || !scheduler_)
        return E_FAIL;
    return scheduler_->Delete(name);
}

} // namespace scheduler
