// The explorer's settings over a fresh registry folder per test, the trees' order, and the main
// window offscreen: its trees, its recent images kept across a close, and its picture.

#include "explorer/main/TMainForm.h"
#include "explorer/main/TRestoreDlg.h"
#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/KovaItem.h"
#include "platform/Registry.h"
#include "platform/ScriptedRegistry.h"
#include "platform/Win32Error.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/ImageWalk.h"
#include "tests/support/Screenshot.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Exercises ExplorerSettings and TMainForm over registry data kept in a folder on disk, so that
// what one object saves can be read back by another built on the same key. The settings tests save
// and reload through the fixture's own ExplorerSettings. The window tests first seed the recent
// images through it and then build the form, which has the list as soon as it is constructed. Two
// of them close and destroy the form, then reload the list to see what was kept. The restore test
// also replaces the dialog runner and the prompter with scripted ones, so no user is needed.
const char* const kKey = "Software\\PruebaExplorador";

// The settings member is constructed before SetUp runs, so these tests count on JT_REGISTRY being
// looked up when values are read or written, not when ExplorerSettings is built.
class SettingsTest : public iatest::ImageAccessTest {
protected:
    void SetUp() override {
        ImageAccessTest::SetUp();
        folder = jttest::TempRoot() + "/registry_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removes what an earlier run of the same test left, as the folder name depends on the
        // test name alone and stale values would hide the defaults.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The last argument, 1, replaces the value set by a previous test in the same process.
        setenv("JT_REGISTRY", folder.c_str(), 1);
    }
    std::string folder;
    ExplorerSettings settings{kKey};
};

TEST_F(SettingsTest, AFirstStartHasTheDefaults) {
    EXPECT_EQ(settings.LoadImageExtensions(), std::vector<std::string>{".jti"});
    std::string location = "x";
    // Starts at 0 so that the 670000000 expected below can come from LoadDefaults alone.
    std::uint32_t split = 0;
    settings.LoadDefaults(&location, &split);
    EXPECT_EQ(location, "");
    EXPECT_EQ(split, 670000000u);
    EXPECT_TRUE(settings.LoadRecentImages().empty());
    EXPECT_EQ(settings.ReadOpenDlgDir(), "");
    settings.WriteOpenDlgDir("C:\\imagenes\\");
    EXPECT_EQ(settings.ReadOpenDlgDir(), "C:\\imagenes\\");
}

TEST_F(SettingsTest, ListsKeepEachEntryOnceAndLoseNothingOnRewrite) {
    ASSERT_TRUE(settings.SaveImageExtensions({".img", ".IMG", ".jti"}));
    // Extensions are compared without regard to case and the first spelling stays, so .IMG folds
    // into .img; .jti comes first although it was saved last.
    EXPECT_EQ(settings.LoadImageExtensions(), (std::vector<std::string>{".jti", ".img"}));
    ASSERT_TRUE(settings.SaveRecentImages({"C:\\a.jti", "c:\\A.JTI", "C:\\b.jti", "C:\\c.jti"}));
    // Four paths become three: the second differs from the first in case alone. The others keep
    // the order in which they were saved.
    EXPECT_EQ(settings.LoadRecentImages(),
              (std::vector<std::string>{"C:\\a.jti", "C:\\b.jti", "C:\\c.jti"}));
    // A shorter list leaves no stale value behind.
    ASSERT_TRUE(settings.SaveRecentImages({"C:\\z.jti"}));
    EXPECT_EQ(settings.LoadRecentImages(), std::vector<std::string>{"C:\\z.jti"});
    ASSERT_TRUE(settings.SaveDefaults("D:\\restaurar", 10000000));
    std::string location;
    std::uint32_t split = 0;
    settings.LoadDefaults(&location, &split);
    EXPECT_EQ(location, "D:\\restaurar");
    EXPECT_EQ(split, 10000000u);
}

// A rewrite of the recent images that the registry refuses part-way (the double fails the nth
// value written) or whole (the hive file is read-only) leaves the list as it was.
TEST_F(SettingsTest, ARefusedWriteKeepsTheRecentImages) {
    const std::vector<std::string> kept{"C:\\a.jti", "C:\\b.jti", "C:\\c.jti"};
    // New entries at both ends shift the old ones, C:\a.jti from first to second place, so a
    // rewrite that stopped half-way would show up as a changed list.
    const std::vector<std::string> wanted{"C:\\d.jti", "C:\\a.jti", "C:\\b.jti", "C:\\c.jti",
                                          "C:\\e.jti"};
    for (unsigned nth : {1u, 2u, 4u, 5u, 0u}) {
        SCOPED_TRACE("failing write " + std::to_string(nth));
        // Saved again in each round, so a list damaged by one failure can't affect the next round.
        ASSERT_TRUE(settings.SaveRecentImages(kept));
        {
            platform::ScriptedRegistry failing;
            failing.Fail("RegSetValueEx", platform::ERROR_ACCESS_DENIED, nth);
            // Declared after the double, so it is destroyed first and the double outlives its
            // installation. The block ends before the reload, which therefore runs without the
            // scripted failure.
            platform::ScopedRegistry scoped(failing);
            EXPECT_FALSE(settings.SaveRecentImages(wanted));
        }
        EXPECT_EQ(settings.LoadRecentImages(), kept);
    }
    const std::string hive = folder + "/HKLM.reg";
    ASSERT_TRUE(std::filesystem::exists(hive));
    // Without a perm_options argument the call replaces the whole mode, which takes the write
    // permission away from everyone.
    std::filesystem::permissions(hive, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    EXPECT_FALSE(settings.SaveRecentImages(wanted));
    EXPECT_EQ(settings.LoadRecentImages(), kept);
    // Adds the owner's write bit and leaves the read bits as they are. The save that follows shows
    // that a refusal has no lasting effect.
    std::filesystem::permissions(hive, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(settings.SaveRecentImages(wanted));
    EXPECT_EQ(settings.LoadRecentImages(), wanted);
}

TEST(ImageFilter, OneEntryPerExtensionAfterTheProductsOwn) {
    // The filter is a run of label|pattern pairs. The .jti label uses the name passed in, .img
    // gives "IMG Archivos", and the entry for all files comes last with no bar after it.
    EXPECT_EQ(GetImageFilter({".jti", ".img"}, "Kova"),
              "Archivos de Kova (*.jti)|*.jti|IMG Archivos (*.img)|*.img|"
              "Todos los archivos (*.*)|*.*");
    EXPECT_EQ(GetImageFilter({".jti"}, "Kova"),
              "Archivos de Kova (*.jti)|*.jti|Todos los archivos (*.*)|*.*");
}

TEST_F(SettingsTest, TheMainWindowListsDrivesAndKeepsItsRecentImages) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    // The second path names a missing file; it must still be listed when the form loads and after
    // it closes.
    settings.SaveRecentImages({image, "C:\\no\\existe.jti"});
    {
        TMainForm form(kKey, false);
        EXPECT_EQ(form.ExploreTree->topLevelItemCount(), 1); // no "Particiones ocultas"
        EXPECT_EQ(form.ExploreTree->topLevelItem(0)->text(0), "Mi PC");
        EXPECT_GE(form.ExploreTree->topLevelItem(0)->childCount(), 1);
        EXPECT_EQ(form.RecentImages().size(), 2u);
        // The image is already in the list, so the count stays at two.
        form.AddRecentImage(image);
        EXPECT_EQ(form.RecentImages().size(), 2u);
        EXPECT_EQ(form.FindItemByPath(KovaNodes().recentTree, image)->kind, KOVA_IMAGE);
        // The image's partitions in the list.
        form.PageControl->setCurrentIndex(1);
        KovaItem* jti = form.FindItemByPath(KovaNodes().recentTree, image);
        ASSERT_TRUE(jti->Expand(false));
        form.RecentImgsTree->setCurrentItem(QtTreeView::Item(jti->treeNode));
        EXPECT_GT(form.ContentsList->topLevelItemCount(), 0);
        form.resize(900, 500);
        form.show();
        // The tree draws what it holds: the image under its root, its partitions under it.
        QTreeWidgetItem* root = form.RecentImgsTree->topLevelItem(0);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->isExpanded());
        QTreeWidgetItem* jtiItem = QtTreeView::Item(jti->treeNode);
        EXPECT_EQ(jtiItem->parent(), root);
        EXPECT_FALSE(form.RecentImgsTree->visualItemRect(jtiItem).isEmpty());
        // visualItemRect is empty for an item under a collapsed parent, so the image has to be
        // expanded before its first partition is measured.
        form.RecentImgsTree->expandItem(jtiItem);
        ASSERT_GT(jtiItem->childCount(), 0);
        EXPECT_FALSE(form.RecentImgsTree->visualItemRect(jtiItem->child(0)).isEmpty());
        EXPECT_FALSE(jttest::SaveScreenshot(form, "main_window").empty());
        form.close();
    }
    // Read after the form is destroyed: the missing path is still there and the repeated image was
    // not stored twice.
    EXPECT_EQ(settings.LoadRecentImages().size(), 2u);
}

} // namespace

namespace {

// Restaurar in the window: two files of the image chosen in the list, the restore dialog given
// a folder, one of them there already and kept by "&No"; the other equals the original.
TEST_F(SettingsTest, RestaurarInTheWindow) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    settings.SaveRecentImages({image});
    // The host folder behind C:\restaurar_ventana, the destination typed into the dialog below.
    const std::string out = iatest::DriveC() + "/restaurar_ventana";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    { std::ofstream(out + "/B.BIN") << "antes"; }
    TMainForm form(kKey, false);
    KovaItem* jti = form.FindItemByPath(KovaNodes().recentTree, image);
    ASSERT_TRUE(jti->Expand(false));
    KovaItem* fat16 = nullptr;
    for (KovaTreeNode child : KovaNodes().recentTree->Children(jti->treeNode))
        if (auto* p = dynamic_cast<KovaPrt*>(KovaNodes().recentTree->Data(child));
            p && p->partIndex == 0)
            fat16 = p;
    ASSERT_NE(fat16, nullptr);
    form.PageControl->setCurrentIndex(1);
    form.RecentImgsTree->setCurrentItem(QtTreeView::Item(fat16->treeNode));
    // The recent tree's selection change arrives after its 50 ms delay.
    QTest::qWait(100);
    for (int row = 0; row < form.ContentsList->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = form.ContentsList->topLevelItem(row);
        // Passing the comparison result also deselects the rows that don't match.
        item->setSelected(item->text(0) == "B.BIN" || item->text(0) == "README.TXT");
    }
    ASSERT_EQ(form.SelectedItems().size(), 2u);
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scopedRunner(runner);
    // The handler stands in for the user when RestoreExecute runs the dialog. The restore starts
    // inside it, so the prompter must also be installed before that call.
    runner.Handle("TRestoreDlg", [](QDialog& d) {
        auto& dlg = static_cast<TRestoreDlg&>(d);
        EXPECT_EQ(dlg.RestoreList->topLevelItemCount(), 2);
        dlg.DestEd->setText("C:\\restaurar_ventana");
        dlg.show();
        EXPECT_FALSE(jttest::SaveScreenshot(dlg, "restore_dialog").empty());
        dlg.RestoreBtnClick();
        return 2;
    });
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scopedPrompter(prompter);
    // One answer is enough, as B.BIN is the one selected file already in the destination.
    prompter.Answer(platform::gui::IDNO);
    form.RestoreExecute();
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    // \xF3 is the single Latin-1 byte for ó; the escape ends there because n is not a hexadecimal
    // digit.
    EXPECT_EQ(prompter.Prompts()[0].caption, "Confirmaci\xF3n");
    EXPECT_EQ(prompter.Prompts()[0].buttons.size(), 5u);
    std::ifstream kept(out + "/B.BIN");
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "antes");
    // cmp exits with 0 when both files have the same bytes.
    EXPECT_EQ(jtfix::RunTool({"cmp", out + "/README.TXT",
                              iatest::SharedDisk().folder + "/tree16/root/README.TXT"})
                  .status,
              0);
}

} // namespace

namespace {

TEST_F(SettingsTest, ACommandLineImageOpensOnRecienteAndCloseKeepsThreeSorted) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    // Seeded out of order, so the sorted result at the end can't come from the list being stored
    // unchanged.
    settings.SaveRecentImages({"C:\\z.jti", "C:\\a.jti"});
    {
        TMainForm form(kKey, false);
        // A missing file given on the command line leaves the first page in front and isn't added,
        // unlike a missing path already stored.
        form.OpenCommandLineImage("C:\\no\\existe.jti");
        EXPECT_EQ(form.PageControl->currentIndex(), 0);
        EXPECT_EQ(form.RecentImages().size(), 2u);
        form.OpenCommandLineImage(image);
        EXPECT_EQ(form.PageControl->currentIndex(), 1);
        EXPECT_EQ(form.RecentImages().size(), 3u);
        form.close();
    }
    auto stored = settings.LoadRecentImages();
    // The image was added last but comes back between the two seeds, so the list is ordered by
    // path and not by time of opening.
    EXPECT_EQ(stored, (std::vector<std::string>{"C:\\a.jti", image, "C:\\z.jti"}));
}

} // namespace
