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
