// The explorer's tool-bar and menu pictures and where the main window shows them.

#include "explorer/main/ExplorerPictures.h"

#include "explorer/main/TMainForm.h"
#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/NodePictures.h"
#include "explorer/nodes/QtNodeViews.h"
#include "tests/explorer/imageaccess/ImageWalk.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

// Compares pictures pixel by pixel: the tool-bar set on its own first, then the icons a real main
// window puts on its menu items, buttons, tree nodes and list rows. The set tests need no window.
// The fixture tests build a TMainForm over an emptied registry folder, and the last one saves its
// recent image before the window exists. The tree and list walkers compare each icon with the
// picture its object's index asks for and return those indexes, so a test can also demand that
// certain kinds of node were really met.
const char* const kKey = "Software\\PruebaDibujos";

// Stops at the first fully opaque pixel whose channels differ: (192,192,192) is passed over,
// (192,192,0) answers true. Half-transparent pixels do not count, and an empty image answers
// false.
bool HasColour(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qAlpha(c) == 255 && (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)))
                return true;
        }
    return false;
}

// Looks at half-transparent pixels too, unlike HasColour, so a faintly tinted edge is enough to
// fail. Fully transparent pixels are skipped because their colour is not seen; an image without
// visible pixels counts as grey.
bool AllGrey(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qAlpha(c) != 0 && (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)))
                return false;
        }
    return true;
}

// Empties the folder and sets JT_REGISTRY before the test body runs, so settings saved by an
// earlier test cannot change what a window shows in the next one.
class ExplorerPictures : public iatest::ImageAccessTest {
protected:
    void SetUp() override {
        ImageAccessTest::SetUp();
        const std::string folder = jttest::TempRoot() + "/registry_pictures";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        setenv("JT_REGISTRY", folder.c_str(), 1);
    }
};

// Converting to ARGB32 here and in Drawn gives both sides one format, so that a comparison turns
// on the pixels alone.
QImage Shown(const QIcon& icon) {
    return icon.pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Takes a node picture index, which is another numbering than ExplorerPicture's: 1 is the computer
// here, but the restore picture on the tool bar.
QImage Drawn(int index) {
    return NodePicture(index).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Every node of the tree shows its object's picture (the selected one on the current node);
// answers the pictures seen.
std::set<int> CheckTreePictures(QTreeWidget* tree, KovaTreeView* view) {
    std::set<int> seen;
    // An explicit stack replaces recursion. The order of the visit does not matter, since the
    // result is a set.
    std::vector<QTreeWidgetItem*> pending;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        pending.push_back(tree->topLevelItem(i));
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        for (int i = 0; i < item->childCount(); ++i)
            pending.push_back(item->child(i));
        KovaItem* object = view->Data(QtTreeView::Node(item));
        // A node without an object has no index to compare with, but its children were already
        // pushed above and are still visited.
        if (object == nullptr)
            continue;
        // The expected picture depends on the tree's current item at the time of the call, so
        // callers let the selection settle first.
        const int index = tree->currentItem() == item ? object->selectedIndex : object->imageIndex;
        EXPECT_EQ(Shown(item->icon(0)), Drawn(index)) << item->text(0).toStdString();
        // The index goes in even when the comparison above failed: the set tells which pictures
        // the objects ask for, not which were drawn correctly.
        seen.insert(index);
    }
    return seen;
}

// Uses the same row number for the widget and for RowData, so it holds only while both keep the
// same order. Selection plays no part here, unlike in the tree.
std::set<int> CheckListPictures(TMainForm& form) {
    std::set<int> seen;
    for (int row = 0; row < form.ContentsList->topLevelItemCount(); ++row) {
        KovaItem* object = KovaNodes().contentsList->RowData(row);
        if (object == nullptr)
            continue;
        EXPECT_EQ(Shown(form.ContentsList->topLevelItem(row)->icon(0)), Drawn(object->imageIndex))
            << row;
        seen.insert(object->imageIndex);
    }
    return seen;
}

} // namespace

TEST(ExplorerPictureSet, EachPictureIsItsOwnColourPicture) {
    // Holds the raw pixels of the pictures so far; insert answers false for a repeated one, which
    // exposes two indexes sharing a drawing.
    std::set<QByteArray> seen;
    for (int i = 0; i < kExplorerPictureCount; ++i) {
        const QImage image = ExplorerPicture(i).toImage().convertToFormat(QImage::Format_ARGB32);
        // The size must hold before the bytes are compared: 16 pixels of 4 bytes make 64 bytes a
        // line without padding, 1024 in all.
        ASSERT_EQ(image.size(), QSize(16, 16)) << i;
        EXPECT_TRUE(HasColour(image)) << i;
        EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()),
                                           image.sizeInBytes()))
                        .second)
            << i;
        // The tool icon is grey at rest (Normal) and takes the colours of ExplorerPicture in
        // Active mode.
        const QIcon icon = ExplorerToolIcon(i);
        EXPECT_TRUE(AllGrey(
            icon.pixmap(16, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32)))
            << i;
        EXPECT_EQ(icon.pixmap(16, QIcon::Active).toImage(), ExplorerPicture(i).toImage()) << i;
    }
    // The nearest indexes on either side of the valid range must give null pictures.
    for (int outside : {-1, kExplorerPictureCount}) {
        EXPECT_TRUE(ExplorerPicture(outside).isNull()) << outside;
        EXPECT_TRUE(ExplorerToolIcon(outside).isNull()) << outside;
    }
}

TEST(ExplorerPictureSet, SheetOfAllPictures) {
    // Colour row over grey row, four times their size, for people to look at.
    const int cell = 16 * 4 + 8;
    // A cell is 72 pixels, a 64-pixel picture with a margin of 4 on each side. Picture 2 therefore
    // starts at x = 2 * 72 + 4 = 148, and the grey row at y = 76.
    QPixmap sheet(cell * kExplorerPictureCount, cell * 2);
    sheet.fill(QColor(0xC0, 0xC0, 0xC0));
    {
        // The inner block ends the painter before the label takes the sheet; a pixmap should not
        // be copied while it is being painted on.
        QPainter p(&sheet);
        for (int i = 0; i < kExplorerPictureCount; ++i) {
            const QIcon icon = ExplorerToolIcon(i);
            p.drawPixmap(QRect(i * cell + 4, 4, 64, 64), icon.pixmap(16, QIcon::Active));
            p.drawPixmap(QRect(i * cell + 4, cell + 4, 64, 64), icon.pixmap(16, QIcon::Normal));
        }
    }
    QLabel label;
    label.setPixmap(sheet);
    EXPECT_FALSE(jttest::SaveScreenshot(label).empty());
}

TEST_F(ExplorerPictures, ActionsAndToolButtonsShowTheirPictures) {
    TMainForm form(kKey, false);
    // Menu items and their action's picture; items of actions without one stay without.
    const std::pair<const char*, int> pictured[] = {
        {"CopyToImgMnuItm", 0},   {"CopyToImgMnuItm1", 0}, {"RestoreMnuItm", 1},
        {"Restore2MnuItm", 1},    {"PropMnuItm", 2},       {"Prop2MnuItm", 2},
        {"CopyMnuItm", 3},        {"PasteMnuItm", 4},      {"DeleteImgMnuItm", 5},
        {"DeleteImg2MnuItm", 5},  {"RefreshMnuItm", 6},    {"ContentsMnuItm", 7},
        {"AddEntryMnuItem", 9},   {"AddEntryMnuItm", 9},   {"VerifyImgMnuItm", 10},
        {"VerifyImg2MnuItm", 10}, {"miViewFile1", 11},     {"miViewFile2", 11},
    };
    for (const auto& [name, picture] : pictured) {
        QAction* item = form.Item(name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_FALSE(item->icon().isNull()) << name;
        // A menu item's icon has its colours in the default Normal mode, whereas the tool buttons
        // below show them in Active mode.
        EXPECT_EQ(item->icon().pixmap(16).toImage(), ExplorerPicture(picture).toImage()) << name;
    }
    for (const char* name : {"SelectAllMnuItm", "RemoveEntryMnuItm", "ClearRecentMnuItm",
                             "ExitMnuItm", "OptionsMnuItm", "AboutMnuItm"})
        EXPECT_TRUE(form.Item(name)->icon().isNull()) << name;

    const std::pair<const char*, int> buttons[] = {
        {"UpLevelToolBtn", 8},  {"RefreshToolBtn", 6}, {"RestoreToolBtn", 1},
        {"AddEntryToolBtn", 9}, {"PropToolBtn", 2},    {"HelpToolBtn", 7},
    };
    for (const auto& [name, picture] : buttons) {
        QToolButton* button = form.Button(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_FALSE(button->icon().isNull()) << name;
        EXPECT_EQ(button->icon().pixmap(16, QIcon::Active).toImage(),
                  ExplorerPicture(picture).toImage())
            << name;
    }

    // Without captions the buttons show their pictures alone.
    form.resize(700, 420);
    form.show();
    // The action is a toggle, so it is triggered only when checked. That gives a known state
    // without captions, and the trigger further down surely turns them on.
    if (form.Item("TextLabelsMnuItm")->isChecked())
        form.Item("TextLabelsMnuItm")->trigger();
    for (const auto& [name, picture] : buttons)
        EXPECT_EQ(form.Button(name)->toolButtonStyle(), Qt::ToolButtonIconOnly) << name;
    EXPECT_FALSE(jttest::SaveScreenshot(form, "no_captions").empty());
    form.Item("TextLabelsMnuItm")->trigger();
    for (const auto& [name, picture] : buttons)
        EXPECT_EQ(form.Button(name)->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << name;
    form.resize(900, 420); // the tool bar reaches the banner again
    EXPECT_FALSE(jttest::SaveScreenshot(form, "captions").empty());
    form.close();
}

TEST_F(ExplorerPictures, TreesAndListShowTheNodesPictures) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    // Saved under the same key before the form is made, so that the image is among the recent ones
    // the window lists.
    ExplorerSettings(kKey).SaveRecentImages({image});
    TMainForm form(kKey, false);
    form.resize(900, 500);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Ubicar: the computer and its drives.
    const std::set<int> host = CheckTreePictures(form.ExploreTree, KovaNodes().exploreTree);
    EXPECT_TRUE(host.count(1)) << "no computer";
    EXPECT_TRUE(host.count(5)) << "no fixed drive";
    EXPECT_FALSE(jttest::SaveScreenshot(form, "host").empty());

    // Reciente: the image opened, its partitions in the tree and in the list.
    form.PageControl->setCurrentIndex(1);
    KovaItem* jti = form.FindItemByPath(KovaNodes().recentTree, image);
    ASSERT_NE(jti, nullptr);
    // Expanding the object comes before its widget item is opened and made current, so the
    // partitions exist when the pictures are checked.
    ASSERT_TRUE(jti->Expand(false));
    QTreeWidgetItem* jtiItem = QtTreeView::Item(jti->treeNode);
    jtiItem->setExpanded(true);
    form.RecentImgsTree->setCurrentItem(jtiItem);
    // The form's CurrentItem may follow the tree's selection late; checking the list sooner could
    // read the rows of the previous node.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.CurrentItem == jti; }, 4000));
    const std::set<int> recent = CheckTreePictures(form.RecentImgsTree, KovaNodes().recentTree);
    for (int picture : {10, 11, 12, 13})
        EXPECT_TRUE(recent.count(picture)) << picture;
    const std::set<int> partitions = CheckListPictures(form);
    for (int picture : {11, 12, 13})
        EXPECT_TRUE(partitions.count(picture)) << picture;
    EXPECT_FALSE(jttest::SaveScreenshot(form, "image").empty());

    // The FAT16 partition: its folders in the tree, folders and files in the list.
    KovaPrt* fat16 = nullptr;
    // Children that are not partitions give null from the cast and are passed over; partIndex 0 is
    // the first partition, the FAT16 one.
    for (KovaTreeNode child : KovaNodes().recentTree->Children(jti->treeNode))
        if (auto* p = dynamic_cast<KovaPrt*>(KovaNodes().recentTree->Data(child));
            p && p->partIndex == 0)
            fat16 = p;
    ASSERT_NE(fat16, nullptr);
    fat16->Expand(false);
    QTreeWidgetItem* fat16Item = QtTreeView::Item(fat16->treeNode);
    fat16Item->setExpanded(true);
    form.RecentImgsTree->setCurrentItem(fat16Item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.CurrentItem == fat16; }, 4000));
    const std::set<int> inside = CheckListPictures(form);
    EXPECT_TRUE(inside.count(19)) << "no folder";
    EXPECT_TRUE(inside.count(21)) << "no file";
    // The partition is the current node by now, so its selectedIndex is the one compared; 19 has
    // to come from a folder below it.
    EXPECT_TRUE(CheckTreePictures(form.RecentImgsTree, KovaNodes().recentTree).count(19));
    EXPECT_FALSE(jttest::SaveScreenshot(form, "partition").empty());
    form.close();
}
