/*
 * Holds the one process-wide progress state of a resize, turns the library's progress callbacks
 * into reports on it, and hands out free blocks for the copy path. The allocator keeps its
 * position and pass in the EXT2_RESIZE between calls, so ext2InitBlockAllocator must run before
 * the first ext2GetNewBlock.
 */
#include "engine/fs/ext2/Ext2ResizeState.h"

#include <limits>

EXT2_PASS_PROGRESS& ext2ResizePassProgress() {
    static EXT2_PASS_PROGRESS state;
    return state;
}

errcode_t ext2ResizeProgress(int pass, unsigned long current, unsigned long maximum) {
    if (pass < 0 || pass > 5)
        return 0;
    // Where unsigned long has 64 bits a plain cast would wrap, and 0x100000001 would be reported
    // as 1.
    const auto clip = [](unsigned long v) {
        return static_cast<std::uint32_t>(v > std::numeric_limits<std::uint32_t>::max()
                                              ? std::numeric_limits<std::uint32_t>::max()
                                              : v);
    };
    return ext2ReportPass(&ext2ResizePassProgress(), static_cast<std::uint32_t>(pass),
                          clip(current), clip(maximum)) != 0
               ? EXT2_ET_CANCEL_REQUESTED
               : 0;
}

errcode_t ext2ScanProgress(ext2_filsys fs, ext2_inode_scan, dgrp_t group, void* state) {
    auto* rfs = static_cast<EXT2_RESIZE*>(state);
    if (group == static_cast<dgrp_t>(-1) || rfs == nullptr || rfs->progress == nullptr)
        return 0;
    io_channel_flush(fs->io);
    return rfs->progress(3, group + 1, fs->group_desc_count);
}

void ext2InitBlockAllocator(EXT2_RESIZE* rfs) {
    rfs->allocatorPass = 1;
    rfs->nextCandidate = rfs->newFs->super->s_first_data_block;
}

blk64_t ext2GetNewBlock(EXT2_RESIZE* rfs) {
    ext2_filsys o = rfs->oldFs;
    ext2_filsys n = rfs->newFs;
    // Bounded: each pass walks the new file system's blocks once.
    for (;;) {
        if (rfs->nextCandidate >= ext2fs_blocks_count(n->super)) {
            if (rfs->allocatorPass == 2)
                return 0;
            // The second pass starts over and no longer asks the old file system's map.
            rfs->allocatorPass = 2;
            rfs->nextCandidate = n->super->s_first_data_block;
            continue;
        }
        const blk64_t b = rfs->nextCandidate;
        if (ext2fs_test_block_bitmap2(n->block_map, b) ||
            (rfs->reserved != nullptr && ext2fs_test_block_bitmap2(rfs->reserved, b)) ||
            (rfs->allocatorPass == 1 && b < ext2fs_blocks_count(o->super) &&
             ext2fs_test_block_bitmap2(o->block_map, b))) {
            ++rfs->nextCandidate;
            continue;
        }
        // The block is neither marked nor stepped over: until the caller sets it in the new block
        // map or the reserved map, the next call returns it again.
        return b;
    }
}
