/*
 * Turns a text into a 32-bit key, either by reading it as a number or by summing its bytes as
 * words. IsNumeric picks the way, so ConvertNumber gets just texts that passed it, but the base is
 * decided again there and conversion stops at the first digit that base lacks.
 */
#include "imagestore/PasswordKey.h"

#include <cstring>
#include <vector>

namespace imagestore {

namespace {

// An empty text passes, and its key is 0. A bare "0x" fails, because the prefix counts only with
// something behind it, and is summed as text.
bool IsNumeric(const char* text, std::size_t n) {
    std::size_t i = 0;
    bool hex = n > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex)
        i = 2;
    for (; i < n; ++i) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(hex && letter))
            return false;
    }
    return true;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// An unsigned conversion with automatic base, clamped to 32 bits.
std::uint32_t ConvertNumber(const char* text) {
    unsigned base = 10;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // Octal stops at an 8 or 9 that IsNumeric let through: "0179" gives 1 * 8 + 7 = 15.
        base = 8;
    }
    std::uint64_t value = 0;
    for (; *p; ++p) {
        int d = DigitValue(*p);
        if (d >= int(base))
            break;
        value = value * base + unsigned(d);
        if (value > 0xFFFFFFFFull)
            return 0xFFFFFFFF;
    }
    return std::uint32_t(value);
}

} // namespace

std::uint32_t PasswordKeyOf(const char* text) {
    if (!text)
        return 0;
    std::size_t n = std::strlen(text);
    if (IsNumeric(text, n))
        return ConvertNumber(text);
    // The zero padding fills up the last word: "abc" becomes the bytes 41 42 43 00 and adds
    // 0x00434241. Further zero words leave the sum unchanged.
    std::vector<unsigned char> words(n - n % 4 + 8, 0);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        words[i] = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= words.size(); i += 4)
        sum += std::uint32_t(words[i]) | std::uint32_t(words[i + 1]) << 8 |
               std::uint32_t(words[i + 2]) << 16 | std::uint32_t(words[i + 3]) << 24;
    return sum;
}

} // namespace imagestore
