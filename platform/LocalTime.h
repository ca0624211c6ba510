#pragma once
// Local-time breakdown of the suite's clock (platform/Clock.h) in the host's time zone.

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

// Local-time breakdown of seconds since 1970; false when out of range.
bool ToLocalTime(std::int64_t seconds, LocalTime* out);
// The clock in force, broken down.
LocalTime LocalNow();
// Seconds since 1970 of a local date and time; false when it cannot be represented.
bool FromLocalTime(const LocalTime& local, std::int64_t* seconds);

} // namespace platform
