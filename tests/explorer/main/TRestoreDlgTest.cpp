// The restore dialog offscreen: its enabling rules, a missing folder asked for and created,
// the cancel, and its picture.

#include "explorer/main/TRestoreDlg.h"

#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/ImageAccessFixture.h"
#include "tests/support/Screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(TRestoreDlg, EnablingRulesAndAMissingFolderCreatedOnYes) {
    TRestoreDlg dlg(nullptr);
    dlg.ImageName->setText("C:\\x2\\stored.jti");
    dlg.PartitionName->setText("DATOS16 (C:)");
    new QTreeWidgetItem(dlg.RestoreList, QStringList{"Datos"});
    new QTreeWidgetItem(dlg.RestoreList, QStringList{"README.TXT"});
    // The "*" stands where a drive letter would be, so there is no original place to restore to
    // and that choice must be disabled.
    dlg.OrigDestLbl->setText("*:\\Datos");
    // Applies the enabling rules to what the fields hold now, so it has to come after they are
    // filled.
    dlg.FormActivate();
    EXPECT_FALSE(dlg.OrigDestRBtn->isEnabled());
    EXPECT_FALSE(dlg.RestoreBtn->isEnabled());
    // Setting the text is enough to enable the button; no further call is made.
    dlg.DestEd->setText("C:\\restaurado\\nuevo");
    EXPECT_TRUE(dlg.RestoreBtn->isEnabled());
    dlg.show();
    EXPECT_FALSE(jttest::SaveScreenshot(dlg).empty());

    // The folder must be missing at the first click, or the dialog would accept it without a
    // question.
    std::filesystem::remove_all(iatest::DriveC() + "/restaurado");
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scoped(prompter);
    prompter.Answer(platform::gui::IDNO);
    prompter.Answer(platform::gui::IDYES);
    dlg.RestoreBtnClick();
    // Result 2 means that the restore was not accepted, here because of the No; 1 means that it
    // was, with Destination filled in.
    EXPECT_EQ(dlg.RestoreResult, 2);
    dlg.RestoreBtnClick();
    EXPECT_EQ(dlg.RestoreResult, 1);
    EXPECT_EQ(dlg.Destination, "C:\\restaurado\\nuevo");
    EXPECT_TRUE(std::filesystem::is_directory(iatest::DriveC() + "/restaurado/nuevo"));
    // Both clicks asked: the No created nothing, so the folder was still missing at the second.
    ASSERT_EQ(prompter.Prompts().size(), 2u);
    EXPECT_EQ(prompter.Prompts()[0].caption, "No se encontr\xF3 el directorio");
    // The prompts are in Cp1252, hence the byte escapes. The literal is split after \xBF because
    // the "De" that follows would be read as more hex digits.
    EXPECT_EQ(prompter.Prompts()[0].text, "El directorio C:\\restaurado\\nuevo no existe.\n\xBF"
                                          "Desea crearlo?");
}

// A destination typed in host form goes through the drive map; one outside every drive is
// refused with its reason and the dialog stays open.
TEST(TRestoreDlg, AHostPathDestinationTakesItsDriveForm) {
    TRestoreDlg dlg(nullptr);
    new QTreeWidgetItem(dlg.RestoreList, QStringList{"README.TXT"});
    dlg.OrigDestLbl->setText("*:\\");
    dlg.FormActivate();
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scoped(prompter);
    // An absolute host path that no drive's folder contains, so it has no drive form.
    dlg.DestEd->setText("/srv/copias");
    dlg.show();
    dlg.RestoreBtnClick();
    EXPECT_EQ(dlg.RestoreResult, 2);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text,
              "La ruta /srv/copias no est\xE1 en ninguna unidad de este equipo.\nElija una "
              "carpeta o un archivo de una de sus unidades.");
    // The focus goes back to the field the user has to correct.
    EXPECT_EQ(dlg.focusWidget(), dlg.DestEd);
    EXPECT_FALSE(jttest::SaveScreenshot(dlg, "outside").empty());

    // Created beforehand so that the drive mapping is tested alone, without the question about a
    // missing folder.
    std::filesystem::create_directories(iatest::DriveC() + "/copias");
    dlg.DestEd->setText(QString::fromStdString(iatest::DriveC() + "/copias"));
    dlg.RestoreBtnClick();
    EXPECT_EQ(dlg.RestoreResult, 1);
    EXPECT_EQ(dlg.Destination, "C:\\copias");
    // The count still includes the refusal above, so 1 means that this second click asked nothing.
    EXPECT_EQ(prompter.Prompts().size(), 1u) << "an existing folder is not asked for";
}

TEST(TRestoreDlg, TheOriginalPathWithALetterAndCancel) {
    TRestoreDlg dlg(nullptr);
    // With a real drive letter the original path can be used, unlike the "*:" of the other tests.
    dlg.OrigDestLbl->setText("C:\\");
    dlg.FormActivate();
    EXPECT_TRUE(dlg.OrigDestRBtn->isEnabled());
    dlg.OrigDestRBtn->setChecked(true);
    // In Qt setChecked does not emit clicked, so the handler is called by hand.
    dlg.OrigDestRBtnClick();
    EXPECT_FALSE(dlg.DestEd->isEnabled());
    EXPECT_FALSE(dlg.UserDestRBtn->isChecked());
    // The destination field is empty, yet the button is enabled, because the original path serves
    // as the destination.
    EXPECT_TRUE(dlg.RestoreBtn->isEnabled());
    dlg.CancelBtnClick();
    // Cancelling gives the same result as a refused destination, so callers have one value to
    // test.
    EXPECT_EQ(dlg.RestoreResult, 2);
}

} // namespace
