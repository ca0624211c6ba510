#pragma once
// Names between the host's UTF-8 and the ANSI code page (1252) the programs work in. A small
// table of the platform's own: the engine's code-page tables serve the engine.

#include <string>
#include <string_view>

namespace platform {

// Each byte becomes its character; the five bytes 1252 leaves undefined map to the C1 controls
// of the same value, so every byte string survives a round trip.
std::string Cp1252ToUtf8(std::string_view text);

// Characters 1252 cannot hold, and bytes that are not valid UTF-8, become '?'. *lossy (when
// given) tells whether that happened: such a name cannot be opened by its 1252 form.
std::string Utf8ToCp1252(std::string_view text, bool* lossy = nullptr);

// One 1252 byte as its UTF-16 character, and back (-1 when 1252 cannot hold the character).
char16_t Cp1252ToUtf16(unsigned char c);
int Utf16ToCp1252(char16_t c);

// Upper case of a 1252 character, as Windows folds names.
unsigned char Cp1252Upper(unsigned char c);
// The whole text in upper case, character by character as Cp1252Upper folds them.
std::string Cp1252UpperText(std::string_view text);
bool Cp1252EqualCaseBlind(std::string_view a, std::string_view b);

} // namespace platform
