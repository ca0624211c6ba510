// Image, partition and folder nodes over images jtpartimage wrote of a disk made by sfdisk and
// mkfs.fat: partition rows as the store recorded them, folders and files against mdir and
// mattrib, the ext2 refusal, one opened image for both trees; a filled list on screen.

#include "explorer/nodes/ImageNodes.h"

#include "explorer/nodes/HostNodes.h"
#include "explorer/nodes/MemoryNodeViews.h"
#include "explorer/nodes/NodeFormat.h"
#include "explorer/nodes/NodeWindow.h"
#include "explorer/nodes/QtNodeViews.h"
#include "platform/Cp1252.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/NumberLocale.h"
#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/ImageWalk.h"
#include "tests/explorer/imageaccess/OlderImages.h"
#include "tests/support/Screenshot.h"

#include <QDate>
#include <QTime>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <set>

namespace {

using iatest::Entry;
using iatest::SharedDisk;
using iatest::SharedImage;

// mdir's "YYYY-MM-DD  HH:MM" as the list shows a local time (the tests run in UTC).
std::string Shown(const std::string& mdir) {
    // In mdir's text the two spaces sit at positions 10 and 11, so "2024-03-05  14:07" gives its
    // date from positions 0 to 9 and its time from 12 to 16.
    const QDate date = QDate::fromString(QString::fromStdString(mdir.substr(0, 10)), "yyyy-MM-dd");
    const QTime time = QTime::fromString(QString::fromStdString(mdir.substr(12, 5)), "HH:mm");
    const QLocale locale = platform::gui::NumberLocale();
    // mdir gives no seconds, and the list shows none.
    QString clock = locale.toString(time, QLocale::ShortFormat);
    if (clock.endsWith(":00"))
        clock.chop(3);
    return (locale.toString(date, QLocale::ShortFormat) + " " + clock).toStdString();
}

// Stands in for the main window and records what the nodes ask of it. Nothing in this class adds
// to items: a test that wants a node to be found has to push it there itself.
class WindowDouble final : public KovaMainWindow {
public:
    // A node matches on its tree as well as its path, since one image can stand in both trees
    // under the same path. The entries are plain pointers read on each lookup, so a node has to
    // leave items before it is deleted if lookups may follow.
    KovaItem* FindItemByPath(KovaTreeView* tree, const std::string& path) override {
        ++finds;
        for (KovaItem* item : items)
            if (item->treeView == tree && item->path == path)
                return item;
        return nullptr;
    }
    void AddRecentImage(const std::string& path) override { recent.push_back(path); }
    bool RecentPageActive() const override { return false; }
    bool RecentTreeHasFocus() const override { return false; }
    void SortContents() override { ++sorts; }
    void FocusContents() override {}

    std::vector<KovaItem*> items;
    std::vector<std::string> recent;
    int finds = 0;
    int sorts = 0;
};

class ImageNodesTest : public iatest::ImageAccessTest {
protected:
    // Nodes reach their window, trees and list through the shared context KovaNodes() returns. It
    // is emptied before it is pointed at this fixture's members, so no value from an earlier test
    // carries over.
    void SetUp() override {
        ImageAccessTest::SetUp();
        KovaNodes() = KovaNodeContext{};
        KovaNodes().window = &window;
        KovaNodes().exploreTree = &explore;
        KovaNodes().recentTree = &recent;
        KovaNodes().contentsList = &list;
    }
    // gtest destroys the fixture after TearDown, so the context drops its pointers while the
    // members they name still exist.
    void TearDown() override {
        KovaNodes() = KovaNodeContext{};
        ImageAccessTest::TearDown();
    }
    // Node names are kept in Windows-1252; the expected texts in these tests are UTF-8, so "ó"
    // would differ in its bytes without this conversion.
    std::string Caption(const KovaItem* item) const { return platform::Cp1252ToUtf8(item->name); }
    // The rows of the list as entries in mdir's terms, with the time as shown.
    std::vector<Entry> FileRows() const {
        // The cast leaves out folder rows and message rows, whose data is not a KovaPrtFile. The
        // result is sorted by Entry's own order, so whatever it is compared with must be in that
        // order too; the tests filter mdir's list without disturbing its order.
        std::vector<Entry> out;
        for (const auto& row : list.Rows()) {
            auto* file = dynamic_cast<KovaPrtFile*>(row.data);
            if (file == nullptr)
                continue;
            Entry e;
            // Taken from the row's text and not from the node, so a comparison also covers how the
            // list formats the time. subItems counts from the column after the caption: 0 is the
            // size, 1 the type, 2 the time and 3 the attributes.
            e.modified = row.subItems[2].toStdString();
            e.name = platform::Cp1252ToUtf8(file->name);
            e.attributes = file->attributes;
            e.size = file->size;
            out.push_back(e);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    WindowDouble window;
    MemoryTreeView explore;
    MemoryTreeView recent;
    MemoryListView list;
    platform::gui::ScriptedPrompter prompter;
    // Declared after prompter because it refers to it: members are destroyed in reverse order, so
    // the scope ends before the prompter it installed goes away.
    platform::gui::ScopedPrompter scoped{prompter};
};

TEST_F(ImageNodesTest, PartitionsRowsAsTheStoreRecordedThem) {
    const std::string image = SharedImage("stored.jti", {});
    // The test deletes this root node itself at the end; the partition nodes below it go with it.
    auto* jti = new KovaJTI(&explore, 0, &list, image);
    EXPECT_EQ(jti->path, image);
    EXPECT_EQ(jti->imageIndex, 10);
    ASSERT_TRUE(jti->Expand(false));
    // Comparing the whole vector shows that opening reported the image to the window exactly once,
    // under the path the node was given.
    EXPECT_EQ(window.recent, std::vector<std::string>{image});
    const auto children = explore.Children(jti->treeNode);
    ASSERT_EQ(children.size(), 4u);
    // Filled by partIndex, so the checks below don't depend on the order in which the tree keeps
    // its children. The two assertions in the loop guard the cast and the index before they are
    // used.
    std::vector<KovaPrt*> parts(4);
    for (KovaTreeNode child : children) {
        auto* part = dynamic_cast<KovaPrt*>(explore.Data(child));
        ASSERT_NE(part, nullptr);
        ASSERT_LT(part->partIndex, 4u);
        parts[part->partIndex] = part;
    }
    struct Want {
        const char* fs;
        const char* priLog;
        std::uint64_t bytes;
        // Expected icon index; 0 means that the loop below doesn't check it, as for the ext2
        // partition.
        int image;
    };
    const Want want[] = {
        {"FAT", "Primaria", SharedDisk().fat16.Bytes(), 11},
        {"NTFS", "Primaria", SharedDisk().ntfs.Bytes(), 13},
        {"Linux Ext2", "Primaria", SharedDisk().ext2.Bytes(), 0},
        {"FAT32", "L\u00f3gica", SharedDisk().fat32.Bytes(), 12},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const KovaPrt* p = parts[i];
        // The first character, the letter, is left out of the comparison. Captions count from one
        // and partIndex from zero, so index 0 has to read ": (Partition 1)" here, while its path
        // inside the image ends in "Partition0".
        EXPECT_EQ(Caption(p).substr(1), ": (Partition " + std::to_string(i + 1) + ")");
        // The path is built from the stored Windows-1252 name, so it is compared without
        // conversion.
        EXPECT_EQ(p->path, image + "\\" + p->name);
        EXPECT_EQ(p->accessInfo->Path(), "\\Partition" + std::to_string(i));
        // A substring is enough here, which means that "FAT" would also be found in "FAT32"; the
        // icon check below, 11 against 12, tells those two apart.
        EXPECT_NE(platform::Cp1252ToUtf8(p->fsText).find(want[i].fs), std::string::npos)
            << p->fsText;
        EXPECT_EQ(platform::Cp1252ToUtf8(p->priLogText), want[i].priLog);
        EXPECT_EQ(p->sizeText, FormatSize(static_cast<std::int64_t>(want[i].bytes)).toStdString());
        EXPECT_FALSE(p->dateText.empty());
        EXPECT_TRUE(p->letterText.empty()); // jtpartimage records no letter
        if (want[i].image != 0) {
            EXPECT_EQ(p->imageIndex, want[i].image);
        }
    }
    // A second expand adds nothing; the image's contents list its partitions.
    EXPECT_TRUE(jti->Expand(true));
    EXPECT_EQ(explore.Children(jti->treeNode).size(), 4u);
    // Shows one row per partition in six columns, one more than a partition's own file listing
    // has.
    jti->ShowContents(false);
    ASSERT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.ColumnCount(), 6);
    EXPECT_EQ(list.Columns()[3].caption, QString("Pri/L\u00f3g"));
    // Rows hold pointers to the partition nodes, so deleting the image has to take its rows out of
    // the list as well as its children out of the tree.
    delete jti;
    EXPECT_EQ(list.RowCount(), 0);
}

TEST_F(ImageNodesTest, PartitionAndFolderListingsEqualMdir) {
    const std::string image = SharedImage("stored.jti", {});
    auto* jti = new KovaJTI(&explore, 0, &list, image);
    ASSERT_TRUE(jti->Expand(false));
    KovaPrt* fat16 = nullptr;
    for (KovaTreeNode child : explore.Children(jti->treeNode))
        if (auto* p = dynamic_cast<KovaPrt*>(explore.Data(child)); p && p->partIndex == 0)
            fat16 = p;
    ASSERT_NE(fat16, nullptr);
    // No Expand comes before this call on the partition: ShowContents has to list it and also
    // create the folder nodes that are read from the tree below.
    fat16->ShowContents(false);
    EXPECT_GE(window.sorts, 1);
    const auto theirs = iatest::ListMdir(SharedDisk().fat16, "/");
    std::set<std::string> folders, theirFolders;
    std::vector<Entry> theirFiles;
    for (const Entry& e : theirs) {
        if (e.name == "." || e.name == "..")
            continue;
        // 0x10 is the directory bit of a FAT attribute byte. Folders are compared by name through
        // the tree, files with all their fields through the list.
        if (e.attributes & 0x10)
            theirFolders.insert(e.name);
        else
            theirFiles.push_back({e.name, e.attributes, e.size, Shown(e.modified)});
    }
    for (KovaTreeNode child : explore.Children(fat16->treeNode))
        folders.insert(platform::Cp1252ToUtf8(explore.Data(child)->name));
    EXPECT_EQ(folders, theirFolders);
    EXPECT_EQ(FileRows(), theirFiles);
    EXPECT_EQ(list.ColumnCount(), 5);
    // Folder rows, then file rows with their texts.
    bool seenFile = false;
    for (const auto& row : list.Rows()) {
        // Rows without a node are possible, so data is tested before its kind is read.
        const bool isFile = row.data != nullptr && row.data->kind == KOVA_PARTITION_FILE;
        if (!isFile) {
            EXPECT_FALSE(seenFile) << row.caption.toStdString();
        }
        // Once set, the flag stays set, so a folder row that comes after a file row fails the
        // check above.
        seenFile = seenFile || isFile;
        if (row.caption == "README.TXT") {
            EXPECT_EQ(row.subItems[0], "6");
            EXPECT_EQ(row.subItems[1], QString("Archivo de partici\u00f3n JTI"));
            EXPECT_EQ(row.subItems[3], "RSA");
            EXPECT_FALSE(row.subItems[2].isEmpty());
        }
    }
    // A folder inside the partition lists as mdir does.
    KovaPrtFldr* datos = nullptr;
    for (KovaTreeNode child : explore.Children(fat16->treeNode))
        if (explore.Text(child) == "Datos")
            datos = dynamic_cast<KovaPrtFldr*>(explore.Data(child));
    ASSERT_NE(datos, nullptr);
    EXPECT_EQ(datos->accessInfo->Path(), "\\Partition0\\Datos");
    // This replaces the partition's rows with the folder's, so FileRows() now returns the files of
    // Datos alone.
    datos->ShowContents(false);
    std::vector<Entry> theirDatos;
    // In a subdirectory mdir also lists "." and "..". Both carry the directory bit, so this filter
    // drops them without a test by name.
    for (const Entry& e : iatest::ListMdir(SharedDisk().fat16, "/Datos"))
        if (!(e.attributes & 0x10))
            theirDatos.push_back({e.name, e.attributes, e.size, Shown(e.modified)});
    EXPECT_EQ(FileRows(), theirDatos);
    // The "." and ".." entries must not count as subfolders, or the folder would offer an expand
    // button with nothing below it.
    EXPECT_EQ(datos->subfolderCount, 0);
    EXPECT_FALSE(datos->HasSubItems());
    // Datos is two levels below the image and its files are on show, so the empty list proves that
    // the deletion reaches down the whole branch.
    delete jti;
    EXPECT_EQ(list.RowCount(), 0);
}

TEST_F(ImageNodesTest, AnNtfsPartitionListsItsFiles) {
    auto* jti = new KovaJTI(&explore, 0, &list, SharedImage("stored.jti", {}));
    ASSERT_TRUE(jti->Expand(false));
    KovaPrt* ntfs = nullptr;
    for (KovaTreeNode child : explore.Children(jti->treeNode))
        if (auto* p = dynamic_cast<KovaPrt*>(explore.Data(child)); p && p->partIndex == 1)
            ntfs = p;
    ASSERT_NE(ntfs, nullptr);
    ntfs->ShowContents(false);
    bool seen = false;
    // Searches for one known file instead of comparing the whole listing, so other files on the
    // volume don't matter.
    for (const Entry& e : FileRows())
        if (e.name == "NTFS.TXT") {
            seen = true;
            EXPECT_EQ(e.size, 5u);
        }
    EXPECT_TRUE(seen);
    // Listing NTFS has to succeed without a message, unlike the ext2 partition of the same image.
    EXPECT_TRUE(prompter.Prompts().empty());
    delete jti;
}

TEST_F(ImageNodesTest, Ext2WarnsOnceThenShowsTheRefusalRow) {
    auto* jti = new KovaJTI(&explore, 0, &list, SharedImage("stored.jti", {}));
    ASSERT_TRUE(jti->Expand(false));
    KovaPrt* ext2 = nullptr;
    for (KovaTreeNode child : explore.Children(jti->treeNode))
        if (auto* p = dynamic_cast<KovaPrt*>(explore.Data(child)); p && p->partIndex == 2)
            ext2 = p;
    ASSERT_NE(ext2, nullptr);
    // The second pass checks two things: the row is replaced and not added again, so the count
    // stays at 1, and the warning isn't repeated, so a single prompt is left after both passes.
    for (int i = 0; i < 2; ++i) {
        ext2->ShowContents(false);
        ASSERT_EQ(list.RowCount(), 1);
        EXPECT_EQ(list.Rows()[0].caption,
                  QString("No se soporta la restauraci\u00f3n de archivos."));
        EXPECT_EQ(list.Rows()[0].image, 24);
    }
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].caption, "Advertencia");
    delete jti;
}

TEST_F(ImageNodesTest, BothTreesShareOneOpenedImage) {
    const std::string image = SharedImage("stored.jti", {});
    auto* first = new KovaJTI(&explore, 0, &list, image);
    // The second node can find this one only through the window's lookup, so it has to be
    // registered before the second node expands.
    window.items.push_back(first);
    ASSERT_TRUE(first->Expand(false));
    auto* second = new KovaJTI(&recent, 0, &list, image);
    window.items.push_back(second);
    ASSERT_TRUE(second->Expand(false));
    EXPECT_EQ(second->access, first->access);
    // Taken out of items before the deletion, because a later lookup would otherwise read a
    // deleted node.
    window.items.erase(window.items.begin());
    // The opened image must outlive the node that opened it: the second node still lists files
    // from it below.
    delete first;
    KovaPrt* fat16 = nullptr;
    for (KovaTreeNode child : recent.Children(second->treeNode))
        if (auto* p = dynamic_cast<KovaPrt*>(recent.Data(child)); p && p->partIndex == 0)
            fat16 = p;
    ASSERT_NE(fat16, nullptr);
    fat16->ShowContents(false);
    EXPECT_GT(FileRows().size(), 0u);
    // Closed, the image opens again on the next expand.
    CloseImage(second);
    // Closing drops both the access object and the child nodes but keeps the image node, which is
    // why the next Expand can build the four partitions afresh.
    EXPECT_EQ(second->access, nullptr);
    EXPECT_TRUE(recent.Children(second->treeNode).empty());
    EXPECT_TRUE(second->Expand(false));
    EXPECT_EQ(recent.Children(second->treeNode).size(), 4u);
    delete second;
}

TEST_F(ImageNodesTest, AnImageThatCannotBeOpenedSaysSoWithItsCode) {
    const std::string folder = iatest::DriveC() + "/x2bad";
    // The file exists and can be read, so the failure comes from its content: 4096 times the
    // letter x.
    iatest::WriteHostFile(folder + "/basura.jti", std::string(4096, 'x'));
    auto* jti = new KovaJTI(&explore, 0, &list, "C:\\x2bad\\basura.jti");
    EXPECT_FALSE(jti->Expand(false));
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    // rfind with position 0 tests whether the text starts with "Error ". The number that follows
    // is left open.
    EXPECT_EQ(prompter.Prompts()[0].text.rfind("Error ", 0), 0u);
    EXPECT_NE(prompter.Prompts()[0].text.find("No se pudo acceder al archivo de imagen."),
              std::string::npos);
    EXPECT_TRUE(explore.Children(jti->treeNode).empty());
    delete jti;
}

TEST_F(ImageNodesTest, AnOlderImageWithoutADateShowsThe1980Date) {
    auto* jti = new KovaJTI(&explore, 0, &list,
                            iatest::OlderImage("nodes_nodate.jti", 0, ", \"date\": [0, 0, 0]"));
    ASSERT_TRUE(jti->Expand(false));
    std::vector<KovaPrt*> parts;
    // Kept in tree order, which the checks below index directly: "D: (SISTEMA)" comes before "E:
    // (No name)".
    for (KovaTreeNode child : explore.Children(jti->treeNode))
        parts.push_back(dynamic_cast<KovaPrt*>(explore.Data(child)));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->name, "D: (SISTEMA)");
    EXPECT_EQ(parts[1]->name, "E: (No name)");
    EXPECT_EQ(parts[0]->letterText, "D");
    // A recorded date of three zeros is shown as 1 January 1980, while the other partition keeps
    // its own date, so the fallback applies to one partition and not to the whole image.
    EXPECT_EQ(parts[0]->dateText, FormatShortDate(1980, 1, 1).toStdString());
    EXPECT_EQ(parts[1]->dateText, FormatShortDate(1999, 12, 31).toStdString());
    delete jti;
}

TEST_F(ImageNodesTest, ACancelledPasswordKeepsTheImageClosedAndAsksAgain) {
    using platform::gui::FormAction;
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner useRunner(runner);
    auto* jti =
        new KovaJTI(&explore, 0, &list, SharedImage("secret.jti", {"--password", "Clave9"}));
    // The script has to be in place before Expand, which shows the password form and returns only
    // when it has been answered.
    runner.Script("TfrmPassword", {{FormAction::Kind::Press, "btnCancel", ""}});
    EXPECT_FALSE(jti->Expand(false));
    EXPECT_EQ(jti->access, nullptr);
    ASSERT_FALSE(prompter.Prompts().empty());
    // Checked on the last prompt, so messages that come before the error don't break the test.
    EXPECT_EQ(prompter.Prompts().back().text,
              "Error 1816: No se pudo acceder al archivo de imagen.");
    EXPECT_TRUE(explore.Children(jti->treeNode).empty());
    // The next expand asks again; the right password opens it and is remembered.
    runner.Script("TfrmPassword", {{FormAction::Kind::Set, "edtPassword", "Clave9"},
                                   {FormAction::Kind::Press, "btnOK", ""}});
    // After the cancelled attempt, access is still null and there are no children, so this call
    // starts again from the beginning on the same node.
    EXPECT_TRUE(jti->Expand(false));
    EXPECT_EQ(jti->password, "Clave9");
    EXPECT_EQ(explore.Children(jti->treeNode).size(), 4u);
    delete jti;
}

TEST_F(ImageNodesTest, AStaleRememberedPasswordThenAWrongOneThenTheRightOne) {
    using platform::gui::FormAction;
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner useRunner(runner);
    auto* jti =
        new KovaJTI(&explore, 0, &list, SharedImage("secret.jti", {"--password", "Clave9"}));
    // Three passwords are in play: the remembered "vieja", then "mala" and "Clave9" from the form.
    // Two forms are scripted, and the two failures are expected to give two messages with
    // different captions, in that order.
    jti->password = "vieja";
    for (const char* typed : {"mala", "Clave9"})
        runner.Script("TfrmPassword", {{FormAction::Kind::Set, "edtPassword", typed},
                                       {FormAction::Kind::Press, "btnOK", ""}});
    EXPECT_TRUE(jti->Expand(false));
    std::vector<std::string> captions;
    for (const auto& p : prompter.Prompts())
        captions.push_back(platform::Cp1252ToUtf8(p.caption));
    EXPECT_EQ(captions, (std::vector<std::string>{"Contrase\u00f1as adicionales",
                                                  "Contrase\u00f1a no v\u00e1lida"}));
    EXPECT_EQ(jti->password, "Clave9");
    delete jti;
}

TEST_F(ImageNodesTest, FilledContentsListOnScreen) {
    QTreeWidget treeWidget, listWidget;
    // Icon indexes go up to 24, the one on the refusal row, so 25 entries cover them. The icons
    // are blank and the views keep a pointer to the vector, so it is declared before them.
    std::vector<QIcon> icons(25);
    QtTreeView tree(&treeWidget, &icons);
    QtListView qtList(&listWidget, &icons);
    // SetUp pointed the context at the in-memory views; the Qt views have to replace them before
    // the nodes are made, so that both routes lead to the same widgets.
    KovaNodes().exploreTree = &tree;
    KovaNodes().contentsList = &qtList;
    auto* jti = new KovaJTI(&tree, 0, &qtList, SharedImage("stored.jti", {}));
    ASSERT_TRUE(jti->Expand(false));
    KovaItem* fat16 = nullptr;
    for (KovaTreeNode child : tree.Children(jti->treeNode))
        if (auto* p = dynamic_cast<KovaPrt*>(tree.Data(child)); p && p->partIndex == 0)
            fat16 = p;
    ASSERT_NE(fat16, nullptr);
    fat16->ShowContents(false);
    EXPECT_GT(qtList.RowCount(), 5);
    listWidget.resize(760, 360);
    listWidget.show();
    EXPECT_FALSE(jttest::SaveScreenshot(listWidget, "explorer_contents_list").empty());
    // The same list now shows the partitions in place of the files, ready for the second picture.
    jti->ShowContents(false);
    EXPECT_FALSE(jttest::SaveScreenshot(listWidget, "explorer_image_partitions").empty());
    // The image is expanded as well as the partition, because an open item stays hidden under a
    // closed parent.
    treeWidget.expandItem(QtTreeView::Item(jti->treeNode));
    treeWidget.expandItem(QtTreeView::Item(fat16->treeNode));
    treeWidget.resize(420, 300);
    treeWidget.show();
    EXPECT_FALSE(jttest::SaveScreenshot(treeWidget, "explorer_image_tree").empty());
    // Deleted while the widgets and views still exist, since destroying a node removes its item
    // and rows from them.
    delete jti;
}

} // namespace
