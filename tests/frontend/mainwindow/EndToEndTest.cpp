// The front end from the disk map to the scheduled task, offscreen, with real child processes:
// an sfdisk disk with FAT, NTFS and ext2 volumes, the engine's snapshot of it, the stand-in run
// time and the real scheduler, the desktop shortcut, and a restart that reopens the definition.

#include "engine/Engine.h"
#include "engine/support/ProductSettings.h"
#include "frontend/DiskSnapshot.h"
#include "frontend/components/TPartPanel.h"
#include "frontend/components/TjtButtonEdit.h"
#include "frontend/diskmap/TfrmSelectSource.h"
#include "frontend/diskmap/jtDriveMap.h"
#include "frontend/mainwindow/TfrmCfgEdit.h"
#include "frontend/model/ProcessSnapshot.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/frontend/mainwindow/EndToEndDisk.h"
#include "tests/frontend/mainwindow/MapStore.h"
#include "tests/scheduler/SchedulerTestEnv.h"
#include "tests/support/Screenshot.h"

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace platform::gui;

// A failing command is reported with its output but does not stop the test, and the text is
// returned anyway. Callers that only care about the exit status ignore the result.
std::string Output(const std::string& command) {
    std::string out;
    EXPECT_EQ(jttest::RunCommand(command, &out), 0) << command << "\n" << out;
    return out;
}

// The steps depend on each other: the saved definition needs the selection and the options, and
// the run, the task and the shortcut all refer to the definition by its saved name.
TEST(FrontEndEndToEnd, FromTheDiskMapToTheScheduledTask) {
    const e2etest::Machine m = e2etest::MakeMachine("9x");
    const std::string &dir = m.dir, &c = m.c, &install = m.install;
    std::filesystem::copy_file(JT_SOURCE_DIR "/tests/tools/standin_program.sh",
                               install + "/jobrun32");
    std::filesystem::create_symlink(JT_JOBPLAN32, install + "/jobplan32");
    schedtest::SetRegString(platform::HKEY_LOCAL_MACHINE, schedtest::InstallInfoKey(),
                            "Install Path", "C:\\Archivos de programa\\x");
    // Points the desktop at the folder in which the shortcut is looked for further down.
    schedtest::SetRegString(platform::HKEY_CURRENT_USER,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            "Desktop", "C:\\Escritorio");
    const std::string record = dir + "/record";
    // Set before any child process starts, since a child gets its environment when it is launched.
    setenv("JT_STANDIN_RECORD", record.c_str(), 1);

    // The snapshot has to exist before the window opens its disk map.
    e2etest::TakeSnapshot("C:\\JT\\TEMPRA9X.EXE");
    // Assertions inside TakeSnapshot only leave that helper, so this one is what stops the test
    // when no snapshot was taken.
    ASSERT_EQ(ProcessSnapshot().GetDiskCount(), 1);
    // The sizes follow from the 20-cylinder disk: six cylinders of 16065 sectors give 96390, the
    // first partition has 63 fewer, and the two cylinders left over give the free 32130.
    EXPECT_EQ(e2etest::PartitionList(ProcessSnapshot()), e2etest::kPartitionList);

    // Outlives the first window and is handed to the second, which is how the restart learns what
    // was open.
    MapStore store;
    const CfgEditSetup setup = e2etest::WindowSetup(store);
    ScriptedPrompter prompter;
    ScopedPrompter promptScope(prompter);
    ScriptedFormRunner runner;
    ScopedFormRunner runnerScope(runner);
    // Waits at most 1200 times 25 ms, about 30 seconds. qWait keeps the event loop running, so the
    // window can react while it waits for its child. The assertion only leaves the lambda, so
    // after a timeout the test goes on to its next check.
    const auto waitIdle = [](TfrmCfgEdit& form) {
        for (int i = 0; i < 1200 && form.Waiting(); ++i)
            QTest::qWait(25);
        ASSERT_FALSE(form.Waiting());
    };
    {
        TfrmCfgEdit form(nullptr, setup);
        form.FormCreate();
        form.show();
        // The FAT and the NTFS volume, picked on the map.
        runner.Handle("TfrmSelectSource", [](QDialog& dialog) {
            auto& select = static_cast<TfrmSelectSource&>(dialog);
            select.show(); // the map is laid out when shown
            // Tags 0 and 1 are the first two volumes. Both presses must add to the selection,
            // which is why two entries are expected afterwards.
            for (int tag : {0, 1}) {
                TPartPanel* block = select.DiskMaps()[0]->drive->FindPartPanelByTag(tag);
                // An assertion cannot be used in a lambda that returns a value, hence the
                // expectation followed by a test for null.
                EXPECT_NE(block, nullptr);
                if (block)
                    QTest::mousePress(block, Qt::LeftButton);
            }
            QTest::mouseClick(select.OkButton(), Qt::LeftButton);
            return select.result();
        });
        form.Action("actActionsSelectPartitions")->trigger();
        ASSERT_EQ(form.Selection().size(), 2u);
        // Typed without an extension; leaving the field completes it, and the saved definition
        // must contain Semanal.jti.
        form.ImageFileEdit()->setText("G:\\copias\\Semanal");
        form.btnEdtImageFileExit();
        // Registered before the action is triggered, because the dialog runs inside it. Both
        // password boxes get the same text.
        runner.Script("TfrmAdvanced", {{FormAction::Kind::Set, "rbLowCompression", "1"},
                                       {FormAction::Kind::Set, "cbSplitImage", "1"},
                                       {FormAction::Kind::Set, "txtFileSize", "650000000"},
                                       {FormAction::Kind::Set, "cbUsePassword", "1"},
                                       {FormAction::Kind::Set, "txtPassword", "clave"},
                                       {FormAction::Kind::Set, "txtConfirmPassword", "clave"},
                                       {FormAction::Kind::Press, "btnOK", ""}});
        form.Action("actActionsAdvancedOptions")->trigger();
        ASSERT_EQ(form.Options().GetSplitSize(), 650000000);
        // The definition has no name yet, so this first save asks for one.
        runner.Script("TfrmOpen", {{FormAction::Kind::Set, "txtFileName", "Semanal"},
                                   {FormAction::Kind::Press, "btnOpen", ""}});
        form.actFileSaveExecute();
        ASSERT_EQ(form.DefinitionName(), "Semanal.trd");
        jttest::SaveScreenshot(form, "end-to-end-main-window");

        const std::string dump = Output("python3 " JT_SOURCE_DIR "/tests/tools/trdread.py dump '" +
                                        install + "/TRDefs/Semanal.trd'");
        // Each text ends in its line break, so the whole value is compared and not just its
        // beginning.
        for (const char* line : {"Partitions=d1p1 d1p2\n", "ImageFile=G:\\copias\\Semanal.jti\n",
                                 "Compression=LOW\n", "SplitSize=650000000\n", "DiskCount=1\n"})
            EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
        // Only shows that a password was stored; its form in the file is left open.
        EXPECT_EQ(dump.find("Password=\n"), std::string::npos) << dump;

        form.Action("actActionsCreateNow")->trigger();
        waitIdle(form);
        // The complete record is compared, so a second program start or an extra argument would
        // fail as well.
        EXPECT_EQ(jttest::ReadFileText(record),
                  "program jobrun32\narg /TRD=Semanal\narg /CREATE\nend\n");

        // The real scheduler, answering its property sheet from a script.
        const std::string script = dir + "/ui.script";
        std::ofstream(script) << "form CPropertySheet\n"
                                 "  press btnNew\n"
                                 "  set spnHour 22\n"
                                 "  set spnMinute 15\n"
                                 "  press 1\n"
                                 "message OK\n";
        // Set for this step alone and removed once the scheduler has finished, so that later child
        // processes do not pick up the script.
        setenv("JT_UI_SCRIPT", script.c_str(), 1);
        form.Action("actActionsScheduleTask")->trigger();
        waitIdle(form);
        unsetenv("JT_UI_SCRIPT");
        // The task's name joins the suite's short name from the setup with the definition's name
        // without its extension.
        const std::string job = c + "/WINDOWS/Tasks/Vantrel ( Semanal ).job";
        ASSERT_TRUE(std::filesystem::exists(job)) << jttest::ReadFileText(script + ".record");
        const std::string fields =
            Output("python3 " JT_SOURCE_DIR "/tests/tools/jobfile.py dump '" + job + "'");
        // The last text carries the 22 and 15 entered by the script, so it proves that the chosen
        // time reached the job file.
        for (const char* line :
             {"application=C:\\Archivos de programa\\x\\jobrun32\n",
              "parameters=/SCHD /TRD=\"Semanal\"\n",
              "working_directory=C:\\Archivos de programa\\x\n", ",22,15,0,0,0,1,1,0,0,0,0\n"})
            EXPECT_NE(fields.find(line), std::string::npos) << line << fields;

        prompter.Answer(IDOK);
        form.Action("actActionsCreateShortcut")->trigger();
        const std::string link = c + "/Escritorio/Acceso directo a Semanal.desktop";
        ASSERT_TRUE(std::filesystem::exists(link));
        Output("desktop-file-validate '" + link + "'");
        // The shortcut names the program by its host path, unlike the task, which uses the drive
        // form. The arguments come out one per line, so each must be separate.
        EXPECT_EQ(
            Output("python3 " JT_SOURCE_DIR "/tests/tools/desktop_entry.py '" + link + "' Exec"),
            install + "/jobrun32\n/SCHD\n/TRD=Semanal\n");
        form.close();
    }
    // A restart reopens it unchanged.
    TfrmCfgEdit again(nullptr, setup);
    again.FormCreate();
    EXPECT_EQ(again.windowTitle(), "Tempra - Semanal");
    EXPECT_EQ(again.ImageFileEdit()->text(), "G:\\copias\\Semanal.jti");
    EXPECT_EQ(again.Selection().size(), 2u);
    EXPECT_EQ(again.Options().GetCompression(), 1);
    EXPECT_EQ(again.Options().GetSplitSize(), 650000000);
    EXPECT_EQ(again.Options().GetPassword(), "clave");
    EXPECT_FALSE(again.Action("actFileSave")->isEnabled());
    // Counts both windows together, so neither closing the first nor starting the second may have
    // asked anything.
    EXPECT_EQ(prompter.Prompts().size(), 1u); // the shortcut's question alone
    for (const auto& p : runner.Problems())
        ADD_FAILURE() << p;
    // The environment and the snapshot belong to the whole process, so they are reset for the
    // tests that run after this one.
    unsetenv("JT_STANDIN_RECORD");
    ProcessSnapshot().Resize(0);
    SetSnapshotTaken(false);
}

} // namespace
