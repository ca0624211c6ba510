/*
 * Drives the start and release of the UI engine under faked machine families, then the message
 * calls of the bridge that a successful start publishes. A scripted prompter records the boxes
 * that would otherwise wait for a user, so a refusal is read back as one recorded prompt, a false
 * result and a null bridge. The bridge pointer and the modeless message window are process-wide
 * state, which is why tests that open either one also close it.
 */
#include "frontend/UiGate.h"

#include "engine/services/UiBridge.h"
#include "frontend/CfgEditUiBridge.h"
#include "frontend/forms/TfrmUserMsg.h"
#include "platform/Processes.h"
#include "platform/gui/Prompter.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TestEnv.h"

#include <QPointer>
#include <gtest/gtest.h>
#include <vector>

namespace pg = platform::gui;

namespace {

void UseFamily(const std::string& family) {
    jttest::UseMachineProfile("[machine]\nfamily = " + family + "\nadmin = yes\n");
}

TEST(UiGateTest, NtFamilyIsRefusedAndNothingStays) {
    UseFamily("nt");
    pg::ScriptedPrompter prompter;
    // Declared after the prompter and so destroyed before it: the installed prompter can't dangle
    // when the test ends.
    pg::ScopedPrompter scope(prompter);
    EXPECT_FALSE(UiEngineInit("/x"));
    // ASSERT rather than EXPECT, because the next lines index element 0 and an empty list would be
    // read out of bounds.
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].caption, "Error");
    EXPECT_EQ(prompter.Prompts()[0].icon, pg::PromptIcon::Error);
    EXPECT_NE(prompter.Prompts()[0].text.find("Windows 95/98/Me"), std::string::npos);
    EXPECT_EQ(GetUiBridge(), nullptr);
    EXPECT_EQ(EngineUIBridge, nullptr);
}

TEST(UiGateTest, AnotherEngineProductIsRefused) {
    UseFamily("9x");
    // The mutex must be held before UiEngineInit runs, since its name is what makes the start fail
    // on a family that is otherwise accepted.
    platform::HANDLE held = platform::Processes().CreateMutex(true, "Belantis Engine Product");
    ASSERT_NE(held, nullptr);
    pg::ScriptedPrompter prompter;
    pg::ScopedPrompter scope(prompter);
    EXPECT_FALSE(UiEngineInit("/x"));
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_NE(prompter.Prompts()[0].text.find("Debe desactivar otros productos de Belantis"),
              std::string::npos);
    EXPECT_EQ(GetUiBridge(), nullptr);
    platform::Processes().ReleaseMutex(held);
    platform::Processes().CloseHandle(held);
}

TEST(UiGateTest, ADamagedResourceFileIsRefusedWithNothingLeft) {
    UseFamily("9x");
    pg::ScriptedPrompter prompter;
    pg::ScopedPrompter scope(prompter);
    const std::vector<std::uint8_t> damaged(4096, 0x5A);
    ReplaceBuiltInResourceFile(damaged.data(), damaged.size());
    EXPECT_FALSE(UiEngineInit("/x"));
    // Puts the built-in data back before the first ASSERT, which leaves the test on failure; the
    // test that opens the gate later in the same process depends on it.
    ReplaceBuiltInResourceFile(nullptr, 0);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text, "Error #87\nInitEngineGlobals.\n");
    EXPECT_EQ(prompter.Prompts()[0].icon, pg::PromptIcon::Error);
    EXPECT_EQ(GetUiBridge(), nullptr);
    EXPECT_EQ(EngineUIBridge, nullptr);
}

TEST(UiGateTest, TheGateOpensAndReleases) {
    UseFamily("9x");
    pg::ScriptedPrompter prompter;
    pg::ScopedPrompter scope(prompter);
    ASSERT_TRUE(UiEngineInit("/x"))
        << (prompter.Prompts().empty() ? "" : prompter.Prompts()[0].text);
    EXPECT_NE(GetUiBridge(), nullptr);
    EXPECT_EQ(EngineUIBridge, GetUiBridge());
    EXPECT_TRUE(prompter.Prompts().empty());
    EXPECT_TRUE(UiEngineRelease());
    EXPECT_EQ(GetUiBridge(), nullptr);
    // A second release with no bridge left still reports success, so callers needn't track whether
    // they have released.
    EXPECT_TRUE(UiEngineRelease());
}

TEST(UiGateTest, BridgeBoxesAndEngineMessages) {
    CFGEDIT_UIBRIDGE bridge;
    pg::ScriptedPrompter prompter;
    pg::ScopedPrompter scope(prompter);
    // Scripted for the next box: IDNO has to come back from the bridge as 5, while the unscripted
    // box after it returns 1.
    prompter.Answer(pg::IDNO);
    EXPECT_EQ(bridge.UserMessageBox("q", 0x40000000 | 0x4 | 0x8 | 0x4000, "Confirmaci\xF3n", 0),
              5u);
    EXPECT_EQ(prompter.Prompts().back().defaultAnswer, pg::IDYES);
    EXPECT_EQ(bridge.UserMessageBox("plain", 0, "c", 0), 1u);
    EXPECT_EQ(prompter.Prompts().back().icon, pg::PromptIcon::None);
    // The second argument selects caption and icon (128 error, 64 warning, 32 information); the
    // fourth, 7 here, ends up in the text.
    EXPECT_EQ(bridge.ShowEngineMessage(990, 128, 1, 7, 0), 0u);
    EXPECT_EQ(prompter.Prompts().back().caption, "Error");
    EXPECT_EQ(prompter.Prompts().back().text, "Error #990\nNo se puede corregir el error #7.");
    bridge.ShowEngineMessage(5, 64, 0, 0, 0);
    EXPECT_EQ(prompter.Prompts().back().caption, "Advertencia");
    EXPECT_EQ(prompter.Prompts().back().icon, pg::PromptIcon::Warning);
    bridge.ShowEngineMessage(5, 32, 0, 0, 0);
    EXPECT_EQ(prompter.Prompts().back().icon, pg::PromptIcon::Information);
    EXPECT_EQ(bridge.GetErrorText(5), "");
    // Text exists for 4000 but not for 4001, and an unknown number gives an empty string. The
    // accented letter is a single byte, not UTF-8.
    EXPECT_EQ(bridge.GetErrorText(4000), "No se encontr\xF3 el bloque.");
    EXPECT_EQ(bridge.GetErrorText(4001), "");
    EXPECT_STREQ(bridge.GetProductName(), "");
}

TEST(UiGateTest, ModelessMessagesStayOnTopUntilReplacedOrClosed) {
    CFGEDIT_UIBRIDGE bridge;
    pg::ScriptedPrompter prompter;
    pg::ScopedPrompter scope(prompter);
    EXPECT_EQ(bridge.UserMessageBox("Leyendo el disco...", 0x24000000, "Advertencia", 0), 0u);
    // QPointer turns null when its widget is destroyed, so the later isNull check proves that the
    // second message deleted the first window and didn't merely hide it.
    QPointer<TfrmUserMsg> first = CFGEDIT_UIBRIDGE::ModelessMessage();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    jttest::SaveScreenshot(*first, "modeless_message");
    EXPECT_EQ(bridge.UserMessageBox("Segundo", 0x24000000, "Advertencia", 0), 0u);
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(CFGEDIT_UIBRIDGE::ModelessMessage(), nullptr);
    bridge.CloseUserMessage();
    EXPECT_EQ(CFGEDIT_UIBRIDGE::ModelessMessage(), nullptr);
    // Modeless messages bypass the prompter entirely, so nothing was recorded.
    EXPECT_TRUE(prompter.Prompts().empty());
}

} // namespace
