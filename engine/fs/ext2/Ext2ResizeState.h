#pragma once
// The state of one ext2 resize (one at a time, process-wide while it runs): the old and new
// library handles, the bitmaps that say which blocks are reserved and which must move, the
// old-to-new maps, and the block allocator used when no caller moved the blocks beforehand.

#include "engine/fs/ext2/Ext2ExtentTable.h"
#include "engine/fs/ext2/Ext2PassProgress.h"

#include <cstdint>
#include <ext2fs/ext2fs.h>

// (pass, current, maximum) -> 0 to go on, or the library's cancel code.
using EXT2_RESIZE_PROGRESS = errcode_t (*)(int pass, unsigned long current, unsigned long maximum);

struct EXT2_RESIZE {
    ext2_filsys oldFs = nullptr;
    ext2_filsys newFs = nullptr;
    ext2fs_block_bitmap reserved = nullptr;
    ext2fs_block_bitmap toMove = nullptr;
    EXT2_EXTENT_TABLE blockMap;
    EXT2_EXTENT_TABLE inodeMap;
    char* tableBuffer = nullptr;
    blk64_t nextCandidate = 0;
    int allocatorPass = 0;
    EXT2_RESIZE_PROGRESS progress = nullptr;
};

// The resize's pass progress (text base 317); its main progress is set while a resize runs.
EXT2_PASS_PROGRESS& ext2ResizePassProgress();

// The resize's progress function: passes 0 to 5 through ext2ReportPass on the resize's state;
// others are ignored. A user cancel gives the library's cancel code.
errcode_t ext2ResizeProgress(int pass, unsigned long current, unsigned long maximum);
// The per-group callback of a library inode scan: flushes and reports pass 3 at group + 1 of
// the group count. 0 for the scan's end (group all ones) or without a progress function.
errcode_t ext2ScanProgress(ext2_filsys fs, ext2_inode_scan scan, dgrp_t group, void* state);

// The copy path's allocator: first the blocks that neither file system uses nor the reserved
// map holds, then (second pass) also blocks only the old one uses; 0 when none is left.
void ext2InitBlockAllocator(EXT2_RESIZE* rfs);
blk64_t ext2GetNewBlock(EXT2_RESIZE* rfs);

// The resize proper: gives the file system behind the old handle newBlocks blocks (a remainder
// too small for a group is dropped). On success the new geometry is on disk, the old handle is
// freed and 0 returned; on failure the old handle stays open and a library or engine code comes
// back (28: too few inodes; 4: a block that must move has no usable place in the caller's runs).
// While the I/O manager redirects, blocks that must move take the numbers the runs give them;
// otherwise the copy path finds places and copies the data. The redirection ends once every
// reference is rewritten, so the new tables reach their true places. The handle must come from
// an open: the library cannot duplicate one made in memory and not yet written.
errcode_t ext2ResizeFileSystem(ext2_filsys fs, std::uint32_t newBlocks,
                               EXT2_RESIZE_PROGRESS progress);

struct PARTITION_INFO;
// Resizes the partition's ext2 file system to newSectors and its table entry with it: a grow
// changes the entry first, a shrink only after the file system has shrunk. Engine codes.
std::uint32_t ext2ResizePartition(PARTITION_INFO* pi, std::uint32_t newSectors);
