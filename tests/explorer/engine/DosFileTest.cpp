// The explorer's host-file class on host files of a profile drive.

#include "explorer/engine/DosFile.h"

#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/xattr.h>

namespace {

// Checks the host-file class against a real folder: each test works through drive D paths and then
// looks at the same file from outside, with the standard library, a shell command or an extended
// attribute. SetUp makes a fresh folder and a profile that maps drive D to it, so "D:\name" and
// Host("name") are the same file. A DOS_FILE needs Init with path and flags first; Open comes
// after it only where content is read or written, while attributes, times, deletion and folder
// calls work on the path alone. Expected results are the class's numeric return codes, with 0 for
// success.
class DosFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = jttest::MakeTempDir("dos");
        jttest::UseMachineProfile(jttest::DefaultProfileText() + "[drive D]\nfolder = " + folder_ +
                                  "\n");
    }
    std::string Host(const std::string& name) const { return folder_ + "/" + name; }
    void Put(const std::string& name, const std::string& content) const {
        // The temporary stream closes at the end of the statement, so the content is on the host
        // before a DOS_FILE opens the file.
        std::ofstream(Host(name), std::ios::binary) << content;
    }
    std::uint32_t Open(DOS_FILE& f, const std::string& path, std::uint32_t flags) {
        // A failing Init ends the attempt, so an expected code in the tables can come from either
        // step.
        const std::uint32_t rc = f.Init(path.c_str(), flags, nullptr, nullptr);
        return rc != 0 ? rc : f.Open();
    }
    std::string folder_;
};

// Each row runs one open mode on a file that exists with "abc" or doesn't exist, then writes "xy"
// to see where it lands. From position 0, read-write gives "xyc", the append modes give "abcxy"
// and creating anew gives "xy".
TEST_F(DosFileTest, OpenModesAsATable) {
    struct Row {
        const char* name;
        bool exists;
        std::uint32_t flags;
        std::uint32_t rc;
        const char* after; // content after writing "xy" when the open succeeded (null: none)
    };
    // Names differ from row to row, so no row meets a file that an earlier one made.
    const std::vector<Row> rows = {
        {"r1", true, JTF_READ, 0, nullptr},
        {"r2", false, JTF_READ, 301, nullptr},
        {"rw1", true, JTF_READ_WRITE, 0, "xyc"},
        {"rw2", false, JTF_READ_WRITE, 301, nullptr},
        {"a1", true, JTF_APPEND, 0, "abcxy"},
        {"a2", false, JTF_APPEND, 301, nullptr},
        {"oc1", true, JTF_OPEN_OR_CREATE, 0, "abcxy"},
        {"oc2", false, JTF_OPEN_OR_CREATE, 0, "xy"},
        {"cn1", true, JTF_CREATE_NEW, 300, nullptr},
        {"cn2", false, JTF_CREATE_NEW, 0, "xy"},
        {"ca1", true, JTF_CREATE_ANEW, 0, "xy"},
        {"bt", true, JTF_READ | JTF_BINARY | JTF_TEXT, 4, nullptr},
        {"odd", true, 0x3, 4, nullptr},
        {"t1", true, JTF_READ_WRITE | JTF_TEXT, 0, "xyc"},
    };
    for (const Row& r : rows) {
        if (r.exists)
            Put(r.name, "abc");
        DOS_FILE f;
        ASSERT_EQ(Open(f, std::string("D:\\") + r.name, r.flags), r.rc) << r.name;
        if (r.rc != 0) {
            // A refused open must not change whether the file exists: r2 is not created by the
            // attempt, and cn1 is still there after its 300.
            EXPECT_EQ(std::filesystem::exists(Host(r.name)), r.exists) << r.name;
            continue;
        }
        std::uint32_t done = 0;
        if (r.after == nullptr) {
            EXPECT_EQ(f.Write("xy", 2, &done), 4u) << r.name; // read-only
            continue;
        }
        // Append modes write at the end wherever the position was set.
        EXPECT_EQ(f.Seek(0, 0, DOS_SEEK_BEGIN), 0u);
        EXPECT_EQ(f.Write("xy", 2, &done), 0u) << r.name;
        EXPECT_EQ(done, 2u);
        // The file is closed before its content is compared, so the check doesn't depend on what
        // an open file may still hold.
        EXPECT_EQ(f.Close(0, nullptr), 0u);
        EXPECT_EQ(jttest::ReadFileText(Host(r.name)), r.after) << r.name;
    }
}

// Follows one file position through reads and seeks on ten known bytes, then goes through the
// arguments that are refused.
TEST_F(DosFileTest, ReadAtEndSeekOriginsAndSize) {
    Put("f", "0123456789");
    DOS_FILE f;
    ASSERT_EQ(Open(f, "D:\\f", JTF_READ_WRITE), 0u);
    std::uint64_t size = 0;
    EXPECT_EQ(f.Size(&size), 0u);
    EXPECT_EQ(size, 10u);
    char buffer[16] = {};
    std::uint32_t done = 99;
    EXPECT_EQ(f.Seek(4, 0, DOS_SEEK_BEGIN), 0u);
    EXPECT_EQ(f.Read(buffer, 3, &done), 0u);
    EXPECT_EQ(std::string(buffer, done), "456");
    // The seek to 4 and the read of three bytes leave the position at 7, where the next relative
    // seek starts.
    EXPECT_EQ(f.Position(), 7u);
    EXPECT_EQ(f.Seek(0xFFFFFFFE, 0, DOS_SEEK_CURRENT), 0u); // back by two
    EXPECT_EQ(f.Position(), 5u);
    // The low half counts as a signed number although the high half is zero: 0xFFFFFFFF is -1, and
    // 10 - 1 gives 9.
    EXPECT_EQ(f.Seek(0xFFFFFFFF, 0, DOS_SEEK_END), 0u);
    EXPECT_EQ(f.Position(), 9u);
    EXPECT_EQ(f.Seek(0, 0, DOS_SEEK_END), 0u);
    // Reading at the end is a success with a count of zero, so a caller must look at the count to
    // notice the end.
    EXPECT_EQ(f.Read(buffer, 4, &done), 0u);
    EXPECT_EQ(done, 0u);
    // None of these values is accepted as an origin, 0 included, so a caller has to pass one of
    // the named constants.
    for (std::uint32_t origin : {0x200000u, 0x100000u, 0x400000u, 0u, 0x30000u})
        EXPECT_EQ(f.Seek(0, 0, origin), 4u) << std::hex << origin;
    // With a high half of 1 the target would be at 4 GiB, and the seek is refused with 308 instead
    // of 4.
    EXPECT_EQ(f.Seek(0, 1, DOS_SEEK_BEGIN), 308u);
    EXPECT_EQ(f.Read(nullptr, 1, &done), 4u);
    DOS_FILE closed;
    // An object that was never initialised or opened refuses the seek with 4.
    EXPECT_EQ(closed.Seek(0, 0, DOS_SEEK_BEGIN), 4u);
}

// Shrinks a file and grows it again through the same open object, then checks that a read-only
// open cannot change the size.
TEST_F(DosFileTest, SetSizeSetsTheSize) {
    Put("s", "0123456789");
    DOS_FILE f;
    ASSERT_EQ(Open(f, "D:\\s", JTF_READ_WRITE), 0u);
    EXPECT_EQ(f.SetSize(4, 0), 0u);
    std::uint64_t size = 0;
    EXPECT_EQ(f.Size(&size), 0u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(f.SetSize(100, 0), 0u);
    f.Close(0, nullptr);
    EXPECT_EQ(std::filesystem::file_size(Host("s")), 100u);
    // The fifth byte was '4' before the cut and must come back as zero after growing. The explicit
    // length 5 keeps that zero in the expected string, which would otherwise end at "0123".
    EXPECT_EQ(jttest::ReadFileText(Host("s")).substr(0, 5), std::string("0123\0", 5));
    DOS_FILE ro;
    ASSERT_EQ(Open(ro, "D:\\s", JTF_READ), 0u);
    // The refusal must come before any change to the file, hence the second look at the host size.
    EXPECT_EQ(ro.SetSize(1, 0), 4u);
    EXPECT_EQ(std::filesystem::file_size(Host("s")), 100u);
}

// Attributes are kept in the host file's extended attribute user.dosattrib, so this test needs a
// file system that supports user attributes.
TEST_F(DosFileTest, AttributesAgainstTheExtendedAttribute) {
    Put("a", "x");
    DOS_FILE f;
    // Init alone is enough here, as attributes go by path and need no open file.
    ASSERT_EQ(f.Init("D:\\a", JTF_READ, nullptr, nullptr), 0u);
    // The extra bit 0x100 is accepted but not kept: reading back gives just the three named bits.
    ASSERT_EQ(f.SetAttributes(JTF_ATTR_HIDDEN | JTF_ATTR_SYSTEM | JTF_ATTR_ARCHIVE | 0x100), 0u);
    char value[64] = {};
    const ssize_t n = getxattr(Host("a").c_str(), "user.dosattrib", value, sizeof value);
    ASSERT_GT(n, 0) << "the test folder needs user attributes";
    std::uint32_t attributes = 0;
    EXPECT_EQ(f.GetAttributes(&attributes), 0u);
    EXPECT_EQ(attributes, JTF_ATTR_HIDDEN | JTF_ATTR_SYSTEM | JTF_ATTR_ARCHIVE);
    // Setting replaces the whole set: hidden, system and archive are gone afterwards and read-only
    // alone remains.
    EXPECT_EQ(f.SetAttributes(JTF_ATTR_READONLY), 0u);
    EXPECT_EQ(f.GetAttributes(&attributes), 0u);
    EXPECT_EQ(attributes, JTF_ATTR_READONLY);
    DOS_FILE w;
    EXPECT_EQ(Open(w, "D:\\a", JTF_READ_WRITE), 301u); // read-only refused, even to root
    DOS_FILE missing;
    ASSERT_EQ(missing.Init("D:\\none", JTF_READ, nullptr, nullptr), 0u);
    // For a missing file, reading and setting attributes fail with different codes, 312 and 311.
    EXPECT_EQ(missing.GetAttributes(&attributes), 312u);
    EXPECT_EQ(missing.SetAttributes(0), 311u);
}

TEST_F(DosFileTest, TimesAgainstTouch) {
    Put("t", "x");
    // The zone is fixed for the command, so the stamp is the same instant on a machine in any
    // zone.
    ASSERT_EQ(jttest::RunCommand("TZ=UTC touch -d '2003-05-17 14:30:00' '" + Host("t") + "'"), 0);
    DOS_FILE f;
    ASSERT_EQ(f.Init("D:\\t", JTF_READ, nullptr, nullptr), 0u);
    std::uint64_t creation = 0, access = 0, write = 0, reserved = 0;
    ASSERT_EQ(f.GetDateTime(&creation, &access, &write, &reserved), 0u);
    // 2003-05-17 14:30:00 UTC as a FILETIME.
    const std::uint64_t expected = (1053181800ull + 11644473600ull) * 10000000ull;
    EXPECT_EQ(write, expected);
    // The fourth value is answered with all ones, not with a time.
    EXPECT_EQ(reserved, ~0ull);
    const std::uint64_t later = expected + 86400ull * 10000000ull;
    // The write time travels as two 32-bit halves, low before high, in the fifth and sixth
    // arguments. It is one day later than before, which date then shows as 18 May at the same
    // hour.
    EXPECT_EQ(f.SetDateTime(0, 0, 0, 0, static_cast<std::uint32_t>(later),
                            static_cast<std::uint32_t>(later >> 32), 0, 0),
              0u);
    std::string out;
    ASSERT_EQ(jttest::RunCommand("TZ=UTC date -r '" + Host("t") + "' '+%F %T'", &out), 0);
    EXPECT_EQ(out, "2003-05-18 14:30:00\n");
    DOS_FILE missing;
    ASSERT_EQ(missing.Init("D:\\none", JTF_READ, nullptr, nullptr), 0u);
    // The three other outputs may be null here; the missing file still decides the result.
    EXPECT_EQ(missing.GetDateTime(&creation, nullptr, nullptr, nullptr), 316u);
    EXPECT_EQ(missing.SetDateTime(0, 0, 0, 0, 0, 0, 0, 0), 316u);
}

// Runs each pattern as a full search and compares the names as a set, so the host's listing order
// doesn't matter.
TEST_F(DosFileTest, FindPatterns) {
    Put("one.txt", "1");
    Put("two.txt", "22");
    Put("three.dat", "333");
    std::filesystem::create_directories(Host("sub"));
    Put("sub/in", "");
    struct Row {
        const char* pattern;
        std::uint32_t rc;
        std::set<std::string> names;
    };
    // A pattern of *.* also finds names without a dot, such as "sub". No match gives 504, a bad
    // drive part 320, and a drive without the backslash after it 4.
    const std::vector<Row> rows = {
        {"D:\\*.txt", 0, {"one.txt", "two.txt"}},
        {"D:\\*.*", 0, {"one.txt", "two.txt", "three.dat", "sub"}}, // a root has no dots
        {"D:\\sub\\*", 0, {".", "..", "in"}},
        {"D:\\nothing.*", 504, {}},
        {"1:\\*.*", 320, {}},
        {"D9\\*.*", 320, {}},
        {"D:*.txt", 4, {}},
    };
    for (const Row& r : rows) {
        DOS_FILE f;
        JT_FIND_DATA data;
        std::set<std::string> names;
        const std::uint32_t rc = f.FSFindFirst(r.pattern, &data);
        EXPECT_EQ(rc, r.rc) << r.pattern;
        // The loop starts from the first search's result, so a row that fails there never asks for
        // a next entry and its set stays empty.
        for (std::uint32_t step = rc; step == 0; step = f.FSFindNext(&data)) {
            names.insert(data.name);
            if (std::string(data.name) == "three.dat") {
                EXPECT_EQ(data.size, 3u);
                EXPECT_EQ(data.attributes & JTF_ATTR_DIRECTORY, 0u);
            }
        }
        f.FSFindClose();
        EXPECT_EQ(names, r.names) << r.pattern;
    }
    DOS_FILE none;
    JT_FIND_DATA data;
    // Asking for a next entry before any search was started is refused with 4.
    EXPECT_EQ(none.FSFindNext(&data), 4u);
    EXPECT_EQ(none.FSFindFirst(nullptr, &data), 4u);
}

// The order of the rows matters, since many depend on what the row before did to the same path.
TEST_F(DosFileTest, DeleteAndFolderErrorsAsTables) {
    Put("gone", "x");
    std::filesystem::create_directories(Host("full/inner"));
    std::filesystem::create_directories(Host("empty"));
    struct Row {
        const char* path;
        int op; // 0 delete, 1 make folder, 2 remove folder
        std::uint32_t rc;
    };
    // The first delete of "gone" succeeds and the second gives 504; "new" is made once and then
    // gives 300; "empty" goes the same way as "gone". Deleting a folder as a file gives 25, and
    // removing one that has content gives 4.
    const std::vector<Row> rows = {
        {"D:\\gone", 0, 0},  {"D:\\gone", 0, 504},  {"D:\\full", 0, 25},
        {"D:\\new", 1, 0},   {"D:\\new", 1, 300},   {"D:\\no\\new", 1, 503},
        {"D:\\empty", 2, 0}, {"D:\\empty", 2, 504}, {"D:\\full", 2, 4},
    };
    for (const Row& r : rows) {
        DOS_FILE f;
        ASSERT_EQ(f.Init(r.path, JTF_READ, nullptr, nullptr), 0u);
        const std::uint32_t rc = r.op == 0 ? f.Delete() : r.op == 1 ? f.CreateDir() : f.RemoveDir();
        EXPECT_EQ(rc, r.rc) << r.path << " op " << r.op;
    }
    // The refused calls must have left the folders alone, down to the inner one.
    EXPECT_TRUE(std::filesystem::is_directory(Host("new")));
    EXPECT_TRUE(std::filesystem::is_directory(Host("full/inner")));
}

// Several codes may share one result: 2 and 3 both give 2, 80 and 183 both give 35, and 112 gives
// 0 just as 0 does.
TEST(DosErrno, Win32ErrorsByMeaning) {
    const std::vector<std::pair<std::uint32_t, int>> rows = {
        {2, 2}, {3, 2}, {5, 5}, {80, 35}, {183, 35}, {145, 48}, {112, 0}, {0, 0}};
    for (auto [win32, expected] : rows)
        EXPECT_EQ(DosErrnoOf(win32), expected) << win32;
}

} // namespace
