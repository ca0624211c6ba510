/*
 * Converts between seconds since 1970 and calendar fields in the process's time zone, using the C
 * library. The current time comes from CurrentClock(), so a replaced clock also changes LocalNow.
 */
#include "platform/LocalTime.h"

#include "platform/Clock.h"

#include <ctime>

namespace platform {

bool ToLocalTime(std::int64_t seconds, LocalTime* out) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // On failure *out is left untouched.
    if (localtime_r(&t, &tm) == nullptr)
        return false;
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    out->dayOfWeek = tm.tm_wday;
    out->daylightSaving = tm.tm_isdst > 0;
    return true;
}

LocalTime LocalNow() {
    LocalTime t;
    ToLocalTime(static_cast<std::int64_t>(CurrentClock().Now()), &t);
    return t;
}

bool FromLocalTime(const LocalTime& local, std::int64_t* seconds) {
    // Days are not checked against the month: 30 February 2023 passes, and mktime turns it into 2
    // March. Second 60 allows for a leap second.
    if (local.month < 1 || local.month > 12 || local.day < 1 || local.day > 31 || local.hour < 0 ||
        local.hour > 23 || local.minute < 0 || local.minute > 59 || local.second < 0 ||
        local.second > 60)
        return false;
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    // Lets the library decide whether daylight saving applies; local.daylightSaving is not used.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return false;
    *seconds = static_cast<std::int64_t>(t);
    return true;
}

} // namespace platform
