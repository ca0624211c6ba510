#pragma once
// Adding entries to an open NTFS index as a B-tree: the root inside the file record, the other
// nodes index blocks of the index allocation whose use the index bitmap records. A full root
// moves its entries down into a new block; a full block splits around its middle entry, which
// goes up to the parent. Every new block is placed (and the allocation grown) before anything is
// written, so a failed insertion leaves the index as it was.

#include <cstdint>
#include <utility>
#include <vector>

class NTFS_INDEX;

inline constexpr std::uint32_t NTFS_DUPLICATE_KEY = 1528;
inline constexpr std::uint32_t NTFS_NO_SPLIT_POINT = 1514;
inline constexpr std::uint32_t NTFS_NO_ROOM_IN_NODE = 6;

// Adds `key` (one index entry: reference, entry length, key length, flags, key; at most 600
// bytes) to the index. 1528 when an entry with an equal key (names: equal but for case) exists;
// 4 when a new block would lie beyond the index bitmap.
std::uint32_t ntfsBtreeInsert(NTFS_INDEX* index, const std::uint8_t* key);
// What an index change wrote: the bytes each written block held before (stream offset, bytes),
// the index bitmap and root value before, and the allocation's size before it grew.
struct NtfsIndexUndo {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> blocks;
    std::uint32_t blockSize = 0;
    std::vector<std::uint8_t> bitmap;
    bool bitmapWritten = false;
    std::vector<std::uint8_t> rootValue;
    bool rootReplaced = false;
    bool grown = false;
    std::uint64_t clusters = 0, dataSize = 0, allocatedSize = 0, initializedSize = 0;
    // The owner's records' update sequence numbers before.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> ownerSequences;
};

// One entry taken out of a folder's index, with what its removal wrote.
struct NTFS_REMOVED_ENTRY {
    std::uint32_t parent;
    NtfsIndexUndo undo;
};

// Removes the entry whose key equals `key`'s; 504 when there is none. Nothing is written unless
// every changed node has its place; a write that fails puts back what was written before it.
// With `undo`, a caller that must take a done removal back later receives what it wrote.
std::uint32_t ntfsBtreeDelete(NTFS_INDEX* index, const std::uint8_t* key,
                              NtfsIndexUndo* undo = nullptr);
// Puts back what a change wrote (blocks, bitmap, root, then the allocation's size); the index
// is opened again. The first error; every step is tried.
std::uint32_t ntfsBtreeUndo(NTFS_INDEX* index, const NtfsIndexUndo& undo);

// An index entry for a file name value (66 + 2n bytes) of record `number` with `sequence`, into
// `entry` (at least 616 bytes); its length.
std::uint32_t ntfsBuildNameEntry(const std::uint8_t* fileName, std::uint32_t number,
                                 std::uint16_t sequence, std::uint8_t* entry);
