#pragma once
// Named timers that accumulate clock ticks around engine operations. Ticks are nanoseconds of
// the platform's monotonic clock; the manager calibrates seconds per tick against the same
// clock, as the engine did against the performance counter.

#include "platform/Win32Types.h"

#include <cstdint>
#include <string>

class CTimingManager;
class _CTimingManager;

class CTimer {
public:
    CTimer(const char* name, std::uint32_t level, CTimingManager* manager);
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    void Start();
    void Stop();
    std::uint64_t GetTicks() const { return ticks_; }
    // Clears ticks, run count and mark.
    void Reset();

    const std::string& Name() const { return name_; }
    std::uint32_t RunCount() const { return runCount_; }
    std::uint32_t Level() const { return level_; }
    std::uint8_t Mark() const { return mark_; }
    CTimingManager* Manager() const { return manager_; }

private:
    friend class _CTimingManager;
    std::uint64_t ticks_ = 0;
    std::uint64_t startTick_ = 0;
    std::string name_;
    CTimer* next_ = nullptr;
    CTimingManager* manager_;
    std::uint32_t runCount_ = 0;
    std::uint32_t level_;
    std::uint8_t mark_ = 0;
};

class CTimingManager {
public:
    virtual ~CTimingManager() = default;
    virtual CTimer* CreateTimer(const char* name, std::uint32_t level) = 0;
    virtual bool DeleteTimer(CTimer* timer) = 0;
    virtual CTimer* FirstTimer() = 0;
    virtual CTimer* NextTimer(CTimer* timer) = 0;
    virtual void ResetAll() = 0;
    virtual void Calibrate() = 0;
    virtual double SecondsPerTick() = 0;
};

class _CTimingManager : public CTimingManager {
public:
    _CTimingManager();
    ~_CTimingManager() override;
    CTimer* CreateTimer(const char* name, std::uint32_t level) override;
    bool DeleteTimer(CTimer* timer) override;
    CTimer* FirstTimer() override { return timers_; }
    CTimer* NextTimer(CTimer* timer) override { return timer ? timer->next_ : nullptr; }
    void ResetAll() override;
    void Calibrate() override;
    double SecondsPerTick() override;

    bool Calibrated() const { return calibrated_; }

private:
    bool calibrated_ = false;
    double secondsPerTick_ = 0;
    double startSeconds_ = 0;
    CTimer* init_;
    CTimer* timers_ = nullptr;
    CTimer* disabled_ = nullptr;
};

// The first user creates the process-wide manager, the last one deletes it with its timers.
CTimingManager* TimingManagerAcquire();
void TimingManagerRelease();
// The manager while one exists, else null.
CTimingManager* TimingManager();

// The timer of one engine operation, kept in a static of that operation. It is created the first
// time the operation runs while a manager exists, and again after the manager that held it was
// released: a remembered timer never outlives its manager.
struct ENGINE_TIMER_SLOT {
    const char* name;
    std::uint32_t level;
    CTimer* timer = nullptr;
    std::uint64_t generation = 0;
};

// Brackets an operation's work with Start and Stop of its slot's timer; does nothing while no
// manager exists.
class TIMED_SECTION {
public:
    explicit TIMED_SECTION(ENGINE_TIMER_SLOT& slot);
    ~TIMED_SECTION();
    TIMED_SECTION(const TIMED_SECTION&) = delete;
    TIMED_SECTION& operator=(const TIMED_SECTION&) = delete;

private:
    CTimer* timer_ = nullptr;
};

// Whether the clock gives usable ticks (read when a manager is created).
bool TimerCounterUsable();

std::uint64_t FileTimeToInt64(FILETIME t);
