// The operation bits, resize limits and move room of the partitions of one disk that sfdisk laid
// out, with volumes made by mkfs.fat, mke2fs and mkswap: one row per partition record. Copy
// partners across two disks, at engine start and after a resize.

#include "engine/Engine.h"
#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/fs/FileSystem.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/services/PartitionLog.h"
#include "tests/engine/partitions/PartitionTestEnv.h"
#include "tests/fixtures/Volume.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kCyl = jtfix::kCylinderSectors;

class OperationBits : public parttest::ImageDisk {
protected:
    // The disk: FAT16 filled to its last cluster (active), FAT16 with room, the extended
    // partition with ext2, swap and an unformatted logical, free space behind it.
    void SetUp() override {
        parttest::ImageDisk::SetUp();
        path_ = dir_ + "/disk0.img";
        jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(path_, 30);
        placed_ = image.Partition({{0x06, 3, true},
                                   {0x06, 3},
                                   {0x05, 0},
                                   {0x83, 3, false, true},
                                   {0x82, 2, false, true},
                                   {0x07, 2, false, true}});
        auto at = [&](int n) { return jtfix::ExtentOf(image, jtfix::FindPartition(placed_, n)); };
        jtfix::FatOptions fat;
        fat.fatBits = 16;
        fat.sectorsPerCluster = 8;
        // Nearly every cluster of the first volume holds one file.
        const jtfix::Extent full = at(1);
        jtfix::MakeFat(full, fat, {{"FULL.BIN", std::string(full.Bytes() - 160 * 1024, 'f')}});
        jtfix::MakeFat(at(2), fat, {{"SMALL.TXT", "small"}});
        jtfix::MakeExt2(at(5));
        jtfix::MakeSwap(at(6));
        OpenPrepared();
    }
};

struct Row {
    std::uint8_t kind;
    std::uint32_t start, size;
    std::uint32_t bits; // PI::ulFlags >> 16
    std::uint32_t limits, minimum, maximum;
    std::uint32_t before, after;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "kind %u start %u size %u bits %04X limits %u %u-%u room %u %u", r.kind, r.start,
                  r.size, r.bits, r.limits, r.minimum, r.maximum, r.before, r.after);
    return os << text;
}

Row RowOf(PARTITION_INFO* pi) {
    Row r{pi->ucFsKind, pi->StartSect, pi->NumSects, pi->ulFlags >> 16, 0, 0, 0, 0, 0};
    r.limits = DefaultResizeLimits(pi, &r.minimum, &r.maximum);
    MOVE_INFO room;
    EXPECT_EQ(enGetMoveInfo(pi, &room), 0u);
    EXPECT_EQ(room.size, pi->NumSects);
    r.before = room.before;
    r.after = room.after;
    return r;
}

bool operator==(const Row& a, const Row& b) {
    return a.kind == b.kind && a.start == b.start && a.size == b.size && a.bits == b.bits &&
           a.limits == b.limits && a.minimum == b.minimum && a.maximum == b.maximum &&
           a.before == b.before && a.after == b.after;
}

// Cylinders of 16065 sectors, tracks of 63; the disk holds 30 cylinders (481950 sectors).
TEST_F(OperationBits, OneRowPerPartition) {
    std::vector<PARTITION_INFO*> pis;
    for (PARTITION_INFO* pi = di_->pFirstPi; pi != nullptr; pi = pi->next)
        pis.push_back(pi);
    ASSERT_EQ(pis.size(), 10u);
    // What the estimates of ext2 and swap would give: a quarter in use.
    for (PARTITION_INFO* pi : pis) {
        if (pi->ucFsKind == FSK_EXT2 || pi->ucFsKind == FSK_LINUX_SWAP) {
            pi->ulUsedSects = pi->NumSects / 4;
            pi->ulFreeSects = pi->NumSects - pi->ulUsedSects;
        }
    }
    ASSERT_EQ(UpdateDiCapabilities(di_), 0u);
    const Row expected[] = {
        // The full FAT volume: neither resized nor moved (no room before its first track, the
        // next partition right behind it); active on the first disk, so not hidden.
        {FSK_FAT, 63, 48132, 0xD3D1, 1, 0, 0, 0, 0},
        // FAT with room: resized; may be activated and hidden; no room to move.
        {FSK_FAT, 48195, 48195, 0xDBF5, 1, 0, 0, 0, 0},
        // The extended partition, full of logicals up to its end: neither resized nor moved;
        // its smallest size is all of it, its largest reaches the end of the disk.
        {FSK_EXTENDED, 96390, 112455, 0x8000, 0, 112455, 385560, 0, 0},
        {FSK_LINK, 96390, 48195, 0x8300, 1, 0, 0, 0, 0},
        // ext2: used + 2048 sectors, up to the next cylinder boundary.
        {FSK_EXT2, 96453, 48132, 0xCB01, 0, 16002, 48132, 0, 0},
        {FSK_LINK, 144585, 32130, 0x8300, 1, 0, 0, 0, 0},
        // Swap: its used sectors, up to the next cylinder boundary.
        {FSK_LINUX_SWAP, 144648, 32067, 0xCB00, 0, 16002, 32067, 0, 0},
        {FSK_LINK, 176715, 32130, 0x8300, 1, 0, 0, 0, 0},
        // Unformatted type 0x07: 1000 sectors rounded up; the free space behind the extended
        // partition is room to grow and to move.
        {FSK_UNFORMATTED, 176778, 32067, 0xAB04, 0, 16002, 305172, 0, 273105},
        // Free space with a free primary slot: a partition may be made there. With ten records
        // on the disk no primary free space takes a copy.
        {FSK_FREE, 208845, 273105, 0x8400, 1, 0, 0, 0, 0},
    };
    for (std::size_t i = 0; i < pis.size(); ++i)
        EXPECT_EQ(RowOf(pis[i]), expected[i]) << "record " << i;

    // HPFS limits take the smallest of free, used / 16 and twice the files, at least 500.
    PARTITION_INFO* hpfs = pis[8];
    hpfs->ucFsKind = FSK_HPFS;
    hpfs->ulUsedSects = 20000;
    hpfs->ulFreeSects = hpfs->NumSects - 20000;
    hpfs->ulFiles = 100;
    std::uint32_t minimum = 0, maximum = 0;
    ASSERT_EQ(DefaultResizeLimits(hpfs, &minimum, &maximum), 0u);
    EXPECT_EQ(minimum, hpfs->NumSects); // 20500, up to the boundary at its end
    hpfs->ulUsedSects = 4000;
    ASSERT_EQ(DefaultResizeLimits(hpfs, &minimum, &maximum), 0u);
    EXPECT_EQ(minimum, 16002u);
}

// A partition that ends beyond the disk's usable sectors is not offered for use, and the log
// names it by its description.
TEST_F(OperationBits, BeyondTheUsableSectorsTheLogNamesThePartition) {
    PARTITION_INFO* ext2 = di_->pFirstPi->next->next->next->next;
    ASSERT_EQ(ext2->ucFsKind, FSK_EXT2);
    di_->ulUsableSectors = ext2->StartSect + 100;
    static std::string log;
    log.clear();
    PartLogSink old = SetPartLogSink([](std::uint32_t level, const char* text) {
        if (level == 4)
            log += text;
    });
    UpdatePiCapabilities(ext2);
    SetPartLogSink(old);
    EXPECT_FALSE(ext2->ulFlags & PIOP_USABLE);
    EXPECT_NE(log.find(std::string(PiDisplayName(ext2)) + " extends beyond bound\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Partition extends"), std::string::npos);
}

// Copy partners on a disk of few records, and the room rules of FitsInto.
TEST_F(OperationBits, CopyPartnersAndFitsInto) {
    PARTITION_INFO* small = di_->pFirstPi->next;
    PARTITION_INFO* free = di_->pFirstPi;
    while (free->next != nullptr)
        free = free->next;
    ASSERT_EQ(free->ucFsKind, FSK_FREE);
    EXPECT_TRUE(FitsInto(small, free));
    EXPECT_FALSE(FitsInto(free, small->pDi->pFirstPi));
    // A free space exactly the partition's size, starting in the first track, loses a track.
    PARTITION_INFO gap = *free;
    gap.StartSect = 0;
    gap.NumSects = small->NumSects;
    EXPECT_FALSE(FitsInto(small, &gap));
    gap.StartSect = free->StartSect;
    EXPECT_TRUE(FitsInto(small, &gap));
    gap.NumSects = small->NumSects - 1;
    EXPECT_FALSE(FitsInto(small, &gap));
    // A logical free space needs a track for its record when it does not start right after the
    // extended partition's.
    gap.NumSects = small->NumSects;
    gap.ulFlags |= PI_LOGICAL;
    EXPECT_FALSE(FitsInto(small, &gap));

    // With few records on the disk the free space is a copy target of the FAT partitions.
    // (Ten records: none, as the table above shows.)
    std::uint32_t count = 0;
    ASSERT_EQ(FindCopyPartners(free, &count), 0u);
    EXPECT_EQ(count, 0u);
}

// The resize bit as the disk list leaves it, with no recomputation: a partition that can only
// grow has it where free room lies behind it, and lacks it where a neighbour or the disk's end
// does. FAT volumes are filled to their last clusters; at this point no estimate has run, so
// swap counts as wholly used too.
struct RoomCase {
    const char* what;
    std::uint64_t cylinders;
    std::vector<jtfix::PartitionSpec> specs;
    bool resize; // of the first partition
};

void PrintTo(const RoomCase& c, std::ostream* os) {
    *os << c.what;
}

class ResizeBitAtStart : public parttest::ImageDisk,
                         public ::testing::WithParamInterface<RoomCase> {
protected:
    void SetUp() override {
        parttest::ImageDisk::SetUp();
        path_ = dir_ + "/disk0.img";
        jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(path_, GetParam().cylinders);
        placed_ = image.Partition(GetParam().specs);
        jtfix::FatOptions fat;
        fat.fatBits = 16;
        fat.sectorsPerCluster = 8;
        for (const jtfix::PartitionInfo& p : placed_) {
            const jtfix::Extent at = jtfix::ExtentOf(image, p);
            if (p.type == 0x06)
                jtfix::MakeFat(at, fat, {{"FULL.BIN", std::string(at.Bytes() - 160 * 1024, 'f')}});
            else if (p.type == 0x82)
                jtfix::MakeSwap(at);
        }
        OpenPrepared();
    }
};

TEST_P(ResizeBitAtStart, FollowsTheRoomBehindThePartition) {
    PARTITION_INFO* pi = di_->pFirstPi;
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->StartSect, placed_.at(0).start);
    ASSERT_NE(pi->ucFsKind, FSK_FREE);
    EXPECT_EQ(pi->ulFlags & PI_UNREADABLE, 0u);
    EXPECT_EQ((pi->ulFlags & PIOP_RESIZE) != 0, GetParam().resize);
    // The same bits as a recomputation over the finished list gives.
    std::vector<std::uint32_t> bits;
    for (PARTITION_INFO* p = di_->pFirstPi; p != nullptr; p = p->next)
        bits.push_back(p->ulFlags);
    ASSERT_EQ(UpdateDiCapabilities(di_), 0u);
    std::size_t i = 0;
    for (PARTITION_INFO* p = di_->pFirstPi; p != nullptr; p = p->next, ++i)
        EXPECT_EQ(p->ulFlags, bits.at(i)) << "record " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ResizeBitAtStart,
    ::testing::Values(RoomCase{"full FAT, four free cylinders behind", 7, {{0x06, 3}}, true},
                      RoomCase{
                          "full FAT, a partition right behind", 7, {{0x06, 3}, {0x06, 3}}, false},
                      RoomCase{"full FAT up to the disk's end", 3, {{0x06, 3}}, false},
                      RoomCase{"swap, four free cylinders behind", 6, {{0x82, 2}}, true},
                      RoomCase{"swap up to the disk's end", 2, {{0x82, 2}}, false}));

// Disk 0 holds one FAT volume up to its end; disk 1 a volume of one cylinder, made by mkfs.fat
// or mke2fs, with six free cylinders behind it.
struct SecondDisk {
    const char* what;
    std::uint8_t type;
};

void PrintTo(const SecondDisk& c, std::ostream* os) {
    *os << c.what;
}

class TwoDisks : public parttest::ImageDisk, public ::testing::WithParamInterface<SecondDisk> {
protected:
    void SetUp() override {
        parttest::ImageDisk::SetUp();
        path_ = dir_ + "/disk0.img";
        path1_ = dir_ + "/disk1.img";
        jtfix::DiskImage first = jtfix::DiskImage::OfCylinders(path_, 3);
        placed_ = first.Partition({{0x06, 3}});
        jtfix::FatOptions fat;
        fat.fatBits = 16;
        fat.sectorsPerCluster = 8;
        jtfix::MakeFat(jtfix::ExtentOf(first, placed_.at(0)), fat, {{"A.TXT", "a"}});
        jtfix::DiskImage second = jtfix::DiskImage::OfCylinders(path1_, 7);
        const jtfix::Extent at =
            jtfix::ExtentOf(second, second.Partition({{GetParam().type, 1}}).at(0));
        if (GetParam().type == 0x83) {
            jtfix::Ext2Options ext2;
            ext2.engineFeatures = true;
            jtfix::MakeExt2(at, ext2, {{"B.TXT", "b"}});
        } else {
            fat.sectorsPerCluster = 2;
            jtfix::MakeFat(at, fat, {{"B.TXT", "b"}});
        }
        OpenPrepared();
        full_ = di_->pFirstPi;
        ASSERT_NE(disktest::DiskAt(1), nullptr);
        volume_ = disktest::DiskAt(1)->pFirstPi;
        ASSERT_NE(full_, nullptr);
        ASSERT_NE(volume_, nullptr);
        ASSERT_EQ(full_->next, nullptr); // no free space on disk 0
        ASSERT_EQ(full_->ucFsKind, FSK_FAT);
        ASSERT_EQ(volume_->ucFsKind, GetParam().type == 0x83 ? FSK_EXT2 : FSK_FAT);
    }

    // The volume on disk 1 resized through its file system.
    std::uint32_t ResizeVolume(std::uint32_t sectors) {
        FILESYSTEM* fs = nullptr;
        std::uint32_t r = OpenFileSystem(volume_, &fs, FS_OPEN_SHARED, 0, nullptr);
        if (r == 0)
            r = fs->Resize(0, sectors, nullptr, nullptr);
        if (fs != nullptr)
            CloseFileSystem(fs);
        return r;
    }

    // Every record's bits are those a recomputation over both disks gives.
    static void ExpectBitsOfARecomputation() {
        std::vector<std::uint32_t> bits;
        for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
            for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next)
                bits.push_back(p->ulFlags >> 16);
        ASSERT_EQ(UpdateAllCapabilities(), 0u);
        std::size_t i = 0;
        for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
            for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next, ++i)
                EXPECT_EQ(p->ulFlags >> 16, bits.at(i))
                    << "disk " << di->usDiskNumber << " record at " << p->StartSect;
    }

    static bool HasFreeSpace(const DI* di) {
        for (const PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next)
            if (p->ucFsKind == FSK_FREE)
                return true;
        return false;
    }

    PARTITION_INFO* full_ = nullptr;
    PARTITION_INFO* volume_ = nullptr;
};

// At engine start the full volume finds the free space of the disk read after its own.
TEST_P(TwoDisks, ALaterDisksFreeSpaceIsACopyTarget) {
    EXPECT_TRUE(HasFreeSpace(disktest::DiskAt(1)));
    EXPECT_NE(full_->ulFlags & PIOP_COPY_PARTNER, 0u);
    EXPECT_NE(volume_->ulFlags & PIOP_COPY_PARTNER, 0u);
    ExpectBitsOfARecomputation();
}

// Growing the volume on disk 1 to the disk's end takes the free space away: the full volume on
// disk 0 has no copy target left and the grown one no room to move; shrinking it back gives both
// back.
TEST_P(TwoDisks, AResizeRecomputesTheBitsOfEveryDisk) {
    ASSERT_NE(volume_->ulFlags & PIOP_MOVE, 0u);
    const std::uint32_t start = volume_->StartSect;
    ASSERT_EQ(ResizeVolume(7 * kCyl - start), 0u);
    EXPECT_EQ(volume_->EndSect(), 7 * kCyl);
    EXPECT_FALSE(HasFreeSpace(disktest::DiskAt(1)));
    EXPECT_EQ(full_->ulFlags & PIOP_COPY_PARTNER, 0u);
    EXPECT_EQ(volume_->ulFlags & PIOP_MOVE, 0u);
    ExpectBitsOfARecomputation();

    ASSERT_EQ(ResizeVolume(kCyl - start), 0u);
    EXPECT_EQ(volume_->EndSect(), kCyl);
    EXPECT_TRUE(HasFreeSpace(disktest::DiskAt(1)));
    EXPECT_NE(full_->ulFlags & PIOP_COPY_PARTNER, 0u);
    EXPECT_NE(volume_->ulFlags & PIOP_MOVE, 0u);
    ExpectBitsOfARecomputation();
}

INSTANTIATE_TEST_SUITE_P(Volumes, TwoDisks,
                         ::testing::Values(SecondDisk{"FAT16", 0x06}, SecondDisk{"ext2", 0x83}));

} // namespace
