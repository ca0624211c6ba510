// "Jt I/O Manager" against the disk double's log of driver calls: the one-block cache, byte-count
// transfers, channel names, the redirection of old runs to new runs, a cache that never
// answers for bytes that are not on disk, and the zeroing of a new file system's inode tables.

#include "engine/fs/ext2/Ext2IoManager.h"

#include "engine/fs/ext2/Ext2FileSystem.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/fixtures/ImageIo.h"
#include "tests/fixtures/Volume.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 1024;
constexpr std::uint64_t kPerBlock = kBlock / 512;

class Ext2Channel : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = jttest::MakeTempDir("ext2io");
        auto image = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 2);
        auto parts = image.Partition({{0x83, 1}});
        where_ = jtfix::ExtentOf(image, parts[0]);
        jtfix::Ext2Options options;
        options.engineFeatures = true;
        jtfix::MakeExt2(where_, options, {{"a.txt", std::string(5000, 'a')}});
        // Every block of the partition gets bytes of its own, so that a block read from the
        // wrong place shows; the volume's own structures lie below block 1000.
        d_.disks->AddDisk(image.Sectors());
        d_.disks->AddDrive('C', platform::DriveKind::Fixed, 0, where_.start);
        std::string bytes = jtfix::ReadAt(image.Path(), 0, where_.Offset() + where_.Bytes());
        for (std::uint64_t b = 1000; b < where_.sectors / kPerBlock; ++b)
            bytes.replace(where_.Offset() + b * kBlock, kBlock, Pattern(b));
        d_.disks->WriteSectors(0, 0, bytes.data(), bytes.size() / 512);
        env_.UseRealReader();
        ASSERT_EQ(jtLibOpen(), 0u);
        for (PARTITION_INFO* p = disktest::DiskAt(0)->pFirstPi; p != nullptr; p = p->next)
            if (p->StartSect == where_.start)
                pi_ = p;
        ASSERT_NE(pi_, nullptr);
        fs_ = std::make_unique<EXT2_FILESYSTEM>(pi_);
        ext2IoRegister(fs_.get());
        char name[9];
        ext2IoChannelName(fs_.get(), name);
        ASSERT_EQ(ext2IoManager()->open(name, IO_FLAG_RW, &channel_), 0);
        ASSERT_EQ(channel_->block_size, kBlock);
        d_.disks->ClearCalls();
    }
    void TearDown() override {
        ext2IoEndRedirection();
        if (channel_ != nullptr) {
            EXPECT_EQ(io_channel_close(channel_), 0);
        }
        fs_.reset();
    }

    static std::string Pattern(std::uint64_t block) {
        std::string text = "block " + std::to_string(block) + ";";
        std::string out;
        while (out.size() < kBlock)
            out += text;
        return out.substr(0, kBlock);
    }
    std::string DiskBlock(std::uint64_t block) const {
        std::string out(kBlock, '\0');
        d_.disks->ReadSectors(0, where_.start + block * kPerBlock, out.data(), kPerBlock);
        return out;
    }
    std::string Read(unsigned long block, int count = 1) {
        std::string out(static_cast<std::size_t>(count) * kBlock, '?');
        EXPECT_EQ(io_channel_read_blk(channel_, block, count, out.data()), 0) << block;
        return out;
    }
    // The driver calls of one kind since the last look: {first block, block count} each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Calls(std::uint32_t code) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& c : d_.disks->Calls()) {
            if (c.code == code)
                out.push_back({(c.sector - where_.start) / kPerBlock, c.count / kPerBlock});
        }
        d_.disks->ClearCalls();
        return out;
    }
    using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

    disktest::Double d_;
    disktest::EngineEnv env_;
    jtfix::Extent where_;
    PARTITION_INFO* pi_ = nullptr;
    std::unique_ptr<EXT2_FILESYSTEM> fs_;
    io_channel channel_ = nullptr;
};

TEST_F(Ext2Channel, TheRecordsCarryTheirMagicAndName) {
    io_manager m = ext2IoManager();
    EXPECT_EQ(m->magic, 0x7F2BB707);
    EXPECT_STREQ(m->name, "Jt I/O Manager");
    EXPECT_EQ(m->read_blk64, nullptr);
    EXPECT_EQ(m->write_byte, nullptr);
    EXPECT_EQ(channel_->magic, 0x7F2BB705);
    EXPECT_EQ(channel_->manager, m);
    EXPECT_EQ(channel_->refcount, 1);
    char name[9];
    ext2IoChannelName(fs_.get(), name);
    EXPECT_STREQ(channel_->name, name);
    EXPECT_EQ(std::string(name).size(), 8u);
    EXPECT_EQ(std::string(name).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // No output pointer: nothing to open.
    EXPECT_EQ(m->open(name, IO_FLAG_RW, nullptr), 0);
}

TEST_F(Ext2Channel, TheCachedBlockIsReadOnce) {
    EXPECT_EQ(Read(1400), Pattern(1400));
    EXPECT_EQ(Calls(platform::JTVXD_CODE_READ), (Runs{{1400, 1}}));
    EXPECT_EQ(Read(1400), Pattern(1400));
    EXPECT_TRUE(Calls(platform::JTVXD_CODE_READ).empty());
    // Another block takes the cache's place; several blocks go straight to the disk.
    EXPECT_EQ(Read(1401), Pattern(1401));
    EXPECT_EQ(Read(1400, 2), Pattern(1400) + Pattern(1401));
    EXPECT_EQ(Read(1401), Pattern(1401));
    EXPECT_EQ(Calls(platform::JTVXD_CODE_READ), (Runs{{1401, 1}, {1400, 2}}));
}

TEST_F(Ext2Channel, ByteCountsWithinOneBlock) {
    std::string small(100, '?');
    ASSERT_EQ(io_channel_read_blk(channel_, 1420, -100, small.data()), 0);
    EXPECT_EQ(small, Pattern(1420).substr(0, 100));
    std::string big(kBlock + 1, '?');
    EXPECT_EQ(ext2err2jterr(io_channel_read_blk(channel_, 1420, -(kBlock + 1), big.data())), 4u);
    EXPECT_EQ(ext2err2jterr(io_channel_write_blk(channel_, 1420, -(kBlock + 1), big.data())), 4u);
    EXPECT_EQ(big, std::string(kBlock + 1, '?'));

    // A byte-count write changes the leading bytes only: cmp on the partition's bytes.
    const std::string lead(37, 'W');
    ASSERT_EQ(io_channel_write_blk(channel_, 1430, -37, lead.data()), 0);
    const std::string dir = jttest::MakeTempDir("ext2cmp");
    const std::string expected = dir + "/expected", actual = dir + "/actual";
    jtfix::CreateSparseFile(expected, 3 * kBlock);
    jtfix::WriteAt(expected, 0, Pattern(1429) + lead + Pattern(1430).substr(37) + Pattern(1431));
    jtfix::CreateSparseFile(actual, 3 * kBlock);
    jtfix::WriteAt(actual, 0, DiskBlock(1429) + DiskBlock(1430) + DiskBlock(1431));
    EXPECT_TRUE(jtfix::RunTool({"cmp", expected, actual}).Ok());
    // The write went through the cache, which now answers with the new bytes.
    Calls(platform::JTVXD_CODE_READ);
    EXPECT_EQ(Read(1430), lead + Pattern(1430).substr(37));
    EXPECT_TRUE(Calls(platform::JTVXD_CODE_READ).empty());
}

TEST_F(Ext2Channel, ChannelsOpenOnlyForTheRegisteredObject) {
    io_channel other = nullptr;
    EXPECT_EQ(ext2err2jterr(ext2IoManager()->open("00000000", IO_FLAG_RW, &other)), 1100u);
    EXPECT_EQ(ext2err2jterr(ext2IoManager()->open(nullptr, IO_FLAG_RW, &other)), 1100u);
    EXPECT_EQ(other, nullptr);
    // A second object registered: the first one's name no longer opens a channel, and the
    // library's own open of the volume fails the same way.
    char first[9];
    ext2IoChannelName(fs_.get(), first);
    EXT2_FILESYSTEM second(pi_);
    ext2IoRegister(&second);
    EXPECT_EQ(ext2err2jterr(ext2IoManager()->open(first, IO_FLAG_RW, &other)), 1100u);
    ext2_filsys handle = nullptr;
    EXPECT_EQ(ext2err2jterr(ext2fs_open(first, EXT2_FLAG_RW, 0, 0, ext2IoManager(), &handle)),
              1100u);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(second.Init(), 0u);
    EXPECT_EQ(second.UnInit(), 0u);
}

TEST_F(Ext2Channel, RedirectedTransfersAreTranslatedAndMerged) {
    // Old blocks 1500-1503 and 1510 now live at 1600-1601, 1700 and 1800-1801.
    EXT2_BLOCK_RUN oldB{1510, 1, nullptr}, oldA{1500, 4, &oldB};
    EXT2_BLOCK_RUN newC{1800, 2, nullptr}, newB{1700, 1, &newC}, newA{1600, 2, &newB};
    ext2IoStartRedirection(&oldA, &newA);
    EXPECT_EQ(ext2IoTranslate(1499), 1499u);
    EXPECT_EQ(ext2IoTranslate(1502), 1700u);
    EXPECT_EQ(ext2IoTranslate(1510), 1801u);
    EXPECT_EQ(ext2IoTranslate(1511), 1511u);

    EXPECT_EQ(Read(1499, 6), Pattern(1499) + Pattern(1600) + Pattern(1601) + Pattern(1700) +
                                 Pattern(1800) + Pattern(1504));
    EXPECT_EQ(Calls(platform::JTVXD_CODE_READ),
              (Runs{{1499, 1}, {1600, 2}, {1700, 1}, {1800, 1}, {1504, 1}}));
    // A request that touches no old run is one transfer.
    EXPECT_EQ(Read(1520, 3), Pattern(1520) + Pattern(1521) + Pattern(1522));
    EXPECT_EQ(Calls(platform::JTVXD_CODE_READ), (Runs{{1520, 3}}));
    // Consecutive new blocks merge across the old runs' border.
    EXT2_BLOCK_RUN joinB{1520, 1, nullptr}, joinA{1510, 1, &joinB};
    EXT2_BLOCK_RUN intoA{1900, 2, nullptr};
    ext2IoStartRedirection(&joinA, &intoA);
    EXPECT_EQ(Read(1510, 1), Pattern(1900));
    EXPECT_EQ(Read(1520, 1), Pattern(1901));
    Calls(platform::JTVXD_CODE_READ);

    // Writes go the same way; no cache hit while the redirection is on.
    ext2IoStartRedirection(&oldA, &newA);
    const std::string data = std::string(kBlock, 'x') + std::string(kBlock, 'y');
    ASSERT_EQ(io_channel_write_blk(channel_, 1503, 2, data.data()), 0);
    EXPECT_EQ(Calls(platform::JTVXD_CODE_WRITE), (Runs{{1800, 1}, {1504, 1}}));
    EXPECT_EQ(DiskBlock(1800), std::string(kBlock, 'x'));
    EXPECT_EQ(DiskBlock(1503), Pattern(1503));
    Read(1530);
    Read(1530);
    EXPECT_EQ(Calls(platform::JTVXD_CODE_READ), (Runs{{1530, 1}, {1530, 1}}));
}

TEST_F(Ext2Channel, TheCacheForgetsWhatRedirectionServed) {
    EXT2_BLOCK_RUN oldA{1540, 1, nullptr}, newA{1640, 1, nullptr};
    ext2IoStartRedirection(&oldA, &newA);
    EXPECT_EQ(Read(1540), Pattern(1640)); // cached under 1540
    ext2IoEndRedirection();
    EXPECT_EQ(Read(1540), Pattern(1540));
    EXPECT_EQ(Calls(platform::JTVXD_CODE_READ), (Runs{{1640, 1}, {1540, 1}}));
    // And what was cached before the redirection began is not served during it.
    ext2IoStartRedirection(&oldA, &newA);
    EXPECT_EQ(Read(1540), Pattern(1640));
}

TEST_F(Ext2Channel, AFailedWriteEmptiesTheCache) {
    EXPECT_EQ(Read(1450), Pattern(1450));
    d_.disks->FailCall(platform::JTVXD_CODE_WRITE, 1, platform::ERROR_WRITE_PROTECT);
    const std::string lead(16, 'Z');
    EXPECT_NE(io_channel_write_blk(channel_, 1450, -16, lead.data()), 0);
    Calls(platform::JTVXD_CODE_READ);
    EXPECT_EQ(Read(1450), Pattern(1450));
    EXPECT_EQ(Calls(platform::JTVXD_CODE_READ), (Runs{{1450, 1}}));
    EXPECT_EQ(DiskBlock(1450), Pattern(1450));

    // A whole-block write that fails does not leave its block cached either.
    EXPECT_EQ(Read(1451), Pattern(1451));
    d_.disks->FailCall(platform::JTVXD_CODE_WRITE, 1, platform::ERROR_WRITE_PROTECT);
    EXPECT_NE(io_channel_write_blk(channel_, 1451, 1, std::string(kBlock, 'q').data()), 0);
    Calls(platform::JTVXD_CODE_READ);
    EXPECT_EQ(Read(1451), Pattern(1451));
    EXPECT_EQ(Calls(platform::JTVXD_CODE_READ), (Runs{{1451, 1}}));
}

TEST_F(Ext2Channel, FailuresZeroTheBufferAndReachTheHandler) {
    d_.disks->FailCall(platform::JTVXD_CODE_READ, 1);
    std::string out(2 * kBlock, '?');
    const errcode_t failed = io_channel_read_blk(channel_, 1460, 2, out.data());
    EXPECT_NE(failed, 0);
    EXPECT_EQ(out, std::string(2 * kBlock, '\0'));
    static errcode_t seen = 0;
    static std::size_t seenSize = 0;
    channel_->read_error = [](io_channel, unsigned long, int, void*, size_t size, int,
                              errcode_t error) -> errcode_t {
        seen = error;
        seenSize = size;
        return 0;
    };
    d_.disks->FailCall(platform::JTVXD_CODE_READ, 1);
    EXPECT_EQ(io_channel_read_blk(channel_, 1460, -10, out.data()), 0);
    EXPECT_EQ(seen, failed);
    EXPECT_EQ(seenSize, 10u);
    channel_->read_error = nullptr;
    // Blocks past 32-bit sectors are out of range, never wrapped.
    EXPECT_EQ(io_channel_read_blk(channel_, 0x80000000ul, 1, out.data()), 56);
    EXPECT_EQ(io_channel_read_blk(channel_, 1460, 0, out.data()), 0);
    EXPECT_EQ(io_channel_read_blk(channel_, 1460, 1, nullptr), 0);
}

TEST_F(Ext2Channel, BlockSizeChangesAndMagicChecks) {
    EXPECT_EQ(Read(1470), Pattern(1470));
    ASSERT_EQ(io_channel_set_blksize(channel_, 2048), 0);
    Calls(platform::JTVXD_CODE_READ);
    std::string two(2048, '?');
    ASSERT_EQ(io_channel_read_blk(channel_, 735, 1, two.data()), 0);
    EXPECT_EQ(two, Pattern(1470) + Pattern(1471));
    EXPECT_EQ(Calls(platform::JTVXD_CODE_READ), (Runs{{1470, 2}}));
    EXPECT_EQ(ext2err2jterr(io_channel_set_blksize(channel_, 1000)), 4u);
    ASSERT_EQ(io_channel_set_blksize(channel_, kBlock), 0);
    EXPECT_EQ(io_channel_flush(channel_), 0);
    channel_->magic = 1;
    EXPECT_EQ(io_channel_flush(channel_), 0x7F2BB705);
    EXPECT_EQ(io_channel_close(channel_), 0x7F2BB705);
    channel_->magic = 0x7F2BB705;
    // A shared channel is freed by its last close.
    io_channel_bumpcount(channel_);
    EXPECT_EQ(io_channel_close(channel_), 0);
    EXPECT_EQ(channel_->refcount, 1);
}

// ---- The zeroing of a new file system's inode tables.

TEST_F(Ext2Channel, ZeroingWritesStridesOfEightOverEveryTable) {
    EXT2_FILESYSTEM created(pi_);
    ASSERT_EQ(created.InitEx(0, 1024, true), 0u);
    ext2_filsys h = created.Handle();
    d_.disks->ClearCalls();
    PROGRESS main;
    ASSERT_EQ(ext2ZeroInodeTables(h, &main), 0);
    const dgrp_t groups = h->group_desc_count;
    const std::uint32_t perTable = h->inode_blocks_per_group;
    // Expected writes: each table from its start in pieces of 8 and a shorter last one.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want;
    for (dgrp_t g = 0; g < groups; ++g)
        for (std::uint32_t done = 0; done < perTable; done += 8)
            want.push_back({ext2fs_inode_table_loc(h, g) + done, std::min(8u, perTable - done)});
    EXPECT_EQ(Calls(platform::JTVXD_CODE_WRITE), Runs(want.begin(), want.end()));
    EXPECT_NE(perTable % 8, 0u) << "a shorter last stride is not exercised";
    EXPECT_EQ(main.Percent(), (groups - 1) * 100 / groups);
}

TEST_F(Ext2Channel, ZeroingCancelledBeforeTheFirstGroupWritesNothing) {
    EXT2_FILESYSTEM created(pi_);
    ASSERT_EQ(created.InitEx(0, 1024, true), 0u);
    d_.disks->ClearCalls();
    PROGRESS main;
    PROGRESS_INFO info(1,
                       [](std::uint32_t code, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t) -> std::uint32_t {
                           return code == PROGRESS_POLL ? std::uint32_t{PROGRESS_ANSWER_CANCEL}
                                                        : 0u;
                       });
    EXPECT_EQ(ext2err2jterr(ext2ZeroInodeTables(created.Handle(), &main)), 7u);
    EXPECT_TRUE(Calls(platform::JTVXD_CODE_WRITE).empty());
}

} // namespace
