// FatDates.cpp --- FAT stamps and file times of the explorer's file layer.

#include "explorer/engine/FatDates.h"

#include "platform/HostFs.h"
#include "platform/LocalTime.h"

// The record is taken as local time, hundredths included.
std::uint64_t DosDateTimeToFileTime(const JT_DATE& date, const JT_TIME& time) {
    return DateTimeToFileTime(date, time);
}

// Midnight is local too, so the resulting UTC time of day depends on the time zone.
std::uint64_t DosDateToFileTime(const JT_DATE& date) {
    return DateTimeToFileTime(date, JT_TIME{0, 0, 0, 0});
}

void FileTimeToDosDateTime(std::uint64_t fileTime, JT_DATE* date, JT_TIME* time) {
    // Both records start as zeros and are copied out at the end, so a failed conversion clears the
    // caller's records instead of leaving old values.
    JT_DATE d{};
    JT_TIME t{};
    FILETIME ft;
    ft.dwLowDateTime = static_cast<std::uint32_t>(fileTime);
    ft.dwHighDateTime = static_cast<std::uint32_t>(fileTime >> 32);
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    platform::FileTimeToUnix(ft, &seconds, &nanoseconds);
    platform::LocalTime local;
    // A FAT date has seven bits for the year, which covers 1980 to 2107. The year 2024 is stored
    // as 44, and 123456789 nanoseconds become 12 hundredths.
    if (platform::ToLocalTime(seconds, &local) && local.year >= 1980 && local.year <= 1980 + 127) {
        d = JT_DATE{static_cast<std::uint8_t>(local.day), static_cast<std::uint8_t>(local.month),
                    static_cast<std::uint16_t>(local.year - 1980),
                    static_cast<std::uint8_t>(local.dayOfWeek)};
        t = JT_TIME{static_cast<std::uint8_t>(local.hour), static_cast<std::uint8_t>(local.minute),
                    static_cast<std::uint8_t>(local.second),
                    static_cast<std::uint8_t>(nanoseconds / 10000000u)};
    }
    // Either output may be null when the caller wants only the other half.
    if (date != nullptr)
        *date = d;
    if (time != nullptr)
        *time = t;
}
