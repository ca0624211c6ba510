// The reboot journal's summary and the restart of the machine, which the profile of a test never
// allows.

#include "explorer/engine/Reboot.h"

#include "engine/Engine.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/ProductSettings.h"
#include "explorer/engine/EngineF6.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// Records partition changes in the reboot journal and checks the summary made from them, whether a
// restart is required and what the restart calls do when the machine may not restart. Changes go
// in through RebootMgr and come out through the engine wrapper, so Init must have succeeded first.
// Engine switches and product settings alter the answers, and the settings are closed after each
// test.
class RebootTest : public ::testing::Test {
protected:
    void SetUp() override {
        jttest::UseMachineProfile(tabletest::ProfileText({}, jttest::MakeTempDir("drive_c"), ""));
        ASSERT_EQ(engine_.Init(2, 2), 0u);
    }
    void TearDown() override { CloseProductSettings(); }
    EngineF6 engine_;
};

TEST_F(RebootTest, SummaryHasOneLinePerChangeOfEachEntry) {
    EXPECT_EQ(engine_.GetRebootSummary(), "");
    EXPECT_FALSE(engine_.IsRebootRequired());
    // Disks count from 0 in the journal and from 1 in the text, so disk 0 is written as "disco 1".
    RebootMgr->PartitionCreated(0, 63, 0);
    RebootMgr->PartitionHidden(1, 2048, 'D', 0);
    // An asterisk stands for a partition without a letter, which changes the sentence: it names a
    // partition instead of a drive.
    RebootMgr->PartitionHidden(1, 4096, '*', 0);
    RebootMgr->PartitionUnsafe(0, 8192, 0);
    RebootMgr->PartitionDeleted(2, 16065, 'E', 0);
    EXPECT_EQ(engine_.GetRebootSummary(),
              "Se ha creado una partici\xf3n en el disco 1 en el sector 63.\n"
              "La unidad D: se ha ocultado en el disco 2 en el sector 2048.\n"
              "Se ha ocultado una partici\xf3n en el disco 2 en el sector 4096.\n"
              "La partici\xf3n en el disco 1 en el sector 8192 es insegura hasta que se "
              "rearranque.\n"
              "La unidad E: se ha eliminado del disco 3 en el sector 16065.\n");
    EXPECT_TRUE(engine_.IsRebootRequired());
    // The journal still holds its five entries; the switch alone turns the answer to false.
    g_EngineSwitches->Set(0x00010000); // NRB
    EXPECT_FALSE(engine_.IsRebootRequired());
}

TEST_F(RebootTest, ALongJournalStaysWithinTheSummarysSize) {
    // One line takes at least 58 characters, so 200 entries would need over 11600, far beyond the
    // limit of 2048. The line break at the end shows that the text is not cut in the middle of a
    // line.
    for (std::uint32_t i = 0; i < 200; ++i)
        RebootMgr->PartitionCreated(0, 63 + i * 16065, 0);
    const std::string text = engine_.GetRebootSummary();
    EXPECT_LT(text.size(), 2048u);
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(RebootTest, ARefusedRestartPrintsItsTextsAndReturns) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(jtReboot("Rearranque ahora"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Rearranque ahora", 0), 0u);
    // The caller's text comes first and more text follows it, so the output must be longer than
    // the text passed in.
    EXPECT_GT(out.size(), std::string("Rearranque ahora").size());
    EXPECT_FALSE(RebootMgr->IsRebooting());
}

TEST_F(RebootTest, RebootIfAllowed) {
    // NRB: nothing at all, the engine stays as it was.
    g_EngineSwitches->Set(0x00010000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine_.RebootIfAllowed(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The product setting ShutDown is returned instead of any restart.
    const std::string folder = jttest::MakeTempDir("product");
    // The unnamed stream closes at the end of this statement, so the settings are on disk before
    // they are opened. The switch from above is still set, yet the result is now 5 instead of 0.
    std::ofstream(folder + "/product.ini") << "[Product]\nShutDown=5\n";
    ASSERT_TRUE(OpenProductSettings("jtkova32", folder));
    EXPECT_EQ(engine_.RebootIfAllowed(), 5u);
}

TEST_F(RebootTest, RebootNowStopsTheEngineAndTellsTheUserToRestart) {
    testing::internal::CaptureStdout();
    // The call returns here because the restart is not carried out; the user is told which keys to
    // press instead.
    EXPECT_EQ(RebootNow(), 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Ctrl-Alt-Supr"), std::string::npos);
    EXPECT_FALSE(RebootMgr->IsRebooting());
}

} // namespace
