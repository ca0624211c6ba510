#pragma once
// The definition front end's main window: image file, description, chosen partitions, the
// menus, the tool bar and the window's stored settings.

#include "frontend/AdvancedOptions.h"
#include "frontend/PartListItem.h"
#include "frontend/forms/TlngForm.h"
#include "frontend/mainwindow/CfgEditWindowState.h"
#include "platform/Processes.h"

#include <QAction>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeWidget;
class TjtButtonEdit;
class ImageConfig;

// What the start-up hands the window.
struct CfgEditSetup {
    std::string ProductName, ProductShortName, VersionNumber, SuiteShortName;
    std::string SettingsKey;
    std::string SelectPartitionsKey; // the partition dialog's key, below SettingsKey
    std::string InstallPath;         // ends in a backslash
    std::string SupportAddress;
    bool EnsSwitch = false;
    WindowSettingsStore* UserSettings = nullptr; // not owned
};

class TfrmCfgEdit : public TlngForm {
public:
    TfrmCfgEdit(QWidget* owner, CfgEditSetup setup);
    // Releases the engine bridge and the engine globals (and with them the start-up log).
    ~TfrmCfgEdit() override;

    // The window keeps the settings store its start-up opened.
    void AdoptSettings(std::unique_ptr<WindowSettingsStore> store) {
        ownedSettings_ = std::move(store);
        setup_.UserSettings = ownedSettings_.get();
    }
    // Start-up parts that run once the window exists.
    void FormCreate();

    QAction* Action(const std::string& name) const;
    QAction* MenuItem(const std::string& name) const;
    QFrame* TopPanel() const { return pnlTop_; }
    QToolBar* ToolBar() const { return toolBar_; }
    QStatusBar* StatusBar() const { return statusBar_; }
    QLabel* Banner1() const { return banner1_; }
    QLabel* Banner2() const { return banner2_; }
    TjtButtonEdit* ImageFileEdit() const { return btnEdtImageFile_; }
    QPlainTextEdit* DescriptionEdit() const { return memDescription_; }
    const DefinitionCaption& Caption() const { return caption_; }
    std::vector<PartListItem>& Selection() { return selection_; }
    std::string HelpFile() const { return setup_.InstallPath + "Tembri.html"; }

    // The application's hint handler: the long part of the current hint in the status bar.
    void ShowStatusHint(const QString& longHint);

    void actViewToolbarExecute();
    void actViewTextLabelsExecute();
    void actViewStatusBarExecute();
    void actHelpContentsExecute();
    void actHelpTechContactInformationExecute();
    void actHelpTechSupportWebsiteExecute();
    void actHelpAboutExecute();
    void actFileExitExecute() { close(); }
    void UpdateToolbarLayout();
    // Help context 1 for the window, its fields and buttons and every menu item; 8 for the
    // technical support items.
    void SetHelpContexts();
    QMenuBar* MenuBar() const { return menuBar_; }
    void ReadWindowSettings();
    void WriteWindowSettings();
    void MarkChanged(bool updateRunActions);
    void MarkUnchanged();
    void UpdateRunActions();

    // The definition commands.
    void actFileNewExecute();
    void actFileOpenExecute() { OpenDefinition(true); }
    void actFileSaveExecute();
    void actFileSaveAsExecute();
    void actActionsSelectPartitionsExecute();
    void actActionsAdvancedOptionsExecute();
    bool CheckSaveChanges(bool resultForNo, bool alwaysAsk);
    bool SaveDefinition(bool askForName);
    void OpenDefinition(bool fromDialog);
    bool LoadDefinition(const std::string& name, bool update);
    void NewDefinition();
    void LoadSelection();
    void FreeSelection();
    void BuildPartitionTree();
    std::string GetDefinitionsFolder(bool withBackslash) const;
    // Mode 0 open, 2 save; on OK the chosen name (with its extension) comes back.
    bool RunDefinitionsDialog(int mode, std::string& name);
    // The image file field and the checks a definition passes before it is saved.
    bool ValidateDefinition();
    bool ImageFileExists() const;
    void btnEdtImageFileExit();
    void memDescriptionChange() { MarkChanged(false); }
    void btnEdtImageFileBtnClick();
    // Completes a typed path; with record, its folder becomes "LastSavedPath".
    void NormalizeImagePath(std::string& path, bool record);
    // 0 valid, 2 invalid name, 3 folder not created, 4 the user declined to create it.
    int CheckImageFolder(const std::string& path);
    bool CheckImageFileName(const std::string& path) const;

    // Handing the definition on to the run time, the scheduler or a desktop shortcut.
    void actActionsCreateNowExecute();
    void actActionsRestoreNowExecute();
    void actActionsScheduleTaskExecute();
    void actViewScheduledTasksExecute();
    void actActionsCreateShortcutExecute();
    bool LaunchProgram(const std::string& commandLine);
    void tmrProcessTimer();
    bool TaskSchedulerInstalled() const;
    // Whether a started program is still watched.
    bool Waiting() const { return childProcess_ != nullptr; }

    const std::string& DefinitionName() const { return caption_.DefinitionName(); }
    AdvancedOptions& Options() { return options_; }
    ImageConfig& Definition() { return *definition_; }
    QTreeWidget* PartitionTree() const { return tvPartitions_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static void SetHint(QAction* action, const QString& hint);
    QAction* AddAction(const std::string& name, const char* caption, const char* hint,
                       QKeySequence shortcut = {});
    void ShowHelp(int context);
    void ApplyCaption();
    void SetImageFieldText(const std::string& path);
    std::string ImageFieldText() const;

    CfgEditSetup setup_;
    std::unique_ptr<WindowSettingsStore> ownedSettings_;
    DefinitionCaption caption_;
    std::vector<PartListItem> selection_;
    AdvancedOptions options_;
    std::unique_ptr<ImageConfig> definition_;
    std::string lastImagePath_;
    bool loading_ = false; // filling the fields is no edit
    std::map<std::string, QAction*> actions_;
    std::map<std::string, QAction*> menuItems_;
    QRect normalGeometry_;
    bool textLabels_ = true;

    QMenuBar* menuBar_;
    QFrame* pnlTop_;
    QToolBar* toolBar_;
    QLabel* banner1_;
    QLabel* banner2_;
    TjtButtonEdit* btnEdtImageFile_;
    QPlainTextEdit* memDescription_;
    QTreeWidget* tvPartitions_;
    QPushButton* btnSelect_;
    QPushButton* btnAdvanced_;
    QStatusBar* statusBar_;
    QTimer* tmrProcess_;
    QMetaObject::Connection focusWatch_;
    platform::HANDLE childProcess_ = nullptr;
};
