#pragma once
// The older format's 32-bit password key of a text.

#include <cstdint>

namespace imagestore {

// Numeric texts ("0x..." hexadecimal, leading-zero octal, else decimal; values past 32 bits
// give 0xFFFFFFFF) are the key itself; any other text is upper-cased and summed as
// little-endian 32-bit words.
std::uint32_t PasswordKeyOf(const char* text);

} // namespace imagestore
