#pragma once
// The timer around each file-layer call, shared by the file layer and its class choices.

#include "engine/services/Timing.h"

inline constexpr std::uint32_t kFileTimerLevel = 8;

// Times one file-layer call under its own timer while a timing manager exists. The timer is
// looked up by name each time, so that a manager that was replaced is never used.
class FileTimer {
public:
    explicit FileTimer(const char* name) {
        CTimingManager* manager = TimingManager();
        if (manager == nullptr)
            return;
        for (CTimer* t = manager->FirstTimer(); t != nullptr; t = manager->NextTimer(t))
            if (t->Name() == name) {
                timer_ = t;
                break;
            }
        if (timer_ == nullptr)
            timer_ = manager->CreateTimer(name, kFileTimerLevel);
        if (timer_ != nullptr)
            timer_->Start();
    }
    ~FileTimer() {
        if (timer_ != nullptr && TimingManager() == timer_->Manager())
            timer_->Stop();
    }
    FileTimer(const FileTimer&) = delete;
    FileTimer& operator=(const FileTimer&) = delete;

private:
    CTimer* timer_ = nullptr;
};
