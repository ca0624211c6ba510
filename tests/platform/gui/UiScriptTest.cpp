/*
 * Tests the ways a person's answers are replaced or simulated: a script file named by
 * JT_UI_SCRIPT, scripted runners and prompters installed for a scope, and a timer that works real
 * Qt dialogs from inside their modal loop. Script tests set the variable before the first
 * question, run forms and dialogs, then compare the record file written beside the script. The
 * variable and the machine profile are shared by the whole process, so a test that changes them
 * puts them back before it ends.
 */
#include "platform/gui/UiScript.h"

#include "platform/DriveMap.h"
#include "platform/Processes.h"
#include "platform/Win32Error.h"
#include "platform/gui/FileDialogs.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/WaitCursor.h"
#include "platform/gui/WindowScript.h"
#include "tests/platform/gui/TestWindow.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace platform::gui {
namespace {

// What a child program started by an end-to-end test sees: JT_UI_SCRIPT names a script and
// every answer comes from it, recorded beside it.
TEST(UiScript, AChildProgramTakesItsAnswersFromTheScriptFile) {
    std::string dir = jttest::MakeTempDir("ui");
    std::string script = dir + "/respuestas.txt";
    // Lines are used in order. The first message line answers the question asked below. The form
    // block then runs, and its press of btnAsk raises a question that takes the next message line,
    // "yes" in lower case. The two dialog lines serve the save and folder dialogs, and the bare
    // one means cancel.
    std::ofstream(script) << "# answers for the child\n"
                             "message No\n"
                             "form TfrmPrueba\n"
                             "  set edtNombre Semanal 2\n"
                             "  press btnAsk\n"
                             "  press btnOK\n"
                             "message yes\n"
                             "dialog C:\\IMG\\Semanal.jti\n"
                             "dialog\n";
    setenv("JT_UI_SCRIPT", script.c_str(), 1);
    EXPECT_EQ(MessageBox(nullptr, "Primera", "Uno", MB_YESNO | MB_ICONQUESTION), IDNO);
    TestWindow form;
    EXPECT_EQ(RunModal(form), QDialog::Accepted);
    EXPECT_EQ(form.name->text(), "Semanal 2");
    EXPECT_EQ(form.answer->text(), QString::fromUtf8("Sí"));
    FileDialogRequest save;
    save.title = "Guardar imagen";
    EXPECT_EQ(CurrentFileDialogs().GetSaveFileName(save, nullptr), "C:\\IMG\\Semanal.jti");
    EXPECT_EQ(CurrentFileDialogs().BrowseForFolder("Carpeta", "C:\\", nullptr), std::nullopt);
    // Beyond the script: the default button, a rejected form, a cancelled dialog.
    EXPECT_EQ(MessageBox(nullptr, "Otra\nl\xEDnea", "Dos", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    TestWindow again;
    EXPECT_EQ(RunModal(again), QDialog::Rejected);
    EXPECT_EQ(CurrentFileDialogs().GetOpenFileName(save, nullptr), std::nullopt);
    unsetenv("JT_UI_SCRIPT");
    // A form is recorded when it ends, so the question asked inside it comes first. Text is
    // written as UTF-8 with newlines and backslashes escaped: byte 0xED becomes 0xC3 0xAD. Answers
    // made up without a script line end in "unscripted".
    EXPECT_EQ(jttest::ReadFileText(script + ".record"),
              "message caption=\"Uno\" text=\"Primera\" icon=question buttons=Yes,No default=Yes "
              "answer=No\n"
              "message caption=\"Prueba\" text=\"\xC2\xBFSeguir con la copia?\" icon=question "
              "buttons=Yes,No default=Yes answer=Yes\n"
              "form TfrmPrueba result=1\n"
              "dialog save title=\"Guardar imagen\" answer=\"C:\\\\IMG\\\\Semanal.jti\"\n"
              "dialog folder title=\"Carpeta\" answer=cancel\n"
              "message caption=\"Dos\" text=\"Otra\\nl\xC3\xADnea\" icon=none buttons=OK,Cancel "
              "default=Cancel answer=Cancel unscripted\n"
              "form TfrmPrueba result=0 unscripted\n"
              "dialog open title=\"Guardar imagen\" answer=cancel unscripted\n");
}

TEST(UiScript, AStartedChildProgramFollowsTheScript) {
    // Drive Z maps the host root, so the probe's host path has a Windows form wherever it was
    // built. Without it HostPathToWindows could find no drive for the path.
    jttest::UseMachineProfile(jttest::DefaultProfileText() + "[drive Z]\nfolder = /\n");
    std::string dir = jttest::MakeTempDir("child");
    std::string script = dir + "/script.txt";
    std::ofstream(script) << "message Yes\n"
                             "form TfrmPrueba\n"
                             "  set edtNombre Diario\n"
                             "  press btnAsk\n"
                             "  press btnOK\n"
                             "message No\n"
                             "dialog C:\\Diario.jti\n";
    auto probe = platform::HostPathToWindows(JT_UIPROBE);
    ASSERT_TRUE(probe);
    std::string line = "\"" + *probe + "\" " + dir + "/out.txt";
    // The child inherits the environment as it is at its start, so the variable is set just around
    // CreateProcess and does not reach this process's later prompts.
    setenv("JT_UI_SCRIPT", script.c_str(), 1);
    platform::PROCESS_INFORMATION pi;
    bool started = platform::Processes().CreateProcess(nullptr, line.c_str(), nullptr, &pi);
    unsetenv("JT_UI_SCRIPT");
    ASSERT_TRUE(started) << platform::GetLastError();
    EXPECT_EQ(platform::Processes().WaitForSingleObject(pi.hProcess, 60000),
              platform::WAIT_OBJECT_0);
    // Starts as a failure, so an exit code query that stores nothing cannot pass for success.
    std::uint32_t code = 1;
    platform::Processes().GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    platform::Processes().CloseHandle(pi.hProcess);
    platform::Processes().CloseHandle(pi.hThread);
    // The fields are the first answer, the form result (QDialog::Accepted is 1), the name typed by
    // the script and the chosen path.
    EXPECT_EQ(jttest::ReadFileText(dir + "/out.txt"), "Yes 1 Diario C:\\Diario.jti\n");
    EXPECT_EQ(jttest::ReadFileText(script + ".record"),
              "message caption=\"jobplan\" text=\"\xC2\xBFProgramar la tarea?\" icon=question "
              "buttons=Yes,No default=Yes answer=Yes\n"
              "message caption=\"Prueba\" text=\"\xC2\xBFSeguir con la copia?\" icon=question "
              "buttons=Yes,No default=Yes answer=No\n"
              "form TfrmPrueba result=1\n"
              "dialog save title=\"Guardar\" answer=\"C:\\\\Diario.jti\"\n");
    // Drops drive Z again, so the next tests find the usual profile.
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

TEST(UiScript, AMalformedScriptSaysWhere) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"message Perhaps\n", "line 1: unknown answer 'Perhaps'"},
        {"  press btnOK\n", "line 1: an indented line belongs under a form or window line"},
        {"window A\n  click btnOK\n", "line 2: unknown window action 'click'"},
        {"window A\n  press\n", "line 2: press needs a name"},
        {"window A\n  shot\n", "line 2: shot needs a file"},
        {"window\n", "line 1: window takes one class name"},
        {"form A B\n", "line 1: form takes one class name"},
        {"form A\n  press btnOK now\n", "line 2: press takes only a button name"},
        {"form A\n  set\n", "line 2: a field or button name is missing"},
        {"click btnOK\n", "line 1: unknown line 'click'"},
    };
    for (const Row& r : rows) {
        // A new parser for each row, so nothing from an earlier failed parse can affect the next
        // result.
        UiScript s;
        std::string error;
        EXPECT_FALSE(s.Parse(r.text, &error)) << r.text;
        EXPECT_EQ(error, r.error);
    }
}

// A window block acts on its window once it is shown, as a person would: a disabled button and
// one that a modal dialog blocks are not pressed but recorded as problems.
TEST(UiScript, AWindowBlockActsOnTheWindowOnceShown) {
    const std::string dir = jttest::MakeTempDir("uiwindow");
    const std::string script = dir + "/guion.txt";
    // The shot comes last on purpose: its entry in the record tells the wait loop below that the
    // whole block has run.
    std::ofstream(script) << "window Principal\n"
                             "  set edtNombre Semanal\n"
                             "  press btnApagado\n"
                             "  press btnUno\n"
                             "  state\n"
                             "  shot "
                          << dir << "/principal.png\n";
    // Set before StartWindowScript, which takes no argument and so has no other way to learn of
    // the script.
    setenv("JT_UI_SCRIPT", script.c_str(), 1);
    StartWindowScript();
    QWidget main;
    main.setObjectName("Principal");
    auto* name = new QLineEdit(&main);
    name->setObjectName("edtNombre");
    auto* off = new QPushButton("Apagado", &main);
    off->setObjectName("btnApagado");
    off->setEnabled(false);
    auto* one = new QPushButton("Uno", &main);
    one->setObjectName("btnUno");
    // Without a layout the children all start at 0,0; this button is moved down so that it does
    // not cover the others.
    one->move(0, 40);
    int pressedOne = 0;
    QObject::connect(one, &QPushButton::clicked, [&] { ++pressedOne; });
    // A modal dialog is up over the window: the window's buttons take no press.
    QDialog modal;
    modal.setObjectName("Bloqueante");
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    // Shown after the dialog, so the block is already in force when the window's script begins.
    main.show();
    const std::string record = script + ".record";
    // The script acts from the event loop, so the test must keep it turning. It waits at most 100
    // times 20 ms, about 2 s, and stops as soon as the picture is in the record.
    for (int i = 0;
         i < 100 && jttest::ReadFileText(record).find("principal.png") == std::string::npos; ++i)
        QTest::qWait(20);
    // Setting a field works although a modal dialog is up; only the button presses are held back.
    EXPECT_EQ(name->text(), "Semanal");
    EXPECT_EQ(pressedOne, 0) << "blocked by the modal dialog";
    modal.hide();
    const std::string text = jttest::ReadFileText(record);
    for (const char* line :
         {"window Principal shown\n", "problem Principal cannot press btnApagado: disabled\n",
          "problem Principal cannot press btnUno: blocked by Bloqueante\n",
          "state Principal enabled=1 modal=Bloqueante\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_TRUE(std::filesystem::exists(dir + "/principal.png"));
    unsetenv("JT_UI_SCRIPT");
}

TEST(ScriptedFormRunner, ActionsProblemsAndHandlers) {
    ScriptedFormRunner runner;
    ScopedFormRunner use(runner);
    ScriptedPrompter prompter;
    // The form's question must go to a scripted prompter too, or pressing btnAsk would look for
    // its answer elsewhere.
    ScopedPrompter usePrompter(prompter);
    // One action that works and two that cannot: a button that does not exist and text for a
    // button. A failed action does not stop the run, and as no action closes the form, it is also
    // noted as left open and rejected.
    runner.Script("TfrmPrueba", {{FormAction::Kind::Set, "edtNombre", "Diario"},
                                 {FormAction::Kind::Press, "btnMissing", ""},
                                 {FormAction::Kind::Set, "btnOK", "x"}});
    TestWindow form;
    EXPECT_EQ(RunModal(form), QDialog::Rejected);
    EXPECT_EQ(form.name->text(), "Diario");
    // The handler takes the place of the earlier script for this form, and what it returns becomes
    // the result of RunModal. Its click on btnAsk raises the one question counted below.
    runner.Handle("TfrmPrueba", [](QDialog& f) {
        f.findChild<QPushButton*>("btnAsk")->click();
        return 7;
    });
    EXPECT_EQ(RunModal(form), 7);
    EXPECT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_THAT(runner.Runs(), testing::ElementsAre("TfrmPrueba 0", "TfrmPrueba 7"));
    EXPECT_THAT(runner.Problems(),
                testing::ElementsAre("TfrmPrueba no btnMissing", "TfrmPrueba cannot set btnOK to x",
                                     "TfrmPrueba left open"));
}

// Acts on the first visible top-level widget of type T once a modal loop shows it.
template <typename T> void WhenShown(std::function<void(T*)> act) {
    // The caller is about to block in a modal call, so the work is left to a timer, which keeps
    // firing inside the nested event loop. Call this before opening the dialog.
    auto* timer = new QTimer;
    // The count is shared because the lambda outlives this function and cannot change a value it
    // captured by copy.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
                // Stopped before acting, since the action may itself run the event loop and would
                // otherwise be started again. deleteLater is used because the timer's own slot is
                // still running.
                timer->stop();
                timer->deleteLater();
                act(t);
                return;
            }
        if (++*tries > 500) { // 5 s: give up rather than hang
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no window shown";
            // Closing the modal window lets the blocked call return, so the test ends with a
            // failure instead of waiting on.
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    timer->start(10);
}

TEST(FileDialogs, QtSaveDialogAnswersInWindowsForm) {
    std::string png;
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
        png = jttest::SaveScreenshot(*dialog);
        // This is the object name Qt gives the name field of its own file dialog; a native dialog
        // would have no such child.
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText("Semanal");
        // Called through the meta-object because accept is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    FileDialogRequest r;
    r.title = "Guardar imagen como";
    r.filter = "Im\xE1genes (*.jti)|*.jti|Todos los archivos|*.*";
    r.initialDir = "C:\\";
    r.defaultExt = "jti";
    auto chosen = CurrentFileDialogs().GetSaveFileName(r, nullptr);
    EXPECT_EQ(chosen, "C:\\Semanal.jti");
    EXPECT_FALSE(png.empty());
}

TEST(FormRunner, WithoutAScriptTheFormRunsModally) {
    std::string png;
    WhenShown<QDialog>([&](QDialog* shown) {
        // TestWindow has no Q_OBJECT macro, so qobject_cast cannot be used for it; the object name
        // is checked before the static cast.
        ASSERT_EQ(shown->objectName(), "TfrmPrueba");
        auto* form = static_cast<TestWindow*>(shown);
        png = jttest::SaveScreenshot(*form);
        form->name->setText("Mensual");
        form->ok->click();
    });
    TestWindow form;
    EXPECT_EQ(RunModal(form), QDialog::Accepted);
    EXPECT_EQ(form.name->text(), "Mensual");
    EXPECT_FALSE(png.empty());
}

TEST(FileDialogs, QtFolderBrowserAnswersInWindowsForm) {
    // The folder is made on the host side of drive C first, because the browser can only accept
    // one that exists.
    std::filesystem::create_directories(jttest::TempRoot() + "/drive_c/Imagenes");
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
        jttest::SaveScreenshot(*dialog);
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("Imagenes");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(CurrentFileDialogs().BrowseForFolder("Carpeta de im\xE1genes", "C:\\", nullptr),
              "C:\\Imagenes");
}

TEST(FileDialogs, FiltersInQtForm) {
    EXPECT_EQ(QtFilterFromWindows("Im\xE1genes (*.jti)|*.jti|Todos|*.*"),
              "Im\xC3\xA1genes (*.jti);;Todos (*.*)");
    // The length is given because the text holds NUL separators: 12 + 1 + 11 + 1 characters and
    // the literal's own final NUL make 26. A semicolon between patterns becomes a space.
    EXPECT_EQ(QtFilterFromWindows(std::string("Definiciones\0*.trd;*.TRD\0", 26)),
              "Definiciones (*.trd *.TRD)");
    EXPECT_EQ(QtFilterFromWindows(""), "");
    ScriptedFileDialogs dialogs;
    ScopedFileDialogs use(dialogs);
    // One answer for two requests: the open dialog uses it up and the folder dialog then counts as
    // cancelled. Both requests are still logged in order.
    dialogs.Answer("C:\\A.JTI");
    FileDialogRequest r;
    r.title = "Abrir";
    EXPECT_EQ(CurrentFileDialogs().GetOpenFileName(r, nullptr), "C:\\A.JTI");
    EXPECT_EQ(CurrentFileDialogs().BrowseForFolder("Elegir", "C:\\", nullptr), std::nullopt);
    EXPECT_THAT(dialogs.Requests(), testing::ElementsAre("open Abrir", "folder Elegir"));
}

TEST(WaitCursor, NestsAndComesBack) {
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        WaitCursor outer;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            WaitCursor inner;
            EXPECT_EQ(WaitCursor::Depth(), 2);
        }
        // Leaving the inner scope must not bring the normal cursor back while the outer one is in
        // force; that happens only at depth 0.
        EXPECT_EQ(WaitCursor::Depth(), 1);
        EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(WaitCursor::Depth(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

} // namespace
} // namespace platform::gui
