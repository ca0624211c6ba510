// Writing the boot sector through a partition handle: the engine's BPB, the FAT32 backup and both
// FSInfo copies over mkfs.fat volumes inside a disk image, checked by fsck.fat -n and minfo.

#include "engine/fs/FatBootSector.h"

#include "engine/DiskLayer.h"
#include "engine/DiskRecords.h"
#include "engine/fs/FatBpbInfo.h"
#include "engine/fs/FatEntries.h"
#include "engine/fs/FatLayout.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/engine/fs/FatTestSupport.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Fixture whose tests call Build themselves, because each one picks its FAT width and label.
// `where_` is the volume's extent in the host image: reads through it bypass the engine and show
// what really reached the disk, while `handle_` and `pi_` are the engine's way to the same
// sectors. `bpb_` starts as the parsed boot sector, and tests may alter it before writing.
class FatBootSectorWrite : public disktest::HostDisks {
protected:
    // A disk with a FAT volume of `fatBits` in its second partition; a handle on it.
    void Build(int fatBits, const std::string& label = "VOLLABEL") {
        const std::string path = dir_ + "/disk.img";
        disk_ = std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(path, 12));
        const std::uint8_t type = fatBits == 32 ? 0x0C : 0x06;
        auto parts = disk_->Partition({{0x06, 1}, {type, 10}});
        where_ = jtfix::ExtentOf(*disk_, parts[1]);
        jtfix::FatOptions options;
        options.fatBits = fatBits;
        options.label = label;
        // The files occupy clusters, so the FAT that FreeOfFat scans holds used entries as well as
        // free ones.
        jtfix::MakeFat(where_, options,
                       {{"A/B.TXT", std::string(9000, 'x')}, {"C.TXT", std::string(3, 'c')}});
        // The image is partitioned and formatted before the profile names it as disk 0 and the
        // library opens, so the engine first meets a finished volume.
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + path + "\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        // The ASSERT_ macros return from the function they stand in, so Build has to stay void.
        ASSERT_EQ(jtLibOpen(), 0u);
        DI* di = disktest::DiskAt(0);
        ASSERT_NE(di, nullptr);
        ASSERT_EQ(NewPi(di, 0, nullptr, false, static_cast<std::uint32_t>(where_.start),
                        static_cast<std::uint32_t>(where_.sectors), type, 0, 1, 1, &pi_),
                  0u);
        std::strcpy(pi_->szLabel, label.c_str());
        ASSERT_EQ(jtLogOpen(pi_, &handle_), 0u);
        auto boot = fattest::ReadSectors(where_, 0, 1);
        ASSERT_EQ(bpb_.Parse(boot.data()), 0u);
    }
    void TearDown() override {
        // `env_` is null when Build ended before making it, and then there is no handle to close.
        // Otherwise the handle is closed while the engine environment still exists.
        if (env_) {
            jtLogClose(handle_);
        }
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    // Free clusters and the first free one, from the FAT on the image.
    std::pair<std::uint32_t, std::uint32_t> FreeOfFat() {
        // The first FAT begins right after the reserved sectors, and an entry's index is its
        // cluster number. If entries 2 and 3 are used and 4 and 5 are free, the result is {2, 4};
        // a full FAT gives {0, 0}.
        const std::uint32_t n = bpb_.GetFatEntryCount();
        auto region = fattest::ReadSectors(where_, bpb_.GetReservedSectors(),
                                           fat::FatSizeInSectors(bpb_.GetFatType(), n));
        std::vector<std::uint32_t> values(n);
        fat::DecodeEntries(bpb_.GetFatType(), region.data(), region.size(), values.data(), n);
        std::uint32_t free = 0, first = 0;
        // Entries 0 and 1 stand for no data cluster, so counting starts at 2. That also lets
        // `first` use 0 for "none found yet".
        for (std::uint32_t c = 2; c < n; ++c) {
            if (values[c] == 0) {
                ++free;
                first = first ? first : c;
            }
        }
        return {free, first};
    }

    std::unique_ptr<jtfix::DiskImage> disk_;
    jtfix::Extent where_;
    std::unique_ptr<disktest::EngineEnv> env_;
    PARTITION_INFO* pi_ = nullptr;
    std::uint32_t handle_ = 0;
    FAT_BPB_INFO bpb_;
};

TEST_F(FatBootSectorWrite, Fat32BootBackupAndFsInfoAreCleanForFsck) {
    Build(32);
    // Twelve sectors take in the boot sector at 0, FSInfo at 1 and their backups at 6 and 7.
    auto before = fattest::ReadSectors(where_, 0, 12);
    auto [free, next] = FreeOfFat();
    ASSERT_EQ(fatWriteBootSector(handle_, pi_, &bpb_, nullptr, free, next), 0u);

    auto after = fattest::ReadSectors(where_, 0, 12);
    auto check = fattest::FsckVerbose(where_, dir_ + "/check.img");
    EXPECT_TRUE(check.result.Ok()) << check.result.Describe();
    EXPECT_EQ(check.freeClusters, free);
    // FSInfo is sector 1 of the volume; it keeps the free count at byte 488 and the next free
    // cluster at 492.
    EXPECT_EQ(fat::Get32(&after[512 + 488]), free);
    EXPECT_EQ(fat::Get32(&after[512 + 492]), next);
    // The backup boot sector and the FSInfo copy after it are the new ones.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 512, after.begin() + 6 * 512));
    EXPECT_TRUE(std::equal(after.begin() + 512, after.begin() + 1024, after.begin() + 7 * 512));
    // The boot code and the sectors the engine does not own stay as they were.
    EXPECT_TRUE(std::equal(before.begin() + 90, before.begin() + 508, after.begin() + 90));
    EXPECT_TRUE(std::equal(before.begin() + 1024, before.begin() + 3 * 512, after.begin() + 1024));
    auto info = fattest::Minfo(where_);
    // The label field is 11 bytes wide, so the 8 letters are followed by three spaces.
    EXPECT_EQ(info["disk label"], "\"VOLLABEL   \"");
}

TEST_F(FatBootSectorWrite, Fat16WritesOneSectorAndTakesTheSerialFromDisk) {
    Build(16, "");
    // The serial is noted before it is zeroed in `bpb_`. The write then has to fetch it from the
    // old boot sector, and both `bpb_` and byte 39 of the new sector must show it.
    const std::uint32_t onDisk = bpb_.GetSerialNumber();
    bpb_.SetSerialNumber(0);
    auto before = fattest::ReadSectors(where_, 0, 2);
    ASSERT_EQ(fatWriteBootSector(handle_, pi_, &bpb_, nullptr, 0, 0), 0u);
    auto after = fattest::ReadSectors(where_, 0, 2);
    EXPECT_EQ(bpb_.GetSerialNumber(), onDisk);
    EXPECT_EQ(fat::Get32(&after[39]), onDisk);
    // FAT16 has no FSInfo, so sector 1 must come through unchanged.
    EXPECT_TRUE(std::equal(before.begin() + 512, before.end(), after.begin() + 512));
    EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
    EXPECT_EQ(fattest::Minfo(where_)["disk label"], "\"NO NAME    \"");
}

TEST_F(FatBootSectorWrite, CraftedFsInfoPlacesNeverReachTheBootSectorOrTheFat) {
    Build(32);
    // FSInfo on the boot sector itself, backup beyond the reserved area.
    auto boot = fattest::ReadSectors(where_, 0, 1);
    // Offsets 48 and 50 hold the FSInfo and backup sector numbers. Only the copy in memory is
    // changed, so `bpb_` disagrees with the volume.
    fat::Put16(&boot[48], 0);
    fat::Put16(&boot[50], 40);
    ASSERT_EQ(bpb_.Parse(boot.data()), 0u);
    auto fatBefore = fattest::ReadSectors(where_, bpb_.GetReservedSectors(), 8);
    ASSERT_EQ(fatWriteBootSector(handle_, pi_, &bpb_, nullptr, 1, 2), 0u);
    auto after = fattest::ReadSectors(where_, 0, 1);
    // The mask keeps the three bytes of the jump instruction, which an FSInfo written to sector 0
    // would replace.
    EXPECT_EQ(fat::Get32(&after[0]) & 0xFFFFFF, fat::Get32(&boot[0]) & 0xFFFFFF);
    // Read as little-endian, two zero bytes followed by 0x55 and 0xAA give 0xAA550000.
    EXPECT_EQ(fat::Get32(&after[508]), 0xAA550000u);
    EXPECT_EQ(fattest::ReadSectors(where_, bpb_.GetReservedSectors(), 8), fatBefore);
}

TEST_F(FatBootSectorWrite, AFailedReadWritesNothing) {
    Build(16);
    auto before = fattest::ReadSectors(where_, 0, 1);
    // Closing the handle first makes the engine's disk access fail, so the call must return 21
    // with the boot sector untouched.
    jtLogClose(handle_);
    EXPECT_EQ(fatWriteBootSector(handle_, pi_, &bpb_, nullptr, 0, 0), 21u);
    EXPECT_EQ(fattest::ReadSectors(where_, 0, 1), before);
    // TearDown closes `handle_` again, so it has to be open by then.
    ASSERT_EQ(jtLogOpen(pi_, &handle_), 0u);
}

} // namespace
