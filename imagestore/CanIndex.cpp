/*
 * Keeps two non-decreasing tables that relate frame numbers to logical positions and to segments.
 * index[i] holds where slot i of perSlot frames ends, and segments[k] holds the first frame after
 * segment k. Recording one end pulls neighbouring entries into order, and Normalise does so for
 * whole tables before adding the known totals.
 */
#include "imagestore/CanIndex.h"

#include <algorithm>
#include <iterator>

namespace imagestore {

void CanIndex::Reset() {
    perSlot = 1;
    std::fill(std::begin(index), std::end(index), 0);
    std::fill(std::begin(segments), std::end(segments), 0);
}

void CanIndex::RecordFrameEnd(std::uint32_t frame, std::uint64_t end) {
    // perSlot is kept a power of two between 1 and 2^31 (a loaded value is checked), so the
    // doubling ends: frame / 2^22 is below 1024 for every 32-bit frame number.
    while (frame / perSlot >= kIndexEntries) {
        // A slot of double width ends where the second of its two old slots ended, and the vacated
        // upper half repeats the last known end. For frame 1024 at perSlot 1, perSlot becomes 2
        // and the frame falls in slot 512.
        perSlot *= 2;
        for (std::uint32_t j = 0; j < kIndexEntries / 2; ++j)
            index[j] = index[2 * j + 1];
        for (std::uint32_t j = kIndexEntries / 2; j < kIndexEntries; ++j)
            index[j] = index[kIndexEntries / 2 - 1];
    }
    std::uint32_t i = frame / perSlot;
    if (frame % perSlot == perSlot - 1 || index[i] < end) {
        for (std::uint32_t j = i; j < kIndexEntries && index[j] < end; ++j)
            index[j] = end;
    } else {
        for (std::uint32_t j = i; j-- > 0 && index[j] > end;)
            index[j] = end;
    }
}

void CanIndex::RecordSegmentEnd(std::uint32_t segment, std::uint32_t frame) {
    if (segment >= kSegmentEntries)
        return;
    segments[segment] = frame;
    for (std::uint32_t j = segment + 1; j < kSegmentEntries && segments[j] < frame; ++j)
        segments[j] = frame;
    for (std::uint32_t j = segment; j-- > 0 && segments[j] > frame;)
        segments[j] = frame;
}

std::uint32_t CanIndex::SegmentOfFrame(std::uint32_t frame) const {
    if (frame < segments[0] || frame >= segments[kSegmentEntries - 1])
        return 0;
    // The first entry above the frame names its segment: with entries 10, 25, 25 and so on, frame
    // 12 gives 1.
    auto it = std::upper_bound(std::begin(segments), std::end(segments), frame);
    return static_cast<std::uint32_t>(it - std::begin(segments));
}

void CanIndex::Normalise(std::uint32_t segmentCount, std::uint32_t frameCount,
                         std::uint64_t length) {
    for (std::uint32_t j = 1; j < kSegmentEntries; ++j)
        segments[j] = std::max(segments[j], segments[j - 1]);
    for (std::uint32_t j = 1; j < kIndexEntries; ++j)
        index[j] = std::max(index[j], index[j - 1]);
    // A count of zero is skipped, as count - 1 would wrap.
    if (segmentCount > 0)
        RecordSegmentEnd(segmentCount - 1, frameCount);
    if (frameCount > 0)
        RecordFrameEnd(frameCount - 1, length);
}

} // namespace imagestore
