// Physical sectors of the NT build over an image file (checked with dd and cmp) and over the
// disk double (its call log, faults and rereads), and partition handles over volume sets.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/nt/NtDiskLibrary.h"
#include "engine/partitions/PartitionUsage.h"
#include "tests/engine/DbgCapture.h"
#include "tests/engine/nt/NtMbr.h"
#include "tests/engine/nt/NtTestEnv.h"
#include "tests/platform/DiskTestSupport.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using disktest::DiskAt;
using nttest::NtDouble;

// Checks sector transfers at three levels: whole-disk reads and writes on an image file, the same
// calls on a simulated disk that logs requests and can fail, and partition handles that spread
// over the pieces of a volume set. Each fixture prepares its disk first, then opens the library
// and keeps the record of disk 0, which the tests hand to the engine. The volume set fixture
// builds on the simulated disk and adds two linked partition records. Expected data comes from
// patterns with differing seeds, written or read behind the engine's back, so that a sector from
// the wrong place shows up.
std::vector<std::uint8_t> Sectors(std::size_t count, std::uint32_t seed) {
    return disktest::Pattern(count * 512, seed);
}

class NtImageIo : public disktest::HostDisks {
protected:
    void SetUp() override {
        // 48 MiB are 98304 sectors of 512 bytes, so the pattern written next fills the image to
        // its end.
        image_ = disktest::MakeImage(dir_, "disk0.img", 48ull * 1024 * 1024);
        disktest::WriteAt(image_, 0, Sectors(98304, 5));
        // The profile must name the image before the library opens, because the disk record is
        // taken from what the library finds then.
        Use(nttest::NtProfile("5.1") + "[disk0]\npath = " + image_ + "\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        ASSERT_EQ(jtLibOpen(), 0u);
        di_ = DiskAt(0);
        ASSERT_NE(di_, nullptr);
    }
    void TearDown() override {
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    std::string image_;
    std::unique_ptr<disktest::EngineEnv> env_;
    DI* di_ = nullptr;
};

TEST_F(NtImageIo, ReadsWhatDdReadsAndWritesWhatCmpFindsAtAnyBufferAddress) {
    // 81920 sectors are 40 MiB, more than one transfer piece, so the comparison also covers the
    // joins between pieces.
    std::vector<std::uint8_t> got(81920 * 512);
    ASSERT_EQ(phyRead(di_, 0, got.data(), 81920), 0u);
    EXPECT_EQ(got, disktest::DdRead(image_, 0, 81920));
    // A buffer at an odd address goes through the aligned copy both ways.
    std::vector<std::uint8_t> odd(100 * 512 + 1);
    ASSERT_EQ(phyRead(di_, 777, odd.data() + 1, 100), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(odd.begin() + 1, odd.end()),
              disktest::DdRead(image_, 777, 100));
    auto data = Sectors(100, 42);
    std::copy(data.begin(), data.end(), odd.begin() + 1);
    ASSERT_EQ(phyWrite(di_, 5000, odd.data() + 1, 100), 0u);
    EXPECT_TRUE(disktest::CmpAt(image_, 5000, data));
}

class NtDoubleIo : public ::testing::Test {
protected:
    void SetUp() override {
        // The disk has to exist before jtLibOpen, which builds the record that DiskAt returns.
        disk_ = nt_.disks->AddDisk(100000);
        env_ = std::make_unique<disktest::EngineEnv>();
        ASSERT_EQ(jtLibOpen(), 0u);
        di_ = DiskAt(0);
        ASSERT_NE(di_, nullptr);
        // Opening the library may read the disk too; its calls are dropped so that the counts
        // belong to the test alone.
        nt_.disks->ClearCalls();
    }
    void TearDown() override { env_.reset(); }
    // Gives the sector count of each read request in the order issued. These are the counts asked
    // for, not those delivered, which is how a short read becomes visible.
    std::vector<std::uint32_t> ReadCounts() const {
        std::vector<std::uint32_t> counts;
        for (const auto& c : nt_.disks->Calls())
            if (c.code == platform::DiskDouble::READ_FILE)
                counts.push_back(c.count);
        return counts;
    }

    // Declared before env_, so the simulated disk outlives the engine environment even without the
    // reset in TearDown.
    NtDouble nt_;
    unsigned disk_ = 0;
    std::unique_ptr<disktest::EngineEnv> env_;
    DI* di_ = nullptr;
};

TEST_F(NtDoubleIo, FortyMegabytesAreReadInPiecesOfSixteen) {
    auto data = Sectors(81920, 3);
    nt_.disks->WriteSectors(disk_, 100, data.data(), 81920);
    std::vector<std::uint8_t> got(data.size());
    ASSERT_EQ(phyRead(di_, 100, got.data(), 81920), 0u);
    // A piece is 32768 sectors, or 16 MiB: 81920 = 32768 + 32768 + 16384.
    EXPECT_EQ(ReadCounts(), (std::vector<std::uint32_t>{32768, 32768, 16384}));
    EXPECT_EQ(got, data);
}

TEST_F(NtDoubleIo, EzDriveKeepsSectorZero) {
    auto data = Sectors(2, 9);
    nt_.disks->WriteSectors(disk_, 0, data.data(), 2);
    // The flags are set by hand on the record; nothing on the disk itself marks it as an EZDrive
    // disk.
    di_->ulFlags |= DI_EZDRIVE | DI_EZDRIVE_BIOS;
    std::vector<std::uint8_t> got(1024);
    ASSERT_EQ(phyRead(di_, 0, got.data(), 1), 0u);
    // The read of sector 0 was answered from sector 1, the second half of the pattern.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 512, data.begin() + 512));
    DbgCapture capture;
    // Two sectors from 0 would take in sector 1 as well, so the request cannot simply be shifted
    // and is refused with 50, for reads and writes alike.
    EXPECT_EQ(phyRead(di_, 0, got.data(), 2), 50u);
    EXPECT_EQ(DbgCapture::Text(), "\nphyRead: EZDrive error, overwriting EZDrive sectors.");
    EXPECT_EQ(phyWrite(di_, 0, got.data(), 2), 50u);
    // A one-sector write of sector 0 goes to sector 1 and needs no reread of the table.
    const std::uint32_t before = nt_.disks->RereadCount(disk_);
    ASSERT_EQ(phyWrite(di_, 0, data.data(), 1), 0u);
    EXPECT_EQ(nt_.disks->RereadCount(disk_), before);
    nt_.disks->ReadSectors(disk_, 1, got.data(), 1);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 512, data.begin()));
}

// The reread counter is compared around each write: sector 5 leaves it alone, sector 0 raises it
// by one, and the call log confirms a single request to drop the cached table.
TEST_F(NtDoubleIo, OnlyAWriteOfSectorZeroMakesTheSystemRereadTheTable) {
    auto data = Sectors(1, 1);
    const std::uint32_t before = nt_.disks->RereadCount(disk_);
    ASSERT_EQ(phyWrite(di_, 5, data.data(), 1), 0u);
    EXPECT_EQ(nt_.disks->RereadCount(disk_), before);
    ASSERT_EQ(phyWrite(di_, 0, data.data(), 1), 0u);
    EXPECT_EQ(nt_.disks->RereadCount(disk_), before + 1);
    EXPECT_EQ(nt_.disks->CountCalls(platform::IOCTL_DISK_INVALIDATE_PARTITION_TABLE), 1u);
}

TEST_F(NtDoubleIo, AReadPastTheEndEndsAsSectorNotFound) {
    std::vector<std::uint8_t> got(4 * 512);
    DbgCapture capture;
    // The disk ends at sector 99999, so the first request for 4 sectors delivers 2. The second
    // asks for the remaining 2 at sector 100000, gets none, and the read ends with 48.
    EXPECT_EQ(phyRead(di_, 99998, got.data(), 4), 48u);
    // rfind with position 0 matches only at the start, so text after these two lines does not
    // matter.
    EXPECT_EQ(DbgCapture::Text().rfind("phyRead: Error 27 reading 4 sectors at sector 100000\n"
                                       "\t\t  Reading offset 2 for 2 sectors\n",
                                       0),
              0u)
        << DbgCapture::Text();
    // Nothing loops on a transfer that moves nothing.
    EXPECT_EQ(ReadCounts(), (std::vector<std::uint32_t>{4, 2}));
    EXPECT_EQ(phyWrite(di_, 100000, got.data(), 1), 48u);
}

TEST_F(NtDoubleIo, FailedReadsGiveTheirCodeOrZerosWithIre) {
    nt_.disks->SetBadSector(disk_, 10);
    // A filler other than zero, so that zeros found later must have been put there by a read.
    std::vector<std::uint8_t> got(4 * 512, 0xEE);
    // Sectors 8 to 11 are asked for and sector 10 is bad, which is index 2 in the buffer; hence
    // the offset 2 * 512 in the zero check.
    EXPECT_EQ(phyRead(di_, 8, got.data(), 4), 45u);
    env_->Give({"/IRE"});
    DbgCapture capture;
    EXPECT_EQ(phyRead(di_, 8, got.data(), 4), 0u);
    // From the bad sector on, at least, the buffer holds zeros.
    EXPECT_TRUE(
        std::all_of(got.begin() + 2 * 512, got.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_NE(DbgCapture::Text().find("phyRead: /IRE switch used to override read error for "),
              std::string::npos);
}

// Two pieces of a volume set, 1000 and 3000 sectors, on one disk.
class VolumeSet : public NtDoubleIo {
protected:
    void SetUp() override {
        NtDoubleIo::SetUp();
        // The head must be added first: Add makes a record its own head while head_ is still null.
        // Set sectors 0 to 999 lie at disk sectors 63 to 1062, and 1000 to 3999 at 20000 to 22999.
        head_ = Add(63, 1000, 0);
        piece_ = Add(20000, 3000, 1);
        head_->pFtNext = piece_;
        piece_->ulFtStart = 1000;
    }
    PARTITION_INFO* Add(std::uint32_t start, std::uint32_t length, std::uint8_t member) {
        PARTITION_INFO* pi = nullptr;
        EXPECT_EQ(NewPi(di_, 0, nullptr, false, start, length, 0x87, 0, member, 1, &pi), 0u);
        pi->ulFlags2 |= PI2_FT_MEMBER;
        pi->ucFtMember = member;
        pi->pFtHead = head_ != nullptr ? head_ : pi;
        // Both records carry the size of the whole set, 1000 + 3000, not their own length.
        pi->ulSpanSects = 4000;
        return pi;
    }
    PARTITION_INFO* head_ = nullptr;
    PARTITION_INFO* piece_ = nullptr;
};

TEST_F(VolumeSet, SectorsMapIntoTheirPiece) {
    PARTITION_INFO* piece = nullptr;
    std::uint32_t within = 0, available = 0;
    // Ten sectors are wanted from 995, but the head has only 1000 - 995 = 5 left. The caller gets
    // 5 and must map again for the rest.
    ASSERT_EQ(ntMapSetSector(head_, 995, &piece, &within, 10, &available), 0u);
    EXPECT_EQ(piece, head_);
    EXPECT_EQ(within, 995u);
    EXPECT_EQ(available, 5u);
    ASSERT_EQ(ntMapSetSector(head_, 1000, &piece, &within, 10, &available), 0u);
    EXPECT_EQ(piece, piece_);
    EXPECT_EQ(within, 0u);
    // The piece has 3000 sectors left, yet the answer never exceeds the 10 asked for.
    EXPECT_EQ(available, 10u);
    EXPECT_EQ(ntMapSetSector(head_, 4000, &piece, &within, 1, &available), 1448u);
    // Sector 1000 is valid in the set, so the different code comes from starting at a piece that
    // is not the head.
    EXPECT_EQ(ntMapSetSector(piece_, 1000, &piece, &within, 1, &available), 1456u);
}

TEST_F(VolumeSet, AHandleOnAPieceReadsAndWritesTheWholeSet) {
    auto first = Sectors(1000, 21);
    auto second = Sectors(3000, 22);
    nt_.disks->WriteSectors(disk_, 63, first.data(), 1000);
    nt_.disks->WriteSectors(disk_, 20000, second.data(), 3000);
    std::uint32_t h = 0;
    ASSERT_EQ(jtLogOpen(piece_, &h), 0u);
    // The handle was opened on the second piece but stands for the head, so sector numbers count
    // from the start of the set.
    EXPECT_EQ(jtLogHandlePi(h), head_);
    std::vector<std::uint8_t> got(10 * 512);
    ASSERT_EQ(jtLogRead(h, 995, got.data(), 10), 0u);
    std::vector<std::uint8_t> want(first.end() - 5 * 512, first.end());
    want.insert(want.end(), second.begin(), second.begin() + 5 * 512);
    EXPECT_EQ(got, want);
    EXPECT_EQ(jtLogRead(h, 4000, got.data(), 1), 1448u);
    // The start is inside the set, but 3995 + 10 = 4005 passes its end at 4000; this gives the
    // same code as a start beyond the end.
    EXPECT_EQ(jtLogRead(h, 3995, got.data(), 10), 1448u);
    auto data = Sectors(10, 23);
    ASSERT_EQ(jtLogWrite(h, 995, data.data(), 10), 0u);
    std::vector<std::uint8_t> back(5 * 512);
    nt_.disks->ReadSectors(disk_, 63 + 995, back.data(), 5);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    nt_.disks->ReadSectors(disk_, 20000, back.data(), 5);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 5 * 512));
    EXPECT_EQ(jtLogClose(h), 0u);
    // Outside a set the partition's own range holds.
    PARTITION_INFO* plain = Add(30000, 100, 0);
    // Clearing the flags takes the record out of the set, so sectors 99 and 100 are checked
    // against its own length of 100 and the error is 56.
    plain->ulFlags2 = 0;
    ASSERT_EQ(jtLogOpen(plain, &h), 0u);
    EXPECT_EQ(jtLogRead(h, 99, got.data(), 2), 56u);
    EXPECT_EQ(jtLogClose(h), 0u);
}

TEST_F(VolumeSet, ALoopingChainEnds) {
    // Sector 4000 lies in neither piece, so the search follows the chain to its end, which the
    // link back to the head takes away.
    piece_->pFtNext = head_;
    PARTITION_INFO* piece = nullptr;
    std::uint32_t within = 0, available = 0;
    EXPECT_EQ(ntMapSetSector(head_, 4000, &piece, &within, 1, &available), 1448u);
}

TEST_F(VolumeSet, TheHeadHandsItsDescriptionToItsPieces) {
    // Sector 0 of the head is empty: an unformatted set.
    std::strcpy(head_->szLabel, "OLD");
    head_->ulSerial = 7;
    // Each record gets a different operation bit, so the checks below show that both are cleared
    // wherever they were set.
    piece_->ulFlags |= PI_LETTER_FROM_WINDOWS | 0x08000000u;
    head_->ulFlags |= 0x10000000u;
    head_->DriveLetter = 'G';
    ASSERT_EQ(ntPrepareVolumeSets(), 0u);
    EXPECT_EQ(head_->ucFsKind, FSK_UNFORMATTED);
    EXPECT_STREQ(head_->szLabel, "");
    EXPECT_EQ(head_->ulSerial, 0u);
    EXPECT_EQ(head_->usBytesPerSect, 512u);
    // Free sectors are counted per piece, 1000 here and 3000 below, while the span stays that of
    // the set.
    EXPECT_EQ(head_->ulFreeSects, 1000u);
    EXPECT_EQ(piece_->ucFsKind, FSK_UNFORMATTED);
    EXPECT_EQ(piece_->DriveLetter, 'G');
    EXPECT_EQ(piece_->ulSpanSects, 4000u);
    EXPECT_EQ(piece_->ulUsedSects, 0u);
    EXPECT_EQ(piece_->ulFreeSects, 3000u);
    // Not NTFS: the operations NTFS alone offers are taken from both.
    EXPECT_EQ(head_->ulFlags & 0x10000000u, 0u);
    EXPECT_EQ(piece_->ulFlags & 0x08000000u, 0u);
    // A letter from the system on any piece marks them all.
    EXPECT_TRUE(head_->ulFlags & PI_LETTER_FROM_WINDOWS);
}

// Bits computed again after the scan (after a resize, say) keep what the set took from its
// pieces, whatever their type.
TEST_F(VolumeSet, BitsComputedAgainKeepWhatTheSetTookFromItsPieces) {
    ASSERT_EQ(ntPrepareVolumeSets(), 0u);
    for (PARTITION_INFO* pi : {head_, piece_}) {
        SCOPED_TRACE(pi->StartSect);
        // The type is changed to show that the mask follows set membership and file system kind,
        // not the type byte.
        pi->ucType = 0x06;
        EXPECT_EQ(dlPieceFlagMask(pi), kSetPieceFlagMask);
        ASSERT_EQ(UpdatePiCapabilities(pi), 0u);
        // No bit outside the mask may come back when the capabilities are worked out afresh.
        EXPECT_EQ(pi->ulFlags & ~kSetPieceFlagMask, 0u);
    }
    // Without the set's mask the head, with free room behind it, could be moved alone.
    head_->ulFlags2 &= ~PI2_FT_MEMBER;
    EXPECT_EQ(dlPieceFlagMask(head_), 0xFFFFFFFFu);
    ASSERT_EQ(UpdatePiCapabilities(head_), 0u);
    EXPECT_NE(head_->ulFlags & PIOP_MOVE, 0u);
    // An NTFS set keeps every bit.
    piece_->ucFsKind = FSK_NTFS;
    EXPECT_EQ(dlPieceFlagMask(piece_), 0xFFFFFFFFu);
}

} // namespace
