#include "engine/support/IniScrambler.h"

namespace {
// Shared with every reader and writer of these files; changing one breaks all existing files.
constexpr std::uint16_t kStart = 0xB7E1;
constexpr std::uint16_t kMultiplier = 0x4E6D; // = 1 mod 4 and an odd addend: full period
constexpr std::uint16_t kAddend = 0x3039;
} // namespace

void IniScramble(char* text, std::size_t length) {
    std::uint16_t state = kStart;
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) ^ (state >> 8));
        state = static_cast<std::uint16_t>(state * kMultiplier + kAddend);
    }
}
