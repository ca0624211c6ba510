#pragma once
// Support for an ext2 check in five passes: the table mapping the check's problem codes
// (pass x 65536 + problem) to engine result codes, and the integer logarithm used to turn a
// block size into the super block's log block size. The table is data only; no check is built.

#include <cstdint>

struct EXT2_CHECK_PROBLEM {
    std::uint32_t problem;
    std::uint32_t engineCode;   // 0: none
    std::uint32_t problemClass; // 0x20, 0x40 or 0x80
    std::uint32_t flags;
};

// The first row with this problem code, or null; 0 finds nothing.
const EXT2_CHECK_PROBLEM* ext2FindCheckProblem(std::uint32_t code);
// Number of rows before the terminating one.
std::uint32_t ext2CheckProblemCount();

// The integer base-2 logarithm, fraction dropped; 0 and 1 give 0.
std::uint32_t ext2IntLog2(std::uint32_t x);
