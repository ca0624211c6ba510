// Named events, threads and their waits on the manual clock, the thread double's faults, and
// duplicated volume handles sharing one lock.

#include "platform/Threads.h"

#include "platform/Clock.h"
#include "platform/DiskDouble.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Nanoseconds in a millisecond: waits take milliseconds while the clock counts nanoseconds, so a
// wait of 5000 moves it by 5,000,000,000.
constexpr std::uint64_t kMs = 1'000'000;

// Installs a manual clock and a thread double, so timeouts pass without real waiting. use_ owns
// the double; double_ merely points into it and is invalid once use_ is reset.
class ThreadsOnClock : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(&clock_);
        auto owned = std::make_unique<ThreadDouble>();
        double_ = owned.get();
        use_ = std::make_unique<ScopedThreads>(std::move(owned));
    }
    void TearDown() override {
        // The double goes while the manual clock is still installed, and the clock is taken out
        // afterwards.
        use_.reset();
        SetClock(nullptr);
    }
    ManualClock clock_;
    ThreadDouble* double_ = nullptr;
    std::unique_ptr<ScopedThreads> use_;
};

// The exit code tells whether the event could be opened when the thread ran: 0 if not, otherwise
// the number behind arg. Callers pass nonzero numbers to keep the two apart, and that number has
// to outlive the thread.
std::uint32_t SignalAndAnswer(void* arg) {
    ThreadApi& t = Threads();
    void* e = t.OpenEventA(EVENT_MODIFY_STATE, "jt_test_event");
    if (e == nullptr)
        return 0;
    t.SetEvent(e);
    t.CloseHandle(e);
    return *static_cast<std::uint32_t*>(arg);
}

// No other thread exists that could signal, so the double moves the clock by the full 5000 ms and
// reports a timeout.
TEST_F(ThreadsOnClock, AWaitThatNothingCanEndPassesOnTheClockAtOnce) {
    void* e = double_->CreateEventA(false, false, "jt_lonely");
    ASSERT_NE(e, nullptr);
    std::uint64_t before = clock_.MonotonicNs();
    EXPECT_EQ(double_->WaitForSingleObject(e, 5000), WAIT_TIMEOUT);
    EXPECT_EQ(clock_.MonotonicNs() - before, 5000 * kMs);
    EXPECT_TRUE(double_->SetEvent(e));
    EXPECT_EQ(double_->WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
    // Auto-reset: the wait took the signal.
    EXPECT_EQ(double_->WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(double_->CloseHandle(e));
    // Closing the last handle destroys the event: the old handle no longer waits, and the name can
    // no longer be opened.
    EXPECT_EQ(double_->WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(double_->OpenEventA(EVENT_MODIFY_STATE, "jt_lonely"), nullptr);
}

TEST_F(ThreadsOnClock, AThreadSignalsItsEventAndEndsWithItsCode) {
    // The double is removed before the ThreadApi is installed. A plain assignment would build the
    // new ScopedThreads while the old one still stood. From here on double_ must not be used.
    use_.reset();
    use_ = std::make_unique<ScopedThreads>(std::make_unique<ThreadApi>());
    ThreadApi& t = Threads();
    void* e = t.CreateEventA(false, false, "jt_test_event");
    std::uint32_t answer = 42;
    void* th = t.CreateThread(SignalAndAnswer, &answer);
    ASSERT_NE(th, nullptr);
    EXPECT_EQ(t.WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
    // The thread signals before it returns, so the finished wait does not prove that it has ended.
    // Joining first makes the exit code final.
    t.JoinAll();
    std::uint32_t code = 0;
    ASSERT_TRUE(t.GetExitCodeThread(th, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(t.CloseHandle(th));
    EXPECT_FALSE(t.GetExitCodeThread(th, &code));
    t.CloseHandle(e);
}

// Each fault stays switched on until it is reset, so every section clears its own before the next
// one relies on normal behaviour.
TEST_F(ThreadsOnClock, TheDoubleFailsHoldsAndDelays) {
    double_->FailEventCreation(true);
    EXPECT_EQ(double_->CreateEventA(false, false, "jt_test_event"), nullptr);
    double_->FailEventCreation(false);
    double_->FailThreadStart(true);
    std::uint32_t answer = 7;
    EXPECT_EQ(double_->CreateThread(SignalAndAnswer, &answer), nullptr);
    double_->FailThreadStart(false);

    // Held running: STILL_ACTIVE for three queries, then the code once it has ended.
    double_->HoldRunning(3);
    void* th = double_->CreateThread(SignalAndAnswer, &answer);
    std::uint32_t code = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(double_->GetExitCodeThread(th, &code));
        EXPECT_EQ(code, STILL_ACTIVE);
    }
    ASSERT_TRUE(double_->GetExitCodeThread(th, &code));
    EXPECT_EQ(code, 0u); // no event to open
    double_->CloseHandle(th);
    double_->HoldRunning(0);

    // A start later than the wait: the wait times out on the clock; closing the handle lets
    // the thread run, and it finds no event any more.
    double_->DelayThreadStart(6000);
    void* e = double_->CreateEventA(false, false, "jt_test_event");
    th = double_->CreateThread(SignalAndAnswer, &answer);
    std::uint64_t before = clock_.MonotonicNs();
    EXPECT_EQ(double_->WaitForSingleObject(e, 5000), WAIT_TIMEOUT);
    EXPECT_EQ(clock_.MonotonicNs() - before, 5000 * kMs);
    // The event is closed before the thread handle. In the other order the thread would run while
    // the name still existed, and would find it.
    double_->CloseHandle(e);
    double_->CloseHandle(th);
    double_->JoinAll();
    // A start within the wait.
    double_->DelayThreadStart(1000);
    e = double_->CreateEventA(false, false, "jt_test_event");
    th = double_->CreateThread(SignalAndAnswer, &answer);
    // The start at 1000 ms falls inside the 5000 ms wait, so the thread runs and signals. The
    // event is still open this time, which is why the code below is 7 and not 0.
    EXPECT_EQ(double_->WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
    double_->JoinAll();
    ASSERT_TRUE(double_->GetExitCodeThread(th, &code));
    EXPECT_EQ(code, 7u);
    double_->CloseHandle(th);
    double_->CloseHandle(e);
}

// The lock belongs to the opened volume that duplicates share, not to the handle that took it. A
// separate open of D: competes with it.
TEST(DuplicatedVolume, TheLockGoesWithTheLastHandle) {
    DiskDouble disks;
    disks.SetFamily(Family::NT, "5.1");
    unsigned d = disks.AddDisk(20000);
    disks.AddDrive('D', DriveKind::Fixed, d, 63);
    auto open = [&] {
        return disks.CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING, 0);
    };
    auto lock = [&](void* h) {
        return disks.DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr);
    };
    void* v = open();
    ASSERT_NE(v, INVALID_HANDLE_VALUE);
    void* copy = nullptr;
    ASSERT_TRUE(disks.DuplicateHandle(v, &copy));
    ASSERT_TRUE(lock(copy));
    EXPECT_TRUE(disks.CloseHandle(copy));
    void* other = open();
    EXPECT_FALSE(lock(other)); // still held through v
    ASSERT_TRUE(disks.DuplicateHandle(v, &copy));
    // Unlocking works through a new duplicate, although the lock was taken through one that has
    // since been closed.
    EXPECT_TRUE(disks.DeviceIoControl(copy, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr));
    ASSERT_TRUE(lock(v));
    // The lock just taken through v outlives v because copy still refers to the same opening; it
    // is given up when copy is closed too.
    EXPECT_TRUE(disks.CloseHandle(v));
    EXPECT_FALSE(lock(other));
    EXPECT_TRUE(disks.CloseHandle(copy));
    EXPECT_TRUE(lock(other));
    EXPECT_TRUE(disks.CloseHandle(other));
    // v was closed above, so duplicating it has to fail with the invalid handle error.
    EXPECT_FALSE(disks.DuplicateHandle(v, &copy));
    EXPECT_EQ(disks.GetLastError(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
}

} // namespace
