#pragma once
// Conversion between the engine's code-page kinds and UCS-2, case mapping and the double-byte
// tests of the Far-East code pages. The tables come from the resource file's CODEPAGE_INFO and
// ALT_FORMS sections.

#include <cstddef>
#include <cstdint>

// Code-page kinds.
inline constexpr unsigned CP_KIND_BIOS = 0;
inline constexpr unsigned CP_KIND_DOS = 1;
inline constexpr unsigned CP_KIND_WIN = 2;
inline constexpr unsigned CP_KIND_UNIX = 3;
inline constexpr unsigned CP_KIND_MAC = 4;
inline constexpr unsigned CP_KIND_UCS2 = 7;

// Builds the tables from the resource file and makes kind the current one.
bool ResLoadCodePages(const void* file, std::uint64_t length, unsigned kind);
// Frees the code-page list and the alternate-form mapper.
void cpFreeTables();

// Converts a zero-terminated text (8-bit, or char16_t for kind 7) into target, a buffer of
// bufferBytes bytes. The result always ends with a zero inside the buffer; a text that does not
// fit is cut at a character boundary. Returns target.
void* cpConvertString(unsigned targetKind, void* target, unsigned sourceKind, const void* source,
                      std::size_t bufferBytes);
// Upper-cases the text in place; returns it.
void* cpToUpper(unsigned kind, void* text);
// Compares at most n characters without regard to case; n < 0: the whole texts.
int cpCompareNoCase(unsigned kind, const void* a, const void* b, int n);
// The upper-case form of a character: mode 2 for comparisons, mode 0 full.
char16_t cpMapCharCase(char16_t c, int mode);

unsigned cpGetCurrentKind();
unsigned cpGetCurrentCodePage();
// The code-page number of the table of a kind; 0 without a table.
unsigned cpGetKindCodePage(unsigned kind);

bool cpIsDbcsCodePage(unsigned codePage);
bool cpIsLeadByte(std::uint8_t byte, unsigned codePage);
bool cpIsTrailByte(std::uint8_t byte, unsigned codePage);
