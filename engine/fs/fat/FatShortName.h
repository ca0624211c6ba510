#pragma once
// 8.3 names of FAT directory entries: the 11-byte name field and the numeric tail that makes a
// basis name unique, and the DOS date and time words of an entry.

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t FAT_NAME_RAW = 0x08;

// The 11-byte name field for a name or path; flag FAT_NAME_RAW takes the text as it is.
void fatFormatNameField(const char* name, std::uint8_t* field11, std::uint32_t flags);
// NAME~N.EXT → the next tail, in place (the buffer holds 13 bytes); false when none is left.
bool fatIncrementNumericTail(char* name);

std::uint16_t fatDosDate(std::uint32_t year, std::uint32_t month, std::uint32_t day);
std::uint16_t fatDosTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

// A long name of at most 255 characters, each allowed in long names.
bool fatIsValidLongName(const char16_t* name);

// An 8.3 name (in the current code page): at most one period, 8 bytes before it and 3 after,
// or 11 bytes without a period when allow11 (labels, raw fields).
bool fatIsValidShortName(const char* name, bool allow11);
bool fatIsValidShortNameW(const char16_t* name, bool allow11);

inline constexpr std::uint32_t FAT_SHORT_VALID = 0;
inline constexpr std::uint32_t FAT_SHORT_LOWER = 1;
inline constexpr std::uint32_t FAT_SHORT_INVALID = 2;
// FAT_SHORT_VALID, FAT_SHORT_LOWER (valid but with a-z) or FAT_SHORT_INVALID; with `label` up
// to 11 bytes with blanks, the period being invalid.
std::uint32_t fatCheckShortName(const char16_t* name, bool label);

// The 8.3 basis of a long name (out: at most 12 bytes and the terminator, in the DOS code
// page); caseChanged when upper-casing changed it, lossy when characters were lost and a tail
// "~1" was added. Either flag may be null.
void fatGenerateBasisNameEx(const char16_t* longName, char* basis13, bool* caseChanged,
                            bool* lossy);
// 4 without arguments, else 0.
std::uint32_t fatGenerateBasisName(const char16_t* longName, char* basis13);

// Byte searches that never stop inside a double-byte character of the current code page.
char* fatStrChr(const char* text, char c);
char* fatStrRChr(const char* text, char c);
// The byte at `at` is `c` and not the lead byte of a double-byte character.
bool fatIsCharAt(const char* text, std::size_t at, char c);
// The start of the last whole character before `end`.
const char* fatPrevCharStart(const char* begin, const char* end);
