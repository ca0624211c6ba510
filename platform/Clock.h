#pragma once
// The one clock the programs read. The system clock unless the machine profile's [test] key
// "clock" fixes it ("YYYY-MM-DD HH:MM:SS", local time) or a test puts its own in force.

#include <cstdint>

namespace platform {

// A moment broken down in local time (month 1..12, day of week 0 = Sunday).
struct LocalTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int dayOfWeek = 4;
    bool daylightSaving = false;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t Now() = 0;
};

// A clock that only moves when told to; tests use it to step through time.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::int64_t start = 0) : now_(start) {}
    std::int64_t Now() override { return now_; }
    void Set(std::int64_t seconds) { now_ = seconds; }
    void Advance(std::int64_t seconds) { now_ += seconds; }

private:
    std::int64_t now_;
};

// The clock in force: a test's, else the profile's fixed time, else the system clock.
Clock& TheClock();
// Puts clock in force (null: back to the default) and returns the one it replaces.
Clock* SetClock(Clock* clock);
std::int64_t Now();

// Local-time breakdown of seconds since 1970 (the host's time zone); false when out of range.
bool ToLocalTime(std::int64_t seconds, LocalTime* out);
LocalTime LocalNow();
// Seconds since 1970 of a local date and time; false when it cannot be represented.
bool FromLocalTime(const LocalTime& local, std::int64_t* seconds);

class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : previous_(SetClock(&clock)) {}
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

} // namespace platform
