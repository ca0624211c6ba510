/*
 * Tests message prompts at three levels: a window whose prompt a scripted double answers, a real
 * Qt message box, and the plain translation of MB_ flags into a prompt. The window tests save a
 * screenshot and count its colours to make sure something was drawn. The flag test needs no window
 * and covers the fallbacks for odd flag combinations.
 */
#include "platform/gui/Prompter.h"
#include "tests/platform/gui/TestWindow.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::gui {
namespace {

// A picture that is more than a blank rectangle: many colours (text, frames, buttons).
int DistinctColours(const std::string& path) {
    // An image that cannot be loaded has no width or height, so the result is 0 and the callers'
    // check fails. Sampling every second pixel both ways reads about a quarter of the picture.
    QImage image(QString::fromStdString(path));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

TEST(PrompterWindow, ShowsOffscreenTheDoubleAnswersAndThePictureIsSaved) {
    ScriptedPrompter prompter;
    // One answer is queued, enough for the first click; the second click finds the queue empty.
    prompter.Answer(IDYES);
    ScopedPrompter use(prompter);
    TestWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.ask, Qt::LeftButton);
    EXPECT_EQ(window.answer->text(), QString::fromUtf8("Sí"));
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    const Prompt& p = prompter.Prompts()[0];
    EXPECT_EQ(p.caption, "Prueba");
    // The caption and text reach the double in 1252, where 0xBF is the opening question mark; the
    // label above holds Qt's own Unicode text.
    EXPECT_EQ(p.text, "\xBFSeguir con la copia?");
    EXPECT_EQ(p.icon, PromptIcon::Question);
    ASSERT_EQ(p.buttons.size(), 2u);
    EXPECT_EQ(p.buttons[0].answer, IDYES);
    EXPECT_EQ(p.buttons[1].answer, IDNO);
    EXPECT_EQ(p.defaultAnswer, IDYES);
    // Once the queue is empty the default button answers, and it counts.
    QTest::mouseClick(window.ask, Qt::LeftButton);
    EXPECT_EQ(prompter.Unanswered(), 1);

    std::string png = jttest::SaveScreenshot(window);
    ASSERT_FALSE(png.empty());
    EXPECT_TRUE(std::filesystem::exists(png));
    // The file name is built from the suite and test names, so renaming this test means changing
    // it here.
    EXPECT_THAT(png, testing::EndsWith("/test-output/PrompterWindow."
                                       "ShowsOffscreenTheDoubleAnswersAndThePictureIsSaved.png"));
    EXPECT_GT(DistinctColours(png), 8) << "the picture is blank";
}

TEST(PrompterWindow, QtMessageBoxShowsTheButtonsAndTheDefault) {
    std::string png;
    QString defaultText;
    QStringList texts;
    // MessageBox does not return until it is answered, so the inspection is queued beforehand and
    // runs inside the box's own event loop. Clicking Cancelar at the end closes the box and lets
    // the call below return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        png = jttest::SaveScreenshot(*box);
        for (QAbstractButton* b : box->buttons())
            texts << b->text();
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Cancelar")
                b->click();
    });
    int answer = MessageBox(nullptr, "El disco est\xE1 lleno.", "Copia",
                            MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    EXPECT_EQ(answer, IDCANCEL);
    // Compared without order, since Qt arranges the buttons to suit the platform style.
    EXPECT_THAT(texts, testing::UnorderedElementsAre(QString::fromUtf8("Sí"), QString("No"),
                                                     QString("Cancelar")));
    EXPECT_EQ(defaultText, "No");
    EXPECT_GT(DistinctColours(png), 8);
}

// defaultAnswer holds an answer code, not a position: MB_DEFBUTTON3 with abort, retry and ignore
// gives IDIGNORE.
TEST(PromptFromFlags, ButtonsIconAndDefaultAsATable) {
    struct Row {
        std::uint32_t flags;
        std::vector<int> buttons;
        PromptIcon icon;
        int defaultAnswer;
    };
    // Two rows are fallbacks. MB_YESNO has no third button, so MB_DEFBUTTON3 falls back to the
    // first, IDYES. The button type 0x7 matches none of the sets above and yields a lone OK.
    const Row rows[] = {
        {MB_OK, {IDOK}, PromptIcon::None, IDOK},
        {MB_OKCANCEL | MB_ICONINFORMATION, {IDOK, IDCANCEL}, PromptIcon::Information, IDOK},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3,
         {IDABORT, IDRETRY, IDIGNORE},
         PromptIcon::None,
         IDIGNORE},
        {MB_YESNOCANCEL | MB_ICONERROR | MB_DEFBUTTON2,
         {IDYES, IDNO, IDCANCEL},
         PromptIcon::Error,
         IDNO},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON3, {IDYES, IDNO}, PromptIcon::Question, IDYES},
        {MB_RETRYCANCEL | MB_ICONWARNING, {IDRETRY, IDCANCEL}, PromptIcon::Warning, IDRETRY},
        {0x7, {IDOK}, PromptIcon::None, IDOK},
    };
    for (const Row& r : rows) {
        Prompt p = PromptFromFlags("t", nullptr, r.flags);
        std::vector<int> answers;
        for (const PromptButton& b : p.buttons)
            answers.push_back(b.answer);
        EXPECT_EQ(answers, r.buttons) << r.flags;
        EXPECT_EQ(p.icon, r.icon) << r.flags;
        EXPECT_EQ(p.defaultAnswer, r.defaultAnswer) << r.flags;
        EXPECT_EQ(p.caption, "Error") << "a null caption is Windows' \"Error\"";
    }
    // A name is matched whatever its case, a number is taken as it stands, and anything else gives
    // -1.
    EXPECT_EQ(AnswerFromName("yes"), IDYES);
    EXPECT_EQ(AnswerFromName("12"), 12);
    EXPECT_EQ(AnswerFromName("Maybe"), -1);
    EXPECT_EQ(StandardCaption(IDOK), "Aceptar");
}

} // namespace
} // namespace platform::gui
