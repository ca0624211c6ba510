// The explorer's main window: layout, start-up, activation, close and what it keeps.

#include "explorer/main/TMainForm.h"

#include "engine/support/FileSysExtender.h"
#include "engine/support/ProductSettings.h"
#include "explorer/engine/HiddenPartitions.h"
#include "explorer/imagecommands/ImageCommands.h"
#include "explorer/main/RestoreFiles.h"
#include "explorer/main/ToolbarLayout.h"
#include "explorer/nodes/HostNodes.h"
#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/NodePictures.h"
#include "frontend/forms/HelpContext.h"
#include "platform/Cp1252.h"

#include <QCloseEvent>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <strings.h>

namespace {

// A tree or list whose drags the window follows: the start and end of a drag it begins, and
// what lies under the pointer while one of the window's drags passes over it.
class DragTree final : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    std::function<void()> onStartDrag, onEndDrag;
    std::function<bool(const QPoint&)> dragOver;
    std::function<void(const QPoint&)> drop;

protected:
    // The base call returns only when the drag has ended, by a drop or by cancelling, so onEndDrag
    // runs after the drop has been handled.
    void startDrag(Qt::DropActions actions) override {
        if (onStartDrag)
            onStartDrag();
        QTreeWidget::startDrag(actions);
        if (onEndDrag)
            onEndDrag();
    }
    void dragEnterEvent(QDragEnterEvent* event) override { Over(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { Over(event); }
    // The base handler is not called, because it would insert the dragged rows into this tree by
    // itself. Reporting a copy also keeps the source view from removing its rows, as it does after
    // a move.
    void dropEvent(QDropEvent* event) override {
        if (event->source() != nullptr && drop)
            drop(event->position().toPoint());
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

private:
    void Over(QDragMoveEvent* event) {
        // Only the window's own drags are known here.
        if (event->source() != nullptr && dragOver && dragOver(event->position().toPoint()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
};

DragTree* MakeTree(QWidget* parent, const char* name) {
    auto* tree = new DragTree(parent);
    tree->setObjectName(name);
    tree->setHeaderHidden(true);
    tree->setDragEnabled(true);
    tree->setAcceptDrops(true);
    tree->setDragDropMode(QAbstractItemView::DragDrop);
    tree->setDefaultDropAction(Qt::CopyAction);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // customContextMenuRequested, to which Build connects the popup menu, is emitted only under
    // this policy.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    return tree;
}

// Every node below `node` in tree order.
void Walk(KovaTreeView* tree, KovaTreeNode node, const std::function<bool(KovaTreeNode)>& visit,
          int depth = 0) {
    if (depth > 64)
        return;
    for (KovaTreeNode child : tree->Children(node)) {
        // A true from visit ends this level only. The levels above stop at their next child
        // because the callers' visit keeps returning true once it has found its item.
        if (visit(child))
            return;
        Walk(tree, child, visit, depth + 1);
    }
}

// Fills the start data from the product settings and leaves the executable folder and the
// arguments at their defaults.
MainFormStart FromProduct(const std::string& regKey, bool hiddenAccess) {
    const ProductSettings& product = GetProductSettings();
    MainFormStart start;
    start.regKey = regKey;
    start.productName = product.ProductName;
    start.productShortName = product.ProductShortName;
    start.versionNumber = product.VersionNumber;
    start.supportAddress = product.SupportAddress;
    start.hiddenAccess = hiddenAccess;
    // Tests over images hold the engine globals themselves.
    start.initEngine = false;
    return start;
}

constexpr const char* kExploreCaption = " Ubicar carpetas/im\xC3\xA1genes";

} // namespace

TMainForm::TMainForm(const std::string& regKey, bool hiddenAccess, QWidget* parent)
    : TMainForm(FromProduct(regKey, hiddenAccess), parent) {}

TMainForm::TMainForm(const MainFormStart& start, QWidget* parent)
    : QMainWindow(parent), start_(start), settings_(start.regKey), icons_(NodeIcons()) {
    ExeDir = start_.exeDir;
    // Only remembered here; FormActivate opens it when the window is first shown, once the trees
    // exist.
    CommandLineImage = start_.args.size() > 1 ? start_.args[1] : "";
    Build(start_.hiddenAccess);
}

// The order matters: widgets, the tree views and the shared node context, the engine, the
// commands, the stored settings and tree contents, and the tree and list signals last. Filling the
// trees and choosing the first node therefore reaches none of the handlers connected at the end.
void TMainForm::Build(bool hiddenAccess) {
    setObjectName("MainForm");
    setWindowTitle(QString::fromStdString(platform::Cp1252ToUtf8(start_.productName)));
    setMinimumSize(500, 400);

    // The tool bar row is placed by hand: the banners keep to its right edge and the tool bar's
    // width follows the window (ResizeToolbar), which no layout would let shrink again.
    TopPnl = new QWidget(this);
    TopPnl->setObjectName("TopPnl");
    TopPnl->installEventFilter(this);
    ToolBar = new QToolBar(TopPnl);
    ToolBar->setObjectName("ToolBar");
    for (const char* banner : {"JTBanner1", "JTBanner2"}) {
        auto* label = new QLabel(
            QString::fromStdString(platform::Cp1252ToUtf8(start_.productShortName)), TopPnl);
        label->setObjectName(banner);
        label->setAlignment(Qt::AlignCenter);
        // No layout sizes the banners, so each gets its text's width plus 16 here; PlaceBanners
        // later works from that width.
        label->resize(label->sizeHint().width() + 16, label->height());
    }
    TopPnl->findChild<QLabel*>("JTBanner2")->hide();
    setMenuWidget(nullptr);

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(TopPnl);
    auto* splitter = new QSplitter(central);
    splitter->setObjectName("Splitter");
    centralLayout->addWidget(splitter, 1);
    LeftPnl = new QWidget(splitter);
    LeftPnl->setObjectName("LeftPnl");
    LeftPnl->setMinimumWidth(100);
    auto* leftLayout = new QVBoxLayout(LeftPnl);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    TreeDescrPanel = new QLabel(QString::fromUtf8(kExploreCaption), LeftPnl);
    TreeDescrPanel->setObjectName("TreeDescrPanel");
    TreeDescrPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    leftLayout->addWidget(TreeDescrPanel);
    PageControl = new QTabWidget(LeftPnl);
    PageControl->setObjectName("PageControl");
    PageControl->setFocusPolicy(Qt::NoFocus);
    DragTree* exploreTree = MakeTree(PageControl, "ExploreTree");
    DragTree* recentTree = MakeTree(PageControl, "RecentImgsTree");
    ExploreTree = exploreTree;
    RecentImgsTree = recentTree;
    PageControl->addTab(ExploreTree, "Ubicar");
    PageControl->addTab(RecentImgsTree, "Reciente");
    PageControl->tabBar()->setAcceptDrops(true);
    // The tab bar is no DragTree with callbacks of its own, so its events reach the window through
    // the event filter.
    PageControl->tabBar()->installEventFilter(this);
    leftLayout->addWidget(PageControl);
    auto* right = new QWidget(splitter);
    right->setObjectName("RightPnl");
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    ListDescrPanel = new QLabel(" Contenido de", right);
    ListDescrPanel->setObjectName("ContentsDescrPnl");
    ListDescrPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    rightLayout->addWidget(ListDescrPanel);
    DragTree* contentsList = MakeTree(right, "ContentsList");
    ContentsList = contentsList;
    ContentsList->setRootIsDecorated(false);
    ContentsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ContentsList->installEventFilter(this);
    ContentsList->viewport()->installEventFilter(this);
    rightLayout->addWidget(ContentsList);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(central);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setAcceptDrops(true);
    StatusBar->installEventFilter(this);
    setStatusBar(StatusBar);

    // The drag timers are only set up here, not started. closeEvent finds them by their object
    // names to stop them, so a renamed timer must be renamed there too.
    TabChangeTimer = new QTimer(this);
    TabChangeTimer->setObjectName("TabChangeTimer");
    TabChangeTimer->setInterval(1000);
    ExpandNodeTimer = new QTimer(this);
    ExpandNodeTimer->setObjectName("ExpandNodeTimer");
    ExpandNodeTimer->setInterval(1500);
    TreeScrollTimer = new QTimer(this);
    TreeScrollTimer->setObjectName("TreeScrollTimer");
    TreeScrollTimer->setInterval(300);
    connect(TabChangeTimer, &QTimer::timeout, this, [this] { TabChangeTimerTimer(); });
    connect(ExpandNodeTimer, &QTimer::timeout, this, [this] { ExpandNodeTimerTimer(); });
    connect(TreeScrollTimer, &QTimer::timeout, this, [this] { TreeScrollTimerTimer(); });

    // The views wrap the Qt trees and must exist before the node context below takes their
    // addresses and before the first node is made.
    explore_ = std::make_unique<QtTreeView>(ExploreTree, &icons_);
    recent_ = std::make_unique<QtTreeView>(RecentImgsTree, &icons_);
    list_ = std::make_unique<QtListView>(ContentsList, &icons_);
    const KovaCompare compare = [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return CompareNodes(a, b);
    };
    explore_->SetCompare(compare);
    recent_->SetCompare(compare);
    KovaNodeContext& nodes = KovaNodes();
    // Starting from an empty context drops root nodes left by an earlier window. The hidden root,
    // for one, is set only with hidden access and would otherwise keep its old value.
    nodes = KovaNodeContext{};
    nodes.window = this;
    nodes.exploreTree = explore_.get();
    nodes.recentTree = recent_.get();
    nodes.contentsList = list_.get();
    nodes.productKey = start_.regKey;
    ActiveTree = ExploreTree;

    // Image browsing needs no engine start; hidden partitions do.
    if (hiddenAccess)
        extenderRegistered_ = RegisterHiddenPartitionExtender();
    if (start_.initEngine)
        Engine = std::make_unique<EngineF6>();
    // Init runs whenever there is an engine, as it stands first in the condition; Start follows
    // only if Init returned 0 and hidden access was asked for.
    if (Engine != nullptr && Engine->Init(2, 2) == 0 && hiddenAccess) {
        std::vector<char*> texts;
        for (std::string& arg : start_.args)
            texts.push_back(arg.data());
        // The list has the shape of argv: a null pointer ends it, and the count passed to Start
        // leaves that entry out. The texts point into start_.args, which lives as long as the
        // window.
        texts.push_back(nullptr);
        Engine->Start(static_cast<int>(start_.args.size()), texts.data());
    }

    // LoadWindowSettings checks and enables menu items by name, so the commands have to be built
    // before it runs.
    BuildCommands();
    ToolBar->resize(ToolBar->sizeHint().width(), ToolBar->height());
    SetHelpContexts();
    helpKey_ = new HelpKey(this, [this](int context) { ShowHelp(context); });
    imageExtensions_ = settings_.LoadImageExtensions();
    settings_.LoadDefaults(&DefRestoreLocation, &DefSplitSize);
    BuildExploreTree(hiddenAccess);
    LoadRecentImages();
    LoadWindowSettings();
    PageControl->setCurrentIndex(0);
    ExploreTree->setCurrentItem(QtTreeView::Item(myPc_->treeNode));
    ExploreTree->expandItem(QtTreeView::Item(myPc_->treeNode));
    // Set only after the trees are filled; until then the delayed selection handlers below do
    // nothing.
    FormReady = true;
    ShowNode(QtTreeView::Item(myPc_->treeNode));
    UpdateCommands();

    // A selection change reaches its handler after the tree's delay (500 ms for the explore
    // tree, 50 ms for the recent one), so that moving through a tree lists only where it stops.
    // It shows the node when the window is ready, no drag runs, the node is not busy listing
    // itself and its tree is the active one.
    for (QTreeWidget* tree : {ExploreTree, RecentImgsTree}) {
        auto* delay = new QTimer(this);
        delay->setObjectName(tree == ExploreTree ? "ExploreChangeDelay" : "RecentChangeDelay");
        delay->setSingleShot(true);
        delay->setInterval(tree == ExploreTree ? 500 : 50);
        // Each selection change restarts the single-shot timer, so a quick run through several
        // nodes ends in one call for the last of them.
        connect(tree, &QTreeWidget::currentItemChanged, delay, [delay] { delay->start(); });
        connect(delay, &QTimer::timeout, this, [this, tree] {
            // The current item is read when the delay ends and not kept from the change, since the
            // node selected then may have been removed in the meantime.
            QTreeWidgetItem* item = tree->currentItem();
            if (!FormReady || Dragging || ActiveTree != tree)
                return;
            if (KovaItem* node = NodeObject(item); node == nullptr || node->busy)
                return;
            ShowNode(item);
            UpdateCommands();
        });
    }
    connect(ExploreTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        KovaItem* node = NodeObject(item);
        // Top-level nodes are skipped because BuildExploreTree fills them; a node already listed
        // is not listed again.
        if (node == nullptr || item->parent() == nullptr || node->listed)
            return;
        const bool listed = node->Expand(false);
        // The mark for children stays if Expand reports true or if child nodes are already there,
        // such as those a restore has added.
        explore_->SetHasChildren(QtTreeView::Node(item), listed || item->childCount() > 0);
    });
    connect(RecentImgsTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (KovaItem* node = NodeObject(item); node != nullptr && !node->listed)
            node->Expand(false);
    });
    connect(ExploreTree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (KovaItem* node = SelectedNodeObject(ExploreTree))
            ShowContentsOf(node, false);
    });
    connect(PageControl, &QTabWidget::currentChanged, this, [this] {
        // A page turned during a drag is only a way to reach a target, so the normal page change
        // handling is left out.
        if (!Dragging)
            PageControlChange();
    });
    connect(ContentsList, &QTreeWidget::itemSelectionChanged, this, [this] {
        QTreeWidgetItem* item = ContentsList->currentItem();
        // The current row can be unselected, for instance after a Ctrl-click on it. The first
        // selected row then stands in, and with no selection the handler gets null.
        if (item == nullptr || !item->isSelected()) {
            const auto selected = ContentsList->selectedItems();
            item = selected.isEmpty() ? nullptr : selected.front();
        }
        ContentsListChange(item);
    });
    connect(ContentsList, &QTreeWidget::itemDoubleClicked, this,
            [this] { ContentsListDblClick(); });
    for (QTreeWidget* widget : {ExploreTree, RecentImgsTree, ContentsList})
        connect(widget, &QWidget::customContextMenuRequested, this, [this, widget](QPoint at) {
            if (widget == ContentsList) {
                // A right click on a row that is already selected keeps a multiple selection for
                // the menu's commands; on another row it selects that row alone. A click on empty
                // space changes nothing.
                if (QTreeWidgetItem* item = ContentsList->itemAt(at); item && !item->isSelected()) {
                    ContentsList->setCurrentItem(item);
                }
            } else if (QTreeWidgetItem* node = widget->itemAt(at)) {
                widget->setCurrentItem(node);
            }
            PopupMenu1Popup();
            // The signal gives the point in viewport coordinates, so it is mapped from the
            // viewport and not from the tree, whose frame would shift the menu.
            PopupMenu1->popup(widget->viewport()->mapToGlobal(at));
        });
    for (DragTree* tree : {exploreTree, recentTree}) {
        tree->onStartDrag = [this, tree] { TreeStartDrag(tree); };
        tree->onEndDrag = [this] { TreeEndDrag(); };
        tree->dragOver = [this, tree](const QPoint& at) { return TreeDragOver(tree, at); };
        tree->drop = [this, tree](const QPoint& at) { TreeDragDrop(tree, at); };
    }
    contentsList->onStartDrag = [this] { ContentsListStartDrag(); };
    contentsList->onEndDrag = [this] { ContentsListEndDrag(); };
    contentsList->dragOver = [this](const QPoint& at) { return ContentsListDragOver(at); };
    contentsList->drop = [this](const QPoint& at) { ContentsListDragDrop(at); };
}

TMainForm::~TMainForm() {
    // A window destroyed without having been closed still has its nodes. They go here, while the
    // tree views, which are members destroyed after this body, still exist.
    if (!saved_)
        DeleteTreeItems();
    // The context is shared, and a newer window may have taken it over; only the window that still
    // holds it may clear it.
    if (KovaNodes().window == this)
        KovaNodes() = KovaNodeContext{};
}

void TMainForm::DeleteTreeItems() {
    // No selection change may reach a node object while the nodes go.
    ExploreTree->blockSignals(true);
    RecentImgsTree->blockSignals(true);
    ContentsList->blockSignals(true);
    // These pointers refer to node objects without owning them, so they are cleared before the
    // objects are deleted.
    CurrentItem = SourceItem = TargetItem = nullptr;
    ClipItems.clear();
    PendingExpandNode = nullptr;
    // Roots first: each destroys the objects below it.
    delete myPc_;
    delete hiddenRoot_;
    delete recentRoot_;
    myPc_ = hiddenRoot_ = recentRoot_ = nullptr;
}

void TMainForm::BuildExploreTree(bool hiddenAccess) {
    myPc_ = new KovaRoot(explore_.get(), list_.get(), "Mi PC");
    KovaNodes().myPcNode = myPc_->treeNode;
    AddHostDrives();
    // Without hidden access the second root is not made, and FindItemByPath passes over its null
    // pointer.
    if (hiddenAccess) {
        hiddenRoot_ = new KovaRoot(explore_.get(), list_.get(), "Particiones ocultas");
        KovaNodes().hiddenRootNode = hiddenRoot_->treeNode;
        AddHiddenPartitions();
    }
}

void TMainForm::LoadRecentImages() {
    // The parent node 0 makes this the top node of the recent tree. Item names are held in code
    // page 1252, so the UTF-8 literal is converted first.
    recentRoot_ = new KovaFolder(recent_.get(), 0, list_.get(),
                                 platform::Utf8ToCp1252("Mis imágenes recientes"), KOVA_FOLDER);
    KovaNodes().recentRootNode = recentRoot_->treeNode;
    // Each stored path is looked up among the images already added, without regard to case, so a
    // repeated entry gives one node. The new object is not kept here; it goes with the root.
    for (const std::string& path : settings_.LoadRecentImages())
        if (FindItemByPath(recent_.get(), path) == nullptr)
            new KovaJTI(recent_.get(), recentRoot_->treeNode, list_.get(), path);
    recent_->SortChildren(recentRoot_->treeNode);
    RecentImgsTree->expandItem(QtTreeView::Item(recentRoot_->treeNode));
    const auto children = recent_->Children(recentRoot_->treeNode);
    RecentImgsTree->setCurrentItem(
        QtTreeView::Item(children.empty() ? recentRoot_->treeNode : children.front()));
}

void TMainForm::LoadWindowSettings() {
    if (!start_.productName.empty())
        setWindowTitle(QString::fromStdString(platform::Cp1252ToUtf8(start_.productName)));
    // Each value is optional: one that is not stored leaves the window as Build made it.
    const WindowLayout layout = settings_.LoadWindowLayout();
    QRect frame = geometry();
    // Moving an edge keeps the size, and setting a size keeps the top left corner, so the four
    // values apply independently. A top of -8 is stored unsigned as 4294967288, and the cast turns
    // it back into -8.
    if (layout.top)
        frame.moveTop(static_cast<int>(*layout.top));
    if (layout.left)
        frame.moveLeft(static_cast<int>(*layout.left));
    if (layout.height)
        frame.setHeight(static_cast<int>(*layout.height));
    if (layout.width)
        frame.setWidth(static_cast<int>(*layout.width));
    setGeometry(frame);
    if (layout.treeWidth)
        LeftPnl->resize(static_cast<int>(*layout.treeWidth), LeftPnl->height());
    if (layout.textLabels) {
        textLabels_ = *layout.textLabels != 0;
        Item("TextLabelsMnuItm")->setChecked(textLabels_);
        ArrangeToolbar();
    }
    if (layout.statusBar) {
        Item("StatusBarMnuItm")->setChecked(*layout.statusBar != 0);
        StatusBar->setVisible(*layout.statusBar != 0);
    }
    if (layout.toolbar) {
        Item("ToolbarMnuItm")->setChecked(*layout.toolbar != 0);
        TopPnl->setVisible(*layout.toolbar != 0);
        // Text labels can be switched only while the tool bar is visible, so the menu item follows
        // its state.
        Item("TextLabelsMnuItm")->setEnabled(*layout.toolbar != 0);
    }
}

// Must run while the menu items and the left panel exist, since their present state is what gets
// stored; closeEvent calls it before it takes the trees down.
void TMainForm::SaveSettings() const {
    WindowLayout layout;
    const QRect frame = geometry();
    layout.top = static_cast<std::uint32_t>(frame.top());
    layout.left = static_cast<std::uint32_t>(frame.left());
    layout.height = static_cast<std::uint32_t>(frame.height());
    layout.width = static_cast<std::uint32_t>(frame.width());
    layout.treeWidth = static_cast<std::uint32_t>(LeftPnl->width());
    layout.textLabels = textLabels_ ? 1 : 0;
    layout.statusBar = Item("StatusBarMnuItm")->isChecked() ? 1 : 0;
    layout.toolbar = Item("ToolbarMnuItm")->isChecked() ? 1 : 0;
    settings_.SaveWindowLayout(layout);
    settings_.SaveDefaults(DefRestoreLocation, DefSplitSize);
}

void TMainForm::ArrangeToolbar() {
    ToolBar->setToolButtonStyle(textLabels_ ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    for (auto& [name, button] : buttons_) {
        // Buttons added as widgets do not follow the tool bar's style.
        button->setToolButtonStyle(ToolBar->toolButtonStyle());
        if (textLabels_) {
            button->setMinimumSize(103, 36);
            button->setMaximumSize(103, 36);
        } else {
            // Equal minimum and maximum sizes fix the button: 23 by 23 with icons alone, 103 by 36
            // with text.
            button->setMinimumSize(23, 23);
            button->setMaximumSize(23, 23);
        }
    }
    const int height = textLabels_ ? 49 : 33;
    TopPnl->setFixedHeight(height);
    // With text the tool bar keeps its present width; with icons alone it is set to 332.
    // ResizeToolbar adjusts it again at the next window resize.
    ToolBar->setGeometry(0, 0, textLabels_ ? ToolBar->width() : 332, height);
    TopPnl->findChild<QLabel*>("JTBanner1")->setVisible(textLabels_);
    TopPnl->findChild<QLabel*>("JTBanner2")->setVisible(!textLabels_);
    PlaceBanners();
}

void TMainForm::PlaceBanners() {
    for (const char* name : {"JTBanner1", "JTBanner2"}) {
        auto* banner = TopPnl->findChild<QLabel*>(name);
        if (banner == nullptr)
            continue;
        // The left edge is the panel's width less the banner's: a panel of 800 and a banner of 120
        // give 680. The hidden banner is placed too, so it is in position when the label mode
        // changes.
        banner->setGeometry(TopPnl->width() - banner->width(), 0, banner->width(),
                            TopPnl->height());
    }
}

void TMainForm::ResizeToolbar() {
    // A resize can arrive before the buttons are built; there is nothing to measure then.
    QToolButton* prop = Button("PropToolBtn");
    if (prop == nullptr)
        return;
    // The width is worked out from two edges, the right end of this button and the left end of the
    // first banner, whose position is kept up to date even while it is hidden.
    const int banner1Left = TopPnl->findChild<QLabel*>("JTBanner1")->x();
    ToolBar->resize(ToolbarWidthAfterResize(prop->geometry().x() + prop->width(), banner1Left),
                    ToolBar->height());
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    ResizeToolbar();
}

// Looks only below the roots that belong to the given tree, testing the root itself before its
// nodes and ignoring case. Gives null when nothing matches.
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
    if (recentRoot_ == nullptr)
        return;
    KovaItem* item = nullptr;
    // The comparison uses the item's name, not its path, unlike the check in LoadRecentImages, and
    // ignores case.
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
    // An image already listed is selected and not added again. The selection also starts the
    // recent tree's delay, which shows the image if that tree is then the active one.
    RecentImgsTree->setCurrentItem(QtTreeView::Item(item->treeNode));
}

bool TMainForm::RecentPageActive() const {
    return PageControl->currentWidget() == RecentImgsTree;
}

bool TMainForm::RecentTreeHasFocus() const {
    return RecentImgsTree->hasFocus();
}

void TMainForm::FocusContents() {
    ContentsList->setFocus();
}

std::vector<std::string> TMainForm::RecentImages() const {
    std::vector<std::string> out;
    if (recentRoot_ == nullptr)
        return out;
    for (KovaTreeNode node : recent_->Children(recentRoot_->treeNode))
        if (KovaItem* item = recent_->Data(node))
            out.push_back(item->path);
    return out;
}

void TMainForm::SaveRecentImages() const {
    // After close the tree is gone and the list stored then stands.
    if (recentRoot_ == nullptr)
        return;
    settings_.SaveRecentImages(RecentImages());
}

void TMainForm::SaveImageExtensions() {
    settings_.SaveImageExtensions(imageExtensions_);
}

std::string TMainForm::GetImageFilter() const {
    // The leading colons are needed: without them the member of the same name would hide the free
    // function.
    return ::GetImageFilter(imageExtensions_, start_.productShortName);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!activated_) {
        // Set before the call, so a further show event, even one raised during activation, does
        // not run it again.
        activated_ = true;
        FormActivate();
    }
}

void TMainForm::FormActivate() {
    TreeDescrPanel->setText(QString::fromUtf8(kExploreCaption));
    // The buttons' own width: the width the tool bar was stretched to would keep the window from
    // ever being made narrower than it opened.
    setMinimumWidth(std::max(500, ToolBar->sizeHint().width() + 120));
    if (!CommandLineImage.empty())
        OpenCommandLineImage(CommandLineImage);
    // Comes last because opening an image above can make the recent tree the active one, and the
    // focus should follow it.
    ActiveTree->setFocus();
}

void TMainForm::OpenCommandLineImage(const std::string& path) {
    if (path.empty() || !fsxExists(path.c_str()))
        return;
    // Also makes the image the recent tree's current item, which the code below relies on.
    AddRecentImage(path);
    // The page without its change handling: the recent tree's selection shows the image.
    const bool blocked = PageControl->blockSignals(true);
    PageControl->setCurrentWidget(RecentImgsTree);
    PageControl->blockSignals(blocked);
    // With the page's signals blocked its change handler does not run, so the active tree and the
    // caption are set by hand.
    ActiveTree = RecentImgsTree;
    TreeDescrPanel->setText(QString::fromUtf8(" Imágenes recientes"));
    if (QTreeWidgetItem* current = RecentImgsTree->currentItem()) {
        if (KovaItem* image = NodeObject(current); image != nullptr && !image->listed)
            image->Expand(false);
        ShowNode(current);
    }
    UpdateCommands();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Saving comes first because the recent images are read from the tree, which is deleted
    // further down. The flag keeps a second close from repeating this and the destructor from
    // deleting the nodes again.
    if (!saved_) {
        saved_ = true;
        SaveRecentImages();
        SaveSettings();
        ClipItems.clear();
        if (extenderRegistered_)
            UnregisterHiddenPartitionExtender();
        extenderRegistered_ = false;
        if (Engine != nullptr)
            Engine->Stop();
        // A selection delay still pending could otherwise fire once the nodes are gone. The names
        // must match those given in Build.
        for (const char* name : {"TabChangeTimer", "ExpandNodeTimer", "TreeScrollTimer",
                                 "ExploreChangeDelay", "RecentChangeDelay"})
            if (auto* timer = findChild<QTimer*>(name))
                timer->stop();
        DeleteTreeItems();
        EmptyTempFolder();
    }
    event->accept();
}

void TMainForm::EmptyTempFolder() const {
    const std::string folder = StripTrailingBackslash(ViewTempFolder());
    if (folder.empty())
        return;
    if (!fsxExists(folder.c_str()))
        return;
    char name[512];
    std::uint32_t attributes = 0;
    FILETIME time{};
    std::uint64_t size = 0;
    FILEITERATOR* it =
        fsxFindFirst((folder + "\\").c_str(), name, sizeof name, &attributes, &time, &size);
    if (it == nullptr)
        return;
    // The names are collected first and the files deleted after the iterator is released, so
    // deleting does not disturb the listing.
    std::vector<std::string> files;
    // fsxFindFirst has already delivered the first entry, so the body runs before Next is asked.
    // At 100000 files the listing stops, and the rest stay in the folder.
    do {
        // Guarantees an end to the text within the buffer, even if a name fills it completely.
        name[sizeof name - 1] = '\0';
        // Entries with bit 0x10 set are passed over, so they are neither deleted nor entered.
        if ((attributes & 0x10) == 0)
            files.push_back(folder + "\\" + name);
    } while (files.size() < 100000 && it->Next(name, sizeof name, &attributes, &time, &size));
    it->Release();
    for (const std::string& file : files) {
        // Replaces the attributes as a whole before the delete, so a read-only mark does not stand
        // in its way.
        fsxSetAttributes(file.c_str(), 0x20);
        fsxDelete(file.c_str());
    }
    // The folder is the program's own; it goes once it is empty.
    fsxRemoveDirectory(folder.c_str());
}

std::vector<KovaItem*> TMainForm::SelectedItems() const {
    std::vector<KovaItem*> out;
    // Going by rows returns the items in the order shown, whatever order they were selected in; a
    // row without an object is left out.
    for (int row = 0; row < ContentsList->topLevelItemCount(); ++row)
        if (ContentsList->topLevelItem(row)->isSelected())
            if (KovaItem* item = list_->RowData(row))
                out.push_back(item);
    return out;
}

// Any tree other than the recent one counts as the explore tree, so rows of the contents list must
// go through ListObject and not NodeObject.
KovaTreeView* TMainForm::ViewOf(const QTreeWidget* tree) const {
    return tree == RecentImgsTree ? recent_.get() : explore_.get();
}

KovaItem* TMainForm::NodeObject(QTreeWidgetItem* node) const {
    if (node == nullptr)
        return nullptr;
    return ViewOf(node->treeWidget())->Data(QtTreeView::Node(node));
}

KovaItem* TMainForm::ListObject(QTreeWidgetItem* item) const {
    if (item == nullptr)
        return nullptr;
    // Row objects are found by position, so the list view's data must stay in step with the rows.
    // An item that is not in the list has the index -1 and gives null.
    const int row = ContentsList->indexOfTopLevelItem(item);
    return row < 0 ? nullptr : list_->RowData(row);
}

KovaItem* TMainForm::SelectedNodeObject(QTreeWidget* tree) const {
    return NodeObject(tree->currentItem());
}

int TMainForm::CompareNodes(QTreeWidgetItem* a, QTreeWidgetItem* b) const {
    KovaItem* x = NodeObject(a);
    KovaItem* y = NodeObject(b);
    // A node without an object compares as equal, so it has no order of its own. The texts below
    // are converted back to code page 1252, the encoding used for item names.
    if (x == nullptr || y == nullptr)
        return 0;
    return TreeCompare(x->kind, platform::Utf8ToCp1252(a->text(0).toStdString()), y->kind,
                       platform::Utf8ToCp1252(b->text(0).toStdString()));
}

void TMainForm::SortContents() {
    KovaItem* shown = SelectedNodeObject(ActiveTree);
    // Sorts only when the node shown is of a kind from KOVA_IMAGE to KOVA_PARTITION_FOLDER. The
    // test relies on the order of the enumerators, so a kind added between them is sorted as well.
    if (shown == nullptr || shown->kind < KOVA_IMAGE || shown->kind > KOVA_PARTITION_FOLDER)
        return;
    SortItems(ContentsList, nullptr, [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        KovaItem* x = ListObject(a);
        KovaItem* y = ListObject(b);
        // An item taken out of the list during the sort would have no row and so compare as equal;
        // the comparison needs both rows in place.
        if (x == nullptr || y == nullptr)
            return 0;
        return ContentsCompare(x->kind, platform::Utf8ToCp1252(a->text(0).toStdString()), y->kind,
                               platform::Utf8ToCp1252(b->text(0).toStdString()));
    });
}
