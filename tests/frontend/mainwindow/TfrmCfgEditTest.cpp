#include "frontend/mainwindow/TfrmCfgEdit.h"

#include "frontend/components/TjtButtonEdit.h"
#include "frontend/forms/HelpContext.h"
#include "platform/DriveMap.h"
#include "platform/MachineProfile.h"
#include "platform/ScriptedShell.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/SystemMetrics.h"
#include "tests/frontend/mainwindow/MapStore.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace {

// The setup holds a pointer to the caller's store, not a copy, so the store has to live as long as
// the form. The install path is used as a bare prefix for file names and must therefore end in a
// backslash.
CfgEditSetup WindowSetup(MapStore& store, const std::string& installPath = "C:\\TEMPRA\\") {
    CfgEditSetup s;
    s.ProductName = "Tempra";
    s.ProductShortName = "Tempra";
    s.SuiteShortName = "Tempra Suite";
    s.InstallPath = installPath;
    s.SupportAddress = "https://soporte.example/tempra";
    s.UserSettings = &store;
    return s;
}

} // namespace

TEST(TfrmCfgEdit, LabelsOnOffAndNoToolbar) {
    // The window width depends on the screen, so the screen size is fixed before the form is
    // built; otherwise the widths checked here would vary with the test machine.
    platform::gui::ScopedScreenSize screen(1024, 768);
    MapStore store;
    TfrmCfgEdit form(nullptr, WindowSetup(store));
    form.FormCreate();
    form.show();
    EXPECT_EQ(form.windowTitle(), "Tempra");
    EXPECT_EQ(form.width(), 834);
    EXPECT_FALSE(form.Action("actActionsCreateNow")->isEnabled());
    EXPECT_FALSE(form.Action("actFileSave")->isEnabled());
    EXPECT_EQ(form.Action("actActionsScheduleTask")->statusTip(),
              "Programe una tarea para ejecutar Tempra Suite.");
    EXPECT_EQ(form.Action("actFileNew")->shortcut(), QKeySequence("Ctrl+N"));
    EXPECT_EQ(form.MenuItem("mnuFileSaveAs")->text(), "Guardar &como...");
    EXPECT_EQ(form.TopPanel()->height(), 49);
    jttest::SaveScreenshot(form, "labels-on");

    // Calling the action's handler directly has the effect of choosing the menu item. Without
    // labels the panel shrinks from 49 to 33 and Banner2 takes the place of Banner1.
    form.actViewTextLabelsExecute();
    EXPECT_EQ(form.TopPanel()->height(), 33);
    EXPECT_FALSE(form.Banner1()->isVisible());
    EXPECT_TRUE(form.Banner2()->isVisible());
    const auto buttons = form.ToolBar()->findChildren<QToolButton*>();
    // Qt adds its own overflow button to a toolbar, and the form does not set that button's size.
    // Hidden buttons are skipped as well, since a layout gives them no dependable size.
    for (QToolButton* b : buttons)
        if (b->objectName() != "qt_toolbar_ext_button" && b->isVisible()) {
            EXPECT_EQ(b->size(), QSize(23, 23));
        }
    jttest::SaveScreenshot(form, "labels-off");

    form.actViewToolbarExecute();
    EXPECT_FALSE(form.TopPanel()->isVisible());
    // Text labels mean nothing without a toolbar, so hiding the toolbar also disables their menu
    // item.
    EXPECT_FALSE(form.MenuItem("mnuViewTextLabels")->isEnabled());
    form.actViewStatusBarExecute();
    EXPECT_FALSE(form.StatusBar()->isVisible());
    jttest::SaveScreenshot(form, "no-toolbar");

    // Closing is what writes the view settings, so the store is read only afterwards. The three
    // toggles above each ran once from the default of on, hence three times "0".
    form.close();
    EXPECT_EQ(store.values["Toolbar"], "0");
    EXPECT_EQ(store.values["TextLabels"], "0");
    EXPECT_EQ(store.values["StatusBar"], "0");
    EXPECT_EQ(store.values["LastOpenTRD"], "");
}

TEST(TfrmCfgEdit, StoredSettingsApply) {
    platform::gui::ScopedScreenSize screen(1024, 768);
    MapStore store;
    // The values must be in the store before FormCreate, which reads them.
    store.values = {{"Width", "5000"}, {"Toolbar", "0"}, {"TextLabels", "0"}, {"StatusBar", "0"}};
    TfrmCfgEdit form(nullptr, WindowSetup(store));
    form.FormCreate();
    form.show();
    // The stored width of 5000 is cut to the width of the screen, 1024.
    EXPECT_EQ(form.width(), 1024);
    EXPECT_FALSE(form.TopPanel()->isVisible());
    EXPECT_FALSE(form.MenuItem("mnuViewTextLabels")->isEnabled());
    EXPECT_FALSE(form.MenuItem("mnuViewTextLabels")->isChecked());
    EXPECT_FALSE(form.StatusBar()->isVisible());
    EXPECT_TRUE(form.Banner2()->isVisibleTo(&form) || !form.TopPanel()->isVisible());
}

TEST(TfrmCfgEdit, ChangesMarkTheCaptionAndCancelKeepsTheWindow) {
    MapStore store;
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scope(prompter);
    TfrmCfgEdit form(nullptr, WindowSetup(store));
    form.FormCreate();
    form.show();
    // Real key presses are sent instead of setting the text, so the edit takes the same path as a
    // user's typing. That marks the definition as changed, which shows as the asterisk in the
    // caption and enables saving.
    form.ImageFileEdit()->setFocus();
    QTest::keyClicks(form.ImageFileEdit(), "x.jti");
    EXPECT_EQ(form.windowTitle(), "Tempra *");
    EXPECT_TRUE(form.Action("actFileSave")->isEnabled());
    EXPECT_FALSE(form.Action("actActionsCreateNow")->isEnabled()); // no partition yet
    // The answer has to be queued before close(), because the question is asked and answered
    // inside that call.
    prompter.Answer(platform::gui::IDCANCEL);
    form.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(store.values["Window State"], "0"); // written although the close was cancelled
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    // The literal is split because a hex escape takes in every hex digit that follows. Written in
    // one piece, the D and e of "Desea" would become part of the escape after \xBF.
    EXPECT_EQ(prompter.Prompts()[0].text, "\xBF"
                                          "Desea guardar los cambios?");
    // Answering no discards the changes and lets the close go through, so this time the window
    // disappears.
    prompter.Answer(platform::gui::IDNO);
    form.close();
    EXPECT_FALSE(form.isVisible());
}

TEST(TfrmCfgEdit, HelpAndLaterCommands) {
    MapStore store;
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scope(prompter);
    platform::ScriptedShell shell;
    platform::ScopedShell shellScope(shell);
    // A folder on the test machine's drive C.
    const platform::DriveSpec* drive = platform::FindDrive('C');
    ASSERT_NE(drive, nullptr);
    // The form sees this folder as C:\TEMPRA; the test reaches the same folder through its host
    // path.
    const std::filesystem::path host = std::filesystem::path(drive->folder) / "TEMPRA";
    std::filesystem::create_directories(host);
    // Another test copies a help page to this place. It must be gone here, or the warning about
    // the missing file would not appear.
    std::filesystem::remove(host / "Tembri.html");
    const std::string install = InstallPathWithBackslash("C:\\TEMPRA");
    TfrmCfgEdit form(nullptr, WindowSetup(store, install));
    form.FormCreate();
    EXPECT_EQ(form.HelpFile(), install + "Tembri.html");

    // The test itself made only the TEMPRA folder; the definitions folder below it has to exist
    // once FormCreate has run.
    EXPECT_TRUE(std::filesystem::is_directory(host / "TRDefs"));
    form.actHelpContentsExecute();
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text,
              "No se pudo encontrar el archivo de ayuda " + install + "Tembri.html.");
    EXPECT_EQ(prompter.Prompts()[0].icon, platform::gui::PromptIcon::Warning);
    EXPECT_TRUE(shell.Calls().empty());

    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // page is complete before the next command looks for it.
    std::ofstream(host / "Tembri.html") << "<html></html>";
    form.actHelpContentsExecute();
    form.actHelpTechContactInformationExecute();
    form.actHelpTechSupportWebsiteExecute();
    // The missing page led to no shell call, so these three come from the commands just above, in
    // order: contents at anchor 1, contact information at anchor 8, then the support address from
    // the setup.
    ASSERT_EQ(shell.Calls().size(), 3u);
    EXPECT_NE(shell.Calls()[0].find("Tembri.html#1"), std::string::npos);
    EXPECT_NE(shell.Calls()[1].find("Tembri.html#8"), std::string::npos);
    EXPECT_NE(shell.Calls()[2].find("https://soporte.example/tempra"), std::string::npos);

    // Without the scheduler in the install folder.
    form.Action("actViewScheduledTasks")->trigger();
    // The prompter keeps earlier prompts, so the help warning is still at index 0 and the new
    // message is at index 1.
    ASSERT_EQ(prompter.Prompts().size(), 2u);
    EXPECT_EQ(
        prompter.Prompts()[1].text,
        "No se pudo lanzar la l\xEDnea de comando\n\"" + install +
            "jobplan32\"\n\nError 2\n\nNo se encontr\xF3 el programa 'jobplan32' en la carpeta '" +
            install + "'.");
}

namespace {

// Finds a button by its visible label and returns null when none matches, so callers assert before
// using it.
QToolButton* ToolButton(TfrmCfgEdit& form, const QString& text) {
    for (QToolButton* b : form.ToolBar()->findChildren<QToolButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Searches only the entries directly on the menu bar. A submenu, such as the support menu below
// Help, is not found this way and needs findChild.
QMenu* TopMenu(TfrmCfgEdit& form, const QString& name) {
    for (QAction* a : form.MenuBar()->actions())
        if (a->objectName() == name)
            return a->menu();
    return nullptr;
}

// Every menu item below the menu bar, the menus' own entries included.
std::vector<QAction*> AllMenuItems(TfrmCfgEdit& form) {
    const QList<QAction*> menus = form.MenuBar()->actions();
    // The vector works as a stack in place of recursion: an entry is taken from the back and the
    // entries of its menu are pushed. The result is therefore not in screen order.
    std::vector<QAction*> all, pending(menus.begin(), menus.end());
    while (!pending.empty()) {
        QAction* a = pending.back();
        pending.pop_back();
        // Separators are actions too in Qt; leaving them in would upset the count of items made
        // from this list.
        if (a->isSeparator())
            continue;
        all.push_back(a);
        if (a->menu())
            for (QAction* inner : a->menu()->actions())
                pending.push_back(inner);
    }
    return all;
}

} // namespace

TEST(TfrmCfgEdit, StatusBarShowsTheLongHintOfButtonsAndMenuItems) {
    platform::gui::ScopedScreenSize screen(1024, 768);
    MapStore store;
    TfrmCfgEdit form(nullptr, WindowSetup(store));
    form.FormCreate();
    form.show();
    EXPECT_TRUE(form.StatusBar()->currentMessage().isEmpty());

    // The pointer over a tool button: its hint as tooltip and in the status bar.
    QToolButton* open = ToolButton(form, "Abrir");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->toolTip(), QString::fromUtf8("Abrir una definición de Tempra existente."));
    // The event is sent straight to the button, so the real mouse pointer plays no part and the
    // hint is there as soon as sendEvent returns.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(open, &enter);
    EXPECT_EQ(form.StatusBar()->currentMessage(),
              QString::fromUtf8("Abrir una definición de Tempra existente."));
    jttest::SaveScreenshot(form, "hint");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(open, &leave);
    EXPECT_TRUE(form.StatusBar()->currentMessage().isEmpty());

    // Hints set at start-up reach the button and the menu item of their action.
    const QString schedule = "Programe una tarea para ejecutar Tempra Suite.";
    QToolButton* scheduleButton = ToolButton(form, "Programar tareas");
    ASSERT_NE(scheduleButton, nullptr);
    EXPECT_EQ(scheduleButton->toolTip(), schedule);
    // The same text is expected in the menu as on the button, because both take it from one
    // action.
    EXPECT_EQ(form.MenuItem("mnuActionsScheduleTask")->statusTip(), schedule);
    EXPECT_EQ(form.MenuItem("mnuViewScheduledTasks")->statusTip(),
              "Visualice todas las tareas que ejecutan Tempra Suite.");

    // A highlighted item of a menu opened from the menu bar.
    QMenu* actions = TopMenu(form, "mnuActions");
    ASSERT_NE(actions, nullptr);
    // Activating the entry opens its menu as a click would, which the items need before they can
    // be highlighted.
    form.MenuBar()->setActiveAction(actions->menuAction());
    ASSERT_TRUE(actions->isVisible());
    actions->setActiveAction(form.MenuItem("mnuActionsSelectPatitions"));
    EXPECT_EQ(form.StatusBar()->currentMessage(),
              "Abrir la ventana Seleccionar particiones de origen.");
    // A disabled item tells its hint too.
    ASSERT_FALSE(form.MenuItem("mnuActionsScheduleTask")->isEnabled());
    actions->setActiveAction(form.MenuItem("mnuActionsScheduleTask"));
    EXPECT_EQ(form.StatusBar()->currentMessage(), schedule);
    jttest::SaveScreenshot(*actions, "menu");
    actions->setActiveAction(form.MenuItem("mnuActionsAdvancedOptions"));
    EXPECT_EQ(form.StatusBar()->currentMessage(), "Abrir la ventana Opciones avanzadas.");
    actions->close();

    // A hidden status bar still follows; shown again it tells the current hint.
    form.actViewStatusBarExecute();
    QApplication::sendEvent(open, &enter);
    form.actViewStatusBarExecute();
    EXPECT_EQ(form.StatusBar()->currentMessage(),
              QString::fromUtf8("Abrir una definición de Tempra existente."));
}

TEST(TfrmCfgEdit, HelpContextsAndF1InTheMenus) {
    MapStore store;
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scope(prompter);
    platform::ScriptedShell shell;
    platform::ScopedShell shellScope(shell);
    const platform::DriveSpec* drive = platform::FindDrive('C');
    ASSERT_NE(drive, nullptr);
    const std::filesystem::path host = std::filesystem::path(drive->folder) / "TEMPRA";
    std::filesystem::create_directories(host);
    // Our help page, with an anchor for each help context.
    std::filesystem::copy_file(JT_HELP_PAGE, host / "Tembri.html",
                               std::filesystem::copy_options::overwrite_existing);
    // The page is read back from the install folder, so the anchors are checked in the very file
    // that the form will open.
    std::ifstream page(host / "Tembri.html");
    const std::string html((std::istreambuf_iterator<char>(page)), {});
    EXPECT_NE(html.find("id=\"1\""), std::string::npos);
    EXPECT_NE(html.find("id=\"8\""), std::string::npos);
    TfrmCfgEdit form(nullptr, WindowSetup(store, "C:\\TEMPRA\\"));
    form.FormCreate();
    form.show();

    EXPECT_EQ(HelpContext(&form), 1);
    // One control from each part of the window is enough to show that they report the form's own
    // context, 1.
    for (const char* name :
         {"btnEdtImageFile", "memDescription", "tvPartitions", "btnSelect", "btnAdvanced"}) {
        QWidget* control = form.findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(HelpContext(control), 1) << name;
    }
    // The map is keyed by object name, so two items with the same name, or without one, would
    // merge and the count would fall below 4 + 19 + 1 = 24.
    std::map<std::string, int> contexts;
    for (QAction* item : AllMenuItems(form))
        contexts[item->objectName().toStdString()] = HelpContext(item);
    EXPECT_EQ(contexts.size(), 24u); // 4 menus, 19 items, 1 submenu
    for (const auto& [name, context] : contexts) {
        const bool support = name == "mnuHelpTechnicalSupport" ||
                             name == "mnuHelpTechContactInformation" ||
                             name == "mnuHelpTechSupportWebsite";
        EXPECT_EQ(context, support ? 8 : 1) << name;
    }

    // F1 on a highlighted item opens the help at its context.
    QMenu* help = TopMenu(form, "mnuHelp");
    ASSERT_NE(help, nullptr);
    QMenu* support = form.findChild<QMenu*>("mnuHelpTechnicalSupport");
    ASSERT_NE(support, nullptr);
    // popup() returns at once, whereas exec() would block until the menu closed and the key could
    // not be sent.
    help->popup(form.mapToGlobal(QPoint(0, 0)));
    support->popup(form.mapToGlobal(QPoint(40, 40)));
    support->setActiveAction(form.MenuItem("mnuHelpTechSupportWebsite"));
    // The key goes to the menu that owns the highlighted item, here the submenu and below the Help
    // menu itself.
    QTest::keyClick(support, Qt::Key_F1);
    help->setActiveAction(form.MenuItem("mnuHelpAbout"));
    QTest::keyClick(help, Qt::Key_F1);
    support->close();
    help->close();
    // The calls are in the order of the key presses: the support item gives context 8, About gives
    // context 1.
    ASSERT_EQ(shell.Calls().size(), 2u);
    EXPECT_NE(shell.Calls()[0].find("Tembri.html#8"), std::string::npos) << shell.Calls()[0];
    EXPECT_NE(shell.Calls()[1].find("Tembri.html#1"), std::string::npos) << shell.Calls()[1];
    EXPECT_TRUE(prompter.Prompts().empty());
}
