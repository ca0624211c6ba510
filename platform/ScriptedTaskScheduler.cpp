/*
 * Installs itself as the task scheduler factory for the object's lifetime and wraps the scheduler
 * it obtains in a recorder, which logs each call before forwarding it. The factory function is
 * static and has no object, so it reaches the live double through a file-wide pointer.
 */
#include "platform/ScriptedTaskScheduler.h"

namespace platform {
namespace {

ScriptedTaskScheduler* active = nullptr;

class Recorder final : public ITaskScheduler {
public:
    Recorder(std::unique_ptr<ITaskScheduler> inner, std::vector<std::string>& calls)
        : inner_(std::move(inner)), calls_(calls) {}
    HRESULT Enum(std::unique_ptr<IEnumWorkItems>* items) override {
        calls_.push_back("Enum");
        return inner_->Enum(items);
    }
    HRESULT Activate(const std::string& name, std::unique_ptr<ITask>* task) override {
        calls_.push_back("Activate " + name);
        return inner_->Activate(name, task);
    }
    HRESULT Delete(const std::string& name) override {
        calls_.push_back("Delete " + name);
        return inner_->Delete(name);
    }
    HRESULT NewWorkItem(const std::string& name, std::unique_ptr<ITask>* task) override {
        calls_.push_back("NewWorkItem " + name);
        return inner_->NewWorkItem(name, task);
    }

private:
    std::unique_ptr<ITaskScheduler> inner_;
    // Refers to the double's own list, so a recorder must not outlive the ScriptedTaskScheduler.
    std::vector<std::string>& calls_;
};

} // namespace

ScriptedTaskScheduler::ScriptedTaskScheduler() : previous_(SetTaskSchedulerFactory(&Create)) {
    active = this;
}

ScriptedTaskScheduler::~ScriptedTaskScheduler() {
    SetTaskSchedulerFactory(previous_);
    active = nullptr;
}

HRESULT ScriptedTaskScheduler::Create(std::unique_ptr<ITaskScheduler>* scheduler) {
    if (!active || active->failCreate_)
        return REGDB_E_CLASSNOTREG;
    // With Create still installed, CreateTaskScheduler would call back into it without end. Create
    // is put back before the result is checked, so a failed attempt leaves the double in force.
    SetTaskSchedulerFactory(nullptr);
    std::unique_ptr<ITaskScheduler> store;
    HRESULT hr = CreateTaskScheduler(&store);
    SetTaskSchedulerFactory(&Create);
    if (Failed(hr))
        return hr;
    *scheduler = std::make_unique<Recorder>(std::move(store), active->calls_);
    return S_OK;
}

} // namespace platform
