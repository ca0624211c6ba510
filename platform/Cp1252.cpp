/*
 * Converts and folds text character by character, relying on 1252 agreeing with Unicode except at
 * bytes 0x80 to 0x9F, where one table serves both directions and keeps them inverse. Upper-casing
 * and comparison work on the bytes directly, without conversion.
 */
#include "platform/Cp1252.h"

#include "platform/Utf8.h"

#include <cstdint>

namespace platform {
namespace {

// Characters of the bytes 0x80..0x9F; the undefined ones keep their own value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The undefined bytes are found through the table too: U+0081 sits at index 1 and gives 0x81.
// U+0080 is absent and gives -1, since byte 0x80 is the euro sign.
int FromCodePoint(std::uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp)
            return 0x80 + i;
    return -1;
}

} // namespace

char16_t Cp1252ToUtf16(unsigned char c) {
    return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
}

int Utf16ToCp1252(char16_t c) {
    return FromCodePoint(c);
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
    return out;
}

std::string Utf8ToCp1252(std::string_view text, bool* lossy) {
    std::string out;
    out.reserve(text.size());
    bool lost = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = 0;
        int b = NextUtf8(text, &i, &cp) ? FromCodePoint(cp) : -1;
        if (b < 0) {
            out += '?';
            lost = true;
        } else {
            out += static_cast<char>(b);
        }
    }
    // A '?' in the result may come from the input itself, so only this flag tells a loss; without
    // one it is set to false.
    if (lossy)
        *lossy = lost;
    return out;
}

unsigned char Cp1252Upper(unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 0x20);
    // Lower case lies 0x20 above upper case here: 0xE9 folds to 0xC9. 0xF7 is the division sign,
    // and 0xFF is left to the switch because subtracting 0x20 would give 0xDF, sharp s.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<unsigned char>(c - 0x20);
    switch (c) {
    case 0x9A:
        return 0x8A; // s caron
    case 0x9C:
        return 0x8C; // oe
    case 0x9E:
        return 0x8E; // z caron
    case 0xFF:
        return 0x9F; // y diaeresis
    default:
        return c;
    }
}

bool Cp1252EqualCaseBlind(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Cp1252Upper(static_cast<unsigned char>(a[i])) !=
            Cp1252Upper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Cp1252UpperText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(Cp1252Upper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace platform
