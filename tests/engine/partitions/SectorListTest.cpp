// Sector lists and the bad-sector test over the disk double's bad sectors.

#include "engine/disk/SectorList.h"

#include "engine/services/Progress.h"
#include "tests/engine/disk/DiskTestEnv.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

using disktest::DiskAt;

namespace {

// Tests SECT_LIST by itself and the bad-sector test that fills such a list, with Items turning a
// list into a vector for comparison. For local disks the fixture writes a one-partition MBR to the
// disk double, opens the engine on it and keeps a handle, through which sectors count from the
// partition's start. For remote disks a Peer holds the answer bytes ready before the call and
// records what is sent.
std::vector<std::uint32_t> Items(const SECT_LIST& l) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < l.GetCount(); ++i)
        v.push_back(l.GetAt(i));
    return v;
}

TEST(SectList, AppendsInOrderAndMergesSorted) {
    SECT_LIST a;
    ASSERT_EQ(a.AddRange(100, 3), 0u);
    ASSERT_EQ(a.Add(7), 0u);
    EXPECT_EQ(Items(a), (std::vector<std::uint32_t>{100, 101, 102, 7}));
    EXPECT_TRUE(a.Contains(101));
    EXPECT_FALSE(a.Contains(103));

    SECT_LIST b;
    ASSERT_EQ(b.Add(0xFFFFFFF0u), 0u);
    ASSERT_EQ(b.Add(101), 0u);
    ASSERT_EQ(b.Add(5), 0u);
    // Sector 101 is in both lists and stays single, so 4 + 3 items give 6. The order is unsigned:
    // 0xFFFFFFF0 comes last, not first as a negative number would.
    ASSERT_EQ(a.Merge(&b), 0u);
    EXPECT_EQ(Items(a), (std::vector<std::uint32_t>{5, 7, 100, 101, 102, 0xFFFFFFF0u}));

    // With itself: nothing added, sorted.
    SECT_LIST c;
    for (std::uint32_t s : {9u, 3u, 6u})
        c.Add(s);
    ASSERT_EQ(c.Merge(&c), 0u);
    EXPECT_EQ(Items(c), (std::vector<std::uint32_t>{3, 6, 9}));
    EXPECT_EQ(c.Merge(nullptr), 4u);
    SECT_LIST empty;
    EXPECT_EQ(c.Merge(&empty), 0u);
}

TEST(SectList, GrowsPastManyBlocks) {
    SECT_LIST l;
    ASSERT_EQ(l.AddRange(0, 5000), 0u);
    ASSERT_EQ(l.GetCount(), 5000u);
    EXPECT_EQ(l.GetAt(4999), 4999u);
    EXPECT_EQ(l.GetAt(5000), 0u); // past the end reads nothing
}

class BadSectors : public ::testing::Test {
protected:
    void SetUp() override {
        disk_ = d_.disks->AddDisk(100000);
        // One FAT16 primary of two cylinders less a track at 63, known to Windows as C:.
        std::uint8_t mbr[512] = {};
        // First table entry: type at byte 4, start at 8, length at 12, low byte first. The length
        // is 2 * 16065 - 63 = 32067, which fits in two bytes, so the upper ones stay zero.
        std::uint8_t* e = mbr + 446;
        e[4] = 0x06;
        e[8] = 63;
        e[12] = 32067 & 0xFF;
        e[13] = 32067 >> 8;
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        d_.disks->WriteSectors(disk_, 0, mbr, 1);
        d_.disks->AddDrive('C', platform::DriveKind::Fixed, disk_, 63);
        env_ = std::make_unique<disktest::EngineEnv>();
        env_->UseRealReader();
        jtLibOpen(); // the double's drive map need not name the partition
        ASSERT_NE(DiskAt(0), nullptr);
        pi_ = DiskAt(0)->pFirstPi;
        ASSERT_NE(pi_, nullptr);
        ASSERT_EQ(pi_->StartSect, 63u);
        ASSERT_EQ(jtLogOpen(pi_, &handle_), 0u);
    }
    void TearDown() override { env_.reset(); }
    disktest::Double d_;
    unsigned disk_ = 0;
    std::unique_ptr<disktest::EngineEnv> env_;
    PARTITION_INFO* pi_ = nullptr;
    std::uint32_t handle_ = 0;
};

TEST_F(BadSectors, FindsInjectedSectorsReadingHealthyChunksWhole) {
    for (std::uint64_t s : {63u + 700u, 63u + 701u, 63u + 1900u})
        d_.disks->SetBadSector(disk_, s);
    SECT_LIST list;
    d_.disks->ClearCalls();
    // The chunks start at 0, 630, 1260 and 1890. Sectors 700 and 701 spoil the second and 1900 the
    // fourth, so only those two are read again sector by sector.
    ASSERT_EQ(BAD_SECT_LIST::TestSects(&list, handle_, 0, 2000, 427, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(Items(list), (std::vector<std::uint32_t>{700, 701, 1900}));
    // 4 chunks (630, 630, 630, 110) plus 630 + 110 single reads of the two failing chunks.
    EXPECT_EQ(d_.disks->CountCalls(platform::JTVXD_CODE_READ), 4u + 630u + 110u);
}

TEST_F(BadSectors, LimitOneStopsAtTheFirst) {
    d_.disks->SetBadSector(disk_, 63 + 10);
    d_.disks->SetBadSector(disk_, 63 + 20);
    SECT_LIST list;
    // Reaching the limit is reported as 1035, but the sector found is still in the list.
    EXPECT_EQ(BAD_SECT_LIST::TestSects(&list, handle_, 0, 100, 427, 1), 1035u);
    EXPECT_EQ(Items(list), (std::vector<std::uint32_t>{10}));
}

TEST_F(BadSectors, RangeLeavingThePartitionEndsAtTheCrossingChunk) {
    d_.disks->SetBadSector(disk_, 63 + 31000);
    SECT_LIST list;
    d_.disks->ClearCalls();
    // The partition has 32067 sectors. The chunk at 30900 lies inside and yields sector 31000; the
    // next, 31530 to 32159, crosses the end and gives 56.
    EXPECT_EQ(BAD_SECT_LIST::TestSects(&list, handle_, 30900, 1500, 427, 0xFFFFFFFFu), 56u);
    EXPECT_EQ(Items(list), (std::vector<std::uint32_t>{31000}));
    // 0xFFFFFF00 + 1000 wraps to 744 in 32 bits, which must not pass for a range inside the
    // partition.
    EXPECT_EQ(BAD_SECT_LIST::TestSects(&list, handle_, 0xFFFFFF00u, 1000, 427, 0xFFFFFFFFu), 56u);
    EXPECT_EQ(BAD_SECT_LIST::TestSects(&list, handle_, 0, 0, 427, 1), 0u);
}

TEST_F(BadSectors, ProgressOnlyAboveAThousandSectors) {
    // Either way the test leaves no progress object behind.
    for (std::uint32_t count : {1000u, 1001u}) {
        SECT_LIST list;
        PROGRESS main;
        ASSERT_EQ(BAD_SECT_LIST::TestSects(&list, handle_, 0, count, 427, 1), 0u);
        // The one object left is main itself.
        EXPECT_EQ(LiveProgressCount(), 1u);
    }
}

// A scripted peer for the remote test.
class Peer : public REMOTE_CONNECTION {
public:
    std::uint32_t Receive(void* buffer, std::uint32_t length, std::uint32_t) override {
        // A short script fails the whole request and hands over nothing, which stands for a peer
        // gone silent.
        if (script.size() < length)
            return 1;
        for (std::uint32_t i = 0; i < length; ++i) {
            static_cast<std::uint8_t*>(buffer)[i] = script.front();
            script.pop_front();
        }
        return 0;
    }
    std::uint32_t Send(const void* buffer, std::uint32_t length, std::uint32_t) override {
        auto* p = static_cast<const std::uint8_t*>(buffer);
        sent.insert(sent.end(), p, p + length);
        return 0;
    }
    std::uint32_t Available(bool, std::uint32_t* bytes) override {
        *bytes = static_cast<std::uint32_t>(script.size());
        return 0;
    }
    void Put(std::initializer_list<std::uint32_t> words) {
        for (std::uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                script.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    std::deque<std::uint8_t> script;
    std::vector<std::uint8_t> sent;
};

TEST(RemoteBadSectors, CollectsThePeersAnswer) {
    DI di;
    di.usRemoteDiskNumber = 2;
    Peer peer;
    di.pRemote = &peer;
    // Each message starts with its type and its full length in bytes, here 3 * 4 = 12. Type 9 does
    // not end the exchange; the list arrives with type 8 as a result, a count and the sectors.
    peer.Put({9, 12, 600});
    peer.Put({8, 24, 0, 2, 77, 99});
    SECT_LIST list;
    EXPECT_EQ(BAD_SECT_LIST::TestSectsRemote(&list, &di, 40, 1200, 427, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(Items(list), (std::vector<std::uint32_t>{77, 99}));
    ASSERT_EQ(peer.sent.size(), 22u);
    // Type 7, length 22, the disk number in two bytes, then start 40, count 1200 = 0x4B0 and the
    // limit in four bytes each, low byte first. The 427 is not sent.
    const std::uint8_t want[22] = {7, 0, 0, 0,    22, 0, 0, 0,    2,    0,    40,
                                   0, 0, 0, 0xB0, 4,  0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(peer.sent.data(), want, 22), 0);

    // An unexpected message type, a list longer than the range, a peer gone silent.
    struct Case {
        std::vector<std::uint32_t> words;
        std::uint32_t result;
    };
    for (const Case& c : {Case{{5, 8}, 1478u}, Case{{8, 16, 0, 5000}, 1478u}, Case{{8}, 1u}}) {
        Peer p;
        for (std::uint32_t w : c.words)
            p.Put({w});
        di.pRemote = &p;
        SECT_LIST l;
        EXPECT_EQ(BAD_SECT_LIST::TestSectsRemote(&l, &di, 0, 100, 427, 1), c.result);
    }
    // pRemote still points to the loop's last Peer, which is already destroyed.
    di.pRemote = nullptr;
}

TEST_F(BadSectors, ARemoteDiskIsTestedByItsPeer) {
    DI* di = DiskAt(0);
    Peer peer;
    peer.Put({8, 20, 0, 1, 33});
    di->ulFlags |= DI_REMOTE;
    di->pRemote = &peer;
    di->usRemoteDiskNumber = 1;
    SECT_LIST list;
    d_.disks->ClearCalls();
    EXPECT_EQ(BAD_SECT_LIST::TestSects(&list, handle_, 10, 100, 427, 0xFFFFFFFFu), 0u);
    // The peer is local to this test, so the disk must let go of it before TearDown ends the
    // environment.
    di->pRemote = nullptr;
    di->ulFlags &= ~DI_REMOTE;
    // The peer's 33 is taken as it stands, without adding the start of 10.
    EXPECT_EQ(Items(list), (std::vector<std::uint32_t>{33}));
    ASSERT_EQ(peer.sent.size(), 22u);
    EXPECT_EQ(peer.sent[0], 7);
    EXPECT_TRUE(d_.disks->Calls().empty()) << "nothing read locally";
}

} // namespace
