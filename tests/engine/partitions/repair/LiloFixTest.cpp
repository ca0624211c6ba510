// A LILO installation whose ext2 partition moved: boot sectors in the master boot record (long
// layout) and in the partition (short layout), descriptor table, map chains and message sector,
// built by hand on a disk partitioned by sfdisk.

#include "engine/partitions/LiloFix.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskSeams.h"
#include "tests/engine/partitions/PartitionTestEnv.h"

#include <array>
#include <cstring>
#include <fstream>

namespace {

using jtfix::PartitionSpec;
using Address = std::array<std::uint8_t, 5>;
using Block = std::array<std::uint8_t, 512>;

Address Linear(std::uint32_t sector, std::uint8_t unit = 0) {
    return {static_cast<std::uint8_t>(sector), static_cast<std::uint8_t>(sector >> 8),
            static_cast<std::uint8_t>(0xC0 | unit), static_cast<std::uint8_t>(sector >> 16), 1};
}

void Put(std::uint8_t* at, const Address& a) {
    std::memcpy(at, a.data(), a.size());
}
Address Get(const std::uint8_t* at) {
    Address a;
    std::memcpy(a.data(), at, a.size());
    return a;
}

class LiloFix : public parttest::ImageDisk {
protected:
    // The partition now starts at s_; its sectors used to start 100 further on, so the old and
    // new ranges overlap.
    void SetUp() override {
        Open(8, {PartitionSpec{0x83, 4, true, false}});
        ext2_ = At(0);
        ASSERT_NE(ext2_, nullptr);
        ext2_->ucFsKind = FSK_EXT2; // no volume on it: the kind the probe would give
        s_ = ext2_->StartSect;
        old_ = s_ + 100;
    }
    Block Read(std::uint64_t sector) {
        Block b{};
        std::ifstream f(path_, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(sector * 512));
        f.read(reinterpret_cast<char*>(b.data()), 512);
        return b;
    }
    void Write(std::uint32_t sector, const Block& b) {
        ASSERT_EQ(phyWrite(di_, sector, b.data(), 1), 0u);
    }
    PARTITION_INFO* ext2_ = nullptr;
    std::uint32_t s_ = 0;
    std::uint32_t old_ = 0;
};

TEST_F(LiloFix, MovedInstallationFollowsItsPartition) {
    // Master boot record: long layout over the boot code, table kept.
    Block mbr = Read(0);
    std::memcpy(mbr.data() + 6, "LILO", 4);
    mbr[10] = 1;
    mbr[11] = 0;
    Put(mbr.data() + 24, Linear(old_ + 10));
    Put(mbr.data() + 29, Linear(old_ + 11));
    Put(mbr.data() + 34, Linear(old_ + 12));
    Put(mbr.data() + 42, Linear(old_ + 40));
    Put(mbr.data() + 47, Linear(old_ + 45, 1)); // keyboard table on another disk
    Put(mbr.data() + 52, Linear(old_ + 50));
    Put(mbr.data() + 57, Linear(old_ + 51));
    Write(0, mbr);

    // Descriptors: 'a' with a RAM disk, 'b' sharing a's kernel map with a RAM-disk address but
    // no RAM disk.
    std::array<std::uint8_t, 1024> table{};
    table[2] = 'a';
    table[2 + 32] = 1;
    Put(table.data() + 2 + 36, Linear(old_ + 30));
    Put(table.data() + 2 + 41, Linear(old_ + 20));
    table[2 + 52] = 'b';
    Put(table.data() + 2 + 52 + 36, Linear(old_ + 31));
    Put(table.data() + 2 + 52 + 41, Linear(old_ + 20));
    Block half{};
    std::memcpy(half.data(), table.data(), 512);
    Write(s_ + 10, half);
    std::memcpy(half.data(), table.data() + 512, 512);
    Write(s_ + 11, half);

    // Kernel map chain s+20 -> s+21 -> sector 5 (outside every ext2 partition).
    Block map{};
    Put(map.data(), Linear(old_ + 200));
    Put(map.data() + 5, Linear(old_ + 201, 2));
    Put(map.data() + 505, Linear(old_ + 21));
    Write(s_ + 20, map);
    map = Block{};
    Put(map.data(), Linear(old_ + 300));
    Put(map.data() + 505, Linear(5));
    Write(s_ + 21, map);
    map = Block{};
    Put(map.data(), Linear(old_ + 400));
    Write(s_ + 30, map);

    Block message{};
    for (std::uint32_t i = 0; i < 20; ++i)
        Put(message.data() + 5 * i, Linear(old_ + 500 + i));
    Write(s_ + 40, message);

    // The partition's own boot sector in the short layout: second stage only.
    Block own{};
    for (std::size_t i = 0; i < own.size(); ++i)
        own[i] = static_cast<std::uint8_t>(i);
    std::memcpy(own.data() + 2, "LILO", 4);
    own[6] = 1;
    own[7] = 0;
    for (std::size_t i = 20; i < 43; ++i)
        own[i] = 0;
    Put(own.data() + 43, Linear(old_ + 60));
    Write(s_, own);

    // Other operations and an unmoved start change nothing.
    const Block mbrBefore = Read(0);
    EXPECT_EQ(FixLiloAfterMove(9, ext2_, old_, s_), 0u);
    EXPECT_EQ(FixLiloAfterMove(10, ext2_, s_, s_), 0u);
    EXPECT_EQ(Read(0), mbrBefore);

    ASSERT_EQ(FixLiloAfterMove(10, ext2_, old_, s_), 0u);

    mbr = Read(0);
    EXPECT_EQ(Get(mbr.data() + 24), Linear(s_ + 10));
    EXPECT_EQ(Get(mbr.data() + 29), Linear(s_ + 11));
    EXPECT_EQ(Get(mbr.data() + 34), Linear(s_ + 12));
    EXPECT_EQ(Get(mbr.data() + 42), Linear(s_ + 40));
    EXPECT_EQ(Get(mbr.data() + 47), Linear(old_ + 45, 1));
    EXPECT_EQ(Get(mbr.data() + 52), Linear(s_ + 50));
    EXPECT_EQ(Get(mbr.data() + 57), Linear(s_ + 51));
    EXPECT_EQ(0, std::memcmp(mbr.data() + 446, mbrBefore.data() + 446, 66));

    std::array<std::uint8_t, 1024> t{};
    const Block t0 = Read(s_ + 10), t1 = Read(s_ + 11);
    std::memcpy(t.data(), t0.data(), 512);
    std::memcpy(t.data() + 512, t1.data(), 512);
    EXPECT_EQ(Get(t.data() + 2 + 36), Linear(s_ + 30));
    EXPECT_EQ(Get(t.data() + 2 + 41), Linear(s_ + 20));
    EXPECT_EQ(Get(t.data() + 2 + 52 + 36), Linear(old_ + 31));
    EXPECT_EQ(Get(t.data() + 2 + 52 + 41), Linear(s_ + 20));
    EXPECT_EQ(t[0] | t[1] << 8, LiloDescriptorChecksum(t.data()));

    // The shared map moved once, though both descriptors name it.
    map = Read(s_ + 20);
    EXPECT_EQ(Get(map.data()), Linear(s_ + 200));
    EXPECT_EQ(Get(map.data() + 5), Linear(old_ + 201, 2));
    EXPECT_EQ(Get(map.data() + 505), Linear(s_ + 21));
    map = Read(s_ + 21);
    EXPECT_EQ(Get(map.data()), Linear(s_ + 300));
    EXPECT_EQ(Get(map.data() + 505), Linear(5));
    EXPECT_EQ(Get(Read(s_ + 30).data()), Linear(s_ + 400));

    message = Read(s_ + 40);
    for (std::uint32_t i = 0; i < 19; ++i)
        EXPECT_EQ(Get(message.data() + 5 * i), Linear(s_ + 500 + i)) << i;
    EXPECT_EQ(Get(message.data() + 95), Linear(old_ + 519));

    const Block ownAfter = Read(s_);
    EXPECT_EQ(Get(ownAfter.data() + 43), Linear(s_ + 60));
    Put(own.data() + 43, Linear(s_ + 60));
    EXPECT_EQ(ownAfter, own);

    auto v = jtfix::RunTool({"sfdisk", "-V", path_});
    EXPECT_EQ(v.status, 0) << v.Describe() << v.out << v.err;
}

} // namespace
