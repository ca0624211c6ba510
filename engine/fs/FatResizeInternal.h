#pragma once
// What the resize and conversion files share among themselves.

#include <cstdint>

class FAT_FILESYSTEM;
class FAT_BPB_INFO;
class MOVE_MAP;

inline constexpr std::uint32_t kResizeBadInSystemArea = 509;
inline constexpr std::uint32_t kResizeBadChain = 2002;
inline constexpr std::uint32_t kResizeBadRoot = 2004;
inline constexpr std::uint32_t kResizeNoRoom = 2008;
inline constexpr std::uint32_t kResizeStaticRootTooSmall = 2009;
inline constexpr std::uint32_t kResizeBadSharesCluster = 2022;
inline constexpr std::uint32_t kResizeTypeMismatch = 2026;

// Runs the cluster mover over the map with the metadata-change flag set for its duration, so
// that every flush of the moves runs under the marker protocol.
std::uint32_t fatResizeRunMoves(FAT_FILESYSTEM* fs, MOVE_MAP* map);

// Plans moves for every used cluster of first..last into free clusters outside the reserved
// ones (2008 when there is no room; 509 for a bad cluster when badIsFatal).
std::uint32_t fatResizePlanRange(FAT_FILESYSTEM* fs, MOVE_MAP* map, std::uint32_t first,
                                 std::uint32_t last, bool badIsFatal);

inline constexpr std::uint32_t kResizeBadRootCluster = kResizeBadRoot;
// A directory sector reached twice: the tree loops.
inline constexpr std::uint32_t kResizeLoop = 4002;

// The extended-attribute conversion is not built yet.
inline constexpr std::uint32_t kResizeEaNotAvailable = 1;
// True when the root holds "EA DATA. SF".
bool fatResizeHasEaFile(FAT_FILESYSTEM* fs);

// What a piece not built yet answers; the resize goes on without it where it can.
inline constexpr std::uint32_t kResizeNotAvailable = 1;
