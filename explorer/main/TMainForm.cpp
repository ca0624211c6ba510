// The explorer's main window.

#include "explorer/main/TMainForm.h"

#include "engine/support/FileSysExtender.h"
#include "explorer/main/RestoreCommand.h"
#include "explorer/main/TRestoreDlg.h"
#include "explorer/nodes/HostNodes.h"
#include "explorer/nodes/ImageNodes.h"
#include "platform/Cp1252.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <strings.h>

namespace {

// Answers of the two extra buttons of the overwrite question.
constexpr int kYesToAll = 100;
constexpr int kNoToAll = 101;

QTreeWidget* MakeTree(QWidget* parent, const char* name) {
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(name);
    tree->setHeaderHidden(true);
    return tree;
}

// Every node below `node` in tree order.
void Walk(KovaTreeView* tree, KovaTreeNode node, const std::function<bool(KovaTreeNode)>& visit,
          int depth = 0) {
    if (depth > 64)
        return;
    for (KovaTreeNode child : tree->Children(node)) {
        if (visit(child))
            return;
        Walk(tree, child, visit, depth + 1);
    }
}

} // namespace

TMainForm::TMainForm(const std::string& regKey, bool hiddenAccess, QWidget* parent)
    : QMainWindow(parent), settings_(regKey), icons_(25) {
    setObjectName("MainForm");
    auto* splitter = new QSplitter(this);
    splitter->setObjectName("Splitter");
    auto* left = new QWidget(splitter);
    left->setObjectName("LeftPnl");
    left->setMinimumWidth(100);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    TreeDescrPanel = new QLabel(QString::fromUtf8("Ubicar carpetas/imágenes"), left);
    TreeDescrPanel->setObjectName("TreeDescrPanel");
    TreeDescrPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    leftLayout->addWidget(TreeDescrPanel);
    PageControl = new QTabWidget(left);
    PageControl->setObjectName("PageControl");
    ExploreTree = MakeTree(PageControl, "ExploreTree");
    RecentImgsTree = MakeTree(PageControl, "RecentImgsTree");
    PageControl->addTab(ExploreTree, "Ubicar");
    PageControl->addTab(RecentImgsTree, "Reciente");
    leftLayout->addWidget(PageControl);
    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    ListDescrPanel = new QLabel(right);
    ListDescrPanel->setObjectName("ListDescrPanel");
    ListDescrPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    rightLayout->addWidget(ListDescrPanel);
    ContentsList = new QTreeWidget(right);
    ContentsList->setObjectName("ContentsList");
    ContentsList->setRootIsDecorated(false);
    ContentsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rightLayout->addWidget(ContentsList);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    explore_ = std::make_unique<QtTreeView>(ExploreTree, &icons_);
    recent_ = std::make_unique<QtTreeView>(RecentImgsTree, &icons_);
    list_ = std::make_unique<QtListView>(ContentsList, &icons_);
    KovaNodeContext& nodes = KovaNodes();
    nodes = KovaNodeContext{};
    nodes.window = this;
    nodes.exploreTree = explore_.get();
    nodes.recentTree = recent_.get();
    nodes.contentsList = list_.get();
    nodes.productKey = regKey;

    imageExtensions_ = settings_.LoadImageExtensions();
    settings_.LoadDefaults(&DefRestoreLocation, &DefSplitSize);
    BuildExploreTree(hiddenAccess);
    LoadRecentImages();
    PageControl->setCurrentIndex(0);
    ExploreTree->setCurrentItem(QtTreeView::Item(myPc_->treeNode));
    ExploreTree->expandItem(QtTreeView::Item(myPc_->treeNode));
    ShowNode(QtTreeView::Item(myPc_->treeNode));

    connect(ExploreTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { ShowNode(item); });
    connect(RecentImgsTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { ShowNode(item); });
    connect(ExploreTree, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) {
        if (KovaItem* node = KovaNodes().exploreTree->Data(QtTreeView::Node(item)))
            node->Expand(false);
    });
    connect(RecentImgsTree, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) {
        if (KovaItem* node = KovaNodes().recentTree->Data(QtTreeView::Node(item)))
            node->Expand(false);
    });
}

TMainForm::~TMainForm() {
    // No selection change may reach a node object while the nodes go.
    ExploreTree->blockSignals(true);
    RecentImgsTree->blockSignals(true);
    // Roots first: each destroys the objects below it.
    delete recentRoot_;
    delete hiddenRoot_;
    delete myPc_;
    if (KovaNodes().window == this)
        KovaNodes() = KovaNodeContext{};
}

void TMainForm::BuildExploreTree(bool hiddenAccess) {
    myPc_ = new KovaRoot(explore_.get(), list_.get(), "Mi PC");
    KovaNodes().myPcNode = myPc_->treeNode;
    AddHostDrives();
    if (hiddenAccess) {
        hiddenRoot_ = new KovaRoot(explore_.get(), list_.get(), "Particiones ocultas");
        KovaNodes().hiddenRootNode = hiddenRoot_->treeNode;
        AddHiddenPartitions();
    }
}

void TMainForm::LoadRecentImages() {
    recentRoot_ = new KovaFolder(recent_.get(), 0, list_.get(),
                                 platform::Utf8ToCp1252("Mis imágenes recientes"), KOVA_FOLDER);
    KovaNodes().recentRootNode = recentRoot_->treeNode;
    for (const std::string& path : settings_.LoadRecentImages())
        if (FindItemByPath(recent_.get(), path) == nullptr)
            new KovaJTI(recent_.get(), recentRoot_->treeNode, list_.get(), path);
    recent_->SortChildren(recentRoot_->treeNode);
    RecentImgsTree->expandItem(QtTreeView::Item(recentRoot_->treeNode));
    const auto children = recent_->Children(recentRoot_->treeNode);
    RecentImgsTree->setCurrentItem(
        QtTreeView::Item(children.empty() ? recentRoot_->treeNode : children.front()));
}

KovaItem* TMainForm::FindItemByPath(KovaTreeView* tree, const std::string& path) {
    KovaItem* found = nullptr;
    for (KovaItem* root : {myPc_, hiddenRoot_, recentRoot_}) {
        if (root == nullptr || root->treeView != tree || found != nullptr)
            continue;
        if (strcasecmp(root->path.c_str(), path.c_str()) == 0)
            return root;
        Walk(tree, root->treeNode, [&](KovaTreeNode node) {
            KovaItem* item = tree->Data(node);
            if (item != nullptr && strcasecmp(item->path.c_str(), path.c_str()) == 0)
                found = item;
            return found != nullptr;
        });
    }
    return found;
}

void TMainForm::AddRecentImage(const std::string& path) {
    KovaItem* item = nullptr;
    Walk(recent_.get(), recentRoot_->treeNode, [&](KovaTreeNode node) {
        KovaItem* data = recent_->Data(node);
        if (data != nullptr && strcasecmp(platform::Cp1252ToUtf8(data->name).c_str(),
                                          platform::Cp1252ToUtf8(path).c_str()) == 0)
            item = data;
        return item != nullptr;
    });
    if (item == nullptr) {
        item = new KovaJTI(recent_.get(), recentRoot_->treeNode, list_.get(), path);
        recent_->SortChildren(recentRoot_->treeNode);
    }
    RecentImgsTree->setCurrentItem(QtTreeView::Item(item->treeNode));
}

bool TMainForm::RecentPageActive() const {
    return PageControl->currentWidget() == RecentImgsTree;
}

bool TMainForm::RecentTreeHasFocus() const {
    return RecentImgsTree->hasFocus();
}

void TMainForm::SortContents() {
    ContentsList->sortItems(0, Qt::AscendingOrder);
}

void TMainForm::FocusContents() {
    ContentsList->setFocus();
}

std::vector<std::string> TMainForm::RecentImages() const {
    std::vector<std::string> out;
    for (KovaTreeNode node : recent_->Children(recentRoot_->treeNode))
        if (KovaItem* item = recent_->Data(node))
            out.push_back(item->path);
    return out;
}

void TMainForm::SaveRecentImages() const {
    settings_.SaveRecentImages(RecentImages());
}

void TMainForm::ShowNode(QTreeWidgetItem* item) {
    if (item == nullptr)
        return;
    KovaTreeView* tree = item->treeWidget() == RecentImgsTree ? recent_.get() : explore_.get();
    KovaItem* node = tree->Data(QtTreeView::Node(item));
    if (node == nullptr)
        return;
    ListDescrPanel->setText(QString::fromStdString(platform::Cp1252ToUtf8(node->path)));
    node->ShowContents(false);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!saved_) {
        SaveRecentImages();
        settings_.SaveDefaults(DefRestoreLocation, DefSplitSize);
        saved_ = true;
    }
    event->accept();
}

std::vector<KovaItem*> TMainForm::SelectedItems() const {
    std::vector<KovaItem*> out;
    for (int row = 0; row < ContentsList->topLevelItemCount(); ++row)
        if (ContentsList->topLevelItem(row)->isSelected())
            if (KovaItem* item = list_->RowData(row))
                out.push_back(item);
    return out;
}

void TMainForm::RestoreExecute() {
    std::vector<KovaItem*> items;
    for (KovaItem* item : SelectedItems())
        if (item->kind == KOVA_PARTITION_FOLDER || item->kind == KOVA_PARTITION_FILE)
            items.push_back(item);
    if (items.empty())
        return;
    TRestoreDlg dlg(this);
    for (KovaItem* item : items)
        new QTreeWidgetItem(dlg.RestoreList, QStringList{QString::fromStdString(
                                                 platform::Cp1252ToUtf8(item->name))});
    dlg.DestEd->setText(QString::fromStdString(platform::Cp1252ToUtf8(DefRestoreLocation)));
    dlg.FormActivate();
    platform::gui::RunModal(dlg);
    if (dlg.RestoreResult != 1)
        return;
    RestoreRun run;
    run.ask = [this](const std::string& text, bool several) {
        platform::gui::Prompt prompt;
        prompt.caption = "Confirmación";
        prompt.text = text;
        prompt.icon = platform::gui::PromptIcon::Question;
        prompt.defaultAnswer = platform::gui::IDYES;
        prompt.buttons = {{platform::gui::IDYES, "&Sí"},
                          {platform::gui::IDNO, "&No"},
                          {platform::gui::IDCANCEL, "Cancelar"}};
        if (several) {
            prompt.buttons.push_back({kYesToAll, "Sí a &Todo"});
            prompt.buttons.push_back({kNoToAll, "No a &todo"});
        }
        switch (platform::gui::CurrentPrompter().Ask(prompt, this)) {
        case platform::gui::IDYES:
            return OverwriteReply::Yes;
        case platform::gui::IDNO:
            return OverwriteReply::No;
        case kYesToAll:
            return OverwriteReply::YesToAll;
        case kNoToAll:
            return OverwriteReply::NoToAll;
        default:
            return OverwriteReply::Cancel;
        }
    };
    run.error = [this](const std::string& text) {
        platform::gui::MessageBox(this, text.c_str(), "Error",
                                  platform::gui::MB_OK | platform::gui::MB_ICONERROR);
    };
    const std::uint32_t result = RestoreItems(items, dlg.Destination, run);
    if (result != kRestoreCancelled && run.firstFailure != 0)
        platform::gui::MessageBox(this, FirstFailureMessage(run).c_str(), "Error",
                                  platform::gui::MB_OK | platform::gui::MB_ICONERROR);
    // The destination's contents show what was restored.
    if (QTreeWidgetItem* current = ExploreTree->currentItem())
        ShowNode(current);
}

void TMainForm::OpenCommandLineImage(const std::string& path) {
    if (path.empty() || !fsxExists(path.c_str()))
        return;
    AddRecentImage(path);
    PageControl->setCurrentWidget(RecentImgsTree);
}
