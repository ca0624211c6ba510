// KovaItem.cpp --- the steps all node classes share.

#include "explorer/nodes/KovaItem.h"

#include "platform/Cp1252.h"
#include "platform/gui/Prompter.h"

#include <cstdio>

namespace {

// Holds the steps node classes build on: joining a node to the tree, composing its path, filling
// in its children and rows, and taking it down again. A derived constructor sets its own fields
// and then calls Attach, which uses the class's overrides to settle path, button and images before
// the tree node is made. The tree node's data points back to the object, and expansion, listing
// and destruction reach the children through that link.
QString Text(const std::string& cp1252) {
    return QString::fromStdString(platform::Cp1252ToUtf8(cp1252));
}

} // namespace

KovaItem::KovaItem(KovaTreeView* tree, KovaListView* list, std::string nodeName, int nodeKind)
    : name(std::move(nodeName)), kind(nodeKind), listView(list), treeView(tree) {
    checkExists = kind == KOVA_IMAGE;
}

KovaItem::~KovaItem() {
    // No row may point at an object that is gone.
    if (listView != nullptr)
        RemoveRowsOf(*listView, this);
    // A list-only object holds its parent's tree node number, so going on would delete the
    // parent's node.
    if (!OwnsTreeNode() || treeView == nullptr || treeNode == 0)
        return;
    for (KovaTreeNode child : treeView->Children(treeNode)) {
        KovaItem* item = treeView->Data(child);
        // A child object removes its own tree node; a bare tree node goes here.
        if (item != nullptr && item != this && item->OwnsTreeNode() && item->treeNode == child)
            delete item;
        else
            treeView->Delete(child);
    }
    treeView->Delete(treeNode);
}

bool KovaItem::AddNode(KovaTreeNode parent, const std::string& caption) {
    if (treeView == nullptr)
        return false;
    // Stores this object as the node's data, which Data later returns.
    treeNode = treeView->AddChild(parent, Text(caption), this);
    if (treeNode == 0)
        return false;
    treeView->SetHasChildren(treeNode, hasChildren);
    treeView->SetImages(treeNode, imageIndex, selectedIndex);
    return true;
}

void KovaItem::Attach(KovaTreeNode parent) {
    if (!OwnsTreeNode()) {
        treeNode = parent;
        BuildPath(parent);
        SetImages();
        // Kind 5 shares this branch but does not get its row here.
        if (kind == KOVA_PARTITION_FILE)
            AddListItem();
        return;
    }
    // AddNode reads hasChildren and the image indexes, so they must be set before it.
    BuildPath(parent);
    hasChildren = HasSubItems();
    SetImages();
    if (!AddNode(parent, name)) {
        // The object lives on without a node; 0 makes the destructor skip the tree.
        treeNode = 0;
        const std::string text = "No se pudo agregar el nodo " + name;
        platform::gui::MessageBox(nullptr, text.c_str(), "Advertencia",
                                  platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
    }
}

void KovaItem::BuildJoinedPath(KovaTreeNode parent) {
    const KovaItem* above = parent != 0 && treeView != nullptr ? treeView->Data(parent) : nullptr;
    if (above == nullptr) {
        path = name;
        return;
    }
    path = above->path;
    // "C:\" and "a" give "C:\a"; "C:\a" and "b" give "C:\a\b".
    if (path.empty() || path.back() != '\\')
        path += '\\';
    path += name;
}

bool KovaItem::ExpandEntries(bool force, const std::function<bool(std::vector<std::string>*)>& list,
                             const std::function<void(const std::string&)>& create) {
    if (listed && !force)
        return true;
    busy = true;
    std::vector<std::string> entries;
    if (!list(&entries)) {
        hasChildren = false;
        busy = false;
        return false;
    }
    bool created = false;
    for (const std::string& entry : entries) {
        const QString caption = Text(entry);
        bool present = false;
        for (KovaTreeNode child : treeView->Children(treeNode))
            present = present ||
                      QString::compare(treeView->Text(child), caption, Qt::CaseInsensitive) == 0;
        if (!present) {
            create(entry);
            created = true;
        }
    }
    // If nothing was created, listed is unchanged and the next call reads the entries again.
    if (created) {
        listed = true;
        treeView->SortChildren(treeNode);
    }
    hasChildren = HasSubItems();
    treeView->SetHasChildren(treeNode, hasChildren);
    busy = false;
    return created;
}

void KovaItem::ShowChildren(const std::vector<QString>& columns,
                            const std::function<void()>& extraRows) {
    if (listView == nullptr)
        return;
    listView->BeginUpdate();
    listView->Clear();
    // The result is not needed: without children the extra rows and columns still follow.
    if (!listed)
        Expand(false);
    if (treeView != nullptr && treeNode != 0)
        for (KovaTreeNode child : treeView->Children(treeNode))
            if (KovaItem* item = treeView->Data(child))
                item->AddListItem();
    if (extraRows)
        extraRows();
    SetListColumns(*listView, columns);
    listView->EndUpdate();
}
