#pragma once
// The tree and the contents list over Qt widgets: a QTreeWidget each (the list in report style,
// without tree decoration). Images are indexes into the window's image list.

#include "explorer/nodes/NodeViews.h"

#include <QIcon>
#include <functional>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

// The window's order of two nodes or rows (negative, zero, positive); without one, the texts'.
using KovaCompare = std::function<int(QTreeWidgetItem* a, QTreeWidgetItem* b)>;

// Puts the children of parent (null: the widget's top level) in the order of compare; equal
// ones keep their order. The current item stays current.
void SortItems(QTreeWidget* widget, QTreeWidgetItem* parent, const KovaCompare& compare);

class QtTreeView final : public KovaTreeView {
public:
    QtTreeView(QTreeWidget* widget, const std::vector<QIcon>* images);
    void SetCompare(KovaCompare compare) { compare_ = std::move(compare); }

    KovaTreeNode AddChild(KovaTreeNode parent, const QString& text, KovaItem* data) override;
    void Delete(KovaTreeNode node) override;
    QString Text(KovaTreeNode node) const override;
    KovaItem* Data(KovaTreeNode node) const override;
    std::vector<KovaTreeNode> Children(KovaTreeNode node) const override;
    void SetHasChildren(KovaTreeNode node, bool hasChildren) override;
    void SetImages(KovaTreeNode node, int image, int selectedImage) override;
    void SortChildren(KovaTreeNode node) override;

    static QTreeWidgetItem* Item(KovaTreeNode node);
    static KovaTreeNode Node(QTreeWidgetItem* item);

private:
    QTreeWidget* widget_;
    const std::vector<QIcon>* images_;
    KovaCompare compare_;
};

class QtListView final : public KovaListView {
public:
    QtListView(QTreeWidget* widget, const std::vector<QIcon>* images);

    void BeginUpdate() override;
    void EndUpdate() override;
    void Clear() override;
    int AddRow(const QString& caption, KovaItem* data, int image) override;
    void AddSubItem(int row, const QString& text) override;
    int RowCount() const override;
    KovaItem* RowData(int row) const override;
    void RemoveRow(int row) override;
    int ColumnCount() const override;
    void AddColumn() override;
    void DeleteColumn(int column) override;
    void SetColumnCaption(int column, const QString& caption) override;
    void SetColumnWidth(int column, int width) override;
    void SetColumnAlignment(int column, KovaAlignment alignment) override;

private:
    QTreeWidget* widget_;
    const std::vector<QIcon>* images_;
    std::vector<Qt::Alignment> alignments_;
    int depth_ = 0;
};
