#pragma once
// FAT date and time stamps and file times as the explorer's file layer converts them: local
// dates and times of the entry, UTC file times outside.

#include "engine/services/FileTimes.h"

#include <cstdint>

// Local date and time (year from 1980, hundredths counted as 10 ms) -> UTC file time; 0 when
// the record names no real moment.
std::uint64_t DosDateTimeToFileTime(const JT_DATE& date, const JT_TIME& time);
// The same at 00:00:00.
std::uint64_t DosDateToFileTime(const JT_DATE& date);
// UTC file time -> local date (year from 1980, day of week) and time; both records zero when a
// conversion fails.
void FileTimeToDosDateTime(std::uint64_t fileTime, JT_DATE* date, JT_TIME* time);
