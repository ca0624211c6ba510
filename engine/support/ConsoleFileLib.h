#pragma once
// Library functions that only the volume console uses: wildcard matching of file names,
// FILETIME splitting, the process settings for critical errors and breaks, and the clock.

#include "platform/Win32Types.h"

#include <cstdint>

// Both texts may hold '*' and '?'; the match is symmetric and ignores case. 1 or 0.
int osMatchWildcards(const char* a, const char* b);
// As osMatchWildcards, but a name without an extension also matches "X." forms.
int osMatchFileName(const char* a, const char* b);
// Calendar parts of a FILETIME (no time-zone change); all 0 when it cannot be converted.
void osSplitFileTime(FILETIME time, std::int32_t* year, std::int32_t* month, std::int32_t* day,
                     std::int32_t* hour, std::int32_t* minute, std::int32_t* second,
                     std::int32_t* millisecond);
void osSetErrorModeOnce();
// Installs the console break handler on the first call; returns the break flag.
int osPollBreak();
// Milliseconds of the system clock, for elapsed times.
std::uint64_t osGetMilliseconds();
