/*
 * Drives the timing services with a manual clock, so tick totals and sleeps can be checked
 * exactly. The fixture installs the clock, then tests acquire the shared manager, create timers
 * through it, advance the clock and read the totals back. The manager is reference counted, so
 * each test starts without one only if the last test's references were all released.
 */
#include "engine/services/Timing.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetClock(&clock_); }
    void TearDown() override {
        // A test may end with several references held, so release until no manager is left, while
        // the clock is still installed.
        while (TimingManager())
            TimingManagerRelease();
        platform::SetClock(nullptr);
    }
    platform::ManualClock clock_;
};

TEST_F(TimingTest, TimersAccumulateClockTicks) {
    CTimingManager* m = TimingManagerAcquire();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(TimingManagerAcquire(), m);
    CTimer* reads = m->CreateTimer("Sector Reads", 4);
    CTimer* opens = m->CreateTimer(nullptr, 8);
    // The newest timer heads the list, so the one created last comes first.
    EXPECT_EQ(m->FirstTimer(), opens);
    EXPECT_EQ(m->NextTimer(opens), reads);
    EXPECT_EQ(m->NextTimer(reads), nullptr);
    EXPECT_EQ(opens->Name(), "");
    EXPECT_EQ(reads->Level(), 4u);

    for (int i = 0; i < 3; ++i) {
        reads->Start();
        clock_.Advance(1000);
        reads->Stop();
        // Time between a stop and the next start is not counted: 3 × 1000 ticks, without the 3 ×
        // 50.
        clock_.Advance(50);
    }
    EXPECT_EQ(reads->GetTicks(), 3000u);
    EXPECT_EQ(reads->RunCount(), 3u);
    m->ResetAll();
    EXPECT_EQ(reads->GetTicks(), 0u);
    EXPECT_EQ(reads->RunCount(), 0u);

    EXPECT_TRUE(m->DeleteTimer(reads));
    // Built directly instead of through CreateTimer, so the manager refuses to delete it.
    CTimer stranger("x", 0, m);
    EXPECT_FALSE(m->DeleteTimer(&stranger));
    EXPECT_FALSE(m->DeleteTimer(nullptr));
    EXPECT_EQ(m->FirstTimer(), opens);
    EXPECT_EQ(m->NextTimer(opens), nullptr);

    TimingManagerRelease();
    EXPECT_EQ(TimingManager(), m);
    TimingManagerRelease();
    EXPECT_EQ(TimingManager(), nullptr);
}

TEST_F(TimingTest, WithoutCounterEveryTimerIsTheDisabledOne) {
    clock_.SetHasCounter(false);
    CTimingManager* m = TimingManagerAcquire();
    CTimer* a = m->CreateTimer("A", 1);
    CTimer* b = m->CreateTimer("B", 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->Name(), "Disabled Timer");
    EXPECT_EQ(m->FirstTimer(), nullptr);
    a->Start();
    clock_.Advance(5000);
    a->Stop();
    EXPECT_EQ(a->GetTicks(), 0u);
    EXPECT_EQ(a->RunCount(), 1u);
    // Deleting the shared timer reports success but leaves it in use: the next CreateTimer returns
    // the same pointer.
    EXPECT_TRUE(m->DeleteTimer(a));
    EXPECT_EQ(m->CreateTimer("C", 1), a);
    EXPECT_EQ(m->SecondsPerTick(), 0.0);
    EXPECT_EQ(clock_.SleptNs(), 0u);
}

TEST_F(TimingTest, CalibrationWaitsForTwoSeconds) {
    CTimingManager* m = TimingManagerAcquire();
    clock_.Advance(500'000'000);
    double spt = m->SecondsPerTick();
    // Calibration needs 2,000,000,000 ns since the acquire; 500,000,000 have passed, so it sleeps
    // for the rest.
    EXPECT_EQ(clock_.SleptNs(), 1'500'000'000u);
    EXPECT_NEAR(spt, 1e-9, 1e-15);
    // Calibrated once: no further wait.
    EXPECT_EQ(m->SecondsPerTick(), spt);
    EXPECT_EQ(clock_.SleptNs(), 1'500'000'000u);
}

TEST_F(TimingTest, CalibrationAfterTwoSecondsDoesNotSleep) {
    CTimingManager* m = TimingManagerAcquire();
    clock_.Advance(3'000'000'000);
    EXPECT_NEAR(m->SecondsPerTick(), 1e-9, 1e-15);
    EXPECT_EQ(clock_.SleptNs(), 0u);
}

TEST_F(TimingTest, OperationTimerIsRemadeForEachManager) {
    static ENGINE_TIMER_SLOT slot{"Read Sectors", 4};
    auto operation = [this] {
        TIMED_SECTION timed(slot);
        clock_.Advance(100);
    };
    operation(); // no manager: nothing is timed
    EXPECT_EQ(slot.timer, nullptr);
    CTimingManager* m = TimingManagerAcquire();
    operation();
    operation();
    ASSERT_NE(slot.timer, nullptr);
    EXPECT_EQ(slot.timer->GetTicks(), 200u);
    EXPECT_EQ(slot.timer->RunCount(), 2u);
    EXPECT_EQ(m->FirstTimer(), slot.timer);
    TimingManagerRelease();
    // A second engine start: the slot's old timer went with the first manager.
    CTimingManager* again = TimingManagerAcquire();
    operation();
    ASSERT_NE(slot.timer, nullptr);
    EXPECT_EQ(again->FirstTimer(), slot.timer);
    // One run, not three: the count began again with the new timer.
    EXPECT_EQ(slot.timer->RunCount(), 1u);
}

TEST(FileTime, HighWordAboveLowWord) {
    EXPECT_EQ(FileTimeToInt64(FILETIME{0x89ABCDEF, 0x01234567}), 0x0123456789ABCDEFull);
}

} // namespace
