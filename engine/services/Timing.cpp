/*
 * Measures engine operations with named timers owned by one reference-counted manager. The first
 * acquire creates the manager and samples whether the clock has a counter; the last release
 * deletes it and its timers. A TIMED_SECTION fetches or creates its slot's timer, starts it and
 * stops it on scope exit. The counters and pointers are plain globals without locking.
 */
#include "engine/services/Timing.h"

#include "platform/Clock.h"

#include <cstdint>

namespace {

bool g_counterUsable = false;
bool g_perfRead = false;
double g_perfFrequency = 1.0;
std::uint64_t g_perfFirst = 0;
CTimingManager* g_manager = nullptr;
unsigned g_users = 0;
std::uint64_t g_generation = 0; // counts the managers created

std::uint64_t ReadCounter() {
    return platform::CurrentClock().MonotonicNs();
}

// Seconds since the first reading of the performance clock; 0 without a counter.
double PerformanceSeconds() {
    platform::Clock& clock = platform::CurrentClock();
    if (!g_perfRead) {
        g_perfRead = true;
        if (clock.HasCounter()) {
            g_perfFrequency = 1e9;
            g_perfFirst = clock.MonotonicNs();
        } else {
            g_perfFrequency = 1.0;
            g_counterUsable = false;
        }
    }
    if (!g_counterUsable)
        return 0;
    // The signed difference turns a reading earlier than the first into a small negative number
    // instead of a huge positive one.
    auto delta = static_cast<std::int64_t>(clock.MonotonicNs() - g_perfFirst);
    return static_cast<double>(delta) / g_perfFrequency;
}

} // namespace

CTimer::CTimer(const char* name, std::uint32_t level, CTimingManager* manager)
    : name_(name ? name : ""), manager_(manager), level_(level) {}

void CTimer::Start() {
    if (g_counterUsable)
        startTick_ = ReadCounter();
}

void CTimer::Stop() {
    // Adds to earlier runs. There is one start tick per timer, so a nested Start overwrites the
    // outer one.
    if (g_counterUsable)
        ticks_ += ReadCounter() - startTick_;
    ++runCount_;
}

void CTimer::Reset() {
    ticks_ = 0;
    runCount_ = 0;
    mark_ = 0;
}

_CTimingManager::_CTimingManager() {
    // Both flags must be set before PerformanceSeconds and Start read them. Clearing g_perfRead
    // gives each new manager its own time origin.
    g_counterUsable = platform::CurrentClock().HasCounter();
    g_perfRead = false;
    init_ = new CTimer("_Init", 0, this);
    startSeconds_ = PerformanceSeconds();
    init_->Start();
}

_CTimingManager::~_CTimingManager() {
    while (timers_) {
        CTimer* next = timers_->next_;
        delete timers_;
        timers_ = next;
    }
    delete disabled_;
    delete init_;
}

CTimer* _CTimingManager::CreateTimer(const char* name, std::uint32_t level) {
    // Without a counter all callers share one timer, kept off the timers_ list so that enumeration
    // does not show it.
    if (!g_counterUsable) {
        if (disabled_ == nullptr)
            disabled_ = new CTimer("Disabled Timer", 0, this);
        return disabled_;
    }
    auto* t = new CTimer(name, level, this);
    t->next_ = timers_;
    timers_ = t;
    return t;
}

bool _CTimingManager::DeleteTimer(CTimer* timer) {
    if (timer == nullptr)
        return false;
    // Other callers may hold the shared timer, so it is reported as deleted but stays until the
    // manager goes.
    if (timer == disabled_)
        return true;
    for (CTimer** link = &timers_; *link; link = &(*link)->next_) {
        if (*link == timer) {
            *link = timer->next_;
            delete timer;
            return true;
        }
    }
    return false;
}

void _CTimingManager::ResetAll() {
    for (CTimer* t = timers_; t; t = t->next_)
        t->Reset();
    if (disabled_)
        disabled_->Reset();
}

void _CTimingManager::Calibrate() {
    if (!g_counterUsable)
        return;
    double elapsed = 0;
    for (;;) {
        // Reset clears the ticks but not the start tick, so each pass measures from the
        // constructor's Start.
        init_->Reset();
        init_->mark_ = 1;
        double now = PerformanceSeconds();
        init_->Stop();
        elapsed = now - startSeconds_;
        if (elapsed <= 0)
            return;
        if (elapsed >= 2.0)
            break;
        platform::CurrentClock().SleepNs(static_cast<std::uint64_t>((2.0 - elapsed) * 1e9));
    }
    if (init_->GetTicks() > 1) {
        // For example, 2.0 s over 2,000,000,000 ticks gives 1e-9 seconds per tick.
        secondsPerTick_ = elapsed / static_cast<double>(init_->GetTicks());
        calibrated_ = true;
    }
}

double _CTimingManager::SecondsPerTick() {
    if (!calibrated_)
        Calibrate();
    return secondsPerTick_;
}

CTimingManager* TimingManagerAcquire() {
    if (g_users++ == 0) {
        g_manager = new _CTimingManager();
        ++g_generation;
    }
    return g_manager;
}

void TimingManagerRelease() {
    if (g_users == 0)
        return;
    if (--g_users == 0) {
        delete g_manager;
        g_manager = nullptr;
    }
}

CTimingManager* TimingManager() {
    return g_manager;
}

TIMED_SECTION::TIMED_SECTION(ENGINE_TIMER_SLOT& slot) {
    if (g_manager == nullptr)
        return;
    // The generation tells a timer of a released manager from a current one; the pointer alone
    // cannot, since it is not cleared on release.
    if (slot.timer == nullptr || slot.generation != g_generation) {
        slot.timer = g_manager->CreateTimer(slot.name, slot.level);
        slot.generation = g_generation;
    }
    timer_ = slot.timer;
    timer_->Start();
}

TIMED_SECTION::~TIMED_SECTION() {
    // If the section outlived the last manager, its timer was deleted too and must not be touched.
    if (timer_ != nullptr && g_manager != nullptr)
        timer_->Stop();
}

bool TimerCounterUsable() {
    return g_counterUsable;
}

std::uint64_t FileTimeToInt64(FILETIME t) {
    return FileTimeToU64(t);
}
