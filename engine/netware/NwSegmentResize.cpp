// NwSegmentResize.cpp --- growing and shrinking one volume segment in place.

#include "engine/netware/NwSegmentResize.h"

#include "engine/netware/NetwSegment.h"

std::uint32_t ShrinkFloor(NetW_Segment* segment) {
    const std::uint32_t used = segment->GetUsedSectors();
    return segment->position() == 0 ? used + segment->getSectorsPerBlock() : used;
}
