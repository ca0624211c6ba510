// Qt's own texts in the program's language: the standard buttons and the file dialog once the
// Spanish catalogue is loaded.

#include "platform/gui/ApplicationStart.h"

#include "tests/support/Screenshot.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace platform::gui {
namespace {

TEST(ApplicationStart, QtsOwnDialogsSpeakSpanish) {
    EXPECT_FALSE(LoadQtTranslations("xx"));
    ASSERT_TRUE(LoadQtTranslations("es")) << "qtbase_es.qm (qt6-translations-l10n) is missing";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), "Cancelar");
    QFileDialog dialog(nullptr, "Seleccionar una carpeta");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    auto* lookIn = dialog.findChild<QLabel*>("lookInLabel");
    ASSERT_NE(lookIn, nullptr);
    EXPECT_NE(lookIn->text(), "Look in:");
    EXPECT_EQ(lookIn->text(), QCoreApplication::translate("QFileDialog", "Look in:"));
    // The dialog's own buttons, as it shows them.
    dialog.show();
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove('&'), "Cancelar");
    ASSERT_NE(buttons->button(QDialogButtonBox::Open), nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text().remove('&'), "Seleccionar");
    jttest::SaveScreenshot(dialog, "file_dialog");
}

} // namespace
} // namespace platform::gui
