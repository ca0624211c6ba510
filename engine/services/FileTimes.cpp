/*
 * Converts between calendar records, 64-bit file times, 32-bit second counts and packed DOS
 * stamps. File times and second counts differ by kJtFileTimeOffset and a factor of 10,000,000, as
 * file times count in 100-nanosecond units. Conversions that involve calendar fields of a file
 * time or second count go through the platform's local time, while unpacking a DOS stamp is plain
 * bit work.
 */
#include "engine/services/FileTimes.h"

#include "platform/HostFs.h"
#include "platform/LocalTime.h"

// JT_DATE counts years from 1980. A result of 0 means that the fields were refused or the local
// time could not be converted.
std::uint64_t DateTimeToFileTime(const JT_DATE& date, const JT_TIME& time) {
    platform::LocalTime local;
    local.year = 1980 + date.year;
    local.month = date.month;
    local.day = date.day;
    local.hour = time.hour;
    local.minute = time.minute;
    local.second = time.second;
    FILETIME check;
    std::int64_t seconds = 0;
    // The record is checked as a SYSTEMTIME is checked before it is converted.
    if (!platform::SystemTimeToFileTime(local.year, local.month, local.day, local.hour,
                                        local.minute, local.second, time.hundredths * 10u,
                                        &check) ||
        !platform::FromLocalTime(local, &seconds))
        return 0;
    // Hundredths are scaled to nanoseconds here, but to milliseconds for the check above: 25
    // becomes 250000000 and 250.
    return FileTimeToU64(platform::FileTimeFromUnix(seconds, time.hundredths * 10000000u));
}

void DateTimeToFileTime(const JT_DATE& date, const JT_TIME& time, std::uint64_t* out) {
    if (out != nullptr)
        *out = DateTimeToFileTime(date, time);
}

std::uint32_t FileTimeToSeconds(std::uint32_t low, std::uint32_t high) {
    const std::uint64_t t = (std::uint64_t{high} << 32) | low;
    // Without this test the unsigned subtraction would wrap for earlier times. Both earlier times
    // and those beyond 32 bits of seconds give 0, and fractions of a second are dropped.
    if (t < kJtFileTimeOffset)
        return 0;
    const std::uint64_t seconds = (t - kJtFileTimeOffset) / 10000000ull;
    return seconds > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(seconds);
}

void SecondsToDosStamp(std::uint32_t seconds, std::uint16_t* date, std::uint16_t* time) {
    std::int64_t s = seconds < kDosEpochSeconds ? kDosEpochSeconds : seconds;
    platform::LocalTime t;
    platform::ToLocalTime(s, &t);
    // Outside daylight saving the stamp is moved on by one hour. At 23 the time is converted again
    // from an hour later, so that the day, month and year carry over too.
    if (!t.daylightSaving) {
        if (t.hour == 23)
            platform::ToLocalTime(s + 3600, &t);
        else
            ++t.hour;
    }
    // The broken-down year counts from 1900; two-digit years below 80 belong to 2000.
    int yearsSince1900 = t.year - 1900;
    int year = yearsSince1900 >= 80 ? yearsSince1900 + 1900 : yearsSince1900 + 2000;
    if (year > 2099)
        year = 2099;
    if (year < 1980)
        year = 1980;
    // The time packs 5 bits of hour, 6 of minute and 5 of two-second steps, so odd seconds round
    // down. 23:59:58 gives 49021.
    if (time != nullptr)
        *time = static_cast<std::uint16_t>(t.hour * 2048 + t.minute * 32 + t.second / 2);
    // The date packs 7 bits of year since 1980, 4 of month and 5 of day. 15 March 2024 gives 44 *
    // 512 + 3 * 32 + 15 = 22639.
    if (date != nullptr)
        *date = static_cast<std::uint16_t>((year - 1980) * 512 + t.month * 32 + t.day);
}

void FileTimeToDosStamp(std::uint32_t low, std::uint32_t high, std::uint16_t* date,
                        std::uint16_t* time) {
    // A file time outside the 32-bit range arrives as 0 seconds and is then raised to
    // kDosEpochSeconds.
    SecondsToDosStamp(FileTimeToSeconds(low, high), date, time);
}

// Splits the fields without checking them, so a zero stamp yields month 0 and day 0. The stamp
// carries no weekday, hence the 255.
void DosDateToDate(std::uint16_t dosDate, JT_DATE* date) {
    if (date == nullptr)
        return;
    date->day = static_cast<std::uint8_t>(dosDate & 0x1F);
    date->month = static_cast<std::uint8_t>((dosDate >> 5) & 0x0F);
    date->year = static_cast<std::uint16_t>(dosDate >> 9);
    date->dayOfWeek = 255;
}

void DosStampToDateTime(std::uint16_t dosDate, std::uint16_t dosTime, JT_DATE* date,
                        JT_TIME* time) {
    // Either output may be null on its own; the date is filled in before time is tested.
    DosDateToDate(dosDate, date);
    if (time == nullptr)
        return;
    time->hour = static_cast<std::uint8_t>(dosTime >> 11);
    time->minute = static_cast<std::uint8_t>((dosTime >> 5) & 0x3F);
    time->second = static_cast<std::uint8_t>((dosTime & 0x1F) * 2);
    time->hundredths = 0;
}

std::uint64_t TimeTToNtTime(std::uint32_t seconds) {
    // Widened before multiplying, since the product exceeds 32 bits from 430 seconds on.
    return std::uint64_t{seconds} * 10000000ull + kJtFileTimeOffset;
}
