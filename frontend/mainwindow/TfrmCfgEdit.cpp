/*
 * Runs the main window in which one definition is edited: image file, description, chosen
 * partitions and advanced options. The edited state lives in the widgets, selection_ and options_;
 * validating and saving carry it into definition_, and loading brings it back. caption_ holds the
 * definition's name and changed mark, which MarkChanged and MarkUnchanged keep in step with the
 * actions. Commands that replace or run the definition first pass CheckSaveChanges, because the
 * started programs get only a name. While such a program runs, the window is disabled and a timer
 * waits for its end.
 */
#include "frontend/mainwindow/TfrmCfgEdit.h"

#include "engine/partitions/EnginePrefs.h"
#include "engine/support/ProductSettings.h"
#include "frontend/FrontEndPictures.h"
#include "frontend/SettingsStore.h"
#include "frontend/TfrmAdvanced.h"
#include "frontend/UiGate.h"
#include "frontend/components/TjtButtonEdit.h"
#include "frontend/diskmap/TfrmSelectSource.h"
#include "frontend/forms/HelpContext.h"
#include "frontend/forms/Hints.h"
#include "frontend/forms/TWaitCursor.h"
#include "frontend/forms/TfrmAbout.h"
#include "frontend/forms/TfrmCDMsg.h"
#include "frontend/forms/TfrmUserMsg.h"
#include "frontend/mainwindow/DefinitionLogic.h"
#include "frontend/mainwindow/ImageFileLogic.h"
#include "frontend/mainwindow/RunCommandLines.h"
#include "frontend/mainwindow/TfrmOpen.h"
#include "frontend/model/ImageConfig.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/HostFs.h"
#include "platform/Processor.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/Win32Error.h"
#include "platform/gui/FileDialogs.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/SystemMetrics.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// FormCreate works out the starting width from these numbers. The banner widths also size the
// pictures and their labels, so changing one moves both.
constexpr int kButtonWidth = 123;
constexpr int kBanner1Width = 96;
constexpr int kBanner2Width = 69;
constexpr int kToolButtons = 6; // separator included
// Help contexts. ShowHelp puts the number behind the help file's name as "#1" or "#8", so the help
// pages need anchors with the same numbers.
constexpr int kHelpGeneral = 1;
constexpr int kHelpSupport = 8;

// Disabled menu items can be highlighted too, so that their hints reach the status bar.
class MenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_Menu_AllowActiveAndDisabled)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

QFrame* Line(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setFixedHeight(2);
    return line;
}

} // namespace

// One hint text gives both the tool tip and the status tip. Setting them fires the action's
// changed signal, through which menu entries and tool buttons copy them, so hints set later, as in
// FormCreate, still reach the entries made before.
void TfrmCfgEdit::SetHint(QAction* action, const QString& hint) {
    action->setToolTip(GetShortHint(hint));
    action->setStatusTip(GetLongHint(hint));
}

// Registers the action in actions_ under the name by which the rest of the window looks it up. A
// Qt shortcut works only for an action attached to a widget, so an action with a shortcut is also
// added to the window itself.
QAction* TfrmCfgEdit::AddAction(const std::string& name, const char* caption, const char* hint,
                                QKeySequence shortcut) {
    auto* action = new QAction(Ansi(caption), this);
    action->setObjectName(QString::fromStdString(name));
    SetHint(action, Ansi(hint));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    actions_[name] = action;
    return action;
}

// Builds the actions first, because menus, buttons and panels look them up with operator[], which
// would quietly insert a null pointer for a name not added yet. caption_ reads setup_ and not the
// moved parameter, so setup_ must be declared before caption_ in the class. No definition is
// opened here; FormCreate does that.
TfrmCfgEdit::TfrmCfgEdit(QWidget* owner, CfgEditSetup setup)
    : TlngForm(owner), setup_(std::move(setup)),
      caption_(QString::fromLatin1(setup_.ProductName.c_str())) {
    setObjectName("TfrmCfgEdit");
    setWindowFlags(Qt::Window);
    setMinimumSize(547, 480);
    resize(547, 483);

    // Actions, with the texts and hints the menus and the status bar show.
    AddAction("actFileNew", "&Nuevo", "Crear una nueva definici\xF3n de Tempra.",
              QKeySequence("Ctrl+N"));
    AddAction("actFileOpen", "&Abrir...", "Abrir una definici\xF3n de Tempra existente.",
              QKeySequence("Ctrl+O"));
    AddAction("actFileSave", "&Guardar", "Guardar la configuraci\xF3n actual.",
              QKeySequence("Ctrl+S"));
    AddAction("actFileSaveAs", "Guardar &como",
              "Guardar la definici\xF3n actual de Tempra con un nuevo nombre.");
    AddAction("actFileExit", "Sa&lir", "Sale de la aplicaci\xF3n.");
    AddAction("actViewScheduledTasks", "&Tareas programadas...", "");
    AddAction("actViewToolbar", "&Barra de herramientas",
              "Muestra/Oculta la barra de herramientas");
    AddAction("actViewTextLabels", "R\xF3tulos de t&exto",
              "Muestra/oculta los r\xF3tulos de texto en la barra de herramientas.");
    AddAction("actViewStatusBar", "B&arra de estado", "Muestra/oculta la barra de estado.");
    AddAction("actActionsSelectPartitions", "&Seleccionar particiones",
              "Abrir la ventana Seleccionar particiones de origen.");
    AddAction("actActionsAdvancedOptions", "&Opciones avanzadas",
              "Abrir la ventana Opciones avanzadas.");
    AddAction("actActionsCreateNow", "&Crear ahora", "Crear la imagen ahora.");
    AddAction("actActionsScheduleTask", "Programar &tareas...", "");
    AddAction("actActionsCreateShortcut", "Crear &m\xE9todo abreviado",
              "Crear un acceso directo en el escritorio utilizando esta definici\xF3n.");
    AddAction("actActionsRestoreNow", "&Restaurar ahora", "Restaurar la imagen ahora.");
    AddAction("actHelpContents", "&Contenido", "Muestra el archivo de ayuda.",
              QKeySequence(Qt::Key_F1));
    AddAction("actHelpTechContactInformation", "&Informaci\xF3n de contacto",
              "Mostrar informaci\xF3n de contacto dentro del archivo de ayuda.");
    AddAction("actHelpTechSupportWebsite", "Sitio Web de &soporte",
              "Abrir el sitio Web de asistencia en un explorador.");
    AddAction("actHelpAbout", "&Acerca de", "Mostrar informaci\xF3n sobre Tempra.");

    connect(actions_["actViewScheduledTasks"], &QAction::triggered, this,
            [this] { actViewScheduledTasksExecute(); });
    connect(actions_["actActionsCreateNow"], &QAction::triggered, this,
            [this] { actActionsCreateNowExecute(); });
    connect(actions_["actActionsRestoreNow"], &QAction::triggered, this,
            [this] { actActionsRestoreNowExecute(); });
    connect(actions_["actActionsScheduleTask"], &QAction::triggered, this,
            [this] { actActionsScheduleTaskExecute(); });
    connect(actions_["actActionsCreateShortcut"], &QAction::triggered, this,
            [this] { actActionsCreateShortcutExecute(); });
    connect(actions_["actFileNew"], &QAction::triggered, this, [this] { actFileNewExecute(); });
    connect(actions_["actFileOpen"], &QAction::triggered, this, [this] { actFileOpenExecute(); });
    connect(actions_["actFileSave"], &QAction::triggered, this, [this] { actFileSaveExecute(); });
    connect(actions_["actFileSaveAs"], &QAction::triggered, this,
            [this] { actFileSaveAsExecute(); });
    connect(actions_["actActionsSelectPartitions"], &QAction::triggered, this,
            [this] { actActionsSelectPartitionsExecute(); });
    connect(actions_["actActionsAdvancedOptions"], &QAction::triggered, this,
            [this] { actActionsAdvancedOptionsExecute(); });
    // An empty model from the start: validation, saving and the partition dialog use definition_
    // without testing it for null.
    definition_ = std::make_unique<ImageConfig>();
    connect(actions_["actFileExit"], &QAction::triggered, this, [this] { actFileExitExecute(); });
    connect(actions_["actViewToolbar"], &QAction::triggered, this,
            [this] { actViewToolbarExecute(); });
    connect(actions_["actViewTextLabels"], &QAction::triggered, this,
            [this] { actViewTextLabelsExecute(); });
    connect(actions_["actViewStatusBar"], &QAction::triggered, this,
            [this] { actViewStatusBarExecute(); });
    connect(actions_["actHelpContents"], &QAction::triggered, this,
            [this] { actHelpContentsExecute(); });
    connect(actions_["actHelpTechContactInformation"], &QAction::triggered, this,
            [this] { actHelpTechContactInformationExecute(); });
    connect(actions_["actHelpTechSupportWebsite"], &QAction::triggered, this,
            [this] { actHelpTechSupportWebsiteExecute(); });
    connect(actions_["actHelpAbout"], &QAction::triggered, this, [this] { actHelpAboutExecute(); });

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    // Menus: their items carry the check marks of the view commands.
    menuBar_ = new QMenuBar(this);
    QMenuBar* menuBar = menuBar_;
    main->setMenuBar(menuBar);
    // Makes a menu entry that stands for an action. It is a QAction of its own, so it can have
    // another caption and a check mark. Triggering it triggers the action.
    auto item = [this](QMenu* menu, const std::string& name, const std::string& action,
                       const char* caption = nullptr) {
        QAction* a = actions_[action];
        auto* entry = menu->addAction(caption ? Ansi(caption) : a->text());
        entry->setObjectName(QString::fromStdString(name));
        entry->setStatusTip(a->statusTip());
        entry->setShortcut(a->shortcut());
        // The entry has the shortcut for display. A second window-wide Ctrl+N beside the action's
        // own would be ambiguous, and Qt would then trigger neither.
        entry->setShortcutContext(Qt::WidgetShortcut);
        connect(entry, &QAction::triggered, a, &QAction::trigger);
        // Only the enabled state and the status tip follow the action. A caption or icon changed
        // later on the action must be set on the entry as well.
        connect(a, &QAction::changed, entry, [entry, a] {
            entry->setEnabled(a->isEnabled());
            entry->setStatusTip(a->statusTip());
        });
        menuItems_[name] = entry;
        return entry;
    };
    QMenu* file = menuBar->addMenu(Ansi("Arc&hivo"));
    item(file, "mnuFileNew", "actFileNew");
    item(file, "mnuFileOpen", "actFileOpen");
    file->addSeparator();
    item(file, "mnuFileSave", "actFileSave");
    item(file, "mnuFileSaveAs", "actFileSaveAs", "Guardar &como...");
    file->addSeparator();
    item(file, "mnuFileExit", "actFileExit");
    QMenu* view = menuBar->addMenu(Ansi("&Ver"));
    item(view, "mnuViewScheduledTasks", "actViewScheduledTasks");
    view->addSeparator();
    for (const char* name : {"mnuViewToolbar", "mnuViewTextLabels", "mnuViewStatusBar"}) {
        // The first three letters are swapped: "mnuViewToolbar" belongs to "actViewToolbar".
        const std::string action = std::string("act") + (name + 3);
        QAction* entry = item(view, name, action);
        entry->setCheckable(true);
        entry->setChecked(true);
        // The command sets the mark itself.
        disconnect(entry, &QAction::triggered, actions_[action], &QAction::trigger);
        // Qt flips the mark of a checkable entry before it emits triggered. The flip is undone
        // here because the tool-bar and status-bar commands read the mark to learn the present
        // state. A click on a checked entry is first set back to checked; the command then sees
        // "shown", hides the part and clears the mark.
        connect(entry, &QAction::triggered, this, [this, entry, action](bool checked) {
            entry->setChecked(!checked);
            actions_[action]->trigger();
        });
    }
    QMenu* actionsMenu = menuBar->addMenu(Ansi("&Acciones"));
    item(actionsMenu, "mnuActionsSelectPatitions", "actActionsSelectPartitions",
         "Seleccionar &particiones...");
    item(actionsMenu, "mnuActionsAdvancedOptions", "actActionsAdvancedOptions",
         "&Opciones avanzadas...");
    actionsMenu->addSeparator();
    item(actionsMenu, "mnuActionsCreateNow", "actActionsCreateNow", "&Crear imagen ahora");
    item(actionsMenu, "mnuActionsScheduleTask", "actActionsScheduleTask");
    item(actionsMenu, "mnuActionsCreateShortcut", "actActionsCreateShortcut");
    actionsMenu->addSeparator();
    item(actionsMenu, "mnuActionsRestoreNow", "actActionsRestoreNow", "&Restaurar imagen ahora");
    QMenu* help = menuBar->addMenu(Ansi("A&yuda"));
    item(help, "mnuHelpContents", "actHelpContents");
    QMenu* support = help->addMenu(Ansi("Asistencia &t\xE9"
                                        "cnica"));
    support->setObjectName("mnuHelpTechnicalSupport");
    // SetHelpContexts recognises entries by the object name of their action, and the entry of a
    // submenu is its menuAction, so the name is needed here as well as on the menu.
    support->menuAction()->setObjectName("mnuHelpTechnicalSupport");
    item(support, "mnuHelpTechContactInformation", "actHelpTechContactInformation");
    item(support, "mnuHelpTechSupportWebsite", "actHelpTechSupportWebsite");
    help->addSeparator();
    item(help, "mnuHelpAbout", "actHelpAbout");
    // The colour pictures of the actions and menu items.
    const std::pair<const char*, const char*> pictured[] = {
        {"actFileNew", "mnuFileNew"},
        {"actFileOpen", "mnuFileOpen"},
        {"actFileSave", "mnuFileSave"},
        {"actActionsCreateNow", "mnuActionsCreateNow"},
        {"actActionsScheduleTask", "mnuActionsScheduleTask"},
        {"actHelpContents", "mnuHelpContents"}};
    // The picture number is also the row of the table above, so kMenuPictureCount must not go
    // beyond its six rows. Action and entry each get the icon, since the changed signal does not
    // copy it.
    for (int picture = 0; picture < kMenuPictureCount; ++picture) {
        const QIcon icon(MenuPicture(picture, true));
        actions_[pictured[picture].first]->setIcon(icon);
        menuItems_[pictured[picture].second]->setIcon(icon);
    }
    file->menuAction()->setObjectName("mnuFile");
    view->menuAction()->setObjectName("mnuView");
    actionsMenu->menuAction()->setObjectName("mnuActions");
    help->menuAction()->setObjectName("mnuHelp");
    // setStyle does not take ownership, so the window becomes the style's parent. Qt does not hand
    // a widget's style on to its children either, which is why the support submenu is listed
    // beside the help menu.
    auto* menuStyle = new MenuStyle;
    menuStyle->setParent(this);
    for (QMenu* menu : {file, view, actionsMenu, help, support})
        menu->setStyle(menuStyle);
    // F1 on a highlighted menu item opens the help at that item's context.
    new HelpKey(this, [this](int context) { ShowHelp(context); });

    // Tool-bar row.
    main->addWidget(Line(this));
    pnlTop_ = new QFrame(this);
    pnlTop_->setObjectName("pnlTop");
    pnlTop_->setFixedHeight(49);
    auto* top = new QHBoxLayout(pnlTop_);
    top->setContentsMargins(0, 0, 0, 0);
    toolBar_ = new QToolBar(pnlTop_);
    toolBar_->setObjectName("ToolBar");
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->setIconSize(QSize(16, 16));
    const std::pair<const char*, const char*> buttons[] = {
        {"Nuevo", "actFileNew"},
        {"Abrir", "actFileOpen"},
        {"Guardar", "actFileSave"},
        {nullptr, nullptr},
        {"Crear imagen", "actActionsCreateNow"},
        {"Programar tareas", "actActionsScheduleTask"}};
    // Runs parallel to the buttons table; -1 keeps the separator's place so that the indexes stay
    // equal.
    const int pictures[] = {0, 1, 2, -1, 3, 4};
    for (std::size_t b = 0; b < std::size(buttons); ++b) {
        if (!buttons[b].first) {
            toolBar_->addSeparator();
            continue;
        }
        QAction* a = actions_[buttons[b].second];
        // The button has its own shorter caption, and takes its enabled state and hints from the
        // action through the changed signal, like the menu entries.
        auto* button = new QToolButton(toolBar_);
        button->setText(Ansi(buttons[b].first));
        button->setIcon(ToolButtonIcon(pictures[b]));
        button->setToolTip(a->toolTip());
        button->setStatusTip(a->statusTip());
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        connect(button, &QToolButton::clicked, a, &QAction::trigger);
        connect(a, &QAction::changed, button, [button, a] {
            button->setEnabled(a->isEnabled());
            button->setToolTip(a->toolTip());
            button->setStatusTip(a->statusTip());
        });
        toolBar_->addWidget(button);
    }
    top->addWidget(toolBar_);
    top->addStretch(1);
    banner1_ = new QLabel(pnlTop_);
    banner1_->setObjectName("JTBanner1");
    banner1_->setPixmap(BannerPicture(kBanner1Width, 47, setup_.ProductShortName));
    banner1_->setFixedSize(kBanner1Width, 47);
    banner2_ = new QLabel(pnlTop_);
    banner2_->setObjectName("JTBanner2");
    // The small banner shows in the 33-pixel row of buttons without captions: drawn to fit it.
    banner2_->setPixmap(BannerPicture(kBanner2Width, 31, setup_.ProductShortName));
    banner2_->setFixedSize(kBanner2Width, 31);
    // The banners take turns: UpdateToolbarLayout shows the large one with the captions and the
    // small one without them.
    banner2_->hide();
    top->addWidget(banner1_);
    top->addWidget(banner2_);
    main->addWidget(pnlTop_);

    // Image file and description.
    auto* middle = new QFrame(this);
    middle->setObjectName("pnlMiddle");
    middle->setFixedHeight(136);
    auto* mid = new QVBoxLayout(middle);
    auto* lblImageFile = new QLabel(Ansi("&Nombre del archivo de imagen:"), middle);
    btnEdtImageFile_ = new TjtButtonEdit(middle);
    btnEdtImageFile_->setObjectName("btnEdtImageFile");
    btnEdtImageFile_->SetBtnWidth(25);
    btnEdtImageFile_->SetBtnGlyph(BrowseGlyph());
    // The layout must not give the edit less than it keeps to, or it would not place its button.
    btnEdtImageFile_->setMinimumHeight(btnEdtImageFile_->MinimumHeight());
    btnEdtImageFile_->SetOnBtnClick([this](TjtButtonEdit&) { btnEdtImageFileBtnClick(); });
    // Leaving the field completes the typed path. The signal comes from the application and not
    // from the field, so it can still arrive while the window is being destroyed; the connection
    // is kept so that the destructor can cut it.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
        if (old == btnEdtImageFile_)
            btnEdtImageFileExit();
    });
    lblImageFile->setBuddy(btnEdtImageFile_);
    auto* lblDescription = new QLabel(Ansi("&Descripci\xF3n de imagen:"), middle);
    memDescription_ = new QPlainTextEdit(middle);
    memDescription_->setObjectName("memDescription");
    memDescription_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lblDescription->setBuddy(memDescription_);
    mid->addWidget(lblImageFile);
    mid->addWidget(btnEdtImageFile_);
    mid->addWidget(lblDescription);
    mid->addWidget(memDescription_);
    main->addWidget(middle);
    // textEdited fires when the user types but not on setText, so filling the field from a
    // definition does not mark it changed. Code that sets the text for the user goes through
    // SetImageFieldText, which marks the change itself.
    connect(btnEdtImageFile_, &QLineEdit::textEdited, this, [this] { MarkChanged(true); });
    // Unlike textEdited above, textChanged also fires when code sets the text, so loading and
    // clearing must hold loading_ true around it.
    connect(memDescription_, &QPlainTextEdit::textChanged, this, [this] {
        if (loading_)
            return;
        // At most 236 characters, as a definition stores.
        const QString text = memDescription_->toPlainText();
        if (text.size() > 236) {
            // setPlainText calls this handler again from within. The text then has 236 characters,
            // so the inner call does not cut again and the nesting ends there. Setting the text
            // also sends the cursor to the start, hence the move to the end of what was kept.
            QTextCursor cursor = memDescription_->textCursor();
            memDescription_->setPlainText(text.left(236));
            cursor.setPosition(236);
            memDescription_->setTextCursor(cursor);
        }
        memDescriptionChange();
    });

    // Partitions.
    auto* bottom = new QFrame(this);
    bottom->setObjectName("pnlBottom");
    auto* bot = new QVBoxLayout(bottom);
    bot->addWidget(new QLabel(Ansi("Particiones seleccionadas:"), bottom));
    tvPartitions_ = new QTreeWidget(bottom);
    tvPartitions_->setObjectName("tvPartitions");
    tvPartitions_->header()->hide();
    tvPartitions_->setIndentation(19);
    // The tree shows on the colour of the window's buttons.
    QPalette treePalette = tvPartitions_->palette();
    treePalette.setColor(QPalette::Base, treePalette.color(QPalette::Button));
    tvPartitions_->setPalette(treePalette);
    // An empty tree takes no focus; BuildPartitionTree allows it once there are nodes to move
    // through.
    tvPartitions_->setFocusPolicy(Qt::NoFocus);
    bot->addWidget(tvPartitions_, 1);
    auto* row = new QHBoxLayout;
    btnSelect_ = new QPushButton(actions_["actActionsSelectPartitions"]->text(), bottom);
    btnSelect_->setObjectName("btnSelect");
    btnSelect_->setFixedSize(145, 25);
    btnSelect_->setDefault(true);
    btnAdvanced_ = new QPushButton(Ansi("&Opciones avanzadas"), bottom);
    btnAdvanced_->setObjectName("btnAdvanced");
    btnAdvanced_->setFixedSize(145, 25);
    connect(btnSelect_, &QPushButton::clicked, actions_["actActionsSelectPartitions"],
            &QAction::trigger);
    connect(btnAdvanced_, &QPushButton::clicked, actions_["actActionsAdvancedOptions"],
            &QAction::trigger);
    row->addWidget(btnSelect_);
    row->addWidget(btnAdvanced_);
    row->addStretch(1);
    bot->addLayout(row);
    main->addWidget(bottom, 1);

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName("StatusBar");
    main->addWidget(statusBar_);
    // A first value, in case the window is maximised before a move or resize event has stored one.
    normalGeometry_ = geometry();

    tmrProcess_ = new QTimer(this);
    tmrProcess_->setObjectName("tmrProcess");
    // The timer is only prepared here. LaunchProgram starts it, and it then looks four times a
    // second whether the program has ended.
    tmrProcess_->setInterval(250);
    connect(tmrProcess_, &QTimer::timeout, this, [this] { tmrProcessTimer(); });
}

// The child widgets go only in the base class destructor, after this class's own members. A focus
// change at that point would run btnEdtImageFileExit on a window already half gone.
TfrmCfgEdit::~TfrmCfgEdit() {
    // The focus leaves the field while the widgets go.
    disconnect(focusWatch_);
    // A program still running goes on by itself.
    if (childProcess_)
        platform::Processes().CloseHandle(childProcess_);
    UiEngineRelease();
}

// Null for an unknown name. find is used because operator[] would add an entry for it.
QAction* TfrmCfgEdit::Action(const std::string& name) const {
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

QAction* TfrmCfgEdit::MenuItem(const std::string& name) const {
    const auto it = menuItems_.find(name);
    return it == menuItems_.end() ? nullptr : it->second;
}

// Finishes the window after construction: size and saved settings, help contexts, hints and the
// first state of the actions, and at the end the definition that was open last.
void TfrmCfgEdit::FormCreate() {
    const auto screen = platform::gui::GetScreenSize();
    // The width must be set before ReadWindowSettings, which passes the current size on to the
    // settings function. isVisibleTo is asked because isVisible answers false as long as the
    // window itself is not shown.
    resize(StartupWindowWidth(kToolButtons, kButtonWidth,
                              banner1_->isVisibleTo(this) ? kBanner1Width : kBanner2Width,
                              screen.width),
           height());
    ReadWindowSettings();
    SetHelpContexts();
    // The definitions folder, one level; a failure shows later, when a definition is saved.
    if (!setup_.InstallPath.empty()) {
        const std::string folder = setup_.InstallPath + "TRDefs";
        if (platform::Host().GetFileAttributes(folder.c_str()) == platform::INVALID_FILE_ATTRIBUTES)
            platform::Host().CreateDirectory(folder.c_str());
    }
    const QString suite = QString::fromLatin1(setup_.SuiteShortName.c_str());
    // Off until there is something to run. Loading a definition turns these on again, so
    // OpenDefinition has to come after this loop.
    for (const char* name : {"actActionsCreateNow", "actActionsRestoreNow",
                             "actActionsScheduleTask", "actActionsCreateShortcut"})
        actions_[name]->setEnabled(false);
    SetHint(actions_["actActionsScheduleTask"],
            Ansi("Programe una tarea para ejecutar %1.").arg(suite));
    SetHint(actions_["actViewScheduledTasks"],
            Ansi("Visualice todas las tareas que ejecutan %1.").arg(suite));
    MarkUnchanged();
    UpdateRunActions();
    OpenDefinition(false);
}

void TfrmCfgEdit::ReadWindowSettings() {
    if (!setup_.UserSettings)
        return;
    const auto screen = platform::gui::GetScreenSize();
    const WindowPlacement p =
        ::ReadWindowSettings(*setup_.UserSettings, size(), QSize(screen.width, screen.height));
    resize(p.size);
    // On a 1920 by 1080 screen a window of 547 by 483 goes to (686, 298). The new size must
    // already be known, so the move follows the resize.
    if (p.centreOnScreen)
        move((screen.width - p.size.width()) / 2, (screen.height - p.size.height()) / 2);
    else
        move(p.topLeft);
    // Taken before the window is maximised, so that it holds the rectangle to which the window
    // returns.
    normalGeometry_ = QRect(pos(), size());
    if (p.maximised)
        setWindowState(windowState() | Qt::WindowMaximized);
    // The view commands toggle, and the constructor leaves every part shown, so one call hides a
    // part. Reading the settings a second time would show the hidden parts again.
    if (!p.toolbar)
        actViewToolbarExecute();
    if (!p.textLabels)
        actViewTextLabelsExecute();
    if (!p.statusBar)
        actViewStatusBarExecute();
}

void TfrmCfgEdit::WriteWindowSettings() {
    if (!setup_.UserSettings)
        return;
    WindowClosing closing;
    closing.state = isMaximized()   ? WindowShowState::Maximised
                    : isMinimized() ? WindowShowState::Minimised
                                    : WindowShowState::Normal;
    // A maximised or minimised window reports a position and size that are not the ones to
    // restore, so the last normal rectangle is saved instead.
    closing.normalGeometry =
        closing.state == WindowShowState::Normal ? QRect(pos(), size()) : normalGeometry_;
    // The marks are read and not the widgets' visibility, because isVisible is false for every
    // child while the window is hidden or not yet shown.
    closing.toolbar = menuItems_["mnuViewToolbar"]->isChecked();
    closing.textLabels = menuItems_["mnuViewTextLabels"]->isChecked();
    closing.statusBar = menuItems_["mnuViewStatusBar"]->isChecked();
    ::WriteWindowSettings(*setup_.UserSettings, closing);
}

void TfrmCfgEdit::SetHelpContexts() {
    SetHelpContext(this, kHelpGeneral);
    for (QWidget* control : std::initializer_list<QWidget*>{
             btnEdtImageFile_, memDescription_, tvPartitions_, btnSelect_, btnAdvanced_})
        SetHelpContext(control, kHelpGeneral);
    // Every menu item, the menus' own entries and the support submenu's included.
    const QList<QAction*> menus = menuBar_->actions();
    std::vector<QAction*> pending(menus.begin(), menus.end());
    // Walks the menus with a stack of entries still to visit. An entry with a submenu gets its own
    // context first and then pushes the submenu's items, so any depth is covered. The order does
    // not matter, since the context depends only on the name.
    while (!pending.empty()) {
        QAction* entry = pending.back();
        pending.pop_back();
        if (entry->isSeparator())
            continue;
        const QString name = entry->objectName();
        const bool support = name == "mnuHelpTechnicalSupport" ||
                             name == "mnuHelpTechContactInformation" ||
                             name == "mnuHelpTechSupportWebsite";
        SetHelpContext(entry, support ? kHelpSupport : kHelpGeneral);
        if (QMenu* menu = entry->menu())
            for (QAction* inner : menu->actions())
                pending.push_back(inner);
    }
}

// The status bar is an ordinary child in the layout, so the window has to pass the tips on to it.
// Returning true ends the event here, or it would travel on to the owner window.
bool TfrmCfgEdit::event(QEvent* event) {
    // Hints of the controls, tool buttons and menu items reach the window from below.
    if (event->type() == QEvent::StatusTip) {
        ShowStatusHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return TlngForm::event(event);
}

// Qt sends an empty tip when the pointer leaves a control or menu item, and that must clear the
// last hint.
void TfrmCfgEdit::ShowStatusHint(const QString& longHint) {
    if (longHint.isEmpty())
        statusBar_->clearMessage();
    else
        statusBar_->showMessage(longHint);
}

void TfrmCfgEdit::changeEvent(QEvent* event) {
    TlngForm::changeEvent(event);
}

void TfrmCfgEdit::moveEvent(QMoveEvent* event) {
    TlngForm::moveEvent(event);
    // While the window is maximised or minimised the stored rectangle stays as it was, so
    // WriteWindowSettings can still save the normal one.
    if (windowState() == Qt::WindowNoState)
        normalGeometry_ = QRect(pos(), size());
}

void TfrmCfgEdit::resizeEvent(QResizeEvent* event) {
    TlngForm::resizeEvent(event);
    if (windowState() == Qt::WindowNoState)
        normalGeometry_ = QRect(pos(), size());
}

// The entry's check mark is the state itself: it is read, turned round and applied. The entry for
// the captions is disabled along with the hidden bar. That is set on the entry and not on its
// action, so a later change to the action would copy the action's own enabled state over it.
void TfrmCfgEdit::actViewToolbarExecute() {
    QAction* mark = menuItems_["mnuViewToolbar"];
    const bool show = !mark->isChecked();
    mark->setChecked(show);
    menuItems_["mnuViewTextLabels"]->setEnabled(show);
    pnlTop_->setVisible(show);
}

// Here textLabels_ is the state and the mark only follows it, unlike the two other view commands.
void TfrmCfgEdit::actViewTextLabelsExecute() {
    textLabels_ = !textLabels_;
    menuItems_["mnuViewTextLabels"]->setChecked(textLabels_);
    UpdateToolbarLayout();
}

void TfrmCfgEdit::UpdateToolbarLayout() {
    // Button side and row height belong together: 39 in a row of 49 with captions, 23 in a row of
    // 33 without. Ten pixels remain each time, so change both or neither.
    const int side = textLabels_ ? 39 : 23;
    for (QToolButton* button : toolBar_->findChildren<QToolButton*>()) {
        // This is the button QToolBar makes itself for items that do not fit. findChildren returns
        // it as well, but its size must stay Qt's own.
        if (button->objectName() == "qt_toolbar_ext_button")
            continue;
        button->setToolButtonStyle(textLabels_ ? Qt::ToolButtonTextUnderIcon
                                               : Qt::ToolButtonIconOnly);
        if (textLabels_)
            button->setMinimumSize(side, side), button->setMaximumHeight(side);
        else
            button->setFixedSize(side, side);
        // setFixedSize in the mode without captions also limits the width to 23. Going back to
        // captions must lift that limit, or the texts would be cut.
        if (textLabels_)
            button->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    pnlTop_->setFixedHeight(textLabels_ ? 49 : 33);
    banner1_->setVisible(textLabels_);
    banner2_->setVisible(!textLabels_);
}

void TfrmCfgEdit::actViewStatusBarExecute() {
    QAction* mark = menuItems_["mnuViewStatusBar"];
    const bool show = !mark->isChecked();
    mark->setChecked(show);
    statusBar_->setVisible(show);
}

// Looks for the file before opening it, so that a missing help file is reported by name and not
// left to the shell.
void TfrmCfgEdit::ShowHelp(int context) {
    const std::string help = HelpFile();
    if (platform::Host().GetFileAttributes(help.c_str()) == platform::INVALID_FILE_ATTRIBUTES) {
        const std::string text = "No se pudo encontrar el archivo de ayuda " + help + ".";
        platform::gui::MessageBox(this, text.c_str(), "Advertencia",
                                  platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
        return;
    }
    // Context 8 opens the help file's name followed by "#8". The final 1 in the call below asks
    // for a normal window.
    const std::string page = help + "#" + std::to_string(context);
    platform::Shell().ShellExecute("open", page.c_str(), nullptr, nullptr, 1);
}

void TfrmCfgEdit::actHelpContentsExecute() {
    ShowHelp(kHelpGeneral);
}

void TfrmCfgEdit::actHelpTechContactInformationExecute() {
    ShowHelp(kHelpSupport);
}

void TfrmCfgEdit::actHelpTechSupportWebsiteExecute() {
    TWaitCursor wait;
    platform::Shell().ShellExecute("open", setup_.SupportAddress.c_str(), nullptr, nullptr, 1);
}

void TfrmCfgEdit::actHelpAboutExecute() {
    TfrmAbout about(this);
    about.Fill(GetProductSettings());
    platform::gui::RunModal(about);
}

// caption_ only works out the text; the title bar shows a change to it only after this call.
void TfrmCfgEdit::ApplyCaption() {
    setWindowTitle(caption_.Caption());
}

// Call this after every edit. Restore goes off because the window no longer matches the saved file
// the run time would use. updateRunActions may be false when neither the image field nor the
// selection was touched, as after the advanced options, because the run actions depend on just
// these two.
void TfrmCfgEdit::MarkChanged(bool updateRunActions) {
    caption_.MarkChanged();
    ApplyCaption();
    actions_["actFileSave"]->setEnabled(true);
    actions_["actFileSaveAs"]->setEnabled(true);
    actions_["actActionsRestoreNow"]->setEnabled(false);
    if (updateRunActions)
        UpdateRunActions();
}

// Nothing is left to save, so Save goes off. Save as is turned on for a named definition but not
// turned off for an unnamed one; NewDefinition does that.
void TfrmCfgEdit::MarkUnchanged() {
    caption_.MarkUnchanged();
    ApplyCaption();
    actions_["actFileSave"]->setEnabled(false);
    if (!caption_.DefinitionName().empty())
        actions_["actFileSaveAs"]->setEnabled(true);
}

// Restore is not in this list: it needs an existing image and an unedited definition, which
// OpenDefinition tests.
void TfrmCfgEdit::UpdateRunActions() {
    const bool enabled = RunActionsEnabled(btnEdtImageFile_->text(), selection_.size());
    for (const char* name :
         {"actActionsCreateNow", "actActionsScheduleTask", "actActionsCreateShortcut"})
        actions_[name]->setEnabled(enabled);
}

// The window settings are written first, so they are kept even if the user then cancels the
// closing. Answering No lets the window close without saving; Cancel, a refused definition or a
// failed save keeps it open.
void TfrmCfgEdit::closeEvent(QCloseEvent* event) {
    WriteWindowSettings();
    if (!CheckSaveChanges(true, true)) {
        event->ignore();
        return;
    }
    // An empty name is written too, so that after closing with an unnamed definition the next
    // start opens none.
    if (setup_.UserSettings)
        setup_.UserSettings->Write("LastOpenTRD", caption_.DefinitionName());
    event->accept();
}

namespace {

void ErrorBox(QWidget* owner, const std::string& format, const std::string& value,
              const char* caption = "Error", std::uint32_t icon = platform::gui::MB_ICONERROR) {
    // Only the first "%s" is replaced, as plain text, so percent signs inside a path are harmless.
    // A format without it is shown unchanged and value is ignored.
    std::string text = format;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    platform::gui::MessageBox(owner, text.c_str(), caption, platform::gui::MB_OK | icon);
}

// A folder of that name counts as no file.
bool FileExists(const std::string& path) {
    const std::uint32_t attributes = platform::Host().GetFileAttributes(path.c_str());
    return attributes != platform::INVALID_FILE_ATTRIBUTES &&
           !(attributes & platform::FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::string TfrmCfgEdit::GetDefinitionsFolder(bool withBackslash) const {
    return ::GetDefinitionsFolder(setup_.InstallPath, withBackslash);
}

// True means the calling command may go on. resultForNo is true where edits may be dropped (new,
// open, close) and false where a program is about to use the saved file. Without alwaysAsk, a
// changed definition that has no name yet skips the question and goes straight to saving, which
// asks for a name. After No the changed mark is still set, and OpenDefinition relies on that.
bool TfrmCfgEdit::CheckSaveChanges(bool resultForNo, bool alwaysAsk) {
    if (!caption_.Changed())
        return true;
    int answer = platform::gui::IDYES;
    if (alwaysAsk || !caption_.DefinitionName().empty())
        answer = platform::gui::MessageBox(
            this,
            "\xBF"
            "Desea guardar los cambios?",
            "Confirmaci\xF3n", platform::gui::MB_YESNOCANCEL | platform::gui::MB_ICONQUESTION);
    if (answer == platform::gui::IDYES)
        return ValidateDefinition() && SaveDefinition(false);
    if (answer == platform::gui::IDNO)
        return resultForNo;
    return false;
}

void TfrmCfgEdit::actFileNewExecute() {
    if (!CheckSaveChanges(true, true))
        return;
    MarkUnchanged();
    NewDefinition();
    caption_.UpdateCaption();
    ApplyCaption();
    btnEdtImageFile_->setFocus();
}

// Empties window and model without asking, so callers settle unsaved edits first. LoadDefinition
// also starts with it, to be sure that nothing of the previous definition is left.
void TfrmCfgEdit::NewDefinition() {
    FreeSelection();
    // Clearing the description fires textChanged, which would otherwise mark the empty definition
    // as changed.
    loading_ = true;
    btnEdtImageFile_->clear();
    memDescription_->clear();
    loading_ = false;
    options_.Reset();
    caption_.SetDefinitionName("");
    caption_.MarkUnchanged();
    ApplyCaption();
    // Without this, ValidateDefinition could skip its question about the path because the previous
    // definition had used the same one.
    lastImagePath_.clear();
    tvPartitions_->setFocusPolicy(Qt::NoFocus);
    definition_ = std::make_unique<ImageConfig>();
    actions_["actFileSave"]->setEnabled(false);
    actions_["actFileSaveAs"]->setEnabled(false);
    UpdateRunActions();
}

void TfrmCfgEdit::FreeSelection() {
    selection_.clear();
    tvPartitions_->clear();
}

// Leaves the tree empty; BuildPartitionTree has to follow to show the new selection.
void TfrmCfgEdit::LoadSelection() {
    FreeSelection();
    selection_ = SelectionFromModel(*definition_);
}

void TfrmCfgEdit::BuildPartitionTree() {
    if (selection_.empty()) {
        tvPartitions_->setFocusPolicy(Qt::NoFocus);
        return;
    }
    // The disk marks come from the engine's preferences. If they cannot be read, or their state is
    // 0, every disk counts as unmarked and the tree is still built.
    ENGINE_PREFS prefs;
    const std::string program = setup_.InstallPath + "tempra.exe";
    const bool havePrefs = ReadPreferences(program.c_str(), &prefs) == 0 && prefs.state != 0;
    const auto nodes = PartitionTreeNodes(selection_, [&](int disk) {
        return havePrefs && PrefsDiskFlag(&prefs, static_cast<std::uint32_t>(disk));
    });
    tvPartitions_->setUpdatesEnabled(false);
    tvPartitions_->clear();
    // The nodes arrive in display order, so the last root and the last disk seen are the parents
    // of what follows. For the depths 0, 1, 2, 2, 1, 2 the first two partitions hang on the first
    // disk and the last on the second. A partition ahead of its disk would get a null parent and
    // not show.
    QTreeWidgetItem* root = nullptr;
    QTreeWidgetItem* disk = nullptr;
    for (const PartitionTreeNode& node : nodes) {
        const QString text = QString::fromLatin1(node.text.c_str());
        QTreeWidgetItem* item = nullptr;
        if (node.depth == 0)
            item = root = new QTreeWidgetItem(tvPartitions_, QStringList(text));
        else if (node.depth == 1)
            item = disk = new QTreeWidgetItem(root, QStringList(text));
        else
            item = new QTreeWidgetItem(disk, QStringList(text));
        item->setData(0, Qt::UserRole, node.image);
        item->setIcon(0, QIcon(TreePicture(node.image)));
    }
    tvPartitions_->setUpdatesEnabled(true);
    tvPartitions_->expandAll();
    tvPartitions_->setFocusPolicy(Qt::StrongFocus);
}

// An empty name succeeds without touching the content. A missing file is reported before
// NewDefinition runs, so the present definition stays in the window. From NewDefinition on it is
// gone, and a later failure leaves the window empty and unnamed.
bool TfrmCfgEdit::LoadDefinition(const std::string& name, bool update) {
    if (name.empty()) {
        MarkUnchanged();
        return true;
    }
    const std::string path = GetDefinitionsFolder(true) + name;
    if (!FileExists(path)) {
        ErrorBox(this, "No se pudo encontrar '%s'.", path);
        return false;
    }
    NewDefinition();
    if (!definition_->Load(path)) {
        // No partial content stays in the window.
        definition_ = std::make_unique<ImageConfig>();
        ErrorBox(this, "No se pudo leer '%s'", path);
        return false;
    }
    if (update)
        definition_->RefreshFromSnapshot();
    // Read after the possible refresh, so that the test judges the data that will be used. A
    // definition without a disk or without a partition counts as damaged, and the model just
    // filled is thrown away again.
    const DiskConfig& snapshot = definition_->GetDiskConfig();
    if (snapshot.GetDiskCount() == 0 || snapshot.GetTotalPartitionCount() == 0) {
        definition_ = std::make_unique<ImageConfig>();
        ErrorBox(this,
                 "'%s' est\xE1 da\xF1"
                 "ado.",
                 path);
        return false;
    }
    OptionsFromModel(*definition_, options_);
    lastImagePath_ = definition_->GetImageFile();
    // While loading_ is true the description handler neither marks a change nor cuts the text.
    loading_ = true;
    btnEdtImageFile_->setText(QString::fromLatin1(lastImagePath_.c_str()));
    QString description = QString::fromLatin1(definition_->GetDescription().c_str());
    description.replace("\r\n", "\n");
    memDescription_->setPlainText(description);
    loading_ = false;
    LoadSelection();
    BuildPartitionTree();
    // Turned on directly, without the test of field and selection that UpdateRunActions makes.
    for (const char* action :
         {"actActionsCreateNow", "actActionsScheduleTask", "actActionsCreateShortcut"})
        actions_[action]->setEnabled(true);
    // The name must be set before MarkUnchanged, which turns Save as on only for a named
    // definition; NewDefinition had turned it off.
    caption_.SetDefinitionName(name);
    MarkUnchanged();
    return true;
}

void TfrmCfgEdit::OpenDefinition(bool fromDialog) {
    if (!CheckSaveChanges(true, true))
        return;
    std::string name;
    if (fromDialog) {
        name = caption_.DefinitionName();
        if (!RunDefinitionsDialog(0, name))
            return;
    } else if (setup_.UserSettings && !setup_.UserSettings->Read("LastOpenTRD", name)) {
        name.clear();
    }
    // The same name reloads only when the window held edits the user chose not to save: the
    // window must show what the file holds.
    if (name.empty() || (name == caption_.DefinitionName() && !caption_.Changed())) {
        MarkUnchanged();
    } else {
        // A second model is loaded for the comparison, so that the window stays untouched if the
        // user backs out of the question. A missing or unreadable file takes the same branch as a
        // matching one, because LoadDefinition is the one that reports the error.
        ImageConfig probe;
        const std::string path = GetDefinitionsFolder(true) + name;
        if (!FileExists(path) || !probe.Load(path) || probe.MatchesSnapshot()) {
            LoadDefinition(name, false);
        } else {
            std::string text = "Algunas particiones han cambiado desde que cre\xF3 '%s'.\n"
                               "Tempra actualizar\xE1 esta definici\xF3n con la \xFAltima "
                               "informaci\xF3n.\n\nCompruebe que las particiones seleccionadas "
                               "todav\xED"
                               "a son correctas.";
            text.replace(text.find("%s"), 2, NameWithoutExtension(name));
            std::uint32_t flags = 0x10001003;
            if (setup_.EnsSwitch)
                flags |= 0x80;
            TfrmUserMsg question(this, 0, "Informaci\xF3n", flags, text);
            const int result = platform::gui::RunModal(question);
            // 1 loads with the refreshed data and marks the definition changed, since its file
            // still holds the old data. 5 loads it as stored. Any other answer keeps what the
            // window shows.
            if (result == 1) {
                if (LoadDefinition(name, true))
                    MarkChanged(true);
            } else if (result == 5) {
                LoadDefinition(name, false);
            }
        }
    }
    // Restore is turned on here, after either way of opening. It needs the image to exist and the
    // window to match the file; MarkChanged turns it off at the next edit.
    if (!caption_.Changed() && ImageFileExists())
        actions_["actActionsRestoreNow"]->setEnabled(true);
}

// Gives one byte per character, so the path code can index into the string, as when it looks for
// the colon at path[1].
std::string TfrmCfgEdit::ImageFieldText() const {
    return btnEdtImageFile_->text().toLatin1().toStdString();
}

// Equal text returns at once, or merely leaving the field would mark the definition changed. For
// new text the mark is set here, because setText does not fire textEdited.
void TfrmCfgEdit::SetImageFieldText(const std::string& path) {
    if (path == ImageFieldText())
        return;
    btnEdtImageFile_->setText(QString::fromLatin1(path.c_str()));
    if (!loading_)
        MarkChanged(true);
}

// A path with a drive is looked up as a file. Any other path, the empty one included, goes to the
// model's target check, where every answer but 4 counts as an existing image. The length is tested
// before path[1] is read.
bool TfrmCfgEdit::ImageFileExists() const {
    const std::string path = ImageFieldText();
    if (path.size() > 1 && path[1] == ':')
        return FileExists(path);
    return definition_->CheckImageTarget(path) != 4;
}

void TfrmCfgEdit::NormalizeImagePath(std::string& path, bool record) {
    // A host path goes through the drive map; one outside every drive stays as typed, for the
    // check to refuse.
    const std::optional<std::string> driveForm =
        platform::UserPathToDriveForm(platform::Cp1252ToUtf8(path));
    if (!driveForm)
        return;
    path = *driveForm;
    std::string last;
    // A name typed without a folder goes to the last recorded folder or, if none was recorded, to
    // the current directory.
    if (!setup_.UserSettings || !setup_.UserSettings->Read("LastSavedPath", last))
        last = platform::CurrentDirectory();
    const NormalizedImagePath normal = ::NormalizeImagePath(path, last);
    path = normal.path;
    // Only ValidateDefinition asks for recording. Leaving the field also completes the path, but a
    // path not yet accepted for saving should not move the remembered folder.
    if (record && !path.empty() && setup_.UserSettings)
        setup_.UserSettings->Write("LastSavedPath", normal.folder);
}

// The completed path goes in through SetImageFieldText, so a completion that alters the text
// counts as an edit.
void TfrmCfgEdit::btnEdtImageFileExit() {
    std::string path = ImageFieldText();
    NormalizeImagePath(path, false);
    SetImageFieldText(path);
}

void TfrmCfgEdit::btnEdtImageFileBtnClick() {
    RegistrySettingsStore settings(setup_.SettingsKey);
    // The default 1 means that the notice about CD drives appears until a 0 is stored under this
    // name. It is shown only if the machine has such a drive.
    if (settings.ReadInteger("CDShowMsgWindow", 1) != 0) {
        std::vector<std::pair<char, std::uint32_t>> drives;
        for (const auto& [letter, drive] : platform::Machine().drives) {
            // GetDriveType expects a root with its backslash, so 'D' becomes "D:\".
            const std::string root = std::string(1, letter) + ":\\";
            drives.emplace_back(letter, platform::Host().GetDriveType(root.c_str()));
        }
        const std::string list = CdDriveList(drives);
        if (!list.empty()) {
            std::string line = "A continuaci\xF3n se indican las unidades de CD de su sistema:\n";
            line += list;
            TfrmCDMsg notice(
                this, "Informaci\xF3n", line,
                "Si est\xE1 creando una imagen en una unidad de CD, no puede examinar dicha "
                "unidad para especificar el nombre del archivo de imagen. Windows mostrar\xE1 un "
                "mensaje de error indicando que no se puede acceder a la unidad.\n\nEn lugar de "
                "ello, escriba la ruta completa en el campo Nombre del archivo de imagen.\nPor "
                "ejemplo, E:\\backup.jti.",
                setup_.SettingsKey);
            // Any answer but 1 gives up browsing as well as the notice.
            if (platform::gui::RunModal(notice) != 1)
                return;
        }
    }
    platform::gui::FileDialogRequest request;
    request.title = "Imagen de destino";
    request.filter = "Archivos de imagen( *.jti )|*.jti|Todos los archivos ( *.* )|*.*";
    request.filterIndex = 1;
    request.defaultExt = "jti";
    const std::string text = ImageFieldText();
    // The dialog cannot take a hidden partition's path.
    if (text.find("\\\\.\\") == std::string::npos)
        request.fileName = text;
    const auto chosen = platform::gui::CurrentFileDialogs().GetSaveFileName(request, this);
    if (!chosen)
        return;
    // The dialog answers a file outside every drive with its host path.
    const std::optional<std::string> driveForm = platform::UserPathToDriveForm(*chosen);
    if (!driveForm) {
        ErrorBox(this, "%s", platform::OutsideDrivesText(*chosen), "Advertencia",
                 platform::gui::MB_ICONWARNING);
        return;
    }
    SetImageFieldText(*driveForm);
}

// A path whose first colon is its second character is put to the file system; any other path is
// judged by its text alone. The file need not exist: for a new image the lookup fails, and the
// kind of error decides.
bool TfrmCfgEdit::CheckImageFileName(const std::string& path) const {
    if (path.size() > 1 && path.find(':') == 1) {
        if (platform::Host().GetFileAttributes(path.c_str()) != platform::INVALID_FILE_ATTRIBUTES)
            return true;
        // Must be read straight after the failed lookup, before another call replaces it. A file
        // that is simply not there passes; a malformed name or a missing folder does not.
        const std::uint32_t error = platform::GetLastError();
        return error != platform::ERROR_INVALID_NAME && error != platform::ERROR_PATH_NOT_FOUND;
    }
    return ValidFileNamePart(path);
}

namespace {

// The folder and every missing folder above it.
bool CreateFolderTree(const std::string& folder) {
    // With only "D:\" present, "D:\a\b" first asks for "D:\a", whose parent exists. "D:\a" is
    // made, then "D:\a\b". An existing file in the place of a folder ends the whole chain with
    // false.
    const std::uint32_t attributes = platform::Host().GetFileAttributes(folder.c_str());
    if (attributes != platform::INVALID_FILE_ATTRIBUTES)
        return (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::string parent = ImageFileDir(folder);
    // The folder part of a root is the root itself, so the comparison stops the recursion at a
    // drive that does not answer.
    if (!parent.empty() && parent != folder && !CreateFolderTree(parent))
        return false;
    return platform::Host().CreateDirectory(folder.c_str());
}

} // namespace

// Answers 0 when folder and name are good, 2 for a bad name or no folder part, 3 when the folder
// could not be made and 4 when the user declined to make it. ValidateDefinition turns these into
// messages and stays silent on 4, as the user has just decided.
int TfrmCfgEdit::CheckImageFolder(const std::string& path) {
    const std::string folder = ImageFileDir(path);
    if (folder.empty()) {
        btnEdtImageFile_->setFocus();
        return 2;
    }
    const std::uint32_t attributes = platform::Host().GetFileAttributes(folder.c_str());
    if (attributes == platform::INVALID_FILE_ATTRIBUTES ||
        !(attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) {
        std::string text = "El directorio %s no existe.\n\xBF"
                           "Desea crearlo?";
        text.replace(text.find("%s"), 2, folder);
        if (platform::gui::MessageBox(this, text.c_str(), "Confirmaci\xF3n",
                                      platform::gui::MB_YESNO | platform::gui::MB_ICONQUESTION) !=
            platform::gui::IDYES)
            return 4;
        if (!CreateFolderTree(folder))
            return 3;
    }
    // The name is checked after the folder exists, because a missing folder would make
    // CheckImageFileName answer false for a good name.
    return CheckImageFileName(path) ? 0 : 2;
}

// Decides whether the definition can be saved, completing the image path on the way. It also
// changes state: it records the path's folder, may create folders, and leaves the current
// selection in definition_, where SaveDefinition expects it.
bool TfrmCfgEdit::ValidateDefinition() {
    using namespace platform::gui;
    if (selection_.empty()) {
        ErrorBox(this, "Seleccione al menos una partici\xF3n.", "", "Advertencia", MB_ICONWARNING);
        btnSelect_->setFocus();
        return false;
    }
    std::string path = ImageFieldText();
    NormalizeImagePath(path, true);
    SetImageFieldText(path);
    // Shows the message, puts the focus back on the image field and answers false, so that each
    // refusal below is a single return.
    const auto refuse = [this](const char* format, const std::string& value, const char* caption,
                               std::uint32_t icon) {
        ErrorBox(this, format, value, caption, icon);
        btnEdtImageFile_->setFocus();
        return false;
    };
    if (path.empty())
        return refuse("Introduzca el nombre del archivo de imagen.", "", "Advertencia",
                      MB_ICONWARNING);
    // NormalizeImagePath leaves a path outside every drive as it was typed; here it is refused
    // with an explanation. The empty path was dealt with above, so the two messages stay apart.
    if (!platform::UserPathToDriveForm(platform::Cp1252ToUtf8(path)))
        return refuse("%s", platform::OutsideDrivesText(platform::Cp1252ToUtf8(path)),
                      "Advertencia", MB_ICONWARNING);
    // "D:\img\a.jti" gives "D:\", the form GetDriveType needs.
    const std::string root = path.substr(0, 2) + "\\";
    const std::uint32_t driveType = platform::Host().GetDriveType(root.c_str());
    if (driveType == platform::DRIVE_UNKNOWN)
        return refuse("No se pudo determinar el tipo de unidad para '%s'.", path, "Error",
                      MB_ICONERROR);
    // The target test below asks the model, so the model must hold the present selection first.
    // Clearing keeps repeated validations from adding partitions twice. The model's numbers are
    // one higher than the list's: disk 0, partition 1 is added as 1, 2.
    definition_->ClearPartitions();
    for (const PartListItem& item : selection_)
        definition_->AddPartition(item.GetDisk() + 1, item.GetPartition() + 1);
    if (definition_->IsTargetOnSelectedPartition(path))
        return refuse("No se puede guardar el archivo de imagen, '%s', a una partici\xF3n que "
                      "est\xE1 siendo guardada.",
                      path, "Error", MB_ICONERROR);
    constexpr const char* kInvalidName = " '%s' es un nombre de archivo no v\xE1lido.";
    // Only on a fixed drive is a missing folder offered for creation. Other paths go through the
    // name check and the model's target check further down.
    if (driveType == platform::DRIVE_FIXED) {
        switch (CheckImageFolder(path)) {
        case 0:
            return true;
        case 2:
            return refuse(kInvalidName, path, "Advertencia", MB_ICONWARNING);
        case 3:
            return refuse("No se puede crear la carpeta %s.", ImageFileDir(path), "Error",
                          MB_ICONERROR);
        default:
            return false;
        }
    }
    if (!CheckImageFileName(path))
        return refuse(kInvalidName, path, "Advertencia", MB_ICONWARNING);
    switch (definition_->CheckImageTarget(path)) {
    case 0:
    case 1:
        return refuse(kInvalidName, path, "Advertencia", MB_ICONWARNING);
    case 3:
        // The question is skipped for the path that was last loaded or saved, so it does not come
        // back at every save. Any other path asks again.
        if (path != lastImagePath_ &&
            MessageBox(this,
                       "Aseg\xFArese de que la ruta del archivo de imagen est\xE1 disponible \nen "
                       "DOS y en formato 8.3\n\n\xBF"
                       "Desea continuar?",
                       "Confirmaci\xF3n", MB_YESNO | MB_ICONQUESTION) != IDYES) {
            btnEdtImageFile_->setFocus();
            return false;
        }
        return true;
    default:
        return true;
    }
}

// OpenDefinition passes mode 0 and SaveDefinition mode 2. After a cancelled dialog name keeps its
// value.
bool TfrmCfgEdit::RunDefinitionsDialog(int mode, std::string& name) {
    TfrmOpen dialog(this, caption_.DefinitionName(), setup_.InstallPath, mode);
    if (platform::gui::RunModal(dialog) != 1)
        return false;
    name = dialog.GetDefinitionName();
    return true;
}

// Expects ValidateDefinition to have succeeded just before, as it has in all its callers. The
// dialog for the name comes up on request or when the definition has none yet. False means
// cancelled, no name or a failed write.
bool TfrmCfgEdit::SaveDefinition(bool askForName) {
    if (askForName || caption_.DefinitionName().empty()) {
        std::string name;
        if (!RunDefinitionsDialog(2, name))
            return false;
        caption_.SetDefinitionName(name);
    }
    if (caption_.DefinitionName().empty())
        return false;
    OptionsToModel(options_, *definition_);
    // Becomes the accepted path that ValidateDefinition compares with the next time.
    lastImagePath_ = btnEdtImageFile_->text().toLatin1().toStdString();
    definition_->SetImageFile(lastImagePath_);
    definition_->SetDescription(memDescription_->toPlainText().toLatin1().toStdString());
    // Validation has normally filled the partitions already; without this test they would be added
    // twice.
    if (definition_->GetPartitions().empty())
        for (const PartListItem& item : selection_)
            definition_->AddPartition(item.GetDisk() + 1, item.GetPartition() + 1);
    const std::string path = GetDefinitionsFolder(true) + caption_.DefinitionName();
    if (!definition_->Save(path)) {
        ErrorBox(this, "No se pudo excribir '%s'.", path);
        return false;
    }
    // Comes only after the file is written. If the write fails, the changed mark stays and closing
    // the window asks again.
    MarkUnchanged();
    if (setup_.UserSettings)
        setup_.UserSettings->Write("LastOpenTRD", caption_.DefinitionName());
    UpdateRunActions();
    return true;
}

void TfrmCfgEdit::actFileSaveExecute() {
    if (ValidateDefinition())
        SaveDefinition(false);
}

void TfrmCfgEdit::actFileSaveAsExecute() {
    if (ValidateDefinition())
        SaveDefinition(true);
}

void TfrmCfgEdit::actActionsSelectPartitionsExecute() {
    // The tree and the run actions are worked out from selection_ after the dialog, so its result
    // has to come back through that list.
    TfrmSelectSource dialog(this, selection_, *definition_, setup_.SelectPartitionsKey);
    if (platform::gui::RunModal(dialog) == 1) {
        MarkChanged(true);
        BuildPartitionTree();
    }
}

void TfrmCfgEdit::actActionsAdvancedOptionsExecute() {
    TfrmAdvanced dialog(this, &options_);
    if (platform::gui::RunModal(dialog) == 1)
        MarkChanged(false);
}

namespace {

void ShowSchedulerMissing(QWidget* owner) {
    platform::gui::MessageBox(owner,
                              "Para utilizar esta funci\xF3n, debe instalar y utilizar el "
                              "programador de tareas de Microsoft.",
                              "Informaci\xF3n",
                              platform::gui::MB_OK | platform::gui::MB_ICONINFORMATION);
}

} // namespace

// An empty answer from the registry counts as not installed.
bool TfrmCfgEdit::TaskSchedulerInstalled() const {
    return !ReadRegistryText(platform::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\SchedulingAgent",
                             "TasksFolder")
                .empty();
}

// Starts the program and returns without waiting for it. The disabled window keeps the definition
// from being edited, and a second program from being started, until tmrProcessTimer sees the end.
// On failure the window stays enabled and the user gets the error, with the missing program's name
// and folder where that is the cause.
bool TfrmCfgEdit::LaunchProgram(const std::string& commandLine) {
    platform::PROCESS_INFORMATION info;
    if (!platform::Processes().CreateProcess(nullptr, commandLine.c_str(), nullptr, &info)) {
        // Read at once, before another call can replace the error.
        const std::uint32_t error = platform::GetLastError();
        std::string text = "No se pudo lanzar la l\xEDnea de comando\n" + commandLine +
                           "\n\nError " + std::to_string(error);
        const std::string missing = MissingProgramText(commandLine, error);
        if (!missing.empty())
            text += "\n\n" + missing;
        platform::gui::MessageBox(this, text.c_str(), "Error",
                                  platform::gui::MB_OK | platform::gui::MB_ICONERROR);
        return false;
    }
    // Closing the thread handle does not stop the program. The process handle is kept for the
    // timer, and either the timer or the destructor closes it.
    if (info.hThread)
        platform::Processes().CloseHandle(info.hThread);
    // Menus and tool bar are children of the window and go with it.
    setEnabled(false);
    childProcess_ = info.hProcess;
    tmrProcess_->start();
    return true;
}

// Goes on waiting only while the exit code can be read and says the program is active. No handle
// or a failed query counts as ended, so the window cannot stay disabled for good.
void TfrmCfgEdit::tmrProcessTimer() {
    std::uint32_t code = 0;
    if (childProcess_ && platform::Processes().GetExitCodeProcess(childProcess_, &code) &&
        code == platform::STILL_ACTIVE)
        return;
    tmrProcess_->stop();
    if (childProcess_)
        platform::Processes().CloseHandle(childProcess_);
    // Set to null so that the destructor does not close the same handle again.
    childProcess_ = nullptr;
    setEnabled(true);
    activateWindow();
    setFocus();
}

// No also stops the command: the program gets only the name and would run the definition without
// the edits. The name is read after the check, because a first save is what sets it.
void TfrmCfgEdit::actActionsCreateNowExecute() {
    if (CheckSaveChanges(false, false))
        LaunchProgram(RunNowCommandLine(setup_.InstallPath, DefinitionName(), false));
}

void TfrmCfgEdit::actActionsRestoreNowExecute() {
    if (CheckSaveChanges(false, false))
        LaunchProgram(RunNowCommandLine(setup_.InstallPath, DefinitionName(), true));
}

void TfrmCfgEdit::actActionsScheduleTaskExecute() {
    // Tested before the question about saving, so the user is not asked to save for a command that
    // cannot run.
    if (!TaskSchedulerInstalled()) {
        ShowSchedulerMissing(this);
        return;
    }
    if (CheckSaveChanges(false, false))
        LaunchProgram(ScheduleCommandLine(setup_.InstallPath, DefinitionName()));
}

// The list of tasks does not depend on the open definition, so unsaved edits are not asked about
// here.
void TfrmCfgEdit::actViewScheduledTasksExecute() {
    if (TaskSchedulerInstalled())
        LaunchProgram(ScheduledTasksCommandLine(setup_.InstallPath));
    else
        ShowSchedulerMissing(this);
}

void TfrmCfgEdit::actActionsCreateShortcutExecute() {
    using namespace platform::gui;
    if (!CheckSaveChanges(false, false))
        return;
    std::string desktop = ReadRegistryText(
        platform::HKEY_CURRENT_USER,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop");
    if (desktop.empty()) {
        ErrorBox(this, "No se pudo encontrar la ubicaci\xF3n del escritorio.", "");
        return;
    }
    // The link's file name is appended directly, so the folder needs its backslash.
    if (desktop.back() != '\\')
        desktop += '\\';
    // "Job.trd" gives the title "Acceso directo a Job", the link file "Acceso directo a Job.lnk"
    // on the desktop and the arguments /SCHD /TRD="Job". The title also becomes the link's
    // description.
    std::string title = "Acceso directo a %s";
    title.replace(title.find("%s"), 2, ShortcutTitle(DefinitionName()));
    std::string question = "Se crear\xE1 un m\xE9todo abreviado llamado '%s' en su escritorio.";
    question.replace(question.find("%s"), 2, title);
    if (MessageBox(this, question.c_str(), "Informaci\xF3n", MB_OKCANCEL | MB_ICONINFORMATION) !=
        IDOK)
        return;
    // 0 is success. 1 stands for an empty or too long program path, 5 for a refused link path or a
    // failed save; the number is shown to the user.
    const int result =
        CreateShellLink(RunTimePath(setup_.InstallPath), ShortcutArguments(DefinitionName()), title,
                        desktop + title + ".lnk");
    if (result != 0) {
        const std::string text =
            "No se pudo crear m\xE9todo abreviado.\n\nError " + std::to_string(result);
        MessageBox(this, text.c_str(), "Error", MB_OK | MB_ICONERROR);
    }
}
