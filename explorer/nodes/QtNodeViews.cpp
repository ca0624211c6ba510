// QtNodeViews.cpp --- the tree and the contents list over Qt widgets.

#include "explorer/nodes/QtNodeViews.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>

namespace {

// Values kept on an item's column 0 beside its visible text. The tree uses the two image roles,
// the list the next-column role, and both the data role.
constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelectedImageRole = Qt::UserRole + 2;
// On a list row: the column its next sub-item goes to.
constexpr int kNextColumnRole = Qt::UserRole + 3;

// The object's address is stored as a number. A null item gives null, which RowData relies on for
// rows outside the list.
KovaItem* DataOf(const QTreeWidgetItem* item) {
    return item != nullptr ? reinterpret_cast<KovaItem*>(item->data(0, kDataRole).value<quintptr>())
                           : nullptr;
}

// A missing image set or an index outside it, such as -1, gives an empty icon.
QIcon IconAt(const std::vector<QIcon>* images, int index) {
    if (images == nullptr || index < 0 || index >= static_cast<int>(images->size()))
        return {};
    return (*images)[static_cast<std::size_t>(index)];
}

} // namespace

// The view keeps the pointer to the icons, and the handler below keeps a pointer to the view, so
// both must last as long as the widget can change its current item.
QtTreeView::QtTreeView(QTreeWidget* widget, const std::vector<QIcon>* images)
    : widget_(widget), images_(images) {
    // The selected image follows the selection.
    QObject::connect(
        widget_, &QTreeWidget::currentItemChanged, widget_,
        [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
            // Either item can be null: there is no previous one at the first selection and no new
            // one when the selection is lost.
            if (before != nullptr)
                before->setIcon(0, IconAt(images_, before->data(0, kImageRole).toInt()));
            if (now != nullptr)
                now->setIcon(0, IconAt(images_, now->data(0, kSelectedImageRole).toInt()));
        });
}

// A node handle is the item's address, and 0 is the null pointer. A handle is good only until its
// item is deleted, and nothing here can detect one that is out of date.
QTreeWidgetItem* QtTreeView::Item(KovaTreeNode node) {
    return reinterpret_cast<QTreeWidgetItem*>(static_cast<quintptr>(node));
}

KovaTreeNode QtTreeView::Node(QTreeWidgetItem* item) {
    return static_cast<KovaTreeNode>(reinterpret_cast<quintptr>(item));
}

// The item's constructor puts it at the end of its parent, or of the top level. Until SetImages is
// called its image roles read as 0, the empty icon.
KovaTreeNode QtTreeView::AddChild(KovaTreeNode parent, const QString& text, KovaItem* data) {
    auto* item = parent != 0 ? new QTreeWidgetItem(Item(parent)) : new QTreeWidgetItem(widget_);
    item->setText(0, text);
    item->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
    return Node(item);
}

void QtTreeView::Delete(KovaTreeNode node) {
    // Qt's item destructor takes the item out of the tree and deletes its children too, so their
    // handles end with it. The node objects stored as data are not touched.
    delete Item(node);
}

QString QtTreeView::Text(KovaTreeNode node) const {
    return node != 0 ? Item(node)->text(0) : QString();
}

KovaItem* QtTreeView::Data(KovaTreeNode node) const {
    return node != 0 ? DataOf(Item(node)) : nullptr;
}

std::vector<KovaTreeNode> QtTreeView::Children(KovaTreeNode node) const {
    std::vector<KovaTreeNode> out;
    if (node == 0) {
        for (int i = 0; i < widget_->topLevelItemCount(); ++i)
            out.push_back(Node(widget_->topLevelItem(i)));
        return out;
    }
    QTreeWidgetItem* item = Item(node);
    for (int i = 0; i < item->childCount(); ++i)
        out.push_back(Node(item->child(i)));
    return out;
}

void QtTreeView::SetHasChildren(KovaTreeNode node, bool hasChildren) {
    // "No children" only hides the arrow of a childless node: with DontShowIndicator the view
    // treats the node as a leaf and never draws children added to it later.
    Item(node)->setChildIndicatorPolicy(hasChildren
                                            ? QTreeWidgetItem::ShowIndicator
                                            : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Both indexes are stored for the selection handler, and the fitting one is shown at once, since
// the handler runs only when the current item changes.
void QtTreeView::SetImages(KovaTreeNode node, int image, int selectedImage) {
    QTreeWidgetItem* item = Item(node);
    item->setData(0, kImageRole, image);
    item->setData(0, kSelectedImageRole, selectedImage);
    item->setIcon(0, IconAt(images_, widget_->currentItem() == item ? selectedImage : image));
}

// Sorts one level, the children of `parent` or the top level when it is null, by taking the items
// out and putting them back in the new order. The items themselves survive, so handles, data and
// subtrees stay as they were.
void SortItems(QTreeWidget* widget, QTreeWidgetItem* parent, const KovaCompare& compare) {
    QTreeWidgetItem* current = widget->currentItem();
    // Taking out the current item would make the widget report a new one, and the image handler
    // would swap icons in the middle of the sort.
    const bool blocked = widget->blockSignals(true);
    // Taking items out collapses them; their state is put back once they are in again.
    std::vector<QTreeWidgetItem*> expanded;
    // A std::function is used because the lambda calls itself. An item is noted before its
    // children, and the walk ends when the depth passes 64.
    std::function<void(QTreeWidgetItem*, int)> note = [&](QTreeWidgetItem* item, int depth) {
        if (!item->isExpanded() || depth > 64)
            return;
        expanded.push_back(item);
        for (int i = 0; i < item->childCount(); ++i)
            note(item->child(i), depth + 1);
    };
    const int count = parent != nullptr ? parent->childCount() : widget->topLevelItemCount();
    for (int i = 0; i < count; ++i)
        note(parent != nullptr ? parent->child(i) : widget->topLevelItem(i), 0);
    // The order is found while the items are still in place, where the compare can see them.
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < count; ++i)
        items.push_back(parent != nullptr ? parent->child(i) : widget->topLevelItem(i));
    // The compare gives a number, and below 0 means the first item goes first. Equal items keep
    // their order.
    std::stable_sort(items.begin(), items.end(),
                     [&](QTreeWidgetItem* a, QTreeWidgetItem* b) { return compare(a, b) < 0; });
    // Both ways of taking items out leave them undeleted; until they are added again, only `items`
    // holds them.
    if (parent != nullptr)
        parent->takeChildren();
    else
        while (widget->topLevelItemCount() > 0)
            widget->takeTopLevelItem(0);
    if (parent != nullptr)
        parent->addChildren(items);
    else
        widget->addTopLevelItems(items);
    for (QTreeWidgetItem* item : expanded)
        item->setExpanded(true);
    // Set while signals are still blocked: the same item is current as before, so its icon already
    // fits.
    if (current != nullptr)
        widget->setCurrentItem(current);
    // Puts back the earlier state instead of simply unblocking, so that a caller's own block stays
    // in force.
    widget->blockSignals(blocked);
}

// A compare function, when set, decides the order; otherwise Qt sorts by the text of column 0.
void QtTreeView::SortChildren(KovaTreeNode node) {
    if (compare_) {
        SortItems(widget_, node == 0 ? nullptr : Item(node), compare_);
        return;
    }
    if (node == 0)
        widget_->sortItems(0, Qt::AscendingOrder);
    else
        Item(node)->sortChildren(0, Qt::AscendingOrder);
}

QtListView::QtListView(QTreeWidget* widget, const std::vector<QIcon>* images)
    : widget_(widget), images_(images) {
    widget_->setRootIsDecorated(false);
    // The widget starts without columns, and AddColumn and DeleteColumn then change its count
    // together with alignments_.
    widget_->setColumnCount(0);
}

void QtListView::BeginUpdate() {
    // Brackets can be nested: only the outermost one stops and restarts the painting, so inner
    // ones cause no early redraw.
    if (depth_++ == 0)
        widget_->setUpdatesEnabled(false);
}

void QtListView::EndUpdate() {
    // An EndUpdate without a BeginUpdate does nothing, so the depth stays at 0 or above.
    if (depth_ > 0 && --depth_ == 0)
        widget_->setUpdatesEnabled(true);
}

void QtListView::Clear() {
    widget_->clear();
}

int QtListView::AddRow(const QString& caption, KovaItem* data, int image) {
    auto* item = new QTreeWidgetItem(widget_);
    item->setText(0, caption);
    item->setIcon(0, IconAt(images_, image));
    item->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
    // The caption fills column 0, so sub-items begin at 1.
    item->setData(0, kNextColumnRole, 1);
    // Qt keeps the alignment on each item, so a new row has to take over what was set for the
    // column earlier.
    if (!alignments_.empty())
        item->setTextAlignment(0, alignments_[0]);
    return widget_->topLevelItemCount() - 1;
}

void QtListView::AddSubItem(int row, const QString& text) {
    QTreeWidgetItem* item = widget_->topLevelItem(row);
    if (item == nullptr)
        return;
    // Each call fills the next column of its row: the first call 1, the second 2. The counter
    // lives on the item, so rows can be filled in turns.
    const int column = item->data(0, kNextColumnRole).toInt();
    item->setText(column, text);
    // A text beyond the known columns is still stored, only without an alignment.
    if (column < static_cast<int>(alignments_.size()))
        item->setTextAlignment(column, alignments_[static_cast<std::size_t>(column)]);
    item->setData(0, kNextColumnRole, column + 1);
}

int QtListView::RowCount() const {
    return widget_->topLevelItemCount();
}

KovaItem* QtListView::RowData(int row) const {
    return DataOf(widget_->topLevelItem(row));
}

void QtListView::RemoveRow(int row) {
    // Taking the item out hands over its ownership, so it must be deleted here. A row outside the
    // list gives null, and deleting that does nothing.
    delete widget_->takeTopLevelItem(row);
}

int QtListView::ColumnCount() const {
    return widget_->columnCount();
}

void QtListView::AddColumn() {
    widget_->setColumnCount(widget_->columnCount() + 1);
    alignments_.push_back(Qt::AlignLeft | Qt::AlignVCenter);
}

void QtListView::DeleteColumn(int column) {
    if (column < 0 || column >= ColumnCount())
        return;
    alignments_.erase(alignments_.begin() + column);
    widget_->setColumnCount(widget_->columnCount() - 1);
}

void QtListView::SetColumnCaption(int column, const QString& caption) {
    QTreeWidgetItem* header = widget_->headerItem();
    if (header != nullptr && column >= 0 && column < ColumnCount())
        header->setText(column, caption);
}

void QtListView::SetColumnWidth(int column, int width) {
    if (column >= 0 && column < ColumnCount())
        widget_->setColumnWidth(column, width);
}

void QtListView::SetColumnAlignment(int column, KovaAlignment alignment) {
    if (column < 0 || column >= ColumnCount())
        return;
    const Qt::Alignment a = alignment == KovaAlignment::Right    ? Qt::AlignRight
                            : alignment == KovaAlignment::Center ? Qt::AlignHCenter
                                                                 : Qt::AlignLeft;
    // Stored for rows added later; the header and the rows already there are set directly below.
    alignments_[static_cast<std::size_t>(column)] = a | Qt::AlignVCenter;
    widget_->headerItem()->setTextAlignment(column, a | Qt::AlignVCenter);
    for (int row = 0; row < RowCount(); ++row)
        widget_->topLevelItem(row)->setTextAlignment(column, a | Qt::AlignVCenter);
}
