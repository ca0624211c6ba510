#pragma once
// Copies one partition record of an image into a new record of another: its values, its
// used-block bitmap and the data of exactly its used blocks, in the source's stream order. The
// source's bitmap and stream sizes are checked against its record before anything is written.
// A failure requests the removal of the target's new record, so an image that is appended to
// keeps its earlier partitions and no half record.

#include "engine/fs/StateMap.h"
#include "imagestore/PartStore.h"

#include <cstdint>

inline constexpr std::uint32_t kCopyNoMemory = 3;
inline constexpr std::uint32_t kCopyCancelled = 7;
inline constexpr std::uint32_t kCopyBadSource = 1802;
inline constexpr std::uint32_t kCopyShortRead = 1811;
inline constexpr std::uint32_t kCopyEmptyRead = 1815;
inline constexpr std::uint32_t kCopyMediumFull = 1817;

// Reads the selected source record's used-block bitmap (`blocks` bits) into `bitmap`: 1802 when
// the stream holds fewer bytes than the bits need, 3 without memory, else the store's code.
std::uint32_t LoadUsedBlockBitmap(PartStore* source, std::uint32_t blocks, STATE_MAP& bitmap);
// Writes the bitmap as the target record's used-block stream; the write's code.
std::uint32_t StoreUsedBlockBitmap(STATE_MAP& bitmap, PartStore* target);
// Copies source partition `number` (from 1) into a new partition record of the target, under a
// progress object of its own; 0, 3, 7 (cancelled), 1802, 1811, 1815 or a store code.
std::uint32_t CopyImagePartition(PartStore* target, PartStore* source, std::uint32_t number);
