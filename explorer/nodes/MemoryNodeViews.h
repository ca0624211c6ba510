/*
 * Implements the two view interfaces over standard containers, so that what node code writes can
 * be read back through Find, Rows, Columns and UpdateDepth. The tree is a map from id to node: a
 * node names its parent and lists its child ids, and the root ids have a list of their own, so
 * adding and deleting must change both the map and one of those lists. In the list view, rows and
 * columns are kept apart, and changing one leaves the other as it is. Item pointers are stored and
 * handed back but not deleted here.
 */
#pragma once
// The tree and the contents list held in memory, for tests and for work without a window.

#include "explorer/nodes/NodeViews.h"

#include <map>

class MemoryTreeView final : public KovaTreeView {
public:
    struct Node {
        QString text;
        KovaItem* data = nullptr;
        KovaTreeNode parent = 0;
        // Ids in display order; SortChildren rearranges this list and leaves the map alone.
        std::vector<KovaTreeNode> children;
        bool hasChildren = false;
        int image = -1;
        int selectedImage = -1;
    };

    KovaTreeNode AddChild(KovaTreeNode parent, const QString& text, KovaItem* data) override;
    void Delete(KovaTreeNode node) override;
    QString Text(KovaTreeNode node) const override;
    KovaItem* Data(KovaTreeNode node) const override;
    std::vector<KovaTreeNode> Children(KovaTreeNode node) const override;
    void SetHasChildren(KovaTreeNode node, bool hasChildren) override;
    void SetImages(KovaTreeNode node, int image, int selectedImage) override;
    void SortChildren(KovaTreeNode node) override;

    const Node* Find(KovaTreeNode node) const;
    // Refuses the next additions (a tree that cannot take more nodes).
    void RefuseAdditions(bool refuse) { refuse_ = refuse; }

private:
    std::map<KovaTreeNode, Node> nodes_;
    std::vector<KovaTreeNode> roots_;
    // Starts at 1 because 0 means no node.
    KovaTreeNode next_ = 1;
    bool refuse_ = false;
};

class MemoryListView final : public KovaListView {
public:
    struct Row {
        QString caption;
        KovaItem* data = nullptr;
        int image = -1;
        // The caption is kept apart, so the first entry here is what QtListView shows in column 1.
        std::vector<QString> subItems;
    };
    struct Column {
        QString caption;
        int width = 50;
        KovaAlignment alignment = KovaAlignment::Left;
    };

    // The brackets are only counted; changes to rows and columns take effect at once, inside or
    // outside them.
    void BeginUpdate() override { ++depth_; }
    // There is no floor at 0, unlike in QtListView, so one EndUpdate too many leaves the depth at
    // -1.
    void EndUpdate() override { --depth_; }
    void Clear() override { rows_.clear(); }
    int AddRow(const QString& caption, KovaItem* data, int image) override;
    void AddSubItem(int row, const QString& text) override;
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    KovaItem* RowData(int row) const override;
    void RemoveRow(int row) override;
    int ColumnCount() const override { return static_cast<int>(columns_.size()); }
    void AddColumn() override { columns_.emplace_back(); }
    void DeleteColumn(int column) override;
    void SetColumnCaption(int column, const QString& caption) override;
    void SetColumnWidth(int column, int width) override;
    void SetColumnAlignment(int column, KovaAlignment alignment) override;

    const std::vector<Row>& Rows() const { return rows_; }
    const std::vector<Column>& Columns() const { return columns_; }
    // Open update brackets; 0 outside them.
    int UpdateDepth() const { return depth_; }

private:
    bool Valid(int column) const { return column >= 0 && column < ColumnCount(); }

    std::vector<Row> rows_;
    std::vector<Column> columns_;
    int depth_ = 0;
};
