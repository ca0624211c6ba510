// A program's display function behind the progress sink: the relay, the phase under preference
// flag 0x20, and the reporting depth.

#include "engine/services/Progress.h"
#include "tests/engine/services/ServicesTestEnv.h"

#include <array>
#include <vector>

namespace {

using Call = std::array<std::uint32_t, 5>;

class ProgressDisplay : public jttest::ServicesTest {
protected:
    void SetUp() override {
        jttest::ServicesTest::SetUp();
        jttest::ChosenDiskFacts::Install();
    }
    PROGRESS_INFO::DisplayFunction Display() {
        return [this](std::uint32_t code, std::uint32_t phase, std::uint32_t value,
                      std::uint32_t m1, std::uint32_t m2) -> std::uint32_t {
            calls.push_back({code, phase, value, m1, m2});
            return answer;
        };
    }
    std::vector<Call> calls;
    std::uint32_t answer = 0;
};

TEST_F(ProgressDisplay, TheRelayPassesThePhaseOnlyUnderFlag20) {
    PROGRESS_INFO sink;
    sink.SetDisplayFunction(Display());
    answer = 1;
    EXPECT_EQ(sink.callback(3, 9, 4, 5, 6), 1u);
    jttest::ChosenDiskFacts::preferenceFlags = 0x28;
    EXPECT_EQ(sink.callback(3, 9, 4, 5, 6), 1u);
    EXPECT_EQ(calls, (std::vector<Call>{{3, 0, 4, 5, 6}, {3, 9, 4, 5, 6}}));

    // No display function: every call answers 0.
    sink.SetDisplayFunction({});
    EXPECT_EQ(sink.callback(3, 9, 4, 5, 6), 0u);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ProgressDisplay, NothingIsReportedAtDepthZero) {
    PROGRESS_INFO sink;
    sink.SetDisplayFunction(Display());
    {
        PROGRESS main;
        main.SetText("Copiando datos");
        main.SetPercent(50);
        EXPECT_EQ(sink.PollUserInput(), 0u);
    }
    EXPECT_TRUE(calls.empty());

    sink.SetReportingDepth(1);
    PROGRESS main;
    main.SetText("Copiando datos");
    main.SetPercent(50);
    EXPECT_EQ(sink.PollUserInput(), 0u);
    EXPECT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()[0], PROGRESS_POLL);

    // The poll at once goes through the relay too, and its answer cancels the operation.
    answer = PROGRESS_ANSWER_CANCEL;
    PROGRESS op;
    PollUserInputNow(&op, 7);
    EXPECT_EQ(calls.back()[0], PROGRESS_POLL_NOW);
    EXPECT_EQ(calls.back()[2], 7u);
    EXPECT_EQ(op.SetPercent(10), PROGRESS_CANCELLED);
}

} // namespace
