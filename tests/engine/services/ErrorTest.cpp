/*
 * Checks how an engine error travels: a Post function builds it, the error manager stores and
 * counts it, and the UI bridge shows it or asks whether to apply its fix. The bridge's answer
 * comes back as the return value, with zero to go on and JTERR_CANCELLED to stop. The list that
 * holds the errors and the handles that name them are tested first on their own. The scripted
 * bridge records its calls as text, so the order of the conversation is compared along with the
 * result.
 */
#include "engine/services/EngineError.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/UiBridge.h"
#include "tests/engine/services/ScriptedBridge.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
// All bits set, used both as a list size and as a counter limit that the tests cannot reach.
constexpr std::uint32_t kUnlimited = 0xFFFFFFFFu;

TEST(JtList, CursorIndexAndLimits) {
    JTLIST list;
    JTLISTITEM* item = nullptr;
    EXPECT_EQ(list.Retrieve(&item, 0), JTLIST_EMPTY);
    EXPECT_EQ(list.RemoveCurrent(&item), JTLIST_EMPTY);
    EXPECT_EQ(list.Add(new JTLISTULONG(1)), 0u);
    EXPECT_EQ(list.Add(new JTLISTULONG(2)), 0u);
    EXPECT_EQ(list.Retrieve(&item, 2), JTLIST_INDEX);
    // Retrieve also moves the cursor, so the Insert below works relative to the first item: [1, 2]
    // becomes [0, 1, 2].
    ASSERT_EQ(list.Retrieve(&item, 0), 0u);
    EXPECT_EQ(jtListItemChoiceValue(item), 1u);
    EXPECT_EQ(list.Insert(new JTLISTULONG(0), true), 0u); // before the first: new first
    EXPECT_EQ(jtListItemChoiceValue(list.GetAt(0)), 0u);
    // GetAt moves the cursor too, so this check decides that RemoveCurrent takes the item with
    // value 2.
    EXPECT_EQ(jtListItemChoiceValue(list.GetAt(2)), 2u);
    // Removing the last item puts the cursor on the first with index 0.
    ASSERT_EQ(list.RemoveCurrent(&item), 0u);
    EXPECT_EQ(jtListItemChoiceValue(item), 2u);
    // A removed item belongs to the caller, who has to delete it.
    delete item;
    // Add places the item after the cursor and not at the end: with the cursor on the first item,
    // [0, 1] becomes [0, 9, 1].
    EXPECT_EQ(list.Add(new JTLISTULONG(9)), 0u);
    EXPECT_EQ(jtListItemChoiceValue(list.GetAt(1)), 9u); // added after the first item
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.Clear(), 0u);
    EXPECT_EQ(list.GetCount(), 0u);

    JTLIST small(1);
    EXPECT_EQ(small.Add(new JTLISTULONG(1)), 0u);
    EXPECT_TRUE(small.IsFull());
    // A refused item stays with the caller, so an object on the stack can be used here.
    JTLISTULONG extra(2);
    EXPECT_EQ(small.Add(&extra), JTLIST_FULL);
    // Adding null succeeds even on a full list, because there is nothing to store.
    EXPECT_EQ(small.Add(nullptr), 0u);
}

TEST(ErrorHandle, NamesOneLiveErrorOnly) {
    auto* a = new JTLOGERROR(100, SEV_ERROR);
    auto* b = new JTLOGERROR(101, SEV_ERROR, 5, 6);
    EXPECT_NE(a->Handle(), b->Handle());
    EXPECT_EQ(JTERRORHANDLER(a->Handle()).GetError(), a);
    EXPECT_EQ(JTERRORHANDLER(b->Handle()).GetParameterCount(), 2u);
    // The handle is copied while the error is still alive, since it cannot be asked for after the
    // delete.
    const JTERRORHANDLE old = a->Handle();
    delete a;
    EXPECT_EQ(JTERRORHANDLER(old).GetError(), nullptr);
    // The slot is used again, but the old handle still names nothing.
    auto* c = new JTLOGERROR(102, SEV_ERROR);
    EXPECT_EQ(JTERRORHANDLER(old).GetError(), nullptr);
    EXPECT_EQ(JTERRORHANDLER(c->Handle()).GetCode(), 102u);
    // Zero is the handle of no error, which lets callers use it to mean that none was kept.
    EXPECT_EQ(JTERRORHANDLER(0).GetError(), nullptr);
    delete b;
    delete c;
}

class Errors : public testing::Test {
protected:
    // The arguments are the list size, the severity from which errors are counted, and the
    // counter's limit.
    JTERRORMGR engine{kUnlimited, SEV_MUST_ACCEPT, kUnlimited};
};

TEST_F(Errors, DefaultBridgeDropsEverythingSoFixesAreRefused) {
    ASSERT_EQ(EngineUIBridge, nullptr);
    // With no bridge installed nobody can agree to the fix, so the answer counts as a refusal. The
    // error is stored all the same, as the count of 2 shows.
    EXPECT_EQ(PostFixError(&engine, 1, 9, 700, SEV_ERROR, nullptr), JTERR_CANCELLED);
    EXPECT_EQ(PostError(&engine, 701, SEV_WARNING, nullptr), 0u);
    EXPECT_EQ(engine.GetCount(), 2u);
}

TEST_F(Errors, FixAnswersThroughTheBridge) {
    jttest::ScriptedBridge bridge;
    // Each AskFix takes the next answer: 700 gets 1 and is fixed, 701 gets 0 and is cancelled.
    bridge.fixAnswers = {1, 0};
    JTERRORHANDLE handle = 0;
    EXPECT_EQ(PostFixError1(&engine, 1, 9, 700, SEV_ERROR, 42, &handle), 0u);
    EXPECT_EQ(JTERRORHANDLER(handle).GetFixApplied(), 1u);
    EXPECT_EQ(PostFixError2(&engine, 1, 9, 701, SEV_WARNING, 1, 2, nullptr), JTERR_CANCELLED);
    // Without an offered fix the error is only shown, and the operation stops.
    EXPECT_EQ(PostFixError(&engine, 0, 9, 702, SEV_ERROR, nullptr), JTERR_CANCELLED);
    EXPECT_EQ(PostError1(&engine, 703, SEV_INFORMATION, 8, nullptr), 0u);
    // The third argument 3 is refused before the error reaches the bridge, so 704 does not appear
    // among the calls.
    EXPECT_EQ(PostFixError(&engine, 1, 3, 704, SEV_ERROR, nullptr), JTERR_BAD_ARGUMENT);
    // The numbers after a code are its severity, its parameter count and two parameters. The
    // severity 96 goes with SEV_ERROR, 64 with SEV_WARNING and 32 with SEV_INFORMATION.
    EXPECT_EQ(bridge.calls, (Calls{
                                "HandleError",
                                "AskFix(700,96,1,42,0,[])",
                                "FixResult(700,1)",
                                "HandleError",
                                "AskFix(701,64,2,1,2,[])",
                                "FixResult(701,0)",
                                "HandleError",
                                "ShowEngineMessage(702,96,0,0,0)",
                                "HandleError",
                                "ShowEngineMessage(703,32,1,8,0)",
                            }));
}

TEST_F(Errors, ChoiceFixPassesItsParametersAsChoices) {
    jttest::ScriptedBridge bridge;
    bridge.fixAnswers = {4};
    bridge.fixValues = {77};
    auto* e = new ENGINE_FIX_ERROR(1, kCodeChoiceFix, SEV_ERROR, 10, 20);
    JTERROR* posted = e;
    JTERRORHANDLE handle = 0;
    // LogError takes over the error and clears the caller's pointer, so the caller cannot use or
    // delete it afterwards.
    EXPECT_EQ(engine.LogError(&posted, &handle), 0u);
    EXPECT_EQ(posted, nullptr);
    // The parameters 10 and 20 come back as the list of choices while the parameter count is 0.
    // The answer 4 is reported as applied, so an answer other than 1 also accepts the fix.
    EXPECT_EQ(bridge.calls,
              (Calls{"HandleError", "AskFix(501,96,0,10,20,[10,20])", "FixResult(501,1)"}));
}

// An error that offers a fix but refuses to apply it.
class StubbornError : public JTERROR {
public:
    StubbornError() : JTERROR(705, SEV_ERROR) { fixOffered = 1; }
    // A result other than zero means that the fix failed.
    std::uint32_t ApplyFix(JTFIXREPLY*) override { return 1; }
};

TEST_F(Errors, AFixThatIsNotAppliedIsReported) {
    jttest::ScriptedBridge bridge;
    bridge.fixAnswers = {3};
    JTERROR* e = new StubbornError();
    EXPECT_EQ(engine.LogError(&e, nullptr), 0u);
    // A failed fix is reported twice: FixResult with 0, then message 990 with the code of the
    // error, 705, as its parameter. LogError still returns 0.
    EXPECT_EQ(bridge.calls, (Calls{"HandleError", "AskFix(705,96,0,0,0,[])", "FixResult(705,0)",
                                   "ShowEngineMessage(990,96,1,705,0)"}));
    EXPECT_EQ(engine.LogError(nullptr, nullptr), JTERR_BAD_ARGUMENT);
}

TEST_F(Errors, MustAcceptErrorsStopUnlessFixed) {
    jttest::ScriptedBridge bridge;
    bridge.fixAnswers = {0, 1};
    JTERROR* e = new ENGINE_FIX_ERROR(1, 710, SEV_MUST_ACCEPT);
    // Refusing the fix of a must-accept error stops the operation, while the same severity with an
    // applied fix goes on.
    EXPECT_EQ(engine.LogError(&e, nullptr), JTERR_CANCELLED);
    e = new ENGINE_FIX_ERROR(1, 711, SEV_MUST_ACCEPT);
    EXPECT_EQ(engine.LogError(&e, nullptr), 0u);
    // The engine's settings never reach a limit.
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(PostError(&engine, 712, SEV_MUST_ACCEPT, nullptr), JTERR_LIMIT);
}

TEST_F(Errors, DroppedErrorsAreNeverReadBack) {
    jttest::ScriptedBridge bridge;
    bridge.fixAnswers = {1, 1, 1};
    // A full list drops the error; the caller gets the limit, not a read of freed memory.
    JTERRORMGR tiny(1, SEV_MUST_ACCEPT, kUnlimited);
    // The error that fills the list is kept but already returns the limit; the next one finds no
    // room and is dropped.
    EXPECT_EQ(PostError(&tiny, 720, SEV_ERROR, nullptr), JTERR_LIMIT);
    // The start value 123 proves that the call writes the handle: a dropped error must give 0, not
    // a stale number.
    JTERRORHANDLE handle = 123;
    EXPECT_EQ(PostFixError1(&tiny, 1, 9, 721, SEV_ERROR, 1, &handle), JTERR_LIMIT);
    EXPECT_EQ(handle, 0u);

    // A counter at its maximum drops counting errors without showing them.
    JTERRORMGR counted(kUnlimited, SEV_WARNING, 1);
    bridge.fixAnswers = {0};
    // SEV_ERROR is at or above the threshold SEV_WARNING, so the counter goes from 0 to its
    // maximum of 1. This error is still shown, and the refused answer gives the result.
    EXPECT_EQ(PostFixError(&counted, 1, 9, 722, SEV_ERROR, nullptr), JTERR_CANCELLED);
    EXPECT_EQ(counted.Counter(), 1u);
    const std::size_t shown = bridge.calls.size();
    EXPECT_EQ(PostFixError(&counted, 1, 9, 723, SEV_ERROR, nullptr), JTERR_LIMIT);
    EXPECT_EQ(bridge.calls.size(), shown);
    // Errors below the threshold still pass.
    EXPECT_EQ(PostError(&counted, 724, SEV_INFORMATION, nullptr), JTERR_LIMIT);
    // Clear resets the counter along with the list; otherwise the manager would go on refusing
    // errors after being emptied.
    counted.Clear();
    EXPECT_EQ(counted.Counter(), 0u);
    EXPECT_EQ(counted.GetCount(), 0u);
}

TEST(ErrorMemory, ErrorsLiveInEngineMemoryAndAreAllFreed) {
    // The count is taken before the inner scope and compared after it, when manager and bridge are
    // gone. Equality then shows that stored errors and the dropped one were both freed.
    const std::size_t before = jtLiveBlockCount();
    {
        jttest::ScriptedBridge bridge;
        bridge.fixAnswers = {1};
        JTERRORMGR mgr(2, SEV_MUST_ACCEPT, kUnlimited);
        EXPECT_EQ(PostFixError2(&mgr, 1, 9, 740, SEV_ERROR, 1, 2, nullptr), 0u);
        EXPECT_GT(jtLiveBlockCount(), before);
        EXPECT_EQ(PostError(&mgr, 741, SEV_ERROR, nullptr), JTERR_LIMIT);
        EXPECT_EQ(PostError(&mgr, 742, SEV_ERROR, nullptr), JTERR_LIMIT); // dropped
    }
    EXPECT_EQ(jtLiveBlockCount(), before);
}

TEST(Bridge, FlagWordsAndDefaults) {
    struct Case {
        std::uint32_t flags;
        bool ok, cancel, yes, no;
        std::uint32_t defaultAnswer;
        std::uint32_t icon;
    };
    // A flag word joins buttons in the low digit, the default answer in the fourth digit and the
    // icon in the top digit. For example 0x8000800E is the error icon, No as default, and the
    // buttons Cancel, Yes and No. In 0x10000005 the OK button wins and no Yes button appears.
    const std::vector<Case> cases = {
        {0x20000001, true, false, false, false, ANSWER_NONE, MB_JT_WARNING},
        {0x0000400C, false, false, true, true, ANSWER_YES, 0},
        {0x00001001, true, false, false, false, ANSWER_OK, 0},
        {0x40002003, true, true, false, false, ANSWER_CANCEL, MB_JT_QUESTION},
        {0x8000800E, false, true, true, true, ANSWER_NO, MB_JT_ERROR},
        {0x10000005, true, false, false, false, ANSWER_NONE, MB_JT_INFORMATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        MessageBoxButtons b = DecodeMessageBoxFlags(c.flags);
        EXPECT_EQ(b.ok, c.ok);
        EXPECT_EQ(b.cancel, c.cancel);
        EXPECT_EQ(b.yes, c.yes);
        EXPECT_EQ(b.no, c.no);
        EXPECT_EQ(b.defaultAnswer, c.defaultAnswer);
        EXPECT_EQ(b.icon, c.icon);
    }
    EXPECT_TRUE(DecodeMessageBoxFlags(0x04000000).modeless);

    UIBRIDGE plain;
    EXPECT_STREQ(plain.GetProductName(), "El programa");
    EXPECT_STREQ(plain.GetProductShortName(), "El programa");
    EXPECT_STREQ(plain.GetVersion(), "1.0");
    EXPECT_STREQ(plain.GetBatchFileName(), "JT_BATCH.JTB");
    EXPECT_EQ(plain.GetReserved(), 0u);
    EXPECT_EQ(plain.UserMessageBox("?", 12, "c", 0), ANSWER_NONE);
    EXPECT_EQ(plain.HandleError(0), JTERR_BAD_ARGUMENT);

    // A host that overrides only ShowEngineMessage sees messages and questions alike.
    struct Shower : UIBRIDGE {
        Calls seen;
        std::uint32_t ShowEngineMessage(std::uint32_t code, std::uint32_t, std::uint32_t count,
                                        std::uint32_t p1, std::uint32_t) override {
            seen.push_back(std::to_string(code) + ":" + std::to_string(count) + ":" +
                           std::to_string(p1));
            return 0;
        }
    } shower;
    shower.ShowMessageId1(5, SEV_ERROR, 6);
    shower.ShowMessageId2(7, SEV_ERROR, 8, 9);
    // The bridge is a local object, so the earlier pointer is put back before the test ends.
    // EXPECT does not leave the function, so that line is reached even after a failure.
    UIBRIDGE* saved = EngineUIBridge;
    EngineUIBridge = &shower;
    JTERRORMGR mgr(kUnlimited, SEV_MUST_ACCEPT, kUnlimited);
    // The question ends up in ShowEngineMessage, which can give no answer about a fix, so the
    // result is a cancel.
    EXPECT_EQ(PostFixError1(&mgr, 1, 9, 730, SEV_ERROR, 3, nullptr), JTERR_CANCELLED);
    EngineUIBridge = saved;
    EXPECT_EQ(shower.seen, (Calls{"5:1:6", "7:2:8", "730:1:3"}));
}

} // namespace
