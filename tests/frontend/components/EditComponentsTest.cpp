/*
 * Feeds synthetic keys, clicks and focus changes to the edit controls and compares the resulting
 * text, beep count and callback count. The spin edit is tested at two levels: through the widget,
 * and through SpinEditRules, which holds the limit and step logic without any window. A counting
 * beeper replaces the real one, so refused input can be measured. The close panel's layout and
 * hiding are checked last.
 */
#include "frontend/components/TjtButtonEdit.h"
#include "frontend/components/TjtClosePanel.h"
#include "frontend/components/TjtSpinEdit.h"
#include "platform/gui/Beeper.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Delivers the focus loss straight to the widget, so the result doesn't depend on which window the
// desktop has made active. sendEvent is synchronous and doesn't take ownership, hence the event on
// the stack.
void Leave(QWidget& w) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&w, &out);
}

} // namespace

// F5 has to behave exactly like the button: a read-only edit beeps and calls no handler, a
// writable one calls it once. Without a handler a click does nothing, not even beep. Enter beeps
// and is dropped while the letters around it are kept, so "ab\rc" leaves "abc".
TEST(TjtButtonEdit, KeysAndButton) {
    struct Row {
        const char* name;
        bool readOnly;
        bool handler;
        const char* action; // "button", "F5" or text to type
        const char* text;
        int beeps;
        int events;
    };
    const Row rows[] = {
        {"ReadOnlyButton", true, true, "button", "", 1, 0},
        {"ReadOnlyF5", true, true, "F5", "", 1, 0},
        {"Button", false, true, "button", "", 0, 1},
        {"F5", false, true, "F5", "", 0, 1},
        {"NoHandler", false, false, "button", "", 0, 0},
        {"EnterBeeps", false, true, "ab\rc", "abc", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::gui::CountingBeeper beeper;
        platform::gui::ScopedBeeper scope(beeper);
        TjtButtonEdit edit(nullptr);
        edit.resize(150, 24);
        edit.setReadOnly(row.readOnly);
        int events = 0;
        if (row.handler)
            edit.SetOnBtnClick([&](TjtButtonEdit& sender) {
                // The handler must receive the very edit that was clicked, so one handler can
                // serve several edits.
                EXPECT_EQ(&sender, &edit);
                ++events;
            });
        edit.show();
        const std::string action = row.action;
        if (action == "button")
            QTest::mouseClick(edit.Button(), Qt::LeftButton);
        else if (action == "F5")
            QTest::keyClick(&edit, Qt::Key_F5);
        else
            QTest::keyClicks(&edit, QString::fromStdString(action));
        EXPECT_EQ(edit.text(), QString(row.text));
        EXPECT_EQ(beeper.Count(), row.beeps);
        EXPECT_EQ(events, row.events);
    }
}

TEST(TjtButtonEdit, ButtonWidthAndTextBeforeTheButton) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* edit = new TjtButtonEdit(&host);
    layout->addWidget(edit);
    edit->SetBtnCaption("...");
    host.resize(220, 60);
    host.show();
    edit->SetBtnWidth(30);
    // The button keeps 4 pixels free on its right, whatever width the layout gave the edit.
    EXPECT_EQ(edit->Button()->x(), edit->width() - 30 - 4);
    EXPECT_EQ(edit->BtnWidth(), 30);
    // Far wider than the edit, with the cursor moved to the end without selecting, so the text has
    // to scroll.
    edit->setText(QString(80, 'W'));
    edit->end(false);
    // The edit scrolls its text when it paints.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    edit->repaint();
    // The cursor marks the end of the visible text; if it lay past the button's left edge, typing
    // would go on underneath the button.
    EXPECT_LE(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().right(), edit->Button()->x());
    jttest::SaveScreenshot(host);
}

TEST(EditComponents, SnapBackToTheirMinimumHeight) {
    TjtButtonEdit button(nullptr);
    TjtSpinEdit spin(nullptr);
    for (QLineEdit* edit : {static_cast<QLineEdit*>(&button), static_cast<QLineEdit*>(&spin)}) {
        // Shown first because Qt postpones the resize event of a hidden widget, and the height
        // correction has to have happened by the time height() is read.
        edit->show();
        edit->resize(120, 5);
        const int least = static_cast<EmbeddedEdit*>(edit)->MinimumHeight();
        EXPECT_GT(least, 5);
        EXPECT_EQ(edit->height(), least);
        // Only heights below the minimum are corrected; a larger one stays as set.
        edit->resize(120, least + 10);
        EXPECT_EQ(edit->height(), least + 10);
    }
}

// Limits are 0 to 10. Out-of-range text is tolerated while typing and corrected on leaving: 25
// becomes 10, an empty text becomes 0, and thirty digits, too many for a 64-bit integer, also end
// at 10. With the editor disabled digits beep, yet the arrow keys still work and step by 1 despite
// the increment of 5: 1, 2, 1, 2.
TEST(TjtSpinEdit, TypingSteppingAndLeaving) {
    struct Row {
        const char* name;
        bool editorEnabled;
        int increment;
        const char* keys; // typed text; '^' Up, 'v' Down, '<' clear, '|' leave
        const char* text;
        int beeps;
    };
    const Row rows[] = {
        {"AboveMaxOnLeaving", true, 1, "25|", "10", 0},
        {"ClearedOnLeaving", true, 1, "<|", "0", 0},
        {"LetterBeeps", true, 1, "a", "0", 1},
        {"DigitsRefused", false, 5, "7", "0", 1},
        {"ArrowsStepByOne", false, 5, "^^v^", "2", 0},
        {"StepAfterRaise", true, 3, "25^", "10", 0},
        {"ThirtyDigits", true, 1, "123456789012345678901234567890|", "10", 0},
        {"WithinLimits", true, 1, "<7|", "7", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::gui::CountingBeeper beeper;
        platform::gui::ScopedBeeper scope(beeper);
        TjtSpinEdit edit(nullptr);
        edit.SetMin(0);
        edit.SetMax(10);
        edit.SetIncrement(row.increment);
        edit.SetEditorEnabled(row.editorEnabled);
        // Makes the first typed digit replace the initial 0 instead of being inserted beside it.
        edit.selectAll();
        for (const char* k = row.keys; *k; ++k) {
            switch (*k) {
            case '^':
                QTest::keyClick(&edit, Qt::Key_Up);
                break;
            case 'v':
                QTest::keyClick(&edit, Qt::Key_Down);
                break;
            case '<':
                edit.selectAll();
                QTest::keyClick(&edit, Qt::Key_Backspace);
                break;
            case '|':
                Leave(edit);
                break;
            default:
                QTest::keyClicks(&edit, QString(QChar(*k)));
            }
        }
        EXPECT_EQ(edit.text(), QString(row.text));
        EXPECT_EQ(beeper.Count(), row.beeps);
    }
}

TEST(SpinEditRules, RaisedMaximumIsLoweredByTheNextStep) {
    SpinEditRules rules;
    rules.SetMax(10);
    rules.SetIncrement(4);
    // 25 exceeds the maximum of 10, so the maximum is raised by one increment to 10 + 4 = 14 while
    // the position is held at 10. The next step puts the limit back.
    rules.Change("25");
    EXPECT_TRUE(rules.MaxRaised());
    EXPECT_EQ(rules.UpDown().max, 14);
    EXPECT_EQ(rules.UpDown().position, 10);
    rules.Change("30"); // raised once only
    EXPECT_EQ(rules.UpDown().max, 14);
    EXPECT_EQ(rules.BtnClick(), "10");
    EXPECT_EQ(rules.UpDown().max, 10);
    EXPECT_FALSE(rules.MaxRaised());
    // The mirror case: the minimum drops from 0 to 0 - 4 = -4 and the position stays at 0. The
    // arrow step then gives 0 + 4 = 4 and restores the minimum.
    rules.Change("-3");
    EXPECT_TRUE(rules.MinLowered());
    EXPECT_EQ(rules.UpDown().min, -4);
    EXPECT_EQ(rules.UpDown().position, 0);
    EXPECT_EQ(rules.ArrowButton(true), "4"); // the up-down's own step uses the increment
    EXPECT_EQ(rules.UpDown().min, 0);
}

TEST(SpinEditRules, CheckValueAndNumbers) {
    SpinEditRules rules;
    rules.SetMax(10);
    EXPECT_EQ(rules.CheckValue(-5), 0);
    EXPECT_EQ(rules.CheckValue(11), 10);
    EXPECT_EQ(rules.CheckValue(5), 5);
    rules.SetMin(10); // equal limits: no limit
    EXPECT_EQ(rules.CheckValue(99), 99);
    // Only a non-empty run of digits counts as a number; a sign or a trailing space disqualifies
    // it. AcceptChar likewise refuses the minus sign but lets backspace through.
    EXPECT_TRUE(SpinEditRules::IsNumber("0123"));
    EXPECT_FALSE(SpinEditRules::IsNumber(""));
    EXPECT_FALSE(SpinEditRules::IsNumber("-1"));
    EXPECT_FALSE(SpinEditRules::IsNumber("1 "));
    EXPECT_TRUE(rules.AcceptChar('\b'));
    EXPECT_FALSE(rules.AcceptChar('\r'));
    EXPECT_FALSE(rules.AcceptChar('-'));
    rules.readOnly = true;
    EXPECT_FALSE(rules.CanCutPaste());
}

TEST(TjtSpinEdit, Screenshot) {
    TjtSpinEdit edit(nullptr);
    edit.SetMax(10);
    edit.SetPosition(7);
    edit.resize(80, 24);
    edit.show();
    EXPECT_EQ(edit.text(), QString("7"));
    // Press and release together make a single step, from 7 to 8.
    QTest::mouseClick(edit.UpButton(), Qt::LeftButton);
    EXPECT_EQ(edit.text(), QString("8"));
    jttest::SaveScreenshot(edit);
}

TEST(TjtClosePanel, HidesOnItsCloseButton) {
    QWidget host;
    host.resize(240, 160);
    auto* panel = new TjtClosePanel(&host);
    panel->SetTitle("Detalles");
    panel->move(10, 10);
    panel->resize(200, 120);
    host.show();
    EXPECT_EQ(panel->minimumWidth(), 48);
    // 18 is taken off the inner width for the button, and the title fills what is left, less 9 and
    // 6 pixels.
    EXPECT_EQ(panel->CloseButton()->x(), 200 - 2 * panel->frameWidth() - 18);
    EXPECT_EQ(panel->TitleLabel()->width(), panel->CloseButton()->x() - 9 - 6);
    jttest::SaveScreenshot(host);
    QTest::mouseClick(panel->CloseButton(), Qt::LeftButton);
    // Closing only hides the panel; it still belongs to the host and may be used here.
    EXPECT_FALSE(panel->isVisible());
}

TEST(TjtClosePanel, ReplacedResizeHandlerNoLongerMovesTheButton) {
    TjtClosePanel panel(nullptr);
    panel.show();
    const int before = panel.CloseButton()->x();
    // The assigned handler takes the place of the panel's own one, which keeps the button at the
    // right edge. Whoever sets it takes over that job.
    panel.SetOnResize([] {});
    panel.resize(300, 100);
    EXPECT_EQ(panel.CloseButton()->x(), before);
}
