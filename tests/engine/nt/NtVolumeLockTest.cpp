// The NT volume lock: its threads, events and waits on the thread double and the manual clock,
// over the disk double (call log, faults) and over image files (flock, cmp).

#include "engine/nt/NtVolumeLock.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/services/Progress.h"
#include "engine/services/RebootManager.h"
#include "platform/Clock.h"
#include "platform/Threads.h"
#include "tests/engine/DbgCapture.h"
#include "tests/engine/nt/NtTestEnv.h"
#include "tests/platform/DiskTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using disktest::DiskAt;
using platform::DiskDouble;

// Drives jtLogLock and jtLogUnlock through success, refusal and failure, and checks the return
// code, the partition's flags and volume handle, the log lines and the driver calls. The system
// lock and unlock run on a thread of the thread double while the caller polls it on the manual
// clock and moves a progress. NtLock works over the disk double, where calls can be counted and
// made to fail; NtLockImage works over an image file, where the lock shows as a flock. Both
// fixtures start the engine and open the partition with jtLogOpen first, since the lock calls take
// that handle.
constexpr std::uint64_t kMs = 1'000'000;

// The manual clock and the thread double for the life of a test.
class LockTimeAndThreads {
public:
    LockTimeAndThreads() {
        platform::SetClock(&clock);
        auto owned = std::make_unique<platform::ThreadDouble>();
        threads = owned.get();
        scoped_ = std::make_unique<platform::ScopedThreads>(std::move(owned));
    }
    // Undoes the constructor in reverse: the threads go first, then the platform drops its pointer
    // to the clock, which must happen before the clock member is destroyed.
    ~LockTimeAndThreads() {
        scoped_.reset();
        platform::SetClock(nullptr);
    }
    LockTimeAndThreads(const LockTimeAndThreads&) = delete;
    LockTimeAndThreads& operator=(const LockTimeAndThreads&) = delete;

    platform::ManualClock clock;
    // Owned by scoped_, so it is valid as long as that scope lives.
    platform::ThreadDouble* threads = nullptr;

private:
    std::unique_ptr<platform::ScopedThreads> scoped_;
};

// The letter is marked as coming from Windows because jtLogLock refuses a lettered partition
// without that flag with 117.
PARTITION_INFO* AddPartition(DI* di, std::uint32_t start, std::uint32_t length, char letter) {
    PARTITION_INFO* pi = nullptr;
    EXPECT_EQ(NewPi(di, 0, nullptr, false, start, length, 0x06, 0, 0, 1, &pi), 0u);
    pi->DriveLetter = letter;
    pi->ulFlags |= PI_LETTER_FROM_WINDOWS;
    return pi;
}

// D: is the partition at 63 of a disk double.
class NtLock : public ::testing::Test {
protected:
    // The disk and its drive letter must exist before jtLibOpen reads the disks. The calls made by
    // the engine start are cleared at the end, so that the counts in a test begin at zero.
    void SetUp() override {
        disk_ = nt_.disks->AddDisk(100000);
        nt_.disks->AddDrive('D', platform::DriveKind::Fixed, disk_, 63);
        env_ = std::make_unique<disktest::EngineEnv>();
        ASSERT_EQ(jtLibOpen(), 0u);
        di_ = DiskAt(0);
        ASSERT_NE(di_, nullptr);
        pi_ = AddPartition(di_, 63, 1000, 'D');
        ASSERT_EQ(jtLogOpen(pi_, &h_), 0u);
        nt_.disks->ClearCalls();
    }
    void TearDown() override {
        // Threads and clock go before the engine they work on. The disk double in nt_ is a plain
        // member and so outlasts both.
        time_.reset();
        env_.reset();
    }
    platform::ThreadDouble& threads() { return *time_->threads; }
    // A new double: the old one goes first, so that its scope gives back what it replaced.
    void FreshThreads() {
        // Assigning the new object straight away would construct it before the old one is
        // destroyed, and the old destructor would then take away the clock just installed.
        time_.reset();
        time_ = std::make_unique<LockTimeAndThreads>();
    }
    std::size_t Calls(std::uint32_t code) const { return nt_.disks->CountCalls(code); }
    // Whether another opener could lock D: now.
    bool VolumeFree() {
        platform::DiskApi& disks = platform::Disks();
        // The probe shares read and write access, so what decides is the lock request and not the
        // open. Its own lock ends with the handle, which leaves the volume open to the next
        // jtLogLock. The request still counts as an FSCTL_LOCK_VOLUME call in the disk double's
        // log.
        void* v = disks.CreateFileA("\\\\.\\D:", platform::GENERIC_READ | platform::GENERIC_WRITE,
                                    3, platform::OPEN_EXISTING, 0);
        bool free =
            v != platform::INVALID_HANDLE_VALUE &&
            disks.DeviceIoControl(v, platform::FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr);
        if (v != platform::INVALID_HANDLE_VALUE)
            disks.CloseHandle(v);
        return free;
    }

    nttest::NtDouble nt_;
    unsigned disk_ = 0;
    std::unique_ptr<disktest::EngineEnv> env_;
    std::unique_ptr<LockTimeAndThreads> time_ = std::make_unique<LockTimeAndThreads>();
    DI* di_ = nullptr;
    PARTITION_INFO* pi_ = nullptr;
    std::uint32_t h_ = 0;
};

TEST_F(NtLock, LocksOnAThreadChecksWritesAndUnlocks) {
    DbgCapture log;
    ASSERT_EQ(jtLogLock(h_), 0u);
    EXPECT_TRUE(pi_->ulFlags & PI_LOCKED);
    EXPECT_NE(pi_->hLockVolume, nullptr);
    EXPECT_TRUE(pi_->ulFlags2 & PI2_LOCK_WRITEBACK_DONE);
    EXPECT_EQ(Calls(platform::FSCTL_LOCK_VOLUME), 1u);
    EXPECT_EQ(Calls(DiskDouble::WRITE_FILE), 2u); // master boot record and boot sector
    EXPECT_EQ(threads().ThreadsStarted(), 1u);
    EXPECT_NE(log.Text().find(" Locking file \\\\.\\D:\n"), std::string::npos);
    EXPECT_NE(log.Text().find("ThreadedLock: success on try 0\n"), std::string::npos);
    EXPECT_NE(log.Text().find("jtLogLock complete (jtRet == 0)\n"), std::string::npos);
    EXPECT_FALSE(VolumeFree());
    // The second attempt is turned away before it reaches the driver, as the count on the next
    // line shows.
    EXPECT_EQ(jtLogLock(h_), 29u);
    EXPECT_EQ(Calls(platform::FSCTL_LOCK_VOLUME), 2u); // only VolumeFree's

    ASSERT_EQ(jtLogUnlock(h_, false), 0u);
    EXPECT_FALSE(pi_->ulFlags & PI_LOCKED);
    EXPECT_EQ(pi_->hLockVolume, nullptr);
    EXPECT_EQ(Calls(platform::FSCTL_UNLOCK_VOLUME), 1u);
    EXPECT_EQ(jtLogUnlock(h_, false), 30u);
    EXPECT_NE(log.Text().find("jtLogUnlock complete (jtRet == ERR_ALREADY_UNLOCKED)\n"),
              std::string::npos);
    EXPECT_TRUE(VolumeFree());
    EXPECT_EQ(LiveProgressCount(), 0u);
    // Handle 7 was not opened here, and both calls answer it with the same code.
    EXPECT_EQ(jtLogLock(7), 21u);
    EXPECT_EQ(jtLogUnlock(7, false), 21u);
}

TEST_F(NtLock, RefusalsAndTheLogicalLockOnly) {
    struct Case {
        const char* name;
        char letter;
        bool fromWindows;
        std::uint32_t flags;
        const char* launch;
        std::uint32_t want;
        bool locked;
    };
    // The launch path matters in the first row: its drive letter matches D: regardless of case,
    // which gives 38. The other rows launch from Z: to keep that refusal out of the way. The last
    // three rows succeed without a system lock, because there is no device to lock or the
    // partition is quarantined.
    const Case cases[] = {
        {"launch drive", 'D', true, 0, "d:\\JT\\TEMPRANT.EXE", 38, false},
        {"letter not from Windows", 'D', false, 0, "Z:\\P.EXE", 117, false},
        {"letter without a device", 'Q', true, 0, "Z:\\P.EXE", 0, true},
        {"no letter", 0, false, 0, "Z:\\P.EXE", 0, true},
        {"quarantined", 'D', true, PI_QUARANTINED, "Z:\\P.EXE", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_->switches.SetArguments({c.launch});
        pi_->DriveLetter = c.letter;
        // The bits that a row controls are cleared first, so that a quarantine or lock from the
        // row before does not carry over.
        pi_->ulFlags = (pi_->ulFlags & ~(PI_LETTER_FROM_WINDOWS | PI_QUARANTINED | PI_LOCKED)) |
                       (c.fromWindows ? std::uint32_t{PI_LETTER_FROM_WINDOWS} : 0u) | c.flags;
        nt_.disks->ClearCalls();
        DbgCapture log;
        EXPECT_EQ(jtLogLock(h_), c.want);
        EXPECT_EQ(static_cast<bool>(pi_->ulFlags & PI_LOCKED), c.locked);
        EXPECT_EQ(threads().ThreadsStarted(), 0u);
        EXPECT_EQ(Calls(platform::FSCTL_LOCK_VOLUME), 0u);
        EXPECT_EQ(pi_->hLockVolume, nullptr);
        if (c.locked) {
            EXPECT_NE(log.Text().find(" Partition is quarantined or dismounted.  Set logical lock "
                                      "only.\njtLogLock complete (jtRet == JT_OK)\n"),
                      std::string::npos);
            EXPECT_EQ(Calls(DiskDouble::WRITE_FILE), 0u); // no write check
            // Ending a logical lock sends nothing to the driver either, so lock and unlock stay in
            // balance.
            EXPECT_EQ(jtLogUnlock(h_, false), 0u);
            EXPECT_EQ(Calls(platform::FSCTL_UNLOCK_VOLUME), 0u);
        }
    }
}

TEST_F(NtLock, ABusyVolumeIsTriedThreeTimesOnTheClock) {
    nt_.disks->SetVolumeInUse(disk_, 63, true);
    DbgCapture log;
    EXPECT_EQ(jtLogLock(h_), 27u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(log.Text().find("ThreadedLock: failed retry " + std::to_string(i) +
                                  ", DeviceIoControl = 5\n"),
                  std::string::npos);
    // A sleep follows each failed try, the last one included: three tries make three sleeps of
    // 5000 ms, 15 seconds in all.
    EXPECT_EQ(threads().ThreadSleeps(), (std::vector<std::uint32_t>{5000, 5000, 5000}));
    EXPECT_NE(log.Text().find("jtLogLock: FSCTL_LOCK_VOLUME failed = "), std::string::npos);
    EXPECT_FALSE(pi_->ulFlags & PI_LOCKED);
    EXPECT_EQ(pi_->hLockVolume, nullptr);
    EXPECT_EQ(Calls(platform::FSCTL_LOCK_VOLUME), 3u);
    nt_.disks->SetVolumeInUse(disk_, 63, false);
    // The failed attempt leaves no state behind that would block a later one.
    EXPECT_EQ(jtLogLock(h_), 0u);
    EXPECT_EQ(jtLogUnlock(h_, false), 0u);
}

TEST_F(NtLock, QuarantineKeepsTheSystemLock) {
    ASSERT_EQ(jtLogLock(h_), 0u);
    void* volume = pi_->hLockVolume;
    DbgCapture log;
    ASSERT_EQ(jtLogUnlock(h_, true), 0u);
    EXPECT_TRUE(pi_->ulFlags & PI_QUARANTINED);
    EXPECT_FALSE(pi_->ulFlags & PI_LOCKED);
    // The handle stays in the record because it carries the system lock: the logical lock is gone,
    // yet no other opener may lock the volume before the reboot now asked for.
    EXPECT_EQ(pi_->hLockVolume, volume);
    EXPECT_TRUE(RebootMgr->IsRebootNeeded());
    EXPECT_EQ(Calls(platform::FSCTL_UNLOCK_VOLUME), 0u);
    EXPECT_NE(log.Text().find(" (QUARANTINE REQUESTED)REBOOT_MANAGER::PartitionUnsafe (Disk = 0 "
                              "StartSector = 63)\n Partition is Quarantined.  Release logical "
                              "lock only.\n"),
              std::string::npos)
        << log.Text();
    EXPECT_FALSE(VolumeFree());
    // Locked again: the logical lock only.
    EXPECT_EQ(jtLogLock(h_), 0u);
    EXPECT_EQ(threads().ThreadsStarted(), 1u);
    EXPECT_EQ(jtLogUnlock(h_, false), 0u);
    // An ordinary unlock of a quarantined partition leaves the handle alone, so the test closes it
    // itself and clears the field to free the volume.
    platform::Disks().CloseHandle(volume);
    pi_->hLockVolume = nullptr;
    EXPECT_TRUE(VolumeFree());
}

TEST_F(NtLock, AFailedWriteCheckUnlocksAgain) {
    // The write check runs after the system lock is taken, so its failure has to undo that lock:
    // one unlock call, no handle and neither flag set.
    nt_.disks->FailCall(DiskDouble::WRITE_FILE, 1);
    EXPECT_EQ(jtLogLock(h_), 58u);
    EXPECT_FALSE(pi_->ulFlags & PI_LOCKED);
    EXPECT_FALSE(pi_->ulFlags2 & PI2_LOCK_WRITEBACK_DONE);
    EXPECT_EQ(pi_->hLockVolume, nullptr);
    EXPECT_EQ(Calls(platform::FSCTL_UNLOCK_VOLUME), 1u);
    EXPECT_TRUE(VolumeFree());
}

TEST_F(NtLock, ThreadFaultsGiveTheirCodesAndLines) {
    struct Case {
        const char* name;
        void (*fault)(platform::ThreadDouble&);
        const char* lockLine;
        const char* unlockLine;
    };
    // The last two rows share their lines because the caller sees the same thing in both: no start
    // signal within its wait. In the third row the thread starts after 6000 ms, beyond that wait;
    // in the fourth it runs but cannot open the event to signal it.
    const Case cases[] = {
        {"event creation", [](platform::ThreadDouble& t) { t.FailEventCreation(true); },
         "jtLogLock: failed to create synchronization object for ThreadedLock\n",
         "jtLogUnlock: failed to create synchronization object for ThreadedUnlock\n"},
        {"thread start", [](platform::ThreadDouble& t) { t.FailThreadStart(true); },
         "jtLogLock: failed to start ThreadedLock\n",
         "jtLogUnlock: failed to start ThreadedUnlock\n"},
        {"late start", [](platform::ThreadDouble& t) { t.DelayThreadStart(6000); },
         "jtLogLock: timeout waiting for ThreadedLock to start\n",
         "jtLogUnlock: timeout waiting for ThreadedUnlock to start\n"},
        {"event open", [](platform::ThreadDouble& t) { t.FailEventOpen(true); },
         "jtLogLock: timeout waiting for ThreadedLock to start\n",
         "jtLogUnlock: timeout waiting for ThreadedUnlock to start\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshThreads();
        c.fault(threads());
        DbgCapture log;
        EXPECT_EQ(jtLogLock(h_), 27u);
        EXPECT_EQ(pi_->hLockVolume, nullptr);
        EXPECT_FALSE(pi_->ulFlags & PI_LOCKED);
        EXPECT_NE(log.Text().find(c.lockLine), std::string::npos);
        // The thread that started late has its own handle and lets it go when it ends.
        threads().JoinAll();
        EXPECT_TRUE(VolumeFree());

        // A fault stays set on its double, so the unlock half begins with a new one, locks without
        // a fault and sets the fault just before the unlock.
        FreshThreads();
        ASSERT_EQ(jtLogLock(h_), 0u);
        void* volume = pi_->hLockVolume;
        c.fault(threads());
        EXPECT_EQ(jtLogUnlock(h_, false), 28u);
        // A thread that starts late must not unlock once the caller has given up. After all
        // threads have ended, the flag, the handle and the system lock are still in place, and so
        // the retry on new threads below can succeed.
        threads().JoinAll();
        EXPECT_NE(log.Text().find(c.unlockLine), std::string::npos);
        EXPECT_TRUE(pi_->ulFlags & PI_LOCKED);
        EXPECT_EQ(pi_->hLockVolume, volume);
        EXPECT_FALSE(VolumeFree());
        FreshThreads();
        EXPECT_EQ(jtLogUnlock(h_, false), 0u);
        EXPECT_TRUE(VolumeFree());
    }
    // The static Text is read here because the captures of the loop are out of scope. The line
    // comes from the event open row.
    EXPECT_NE(DbgCapture::Text().find("ThreadedLock: can't open synchronization object\n"),
              std::string::npos);
}

TEST_F(NtLock, AFailedUnlockLetsTheHandleGoAndARetryEndsTheLogicalLock) {
    ASSERT_EQ(jtLogLock(h_), 0u);
    nt_.disks->FailCall(platform::FSCTL_UNLOCK_VOLUME, 1);
    DbgCapture log;
    EXPECT_EQ(jtLogUnlock(h_, false), 28u);
    EXPECT_NE(log.Text().find("jtLogUnlock: FSCTL_UNLOCK_VOLUME failed = "), std::string::npos);
    EXPECT_TRUE(pi_->ulFlags & PI_LOCKED);
    // Unlike the thread faults above, a failed unlock call still gives up the handle, and that
    // frees the volume. The flag alone remains, so the retry has just the logical lock to end.
    EXPECT_EQ(pi_->hLockVolume, nullptr);
    EXPECT_EQ(jtLogUnlock(h_, false), 0u);
    EXPECT_FALSE(pi_->ulFlags & PI_LOCKED);
    EXPECT_TRUE(VolumeFree());
}

// Notes the caller's progress at each of its 600 ms polls.
class PollClock : public platform::ManualClock {
public:
    void SleepNs(std::uint64_t ns) override {
        // The length of the sleep tells the caller's polls from other waits. The percentage is
        // noted before the clock moves on, and a poll with no live progress adds no entry.
        if (ns == 600 * kMs)
            if (PROGRESS* p = GetDeepestProgress())
                percents.push_back(p->Percent());
        ManualClock::SleepNs(ns);
    }
    std::vector<std::uint32_t> percents;
};

TEST_F(NtLock, TheProgressRunsAgainAfterFiftyPolls) {
    // The thread double reports the thread as running for 60 polls, ten more than one run of the
    // progress covers.
    threads().HoldRunning(60);
    PollClock clock;
    platform::SetClock(&clock);
    std::uint32_t result = jtLogLock(h_);
    // The fixture's clock goes back before the result is asserted, as a failed assertion leaves
    // the test and the platform would keep a pointer to the local clock.
    platform::SetClock(&time_->clock);
    ASSERT_EQ(result, 0u);
    // 60 polls saw the thread running, each followed by 600 ms.
    std::vector<std::uint32_t> want;
    // Each poll adds 2 percent and the count starts over after 50: poll 1 gives 2, poll 50 gives
    // 100, poll 51 gives 2 again and poll 60 ends at 20.
    for (std::uint32_t pass = 1; pass <= 60; ++pass)
        want.push_back(2 * ((pass - 1) % 50 + 1));
    EXPECT_EQ(clock.percents, want);
    EXPECT_EQ(clock.SleptNs(), 60 * 600 * kMs);
    EXPECT_EQ(LiveProgressCount(), 0u);
    EXPECT_EQ(jtLogUnlock(h_, false), 0u);
}

// Two pieces of a volume set whose head has the letter D:.
TEST_F(NtLock, AVolumeSetLocksThroughItsHead) {
    PARTITION_INFO* piece = AddPartition(di_, 20000, 3000, 'D');
    // Both records name pi_ as head, the head itself included, and carry the length of the whole
    // set: 1000 + 3000 = 4000 sectors. The piece starts at 1000 within the set, right behind the
    // head's share.
    for (PARTITION_INFO* p : {pi_, piece}) {
        p->ulFlags2 |= PI2_FT_MEMBER;
        p->pFtHead = pi_;
        p->ulSpanSects = 4000;
    }
    piece->ucFtMember = 1;
    piece->ulFtStart = 1000;
    pi_->pFtNext = piece;
    std::uint32_t h = 0;
    ASSERT_EQ(jtLogOpen(piece, &h), 0u);
    // The lock is asked for through the piece, yet both records get the flag and the same volume
    // handle. The set is locked as one, so the head's own handle is answered with 29 below.
    ASSERT_EQ(jtLogLock(h), 0u);
    EXPECT_TRUE(pi_->ulFlags & PI_LOCKED);
    EXPECT_TRUE(piece->ulFlags & PI_LOCKED);
    EXPECT_NE(pi_->hLockVolume, nullptr);
    EXPECT_EQ(piece->hLockVolume, pi_->hLockVolume);
    EXPECT_EQ(jtLogLock(h_), 29u);
    ASSERT_EQ(jtLogUnlock(h, false), 0u);
    EXPECT_FALSE(pi_->ulFlags & PI_LOCKED);
    EXPECT_FALSE(piece->ulFlags & PI_LOCKED);
    EXPECT_EQ(pi_->hLockVolume, nullptr);
    EXPECT_EQ(piece->hLockVolume, nullptr);
    EXPECT_TRUE(VolumeFree());
    EXPECT_EQ(jtLogClose(h), 0u);
}

// ---- Image files: the lock is the image's flock.

bool FlockFree(const std::string& image) {
    // The flock tool runs in a process of its own with -n, so it fails at once when the lock is
    // held. If it gets the lock, it gives it up again when the command ends.
    return std::system(("flock -n '" + image + "' true").c_str()) == 0;
}

class NtLockImage : public disktest::HostDisks {
protected:
    void SetUp() override {
        image_ = disktest::MakeImage(dir_, "disk0.img", 4 * 1024 * 1024);
        // The pattern covers the whole image, as 8192 sectors of 512 bytes are 4 MiB, so that a
        // changed byte would show. The .orig copy is taken before the engine opens the image.
        disktest::WriteAt(image_, 0, disktest::Pattern(8192 * 512, 7));
        Use(nttest::NtProfile("5.1") + "[disk0]\npath = " + image_ +
            "\n[drive D]\nfolder = /d\npartition = 0 63\n");
        ASSERT_EQ(std::system(("cp '" + image_ + "' '" + image_ + ".orig'").c_str()), 0);
        env_ = std::make_unique<disktest::EngineEnv>();
        ASSERT_EQ(jtLibOpen(), 0u);
        DI* di = DiskAt(0);
        ASSERT_NE(di, nullptr);
        pi_ = AddPartition(di, 63, 2000, 'D');
        pi_->ulTableSect = 0;
        ASSERT_EQ(jtLogOpen(pi_, &h_), 0u);
    }
    void TearDown() override {
        time_.reset();
        env_.reset();
        disktest::HostDisks::TearDown();
    }

    std::string image_;
    std::unique_ptr<disktest::EngineEnv> env_;
    std::unique_ptr<LockTimeAndThreads> time_ = std::make_unique<LockTimeAndThreads>();
    PARTITION_INFO* pi_ = nullptr;
    std::uint32_t h_ = 0;
};

TEST_F(NtLockImage, TheLockHoldsTheImageAndRewritesTheSameBytes) {
    ASSERT_TRUE(FlockFree(image_));
    ASSERT_EQ(jtLogLock(h_), 0u);
    EXPECT_FALSE(FlockFree(image_));
    EXPECT_TRUE(pi_->ulFlags2 & PI2_LOCK_WRITEBACK_DONE);
    // The write check puts back the bytes it read, so the image still equals the copy made in
    // SetUp.
    EXPECT_EQ(std::system(("cmp -s '" + image_ + "' '" + image_ + ".orig'").c_str()), 0);
    ASSERT_EQ(jtLogUnlock(h_, false), 0u);
    EXPECT_TRUE(FlockFree(image_));
}

TEST_F(NtLockImage, AVolumeAnotherProcessHoldsIsRefused) {
    // An flock belongs to the open file description, so this descriptor conflicts with the
    // engine's own although both are in one process.
    int fd = ::open(image_.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(jtLogLock(h_), 27u);
    EXPECT_EQ(time_->threads->ThreadSleeps(), (std::vector<std::uint32_t>{5000, 5000, 5000}));
    ::close(fd);
    EXPECT_TRUE(FlockFree(image_));
}

TEST_F(NtLockImage, ALateThreadLeavesNoLockBehind) {
    time_->threads->DelayThreadStart(6000);
    EXPECT_EQ(jtLogLock(h_), 27u);
    // The thread has to end before the image is probed: it starts after the caller has given up
    // and may hold the lock for a while.
    time_->threads->JoinAll();
    EXPECT_TRUE(FlockFree(image_));
}

TEST_F(NtLockImage, AQuarantinedVolumeStaysLockedUntilItsHandleGoes) {
    ASSERT_EQ(jtLogLock(h_), 0u);
    ASSERT_EQ(jtLogUnlock(h_, true), 0u);
    EXPECT_TRUE(pi_->ulFlags & PI_QUARANTINED);
    EXPECT_FALSE(FlockFree(image_));
    platform::Disks().CloseHandle(pi_->hLockVolume);
    pi_->hLockVolume = nullptr;
    EXPECT_TRUE(FlockFree(image_));
}

TEST_F(NtLockImage, TheFileSystemLocksItsPartition) {
    FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.LockPartition(), 0u);
    EXPECT_TRUE(fs.LockedByMe());
    EXPECT_FALSE(FlockFree(image_));
    EXPECT_EQ(fs.UnlockPartition(0), 0u);
    EXPECT_TRUE(FlockFree(image_));
    // One thread for the lock and one for the unlock: the file system goes through the same
    // threaded path as jtLogLock and jtLogUnlock.
    EXPECT_EQ(time_->threads->ThreadsStarted(), 2u);
}

} // namespace
