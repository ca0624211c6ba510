#pragma once
// The on-the-fly shrink of an NTFS volume (metadata only) and its run fix-up passes. The lists
// are cluster ranges in order: the k-th cluster of the old list was copied to the k-th cluster
// of the new list.

#include "engine/fs/ntfs/NtfsAttr.h"

#include <cstdint>
#include <vector>

class NTFS_FILESYSTEM;

using ShrinkRanges = std::vector<NTFS_CLUSTER_RANGE>;

// Shrinks to `newSize` sectors (at most `oldSize`): 0, 4 for a size above the old one, 506
// below the minimum or without room, 1538 no room for $Bitmap, 1547 a run past the end that
// the lists miss, 728 an excluded range left in use. The volume stays open; the caller closes
// it and shortens the partition.
std::uint32_t jtShrinkNtfsOnTheFly(NTFS_FILESYSTEM* volume, std::uint32_t newSize,
                                   std::uint32_t oldSize, const ShrinkRanges* oldRuns,
                                   const ShrinkRanges* newRuns);
// One pass over every in-use base record: with lists, runs past the allocation count are
// re-mapped; without, runs over excluded ranges are moved. 728 when an excluded range stays
// in use.
std::uint32_t ntfsFixAllAttributeRuns(NTFS_FILESYSTEM* volume, const ShrinkRanges* oldRuns,
                                      const ShrinkRanges* newRuns);
std::uint32_t ntfsFixAttributeRuns(NTFS_ATTR* attribute, bool* changed, const ShrinkRanges* oldRuns,
                                   const ShrinkRanges* newRuns);
