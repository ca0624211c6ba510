// EngineMessage.cpp --- engine messages filled in and laid out for the explorer's dialogs.

#include "explorer/ui/EngineMessage.h"

#include "explorer/ui/CodeTexts.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Builds the text of an engine error dialog in two passes of one placeholder filler.
// FormatEngineMessage looks up the code's text, fills it with the numeric parameters and hands the
// result as a plain argument to the layout text, so a '%' left by the first pass is not read
// again. FillPlaceholders walks a text, ParseConversion recognises one conversion and Render
// writes its argument. Length letters are dropped in parsing, and Render adds the one that fits
// the type it passes.
bool IsFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// The conversion at text[0] == '%': its length and letter, or 0 when it is none we fill.
std::size_t ParseConversion(const char* text, std::string& spec, char& letter) {
    // For "%-5ld" spec becomes "%-5", letter 'd' and the result 5, the characters the caller
    // skips; the 'l' counts but stays out of spec.
    std::size_t i = 1;
    spec = "%";
    while (IsFlag(text[i]))
        spec += text[i++];
    for (int digits = 0; text[i] >= '0' && text[i] <= '9'; ++i)
        if (++digits <= 3) // a width of up to 999 is kept; a longer one is no placeholder
            spec += text[i];
        else
            return 0;
    while (text[i] == 'l' || text[i] == 'h')
        ++i;
    letter = text[i];
    // strchr also finds the zero that ends its set, so a text ending in a bare '%' needs the
    // second test.
    if (std::strchr("diuxXcs", letter) == nullptr || letter == '\0')
        return 0;
    return i + 1;
}

std::string Render(const std::string& spec, char letter, const MessageArgument& arg) {
    // Holds the widest field ParseConversion lets through, 999 characters, with its terminator.
    char out[1100];
    if (const auto* number = std::get_if<std::uint32_t>(&arg)) {
        switch (letter) {
        case 'd':
        case 'i':
            // The cast through int32_t keeps the sign where long has 64 bits: 0xFFFFFFFF prints as
            // -1.
            std::snprintf(out, sizeof out, (spec + "ld").c_str(),
                          static_cast<long>(static_cast<std::int32_t>(*number)));
            break;
        case 'c':
            std::snprintf(out, sizeof out, (spec + "c").c_str(), static_cast<int>(*number & 0xFF));
            break;
        case 's':
            std::snprintf(out, sizeof out, (spec + "lu").c_str(),
                          static_cast<unsigned long>(*number));
            break;
        default:
            std::snprintf(out, sizeof out, (spec + "l" + letter).c_str(),
                          static_cast<unsigned long>(*number));
            break;
        }
        return out;
    }
    const char* s = std::get<const char*>(arg);
    if (s == nullptr)
        s = "";
    std::string text = s;
    // A width pads the text; the text itself is never a format.
    const std::size_t width =
        std::strtoul(spec.c_str() + spec.find_first_not_of("%-+ #0"), nullptr, 10);
    // Padding is always spaces, even with a '0' flag: "%-5s" turns "ab" into "ab" and three
    // spaces.
    if (text.size() < width) {
        const std::string pad(width - text.size(), ' ');
        text = spec.find('-') != std::string::npos ? text + pad : pad + text;
    }
    return text;
}

} // namespace

std::string FillPlaceholders(const char* text, const std::vector<MessageArgument>& args) {
    std::string out;
    if (text == nullptr)
        return out;
    std::size_t next = 0;
    for (const char* p = text; *p != '\0';) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        std::string spec;
        char letter = 0;
        const std::size_t length = ParseConversion(p, spec, letter);
        // Only the '%' is copied and no argument is used up; the rest of a rejected piece follows
        // as ordinary characters.
        if (length == 0 || next >= args.size()) {
            out += *p++;
            continue;
        }
        out += Render(spec, letter, args[next++]);
        p += length;
    }
    return out;
}

std::unique_ptr<char[]> FormatEngineMessage(std::uint32_t code, std::uint32_t /*severity*/,
                                            std::uint32_t count, std::uint32_t p1,
                                            std::uint32_t p2) {
    char raw[kTextBufferSize];
    // A code without a text gives null, which CopyBounded turns into an empty raw; code 13 still
    // yields "Error #13 \n " with nothing after it.
    CopyBounded(raw, FindCodeText(code), sizeof raw);
    std::string filled;
    switch (count) {
    case 1:
    case 3:
        filled = FillPlaceholders(raw, {p1});
        break;
    case 2:
        filled = FillPlaceholders(raw, {p1, p2});
        break;
    default:
        // This branch skips FillPlaceholders, so a "%%" in the text stays doubled too.
        filled = raw;
        break;
    }
    if (filled.size() >= kTextBufferSize)
        filled.resize(kTextBufferSize - 1);
    char layout[kTextBufferSize];
    FindUiText(kUiErrorLayout, layout, sizeof layout);
    const std::string message = FillPlaceholders(layout, {code, filled.c_str()});
    // nothrow turns a failure of this allocation into null, which ShowEngineMessage answers by
    // showing nothing.
    std::unique_ptr<char[]> result(new (std::nothrow) char[message.size() + 1]);
    if (result)
        std::memcpy(result.get(), message.c_str(), message.size() + 1);
    return result;
}
