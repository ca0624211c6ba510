// Copiar en la imagen from the main window, offscreen: started from the menu, by Pegar after
// Copiar and by a drop on an image node, into new images and appended to existing ones. Files
// restored from each copy have the sha256 of what mcopy and ntfscp put on the source disk. A
// copy cancelled from its progress dialog leaves no file of the new image and the dialog open.

#include "engine/services/Progress.h"
#include "explorer/dialogs/TKovaProgDlg.h"
#include "explorer/imagecommands/TCopyToImageDlg.h"
#include "explorer/main/ExplorerSettings.h"
#include "explorer/main/RestoreFiles.h"
#include "explorer/main/TMainForm.h"
#include "explorer/nodes/ImageNodes.h"
#include "imagestore/ImageStoreExports.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/ImageAccessFixture.h"
#include "tests/explorer/main/MainFormSteps.h"
#include "tests/explorer/main/OpenedImage.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace mainsteps;
using iatest::FilesOf;
using iatest::HostOf;
using iatest::SharedDisk;
using iatest::SharedImage;
using platform::gui::FormAction;

const char* const kKey = "Software\\PruebaCopiaImagen";

std::string Sha256(const std::string& hostPath) {
    return jtfix::RequireTool({"sha256sum", hostPath}).out.substr(0, 64);
}

// A file of a source volume and where its original lies on the host.
struct Original {
    std::string relative; // below the restore folder, '/' separated
    std::string host;
};

std::vector<Original> FatOriginals(const std::string& tree) {
    const std::string root = SharedDisk().folder + "/" + tree + "/root/";
    std::vector<Original> files;
    for (const char* f : {"README.TXT", "Datos/GRANDE.BIN", "Datos/mixed Case.Dat",
                          "Carpeta uno/VACIO.TXT", "Carpeta uno/Sub carpeta/Nivel3/DEEP.BIN",
                          "Carpeta uno/Sub carpeta/Un nombre largo de archivo.txt"})
        files.push_back({f, root + f});
    files.push_back({"FRAG.BIN", SharedDisk().folder + "/" + tree + "/frag/FRAG.BIN"});
    return files;
}

std::vector<Original> NtfsOriginals() {
    const std::string folder = SharedDisk().folder + "/ntfs_originals";
    iatest::WriteHostFile(folder + "/NTFS.TXT", "ntfs\n");
    iatest::WriteHostFile(folder + "/GRANDE.BIN", iatest::Noise(200000, 32));
    return {{"NTFS.TXT", folder + "/NTFS.TXT"}, {"GRANDE.BIN", folder + "/GRANDE.BIN"}};
}

std::uint32_t PartitionCount(const std::string& image) {
    int err = 0;
    PartStore* store = PartStoreOpenReadOnly(image.c_str(), nullptr, &err);
    if (store == nullptr)
        return 0;
    const std::uint32_t n = store->GetPartitionCount();
    store->Release();
    return n;
}

class MainFormCopyToImage : public iatest::ImageAccessTest {
protected:
    void SetUp() override {
        ImageAccessTest::SetUp();
        FreshRegistry("registry_copy_");
        platform::gui::SetPrompter(&prompter);
        folder = "C:\\x5m_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(HostOf(folder));
        fs::create_directories(HostOf(folder));
        source = SharedImage("stored.jti", {});
    }
    void TearDown() override {
        platform::gui::SetPrompter(nullptr);
        ImageAccessTest::TearDown();
    }

    // Restores the files of partition `index` of `image` (the root's files and folders the
    // originals name) and compares each with its original by sha256.
    void ExpectRestored(const std::string& image, std::uint32_t index,
                        const std::vector<Original>& originals) {
        SCOPED_TRACE(image + " partition " + std::to_string(index));
        const std::string dest = folder + "\\restaurado" + std::to_string(++restores_);
        ASSERT_TRUE(CreateDirectoryPath(dest));
        OpenedImage opened(image);
        KovaPrt* partition = opened.Partition(index);
        ASSERT_NE(partition, nullptr);
        RestoreRun run;
        run.ask = [](const std::string&, bool) { return OverwriteReply::Yes; };
        std::vector<std::string> errors;
        run.error = [&](const std::string& text) { errors.push_back(text); };
        std::set<std::string> done;
        for (const Original& o : originals) {
            const std::string top = o.relative.substr(0, o.relative.find('/'));
            if (!done.insert(top).second)
                continue;
            if (top == o.relative) {
                KovaPrtFile* row = opened.Row(top, partition);
                ASSERT_NE(row, nullptr) << top;
                EXPECT_EQ(RestorePartitionFile(row, dest, run), kRestoreOk) << top;
                continue;
            }
            KovaPrtFldr* sub = nullptr;
            for (KovaTreeNode child : opened.tree.Children(partition->treeNode))
                if (opened.tree.Text(child) == QString::fromStdString(top))
                    sub = dynamic_cast<KovaPrtFldr*>(opened.tree.Data(child));
            ASSERT_NE(sub, nullptr) << top;
            EXPECT_EQ(RestoreFolder(sub, dest, run), kRestoreOk) << top;
        }
        EXPECT_TRUE(errors.empty());
        for (const Original& o : originals)
            EXPECT_EQ(Sha256(HostOf(dest) + "/" + o.relative), Sha256(o.host)) << o.relative;
    }

    // The host folder of the test on the Ubicar page as the explore tree's current node.
    void SelectTestFolder(TMainForm& form) {
        form.PageControl->setCurrentIndex(0);
        for (KovaTreeNode node : KovaNodes().exploreTree->Children(KovaNodes().myPcNode))
            if (KovaItem* item = KovaNodes().exploreTree->Data(node);
                item->path.rfind("C:", 0) == 0)
                item->Expand(false);
        KovaItem* target = form.FindItemByPath(KovaNodes().exploreTree, folder);
        ASSERT_NE(target, nullptr);
        form.ExploreTree->setCurrentItem(QtTreeView::Item(target->treeNode));
        Settle();
        form.ExploreTree->setFocus();
    }

    // An image of the Reciente page as its current node, the tree focused.
    void SelectRecentImage(TMainForm& form, const std::string& image) {
        form.PageControl->setCurrentIndex(1);
        KovaItem* item = form.FindItemByPath(KovaNodes().recentTree, image);
        ASSERT_NE(item, nullptr) << image;
        form.RecentImgsTree->setCurrentItem(QtTreeView::Item(item->treeNode));
        Settle();
        form.RecentImgsTree->setFocus();
    }

    // The copy dialog's answer for an image that exists: appending, after the question.
    void HandleAppend(const std::string& target, const std::string& shot) {
        runner.Handle("TCopyToImageDlg", [this, target, shot](QDialog& d) {
            auto& dlg = static_cast<TCopyToImageDlg&>(d);
            dlg.show();
            EXPECT_EQ(dlg.DestEd()->text().toStdString(), target);
            EXPECT_TRUE(dlg.AppendChk()->isChecked());
            EXPECT_EQ(dlg.CopyBtn()->text(), "A&djuntar");
            jttest::SaveScreenshot(dlg, shot);
            prompter.Answer(platform::gui::IDYES);
            dlg.CopyBtn()->click();
            return dlg.result();
        });
    }

    ExplorerSettings settings{kKey};
    // The engine's progress sink, which the copy's progress dialog is shown through.
    PROGRESS_INFO progressSink;
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scopedRunner{runner};
    std::string folder, source;
    int restores_ = 0;
};

TEST_F(MainFormCopyToImage, FromTheMenuAWholeImageGoesIntoANewImage) {
    const std::string target = folder + "\\menu.jti";
    settings.SaveRecentImages({source});
    {
        TMainForm form(kKey, false);
        ASSERT_NE(ShowWithImage(form, source, 900, 600), nullptr);
        form.RecentImgsTree->setFocus();
        form.UpdateCommands();
        ASSERT_TRUE(form.Item("CopyToImgMnuItm")->isEnabled());
        runner.Handle("TCopyToImageDlg", [&](QDialog& d) {
            auto& dlg = static_cast<TCopyToImageDlg&>(d);
            dlg.show();
            // The source image with the partitions to copy below it.
            EXPECT_EQ(dlg.PartitionTree()->topLevelItemCount(), 1);
            if (QTreeWidgetItem* root = dlg.PartitionTree()->topLevelItem(0)) {
                EXPECT_EQ(root->childCount(), 4);
            }
            EXPECT_FALSE(dlg.AppendChk()->isEnabled());
            dlg.DestEd()->setText(QString::fromStdString(target));
            dlg.HighCompRBtn()->setChecked(true);
            if (!dlg.SplitImgChk()->isChecked())
                dlg.SplitImgChk()->click();
            dlg.FileSizeEd()->setText("400.000");
            dlg.SetPwdRBtn()->setChecked(true);
            dlg.PasswordEd()->setText(QString::fromUtf8("se\u00f1al1234"));
            dlg.ConfirmPwdEd()->setText(QString::fromUtf8("se\u00f1al1234"));
            jttest::SaveScreenshot(dlg, "menu");
            dlg.CopyBtn()->click();
            return dlg.result();
        });
        // The new image is shown once it is made: its password is asked for.
        runner.Script("TfrmPassword", {{FormAction::Kind::Set, "edtPassword", "se\u00f1al1234"},
                                       {FormAction::Kind::Press, "btnOK", ""}});
        form.Item("CopyToImgMnuItm")->trigger();
        EXPECT_EQ(runner.Runs(), (std::vector<std::string>{"TCopyToImageDlg 1", "TfrmPassword 1"}));
        for (const auto& p : prompter.Prompts())
            ADD_FAILURE() << p.caption << ": " << p.text;
        EXPECT_NE(form.FindItemByPath(KovaNodes().recentTree, target), nullptr);
        EXPECT_EQ(form.PageControl->currentWidget(), form.RecentImgsTree);
        form.close();
    }
    EXPECT_TRUE(fs::exists(HostOf(folder) + "/menu.002"));
    // The image opens with the password typed, the accented letter as the check passes it.
    for (int i = 0; i < 3; ++i)
        runner.Script("TfrmPassword", {{FormAction::Kind::Set, "edtPassword", "se\u00f1al1234"},
                                       {FormAction::Kind::Press, "btnOK", ""}});
    ExpectRestored(target, 0, FatOriginals("tree16"));
    ExpectRestored(target, 1, NtfsOriginals());
    ExpectRestored(target, 3, FatOriginals("tree32"));
}

TEST_F(MainFormCopyToImage, PegarMakesANewImageInAFolderThenAppendsToAnImage) {
    const std::string made = folder + "\\Nuevo.jti";
    settings.SaveRecentImages({source});
    {
        TMainForm form(kKey, false);
        ASSERT_NE(ShowWithImage(form, source, 900, 600), nullptr);
        // Copiar on the FAT32 partition, Pegar on a host folder: a new image there.
        ASSERT_NE(OpenPartition(form, source, 3), nullptr);
        form.RecentImgsTree->setFocus();
        form.CopyExecute();
        ASSERT_EQ(form.ClipItems.size(), 1u);
        SelectTestFolder(form);
        form.UpdateCommands();
        ASSERT_TRUE(form.Item("PasteMnuItm")->isEnabled());
        runner.Handle("TCopyToImageDlg", [&](QDialog& d) {
            auto& dlg = static_cast<TCopyToImageDlg&>(d);
            dlg.show();
            EXPECT_EQ(dlg.DestEd()->text().toStdString(), made);
            EXPECT_FALSE(dlg.AppendChk()->isEnabled());
            // The source image with the partitions to copy below it.
            EXPECT_EQ(dlg.PartitionTree()->topLevelItemCount(), 1);
            if (QTreeWidgetItem* root = dlg.PartitionTree()->topLevelItem(0)) {
                EXPECT_EQ(root->childCount(), 1);
            }
            jttest::SaveScreenshot(dlg, "pegar");
            dlg.CopyBtn()->click();
            return dlg.result();
        });
        form.Item("PasteMnuItm")->trigger();
        ASSERT_EQ(runner.Runs().size(), 1u);
        EXPECT_TRUE(form.ClipItems.empty());
        EXPECT_EQ(PartitionCount(made), 1u);

        // Copiar on the FAT16 partition, Pegar on the new image: appended to it. The window is
        // active again once the dialog has gone.
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        ASSERT_NE(OpenPartition(form, source, 0), nullptr);
        form.RecentImgsTree->setFocus();
        form.CopyExecute();
        ASSERT_EQ(form.ClipItems.size(), 1u);
        SelectRecentImage(form, made);
        form.UpdateCommands();
        ASSERT_TRUE(form.Item("PasteMnuItm")->isEnabled());
        HandleAppend(made, "pegar-adjuntar");
        form.Item("PasteMnuItm")->trigger();
        EXPECT_EQ(runner.Runs().size(), 2u);
        ASSERT_EQ(prompter.Prompts().size(), 1u);
        EXPECT_EQ(prompter.Prompts()[0].caption, "Confirmar adjunto");
        form.close();
    }
    EXPECT_EQ(PartitionCount(made), 2u);
    ExpectRestored(made, 0, FatOriginals("tree32"));
    ExpectRestored(made, 1, FatOriginals("tree16"));
}

TEST_F(MainFormCopyToImage, ADropOnAnImageNodeAppendsThePartition) {
    const std::string target = folder + "\\destino.jti";
    iatest::PartImage({"write", SharedDisk().disk->Path(), HostOf(target)});
    ASSERT_EQ(PartitionCount(target), 4u);
    settings.SaveRecentImages({source, target});
    {
        TMainForm form(kKey, false);
        ASSERT_NE(ShowWithImage(form, source, 900, 600), nullptr);
        // The NTFS partition dragged from the Reciente page onto the other image.
        ASSERT_NE(OpenPartition(form, source, 1), nullptr);
        form.RecentImgsTree->setFocus();
        form.TreeStartDrag(form.RecentImgsTree);
        ASSERT_EQ(form.ClipItems.size(), 1u);
        KovaItem* onto = form.FindItemByPath(KovaNodes().recentTree, target);
        ASSERT_NE(onto, nullptr);
        QTreeWidgetItem* node = QtTreeView::Item(onto->treeNode);
        form.RecentImgsTree->scrollToItem(node);
        const QPoint at = form.RecentImgsTree->visualItemRect(node).center();
        EXPECT_TRUE(form.TreeDragOver(form.RecentImgsTree, at));
        form.ExpandNodeTimer->stop();
        form.TreeScrollTimer->stop();
        HandleAppend(target, "soltar");
        form.TreeDragDrop(form.RecentImgsTree, at);
        form.TreeEndDrag();
        EXPECT_EQ(runner.Runs(), std::vector<std::string>{"TCopyToImageDlg 1"});
        EXPECT_FALSE(form.Dragging);
        form.close();
    }
    ASSERT_EQ(PartitionCount(target), 5u);
    ExpectRestored(target, 4, NtfsOriginals());
    ExpectRestored(target, 0, FatOriginals("tree16"));
}

// Cancelar in the progress dialog once the new image has a second segment: every file of it
// goes, the files beside it stay, no message is shown and the copy dialog stays open.
TEST_F(MainFormCopyToImage, ACancelledNewImageGoesWholeAndTheDialogStays) {
    const std::string target = folder + "\\cancelada.jti";
    const std::string other = folder + "\\otra.jti";
    fs::copy_file(HostOf(source), HostOf(other));
    iatest::WriteHostFile(HostOf(folder) + "/notas.txt", "antes");
    settings.SaveRecentImages({source});
    {
        TMainForm form(kKey, false);
        ASSERT_NE(ShowWithImage(form, source, 900, 600), nullptr);
        form.RecentImgsTree->setFocus();
        bool cancelled = false;
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (cancelled || KovaProgDlg == nullptr ||
                !fs::exists(HostOf(folder) + "/cancelada.002"))
                return;
            cancelled = true;
            jttest::SaveScreenshot(*KovaProgDlg, "progreso");
            KovaProgDlg->CancelBtn()->click();
        });
        runner.Handle("TCopyToImageDlg", [&](QDialog& d) {
            auto& dlg = static_cast<TCopyToImageDlg&>(d);
            dlg.show();
            dlg.DestEd()->setText(QString::fromStdString(target));
            if (!dlg.SplitImgChk()->isChecked())
                dlg.SplitImgChk()->click();
            dlg.FileSizeEd()->setText("300.000");
            watch.start();
            dlg.CopyBtn()->click();
            watch.stop();
            EXPECT_TRUE(cancelled);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_TRUE(dlg.KeepOpen());
            EXPECT_EQ(FilesOf(HostOf(folder)), (std::vector<std::string>{"notas.txt", "otra.jti"}));
            jttest::SaveScreenshot(dlg, "cancelada");
            dlg.CancelBtn()->click();
            return dlg.result();
        });
        form.Item("CopyToImgMnuItm")->trigger();
        EXPECT_EQ(runner.Runs(), std::vector<std::string>{"TCopyToImageDlg 0"});
        EXPECT_TRUE(prompter.Prompts().empty());
        EXPECT_EQ(form.FindItemByPath(KovaNodes().recentTree, target), nullptr);
        form.close();
    }
    EXPECT_EQ(FilesOf(HostOf(folder)), (std::vector<std::string>{"notas.txt", "otra.jti"}));
    EXPECT_TRUE(jtfix::RunTool({"cmp", HostOf(source), HostOf(other)}).Ok());
    ExpectRestored(source, 0, FatOriginals("tree16"));
}

} // namespace
