/*
 * Checks the message boxes of both variants on two levels: the layout worked out from flags and
 * text alone, and the real forms built from it. One table of flag sets drives both levels, so the
 * layout test and the click test expect the same captions, tags and default button. The measuring
 * tests replace the font by a fixed pitch, which makes every expected pixel value plain
 * arithmetic. The form tests send clicks, Escape or close() and then read visibility and result().
 */
#include "frontend/forms/ExplorerUserMsg.h"
#include "frontend/forms/TfrmUserMsg.h"
#include "platform/gui/SystemMetrics.h"
#include "tests/support/Screenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace userMsgFlags;

namespace {

// Every character 7 pixels wide, every line 13 high.
class FixedPitch final : public TextMeasurer {
public:
    // Counts bytes, so "Hecho." is 42 wide. An accented letter in the single-byte texts used here,
    // such as \xED, counts once.
    int TextWidth(const std::string& text) const override {
        return 7 * static_cast<int>(text.size());
    }
    // The argument plays no part, so a text's height is 13 times its number of lines, and an empty
    // line counts in full.
    int TextHeight(const std::string&) const override { return 13; }
};

// One combination of flags and everything that the layout and the form must make of it.
struct ButtonRow {
    const char* name;
    UserMsgVariant variant;
    std::uint32_t flags;
    // Listed from left to right. The position is the index that Button() takes, and the tag is
    // what result() must give after a click.
    std::vector<std::pair<std::string, int>> buttons; // caption, tag
    // Index into buttons, or -1 when the flags name no default button.
    int defaultIndex;
    // 60 in the rows with an icon flag, 20 in those without one.
    int leftWidth;
    // 45 when there are buttons, 10 for the row that has none.
    int bottomHeight;
    // Also compared with the window's close-button hint; false just for the modeless row.
    bool closable;
};

// Several rows ask for more than they get. The front-end form drops Ignore when Yes, No and Cancel
// are there, and the explorer form drops it beside OK and Cancel. The explorer form also marks its
// Yes and No captions with an access key. In ExplorerFive the "to all" pair runs 10 then 9, so
// DefNoToAll means index 4.
const std::vector<ButtonRow>& Rows() {
    static const std::vector<ButtonRow> rows = {
        {"OkCancel",
         UserMsgVariant::FrontEnd,
         OK | Cancel | DefOK | IconError,
         {{"Aceptar", 1}, {"Cancelar", 2}},
         0,
         60,
         45,
         true},
        {"OkCancelIgnore",
         UserMsgVariant::FrontEnd,
         OK | Cancel | Ignore | DefIgnore | IconWarning,
         {{"Aceptar", 1}, {"Cancelar", 2}, {"Ignorar", 5}},
         2,
         60,
         45,
         true},
        {"YesNoCancelIgnore",
         UserMsgVariant::FrontEnd,
         Yes | No | Cancel | Ignore | DefNo | IconQuestion,
         {{"S\xED", 6}, {"No", 7}, {"Cancelar", 2}},
         1,
         60,
         45,
         true},
        {"YesNoIgnore",
         UserMsgVariant::FrontEnd,
         Yes | No | Ignore | DefIgnore | IconInformation,
         {{"S\xED", 6}, {"No", 7}, {"Ignorar", 5}},
         2,
         60,
         45,
         true},
        {"YesNo",
         UserMsgVariant::FrontEnd,
         Yes | No | DefYes,
         {{"S\xED", 6}, {"No", 7}},
         0,
         20,
         45,
         true},
        {"Ok", UserMsgVariant::FrontEnd, OK | IconInformation, {{"Aceptar", 1}}, -1, 60, 45, true},
        {"NoneModeless",
         UserMsgVariant::FrontEnd,
         Modeless | IconInformation,
         {},
         -1,
         60,
         10,
         false},
        {"ExplorerFive",
         UserMsgVariant::Explorer,
         Yes | No | Cancel | YesToAll | NoToAll | DefNoToAll | IconQuestion,
         {{"&S\xED", 6}, {"&No", 7}, {"Cancelar", 2}, {"S\xED a &Todo", 10}, {"No a &todo", 9}},
         4,
         60,
         45,
         true},
        {"ExplorerOkCancelNoIgnore",
         UserMsgVariant::Explorer,
         OK | Cancel | Ignore | DefCancel,
         {{"Aceptar", 1}, {"Cancelar", 2}},
         1,
         20,
         45,
         true},
        {"ExplorerYesNoCancel",
         UserMsgVariant::Explorer,
         Yes | No | Cancel | DefCancel,
         {{"&S\xED", 6}, {"&No", 7}, {"Cancelar", 2}},
         2,
         20,
         45,
         true},
    };
    return rows;
}

// The two forms share a class name and differ by namespace, so the variant picks the class and the
// caller works through the common base.
std::unique_ptr<UserMsgForm> MakeForm(UserMsgVariant variant, std::uint32_t flags,
                                      const std::string& text) {
    if (variant == UserMsgVariant::Explorer)
        return std::make_unique<kova::TfrmUserMsg>(nullptr, 0, "Pregunta", flags, text);
    return std::make_unique<TfrmUserMsg>(nullptr, 0, "Mensaje", flags, text);
}

} // namespace

TEST(UserMsgLayout, ButtonSetsOfBothForms) {
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        UserMsgLayout layout(row.variant, row.flags);
        std::vector<std::pair<std::string, int>> got;
        // Reduced to caption and tag pairs, so that one comparison covers number, order, captions
        // and tags together.
        for (const auto& b : layout.Buttons())
            got.emplace_back(b.caption, b.tag);
        EXPECT_EQ(got, row.buttons);
        EXPECT_EQ(layout.DefaultIndex(), row.defaultIndex);
        EXPECT_EQ(layout.LeftWidth(), row.leftWidth);
        EXPECT_EQ(layout.BottomHeight(), row.bottomHeight);
        EXPECT_EQ(layout.Closable(), row.closable);
    }
}

// Each row is tested in two passes: one form is shown and inspected, then a fresh form is made for
// every button, because a click hides the form and settles its result.
TEST(UserMsgForm, EachButtonGivesItsTag) {
    platform::gui::ScopedScreenSize screen(800, 600);
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        {
            auto shown =
                MakeForm(row.variant, row.flags, "Mensaje de prueba: " + std::string(row.name));
            // Must come before the button checks, since a child widget does not count as visible
            // until its parent is shown.
            shown->show();
            jttest::SaveScreenshot(*shown, row.name);
            EXPECT_EQ(shown->ButtonCount(), static_cast<int>(row.buttons.size()));
            EXPECT_EQ(shown->windowFlags().testFlag(Qt::WindowCloseButtonHint), row.closable);
            // Five is the largest button count in the table. Running past a row's own count proves
            // that any surplus button object stays hidden.
            for (int i = 0; i < 5; ++i) {
                QPushButton* b = shown->Button(i);
                if (!b)
                    continue;
                EXPECT_EQ(b->isVisible(), i < static_cast<int>(row.buttons.size()));
                if (i < static_cast<int>(row.buttons.size())) {
                    // With a defaultIndex of -1 the right side is false for every i, so no button
                    // may be the default then.
                    EXPECT_EQ(b->isDefault(), i == row.defaultIndex);
                }
            }
        }
        for (std::size_t i = 0; i < row.buttons.size(); ++i) {
            auto form = MakeForm(row.variant, row.flags, "texto");
            form->show();
            // The click is handled before this call returns, so the result can be read at once.
            // Rows without buttons never get here.
            QTest::mouseClick(form->Button(static_cast<int>(i)), Qt::LeftButton);
            EXPECT_EQ(form->result(), row.buttons[i].second);
            EXPECT_FALSE(form->isVisible());
        }
    }
}

// A plain QDialog would close on Escape; a modeless message has to stay up until the code that
// opened it calls close().
TEST(UserMsgForm, ModelessFormIgnoresEscape) {
    TfrmUserMsg form(nullptr, 0, "Espere", Modeless | IconInformation, "Trabajando...");
    form.show();
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    form.close(); // the owner closes it
    EXPECT_FALSE(form.isVisible());
}

// The box offers just Yes and No, yet closing it gives 2, the tag that Cancel has in the table.
// Callers must therefore expect an answer for which there was no button.
TEST(UserMsgForm, EscapeDoesNothingAndTheCloseBoxAnswersCancel) {
    TfrmUserMsg form(nullptr, 0, "Pregunta", Yes | No | DefYes,
                     "\xBF"
                     "Seguir?");
    form.show();
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), 2);
}

TEST(UserMsgForm, ExplorerSetMessageReplacesText) {
    kova::TfrmUserMsg form(nullptr, 0, "Restaurar", Yes | No | DefYes, "primero");
    form.SetMessage("segundo");
    EXPECT_EQ(form.MessageLabel()->text(), QString("segundo"));
}

TEST(UserMsgLayout, OneShortLineWithIconIs32High) {
    FixedPitch m;
    UserMsgLayout layout(UserMsgVariant::FrontEnd, OK | IconInformation);
    // The last argument says whether a picture is there; the two numbers before it are the screen
    // size.
    auto g = layout.Measure("Aviso", "Hecho.", m, 800, 600, true);
    // One line is 13 high and is raised to 32 beside the picture.
    EXPECT_EQ(g.textHeight, 32);
    // 117 in all, where 45 is the bottom height of a box with buttons.
    EXPECT_EQ(g.formHeight, 10 + 45 + 32 + 30);
    // Without a picture the text keeps its own height.
    EXPECT_EQ(layout.Measure("Aviso", "Hecho.", m, 800, 600, false).textHeight, 13);
}

TEST(UserMsgLayout, LongMessageWrapsWithinThreeFifths) {
    FixedPitch m;
    UserMsgLayout layout(UserMsgVariant::FrontEnd, OK | IconError);
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "palabra" + std::to_string(i) + " ";
    text += "\n\nfin";
    auto g = layout.Measure("Error", text, m, 800, 600, true);
    // 480 - 60 + 15 = 435, which holds 62 characters of 7 pixels. The 60 is the left width of a
    // box with an icon.
    EXPECT_EQ(g.memoWidth, 800 * 3 / 5 - 60 + 15);
    // Fatal on failure, because the checks below index from the end of the list.
    ASSERT_GT(g.lines.size(), 3u);
    for (const auto& line : g.lines)
        EXPECT_LE(m.TextWidth(line), g.memoWidth) << line;
    EXPECT_LE(g.formWidth, 800 * 3 / 5 + 35);
    EXPECT_EQ(g.textHeight, 13 * static_cast<int>(g.lines.size()));
    // The first newline ends the last row of words and the second leaves an empty line, so "fin"
    // stands alone at the end.
    EXPECT_EQ(g.lines.back(), "fin");
    EXPECT_EQ(g.lines[g.lines.size() - 2], ""); // the empty line counts as "gh"
}

// Caption and text are so short that the buttons decide the width: 251 for the buttons and their
// gaps, 271 for the form. The left edges are then 8, 96 and 184, a step of 75 + 13 = 88.
TEST(UserMsgLayout, ThreeButtonsWidenTheForm) {
    FixedPitch m;
    UserMsgLayout layout(UserMsgVariant::FrontEnd, Yes | No | Cancel);
    auto g = layout.Measure("", "Hi", m, 800, 600, false);
    const int total = 3 * 75 + 2 * 13;
    EXPECT_EQ(g.formWidth, total + 20);
    EXPECT_EQ(g.buttonLefts,
              (std::vector<int>{(g.formWidth - total) / 2 - 2, (g.formWidth - total) / 2 - 2 + 88,
                                (g.formWidth - total) / 2 - 2 + 176}));
}

TEST(UserMsgLayout, NeverLargerThanTheScreen) {
    FixedPitch m;
    UserMsgLayout layout(UserMsgVariant::FrontEnd, OK | IconError);
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "linea\n";
    auto g = layout.Measure(std::string(200, 'C'), text, m, 640, 480, true);
    EXPECT_EQ(g.formWidth, 640);
    EXPECT_EQ(g.formHeight, 480);
    // A word longer than the line is cut.
    auto lines = UserMsgLayout::Wrap(std::string(100, 'x'), 70, m);
    // 70 pixels hold 10 characters of 7, so the 100 characters fill exactly 10 lines.
    EXPECT_EQ(lines, (std::vector<std::string>(10, std::string(10, 'x'))));
}

TEST(UserMsgForm, TakesTheGeometryOfTheLayout) {
    platform::gui::ScopedScreenSize screen(800, 600);
    // Declared before the form, which is given its address, so that it is destroyed after the
    // form.
    FixedPitch m;
    TfrmUserMsg form(nullptr, 0, "", Yes | No | Cancel | DefYes, "Hi");
    // Set before show(), so that the geometry compared below is measured with the fixed pitch.
    form.SetMeasurer(&m);
    form.show();
    jttest::SaveScreenshot(form);
    const auto& g = form.Geometry();
    EXPECT_EQ(form.width(), g.formWidth);
    EXPECT_EQ(form.height(), g.formHeight);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form.Button(i)->x(), g.buttonLefts[i]);
    // hasFocus() also needs an active window, which a test display may not give; focusWidget()
    // still names the button that would take the focus.
    EXPECT_TRUE(form.Button(0)->hasFocus() || form.focusWidget() == form.Button(0));
}
