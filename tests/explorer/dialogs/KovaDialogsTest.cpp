// The explorer's progress dialog, password prompt and image-store callback, offscreen, with the
// prompter's and the form runner's doubles.

#include "engine/services/Progress.h"
#include "explorer/dialogs/KovaUiCallback.h"
#include "explorer/dialogs/ProgressLogic.h"
#include "explorer/dialogs/TKovaProgDlg.h"
#include "explorer/dialogs/TfrmPassword.h"
#include "platform/Cp1252.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/support/Screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::gui::FormAction;

TEST(ProgressLogicTest, Percentages) {
    struct Row {
        std::uint32_t total, done, percent;
    };
    // The result is truncated: 0x7FFFFFFF of 0xFFFFFFFF is just under 50 and gives 49. A total of
    // 0 gives 0 instead of dividing. In the last row 45000000 * 100 is 4500000000, which does not
    // fit in 32 bits, so the product needs a wider type to give 90.
    for (const Row& r : {Row{200, 50, 25}, Row{0, 0, 0}, Row{0, 7, 0}, Row{100, 100, 100},
                         Row{0xFFFFFFFF, 0x7FFFFFFF, 49}, Row{50000000, 45000000, 90}}) {
        EXPECT_EQ(VerifyPercent(r.total, r.done), r.percent) << r.total << " " << r.done;
    }
    // The arguments are first, last and current: (200 - 100) of (300 - 100) is 50. One step of 200
    // is half a percent and gives 1, so this one does not truncate as VerifyPercent does. An empty
    // range counts as finished.
    EXPECT_EQ(IndexPercent(100, 300, 200), 50u);
    EXPECT_EQ(IndexPercent(100, 300, 101), 1u);
    EXPECT_EQ(IndexPercent(100, 300, 300), 100u);
    EXPECT_EQ(IndexPercent(5, 5, 5), 100u);
}

TEST(ProgressLogicTest, PathsGiveWayFromTheLeadingFolders) {
    struct Row {
        std::size_t width;
        const char* shown;
    };
    const char* path = "C:\\primera\\dos\\tres\\archivo.txt";
    // The full path has 31 characters, so width 30 already drops the first folder and gives 27.
    // The next forms take 23, 18, 15 and 11 characters: folders go from the left, then the drive,
    // then the dots. Width 3 still gets the whole file name.
    for (const Row& r :
         {Row{100, "C:\\primera\\dos\\tres\\archivo.txt"},
          Row{30, "C:\\...\\dos\\tres\\archivo.txt"}, Row{26, "C:\\...\\tres\\archivo.txt"},
          Row{22, "C:\\...\\archivo.txt"}, Row{17, "...\\archivo.txt"}, Row{14, "archivo.txt"},
          Row{3, "archivo.txt"}}) {
        EXPECT_EQ(ShortenPath(path, [&](const std::string& t) { return t.size() <= r.width; }),
                  r.shown)
            << r.width;
    }
    // The name is the last resort and is returned even when the fit test refuses everything.
    EXPECT_EQ(ShortenPath("archivo.txt", [](const std::string&) { return false; }), "archivo.txt");
    // A drive without a backslash is dropped too: the 13 characters fail the test for fewer than
    // 12, and the 11 of the name pass.
    EXPECT_EQ(ShortenPath("C:archivo.txt", [](const std::string& t) { return t.size() < 12; }),
              "archivo.txt");
}

class ProgressDialogTest : public ::testing::Test {
protected:
    // The dialogs are globals that the callbacks read, so one left behind would be seen by the
    // next test. Deleting a null pointer does nothing, so a test need not create both. The main
    // window is a local of the test body and must not stay registered after it.
    void TearDown() override {
        delete KovaProgDlg;
        KovaProgDlg = nullptr;
        delete ExtImgProgDlg;
        ExtImgProgDlg = nullptr;
        TKovaProgDlg::SetMainWindow(nullptr);
    }
};

TEST_F(ProgressDialogTest, UpdateProgressFollowsTheEngineAndReportsCancel) {
    // Without a dialog there is nobody to cancel, and the answer is 0, which lets the engine go
    // on.
    EXPECT_EQ(UpdateProgress(4, 0, 0, 0, 0), 0u);
    KovaProgDlg = new TKovaProgDlg(nullptr);
    KovaProgDlg->MsgLbl()->setText("Copiando la partici\u00f3n");
    KovaProgDlg->show();
    PROGRESS_INFO sink;
    sink.SetDisplayFunction(UpdateProgress);
    PROGRESS main;
    main.SetText("Copiando datos");
    main.SetPercent(40);
    // The call itself carries no percentage, so the 40 on the bar comes from the progress object
    // set up above.
    EXPECT_EQ(UpdateProgress(1, 0, 0, 0, 0), 0u);
    EXPECT_EQ(KovaProgDlg->ProgBar()->value(), 40);
    jttest::SaveScreenshot(*KovaProgDlg);
    QTest::mouseClick(KovaProgDlg->CancelBtn(), Qt::LeftButton);
    EXPECT_TRUE(KovaProgDlg->Cancelled());
    // Once cancelled, the dialog makes each of these codes return 1, including 1 and 4, which
    // returned 0 before.
    for (std::uint32_t code : {1u, 4u, 5u})
        EXPECT_EQ(UpdateProgress(code, 0, 0, 0, 0), 1u) << code;
}

TEST_F(ProgressDialogTest, OnlyTheDialogShownLastTakesInput) {
    QWidget mainWindow;
    mainWindow.show();
    TKovaProgDlg::SetMainWindow(&mainWindow);
    KovaProgDlg = new TKovaProgDlg(nullptr);
    KovaProgDlg->show();
    EXPECT_FALSE(mainWindow.isEnabled());
    // The second dialog takes input from the first, not from the main window, which is already
    // disabled. Hiding them in reverse order gives input back one level at a time.
    ExtImgProgDlg = new TKovaProgDlg(nullptr);
    ExtImgProgDlg->show();
    EXPECT_FALSE(KovaProgDlg->isEnabled());
    EXPECT_TRUE(ExtImgProgDlg->isEnabled());
    ExtImgProgDlg->hide();
    EXPECT_TRUE(KovaProgDlg->isEnabled());
    KovaProgDlg->hide();
    EXPECT_TRUE(mainWindow.isEnabled());
}

// Every way a progress dialog ends gives the main window back: hidden then destroyed, destroyed
// while shown, and the verify dialog's end.
TEST_F(ProgressDialogTest, EveryEndGivesTheMainWindowBack) {
    QWidget mainWindow;
    mainWindow.show();
    TKovaProgDlg::SetMainWindow(&mainWindow);
    // Way 0 hides the dialog before deleting it, way 1 deletes it while shown, and way 2 does the
    // same and then runs a verify dialog.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        auto* dialog = new TKovaProgDlg(nullptr);
        dialog->show();
        EXPECT_FALSE(mainWindow.isEnabled());
        EXPECT_TRUE(dialog->CancelBtn()->isEnabled());
        if (way == 0)
            dialog->hide();
        delete dialog;
        if (way == 2) {
            // The callback has no node here, so the verify dialog must open and close without one.
            // VerifyBegin creates the global dialog and VerifyEnd destroys it and clears the
            // pointer.
            KOVA_UI_CALLBACK cb(nullptr);
            cb.VerifyBegin();
            EXPECT_FALSE(mainWindow.isEnabled());
            cb.VerifyEnd();
            EXPECT_EQ(KovaProgDlg, nullptr);
        }
        EXPECT_TRUE(mainWindow.isEnabled());
    }
}

TEST_F(ProgressDialogTest, ALongPathKeepsItsDriveAndName) {
    KovaProgDlg = new TKovaProgDlg(nullptr);
    KovaProgDlg->show();
    // The narrow label forces shortening, since the path below cannot fit in 160 pixels.
    KovaProgDlg->ProgLbl()->setFixedWidth(160);
    // The path is in code page 1252, where the byte E1 is an accented a.
    const std::string path =
        "C:\\carpeta muy larga\\otra carpeta larga\\y otra m\xe1s\\fichero.dat";
    ShowFileName(KovaProgDlg, path);
    const QString shown = KovaProgDlg->ProgLbl()->text();
    EXPECT_TRUE(shown.endsWith("fichero.dat")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("...")) << shown.toStdString();
    // The width is measured in the label's own font, so the check does not depend on which font is
    // installed.
    EXPECT_LE(QFontMetrics(KovaProgDlg->ProgLbl()->font()).horizontalAdvance(shown),
              KovaProgDlg->ProgLbl()->contentsRect().width());
    jttest::SaveScreenshot(*KovaProgDlg);
}

TEST(PasswordDialogTest, Layout) {
    TfrmPassword form(nullptr);
    EXPECT_EQ(form.windowTitle(), QString("Indicar contrase\u00f1a"));
    EXPECT_EQ(form.edtPassword()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.btnCancel()->text(), "Cancelar");
    jttest::SaveScreenshot(form);
}

// A node with a fixed path and a password that the callback can both read and replace, because
// Password returns a reference. The image node is not owned and must outlive this one; null means
// there is none.
class Node : public KovaCallbackNode {
public:
    explicit Node(std::string path, Node* image = nullptr)
        : path_(std::move(path)), image_(image) {}
    std::string Path() const override { return path_; }
    std::string& Password() override { return password_; }
    KovaCallbackNode* ImageNode() override { return image_; }

private:
    std::string path_;
    std::string password_;
    Node* image_;
};

// Accepts one password and records each attempt before comparing it, so a test can check the order
// and number of tries, failed ones included. The argument must end in a null character.
class Checker : public PasswordChecker {
public:
    explicit Checker(std::u16string good) : good_(std::move(good)) {}
    bool TryPassword(const char16_t* password) override {
        tried.emplace_back(password);
        return tried.back() == good_;
    }
    std::vector<std::u16string> tried;

private:
    std::u16string good_;
};

class CallbackTest : public ::testing::Test {
protected:
    // From here on, prompts and forms go to the scripted doubles. The scopes are declared after
    // the doubles they refer to, so they are destroyed first.
    void SetUp() override {
        prompterScope_ = std::make_unique<platform::gui::ScopedPrompter>(prompter_);
        runnerScope_ = std::make_unique<platform::gui::ScopedFormRunner>(runner_);
    }
    void TearDown() override {
        delete KovaProgDlg;
        KovaProgDlg = nullptr;
        delete ExtImgProgDlg;
        ExtImgProgDlg = nullptr;
    }
    // Scripts one run of the form: fill in the field, then press OK. Two calls queue two runs,
    // used in order.
    void TypePassword(const std::string& utf8) {
        runner_.Script("TfrmPassword", {{FormAction::Kind::Set, "edtPassword", utf8},
                                        {FormAction::Kind::Press, "btnOK", ""}});
    }
    // Prompts are recorded in code page 1252, so the captions are converted to UTF-8 to compare
    // with the literals here.
    std::vector<std::string> Captions() const {
        std::vector<std::string> out;
        for (const auto& p : prompter_.Prompts())
            out.push_back(platform::Cp1252ToUtf8(p.caption));
        return out;
    }
    platform::gui::ScriptedPrompter prompter_;
    platform::gui::ScriptedFormRunner runner_;
    std::unique_ptr<platform::gui::ScopedPrompter> prompterScope_;
    std::unique_ptr<platform::gui::ScopedFormRunner> runnerScope_;
};

TEST_F(CallbackTest, MediaPromptsNameTheDrive) {
    KOVA_UI_CALLBACK cb;
    const char* path = "A:\\IMAGEN.JTI";
    struct Row {
        std::function<bool()> call;
        std::string text;
    };
    const std::vector<Row> rows = {
        {[&] { return cb.PromptNewMedium(path); },
         "Se est\u00e1 creando el archivo A:\\IMAGEN.JTI.\n\nInserte un nuevo medio en la unidad "
         "A:."},
        {[&] { return cb.PromptFirstMediumForUpdate(path); },
         "Es necesario actualizar el archivo A:\\IMAGEN.JTI.\n\nVuelva a insertar el primer medio "
         "del conjunto de im\u00e1genes en la unidad A:."},
        {[&] { return cb.PromptFirstMedium(path); },
         "Es necesario abrir el archivo A:\\IMAGEN.JTI.\n\nInserte el primer medio del conjunto "
         "de im\u00e1genes en la unidad A:."},
        {[&] { return cb.PromptLastMedium(path); },
         "Es necesario abrir el archivo A:\\IMAGEN.JTI.\n\nInserte el \u00faltimo medio del "
         "conjunto de im\u00e1genes en la unidad A:."},
        {[&] { return cb.PromptNextMedium(path); },
         "Es necesario abrir el archivo A:\\IMAGEN.JTI.\n\nInserte el siguiente medio en la unidad "
         "A:."},
        {[&] { return cb.PromptMediumWithFile(path); },
         "Inserte el medio que contiene el archivo A:\\IMAGEN.JTI en la unidad A:."},
        {[&] { return cb.PromptNewNumberedMedium(path, 3); },
         "Inserte un nuevo medio 3 para el archivo A:\\IMAGEN.JTI en la unidad A:."},
        {[&] { return cb.PromptNumberedMedium(path, 2); },
         "Inserte el medio 2 que contiene el archivo A:\\IMAGEN.JTI en la unidad A:."},
    };
    // Each row is called twice, once answered with OK and once with Cancel, to show that the
    // answer becomes the result. The text is then checked on the later prompt.
    for (const Row& r : rows) {
        prompter_.Answer(platform::gui::IDOK);
        EXPECT_TRUE(r.call());
        prompter_.Answer(platform::gui::IDCANCEL);
        EXPECT_FALSE(r.call());
        ASSERT_GE(prompter_.Prompts().size(), 2u);
        EXPECT_EQ(prompter_.Prompts().back().text, platform::Utf8ToCp1252(r.text));
        EXPECT_EQ(prompter_.Prompts().back().icon, platform::gui::PromptIcon::Information);
    }
    // No answer is queued for these three calls, so the values are what they return by themselves.
    EXPECT_EQ(cb.AskReadErrorAction(50, "x"), 4u);
    EXPECT_FALSE(cb.AskEraseMedium("x"));
    EXPECT_FALSE(cb.AskReplaceImage("x"));
}

TEST_F(CallbackTest, AStalePasswordThenAWrongOneThenTheRightOne) {
    Node image("C:\\IMG.JTI");
    // The stored password is tried before any form opens, which is why three tries need only two
    // form runs. The one that works replaces it in the node.
    image.Password() = "vieja";
    KOVA_UI_CALLBACK cb(&image);
    Checker checker(u"buena");
    TypePassword("mala");
    TypePassword("buena");
    EXPECT_TRUE(cb.RequestPassword(&checker));
    EXPECT_EQ(checker.tried, (std::vector<std::u16string>{u"vieja", u"mala", u"buena"}));
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Contrase\u00f1as adicionales",
                                                    "Contrase\u00f1a no v\u00e1lida"}));
    EXPECT_EQ(image.Password(), "buena");
    EXPECT_EQ(runner_.Runs().size(), 2u);
}

TEST_F(CallbackTest, CancelEndsTheRequestAndALaterOneAsksAgain) {
    Node image("C:\\IMG.JTI");
    KOVA_UI_CALLBACK cb(&image);
    Checker checker(u"x");
    // Cancelling tries nothing and is not remembered: the next request opens the form again.
    runner_.Script("TfrmPassword", {{FormAction::Kind::Press, "btnCancel", ""}});
    EXPECT_FALSE(cb.RequestPassword(&checker));
    EXPECT_TRUE(checker.tried.empty());
    TypePassword("x");
    EXPECT_TRUE(cb.RequestPassword(&checker));
    EXPECT_EQ(runner_.Runs().size(), 2u);
}

TEST_F(CallbackTest, LongAndAccentedPasswordsAndTheImagesPassword) {
    Node image("C:\\IMG.JTI");
    Node partition("C:\\IMG.JTI\\Partition0", &image);
    KOVA_UI_CALLBACK cb(&partition);
    // Of the 70 characters typed only 64 reach the checker, so the checker must expect 64 for the
    // request to succeed.
    const std::string seventy(70, 'a');
    Checker checker(std::u16string(64, u'a'));
    TypePassword(seventy);
    EXPECT_TRUE(cb.RequestPassword(&checker));
    EXPECT_EQ(partition.Password().size(), 64u); // what the 65-byte buffer kept

    // The accented letter reaches the checker as a question mark, so that is the form it has to
    // accept.
    Checker accented(u"caf?");
    TypePassword("caf\u00e9");
    Node other("C:\\OTRA.JTI");
    KOVA_UI_CALLBACK cb2(&other);
    EXPECT_TRUE(cb2.RequestPassword(&accented));

    // A partition without its own password tries its image's first.
    Node p2("C:\\IMG.JTI\\Partition1", &image);
    // No form run is scripted for this request. The image's password is found through ImageNode
    // and succeeds at the first try.
    image.Password() = "imagen";
    KOVA_UI_CALLBACK cb3(&p2);
    Checker byImage(u"imagen");
    EXPECT_TRUE(cb3.RequestPassword(&byImage));
    EXPECT_EQ(byImage.tried.size(), 1u);
}

TEST_F(CallbackTest, VerifyAndIndexDialogs) {
    Node image("C:\\IMG.JTI");
    KOVA_UI_CALLBACK cb(&image);
    cb.VerifyBegin();
    ASSERT_NE(KovaProgDlg, nullptr);
    EXPECT_EQ(KovaProgDlg->ProgLbl()->text(), "Verificando");
    EXPECT_EQ(KovaProgDlg->MsgLbl()->text(), "C:\\IMG.JTI");
    EXPECT_TRUE(cb.VerifyProgress(200, 50));
    EXPECT_EQ(KovaProgDlg->ProgBar()->value(), 25);
    // A total of 0 shows 0 and does not count as a cancel.
    EXPECT_TRUE(cb.VerifyProgress(0, 50));
    EXPECT_EQ(KovaProgDlg->ProgBar()->value(), 0);

    // Indexing opens its own dialog above the verify one, and (200 - 100) of (300 - 100) puts its
    // bar at 50.
    EXPECT_TRUE(cb.IndexProgress(100, 300, 200));
    ASSERT_NE(ExtImgProgDlg, nullptr);
    EXPECT_EQ(ExtImgProgDlg->ProgBar()->value(), 50);
    ExtImgProgDlg->Cancel();
    EXPECT_FALSE(cb.IndexProgress(100, 300, 250));
    EXPECT_FALSE(cb.VerifyProgress(200, 60)); // the verify is cancelled too
    // The first IndexDone reports the cancel and destroys the dialog. With no dialog left, the
    // second one has no cancel to report and returns true.
    EXPECT_FALSE(cb.IndexDone());
    EXPECT_EQ(ExtImgProgDlg, nullptr);
    EXPECT_TRUE(cb.IndexDone());
    cb.VerifyEnd();
    EXPECT_EQ(KovaProgDlg, nullptr);
}

} // namespace

#include "explorer/dialogs/TSplashScreen.h"
#include "frontend/forms/ExeFolder.h"
#include "tests/support/TestEnv.h"

#include <fstream>

namespace {

// Writes a bitmap of the given size under the name the splash screen looks for, and returns its
// path. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
// value.
std::string WriteBitmap(const std::string& folder, int w, int h) {
    const std::string path = folder + "/IESplash.jtg";
    EXPECT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/bmp_writer.py '" + path +
                                 "' " + std::to_string(w) + " " + std::to_string(h) + " C00000"),
              0);
    return path;
}

TEST(SplashScreenTest, ItsOwnBitmapTheBuiltInPictureAndAGarbageFile) {
    const std::string folder = jttest::MakeTempDir("splash");
    // The folder is set before the first splash screen is built and is still empty, so that one
    // shows the built-in picture of 458 by 338.
    SetExeFolder(folder + "/");
    {
        TSplashScreen splash(nullptr);
        EXPECT_EQ(splash.size(), QSize(458, 338));
        EXPECT_EQ(splash.LoadingLbl()->text(), "Cargando. Espere...");
        jttest::SaveScreenshot(splash, "builtin");
    }
    WriteBitmap(folder, 300, 200);
    {
        TSplashScreen splash(nullptr);
        EXPECT_EQ(splash.size(), QSize(300, 200));
        jttest::SaveScreenshot(splash, "bitmap");
    }
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the next splash screen reads it. A file that is no bitmap falls back to the built-in
    // size.
    std::ofstream(folder + "/IESplash.jtg", std::ios::trunc) << "no es un mapa de bits";
    {
        TSplashScreen splash(nullptr);
        EXPECT_EQ(splash.size(), QSize(458, 338));
    }
    // The folder setting outlives the test and must not keep pointing at the temporary folder.
    SetExeFolder("");
}

} // namespace
