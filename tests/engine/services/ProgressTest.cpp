/*
 * Drives chains of PROGRESS objects through nested ranges, throttled polling, cancel and skip
 * answers, redraw reports and early destruction. Each object hangs itself below the deepest live
 * one, so the order of declaration in a test builds the chain and scopes take it down again. The
 * fixture supplies a manual clock and a sink that logs its calls; a test queues an answer, moves
 * the clock far enough for a poll to be due, and reads the outcome from the next SetPercent.
 */
#include "engine/services/Progress.h"

#include "platform/Clock.h"
#include "tests/engine/services/ServicesTestEnv.h"

#include <memory>
#include <vector>

namespace {

// 2026-12-17 10:20:30 UTC: minute x 60 + second = 1230.
constexpr std::time_t kTenTwentyThirty = 1797502830;

// In the two bit fields, bit n stands for the nth line that has a text, so 0x2 means the second
// line changed.
struct Report {
    std::uint32_t code, allowCancel, lines, textBits, percentBits;
    bool operator==(const Report&) const = default;
};

class Progress : public jttest::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        platform::SetClock(&clock);
    }
    void TearDown() override {
        // The clock is a member of the fixture, so the global pointer to it is dropped before the
        // fixture goes away.
        platform::SetClock(nullptr);
        ServicesTest::TearDown();
    }
    // A host sink that records every call and answers polls from a queue.
    std::unique_ptr<PROGRESS_INFO> Sink(std::uint32_t lines) {
        return std::make_unique<PROGRESS_INFO>(
            lines,
            [this](std::uint32_t code, std::uint32_t allow, std::uint32_t n, std::uint32_t text,
                   std::uint32_t percent) -> std::uint32_t {
                reports.push_back({code, allow, n, text, percent});
                // Redraws leave the queue alone; otherwise a redraw ahead of the poll would use up
                // the answer meant for it.
                if (code != PROGRESS_POLL || answers.empty())
                    return 0;
                std::uint32_t a = answers.front();
                answers.erase(answers.begin());
                return a;
            });
    }
    std::size_t Polls() const {
        std::size_t n = 0;
        for (const Report& r : reports)
            n += r.code == PROGRESS_POLL;
        return n;
    }

    platform::ManualClock clock{1'000'000'000, kTenTwentyThirty};
    std::vector<Report> reports;
    std::vector<std::uint32_t> answers;
};

TEST_F(Progress, NestedSlicesReachTheMainProgress) {
    PROGRESS main;
    EXPECT_EQ(GetMainProgress(), &main);
    {
        PROGRESS child;
        EXPECT_STREQ(child.Text(), "Marcha completa");
        child.SetRange(20, 60);
        // Half of the slice 20..60 is 20 + 40 * 50 / 100 = 40, and the main line, whose whole
        // range the child covers, follows.
        EXPECT_EQ(child.SetPercent(50), 0u);
        EXPECT_EQ(child.Percent(), 40u);
        EXPECT_EQ(main.Percent(), 40u);
        {
            PROGRESS grandchild; // covers all of the child's slice
            EXPECT_EQ(grandchild.Text(), nullptr);
            grandchild.SetRange(0, 50);
            // A total of 0 counts as no progress instead of dividing by it; 150 of 100 is cut to
            // 100%, which is 50 in the range 0..50.
            EXPECT_EQ(grandchild.SetProgress(5, 0), 0u);
            EXPECT_EQ(grandchild.Percent(), 0u);
            EXPECT_EQ(grandchild.SetProgress(150, 100), 0u);
            EXPECT_EQ(grandchild.Percent(), 50u);
            EXPECT_EQ(child.Percent(), 40u); // 20 + 50% of 40 = 40: not more than before
        }
        // The finished grandchild took the child to the top of its slice.
        EXPECT_EQ(child.Percent(), 60u);
        EXPECT_EQ(main.Percent(), 60u);
        EXPECT_EQ(LiveProgressCount(), 2u);
    }
    // Unlike the child above, the main line goes back to 0 when the object directly below it ends.
    EXPECT_EQ(main.Percent(), 0u);
    EXPECT_EQ(GetDeepestProgress(), &main);
}

TEST_F(Progress, RangesAreKeptWithinZeroToHundred) {
    PROGRESS main;
    PROGRESS p;
    // A high end below the low one is raised to it, so 50..10 becomes 50..50.
    p.SetRange(50, 10);
    EXPECT_EQ(p.Low(), 50u);
    EXPECT_EQ(p.High(), 50u);
    p.SetRange(120, 130);
    EXPECT_EQ(p.Low(), 100u);
    EXPECT_EQ(p.High(), 100u);
    p.SetRange(0, 30);
    // The next slice starts where the last one ended: 0..30 becomes 30..70, and then 200 is cut to
    // give 70..100.
    p.SetNextRange(70);
    EXPECT_EQ(p.Low(), 30u);
    EXPECT_EQ(p.High(), 70u);
    p.SetNextRange(200);
    EXPECT_EQ(p.Low(), 70u);
    EXPECT_EQ(p.High(), 100u);
}

TEST_F(Progress, TheUserIsPolledAtMostEveryTwoSeconds) {
    auto sink = Sink(1);
    PROGRESS main;
    PROGRESS op;
    op.SetPercent(1);
    EXPECT_EQ(Polls(), 1u);
    op.SetPercent(2);
    EXPECT_EQ(Polls(), 1u); // same second
    clock.SetNow(kTenTwentyThirty + 1);
    op.SetPercent(3);
    EXPECT_EQ(Polls(), 1u);
    clock.SetNow(kTenTwentyThirty + 2);
    op.SetPercent(4);
    EXPECT_EQ(Polls(), 2u);
    // A new hour starts the count again instead of waiting for the old minute and second.
    clock.SetNow(kTenTwentyThirty - 20 * 60 - 30 + 3600 + 5);
    // The clock now gives 5 against 1232 at the last poll; a plain comparison would hold polling
    // back for some twenty minutes.
    op.SetPercent(5);
    EXPECT_EQ(Polls(), 3u);
}

TEST_F(Progress, CancelIsResultSevenFromThenOn) {
    auto sink = Sink(1);
    PROGRESS main;
    PROGRESS op;
    answers = {PROGRESS_ANSWER_CANCEL};
    EXPECT_EQ(op.SetPercent(10), PROGRESS_CANCELLED);
    const std::size_t polls = Polls();
    // A poll would be due by now, so the unchanged count shows that a cancelled object answers
    // from its own state.
    clock.SetNow(kTenTwentyThirty + 10);
    EXPECT_EQ(op.SetPercent(20), PROGRESS_CANCELLED);
    EXPECT_EQ(op.Done(), PROGRESS_CANCELLED);
    EXPECT_EQ(Polls(), polls);

    PROGRESS other;
    EXPECT_EQ(other.DisallowCancel(), 0u);
    answers = {PROGRESS_ANSWER_CANCEL};
    clock.SetNow(kTenTwentyThirty + 20);
    // A poll is due and a cancel is waiting, yet the object that disallowed cancelling goes on,
    // even below the cancelled op.
    EXPECT_EQ(other.SetPercent(5), 0u);
}

TEST_F(Progress, SkipOnlyWhereAllowedAndOnlyOnce) {
    auto sink = Sink(1);
    PROGRESS main;
    PROGRESS op;
    answers = {PROGRESS_ANSWER_SKIP};
    EXPECT_EQ(op.SetPercent(10), 0u); // skipping not allowed: the answer is ignored
    op.AllowSkip(true);
    answers = {PROGRESS_ANSWER_SKIP};
    clock.SetNow(kTenTwentyThirty + 2);
    EXPECT_EQ(op.SetPercent(20), PROGRESS_SKIPPED);
    clock.SetNow(kTenTwentyThirty + 4);
    // A skip is handed out once and then forgotten, where a cancel stays.
    EXPECT_EQ(op.SetPercent(30), 0u);
    PROGRESS inner; // a child inherits both permissions
    EXPECT_TRUE(inner.SkipAllowed());
    EXPECT_TRUE(inner.CancelAllowed());
}

TEST_F(Progress, TheEnginesOwnSinkNeverCalls) {
    auto sink = Sink(0);
    answers = {PROGRESS_ANSWER_CANCEL};
    PROGRESS main;
    PROGRESS op;
    for (int i = 0; i < 5; ++i) {
        // Two seconds per pass would make a poll due each time, so silence comes from the zero
        // lines and not from the throttle.
        clock.SetNow(kTenTwentyThirty + 2 * i);
        EXPECT_EQ(op.SetPercent(10 * i), 0u);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(Progress, RedrawsNumberTheLinesWithText) {
    auto sink = Sink(2);
    PROGRESS main;
    PROGRESS op; // line 0: "Marcha completa"
    reports.clear();
    PROGRESS step;
    step.SetText("Leyendo");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{PROGRESS_REDRAW, 1, 2, 0x2, 0x2}));
    reports.clear();
    clock.SetNow(kTenTwentyThirty + 2);
    // The step covers all of op's range, so both percentages move: 0x1 | 0x2 = 0x3, with no text
    // bit.
    step.SetPercent(50);
    ASSERT_GE(reports.size(), 1u);
    EXPECT_EQ(reports.front(), (Report{PROGRESS_REDRAW, 1, 2, 0x0, 0x3}));
    reports.clear();
    // Changing the permission redraws at once, so the host can update its cancel control.
    EXPECT_EQ(step.DisallowCancel(), 0u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().code, PROGRESS_REDRAW);
    EXPECT_EQ(reports.front().allowCancel, 0u);
}

TEST_F(Progress, AParentDestroyedFirstLeavesItsChildSafe) {
    PROGRESS main;
    auto parent = std::make_unique<PROGRESS>();
    auto child = std::make_unique<PROGRESS>();
    parent.reset();
    // The dying parent cuts both links, so neither the main line nor the child keeps a pointer to
    // it.
    EXPECT_EQ(main.Child(), nullptr);
    EXPECT_EQ(child->Parent(), nullptr);
    EXPECT_EQ(child->SetPercent(50), 0u);
    child.reset();
    EXPECT_EQ(LiveProgressCount(), 1u);
    EXPECT_EQ(GetDeepestProgress(), &main);
}

} // namespace
