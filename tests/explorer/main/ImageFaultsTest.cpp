// The main window offscreen over images of disks made by sfdisk, mkfs.fat + mcopy, mkntfs +
// ntfscp (and the NTFS fixture program) and mke2fs -d, one case per fault a new user met: a FAT
// short name in the OEM code page, a partition whose MFT records were zeroed, a sparse NTFS file,
// names made only of dots and a whole image with more partitions than the explorer serves. Each
// case saves a picture.

#include "engine/services/Progress.h"
#include "explorer/imagecommands/TCopyToImageDlg.h"
#include "explorer/main/TMainForm.h"
#include "explorer/main/TRestoreDlg.h"
#include "explorer/nodes/ImageNodes.h"
#include "imagestore/ImageStoreExports.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/ImageAccessFixture.h"
#include "tests/explorer/main/MainFormSteps.h"
#include "tests/fixtures/VolumeDamage.h"
#include "tests/support/Screenshot.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace mainsteps;
using iatest::DriveC;

// Drives the main window over images with built-in faults and checks what the user sees, what is
// asked and what reaches the disk. Faults and ManyImage each make their image on first use and
// share it with later callers. The fixture gives each test an empty registry and destination
// folder, and puts scripted prompts and dialogs in place of real ones. A test saves the image as
// recent, builds the window, opens a partition or picks the image, runs a command, then reads the
// recorded prompts and the restored or copied files.
const char* const kKey = "Software\\PruebaFallos";

// The folder is a path of the host system, used to build the disk, while the image is named as the
// explorer sees it on drive C.
struct FaultDisk {
    std::string folder;
    std::unique_ptr<jtfix::DiskImage> disk;
    std::string image; // Windows path
};

// FAT16, NTFS with a sparse file and names made of dots, ext2, a damaged NTFS; imaged once.
const FaultDisk& Faults() {
    // The static initialiser runs once, in whichever test asks first, so a failed check inside it
    // is reported there. The object is never deleted and stays valid for all later tests.
    static FaultDisk* d = [] {
        auto* t = new FaultDisk;
        t->folder = DriveC() + "/fallos";
        fs::create_directories(t->folder);
        t->disk = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(t->folder + "/disk.img", 9));
        // The order here fixes the numbers the tests pass to OpenPartition: 0 is FAT16, 1 the NTFS
        // with odd names, 2 ext2 and 3 the damaged NTFS.
        auto parts = t->disk->Partition({{0x06, 2}, {0x07, 2}, {0x83, 1}, {0x07, 2}});
        const auto fat = jtfix::ExtentOf(*t->disk, parts[0]);
        const auto ntfs = jtfix::ExtentOf(*t->disk, parts[1]);
        const auto ext2 = jtfix::ExtentOf(*t->disk, parts[2]);
        const auto broken = jtfix::ExtentOf(*t->disk, parts[3]);
        jtfix::FatOptions fo;
        fo.fatBits = 16;
        jtfix::MakeFat(fat, fo, {{"RESUME.DOC", "curriculum\n"}, {"LEAME.TXT", "leame\n"}});
        // Patches the finished volume. In the padded 8+3 name, positions 1 and 5 are the two
        // letters E, so RESUME becomes R, 0x90, S, U, M, 0x90.
        jtfix::SetShortNameBytes(fat, "RESUME  DOC", {1, 5}, '\x90'); // É in code page 850
        jtfix::NtfsOptions no;
        // The folder of three dots holds a file, so that a restore which took the folder for the
        // destination itself would leave dentro.txt there.
        no.steps = {{"sparse", "/DISPERSO.BIN", "1048576", "5"},
                    {"mkdir", "/..."},
                    {"write", "/.../dentro.txt", "7", "1"}};
        jtfix::MakeNtfs(ntfs, no, {{"NORMAL.TXT", "normal\n"}, {"..........", "puntos\n"}});
        jtfix::Ext2Options eo;
        eo.engineFeatures = true;
        jtfix::MakeExt2(ext2, eo, {{"sano.txt", "sano\n"}});
        jtfix::MakeNtfs(broken, {}, {{"PERDIDO.TXT", "perdido\n"}});
        // The records are zeroed after the volume is filled and before the image is written, so
        // the image carries the damage. The check makes sure that more than 16 records were hit.
        EXPECT_GT(jtfix::ZeroMftRecords(broken), 16);
        iatest::PartImage({"write", t->disk->Path(), t->folder + "/fallos.jti"});
        // The same file as the one written just above, since DriveC() is the host folder behind
        // C:.
        t->image = "C:\\fallos\\fallos.jti";
        return t;
    }();
    return *d;
}

// SetUp installs the prompter and clears the destination before any window exists; TearDown takes
// the prompter out again while the fixture still owns it.
class ImageFaults : public iatest::ImageAccessTest {
protected:
    void SetUp() override {
        ImageAccessTest::SetUp();
        FreshRegistry("registry_faults_");
        platform::gui::SetPrompter(&prompter);
        // Each test gets a folder of its own, such as C:\fallos_NamesMadeOnlyOfDotsAreRefused, so
        // files restored by one test cannot satisfy another.
        dest = "C:\\fallos_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(iatest::HostOf(dest));
        fs::create_directories(iatest::HostOf(dest));
    }
    void TearDown() override {
        // The prompter is a member of the fixture, so the global pointer must be cleared before
        // the fixture is destroyed.
        platform::gui::SetPrompter(nullptr);
        ImageAccessTest::TearDown();
    }

    // The rows of the contents list by caption.
    static std::vector<std::string> Rows(TMainForm& form) {
        std::vector<std::string> rows;
        for (int i = 0; i < form.ContentsList->topLevelItemCount(); ++i)
            rows.push_back(form.ContentsList->topLevelItem(i)->text(0).toStdString());
        return rows;
    }
    // Sets the state of each row, so an earlier selection is dropped. A caption that is not in the
    // list is ignored silently, which is why some tests check Rows first. The list ends up with
    // the focus for the command that follows.
    static void Select(TMainForm& form, const std::vector<std::string>& captions) {
        for (int i = 0; i < form.ContentsList->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = form.ContentsList->topLevelItem(i);
            item->setSelected(std::find(captions.begin(), captions.end(),
                                        item->text(0).toStdString()) != captions.end());
        }
        form.ContentsList->setFocus();
    }
    // Restaurar on the selected rows into the test's folder.
    void Restore(TMainForm& form) {
        // Registered before RestoreExecute, which opens the dialog: the handler stands in for the
        // user, fills in the folder, presses the button and hands the dialog's own result back.
        runner.Handle("TRestoreDlg", [this](QDialog& d) {
            auto& dlg = static_cast<TRestoreDlg&>(d);
            dlg.DestEd->setText(QString::fromStdString(dest));
            dlg.RestoreBtnClick();
            return dlg.RestoreResult;
        });
        form.RestoreExecute();
    }

    // Uses the same key as the forms, so that images saved here are those the window lists as
    // recent.
    ExplorerSettings settings{kKey};
    // The engine's progress sink, which a copy's progress dialog is shown through.
    PROGRESS_INFO progressSink;
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScriptedFormRunner runner;
    platform::gui::ScopedFormRunner scopedRunner{runner};
    std::string dest;
};

// Follows one name through both conversions: byte 0x90 on the volume has to appear as the UTF-8
// pair C3 89 in the list and again in the name of the restored file.
TEST_F(ImageFaults, AnOemShortNameIsListedInItsLettersAndRestores) {
    const FaultDisk& d = Faults();
    settings.SaveRecentImages({d.image});
    TMainForm form(kKey, false);
    ASSERT_NE(ShowWithImage(form, d.image, 900, 500), nullptr);
    ASSERT_NE(OpenPartition(form, d.image, 0), nullptr);
    const auto rows = Rows(form);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "R\xC3\x89SUM\xC3\x89.DOC"), rows.end())
        << ::testing::PrintToString(rows);
    jttest::SaveScreenshot(form, "main_window");
    Select(form, {"R\xC3\x89SUM\xC3\x89.DOC"});
    Restore(form);
    // A clean restore asks and reports nothing, so each recorded prompt is a failure and is
    // printed with its text.
    for (const auto& p : prompter.Prompts())
        ADD_FAILURE() << p.caption << ": " << p.text;
    EXPECT_EQ(jttest::ReadFileText(iatest::HostOf(dest) + "/R\xC3\x89SUM\xC3\x89.DOC"),
              "curriculum\n");
    form.close();
}

TEST_F(ImageFaults, AnUnreadablePartitionGivesItsErrorAndNeverLooksEmpty) {
    const FaultDisk& d = Faults();
    settings.SaveRecentImages({d.image});
    TMainForm form(kKey, false);
    ASSERT_NE(ShowWithImage(form, d.image, 900, 500), nullptr);
    ASSERT_NE(OpenPartition(form, d.image, 3), nullptr);
    const auto rows = Rows(form);
    // One row holding the error is expected; an empty list would make the damaged partition look
    // like an empty one.
    ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(rows);
    // Finding the text at position 0 makes this a test of the beginning, leaving the number and
    // wording after it free.
    EXPECT_EQ(rows[0].rfind("Error ", 0), 0u) << rows[0];
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].caption, "Error");
    EXPECT_NE(prompter.Prompts()[0].text.find("\n\nError "), std::string::npos)
        << prompter.Prompts()[0].text;
    jttest::SaveScreenshot(form, "main_window");
    // A sound partition of the same image still lists its files.
    ASSERT_NE(OpenPartition(form, d.image, 0), nullptr);
    const auto fat = Rows(form);
    EXPECT_NE(std::find(fat.begin(), fat.end(), "LEAME.TXT"), fat.end());
    form.close();
}

TEST_F(ImageFaults, ASparseNtfsFileIsRefusedWithItsCause) {
    const FaultDisk& d = Faults();
    settings.SaveRecentImages({d.image});
    TMainForm form(kKey, false);
    ASSERT_NE(ShowWithImage(form, d.image, 900, 500), nullptr);
    ASSERT_NE(OpenPartition(form, d.image, 1), nullptr);
    // The good file is selected along with the sparse one to show that one refusal does not stop
    // the rest of the restore.
    Select(form, {"DISPERSO.BIN", "NORMAL.TXT"});
    Restore(form);
    // One prompt for two files: the sparse file is reported once and the normal one raises
    // nothing.
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    const std::string text = prompter.Prompts()[0].text;
    EXPECT_EQ(text.rfind("Error 722.\n", 0), 0u) << text;
    EXPECT_NE(text.find("disperso"), std::string::npos) << text;
    EXPECT_NE(text.find("DISPERSO.BIN"), std::string::npos) << text;
    jttest::SaveScreenshot(form, "main_window");
    // No part of the sparse file is left; the other file is whole.
    EXPECT_FALSE(fs::exists(iatest::HostOf(dest) + "/DISPERSO.BIN"));
    EXPECT_EQ(jttest::ReadFileText(iatest::HostOf(dest) + "/NORMAL.TXT"), "normal\n");
    form.close();
}

// Windows drops trailing dots from a name, so a path ending in such a name would mean the
// destination folder itself. The test checks that nothing is overwritten, merged into that folder
// or created under another name.
TEST_F(ImageFaults, NamesMadeOnlyOfDotsAreRefused) {
    const FaultDisk& d = Faults();
    settings.SaveRecentImages({d.image});
    const std::string host = iatest::HostOf(dest);
    // A file that was there beforehand shows whether the destination was replaced or emptied.
    std::ofstream(host + "/queda.txt") << "queda";
    TMainForm form(kKey, false);
    ASSERT_NE(ShowWithImage(form, d.image, 900, 500), nullptr);
    ASSERT_NE(OpenPartition(form, d.image, 1), nullptr);
    const auto rows = Rows(form);
    for (const char* name : {"..........", "...", "NORMAL.TXT"})
        EXPECT_NE(std::find(rows.begin(), rows.end(), name), rows.end())
            << name << " in " << ::testing::PrintToString(rows);
    Select(form, {"..........", "...", "NORMAL.TXT"});
    Restore(form);
    // No question about overwriting the folder itself; the refusals are told.
    for (const auto& p : prompter.Prompts())
        EXPECT_EQ(p.text.find("sobreescribir"), std::string::npos) << p.text;
    // Without this the loop above would also pass when the names were skipped without a word.
    ASSERT_FALSE(prompter.Prompts().empty());
    jttest::SaveScreenshot(form, "main_window");
    EXPECT_EQ(jttest::ReadFileText(host + "/NORMAL.TXT"), "normal\n");
    EXPECT_EQ(jttest::ReadFileText(host + "/queda.txt"), "queda");
    EXPECT_FALSE(fs::exists(host + "/dentro.txt"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(host))
        names.insert(e.path().filename().string());
    // Comparing the whole set of names also catches a leftover under a name nobody thought of.
    EXPECT_EQ(names, (std::set<std::string>{"NORMAL.TXT", "queda.txt"}));
    form.close();
}

// Fourteen FAT16 partitions, of which the explorer serves twelve.
std::string ManyImage() {
    // Built once and kept as a Windows path for later callers.
    static const std::string image = [] {
        const std::string folder = DriveC() + "/muchas";
        fs::create_directories(folder);
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(folder + "/disk.img", 17);
        // Three primary partitions and an extended one, then eleven logical ones inside it: 3 + 11
        // = 14 volumes to format.
        std::vector<jtfix::PartitionSpec> specs{{0x06, 1}, {0x06, 1}, {0x06, 1}, {0x05, 0}};
        for (int i = 0; i < 11; ++i)
            specs.push_back({0x06, 1, false, true});
        int n = 0;
        for (const auto& p : disk.Partition(specs)) {
            // The extended partition is a container without a file system. Skipping it before n is
            // raised keeps the files numbered without a gap, P0.TXT to P13.TXT.
            if (jtfix::IsExtendedType(p.type))
                continue;
            jtfix::FatOptions o;
            o.fatBits = 16;
            // FAT16 needs at least 4085 clusters; the smallest cluster gives a small partition as
            // many as it can have.
            o.sectorsPerCluster = 1;
            jtfix::MakeFat(jtfix::ExtentOf(disk, p), o,
                           {{"P" + std::to_string(n) + ".TXT", "particion " + std::to_string(n)}});
            ++n;
        }
        iatest::PartImage({"write", disk.Path(), folder + "/muchas.jti", "--all"});
        return std::string("C:\\muchas\\muchas.jti");
    }();
    return image;
}

TEST_F(ImageFaults, AWholeImageCopyNamesThePartitionsItLeavesBehindFirst) {
    const std::string image = ManyImage();
    const std::string target = dest + "\\copia.jti";
    settings.SaveRecentImages({image});
    TMainForm form(kKey, false);
    ASSERT_NE(ShowWithImage(form, image, 900, 500), nullptr);
    form.RecentImgsTree->setFocus();
    // In place before the first trigger although that one must not open the dialog; the empty list
    // of runs after it proves that the question comes first.
    runner.Handle("TCopyToImageDlg", [&](QDialog& dlg) {
        auto& copy = static_cast<TCopyToImageDlg&>(dlg);
        copy.show();
        copy.DestEd()->setText(QString::fromStdString(target));
        jttest::SaveScreenshot(copy, "copy");
        copy.CopyBtn()->click();
        return copy.result();
    });
    // No: nothing is copied, no dialog opens.
    prompter.Answer(platform::gui::IDNO);
    form.Item("CopyToImgMnuItm")->trigger();
    EXPECT_TRUE(runner.Runs().empty());
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    // The text is in single-byte Windows characters, with F3, E1 and BF for the accented letters
    // and the opening question mark. The literal is split after BF because the D and e that follow
    // are hexadecimal digits and would be read as part of the escape.
    EXPECT_EQ(prompter.Prompts()[0].text,
              "La imagen " + image +
                  " contiene 14 particiones y s\xF3lo se pueden abrir 12.\nNo se copiar\xE1n las "
                  "particiones 13 y 14.\n\n\xBF"
                  "Desea copiar las dem\xE1s?");
    EXPECT_FALSE(fs::exists(iatest::HostOf(target)));
    // Yes: the twelve served partitions are copied, knowingly.
    prompter.Answer(platform::gui::IDYES);
    // The image is made the current node again before the second attempt, and the focus returns to
    // the tree.
    ShowWithImage(form, image, 900, 500);
    form.RecentImgsTree->setFocus();
    form.Item("CopyToImgMnuItm")->trigger();
    // The count covers both attempts, so 1 means that the refused one added nothing.
    EXPECT_EQ(runner.Runs().size(), 1u);
    form.close();
    int err = 0;
    // Reads the copy through the image store instead of the explorer, whose limit of twelve would
    // hide any extra partitions.
    PartStore* store = PartStoreOpenReadOnly(target.c_str(), nullptr, &err);
    ASSERT_NE(store, nullptr) << err;
    EXPECT_EQ(store->GetPartitionCount(), 12u);
    // The store is handed out as a raw pointer and has to be given back by the caller.
    store->Release();
}

} // namespace
