#include "platform/DriveMap.h"
#include "platform/HostFs.h"
#include "platform/Win32Error.h"
#include "tests/support/TestEnv.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace platform;
namespace fs = std::filesystem;

struct Drive {
    std::string c;
    explicit Drive(const std::string& test = "") {
        c = jttest::MakeTempDir("c");
        jttest::UseMachineProfile("[machine]\nadmin = yes\n[drive C]\nfolder = " + c + "\n" + test);
        SetCurrentDirectoryPath("C:\\");
    }
    void Put(const std::string& name, const std::string& text = "") const {
        std::ofstream(c + "/" + name) << text;
    }
};

std::string ReadAll(HANDLE h) {
    char buf[64] = {};
    std::uint32_t n = 0;
    Host().ReadFile(h, buf, sizeof buf - 1, &n);
    return std::string(buf, n);
}

TEST(LinuxHostFs, CaseBlindMatchingTriesTheExactNameFirst) {
    Drive d;
    d.Put("readme.txt", "lower");
    d.Put("README.TXT", "upper");
    d.Put("Mixed.Txt", "mixed");
    struct Case {
        const char* path;
        const char* content;
    } cases[] = {{"C:\\README.TXT", "upper"},
                 {"C:\\readme.txt", "lower"},
                 {"C:\\mixed.txt", "mixed"},
                 {"c:/MIXED.TXT", "mixed"}};
    for (const auto& c : cases) {
        HANDLE h = Host().CreateFile(c.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(h) << c.path;
        EXPECT_EQ(ReadAll(h), c.content) << c.path;
        Host().CloseHandle(h);
    }
    fs::create_directories(d.c + "/Dir/Sub");
    d.Put("Dir/Sub/f", "deep");
    HANDLE h = Host().CreateFile("C:\\dir\\SUB\\F", GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_TRUE(h);
    EXPECT_EQ(ReadAll(h), "deep");
    Host().CloseHandle(h);
    // CREATE_ALWAYS on another spelling replaces the existing file, it adds no second one.
    h = Host().CreateFile("C:\\MIXED.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_TRUE(h);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    Host().CloseHandle(h);
    EXPECT_EQ(fs::file_size(d.c + "/Mixed.Txt"), 0u);
    EXPECT_FALSE(fs::exists(d.c + "/MIXED.txt"));
}

TEST(LinuxHostFs, ErrorsAreTheWin32Numbers) {
    Drive d;
    d.Put("file");
    fs::create_directories(d.c + "/dir");
    struct Case {
        const char* path;
        std::uint32_t disposition;
        std::uint32_t error;
    } cases[] = {
        {"C:\\missing", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"C:\\nodir\\x", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"C:\\nodir\\x", CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {"C:\\file\\x", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"C:\\FILE", CREATE_NEW, ERROR_FILE_EXISTS},
        {"C:\\dir", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"C:\\", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"C:\\a?b", CREATE_NEW, ERROR_INVALID_NAME},
        {"C:\\a|b", CREATE_NEW, ERROR_INVALID_NAME},
        {"Q:\\x", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"\\\\srv\\share\\x", OPEN_EXISTING, ERROR_BAD_NETPATH},
        {"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(Host().CreateFile(c.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition),
                  nullptr)
            << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    EXPECT_EQ(Host().GetFileAttributes("C:\\missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Host().CloseHandle(reinterpret_cast<HANDLE>(0x1234)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Win32ErrorFromErrno(ENOSPC), ERROR_DISK_FULL);
    EXPECT_EQ(Win32ErrorFromErrno(EROFS), ERROR_WRITE_PROTECT);
    EXPECT_EQ(Win32ErrorFromErrno(EPERM), ERROR_ACCESS_DENIED);
}

TEST(LinuxHostFs, DosAttributesLiveInTheExtendedAttribute) {
    Drive d;
    d.Put("f");
    fs::create_directories(d.c + "/dir");
    ASSERT_TRUE(Host().SetFileAttributes("C:\\F", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE |
                                                      FILE_ATTRIBUTE_READONLY));
    char text[32] = {};
    ASSERT_GT(::getxattr((d.c + "/f").c_str(), "user.dosattrib", text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "0x22");
    EXPECT_EQ(Host().GetFileAttributes("C:\\f"), 0x23u);
    ASSERT_TRUE(Host().SetFileAttributes("C:\\f", FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(Host().GetFileAttributes("C:\\f"), 0x04u) << "read-only cleared, system set";
    ASSERT_TRUE(Host().SetFileAttributes("C:\\f", 0));
    EXPECT_LT(::getxattr((d.c + "/f").c_str(), "user.dosattrib", text, sizeof text), 0);
    EXPECT_EQ(Host().GetFileAttributes("C:\\f"), FILE_ATTRIBUTE_NORMAL);
    // A folder keeps even its read-only mark in the attribute, and refuses removal with it.
    ASSERT_TRUE(Host().SetFileAttributes("C:\\dir", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Host().GetFileAttributes("C:\\dir"), 0x11u);
    EXPECT_FALSE(Host().RemoveDirectory("C:\\dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A damaged attribute value reads as no attributes.
    ::setxattr((d.c + "/f").c_str(), "user.dosattrib", "junk", 4, 0);
    EXPECT_EQ(Host().GetFileAttributes("C:\\f"), FILE_ATTRIBUTE_NORMAL);

    // Without user attributes the bits read as clear and setting them is refused.
    Drive plain("[test]\nuserxattr = no\n");
    plain.Put("g");
    EXPECT_FALSE(Host().SetFileAttributes("C:\\g", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_TRUE(Host().SetFileAttributes("C:\\g", FILE_ATTRIBUTE_READONLY)) << "no attribute";
    EXPECT_EQ(Host().GetFileAttributes("C:\\g"), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(Host().SetVolumeLabel("C:\\", "X"));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
}

TEST(LinuxHostFs, OnlyRegularFilesOpen) {
    Drive d;
    ASSERT_EQ(::mkfifo((d.c + "/pipe").c_str(), 0666), 0);
    // A FIFO would block the open forever; it is refused at once.
    EXPECT_EQ(Host().CreateFile("C:\\pipe", GENERIC_READ, 0, OPEN_EXISTING), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Block devices belong to the disk layer; under test no file call opens one.
    std::string device;
    for (const auto& e : fs::directory_iterator("/dev"))
        if (e.is_block_file()) {
            device = e.path().filename().string();
            break;
        }
    ASSERT_FALSE(device.empty()) << "this host shows no block device to try";
    jttest::UseMachineProfile("[drive Q]\nfolder = /dev\n");
    EXPECT_EQ(
        Host().CreateFile(("Q:\\" + device).c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
        nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LinuxHostFs, ListingsMakeUpTheDotEntriesBelowTheRoot) {
    Drive d;
    fs::create_directories(d.c + "/dir");
    d.Put("dir/.profile");
    d.Put("top");
    WIN32_FIND_DATAA data;
    HANDLE f = Host().FindFirstFile("C:\\dir\\*", &data);
    ASSERT_TRUE(f);
    EXPECT_STREQ(data.cFileName, ".");
    EXPECT_EQ(data.dwFileAttributes, 0x10u);
    ASSERT_TRUE(Host().FindNextFile(f, &data));
    EXPECT_STREQ(data.cFileName, "..");
    ASSERT_TRUE(Host().FindNextFile(f, &data));
    EXPECT_STREQ(data.cFileName, ".profile");
    EXPECT_FALSE(Host().FindNextFile(f, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    Host().FindClose(f);

    f = Host().FindFirstFile("C:\\*.*", &data);
    ASSERT_TRUE(f);
    EXPECT_STRNE(data.cFileName, ".") << "a drive root has no dot entries";
    Host().FindClose(f);
    f = Host().FindFirstFile("C:\\T?P", &data);
    ASSERT_TRUE(f);
    EXPECT_STREQ(data.cFileName, "top");
    Host().FindClose(f);
    EXPECT_EQ(Host().FindFirstFile("C:\\*.none", &data), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES) << "Windows 98 answers a vain search so";
}

TEST(LinuxHostFs, CurrentDirectoryAndFullPaths) {
    Drive d;
    fs::create_directories(d.c + "/Work");
    ASSERT_TRUE(Host().SetCurrentDirectory("C:\\work\\"));
    char buf[64];
    EXPECT_EQ(Host().GetFullPathName("x.txt", sizeof buf, buf), 13u);
    EXPECT_STREQ(buf, "C:\\work\\x.txt");
    EXPECT_EQ(Host().GetFullPathName("x.txt", 5, buf), 14u) << "the size it needs";
    EXPECT_FALSE(Host().SetCurrentDirectory("C:\\none"));
    d.Put("Work/file");
    EXPECT_FALSE(Host().SetCurrentDirectory("C:\\work\\file"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

} // namespace

namespace {

TEST(LinuxHostFs, MoveFileCopiesBetweenHostFileSystems) {
    // A folder on another file system than the test's own temporary folder.
    std::string root = jttest::TempRoot();
    struct stat rootStat {};
    ASSERT_EQ(::stat(root.c_str(), &rootStat), 0);
    std::string other;
    for (const char* candidate : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
        struct stat st {};
        if (::stat(candidate, &st) == 0 && st.st_dev != rootStat.st_dev &&
            ::access(candidate, W_OK) == 0) {
            other = candidate;
            break;
        }
    }
    if (other.empty())
        GTEST_SKIP() << "no second writable file system on this host";
    std::string away = other + "/jtmove.XXXXXX";
    ASSERT_TRUE(::mkdtemp(away.data()));
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{away};

    Drive d;
    jttest::UseMachineProfile("[drive C]\nfolder = " + d.c + "\n[drive D]\nfolder = " + away +
                              "\n");
    d.Put("file.bin", std::string(100000, 'q'));
    fs::create_directories(d.c + "/folder");
    ASSERT_TRUE(Host().MoveFile("C:\\FILE.BIN", "D:\\moved.bin"));
    EXPECT_FALSE(fs::exists(d.c + "/file.bin"));
    EXPECT_EQ(fs::file_size(away + "/moved.bin"), 100000u);
    EXPECT_FALSE(Host().MoveFile("C:\\folder", "D:\\folder"));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
}

} // namespace

namespace {

TEST(LinuxHostFs, AWriteCutShortReportsWhatWasWritten) {
    // The host stops the write at the file size limit: part of it lands, then an error.
    Drive d;
    HANDLE h = Host().CreateFile("C:\\limited", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_TRUE(h);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = 3000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string data(8192, 'w');
    std::uint32_t done = 0;
    bool ok = Host().WriteFile(h, data.data(), 8192, &done);
    std::uint32_t error = GetLastError();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(done, 3000u);
    std::uint64_t size = 0;
    ASSERT_TRUE(Host().GetFileSize(h, &size));
    EXPECT_EQ(size, 3000u);
    Host().CloseHandle(h);
}

} // namespace

namespace {

TEST(LinuxHostFs, EachHandleKeepsItsOwnFilePointer) {
    Drive d;
    d.Put("p.bin", "0123456789");
    HANDLE a = Host().CreateFile("C:\\p.bin", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    HANDLE b = Host().CreateFile("C:\\p.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    char buf[4] = {};
    std::uint32_t n = 0;
    ASSERT_TRUE(Host().ReadFile(a, buf, 3, &n));
    EXPECT_EQ(std::string(buf, n), "012");
    // The other handle still reads from the start; the first goes on where it stopped.
    ASSERT_TRUE(Host().ReadFile(b, buf, 2, &n));
    EXPECT_EQ(std::string(buf, n), "01");
    std::uint64_t at = 0;
    ASSERT_TRUE(Host().SetFilePointer(a, 2, FILE_CURRENT, &at));
    EXPECT_EQ(at, 5u);
    ASSERT_TRUE(Host().WriteFile(a, "ab", 2, &n));
    ASSERT_TRUE(Host().SetFilePointer(a, -1, FILE_END, &at));
    EXPECT_EQ(at, 9u);
    ASSERT_TRUE(Host().ReadFile(a, buf, 3, &n));
    EXPECT_EQ(std::string(buf, n), "9");
    EXPECT_FALSE(Host().SetFilePointer(a, -11, FILE_END, &at));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    ASSERT_TRUE(Host().SetFilePointer(a, 8, FILE_BEGIN, &at));
    ASSERT_TRUE(Host().SetEndOfFile(a));
    ASSERT_TRUE(Host().SetFilePointer(b, 0, FILE_CURRENT, &at));
    EXPECT_EQ(at, 2u);
    EXPECT_EQ(ReadAll(b), "234ab7");
    Host().CloseHandle(a);
    Host().CloseHandle(b);
}

} // namespace

namespace {

// Each path component is looked at once; links are still followed to what they name.
TEST(LinuxHostFs, LinksInAPathAreFollowed) {
    Drive d;
    fs::create_directories(d.c + "/real/inner");
    d.Put("real/inner/f.txt", "linked");
    fs::create_directory_symlink(d.c + "/real", d.c + "/dirlink");
    fs::create_symlink(d.c + "/real/inner/f.txt", d.c + "/filelink");
    fs::create_symlink(d.c + "/nowhere", d.c + "/dangling");
    EXPECT_EQ(Host().GetFileAttributes("C:\\DIRLINK\\inner"), FILE_ATTRIBUTE_DIRECTORY);
    HANDLE h = Host().CreateFile("C:\\dirlink\\INNER\\f.txt", GENERIC_READ, FILE_SHARE_READ,
                                 OPEN_EXISTING);
    ASSERT_TRUE(h);
    EXPECT_EQ(ReadAll(h), "linked");
    Host().CloseHandle(h);
    h = Host().CreateFile("C:\\filelink", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(h);
    EXPECT_EQ(ReadAll(h), "linked");
    Host().CloseHandle(h);
    EXPECT_FALSE(Host().CreateFile("C:\\dangling", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(Host().GetFileAttributes("C:\\filelink\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace

namespace {

// A folder resolved once is not taken on trust: renamed, replaced or recreated in another case,
// the next lookup finds what is there now.
TEST(LinuxHostFs, FoldersChangedBetweenCallsAreResolvedAgain) {
    Drive d;
    auto read = [](const char* path) {
        HANDLE h = Host().CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        if (!h)
            return std::string("<none>");
        std::string text = ReadAll(h);
        Host().CloseHandle(h);
        return text;
    };
    fs::create_directories(d.c + "/a/b");
    d.Put("a/b/f.txt", "first");
    EXPECT_EQ(read("C:\\a\\b\\f.txt"), "first");
    fs::rename(d.c + "/a/b", d.c + "/a/x");
    EXPECT_EQ(read("C:\\a\\b\\f.txt"), "<none>");
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    fs::create_directories(d.c + "/a/B");
    d.Put("a/B/f.txt", "second");
    EXPECT_EQ(read("C:\\a\\b\\f.txt"), "second");
    fs::create_directories(d.c + "/a/b");
    d.Put("a/b/f.txt", "third"); // the exact name wins over the case-blind one
    EXPECT_EQ(read("C:\\a\\b\\f.txt"), "third");
    fs::remove_all(d.c + "/a/b");
    d.Put("a/b", "a file now");
    EXPECT_EQ(read("C:\\a\\b\\f.txt"), "<none>");
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace

namespace {

// Within a listing scope a folder is listed once for names that are not there: new files made
// meanwhile are found in any case, renames and deletes are seen, exact names always are.
TEST(LinuxHostFs, ListingScopeKeepsOneListingUpToDate) {
    Drive d;
    fs::create_directories(d.c + "/dst");
    d.Put("dst/Old.txt", "old");
    auto exists = [](const char* path) {
        return Host().GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
    };
    {
        FolderListingScope scope;
        EXPECT_TRUE(exists("C:\\dst\\OLD.TXT"));
        EXPECT_FALSE(exists("C:\\dst\\NEW.TXT"));
        HANDLE h = Host().CreateFile("C:\\dst\\New.txt", GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_TRUE(h);
        Host().CloseHandle(h);
        EXPECT_TRUE(exists("C:\\dst\\NEW.TXT")); // made here: in the listing
        ASSERT_TRUE(Host().CreateDirectory("C:\\dst\\Sub"));
        EXPECT_TRUE(exists("C:\\dst\\SUB"));
        d.Put("dst/Outside.txt", "by someone else");
        EXPECT_TRUE(exists("C:\\dst\\Outside.txt")); // exact names are always looked at
        ASSERT_TRUE(Host().MoveFile("C:\\dst\\OLD.TXT", "C:\\dst\\Moved.txt"));
        EXPECT_FALSE(exists("C:\\dst\\OLD.TXT"));
        EXPECT_TRUE(exists("C:\\dst\\MOVED.TXT"));
        EXPECT_TRUE(exists("C:\\dst\\OUTSIDE.TXT")); // listed again after the rename
        ASSERT_TRUE(Host().DeleteFile("C:\\dst\\NEW.TXT"));
        EXPECT_FALSE(exists("C:\\dst\\new.txt"));
    }
    // Without the scope every search lists the folder again.
    d.Put("dst/Later.txt", "later");
    EXPECT_TRUE(exists("C:\\dst\\LATER.TXT"));
}

} // namespace

namespace {

// Within a listing scope a folder found once is not looked at again, until a rename or delete
// through this layer: then its name is resolved anew (here case-blind, to a new folder).
TEST(LinuxHostFs, ListingScopeDropsItsFolderAtARename) {
    Drive d;
    fs::create_directories(d.c + "/a/dst");
    auto create = [](const char* path) {
        HANDLE h = Host().CreateFile(path, GENERIC_WRITE, 0, CREATE_NEW);
        if (h)
            Host().CloseHandle(h);
        return h != nullptr;
    };
    FolderListingScope scope;
    ASSERT_TRUE(create("C:\\a\\dst\\one.txt"));
    ASSERT_TRUE(create("C:\\a\\dst\\two.txt"));
    ASSERT_TRUE(Host().MoveFile("C:\\a", "C:\\moved"));
    fs::create_directories(d.c + "/A/DST");
    EXPECT_TRUE(create("C:\\a\\dst\\three.txt"));
    EXPECT_TRUE(fs::exists(d.c + "/A/DST/three.txt"));
    EXPECT_TRUE(fs::exists(d.c + "/moved/dst/two.txt"));
}

} // namespace

namespace {

// A file just made keeps its share mode against later opens and deletes, as any other.
TEST(LinuxHostFs, NewFileKeepsItsShareMode) {
    Drive d;
    HANDLE h = Host().CreateFile("C:\\new.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    ASSERT_TRUE(h);
    EXPECT_EQ(Host().CreateFile("C:\\NEW.TXT", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                OPEN_EXISTING),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(Host().DeleteFile("C:\\new.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    HANDLE reader = Host().CreateFile("C:\\new.txt", GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_TRUE(reader);
    Host().CloseHandle(reader);
    Host().CloseHandle(h);
    EXPECT_TRUE(Host().DeleteFile("C:\\new.txt"));
}

// Within a listing scope an exclusive create leaves the look at its exact name to the open: a
// name that others made meanwhile still fails as an existing one.
TEST(LinuxHostFs, ListingScopeCreateNewSeesNamesMadeOutside) {
    Drive d;
    fs::create_directories(d.c + "/dst");
    FolderListingScope scope;
    EXPECT_EQ(Host().GetFileAttributes("C:\\dst\\none"), INVALID_FILE_ATTRIBUTES); // listed now
    d.Put("dst/file.txt", "theirs");
    fs::create_directories(d.c + "/dst/sub");
    struct Case {
        const char* path;
        std::uint32_t error;
    } cases[] = {{"C:\\dst\\file.txt", ERROR_FILE_EXISTS}, {"C:\\dst\\sub", ERROR_ACCESS_DENIED}};
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(Host().CreateFile(c.path, GENERIC_WRITE, 0, CREATE_NEW), nullptr) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    std::ifstream in(d.c + "/dst/file.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "theirs");
    HANDLE h = Host().CreateFile("C:\\dst\\mine.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_TRUE(h);
    Host().CloseHandle(h);
    EXPECT_EQ(Host().CreateFile("C:\\dst\\MINE.TXT", GENERIC_WRITE, 0, CREATE_NEW), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

// Setting the bits a file already has changes nothing, read-only or not.
TEST(LinuxHostFs, SettingTheSameAttributesAgainKeepsThem) {
    Drive d;
    d.Put("f");
    for (std::uint32_t bits : {0x20u, 0x20u, 0x21u, 0x21u, 0x00u, 0x00u}) {
        ASSERT_TRUE(Host().SetFileAttributes("C:\\f", bits)) << bits;
        EXPECT_EQ(Host().GetFileAttributes("C:\\f"), bits ? bits : FILE_ATTRIBUTE_NORMAL) << bits;
    }
}

} // namespace

namespace {

// Within a listing scope the same path again names what it names now: another current folder,
// a file removed or made behind the layer's back.
TEST(LinuxHostFs, ListingScopeResolvesTheSamePathAnew) {
    Drive d;
    fs::create_directories(d.c + "/a");
    fs::create_directories(d.c + "/b");
    d.Put("a/f.txt", "in a");
    d.Put("b/f.txt", "in b, longer");
    auto size = [](const char* path) {
        HANDLE h = Host().CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        if (!h)
            return std::uint64_t{999};
        std::uint64_t n = 0;
        Host().GetFileSize(h, &n);
        Host().CloseHandle(h);
        return n;
    };
    FolderListingScope scope;
    ASSERT_TRUE(Host().SetCurrentDirectory("C:\\a"));
    EXPECT_EQ(size("f.txt"), 4u);
    EXPECT_EQ(size("f.txt"), 4u);
    ASSERT_TRUE(Host().SetCurrentDirectory("C:\\b"));
    EXPECT_EQ(size("f.txt"), 12u);
    fs::remove(d.c + "/b/f.txt");
    EXPECT_EQ(Host().GetFileAttributes("f.txt"), INVALID_FILE_ATTRIBUTES);
    d.Put("b/f.txt", "back");
    EXPECT_EQ(size("f.txt"), 4u);
    SetCurrentDirectoryPath("C:\\");
}

} // namespace

namespace {

std::string ModeAndBits(const std::string& host) {
    struct stat st {};
    ::stat(host.c_str(), &st);
    char text[32] = {};
    ssize_t n = ::getxattr(host.c_str(), "user.dosattrib", text, sizeof text - 1);
    return std::to_string(st.st_mode & 07777) + " " + (n > 0 ? text : "-");
}

// Through an open handle the attributes change as SetFileAttributes changes them by path, one
// change after another on the same handle (read-only set and cleared while it is open).
TEST(LinuxHostFs, AttributesSetThroughAHandleAsByPath) {
    Drive d;
    d.Put("byhandle");
    d.Put("bypath");
    HANDLE h = Host().CreateFile("C:\\byhandle", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(h, nullptr);
    for (std::uint32_t bits : {0x20u, 0x21u, 0x23u, 0x07u, 0x26u, 0x00u, 0x01u, 0x80u, 0x20u}) {
        ASSERT_TRUE(Host().SetFileAttributesByHandle(h, bits)) << bits;
        ASSERT_TRUE(Host().SetFileAttributes("C:\\bypath", bits)) << bits;
        EXPECT_EQ(ModeAndBits(d.c + "/byhandle"), ModeAndBits(d.c + "/bypath")) << bits;
        EXPECT_EQ(Host().GetFileAttributes("C:\\byhandle"), Host().GetFileAttributes("C:\\bypath"))
            << bits;
    }
    EXPECT_EQ(Host().GetFileAttributes("C:\\byhandle"), 0x20u);
    // The handle still writes after read-only came and went.
    std::uint32_t done = 0;
    EXPECT_TRUE(Host().WriteFile(h, "x", 1, &done));
    EXPECT_TRUE(Host().CloseHandle(h));

    // A folder opened for its times takes them too, read-only in the attribute.
    fs::create_directories(d.c + "/dir");
    HANDLE folder = Host().CreateFileFlags("C:\\dir", GENERIC_WRITE, 0, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(Host().SetFileAttributesByHandle(folder, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Host().GetFileAttributes("C:\\dir"), 0x11u);
    Host().CloseHandle(folder);

    // A handle that may not write, and a closed one, are refused.
    HANDLE reader = Host().CreateFile("C:\\bypath", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(Host().SetFileAttributesByHandle(reader, 0x21));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Host().CloseHandle(reader);
    EXPECT_FALSE(Host().SetFileAttributesByHandle(reader, 0x21));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Host().GetFileAttributes("C:\\bypath"), 0x20u);

    // Without user attributes: refused as by path, and read-only still set.
    Drive plain("[test]\nuserxattr = no\n");
    plain.Put("g");
    HANDLE g = Host().CreateFile("C:\\g", GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(Host().SetFileAttributesByHandle(g, FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_TRUE(Host().SetFileAttributesByHandle(g, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Host().GetFileAttributes("C:\\g"), FILE_ATTRIBUTE_READONLY);
    Host().CloseHandle(g);
}

} // namespace

namespace {

// Within a listing scope a path in the folder of the one before it reuses that folder's parse;
// every answer stays what it is without a scope: dot names, separators of both kinds, another
// current folder, names at the length limit.
TEST(LinuxHostFs, ListingScopePathsOfOneFolderAnswerAsWithout) {
    Drive d;
    fs::create_directories(d.c + "/a/sub");
    fs::create_directories(d.c + "/b");
    d.Put("a/f.txt", "f");
    d.Put("a/G.TXT", "g");
    d.Put("b/f.txt", "bf");
    struct Step {
        const char* cwd;
        std::string path;
    };
    std::string longName(250, 'n'); // with C:\a\sub before it: 259 characters
    const std::vector<Step> steps = {
        {"C:\\", "a\\f.txt"},
        {"C:\\", "a\\g.txt"},
        {"C:\\", "a/g.txt"},
        {"C:\\", "a\\sub"},
        {"C:\\", "a\\."},
        {"C:\\", "a\\.."},
        {"C:\\", "a\\.\\f.txt"},
        {"C:\\", "a\\..\\b\\f.txt"},
        {"C:\\", "a\\missing"},
        {"C:\\", "a\\f.txt\\x"},
        {"C:\\", "a\\bad|name"},
        {"C:\\", "a\\*"},
        {"C:\\a", "..\\b\\f.txt"},
        {"C:\\b", "..\\b\\f.txt"},
        {"C:\\b", "f.txt"},
        {"C:\\a", "f.txt"},
        {"C:\\a", "sub\\" + longName},
        {"C:\\a", "sub\\" + longName + "x"},
        {"C:\\", "C:\\a\\f.txt"},
        {"C:\\", "c:\\a\\G.txt"},
    };
    auto answer = [](const Step& s) {
        SetCurrentDirectoryPath(s.cwd);
        SetLastError(0);
        std::string host;
        std::uint32_t error = 0;
        bool found = HostPathOf(s.path.c_str(), &host, &error);
        std::uint32_t attributes = Host().GetFileAttributes(s.path.c_str());
        std::uint32_t lastError = GetLastError();
        return std::to_string(found) + " " + host + " " + std::to_string(error) + " " +
               std::to_string(attributes) + " " + std::to_string(lastError);
    };
    std::vector<std::string> without;
    for (const Step& s : steps)
        without.push_back(answer(s));
    {
        FolderListingScope scope;
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(answer(steps[i]), without[i]) << steps[i].cwd << " " << steps[i].path;
    }
    SetCurrentDirectoryPath("C:\\");
}

} // namespace
