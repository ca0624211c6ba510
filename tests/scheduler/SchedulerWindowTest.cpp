/*
 * Drives the scheduler's list dialog, its property sheet and the application's start-up through
 * their widgets, then checks the jobs, the prompts and the list that result. A typical test makes
 * tasks, builds a CSchedulerDlg, calls OnInitDialog and clicks buttons found by object name, such
 * as 103 for edit, 105 for delete, 1 for OK, 2 for cancel or close and 12321 for apply. The sheet
 * is answered by a handler given to the form runner, which has to be registered before the click
 * or OnTimer call that opens the sheet. Messages collect in the scripted prompter for the whole
 * test, so a count of prompts covers everything done up to that point.
 */
#include "platform/ScriptedTaskScheduler.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/PropertySheet.h"
#include "platform/gui/TaskPages.h"
#include "scheduler/CConfigPage.h"
#include "scheduler/CScheduledTask.h"
#include "scheduler/CSchedulerApp.h"
#include "scheduler/CSchedulerDlg.h"
#include "scheduler/SchedulerStrings.h"
#include "tests/scheduler/SchedulerTestEnv.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>

using namespace scheduler;
using namespace schedtest;
using namespace platform::gui;

namespace {

// The program path decides whether a task belongs in the list: tasks for C:\Otro\prog or
// D:\Otra\jobrun32 stay out of it, whatever their parameters say.
const std::string kRun = "C:\\Vantrel\\jobrun32";

// Searches all descendants of w and gives null for an unknown name. Callers use the result
// unchecked, so the name must exist.
QPushButton* Button(QWidget& w, const char* name) {
    return w.findChild<QPushButton*>(name);
}

// Puts the scripted prompter and form runner in place for the length of one test, on top of the
// scheduler environment.
class SchedulerWindowTest : public SchedulerEnv {
protected:
    // The base environment is set up before the two scopes begin, so they are created here and not
    // together with the fixture.
    void SetUp() override {
        SchedulerEnv::SetUp();
        prompterScope_ = std::make_unique<ScopedPrompter>(prompter_);
        runnerScope_ = std::make_unique<ScopedFormRunner>(runner_);
    }
    // The scopes end in the reverse order of their creation, while the prompter and runner they
    // were given still exist.
    void TearDown() override {
        runnerScope_.reset();
        prompterScope_.reset();
    }
    // Pictures of the sheet's three pages, then the given actions on it.
    void ShootPages(QDialog& form, const std::string& prefix) {
        auto* tabs = form.findChild<QTabWidget*>();
        for (int i = 0; i < tabs->count(); ++i) {
            // A page has to be the current tab to appear in the picture; the index also ends the
            // file name, as in sheet-0.
            tabs->setCurrentIndex(i);
            jttest::SaveScreenshot(form, prefix + std::to_string(i));
        }
        // Callers go on from the first page, as if the pages had not been leafed through.
        tabs->setCurrentIndex(0);
    }
    // Clicks, lets queued events run and returns the dialog's result code. A dialog that is still
    // open reports 0, which is how the tests see that OK was refused.
    static int Press(QDialog& form, const char* name) {
        Button(form, name)->click();
        QApplication::processEvents();
        return form.result();
    }

    // Declared before the scopes, and so destroyed after them even when SetUp ends early.
    ScriptedPrompter prompter_;
    ScriptedFormRunner runner_;
    std::unique_ptr<ScopedPrompter> prompterScope_;
    std::unique_ptr<ScopedFormRunner> runnerScope_;
};

// The one task here carries /SCHD and /TRD but runs another program, so the list stays empty.
// Without a row there is nothing to edit or delete, and the default button moves to 2.
TEST_F(SchedulerWindowTest, AnEmptyListLeavesOnlyClose) {
    MakeTask("Ajena", "C:\\Otro\\prog", "/SCHD /TRD=\"X\"");
    CSchedulerDlg dlg("", InstallInfoKey());
    int result = -1;
    ASSERT_TRUE(dlg.OnInitDialog(&result));
    EXPECT_EQ(dlg.List()->count(), 0);
    EXPECT_TRUE(Button(dlg, "2")->isDefault());
    EXPECT_FALSE(Button(dlg, "103")->isEnabled());
    EXPECT_FALSE(Button(dlg, "105")->isEnabled());
    EXPECT_EQ(dlg.windowTitle(), "Tareas programadas para Vantrel");
    EXPECT_EQ(Button(dlg, "103")->text(), "&Editar...");
    jttest::SaveScreenshot(dlg, "list-empty");
}

// The names are created out of order and in mixed case. A plain byte comparison would give
// Mensual, Semanal, diaria, so diaria in row 0 shows that case does not count.
TEST_F(SchedulerWindowTest, TheListIsSortedAndDeleteAsksNothing) {
    for (const char* name : {"Mensual", "diaria", "Semanal"})
        MakeTask(name, kRun, std::string("/SCHD /TRD=\"") + name + "\"");
    // Same file name as kRun but in another folder: the whole path has to match, hence three rows
    // and not four.
    MakeTask("Otra", "D:\\Otra\\jobrun32", "/SCHD /TRD=\"x\"");
    CSchedulerDlg dlg("", InstallInfoKey());
    int result = -1;
    ASSERT_TRUE(dlg.OnInitDialog(&result));
    ASSERT_EQ(dlg.List()->count(), 3);
    EXPECT_EQ(dlg.List()->item(0)->text(), "diaria") << "sorted as a list box sorts, case ignored";
    EXPECT_EQ(dlg.List()->item(1)->text(), "Mensual");
    EXPECT_EQ(dlg.List()->item(2)->text(), "Semanal");
    EXPECT_EQ(dlg.List()->currentRow(), 0);
    EXPECT_TRUE(Button(dlg, "103")->isDefault());
    EXPECT_TRUE(Button(dlg, "105")->isEnabled());
    jttest::SaveScreenshot(dlg, "list-full");
    // Row 2 is Semanal. Its job and its row both go, and the empty prompt record at the end shows
    // that no confirmation was asked.
    dlg.List()->setCurrentRow(2);
    Button(dlg, "105")->click();
    EXPECT_FALSE(HasJob("Semanal"));
    EXPECT_EQ(dlg.List()->count(), 2);
    EXPECT_TRUE(prompter_.Prompts().empty());
}

TEST_F(SchedulerWindowTest, DamagedTasksAreNamedAndTheOthersListed) {
    MakeTask("Semanal", kRun, "/SCHD /TRD=\"Semanal\"");
    MakeTask("Diaria", kRun, "/SCHD /TRD=\"Diaria\"");
    // The damaged files join two good jobs in the same folder. Which files count as damaged is
    // asked of RejectedJobs, so the test keeps no list of names that could fall out of step.
    WriteDamagedJobs(tasks_, tasks_ + "/Semanal.job");
    CSchedulerDlg dlg("", InstallInfoKey());
    int result = -1;
    ASSERT_TRUE(dlg.OnInitDialog(&result));
    // Only membership matters here, not order. Rejected names lose their last four characters, the
    // .job ending, before the comparison, because the list shows bare task names.
    std::vector<std::string> listed;
    for (int i = 0; i < dlg.List()->count(); ++i)
        listed.push_back(dlg.List()->item(i)->text().toStdString());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Diaria"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Semanal"), listed.end());
    // What the independent reader refuses is not listed.
    for (const std::string& name : RejectedJobs(tasks_))
        EXPECT_EQ(std::find(listed.begin(), listed.end(), name.substr(0, name.size() - 4)),
                  listed.end())
            << name;
    // All the damaged files share a single warning; it does not come once for each file.
    ASSERT_EQ(prompter_.Prompts().size(), 1u);
    const std::string text = prompter_.Prompts()[0].text;
    EXPECT_EQ(prompter_.Prompts()[0].caption, "Advertencia");
    // Every file that the independent reader rejects is named; the good ones are not.
    for (const std::string& name : RejectedJobs(tasks_))
        EXPECT_NE(text.find("C:\\WINDOWS\\Tasks\\" + name), std::string::npos) << name << text;
    EXPECT_EQ(text.find("Semanal.job"), std::string::npos) << text;
    jttest::SaveScreenshot(dlg, "list-with-damaged-tasks");
    // A refill says nothing new.
    Button(dlg, "105")->click();
    EXPECT_EQ(prompter_.Prompts().size(), 1u);
}

// Follows one edit from list to job file: the sheet shows the task and its definition, the name
// and start hour change, and the dialog then has to select the row under its new name.
TEST_F(SchedulerWindowTest, EditRenamingDailyToNightlyReselectsIt) {
    MakeTask("Daily", kRun, "/SCHD /TRD=\"Daily\" /ATSHUTDOWN");
    MakeTask("Weekly", kRun, "/SCHD /TRD=\"Weekly\"");
    WriteDefinition("Daily", "d1p1 d2p1 d1p2",
                    {{8063, {{1, 'C', "SISTEMA"}, {4, 'D', "DATOS"}}}, {4000, {{9, '*', ""}}}},
                    "D:\\copias\\daily.jti", "Copia diaria\\nde todo");
    CSchedulerDlg dlg("", InstallInfoKey());
    int result = -1;
    ASSERT_TRUE(dlg.OnInitDialog(&result));
    dlg.List()->setCurrentRow(0);
    // Plays the user while the sheet is up. The lambda works on locals by reference, which is
    // sound because the click below returns only after the sheet is done.
    runner_.Handle("CPropertySheet", [&](QDialog& sheet) {
        sheet.show();
        auto* page = sheet.findChild<QWidget*>("CConfigPage");
        EXPECT_EQ(sheet.windowTitle(), QString::fromUtf8("Programación de creación de imagen"));
        EXPECT_EQ(sheet.findChild<QLineEdit*>("132")->text(), "Daily");
        EXPECT_TRUE(sheet.findChild<QCheckBox*>("137")->isChecked());
        EXPECT_TRUE(sheet.findChild<QCheckBox*>("138")->isChecked());
        EXPECT_EQ(sheet.findChild<QGroupBox*>("161")->title(),
                  QString::fromUtf8("Definición de Tempra - Daily"));
        auto* tree = sheet.findChild<QTreeWidget*>("163");
        // Two disks give three items, since d1 comes up again after d2 in the source string. The
        // third item therefore holds d1p2, the D: partition labelled DATOS.
        EXPECT_EQ(tree->topLevelItem(0)->childCount(), 3) << "three disk items";
        EXPECT_EQ(tree->topLevelItem(0)->child(2)->child(0)->text(0), "( NTFS ) D:DATOS");
        ShootPages(sheet, "sheet-");
        // Leafing through the pages for the pictures must not count as a change; only the new name
        // enables the apply button.
        EXPECT_FALSE(Button(sheet, "12321")->isEnabled());
        sheet.findChild<QLineEdit*>("132")->setText("Nightly");
        EXPECT_TRUE(Button(sheet, "12321")->isEnabled());
        EXPECT_NE(page, nullptr);
        // Set on another page than the name, after the rename was typed. The hour has to end up in
        // the job called Nightly, which the trigger check at the end confirms.
        sheet.findChild<QSpinBox*>("spnHour")->setValue(23);
        // Apply renames; OK afterwards must not write the old name's file again.
        Press(sheet, "12321");
        EXPECT_FALSE(HasJob("Daily"));
        // Applying leaves nothing pending, so the button goes back to disabled while the sheet
        // stays open.
        EXPECT_FALSE(Button(sheet, "12321")->isEnabled());
        return Press(sheet, "1");
    });
    Button(dlg, "103")->click();
    EXPECT_EQ(runner_.Runs().size(), 1u);
    EXPECT_FALSE(HasJob("Daily"));
    EXPECT_TRUE(HasJob("Nightly"));
    ASSERT_NE(dlg.List()->currentItem(), nullptr);
    EXPECT_EQ(dlg.List()->currentItem()->text(), "Nightly");
    EXPECT_TRUE(prompter_.Prompts().empty());
    CScheduledTask back;
    ASSERT_EQ(back.LoadTask("Nightly"), 0);
    // The parameters still say Daily because /TRD names the definition, not the task: a rename
    // leaves the link to the definition alone.
    EXPECT_EQ(back.GetParameters(), "/SCHD /TRD=\"Daily\" /ATSHUTDOWN");
    // The trigger is read through the scheduler interface itself, past CScheduledTask, so the
    // check sees what was stored and not what the wrapper remembers.
    std::unique_ptr<platform::ITaskScheduler> store;
    platform::CreateTaskScheduler(&store);
    std::unique_ptr<platform::ITask> task;
    ASSERT_EQ(store->Activate("Nightly", &task), 0);
    platform::TASK_TRIGGER t;
    ASSERT_EQ(task->GetTrigger(0, &t), 0);
    EXPECT_EQ(t.wStartHour, 23);
}

// Presses OK four times with something wrong each time. The texts are compared as one list, which
// checks their order and also that no refusal produced a second message.
TEST_F(SchedulerWindowTest, ApplyWarnsAndKeepsTheSheetOpen) {
    MakeTask("Daily", kRun, "/SCHD /TRD=\"Daily\"");
    MakeTask("Weekly", kRun, "/SCHD /TRD=\"Weekly\"");
    CSchedulerDlg dlg("", InstallInfoKey());
    int result = -1;
    ASSERT_TRUE(dlg.OnInitDialog(&result));
    dlg.List()->setCurrentRow(0);
    runner_.Handle("CPropertySheet", [&](QDialog& sheet) {
        sheet.show();
        auto* name = sheet.findChild<QLineEdit*>("132");
        // Three ways for a name to fail: only blanks counts as no name, Weekly belongs to the
        // other task, and a:b holds a colon, which a Windows file name cannot contain.
        for (const char* typed : {"   ", "Weekly", "a:b"}) {
            name->setText(typed);
            EXPECT_EQ(Press(sheet, "1"), 0) << typed;
            EXPECT_TRUE(sheet.isVisible()) << typed;
        }
        // The Schedule page loses the trigger: the definition page refuses.
        name->setText("Daily");
        // The name is valid again by now, so the missing trigger is the only reason left for a
        // refusal.
        Button(sheet, "btnDelete")->click();
        EXPECT_EQ(Press(sheet, "1"), 0);
        // Cancel is the way out after the refusals; the job Daily must still exist afterwards.
        return Press(sheet, "2");
    });
    Button(dlg, "103")->click();
    std::vector<std::string> texts;
    for (const Prompt& p : prompter_.Prompts())
        texts.push_back(p.text);
    // Prompt texts are single-byte strings, with \xe1 for a-acute and \xf3 for o-acute, whereas
    // widget texts are compared as Unicode. A hex digit right after such an escape would be read
    // as part of it.
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "Introduzca un nombre de tarea.", "Ya existe una tarea con el nombre 'Weekly'.",
                  "'a:b' es un nombre de tarea no v\xe1lido.",
                  "No se ha asociado ninguna programaci\xf3n a esta tarea."}));
    EXPECT_EQ(prompter_.Prompts()[0].caption, "Advertencia");
    EXPECT_TRUE(HasJob("Daily"));
}

// The task is found by its definition and not by its own name, and case is ignored: the dialog is
// opened for Daily while the parameters say daily.
TEST_F(SchedulerWindowTest, DefinitionModeOpensTheExistingTask) {
    MakeTask("Mi copia", kRun, "/SCHD /TRD=\"daily\"");
    // Created after MakeTask and before the dialog, so the recorded calls cover the dialog's work
    // and not the set-up.
    platform::ScriptedTaskScheduler calls;
    CSchedulerDlg dlg("Daily", InstallInfoKey());
    int result = -1;
    ASSERT_TRUE(dlg.OnInitDialog(&result));
    std::string seen;
    runner_.Handle("CPropertySheet", [&](QDialog& sheet) {
        seen = sheet.findChild<QLineEdit*>("132")->text().toStdString();
        return Press(sheet, "2");
    });
    // In definition mode the sheet opens from the timer and not from OnInitDialog. Calling the
    // handler directly spares the test a wait for the event loop.
    dlg.OnTimer();
    EXPECT_EQ(seen, "Mi copia");
    EXPECT_TRUE(prompter_.Prompts().empty());
    EXPECT_TRUE(HasJob("Mi copia"));
    // rfind with position 0 matches only at the start of the string, so this counts the calls that
    // begin with NewWorkItem. Opening an existing task must make none.
    EXPECT_EQ(std::count_if(calls.Calls().begin(), calls.Calls().end(),
                            [](const std::string& c) { return c.rfind("NewWorkItem", 0) == 0; }),
              0);
}

// The usual name is taken by a task for another program, which is not a match for the definition.
// The dialog therefore adds a number and says so before the sheet opens.
TEST_F(SchedulerWindowTest, DefinitionModeMakesANewTaskThatCancelDeletes) {
    MakeTask("Vantrel ( Daily )", "C:\\Otro\\prog", "/SCHD");
    {
        // The inner block destroys the dialog before the checks, so a prompt raised while it
        // closes would be counted too.
        CSchedulerDlg dlg("Daily", InstallInfoKey());
        int result = -1;
        ASSERT_TRUE(dlg.OnInitDialog(&result));
        runner_.Handle("CPropertySheet", [&](QDialog& sheet) {
            // The job is already stored while the sheet is open, which is why cancelling has to
            // delete it again.
            EXPECT_TRUE(HasJob("Vantrel ( Daily )1"));
            EXPECT_EQ(sheet.findChild<QLineEdit*>("132")->text(), "Vantrel ( Daily )1");
            return Press(sheet, "2");
        });
        dlg.OnTimer();
    }
    ASSERT_EQ(prompter_.Prompts().size(), 1u) << "40031 only; cancel deletes silently";
    EXPECT_EQ(prompter_.Prompts()[0].text,
              "La tarea denominada 'Vantrel ( Daily )' ya existe; se crear\xe1 una nueva tarea "
              "llamada 'Vantrel ( Daily )1'.\n\nPuede cambiar el nombre de tarea cuando se "
              "inicie el programa.");
    EXPECT_EQ(prompter_.Prompts()[0].caption, "Informaci\xf3n");
    // Cancel removes only the task made for this sheet; the one that held the name first is
    // untouched.
    EXPECT_FALSE(HasJob("Vantrel ( Daily )1"));
    EXPECT_TRUE(HasJob("Vantrel ( Daily )"));
}

TEST_F(SchedulerWindowTest, DefinitionModeOkWithATriggerKeepsTheTask) {
    CSchedulerDlg dlg("Weekly", InstallInfoKey());
    int result = -1;
    ASSERT_TRUE(dlg.OnInitDialog(&result));
    runner_.Handle("CPropertySheet", [&](QDialog& sheet) {
        sheet.show();
        // This new task needs a trigger before OK, since the sheet refuses a task without one.
        Button(sheet, "btnNew")->click();
        sheet.findChild<QComboBox*>("cboType")->setCurrentText("Semanalmente");
        sheet.findChild<QCheckBox*>("chkDay1")->setChecked(true);
        sheet.findChild<QCheckBox*>("chkStopAfter")->setChecked(false);
        ShootPages(sheet, "new-");
        return Press(sheet, "1");
    });
    dlg.OnTimer();
    // A single prompt means that OK raised no warning and only confirmed the schedule.
    ASSERT_EQ(prompter_.Prompts().size(), 1u);
    EXPECT_EQ(prompter_.Prompts()[0].text,
              "'Vantrel ( Weekly )' se ha programado y aparecer\xe1 en la carpeta Tareas "
              "programadas de Windows.");
    std::unique_ptr<platform::ITaskScheduler> store;
    platform::CreateTaskScheduler(&store);
    std::unique_ptr<platform::ITask> task;
    ASSERT_EQ(store->Activate("Vantrel ( Weekly )", &task), 0);
    platform::TASK_TRIGGER t;
    ASSERT_EQ(task->GetTrigger(0, &t), 0);
    EXPECT_EQ(t.TriggerType, platform::TASK_TIME_TRIGGER_WEEKLY);
    // Type[1] is the weekly trigger's day mask, with Sunday as bit 0. Checking chkDay1 sets bit 1,
    // so 1 << 1 = 0x2, which is Monday.
    EXPECT_EQ(t.Type[1], 0x2);
    std::uint32_t runTime = 0;
    task->GetMaxRunTime(&runTime);
    // Clearing chkStopAfter stores the Task Scheduler's value for no time limit, all 32 bits set.
    EXPECT_EQ(runTime, 0xFFFFFFFFu);
    std::string text;
    task->GetParameters(&text);
    EXPECT_EQ(text, "/SCHD /TRD=\"Weekly\"");
    task->GetApplicationName(&text);
    EXPECT_EQ(text, kRun);
    // The working directory is the folder part of the program path: C:\Vantrel\jobrun32 gives
    // C:\Vantrel.
    task->GetWorkingDirectory(&text);
    EXPECT_EQ(text, "C:\\Vantrel");
}

// Tests the two task pages in a sheet of their own, without the scheduler dialog, and checks the
// bytes they leave in the job file.
TEST_F(SchedulerWindowTest, ScheduleAndSettingsPagesWriteTheJobFields) {
    MakeTask("Mensual", kRun, "/SCHD /TRD=\"Mensual\"");
    std::unique_ptr<platform::ITaskScheduler> store;
    platform::CreateTaskScheduler(&store);
    std::unique_ptr<platform::ITask> task;
    ASSERT_EQ(store->Activate("Mensual", &task), 0);
    std::unique_ptr<PropertyPage> schedule, settings;
    ASSERT_EQ(GetTaskPage(*task, TaskPageType::Schedule, true, &schedule), 0);
    ASSERT_EQ(GetTaskPage(*task, TaskPageType::Settings, true, &settings), 0);
    PropertySheet sheet("Mensual");
    // release() hands each page to the sheet, so the two unique_ptrs must not be used after this.
    sheet.AddPage(schedule.release());
    sheet.AddPage(settings.release());
    // The actions run in this order: the monthly type is chosen before its day, and OK comes last
    // because it ends the sheet. Values are given as text for spin boxes and check boxes alike.
    const std::vector<FormAction> actions = {{FormAction::Kind::Set, "cboType", "Mensualmente"},
                                             {FormAction::Kind::Set, "spnMonthDay", "15"},
                                             {FormAction::Kind::Set, "spnHour", "3"},
                                             {FormAction::Kind::Set, "chkDeleteWhenDone", "1"},
                                             {FormAction::Kind::Set, "spnStopHours", "2"},
                                             {FormAction::Kind::Set, "spnStopMinutes", "30"},
                                             {FormAction::Kind::Set, "chkOnlyIfIdle", "1"},
                                             {FormAction::Kind::Set, "spnIdleMinutes", "20"},
                                             {FormAction::Kind::Set, "chkNoStartOnBatteries", "1"},
                                             {FormAction::Kind::Press, "1", ""}};
    std::vector<std::string> problems;
    runner_.Handle("CPropertySheet", [&](QDialog& form) {
        form.show();
        jttest::SaveScreenshot(form, "schedule-page");
        return ApplyFormActions(form, actions, &problems);
    });
    EXPECT_EQ(sheet.DoModal(), 1);
    EXPECT_TRUE(problems.empty());
    std::string out;
    // The file is read by a separate Python script, so a mistake shared by the platform's own
    // writer and reader would still show.
    ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/jobfile.py dump '" +
                                     tasks_ + "/Mensual.job'",
                                 &out),
              0);
    // 0x52 is 0x02 for delete when done, 0x10 for start only if idle and 0x40 for no start on
    // batteries.
    EXPECT_NE(out.find("flags=0x52\n"), std::string::npos) << out;
    // Milliseconds: 2 hours 30 minutes are 9000 seconds, hence 9000000.
    EXPECT_NE(out.find("max_run_time=9000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("idle_wait=20\n"), std::string::npos) << out;
    // The first 3 is the start hour and the second the trigger type, monthly by date. Day 15 is
    // bit 14 of the day mask, 1 << 14 = 16384, and 4095 has the twelve month bits set. Fields
    // before the hour are not compared.
    EXPECT_NE(out.find(",3,0,0,0,0,3,16384,0,4095,0,0\n"), std::string::npos) << out;
}

TEST_F(SchedulerWindowTest, NoSchedulerEndsSilentlyAndNoInstallPathSays40029) {
    {
        // Lives only in this block, so the forced failure is over before the second dialog is
        // built.
        platform::ScriptedTaskScheduler calls;
        // Has to come before the dialog, whose constructor already tries for a scheduler:
        // SchedulerUnavailable is true before OnInitDialog runs.
        calls.FailCreate(true);
        CSchedulerDlg dlg("", InstallInfoKey());
        int result = -1;
        EXPECT_TRUE(dlg.SchedulerUnavailable());
        EXPECT_FALSE(dlg.OnInitDialog(&result));
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(prompter_.Prompts().empty());
    }
    // The scheduler works again here, so the registry key that does not exist is what makes
    // OnInitDialog fail, this time with an error prompt.
    CSchedulerDlg dlg("", "Software\\NoInstalado\\UserInfo");
    int result = -1;
    EXPECT_FALSE(dlg.OnInitDialog(&result));
    ASSERT_EQ(prompter_.Prompts().size(), 1u);
    EXPECT_EQ(prompter_.Prompts()[0].text,
              "Las entradas de registro Vantrel no pudieron leerse.\nEs posible que Vantrel no "
              "est\xe9 correctamente instalado.");
    EXPECT_EQ(prompter_.Prompts()[0].icon, PromptIcon::Error);
}

TEST_F(SchedulerWindowTest, StartUpReportsAMissingDefinitionWithItsFullPath) {
    // With /TRD given twice the last one wins, so second is looked for. The .trd ending is added
    // only where it is missing: Backup.TRD keeps its own, capitals included.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"/TRD=first", "/TRD=second"}, "No se pudo encontrar 'C:\\Vantrel\\TRDefs\\second.trd'."},
        {{"/TRD=Backup.TRD"}, "No se pudo encontrar 'C:\\Vantrel\\TRDefs\\Backup.TRD'."}};
    for (const auto& [args, text] : cases) {
        CSchedulerApp app;
        // A definition that is not there is a failure, not a silent success.
        EXPECT_EQ(app.InitInstance(args, jttest::TempRoot()), 1);
        ASSERT_FALSE(prompter_.Prompts().empty());
        // Prompts pile up over both rounds of the loop, so the newest one belongs to the current
        // case.
        EXPECT_EQ(prompter_.Prompts().back().text, text);
        EXPECT_EQ(prompter_.Prompts().back().caption, "Error");
    }
}

} // namespace
