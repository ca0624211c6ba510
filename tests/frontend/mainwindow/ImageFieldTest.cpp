// The image file field over fixed, removable, discless CD, network and unmapped drives.

#include "frontend/SettingsStore.h"
#include "frontend/components/TjtButtonEdit.h"
#include "frontend/forms/TfrmCDMsg.h"
#include "platform/DriveMap.h"
#include "platform/gui/FileDialogs.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/frontend/mainwindow/CfgEditTestEnv.h"
#include "tests/support/Screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace platform::gui;

// Adds nothing to the shared environment; it gives these tests their own suite name.
class ImageField : public cfgedittest::CfgEditEnv {};

// The expected texts are Latin-1 bytes, as the prompter reports them. The placeholder is filled by
// Fill.
constexpr const char* kInvalid = " '%s' es un nombre de archivo no v\xE1lido.";
constexpr const char* kOnChosen =
    "No se puede guardar el archivo de imagen, '%s', a una partici\xF3n que est\xE1 siendo "
    "guardada.";
// Broken after the opening question mark, since the following D and e would be taken as digits of
// the escape.
constexpr const char* k83 = "Aseg\xFArese de que la ruta del archivo de imagen est\xE1 disponible "
                            "\nen DOS y en formato 8.3\n\n\xBF"
                            "Desea continuar?";

// Replaces the first placeholder only. A text without one comes back unchanged, so the table can
// treat fixed messages and messages with a path alike.
std::string Fill(const std::string& format, const std::string& value) {
    std::string text = format;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

TEST_F(ImageField, ValidateTable) {
    // A row gives the typed text and the selection, then what validation must return, show, focus
    // and remember. The message is filled with the path as it stands afterwards, so it also proves
    // that completion comes before the complaint.
    struct Case {
        const char* field;
        // Counted from 0, while the paths of hidden partitions count from 1: the pair 1, 1 is
        // Disk2.Part2.
        std::vector<std::pair<int, int>> chosen; // (disk, partition) indexes
        std::vector<int> answers;
        bool passes;
        const char* path;    // the field afterwards
        const char* message; // its %s filled with the path; empty: no message
        const char* focus;   // objectName of the focused widget; empty: not checked
        const char* lastSaved;
    };
    // F is the partition behind both F: and Disk2.Part2, so an image on either is refused while F
    // is selected. C is the one behind drive C.
    const std::pair<int, int> F{1, 1}, C{0, 0};
    // A bare name takes the remembered folder: backup becomes D:\images\backup.jti. The folder is
    // remembered even when validation fails, as the Q: row shows. A drive's root keeps its
    // backslash, other folders lose theirs. With C and F both selected, C:\copia is refused, so
    // every selected partition counts and not only the first. A network folder is accepted through
    // the mapped N: but refused as a server path. The two E: rows differ only in the reply to the
    // DOS question, which alone decides the result.
    const Case cases[] = {
        {"backup", {F}, {}, true, "D:\\images\\backup.jti", "", "", "D:\\images"},
        {"",
         {F},
         {},
         false,
         "",
         "Introduzca el nombre del archivo de imagen.",
         "btnEdtImageFile",
         "D:\\images"},
        {"D:\\images\\x.jti",
         {},
         {},
         false,
         "D:\\images\\x.jti",
         "Seleccione al menos una partici\xF3n.",
         "btnSelect",
         "D:\\images"},
        {"F:\\x.jti", {F}, {}, false, "F:\\x.jti", kOnChosen, "btnEdtImageFile", "F:\\"},
        {"\\\\.\\Disk2.Part2\\x.jti",
         {F},
         {},
         false,
         "\\\\.\\Disk2.Part2\\x.jti",
         kOnChosen,
         "btnEdtImageFile",
         "\\\\.\\Disk2.Part2"},
        {"C:\\copia", {C, F}, {}, false, "C:\\copia.jti", kOnChosen, "btnEdtImageFile", "C:\\"},
        {"\\\\server\\share\\x.jti",
         {F},
         {},
         false,
         "\\\\server\\share\\x.jti",
         kInvalid,
         "btnEdtImageFile",
         "\\\\server\\share"},
        {"N:\\falta\\x.jti",
         {F},
         {},
         false,
         "N:\\falta\\x.jti",
         kInvalid,
         "btnEdtImageFile",
         "N:\\falta"},
        {"N:\\x.jti", {F}, {}, true, "N:\\x.jti", "", "", "N:\\"},
        {"R:\\x", {F}, {}, true, "R:\\x.jti", "", "", "R:\\"},
        {"\\\\.\\Disk2.Part1\\x.jt*",
         {C},
         {},
         false,
         "\\\\.\\Disk2.Part1\\x.jt*",
         kInvalid,
         "btnEdtImageFile",
         "\\\\.\\Disk2.Part1"},
        {"\\\\.\\Disk2.Part1\\x.jti",
         {C},
         {},
         true,
         "\\\\.\\Disk2.Part1\\x.jti",
         "",
         "",
         "\\\\.\\Disk2.Part1"},
        {"\\\\.\\Disk9.Part1\\x.jti",
         {C},
         {},
         false,
         "\\\\.\\Disk9.Part1\\x.jti",
         kInvalid,
         "btnEdtImageFile",
         "\\\\.\\Disk9.Part1"},
        {"Q:\\x.jti", {F}, {}, false, "Q:\\x.jti", kInvalid, "btnEdtImageFile", "Q:\\"},
        {"E:\\copias\\x.jti", {F}, {IDYES}, true, "E:\\copias\\x.jti", k83, "", "E:\\copias"},
        {"E:\\copias\\x.jti",
         {F},
         {IDNO},
         false,
         "E:\\copias\\x.jti",
         k83,
         "btnEdtImageFile",
         "E:\\copias"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Validation writes to the store, so each row starts again from the same remembered
        // folder.
        store_.values.clear();
        store_.values["LastSavedPath"] = "D:\\images";
        // A new prompter per row keeps the question count from adding up over the table.
        ScriptedPrompter prompter;
        ScopedPrompter scope(prompter);
        for (int a : c.answers)
            prompter.Answer(a);
        TfrmCfgEdit form(nullptr, Setup());
        form.FormCreate();
        form.show();
        for (auto [disk, part] : c.chosen)
            form.Selection().emplace_back(disk, part);
        form.ImageFileEdit()->setText(c.field);
        EXPECT_EQ(form.ValidateDefinition(), c.passes);
        EXPECT_EQ(form.ImageFileEdit()->text().toLatin1().toStdString(), c.path);
        // The count is asserted before the first prompt is read, and an empty message means that
        // nothing may be asked at all.
        if (*c.message) {
            ASSERT_EQ(prompter.Prompts().size(), 1u);
            EXPECT_EQ(prompter.Prompts()[0].text, Fill(c.message, c.path));
        } else {
            EXPECT_TRUE(prompter.Prompts().empty());
        }
        if (*c.focus) {
            // This is the window's own record of its focused child, so it does not depend on the
            // window being active on the desktop.
            ASSERT_NE(form.focusWidget(), nullptr);
            EXPECT_EQ(form.focusWidget()->objectName().toStdString(), c.focus);
        }
        EXPECT_EQ(store_.values["LastSavedPath"], c.lastSaved);
    }
}

// A host path, typed or picked, takes its drive form; one outside every drive is refused and
// never becomes the last folder followed by the host path.
TEST_F(ImageField, AHostPathTakesItsDriveForm) {
    // The refusal quotes the path exactly as it was typed, not in a drive form.
    const std::string outside =
        "La ruta /srv/copias/x.jti no est\xE1 en ninguna unidad de este equipo.\nElija una "
        "carpeta o un archivo de una de sus unidades.";
    store_.values["LastSavedPath"] = "D:\\images";
    {
        ScriptedPrompter prompter;
        ScopedPrompter scope(prompter);
        TfrmCfgEdit form(nullptr, Setup());
        form.FormCreate();
        form.show();
        form.Selection().emplace_back(1, 1);
        // The path lies in the folder that serves as drive D, so it is converted and also gets its
        // extension.
        form.ImageFileEdit()->setText(QString::fromStdString(d_ + "/images/semanal"));
        EXPECT_TRUE(form.ValidateDefinition());
        EXPECT_EQ(form.ImageFileEdit()->text(), "D:\\images\\semanal.jti");
        EXPECT_TRUE(prompter.Prompts().empty());

        form.ImageFileEdit()->setText("/srv/copias/x.jti");
        EXPECT_FALSE(form.ValidateDefinition());
        // A refused path stays in the field for correction, and the remembered folder does not
        // move. This differs from the refusals in the table above, where the folder is recorded.
        EXPECT_EQ(form.ImageFileEdit()->text(), "/srv/copias/x.jti");
        ASSERT_EQ(prompter.Prompts().size(), 1u);
        EXPECT_EQ(prompter.Prompts()[0].text, outside);
        EXPECT_EQ(store_.values["LastSavedPath"], "D:\\images");
    }
    // Picked: the file dialog answers a file outside every drive with its host path.
    RegistrySettingsStore(Setup().SettingsKey).WriteInteger("CDShowMsgWindow", 0);
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    ScriptedFileDialogs dialogs;
    ScopedFileDialogs dialogScope(dialogs);
    TfrmCfgEdit form(nullptr, Setup());
    form.FormCreate();
    form.show();
    form.ImageFileEdit()->setText("D:\\images\\viejo.jti");
    // The two answers are used in order, one for each press of the browse button below.
    dialogs.Answer(d_ + "/images/elegido.jti");
    dialogs.Answer(std::string("/srv/copias/x.jti"));
    form.btnEdtImageFileBtnClick();
    EXPECT_EQ(form.ImageFileEdit()->text(), "D:\\images\\elegido.jti");
    form.btnEdtImageFileBtnClick();
    // The second choice is refused, so the field keeps the first one.
    EXPECT_EQ(form.ImageFileEdit()->text(), "D:\\images\\elegido.jti");
    // Only the second choice may have caused a message.
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text, outside);
    jttest::SaveScreenshot(form, "main_window");
}

// Leaving the field completes the path the way validation does, but without touching the
// remembered folder, and it counts as a change to the definition.
TEST_F(ImageField, LeavingTheFieldCompletesWithoutRecording) {
    store_.values["LastSavedPath"] = "D:\\images";
    TfrmCfgEdit form(nullptr, Setup());
    form.FormCreate();
    form.ImageFileEdit()->setText("backup");
    form.btnEdtImageFileExit();
    EXPECT_EQ(form.ImageFileEdit()->text(), "D:\\images\\backup.jti");
    EXPECT_EQ(store_.values["LastSavedPath"], "D:\\images");
    EXPECT_EQ(form.windowTitle(), "Tempra *");
    // Without a remembered folder the current directory is used instead.
    store_.values.erase("LastSavedPath");
    form.ImageFileEdit()->setText("otra");
    form.btnEdtImageFileExit();
    std::string current = platform::CurrentDirectory();
    // A drive's root already ends in a backslash, which would be doubled when the name is joined
    // on.
    if (current.back() == '\\')
        current.pop_back();
    EXPECT_EQ(form.ImageFileEdit()->text().toLatin1().toStdString(), current + "\\otra.jti");
    // Asked with count, because reading the entry by subscript would create it.
    EXPECT_EQ(store_.values.count("LastSavedPath"), 0u);
}

TEST_F(ImageField, MissingFolderOnAFixedDisk) {
    // No comes first on purpose: it leaves the folder missing, so the second pass meets the same
    // question. The other order would find the folder already made.
    for (int answer : {IDNO, IDYES}) {
        ScriptedPrompter prompter;
        ScopedPrompter scope(prompter);
        prompter.Answer(answer);
        TfrmCfgEdit form(nullptr, Setup());
        form.FormCreate();
        form.Selection().emplace_back(1, 1);
        // Three levels are missing, yet one question covers them all and Yes creates the whole
        // chain.
        form.ImageFileEdit()->setText("D:\\nuevas\\uno\\dos\\x.jti");
        EXPECT_EQ(form.ValidateDefinition(), answer == IDYES);
        ASSERT_EQ(prompter.Prompts().size(), 1u);
        EXPECT_EQ(prompter.Prompts()[0].text, "El directorio D:\\nuevas\\uno\\dos no existe.\n\xBF"
                                              "Desea crearlo?");
        EXPECT_EQ(std::filesystem::is_directory(d_ + "/nuevas/uno/dos"), answer == IDYES);
    }
    // A file stands where a folder must be made.
    std::ofstream(d_ + "/plano") << "x";
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    prompter.Answer(IDYES);
    TfrmCfgEdit form(nullptr, Setup());
    form.FormCreate();
    form.Selection().emplace_back(1, 1);
    form.ImageFileEdit()->setText("D:\\plano\\sub\\x.jti");
    EXPECT_FALSE(form.ValidateDefinition());
    // The question comes first and the failure second, and validation then returns false.
    ASSERT_EQ(prompter.Prompts().size(), 2u);
    EXPECT_EQ(prompter.Prompts()[1].text, "No se puede crear la carpeta D:\\plano\\sub.");
}

TEST_F(ImageField, TheDosQuestionOnlyOnceForOnePath) {
    ScriptedPrompter prompter;
    ScopedPrompter scope(prompter);
    // Only one reply is queued, for the first save.
    prompter.Answer(IDYES);
    ScriptedFormRunner runner;
    ScopedFormRunner runnerScope(runner);
    // One script is enough because the second save already has a name.
    runner.Script("TfrmOpen", {{FormAction::Kind::Set, "txtFileName", "Semanal"},
                               {FormAction::Kind::Press, "btnOpen", ""}});
    TfrmCfgEdit form(nullptr, Setup());
    form.FormCreate();
    form.Selection().emplace_back(1, 1);
    form.ImageFileEdit()->setText("E:\\copias\\x.jti");
    // Marks the definition as changed so that there is something to save.
    form.MarkChanged(true);
    form.actFileSaveExecute();
    EXPECT_EQ(form.DefinitionName(), "Semanal.trd");
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    // Makes the definition changed again without touching the image path, so the second save runs
    // but meets a path that was already confirmed.
    form.memDescriptionChange();
    form.actFileSaveExecute();
    EXPECT_EQ(prompter.Prompts().size(), 1u);
    // Disabled again, so the second save was carried out and not merely passed over in silence.
    EXPECT_FALSE(form.Action("actFileSave")->isEnabled());
}

TEST_F(ImageField, BrowseShowsTheCdNoticeFirst) {
    ScriptedFormRunner runner;
    ScopedFormRunner runnerScope(runner);
    ScriptedFileDialogs dialogs;
    ScopedFileDialogs dialogScope(dialogs);
    TfrmCfgEdit form(nullptr, Setup());
    form.FormCreate();
    form.ImageFileEdit()->setText("D:\\images\\viejo.jti");

    // Cancel: no file dialog.
    runner.Script("TfrmCDMsg", {{FormAction::Kind::Press, "btnCancel", ""}});
    form.btnEdtImageFileBtnClick();
    EXPECT_TRUE(dialogs.Requests().empty());

    // OK with the box ticked: the dialog, and from then on no notice.
    runner.Handle("TfrmCDMsg", [](QDialog& dialog) {
        auto& notice = static_cast<TfrmCDMsg&>(dialog);
        // These bytes are UTF-8, since toStdString encodes that way, unlike the Latin-1 texts of
        // the prompter.
        EXPECT_EQ(notice.findChild<QLabel*>("lblCDDrives")->text().toStdString(),
                  "A continuaci\xC3\xB3n se indican las unidades de CD de su sistema:\nE:");
        jttest::SaveScreenshot(notice, "cd-notice");
        // Ticked before OK is clicked, because the click ends the dialog.
        notice.DontShowBox()->setChecked(true);
        notice.OkButton()->click();
        return notice.result();
    });
    dialogs.Answer(std::string("D:\\images\\nuevo.jti"));
    form.btnEdtImageFileBtnClick();
    // One request in total, so the cancelled attempt added none.
    ASSERT_EQ(dialogs.Requests().size(), 1u);
    EXPECT_EQ(dialogs.Requests()[0], "save Imagen de destino");
    // The dialog opens on the path the field already had.
    EXPECT_EQ(dialogs.LastRequest().fileName, "D:\\images\\viejo.jti");
    EXPECT_EQ(dialogs.LastRequest().filter,
              "Archivos de imagen( *.jti )|*.jti|Todos los archivos ( *.* )|*.*");
    EXPECT_EQ(form.ImageFileEdit()->text(), "D:\\images\\nuevo.jti");
    // A picked file counts as a change, so saving becomes possible.
    EXPECT_TRUE(form.Action("actFileSave")->isEnabled());

    // A hidden partition's path is not handed to the dialog; the notice stays off.
    const std::size_t runs = runner.Runs().size();
    form.ImageFileEdit()->setText("\\\\.\\Disk2.Part1\\x.jti");
    form.btnEdtImageFileBtnClick();
    EXPECT_EQ(runner.Runs().size(), runs);
    ASSERT_EQ(dialogs.Requests().size(), 2u);
    // The dialog starts without a name here, as a path of this kind has no drive letter.
    EXPECT_EQ(dialogs.LastRequest().fileName, "");
    // No answer is left for this request, so nothing is chosen and the field keeps its text.
    EXPECT_EQ(form.ImageFileEdit()->text(), "\\\\.\\Disk2.Part1\\x.jti");
}

} // namespace
