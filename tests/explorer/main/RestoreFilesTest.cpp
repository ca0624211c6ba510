// Restoring out of an image jtpartimage wrote of a FAT volume filled by mcopy: the files equal the
// originals byte for byte (cmp), keep mattrib's bits and the image's times; names that would
// leave the destination are refused; an existing file survives a refused, failed or cancelled
// restore.

#include "explorer/main/RestoreFiles.h"

#include "engine/support/FileSysExtender.h"
#include "explorer/main/RestoreCommand.h"
#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/MemoryNodeViews.h"
#include "explorer/nodes/NodeWindow.h"
#include "tests/explorer/imageaccess/ImageWalk.h"
#include "tests/explorer/main/OpenedImage.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace {

using iatest::HostOf;
using iatest::SharedDisk;
using iatest::SharedImage;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers compare with text that is not
// empty.
std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The exit status of cmp is 0 only for identical files, so a missing file counts as different too.
bool Cmp(const std::string& a, const std::string& b) {
    return jtfix::RunTool({"cmp", a, b}).status == 0;
}

class RestoreFilesTest : public iatest::ImageAccessTest {
protected:
    // Each test gets a folder named after itself and emptied first; a file left by an earlier run
    // would otherwise raise an overwrite question the test does not expect.
    void SetUp() override {
        ImageAccessTest::SetUp();
        opened = std::make_unique<OpenedImage>(SharedImage("stored.jti", {}));
        fat16 = opened->fat16;
        // A fatal failure here keeps the test body from running, so the tests use fat16 without
        // checking it again.
        ASSERT_NE(fat16, nullptr);
        dest = "C:\\restore_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(HostOf(dest));
        fs::create_directories(HostOf(dest));
        // The callback reads `reply` when the question comes, so a test can change its answer
        // between restores. Copies of `run` still record into this fixture, because the lambda
        // captured its pointer.
        run.ask = [this](const std::string& text, bool) {
            questions.push_back(text);
            return reply;
        };
        run.error = [this](const std::string& text) { errors.push_back(text); };
    }
    void TearDown() override {
        // Closes the image before the base fixture is taken down, the reverse of SetUp. From here
        // on fat16 points to nothing.
        opened.reset();
        ImageAccessTest::TearDown();
    }
    KovaPrtFldr* Folder(const std::string& caption) { return opened->Folder(caption); }
    // Each call lists the partition's root again, which replaces the row objects: a pointer from
    // an earlier call must not be used after a later one.
    KovaPrtFile* Row(const std::string& caption) { return opened->Row(caption); }
    std::string Original(const std::string& relative) const {
        return SharedDisk().folder + "/tree16/root/" + relative;
    }
    // Reached through the partition's node, so it can be used only while `opened` lives.
    IMGACCESS* Access() const { return fat16->accessInfo->Access(); }

    std::unique_ptr<OpenedImage> opened;
    KovaPrt* fat16 = nullptr;
    std::string dest;
    RestoreRun run;
    // With Cancel as the default, a question a test did not foresee ends its restore as cancelled
    // instead of replacing a file unnoticed.
    OverwriteReply reply = OverwriteReply::Cancel;
    std::vector<std::string> questions, errors;
};

// Refused are empty names, names made only of dots and spaces, and names holding a separator, a
// colon or a line break. Leading dots alone do no harm: "..a" and "...a" pass because a letter
// follows.
TEST(RestoreNames, OnlyPlainNamesMayBeJoinedToTheDestination) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {{"README.TXT", true},  {"Un nombre largo.txt", true},
                 {"..a", true},         {"", false},
                 {".", false},          {"..", false},
                 {"..\\x", false},      {"a/b", false},
                 {"C:x", false},        {"\\abs", false},
                 {"/abs", false},       {"a\nb", false},
                 {"..........", false}, {". .", false},
                 {"...", false},        {"...a", true}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeImageName(c.name), c.safe) << c.name;
    EXPECT_EQ(StripTrailingBackslash("C:\\a\\"), "C:\\a");
    EXPECT_EQ(StripTrailingBackslash("C:\\a"), "C:\\a");
    // The folder is what stands between the partition's caption and the file name. A file directly
    // in the root gives an empty string, and a path without the caption comes back whole.
    EXPECT_EQ(RelativeFolderInPartition("DATOS16 (C:)", "x\\DATOS16 (C:)\\Datos\\GRANDE.BIN"),
              "Datos");
    EXPECT_EQ(RelativeFolderInPartition("DATOS16 (C:)", "x\\DATOS16 (C:)\\README.TXT"), "");
    EXPECT_EQ(RelativeFolderInPartition("P", "otra\\ruta"), "otra\\ruta");
}

TEST_F(RestoreFilesTest, AFolderTreeEqualsWhatMcopyPutIn) {
    KovaPrtFldr* carpeta = Folder("Carpeta uno");
    ASSERT_NE(carpeta, nullptr);
    std::vector<std::string> shown;
    // Only files are reported, not the folders walked through: the tree's three files give three
    // names.
    run.showFile = [&](const std::string&, const std::string& name) { shown.push_back(name); };
    ASSERT_EQ(RestoreFolder(carpeta, dest, run), kRestoreOk);
    EXPECT_EQ(run.firstFailure, 0u);
    const std::string out = HostOf(dest) + "/Carpeta uno";
    for (const char* file :
         {"VACIO.TXT", "Sub carpeta/Un nombre largo de archivo.txt", "Sub carpeta/Nivel3/DEEP.BIN"})
        EXPECT_TRUE(Cmp(out + "/" + file, Original(std::string("Carpeta uno/") + file))) << file;
    EXPECT_EQ(shown.size(), 3u);
    // The hidden bit of VACIO.TXT and the image's time come along.
    std::uint32_t attributes = 0;
    ASSERT_TRUE(fsxGetAttributes((dest + "\\Carpeta uno\\VACIO.TXT").c_str(), &attributes));
    EXPECT_EQ(attributes & 0x02, 0x02u);
    char name[300];
    std::uint32_t a = 0;
    std::uint64_t t = 0, size = 0, s2 = 0, s3 = 0, hostSize = 0;
    // Reads the entry from the image itself, which gives the time the restored copy must carry.
    // `name` and `a` are filled again by the host query below; `t` has to survive until the
    // comparison.
    ASSERT_TRUE(Access()->FindName("\\Partition0\\Carpeta uno\\Sub carpeta\\Nivel3\\DEEP.BIN", name,
                                   sizeof name, &a, &t, &size, &s2, &s3));
    FILETIME hostTime;
    ASSERT_TRUE(fsxGetFileInfo((dest + "\\Carpeta uno\\Sub carpeta\\Nivel3\\DEEP.BIN").c_str(),
                               name, sizeof name, &a, &hostTime, &hostSize));
    // FILETIME holds its 64 bits in two halves, joined here to compare with the image's single
    // number.
    const std::uint64_t restored =
        (std::uint64_t(hostTime.dwHighDateTime) << 32) | hostTime.dwLowDateTime;
    // Both times count 100-nanosecond units, so dividing by 10000000 compares whole seconds and
    // ignores a fraction lost on the way.
    EXPECT_EQ(restored / 10000000, t / 10000000);
    EXPECT_EQ(hostSize, 70000u);
    // No temporary file is left behind.
    for (const auto& e : fs::recursive_directory_iterator(HostOf(dest)))
        EXPECT_EQ(e.path().filename().string().rfind("~jt", 0), std::string::npos) << e.path();
}

TEST_F(RestoreFilesTest, AReadOnlyFileKeepsItsBitsAndEqualsTheOriginal) {
    KovaPrtFile* readme = Row("README.TXT");
    ASSERT_NE(readme, nullptr);
    ASSERT_EQ(RestorePartitionFile(readme, dest, run), kRestoreOk);
    EXPECT_TRUE(Cmp(HostOf(dest) + "/README.TXT", Original("README.TXT")));
    std::uint32_t attributes = 0;
    ASSERT_TRUE(fsxGetAttributes((dest + "\\README.TXT").c_str(), &attributes));
    // 0x05 is read-only (0x01) plus system (0x04): the read-only bit must not get in the way of
    // writing the contents or the other attributes.
    EXPECT_EQ(attributes & 0x05, 0x05u);
    // The destination held no such file, so the read-only bit of the source alone raises no
    // question.
    EXPECT_TRUE(questions.empty());
}

// Answering No skips the file and still counts as success; only Cancel ends with
// kRestoreCancelled. The "to all" answers are remembered separately for read-only files (1 yes, 2
// no) and for other existing files (3 yes, 4 no), while a single answer leaves 0.
TEST_F(RestoreFilesTest, OverwriteQuestionsAndTheirAnswers) {
    struct Case {
        bool readOnly;
        bool several;
        OverwriteReply reply;
        std::uint32_t result;
        bool replaced;
        int remembered;
    } cases[] = {
        {false, false, OverwriteReply::Yes, kRestoreOk, true, 0},
        {false, false, OverwriteReply::No, kRestoreOk, false, 0},
        {false, false, OverwriteReply::Cancel, kRestoreCancelled, false, 0},
        {false, true, OverwriteReply::YesToAll, kRestoreOk, true, 3},
        {false, true, OverwriteReply::NoToAll, kRestoreOk, false, 4},
        {true, true, OverwriteReply::YesToAll, kRestoreOk, true, 1},
        {true, true, OverwriteReply::NoToAll, kRestoreOk, false, 2},
        {true, false, OverwriteReply::No, kRestoreOk, false, 0},
    };
    const std::string target = dest + "\\mixed Case.Dat";
    for (const Case& c : cases) {
        // Takes off the read-only bit a previous case may have left, since the target could not be
        // rewritten with it. On the first pass there is no file yet, and the result is ignored.
        fsxSetAttributes(target.c_str(), 0x80);
        std::ofstream(HostOf(target), std::ios::binary | std::ios::trunc) << "antes";
        if (c.readOnly)
            fsxSetAttributes(target.c_str(), 0x01);
        // Works on a copy so that an answer remembered in one case does not silence the question
        // of the next.
        RestoreRun fresh = run;
        fresh.several = c.several;
        reply = c.reply;
        questions.clear();
        EXPECT_EQ(RestoreFile(Access(), "\\Partition0\\Datos\\", "mixed Case.Dat", dest, 0x20, 0,
                              0x01D00000, fresh),
                  c.result);
        // An existing read-only file raises one question, not two: its own text takes the place of
        // the "ya existe" one.
        ASSERT_EQ(questions.size(), 1u);
        const std::string shown = dest + "\\mixed Case.Dat";
        EXPECT_EQ(questions[0], c.readOnly
                                    ? shown + " es un archivo de sólo lectura.\n¿Desea "
                                              "sobreescribir el archivo?"
                                    : shown + " ya existe.\n¿Desea sobreescribir el archivo?");
        EXPECT_EQ(Cmp(HostOf(target), Original("Datos/mixed Case.Dat")), c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(ReadHost(HostOf(target)), "antes");
        }
        EXPECT_EQ(c.readOnly ? fresh.readOnlyAnswer : fresh.otherAnswer, c.remembered);
        // A remembered answer is not asked again.
        if (c.remembered != 0) {
            // The first restore may have replaced the file and its attributes, so the bit is set
            // again to make the second one meet a read-only target too.
            if (c.readOnly)
                fsxSetAttributes(target.c_str(), 0x01);
            questions.clear();
            RestoreFile(Access(), "\\Partition0\\Datos\\", "mixed Case.Dat", dest, 0x20, 0, 0,
                        fresh);
            EXPECT_TRUE(questions.empty());
        }
    }
}

TEST_F(RestoreFilesTest, ACancelledOverwriteKeepsTheOldFileAndLeavesNoPartOfTheNew) {
    const std::string target = dest + "\\GRANDE.BIN";
    std::ofstream(HostOf(target), std::ios::binary) << "el archivo de antes";
    reply = OverwriteReply::Yes;
    int polls = 0;
    // The first three polls let the restore go on and the fourth stops it. The Yes above takes it
    // past the overwrite question, so it is the copying that gets cancelled.
    run.cancelled = [&] { return ++polls > 3; };
    EXPECT_EQ(RestoreFile(Access(), "\\Partition0\\Datos\\", "GRANDE.BIN", dest, 0, 0, 0, run),
              kRestoreCancelled);
    EXPECT_EQ(ReadHost(HostOf(target)), "el archivo de antes");
    // Counts the folder's entries: one is the old file, and a temporary file left behind would
    // make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(HostOf(dest)), fs::directory_iterator()), 1);
    // A cancel is the user's choice and is not recorded as a failure to be told afterwards.
    EXPECT_EQ(run.firstFailure, 0u);
}

TEST_F(RestoreFilesTest, NamesThatWouldLeaveTheDestinationAreRefused) {
    // The destination lies one level below `dest`, so that "..\\README.TXT" would land in `dest`
    // itself, where the check after the loop would find it.
    fs::create_directories(HostOf(dest) + "/in");
    for (const char* name :
         {"..\\README.TXT", "..", "..........", "C:README.TXT", "\\README.TXT", "a/b"}) {
        errors.clear();
        EXPECT_NE(RestoreFile(Access(), "\\Partition0\\", name, dest + "\\in", 0x20, 0, 0, run),
                  kRestoreOk)
            << name;
        // Each refused name is reported once, through the error callback and not as a question.
        EXPECT_EQ(errors.size(), 1u) << name;
    }
    EXPECT_FALSE(fs::exists(HostOf(dest) + "/README.TXT"));
    EXPECT_TRUE(fs::is_empty(HostOf(dest) + "/in"));
    // The six refusals share one run, and firstFailure holds the code of the first of them.
    EXPECT_EQ(run.firstFailure, kRestoreWrite);
}

TEST_F(RestoreFilesTest, AMissingSourceGives110AndKeepsTheTarget) {
    std::ofstream(HostOf(dest + "\\NADA.BIN"), std::ios::binary) << "queda";
    // The reply is still Cancel, so a question about the existing target would have given
    // kRestoreCancelled. Getting kRestoreSourceOpen shows that the source is tried before the
    // target is asked about or touched.
    EXPECT_EQ(RestoreFile(Access(), "\\Partition0\\", "NADA.BIN", dest, 0x20, 0, 0, run),
              kRestoreSourceOpen);
    EXPECT_EQ(ReadHost(HostOf(dest + "\\NADA.BIN")), "queda");
    EXPECT_EQ(run.firstFailure, kRestoreSourceOpen);
}

TEST_F(RestoreFilesTest, NestedFoldersAreCreatedOnTheWay) {
    // Creates the missing parents too and accepts a trailing backslash.
    EXPECT_TRUE(CreateDirectoryPath(dest + "\\uno\\dos\\tres\\"));
    EXPECT_TRUE(fs::is_directory(HostOf(dest) + "/uno/dos/tres"));
    // A folder that exists already counts as success, so callers need not check first.
    EXPECT_TRUE(CreateDirectoryPath(dest + "\\uno"));
}

} // namespace

namespace {

TEST_F(RestoreFilesTest, ThreeFilesMoveTheBarBy33AndAFailureIsToldAfterTheRun) {
    std::vector<KovaItem*> items;
    // One listing: each new listing replaces the rows' objects.
    fat16->ShowContents(false);
    // The names form the outer loop, so the items come in this order whatever order the listing
    // has.
    for (const char* name : {"README.TXT", "B.BIN", "C.BIN"})
        for (const auto& row : opened->list.Rows())
            if (row.caption == name)
                items.push_back(row.data);
    ASSERT_EQ(items.size(), 3u);
    std::vector<int> positions;
    EXPECT_EQ(RestoreItems(items, dest, run, [&](int p) { positions.push_back(p); }), kRestoreOk);
    // Each item's share is 100 / 3 = 33, rounded down before it is added up, so three items end at
    // 99 and not at 100.
    EXPECT_EQ(positions, (std::vector<int>{33, 66, 99}));
    // The contents of C.BIN come from the "frag" folder's B.BIN, not from the tree Original()
    // points to.
    EXPECT_TRUE(Cmp(HostOf(dest) + "/C.BIN", SharedDisk().folder + "/tree16/frag/B.BIN"));
    EXPECT_EQ(FirstFailureMessage(run), "");
    // Into a destination that does not exist every write fails; the first failure is told.
    positions.clear();
    // The same run can be used again because the first pass left no failure in it.
    EXPECT_EQ(RestoreItems(items, dest + "\\falta", run, [&](int p) { positions.push_back(p); }),
              kRestoreWrite);
    // A failed item does not stop the others: the bar still moves three times, and the result is
    // the write failure.
    EXPECT_EQ(positions.size(), 3u);
    // A result of 0 from this rfind means that the message starts with the text; what follows the
    // code is left open.
    EXPECT_EQ(FirstFailureMessage(run).rfind("Error 306.\n", 0), 0u) << FirstFailureMessage(run);
}

// A folder restored alone moves the bar on as its files and subfolders are done, up to 100.
TEST_F(RestoreFilesTest, AFolderMovesTheBarAsItsEntriesAreDone) {
    std::vector<int> positions;
    ASSERT_EQ(
        RestoreItems({Folder("Carpeta uno")}, dest, run, [&](int p) { positions.push_back(p); }),
        kRestoreOk);
    // The number of steps depends on the folder's entries, so the test asks for a minimum and an
    // order that never goes back; repeated positions are allowed.
    ASSERT_GE(positions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GT(positions.front(), 0);
    // A single item has the whole 100 as its share, so unlike the three-file run the bar does
    // reach the end.
    EXPECT_EQ(positions.back(), 100);
}

} // namespace
