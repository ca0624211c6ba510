// CodeTextTable.cpp --- one index over the embedded code-text file.

#include "engine/resources/codetexts/CodeTextTable.h"

#include "engine/support/ResourceFile.h"

#include <array>
#include <cstddef>

extern const unsigned char CodeTextResourceData[];
extern const std::size_t CodeTextResourceSize;

namespace {

// The top byte is widened to unsigned before its shift, since as an int a value of 0x80 or more
// would run into the sign bit. Bytes 01 02 00 00 give 513.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Built at the first lookup; the texts stay in the embedded file.
const std::array<const char*, kCodeTableCodes>& CodeTable() {
    static const std::array<const char*, kCodeTableCodes> table = [] {
        std::array<const char*, kCodeTableCodes> t{};
        RES_HEADER h;
        // With a header that fails to parse, every lookup gives null for the rest of the process.
        if (!ResParseHeader(CodeTextResourceData, CodeTextResourceSize, &h))
            return t;
        const char* text = reinterpret_cast<const char*>(CodeTextResourceData) + h.headerLength;
        const char* end = text + h.textBytes;
        for (std::uint32_t i = 0; i < h.messageCount; ++i) {
            const std::uint8_t* e = h.messageEntries + static_cast<std::size_t>(i) * 8;
            const std::uint32_t id = ReadU32(e);
            const auto length = static_cast<std::int32_t>(ReadU32(e + 4));
            // One more byte follows each text, so the length must stay below what is left: 10
            // bytes hold a text of at most 9.
            if (length <= 0 || end - text <= length) // the data file holds no aliases
                break;
            // An id beyond the table is skipped, but its text is still stepped over; a repeated id
            // keeps its last text.
            if (id < kCodeTableCodes)
                t[id] = text;
            text += length + 1;
        }
        return t;
    }();
    return table;
}

} // namespace

const char* FindCodeTableText(std::uint32_t code) {
    return code < kCodeTableCodes ? CodeTable()[code] : nullptr;
}
