/*
 * Gives the time as plain numbers, from the test clock or the host; if the host time cannot be
 * converted, midnight on 1 January 1980 is returned.
 */
#include "mountsh/ConsoleClock.h"

#include "platform/MachineProfile.h"

#include <cstdio>
#include <ctime>

namespace mountsh {

CalendarTime ConsoleNow() {
    CalendarTime t;
    if (platform::TestMode()) {
        if (auto fixed = platform::Machine().TestValue("clock")) {
            if (std::sscanf(fixed->c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour,
                            &t.minute, &t.second) == 6)
                return t;
            // A partly matching text has already filled some fields, so the defaults are restored
            // first.
            t = CalendarTime{};
        }
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    return t;
}

} // namespace mountsh
