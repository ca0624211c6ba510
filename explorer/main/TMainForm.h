#pragma once
// The image explorer's main window: the explore and recent-images trees on two pages, the
// contents list, and the settings and recent images it keeps.

#include "explorer/main/ExplorerSettings.h"
#include "explorer/nodes/NodeWindow.h"
#include "explorer/nodes/QtNodeViews.h"

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

class KovaItem;
class QLabel;
class QTabWidget;
class QTreeWidget;

class TMainForm final : public QMainWindow, public KovaMainWindow {
public:
    // regKey: the product's registry key; hiddenAccess: whether "Particiones ocultas" is shown.
    TMainForm(const std::string& regKey, bool hiddenAccess, QWidget* parent = nullptr);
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

    // An image named on the command line (Windows form) opens on Reciente; a missing one is
    // passed over.
    void OpenCommandLineImage(const std::string& path);
    // Restaurar: the selected partition folders and files into the folder the restore dialog
    // gives; the run's first failure is told once it has ended.
    void RestoreExecute();
    // The selected rows of the contents list.
    std::vector<KovaItem*> SelectedItems() const;

    QTreeWidget* ExploreTree = nullptr;
    QTreeWidget* RecentImgsTree = nullptr;
    QTreeWidget* ContentsList = nullptr;
    QTabWidget* PageControl = nullptr;
    QLabel* TreeDescrPanel = nullptr;
    QLabel* ListDescrPanel = nullptr;

    std::string DefRestoreLocation;
    std::uint32_t DefSplitSize = kDefaultSplitSize;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildExploreTree(bool hiddenAccess);
    void LoadRecentImages();
    void ShowNode(QTreeWidgetItem* item);

    ExplorerSettings settings_;
    std::vector<std::string> imageExtensions_;
    std::vector<QIcon> icons_;
    std::unique_ptr<QtTreeView> explore_, recent_;
    std::unique_ptr<QtListView> list_;
    KovaItem* myPc_ = nullptr;
    KovaItem* hiddenRoot_ = nullptr;
    KovaItem* recentRoot_ = nullptr;
    bool saved_ = false;
};
