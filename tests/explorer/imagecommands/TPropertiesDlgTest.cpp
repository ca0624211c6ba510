// The properties dialogs offscreen over an image that jtpartimage wrote: what they show, that
// they change nothing, and a screenshot of each.

#include "explorer/imagecommands/TPropertiesDlg.h"

#include "explorer/nodes/NodePictures.h"
#include "imagestore/ImageStoreExports.h"
#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/ImageAccessFixture.h"
#include "tests/support/Screenshot.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Drives the image and partition properties dialogs over one read-only store and checks what their
// widgets show. No test runs a modal loop: each one shows its dialog, reads the widgets by object
// name or accessor, then clicks OK. SetUp installs the scripted prompter before any dialog exists,
// so a message raised while a dialog is being built can be read from prompter.Prompts(). The store
// is opened for each test and released in TearDown, after the dialogs local to the test body are
// gone.
class TPropertiesDlgTest : public iatest::ImageAccessTest {
protected:
    void SetUp() override {
        ImageAccessTest::SetUp();
        platform::gui::SetPrompter(&prompter);
        int err = 0;
        // ImageDialog expects this image to report itself as spanned and with compression Baja, so
        // changing these options can change those labels.
        path = iatest::SharedImage("props.jti", {"--limit", "600000", "--flags", "2"});
        store = PartStoreOpenReadOnly(path.c_str(), nullptr, &err);
        // A fatal failure here skips the test body but TearDown still runs, which is why it checks
        // store for null.
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override {
        if (store != nullptr)
            store->Release();
        // The prompter is a member of the fixture, so the global pointer must be cleared before
        // the fixture is destroyed.
        platform::gui::SetPrompter(nullptr);
        ImageAccessTest::TearDown();
    }
    platform::gui::ScriptedPrompter prompter;
    std::string path;
    PartStore* store = nullptr;
};

TEST_F(TPropertiesDlgTest, ImageDialog) {
    TImgPropDlg dlg(nullptr, path, store);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Propiedades de la imagen");
    EXPECT_EQ(dlg.Image()->pixmap().toImage(), NodePicture(kImagePicture, 32).toImage());
    EXPECT_EQ(dlg.FilenameLbl()->text().toStdString(), path);
    EXPECT_EQ(dlg.Value("ImgComp")->text(), "Baja");
    EXPECT_EQ(dlg.Value("Spanned")->text(), "Sí");
    EXPECT_TRUE(dlg.Value("FileCnt")->isVisible());
    // Compared with the store's own count, so the test does not depend on how many files the limit
    // produces.
    EXPECT_EQ(dlg.Value("FileCnt")->text().toUInt(), store->GetFileCount());
    EXPECT_EQ(dlg.Value("Password")->text(), "No");
    EXPECT_TRUE(dlg.DescrMemo()->isReadOnly());
    // isVisible() is also false for children of a window not yet shown, so this proves something
    // only after show().
    EXPECT_FALSE(dlg.findChild<QPushButton*>("ApplyBtn")->isVisible());
    EXPECT_FALSE(dlg.findChild<QPushButton*>("CancelBtn")->isVisible());
    jttest::SaveScreenshot(dlg, "TImgPropDlg");
    dlg.OKBtn()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(TPropertiesDlgTest, PartitionDialog) {
    TPrtPropDlg dlg(nullptr, path + "\\Partition0", "FAT16", 0x06, 1, store, 0);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Propiedades de la partición");
    // An empty list means partition 0 was selected without an error message; compare
    // PartitionThatCannotBeSelected.
    EXPECT_TRUE(prompter.Prompts().empty());
    EXPECT_EQ(dlg.Image()->property("iconIndex").toInt(), 0);
    // The dialog's picture 0 is the trees' FAT12/FAT16 partition, twice as large.
    EXPECT_EQ(dlg.Image()->pixmap().toImage(), NodePicture(11, 32).toImage());
    EXPECT_EQ(dlg.Value("PrtType")->text(), "FAT16");
    EXPECT_EQ(dlg.Value("PriLog")->text(), "Primaria");
    EXPECT_TRUE(dlg.DisplayName()->isReadOnly());
    EXPECT_FALSE(dlg.Value("PhysSize")->isVisible());
    EXPECT_FALSE(dlg.Value("PrtSize")->text().isEmpty());
    jttest::SaveScreenshot(dlg, "TPrtPropDlg");
    dlg.OKBtn()->click();
}

TEST_F(TPropertiesDlgTest, PartitionPictureFollowsTheFileSystem) {
    // The store and partition index stay the same in each case, so the picture has to follow the
    // type and kind passed in. Type alone is not enough: 0x07 gives picture 13 with kind 4 but 14
    // with kind 7.
    const struct {
        std::uint32_t type, kind;
        int picture;
    } cases[] = {{0x16, 1, 11},  {0x0C, 15, 12}, {0x07, 4, 13},  {0x07, 7, 14},
                 {0x83, 11, 15}, {0x82, 12, 16}, {0x83, 17, 17}, {0x83, 9, 18}};
    for (const auto& c : cases) {
        TPrtPropDlg dlg(nullptr, path + "\\Partition0", "", c.type, c.kind, store, 0);
        dlg.show();
        EXPECT_EQ(dlg.Image()->pixmap().toImage(), NodePicture(c.picture, 32).toImage())
            << c.type << " " << c.kind;
        dlg.OKBtn()->click();
    }
}

TEST_F(TPropertiesDlgTest, PartitionThatCannotBeSelected) {
    TPrtPropDlg dlg(nullptr, path + "\\Partition9", "", 0, 0, store, 9);
    dlg.show();
    // Fatal, because the next line indexes the first prompt.
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    // The prompt holds single-byte text, where \xf3 is the accented o; a UTF-8 literal would not
    // match.
    EXPECT_EQ(prompter.Prompts()[0].text, "No se pudo abrir la partici\xf3n.");
    EXPECT_EQ(dlg.FilenameLbl()->text(), "%s");
    dlg.OKBtn()->click();
}

} // namespace
