#pragma once
// The assembled boot-code templates (generated into the build tree from the sources beside
// this header).

#include <cstdint>

namespace fatboot {
extern const std::uint8_t kFat16Dos[512];
extern const std::uint8_t kFat16Nt[512];
extern const std::uint8_t kFat32Dos[1536];
extern const std::uint8_t kFat32Nt[1536];
extern const std::uint8_t kNtContinuation[512];
} // namespace fatboot
