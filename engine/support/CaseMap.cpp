// Upper-case mapping of UCS-2 characters from a compact table of ranges.

#include "engine/support/CodePage.h"

#include <cstdint>

namespace {

// {first, last, step, subtract, delta}: a character of [first, last] whose distance from first is
// a multiple of step maps to c - delta (subtract) or c + delta.
struct CaseRange {
    // Both ends are inclusive and must share one high byte, since the lookup picks rows by the
    // high byte of first alone.
    std::uint16_t first;
    std::uint16_t last;
    // Must not be 0, because the lookup divides by it. In {0x0101, 0x012F, 2, 1, 1}, 0x0103 lies 2
    // from first and becomes 0x0102, while 0x0102 lies 1 away and stays.
    std::uint8_t step : 7;
    std::uint8_t subtract : 1;
    // Eight bits hold the largest distance in the table, 219; a distance above 255 would need a
    // case of its own in cpMapCharCase.
    std::uint8_t delta;
};

// Rows ascend by first within a block and don't overlap, because the scan stops at the first row
// that starts above the character. A row moved ahead of lower ones would hide them.
constexpr CaseRange kRanges[] = {
    // 0x00
    {0x0061, 0x007A, 1, 1, 32},
    {0x00E0, 0x00F6, 1, 1, 32},
    {0x00F8, 0x00FE, 1, 1, 32},
    {0x00FF, 0x00FF, 1, 0, 121},
    // 0x01
    {0x0101, 0x012F, 2, 1, 1},
    {0x0133, 0x0137, 2, 1, 1},
    {0x013A, 0x0148, 2, 1, 1},
    {0x014B, 0x0177, 2, 1, 1},
    {0x017A, 0x017E, 2, 1, 1},
    {0x0183, 0x0185, 2, 1, 1},
    {0x0188, 0x0188, 1, 1, 1},
    {0x018C, 0x018C, 1, 1, 1},
    {0x0192, 0x0192, 1, 1, 1},
    {0x0199, 0x0199, 1, 1, 1},
    {0x01A1, 0x01A5, 2, 1, 1},
    {0x01A8, 0x01A8, 1, 1, 1},
    {0x01AD, 0x01AD, 1, 1, 1},
    {0x01B0, 0x01B0, 1, 1, 1},
    {0x01B4, 0x01B6, 2, 1, 1},
    {0x01B9, 0x01B9, 1, 1, 1},
    {0x01BD, 0x01BD, 1, 1, 1},
    {0x01C6, 0x01C6, 1, 1, 2},
    {0x01C9, 0x01C9, 1, 1, 2},
    {0x01CC, 0x01CC, 1, 1, 2},
    {0x01CE, 0x01DC, 2, 1, 1},
    {0x01DD, 0x01DD, 1, 1, 79},
    {0x01DF, 0x01EF, 2, 1, 1},
    {0x01F3, 0x01F3, 1, 1, 2},
    {0x01F5, 0x01F5, 1, 1, 1},
    {0x01FB, 0x01FF, 2, 1, 1},
    // 0x02
    {0x0201, 0x0217, 2, 1, 1},
    {0x0253, 0x0253, 1, 1, 210},
    {0x0254, 0x0254, 1, 1, 206},
    {0x0256, 0x0257, 1, 1, 205},
    {0x0259, 0x0259, 1, 1, 202},
    {0x025B, 0x025B, 1, 1, 203},
    {0x0260, 0x0260, 1, 1, 205},
    {0x0263, 0x0263, 1, 1, 207},
    {0x0268, 0x0268, 1, 1, 209},
    {0x0269, 0x0269, 1, 1, 211},
    {0x026F, 0x026F, 1, 1, 211},
    {0x0272, 0x0272, 1, 1, 213},
    {0x0275, 0x0275, 1, 1, 214},
    {0x0283, 0x0283, 1, 1, 218},
    {0x0288, 0x0288, 1, 1, 218},
    {0x028A, 0x028B, 1, 1, 217},
    {0x0292, 0x0292, 1, 1, 219},
    // 0x03
    {0x03AC, 0x03AC, 1, 1, 38},
    {0x03AD, 0x03AF, 1, 1, 37},
    {0x03B1, 0x03C1, 1, 1, 32},
    {0x03C3, 0x03CB, 1, 1, 32},
    {0x03CC, 0x03CC, 1, 1, 64},
    {0x03CD, 0x03CE, 1, 1, 63},
    {0x03E3, 0x03EF, 2, 1, 1},
    // 0x04
    {0x0430, 0x044F, 1, 1, 32},
    {0x0451, 0x045C, 1, 1, 80},
    {0x045E, 0x045F, 1, 1, 80},
    {0x0461, 0x0481, 2, 1, 1},
    {0x0491, 0x04BF, 2, 1, 1},
    {0x04C2, 0x04C4, 2, 1, 1},
    {0x04C8, 0x04C8, 1, 1, 1},
    {0x04CC, 0x04CC, 1, 1, 1},
    {0x04D1, 0x04EB, 2, 1, 1},
    {0x04EF, 0x04F5, 2, 1, 1},
    {0x04F9, 0x04F9, 1, 1, 1},
    // 0x05
    {0x0561, 0x0586, 1, 1, 48},
    // 0x10
    {0x10D0, 0x10F5, 1, 1, 48},
    // 0x1E
    {0x1E01, 0x1E95, 2, 1, 1},
    {0x1EA1, 0x1EF9, 2, 1, 1},
    // 0x1F
    {0x1F00, 0x1F07, 1, 0, 8},
    {0x1F10, 0x1F15, 1, 0, 8},
    {0x1F20, 0x1F27, 1, 0, 8},
    {0x1F30, 0x1F37, 1, 0, 8},
    {0x1F40, 0x1F45, 1, 0, 8},
    {0x1F51, 0x1F57, 2, 0, 8},
    {0x1F60, 0x1F67, 1, 0, 8},
    {0x1F70, 0x1F71, 1, 0, 74},
    {0x1F72, 0x1F75, 1, 0, 86},
    {0x1F76, 0x1F77, 1, 0, 100},
    {0x1F78, 0x1F79, 1, 0, 128},
    {0x1F7A, 0x1F7B, 1, 0, 112},
    {0x1F7C, 0x1F7D, 1, 0, 126},
    {0x1F80, 0x1F87, 1, 0, 8},
    {0x1F90, 0x1F97, 1, 0, 8},
    {0x1FA0, 0x1FA7, 1, 0, 8},
    {0x1FB0, 0x1FB1, 1, 0, 8},
    {0x1FD0, 0x1FD1, 1, 0, 8},
    {0x1FE0, 0x1FE1, 1, 0, 8},
    {0x1FE5, 0x1FE5, 1, 0, 7},
    // 0x21
    {0x2170, 0x217F, 1, 1, 16},
    // 0x24
    {0x24D0, 0x24E9, 1, 1, 26},
    // 0xFF
    {0xFF41, 0xFF5A, 1, 1, 32},
};

// Lets characters of other blocks leave before the scan. The list must hold the high byte of every
// block in kRanges, or the rows of that block are not reached; the special cases in cpMapCharCase
// depend on 0x01 and 0x03 in the same way.
bool CoveredBlock(unsigned high) {
    switch (high) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x10:
    case 0x1E:
    case 0x1F:
    case 0x21:
    case 0x24:
    case 0xFF:
        return true;
    default:
        return false;
    }
}

} // namespace

// Special cases come first, then the table; a character found in neither comes back unchanged.
// Modes other than 0 and 2 use the table alone.
char16_t cpMapCharCase(char16_t c, int mode) {
    const unsigned high = c >> 8;
    if (!CoveredBlock(high))
        return c;
    if (mode == 2) {
        // Mode 2 leaves this block as it is although the table has a row for it; other modes map
        // 0x10D0 to 0x10A0.
        if (high == 0x10)
            return c;
        if (c == 0x03C2)
            return 0x03A3;
    } else if (mode == 0) {
        // These characters sit in gaps between the rows. 0x01C5 gives 0x01C4, the same result that
        // the table gives for 0x01C6.
        switch (c) {
        case 0x0131:
            return u'I';
        case 0x01C5:
        case 0x01C8:
        case 0x01CB:
            return static_cast<char16_t>(c - 1);
        case 0x01F2:
            return 0x01F1;
        case 0x03C2:
            return 0x03A3;
        case 0x03D0:
            return 0x0392;
        case 0x03D1:
            return 0x0398;
        case 0x03D5:
            return 0x03A6;
        case 0x03D6:
            return 0x03A0;
        case 0x03F0:
            return 0x039A;
        case 0x03F1:
            return 0x03A1;
        default:
            break;
        }
    }
    for (const CaseRange& r : kRanges) {
        if ((r.first >> 8) != high)
            continue;
        if (r.first > c)
            break;
        if (c <= r.last) {
            // A character between two steps has no mapping, and since rows don't overlap, no later
            // one can claim it.
            if ((c - r.first) % r.step != 0)
                return c;
            // The arithmetic is done in int and cut back to 16 bits. 0x00FF is a row that adds:
            // 0xFF + 121 = 0x0178.
            return static_cast<char16_t>(r.subtract ? c - r.delta : c + r.delta);
        }
    }
    return c;
}
