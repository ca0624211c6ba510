#pragma once
// The one clock of the suite: a monotonic count of nanoseconds (the time-stamp and performance
// counters of Windows), sleeping, and the wall-clock time. Tests replace it with a ManualClock.

#include <atomic>
#include <cstdint>
#include <ctime>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Nanoseconds since an arbitrary start; never goes back.
    virtual std::uint64_t MonotonicNs() = 0;
    // False stands for a processor without a usable time-stamp counter.
    virtual bool HasCounter() { return true; }
    virtual void SleepNs(std::uint64_t ns) = 0;
    // Seconds since 1970 (UTC).
    virtual std::time_t Now() = 0;
};

// The system's monotonic and real-time clocks.
class SystemClock : public Clock {
public:
    std::uint64_t MonotonicNs() override;
    void SleepNs(std::uint64_t ns) override;
    std::time_t Now() override;
};

// A clock that only moves when told to; sleeping advances it at once. Safe to use from
// several threads.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::uint64_t startNs = 1'000'000'000, std::time_t now = 0)
        : ns_(startNs), now_(now) {}
    std::uint64_t MonotonicNs() override { return ns_; }
    bool HasCounter() override { return hasCounter_; }
    void SleepNs(std::uint64_t ns) override {
        ns_ += ns;
        slept_ += ns;
    }
    std::time_t Now() override { return now_; }

    void Advance(std::uint64_t ns) { ns_ += ns; }
    void SetNow(std::time_t now) { now_ = now; }
    void SetHasCounter(bool has) { hasCounter_ = has; }
    std::uint64_t SleptNs() const { return slept_; }

private:
    std::atomic<std::uint64_t> ns_;
    std::atomic<std::time_t> now_;
    std::atomic<bool> hasCounter_ = true;
    std::atomic<std::uint64_t> slept_ = 0;
};

// The clock in force (the system clock unless one was set).
Clock& CurrentClock();
// Puts a clock in force; null puts the system clock back. The caller keeps ownership.
void SetClock(Clock* clock);

} // namespace platform
