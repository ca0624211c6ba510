#pragma once
// 8.3 names of FAT directory entries: the 11-byte name field and the numeric tail that makes a
// basis name unique, and the DOS date and time words of an entry.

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
