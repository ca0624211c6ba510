#pragma once
// Date and time conversions shared by the file classes: engine date and time records, packed
// FAT stamps, Win32 file times and seconds since 1970. The suite converts between file times
// and seconds with the offset 116444735999635253, in both directions.

#include <cstdint>

inline constexpr std::uint64_t kJtFileTimeOffset = 116444735999635253ull; // 0x019DB1DED538EF35
inline constexpr std::uint32_t kDosEpochSeconds = 315532800;              // 1980-01-01

struct JT_DATE {
    std::uint8_t day;
    std::uint8_t month;
    std::uint16_t year;     // years since 1980
    std::uint8_t dayOfWeek; // 255: not given
};

struct JT_TIME {
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
    std::uint8_t hundredths;
};

// Local date and time -> UTC file time; 0 when the record does not name a real moment.
std::uint64_t DateTimeToFileTime(const JT_DATE& date, const JT_TIME& time);
void DateTimeToFileTime(const JT_DATE& date, const JT_TIME& time, std::uint64_t* out);
// Seconds since 1970 of a file time; 0 when before the offset or beyond 32 bits.
std::uint32_t FileTimeToSeconds(std::uint32_t low, std::uint32_t high);
void SecondsToDosStamp(std::uint32_t seconds, std::uint16_t* date, std::uint16_t* time);
void FileTimeToDosStamp(std::uint32_t low, std::uint32_t high, std::uint16_t* date,
                        std::uint16_t* time);
void DosStampToDateTime(std::uint16_t dosDate, std::uint16_t dosTime, JT_DATE* date, JT_TIME* time);
void DosDateToDate(std::uint16_t dosDate, JT_DATE* date);
// Seconds since 1970 -> file time, with the suite's offset.
std::uint64_t TimeTToNtTime(std::uint32_t seconds);
