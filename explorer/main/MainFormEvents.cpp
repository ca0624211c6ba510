// The main window's reactions to the user in its trees, its contents list and its page control:
// the page change, keys and clicks, drag and drop and its three timers.

#include "engine/support/FileSysExtender.h"
#include "explorer/main/TMainForm.h"
#include "explorer/main/WindowMessage.h"
#include "explorer/nodes/KovaItem.h"
#include "frontend/forms/TWaitCursor.h"
#include "platform/Cp1252.h"
#include "platform/gui/Prompter.h"

#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <strings.h>

namespace {

// The node after `node` in tree order over all levels, expanded or not.
QTreeWidgetItem* NextNode(QTreeWidgetItem* node) {
    // Children come before siblings, so repeated calls visit a whole subtree before leaving it.
    if (node->childCount() > 0)
        return node->child(0);
    // A node without children hands over to its next sibling, or to the next sibling of the
    // nearest ancestor that has one. A top-level node has no parent item, so its index and count
    // come from the tree widget. Null means that node was the last one in the tree.
    for (QTreeWidgetItem* at = node; at != nullptr; at = at->parent()) {
        QTreeWidgetItem* parent = at->parent();
        QTreeWidget* tree = at->treeWidget();
        const int index =
            parent != nullptr ? parent->indexOfChild(at) : tree->indexOfTopLevelItem(at);
        const int count = parent != nullptr ? parent->childCount() : tree->topLevelItemCount();
        if (index + 1 < count)
            return parent != nullptr ? parent->child(index + 1) : tree->topLevelItem(index + 1);
    }
    return nullptr;
}

// The drop-target highlight of a tree during a drag: the node under the pointer.
QTreeWidgetItem* DropTarget(QTreeWidget* tree) {
    // The highlight lives in a dynamic property of the tree widget as a pointer turned into an
    // integer, so each tree has its own. A property that was not set converts to 0, which reads as
    // no target.
    return tree->property("dropTarget").value<quintptr>() != 0
               ? reinterpret_cast<QTreeWidgetItem*>(tree->property("dropTarget").value<quintptr>())
               : nullptr;
}

void SetDropTarget(QTreeWidget* tree, QTreeWidgetItem* node) {
    tree->setProperty("dropTarget", QVariant::fromValue(reinterpret_cast<quintptr>(node)));
}

} // namespace

// Writes the caption from CurrentItem, so call it after CurrentItem has been updated. Item paths
// are held in Cp1252, while the literals here are UTF-8, hence the conversion before they are
// joined. On the recent page the caption speaks of contents for every kind.
void TMainForm::SetContentsCaption() {
    if (CurrentItem == nullptr)
        return;
    const std::string path = platform::Cp1252ToUtf8(CurrentItem->path);
    const std::string text = CurrentItem->kind < KOVA_IMAGE && !RecentPageActive()
                                 ? " Carpetas/Imágenes para '" + path + "'"
                                 : " Contenido de '" + path + "'";
    ListDescrPanel->setText(QString::fromStdString(text));
}

void TMainForm::ShowContentsOf(KovaItem* item, bool focus) {
    // Refilling the list changes its rows and current row. With signals blocked, those changes do
    // not reach handlers such as ContentsListChange, which would overwrite CurrentItem halfway.
    // The earlier blocking state is put back, so a caller that had already blocked the list keeps
    // it blocked.
    const bool blocked = ContentsList->blockSignals(true);
    item->ShowContents(focus);
    ContentsList->blockSignals(blocked);
    CurrentItem = item;
}

// Makes the node's object both current and target, then fills the contents list from it. A node
// without an object leaves CurrentItem null and the list and caption as they were.
void TMainForm::ShowNode(QTreeWidgetItem* node) {
    CurrentItem = NodeObject(node);
    if (CurrentItem == nullptr)
        return;
    TWaitCursor wait;
    TargetItem = CurrentItem;
    ShowContentsOf(CurrentItem, !ActiveTree->hasFocus());
    SetContentsCaption();
}

// Brings ActiveTree, the description, the contents list and the commands in line with the page now
// in front. Code that switches pages with signals blocked has to call this itself or set
// ActiveTree by hand, as TreeEndDrag and TabChangeTimerTimer do.
void TMainForm::PageControlChange() {
    if (PageControl->currentWidget() == ExploreTree) {
        ActiveTree = ExploreTree;
        TreeDescrPanel->setText(QString::fromUtf8(" Ubicar carpetas/imágenes"));
        KovaItem* node = SelectedNodeObject(ExploreTree);
        if (node == nullptr)
            return;
        CurrentItem = node;
        RefreshExecute();
        // CurrentItem is read again here instead of the local node, so what is shown is the item
        // RefreshExecute left current, and nothing is shown if it left none.
        if (CurrentItem != nullptr)
            ShowContentsOf(CurrentItem, false);
    } else {
        ActiveTree = RecentImgsTree;
        TreeDescrPanel->setText(QString::fromUtf8(" Imágenes recientes"));
        list_->Clear();
        RecentImgsTree->setFocus();
        // Each round tests the selected recent image and ends the loop unless the user agrees to
        // remove a missing one. With three entries whose first two files are gone, two Yes answers
        // delete them in rounds 0 and 1, and round 2 stops at the third. The bound keeps the loop
        // finite whatever the tree does.
        for (int round = 0; round < 100000; ++round) {
            if (RecentImgsTree->currentItem() == nullptr) {
                if (RecentImgsTree->topLevelItemCount() == 0)
                    return;
                RecentImgsTree->setCurrentItem(RecentImgsTree->topLevelItem(0));
            }
            KovaItem* item = SelectedNodeObject(RecentImgsTree);
            if (item == nullptr)
                return;
            CurrentItem = item;
            // Three cases end the search with this item: its check has been switched off, it is
            // not an image, or its file exists. The node's text serves as the file path and goes
            // back to Cp1252 for fsxExists.
            if (!item->checkExists || item->kind != KOVA_IMAGE ||
                fsxExists(
                    platform::Utf8ToCp1252(RecentImgsTree->currentItem()->text(0).toStdString())
                        .c_str()))
                break;
            const int answer = WindowMessage(
                this,
                "El archivo de imagen seleccionado ya no existe. ¿Desea eliminarlo de la lista?",
                "No se encontró el archivo",
                platform::gui::MB_YESNO | platform::gui::MB_ICONQUESTION);
            if (answer != platform::gui::IDYES) {
                // After a No the entry stays and its check is switched off, so coming back to this
                // page does not ask about the same item again.
                item->checkExists = false;
                break;
            }
            DeleteNodeObject(item);
            if (RecentImgsTree->topLevelItemCount() > 0)
                RecentImgsTree->setCurrentItem(RecentImgsTree->topLevelItem(0));
        }
        if (CurrentItem != nullptr)
            ShowContentsOf(CurrentItem, false);
    }
    SetContentsCaption();
    UpdateCommands();
}

// Ignored during a drag, so that rows passed on the way do not replace CurrentItem. It is also
// ignored while nothing is selected, since the list can have a current row without a selection. A
// null item keeps CurrentItem but still makes it the target.
void TMainForm::ContentsListChange(QTreeWidgetItem* item) {
    if (ContentsList->selectedItems().isEmpty() || Dragging)
        return;
    if (item != nullptr)
        CurrentItem = ListObject(item);
    if (CurrentItem != nullptr) {
        TargetItem = CurrentItem;
        UpdateCommands();
    }
}

// Opens a file of a partition in the viewer; for other rows it finds the tree node with the same
// caption and selects it. Rows and nodes are matched by text alone, ignoring case.
void TMainForm::ContentsListDblClick() {
    const auto selected = ContentsList->selectedItems();
    if (selected.isEmpty())
        return;
    KovaItem* first = nullptr;
    // Walks the rows from top to bottom because selectedItems promises no such order; the topmost
    // selected row decides whether this is a file to view.
    for (int row = 0; row < ContentsList->topLevelItemCount() && first == nullptr; ++row)
        if (ContentsList->topLevelItem(row)->isSelected())
            first = list_->RowData(row);
    if (first != nullptr && first->kind == KOVA_PARTITION_FILE) {
        ViewPrtFileExecute();
        return;
    }
    // The current row is preferred when it is part of the selection; otherwise the first entry of
    // the selection gives the caption to look for.
    QTreeWidgetItem* row =
        ContentsList->currentItem() != nullptr && ContentsList->currentItem()->isSelected()
            ? ContentsList->currentItem()
            : selected.front();
    const std::string caption = row->text(0).toStdString();
    QTreeWidgetItem* from = ActiveTree->currentItem();
    if (from == nullptr || from->childCount() == 0)
        return;
    // From the first child of the selected node to the end of the tree.
    for (QTreeWidgetItem* node = from->child(0); node != nullptr; node = NextNode(node))
        if (strcasecmp(node->text(0).toStdString().c_str(), caption.c_str()) == 0) {
            node->setExpanded(true);
            ActiveTree->setCurrentItem(node);
            return;
        }
}

void TMainForm::ContentsListKeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        ContentsListDblClick();
    else if (key == Qt::Key_Backspace)
        UpOneLevelExecute();
}

// Handles events of several watched widgets in one place. Returning true ends the event here;
// falling through to the base class lets the widget still handle it, which the focus and mouse
// branches rely on.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TopPnl && event->type() == QEvent::Resize) {
        PlaceBanners();
        // Shown again after the window changed its width while it was hidden.
        const auto* resize = static_cast<QResizeEvent*>(event);
        // A change of height alone moves the banners but leaves the toolbar layout untouched.
        if (resize->oldSize().width() != resize->size().width())
            ResizeToolbar();
    }
    // Events may come while the window is still being built.
    if (ContentsList == nullptr || StatusBar == nullptr || TreeScrollTimer == nullptr)
        return QMainWindow::eventFilter(watched, event);
    if (watched == ContentsList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // These keys are consumed after handling, so the list widget does not also act on them.
        // Other keys pass on to it for normal navigation.
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Backspace) {
            ContentsListKeyDown(key);
            return true;
        }
    }
    if (watched == ContentsList && event->type() == QEvent::FocusIn) {
        // Gives the keyboard a starting row without selecting it: NoUpdate moves only the current
        // index. ContentsListChange ignores such a change because the selection is still empty.
        if (ContentsList->topLevelItemCount() > 0 && ContentsList->selectedItems().isEmpty())
            ContentsList->setCurrentItem(ContentsList->topLevelItem(0), 0,
                                         QItemSelectionModel::NoUpdate);
        UpdateCommands();
    }
    if (watched == ContentsList && event->type() == QEvent::FocusOut)
        UpdateCommands();
    // An item view receives its mouse events on the viewport, not on the widget itself, so the
    // viewport has to be compared here.
    if (watched == ContentsList->viewport() && event->type() == QEvent::MouseButtonRelease)
        UpdateCommands();
    if (watched == PageControl->tabBar() &&
        (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types. A drag
        // from another application has a null source and is refused.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->source() != nullptr && PageControlDragOver(drag->position().toPoint().x()))
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    if (watched == StatusBar &&
        (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        // Over the status bar the pointer has left the tree, so scrolling that began near the
        // tree's lower edge must end.
        TreeScrollTimer->stop();
        event->ignore();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Records what the rest of the drag depends on: Dragging silences ContentsListChange, ClipItems
// holds the single source that CopyToImgExecute will take, and DragStartPage is the page to return
// to when the drag ends.
void TMainForm::TreeStartDrag(QTreeWidget* tree) {
    Dragging = true;
    CurrentItem = SelectedNodeObject(ActiveTree != nullptr ? ActiveTree : tree);
    DragStartPage = PageControl->currentIndex();
    ClipItems.clear();
    if (CurrentItem != nullptr)
        ClipItems.push_back(CurrentItem);
}

void TMainForm::ContentsListStartDrag() {
    Dragging = true;
    // A drag from the list carries the whole selection, where one from a tree carries a single
    // item.
    ClipItems = SelectedItems();
    DragStartPage = PageControl->currentIndex();
}

QTreeWidgetItem* TMainForm::ItemAtPosition(QTreeWidget* tree, const QPoint& position) const {
    return tree->itemAt(position);
}

// Runs for each move over a tree: it updates the highlight, edge scrolling and delayed expansion,
// then decides whether a drop is allowed. SourceItem and TargetItem are set on the way and reused
// by the other drag handlers.
bool TMainForm::TreeDragOver(QTreeWidget* tree, const QPoint& position) {
    // Each move cancels the pending expansion and an accepted one starts it afresh, so a node
    // opens only after the pointer has rested on it for the timer's interval.
    ExpandNodeTimer->stop();
    PendingExpandNode = nullptr;
    QTreeWidgetItem* under = ItemAtPosition(tree, position);
    SetDropTarget(tree, under);
    const QRect area = tree->viewport()->rect();
    if (!area.contains(position)) {
        // Bands of 20 pixels at the top and bottom edges scroll the tree. In a viewport 300 high,
        // y from 0 to 19 scrolls up and y from 281 scrolls down, the latter only if a visible node
        // follows the one under the pointer.
        TreeScrollTimer->stop();
    } else if (position.y() < 20) {
        ScrollUp = true;
        TreeScrollTimer->start();
    } else if (position.y() > area.height() - 20 && under != nullptr &&
               tree->itemBelow(under) != nullptr) {
        ScrollUp = false;
        TreeScrollTimer->start();
    } else {
        TreeScrollTimer->stop();
    }
    bool accept = false;
    // Keyboard focus tells where the drag began: the list gives its first selected item, a tree
    // gives the CurrentItem stored by TreeStartDrag. If neither yields an item, the previous
    // SourceItem stays.
    if (ContentsList->hasFocus()) {
        const auto selected = SelectedItems();
        if (!selected.empty())
            SourceItem = selected.front();
    } else if (ActiveTree->currentItem() != nullptr) {
        SourceItem = CurrentItem;
    }
    if (SourceItem == nullptr)
        return false;
    if (SourceItem->kind >= KOVA_IMAGE && under != nullptr) {
        TargetItem = NodeObject(under);
        if (TargetItem == nullptr)
            return false;
        // TreeAcceptsDrop receives plain values instead of nodes. For a partition the source image
        // path is that of the parent node's object; it stays empty when there is no such parent.
        DropCase d;
        d.sourceKind = SourceItem->kind;
        if (SourceItem->kind == KOVA_IMAGE)
            d.sourceImagePath = SourceItem->path;
        else if (SourceItem->kind == KOVA_PARTITION && SourceItem->OwnsTreeNode() &&
                 QtTreeView::Item(SourceItem->treeNode)->parent() != nullptr)
            if (KovaItem* image = NodeObject(QtTreeView::Item(SourceItem->treeNode)->parent()))
                d.sourceImagePath = image->path;
        d.targetKind = TargetItem->kind;
        d.targetPath = TargetItem->path;
        const KovaTreeNode node = QtTreeView::Node(under);
        d.targetIsRoot = node == KovaNodes().myPcNode || node == KovaNodes().recentRootNode ||
                         (KovaNodes().hiddenRootNode != 0 && node == KovaNodes().hiddenRootNode);
        accept = TreeAcceptsDrop(d);
        // Only a collapsed node that accepts the drop is queued. ExpandNodeTimerTimer later checks
        // it against TargetItem, which was set from this same node above.
        if (accept && !under->isExpanded()) {
            PendingExpandNode = under;
            ExpandNodeTimer->start();
        } else if (!accept) {
            ExpandNodeTimer->stop();
            PendingExpandNode = nullptr;
        }
    }
    tree->viewport()->update();
    return accept;
}

bool TMainForm::ContentsListDragOver(const QPoint& position) {
    TreeScrollTimer->stop();
    KovaItem* source = nullptr;
    if (ContentsList->hasFocus()) {
        const auto selected = SelectedItems();
        source = selected.empty() ? nullptr : selected.front();
    } else {
        source = SelectedNodeObject(ActiveTree);
    }
    // An empty selection does not erase SourceItem, so the source found by an earlier move remains
    // valid for this check.
    if (source != nullptr)
        SourceItem = source;
    QTreeWidgetItem* under = ContentsList->itemAt(position);
    if (SourceItem == nullptr || under == nullptr)
        return false;
    TargetItem = ListObject(under);
    return TargetItem != nullptr && ListAcceptsDrop(SourceItem->kind, TargetItem->kind);
}

// Lets a drag begun on the recent page reach the explorer page by resting on its tab. On the
// explorer page the request is refused, so there is no switch the other way.
bool TMainForm::PageControlDragOver(int x) {
    if (!RecentPageActive())
        return false;
    const int pageWidth = ExploreTree->width();
    // The lower limit of 1 prevents a division by zero when the page control has no width.
    const int client = std::max(1, PageControl->contentsRect().width());
    // With a tree 300 wide in a client area of 300, the limit is 100 - 30 = 70: x = 50 starts the
    // timer, x = 80 stops it.
    if (x < pageWidth * 100 / client - 30) {
        TabChangeTimer->start();
        TabSwitchPending = true;
        return true;
    }
    TabChangeTimer->stop();
    return false;
}

void TMainForm::TreeDragDrop(QTreeWidget* tree, const QPoint& position) {
    ExpandNodeTimer->stop();
    // The target is taken again from the drop position, since the last move may have left
    // TargetItem on another node. The highlight is cleared before DropItemExecute runs.
    QTreeWidgetItem* under = ItemAtPosition(tree, position);
    SetDropTarget(tree, nullptr);
    if (under == nullptr || CurrentItem == nullptr)
        return;
    TargetItem = NodeObject(under);
    if (TargetItem != nullptr)
        DropItemExecute();
}

void TMainForm::ContentsListDragDrop(const QPoint& position) {
    ExpandNodeTimer->stop();
    QTreeWidgetItem* under = ContentsList->itemAt(position);
    if (under == nullptr)
        return;
    TargetItem = ListObject(under);
    if (TargetItem != nullptr)
        DropItemExecute();
}

// Undoes the state of the drag and goes back to the page it began on. ShowRecentPage overwrites
// DragStartPage, so after a copy the return leads to the recent page instead.
void TMainForm::TreeEndDrag() {
    ExpandNodeTimer->stop();
    TreeScrollTimer->stop();
    Dragging = false;
    SetDropTarget(ExploreTree, nullptr);
    SetDropTarget(RecentImgsTree, nullptr);
    if (DragStartPage >= 0 && DragStartPage != PageControl->currentIndex()) {
        // With signals blocked, the switch does not trigger the page handler by itself; the direct
        // call below runs it exactly once.
        const bool blocked = PageControl->blockSignals(true);
        PageControl->setCurrentIndex(DragStartPage);
        PageControl->blockSignals(blocked);
        PageControlChange();
    }
    if (KovaItem* item = SelectedNodeObject(ActiveTree)) {
        SourceItem = item;
        ShowContentsOf(item, false);
    }
}

void TMainForm::ContentsListEndDrag() {
    TreeScrollTimer->stop();
    Dragging = false;
    // Returns to the starting page without PageControlChange, so the contents list is not refilled
    // and keeps its rows. ActiveTree must therefore be set here; page index 0 is the explorer
    // tree.
    if (DragStartPage >= 0) {
        const bool blocked = PageControl->blockSignals(true);
        PageControl->setCurrentIndex(DragStartPage);
        PageControl->blockSignals(blocked);
        ActiveTree = DragStartPage == 0 ? ExploreTree : RecentImgsTree;
    }
}

void TMainForm::TabChangeTimerTimer() {
    if (!TabSwitchPending)
        return;
    // Switches in the middle of a drag. PageControlChange would refresh the tree and replace
    // CurrentItem, the item being dragged, so signals are blocked and only ActiveTree is changed.
    const bool blocked = PageControl->blockSignals(true);
    PageControl->setCurrentWidget(ExploreTree);
    PageControl->blockSignals(blocked);
    ActiveTree = ExploreTree;
    TabSwitchPending = false;
    TabChangeTimer->stop();
}

void TMainForm::ExpandNodeTimerTimer() {
    // The node is opened only if it still belongs to TargetItem; a target that has moved on in the
    // meantime makes this tick do nothing.
    if (PendingExpandNode != nullptr && TargetItem != nullptr && TargetItem->OwnsTreeNode() &&
        QtTreeView::Item(TargetItem->treeNode) == PendingExpandNode) {
        ActiveTree->setUpdatesEnabled(false);
        PendingExpandNode->setExpanded(true);
        ActiveTree->setUpdatesEnabled(true);
        ActiveTree->viewport()->update();
        ExpandNodeTimer->stop();
        PendingExpandNode = nullptr;
    }
}

void TMainForm::TreeScrollTimerTimer() {
    // Scrolling moves over the nodes in view: a collapsed folder is not opened for it.
    QTreeWidget* tree = ActiveTree;
    QTreeWidgetItem* top = tree->itemAt(0, 0);
    QTreeWidgetItem* target = DropTarget(tree);
    // Scrolling up ends when the first top-level node is at the top. Scrolling down ends when the
    // highlighted node has no visible node below it, or when no node is highlighted.
    if (top == nullptr || (ScrollUp && top == tree->topLevelItem(0)) ||
        (!ScrollUp && (target == nullptr || tree->itemBelow(target) == nullptr))) {
        TreeScrollTimer->stop();
        return;
    }
    QTreeWidgetItem* next = ScrollUp ? tree->itemAbove(top) : tree->itemBelow(top);
    if (next == nullptr)
        return;
    tree->scrollToItem(next, QAbstractItemView::PositionAtTop);
    // The highlight moves one row along with the view, so it stays under a pointer that is not
    // moving. With row 5 on top and row 18 highlighted, a step down puts row 6 on top and
    // highlights row 19.
    if (target != nullptr) {
        QTreeWidgetItem* moved = ScrollUp ? tree->itemAbove(target) : tree->itemBelow(target);
        if (moved != nullptr)
            SetDropTarget(tree, moved);
    }
}
