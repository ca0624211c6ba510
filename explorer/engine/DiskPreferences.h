#pragma once
// The explorer build's use of the engine preferences: each disk's preference bit becomes the
// disk record's flag 0x10, and the operation flags of the partitions follow.

#include <cstdint>

inline constexpr std::uint32_t kDiskFlag10 = 0x10;

// Recomputes the operation flags of every partition of every disk; 0.
std::uint32_t enResetLegalOps();
// Value 1 sets flag 0x10 of disk number disk, 0 clears it, others leave it; 4 for no such disk.
// A non-zero value recomputes the operation flags.
std::uint32_t SetDiskFlag10(std::uint32_t disk, std::uint32_t value);
// Reads the preferences (flag 0x20 and 8 set, 4 cleared) and applies each disk's bit.
std::uint32_t ApplyDiskPreferences();
