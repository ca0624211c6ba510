#pragma once
// The container's position index (where every s-th frame begins, s doubling so that 1024
// entries always suffice) and its segment table (the first frame after each segment).

#include "imagestore/CanFormat.h"

#include <cstdint>

namespace imagestore {

class CanIndex {
public:
    CanIndex() { Reset(); }
    void Reset();

    // Frame f ends at logical position p.
    void RecordFrameEnd(std::uint32_t frame, std::uint64_t end);
    // Segment k ends before frame n.
    void RecordSegmentEnd(std::uint32_t segment, std::uint32_t frame);
    // The segment that holds frame f (0 when the table does not know it).
    std::uint32_t SegmentOfFrame(std::uint32_t frame) const;
    // Raises entries below their predecessors, then records the known totals.
    void Normalise(std::uint32_t segmentCount, std::uint32_t frameCount, std::uint64_t length);

    std::uint32_t perSlot = 1;
    std::uint64_t index[kIndexEntries];
    std::uint32_t segments[kSegmentEntries];
};

} // namespace imagestore
