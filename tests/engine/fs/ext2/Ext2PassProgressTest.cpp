// Passes mapped onto progress objects: the weight tables, the pass texts of the resize and of
// the check, pass 0 closing an open pass, and a user cancel.

#include "engine/fs/ext2/Ext2PassProgress.h"

#include "engine/support/EngineResource.h"
#include "engine/support/MessageTable.h"
#include "engine/support/ResourceFile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Feeds pass numbers and values to ext2ReportPass and ext2CheckProgress and looks at the progress
// objects that result. main_ stands for the whole operation; an open pass is state_.sub, which
// covers the part of main_ between two neighbouring weights. A test sets weights and textBase in
// state_ before reporting, since the functions read both from there. Texts come from the engine's
// string resource, loaded in SetUp, through the global message table.
class Ext2PassProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ResLoadStrings(EngineResourceData, EngineResourceSize, false));
        g_MessageTable = &table_;
        state_.main = &main_;
    }
    void TearDown() override {
        // The open pass goes first, while main_ and the message table are still in place. The
        // global is then cleared because table_ dies with the fixture.
        state_.sub.reset();
        g_MessageTable = nullptr;
    }
    std::string SubText() const {
        return state_.sub && state_.sub->Text() ? state_.sub->Text() : std::string("(none)");
    }

    MESSAGE_TABLE table_;
    PROGRESS main_;
    EXT2_PASS_PROGRESS state_;
};

TEST_F(Ext2PassProgressTest, ShrinkWeightsAndResizeTexts) {
    state_.weights = kExt2ShrinkWeights;
    state_.textBase = kExt2ResizeTextBase;
    EXPECT_EQ(ext2ReportPass(&state_, 3, 0, 10), 0u);
    EXPECT_EQ(SubText(), "Explorando tabla de nodos I");
    // Pass p runs from weight p - 1 to weight p, so pass 3 of a shrink takes 20 to 85 of the main
    // progress and pass 4 the rest up to 100.
    EXPECT_EQ(main_.Low(), 20u);
    EXPECT_EQ(main_.High(), 85u);
    EXPECT_EQ(ext2ReportPass(&state_, 3, 5, 10), 0u);
    EXPECT_EQ(state_.sub->Percent(), 50u);
    EXPECT_EQ(ext2ReportPass(&state_, 3, 99, 10), 0u); // cut to the maximum: the pass ends
    EXPECT_FALSE(state_.sub);
    EXPECT_EQ(ext2ReportPass(&state_, 4, 0, 3), 0u);
    EXPECT_EQ(SubText(), "Actualizando referencias de nodos I");
    EXPECT_EQ(main_.Low(), 85u);
    EXPECT_EQ(main_.High(), 100u);
    // Pass 0 closes the open pass and starts none; a second pass 0 does nothing.
    EXPECT_EQ(ext2ReportPass(&state_, 0, 0, 0), 0u);
    EXPECT_FALSE(state_.sub);
    EXPECT_EQ(ext2ReportPass(&state_, 0, 0, 0), 0u);
    EXPECT_FALSE(state_.sub);
}

TEST_F(Ext2PassProgressTest, EveryPassTextOfBothBases) {
    const char* resize[] = {"Extendiendo la tabla de nodos I", "Reubicando bloques",
                            "Explorando tabla de nodos I", "Actualizando referencias de nodos I",
                            "Moviendo la tabla de nodos I"};
    const char* check[] = {
        "Verificando nodos I, bloques y tama\xF1os", "Verificando estructura de directorio",
        "Verificando conectividad de directorio", "Verificando totales de referencia",
        "Verificando informaci\xF3n de resumen grupal"};
    state_.weights = kExt2GrowWeights;
    // Passes count from 1 and the arrays from 0, hence p - 1. The fifth pass reads the sixth
    // weight as its upper end.
    for (std::uint32_t p = 1; p <= 5; ++p) {
        state_.textBase = kExt2ResizeTextBase;
        ext2ReportPass(&state_, p, 0, 4);
        EXPECT_EQ(SubText(), resize[p - 1]);
        EXPECT_EQ(main_.Low(), kExt2GrowWeights[p - 1]);
        EXPECT_EQ(main_.High(), kExt2GrowWeights[p]);
        state_.textBase = kExt2CheckTextBase;
        // The resize pass with the same number is still open here. A value of 0 starts it anew,
        // which is why the text of the other base appears.
        ext2ReportPass(&state_, p, 0, 4);
        EXPECT_EQ(SubText(), check[p - 1]);
    }
}

TEST_F(Ext2PassProgressTest, ValueWithoutOpenPassStartsItUnshown) {
    EXPECT_EQ(ext2ReportPass(&state_, 2, 4, 4), 0u); // at the maximum: nothing
    EXPECT_FALSE(state_.sub);
    // 1 of 4 would be 25 percent, but the call that opens the pass does not show its value, so the
    // percentage stays 0.
    EXPECT_EQ(ext2ReportPass(&state_, 2, 1, 4), 0u);
    ASSERT_TRUE(state_.sub);
    EXPECT_EQ(state_.sub->Percent(), 0u);
    EXPECT_EQ(ext2ReportPass(&state_, 2, 1, 0), 0u); // no maximum: the pass ends
    EXPECT_FALSE(state_.sub);
    // Neither text base is used beyond five passes, and pass 6 opens nothing.
    EXPECT_EQ(ext2ReportPass(&state_, 6, 0, 4), 0u);
    EXPECT_FALSE(state_.sub);
}

TEST_F(Ext2PassProgressTest, CheckProgressCancel) {
    EXT2_CHECK_CONTEXT context;
    EXPECT_EQ(ext2CheckProgress(nullptr, 1, 0, 5), 0u);
    EXPECT_EQ(ext2CheckProgress(&context, 1, 0, 5), 0u); // no pass-progress state
    context.progress = &state_;
    state_.textBase = kExt2CheckTextBase;
    EXPECT_EQ(ext2CheckProgress(&context, 6, 0, 5), 0u);
    EXPECT_FALSE(state_.sub);
    EXPECT_EQ(ext2CheckProgress(&context, 1, 0, 5), 0u);
    ASSERT_TRUE(state_.sub);

    // Declared before info, whose callback counts into it by reference.
    std::uint32_t polls = 0;
    // Takes effect by being constructed; nobody hands it to the call below. It is created after
    // the pass was opened, so the earlier calls ran without anyone to cancel them.
    PROGRESS_INFO info(1,
                       [&](std::uint32_t code, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t) -> std::uint32_t {
                           if (code != PROGRESS_POLL)
                               return 0;
                           ++polls;
                           return PROGRESS_ANSWER_CANCEL;
                       });
    // A cancel comes back as 1, and the flag in the context keeps it for whoever looks there
    // later.
    EXPECT_EQ(ext2CheckProgress(&context, 1, 2, 5), 1u);
    EXPECT_GT(polls, 0u);
    EXPECT_EQ(context.flags, EXT2_CHECK_CONTEXT::kCancelRequested);
}

} // namespace
