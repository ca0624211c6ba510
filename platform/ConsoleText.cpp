#include "platform/ConsoleText.h"

#include "platform/Cp1252.h"
#include "platform/Utf8.h"

#include <array>
#include <cstdint>
#include <unistd.h>

namespace platform {
namespace {

// Characters of the bytes 0x80..0xFF of code page 850.
constexpr char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

int Cp850FromCodePoint(std::uint32_t cp) {
    if (cp < 0x80)
        return static_cast<int>(cp);
    for (int i = 0; i < 128; ++i)
        if (kCp850High[i] == cp)
            return 0x80 + i;
    return -1;
}

} // namespace

std::string Cp850ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        AppendUtf8(out, c < 0x80 ? c : kCp850High[c - 0x80]);
    return out;
}

std::string Utf8ToCp850(std::string_view text, bool* lossy) {
    std::string out;
    bool lost = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = 0;
        int b = NextUtf8(text, &i, &cp) ? Cp850FromCodePoint(cp) : -1;
        lost |= b < 0;
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    if (lossy)
        *lossy = lost;
    return out;
}

namespace {

// Each byte's counterpart in the other code page, made once through the conversions by way of
// UTF-8 (-1: it has none), so that file names convert without a string per character.
using ByteMap = std::array<std::int16_t, 256>;

template <typename Convert> ByteMap MakeByteMap(Convert convert) {
    ByteMap map{};
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        bool lossy = false;
        std::string one = convert(std::string_view(&c, 1), &lossy);
        map[b] = lossy ? std::int16_t{-1}
                       : static_cast<std::int16_t>(static_cast<unsigned char>(one[0]));
    }
    return map;
}

std::string MapBytes(const ByteMap& map, std::string_view text, char missing) {
    std::string out(text.size(), missing);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::int16_t b = map[static_cast<unsigned char>(text[i])]; b >= 0)
            out[i] = static_cast<char>(b);
    return out;
}

} // namespace

std::string AnsiToOem(std::string_view text, char missing) {
    static const ByteMap map = MakeByteMap(
        [](std::string_view c, bool* lossy) { return Utf8ToCp850(Cp1252ToUtf8(c), lossy); });
    return MapBytes(map, text, missing);
}

std::string OemToAnsi(std::string_view text, char missing) {
    static const ByteMap map = MakeByteMap(
        [](std::string_view c, bool* lossy) { return Utf8ToCp1252(Cp850ToUtf8(c), lossy); });
    return MapBytes(map, text, missing);
}

std::string ConsoleInputToAnsi(std::string_view text) {
    if (!IsValidUtf8(text))
        return std::string(text);
    // A character 1252 lacks becomes '_', never '?', which would turn a name into a wildcard.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t from = i;
        std::uint32_t cp = 0;
        NextUtf8(text, &i, &cp);
        bool lossy = false;
        std::string one = Utf8ToCp1252(text.substr(from, i - from), &lossy);
        out += lossy ? std::string("_") : one;
    }
    return out;
}

std::string ForTerminal(std::string_view text) {
    // The glyphs the console shows for the control bytes it does not act on (code page 437).
    static constexpr char16_t kControlGlyphs[32] = {
        0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
        0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
        0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == 0 || c == '\a' || c == '\b' || c == '\t' || c == '\n' || c == '\r' || c >= 0x20)
            out += static_cast<char>(c);
        else
            AppendUtf8(out, kControlGlyphs[c]);
    }
    return out;
}

void ConsoleWrite(std::FILE* stream, std::string_view bytes, ConsoleCodePage page) {
    std::string text = page == ConsoleCodePage::Oem ? Cp850ToUtf8(bytes) : Cp1252ToUtf8(bytes);
    // A terminal shows what the console showed: one line end, and glyphs for control bytes (the
    // active marker 0x10 is a triangle); files and pipes get the bytes as they are.
    if (::isatty(::fileno(stream)))
        text = ForTerminal(text);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace platform
