#pragma once
// The FAT12 boot sectors for a 1.44 MB floppy that fdbootx and fdboot95 carry.

#include <array>
#include <cstdint>

namespace boottools {

extern const std::array<std::uint8_t, 512> kFdbootxSector;
extern const std::array<std::uint8_t, 512> kFdboot95Sector;

} // namespace boottools
