#pragma once
// The image explorer's main window: the explore and recent-images trees on two pages, the
// contents list, the commands with their menus and tool buttons, drag and drop between them,
// and the settings and recent images it keeps.

#include "explorer/engine/EngineF6.h"
#include "explorer/main/CommandRules.h"
#include "explorer/main/ExplorerSettings.h"
#include "explorer/nodes/NodeWindow.h"
#include "explorer/nodes/QtNodeViews.h"

#include <QMainWindow>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HelpKey;
class KovaItem;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;

// What the window is started with: the product settings it shows and the program's command line.
struct MainFormStart {
    std::string regKey;
    std::string productName;
    std::string productShortName;
    std::string versionNumber;
    std::string supportAddress;
    bool hiddenAccess = false;
    // The program's folder in Windows form, without a trailing backslash.
    std::string exeDir;
    // The program's arguments (the first is the program itself); the second, when given, is
    // the image to open, in Windows form.
    std::vector<std::string> args;
    // False: the caller holds the engine globals (tests over images), and the window leaves
    // the engine alone.
    bool initEngine = true;
};

class TMainForm final : public QMainWindow, public KovaMainWindow {
public:
    // regKey: the product's registry key; hiddenAccess: whether "Particiones ocultas" is shown.
    TMainForm(const std::string& regKey, bool hiddenAccess, QWidget* parent = nullptr);
    explicit TMainForm(const MainFormStart& start, QWidget* parent = nullptr);
    ~TMainForm() override;

    KovaItem* FindItemByPath(KovaTreeView* tree, const std::string& path) override;
    void AddRecentImage(const std::string& path) override;
    bool RecentPageActive() const override;
    bool RecentTreeHasFocus() const override;
    void SortContents() override;
    void FocusContents() override;

    // The recent images as the tree lists them.
    std::vector<std::string> RecentImages() const;
    void SaveRecentImages() const;
    const std::vector<std::string>& ImageExtensions() const { return imageExtensions_; }
    std::string GetImageFilter() const;
    std::string ReadOpenDlgDir() const { return settings_.ReadOpenDlgDir(); }
    void WriteOpenDlgDir(const std::string& folder) const { settings_.WriteOpenDlgDir(folder); }
    std::string HelpFile() const { return ExeDir + "\\jtiexp.html"; }

    // An image named on the command line (Windows form) opens on Reciente; a missing one is
    // passed over.
    void OpenCommandLineImage(const std::string& path);
    // The selected rows of the contents list.
    std::vector<KovaItem*> SelectedItems() const;

    // Commands.
    void UpdateCommands();
    void PopupMenu1Popup();
    void CopyExecute();
    void PasteExecute();
    void DropItemExecute();
    void SelectAllExecute();
    void UpOneLevelExecute();
    void RefreshExecute();
    void AddEntryExecute();
    void RemoveEntryExecute();
    void ClearListExecute();
    void OptionsMnuItmClick();
    void HelpExecute();
    void miContactInfoClick();
    void miSupportWebClick();
    void AboutMnuItmClick();
    void ToolbarMnuItmClick();
    void TextLabelsMnuItmClick();
    void StatusBarMnuItmClick();
    // Restaurar: the chosen partition folders and files into the folder the restore dialog
    // gives; the run's first failure is told once it has ended.
    void RestoreExecute();
    // The commands over images and the files in them.
    std::uint32_t CopyToImgMnuItmClick();
    std::uint32_t CopyToImgExecute();
    std::uint32_t DeleteImgExecute();
    std::uint32_t VerifyImgExecute();
    std::uint32_t ViewPrtFileExecute();
    std::uint32_t PropertiesExecute();
    // Closes an image node's image, and the same image's node in the other tree, which goes.
    void CloseImageNodes(KovaItem* item);

    // Events of the trees, the list and the page control.
    void PageControlChange();
    void ShowNode(QTreeWidgetItem* node);
    void ContentsListChange(QTreeWidgetItem* item);
    void ContentsListDblClick();
    void ContentsListKeyDown(int key);
    // Drag and drop; positions are in the viewport of the widget named.
    void TreeStartDrag(QTreeWidget* tree);
    void ContentsListStartDrag();
    bool TreeDragOver(QTreeWidget* tree, const QPoint& position);
    bool ContentsListDragOver(const QPoint& position);
    bool PageControlDragOver(int x);
    void TreeDragDrop(QTreeWidget* tree, const QPoint& position);
    void ContentsListDragDrop(const QPoint& position);
    void TreeEndDrag();
    void ContentsListEndDrag();
    void TabChangeTimerTimer();
    void ExpandNodeTimerTimer();
    void TreeScrollTimerTimer();

    // The menu items and actions by their form names ("CopyMnuItm", "Restore2MnuItm", ...).
    QAction* Item(const std::string& name) const;
    QToolButton* Button(const std::string& name) const;

    QTreeWidget* ExploreTree = nullptr;
    QTreeWidget* RecentImgsTree = nullptr;
    QTreeWidget* ContentsList = nullptr;
    QTabWidget* PageControl = nullptr;
    QLabel* TreeDescrPanel = nullptr;
    QLabel* ListDescrPanel = nullptr;
    QWidget* TopPnl = nullptr;
    QWidget* LeftPnl = nullptr;
    QToolBar* ToolBar = nullptr;
    QStatusBar* StatusBar = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QTimer* TabChangeTimer = nullptr;
    QTimer* ExpandNodeTimer = nullptr;
    QTimer* TreeScrollTimer = nullptr;

    KovaItem* CurrentItem = nullptr;
    KovaItem* SourceItem = nullptr;
    KovaItem* TargetItem = nullptr;
    QTreeWidget* ActiveTree = nullptr;
    std::vector<KovaItem*> ClipItems;
    bool Dragging = false;
    int DragStartPage = -1;
    QTreeWidgetItem* PendingExpandNode = nullptr;
    bool ScrollUp = false;
    bool TabSwitchPending = false;
    bool RestoreFromSelection = true;
    bool FormReady = false;

    std::string ExeDir;
    std::string CommandLineImage;
    std::string DefRestoreLocation;
    std::uint32_t DefSplitSize = kDefaultSplitSize;
    // The engine wrapper; none while the caller holds the engine globals (MainFormStart).
    std::unique_ptr<EngineF6> Engine;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build(bool hiddenAccess);
    void BuildCommands();
    void BuildExploreTree(bool hiddenAccess);
    void LoadRecentImages();
    void LoadWindowSettings();
    void SaveSettings() const;
    void ArrangeToolbar();
    // The banners at the right edge of the tool bar row.
    void PlaceBanners();
    // The tool bar's width after a resize of the window.
    void ResizeToolbar();
    // The help context numbers of the window, its controls and its menu items.
    void SetHelpContexts();
    void FormActivate();
    void SaveImageExtensions();
    void ShowHelp(int context);
    void SetContentsCaption();
    void DeleteTreeItems();
    void EmptyTempFolder() const;
    KovaTreeView* ViewOf(const QTreeWidget* tree) const;
    KovaItem* NodeObject(QTreeWidgetItem* node) const;
    KovaItem* ListObject(QTreeWidgetItem* item) const;
    KovaItem* SelectedNodeObject(QTreeWidget* tree) const;
    bool ListHasFocus() const;
    int SelectedCount() const;
    CommandContext Context() const;
    int CompareNodes(QTreeWidgetItem* a, QTreeWidgetItem* b) const;
    QTreeWidgetItem* ItemAtPosition(QTreeWidget* tree, const QPoint& position) const;
    void RunRestore(const std::string& destination);
    // Reciente becomes the active page without the page-change handling.
    void ShowRecentPage();
    // Drops the copied or dragged items whose objects have gone since (a list filled by another
    // node, a removed entry), so that no command acts on a destroyed object.
    void PruneClipItems();
    // Destroys a node object with its tree node; the tree's selection moves without reaching
    // the handlers while the object is half gone.
    void DeleteNodeObject(KovaItem* item);
    // The node's contents in the list; the list's own change events stay out while it is
    // refilled, since the rows' objects go with the old contents. The item stays current.
    void ShowContentsOf(KovaItem* item, bool focus);

    MainFormStart start_;
    ExplorerSettings settings_;
    std::vector<std::string> imageExtensions_;
    std::vector<QIcon> icons_; // the trees' and the list's image list (TreeImages)
    std::unique_ptr<QtTreeView> explore_, recent_;
    std::unique_ptr<QtListView> list_;
    std::map<std::string, QAction*> items_;
    std::map<std::string, QToolButton*> buttons_;
    KovaItem* myPc_ = nullptr;
    KovaItem* hiddenRoot_ = nullptr;
    KovaItem* recentRoot_ = nullptr;
    bool textLabels_ = true;
    bool activated_ = false;
    bool saved_ = false;
    bool extenderRegistered_ = false;
    // F1 in the window's menus and dialogs.
    HelpKey* helpKey_ = nullptr;
};
