/*
 * Checks the wait cursor scope, the pictures of the splash and about forms, and the dialog that
 * remembers whether to be shown again. They lean on state outside their own objects: Qt's stack of
 * override cursors, the program folder where a picture file is looked up, and the registry file on
 * disk. A test therefore prepares that state before it builds a form. Cursor stack, folder and
 * file mode are put back afterwards, so that they do not spill into later tests.
 */
#include "engine/support/ProductSettings.h"
#include "frontend/forms/ExeFolder.h"
#include "frontend/forms/TWaitCursor.h"
#include "frontend/forms/TfrmAbout.h"
#include "frontend/forms/TfrmCDMsg.h"
#include "frontend/forms/TfrmSplash.h"
#include "platform/Registry.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Writes a bitmap with the test tool and returns its path.
std::string WriteBitmap(const std::string& folder, const std::string& name, int w, int h,
                        const std::string& colour) {
    const std::string path = folder + "/" + name;
    // A failed run is recorded here but does not stop the test, so a check on the picture may then
    // fail as well.
    EXPECT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/bmp_writer.py '" + path +
                                 "' " + std::to_string(w) + " " + std::to_string(h) + " " + colour),
              0);
    return path;
}

// Sets the program folder for one test. It has to exist before the form, whose picture is already
// in place after the constructor. The destructor sets an empty folder and not the previous one, so
// these scopes must not be nested.
class ExeFolderScope {
public:
    explicit ExeFolderScope(const std::string& folder) { SetExeFolder(folder); }
    ~ExeFolderScope() { SetExeFolder(""); }
};

// Returns a marker text for a missing key, a missing value or another type, so that a failed
// comparison says which of them it was.
std::string RegText(const std::string& key, const char* name) {
    platform::HKEY h = nullptr;
    if (platform::Registry().RegOpenKeyEx(platform::HKEY_CURRENT_USER, key.c_str(),
                                          platform::KEY_READ, &h) != 0)
        return "<no key>";
    char buf[64] = {};
    std::uint32_t size = sizeof buf, type = 0;
    auto rc = platform::Registry().RegQueryValueEx(h, name, &type,
                                                   reinterpret_cast<std::uint8_t*>(buf), &size);
    platform::Registry().RegCloseKey(h);
    if (rc != 0)
        return "<no value>";
    return type == platform::REG_SZ ? std::string(buf) : "<not text>";
}

} // namespace

TEST(TWaitCursor, NestedScopesRestoreInReverseOrder) {
    QApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
    {
        TWaitCursor outer;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // A cursor set by other code between the two scopes: inner must bring this one back, and
        // Depth below is 2 because it does not count it.
        QApplication::setOverrideCursor(QCursor(Qt::IBeamCursor));
        {
            TWaitCursor inner;
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            EXPECT_EQ(platform::gui::WaitCursor::Depth(), 2);
        }
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
        // Qt keeps override cursors as a stack, so the I-beam has to come off before outer ends.
        QApplication::restoreOverrideCursor();
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(platform::gui::WaitCursor::Depth(), 0);
}

TEST(TfrmSplash, BuiltInPictureWithoutAFile) {
    const std::string folder = jttest::MakeTempDir("splash");
    ExeFolderScope exe(folder);
    TfrmSplash splash(nullptr);
    splash.show();
    jttest::SaveScreenshot(splash);
    EXPECT_EQ(splash.Picture()->pixmap().size(), QSize(400, 240));
    EXPECT_EQ(splash.size(), QSize(400, 240));
}

TEST(TfrmSplash, BitmapBesideTheProgramReplacesThePicture) {
    const std::string folder = jttest::MakeTempDir("splash");
    WriteBitmap(folder, "TRSplash.jtg", 60, 40, "00C000");
    ExeFolderScope exe(folder);
    TfrmSplash splash(nullptr);
    splash.show();
    jttest::SaveScreenshot(splash);
    QImage image = splash.Picture()->pixmap().toImage();
    EXPECT_EQ(image.size(), QSize(60, 40));
    EXPECT_EQ(QColor(image.pixel(30, 5)), QColor(0, 0xC0, 0));
    EXPECT_EQ(splash.size(), QSize(60, 40));
}

TEST(TfrmSplash, GarbageFileIsIgnored) {
    const std::string folder = jttest::MakeTempDir("splash");
    // Starts with BM, the signature of a bitmap, so looking at the first two bytes would not be
    // enough to reject it.
    std::ofstream(folder + "/TRSplash.jtg") << "BM this is no bitmap at all";
    ExeFolderScope exe(folder);
    TfrmSplash splash(nullptr);
    EXPECT_EQ(splash.Picture()->pixmap().size(), QSize(400, 240));
}

TEST(TfrmAbout, ShowsProductAndVersionAndClosesWithEnterAndEsc) {
    const std::string folder = jttest::MakeTempDir("about");
    WriteBitmap(folder, "TRAbout.jtg", 128, 256, "8020A0");
    ExeFolderScope exe(folder);
    // Both keys must end in Accepted, although a plain QDialog answers Esc with Rejected.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        TfrmAbout about(nullptr);
        about.Fill(ProductSettings::BuiltIn());
        about.show();
        EXPECT_EQ(about.windowTitle(), QString("Acerca de Tempra"));
        const QString text = about.Text()->toPlainText();
        // The leading line break makes the version the whole last line; the text before it is left
        // open.
        EXPECT_TRUE(text.endsWith(QString::fromUtf8("\nVersión 1.0 número ") +
                                  QString::fromStdString(TfrmAbout::BuildNumber())))
            << text.toStdString();
        EXPECT_EQ(about.Picture()->pixmap().toImage().pixelColor(64, 10), QColor(0x80, 0x20, 0xA0));
        if (key == Qt::Key_Return)
            jttest::SaveScreenshot(about);
        QTest::keyClick(&about, static_cast<Qt::Key>(key));
        EXPECT_FALSE(about.isVisible());
        EXPECT_EQ(about.result(), QDialog::Accepted);
    }
}

TEST(TfrmAbout, BuiltInPictureWithoutAFile) {
    ExeFolderScope exe(jttest::MakeTempDir("about"));
    TfrmAbout about(nullptr);
    EXPECT_EQ(about.Picture()->pixmap().size(), QSize(128, 256));
}

namespace {
const std::string kKey = "Software\\Vantrel\\Tempra\\Settings";

std::string HivePath() {
    return platform::RegistryFolder() + "/HKCU.reg";
}
} // namespace

TEST(TfrmCDMsg, OkStoresTheOppositeOfTheBoxAsText) {
    for (bool ticked : {true, false}) {
        TfrmCDMsg form(nullptr, "Unidades de CD", "D: E:", "No se puede guardar en un CD.", kKey);
        form.show();
        if (ticked)
            jttest::SaveScreenshot(form);
        form.DontShowBox()->setChecked(ticked);
        QTest::mouseClick(form.OkButton(), Qt::LeftButton);
        EXPECT_EQ(form.result(), 1);
        EXPECT_FALSE(form.isVisible());
        // The value says whether to show the message, the box whether to hide it: ticked gives
        // "0", unticked "1".
        EXPECT_EQ(RegText(kKey, "CDShowMsgWindow"), ticked ? "0" : "1");
    }
}

TEST(TfrmCDMsg, CancelLeavesTheHiveAsItWas) {
    {
        // Stores "1" first, so that the hive file exists to be copied and a "0" written by the
        // cancelled forms would stand out.
        TfrmCDMsg first(nullptr, "CD", "D:", "aviso", kKey);
        QTest::mouseClick(first.OkButton(), Qt::LeftButton);
    }
    const std::string copy = jttest::MakeTempDir("cd") + "/before.reg";
    std::filesystem::copy_file(HivePath(), copy);
    TfrmCDMsg form(nullptr, "CD", "D:", "aviso", kKey);
    form.show();
    form.DontShowBox()->setChecked(true);
    QTest::mouseClick(form.CancelButton(), Qt::LeftButton);
    // Cancel and Esc end with 2, not with QDialog::Rejected, which is 0.
    EXPECT_EQ(form.result(), 2);
    TfrmCDMsg esc(nullptr, "CD", "D:", "aviso", kKey);
    esc.show();
    esc.DontShowBox()->setChecked(true);
    QTest::keyClick(&esc, Qt::Key_Escape);
    EXPECT_FALSE(esc.isVisible());
    EXPECT_EQ(esc.result(), 2);
    // cmp returns 0 for files that are equal byte for byte, so a change to another value would be
    // noticed too.
    EXPECT_EQ(jttest::RunCommand("cmp '" + copy + "' '" + HivePath() + "'"), 0);
    EXPECT_EQ(RegText(kKey, "CDShowMsgWindow"), "1");
}

TEST(TfrmCDMsg, KeyThatCannotBeOpenedKeepsTheDialogOpen) {
    {
        TfrmCDMsg first(nullptr, "CD", "D:", "aviso", kKey);
        QTest::mouseClick(first.OkButton(), Qt::LeftButton);
    }
    // The form above has already created the file, which now refuses writing. The checks that
    // follow are EXPECT, which do not leave the test, so the mode is put back at the end.
    ASSERT_EQ(::chmod(HivePath().c_str(), 0444), 0);
    TfrmCDMsg form(nullptr, "CD", "D:", "aviso", "Software\\Otra");
    form.show();
    QTest::mouseClick(form.OkButton(), Qt::LeftButton);
    EXPECT_TRUE(form.isVisible());
    // 0 is what a dialog holds before it is closed.
    EXPECT_EQ(form.result(), 0);
    ::chmod(HivePath().c_str(), 0644);
}
