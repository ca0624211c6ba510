#pragma once
// A double of the Task Scheduler for tests: while it lives, CreateTaskScheduler answers
// REGDB_E_CLASSNOTREG when told to fail, and otherwise gives the store over TasksFolder() with
// every scheduler call recorded ("Enum", "Activate <name>", "Delete <name>",
// "NewWorkItem <name>").

#include "platform/TaskScheduler.h"

#include <string>
#include <vector>

namespace platform {

class ScriptedTaskScheduler {
public:
    ScriptedTaskScheduler();
    ~ScriptedTaskScheduler();
    ScriptedTaskScheduler(const ScriptedTaskScheduler&) = delete;
    ScriptedTaskScheduler& operator=(const ScriptedTaskScheduler&) = delete;

    void FailCreate(bool fail) { failCreate_ = fail; }
    const std::vector<std::string>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }

private:
    static HRESULT Create(std::unique_ptr<ITaskScheduler>* scheduler);
    bool failCreate_ = false;
    std::vector<std::string> calls_;
    TaskSchedulerFactory previous_;
};

} // namespace platform
