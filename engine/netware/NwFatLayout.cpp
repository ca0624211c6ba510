// NwFatLayout.cpp --- where the blocks of each FAT copy belong: groups of 512 >> shift blocks,
// alternating between the copies from each segment's first block, as many as the volume's
// blocks so far need.

#include "engine/netware/NetwSegment.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwVolume.h"

#include <algorithm>

// Works out where FAT blocks belong, and tests single blocks against that layout or against the
// chains as they stand. walkPositions steps through one copy's positions and hands those from
// first to last to a visitor; walkFatPositions feeds it the volume's spans and working range, and
// the count and the highest position are visitors on top of that. isPosition answers for one block
// by arithmetic instead. The described count runs on across segments: with shift 3 a FAT block
// describes 512 blocks, so a first segment of 1000 takes two and leaves 24 entries for the next.
std::uint32_t NWFat::walkPositions(const std::vector<NwSegmentSpan>& spans, std::uint32_t shift,
                                   std::uint32_t copy, std::uint32_t first, std::uint32_t last,
                                   Visit visit, void* context) {
    const std::uint64_t e = 64u << shift;
    const std::uint32_t g = 512u >> shift;
    std::uint32_t previous = 0, index = 0;
    std::uint64_t blocks = 0, described = 0;
    std::uint32_t result = 0;
    bool any = false;
    auto inRange = [&](std::uint64_t b) { return b >= first && b <= last; };
    for (const NwSegmentSpan& s : spans) {
        std::uint64_t d = std::uint64_t{copy == 1 ? g : 0u} + s.first;
        blocks += s.blocks;
        while (described < blocks) {
            if (d > 0xFFFFFFFEu)
                return result; // positions past any block number: the spans cannot be real
            if (inRange(d)) {
                result = visit(previous, static_cast<std::uint32_t>(d), index, context);
                if (result != 0)
                    return result;
            }
            std::uint64_t next = d + 1;
            // Measured from the segment's first block, so either copy jumps over the other's
            // group: with g 64 and first 0, copy 0 goes from 63 to 128 and copy 1 from 127 to 192.
            if ((next - s.first) % g == 0)
                next += g;
            // Positions outside first..last count too, so index stays the block's place in the
            // whole FAT.
            ++index;
            previous = static_cast<std::uint32_t>(d);
            any = true;
            d = next;
            described += e;
        }
    }
    // A closing call with 0xFFFFFFFF as the position marks the end of the copy. It comes when the
    // last position lies in range, so visitors have to screen that value out.
    if (any && inRange(previous))
        return visit(previous, 0xFFFFFFFFu, index, context);
    return result;
}

bool NWFat::isPosition(const std::vector<NwSegmentSpan>& spans, std::uint32_t shift,
                       std::uint32_t copy, std::uint32_t block) {
    const std::uint64_t e = 64u << shift;
    const std::uint64_t g = 512u >> shift;
    std::uint64_t blocks = 0, described = 0;
    for (const NwSegmentSpan& s : spans) {
        blocks += s.blocks;
        // The positions this segment adds: blocks not yet described, divided by e and rounded up.
        // 100000 blocks at e 512 give 196.
        const std::uint64_t h = described < blocks ? (blocks - described + e - 1) / e : 0;
        described += h * e;
        // Relies on the spans being in ascending order: a block below this one cannot lie in a
        // later one.
        if (block < s.first)
            return false;
        if (block >= std::uint64_t{s.first} + s.blocks)
            continue;
        if (h == 0)
            return false;
        const std::uint64_t l = s.first + (copy == 1 ? g : 0);
        if (block < l)
            return false;
        const std::uint64_t offset = block - l;
        const std::uint64_t group = offset / (2 * g);
        const std::uint64_t within = offset % (2 * g);
        // With h 196 and g 64 there are four groups and the last has a tail of 4. For copy 0 from
        // block 0, block 386 is group 3, within 2, and so a position; 390 has within 6 and is not.
        const std::uint64_t groups = (h + g - 1) / g;
        if (within >= g || group >= groups)
            return false;
        const std::uint64_t tail = h % g;
        return group + 1 < groups || tail == 0 || within < tail;
    }
    return false;
}

std::vector<NwSegmentSpan> NWFat::spansWith(int segment, std::uint32_t first,
                                            std::uint32_t blocks) const {
    std::vector<NwSegmentSpan> out = spans();
    // A negative or too large segment leaves the spans as they are. Otherwise the layout is worked
    // out as if that segment already had the new size, with the volume unchanged.
    if (segment >= 0 && static_cast<std::size_t>(segment) < out.size())
        out[static_cast<std::size_t>(segment)] = {first, blocks};
    return out;
}

std::uint32_t NWFat::walkFatPositions(std::uint32_t copy, Visit visit, void* context,
                                      int overrideSegment, std::uint32_t overrideFirst,
                                      std::uint32_t overrideBlocks) const {
    return walkPositions(spansWith(overrideSegment, overrideFirst, overrideBlocks), shift_, copy,
                         first_, last_, visit, context);
}

std::uint32_t NWFat::countFatPositions() const {
    std::uint32_t n = 0;
    walkFatPositions(
        isMirroredOnly() ? 1 : 0,
        [](std::uint32_t, std::uint32_t p, std::uint32_t, void* c) -> std::uint32_t {
            if (p != 0xFFFFFFFFu)
                ++*static_cast<std::uint32_t*>(c);
            return 0;
        },
        &n);
    return n;
}

bool NWFat::isFatPosition(std::uint32_t copy, std::uint32_t block) const {
    return isPosition(spans(), shift_, copy, block);
}

std::uint32_t NWFat::highestFatPosition(int segment, std::uint32_t first,
                                        std::uint32_t blocks) const {
    // Stays 0 when no position lies in the working range.
    std::uint32_t highest = 0;
    auto keep = [](std::uint32_t, std::uint32_t p, std::uint32_t, void* c) -> std::uint32_t {
        auto* h = static_cast<std::uint32_t*>(c);
        if (p != 0xFFFFFFFFu)
            *h = std::max(*h, p);
        return 0;
    };
    walkFatPositions(0, keep, &highest, segment, first, blocks);
    walkFatPositions(isPrimaryOnly() ? 0 : 1, keep, &highest, segment, first, blocks);
    return highest;
}

// Follows the links as they are now, not the layout. The limit of fatBlocks_ steps ends the walk
// even if a chain loops.
bool NWFat::isFatChainBlock(std::uint32_t block) const {
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        if ((copy == 0 && isMirroredOnly()) || (copy == 1 && isPrimaryOnly()))
            continue;
        std::uint32_t b = copy == 0 ? vol_->getPrimaryFatBlock() : vol_->getMirrorFatBlock();
        for (std::uint32_t k = 0; k < fatBlocks_ && b < entries_; ++k, b = getLink(b))
            if (b == block)
                return true;
    }
    return false;
}
