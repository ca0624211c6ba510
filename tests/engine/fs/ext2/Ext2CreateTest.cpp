// A new ext2 file system made by the engine, completed by the set-up steps and written at
// UnInit, as e2fsck, dumpe2fs and debugfs see it.

#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/fs/ext2/Ext2ResizeState.h"
#include "tests/engine/fs/ext2/Ext2VolumeFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using ext2test::Number;

// Makes ext2 volumes through EXT2_FILESYSTEM, runs the set-up steps on the library handle and,
// once UnInit has succeeded, lets the ext2 tools judge the result. Other tests stop at the handle
// and look at error codes, inode counts and bitmaps in memory. The last two drive the resize's
// block allocator and its progress callbacks directly. BadList owns a libext2fs bad-block list and
// frees it at the end of its scope, also when an assertion leaves the test early.
struct BadList {
    BadList() { EXPECT_EQ(ext2fs_badblocks_list_create(&list, 0), 0); }
    ~BadList() { ext2fs_badblocks_list_free(list); }
    ext2_badblocks_list list = nullptr;
};

class Ext2Create : public ext2test::Ext2Volume {
protected:
    // An ASSERT inside a helper only returns from the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void Fresh(std::uint64_t cylinders) {
        jtfix::Ext2Options options;
        options.engineFeatures = true;
        ASSERT_NO_FATAL_FAILURE(Build(options, {}, cylinders));
    }
};

TEST_F(Ext2Create, BlockSizesAndPartitionSizesWithEverySetUpStep) {
    // A size of 0 selects 1024-byte blocks, and 3072, which is no power of two, is rounded down to
    // 2048 (log 1).
    const struct {
        std::uint32_t blockSize, log;
        std::uint64_t cylinders;
    } cases[] = {{0, 0, 2}, {1024, 0, 3}, {2048, 1, 2}, {3072, 1, 5}, {4096, 2, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("block size " + std::to_string(c.blockSize) + ", " +
                     std::to_string(c.cylinders) + " cylinders");
        // All cases run inside one test, so the fixture's volume is released by hand before the
        // next one is built.
        TearDown();
        ASSERT_NO_FATAL_FAILURE(Fresh(c.cylinders));
        // Sectors per block: log 2 gives 4096 / 512 = 8.
        const std::uint32_t perBlock = (1024u << c.log) / 512;
        const std::uint64_t blocks = where_.sectors / perBlock;
        std::uint64_t bad = 0;
        std::vector<std::uint64_t> expected;
        {
            // This scope closes the file system and frees the list before the tools below open the
            // image.
            EXT2_FILESYSTEM fs(pi_);
            ASSERT_EQ(fs.Init(), 0u); // an open object is closed first
            ASSERT_EQ(fs.InitEx(0, c.blockSize, true), 0u);
            EXPECT_EQ(pi_->ulSectsPerBlock, perBlock);
            EXPECT_EQ(fs.SectorsPerBlock(), perBlock);
            ext2_filsys h = fs.Handle();
            ASSERT_NE(h, nullptr);
            // The lowest block that may be bad. One block less is still among the primary
            // structures and makes ext2SetupBadBlocks fail, as the next test shows.
            bad = h->super->s_first_data_block + h->desc_blocks + 2;
            // With more than one group, the second bad block is a descriptor copy of group 1
            // (a revision-0 volume keeps copies in every group).
            BadList list;
            expected = {bad};
            if (h->group_desc_count > 1)
                expected.push_back(h->super->s_first_data_block + h->super->s_blocks_per_group + 1);
            for (std::uint64_t b : expected)
                ASSERT_EQ(ext2fs_badblocks_list_add(list.list, static_cast<blk_t>(b)), 0);
            // The bad blocks are handled before /lost+found takes its blocks. The same list later
            // fills the bad-block inode, which BadBlocks reads back at the end.
            EXPECT_EQ(ext2SetupBadBlocks(h, list.list), 0);
            EXPECT_EQ(ext2ZeroInodeTables(h, nullptr), 0);
            EXPECT_EQ(ext2CreateLostFound(h), 0);
            EXPECT_EQ(ext2CreateBadBlockInode(h, list.list), 0);
            ext2ReserveInodes(h);
            ASSERT_EQ(fs.UnInit(), 0u);
        }
        jtfix::ToolResult check = jtfix::E2fsck(where_);
        EXPECT_TRUE(check.Ok()) << check.Describe();
        const std::string header = Dumpe2fs({"-h"});
        EXPECT_EQ(Number(header, "Block count:"), blocks);
        EXPECT_EQ(Number(header, "Reserved block count:"), blocks / 20);
        EXPECT_EQ(Number(header, "Block size:"), 1024u << c.log);
        // ext2 counts an inode's blocks in 512-byte sectors. Twelve blocks are what the direct
        // pointers can hold, so 1024-byte blocks give 24 and 4096-byte blocks give 96.
        EXPECT_NE(Debugfs("stat /lost+found").find("Blockcount: " + std::to_string(12 * perBlock)),
                  std::string::npos)
            << Debugfs("stat /lost+found");
        EXPECT_EQ(BadBlocks(), expected);
    }
}

TEST_F(Ext2Create, BadBlockAmongThePrimaryStructuresFails) {
    ASSERT_NO_FATAL_FAILURE(Fresh(2));
    EXT2_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.InitEx(0, 1024, true), 0u);
    ext2_filsys h = fs.Handle();
    BadList list;
    ASSERT_EQ(
        ext2fs_badblocks_list_add(list.list, h->super->s_first_data_block + h->desc_blocks + 1), 0);
    EXPECT_EQ(ext2err2jterr(ext2SetupBadBlocks(h, list.list)), 1100u);
}

TEST_F(Ext2Create, RevisionZeroReservesInodesThreeToTen) {
    ASSERT_NO_FATAL_FAILURE(Fresh(2));
    EXT2_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.InitEx(0, 1024, true), 0u);
    ext2_filsys h = fs.Handle();
    ASSERT_EQ(h->super->s_rev_level, 0u);
    const std::uint32_t before = h->super->s_free_inodes_count;
    const std::uint32_t group0 = ext2fs_bg_free_inodes_count(h, 0);
    ext2ReserveInodes(h);
    // Inodes 3 to 10 are eight. The total and group 0's own count must fall together, or e2fsck
    // would report a mismatch.
    EXPECT_EQ(h->super->s_free_inodes_count, before - 8);
    EXPECT_EQ(ext2fs_bg_free_inodes_count(h, 0), group0 - 8);
    for (ext2_ino_t i = 3; i <= 10; ++i)
        EXPECT_TRUE(ext2fs_test_inode_bitmap2(h->inode_map, i)) << i;
    EXPECT_FALSE(ext2fs_test_inode_bitmap2(h->inode_map, 11));
}

TEST_F(Ext2Create, TooSmallAPartitionGives1113) {
    ASSERT_NO_FATAL_FAILURE(Fresh(2));
    const std::uint64_t saved = pi_->NumSects;
    // 40 sectors are only 20 blocks of 1024 bytes. The real size is put back at the end because
    // the fixture owns this partition record.
    pi_->NumSects = 40;
    EXT2_FILESYSTEM fs(pi_);
    EXPECT_EQ(fs.InitEx(0, 1024, true), 1113u);
    EXPECT_FALSE(fs.IsOpen());
    EXPECT_EQ(fs.Handle(), nullptr);
    pi_->NumSects = saved;
}

} // namespace

namespace {

// ---- The resize's block allocator for the copy path, on an opened volume and its duplicate.

TEST_F(Ext2Create, AllocatorAvoidsOldBlocksUntilNothingElseIsLeft) {
    ASSERT_NO_FATAL_FAILURE(Fresh(2));
    EXT2_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    ext2_filsys o = fs.Handle();
    // ext2fs_dup_handle copies the bitmaps that are loaded at that moment, so without this read
    // the duplicate would have no block map to mark.
    ASSERT_EQ(ext2fs_read_bitmaps(o), 0);
    EXT2_RESIZE rfs;
    rfs.oldFs = o;
    ASSERT_EQ(ext2fs_dup_handle(o, &rfs.newFs), 0);
    ASSERT_EQ(ext2fs_allocate_block_bitmap(o, "reserved", &rfs.reserved), 0);
    ext2_filsys n = rfs.newFs;
    const blk64_t end = ext2fs_blocks_count(n->super);
    // Free in the new file system: a (free in both), b (used by the old one only), c (reserved).
    const blk64_t a = end - 3, b = end - 20, c = end - 10;
    // With everything else marked, the allocator can choose only among the three blocks cleared
    // below.
    for (blk64_t x = n->super->s_first_data_block; x < end; ++x)
        ext2fs_mark_block_bitmap2(n->block_map, x);
    for (blk64_t x : {a, b, c})
        ext2fs_unmark_block_bitmap2(n->block_map, x);
    ext2fs_mark_block_bitmap2(o->block_map, b);
    ext2fs_unmark_block_bitmap2(o->block_map, a);
    ext2fs_mark_block_bitmap2(rfs.reserved, c);

    ext2InitBlockAllocator(&rfs);
    EXPECT_EQ(ext2GetNewBlock(&rfs), a);
    EXPECT_EQ(ext2GetNewBlock(&rfs), a); // the caller has not taken it yet
    ext2fs_mark_block_bitmap2(n->block_map, a);
    // Nothing is left that is free in both, so the second pass accepts a block that the old file
    // system still uses.
    EXPECT_EQ(ext2GetNewBlock(&rfs), b);
    EXPECT_EQ(rfs.allocatorPass, 2);
    ext2fs_mark_block_bitmap2(n->block_map, b);
    // 0 means that no block is left, and asking again does not change that. The reserved block c
    // is free in the new map but is not handed out even now.
    EXPECT_EQ(ext2GetNewBlock(&rfs), 0u);
    EXPECT_EQ(ext2GetNewBlock(&rfs), 0u);

    // Only the reserved map and the duplicate are freed here; the old handle belongs to fs.
    ext2fs_free_block_bitmap(rfs.reserved);
    ext2fs_free(rfs.newFs);
}

TEST(Ext2ResizeProgress, PassesReachTheResizeStateAndScanReportsPassThree) {
    PROGRESS main;
    EXT2_PASS_PROGRESS& state = ext2ResizePassProgress();
    state.main = &main;
    state.weights = kExt2GrowWeights;
    // Pass 9 is accepted without an error but opens no sub-progress.
    EXPECT_EQ(ext2ResizeProgress(9, 0, 4), 0);
    EXPECT_FALSE(state.sub);
    EXPECT_EQ(ext2ResizeProgress(1, 0, 4), 0);
    ASSERT_TRUE(state.sub);
    EXPECT_EQ(main.High(), 40u);
    // Reaching the maximum closes the pass's sub-progress.
    EXPECT_EQ(ext2ResizeProgress(1, 4, 4), 0);
    EXPECT_FALSE(state.sub);
    // The state is shared and outlives this test, while main is a local, so the pointer must not
    // stay behind.
    state.main = nullptr;

    // A lambda without captures can reach only static storage. The list is cleared because it
    // would keep its entries if the test ran again in the same process.
    static std::vector<std::pair<unsigned long, unsigned long>> calls;
    calls.clear();
    EXT2_RESIZE rfs;
    rfs.progress = [](int pass, unsigned long current, unsigned long maximum) -> errcode_t {
        EXPECT_EQ(pass, 3);
        calls.push_back({current, maximum});
        return 0;
    };
    // Group -1 returns success before any progress is reported, even with null handles.
    EXPECT_EQ(ext2ScanProgress(nullptr, nullptr, static_cast<dgrp_t>(-1), &rfs), 0);
    EXPECT_TRUE(calls.empty());
}

} // namespace
