/*
 * Divides a container's width among the partitions of a disk in three steps. The first loop adds
 * up the fixed pixels, letter widths and sectors; the second gives each entry its width, takes
 * back any shortage and lets the extended block grow around its logical pieces. Only then are the
 * container's own pieces placed from left to right, since the extended block's width is not known
 * earlier. An extended entry must come before its logical ones for them to be placed inside it.
 */
#include "frontend/diskmap/DriveMapLayout.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kExtendedKind = 5;
constexpr int kEdge = 1;

int LetterWidth(const DriveMapEntry& e) {
    return e.hasLetter ? 20 : 6;
}

} // namespace

std::vector<DriveMapPiece> DriveMapLayout::Compute(int containerWidth, int containerHeight,
                                                   const std::vector<DriveMapEntry>& entries) {
    const int n = static_cast<int>(entries.size());
    int fixed = 0, letters = 0, blocks = 0, spacers = 0, lastLogical = -1;
    // 64-bit: the sectors of several large partitions add up beyond 32 bits.
    std::uint64_t total = 0;
    for (int j = 0; j < n; ++j) {
        const DriveMapEntry& e = entries[static_cast<std::size_t>(j)];
        if (e.kind == kExtendedKind) {
            // The 8 pixels are the extended block's left and right borders; its sectors are left
            // out because the logical entries bring their own.
            fixed += 8;
            continue;
        }
        letters += LetterWidth(e);
        ++blocks;
        total += e.sectors;
        if (j != n - 1) {
            fixed += 2;
            ++spacers;
        }
        if (e.logical)
            lastLogical = j;
    }
    // With width 300 and two lettered primaries, 300 - 2 - 40 - 2 leaves 256 to share by sectors;
    // the last 2 are the container's edges.
    int avail = containerWidth - fixed - letters - 2;
    int deficit = 0, credits = 0;
    if (avail < 0) {
        deficit = -avail;
        // Each spacer can give up one of its two pixels before the blocks shrink: a deficit of 5
        // with 2 spacers leaves 3.
        credits = std::min(deficit, spacers);
        deficit -= credits;
        avail = 0;
    }

    std::vector<DriveMapPiece> pieces(static_cast<std::size_t>(n));
    const int height = std::max(0, containerHeight - 2 * kEdge);
    int extendedIndex = -1;
    int extendedX = kExtendedBorder;
    int allocated = 0;
    for (int j = 0; j < n; ++j) {
        const DriveMapEntry& e = entries[static_cast<std::size_t>(j)];
        DriveMapPiece& piece = pieces[static_cast<std::size_t>(j)];
        const bool isExtended = e.kind == kExtendedKind;
        int w;
        if (isExtended) {
            w = 8;
        } else {
            if (j == n - 1) {
                // The last entry takes the remainder, so rounding of the earlier shares loses no
                // pixel.
                w = avail - allocated;
            } else if (total == 0) {
                // Every counted entry is empty: no share to hand out.
                w = 0;
            } else {
                // Rounded share sectors / total * avail, exactly.
                const std::uint64_t scaled =
                    2 * std::uint64_t{e.sectors} * static_cast<std::uint64_t>(avail) + total;
                // For 1000 of 4000 sectors and 256 pixels this is (512000 + 4000) / 8000 = 64;
                // adding total rounds to nearest.
                w = static_cast<int>(scaled / (2 * total));
            }
            allocated += w;
            w += LetterWidth(e);
        }
        if (deficit > 0) {
            // A deficit of 5 over 3 blocks takes 5 / 3 + 1 = 2 here and leaves 3 for the others.
            const int h = blocks > 0 ? deficit / blocks + 1 : deficit;
            deficit -= h;
            w -= h;
        }
        w = std::max(w, 1);
        int sw = 2;
        if (credits > 0) {
            --credits;
            sw = 1;
        }
        const bool intoExtended = e.logical && extendedIndex >= 0;
        piece.extended = isExtended;
        DriveMapPiece* ext =
            extendedIndex >= 0 ? &pieces[static_cast<std::size_t>(extendedIndex)] : nullptr;
        if (intoExtended) {
            piece.blockInExtended = true;
            piece.block = QRect(extendedX, kExtendedBorder, w, 0);
            extendedX += w;
            ext->block.setWidth(ext->block.width() + w);
        } else {
            piece.block = QRect(0, kEdge, w, height);
            if (isExtended)
                extendedIndex = j;
        }
        if (j != n - 1 && !isExtended) {
            piece.hasSpacer = true;
            // The gap after the last logical entry belongs to the container, where it separates
            // the extended block from what follows.
            if (intoExtended && j != lastLogical) {
                piece.spacerInExtended = true;
                piece.spacer = QRect(extendedX, kExtendedBorder, sw, 0);
                extendedX += sw;
                ext->block.setWidth(ext->block.width() + sw);
            } else {
                // The container's pieces are placed after the extended block has grown.
                piece.spacer = QRect(0, kEdge, sw, height);
            }
        }
        --blocks;
    }

    // Place the container's pieces left to right now that the extended block's width is known.
    int x = kEdge;
    for (DriveMapPiece& piece : pieces) {
        if (!piece.blockInExtended) {
            piece.block.moveLeft(x);
            x += piece.block.width();
        }
        if (piece.hasSpacer && !piece.spacerInExtended) {
            piece.spacer.moveLeft(x);
            x += piece.spacer.width();
        }
    }
    if (extendedIndex >= 0) {
        // Inner pieces were created with height 0; a container 100 high gives blocks of 98 and
        // inner pieces of 90.
        const int innerHeight =
            std::max(0, pieces[static_cast<std::size_t>(extendedIndex)].block.height() -
                            2 * kExtendedBorder);
        for (DriveMapPiece& piece : pieces) {
            if (piece.blockInExtended)
                piece.block.setHeight(innerHeight);
            if (piece.spacerInExtended)
                piece.spacer.setHeight(innerHeight);
        }
    }
    return pieces;
}
