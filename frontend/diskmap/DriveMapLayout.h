#pragma once
// The block arithmetic of the disk map, without widgets: how wide each partition's block and
// the gap after it are, and whether they sit inside the extended partition's block.

#include <QRect>
#include <cstdint>
#include <vector>

struct DriveMapEntry {
    std::uint32_t kind = 0; // engine file-system kind; 5 is the extended partition
    bool hasLetter = false;
    std::uint32_t sectors = 0;
    bool logical = false;
};

struct DriveMapPiece {
    // Rectangles in the coordinates of the piece's parent (the container or the extended
    // block).
    QRect block;
    QRect spacer;
    bool hasSpacer = false;
    bool blockInExtended = false;
    bool spacerInExtended = false;
    bool extended = false;
};

class DriveMapLayout {
public:
    // The width and height of the container the blocks of a disk go into; its raised edge of
    // one pixel frames them.
    static std::vector<DriveMapPiece> Compute(int containerWidth, int containerHeight,
                                              const std::vector<DriveMapEntry>& entries);

    static constexpr int kExtendedBorder = 4;
};
