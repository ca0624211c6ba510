// The explorer's bridge and its message interface, over the prompter's double.

#include "explorer/ui/UIBridgeThunk.h"

#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/ProductSettings.h"
#include "explorer/ui/UIInterface.h"
#include "platform/gui/Prompter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::gui::PromptIcon;
using platform::gui::ScopedPrompter;
using platform::gui::ScriptedPrompter;

// GetAnsi cannot be called on a const string, hence the cast. A null result becomes "" so that it
// can be compared and stored.
std::string Ansi(const JTString& s) {
    const char* a = const_cast<JTString&>(s).GetAnsi(0);
    return a ? a : "";
}

// Records what the bridge asks of the interface and answers from a queue.
class RecordingInterface : public UIInterface {
public:
    // Modal and modeless calls share one record; a modeless call has no buttons, so its
    // defaultButton and buttons are stored as 0.
    struct Call {
        bool modal;
        std::string caption, text;
        std::uint32_t icon, defaultButton, buttons;
    };
    std::vector<Call> calls;
    // Taken from the front, one per modal call; once the queue is empty the answer is 0.
    std::vector<std::uint32_t> answers;
    int closes = 0;

    // None of the overrides calls UIInterface, so a bridge test writes no log lines and raises no
    // prompt.
    void CloseModelessMessage() override { ++closes; }
    void ShowModelessMessage(const JTString& caption, const JTString& text,
                             std::uint32_t icon) override {
        calls.push_back({false, Ansi(caption), Ansi(text), icon, 0, 0});
    }
    std::uint32_t ShowModalMessage(const JTString& caption, const JTString& text,
                                   std::uint32_t icon, std::uint32_t defaultButton,
                                   std::uint32_t buttons) override {
        calls.push_back({true, Ansi(caption), Ansi(text), icon, defaultButton, buttons});
        if (answers.empty())
            return 0;
        const std::uint32_t a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

// Constructing bridge_ makes it the engine's bridge, and SetUp puts ui_ behind it.
// SetMessageInterface hands back the interface it replaces, which TearDown reinstalls while ui_ is
// still alive; otherwise later tests would be left with a pointer to a destroyed object.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = SetMessageInterface(&ui_); }
    void TearDown() override { SetMessageInterface(previous_); }
    RecordingInterface ui_;
    UIBridgeThunk bridge_;

private:
    UIInterface* previous_ = nullptr;
};

TEST_F(BridgeTest, InstallsItselfAsTheEnginesBridgeForItsLifetime) {
    EXPECT_EQ(EngineUIBridge, &bridge_);
    {
        UIBridgeThunk inner;
        EXPECT_EQ(EngineUIBridge, &inner);
    }
    // The inner bridge's destructor clears the pointer instead of restoring the outer bridge, so
    // bridges do not nest. The next line puts bridge_ back by hand.
    EXPECT_EQ(EngineUIBridge, nullptr);
    EngineUIBridge = &bridge_;
}

TEST_F(BridgeTest, FlagWordGivesIconButtonsAndDefault) {
    struct Row {
        std::uint32_t flags, icon, buttons, defaultButton;
    };
    // The top four bits choose the icon: 0x1 gives 1, 0x2 gives 3, 0x4 gives 2 and 0x8 gives 4.
    // The low five bits pass through as buttons, 0x20 is dropped and 0x40 becomes 0x200. Bits
    // 0x1000 to 0x10000 name default button 1 to 5, the lowest set bit winning. So 0x4000400C
    // gives icon 2, buttons 0xC and default 3.
    const std::vector<Row> rows = {
        {0x10000001, 1, 0x1, 0},
        {0x20000003, 3, 0x3, 0},
        {0x40004004 | 0x8, 2, 0xC, 3},
        {0x80000000 | 0x1000 | 0x1, 4, 0x1, 1},
        {0x30000000, 1, 0, 0}, // information wins over warning
        {0x60000000, 3, 0, 0}, // warning over question
        {0xC0000000, 2, 0, 0}, // question over error
        {0x00000040, 0, 0x200, 0},
        {0x0000001F | 0x20, 0, 0x1F, 0},
        {0x10000, 0, 0, 5},
        {0x8000, 0, 0, 4},
        {0x2000, 0, 0, 2},
        {0x1000 | 0x4000 | 0x2000, 0, 0, 1},
    };
    for (const Row& r : rows) {
        // Cleared for each row, so that calls[0] is the call this row made.
        ui_.calls.clear();
        bridge_.UserMessageBox("texto", r.flags, "T\xEDtulo", 0);
        ASSERT_EQ(ui_.calls.size(), 1u) << std::hex << r.flags;
        const auto& c = ui_.calls[0];
        EXPECT_TRUE(c.modal);
        EXPECT_EQ(c.caption, "T\xEDtulo");
        EXPECT_EQ(c.text, "texto");
        EXPECT_EQ(c.icon, r.icon) << std::hex << r.flags;
        EXPECT_EQ(c.buttons, r.buttons) << std::hex << r.flags;
        EXPECT_EQ(c.defaultButton, r.defaultButton) << std::hex << r.flags;
    }
}

TEST_F(BridgeTest, InterfaceAnswersReachTheEngineWithFourAndFiveSwapped) {
    // Answers 0 to 3 pass unchanged, 4 and 5 change places, and the values tried above 5 come back
    // as 0. Whoever reads the bridge's result must use the engine's numbering, not the
    // interface's.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> rows = {
        {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 4}, {6, 0}, {7, 0}, {10, 0}};
    for (auto [given, expected] : rows) {
        ui_.answers = {given};
        EXPECT_EQ(bridge_.UserMessageBox("q", 0x40004000 | 0xC, "c", 0), expected) << given;
    }
}

TEST_F(BridgeTest, ModelessMessagesAreOnlyHandedOnAndClosed) {
    // Bit 0x04000000 makes the message modeless. The icon is still taken from the flags, here 3
    // for a warning, and the result is 0 because nobody is asked.
    EXPECT_EQ(bridge_.UserMessageBox("espere", 0x04000000 | 0x20000000, "c", 0), 0u);
    ASSERT_EQ(ui_.calls.size(), 1u);
    EXPECT_FALSE(ui_.calls[0].modal);
    EXPECT_EQ(ui_.calls[0].icon, 3u);
    bridge_.CloseUserMessage();
    EXPECT_EQ(ui_.closes, 1);
}

TEST_F(BridgeTest, EngineMessagesShowAsErrorsWhateverTheSeverity) {
    // The severity changes nothing in the box: icon 4, one button, and that button as default.
    // Code 1890 has no text, so only the frame with its number is shown.
    for (std::uint32_t severity : {32u, 64u, 96u}) {
        ui_.calls.clear();
        EXPECT_EQ(bridge_.ShowMessageId0(1890, severity), 0u);
        ASSERT_EQ(ui_.calls.size(), 1u);
        const auto& c = ui_.calls[0];
        EXPECT_TRUE(c.modal);
        EXPECT_EQ(c.caption, "Error");
        EXPECT_EQ(c.text, "Error #1890 \n ");
        EXPECT_EQ(c.icon, 4u);
        EXPECT_EQ(c.defaultButton, 1u);
        EXPECT_EQ(c.buttons, 1u);
    }
    ui_.calls.clear();
    // The extra parameter fills the %lu in the text of code 990.
    bridge_.ShowMessageId1(990, 64, 50);
    ASSERT_EQ(ui_.calls.size(), 1u);
    EXPECT_EQ(ui_.calls[0].text, "Error #990 \n No se puede corregir el error #50.");
}

TEST_F(BridgeTest, NothingForCancelOrUnderNmdAndFixQuestionsStaySilent) {
    // Code 7 is the text for an operation the user cancelled; it is answered with 0 and no box.
    EXPECT_EQ(bridge_.ShowMessageId0(7, 96), 0u);
    EXPECT_TRUE(ui_.calls.empty());
    std::uint32_t value = 9;
    EXPECT_EQ(bridge_.AskFix(120, 64, 0, 0, 0, nullptr, 0, &value), 0u);
    EXPECT_TRUE(ui_.calls.empty());

    ENGINE_SWITCHES switches;
    switches.SetSupported(kSwitchNMD, true);
    switches.SetArguments({"jtkova32", "/NMD"});
    ENGINE_SWITCHES* previous = g_EngineSwitches;
    // The global points at a local object for a single call and is put back before the checks, so
    // no later code can follow it after switches is gone.
    g_EngineSwitches = &switches;
    bridge_.ShowMessageId0(50, 96);
    g_EngineSwitches = previous;
    EXPECT_TRUE(ui_.calls.empty());
    // The same call without the switch does show a box, which proves that /NMD caused the silence
    // above and not code 50 itself.
    bridge_.ShowMessageId0(50, 96);
    EXPECT_EQ(ui_.calls.size(), 1u);
}

TEST_F(BridgeTest, ProductQuestionsComeFromTheSettings) {
    EXPECT_STREQ(bridge_.GetVersion(), GetProductSettings().VersionNumber.c_str());
    // Only required to be non-empty, so the product name can change without touching this test,
    // unlike the batch file name below.
    EXPECT_STRNE(bridge_.GetProductName(), "");
    EXPECT_STREQ(bridge_.GetBatchFileName(), "JT_BATCH.JTB");
}

// The program's interface over the prompter's double.
TEST(VclInterface, DialogTypeButtonsAndAnswers) {
    struct Row {
        std::uint32_t icon, buttons;
        PromptIcon shown;
        std::string caption;
        std::vector<int> offered;
        int answer;
        std::uint32_t expected;
    };
    // The caption passed in is ignored; the one shown follows the icon. With icon 0 the buttons
    // decide: 0x3 makes a question, while 0x1 and 0x201 stay information. Buttons have a fixed
    // order that is not the bit order: 0x1D offers 3, 4, 1, 5. An answer that was not offered,
    // like 99, comes back as 0.
    const std::vector<Row> rows = {
        {0, 0x1, PromptIcon::Information, "Informaci\xF3n", {1}, 1, 1},
        {0, 0x3, PromptIcon::Question, "Confirmaci\xF3n", {1, 2}, 2, 2},
        {0, 0x201, PromptIcon::Information, "Informaci\xF3n", {1, 6}, 6, 6},
        {3, 0xC, PromptIcon::Warning, "Advertencia", {3, 4}, 4, 4},
        {4, 0x1, PromptIcon::Error, "Error", {1}, 99, 0},
        {2, 0x1D, PromptIcon::Question, "Confirmaci\xF3n", {3, 4, 1, 5}, 5, 5},
        {1, 0x1C0, PromptIcon::Information, "Informaci\xF3n", {7, 8, 9}, 8, 8},
    };
    VclInterface vcl;
    for (const Row& r : rows) {
        // A fresh prompter per row keeps Prompts()[0] tied to that row. It is declared before the
        // scope so that the scope ends first and never refers to a destroyed prompter.
        ScriptedPrompter prompter;
        ScopedPrompter scope(prompter);
        // The answer has to be queued before the call, because ShowModalMessage returns only once
        // it has one.
        prompter.Answer(r.answer);
        EXPECT_EQ(
            vcl.ShowModalMessage(JTString("ignored"), JTString("texto"), r.icon, 3, r.buttons),
            r.expected);
        ASSERT_EQ(prompter.Prompts().size(), 1u);
        const auto& p = prompter.Prompts()[0];
        EXPECT_EQ(p.icon, r.shown) << r.buttons;
        EXPECT_EQ(p.caption, r.caption);
        EXPECT_EQ(p.text, "texto");
        std::vector<int> offered;
        for (const auto& b : p.buttons) {
            offered.push_back(b.answer);
            EXPECT_FALSE(b.caption.empty());
        }
        EXPECT_EQ(offered, r.offered) << r.buttons;
    }
}

TEST(VclInterface, EmptyTextShowsNothingAndAnswersCancelModelessShowsNothing) {
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    VclInterface vcl;
    // Without a text no dialog appears and the result is 2, the cancel answer, even though only
    // button 1 was offered. A default-constructed string counts as empty just like "".
    EXPECT_EQ(vcl.ShowModalMessage(JTString("c"), JTString(""), 4, 1, 1), 2u);
    EXPECT_EQ(vcl.ShowModalMessage(JTString("c"), JTString(), 4, 1, 1), 2u);
    // This text is not empty, so the missing prompt is due to the message being modeless.
    vcl.ShowModelessMessage(JTString("c"), JTString("t"), 1);
    vcl.CloseModelessMessage();
    EXPECT_TRUE(prompter.Prompts().empty());
}

} // namespace
