#pragma once
// How the explorer's nodes reach the window: a tree (nodes with a text, a node object as data,
// two images, an expand button and ordered children) and the contents list (rows with sub-items
// and columns, changed inside update brackets). The window implements both over its widgets;
// tests use the in-memory ones (MemoryNodeViews.h).

#include <QString>
#include <cstdint>
#include <vector>

class KovaItem;

// A tree node; 0 is none (the parent of a root).
using KovaTreeNode = std::uint64_t;

class KovaTreeView {
public:
    virtual ~KovaTreeView() = default;
    // 0 when no node could be added.
    virtual KovaTreeNode AddChild(KovaTreeNode parent, const QString& text, KovaItem* data) = 0;
    virtual void Delete(KovaTreeNode node) = 0;
    virtual QString Text(KovaTreeNode node) const = 0;
    virtual KovaItem* Data(KovaTreeNode node) const = 0;
    virtual std::vector<KovaTreeNode> Children(KovaTreeNode node) const = 0;
    virtual void SetHasChildren(KovaTreeNode node, bool hasChildren) = 0;
    virtual void SetImages(KovaTreeNode node, int image, int selectedImage) = 0;
    // The children in alphabetical order of their texts.
    virtual void SortChildren(KovaTreeNode node) = 0;
};

enum class KovaAlignment { Left, Center, Right };

class KovaListView {
public:
    virtual ~KovaListView() = default;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual void Clear() = 0;
    // The row's index.
    virtual int AddRow(const QString& caption, KovaItem* data, int image) = 0;
    virtual void AddSubItem(int row, const QString& text) = 0;
    virtual int RowCount() const = 0;
    virtual KovaItem* RowData(int row) const = 0;
    virtual void RemoveRow(int row) = 0;
    virtual int ColumnCount() const = 0;
    virtual void AddColumn() = 0;
    virtual void DeleteColumn(int column) = 0;
    virtual void SetColumnCaption(int column, const QString& caption) = 0;
    virtual void SetColumnWidth(int column, int width) = 0;
    virtual void SetColumnAlignment(int column, KovaAlignment alignment) = 0;
};

// Turns a column set ("caption,WIDTH_WORD,ALIGN_WORD" per column) into the list's columns:
// columns are added or deleted at the end to match, unknown words leave width or alignment.
void SetListColumns(KovaListView& list, const std::vector<QString>& set);
// Removes the rows whose data is the node object, before the object goes.
void RemoveRowsOf(KovaListView& list, const KovaItem* item);
