/*
 * Saves a definition through the main window, then opens a second window that must find it again.
 * The two windows are linked by the settings store, which keeps the name of the last definition,
 * and by the file on the test drive. A scripted runner fills in the file dialog, and a scripted
 * prompter collects messages, any of which fails the test.
 */
#include "frontend/components/TjtButtonEdit.h"
#include "frontend/mainwindow/TfrmCfgEdit.h"
#include "frontend/model/ProcessSnapshot.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/engine/support/CodePageTables.h"
#include "tests/engine/support/IniTestFiles.h"
#include "tests/frontend/mainwindow/MapStore.h"
#include "tests/frontend/model/SnapshotFixture.h"
#include "tests/support/Screenshot.h"

#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

class DefinitionCommands : public WithCodePages {
protected:
    void SetUp() override {
        WithCodePages::SetUp();
        initest::UseFreshDriveC();
        ProcessSnapshot().Assign(modeltest::ThreeDisks());
        SetSnapshotTaken(true);
        std::filesystem::create_directories(initest::HostPath("TEMPRA/TRDefs"));
    }
    // The snapshot and its taken flag belong to the whole process, so both are put back for the
    // tests that follow.
    void TearDown() override {
        ProcessSnapshot().Resize(0);
        SetSnapshotTaken(false);
    }
    // The form gets the store by address, so the caller must keep the store alive longer than any
    // form made with this setup.
    CfgEditSetup Setup(MapStore& store) {
        CfgEditSetup s;
        s.ProductName = "Tempra";
        s.ProductShortName = "Tempra";
        s.InstallPath = "C:\\TEMPRA\\";
        s.UserSettings = &store;
        return s;
    }
};

} // namespace

TEST_F(DefinitionCommands, SaveAsThenReopenAtStartUp) {
    MapStore store;
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scope(prompter);
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner runnerScope(runner);
    {
        TfrmCfgEdit form(nullptr, Setup(store));
        form.FormCreate();
        form.show();
        // Two partitions of the same disk, so the reopened tree must show one disk node with two
        // children.
        form.Selection().emplace_back(0, 3);
        form.Selection().emplace_back(0, 4);
        std::filesystem::create_directories(initest::HostPath("copias"));
        form.ImageFileEdit()->setText("C:\\copias\\semana.jti");
        // Needed before the trigger below: save is disabled while nothing has changed, and
        // trigger() does nothing on a disabled action.
        form.MarkChanged(true);
        // Has to be in place before save is triggered, because saving runs this dialog. The name
        // is typed without an extension, and the form adds ".trd".
        runner.Script("TfrmOpen", {{platform::gui::FormAction::Kind::Set, "txtFileName", "Semanal"},
                                   {platform::gui::FormAction::Kind::Press, "btnOpen", ""}});
        form.Action("actFileSave")->trigger();
        for (const auto& p : runner.Problems())
            ADD_FAILURE() << p;
        for (const auto& p : prompter.Prompts())
            ADD_FAILURE() << p.text;
        EXPECT_EQ(form.DefinitionName(), "Semanal.trd");
        EXPECT_EQ(form.windowTitle(), "Tempra - Semanal");
        EXPECT_FALSE(form.Action("actFileSave")->isEnabled());
        EXPECT_TRUE(std::filesystem::exists(initest::HostPath("TEMPRA/TRDefs/Semanal.trd")));
        EXPECT_EQ(store.values["LastOpenTRD"], "Semanal.trd");
        form.close();
    }
    // Nothing tells this window what to open except "LastOpenTRD" in the shared store.
    TfrmCfgEdit again(nullptr, Setup(store));
    again.FormCreate();
    again.show();
    EXPECT_EQ(again.windowTitle(), "Tempra - Semanal");
    EXPECT_EQ(again.ImageFileEdit()->text(), "C:\\copias\\semana.jti");
    ASSERT_EQ(again.Selection().size(), 2u);
    EXPECT_EQ(again.PartitionTree()->topLevelItemCount(), 1);
    ASSERT_EQ(again.PartitionTree()->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(again.PartitionTree()->topLevelItem(0)->child(0)->childCount(), 2);
    jttest::SaveScreenshot(again, "main-window-tree");
    for (const auto& p : prompter.Prompts())
        ADD_FAILURE() << p.text;
}
