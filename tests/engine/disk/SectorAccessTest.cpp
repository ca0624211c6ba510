// Physical sector reads and writes, the sector cache and the partition handles, over image files
// through the profile's emulated driver (checked with dd and cmp) and over the disk double where
// the driver's answer decides.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorCache.h"
#include "platform/DiskDouble.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/platform/DiskTestSupport.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using disktest::DiskAt;

namespace {

// Seeds keep buffers apart: a test that must tell new data from old asks for the same number of
// sectors with another seed.
std::vector<std::uint8_t> Sectors(std::size_t count, std::uint32_t seed) {
    return disktest::Pattern(count * 512, seed);
}

// Images through the host emulation.
class PhysicalIo : public disktest::HostDisks {
protected:
    // The image holds 16 MiB, which is 32768 sectors of 512 bytes, so 32767 is the last valid
    // sector and the one Sectors call fills the whole disk. The profile must be in use before
    // jtLibOpen, because the disk that DiskAt(0) finds is the one the profile names. The ASSERT on
    // the open comes before DiskAt, so no test body runs with a null di_.
    void SetUp() override {
        image_ = disktest::MakeImage(dir_, "disk0.img", 16ull * 1024 * 1024);
        disktest::WriteAt(image_, 0, Sectors(32768, 7));
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + image_ + "\n[drive C]\nfolder = " + dir_ +
            "\npartition = 0 63\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        ASSERT_EQ(jtLibOpen(), 0u);
        di_ = DiskAt(0);
        ASSERT_NE(di_, nullptr);
    }
    // The engine environment goes first, while the profile and the image directory that the base
    // class looks after still exist.
    void TearDown() override {
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    std::string image_;
    std::unique_ptr<disktest::EngineEnv> env_;
    // Borrowed from the disk layer and fetched again in each SetUp. The fixture does not delete
    // it.
    DI* di_ = nullptr;
};

TEST_F(PhysicalIo, ReadsWhatDdReadsAndWritesWhatCmpFinds) {
    struct Case {
        std::uint32_t sector, count;
    };
    // The cases cover the first sector, the start of the profile's partition at 63, a long run
    // that goes to the driver in several chunks, and the last sector of the image.
    for (Case c : {Case{0, 1}, Case{63, 1}, Case{1000, 25000}, Case{32767, 1}}) {
        std::vector<std::uint8_t> got(std::size_t{c.count} * 512);
        ASSERT_EQ(phyRead(di_, c.sector, got.data(), c.count), 0u) << c.sector;
        EXPECT_EQ(got, disktest::DdRead(image_, c.sector, c.count)) << c.sector;
    }
    // 12345 sectors are more than one 10000-sector chunk, so CmpAt also sees whether the second
    // chunk landed right behind the first.
    auto data = Sectors(12345, 99);
    ASSERT_EQ(phyWrite(di_, 4000, data.data(), 12345), 0u);
    EXPECT_TRUE(disktest::CmpAt(image_, 4000, data));
    // Beyond the end of the disk, and a range that wraps the 32-bit sector numbers.
    std::vector<std::uint8_t> buffer(4 * 512);
    // Sectors 32766 and 32767 exist, but the run of four would end at 32769. The whole call fails
    // instead of returning a short read.
    EXPECT_EQ(phyRead(di_, 32766, buffer.data(), 4), 50u);
    // 0xFFFFFFFE + 4 wraps to 2 in 32 bits, so a check on the plain sum would take this range for
    // a valid one at the start of the disk. Reads report 50 and writes 49.
    EXPECT_EQ(phyRead(di_, 0xFFFFFFFEu, buffer.data(), 4), 50u);
    EXPECT_EQ(phyWrite(di_, 0xFFFFFFFEu, buffer.data(), 4), 49u);
}

// Uses the same out-of-range read that gives 50 without the switch. The buffer starts as 0xEE, so
// the zeros must come from the call, and they cover all four sectors, even the two that exist on
// the disk.
TEST_F(PhysicalIo, IreTurnsAFailedReadIntoZeros) {
    env_->Give({"/IRE"});
    std::vector<std::uint8_t> buffer(4 * 512, 0xEE);
    EXPECT_EQ(phyRead(di_, 32766, buffer.data(), 4), 0u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4 * 512, 0));
}

TEST_F(PhysicalIo, PartitionHandlesTestTheirRange) {
    PARTITION_INFO* pi = nullptr;
    ASSERT_EQ(NewPi(di_, 0, nullptr, false, 63, 2000, 0x06, 0, 0, 1, &pi), 0u);
    // The first handle is expected to be 0, so the variable starts at another value to show that
    // jtLogOpen really stored it.
    std::uint32_t h = 99;
    ASSERT_EQ(jtLogOpen(pi, &h), 0u);
    EXPECT_EQ(h, 0u);
    // One sector longer than the partition, because the same buffer later serves the read that
    // goes one sector too far. It is cut to 2000 sectors only for the comparison.
    std::vector<std::uint8_t> buffer(2001 * 512);
    EXPECT_EQ(jtLogRead(h, 0, buffer.data(), 2000), 0u);
    buffer.resize(2000 * 512);
    // Handle sectors count from the start of the partition: sector 0 of the handle is sector 63 of
    // the disk.
    EXPECT_EQ(buffer, disktest::DdRead(image_, 63, 2000));
    buffer.resize(2001 * 512);
    EXPECT_EQ(jtLogRead(h, 0, buffer.data(), 2001), 56u);
    // 0xFFFFFFFF + 2 wraps to 1, which would look like a range inside the partition. It must be
    // refused with 56 like the plain overrun above.
    EXPECT_EQ(jtLogWrite(h, 0xFFFFFFFFu, buffer.data(), 2), 56u);
    // Eight handles at most; closed ones are free again.
    std::vector<std::uint32_t> more;
    // Together with h these seven make eight open handles on the same partition, so the next open
    // has to fail with 21.
    for (int i = 0; i < 7; ++i) {
        std::uint32_t x = 0;
        ASSERT_EQ(jtLogOpen(pi, &x), 0u);
        more.push_back(x);
    }
    std::uint32_t x = 0;
    EXPECT_EQ(jtLogOpen(pi, &x), 21u);
    EXPECT_EQ(jtLogClose(more.back()), 0u);
    // A closed handle is told apart by call: closing it again gives 4, while reading through it
    // gives 21.
    EXPECT_EQ(jtLogClose(more.back()), 4u);
    EXPECT_EQ(jtLogRead(more.back(), 0, buffer.data(), 1), 21u);
    EXPECT_EQ(jtLogClose(8), 4u);
    // One handle was closed above, so a place is free and the 4 is about the zeroed partition
    // record, not about a full table.
    PARTITION_INFO invalid{};
    EXPECT_EQ(jtLogOpen(&invalid, &x), 4u);
}

TEST_F(PhysicalIo, LockIsRefusedWhileAnotherProcessHoldsTheImage) {
    PARTITION_INFO* pi = nullptr;
    ASSERT_EQ(NewPi(di_, 0, nullptr, false, 63, 2000, 0x06, 0, 0, 1, &pi), 0u);
    // The profile places drive C on disk 0 at sector 63, which is also where this partition
    // starts, so letter and partition describe the same volume.
    pi->DriveLetter = 'C';
    std::uint32_t h = 0;
    ASSERT_EQ(jtLogOpen(pi, &h), 0u);
    {
        std::string log;
        // flock keeps the lock while its child sleeps; the lock ends when both are killed.
        pid_t pid = fork();
        if (pid == 0) {
            // A group of its own, so that the sleep flock starts goes with it.
            setpgid(0, 0);
            // With -o the flock tool closes the lock's descriptor in the command it starts, so
            // flock itself holds the lock and the sleep only keeps it waiting. execlp returns only
            // if the tool could not be started.
            execlp("flock", "flock", "-o", image_.c_str(), "sleep", "30",
                   static_cast<char*>(nullptr));
            // Ends the forked copy at once, without running the test program's exit handlers or
            // the rest of this test a second time.
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        bool held = false;
        // The child needs some time to start and take the lock, so the parent polls for up to 500
        // times 10 ms, five seconds. Each probe uses a descriptor of its own and closes it, which
        // gives back a lock the probe happened to win.
        for (int i = 0; i < 500 && !held; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            int fd = ::open(image_.c_str(), O_RDONLY);
            held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
        }
        EXPECT_TRUE(held) << "flock (util-linux) is needed";
        // A refused lock must leave no trace: the result is 27 and PI_LOCKED stays clear, so the
        // later lock starts from an unlocked partition.
        EXPECT_EQ(jtLogLock(h), 27u);
        EXPECT_FALSE(pi->ulFlags & PI_LOCKED);
        // The negative number signals the child's whole process group, which takes the sleep
        // along. The second kill names the child itself. waitpid then makes sure that flock has
        // ended, and its lock with it, before the next jtLogLock.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Sectors 0 to 63 take in the partition table sector and the first sector of the partition.
    // They are kept to compare with the state after the lock.
    auto before = disktest::DdRead(image_, 0, 64);
    ASSERT_EQ(jtLogLock(h), 0u);
    EXPECT_TRUE(pi->ulFlags & PI_LOCKED);
    EXPECT_TRUE(pi->ulFlags2 & PI2_LOCK_WRITEBACK_DONE);
    // Lock and unlock do not nest: a second lock gives 29 and a second unlock gives 30.
    EXPECT_EQ(jtLogLock(h), 29u);
    EXPECT_EQ(disktest::DdRead(image_, 0, 64), before); // the rewrite changes no byte
    EXPECT_EQ(jtLogUnlock(h, false), 0u);
    EXPECT_EQ(jtLogUnlock(h, false), 30u);
}

TEST(SectorAccess, ReadsAndWritesGoToTheDriverInChunks) {
    disktest::Double d;
    d.disks->AddDisk(200000);
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    DI* di = DiskAt(0);
    ASSERT_NE(di, nullptr);
    std::vector<std::uint8_t> buffer(25000 * 512);
    // Opening the library may already have called the driver, so the record is emptied to leave
    // only the calls of the read below.
    d.disks->ClearCalls();
    ASSERT_EQ(phyRead(di, 100, buffer.data(), 25000), 0u);
    std::vector<std::uint32_t> counts;
    for (const auto& c : d.disks->Calls())
        if (c.code == platform::JTVXD_CODE_READ)
            counts.push_back(c.count);
    // 10000 sectors is the most one driver call carries, so 25000 splits into 10000 + 10000 +
    // 5000.
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{10000, 10000, 5000}));
    d.disks->ClearCalls();
    // 20001 is one sector more than two full chunks, so a third write for that single sector is
    // expected.
    ASSERT_EQ(phyWrite(di, 100, buffer.data(), 20001), 0u);
    EXPECT_EQ(d.disks->CountCalls(platform::JTVXD_CODE_WRITE), 3u);

    // A failing second chunk: earlier chunks stay done, the call fails with 50.
    d.disks->FailCall(platform::JTVXD_CODE_READ, 2);
    EXPECT_EQ(phyRead(di, 100, buffer.data(), 25000), 50u);
}

TEST(SectorAccess, CacheServesTheRunsItHolds) {
    disktest::Double d;
    d.disks->AddDisk(20000);
    // The data goes straight into the double's disk, past the engine, so what phyRead returns can
    // be checked against a known source.
    auto data = Sectors(20, 3);
    d.disks->WriteSectors(0, 100, data.data(), 20);
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    DI* di = DiskAt(0);
    di->EnableSectorCache(1024, 4);
    std::vector<std::uint8_t> buffer(10 * 512);
    // The two reads leave sectors 100 to 104 and 108 to 109 in the cache, with a hole at 105 to
    // 107.
    ASSERT_EQ(phyRead(di, 100, buffer.data(), 5), 0u);
    ASSERT_EQ(phyRead(di, 108, buffer.data(), 2), 0u);
    d.disks->ClearCalls();
    // The run of ten starts and ends in cached sectors. Only the hole may reach the driver, as one
    // call for 3 sectors from 105, and the memcmp shows that the three pieces are put together in
    // the right places.
    ASSERT_EQ(phyRead(di, 100, buffer.data(), 10), 0u);
    ASSERT_EQ(d.disks->Calls().size(), 1u);
    EXPECT_EQ(d.disks->Calls()[0].sector, 105u);
    EXPECT_EQ(d.disks->Calls()[0].count, 3u);
    EXPECT_EQ(std::memcmp(buffer.data(), data.data(), buffer.size()), 0);
    d.disks->ClearCalls();
    // The hole was stored when it was read, so the same run now needs no driver call. It is the
    // first read served wholly from the cache, hence the count of 1.
    ASSERT_EQ(phyRead(di, 100, buffer.data(), 10), 0u);
    EXPECT_TRUE(d.disks->Calls().empty());
    EXPECT_EQ(di->pSectorCache->Stats().fullyServed, 1u);
    di->DisableSectorCache();
}

TEST(SectorAccess, FailedWriteLeavesNothingInTheCache) {
    disktest::Double d;
    d.disks->AddDisk(20000);
    auto old = Sectors(4, 1);
    d.disks->WriteSectors(0, 500, old.data(), 4);
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    DI* di = DiskAt(0);
    di->EnableSectorCache(1024, 4);
    std::vector<std::uint8_t> buffer(4 * 512);
    // Puts the old contents into the cache, so the write below meets sectors that are already held
    // there.
    ASSERT_EQ(phyRead(di, 500, buffer.data(), 4), 0u);
    auto fresh = Sectors(4, 2);
    // The driver fails with its own error, but the caller of phyWrite sees the general write code
    // 49.
    d.disks->FailCall(platform::JTVXD_CODE_WRITE, 1, platform::ERROR_WRITE_PROTECT);
    EXPECT_EQ(phyWrite(di, 500, fresh.data(), 4), 49u);
    // If the failed write had left its data in the cache, this read would return the fresh sectors
    // although the disk still holds the old ones.
    ASSERT_EQ(phyRead(di, 500, buffer.data(), 4), 0u);
    EXPECT_EQ(buffer, old);
}

TEST(SectorCacheSets, FullSetEvictsItsOldestSector) {
    // 128 sectors in sets of 2 give 64 sets, and a sector belongs to set number sector % 64.
    // Sectors 5, 69 and 133 all fall into set 5, so the third one stored must push another out.
    SECTOR_CACHE cache(128, 2); // 64 sets of 2
    ASSERT_TRUE(cache.Enabled());
    ASSERT_EQ(cache.Sets(), 64u);
    auto a = Sectors(1, 1), b = Sectors(1, 2), c = Sectors(1, 3);
    // Sector 69 is stored first and is not read before the third store, so it is the oldest in the
    // set by either measure.
    cache.Store(false, b.data(), 5 + 64, 1);
    cache.Store(false, a.data(), 5, 1);
    std::vector<std::uint8_t> out(512);
    std::uint32_t lead = 0, trail = 0;
    EXPECT_TRUE(cache.Read(out.data(), 5, 1, &lead, &trail)); // s read last
    cache.Store(false, c.data(), 5 + 128, 1);
    EXPECT_TRUE(cache.Read(out.data(), 5, 1, &lead, &trail));
    EXPECT_EQ(out, a);
    // The set holds two sectors, so storing 133 costs exactly 69, while 5 and 133 are both still
    // served.
    EXPECT_FALSE(cache.Read(out.data(), 5 + 64, 1, &lead, &trail));
    EXPECT_TRUE(cache.Read(out.data(), 5 + 128, 1, &lead, &trail));
    EXPECT_EQ(out, c);
    // Sizes below one set of 64 leave no cache.
    EXPECT_FALSE(SECTOR_CACHE(32, 4).Enabled());
}

TEST(SectorAccess, ImageDisksReadThroughTheCallback) {
    disktest::Double d;
    d.disks->AddDisk(1000);
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    DI* di = DiskAt(0);
    // The flag alone moves reads of this disk from the driver to the image callback. With no
    // callback set yet, the read fails with 50.
    di->ulFlags |= DI_JTI;
    std::vector<std::uint8_t> buffer(512);
    EXPECT_EQ(phyRead(di, 0, buffer.data(), 1), 50u);
    // The callback fills each byte with the sector number. A 7 in the last byte of the buffer
    // shows both that the right sector was asked for and that the whole sector was filled.
    jtSetImageReadCallback([](std::uint32_t sector, void* out, std::uint32_t count, DI*) {
        std::memset(out, static_cast<int>(sector), std::size_t{count} * 512);
        return 0u;
    });
    EXPECT_EQ(phyRead(di, 7, buffer.data(), 1), 0u);
    EXPECT_EQ(buffer[511], 7);
    // The callback only serves reads, so a write to such a disk fails with 49 even while one is
    // set.
    EXPECT_EQ(phyWrite(di, 7, buffer.data(), 1), 49u);
}

// A remote peer on the other end of a socket pair, serving one disk held in memory.
class SocketConnection : public REMOTE_CONNECTION {
public:
    explicit SocketConnection(int fd) : fd_(fd) {}
    ~SocketConnection() override { ::close(fd_); }
    // Blocks until all the bytes are there. recv may return fewer even with MSG_WAITALL, so the
    // loop goes on from where it stopped. A closed or failed socket gives 51, which is what ends
    // the loop in Peer.
    std::uint32_t Receive(void* buffer, std::uint32_t length, std::uint32_t) override {
        auto* p = static_cast<std::uint8_t*>(buffer);
        while (length > 0) {
            ssize_t n = ::recv(fd_, p, length, MSG_WAITALL);
            if (n <= 0)
                return 51;
            p += n;
            length -= static_cast<std::uint32_t>(n);
        }
        return 0;
    }
    std::uint32_t Send(const void* buffer, std::uint32_t length, std::uint32_t) override {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        while (length > 0) {
            // A send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
            // into an error result, where the default SIGPIPE would end the whole test program.
            ssize_t n = ::send(fd_, p, length, MSG_NOSIGNAL);
            if (n <= 0)
                return 51;
            p += n;
            length -= static_cast<std::uint32_t>(n);
        }
        return 0;
    }
    std::uint32_t Available(bool, std::uint32_t* bytes) override {
        // The peer answers each write; wait for its acknowledgement.
        std::uint8_t probe[16];
        // MSG_PEEK leaves the bytes queued for the Receive that follows. A closed or failed socket
        // shows as 0 bytes with result 0, and larger amounts are cut to 12, the size of the reply
        // header Peer sends.
        ssize_t n = ::recv(fd_, probe, sizeof probe, MSG_PEEK | MSG_WAITALL);
        *bytes = n > 0 ? static_cast<std::uint32_t>(n) : 0;
        if (*bytes > 12)
            *bytes = 12;
        return 0;
    }

private:
    int fd_;
};

// Built byte by byte, so it depends neither on the host's byte order nor on alignment. Peer needs
// that for the fields at offsets 10 and 14. Each byte is widened before the shift, so the top one
// cannot run into a sign bit.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Runs on its own thread and owns fd through the local connection. It writes to disk and seen
// without a lock, so the test may look at them only after join, and both must outlive the thread.
void Peer(int fd, std::vector<std::uint8_t>* disk, std::vector<std::uint32_t>* seen) {
    SocketConnection c(fd);
    for (;;) {
        // The parts used here are a 32-bit type at 0, a 16-bit disk number at 8, the first sector
        // at 10 and the sector count at 14, all little-endian.
        std::uint8_t request[18];
        if (c.Receive(request, 18, 0) != 0)
            return;
        std::uint32_t type = Le32(request), first = Le32(request + 10), count = Le32(request + 14);
        seen->push_back(type);
        seen->push_back(request[8] | request[9] << 8);
        std::uint8_t reply[12];
        // The order differs by direction. A read answers with the 12-byte header and then the
        // sectors. A write must first take the sectors that follow the request, or they would be
        // read as the next request, and only then acknowledges. The range has to lie inside the
        // disk vector.
        if (type == 3) {
            PutLe32(reply, 4);
            PutLe32(reply + 4, 12);
            PutLe32(reply + 8, 0);
            c.Send(reply, 12, 0);
            c.Send(disk->data() + std::size_t{first} * 512, count * 512, 0);
        } else {
            c.Receive(disk->data() + std::size_t{first} * 512, count * 512, 0);
            PutLe32(reply, 6);
            PutLe32(reply + 4, 12);
            PutLe32(reply + 8, 0);
            c.Send(reply, 12, 0);
        }
    }
}

TEST(SectorAccess, RemoteDisksAreServedThroughTheirConnection) {
    disktest::Double d;
    d.disks->AddDisk(1000);
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::vector<std::uint8_t> remote = Sectors(64, 11);
    std::vector<std::uint32_t> seen;
    std::thread peer(Peer, fds[1], &remote, &seen);
    {
        // The record and its connection are made with new because jtDetachRemoteDisks disposes of
        // them. Hooked in behind disk 0, it becomes disk 1 for the engine, while the peer knows it
        // as disk 3.
        DI* di = new DI();
        di->ulFlags = DI_REMOTE;
        di->usRemoteDiskNumber = 3;
        di->pRemote = new SocketConnection(fds[0]);
        DiskAt(0)->next = di;
        EXPECT_TRUE(jtIsRemoteDisk(1));
        EXPECT_FALSE(jtIsRemoteDisk(0));
        std::vector<std::uint8_t> buffer(4 * 512);
        ASSERT_EQ(phyRead(di, 10, buffer.data(), 4), 0u);
        EXPECT_EQ(std::memcmp(buffer.data(), remote.data() + 10 * 512, buffer.size()), 0);
        auto fresh = Sectors(2, 12);
        ASSERT_EQ(phyWrite(di, 20, fresh.data(), 2), 0u);
        EXPECT_EQ(jtDetachRemoteDisks(), 0u); // closes our end: the peer ends
        EXPECT_EQ(DiskAt(0)->next, nullptr);
        // The join waits for the peer to see the closed socket. Only after it may the main thread
        // read remote and seen.
        peer.join();
        EXPECT_EQ(std::memcmp(remote.data() + 20 * 512, fresh.data(), fresh.size()), 0);
    }
    // Each request adds its type and disk number: the read is type 3 for disk 3, the write is type
    // 5 for disk 3.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{3, 3, 5, 3}));
}

TEST(SectorAccess, LockOfTheLaunchDriveAndQuarantine) {
    disktest::Double d;
    unsigned disk = d.disks->AddDisk(100000);
    // Drive D starts at sector 63 of the double's disk, the same place as the partition made
    // below, so that the lock finds a volume for it.
    d.disks->AddDrive('D', platform::DriveKind::Fixed, disk, 63);
    disktest::EngineEnv env;
    ASSERT_EQ(jtLibOpen(), 0u);
    PARTITION_INFO* pi = nullptr;
    ASSERT_EQ(NewPi(DiskAt(0), 0, nullptr, false, 63, 20000, 0x06, 0, 0, 1, &pi), 0u);
    pi->DriveLetter = 'D';
    std::uint32_t h = 0;
    ASSERT_EQ(jtLogOpen(pi, &h), 0u);
    // The first argument is the program's own path. While it lies on D: the lock of D: is refused
    // with 38, and with the path on Z: that reason is gone.
    env.switches.SetArguments({"D:\\TEMPRA9X.EXE"});
    EXPECT_EQ(jtLogLock(h), 38u);
    env.switches.SetArguments({"Z:\\TEMPRA9X.EXE"});

    d.disks->SetVolumeInUse(disk, 63, true);
    // The same code 27 as for an image held by another process, and it is not sticky: once the
    // volume is free the next lock succeeds.
    EXPECT_EQ(jtLogLock(h), 27u);
    d.disks->SetVolumeInUse(disk, 63, false);
    ASSERT_EQ(jtLogLock(h), 0u);
    // The true is what sets this unlock apart from the others: it quarantines the partition and
    // marks a reboot as needed.
    ASSERT_EQ(jtLogUnlock(h, true), 0u);
    EXPECT_TRUE(pi->ulFlags & PI_QUARANTINED);
    EXPECT_TRUE(env.reboot.IsRebootNeeded());
    // A quarantined partition takes only the logical lock; Windows' lock is still held.
    d.disks->ClearCalls();
    EXPECT_EQ(jtLogLock(h), 0u);
    // The lock reports success, yet no DOS ioctl may reach the driver.
    EXPECT_EQ(d.disks->CountCalls(platform::VWIN32_DIOC_DOS_IOCTL), 0u);
    EXPECT_EQ(jtLogUnlock(h, false), 0u);
    // With a reboot pending the library close leaves the handles and says so.
    EXPECT_EQ(jtLibClose(), 33u);
}

} // namespace
