// A new ext2 file system made in the library's memory, and the set-up steps that complete it
// before UnInit writes it.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/ext2/Ext2CheckProblems.h"
#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/fs/ext2/Ext2IoManager.h"

#include <cstring>

namespace {

// Blocks written per call when inode tables are zeroed; the zero buffer is this many blocks long.
constexpr std::uint32_t kZeroStride = 8;
constexpr ext2_ino_t kRootInode = EXT2_ROOT_INO;
constexpr int kLostFoundBlocks = 12;
constexpr char kLostFound[] = "lost+found";

} // namespace

// An open file system is closed first, and a failure there ends the call. The registration must
// precede ext2fs_initialize, which opens the device by the channel name through the I/O manager.
std::uint32_t EXT2_FILESYSTEM::Create(std::uint32_t blockSize) {
    if (IsOpen())
        if (std::uint32_t r = UnInit())
            return r;
    ext2IoRegister(this);
    char name[9];
    ext2IoChannelName(this, name);

    // The size is rounded down to a power of two of at least 1024: 4096 gives log 2 and 4096
    // bytes, 3000 gives log 1 and 2048 bytes, and 0 gives 1024.
    const std::uint32_t log = ext2IntLog2((blockSize == 0 ? 1024 : blockSize) / 1024);
    const std::uint32_t bytes = 1024u << log; // the PI's sectors per block follow
    ext2_super_block param;
    std::memset(&param, 0, sizeof param);
    const std::uint64_t sectors = pi_ != nullptr ? pi_->NumSects : 0;
    // Sectors of 512 bytes are turned into whole blocks and a remainder is dropped: 1,000,003
    // sectors in blocks of 4096 give 125,000 blocks, of which a twentieth, 6,250, is reserved
    // below.
    param.s_blocks_count = static_cast<std::uint32_t>(sectors / (bytes / 512));
    param.s_log_block_size = log;
    param.s_log_cluster_size = log;
    param.s_r_blocks_count = param.s_blocks_count / 20;

    const errcode_t r = ext2fs_initialize(name, 0, &param, ext2IoManager(), &fs_);
    return Opened(r, kOpen | kCreated);
}

// The set-up steps below call this first, in whatever order they run. A location of 0 means not
// placed yet, so groups already complete are skipped and repeated calls allocate nothing new.
errcode_t ext2PlaceGroupTables(ext2_filsys fs) {
    for (dgrp_t g = 0; g < fs->group_desc_count; ++g) {
        if (ext2fs_block_bitmap_loc(fs, g) != 0 && ext2fs_inode_bitmap_loc(fs, g) != 0 &&
            ext2fs_inode_table_loc(fs, g) != 0)
            continue;
        if (errcode_t r = ext2fs_allocate_group_table(fs, g, fs->block_map))
            return r;
        ext2fs_group_desc_csum_set(fs, g);
    }
    ext2fs_mark_super_dirty(fs);
    ext2fs_mark_bb_dirty(fs);
    return 0;
}

// Has to run before the other steps, because they place the group tables: bad blocks must be
// marked in block_map by then so that the allocation avoids them. A null argument counts as
// success with nothing done.
errcode_t ext2SetupBadBlocks(ext2_filsys fs, ext2_badblocks_list list) {
    if (fs == nullptr || list == nullptr)
        return 0;
    const blk_t first = fs->super->s_first_data_block;
    const blk_t d = fs->desc_blocks;
    // Covers the primary super block, the descriptor blocks and one block more; with first 1 and
    // one descriptor block that is 1 to 3. A bad block here fails the call before anything is
    // changed.
    for (blk_t b = first; b <= first + d + 1; ++b)
        if (ext2fs_badblocks_list_test(list, b))
            return kExt2MiscLibraryError;
    // Bad blocks where a backup super block or descriptors would be were counted as used.
    for (dgrp_t g = 1; g < fs->group_desc_count; ++g) {
        const blk_t base = first + g * fs->super->s_blocks_per_group;
        for (blk_t b = base; b <= base + d; ++b) {
            if (!ext2fs_badblocks_list_test(list, b))
                continue;
            const dgrp_t holder = ext2fs_group_of_blk2(fs, b);
            ext2fs_bg_free_blocks_count_set(fs, holder,
                                            ext2fs_bg_free_blocks_count(fs, holder) + 1);
            ++fs->super->s_free_blocks_count;
        }
    }
    ext2_badblocks_iterate it = nullptr;
    if (errcode_t r = ext2fs_badblocks_list_iterate_begin(list, &it)) {
        if (it != nullptr)
            ext2fs_badblocks_list_iterate_end(it);
        return r;
    }
    // List entries beyond the end of the file system have no bit in the map and are passed over.
    for (blk_t b = 0; ext2fs_badblocks_list_iterate(it, &b);)
        if (b < ext2fs_blocks_count(fs->super))
            ext2fs_mark_block_bitmap2(fs->block_map, b);
    ext2fs_badblocks_list_iterate_end(it);
    return ext2PlaceGroupTables(fs);
}

errcode_t ext2ZeroInodeTables(ext2_filsys fs, PROGRESS* progress) {
    if (fs == nullptr)
        return 0;
    if (errcode_t r = ext2PlaceGroupTables(fs))
        return r;
    char* buffer = nullptr;
    if (errcode_t r = ext2GetMem(kZeroStride * fs->blocksize, &buffer))
        return r;
    std::memset(buffer, 0, kZeroStride * fs->blocksize);
    errcode_t result = 0;
    const dgrp_t groups = fs->group_desc_count;
    // Errors and cancelling end both loops through result, so the buffer is freed at a single
    // place. Cancelling is noticed between groups.
    for (dgrp_t g = 0; g < groups && result == 0; ++g) {
        if (progress != nullptr && progress->SetPercent(static_cast<std::uint32_t>(
                                       g * 100u / groups)) == PROGRESS_CANCELLED) {
            result = EXT2_ET_CANCEL_REQUESTED;
            break;
        }
        blk64_t at = ext2fs_inode_table_loc(fs, g);
        // Writes full strides and then the rest: 20 inode blocks go out as 8, 8 and 4.
        for (std::uint32_t left = fs->inode_blocks_per_group; left > 0 && result == 0;) {
            const std::uint32_t n = left < kZeroStride ? left : kZeroStride;
            result = io_channel_write_blk64(fs->io, at, static_cast<int>(n), buffer);
            at += n;
            left -= n;
        }
    }
    ext2FreeMem(&buffer);
    return result;
}

errcode_t ext2CreateLostFound(ext2_filsys fs) {
    if (fs == nullptr)
        return 0;
    if (errcode_t r = ext2PlaceGroupTables(fs))
        return r;
    // The root folder is made only if its inode is still free, with itself as parent. It must
    // exist before lost+found can be linked into it.
    if (!ext2fs_test_inode_bitmap2(fs->inode_map, kRootInode))
        if (errcode_t r = ext2fs_mkdir(fs, kRootInode, kRootInode, nullptr))
            return r;
    if (errcode_t r = ext2fs_mkdir(fs, kRootInode, 0, kLostFound))
        return r;
    // ext2fs_mkdir chose the inode itself and doesn't return it, so it is looked up by name; the
    // length leaves out the terminator.
    ext2_ino_t ino = 0;
    if (errcode_t r =
            ext2fs_lookup(fs, kRootInode, kLostFound, sizeof kLostFound - 1, nullptr, &ino))
        return r;
    // Starts at 1 because the new folder already has its first block, so 11 expansions give 12.
    for (int i = 1; i < kLostFoundBlocks; ++i)
        if (errcode_t r = ext2fs_expand_dir(fs, ino))
            return r;
    return 0;
}

errcode_t ext2CreateBadBlockInode(ext2_filsys fs, ext2_badblocks_list list) {
    if (fs == nullptr)
        return 0;
    if (errcode_t r = ext2PlaceGroupTables(fs))
        return r;
    ext2fs_mark_inode_bitmap2(fs->inode_map, EXT2_BAD_INO);
    // Marking the bitmap doesn't change the free counts, so group and super block are adjusted by
    // hand. A second call would subtract again.
    ext2fs_bg_free_inodes_count_set(fs, 0, ext2fs_bg_free_inodes_count(fs, 0) - 1);
    --fs->super->s_free_inodes_count;
    ext2fs_mark_ib_dirty(fs);
    return ext2fs_update_bb_inode(fs, list);
}

void ext2ReserveInodes(ext2_filsys fs) {
    if (fs == nullptr || ext2PlaceGroupTables(fs) != 0)
        return;
    const ext2_ino_t firstOrdinary =
        fs->super->s_rev_level != EXT2_GOOD_OLD_REV ? fs->super->s_first_ino : 11;
    // Inodes 1 and 2 are left to the bad block and root folder steps. With 11 as the first
    // ordinary inode, 3 to 10 are taken and the counts drop by eight, so this must run once per
    // file system.
    for (ext2_ino_t i = 3; i < firstOrdinary && i <= fs->super->s_inodes_count; ++i) {
        ext2fs_mark_inode_bitmap2(fs->inode_map, i);
        const dgrp_t g = ext2fs_group_of_ino(fs, i);
        ext2fs_bg_free_inodes_count_set(fs, g, ext2fs_bg_free_inodes_count(fs, g) - 1);
        --fs->super->s_free_inodes_count;
    }
    ext2fs_mark_ib_dirty(fs);
}
