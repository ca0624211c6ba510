#include "scheduler/TaskList.h"

#include "platform/Cp1252.h"
#include "scheduler/JobParameters.h"

#include <memory>

namespace scheduler {

using namespace platform;

namespace {

constexpr unsigned kBatch = 100;

std::string WithoutExtension(const std::string& name) {
    return name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
}

// Calls visit(name, task) for each item, batch by batch, each batch from its end; visit answers
// false to skip the rest of its batch. An item that cannot be read (a damaged file) is added to
// *damaged (when given) and passed over. Returns the first failure of the enumeration.
template <class Visit>
HRESULT EachItem(ITaskScheduler& scheduler, std::vector<std::string>* damaged, Visit visit) {
    std::unique_ptr<IEnumWorkItems> items;
    HRESULT hr = scheduler.Enum(&items);
    if (Failed(hr))
        return hr;
    for (;;) {
        std::vector<std::string> batch;
        hr = items->Next(kBatch, &batch);
        if (Failed(hr) || batch.empty())
            return S_OK;
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
            std::string name = WithoutExtension(*it);
            std::unique_ptr<ITask> task;
            hr = scheduler.Activate(name, &task);
            if (Failed(hr)) {
                // One damaged task must not hide the others.
                if (damaged)
                    damaged->push_back(*it);
                continue;
            }
            if (!visit(name, *task))
                break;
        }
    }
}

} // namespace

HRESULT ListJobRunTasks(ITaskScheduler& scheduler, const std::string& jobRunPath,
                        std::vector<std::string>* names, std::vector<std::string>* damaged) {
    return EachItem(scheduler, damaged, [&](const std::string& name, ITask& task) {
        std::string program;
        if (!Failed(task.GetApplicationName(&program)) && !jobRunPath.empty() &&
            Cp1252EqualCaseBlind(program, jobRunPath))
            names->push_back(name);
        return true;
    });
}

bool FindTaskForDefinition(ITaskScheduler& scheduler, const std::string& jobRunPath,
                           const std::string& definition, std::string* found) {
    bool any = false;
    HRESULT hr = EachItem(scheduler, nullptr, [&](const std::string& name, ITask& task) {
        std::string program, parameters;
        if (Failed(task.GetApplicationName(&program)) || !Cp1252EqualCaseBlind(program, jobRunPath))
            return true;
        if (Failed(task.GetParameters(&parameters)))
            parameters.clear();
        if (!Cp1252EqualCaseBlind(ParseDefinitionArgument(parameters), definition))
            return true;
        *found = name;
        any = true;
        return false;
    });
    return !Failed(hr) && any;
}

ButtonStates TaskListButtons(bool listEmpty) {
    if (listEmpty)
        return {true, false, false, false};
    return {false, true, true, true};
}

} // namespace scheduler
