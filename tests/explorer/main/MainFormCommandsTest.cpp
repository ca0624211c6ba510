// The main window's commands, pop-up menu, page change, drag timers, help and about box,
// offscreen over a fresh registry folder per test.

#include "explorer/imagecommands/ImageCommands.h"
#include "explorer/main/TMainForm.h"
#include "explorer/main/TOptionsDlg.h"
#include "explorer/main/TRestoreDlg.h"
#include "explorer/main/ToolbarLayout.h"
#include "explorer/nodes/HostNodes.h"
#include "explorer/nodes/ImageNodes.h"
#include "frontend/forms/HelpContext.h"
#include "frontend/forms/TfrmAbout.h"
#include "platform/DiskDouble.h"
#include "platform/ScriptedShell.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/ImageWalk.h"
#include "tests/explorer/main/MainFormSteps.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace {

using namespace mainsteps;

// Forms and the settings object in these tests are built on this one key, so what a form stores
// can be read back through the settings, and a list saved through the settings is there for the
// next form built.
const char* const kKey = "Software\\PruebaComandos";

// Fixture of the window tests. Settings saved in a test body before the form is built are how a
// test prepares the recent images, and settings loaded after an action are how it checks what was
// stored.
class MainFormCommands : public iatest::ImageAccessTest {
protected:
    // The base class sets up first and the fresh registry comes after it. Both are done before the
    // test body runs, so no form sees the recent images or the layout that another test stored.
    void SetUp() override {
        ImageAccessTest::SetUp();
        FreshRegistry("registry_cmd_");
    }
    // Built with the fixture object, so before SetUp has prepared the registry folder. The tests
    // load from it and save to it only in their bodies.
    ExplorerSettings settings{kKey};
};

// Shorthand for partition index 0, the first one. The callers assert that the result is not null
// before they use the contents list, since the rest of their steps need the partition to be shown.
KovaItem* OpenFirstPartition(TMainForm& form, const std::string& image) {
    return OpenPartition(form, image, 0);
}

// Replaces the selection rather than adding to it: each row is set to selected or unselected
// according to whether its first column equals one of the captions. A caption without a row is
// passed over silently, so a test notices it only through what it checks next. The keyboard focus
// stays where it was, and callers that need it on the list set it themselves.
void SelectRows(TMainForm& form, const std::vector<QString>& captions) {
    for (int row = 0; row < form.ContentsList->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = form.ContentsList->topLevelItem(row);
        item->setSelected(std::find(captions.begin(), captions.end(), item->text(0)) !=
                          captions.end());
    }
}

// Looks items and buttons up by name and checks what the user reads on them, then the enabled
// state when the form has just been built and no image has been chosen.
TEST_F(MainFormCommands, MenusButtonsAndTheirTexts) {
    TMainForm form(kKey, false);
    struct Case {
        const char* item;
        const char* caption;
        const char* shortcut;
    } cases[] = {
        {"CopyToImgMnuItm", "&Copiar en la imagen...", "Ctrl+Alt+C"},
        {"RestoreMnuItm", "&Restaurar...", "Ctrl+R"},
        {"DeleteImgMnuItm", "&Borrar la imagen", "Del"},
        {"VerifyImgMnuItm", "&Verificar imagen...", "Ctrl+Alt+V"},
        {"CopyMnuItm", "&Copiar", "Ctrl+C"},
        {"PasteMnuItm", "&Pegar", "Ctrl+V"},
        {"SelectAllMnuItm", "&Seleccionar todo", "Ctrl+A"},
        {"RefreshMnuItm", "Actualizar", "F5"},
        {"ContentsMnuItm", "Contenido", "F1"},
        {"ExitMnuItm", "Sa&lir", ""},
        {"AddEntryMnuItem", "&Agregar entrada...", ""},
        {"ClearRecentMnuItm", "&Despejar lista de imágenes recientes", ""},
        {"OptionsMnuItm", "&Opciones...", ""},
        {"AboutMnuItm", "&Acerca de...", ""},
        {"miViewFile2", "Ver &archivo...", ""},
        // Pop-up items carry no shortcut of their own.
        {"Restore2MnuItm", "&Restaurar...", ""},
    };
    // Asserts the pointer before using it, so a renamed item ends the test with its name in the
    // message instead of a crash on null.
    for (const Case& c : cases) {
        QAction* item = form.Item(c.item);
        ASSERT_NE(item, nullptr) << c.item;
        EXPECT_EQ(item->text(), QString::fromUtf8(c.caption)) << c.item;
        // Both sides are compared as key sequences, not as text, so the spelling of the shortcut
        // in the table only has to parse to the same keys.
        EXPECT_EQ(item->shortcut(), QKeySequence(c.shortcut)) << c.item;
    }
    EXPECT_EQ(form.Item("RestoreMnuItm")->statusTip(),
              "Restaura archivos seleccionados desde una imagen.");
    EXPECT_EQ(form.Item("RestoreMnuItm")->toolTip(), "Restaurar archivos");
    // These pop-up items start hidden. PopupMenu1Popup decides which of them to show for the
    // current item, and here it has not run yet.
    for (const char* hidden :
         {"Restore2MnuItm", "miViewFile2", "PopupMenuSep1", "PopupMenuSep2", "SelectAll2MnuItm"})
        EXPECT_FALSE(form.Item(hidden)->isVisible()) << hidden;
    const std::pair<const char*, const char*> buttons[] = {
        {"UpLevelToolBtn", "Arriba"},    {"RefreshToolBtn", "Actualizar"},
        {"RestoreToolBtn", "Restaurar"}, {"AddEntryToolBtn", "Agregar entrada"},
        {"PropToolBtn", "Propiedades"},  {"HelpToolBtn", "Ayuda"}};
    for (const auto& [name, caption] : buttons) {
        ASSERT_NE(form.Button(name), nullptr) << name;
        EXPECT_EQ(form.Button(name)->text(), caption);
    }
    EXPECT_EQ(form.Button("UpLevelToolBtn")->toolTip(), "Un nivel hacia arriba");
    // "Mi PC" on Ubicar: nothing to act on.
    form.UpdateCommands();
    for (const char* off : {"CopyToImgMnuItm", "DeleteImgMnuItm", "RestoreMnuItm", "CopyMnuItm",
                            "PasteMnuItm", "RemoveEntryMnuItm", "ClearRecentMnuItm"})
        EXPECT_FALSE(form.Item(off)->isEnabled()) << off;
    // Adding an entry needs no selected item, unlike the commands checked above, so it stays
    // available even at the root.
    EXPECT_TRUE(form.Item("AddEntryMnuItem")->isEnabled());
    EXPECT_FALSE(form.Button("UpLevelToolBtn")->isEnabled());
}

// Changes the layout through the menu, closes the window, then checks the stored values and
// finally a second window that starts from them.
TEST_F(MainFormCommands, ToolbarAndTextLabelsAndTheirSettings) {
    {
        // The block ends this form's life before the layout is loaded, so the values checked below
        // come from the registry and not from a live window.
        TMainForm form(kKey, false);
        form.resize(900, 500);
        form.show();
        // One trigger turns the captions off, which shows that they are on by default in a fresh
        // registry.
        form.Item("TextLabelsMnuItm")->trigger();
        EXPECT_FALSE(form.Item("TextLabelsMnuItm")->isChecked());
        EXPECT_EQ(form.Button("RestoreToolBtn")->width(), 23);
        EXPECT_EQ(form.Button("RestoreToolBtn")->height(), 23);
        EXPECT_EQ(form.TopPnl->height(), 33);
        EXPECT_EQ(form.ToolBar->width(), 332);
        // Without captions JTBanner2 takes the place of JTBanner1. A child widget counts as
        // visible only while its window is shown, which is why the form was shown at the start of
        // the block.
        EXPECT_TRUE(form.TopPnl->findChild<QLabel*>("JTBanner2")->isVisible());
        EXPECT_FALSE(form.TopPnl->findChild<QLabel*>("JTBanner1")->isVisible());
        // Hiding the tool bar row also disables the captions item, as there would be nothing for
        // it to change. The second trigger further down brings both back.
        form.Item("ToolbarMnuItm")->trigger();
        EXPECT_FALSE(form.Item("TextLabelsMnuItm")->isEnabled());
        EXPECT_FALSE(form.TopPnl->isVisible());
        form.Item("ToolbarMnuItm")->trigger();
        EXPECT_TRUE(form.Item("TextLabelsMnuItm")->isEnabled());
        EXPECT_TRUE(form.TopPnl->isVisible());
        form.Item("StatusBarMnuItm")->trigger();
        form.close();
    }
    const WindowLayout layout = settings.LoadWindowLayout();
    // Follows from the number of triggers above: captions toggled once give 0, the status bar
    // toggled once gives 0, and the tool bar toggled twice is back at 1.
    EXPECT_EQ(layout.textLabels, 0u);
    EXPECT_EQ(layout.statusBar, 0u);
    EXPECT_EQ(layout.toolbar, 1u);
    // The width is optional, since a fresh registry need not hold one. A value here shows that the
    // window's size was stored as well.
    ASSERT_TRUE(layout.width.has_value());
    TMainForm again(kKey, false);
    EXPECT_FALSE(again.Item("TextLabelsMnuItm")->isChecked());
    EXPECT_FALSE(again.Item("StatusBarMnuItm")->isChecked());
}

// Walks through three kinds of current item, namely the image, the root of the recent list and a
// file in a partition. For each it first recomputes the commands or the pop-up menu and then reads
// their state, as that state is not refreshed by the checks themselves.
TEST_F(MainFormCommands, EnablingAndPopupOverAnImageAndItsFiles) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    // Saved before the form is built, so that the form finds the image in its recent list.
    settings.SaveRecentImages({image});
    TMainForm form(kKey, false);
    // The image itself on Reciente, the recent tree focused.
    KovaItem* jti = ShowWithImage(form, image, 900, 500);
    form.RecentImgsTree->setFocus();
    EXPECT_EQ(form.CurrentItem, jti);
    form.UpdateCommands();
    for (const char* on : {"CopyToImgMnuItm", "DeleteImgMnuItm", "VerifyImgMnuItm", "PropMnuItm",
                           "CopyMnuItm", "RemoveEntryMnuItm", "ClearRecentMnuItm"})
        EXPECT_TRUE(form.Item(on)->isEnabled()) << on;
    // Restoring works on the contents of a partition, not on the image as a whole. The same item
    // becomes enabled below once README.TXT is selected.
    EXPECT_FALSE(form.Item("RestoreMnuItm")->isEnabled());
    EXPECT_TRUE(form.Button("UpLevelToolBtn")->isEnabled());
    // Called directly instead of opening the menu with the mouse. It sets the visibility for the
    // item that is current at that moment, so it has to run again after each change of selection.
    form.PopupMenu1Popup();
    EXPECT_TRUE(form.Item("DeleteImg2MnuItm")->isVisible());
    EXPECT_TRUE(form.Item("RemoveMnuItm")->isVisible());
    EXPECT_TRUE(form.Item("RemoveMnuItm")->isEnabled());
    EXPECT_FALSE(form.Item("Restore2MnuItm")->isVisible());
    // The recent-images root: the list's commands only.
    form.RecentImgsTree->setCurrentItem(form.RecentImgsTree->topLevelItem(0));
    Settle();
    form.PopupMenu1Popup();
    for (const char* shown : {"AddEntryMnuItm", "RemoveMnuItm", "ClearListMnuItm"})
        EXPECT_TRUE(form.Item(shown)->isVisible()) << shown;
    for (const char* hidden : {"CopyToImgMnuItm1", "DeleteImg2MnuItm", "VerifyImg2MnuItm",
                               "Restore2MnuItm", "miViewFile2", "Prop2MnuItm", "PopupMenuSep1"})
        EXPECT_FALSE(form.Item(hidden)->isVisible()) << hidden;
    // Visible but disabled: the root is not an entry of the list, so there is no single image to
    // remove.
    EXPECT_FALSE(form.Item("RemoveMnuItm")->isEnabled());
    // A text file of the partition, the list focused.
    ASSERT_NE(OpenFirstPartition(form, image), nullptr);
    SelectRows(form, {"README.TXT"});
    form.ContentsList->setFocus();
    ASSERT_NE(form.CurrentItem, nullptr);
    // The current item follows the list's selection, so the commands below are judged for the file
    // and not for the partition that the tree still shows.
    EXPECT_EQ(form.CurrentItem->kind, KOVA_PARTITION_FILE);
    form.UpdateCommands();
    EXPECT_TRUE(form.Item("RestoreMnuItm")->isEnabled());
    EXPECT_TRUE(form.Button("RestoreToolBtn")->isEnabled());
    EXPECT_TRUE(form.Item("miViewFile1")->isEnabled());
    EXPECT_TRUE(form.Item("SelectAllMnuItm")->isEnabled());
    EXPECT_FALSE(form.Item("DeleteImgMnuItm")->isEnabled());
    form.PopupMenu1Popup();
    EXPECT_TRUE(form.Item("Restore2MnuItm")->isVisible());
    EXPECT_TRUE(form.Item("miViewFile2")->isVisible());
    EXPECT_FALSE(form.Item("Prop2MnuItm")->isVisible());
    // Folders before files in a partition's contents.
    bool file = false;
    for (int row = 0; row < form.ContentsList->topLevelItemCount(); ++row) {
        // The flag is raised at the first file, and from then on a row that is not a file fails.
        // Datos followed by README.TXT passes, while README.TXT followed by Datos fails at row 1.
        KovaItem* item = KovaNodes().contentsList->RowData(row);
        if (item->kind == KOVA_PARTITION_FILE)
            file = true;
        else
            EXPECT_FALSE(file) << "a folder after a file at row " << row;
    }
    form.SelectAllExecute();
    EXPECT_EQ(form.ContentsList->selectedItems().size(), form.ContentsList->topLevelItemCount());
    EXPECT_FALSE(jttest::SaveScreenshot(form, "partition_listed").empty());
    // The image commands leave a partition's folder alone.
    EXPECT_EQ(form.DeleteImgExecute(), 0u);
    EXPECT_EQ(form.VerifyImgExecute(), 0u);
    EXPECT_EQ(form.PropertiesExecute(), 0u);
    form.close();
}

// Enter on a folder of the list opens it in the tree; Backspace goes up one level; Enter on a
// file views it.
TEST_F(MainFormCommands, EnterOpensAFolderAndBackspaceGoesUp) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    settings.SaveRecentImages({image});
    TMainForm form(kKey, false);
    ShowWithImage(form, image, 900, 500);
    KovaItem* partition = OpenFirstPartition(form, image);
    ASSERT_NE(partition, nullptr);
    // Goes through the key handler with a folder selected. The handler is called directly, so the
    // test does not depend on the window being active.
    SelectRows(form, {"Datos"});
    form.ContentsListKeyDown(Qt::Key_Return);
    Settle();
    // Two steps lead from the widget to the model: the tree item is turned into a node handle, and
    // the tree's Data gives the item that belongs to that node.
    KovaItem* shown =
        KovaNodes().recentTree->Data(QtTreeView::Node(form.RecentImgsTree->currentItem()));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->kind, KOVA_PARTITION_FOLDER);
    EXPECT_EQ(shown->name, "Datos");
    // Opening the folder in the tree must also fill the list with its contents. GRANDE.BIN has to
    // be there for the second half of the test, which selects it.
    bool listed = false;
    for (int row = 0; row < form.ContentsList->topLevelItemCount(); ++row)
        listed = listed || form.ContentsList->topLevelItem(row)->text(0) == "GRANDE.BIN";
    EXPECT_TRUE(listed);
    // Enter on a file views it: a copy with the file's own date in the user's temporary
    // folder, opened by the shell.
    platform::ScriptedShell shell;
    // From here on shell calls are recorded instead of starting a program, and the prompter below
    // does the same for message boxes. Both stay in force until the end of the test.
    platform::ScopedShell scopedShell(shell);
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scopedPrompter(prompter);
    SelectRows(form, {"GRANDE.BIN"});
    form.ContentsListKeyDown(Qt::Key_Return);
    // Enter on a file must not navigate: the tree still rests on the folder opened before.
    EXPECT_EQ(form.RecentImgsTree->currentItem(), QtTreeView::Item(shown->treeNode));
    ASSERT_EQ(shell.Calls().size(), 1u);
    // The folder's path already ends with a separator, so the file name is appended as it is.
    const std::string copy = ViewTempFolder() + "GRANDE.BIN";
    EXPECT_EQ(shell.Calls()[0], "ShellExecute open " + copy + " ") << shell.Calls()[0];
    EXPECT_TRUE(prompter.Prompts().empty());
    // Exactly one row is selected, so the loop ends with that row's item. With no selection it
    // stays null and the assertion after the cast catches it.
    KovaItem* row = nullptr;
    for (KovaItem* item : form.SelectedItems())
        row = item;
    auto* file = dynamic_cast<KovaPrtFile*>(row);
    ASSERT_NE(file, nullptr);
    // FILETIME counts 100 ns from 1601; the host keeps seconds from 1970.
    const auto expected = static_cast<std::int64_t>(file->modified / 10000000) - 11644473600LL;
    struct stat st {};
    ASSERT_EQ(::stat(iatest::HostOf(copy).c_str(), &st), 0) << copy;
    // Example of the conversion: a FILETIME of 125911584000000000 is 12591158400 seconds from
    // 1601, and less 11644473600 that is 946684800, the start of 2000 in UTC. The two seconds of
    // slack allow for a host or volume that keeps times more coarsely.
    EXPECT_NEAR(static_cast<double>(st.st_mtime), static_cast<double>(expected), 2.0);
    // Guards the comparison above against an unset date. A modified value of 0 would give
    // -11644473600, far below this limit.
    EXPECT_GT(expected, 946684800) << "a date after 2000";
    form.ContentsListKeyDown(Qt::Key_Backspace);
    Settle();
    EXPECT_EQ(form.RecentImgsTree->currentItem(), QtTreeView::Item(partition->treeNode));
    form.close();
}

// Copies two partition files on one page and pastes them on the other. The copied items have to
// survive the change of page and of current item in between.
TEST_F(MainFormCommands, CopiarThenPegarOnAHostFolderOpensTheRestoreDialogThere) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    settings.SaveRecentImages({image});
    std::filesystem::create_directories(iatest::DriveC() + "/pegar_aqui");
    TMainForm form(kKey, false);
    form.resize(900, 500);
    form.show();
    form.activateWindow();
    // Focus is given to the list and to the tree later on, and a widget really gets the keyboard
    // focus only in an active window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    // Pegar with nothing copied does nothing.
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scopedRunner(runner);
    form.PasteExecute();
    EXPECT_TRUE(runner.Runs().empty());
    ASSERT_NE(OpenFirstPartition(form, image), nullptr);
    SelectRows(form, {"README.TXT", "B.BIN"});
    form.ContentsList->setFocus();
    form.CopyExecute();
    // The copied items are held by the form itself, one for each selected row.
    ASSERT_EQ(form.ClipItems.size(), 2u);
    // The host folder C:\pegar_aqui on Ubicar.
    form.PageControl->setCurrentIndex(0);
    KovaItem* drive = nullptr;
    // Finds the drive by the start of its path: rfind with position 0 looks for the prefix only,
    // so a path with "C:" further in does not count.
    for (KovaTreeNode node : KovaNodes().exploreTree->Children(KovaNodes().myPcNode))
        if (KovaItem* item = KovaNodes().exploreTree->Data(node); item->path.rfind("C:", 0) == 0)
            drive = item;
    ASSERT_NE(drive, nullptr);
    // The drive's children are read in before the folder below it is looked up, because the lookup
    // goes through the tree's nodes.
    drive->Expand(false);
    KovaItem* folder = form.FindItemByPath(KovaNodes().exploreTree, "C:\\pegar_aqui");
    ASSERT_NE(folder, nullptr);
    form.ExploreTree->setCurrentItem(QtTreeView::Item(folder->treeNode));
    Settle();
    form.ExploreTree->setFocus();
    form.UpdateCommands();
    EXPECT_TRUE(form.Item("PasteMnuItm")->isEnabled());
    // The checks sit inside the handler because the dialog is at hand only while the runner runs
    // it. The result 2 ends it as cancelled, so nothing is restored; the options test uses the
    // same pair, 1 for accepted and 2 for not.
    runner.Handle("TRestoreDlg", [](QDialog& d) {
        auto& dlg = static_cast<TRestoreDlg&>(d);
        EXPECT_EQ(dlg.DestEd->text(), "C:\\pegar_aqui");
        EXPECT_EQ(dlg.RestoreList->topLevelItemCount(), 2);
        EXPECT_FALSE(dlg.ImageName->text().isEmpty());
        EXPECT_FALSE(dlg.PartitionName->text().isEmpty());
        return 2;
    });
    // Triggers the menu item rather than calling PasteExecute. A disabled action ignores the
    // trigger, so this also depends on the enabling checked above.
    form.Item("PasteMnuItm")->trigger();
    // One run in all, which again confirms that the paste with nothing copied opened no dialog, as
    // the same runner was in force then.
    EXPECT_EQ(runner.Runs().size(), 1u);
    EXPECT_TRUE(form.RestoreFromSelection);
    form.close();
}

// The questions about missing images among the prompts (opening the image that is kept gives
// the node model's own error each time it is shown).
std::vector<platform::gui::Prompt> Questions(const platform::gui::ScriptedPrompter& prompter) {
    // Filters by the exact caption. The accented letter is the single byte F3, not UTF-8, so the
    // prompts are compared in the form's one-byte encoding.
    std::vector<platform::gui::Prompt> out;
    for (const auto& p : prompter.Prompts())
        if (p.caption == "No se encontr\xF3 el archivo")
            out.push_back(p);
    return out;
}

// Partition files dragged from the list onto a host folder of the explore tree: the restore
// dialog opens with that folder as destination, and the start page comes back after the drop.
TEST_F(MainFormCommands, FilesDroppedOnAHostFolderOpenTheRestoreDialogThere) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    settings.SaveRecentImages({image});
    std::filesystem::create_directories(iatest::DriveC() + "/soltar_aqui");
    TMainForm form(kKey, false);
    ShowWithImage(form, image, 900, 600);
    ASSERT_NE(OpenFirstPartition(form, image), nullptr);
    SelectRows(form, {"README.TXT", "B.BIN"});
    form.ContentsList->setFocus();
    // Takes the place of a mouse drag: the handlers for start, drag over, drop and end are called
    // one after another with fixed points, and the selected rows become the copied items.
    form.ContentsListStartDrag();
    ASSERT_EQ(form.ClipItems.size(), 2u);
    // Over the Ubicar tab the page switches; there the folder takes the drop.
    ASSERT_TRUE(form.PageControlDragOver(5));
    // The switch is made by a timer that the drag over the tab has started, so the test waits for
    // it instead of checking at once.
    ASSERT_TRUE(WaitFor([&] { return form.PageControl->currentIndex() == 0; }));
    KovaItem* folder = nullptr;
    for (KovaTreeNode node : KovaNodes().exploreTree->Children(KovaNodes().myPcNode))
        if (KovaItem* item = KovaNodes().exploreTree->Data(node); item->path.rfind("C:", 0) == 0) {
            // Expand fills in the folder's children in the model, and setExpanded opens the branch
            // in the widget. Both are needed: a row under a collapsed parent has no rectangle to
            // take a drop point from.
            item->Expand(false);
            QtTreeView::Item(node)->setExpanded(true);
        }
    folder = form.FindItemByPath(KovaNodes().exploreTree, "C:\\soltar_aqui");
    ASSERT_NE(folder, nullptr);
    QTreeWidgetItem* node = QtTreeView::Item(folder->treeNode);
    // Scrolled into view first, since the point is given in the coordinates of the visible area
    // and the row must lie inside it.
    form.ExploreTree->scrollToItem(node);
    const QPoint at = form.ExploreTree->visualItemRect(node).center();
    EXPECT_TRUE(form.TreeDragOver(form.ExploreTree, at));
    // Dragging over the tree may start the timers that expand a folder and scroll. They are
    // stopped so that the row stays under the point until the drop.
    form.ExpandNodeTimer->stop();
    form.TreeScrollTimer->stop();
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scopedRunner(runner);
    runner.Handle("TRestoreDlg", [](QDialog& d) {
        auto& dlg = static_cast<TRestoreDlg&>(d);
        EXPECT_EQ(dlg.DestEd->text(), "C:\\soltar_aqui");
        EXPECT_EQ(dlg.RestoreList->topLevelItemCount(), 2);
        return 2;
    });
    // Uses the same point as the drag over, so the drop lands on the folder that has just accepted
    // it.
    form.TreeDragDrop(form.ExploreTree, at);
    EXPECT_EQ(runner.Runs().size(), 1u);
    // The drop ends the drag's restore: the copied items go and the start page is back.
    EXPECT_TRUE(form.ClipItems.empty());
    // Page 1 is the recent-images page where the drag began; the hover over the tab had switched
    // to page 0.
    EXPECT_EQ(form.PageControl->currentIndex(), 1);
    // The end of the drag comes after the drop, and it is this call after which the dragging state
    // must be off.
    form.ContentsListEndDrag();
    EXPECT_FALSE(form.Dragging);
    form.close();
}

// Restaurar records what it put on the host in the explore tree: the file's row under its
// destination folder, a restored-folder node with its files' rows for the folder it made.
TEST_F(MainFormCommands, RestoredFilesAndFoldersAreRecordedInTheExploreTree) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    settings.SaveRecentImages({image});
    // Removed before it is made again, so that files left by an earlier run cannot be met as
    // existing ones during the restore.
    std::filesystem::remove_all(iatest::DriveC() + "/registro");
    std::filesystem::create_directories(iatest::DriveC() + "/registro");
    TMainForm form(kKey, false);
    ShowWithImage(form, image, 900, 500);
    ASSERT_NE(OpenFirstPartition(form, image), nullptr);
    // One file and one folder, because the two are recorded differently: the file as a row of the
    // destination, the folder as a node of its own.
    SelectRows(form, {"README.TXT", "Datos"});
    form.ContentsList->setFocus();
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scopedRunner(runner);
    // The dialog's own button does the restoring, inside the handler. By the time RestoreExecute
    // returns, the files are on the host and the tree can be checked.
    runner.Handle("TRestoreDlg", [](QDialog& d) {
        auto& dlg = static_cast<TRestoreDlg&>(d);
        dlg.DestEd->setText("C:\\registro");
        dlg.RestoreBtnClick();
        return 1;
    });
    form.RestoreExecute();
    ASSERT_EQ(runner.Runs().size(), 1u);
    // The cast gives null both when the path has no node and when the node is of another type, and
    // the assertion covers the two cases together. The list of restored files is reached through
    // this type.
    auto* destination = dynamic_cast<KovaHostContainer*>(
        form.FindItemByPath(KovaNodes().exploreTree, "C:\\registro"));
    ASSERT_NE(destination, nullptr);
    // Only README.TXT belongs directly to the destination. The files of Datos are listed under the
    // node of that folder, checked next.
    ASSERT_EQ(destination->restoredFiles.size(), 1u);
    EXPECT_EQ(destination->restoredFiles[0]->name, "README.TXT");
    auto* datos = dynamic_cast<KovaHostContainer*>(
        form.FindItemByPath(KovaNodes().exploreTree, "C:\\registro\\Datos"));
    ASSERT_NE(datos, nullptr);
    EXPECT_EQ(datos->kind, KOVA_RESTORED_FOLDER);
    // Collected in a set so that the comparison does not depend on the order in which the files
    // were restored.
    std::set<std::string> names;
    for (const auto& file : datos->restoredFiles)
        names.insert(file->name);
    EXPECT_EQ(names, (std::set<std::string>{"GRANDE.BIN", "mixed Case.Dat"}));
    // The destination's contents show the restored file's row.
    form.PageControl->setCurrentIndex(0);
    form.ExploreTree->setCurrentItem(QtTreeView::Item(destination->treeNode));
    Settle();
    bool shown = false;
    for (int row = 0; row < form.ContentsList->topLevelItemCount(); ++row)
        shown = shown || form.ContentsList->topLevelItem(row)->text(0) == "README.TXT";
    EXPECT_TRUE(shown);
    // Compares the restored file byte by byte with the source file the image was made from; a
    // status of 0 means that they are identical.
    EXPECT_EQ(jtfix::RunTool({"cmp", iatest::DriveC() + "/registro/Datos/GRANDE.BIN",
                              iatest::SharedDisk().folder + "/tree16/root/Datos/GRANDE.BIN"})
                  .status,
              0);
    form.close();
}

// Uses two forms over the same stored list, the first answering no and the second yes, and a third
// one with the list then empty. The prompter outlives them, so its counts run on from one form to
// the next.
TEST_F(MainFormCommands, AMissingRecentImageIsAskedAboutOnce) {
    settings.SaveRecentImages({"C:\\no\\existe.jti"});
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scoped(prompter);
    {
        TMainForm form(kKey, false);
        // The answer is queued before the page changes, because the question is asked during that
        // change.
        prompter.Answer(platform::gui::IDNO);
        form.PageControl->setCurrentIndex(1);
        ASSERT_EQ(Questions(prompter).size(), 1u);
        // The expected text is split after \xBF on purpose: a hexadecimal escape takes as many hex
        // digits as follow, so joined to "Desea" it would swallow the D and the e as well.
        EXPECT_EQ(Questions(prompter)[0].text,
                  "El archivo de imagen seleccionado ya no existe. \xBF"
                  "Desea eliminarlo de la lista?");
        EXPECT_EQ(form.RecentImages().size(), 1u);
        // Leaves the page and comes back within the same form. The count stays at 1, so an image
        // that was kept is not asked about again there.
        form.PageControl->setCurrentIndex(0);
        form.PageControl->setCurrentIndex(1);
        EXPECT_EQ(Questions(prompter).size(), 1u);
        EXPECT_EQ(form.TreeDescrPanel->text(), QString::fromUtf8(" Imágenes recientes"));
    }
    // Counts all prompts, not only the questions, so the errors given for the image that was kept
    // are already included.
    const std::size_t before = prompter.Prompts().size();
    {
        // A new form asks again about the same image: that the question was already put is not
        // remembered from one window to the next.
        TMainForm form(kKey, false);
        prompter.Answer(platform::gui::IDYES);
        form.PageControl->setCurrentIndex(1);
        EXPECT_EQ(Questions(prompter).size(), 2u);
        // Exactly one prompt more, the question itself. Once the image is removed no attempt to
        // open it follows, so no error is added.
        EXPECT_EQ(prompter.Prompts().size(), before + 1);
        EXPECT_TRUE(form.RecentImages().empty());
        // With its entry gone, the selection falls back to the root of the recent list, and the
        // current item follows it.
        EXPECT_EQ(form.RecentImgsTree->currentItem(), form.RecentImgsTree->topLevelItem(0));
        EXPECT_EQ(form.CurrentItem, KovaNodes().recentTree->Data(KovaNodes().recentRootNode));
        form.close();
    }
    // An empty list: no question at all.
    TMainForm form(kKey, false);
    form.PageControl->setCurrentIndex(1);
    EXPECT_EQ(prompter.Prompts().size(), before + 1);
}

// Moving through the explore tree lists only where the selection rests for 500 ms.
TEST_F(MainFormCommands, ASelectionChangeIsShownAfterTheTreesDelay) {
    TMainForm form(kKey, false);
    QTreeWidgetItem* myPc = QtTreeView::Item(KovaNodes().myPcNode);
    // The test moves to the first child of the root, so there has to be at least one.
    ASSERT_GE(myPc->childCount(), 1);
    const QString before = form.ListDescrPanel->text();
    form.ExploreTree->setCurrentItem(myPc->child(0));
    // Well inside the delay, so the list's description must still be the old one. The wait after
    // it has no fixed length, which keeps the test steady on a slow machine.
    QTest::qWait(300);
    EXPECT_EQ(form.ListDescrPanel->text(), before);
    EXPECT_TRUE(WaitFor([&] { return form.ListDescrPanel->text() != before; }));
    EXPECT_EQ(form.CurrentItem, KovaNodes().exploreTree->Data(QtTreeView::Node(myPc->child(0))));
}

// Runs the three drag timers in turn. Each part checks that nothing happens too early and then
// waits for the effect, and the timers not under test are stopped by hand so that they do not move
// the tree meanwhile.
TEST_F(MainFormCommands, TimersSwitchThePageExpandAFolderAndScroll) {
    const std::string image = iatest::SharedImage("stored.jti", {});
    settings.SaveRecentImages({image});
    const std::string many = iatest::DriveC() + "/muchas";
    // Makes carpeta100 to carpeta139. Starting at 100 keeps the numbers at three digits, so order
    // by name is order by number, and forty rows are more than the small window can show, which
    // the scrolling part needs.
    for (int i = 0; i < 40; ++i)
        std::filesystem::create_directories(many + "/carpeta" + std::to_string(100 + i) + "/sub");
    TMainForm form(kKey, false);
    KovaItem* jti = ShowWithImage(form, image, 700, 420);
    // Puts the form in the state of a drag without ContentsListStartDrag: the image is what is
    // being dragged. Both fields are set by hand, so the flag is also taken back by hand at the
    // end.
    form.CurrentItem = jti;
    form.Dragging = true;

    // Resting on the Ubicar tab for a second switches to the explore tree.
    EXPECT_TRUE(form.PageControlDragOver(5));
    EXPECT_TRUE(form.TabChangeTimer->isActive());
    // Shorter than the second the timer needs, so the recent page must still be showing.
    QTest::qWait(600);
    EXPECT_EQ(form.PageControl->currentIndex(), 1);
    EXPECT_TRUE(WaitFor([&] { return form.PageControl->currentIndex() == 0; }));
    EXPECT_EQ(form.ActiveTree, form.ExploreTree);
    // The timer ends with the switch. Left running it would go on changing the page during the
    // rest of the drag.
    EXPECT_FALSE(form.TabChangeTimer->isActive());

    // Resting 1.5 s over a collapsed host folder expands it.
    KovaItem* folder = form.FindItemByPath(KovaNodes().exploreTree, "C:\\");
    // The lookup by path may find no node for the drive's root. The drive is then searched among
    // the children of the root by the start of its path.
    if (folder == nullptr)
        for (KovaTreeNode node : KovaNodes().exploreTree->Children(KovaNodes().myPcNode))
            if (KovaItem* item = KovaNodes().exploreTree->Data(node);
                item->path.rfind("C:", 0) == 0)
                folder = item;
    ASSERT_NE(folder, nullptr);
    folder->Expand(false);
    KovaItem* muchas = form.FindItemByPath(KovaNodes().exploreTree, "C:\\muchas");
    ASSERT_NE(muchas, nullptr);
    QTreeWidgetItem* node = QtTreeView::Item(muchas->treeNode);
    form.ExploreTree->scrollToItem(node);
    // The folder has to start collapsed, otherwise the expansion checked below would prove
    // nothing.
    ASSERT_FALSE(node->isExpanded());
    const QPoint over = form.ExploreTree->visualItemRect(node).center();
    ASSERT_TRUE(form.TreeDragOver(form.ExploreTree, over));
    // The form remembers which node the timer will open. It is cleared once the node has been
    // expanded, as checked after the wait.
    EXPECT_EQ(form.PendingExpandNode, node);
    // Keeps the tree still while the expand timer runs, so that only the expansion is being
    // measured.
    form.TreeScrollTimer->stop();
    // Still short of 1.5 seconds, so the folder must not have opened yet.
    QTest::qWait(1000);
    EXPECT_FALSE(node->isExpanded());
    EXPECT_TRUE(WaitFor([&] { return node->isExpanded(); }));
    EXPECT_EQ(form.PendingExpandNode, nullptr);

    // Near the top the tree scrolls up by one node every 300 ms until its first node shows.
    QTreeWidgetItem* last = node->child(node->childCount() - 1);
    // Puts a row far down the tree at the top, so that there are rows above it to scroll back to.
    form.ExploreTree->scrollToItem(last, QAbstractItemView::PositionAtTop);
    // The row at the top edge is the measure of the scrolling. It must not be the tree's first
    // row, or there would be nowhere to go.
    QTreeWidgetItem* top = form.ExploreTree->itemAt(0, 0);
    ASSERT_NE(top, form.ExploreTree->topLevelItem(0));
    form.TreeDragOver(form.ExploreTree, QPoint(10, 5));
    // The point also lies over a row that could be expanded, and a branch opening during the
    // scroll would change what is being measured.
    form.ExpandNodeTimer->stop();
    EXPECT_TRUE(form.ScrollUp);
    EXPECT_TRUE(form.TreeScrollTimer->isActive());
    QTest::qWait(150);
    EXPECT_EQ(form.ExploreTree->itemAt(0, 0), top);
    EXPECT_TRUE(WaitFor([&] { return form.ExploreTree->itemAt(0, 0) != top; }));
    // One node up at a time: the first step shows the node just above.
    EXPECT_EQ(form.ExploreTree->itemAt(0, 0), form.ExploreTree->itemAbove(top));
    // The form stops the timer itself when the first row is reached. The limit of 200 rounds of
    // 300 ms, about a minute, only keeps the test from hanging if that never happens.
    for (int i = 0; i < 200 && form.TreeScrollTimer->isActive(); ++i)
        QTest::qWait(300);
    EXPECT_FALSE(form.TreeScrollTimer->isActive());
    EXPECT_EQ(form.ExploreTree->itemAt(0, 0), form.ExploreTree->topLevelItem(0));

    // Dropping the image on "Mi PC" or on itself is refused.
    form.ExploreTree->scrollToTop();
    EXPECT_FALSE(form.TreeDragOver(
        form.ExploreTree,
        form.ExploreTree->visualItemRect(QtTreeView::Item(KovaNodes().myPcNode)).center()));
    form.TreeScrollTimer->stop();
    form.Dragging = false;
    form.close();
}

TEST_F(MainFormCommands, HelpSupportAndAbout) {
    const std::string exe = iatest::DriveC() + "/programa";
    std::filesystem::create_directories(exe);
    // The first part needs the help file to be absent, and an earlier run may have left one.
    std::filesystem::remove(exe + "/jtiexp.html");
    MainFormStart start;
    start.regKey = kKey;
    start.productName = "Producto de prueba";
    start.productShortName = "Prueba";
    start.versionNumber = "2.5";
    start.supportAddress = "https://soporte.example/";
    start.exeDir = "C:\\programa";
    start.initEngine = false;
    TMainForm form(start);
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scopedPrompter(prompter);
    platform::ScriptedShell shell;
    // Gives the scripted shell a successful result for the verb "open", so that the help and web
    // commands go on without an error message.
    shell.Answer("open", platform::kShellExecuteDone);
    platform::ScopedShell scopedShell(shell);
    form.HelpExecute();
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].caption, "Error");
    EXPECT_EQ(prompter.Prompts()[0].text,
              "No se pudo encontrar el archivo de ayuda C:\\programa\\jtiexp.html.");
    EXPECT_EQ(prompter.Prompts()[0].icon, platform::gui::PromptIcon::Warning);
    // The file is looked for before the shell is called, so a missing one leads to the warning
    // alone.
    EXPECT_TRUE(shell.Calls().empty());
    { std::ofstream(exe + "/jtiexp.html") << "<html></html>\n"; }
    // The same form now finds the file, so its presence is checked at each call and not once at
    // the start. The stream above was a temporary, hence already closed and written out.
    form.HelpExecute();
    form.miContactInfoClick();
    form.miSupportWebClick();
    ASSERT_EQ(shell.Calls().size(), 3u);
    // The number after the hash is a help context: 15 is the one that the Contenido item carries
    // in the help context test.
    EXPECT_NE(shell.Calls()[0].find("C:\\programa\\jtiexp.html#15"), std::string::npos);
    EXPECT_NE(shell.Calls()[1].find("#22"), std::string::npos);
    EXPECT_NE(shell.Calls()[2].find("https://soporte.example/"), std::string::npos);
    // Still only the warning from the first attempt: none of the three later calls raised a
    // message.
    EXPECT_EQ(prompter.Prompts().size(), 1u);

    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scopedRunner(runner);
    runner.Handle("TfrmAbout", [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Acerca de Prueba");
        d.show();
        EXPECT_FALSE(jttest::SaveScreenshot(d, "about_box").empty());
        const QString text = static_cast<TfrmAbout&>(d).Text()->toPlainText();
        EXPECT_TRUE(text.contains("Producto de prueba"));
        EXPECT_TRUE(text.contains(QString::fromUtf8("Versión 2.5 número ")));
        return 1;
    });
    form.AboutMnuItmClick();
    EXPECT_EQ(runner.Runs().size(), 1u);
    EXPECT_TRUE(runner.Problems().empty());

    // Closing empties the temporary folder of viewed files, read-only ones too; the folder and
    // its subfolders stay.
    const std::string temp = iatest::HostOf(ViewTempFolder());
    std::filesystem::create_directories(temp + "/sub");
    { std::ofstream(temp + "/VISTO.TXT") << "x"; }
    { std::ofstream(temp + "/sub/QUEDA.TXT") << "x"; }
    // Leaves the file without write permission, the case where deleting needs more care than for
    // an ordinary file.
    std::filesystem::permissions(temp + "/VISTO.TXT", std::filesystem::perms::owner_read);
    form.close();
    // Only files directly in the folder go. The one in the subfolder stays, so the emptying does
    // not descend.
    EXPECT_FALSE(std::filesystem::exists(temp + "/VISTO.TXT"));
    EXPECT_TRUE(std::filesystem::exists(temp + "/sub/QUEDA.TXT"));
    // Takes away what the closing left behind, so that the next test starts without these files.
    std::filesystem::remove_all(temp);
}

TEST_F(MainFormCommands, OpcionesRewritesTheExtensionsAndTheDefaults) {
    TMainForm form(kKey, false);
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scopedRunner(runner);
    // Fills the dialog in as a user would: an extension is typed and added with its button, then
    // the two defaults are set. The result depends on OKBtnClick, so input refused by the dialog
    // would come back as cancelled and fail the checks below.
    runner.Handle("TOptionsDlg", [](QDialog& d) {
        auto& dlg = static_cast<TOptionsDlg&>(d);
        EXPECT_EQ(dlg.Extensions(), std::vector<std::string>{".jti"});
        dlg.ExtEd->setText(".img");
        dlg.AddBtnClick();
        dlg.DefRestLocEd->setText("C:\\restaurar");
        dlg.DefSplitSizeEd->setText("10000000");
        return dlg.OKBtnClick() ? 1 : 2;
    });
    form.OptionsMnuItmClick();
    EXPECT_EQ(form.ImageExtensions(), (std::vector<std::string>{".jti", ".img"}));
    // The form's own list and the stored one are checked apart: the first is used in this session,
    // the second is read by the next window.
    EXPECT_EQ(settings.LoadImageExtensions(), (std::vector<std::string>{".jti", ".img"}));
    EXPECT_EQ(form.DefRestoreLocation, "C:\\restaurar");
    EXPECT_EQ(form.DefSplitSize, 10000000u);
    // Each extension adds a pair to the filter, a description and a pattern separated by bars. For
    // .img the description starts with the extension in capitals and without its dot.
    EXPECT_EQ(form.GetImageFilter().find("IMG Archivos (*.img)|*.img|") != std::string::npos, true);
}

// Without hidden-partition access the engine's globals are made but no disk is ever opened.
TEST(MainFormEngine, HiddenAccessOffNeverTouchesADisk) {
    // This is a plain test without the fixture, so it has to prepare the registry folder itself.
    FreshRegistry("registry_cmd_");
    auto owned = std::make_unique<platform::DiskDouble>();
    // The reference is taken before ownership passes to ScopedDisks. It stays valid, since moving
    // the pointer does not move the object, but only as long as that scope keeps the double alive.
    platform::DiskDouble& disks = *owned;
    // A disk is present on purpose. With none to open, an empty list of calls would prove nothing.
    disks.AddDisk(64 * 1024);
    platform::ScopedDisks use(std::move(owned));
    MainFormStart start;
    start.regKey = kKey;
    start.hiddenAccess = false;
    start.args = {"C:\\programa\\jtkova32.exe"};
    {
        TMainForm form(start);
        ASSERT_NE(form.Engine, nullptr);
        EXPECT_TRUE(form.Engine->Initialised());
        EXPECT_EQ(form.ExploreTree->topLevelItemCount(), 1);
        form.close();
    }
    // Checked after the form is gone, so building, closing and destroying the window are all
    // covered.
    EXPECT_TRUE(disks.Calls().empty());
}

} // namespace

// The width is the larger of the banner's left edge and the button's right edge plus 12. With the
// button ending at 531 the lower limit is 543: a banner at 544 gives 544, one at 543 gives 543,
// and one at 542 still gives 543.
TEST(ToolbarLayout, TheToolBarReachesTheBannerAndKeepsThePropertiesButton) {
    struct Case {
        int propRight, banner1Left, width;
    } cases[] = {
        {531, 700, 700}, // the banner further right: the tool bar reaches it
        {531, 544, 544}, {531, 543, 543},
        {531, 542, 543}, // closer: 12 pixels after the Propiedades button
        {531, 0, 543},   {154, 800, 800},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolbarWidthAfterResize(c.propRight, c.banner1Left), c.width)
            << c.propRight << " " << c.banner1Left;
}

// Applies that width rule to the real window through widening, narrowing, small buttons and a
// hidden tool bar row.
TEST_F(MainFormCommands, TheToolBarFollowsTheWindowsWidth) {
    TMainForm form(kKey, false);
    form.resize(900, 500);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* banner1 = form.TopPnl->findChild<QLabel*>("JTBanner1");
    auto* banner2 = form.TopPnl->findChild<QLabel*>("JTBanner2");
    QToolButton* prop = form.Button("PropToolBtn");
    // Reads the widgets anew at each call, so it can be repeated after each resize. Both banners
    // must end at the panel's right edge, and the tool bar's width must equal the larger of the
    // first banner's left edge and the button's end plus 12.
    const auto reachesTheBanner = [&] {
        EXPECT_EQ(banner1->x() + banner1->width(), form.TopPnl->width());
        EXPECT_EQ(banner2->x() + banner2->width(), form.TopPnl->width());
        EXPECT_EQ(form.ToolBar->width(), std::max(banner1->x(), prop->x() + prop->width() + 12));
    };
    reachesTheBanner();
    EXPECT_TRUE(form.Button("HelpToolBtn")->isVisible());
    form.resize(1200, 500);
    // Gives the event loop time to deliver the resize, as the positions are only right once the
    // layout has been redone.
    QTest::qWait(50);
    EXPECT_EQ(form.width(), 1200);
    reachesTheBanner();
    EXPECT_FALSE(jttest::SaveScreenshot(form, "main_window_wide").empty());
    // Narrower again: the stretched tool bar does not hold the window.
    form.resize(900, 500);
    QTest::qWait(50);
    EXPECT_EQ(form.width(), 900);
    // If the widened tool bar counted towards the minimum size, the window could grow but not
    // shrink again.
    EXPECT_LT(form.minimumWidth(), 900);
    reachesTheBanner();
    EXPECT_TRUE(form.Button("HelpToolBtn")->isVisible());
    // Without captions: 332 until the window is resized again.
    form.Item("TextLabelsMnuItm")->trigger();
    QTest::qWait(50);
    EXPECT_EQ(form.ToolBar->width(), 332);
    form.resize(1000, 500);
    QTest::qWait(50);
    reachesTheBanner();
    EXPECT_TRUE(banner2->isVisible());
    EXPECT_FALSE(jttest::SaveScreenshot(form, "main_window_small_buttons").empty());
    // The tool bar row hidden while the window narrows: shown again, it fits the new width.
    form.Item("TextLabelsMnuItm")->trigger();
    form.Item("ToolbarMnuItm")->trigger();
    // Resized while the row is hidden, so the tool bar's width must be brought up to date by the
    // time the row is shown again.
    form.resize(900, 500);
    QTest::qWait(50);
    form.Item("ToolbarMnuItm")->trigger();
    QTest::qWait(50);
    reachesTheBanner();
    form.close();
}

// First checks the context number of each item and control, then presses F1 in the window, in open
// menus and in two dialogs, and reads from the recorded shell calls which topic was opened.
TEST_F(MainFormCommands, HelpContextsAndWhereF1TakesThem) {
    const std::string exe = iatest::DriveC() + "/programa";
    std::filesystem::create_directories(exe);
    { std::ofstream(exe + "/jtiexp.html") << "<html></html>\n"; }
    MainFormStart start;
    start.regKey = kKey;
    start.productShortName = "Prueba";
    start.exeDir = "C:\\programa";
    start.initEngine = false;
    TMainForm form(start);
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scopedPrompter(prompter);
    platform::ScriptedShell shell;
    shell.Answer("open", platform::kShellExecuteDone);
    platform::ScopedShell scopedShell(shell);

    EXPECT_EQ(HelpContext(&form), 1);
    // A main menu item and its pop-up counterpart carry the same number, so both lead to the same
    // topic. The last two items have 0, meaning no context of their own.
    const std::pair<const char*, int> items[] = {
        {"AboutMnuItm", 1},        {"CopyToImgMnuItm", 2},  {"CopyToImgMnuItm1", 2},
        {"DeleteImgMnuItm", 3},    {"DeleteImg2MnuItm", 3}, {"VerifyImgMnuItm", 4},
        {"VerifyImg2MnuItm", 4},   {"RestoreMnuItm", 5},    {"Restore2MnuItm", 5},
        {"PropMnuItm", 6},         {"Prop2MnuItm", 6},      {"ExitMnuItm", 7},
        {"CopyMnuItm", 8},         {"PasteMnuItm", 8},      {"SelectAllMnuItm", 9},
        {"SelectAll2MnuItm", 9},   {"ToolbarMnuItm", 10},   {"TextLabelsMnuItm", 10},
        {"StatusBarMnuItm", 10},   {"AddEntryMnuItem", 11}, {"AddEntryMnuItm", 11},
        {"RemoveEntryMnuItm", 12}, {"RemoveMnuItm", 12},    {"ClearRecentMnuItm", 13},
        {"ClearListMnuItm", 13},   {"OptionsMnuItm", 14},   {"ContentsMnuItm", 15},
        {"RefreshMnuItm", 20},     {"miViewFile1", 0},      {"miContactInfo", 0}};
    for (const auto& [name, context] : items) {
        ASSERT_NE(form.Item(name), nullptr) << name;
        EXPECT_EQ(HelpContext(form.Item(name)), context) << name;
    }
    const std::pair<QWidget*, int> controls[] = {{form.ExploreTree, 16},
                                                 {form.TopPnl, 35},
                                                 {form.StatusBar, 37},
                                                 {form.ContentsList, 39},
                                                 {form.RecentImgsTree, 40}};
    for (const auto& [control, context] : controls)
        EXPECT_EQ(HelpContext(control), context) << control->objectName().toStdString();
    // A tool button takes the tool bar row's context.
    EXPECT_EQ(HelpContextFrom(form.Button("RestoreToolBtn")), 35);

    form.resize(900, 500);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Returns a copy of the latest call, or an empty text when there is none yet, so a missing
    // call shows up as a failed check and not as an access past the end.
    const auto lastCall = [&] { return shell.Calls().empty() ? "" : shell.Calls().back(); };

    // In the window F1 is Contenido's shortcut, whatever has the focus.
    form.ContentsList->setFocus();
    QTest::keyClick(form.ContentsList, Qt::Key_F1);
    ASSERT_EQ(shell.Calls().size(), 1u);
    EXPECT_NE(lastCall().find("jtiexp.html#15"), std::string::npos) << lastCall();

    // In an open menu F1 takes the highlighted item's context, or the window's.
    QMenu* help = form.Item("AboutMnuItm")->associatedObjects().size() > 0
                      ? qobject_cast<QMenu*>(form.Item("AboutMnuItm")->associatedObjects()[0])
                      : nullptr;
    // The menu is reached through an item it contains, as the first object the action has been
    // added to.
    QMenu* file = qobject_cast<QMenu*>(form.Item("ExitMnuItm")->associatedObjects()[0]);
    ASSERT_NE(help, nullptr);
    ASSERT_NE(file, nullptr);
    // One F1 press in an open menu. A null item stands for no highlighted entry, in which case the
    // window's own context, 1, is expected.
    struct MenuCase {
        QMenu* menu;
        const char* item;
        const char* anchor;
    } menuCases[] = {
        {help, "AboutMnuItm", "#1"},
        {help, "ContentsMnuItm", "#15"},
        {file, "ExitMnuItm", "#7"},
        {file, nullptr, "#1"},
        {form.PopupMenu1, "AddEntryMnuItm", "#11"},
    };
    for (const MenuCase& c : menuCases) {
        const std::size_t before = shell.Calls().size();
        // Unlike exec, popup returns at once, so the test can go on and send the key to the open
        // menu.
        c.menu->popup(form.mapToGlobal(QPoint(40, 40)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.menu));
        c.menu->setActiveAction(c.item != nullptr ? form.Item(c.item) : nullptr);
        QTest::keyClick(c.menu, Qt::Key_F1);
        c.menu->close();
        // Exactly one call for each key press: F1 in the menu must not also set off the window's
        // shortcut.
        ASSERT_EQ(shell.Calls().size(), before + 1) << (c.item ? c.item : "none");
        EXPECT_NE(lastCall().find(std::string("jtiexp.html") + c.anchor), std::string::npos)
            << lastCall();
    }

    // In the options and restore dialogs F1 opens their own topics.
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scopedRunner(runner);
    runner.Handle("TOptionsDlg", [&](QDialog& d) {
        auto& dlg = static_cast<TOptionsDlg&>(d);
        d.show();
        d.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        EXPECT_EQ(dlg.OptPageControl->currentIndex(), 0);
        // The key goes to an edit field inside the dialog, so the topic has to be found from the
        // field outwards to the dialog.
        QTest::keyClick(dlg.DefSplitSizeEd, Qt::Key_F1);
        return 2;
    });
    form.OptionsMnuItmClick();
    EXPECT_NE(lastCall().find("jtiexp.html#14"), std::string::npos) << lastCall();
    {
        // This dialog is built directly, not through the runner, so its activation step is called
        // by hand before it is shown.
        TRestoreDlg dlg(&form);
        dlg.FormActivate();
        dlg.show();
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        QTest::keyClick(dlg.DestEd, Qt::Key_F1);
        EXPECT_NE(lastCall().find("jtiexp.html#5"), std::string::npos) << lastCall();
    }
    // One call from the window, five from the menus and one from each of the two dialogs make
    // eight.
    EXPECT_EQ(shell.Calls().size(), 8u);
    EXPECT_TRUE(prompter.Prompts().empty());
    form.close();
}
