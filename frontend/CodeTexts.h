#pragma once
// The Spanish texts of engine result codes (Windows code-page text), and engine messages built
// from them.

#include <cstdint>
#include <string>

inline constexpr std::uint32_t kCodeTableSize = 4001;

// The text of a result code; empty for codes without one and for codes beyond the table.
std::string CodeTableText(std::uint32_t code);

// "Error #<code>\n" and the code's text used as a format with two values. Only numeric
// conversions are filled; a %s shows the value as a number, since a number is all there is.
std::string FormatEngineMessage(std::uint32_t code, std::uint32_t p1, std::uint32_t p2);
