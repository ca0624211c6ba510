#pragma once
// Little-endian field access for FAT on-disk structures, and the values that every FAT piece of
// the engine shares.

#include "engine/disk/LittleEndian.h"

#include <cstdint>
#include <cstring>

namespace fat {

inline std::uint16_t Get16(const std::uint8_t* p) {
    return LeGet16(p);
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return LeGet32(p);
}
inline void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    LePut32(p, v);
}

inline constexpr std::uint32_t kSector = 512;

// FAT types as the records hold them.
inline constexpr std::uint8_t kFat12 = 1;
inline constexpr std::uint8_t kFat16 = 2;
inline constexpr std::uint8_t kFat32 = 3;

// Entry values as the engine sees them (markers with their top four bits set).
inline constexpr std::uint32_t kFree = 0;
inline constexpr std::uint32_t kBad = 0xFFFFFFF7u;
inline constexpr std::uint32_t kBad32 = 0x0FFFFFF7u;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFF8u;
inline constexpr std::uint32_t kEndOfChainOnDisk = 0x0FFFFFFFu;

inline bool IsBad(std::uint32_t v) {
    return v == kBad || v == kBad32;
}
// A real link: non-zero and below the bad-cluster marker.
inline bool IsLink(std::uint32_t v) {
    return v != 0 && v < kBad32;
}
inline bool IsEndOfChain(std::uint32_t v) {
    return v >= kEndOfChain || (v >= 0x0FFFFFF8u && v <= 0x0FFFFFFFu);
}

// Result codes of the FAT code.
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kNoMemory = 3;
inline constexpr std::uint32_t kBadArgument = 4;
inline constexpr std::uint32_t kBadType = 35;
inline constexpr std::uint32_t kBadBootSector = 102;
inline constexpr std::uint32_t kBadFsVersion = 510;
inline constexpr std::uint32_t kNoBuffer = 1806;

} // namespace fat
