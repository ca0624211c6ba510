#pragma once
// The byte scrambler of INI files. It only keeps the text from being read in a text editor: the
// key is fixed and shared by every program of the suite, so it hides nothing from anyone who
// has one of them. Never treat it as protection of the contents.

#include <cstddef>
#include <cstdint>

// XORs each byte with the high byte of a 16-bit linear congruential state stepped once per
// byte; the same call scrambles and unscrambles.
void IniScramble(char* text, std::size_t length);

// A scrambled text is recognised by its first byte: the start state's high byte has bit 7 set,
// so a scrambled ASCII text begins with a byte of 0x80 or more.
inline bool IniLooksScrambled(const char* text, std::size_t length) {
    return length > 0 && (static_cast<unsigned char>(text[0]) & 0x80) != 0;
}
