#pragma once
// Adding entries to an open NTFS index as a B-tree: the root inside the file record, the other
// nodes index blocks of the index allocation whose use the index bitmap records. A full root
// moves its entries down into a new block; a full block splits around its middle entry, which
// goes up to the parent. Every new block is placed (and the allocation grown) before anything is
// written, so a failed insertion leaves the index as it was.

#include <cstdint>

class NTFS_INDEX;

inline constexpr std::uint32_t NTFS_DUPLICATE_KEY = 1528;
inline constexpr std::uint32_t NTFS_NO_SPLIT_POINT = 1514;
inline constexpr std::uint32_t NTFS_NO_ROOM_IN_NODE = 6;

// Adds `key` (one index entry: reference, entry length, key length, flags, key; at most 600
// bytes) to the index. 1528 when an entry with an equal key (names: equal but for case) exists;
// 4 when a new block would lie beyond the index bitmap.
std::uint32_t ntfsBtreeInsert(NTFS_INDEX* index, const std::uint8_t* key);
// Removes the entry whose key equals `key`'s; 504 when there is none.
std::uint32_t ntfsBtreeDelete(NTFS_INDEX* index, const std::uint8_t* key);

// An index entry for a file name value (66 + 2n bytes) of record `number` with `sequence`, into
// `entry` (at least 616 bytes); its length.
std::uint32_t ntfsBuildNameEntry(const std::uint8_t* fileName, std::uint32_t number,
                                 std::uint16_t sequence, std::uint8_t* entry);
