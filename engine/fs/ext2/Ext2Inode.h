#pragma once
// What the engine reads of ext2 inodes and directory entries, as functions over the library's
// records so that tests need no volume.

#include <cstdint>
#include <ext2fs/ext2fs.h>

// The engine attribute word: the 16-bit mode in the high half, 0x100 always, 0x10 for a folder,
// 0x01 (read-only) without any write bit, 0x1000 for owner user 0, 0x2000 for owner group 0.
std::uint32_t ext2InodeAttributes(const ext2_inode& inode);
// 1851 when the name (the low byte of the name-length field) does not fit the record, else 0.
std::uint32_t ext2DirEntryCheck(std::uint32_t nameLength, std::uint32_t recordLength);
