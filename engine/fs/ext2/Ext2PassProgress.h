#pragma once
// Progress of an ext2 operation that runs in five passes (the resize, or a check): each pass
// gets a child progress of the main one over its slice of the weight table.

#include "engine/services/Progress.h"

#include <cstdint>
#include <memory>

// Cumulative percentages at the end of passes 0 to 5.
inline constexpr std::uint32_t kExt2ShrinkWeights[6] = {0, 0, 20, 85, 100, 100};
inline constexpr std::uint32_t kExt2GrowWeights[6] = {0, 40, 55, 85, 85, 100};
// Text bases: the resize's pass texts are 317 to 321, the check's 312 to 316.
inline constexpr std::uint32_t kExt2ResizeTextBase = 317;
inline constexpr std::uint32_t kExt2CheckTextBase = 312;

struct EXT2_PASS_PROGRESS {
    PROGRESS* main = nullptr;
    std::unique_ptr<PROGRESS> sub;
    std::uint32_t textBase = kExt2ResizeTextBase;
    const std::uint32_t* weights = kExt2ShrinkWeights;
};

// The object of a check that the check progress serves.
struct EXT2_CHECK_CONTEXT {
    static constexpr std::uint32_t kCancelRequested = 2;
    std::uint32_t flags = 0;
    EXT2_PASS_PROGRESS* progress = nullptr;
};

// Pass p at c of m (c = 0 starts the pass, c = m ends it, p = 0 closes an open pass). 1 when
// the user cancelled, else 0. Without a main progress nothing is shown.
std::uint32_t ext2ReportPass(EXT2_PASS_PROGRESS* state, std::uint32_t pass, std::uint32_t current,
                             std::uint32_t maximum);
// The check's progress function: passes 0 to 5 go to ext2ReportPass; a cancel sets
// kCancelRequested in the context's flags and gives 1.
std::uint32_t ext2CheckProgress(EXT2_CHECK_CONTEXT* context, std::uint32_t pass,
                                std::uint32_t current, std::uint32_t maximum);
