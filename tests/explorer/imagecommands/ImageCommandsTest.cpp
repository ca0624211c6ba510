// Borrar, Verificar, Ver archivo and the properties values over images that jtpartimage and
// legacy_image.py wrote, with the prompter's, the form runner's and the shell's doubles.

#include "explorer/imagecommands/ImageCommands.h"

#include "explorer/dialogs/KovaUiCallback.h"
#include "explorer/imagecommands/DeleteImages.h"
#include "explorer/imagecommands/PropertiesLogic.h"
#include "explorer/nodes/KovaItem.h"
#include "frontend/forms/ExplorerUserMsg.h"
#include "imagestore/ImageStoreExports.h"
#include "imagestore/PartStoreExports.h"
#include "platform/ScriptedShell.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/OlderImages.h"
#include "tests/support/Screenshot.h"

#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using iatest::FilesOf;
using iatest::HostOf;
using iatest::SharedImage;

// Runs the delete, verify, view and properties commands against image files written on disk, with
// doubles in place of message boxes, forms and the shell. SetUp installs the scripted prompter and
// gives each test an empty folder named after it, and the tests then check return codes, recorded
// prompts and the files left behind. WriteImage makes the current-format inputs and returns their
// Windows paths, which HostOf turns into host paths whenever the test itself touches the file. The
// prompter is a member of the fixture, so TearDown unregisters it before it is destroyed.
class ImageCommandsTest : public iatest::ImageAccessTest {
protected:
    void SetUp() override {
        ImageAccessTest::SetUp();
        platform::gui::SetPrompter(&prompter);
        folder = "C:\\x5c_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(HostOf(folder));
        fs::create_directories(HostOf(folder));
    }
    void TearDown() override {
        platform::gui::SetPrompter(nullptr);
        ImageAccessTest::TearDown();
    }
    // A current-format image of the shared disk's first partition in the test's folder.
    std::string WriteImage(const std::string& name, const std::vector<std::string>& extra = {}) {
        const std::string path = folder + "\\" + name;
        std::vector<std::string> args{"write", iatest::SharedDisk().disk->Path(), HostOf(path)};
        args.insert(args.end(), extra.begin(), extra.end());
        iatest::PartImage(args);
        return path;
    }

    platform::gui::ScriptedPrompter prompter;
    std::string folder;
};

TEST_F(ImageCommandsTest, DeletingASpannedImageTakesEverySegmentAndNothingElse) {
    // The limit must really split the image, or the test would prove nothing about segments. The
    // assertion on SPAN.002 makes sure of that before anything is deleted.
    const std::string spanned = WriteImage("SPAN.JTI", {"--limit", "400000"});
    WriteImage("OTRA.JTI");
    ASSERT_TRUE(fs::exists(HostOf(folder) + "/SPAN.002"));
    EXPECT_TRUE(DeleteImageFilesAt(spanned, nullptr));
    EXPECT_EQ(FilesOf(HostOf(folder)), std::vector<std::string>{"OTRA.JTI"});
    EXPECT_TRUE(prompter.Prompts().empty());
}

TEST_F(ImageCommandsTest, DeletingAnOlderFormatImage) {
    const std::string older = iatest::OlderImage("older_delete.jti", 0);
    const std::string copy = folder + "\\IMG.JTI";
    fs::copy_file(HostOf(older), HostOf(copy));
    // These companions hold one character and are no real segments, yet they have to go with the
    // image because they share its base name. OTRA.JTI has another base name and must stay.
    for (const char* extra : {"IMG.002", "IMG.003", "IMG.JTU"})
        std::ofstream(HostOf(folder) + "/" + extra) << "x";
    WriteImage("OTRA.JTI");
    EXPECT_TRUE(DeleteImageFilesAt(copy, nullptr));
    EXPECT_EQ(FilesOf(HostOf(folder)), std::vector<std::string>{"OTRA.JTI"});
}

TEST_F(ImageCommandsTest, WriteProtectedImageStays) {
    const std::string path = WriteImage("PROT.JTI");
    // On a POSIX host, removing a file depends on the rights of its folder, so mode 0444 alone
    // would not stop it. The refusal has to come from the command looking at the file's own
    // protection.
    ASSERT_EQ(chmod(HostOf(path).c_str(), 0444), 0);
    EXPECT_FALSE(DeleteImageFilesAt(path, nullptr));
    EXPECT_TRUE(fs::exists(HostOf(path)));
    ASSERT_FALSE(prompter.Prompts().empty());
    EXPECT_EQ(prompter.Prompts().back().text, "No se puede eliminar archivo " + path + ".");
    EXPECT_EQ(prompter.Prompts().back().caption, "Error");
    chmod(HostOf(path).c_str(), 0644);
}

TEST_F(ImageCommandsTest, DeleteImageFilesRefusesOtherNodes) {
    // A null item is the plainest case of a node that is not an image: the answer is false.
    KovaItem* none = nullptr;
    EXPECT_FALSE(DeleteImageFiles(none, nullptr, {}));
}

// Three selected images, last to first: the five-button form while two or more are selected.
TEST_F(ImageCommandsTest, DeleteQuestionsAcrossASelection) {
    // Flags follow the number of images still selected at each question, not the number still to
    // be asked. In "yes then no" one image is removed and one is kept, so two remain at the third
    // question and it still carries 0x403E. In "down to one" two removals leave a single image,
    // and the last question changes to 0x400C.
    struct Row {
        const char* name;
        std::vector<int> answers;
        std::vector<int> removed; // indexes into the selection, in order of removal
        std::vector<std::uint32_t> flags;
    } rows[] = {
        {"yes then no", {6, 7, 6}, {2, 0}, {0x403E, 0x403E, 0x403E}},
        {"yes to all", {10}, {2, 1, 0}, {0x403E}},
        {"no to all", {9}, {}, {0x403E}},
        {"cancel", {7, 2}, {}, {0x403E, 0x403E}},
        {"down to one", {6, 6, 6}, {2, 1, 0}, {0x403E, 0x403E, 0x400C}},
    };
    // The addresses of three ints serve as item pointers. They are only identities and must not be
    // dereferenced as items; subtracting dummy turns one back into its index in the selection.
    int dummy[3] = {};
    std::vector<KovaItem*> selected;
    for (int& d : dummy)
        selected.push_back(reinterpret_cast<KovaItem*>(&d));
    for (const Row& r : rows) {
        std::size_t next = 0;
        std::vector<std::uint32_t> flags;
        std::vector<int> removed;
        DeleteSelectedImages(
            selected,
            [&](std::uint32_t f) {
                // The icon bits are checked apart and masked out, so the rows list the button
                // flags alone.
                flags.push_back(f & ~kQuestionIcon);
                EXPECT_EQ(f & kQuestionIcon, kQuestionIcon);
                // When the scripted answers run out, 2 cancels the loop. A surplus question
                // therefore ends the run and shows up as an extra entry in flags.
                return next < r.answers.size() ? r.answers[next++] : 2;
            },
            [&](KovaItem* item) {
                // Removal is only recorded, and true reports it as successful. That success is
                // what makes the image leave the selection and lowers the count behind the next
                // question's flags.
                removed.push_back(static_cast<int>(reinterpret_cast<int*>(item) - dummy));
                return true;
            });
        EXPECT_EQ(removed, r.removed) << r.name;
        EXPECT_EQ(flags, r.flags) << r.name;
    }
}

TEST_F(ImageCommandsTest, DeleteQuestionForm) {
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scoped(runner);
    std::vector<QString> buttons;
    // The handler takes the place of the modal loop. Its return value becomes the form's result,
    // so the 10 returned here must come out of AskDeleteQuestion unchanged.
    runner.Handle("TfrmUserMsg", [&](QDialog& form) {
        auto& msg = static_cast<kova::TfrmUserMsg&>(form);
        form.show();
        for (int i = 0; i < msg.ButtonCount(); ++i)
            buttons.push_back(msg.Button(i)->text());
        jttest::SaveScreenshot(form, "delete_question");
        return 10;
    });
    EXPECT_EQ(AskDeleteQuestion(nullptr, kQuestionIcon | kDeleteAskSeveral), 10);
    EXPECT_EQ(buttons.size(), 5u);
}

TEST_F(ImageCommandsTest, VerifyReportsValidAndDamagedImages) {
    const std::string good = WriteImage("BUENA.JTI");
    EXPECT_EQ(VerifyImage(good, nullptr), 0u);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    // Prompt texts are compared as single-byte characters, so the accented letter is the one byte
    // E1 and not a UTF-8 pair.
    EXPECT_EQ(prompter.Prompts()[0].text, "La imagen es v\xe1lida.");
    EXPECT_EQ(prompter.Prompts()[0].caption, "Validaci\xf3n de imagen");

    const std::string bad = WriteImage("MALA.JTI");
    {
        // Opening for both reading and writing keeps the existing contents, where a plain output
        // stream would truncate the file. The middle third is overwritten: for a 900-byte image,
        // bytes 300 to 599. The size stays the same, so only the contents can give the damage
        // away. The enclosing block closes the stream, which flushes the bytes before the image is
        // verified.
        std::fstream f(HostOf(bad), std::ios::in | std::ios::out | std::ios::binary);
        const auto size = fs::file_size(HostOf(bad));
        f.seekp(static_cast<std::streamoff>(size / 3));
        const std::string junk(size / 3, '\x5A');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const std::uint32_t code = VerifyImage(bad, nullptr);
    EXPECT_NE(code, 0u);
    ASSERT_EQ(prompter.Prompts().size(), 2u);
    // Searching with position 0 tests for a prefix. The message must begin with the returned code
    // on a line of its own; the wording after it is left open.
    EXPECT_EQ(prompter.Prompts()[1].text.rfind("Error " + std::to_string(code) + ".\n", 0), 0u)
        << prompter.Prompts()[1].text;
    EXPECT_EQ(prompter.Prompts()[1].icon, platform::gui::PromptIcon::Error);
}

TEST_F(ImageCommandsTest, ViewingCopiesIntoTempAndOpens) {
    platform::ScriptedShell shell;
    platform::ScopedShell scoped(shell);
    int copies = 0;
    // Stands in for the copy out of the image. The folder arrives with a trailing backslash
    // although the caller passed it without one, and target must end in one too, because the name
    // is appended directly. An output stream creates no folders, so the temporary folder has to
    // exist by the time this runs.
    CopyOutFile copyOut = [&](IMGACCESS*, const std::string& source, const std::string& name,
                              const std::string& target) {
        EXPECT_EQ(source, "\\Partition0\\DIR\\");
        ++copies;
        std::ofstream(HostOf(target + name)) << "contenido";
        return 0u;
    };
    // A temporary folder that does not exist yet, two levels deep.
    const std::string tempFolder = folder + "\\tmp\\ver\\";
    EXPECT_EQ(
        ViewPartitionFile(nullptr, "\\Partition0\\DIR", "AUTOEXEC.BAT", 2, tempFolder, copyOut),
        platform::kShellExecuteDone);
    EXPECT_EQ(ViewPartitionFile(nullptr, "\\Partition0\\DIR", "LEAME.TXT", 1, tempFolder, copyOut),
              platform::kShellExecuteDone);
    // From here the shell reports that the file type has no program. The call list then shows a
    // second attempt through the open-with chooser; the caller still gets SE_ERR_NOASSOC and the
    // user sees one message.
    shell.Answer("open", platform::SE_ERR_NOASSOC);
    EXPECT_EQ(ViewPartitionFile(nullptr, "\\Partition0\\DIR", "RARO.XYZ", 1, tempFolder, copyOut),
              platform::SE_ERR_NOASSOC);
    const std::string temp = tempFolder;
    // Each entry joins verb, file and parameters with spaces, so opening a document without
    // parameters leaves a trailing space.
    const std::vector<std::string> calls{
        "ShellExecute open notepad.exe " + temp + "AUTOEXEC.BAT",
        "ShellExecute open " + temp + "LEAME.TXT ",
        "ShellExecute open " + temp + "RARO.XYZ ",
        "ShellExecute open rundll32.exe shell32.dll,OpenAs_RunDLL " + temp + "RARO.XYZ",
    };
    EXPECT_EQ(shell.Calls(), calls);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text, "No se pudo ver el archivo.");
    EXPECT_EQ(prompter.Prompts()[0].icon, platform::gui::PromptIcon::Information);
    EXPECT_EQ(copies, 3);

    // A failed copy opens nothing.
    const std::size_t before = shell.Calls().size();
    // The copy's error code 5 is not passed on. The result is 0, the shell is not called and the
    // message has the warning icon.
    EXPECT_EQ(ViewPartitionFile(nullptr, "\\Partition0", "X.TXT", 1, tempFolder,
                                [](IMGACCESS*, const std::string&, const std::string&,
                                   const std::string&) { return 5u; }),
              0u);
    EXPECT_EQ(shell.Calls().size(), before);
    EXPECT_EQ(prompter.Prompts().back().icon, platform::gui::PromptIcon::Warning);
}

// The host's shell records Notepad as its document and answers the open-with chooser with 31.
TEST_F(ImageCommandsTest, LinuxShellStandsInForNotepadAndOpenWith) {
    const std::string record = jttest::TempRoot() + "/x5_shell.txt";
    // A record left by an earlier run would supply the two lines read back below, so it is removed
    // before the variable points the shell at it.
    fs::remove(record);
    setenv("JT_SHELL_RECORD", record.c_str(), 1);
    const std::string doc = folder + "\\AUTOEXEC.BAT";
    std::ofstream(HostOf(doc)) << "echo";
    platform::ShellApi& shell = platform::LinuxShell();
    EXPECT_EQ(shell.ShellExecute("open", "notepad.exe", doc.c_str(), nullptr, 1),
              platform::kShellExecuteDone);
    EXPECT_EQ(shell.ShellExecute("open", "rundll32.exe",
                                 ("shell32.dll,OpenAs_RunDLL " + doc).c_str(), nullptr, 1),
              platform::SE_ERR_NOASSOC);
    unsetenv("JT_SHELL_RECORD");
    std::ifstream in(record);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // Fields are separated by tabs, and the document appears under its host path although the
    // shell was given the Windows one.
    EXPECT_NE(first.find("notepad.exe\t" + HostOf(doc)), std::string::npos) << first;
    EXPECT_EQ(second.rfind("open\trundll32.exe\t\t", 0), 0u) << second;
}

TEST_F(ImageCommandsTest, ImageProperties) {
    const std::string spanned = WriteImage("SPAN.JTI", {"--limit", "400000", "--flags", "4"});
    int err = 0;
    PartStore* store = PartStoreOpenReadOnly(spanned.c_str(), nullptr, &err);
    ASSERT_NE(store, nullptr);
    const std::uint32_t files = store->GetFileCount();
    ImageProperties p = ReadImageProperties(store, spanned);
    // The store is released before the assertions, because a failing ASSERT leaves the test at
    // once and would skip a later release. The properties are held by value and stay usable.
    store->Release();
    ASSERT_GT(files, 1u);
    EXPECT_EQ(p.spanned, "Sí");
    EXPECT_EQ(p.fileCount, files);
    EXPECT_EQ(p.compression, "Alta");
    EXPECT_EQ(p.password, "No");
    EXPECT_EQ(p.path.toStdString(), spanned);
    EXPECT_EQ(p.dosName, "No se pudo determinar"); // the folder's name is longer than 8.3

    // Both the folder and the file fit the 8.3 form here, so the short path equals the long one. A
    // missing file gives an empty string even though its name would fit.
    fs::create_directories(HostOf("C:\\X5DOS"));
    std::ofstream(HostOf("C:\\X5DOS\\IMG.JTI")) << "x";
    EXPECT_EQ(ShortPathName("C:\\X5DOS\\IMG.JTI"), "C:\\X5DOS\\IMG.JTI");
    EXPECT_EQ(ShortPathName("C:\\X5DOS\\FALTA.JTI"), "");

    const std::string single = WriteImage("Un nombre largo.jti", {"--password", "clave"});
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scoped(runner);
    // Opening the protected image brings up the password form, which this script fills in and
    // confirms. It has to be registered before the store is opened.
    runner.Script("TfrmPassword", {{platform::gui::FormAction::Kind::Set, "edtPassword", "clave"},
                                   {platform::gui::FormAction::Kind::Press, "btnOK", ""}});
    KOVA_UI_CALLBACK callback;
    store = PartStoreOpenReadOnly(single.c_str(), &callback, &err);
    ASSERT_NE(store, nullptr);
    p = ReadImageProperties(store, single);
    store->Release();
    EXPECT_EQ(p.spanned, "No");
    // An image in one piece reports 0 files, not 1.
    EXPECT_EQ(p.fileCount, 0u);
    EXPECT_EQ(p.password, "Sí");
    EXPECT_EQ(p.compression, "Ninguno");
    EXPECT_EQ(p.dosName, "No se pudo determinar");
}

TEST_F(ImageCommandsTest, PartitionProperties) {
    int err = 0;
    PartStore* store = PartStoreOpenReadOnly(SharedImage("stored.jti", {}).c_str(), nullptr, &err);
    ASSERT_NE(store, nullptr);
    PartitionProperties fat32 =
        ReadPartitionProperties(store, 3, "C:\\x2\\stored.jti\\Partition3", "FAT32", 0x0C, 15);
    ASSERT_TRUE(fat32.opened);
    // The flags are read from the record that the call above left selected, so
    // ReadPartitionProperties must not close partition 3 when it succeeds. Bit 0x04 decides
    // between logical and primary.
    const std::uint32_t flags = store->GetPartFlags();
    EXPECT_EQ(fat32.priLog, (flags & 0x04) ? "Lógica" : "Primaria");
    EXPECT_EQ(fat32.icon, 1);
    EXPECT_EQ(fat32.type, "FAT32");
    EXPECT_FALSE(fat32.size.isEmpty());
    store->CommitPartition();
    // Index 40 is not in the image. The failure is reported through opened and not by an error
    // code.
    EXPECT_FALSE(ReadPartitionProperties(store, 40, "x", "", 0, 0).opened);
    store->Release();
}

} // namespace
