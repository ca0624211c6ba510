// The libext2fs codes (base 0x7F2BB700) and the engine codes they become.
#include "engine/fs/ext2/Ext2FileSystem.h"

namespace {

// Maps one inclusive range of library code offsets to a single engine code. A byte is wide enough
// for an offset because the table ends at 81.
struct Row {
    std::uint8_t first;
    std::uint8_t last;
    std::uint32_t engine;
};

// Offsets from the library's base, in ranges.
constexpr Row kTable[] = {
    {1, 15, 1102},  {19, 19, 1103}, {20, 20, 510},  {21, 21, 1104}, {22, 22, 1105}, {23, 23, 1106},
    {24, 26, 1107}, {27, 27, 1106}, {28, 28, 1105}, {29, 29, 1106}, {30, 30, 1105}, {31, 31, 1106},
    {32, 33, 1105}, {34, 34, 1108}, {35, 35, 1109}, {38, 38, 1110}, {41, 41, 1111}, {42, 42, 1112},
    {44, 44, 1113}, {45, 47, 1112}, {48, 50, 1111}, {53, 55, 1114}, {59, 59, 1115}, {60, 60, 1116},
    {64, 64, 1117}, {67, 68, 510},  {70, 70, 3},    {71, 71, 4},    {72, 72, 1120}, {73, 73, 1121},
    {74, 74, 1122}, {76, 76, 504},  {77, 77, 1124}, {78, 78, 1125}, {79, 79, 1126}, {80, 80, 1101},
    {81, 81, 7},
};

} // namespace

std::uint32_t ext2err2jterr(errcode_t code) {
    const auto value = static_cast<std::uint64_t>(code);
    // Success stays 0 here, and the I/O manager's own 56 comes back as 56.
    if (value < static_cast<std::uint64_t>(EXT2_ET_BASE))
        return static_cast<std::uint32_t>(value);
    const std::uint64_t offset = value - static_cast<std::uint64_t>(EXT2_ET_BASE);
    for (const Row& row : kTable)
        if (offset >= row.first && offset <= row.last)
            return row.engine;
    // Offsets in the gaps between rows, such as 16 to 18, and those above 81 end here. Offset 25
    // does not: it falls in the row 24 to 26 and gives 1107.
    return kExt2MiscLibraryError;
}
