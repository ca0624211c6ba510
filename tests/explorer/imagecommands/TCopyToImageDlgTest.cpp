// The copy dialog offscreen: the names it proposes, the target it examines, the password
// warnings, and copies into a new image and onto an existing one that canread.py reads clean.

#include "explorer/imagecommands/TCopyToImageDlg.h"

#include "explorer/dialogs/KovaUiCallback.h"
#include "explorer/nodes/NodePictures.h"
#include "imagestore/ImageStoreExports.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/ImageAccessFixture.h"
#include "tests/support/Screenshot.h"

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

using iatest::HostOf;

// Drives the copy dialog through its own widgets and judges it by their state, the recorded
// prompts and the image files it writes. SetUp opens a stored image and describes two of its
// partitions as the source; the dialogs get that description together with the open store. A test
// sets the target and the options, queues the answers to expected questions and then clicks the
// copy button, since the questions are asked during the click. TearDown releases the store, so a
// dialog must not outlive the test body.
class TCopyToImageDlgTest : public iatest::ImageAccessTest {
protected:
    void SetUp() override {
        ImageAccessTest::SetUp();
        platform::gui::SetPrompter(&prompter);
        folder = "C:\\x5d_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(HostOf(folder));
        fs::create_directories(HostOf(folder));
        sourcePath = iatest::SharedImage("stored.jti", {});
        int err = 0;
        store = PartStoreOpenReadOnly(sourcePath.c_str(), nullptr, &err);
        ASSERT_NE(store, nullptr);
        source.imagePath = sourcePath;
        source.imageName = "stored.jti";
        source.wholeImage = false;
        // Each entry holds the caption, the partition's number in the image and the index of its
        // tree picture.
        source.partitions = {{"DATOS16 (D:)", 0, 11}, {"FAT32 (E:)", 3, 12}};
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp fails, and then there is no store to
        // release.
        if (store != nullptr)
            store->Release();
        platform::gui::SetPrompter(nullptr);
        ImageAccessTest::TearDown();
    }
    // Returns 0 for an image that does not open as well as for an empty one. No callback is
    // passed, so a password cannot be asked for and a protected image also counts as 0.
    std::uint32_t PartitionCount(const std::string& path) {
        int err = 0;
        PartStore* s = PartStoreOpenReadOnly(path.c_str(), nullptr, &err);
        if (s == nullptr)
            return 0;
        const std::uint32_t n = s->GetPartitionCount();
        s->Release();
        return n;
    }

    platform::gui::ScriptedPrompter prompter;
    std::string folder, sourcePath;
    PartStore* store = nullptr;
    CopySource source;
    // Dialogs keep only a pointer to this list, so it belongs to the fixture and outlives them.
    const std::vector<QIcon> icons = NodeIcons();
};

// QIcon has no comparison of its own. Rendering at 16 pixels and converting to one format lets
// QImage compare pixel by pixel.
QImage Picture(const QIcon& icon) {
    return icon.pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(TCopyToImageDlgTest, ProposesNuevoNames) {
    std::ofstream(HostOf(folder + "\\Nuevo.jti")) << "x";
    std::ofstream(HostOf(folder + "\\Nuevo1.jti")) << "x";
    TCopyToImageDlg dlg(nullptr, source, store, folder, nullptr);
    dlg.show();
    EXPECT_EQ(dlg.DestEd()->text().toStdString(), folder + "\\Nuevo2.jti");
    // The proposed name is free, so there is nothing to append to.
    EXPECT_FALSE(dlg.AppendChk()->isEnabled());
    EXPECT_TRUE(dlg.CopyBtn()->isEnabled());

    // For a whole image the proposal keeps the source's file name in place of a numbered one.
    CopySource whole = source;
    whole.wholeImage = true;
    TCopyToImageDlg second(nullptr, whole, store, folder, nullptr);
    second.show();
    EXPECT_EQ(second.DestEd()->text().toStdString(), folder + "\\stored.jti");
}

TEST_F(TCopyToImageDlgTest, PartitionTreeTakesTheTreesPictures) {
    TCopyToImageDlg dlg(nullptr, source, store, "", nullptr);
    dlg.treeImages = &icons;
    dlg.show();
    ASSERT_EQ(dlg.PartitionTree()->topLevelItemCount(), 1);
    QTreeWidgetItem* root = dlg.PartitionTree()->topLevelItem(0);
    EXPECT_EQ(Picture(root->icon(0)), Picture(icons[10]));
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(Picture(root->child(0)->icon(0)), Picture(icons[11]));
    EXPECT_EQ(Picture(root->child(1)->icon(0)), Picture(icons[12]));

    // Without the window's list, or with a picture it does not hold, the nodes show none.
    CopySource odd = source;
    // These indexes lie just outside the list at either end, as valid ones run from 0 to
    // kNodePictureCount - 1. They must give an empty icon and not a read beyond the list.
    odd.partitions[0].image = -1;
    odd.partitions[1].image = kNodePictureCount;
    TCopyToImageDlg bare(nullptr, odd, store, "", nullptr);
    bare.show();
    EXPECT_TRUE(bare.PartitionTree()->topLevelItem(0)->icon(0).isNull());
    TCopyToImageDlg outside(nullptr, odd, store, "", nullptr);
    outside.treeImages = &icons;
    outside.show();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(outside.PartitionTree()->topLevelItem(0)->child(i)->icon(0).isNull()) << i;
}

TEST_F(TCopyToImageDlgTest, NewImageThenAppend) {
    const std::string target = folder + "\\copia.jti";
    {
        TCopyToImageDlg dlg(nullptr, source, store, "", nullptr);
        dlg.treeImages = &icons;
        dlg.show();
        EXPECT_FALSE(dlg.AppendChk()->isEnabled());
        dlg.DestEd()->setText(QString::fromStdString(target));
        dlg.DescrMemo()->setPlainText("Copia de prueba");
        dlg.LowCompRBtn()->setChecked(true);
        // In Qt, click() also emits clicked, whereas setChecked() emits only toggled.
        dlg.SplitImgChk()->click();
        // The dots are thousands separators, so this asks for segments of 300000 bytes; copia.002
        // below shows that the split took place.
        dlg.FileSizeEd()->setText("300.000");
        dlg.SetPwdRBtn()->setChecked(true);
        dlg.PasswordEd()->setText("abcd");
        dlg.ConfirmPwdEd()->setText("abcd");
        jttest::SaveScreenshot(dlg, "new");
        dlg.CopyBtn()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(prompter.Prompts().empty());
    }
    EXPECT_TRUE(fs::exists(HostOf(folder + "\\copia.002")));
    iatest::PartImage(
        {"read", target, "1", jttest::TempRoot() + "/x5dlg.bin", "--password", "abcd"});

    // The copy opens for appending with its password typed.
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scoped(runner);
    runner.Script("TfrmPassword", {{platform::gui::FormAction::Kind::Set, "edtPassword", "abcd"},
                                   {platform::gui::FormAction::Kind::Press, "btnOK", ""}});
    KOVA_UI_CALLBACK callback;
    TCopyToImageDlg dlg(nullptr, source, store, "", &callback);
    dlg.show();
    // Examining an existing image opens it, which raises the scripted password form. Append is
    // then switched on, and the compression, password and description come from the image, so the
    // choices that would contradict it are disabled.
    EXPECT_EQ(dlg.SelectTargetImage(target), 0u);
    EXPECT_TRUE(dlg.AppendChk()->isChecked());
    EXPECT_EQ(dlg.CopyBtn()->text(), "A&djuntar");
    EXPECT_TRUE(dlg.LowCompRBtn()->isChecked());
    EXPECT_FALSE(dlg.HighCompRBtn()->isEnabled());
    EXPECT_FALSE(dlg.SetPwdRBtn()->isEnabled());
    EXPECT_EQ(dlg.DescrMemo()->toPlainText().trimmed(), "Copia de prueba");
    jttest::SaveScreenshot(dlg, "append");
    // Queued before the click, because the confirmation is asked and answered inside it.
    prompter.Answer(platform::gui::IDYES);
    dlg.CopyBtn()->click();
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].caption, "Confirmar adjunto");
    // The literal is cut after the escape because a hexadecimal escape runs on through following
    // hex digits, and the E of the next word is one.
    EXPECT_EQ(prompter.Prompts()[0].text,
              "\xbf"
              "Est\xe1 seguro de que desea adjuntar las particiones enumeradas\na la "
              "imagen " +
                  target + "?");
    // The first copy made partitions 0 and 1 and the append added 2 and 3, so reading number 3
    // proves that both arrived.
    iatest::PartImage(
        {"read", target, "3", jttest::TempRoot() + "/x5dlg.bin", "--password", "abcd"});
}

TEST_F(TCopyToImageDlgTest, SourceAsTargetIsRefused) {
    TCopyToImageDlg dlg(nullptr, source, store, "", nullptr);
    dlg.show();
    // Setting the text is enough to have the target examined; the refusal comes before any button
    // is pressed.
    dlg.DestEd()->setText(QString::fromStdString(sourcePath));
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text, "El origen y el destino no pueden ser el mismo archivo.");
    EXPECT_EQ(prompter.Prompts()[0].caption, "Error");
    EXPECT_FALSE(dlg.CopyBtn()->isEnabled());
}

TEST_F(TCopyToImageDlgTest, PasswordWarningsKeepTheDialogOpen) {
    TCopyToImageDlg dlg(nullptr, source, store, "", nullptr);
    dlg.show();
    dlg.DestEd()->setText(QString::fromStdString(folder + "\\p.jti"));
    dlg.SetPwdRBtn()->setChecked(true);
    // The two fields agree, so only the length can be at fault: three characters against a minimum
    // of four.
    dlg.PasswordEd()->setText("abc");
    dlg.ConfirmPwdEd()->setText("abc");
    dlg.CopyBtn()->click();
    EXPECT_TRUE(dlg.KeepOpen());
    EXPECT_TRUE(dlg.isVisible());
    // Long enough now, but the confirmation still holds abc, so this click reaches the second
    // check.
    dlg.PasswordEd()->setText("abcde");
    dlg.CopyBtn()->click();
    EXPECT_TRUE(dlg.KeepOpen());
    ASSERT_EQ(prompter.Prompts().size(), 2u);
    EXPECT_EQ(prompter.Prompts()[0].text, "La contrase\xf1"
                                          "a debe tener al menos 4 caracteres de largo.");
    EXPECT_EQ(prompter.Prompts()[1].text, "Contrase\xf1"
                                          "a y Confirmar contrase\xf1"
                                          "a no concuerdan.");
    EXPECT_EQ(prompter.Prompts()[1].caption, "Advertencia");
    // Neither refused click may have started a copy, so no file exists yet.
    EXPECT_FALSE(fs::exists(HostOf(folder + "\\p.jti")));
    // After the warnings a good password copies and closes.
    dlg.ConfirmPwdEd()->setText("abcde");
    dlg.CopyBtn()->click();
    EXPECT_FALSE(dlg.isVisible());
    // The 0 means here that the image did not open, so the password was stored. The next line
    // shows that the file itself is there.
    EXPECT_EQ(PartitionCount(folder + "\\p.jti"), 0u); // needs its password to open
    EXPECT_TRUE(fs::exists(HostOf(folder + "\\p.jti")));
}

// Another file is not appended to: it is overwritten after the question.
TEST_F(TCopyToImageDlgTest, OtherFileIsOverwrittenAfterTheQuestion) {
    const std::string other = folder + "\\otro.jti";
    // Plain text cannot be opened as an image, so appending is not offered and overwriting is the
    // only choice.
    std::ofstream(HostOf(other)) << "no es una imagen";
    TCopyToImageDlg dlg(nullptr, source, store, "", nullptr);
    dlg.show();
    dlg.DestEd()->setText(QString::fromStdString(other));
    EXPECT_FALSE(dlg.AppendChk()->isEnabled());
    // Answering no keeps the dialog open, and the second click has to ask again and not remember
    // the first answer.
    prompter.Answer(platform::gui::IDNO);
    dlg.CopyBtn()->click();
    EXPECT_TRUE(dlg.isVisible());
    prompter.Answer(platform::gui::IDYES);
    dlg.CopyBtn()->click();
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_EQ(prompter.Prompts().size(), 2u);
    EXPECT_EQ(prompter.Prompts()[0].caption, "Confirmar sobreescritura");
    // Both source partitions are in the file, so the text was replaced by a complete image.
    EXPECT_EQ(PartitionCount(other), 2u);
}

} // namespace
