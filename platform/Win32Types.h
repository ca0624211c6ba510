#pragma once
// The few Win32 value types that cross the platform layer's interfaces.

#include <cstdint>

struct FILETIME {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};

inline std::uint64_t FileTimeToU64(FILETIME t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}
inline FILETIME U64ToFileTime(std::uint64_t v) {
    return FILETIME{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
}
