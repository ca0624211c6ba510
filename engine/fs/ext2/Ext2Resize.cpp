// The ext2 resize proper: a duplicate handle takes the new geometry, blocks and inodes that no
// longer fit get new numbers, references follow, and the new handle's close writes the result.

#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/fs/ext2/Ext2IoManager.h"
#include "engine/fs/ext2/Ext2ResizeState.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Given when the used inodes outnumber the new inode count, or when a block or inode that must
// move finds no free number.
constexpr errcode_t kNoRoom = 28;
// Given when the caller's runs send a block to a place that the new file system cannot use.
constexpr errcode_t kBadRuns = 4;

// Frees what a resize holds, whichever way it ends.
class ResizeHolder {
public:
    ResizeHolder() = default;
    // newFs is freed rather than closed, so an abandoned resize does not write the new superblock,
    // descriptors and bitmaps. After a success the pointer is already null and this step is
    // skipped.
    ~ResizeHolder() {
        if (rfs.reserved != nullptr)
            ext2fs_free_block_bitmap(rfs.reserved);
        if (rfs.toMove != nullptr)
            ext2fs_free_block_bitmap(rfs.toMove);
        rfs.blockMap.Free();
        rfs.inodeMap.Free();
        ext2FreeMem(&rfs.tableBuffer);
        if (rfs.newFs != nullptr)
            ext2fs_free(rfs.newFs);
        if (badBlocks != nullptr)
            ext2fs_badblocks_list_free(badBlocks);
    }
    ResizeHolder(const ResizeHolder&) = delete;
    ResizeHolder& operator=(const ResizeHolder&) = delete;

    EXT2_RESIZE rfs;
    // Read only when shrinking; while it is null, IsBad answers no and DropBadBlocksPastEnd does
    // nothing.
    ext2_badblocks_list badBlocks = nullptr;
};

// A nonzero answer from the callback is passed up as an error code and ends the resize; without a
// callback the answer is 0.
errcode_t Report(EXT2_RESIZE* rfs, int pass, unsigned long current, unsigned long maximum) {
    return rfs->progress != nullptr ? rfs->progress(pass, current, maximum) : 0;
}

// Rounds the quotient up; b must not be 0, which AdjustSuperblock checks before its first use.
std::uint64_t Ceil(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

// Blocks in group g: the remainder for a short last group, else a whole group.
std::uint64_t GroupBlocks(ext2_filsys fs, dgrp_t g) {
    const std::uint64_t bpg = fs->super->s_blocks_per_group;
    // With 20000 blocks, first block 1 and 8192 per group, 19999 % 8192 = 3615, so group 2 is
    // short. A remainder of 0 means that the last group is full.
    const std::uint64_t rem =
        (ext2fs_blocks_count(fs->super) - fs->super->s_first_data_block) % bpg;
    return g + 1 == fs->group_desc_count && rem != 0 ? rem : bpg;
}

// Gives the duplicate its new sizes and, when groups are added, lays out each new one and writes
// it an empty inode table. The free counts set here are provisional: RecountSummary later replaces
// them with counts taken from the bitmaps.
errcode_t AdjustSuperblock(EXT2_RESIZE* rfs, std::uint64_t newBlocks) {
    ext2_filsys o = rfs->oldFs;
    ext2_filsys n = rfs->newFs;
    ext2_super_block* s = n->super;
    const std::uint64_t first = s->s_first_data_block;
    const std::uint64_t bpg = s->s_blocks_per_group;
    const std::uint64_t ipb = n->inode_blocks_per_group;
    const std::uint64_t perDescBlock = EXT2_DESC_PER_BLOCK(s);
    if (bpg == 0 || perDescBlock == 0)
        return EXT2_ET_CORRUPT_SUPERBLOCK;
    // The close of the new handle writes the superblock, descriptors and bitmaps only if they are
    // marked dirty.
    ext2fs_mark_super_dirty(n);
    ext2fs_mark_bb_dirty(n);
    ext2fs_mark_ib_dirty(n);

    std::uint64_t blocks = newBlocks;
    std::uint64_t groups = 0;
    std::uint64_t desc = 0;
    // At most twice round: a dropped remainder leaves none.
    for (;;) {
        if (blocks <= first)
            return EXT2_ET_TOOSMALL;
        groups = Ceil(blocks - first, bpg);
        desc = Ceil(groups, perDescBlock);
        const std::uint64_t rem = (blocks - first) % bpg;
        // A sole group must hold the superblock, its descriptors, two bitmaps and the inode table,
        // which makes desc + ipb + 3 blocks.
        if (groups == 1 && rem > 0 && rem < desc + ipb + 3)
            return EXT2_ET_TOOSMALL;
        // A short last group must have 50 blocks beyond its own overhead, or it is dropped. With
        // first 1, 8192 per group, desc 1 and ipb 214, a request for 16500 leaves 115, below 268,
        // so the size becomes 16385 and two full groups remain. A sole group dropped this way
        // comes back as too small on the next round.
        if (rem > 0 && rem < desc + ipb + 53) {
            blocks -= rem;
            continue;
        }
        break;
    }
    const std::uint64_t oldBlocks = ext2fs_blocks_count(o->super);
    // Multiplied in 64 bits, because the superblock's inode count has only 32 and the product may
    // not fit.
    const std::uint64_t inodes = std::uint64_t{s->s_inodes_per_group} * groups;
    if (inodes > 0xFFFFFFFFu)
        return EXT2_ET_TOO_MANY_INODES;
    ext2fs_blocks_count_set(s, blocks);
    n->group_desc_count = static_cast<dgrp_t>(groups);
    // Kept before the overwrite: it is the old length of the descriptor array that is resized
    // below.
    const unsigned long oldDesc = n->desc_blocks;
    n->desc_blocks = static_cast<unsigned long>(desc);
    s->s_inodes_count = static_cast<std::uint32_t>(inodes);
    // Signed, because a shrink can take away more blocks than are free; a negative result is
    // stored as 0.
    const std::int64_t freeBlocks = static_cast<std::int64_t>(ext2fs_free_blocks_count(s)) +
                                    static_cast<std::int64_t>(blocks) -
                                    static_cast<std::int64_t>(oldBlocks);
    ext2fs_free_blocks_count_set(s, freeBlocks > 0 ? static_cast<blk64_t>(freeBlocks) : 0);
    // The reserved share is carried over as a whole percentage, rounded down: 4999 of 100000
    // blocks counts as 4 percent, which gives 3200 of 80000.
    const std::uint64_t percent =
        oldBlocks != 0 ? ext2fs_r_blocks_count(o->super) * 100 / oldBlocks : 0;
    ext2fs_r_blocks_count_set(s, blocks * percent / 100);

    if (errcode_t r = ext2fs_resize_inode_bitmap2(inodes, inodes, n->inode_map))
        return r;
    // The bitmap's valid end is the last block, but its real end reaches to the end of the last
    // group, so a short group still has a full group's bits.
    if (errcode_t r =
            ext2fs_resize_block_bitmap2(blocks - 1, groups * bpg + first - 1, n->block_map))
        return r;
    if (desc != oldDesc) {
        if (errcode_t r =
                ext2fs_resize_mem(oldDesc * n->blocksize, desc * n->blocksize, &n->group_desc))
            return r;
        // Resizing leaves the added part of the array undefined, so the new descriptor blocks are
        // cleared.
        if (desc > oldDesc)
            std::memset(static_cast<char*>(static_cast<void*>(n->group_desc)) +
                            oldDesc * n->blocksize,
                        0, (desc - oldDesc) * n->blocksize);
    }
    // Total minus free is the number of inodes in use, and each of them needs a number in the new
    // file system.
    if (inodes < std::uint64_t{o->super->s_inodes_count} - o->super->s_free_inodes_count)
        return kNoRoom;

    const dgrp_t oldGroups = o->group_desc_count;
    if (groups < oldGroups)
        return 0;
    const dgrp_t oldLast = oldGroups - 1;
    // The old last group may have been short and is now filled up, or it may change length as the
    // last group. Going from 20000 to 30000 blocks at 8192 per group, it grows from 3615 to 8192,
    // a delta of 4577.
    const std::int64_t delta = static_cast<std::int64_t>(GroupBlocks(n, oldLast)) -
                               static_cast<std::int64_t>(GroupBlocks(o, oldLast));
    ext2fs_bg_free_blocks_count_set(
        n, oldLast, static_cast<blk64_t>(ext2fs_bg_free_blocks_count(n, oldLast) + delta));
    if (groups == oldGroups)
        return 0;

    // Holds one whole inode table. RelocateBlocks and MoveInodeTables use the same buffer again
    // for their copies.
    if (errcode_t r = ext2GetMem(ipb * n->blocksize, &rfs->tableBuffer))
        return r;
    std::memset(rfs->tableBuffer, 0, ipb * n->blocksize);
    const unsigned long added = static_cast<unsigned long>(groups - oldGroups);
    if (errcode_t r = Report(rfs, 1, 0, added))
        return r;
    for (dgrp_t g = oldGroups; g < groups; ++g) {
        const blk64_t groupBlock = first + std::uint64_t{g} * bpg;
        std::memset(ext2fs_group_desc(n, n->group_desc, g), 0, EXT2_DESC_SIZE(s));
        std::uint64_t overhead = 0;
        // The superblock copy and its descriptors are marked before ext2fs_allocate_group_table
        // runs, so that the group's bitmaps and table are not placed on them.
        if (ext2fs_bg_has_super(n, g)) {
            for (std::uint64_t k = 0; k <= desc; ++k)
                ext2fs_mark_block_bitmap2(n->block_map, groupBlock + k);
            overhead = desc + 1;
        }
        overhead += 2 + ipb;
        // The negated count wraps as an unsigned number, and adding it to the free count subtracts
        // the overhead.
        ext2fs_free_blocks_count_add(s, -static_cast<blk64_t>(overhead));
        s->s_free_inodes_count += s->s_inodes_per_group;
        ext2fs_bg_free_blocks_count_set(n, g, GroupBlocks(n, g) - overhead);
        ext2fs_bg_free_inodes_count_set(n, g, s->s_inodes_per_group);
        ext2fs_bg_used_dirs_count_set(n, g, 0);
        if (errcode_t r = ext2fs_allocate_group_table(n, g, nullptr))
            return r;
        // The table is written as zeros so that leftover disk contents are not read as inodes.
        if (errcode_t r = io_channel_write_blk64(n->io, ext2fs_inode_table_loc(n, g),
                                                 static_cast<int>(ipb), rfs->tableBuffer))
            return r;
        io_channel_flush(n->io);
        if (errcode_t r = Report(rfs, 1, g - oldGroups + 1, added))
            return r;
    }
    io_channel_flush(n->io);
    return 0;
}

// The list holds 32-bit block numbers, so a larger one cannot be in it and must not be cut down to
// match one that is.
bool IsBad(ext2_badblocks_list list, blk64_t b) {
    return list != nullptr && b <= 0xFFFFFFFFu &&
           ext2fs_badblocks_list_test(list, static_cast<blk_t>(b));
}

// Fills two bitmaps: toMove, the data blocks that must leave their place, and reserved, the blocks
// where moved data must not land. Blocks have to leave because they lie past the new end, because
// the descriptors grow over them, or because a displaced bitmap or inode table is put there.
errcode_t BlocksToMove(ResizeHolder& h) {
    EXT2_RESIZE* rfs = &h.rfs;
    ext2_filsys o = rfs->oldFs;
    ext2_filsys n = rfs->newFs;
    const std::uint64_t oldBlocks = ext2fs_blocks_count(o->super);
    const std::uint64_t newBlocks = ext2fs_blocks_count(n->super);
    // Sized for the larger of the two file systems, so that both old and new block numbers fit.
    ext2_filsys larger = oldBlocks > newBlocks ? o : n;
    if (errcode_t r = ext2fs_allocate_block_bitmap(larger, "reserved blocks", &rfs->reserved))
        return r;
    if (errcode_t r = ext2fs_allocate_block_bitmap(larger, "blocks to be moved", &rfs->toMove))
        return r;
    // Metadata of the old layout is kept apart, because it is placed again through the group
    // descriptors and not copied as data.
    ext2fs_block_bitmap meta = nullptr;
    if (errcode_t r = ext2fs_allocate_block_bitmap(o, "meta-data blocks", &meta))
        return r;
    const auto markMeta = [&](blk64_t b, std::uint64_t count) {
        for (std::uint64_t k = 0; k < count; ++k)
            if (b + k < oldBlocks)
                ext2fs_mark_block_bitmap2(meta, b + k);
    };
    for (dgrp_t g = 0; g < o->group_desc_count; ++g) {
        if (ext2fs_bg_has_super(o, g))
            markMeta(ext2fs_group_first_block2(o, g), o->desc_blocks + 1);
        markMeta(ext2fs_inode_table_loc(o, g), o->inode_blocks_per_group);
        markMeta(ext2fs_block_bitmap_loc(o, g), 1);
        markMeta(ext2fs_inode_bitmap_loc(o, g), 1);
    }
    // In use in the old file system and not metadata, so a block that passes holds contents that
    // must be copied elsewhere.
    const auto movable = [&](blk64_t b) {
        return b < oldBlocks && ext2fs_test_block_bitmap2(o->block_map, b) &&
               !ext2fs_test_block_bitmap2(meta, b);
    };

    // Bad blocks past the new end leave the list instead of moving (nothing there is data).
    for (blk64_t b = newBlocks; b < oldBlocks; ++b) {
        ext2fs_mark_block_bitmap2(rfs->reserved, b);
        if (movable(b) && !IsBad(h.badBlocks, b))
            ext2fs_mark_block_bitmap2(rfs->toMove, b);
    }

    const std::uint64_t oldDesc = o->desc_blocks;
    const std::uint64_t newDesc = n->desc_blocks;
    const std::uint64_t ipb = n->inode_blocks_per_group;
    const dgrp_t groups = std::min(o->group_desc_count, n->group_desc_count);
    blk64_t b = o->super->s_first_data_block;
    // Group layouts change only when the number of descriptor blocks does; otherwise this loop
    // does not run at all. Groups without a superblock copy hold no descriptors and are left
    // alone.
    for (dgrp_t g = 0; g < groups && oldDesc != newDesc; ++g, b += n->super->s_blocks_per_group) {
        if (!ext2fs_bg_has_super(n, g))
            continue;
        if (newDesc < oldDesc) {
            // Descriptor blocks that are no longer needed become free: going from 3 to 1, blocks b
            // + 2 and b + 3 are released.
            for (blk64_t x = b + newDesc + 1; x <= b + oldDesc; ++x)
                ext2fs_unmark_block_bitmap2(n->block_map, x);
            continue;
        }
        // The superblock copy and the longer descriptor area claim b to b + newDesc. A bitmap or
        // table in the way gets location 0, which marks it for a new place below; plain data is
        // marked to move.
        for (blk64_t x = b; x <= b + newDesc; ++x) {
            ext2fs_mark_block_bitmap2(rfs->reserved, x);
            ext2fs_mark_block_bitmap2(n->block_map, x);
            const blk64_t table = ext2fs_inode_table_loc(n, g);
            if (x == ext2fs_block_bitmap_loc(n, g)) {
                ext2fs_block_bitmap_loc_set(n, g, 0);
            } else if (x == ext2fs_inode_bitmap_loc(n, g)) {
                ext2fs_inode_bitmap_loc_set(n, g, 0);
            } else if (table != 0 && x >= table && x < table + ipb) {
                ext2fs_inode_table_loc_set(n, g, 0);
                // The rest of the displaced table is released. Where the descriptors reach further
                // into it, later rounds mark those blocks again, and movable rejects them because
                // meta still contains the old table.
                for (blk64_t t = x + 1; t < table + ipb; ++t)
                    ext2fs_unmark_block_bitmap2(n->block_map, t);
            } else if (movable(x)) {
                ext2fs_mark_block_bitmap2(rfs->toMove, x);
            }
        }
        const blk64_t bb = ext2fs_block_bitmap_loc(n, g);
        const blk64_t ib = ext2fs_inode_bitmap_loc(n, g);
        const blk64_t table = ext2fs_inode_table_loc(n, g);
        if (bb != 0 && ib != 0 && table != 0)
            continue;
        // Parts that keep their place are reserved, so that neither the new tables nor moved data
        // are put on them.
        if (bb != 0)
            ext2fs_mark_block_bitmap2(rfs->reserved, bb);
        if (ib != 0)
            ext2fs_mark_block_bitmap2(rfs->reserved, ib);
        if (table != 0)
            ext2fs_mark_block_bitmap_range2(rfs->reserved, table, static_cast<unsigned>(ipb));
        // Fills in only the locations that are 0. The search looks at reserved and not at the
        // block bitmap, so the chosen blocks may hold data, which take then marks to move.
        if (errcode_t r = ext2fs_allocate_group_table(n, g, rfs->reserved)) {
            ext2fs_free_block_bitmap(meta);
            return r;
        }
        const auto take = [&](blk64_t x) {
            ext2fs_mark_block_bitmap2(n->block_map, x);
            if (movable(x))
                ext2fs_mark_block_bitmap2(rfs->toMove, x);
        };
        // bb, ib and table still have their values from before the allocation, so 0 singles out
        // the parts that were placed just now.
        if (bb == 0)
            take(ext2fs_block_bitmap_loc(n, g));
        if (ib == 0)
            take(ext2fs_inode_bitmap_loc(n, g));
        if (table == 0) {
            const blk64_t placed = ext2fs_inode_table_loc(n, g);
            for (std::uint64_t k = 0; k < ipb; ++k)
                take(placed + k);
            // MoveInodeTables reads the old table only after the data has moved, so its blocks
            // stay reserved; otherwise moved data could overwrite the inodes.
            ext2fs_mark_block_bitmap_range2(rfs->reserved, ext2fs_inode_table_loc(o, g),
                                            static_cast<unsigned>(ipb));
        }
    }
    ext2fs_free_block_bitmap(meta);
    return 0;
}

// Under a redirection, the caller's new place of x; it must be a free block of the new file
// system outside the reserved ones, or references would point past the end or at other data.
errcode_t RunsPlace(EXT2_RESIZE* rfs, blk64_t x, blk64_t* y) {
    ext2_filsys n = rfs->newFs;
    *y = ext2IoTranslate(x);
    if (*y < n->super->s_first_data_block || *y >= ext2fs_blocks_count(n->super) ||
        ext2fs_test_block_bitmap2(rfs->reserved, *y) || ext2fs_test_block_bitmap2(n->block_map, *y))
        return kBadRuns;
    return 0;
}

// Chooses a new place for every block first and copies afterwards, so a lack of room shows before
// any data is written. Under a redirection count stays 0 and nothing is copied: only the map for
// the references is built.
errcode_t RelocateBlocks(EXT2_RESIZE* rfs) {
    ext2_filsys o = rfs->oldFs;
    ext2_filsys n = rfs->newFs;
    const std::uint64_t ipb = n->inode_blocks_per_group;
    if (rfs->tableBuffer == nullptr)
        if (errcode_t r = ext2GetMem(ipb * n->blocksize, &rfs->tableBuffer))
            return r;
    if (errcode_t r = rfs->blockMap.Create(50))
        return r;
    ext2InitBlockAllocator(rfs);
    const bool redirected = ext2IoRedirectionActive();
    unsigned long count = 0;
    const std::uint64_t oldBlocks = ext2fs_blocks_count(o->super);
    for (blk64_t x = o->super->s_first_data_block; x < oldBlocks; ++x) {
        if (!ext2fs_test_block_bitmap2(o->block_map, x) ||
            !ext2fs_test_block_bitmap2(rfs->toMove, x))
            continue;
        blk64_t y = 0;
        if (redirected) {
            if (errcode_t r = RunsPlace(rfs, x, &y))
                return r;
        } else {
            y = ext2GetNewBlock(rfs);
            if (y == 0)
                return kNoRoom;
            ++count;
        }
        // Marked at once, so the next search does not pass over it as free; under a redirection it
        // also makes RunsPlace refuse a place that is used twice.
        ext2fs_mark_block_bitmap2(n->block_map, y);
        if (errcode_t r =
                rfs->blockMap.Add(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)))
            return r;
    }
    if (count == 0)
        return 0;

    rfs->blockMap.Iterate(nullptr, nullptr, nullptr);
    if (errcode_t r = Report(rfs, 2, 0, count))
        return r;
    unsigned long moved = 0;
    for (;;) {
        std::uint32_t from = 0, to = 0, size = 0;
        // Delivers the map as runs of consecutive blocks, and a size of 0 ends the walk.
        rfs->blockMap.Iterate(&from, &to, &size);
        if (size == 0)
            break;
        while (size > 0) {
            // The buffer holds one inode table, which limits each copy: with ipb 214, a run of 500
            // goes as 214, 214 and 72.
            const std::uint32_t c = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(ipb));
            if (errcode_t r =
                    io_channel_read_blk64(n->io, from, static_cast<int>(c), rfs->tableBuffer))
                return r;
            if (errcode_t r =
                    io_channel_write_blk64(n->io, to, static_cast<int>(c), rfs->tableBuffer))
                return r;
            size -= c;
            from += c;
            to += c;
            moved += c;
            if (rfs->progress != nullptr) {
                // Flushed before the report, so the reported count does not run ahead of what has
                // been handed to the disk.
                io_channel_flush(n->io);
                if (errcode_t r = Report(rfs, 2, moved, count))
                    return r;
            }
        }
        io_channel_flush(n->io);
    }
    return 0;
}

// What FixBlock needs and returns for one inode. The error travels here because the callback
// itself can return only flags.
struct BlockFix {
    EXT2_RESIZE* rfs;
    ext2_ino_t inode;
    bool directory;
    bool changed;
    errcode_t error;
};

// Called for each block of an inode, indirect blocks included. The iterator reads an indirect
// block after this call, at the number left in *block, so RelocateBlocks must already have copied
// the contents there.
int FixBlock(ext2_filsys fs, blk64_t* block, e2_blkcnt_t blockCount, blk64_t, int, void* data) {
    auto* c = static_cast<BlockFix*>(data);
    int result = 0;
    if (c->rfs->blockMap.Count() != 0 && *block <= 0xFFFFFFFFu) {
        // Translate gives 0 for a block that is not in the map, and such a block keeps its number.
        if (std::uint32_t to = c->rfs->blockMap.Translate(static_cast<std::uint32_t>(*block))) {
            *block = to;
            c->changed = true;
            result |= BLOCK_CHANGED;
        }
    }
    if (c->directory) {
        // Recorded after the translation, so that FixInodeReferences later reads the directory at
        // its new place.
        if (errcode_t r = ext2fs_add_dir_block2(fs->dblist, c->inode, *block, blockCount)) {
            c->error = r;
            result |= BLOCK_ABORT;
        }
    }
    return result;
}

// Walks the used inodes once: each one's block references are translated, and an inode numbered
// beyond the new range is copied to a free number and entered in inodeMap. It works through the
// old handle, whose inode tables have not moved yet.
errcode_t ScanInodes(EXT2_RESIZE* rfs) {
    ext2_filsys o = rfs->oldFs;
    ext2_filsys n = rfs->newFs;
    const blk64_t oldBlocks = ext2fs_blocks_count(o->super);
    // When growing, moved blocks may lie past the old end, and the library checks block numbers
    // against this count. Restore puts the old count back on every way out.
    if (ext2fs_blocks_count(n->super) > oldBlocks)
        ext2fs_blocks_count_set(o->super, ext2fs_blocks_count(n->super));
    struct Restore {
        ext2_filsys fs;
        blk64_t blocks;
        ~Restore() { ext2fs_blocks_count_set(fs->super, blocks); }
    } restore{o, oldBlocks};

    if (errcode_t r = ext2fs_init_dblist(o, nullptr))
        return r;
    // The block iterator needs room for three blocks, one for each level of indirection.
    std::vector<char> blockBuffer(3 * static_cast<std::size_t>(o->blocksize));
    const int inodeSize = EXT2_INODE_SIZE(o->super);
    std::vector<char> inodeBuffer(static_cast<std::size_t>(inodeSize));
    auto* inode = reinterpret_cast<ext2_inode*>(inodeBuffer.data());
    // The highest inode number that fits: 3 groups of 1712 keep 1 to 5136, and 5137 is the first
    // to move. When growing, no inode exceeds it.
    const std::uint64_t kept = std::uint64_t{n->group_desc_count} * n->super->s_inodes_per_group;
    if (errcode_t r = Report(rfs, 3, 0, o->group_desc_count))
        return r;
    ext2_ino_t candidate = n->super->s_rev_level != EXT2_GOOD_OLD_REV ? n->super->s_first_ino
                                                                      : EXT2_GOOD_OLD_FIRST_INO;
    bool mapCreated = false;
    // The test for 0 ends the loop when the count is the largest 32-bit value and i wraps round.
    for (ext2_ino_t i = 1; i != 0 && i <= o->super->s_inodes_count; ++i) {
        if (!ext2fs_test_inode_bitmap2(o->inode_map, i))
            continue;
        if (errcode_t r = ext2fs_read_inode_full(o, i, inode, inodeSize))
            return r;
        // The bad-block inode has no links, but its indirect blocks may have moved.
        if (inode->i_links_count == 0 && i != EXT2_BAD_INO)
            continue;
        BlockFix fix{rfs, i, LINUX_S_ISDIR(inode->i_mode), false, 0};
        // A short symbolic link keeps its text in the block fields, which must not be translated
        // as block numbers.
        if (i == EXT2_BAD_INO || ext2fs_inode_has_valid_blocks2(o, inode)) {
            if (errcode_t r = ext2fs_block_iterate3(o, i, 0, blockBuffer.data(), FixBlock, &fix))
                return r;
            if (fix.error != 0)
                return fix.error;
        }
        if (i <= kept)
            continue;
        // The candidate only moves forward, so the search for free numbers passes over the inode
        // bitmap once in all.
        while (candidate <= n->super->s_inodes_count &&
               ext2fs_test_inode_bitmap2(n->inode_map, candidate))
            ++candidate;
        if (candidate > n->super->s_inodes_count)
            return kNoRoom;
        const ext2_ino_t j = candidate;
        ext2fs_mark_inode_bitmap2(n->inode_map, j);
        // The iterator wrote the translated references to disk but not to this buffer, so the
        // inode is read again before it is copied.
        if (fix.changed)
            if (errcode_t r = ext2fs_read_inode_full(o, i, inode, inodeSize))
                return r;
        if (errcode_t r = ext2fs_write_inode_full(o, j, inode, inodeSize))
            return r;
        if (LINUX_S_ISDIR(inode->i_mode)) {
            // Inode numbers start at 1: with 1712 per group, 1712 belongs to group 0 and 1713 to
            // group 1.
            const dgrp_t g = (j - 1) / n->super->s_inodes_per_group;
            ext2fs_bg_used_dirs_count_set(n, g, ext2fs_bg_used_dirs_count(n, g) + 1);
        }
        // Created with the first moved inode; if none moves, the count stays 0 and
        // FixInodeReferences has nothing to do.
        if (!mapCreated) {
            if (errcode_t r = rfs->inodeMap.Create(50))
                return r;
            mapCreated = true;
        }
        if (errcode_t r = rfs->inodeMap.Add(i, j))
            return r;
    }
    io_channel_flush(o->io);
    rfs->blockMap.Free();
    return 0;
}

struct EntryFix {
    EXT2_RESIZE* rfs;
    unsigned long blocks;
    unsigned long total;
    errcode_t error;
};

int FixEntry(ext2_ino_t, int, ext2_dir_entry* entry, int offset, int, char*, void* data) {
    auto* c = static_cast<EntryFix*>(data);
    // The entry at offset 0 opens a new directory block, so the flush and the report happen once
    // per block. Empty entries are included in the walk, so a block that starts with one is
    // counted too.
    if (offset == 0) {
        io_channel_flush(c->rfs->oldFs->io);
        if (errcode_t r = Report(c->rfs, 4, ++c->blocks, c->total)) {
            c->error = r;
            return DIRENT_ABORT;
        }
    }
    if (entry->inode == 0)
        return 0;
    const std::uint32_t to = c->rfs->inodeMap.Translate(entry->inode);
    if (to == 0)
        return 0;
    entry->inode = to;
    // Makes the library write the changed directory block back.
    return DIRENT_CHANGED;
}

errcode_t FixInodeReferences(EXT2_RESIZE* rfs) {
    if (rfs->inodeMap.Count() == 0)
        return 0;
    ext2_filsys o = rfs->oldFs;
    EntryFix fix{rfs, 0, static_cast<unsigned long>(ext2fs_dblist_count2(o->dblist)), 0};
    if (errcode_t r = Report(rfs, 4, 0, fix.total))
        return r;
    const errcode_t r =
        ext2fs_dblist_dir_iterate(o->dblist, DIRENT_FLAG_INCLUDE_EMPTY, nullptr, FixEntry, &fix);
    rfs->inodeMap.Free();
    // Stopping through the callback is not an error to the iterator, so the callback's own error
    // goes first.
    return fix.error != 0 ? fix.error : r;
}

// Counts free blocks and inodes afresh from the new bitmaps, per group and in total. It has to run
// after the last bitmap change, before the close writes the numbers.
void RecountSummary(ext2_filsys n) {
    ext2_super_block* s = n->super;
    const blk64_t blocks = ext2fs_blocks_count(s);
    dgrp_t group = 0;
    std::uint64_t inGroup = 0, groupFree = 0, total = 0;
    for (blk64_t b = s->s_first_data_block; b < blocks; ++b) {
        if (!ext2fs_test_block_bitmap2(n->block_map, b)) {
            ++groupFree;
            ++total;
        }
        // A group is closed when it is full or when the blocks run out: 19999 counted blocks at
        // 8192 per group close after 8192, 8192 and 3615.
        if (++inGroup == s->s_blocks_per_group || b + 1 == blocks) {
            ext2fs_bg_free_blocks_count_set(n, group++, groupFree);
            inGroup = groupFree = 0;
        }
    }
    ext2fs_free_blocks_count_set(s, total);
    group = 0;
    inGroup = groupFree = total = 0;
    for (ext2_ino_t i = 1; i != 0 && i <= s->s_inodes_count; ++i) {
        if (!ext2fs_test_inode_bitmap2(n->inode_map, i)) {
            ++groupFree;
            ++total;
        }
        if (++inGroup == s->s_inodes_per_group || i == s->s_inodes_count) {
            ext2fs_bg_free_inodes_count_set(n, group++, static_cast<std::uint32_t>(groupFree));
            inGroup = groupFree = 0;
        }
    }
    s->s_free_inodes_count = static_cast<std::uint32_t>(total);
    ext2fs_mark_super_dirty(n);
}

bool ZeroBlock(const char* p, unsigned size) {
    return std::all_of(p, p + size, [](char c) { return c == 0; });
}

// Copies each inode table whose place differs between the two handles, and records it in the old
// handle's descriptors on disk before the next one is touched. An interruption between two tables
// thus leaves descriptors that point to where the tables are.
errcode_t MoveInodeTables(EXT2_RESIZE* rfs) {
    ext2_filsys o = rfs->oldFs;
    ext2_filsys n = rfs->newFs;
    const dgrp_t groups = std::min(o->group_desc_count, n->group_desc_count);
    unsigned long toMove = 0;
    for (dgrp_t g = 0; g < groups; ++g)
        if (ext2fs_inode_table_loc(o, g) != ext2fs_inode_table_loc(n, g))
            ++toMove;
    if (toMove == 0)
        return 0;
    // The extra unit keeps pass 5 open after the last table, until ext2ResizeFileSystem reports
    // its end.
    if (errcode_t r = Report(rfs, 5, 0, toMove + 1))
        return r;
    // The flushes below write only the primary superblock and descriptors; the places of the old
    // backups may already belong to something else.
    o->flags |= EXT2_FLAG_MASTER_SB_ONLY;
    // The old bitmaps no longer tell the truth; only the new ones may reach the disk.
    o->flags &= ~(EXT2_FLAG_BB_DIRTY | EXT2_FLAG_IB_DIRTY);
    const unsigned ipb = n->inode_blocks_per_group;
    const unsigned size = n->blocksize;
    unsigned long moved = 0;
    for (dgrp_t g = 0; g < groups; ++g) {
        const blk64_t from = ext2fs_inode_table_loc(o, g);
        const blk64_t to = ext2fs_inode_table_loc(n, g);
        if (from == to)
            continue;
        char* buffer = rfs->tableBuffer;
        if (errcode_t r = io_channel_read_blk64(o->io, from, static_cast<int>(ipb), buffer))
            return r;
        unsigned zero = 0;
        // Counts the empty blocks at the table's end, which decide how an upward move can be
        // written.
        while (zero < ipb && ZeroBlock(buffer + std::size_t{ipb - zero - 1} * size, size))
            ++zero;
        const blk64_t up = to > from ? to - from : 0;
        errcode_t r;
        // When the table moves up by less than its empty tail, part of the new tail is already
        // zero on disk. From 100 to 102 with ipb 10 and 4 empty blocks, 6 blocks go to 102 to 107,
        // 108 and 109 are zero already, and only 110 and 111 are written besides.
        if (up > 0 && zero > up) {
            r = io_channel_write_blk64(o->io, to, static_cast<int>(ipb - zero), buffer);
            if (r == 0)
                r = io_channel_write_blk64(o->io, from + ipb, static_cast<int>(up),
                                           buffer + std::size_t{ipb - up} * size);
        } else {
            r = io_channel_write_blk64(o->io, to, static_cast<int>(ipb), buffer);
        }
        if (r != 0) {
            // The old and new places may overlap, so a failed write can have damaged the old
            // table; it is written back from the buffer, and the first error is returned.
            io_channel_write_blk64(o->io, from, static_cast<int>(ipb), buffer);
            return r;
        }
        ext2fs_inode_table_loc_set(o, g, to);
        ext2fs_mark_super_dirty(o);
        o->flags &= ~(EXT2_FLAG_BB_DIRTY | EXT2_FLAG_IB_DIRTY);
        if (errcode_t f = ext2fs_flush(o))
            return f;
        if (errcode_t p = Report(rfs, 5, ++moved, toMove + 1))
            return p;
    }
    io_channel_flush(n->io);
    return 0;
}

// Drops the bad blocks at or past the new end from the bad-block inode (and the old bitmap).
errcode_t DropBadBlocksPastEnd(ResizeHolder& h) {
    ext2_filsys o = h.rfs.oldFs;
    // Taken from the new superblock, because AdjustSuperblock may have dropped a remainder and
    // gone below the size asked for.
    const blk64_t end = ext2fs_blocks_count(h.rfs.newFs->super);
    if (h.badBlocks == nullptr)
        return 0;
    ext2_badblocks_list kept = nullptr;
    if (errcode_t r = ext2fs_badblocks_list_create(&kept, 0))
        return r;
    bool dropped = false;
    ext2_badblocks_iterate it = nullptr;
    errcode_t r = ext2fs_badblocks_list_iterate_begin(h.badBlocks, &it);
    if (r == 0) {
        for (blk_t b = 0; r == 0 && ext2fs_badblocks_list_iterate(it, &b);) {
            if (b >= end)
                dropped = true;
            else
                r = ext2fs_badblocks_list_add(kept, b);
        }
        ext2fs_badblocks_list_iterate_end(it);
    }
    // The bad-block inode is rewritten only if the list became shorter.
    if (r == 0 && dropped)
        r = ext2fs_update_bb_inode(o, kept);
    ext2fs_badblocks_list_free(kept);
    return r;
}

} // namespace

// On success both handles are gone and the caller must not use fs again; on failure fs still
// belongs to the caller. The order is fixed: sizes, blocks to move, copies, references, tables,
// then the close.
errcode_t ext2ResizeFileSystem(ext2_filsys fs, std::uint32_t newBlocks,
                               EXT2_RESIZE_PROGRESS progress) {
    if (fs == nullptr)
        return EXT2_ET_MAGIC_EXT2FS_FILSYS;
    // Loaded before the duplication, so that the new handle receives its own copies of both
    // bitmaps.
    if (errcode_t r = ext2fs_read_bitmaps(fs))
        return r;
    ResizeHolder h;
    EXT2_RESIZE* rfs = &h.rfs;
    rfs->oldFs = fs;
    rfs->progress = progress;
    if (errcode_t r = ext2fs_dup_handle(fs, &rfs->newFs))
        return r;
    const bool shrinking = newBlocks < ext2fs_blocks_count(fs->super);
    if (shrinking)
        if (errcode_t r = ext2fs_read_bb_inode(fs, &h.badBlocks))
            return r;
    if (errcode_t r = AdjustSuperblock(rfs, newBlocks))
        return r;
    if (errcode_t r = BlocksToMove(h))
        return r;
    if (errcode_t r = RelocateBlocks(rfs))
        return r;
    // Every block that must move has a place: from here on references change.
    if (shrinking)
        if (errcode_t r = DropBadBlocksPastEnd(h))
            return r;
    if (errcode_t r = ScanInodes(rfs))
        return r;
    if (errcode_t r = FixInodeReferences(rfs))
        return r;
    // The new tables, descriptors and bitmaps belong at their true places, which may be
    // blocks the caller emptied; redirected, they would land on the moved data.
    ext2IoEndRedirection();
    RecountSummary(rfs->newFs);
    if (errcode_t r = MoveInodeTables(rfs))
        return r;
    if (errcode_t r = Report(rfs, 5, 99, 100))
        return r;
    if (errcode_t r = ext2fs_close(rfs->newFs))
        return r;
    // The close has already released the handle, so the holder must not free it again. When the
    // close fails, the pointer stays and the holder frees it.
    rfs->newFs = nullptr;
    // The result is ignored, because the new file system is already written and a cancel can no
    // longer stop anything.
    Report(rfs, 5, 100, 100);
    // Freed without a flush, since the old handle still carries the old sizes, which must not
    // overwrite the new ones.
    ext2fs_free(fs);
    return 0;
}
