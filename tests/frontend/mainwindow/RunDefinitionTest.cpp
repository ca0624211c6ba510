// Handing a saved definition on: real child processes (a stand-in run time and scheduler in an
// install folder with blanks), the disabled window and its timer, and the desktop shortcut.

#include "frontend/components/TjtButtonEdit.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/frontend/mainwindow/CfgEditTestEnv.h"

#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

using namespace platform::gui;

class RunDefinition : public cfgedittest::CfgEditEnv {
protected:
    void SetUp() override {
        // The base goes first because the install folder is built on its c_.
        CfgEditEnv::SetUp();
        install_ = c_ + "/Archivos de programa/x";
        std::filesystem::create_directories(install_ + "/TRDefs");
        record_ = jttest::MakeTempDir("standin") + "/record";
        setenv("JT_STANDIN_RECORD", record_.c_str(), 1);
        // Cleared so that a hold or an exit code set by an earlier test does not carry over.
        unsetenv("JT_STANDIN_WAIT");
        unsetenv("JT_STANDIN_EXIT");
    }
    void TearDown() override {
        unsetenv("JT_STANDIN_RECORD");
        unsetenv("JT_STANDIN_WAIT");
        CfgEditEnv::TearDown();
    }
    CfgEditSetup RunSetup() { return Setup("C:\\Archivos de programa\\x\\"); }
    void InstallStandIn(const char* name) {
        // The copy keeps the script's permission bits, so it can be started under the program's
        // name.
        std::filesystem::copy_file(JT_SOURCE_DIR "/tests/tools/standin_program.sh",
                                   install_ + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // A saved definition on the window, picked in the definitions dialog.
    void SaveAs(TfrmCfgEdit& form, ScriptedFormRunner& runner, const std::string& name) {
        form.Selection().emplace_back(1, 1);
        form.ImageFileEdit()->setText("D:\\images\\semana.jti");
        form.MarkChanged(true);
        // The answers must be queued before the save, because the dialog is opened and answered
        // while actFileSaveExecute runs.
        runner.Script("TfrmOpen", {{FormAction::Kind::Set, "txtFileName", name},
                                   {FormAction::Kind::Press, "btnOpen", ""}});
        form.actFileSaveExecute();
        // A disabled save action shows that the change was stored. A failed ASSERT leaves only
        // this helper, and the calling test goes on.
        ASSERT_FALSE(form.Action("actFileSave")->isEnabled());
    }
    std::string Record() const {
        // A missing file reads as an empty string.
        std::ifstream in(record_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Waits for the window to take the program's end.
    static void WaitIdle(TfrmCfgEdit& form) {
        // At most 400 rounds of 25 ms, about 10 seconds. qWait keeps the event loop running, which
        // the window's timer needs in order to notice that the program has ended; a plain sleep
        // would hold it up.
        for (int i = 0; i < 400 && form.Waiting(); ++i)
            QTest::qWait(25);
        ASSERT_FALSE(form.Waiting());
    }

    std::string install_, record_;
};

TEST_F(RunDefinition, CreateRestoreAndScheduleStartTheProgramsByName) {
    InstallStandIn("jobrun32");
    InstallStandIn("jobplan32");
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    ScriptedFormRunner runner;
    ScopedFormRunner runnerScope(runner);
    TfrmCfgEdit form(nullptr, RunSetup());
    form.FormCreate();
    form.show();
    SaveAs(form, runner, "Semanal");
    EXPECT_EQ(form.DefinitionName(), "Semanal.trd");

    const std::string wait = record_ + ".wait";
    std::ofstream(wait) << "";
    setenv("JT_STANDIN_WAIT", wait.c_str(), 1);
    // An exit code other than zero must not bring up a message; the loop over the prompts at the
    // end checks that. The value stays set for the later programs of this test too.
    setenv("JT_STANDIN_EXIT", "3", 1);
    form.Action("actActionsCreateNow")->trigger();
    ASSERT_TRUE(form.Waiting());
    EXPECT_EQ(form.findChild<QTimer*>("tmrProcess")->interval(), 250);
    EXPECT_FALSE(form.isEnabled());
    EXPECT_FALSE(form.findChild<QMenuBar*>()->isEnabled());
    EXPECT_FALSE(form.ToolBar()->isEnabled());
    // Clicks on the disabled window start nothing.
    QTest::mouseClick(form.findChild<QPushButton*>("btnSelect"), Qt::LeftButton);
    // Longer than the timer's 250 ms, so the window has had a chance to check on the program and
    // must still be waiting.
    QTest::qWait(300);
    // The one run is the definitions dialog from SaveAs; a second would mean that the click on
    // btnSelect got through.
    EXPECT_TRUE(runner.Runs().size() == 1u) << runner.Runs().size();
    EXPECT_TRUE(form.Waiting());
    std::filesystem::remove(wait);
    WaitIdle(form);
    EXPECT_TRUE(form.isEnabled());
    EXPECT_EQ(form.focusWidget() != nullptr || form.hasFocus(), true);
    // Without this the next programs would still be told to wait on the file.
    unsetenv("JT_STANDIN_WAIT");

    form.Action("actActionsScheduleTask")->trigger();
    WaitIdle(form);
    form.Action("actViewScheduledTasks")->trigger();
    WaitIdle(form);
    form.actActionsRestoreNowExecute();
    WaitIdle(form);
    // The quotes of /TRD="Semanal" are gone here: they belong to the command line, not to the
    // argument the program receives. The order of the blocks is the order of the four commands.
    EXPECT_EQ(Record(), "program jobrun32\narg /TRD=Semanal\narg /CREATE\nend\n"
                        "program jobplan32\narg /TRD=Semanal\nend\n"
                        "program jobplan32\nend\n"
                        "program jobrun32\narg /TRD=Semanal\narg /RESTORE\nend\n");
    for (const auto& p : prompter.Prompts())
        ADD_FAILURE() << p.text;
}

TEST_F(RunDefinition, UpperCaseExtensionPassesTheBareName) {
    InstallStandIn("jobrun32");
    InstallStandIn("jobplan32");
    ScriptedFormRunner runner;
    ScopedFormRunner runnerScope(runner);
    TfrmCfgEdit form(nullptr, RunSetup());
    form.FormCreate();
    SaveAs(form, runner, "Semanal.TRD");
    // The window keeps the name as typed, while both programs get "Semanal" without the extension.
    EXPECT_EQ(form.DefinitionName(), "Semanal.TRD");
    form.Action("actActionsCreateNow")->trigger();
    WaitIdle(form);
    form.Action("actActionsScheduleTask")->trigger();
    WaitIdle(form);
    EXPECT_EQ(Record(), "program jobrun32\narg /TRD=Semanal\narg /CREATE\nend\n"
                        "program jobplan32\narg /TRD=Semanal\nend\n");
}

TEST_F(RunDefinition, NoToSavingStartsNothing) {
    InstallStandIn("jobrun32");
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    ScriptedFormRunner runner;
    ScopedFormRunner runnerScope(runner);
    TfrmCfgEdit form(nullptr, RunSetup());
    form.FormCreate();
    SaveAs(form, runner, "Semanal");
    // Marks the saved definition as changed again, so that the next command has to ask about
    // saving.
    form.memDescriptionChange();
    // Answers are used in order: No for the first trigger, Cancel for the second. Either one must
    // stop the start.
    prompter.Answer(IDNO);
    prompter.Answer(IDCANCEL);
    form.Action("actActionsCreateNow")->trigger();
    form.Action("actActionsCreateNow")->trigger();
    ASSERT_EQ(prompter.Prompts().size(), 2u);
    // The literal is split because a hex escape takes every hex digit that follows: "\xBFDe" would
    // read "De" as part of the number.
    EXPECT_EQ(prompter.Prompts()[0].text, "\xBF"
                                          "Desea guardar los cambios?");
    EXPECT_FALSE(form.Waiting());
    EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(RunDefinition, MissingProgramAndMissingScheduler) {
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    ScriptedFormRunner runner;
    ScopedFormRunner runnerScope(runner);
    TfrmCfgEdit form(nullptr, RunSetup());
    form.FormCreate();
    SaveAs(form, runner, "Semanal");
    // jobrun32 was not installed in this test, so the start fails with error 2, the Windows code
    // for a file not found.
    form.Action("actActionsCreateNow")->trigger();
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text,
              "No se pudo lanzar la l\xEDnea de comando\n\"C:\\Archivos de programa\\x\\"
              "jobrun32\" /TRD=\"Semanal\" /CREATE\n\nError 2\n\n"
              "No se encontr\xF3 el programa 'jobrun32' en la carpeta "
              "'C:\\Archivos de programa\\x\\'.");
    EXPECT_EQ(prompter.Prompts()[0].caption, "Error");
    EXPECT_FALSE(form.Waiting());
    EXPECT_TRUE(form.isEnabled());

    // An empty TasksFolder: the message alone, for both scheduler commands.
    SetText(platform::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\SchedulingAgent", "TasksFolder",
            "");
    // With the scheduler program in place, the empty TasksFolder is the only reason left for the
    // refusal.
    InstallStandIn("jobplan32");
    form.Action("actActionsScheduleTask")->trigger();
    form.Action("actViewScheduledTasks")->trigger();
    ASSERT_EQ(prompter.Prompts().size(), 3u);
    // Prompt 0 is the earlier message about the missing program.
    for (int i : {1, 2}) {
        EXPECT_EQ(prompter.Prompts()[i].text,
                  "Para utilizar esta funci\xF3n, debe instalar y utilizar el programador de "
                  "tareas de Microsoft.");
        EXPECT_EQ(prompter.Prompts()[i].caption, "Informaci\xF3n");
    }
    EXPECT_FALSE(std::filesystem::exists(record_));
    SetText(platform::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\SchedulingAgent", "TasksFolder",
            "C:\\WINDOWS\\Tasks");
}

TEST_F(RunDefinition, DesktopShortcut) {
    InstallStandIn("jobrun32");
    std::filesystem::create_directories(c_ + "/Escritorio");
    const std::string folders =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    ScriptedFormRunner runner;
    ScopedFormRunner runnerScope(runner);
    for (const std::string name : {"Semanal", "Semanal.TRD"}) {
        SCOPED_TRACE(name);
        // Each name on a fresh window and definitions folder.
        store_.values.clear();
        std::filesystem::remove_all(install_ + "/TRDefs");
        std::filesystem::create_directories(install_ + "/TRDefs");
        TfrmCfgEdit form(nullptr, RunSetup());
        form.FormCreate();
        SaveAs(form, runner, name);

        // With an empty desktop folder the command can only report that the location was not
        // found.
        SetText(platform::HKEY_CURRENT_USER, folders, "Desktop", "");
        form.Action("actActionsCreateShortcut")->trigger();
        SetText(platform::HKEY_CURRENT_USER, folders, "Desktop", "C:\\Escritorio");
        // Cancel at the confirmation must leave no file; the same command is then repeated with
        // OK.
        prompter.Answer(IDCANCEL);
        form.Action("actActionsCreateShortcut")->trigger();
        EXPECT_FALSE(
            std::filesystem::exists(c_ + "/Escritorio/Acceso directo a " + name + ".desktop"));
        prompter.Answer(IDOK);
        form.Action("actActionsCreateShortcut")->trigger();
    }
    // Three prompts for each name: location not found, the cancelled confirmation and the accepted
    // one. Prompts 0 to 2 belong to "Semanal", 3 to 5 to "Semanal.TRD".
    ASSERT_EQ(prompter.Prompts().size(), 6u);
    EXPECT_EQ(prompter.Prompts()[0].text, "No se pudo encontrar la ubicaci\xF3n del escritorio.");
    EXPECT_EQ(prompter.Prompts()[1].text,
              "Se crear\xE1 un m\xE9todo abreviado llamado 'Acceso directo a Semanal' en su "
              "escritorio.");
    EXPECT_EQ(prompter.Prompts()[2].text, prompter.Prompts()[1].text);
    EXPECT_EQ(prompter.Prompts()[5].text,
              "Se crear\xE1 un m\xE9todo abreviado llamado 'Acceso directo a Semanal.TRD' en su "
              "escritorio.");

    for (const std::string title : {"Acceso directo a Semanal", "Acceso directo a Semanal.TRD"}) {
        SCOPED_TRACE(title);
        const std::string file = c_ + "/Escritorio/" + title + ".desktop";
        ASSERT_TRUE(std::filesystem::exists(file));
        std::string out;
        EXPECT_EQ(jttest::RunCommand("desktop-file-validate '" + file + "'", &out), 0) << out;
        ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/desktop_entry.py '" +
                                         file + "' Exec",
                                     &out),
                  0);
        // Exec is read back as separate arguments, one to a line, so the blanks in the install
        // path must not split the program's name. Both shortcuts pass /TRD=Semanal although their
        // titles differ.
        EXPECT_EQ(out, install_ + "/jobrun32\n/SCHD\n/TRD=Semanal\n");
        ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/desktop_entry.py '" +
                                         file + "' Name",
                                     &out),
                  0);
        EXPECT_EQ(out, title + "\n");
    }
}

} // namespace
