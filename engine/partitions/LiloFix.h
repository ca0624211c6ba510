#pragma once
// After an ext2 partition moved, the LILO boot sectors of every disk and every partition still
// name the old sectors of their maps; these functions move those addresses along.

#include "engine/partitions/LiloMap.h"

#include <cstdint>

struct DI;
struct PARTITION_INFO;

inline constexpr std::uint32_t kLiloOutsideExt2 = 35;
inline constexpr std::uint32_t kLiloRoomTooSmall = 10;

// moved already has its new place; oldStart is where it was.
std::uint32_t liloFixAfterMove(PARTITION_INFO* moved, std::uint32_t oldStart,
                               std::uint32_t newStart);
// The LILO boot sector in di's sector 0 (pi null) or in pi's first sector.
std::uint32_t FixLilo(DI* di, PARTITION_INFO* pi, const LILO_MOVE& move);
// The sectors named by up to count addresses, at most room sectors in all.
std::uint32_t ReadLiloSectors(DI* di, std::uint32_t room, std::uint8_t* buffer, std::uint32_t count,
                              const std::uint8_t* addresses, const LILO_MOVE& move);
std::uint32_t WriteLiloSectors(DI* di, std::uint32_t room, const std::uint8_t* buffer,
                               std::uint32_t count, const std::uint8_t* addresses,
                               const LILO_MOVE& move);
