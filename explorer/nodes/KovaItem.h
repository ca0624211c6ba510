#pragma once
// The base of the explorer's node objects: what every node of the two trees and every row of the
// contents list carries, and the steps all node classes share.

#include "explorer/nodes/NodeViews.h"

#include <functional>
#include <string>
#include <vector>

// Kind codes.
enum : int {
    KOVA_ROOT = 0,
    KOVA_DRIVE = 1,
    KOVA_FOLDER = 2,
    KOVA_RESTORED_FOLDER = 3,
    KOVA_RESTORED_FILE = 5,
    KOVA_IMAGE = 6,
    KOVA_PARTITION = 7,
    KOVA_PARTITION_FOLDER = 8,
    KOVA_PARTITION_FILE = 9,
};

class KovaItem {
public:
    KovaItem(KovaTreeView* tree, KovaListView* list, std::string name, int kind);
    // Removes the rows that show this object; a node with a tree node of its own also destroys
    // the objects of its tree node's children, then the tree node.
    virtual ~KovaItem();
    KovaItem(const KovaItem&) = delete;
    KovaItem& operator=(const KovaItem&) = delete;

    virtual bool AddNode(KovaTreeNode parent, const std::string& caption);
    virtual void BuildPath(KovaTreeNode parent) = 0;
    virtual void AddListItem() = 0;
    virtual bool Expand(bool force) = 0;
    virtual bool HasSubItems() = 0;
    virtual void SetImages() = 0;
    virtual void ShowContents(bool focus) = 0;

    // Whether the kind has a tree node of its own (the list-only kinds 5 and 9 have none).
    bool OwnsTreeNode() const { return kind != KOVA_RESTORED_FILE && kind != KOVA_PARTITION_FILE; }

    std::string name;
    std::string path;
    bool listed = false;
    bool checkExists = false;
    bool busy = false;
    bool hasChildren = false;
    int imageIndex = -1;
    int selectedIndex = -1;
    int kind;
    KovaListView* listView;
    KovaTreeView* treeView;
    KovaTreeNode treeNode = 0;

protected:
    // The steps of a new node after its own fields: its path, its expand button, its images and
    // its tree node (a list-only node takes the parent's and, for kind 9, adds its row). Derived
    // constructors call it last.
    void Attach(KovaTreeNode parent);
    // The parent object's path, a backslash unless that path ends with one, and the name.
    void BuildJoinedPath(KovaTreeNode parent);
    // The common frame of Expand: nothing when listed and not forced; otherwise `list` gives the
    // captions of the entries (false: the listing cannot be opened) and `create` makes the
    // child object of each caption that no child tree node has yet (compared without regard to
    // case). True when a child was made.
    bool ExpandEntries(bool force, const std::function<bool(std::vector<std::string>*)>& list,
                       const std::function<void(const std::string&)>& create);
    // The common frame of ShowContents: the list cleared, the children listed when not yet,
    // each child's row, the class's extra rows, then the columns; all in one list update.
    void ShowChildren(const std::vector<QString>& columns, const std::function<void()>& extraRows);
};
