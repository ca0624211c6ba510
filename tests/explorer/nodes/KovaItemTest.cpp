// The node base over the in-memory tree and list: construction, joined paths, the common
// Expand and ShowContents frames, the column set-up and what destroying a node takes with it.

#include "explorer/nodes/KovaItem.h"

#include "explorer/nodes/MemoryNodeViews.h"
#include "explorer/nodes/QtNodeViews.h"
#include "platform/Cp1252.h"
#include "platform/gui/Prompter.h"
#include "tests/support/Screenshot.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <QWidget>
#include <gtest/gtest.h>
#include <map>

namespace {

// A folder whose entries a test chooses: a caption ending in '/' is a folder, others are files
// shown as list rows only.
class TestFolder : public KovaItem {
public:
    // The entries map is borrowed, keyed by full path and shared with the child folders, so it
    // must outlive them all. A test can change it between two calls to see what a new listing
    // does.
    TestFolder(KovaTreeView* tree, KovaListView* list, std::string name, KovaTreeNode parent,
               std::map<std::string, std::vector<std::string>>* entries)
        : KovaItem(tree, list, std::move(name), KOVA_FOLDER), entries_(entries) {
        // Called here and not left to the base constructor, because during that constructor
        // virtual calls would not reach this class's overrides. By now entries_ is set, which
        // HasSubItems() needs.
        Attach(parent);
    }
    void BuildPath(KovaTreeNode parent) override { BuildJoinedPath(parent); }
    // Sub-items follow the column order set in ShowContents(): the size is left empty, "Carpeta"
    // goes under the type, and the date gets no text.
    void AddListItem() override {
        const int row = listView->AddRow(QString::fromStdString(name), this, imageIndex);
        listView->AddSubItem(row, "");
        listView->AddSubItem(row, "Carpeta");
    }
    bool Expand(bool force) override {
        // The first callback supplies the names and returns false when the path has no entry,
        // which stands for a folder that can't be opened. The second makes a node for a name that
        // isn't there yet.
        return ExpandEntries(
            force,
            [&](std::vector<std::string>* out) {
                const auto it = entries_->find(path);
                if (it == entries_->end())
                    return false;
                *out = it->second;
                return true;
            },
            [&](const std::string& caption) {
                // The pointer isn't kept: the constructor attaches the node under treeNode, and
                // deleting the parent deletes it.
                new TestFolder(treeView, listView, caption, treeNode, entries_);
            });
    }
    // A path counts as soon as it has a key, even with an empty vector. It is a cheap test that
    // lists nothing, so the expand button can show before the first Expand().
    bool HasSubItems() override { return entries_->count(path) != 0; }
    void SetImages() override {
        imageIndex = 8;
        selectedIndex = 9;
    }
    void ShowContents(bool /*focus*/) override {
        ShowChildren({"Nombre,COL_WIDTH_NAME,AL_LEFT", "Tama\u00f1o,COL_WIDTH_SIZE,AL_RIGHT",
                      "Tipo,COL_WIDTH_TYPE,AL_LEFT", "Modificado,COL_WIDTH_DATE,AL_LEFT"},
                     nullptr);
    }

private:
    std::map<std::string, std::vector<std::string>>* entries_;
};

TEST(NodeViewsTest, ColumnSetsMakeTheColumns) {
    MemoryListView list;
    // Starts with more columns than the set names, so the call has to remove two of the six as
    // well as fill the other four.
    for (int i = 0; i < 6; ++i)
        list.AddColumn();
    SetListColumns(list,
                   {"Nombre,COL_WIDTH_NAME,AL_RIGHT", "Tipo,COL_WIDTH_TYPE,AL_CENTER",
                    "Atributos,COL_WIDTH_ATTRIB,AL_LEFT", "Raro,NO_SUCH_WIDTH,NO_SUCH_ALIGN"});
    ASSERT_EQ(list.ColumnCount(), 4);
    // Zero means that each update begun on the list was also ended; otherwise a real list would
    // stay frozen.
    EXPECT_EQ(list.UpdateDepth(), 0);
    const auto& c = list.Columns();
    EXPECT_EQ(c[0].caption, "Nombre");
    EXPECT_EQ(c[0].width, 175);
    EXPECT_EQ(c[0].alignment, KovaAlignment::Right);
    EXPECT_EQ(c[1].alignment, KovaAlignment::Center);
    EXPECT_EQ(c[2].caption, "Atributos");
    EXPECT_EQ(c[2].width, 75);
    EXPECT_EQ(c[2].alignment, KovaAlignment::Left);
    // Unknown width and alignment names don't stop the column from being made: it takes its
    // caption and keeps the width it had.
    EXPECT_EQ(c[3].caption, "Raro");
    EXPECT_EQ(c[3].width, 50); // unchanged
    SetListColumns(list, {"A,COL_WIDTH_DATE,AL_LEFT"});
    EXPECT_EQ(list.ColumnCount(), 1);
    EXPECT_EQ(list.Columns()[0].width, 150);
}

TEST(KovaItemTest, PathsExpandAndContents) {
    MemoryTreeView tree;
    MemoryListView list;
    std::map<std::string, std::vector<std::string>> entries = {{"C:\\", {"zeta", "Alfa", "medio"}},
                                                               {"C:\\Alfa", {"dentro"}}};
    // Parent 0 puts the node at the top level, which is why Children(0) is used at the end to see
    // that the tree is empty.
    auto* root = new TestFolder(&tree, &list, "C:\\", 0, &entries);
    EXPECT_EQ(root->path, "C:\\");
    EXPECT_TRUE(root->hasChildren);
    EXPECT_TRUE(tree.Find(root->treeNode)->hasChildren);
    EXPECT_EQ(tree.Find(root->treeNode)->image, 8);

    EXPECT_TRUE(root->Expand(false));
    EXPECT_TRUE(root->listed);
    std::vector<QString> captions;
    for (KovaTreeNode child : tree.Children(root->treeNode))
        captions.push_back(tree.Text(child));
    EXPECT_EQ(captions, (std::vector<QString>{"Alfa", "medio", "zeta"}));
    // No second backslash after a path that ends with one.
    EXPECT_EQ(tree.Data(tree.Children(root->treeNode)[0])->path, "C:\\Alfa");
    EXPECT_TRUE(tree.Children(tree.Children(root->treeNode)[0]).empty()); // not listed yet

    // Listed: nothing more; forced: only new captions, compared without regard to case.
    EXPECT_TRUE(root->Expand(false));
    entries["C:\\"] = {"ALFA", "nuevo"};
    EXPECT_TRUE(root->Expand(true));
    // The three children stay and "nuevo" joins them. "ALFA" matches "Alfa", and "medio" and
    // "zeta" are kept although the new listing no longer has them: a forced expand adds and never
    // removes.
    EXPECT_EQ(tree.Children(root->treeNode).size(), 4u);
    // A forced expand that finds nothing new returns false, whereas an unforced one on a listed
    // node returns true.
    EXPECT_FALSE(root->Expand(true));

    root->ShowContents(false);
    EXPECT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.Rows()[0].caption, "Alfa");
    EXPECT_EQ(list.Rows()[0].subItems, (std::vector<QString>{"", "Carpeta"}));
    EXPECT_EQ(list.ColumnCount(), 4);
    EXPECT_EQ(list.UpdateDepth(), 0);

    // Destroying a node takes its subtree and every row that shows one of those objects.
    KovaItem* alfa = tree.Data(tree.Children(root->treeNode)[0]);
    // Gives Alfa a child of its own, "dentro", so that the deletion below has a subtree to take
    // along. Of the four rows only Alfa's goes, which leaves three.
    alfa->Expand(false);
    delete alfa;
    EXPECT_EQ(list.RowCount(), 3);
    EXPECT_EQ(tree.Children(root->treeNode).size(), 3u);
    delete root;
    EXPECT_EQ(list.RowCount(), 0);
    EXPECT_TRUE(tree.Children(0).empty());
}

TEST(KovaItemTest, ATreeThatTakesNoNodeWarns) {
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scope(prompter);
    MemoryTreeView tree;
    MemoryListView list;
    tree.RefuseAdditions(true);
    // Left empty, so "D:\" has no entry and the Expand() below fails to open its listing.
    std::map<std::string, std::vector<std::string>> entries;
    // Lives on the stack, since the tree refused the node and nothing else would delete it.
    // Construction still completes, with treeNode at 0.
    TestFolder folder(&tree, &list, "D:\\", 0, &entries);
    EXPECT_EQ(folder.treeNode, 0u);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text, "No se pudo agregar el nodo D:\\");
    EXPECT_EQ(prompter.Prompts()[0].caption, "Advertencia");
    // A listing that cannot be opened leaves no expand button.
    EXPECT_FALSE(folder.Expand(false));
    EXPECT_FALSE(folder.hasChildren);
}

TEST(KovaItemTest, OverQtWidgets) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* treeWidget = new QTreeWidget(&window);
    treeWidget->setHeaderHidden(true);
    auto* listWidget = new QTreeWidget(&window);
    layout->addWidget(treeWidget);
    layout->addWidget(listWidget, 2);
    window.resize(760, 240);
    // Empty, so the image numbers 8 and 9 have no icon here; this test checks texts, columns and
    // expand buttons.
    const std::vector<QIcon> images;
    QtTreeView tree(treeWidget, &images);
    QtListView list(listWidget, &images);
    for (int i = 0; i < 6; ++i)
        list.AddColumn();
    std::map<std::string, std::vector<std::string>> entries = {
        {"C:\\", {"Windows", "Archivos de programa", "datos"}}, {"C:\\datos", {"copias"}}};
    auto* root = new TestFolder(&tree, &list, "C:\\", 0, &entries);
    // Expands the root itself before it fills the list, which is why the tree widget has three
    // children below without a call to Expand().
    root->ShowContents(false);
    ASSERT_EQ(listWidget->topLevelItemCount(), 3);
    EXPECT_EQ(listWidget->topLevelItem(0)->text(0), "Archivos de programa");
    EXPECT_EQ(listWidget->topLevelItem(0)->text(2), "Carpeta");
    EXPECT_EQ(listWidget->columnCount(), 4);
    EXPECT_EQ(listWidget->headerItem()->text(1), "Tama\u00f1o");
    EXPECT_EQ(listWidget->columnWidth(0), 175);
    // The alignment value can hold vertical flags too, so the right flag is masked out before
    // comparing.
    EXPECT_EQ(listWidget->topLevelItem(0)->textAlignment(1) & Qt::AlignRight, Qt::AlignRight);
    // The order is "Archivos de programa", "Windows", "datos", with capitals before small letters,
    // so "datos" is child 2 below.
    EXPECT_EQ(treeWidget->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(treeWidget->topLevelItem(0)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    // "datos" has entries of its own: its expand button shows before it is listed.
    EXPECT_EQ(treeWidget->topLevelItem(0)->child(2)->text(0), "datos");
    EXPECT_EQ(treeWidget->topLevelItem(0)->child(2)->childIndicatorPolicy(),
              QTreeWidgetItem::ShowIndicator);
    treeWidget->expandAll();
    jttest::SaveScreenshot(window);
    // Deleted before the views and the window go out of scope, as the node takes its items out of
    // both widgets.
    delete root;
    EXPECT_EQ(listWidget->topLevelItemCount(), 0);
    EXPECT_EQ(treeWidget->topLevelItemCount(), 0);
}

} // namespace
