// MemoryNodeViews.cpp --- the tree and the list in memory.

#include "explorer/nodes/MemoryNodeViews.h"

#include <algorithm>

// Ids count up from 1 and are not handed out again after a delete, so 0 is free to mean both "no
// parent" and "nothing added". A parent id that is not in the map adds nothing, which keeps every
// stored parent link pointing at a real node.
KovaTreeNode MemoryTreeView::AddChild(KovaTreeNode parent, const QString& text, KovaItem* data) {
    if (refuse_ || (parent != 0 && nodes_.count(parent) == 0))
        return 0;
    const KovaTreeNode id = next_++;
    // The new node starts without children, without an expand button and with both images at -1.
    // The id then goes to the end of its parent's list, or of the roots.
    nodes_[id] = Node{text, data, parent, {}, false, -1, -1};
    (parent != 0 ? nodes_[parent].children : roots_).push_back(id);
    return id;
}

void MemoryTreeView::Delete(KovaTreeNode node) {
    const auto it = nodes_.find(node);
    if (it == nodes_.end())
        return;
    // The loop runs over a copy, because each nested Delete takes its own id out of this node's
    // child list.
    for (KovaTreeNode child : std::vector<KovaTreeNode>(it->second.children))
        Delete(child);
    // Children go before their parent, so the parent's entry is still in the map when its list is
    // looked up here.
    auto& siblings = it->second.parent != 0 ? nodes_[it->second.parent].children : roots_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    nodes_.erase(node);
}

// The pointer refers into the map. It stays good while other nodes come and go, and ends with the
// node itself.
const MemoryTreeView::Node* MemoryTreeView::Find(KovaTreeNode node) const {
    const auto it = nodes_.find(node);
    return it != nodes_.end() ? &it->second : nullptr;
}

QString MemoryTreeView::Text(KovaTreeNode node) const {
    const Node* n = Find(node);
    return n != nullptr ? n->text : QString();
}

KovaItem* MemoryTreeView::Data(KovaTreeNode node) const {
    const Node* n = Find(node);
    return n != nullptr ? n->data : nullptr;
}

// Callers get a copy, so they may add or delete nodes while walking it. An unknown id gives an
// empty list.
std::vector<KovaTreeNode> MemoryTreeView::Children(KovaTreeNode node) const {
    if (node == 0)
        return roots_;
    const Node* n = Find(node);
    return n != nullptr ? n->children : std::vector<KovaTreeNode>{};
}

void MemoryTreeView::SetHasChildren(KovaTreeNode node, bool hasChildren) {
    if (auto it = nodes_.find(node); it != nodes_.end())
        it->second.hasChildren = hasChildren;
}

void MemoryTreeView::SetImages(KovaTreeNode node, int image, int selectedImage) {
    if (auto it = nodes_.find(node); it != nodes_.end()) {
        it->second.image = image;
        it->second.selectedImage = selectedImage;
    }
}

void MemoryTreeView::SortChildren(KovaTreeNode node) {
    auto& children = node != 0 ? nodes_[node].children : roots_;
    // The sort is stable: texts that differ only in case, such as "Docs" and "docs", keep the
    // order they had.
    std::stable_sort(children.begin(), children.end(), [this](KovaTreeNode a, KovaTreeNode b) {
        return QString::compare(nodes_[a].text, nodes_[b].text, Qt::CaseInsensitive) < 0;
    });
}

// The index is the row's position, so it no longer fits once an earlier row is removed.
int MemoryListView::AddRow(const QString& caption, KovaItem* data, int image) {
    rows_.push_back(Row{caption, data, image, {}});
    return RowCount() - 1;
}

void MemoryListView::AddSubItem(int row, const QString& text) {
    if (row >= 0 && row < RowCount())
        rows_[static_cast<std::size_t>(row)].subItems.push_back(text);
}

// A row outside the list gives null, the same answer as a row stored without an object.
KovaItem* MemoryListView::RowData(int row) const {
    return row >= 0 && row < RowCount() ? rows_[static_cast<std::size_t>(row)].data : nullptr;
}

// The rows after it move up by one, so a caller removing several has to go from the last to the
// first.
void MemoryListView::RemoveRow(int row) {
    if (row >= 0 && row < RowCount())
        rows_.erase(rows_.begin() + row);
}

// Only the column's own record goes; the rows keep their sub-items.
void MemoryListView::DeleteColumn(int column) {
    if (Valid(column))
        columns_.erase(columns_.begin() + column);
}

void MemoryListView::SetColumnCaption(int column, const QString& caption) {
    if (Valid(column))
        columns_[static_cast<std::size_t>(column)].caption = caption;
}

void MemoryListView::SetColumnWidth(int column, int width) {
    if (Valid(column))
        columns_[static_cast<std::size_t>(column)].width = width;
}

void MemoryListView::SetColumnAlignment(int column, KovaAlignment alignment) {
    if (Valid(column))
        columns_[static_cast<std::size_t>(column)].alignment = alignment;
}
