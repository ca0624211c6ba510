/*
 * Converts between FILETIME ticks (100 ns since 1601), Unix seconds with nanoseconds, and calendar
 * fields. The two Unix conversions shift by the fixed distance between the epochs, while the
 * calendar one counts days through DaysFromCivil. Nothing here keeps state between calls.
 */
#include "platform/HostFs.h"

namespace platform {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kUnixEpochTicks = 116444736000000000; // 1601-01-01 to 1970-01-01

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is made to start in March, which puts the leap day last and lets one formula give
    // the month offsets: 1970-01-01 becomes year 1969, day 306, and the result is 719468 - 719468
    // = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

FILETIME FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
    std::int64_t ticks = seconds * kTicksPerSecond + nanoseconds / 100 + kUnixEpochTicks;
    // A time before 1601 has no tick count and becomes the default FILETIME.
    return ticks < 0 ? FILETIME{} : U64ToFileTime(static_cast<std::uint64_t>(ticks));
}

void FileTimeToUnix(FILETIME time, std::int64_t* seconds, std::uint32_t* nanoseconds) {
    std::uint64_t ticks = FileTimeToU64(time);
    // Times past what the host keeps are clamped rather than wrapped.
    if (ticks > static_cast<std::uint64_t>(INT64_MAX))
        ticks = static_cast<std::uint64_t>(INT64_MAX);
    std::int64_t t = static_cast<std::int64_t>(ticks) - kUnixEpochTicks;
    std::int64_t s = t / kTicksPerSecond;
    std::int64_t rem = t % kTicksPerSecond;
    // Division truncates toward zero, so times before 1970 step down a second: t = -1 gives s = -1
    // and 999999900 ns.
    if (rem < 0) {
        rem += kTicksPerSecond;
        --s;
    }
    *seconds = s;
    *nanoseconds = static_cast<std::uint32_t>(rem * 100);
}

bool SystemTimeToFileTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second, unsigned millisecond, FILETIME* out) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays, and the year limit keeps the ticks within a
    // signed 64-bit value.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || hour > 23 ||
        minute > 59 || second > 59 || millisecond > 999)
        return false;
    unsigned dim = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day > dim)
        return false;
    std::int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1601, 1, 1);
    std::int64_t ticks =
        ((days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + millisecond) * 10000;
    *out = U64ToFileTime(static_cast<std::uint64_t>(ticks));
    return true;
}

} // namespace platform
