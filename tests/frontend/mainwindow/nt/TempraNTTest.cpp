// tempraNT's window over the NT disk layer: the same partition list as tempra9x's for the same
// disk, and a definition made there opens without the disk-change question.

#include "engine/Engine.h"
#include "frontend/DiskSnapshot.h"
#include "frontend/components/TjtButtonEdit.h"
#include "frontend/mainwindow/TfrmCfgEdit.h"
#include "frontend/model/ProcessSnapshot.h"
#include "platform/MachineProfile.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/frontend/mainwindow/EndToEndDisk.h"
#include "tests/frontend/mainwindow/MapStore.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

using namespace platform::gui;

TEST(TempraNT, SamePartitionListAndTheDefinitionOpens) {
    // The build family is shared by the whole process, so it is set before the disk is read and
    // put back at the end of the test.
    platform::SetBuildFamily(platform::Family::NT);
    const e2etest::Machine m = e2etest::MakeMachine("nt");
    e2etest::TakeSnapshot("C:\\JT\\TEMPRANT.EXE");
    EXPECT_EQ(e2etest::PartitionList(ProcessSnapshot()), e2etest::kPartitionList);

    // Both windows use this store, which is how the second one learns what the first had open.
    MapStore store;
    const CfgEditSetup setup = e2etest::WindowSetup(store);
    ScriptedPrompter prompter;
    ScopedPrompter promptScope(prompter);
    ScriptedFormRunner runner;
    ScopedFormRunner runnerScope(runner);
    {
        TfrmCfgEdit form(nullptr, setup);
        form.FormCreate();
        // The selection is put straight into the form without running a dialog, and the test sets
        // the changed mark itself.
        form.Selection().emplace_back(0, 0);
        form.Selection().emplace_back(0, 1);
        form.ImageFileEdit()->setText("G:\\copias\\Semanal.jti");
        form.MarkChanged(true);
        // The script must be ready before the save, which opens this dialog to ask for a name. The
        // typed "Semanal" becomes "Semanal.trd".
        runner.Script("TfrmOpen", {{FormAction::Kind::Set, "txtFileName", "Semanal"},
                                   {FormAction::Kind::Press, "btnOpen", ""}});
        form.actFileSaveExecute();
        ASSERT_EQ(form.DefinitionName(), "Semanal.trd");
        form.close();
    }
    // No open command is given: FormCreate alone brings the definition back.
    TfrmCfgEdit again(nullptr, setup);
    again.FormCreate();
    EXPECT_EQ(again.windowTitle(), "Tempra - Semanal");
    EXPECT_EQ(again.Selection().size(), 2u);
    ASSERT_EQ(again.PartitionTree()->topLevelItemCount(), 1);
    EXPECT_EQ(again.PartitionTree()->topLevelItem(0)->child(0)->childCount(), 2);
    // The runner counts over both windows, so the single run is the save in the first one.
    EXPECT_EQ(runner.Runs().size(), 1u); // the definitions dialog; no disk-change question
    for (const auto& p : prompter.Prompts())
        ADD_FAILURE() << p.text;
    // The snapshot and its flag are process-wide and would otherwise leak into later tests.
    ProcessSnapshot().Resize(0);
    SetSnapshotTaken(false);
    platform::SetBuildFamily(platform::Family::Win9x);
}

} // namespace
