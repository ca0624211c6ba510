/*
 * Tests WIN32_FILE, the file object that works on host files through drive paths, together with
 * the tables that turn Win32 errors and host errno values into engine results. Most tests act
 * through the object and then check the outcome on the host side with std::filesystem, stat or a
 * plain read, so that a mistake shared by a setter and its getter still shows. Make prepares an
 * object and opens it unless the flags say otherwise; closed objects serve for attributes, times,
 * folders and searches. Each test works in its own new folder.
 */
#include "engine/files/win32/Win32File.h"

#include "engine/services/FileTimes.h"
#include "platform/Win32Error.h"
#include "tests/engine/services/ServicesTestEnv.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace {

using jttest::ServicesTest;

class Win32File : public ServicesTest {
protected:
    // A host file object on a path, opened with the flags unless they say prepare only.
    std::unique_ptr<WIN32_FILE> Make(const std::string& path, std::uint32_t flags,
                                     std::uint32_t* rc) {
        // The object comes back even when Init or Open failed, so callers must look at rc before
        // using it as an open file.
        auto f = std::make_unique<WIN32_FILE>();
        *rc = f->Init(path.c_str(), flags, nullptr, nullptr);
        if (*rc == 0 && !(flags & JTF_PREPARE_ONLY))
            *rc = f->Open();
        return f;
    }
    static bool HostReadOnly(const std::string& path) {
        struct stat st {};
        // A path that stat cannot read also answers false, so a true result proves that the file
        // exists.
        return stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
    }
};

TEST(Win32ErrorTable, ResultsByOperation) {
    using namespace platform;
    struct Case {
        std::uint32_t error;
        Win32Op op;
        std::uint32_t result;
    };
    const std::vector<Case> cases = {
        {ERROR_FILE_NOT_FOUND, Win32Op::Open, 504},
        {ERROR_PATH_NOT_FOUND, Win32Op::Open, 503},
        {ERROR_INVALID_DRIVE, Win32Op::Generic, 503},
        {ERROR_ACCESS_DENIED, Win32Op::Rename, 25},
        {ERROR_SHARING_VIOLATION, Win32Op::Generic, 25},
        {ERROR_SHARING_VIOLATION, Win32Op::Rename, 999},
        {33 /* lock violation */, Win32Op::CreateDir, 999},
        {33, Win32Op::RemoveDir, 25},
        {16 /* current directory */, Win32Op::RemoveDir, 25},
        {ERROR_DIRECTORY, Win32Op::Generic, 999},
        {ERROR_NOT_ENOUGH_MEMORY, Win32Op::Generic, 3},
        {14 /* out of memory */, Win32Op::Open, 3},
        {ERROR_FILE_EXISTS, Win32Op::Open, 300},
        {ERROR_ALREADY_EXISTS, Win32Op::CreateDir, 300},
        {ERROR_ALREADY_EXISTS, Win32Op::Generic, 999},
        {ERROR_DIR_NOT_EMPTY, Win32Op::RemoveDir, 314},
        {ERROR_DIR_NOT_EMPTY, Win32Op::Generic, 999},
        {ERROR_DISK_FULL, Win32Op::Open, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // 999 is the fallback passed in, so a row expecting it says that the error has no result
        // of its own for that operation: a sharing violation is 25 in general but falls through
        // for a rename.
        EXPECT_EQ(TranslateWin32Error(c.error, c.op, 999), c.result);
    }
}

TEST(Win32ErrorTable, HostErrnoToEngineResult) {
    struct Case {
        int err;
        Win32Op op;
        std::uint32_t result;
    };
    const std::vector<Case> cases = {
        {ENOENT, Win32Op::Open, 504},         {ENOTDIR, Win32Op::Open, 503},
        {EACCES, Win32Op::Open, 25},          {EPERM, Win32Op::Generic, 25},
        {EEXIST, Win32Op::CreateDir, 300},    {EEXIST, Win32Op::Generic, 2},
        {ENOTEMPTY, Win32Op::RemoveDir, 314}, {ENOSPC, Win32Op::Open, 2},
        {EROFS, Win32Op::Generic, 2},         {ETXTBSY, Win32Op::Generic, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // Two tables run in sequence, errno to Win32 error and that to the engine result, with 2
        // as the fallback. EEXIST thus becomes 300 when creating a folder, but 2 for a generic
        // operation.
        EXPECT_EQ(TranslateWin32Error(platform::Win32ErrorFromErrno(c.err), c.op, 2), c.result);
    }
}

TEST_F(Win32File, OpenResultsFromTheHost) {
    jttest::WriteHostFile(dir.Host("HERE.TXT"), "x");
    struct Case {
        std::string path;
        std::uint32_t flags;
        std::uint32_t result;
    };
    // A missing last name gives 504 and a missing folder on the way gives 503. The existing file
    // is refused with 300 or 4 depending on the flags alone, and the plain read at the end shows
    // that nothing else was in the way.
    const std::vector<Case> cases = {
        {dir.Win("MISSING.TXT"), JTF_READ, 504},
        {dir.Win("NOFOLDER\\X.TXT"), JTF_READ, 503},
        {dir.Win("HERE.TXT"), JTF_CREATE_NEW, 300},
        {dir.Win("HERE.TXT"), JTF_OPEN_OR_CREATE, 4},
        {dir.Win("HERE.TXT"), JTF_READ | JTF_NEVER_HOST, 4},
        {dir.Win("HERE.TXT"), JTF_READ | JTF_TEXT, 4},
        {dir.Win("HERE.TXT"), JTF_READ, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.flags));
        std::uint32_t rc = 0;
        auto f = Make(c.path, c.flags, &rc);
        EXPECT_EQ(rc, c.result);
    }
}

TEST_F(Win32File, ReadOnlyFileOpenedForWritingIsReadOnlyAgainAfterClose) {
    const std::string host = dir.Host("RO.TXT");
    jttest::WriteHostFile(host, "old");
    std::uint32_t rc = 0;
    {
        // Attributes can be set on a prepared object, without opening the file.
        auto f = Make(dir.Win("RO.TXT"), JTF_PREPARE_ONLY, &rc);
        ASSERT_EQ(f->SetAttributes(JTF_ATTR_READONLY | JTF_ATTR_ARCHIVE), 0u);
    }
    ASSERT_TRUE(HostReadOnly(host));
    for (std::uint32_t mode : {JTF_READ_WRITE, JTF_APPEND, JTF_CREATE_ANEW}) {
        SCOPED_TRACE(mode);
        auto f = Make(dir.Win("RO.TXT"), mode, &rc);
        ASSERT_EQ(rc, 0u);
        // The host's write protection is lifted while the file is open for writing, yet
        // GetAttributes still reports the read-only bit, so callers do not notice the change.
        EXPECT_FALSE(HostReadOnly(host));
        std::uint32_t attributes = 0;
        EXPECT_EQ(f->GetAttributes(&attributes), 0u);
        EXPECT_EQ(attributes & JTF_ATTR_READONLY, JTF_ATTR_READONLY);
        std::uint32_t done = 0;
        EXPECT_EQ(f->Write("new", 3, &done), 0u);
        EXPECT_EQ(f->Close(0, nullptr), 0u);
        // Close puts the protection back, which also gives the next mode in the loop a read-only
        // file to start from.
        EXPECT_TRUE(HostReadOnly(host));
    }
    // The create-anew pass runs last and empties the file, so its three bytes are all that
    // remains, whatever the append pass left.
    EXPECT_EQ(jttest::ReadHostFile(host), "new");
    // Plain reading needs no clearing, and an object that is destroyed open still restores.
    {
        auto f = Make(dir.Win("RO.TXT"), JTF_READ_WRITE, &rc);
        ASSERT_EQ(rc, 0u);
    }
    EXPECT_TRUE(HostReadOnly(host));
}

TEST_F(Win32File, ReadWriteSeekAndSize) {
    std::uint32_t rc = 0;
    auto f = Make(dir.Win("DATA.BIN"), JTF_CREATE_ANEW, &rc);
    ASSERT_EQ(rc, 0u);
    std::uint32_t done = 0;
    ASSERT_EQ(f->Write("0123456789", 10, &done), 0u);
    EXPECT_EQ(f->Position(), 10u);
    EXPECT_EQ(f->Seek(4, 0, JTF_SEEK_BEGIN), 0u);
    // Zeroed and longer than the data, so the bytes read are followed by a terminator for the
    // string comparison.
    char buffer[16] = {};
    // From position 4 only 6 of the 10 bytes are left: a short read is a success, and done tells
    // how much came.
    EXPECT_EQ(f->Read(buffer, 16, &done), 0u);
    EXPECT_EQ(done, 6u);
    EXPECT_STREQ(buffer, "456789");
    // At the end of the file the result is still 0; done == 0 is the only sign, so a read loop
    // must test it.
    EXPECT_EQ(f->Read(buffer, 16, &done), 0u);
    EXPECT_EQ(done, 0u);
    // The second argument is the high half of the offset, so this asks for 4 GB and is refused; 7
    // below is no known origin.
    EXPECT_EQ(f->Seek(0, 1, JTF_SEEK_BEGIN), JTF_BAD_SEEK);
    EXPECT_EQ(f->Seek(0, 0, 7), JTF_BAD_ARGUMENT);

    // The size really changes on the host, both ways, and the position stays.
    EXPECT_EQ(f->Seek(2, 0, JTF_SEEK_BEGIN), 0u);
    EXPECT_EQ(f->SetSize(4096, 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir.Host("DATA.BIN")), 4096u);
    // Position 2 lies within both the grown and the cut file, so neither change has a reason to
    // move it.
    EXPECT_EQ(f->SetSize(3, 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir.Host("DATA.BIN")), 3u);
    std::uint64_t pos = 0;
    EXPECT_EQ(f->Tell(&pos), 0u);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(f->Close(0, nullptr), 0u);
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("DATA.BIN")), "012");

    auto r = Make(dir.Win("DATA.BIN"), JTF_READ, &rc);
    ASSERT_EQ(rc, 0u);
    // An object opened for reading refuses both writing and resizing as a bad argument, before the
    // file could change.
    EXPECT_EQ(r->Write("x", 1, &done), JTF_BAD_ARGUMENT);
    EXPECT_EQ(r->SetSize(1, 0), JTF_BAD_ARGUMENT);
}

TEST_F(Win32File, SizeOf4GBOrMoreIsReportedAsSuch) {
    std::filesystem::path host = dir.Host("HUGE.BIN");
    jttest::WriteHostFile(host, "");
    // 0x100000000 is the first size that no longer fits in 32 bits; resizing reaches it without
    // writing the data.
    std::filesystem::resize_file(host, 0x100000000ull);
    std::uint32_t rc = 0;
    auto f = Make(dir.Win("HUGE.BIN"), JTF_READ, &rc);
    ASSERT_EQ(rc, 0u);
    std::uint64_t size = 0;
    // Both calls return the same result but leave different values, 0 here and all ones from Size,
    // so the result must be checked before the size is used.
    EXPECT_EQ(jtFileSize(f.get(), &size), JTF_SIZE_ABOVE_32_BITS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(f->Size(&size), JTF_SIZE_ABOVE_32_BITS);
    EXPECT_EQ(size, ~std::uint64_t{0});
    f.reset();
    // A memory file cannot hold it.
    FILE_BASE* cached = nullptr;
    EXPECT_EQ(jtFileOpen(&cached, dir.Win("HUGE.BIN").c_str(), JTF_READ, nullptr, nullptr, 64),
              JTF_CANNOT_OPEN);
    // One byte less is the largest size that fits, and it is reported as an ordinary success.
    std::filesystem::resize_file(host, 0xFFFFFFFFull);
    f = Make(dir.Win("HUGE.BIN"), JTF_READ, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(f->Size(&size), 0u);
    EXPECT_EQ(size, 0xFFFFFFFFull);
    f.reset();
    std::filesystem::remove(host);
}

TEST_F(Win32File, TimesOfAClosedFile) {
    jttest::WriteHostFile(dir.Host("T.TXT"), "t");
    std::uint32_t rc = 0;
    auto f = Make(dir.Win("T.TXT"), JTF_PREPARE_ONLY, &rc);
    const std::uint64_t when =
        TimeTToNtTime(1000000000) + 364747; // a whole second with the suite's offset
    // Each time is passed as a low and a high half; only the third pair, the write time, carries a
    // real value here.
    ASSERT_EQ(f->SetDateTime(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                             static_cast<std::uint32_t>(when),
                             static_cast<std::uint32_t>(when >> 32), 0, 0),
              0u);
    std::uint64_t write = 0;
    // Null pointers mark the times that are not wanted.
    EXPECT_EQ(f->GetDateTime(nullptr, nullptr, &write, nullptr), 0u);
    EXPECT_EQ(write, when);
    // Setting and reading times works on the closed file and does not leave it open.
    EXPECT_FALSE(f->IsOpen());
    // An independent reading of the host's modification time.
    std::string out;
    ASSERT_EQ(jttest::RunCommand("stat -c %Y '" + dir.Host("T.TXT") + "'", &out), 0) << out;
    // The added 364747 units of 100 ns are about 0.036 seconds, so the host's whole seconds stay
    // at 1000000000.
    EXPECT_EQ(std::stoll(out), 1000000000);
    std::uint64_t creation = 0, access = 0, change = 0;
    EXPECT_EQ(f->GetDateTime(&creation, &access, nullptr, &change), 0u);
    // Creation and access read back as the write time just set, and the change time as all ones.
    EXPECT_EQ(creation, when);
    EXPECT_EQ(access, when);
    EXPECT_EQ(change, ~std::uint64_t{0});
    auto missing = Make(dir.Win("NONE.TXT"), JTF_PREPARE_ONLY, &rc);
    // Preparing an object on a missing file is possible; the error appears when the times are
    // asked for.
    EXPECT_EQ(missing->GetDateTime(nullptr, nullptr, &write, nullptr), 504u);
}

TEST_F(Win32File, TimesOfAFolderNeedBackupSemantics) {
    std::filesystem::create_directory(dir.Host("SUB"));
    std::uint32_t rc = 0;
    auto f = Make(dir.Win("SUB"), JTF_PREPARE_ONLY, &rc);
    ASSERT_EQ(rc, 0u);
    const std::uint64_t when = TimeTToNtTime(1000000000) + 364747;
    const auto low = static_cast<std::uint32_t>(when);
    const auto high = static_cast<std::uint32_t>(when >> 32);
    // The 9x build opens plain files only.
    EXPECT_NE(f->SetDateTime(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, low, high, 0, 0), 0u);
    // This is a global switch that returns its old state. The check below is an EXPECT, because a
    // failing ASSERT would leave the test before the state is put back and affect later tests.
    const bool old = Win32FileUseBackupSemantics(true);
    EXPECT_EQ(f->SetDateTime(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, low, high, 0, 0), 0u);
    Win32FileUseBackupSemantics(old);
    std::string out;
    ASSERT_EQ(jttest::RunCommand("stat -c %Y '" + dir.Host("SUB") + "'", &out), 0) << out;
    EXPECT_EQ(std::stoll(out), 1000000000);
}

TEST_F(Win32File, FoldersDeleteRenameAndSearch) {
    std::uint32_t rc = 0;
    auto sub = Make(dir.Win("SUB"), JTF_PREPARE_ONLY, &rc);
    ASSERT_EQ(sub->CreateDir(), 0u);
    EXPECT_EQ(sub->CreateDir(), 300u);
    // The answer is a result code: 0 means that it is a folder, and a plain file gives
    // JTF_NOT_DIRECTORY.
    EXPECT_EQ(sub->IsDirectory(), 0u);
    // Delete is for files and leaves the folder in place; RemoveDir in turn refuses files, and
    // folders that still hold something.
    EXPECT_EQ(sub->Delete(), JTF_NOT_FILE);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Host("SUB")));
    jttest::WriteHostFile(dir.Host("SUB/A.TXT"), "a");
    EXPECT_EQ(sub->RemoveDir(), JTF_DIR_NOT_EMPTY);

    auto a = Make(dir.Win("SUB\\A.TXT"), JTF_PREPARE_ONLY, &rc);
    EXPECT_EQ(a->IsDirectory(), JTF_NOT_DIRECTORY);
    EXPECT_EQ(a->RemoveDir(), JTF_NOT_DIRECTORY);
    // Filled beforehand, so the empty string afterwards proves that Rename wrote to the buffer.
    char shortName[14] = "junk";
    EXPECT_EQ(a->Rename(dir.Win("SUB\\B.TXT").c_str(), nullptr, shortName), 0u);
    EXPECT_STREQ(shortName, "");
    EXPECT_TRUE(jttest::HostFileExists(dir.Host("SUB/B.TXT")));
    jttest::WriteHostFile(dir.Host("SUB/C.TXT"), "cc");

    JT_FIND_DATA data;
    // A pattern must begin with a letter and a colon: the first one lacks the letter and the
    // second the colon. A bare name pattern is a bad argument instead.
    EXPECT_EQ(sub->FSFindFirst("1:\\*", &data), JTF_NO_DRIVE_LETTER);
    EXPECT_EQ(sub->FSFindFirst("C1\\*", &data), JTF_NO_DRIVE_LETTER);
    EXPECT_EQ(sub->FSFindFirst("*.TXT", &data), JTF_BAD_ARGUMENT);
    // A search in a missing folder gives 504, where opening a file in one gives 503.
    EXPECT_EQ(sub->FSFindFirst(dir.Win("NOPE\\*").c_str(), &data), 504u);
    std::set<std::string> names;
    ASSERT_EQ(sub->FSFindFirst(dir.Win("SUB\\*").c_str(), &data), 0u);
    // FSFindFirst already delivers an entry, so the body runs before the first FSFindNext.
    do {
        names.insert(data.name);
        if (std::string(data.name) == "C.TXT") {
            EXPECT_EQ(data.size, 2u);
        }
    } while (sub->FSFindNext(&data) == 0);
    // Asking again after the end gives the same answer and does not start over.
    EXPECT_EQ(sub->FSFindNext(&data), JTF_NO_MORE_ENTRIES);
    sub->FSFindClose();
    // The exact set also shows that "." and ".." are not handed out and that the renamed file
    // appears under its new name only.
    EXPECT_EQ(names, (std::set<std::string>{"B.TXT", "C.TXT"}));

    // A read-only file is deleted; its attributes do not stand in the way.
    auto c = Make(dir.Win("SUB\\C.TXT"), JTF_PREPARE_ONLY, &rc);
    ASSERT_EQ(c->SetAttributes(JTF_ATTR_READONLY), 0u);
    EXPECT_EQ(c->Delete(), 0u);
    EXPECT_FALSE(jttest::HostFileExists(dir.Host("SUB/C.TXT")));
    auto gone = Make(dir.Win("SUB\\C.TXT"), JTF_PREPARE_ONLY, &rc);
    // Deleting a file that is already gone is an error and not a silent success.
    EXPECT_EQ(gone->Delete(), 504u);
}

} // namespace
