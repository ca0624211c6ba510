#pragma once
// Growing and shrinking one volume segment in place, and moving volume blocks inside a segment
// with the FAT, the directory and the volume's first blocks following them.

#include <cstdint>
#include <vector>

class NetW_Segment;
class NWFat;
class PROGRESS;
struct NETWSI_LIMITS;

inline constexpr std::uint32_t kNwResizeNoMemory = 1469;
inline constexpr std::uint32_t kNwBadRelocationMap = 2020;

// map: one entry per volume block, 0 stays, else the block its content goes to; the blocks
// moved get 0. 2020 when a destination is named twice, is occupied by a block that does not
// move, or no pass can move anything.
std::uint32_t RelocateBlocks(NetW_Segment* segment, std::vector<std::uint32_t>& map);
// The used sectors of the segment, one block more for the volume's first segment.
std::uint32_t ShrinkFloor(NetW_Segment* segment);
// Sizes and starts in sectors counted from the LDA start. fat: the volume's FAT to use and to
// hand back (the new one), or none.
std::uint32_t GrowSegment(NetW_Segment* segment, std::uint32_t newSize, std::uint32_t newStart,
                          NWFat** fat);
std::uint32_t ShrinkSegment(NetW_Segment* segment, std::uint32_t newSize, std::uint32_t newStart,
                            NWFat** fat);
// The progress text of a message whose %1 names the segment ("NAME(position)").
void SetSegmentProgressText(PROGRESS& progress, std::uint32_t message, const NetW_Segment* segment);
// Carries out a segment's plan (a mode other than 3); message: a progress text naming the
// segment, or 0.
std::uint32_t ResizeSegment(NetW_Segment* segment, const NETWSI_LIMITS* plan, std::uint32_t message,
                            bool test);
