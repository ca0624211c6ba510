/*
 * Checks the advanced options from the plain record up to the dialog. AdvancedEditor loads an
 * AdvancedOptions record into an editable view, validates that view and writes it back only when
 * OK or a confirmed save succeeds; TfrmAdvanced puts widgets on top of the same behaviour. Results
 * are numbers: 1 for OK, 2 for Cancel and 0 for an OK that failed validation. Prompts, beeps and
 * modal runs go through scripted doubles installed for a scope, so answers must be queued before
 * the step that asks. The number locale is read from the machine profile and decides how the split
 * size is displayed.
 */
#include "frontend/AdvancedEditor.h"
#include "frontend/PartListItem.h"
#include "frontend/TfrmAdvanced.h"
#include "platform/MachineProfile.h"
#include "platform/gui/Beeper.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/NumberLocale.h"
#include "platform/gui/Prompter.h"
#include "tests/frontend/LocaleScope.h"
#include "tests/support/Screenshot.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace platform::gui;

namespace {

// The limits are grouped with dots as fixed text; the message does not follow the number locale.
const std::string kSizeMessage =
    "El tama\xF1o del archivo debe ser de entre 10.000.000 y 2.147.483.647 bytes.";
// The literals are split after \xF1 and \xBF because the next letter, a or D, is a hex digit and
// would be read as part of the escape.
const std::string kShortPassword = "'Contrase\xF1"
                                   "a' debe tener al menos 4 caracteres.";
const std::string kMismatch = "'Contrase\xF1"
                              "a' y 'Confirmar contrase\xF1"
                              "a' no coinciden.";
const std::string kQuestion = "\xBF"
                              "Desea guardar los cambios realizados?";

// Finds a widget by its object name, so renaming a control in the form breaks these tests. ASSERT
// cannot be used in a function that returns a value; a wrong name is therefore reported and null
// is still returned.
template <class T> T* Child(QWidget& form, const char* name) {
    T* w = form.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

} // namespace

TEST(AdvancedOptions, DefaultsResetAndCompressionSetter) {
    AdvancedOptions o;
    EXPECT_EQ(o.GetSplitSize(), 670000000);
    o.SetCompression(2);
    EXPECT_EQ(o.GetCompression(), 2);
    o.SetCompression(3);
    // 3 is beyond the accepted values and falls back to 0 instead of keeping the earlier 2.
    EXPECT_EQ(o.GetCompression(), 0);
    o.SetPassword("secreto");
    o.SetSplitImage(true);
    o.Reset();
    EXPECT_EQ(o.GetPassword(), "");
    EXPECT_FALSE(o.GetSplitImage());
    PartListItem item(1, 4);
    EXPECT_EQ(item.GetDisk(), 1);
    EXPECT_EQ(item.GetPartition(), 4);
    EXPECT_TRUE(item.GetSelectable());
    EXPECT_EQ(item.GetColour(), 0xFFFFFFu);
    EXPECT_EQ(item.GetDriveLetter(), '_');
}

TEST(NumberLocale, ProfileKeyGivesTheSeparators) {
    {
        // Each scope sits in its own block, so the first locale is withdrawn before the second is
        // set. NumberLocale() is asked anew each time and follows the change.
        LocaleScope es("es_ES");
        EXPECT_EQ(NumberLocale().groupSeparator(), ".");
    }
    {
        LocaleScope en("en_US");
        EXPECT_EQ(NumberLocale().groupSeparator(), ",");
    }
}

TEST(AdvancedEditor, NewRecordInBothLocales) {
    AdvancedOptions record;
    AdvancedEditor editor(record);
    editor.Load(QLocale("es_ES"));
    EXPECT_EQ(editor.view.fileSize, "670.000.000");
    EXPECT_EQ(editor.view.compression, 0);
    EXPECT_FALSE(editor.SplitFieldsEnabled());
    EXPECT_FALSE(editor.PasswordFieldsEnabled());
    EXPECT_FALSE(editor.HasChanges());
    // Loading again under another locale only regroups the same number; the new text must not
    // count as a change, or closing an untouched dialog would ask to save.
    editor.Load(QLocale("en_US"));
    EXPECT_EQ(editor.view.fileSize, "670,000,000");
    EXPECT_FALSE(editor.HasChanges());
}

TEST(AdvancedEditor, SizeKeysAndParsing) {
    CountingBeeper beeper;
    ScopedBeeper scope(beeper);
    AdvancedOptions record;
    AdvancedEditor editor(record);
    // Backspace has to be accepted or the field could not be corrected. The comma is allowed under
    // any locale and the dot is refused, even though Spanish grouping displays dots.
    for (char c : std::string("0123456789\b,"))
        EXPECT_TRUE(editor.SizeKey(c)) << int(c);
    EXPECT_EQ(beeper.Count(), 0);
    for (char c : std::string(".a- "))
        EXPECT_FALSE(editor.SizeKey(c)) << c;
    // One beep for each of the four refused keys, and none for the accepted ones.
    EXPECT_EQ(beeper.Count(), 4);
    // Both separators are skipped when parsing, so a loaded text can be read back whatever locale
    // produced it.
    EXPECT_EQ(AdvancedEditor::ParseFileSize("670.000.000"), 670000000u);
    EXPECT_EQ(AdvancedEditor::ParseFileSize("670,000,000"), 670000000u);
    EXPECT_EQ(AdvancedEditor::ParseFileSize(""), 0u);
    EXPECT_EQ(AdvancedEditor::ParseFileSize("4294967295"), 0xFFFFFFFFu);
    // Too many digits stop at 0xFFFFFFFF instead of wrapping round to a small number that might
    // look valid. That value is above the upper limit, so validation refuses it.
    EXPECT_EQ(AdvancedEditor::ParseFileSize("123456789012345678901234567890"), 0xFFFFFFFFu);
}

TEST(AdvancedEditor, ValidateTable) {
    struct Row {
        bool usePassword;
        const char* password;
        const char* confirm;
        bool split;
        const char* size;
        std::string message; // empty: accepted
        AdvancedField focus;
    };
    const Row rows[] = {
        {false, "", "", true, "9,999,999", kSizeMessage, AdvancedField::FileSize},
        {false, "", "", true, "3.000.000.000", kSizeMessage, AdvancedField::FileSize},
        {false, "", "", true, "99999999999", kSizeMessage, AdvancedField::FileSize},
        {false, "", "", true, "10,000,000", "", AdvancedField::None},
        {false, "", "", true, "2.147.483.647", "", AdvancedField::None},
        {false, "", "", false, "5", "", AdvancedField::None},
        {true, "abc", "abc", false, "", kShortPassword, AdvancedField::Password},
        {true, "abcd", "abce", false, "", kMismatch, AdvancedField::Password},
        {true, "abcd", "abcd", true, "1", kSizeMessage, AdvancedField::FileSize},
        {true, "abcd", "abcd", false, "", "", AdvancedField::None},
        {false, "a", "b", false, "", "", AdvancedField::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.password) + " / " + row.size);
        ScriptedPrompter prompter;
        ScopedPrompter scope(prompter);
        AdvancedOptions record;
        AdvancedEditor editor(record);
        // Filled by position: three flags, compression, split, size, use password, password,
        // confirmation. Load is not called, and reordering the view's members would shift these
        // values, some of them without a compile error.
        editor.view = {false,    false,           false,        0,          row.split,
                       row.size, row.usePassword, row.password, row.confirm};
        EXPECT_EQ(editor.Validate(nullptr), row.message.empty());
        EXPECT_EQ(editor.FocusField(), row.focus);
        if (row.message.empty()) {
            EXPECT_TRUE(prompter.Prompts().empty());
        } else {
            ASSERT_EQ(prompter.Prompts().size(), 1u);
            EXPECT_EQ(prompter.Prompts()[0].text, row.message);
            EXPECT_EQ(prompter.Prompts()[0].caption, "Advertencia");
            EXPECT_EQ(prompter.Prompts()[0].icon, PromptIcon::Warning);
        }
    }
}

TEST(AdvancedEditor, OkAndCloseQuery) {
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    AdvancedOptions record;
    {
        AdvancedEditor editor(record);
        editor.Load(QLocale("es_ES"));
        // The result is 2 although OK was pressed: with nothing changed there is nothing to save,
        // and the caller is told the same as for Cancel.
        EXPECT_EQ(editor.OkClick(nullptr), 2); // no changes: Cancel
        EXPECT_TRUE(prompter.Prompts().empty());
    }
    {
        AdvancedEditor editor(record);
        editor.Load(QLocale("es_ES"));
        editor.view.compression = 2;
        editor.view.splitImage = true;
        EXPECT_EQ(editor.OkClick(nullptr), 1);
        EXPECT_EQ(record.GetCompression(), 2);
        EXPECT_TRUE(record.GetSplitImage());
        // The size went through the text "670.000.000" and back without changing.
        EXPECT_EQ(record.GetSplitSize(), 670000000);
    }
    {
        // After a change: No closes and keeps the record.
        AdvancedEditor editor(record);
        editor.Load(QLocale("es_ES"));
        editor.view.verifyImage = true;
        // Queued before CloseQuery, which asks its question during the call.
        prompter.Answer(IDNO);
        int result = 0;
        EXPECT_TRUE(editor.CloseQuery(nullptr, &result));
        EXPECT_EQ(result, 2);
        EXPECT_FALSE(record.GetVerifyImage());
        EXPECT_EQ(prompter.Prompts().back().text, kQuestion);
        EXPECT_EQ(prompter.Prompts().back().caption, "Confirmaci\xF3n");
        // Cancel stays open; Yes with a bad password stays open.
        prompter.Answer(IDCANCEL);
        EXPECT_FALSE(editor.CloseQuery(nullptr, &result));
        editor.view.usePassword = true;
        // Both fields hold the same three characters, so the length is the only rule that fails.
        editor.view.password = editor.view.passwordConfirm = "abc";
        prompter.Answer(IDYES);
        // Yes leads to validation, which fails; the result is then 2, as if the question had been
        // cancelled, and the warning is the latest prompt.
        EXPECT_EQ(editor.AskSave(nullptr), 2);
        EXPECT_EQ(prompter.Prompts().back().text, kShortPassword);
        EXPECT_FALSE(record.GetUsePassword());
        // A failed OK: the close no longer asks and keeps nothing.
        const auto asked = prompter.Prompts().size();
        EXPECT_EQ(editor.OkClick(nullptr), 0);
        EXPECT_TRUE(editor.CloseQuery(nullptr, &result));
        EXPECT_EQ(result, 2);
        EXPECT_EQ(prompter.Prompts().size(), asked + 1); // only OK's warning
        EXPECT_FALSE(record.GetVerifyImage());
    }
}

TEST(TfrmAdvanced, NewRecordShowsDefaults) {
    // Set before the form is built, because the size text is formatted with the locale in force at
    // that time.
    LocaleScope es("es_ES");
    AdvancedOptions record;
    TfrmAdvanced form(nullptr, &record);
    form.show();
    jttest::SaveScreenshot(form);
    EXPECT_EQ(form.windowTitle(), QString("Opciones avanzadas"));
    // The record's default compression, 0, is shown as high compression; low compression is 1.
    EXPECT_TRUE(Child<QRadioButton>(form, "rbHighCompression")->isChecked());
    for (const char* box : {"cbCheckFileSystemErrors", "cbVerifyDiskWrites",
                            "cbVerifyImageContents", "cbSplitImage", "cbUsePassword"})
        EXPECT_FALSE(Child<QCheckBox>(form, box)->isChecked()) << box;
    auto* size = Child<QLineEdit>(form, "txtFileSize");
    EXPECT_EQ(size->text(), QString("670.000.000"));
    // The size and password fields stay disabled until their check boxes are ticked.
    EXPECT_FALSE(size->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>(form, "txtPassword")->isEnabled());
    // OK without changes gives Cancel.
    QTest::mouseClick(Child<QPushButton>(form, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(form.result(), 2);
    EXPECT_FALSE(form.isVisible());
}

TEST(TfrmAdvanced, DotRefusedInitialSeparatorsParse) {
    LocaleScope es("es_ES");
    CountingBeeper beeper;
    ScopedBeeper beeps(beeper);
    AdvancedOptions record;
    TfrmAdvanced form(nullptr, &record);
    form.show();
    // Ticking the boxes enables the fields; the keys typed below would have no effect on disabled
    // ones.
    Child<QCheckBox>(form, "cbSplitImage")->setChecked(true);
    Child<QCheckBox>(form, "cbUsePassword")->setChecked(true);
    auto* size = Child<QLineEdit>(form, "txtFileSize");
    EXPECT_TRUE(size->isEnabled());
    // Puts the caret at the end, so that the typed characters are appended and the two backspaces
    // remove exactly those.
    size->end(false);
    QTest::keyClicks(size, ".");
    EXPECT_EQ(beeper.Count(), 1);
    EXPECT_EQ(size->text(), QString("670.000.000"));
    QTest::keyClicks(size, "1,");
    // The field does not regroup while typing: "1," simply follows the existing digits. The two
    // backspaces restore 670.000.000 without a beep.
    EXPECT_EQ(size->text(), QString("670.000.0001,"));
    QTest::keyClick(size, Qt::Key_Backspace);
    QTest::keyClick(size, Qt::Key_Backspace);
    EXPECT_EQ(beeper.Count(), 1);
    QTest::keyClicks(Child<QLineEdit>(form, "txtPassword"), "clave");
    QTest::keyClicks(Child<QLineEdit>(form, "txtConfirmPassword"), "clave");
    jttest::SaveScreenshot(form, "SplittingAndPassword");
    QTest::mouseClick(Child<QPushButton>(form, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(form.result(), 1);
    EXPECT_TRUE(record.GetSplitImage());
    // The dots that cannot be typed are still accepted when they come from the loaded text, giving
    // 670000000.
    EXPECT_EQ(record.GetSplitSize(), 670000000);
    EXPECT_TRUE(record.GetUsePassword());
    EXPECT_EQ(record.GetPassword(), "clave");
}

TEST(TfrmAdvanced, CloseAfterChangeAsks) {
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    AdvancedOptions record;
    {
        TfrmAdvanced form(nullptr, &record);
        form.show();
        Child<QCheckBox>(form, "cbVerifyDiskWrites")->setChecked(true);
        // The answer must be waiting before close(), because the question is asked inside that
        // call.
        prompter.Answer(IDNO);
        form.close();
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), 2);
        EXPECT_FALSE(record.GetVerifyWrites());
        ASSERT_EQ(prompter.Prompts().size(), 1u);
        EXPECT_EQ(prompter.Prompts()[0].text, kQuestion);
    }
    {
        TfrmAdvanced form(nullptr, &record);
        form.show();
        Child<QCheckBox>(form, "cbUsePassword")->setChecked(true);
        QTest::keyClicks(Child<QLineEdit>(form, "txtPassword"), "abc");
        prompter.Answer(IDYES);
        // Cancel with pending changes takes the same path as closing the window: it asks first.
        // Yes then validates, and since the password is too short the form stays open with the
        // focus on that field. The confirmation is empty as well, so the length warning shows that
        // length is checked before the match.
        QTest::mouseClick(Child<QPushButton>(form, "btnCancel"), Qt::LeftButton);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(prompter.Prompts().back().text, kShortPassword);
        EXPECT_EQ(form.focusWidget(), Child<QLineEdit>(form, "txtPassword"));
        EXPECT_FALSE(record.GetUsePassword());
        // Answering No gives up the changes, so the invalid password no longer keeps the form
        // open.
        prompter.Answer(IDNO);
        form.close();
        EXPECT_FALSE(form.isVisible());
    }
}

TEST(TfrmAdvanced, ThroughTheFormRunner) {
    ScriptedFormRunner runner;
    ScopedFormRunner scope(runner);
    // The steps run in order, and the split box comes before the size because the size field is
    // disabled until it is ticked. 10000000 is the smallest size accepted and has no separators,
    // so the locale does not matter here.
    runner.Script("TfrmAdvanced", {{FormAction::Kind::Set, "rbLowCompression", "1"},
                                   {FormAction::Kind::Set, "cbSplitImage", "1"},
                                   {FormAction::Kind::Set, "txtFileSize", "10000000"},
                                   {FormAction::Kind::Press, "btnOK", ""}});
    AdvancedOptions record;
    TfrmAdvanced form(nullptr, &record);
    EXPECT_EQ(RunModal(form), 1);
    EXPECT_TRUE(runner.Problems().empty());
    EXPECT_EQ(record.GetCompression(), 1);
    EXPECT_EQ(record.GetSplitSize(), 10000000);
}
