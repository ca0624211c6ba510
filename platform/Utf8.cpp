/*
 * Turns code points into UTF-8 bytes and back. Decoding goes one code point at a time from a
 * position the caller keeps, so a loop over a text calls the decoder until that position reaches
 * the end. The validity check is such a loop, and stops at the first failure.
 */
#include "platform/Utf8.h"

namespace platform {

// The lead byte carries the top bits and each following byte six more. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The caller must make sure that *at is below text.size(), since the first byte is read unchecked.
// *codePoint is written only on success.
bool NextUtf8(std::string_view text, std::size_t* at, std::uint32_t* codePoint) {
    std::size_t i = *at;
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t extra = 0;
    if (c < 0x80) {
        cp = c;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        extra = 3;
    } else {
        *at = i + 1;
        return false;
    }
    // A sequence cut short by the end of the text fails here, before a byte past the end is read.
    bool ok = i + extra < text.size();
    for (std::size_t k = 1; ok && k <= extra; ++k) {
        unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80)
            ok = false;
        else
            cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms are not valid UTF-8 and must not smuggle in a separator or a NUL.
    static constexpr std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused.
    if (!ok || cp < kMin[extra] || cp > 0x10FFFF) {
        *at = i + 1;
        return false;
    }
    *at = i + extra + 1;
    *codePoint = cp;
    return true;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    std::uint32_t cp = 0;
    while (i < text.size())
        if (!NextUtf8(text, &i, &cp))
            return false;
    return true;
}

} // namespace platform
