// Polling the user at once, and the percentage of a texted progress line.

#include "engine/services/Progress.h"
#include "tests/engine/services/ServicesTestEnv.h"

#include <memory>
#include <vector>

namespace {

class ProgressPollNow : public jttest::ServicesTest {
protected:
    std::unique_ptr<PROGRESS_INFO> Sink() {
        // With one reporting line the sink does call its function; ProgressTest shows that zero
        // lines keep it silent.
        return std::make_unique<PROGRESS_INFO>(1,
                                               [this](std::uint32_t code, std::uint32_t,
                                                      std::uint32_t value, std::uint32_t,
                                                      std::uint32_t) -> std::uint32_t {
                                                   // SetPercent can poll through this function too;
                                                   // answering 0 to the other codes keeps the row's
                                                   // answer for the immediate poll alone.
                                                   if (code != PROGRESS_POLL_NOW)
                                                       return 0;
                                                   values.push_back(value);
                                                   return answer;
                                               });
    }
    std::vector<std::uint32_t> values;
    std::uint32_t answer = 0;
};

TEST_F(ProgressPollNow, AnswersBecomeCancelOrSkipWhereAllowed) {
    struct Row {
        std::uint32_t answer;
        bool allowSkip;
        std::uint32_t next;
    };
    auto sink = Sink();
    for (const Row& r : {Row{0, true, 0}, Row{1, false, PROGRESS_CANCELLED},
                         Row{2, true, PROGRESS_SKIPPED}, Row{2, false, 0}}) {
        // New objects for each row, since a cancel would otherwise carry over into the next one.
        PROGRESS main;
        PROGRESS op;
        op.AllowSkip(r.allowSkip);
        answer = r.answer;
        PollUserInputNow(&op, 42);
        // The poll's outcome shows in the next SetPercent; an answer of 2 without permission is
        // dropped, so the row {2, false} goes on with 0.
        EXPECT_EQ(op.SetPercent(50), r.next) << r.answer << " " << r.allowSkip;
    }
    EXPECT_EQ(values, std::vector<std::uint32_t>(4, 42));
    PollUserInputNow(nullptr, 1); // nothing happens
    EXPECT_EQ(values.size(), 4u);
}

TEST_F(ProgressPollNow, PercentOfTheNthTextedLine) {
    EXPECT_EQ(GetProgressPercent(0), 0u);
    PROGRESS main;
    main.SetText("todo");
    PROGRESS untexted;
    PROGRESS inner;
    inner.SetText("parte");
    inner.SetPercent(50);
    // The lines down from the main one that carry a text, in order.
    std::vector<std::uint32_t> texted;
    // The expected values are read off the chain, because a line that never called SetText can
    // still carry a default text.
    for (PROGRESS* p = GetMainProgress(); p != nullptr; p = p->Child())
        if (p->Text() != nullptr)
            texted.push_back(p->Percent());
    ASSERT_GE(texted.size(), 2u);
    EXPECT_EQ(texted.back(), 50u);
    for (std::uint32_t n = 0; n < texted.size(); ++n)
        EXPECT_EQ(GetProgressPercent(n), texted[n]) << n;
    // An index one past the last texted line answers 0, as does an empty chain.
    EXPECT_EQ(GetProgressPercent(static_cast<std::uint32_t>(texted.size())), 0u);
}

} // namespace
