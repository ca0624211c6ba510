#pragma once
// The texts of engine result codes from the one data file both window programs share
// (CodeTexts.msg beside this file, embedded at build time). Each program keeps its own list of
// the codes it shows; the texts live here once. Texts are in code page 1252.

#include <cstdint>

// Codes 0 to 4000 have a place in the table.
inline constexpr std::uint32_t kCodeTableCodes = 4001;

// The data file's text for a code; null for a code without one and for codes at or above 4001.
// The text stays valid for the life of the process.
const char* FindCodeTableText(std::uint32_t code);
