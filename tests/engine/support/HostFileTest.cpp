/*
 * Checks the os calls that open, move through, list and describe files by Windows-style paths,
 * against real folders on the host. Drives maps drive letters to temporary folders, and many
 * results are compared with what stat, statvfs or std::filesystem report for the same entry.
 * Conditions a test machine cannot produce at will, such as a full disk, a failing drive or an
 * absent entry point, come from ScriptedHostFs, which also records the host calls made. Where a
 * failure has a particular cause, the test looks at GetLastError or at the error the call hands
 * back.
 */
#include "engine/support/HostFile.h"

#include "platform/Cp1252.h"
#include "platform/HostFs.h"
#include "platform/ScriptedHostFs.h"
#include "platform/Win32Error.h"
#include "tests/engine/support/TestDrives.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace {

using testdrives::Drives;
using testdrives::WriteHostFile;
namespace fs = std::filesystem;

TEST(HostFile, ReadWriteSeekSizeAndTime) {
    Drives drives;
    HOSTFILE f = osCreateNew("C:\\data.bin");
    ASSERT_TRUE(f);
    EXPECT_FALSE(osCreateNew("c:\\DATA.BIN")) << "exists, whatever the case";
    // Starts at a wrong value, so the count checked below must have been stored by the write.
    std::uint32_t done = 99;
    ASSERT_TRUE(osWrite(f, "hello world", 11, &done));
    EXPECT_EQ(done, 11u);
    EXPECT_EQ(osTell(f), 11u);
    EXPECT_EQ(osGetSize(f), 11u);
    // Position 6 is the start of "world": 11 bytes less 6 leave 5 to read, though the buffer asks
    // for 16.
    ASSERT_TRUE(osSeek(f, 6, 0));
    char buf[16] = {};
    ASSERT_TRUE(osRead(f, buf, sizeof buf, &done));
    EXPECT_EQ(done, 5u) << "a read past the end is a short count";
    EXPECT_STREQ(buf, "world");
    ASSERT_TRUE(osSetSize(f, 5, 0));
    EXPECT_EQ(osGetSize(f), 5u);
    EXPECT_EQ(osTell(f), 5u) << "the position stays at the new end";

    FILETIME t = osMakeFileTime(2001, 2, 3, 4, 5, 6, 700);
    ASSERT_TRUE(osSetFileTime(f, t));
    EXPECT_EQ(FileTimeToU64(osGetFileTime(f)), FileTimeToU64(t));
    // Closed before the host file is examined and reopened, so the checks below see the finished
    // state.
    ASSERT_TRUE(osClose(f));
    EXPECT_FALSE(osClose(nullptr));

    struct stat st {};
    ASSERT_EQ(::stat((drives.c + "/data.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    // 3 February 2001, 04:05:06 UTC, in seconds since 1970. The 700 milliseconds appear below as
    // nanoseconds, so the time is stored as UTC and keeps its fraction.
    EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
    EXPECT_EQ(st.st_mtim.tv_nsec, 700000000);

    HOSTFILE ro = osOpenReadOnly("C:\\DATA.BIN");
    ASSERT_TRUE(ro);
    EXPECT_FALSE(osWrite(ro, "x", 1, &done)) << "read-only handle";
    // A refused write sets the count to 0, so the 5 left by the earlier read cannot be mistaken
    // for bytes written.
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(osSetFileTime(ro, t));
    // A null handle gives the zero time instead of an error.
    EXPECT_EQ(FileTimeToU64(osGetFileTime(nullptr)), 0u);
    osClose(ro);
}

TEST(HostFile, SeekNeverConfusesAPositionWithAnError) {
    Drives drives;
    HOSTFILE f = osCreateNew("C:\\big.bin");
    ASSERT_TRUE(f);
    // A low half of 0xFFFFFFFF used to read as the failure marker.
    std::uint32_t error = 12345;
    ASSERT_TRUE(osSeek(f, 0xFFFFFFFFu, 0, &error));
    EXPECT_EQ(error, 12345u) << "untouched on success";
    EXPECT_EQ(osTell(f), 0xFFFFFFFFull);
    // The offset comes as a low and a high half: high 2 and low 5 make 0x200000005, which lies
    // beyond 8 GB.
    ASSERT_TRUE(osSeek(f, 5, 2, &error));
    EXPECT_EQ(osTell(f), 0x200000005ull);
    // A position small enough to look like a Win32 error code is a position.
    ASSERT_TRUE(osSeek(f, platform::ERROR_NEGATIVE_SEEK, 0, &error));
    EXPECT_EQ(osTell(f), 131u);
    // Past what a signed 64-bit offset holds: Windows reads it as negative.
    EXPECT_FALSE(osSeek(f, 0, 0x80000000u, &error));
    EXPECT_EQ(error, platform::ERROR_NEGATIVE_SEEK);
    EXPECT_FALSE(osSeek(nullptr, 0, 0, &error));
    EXPECT_EQ(error, platform::ERROR_INVALID_HANDLE);
    osClose(f);
}

TEST(HostFile, OpenModesShareAndReadOnly) {
    Drives drives;
    WriteHostFile(drives.c + "/File.Txt", "abc");
    HOSTFILE rw = osOpenReadWrite("C:\\FILE.TXT");
    ASSERT_TRUE(rw);
    // The second writer is refused even though both openers are in the same process.
    EXPECT_FALSE(osOpenReadWrite("C:\\file.txt")) << "the first opener shares reading only";
    HOSTFILE ro = osOpenReadOnly("C:\\file.txt");
    ASSERT_TRUE(ro) << "the writer shares reading and the reader shares writing";
    // Only the reader is left after this, so the refused delete below is due to a read-only
    // handle.
    osClose(rw);
    EXPECT_FALSE(osDelete("C:\\file.txt")) << "open without delete sharing";
    osClose(ro);

    // Read-only is the owner's write bit, enforced even for root.
    ASSERT_TRUE(osSetAttributes("C:\\file.txt", platform::FILE_ATTRIBUTE_READONLY));
    struct stat st {};
    ASSERT_EQ(::stat((drives.c + "/File.Txt").c_str(), &st), 0);
    // The mask covers owner, group and others: none of the three may keep a write bit.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_FALSE(osOpenReadWrite("C:\\file.txt"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(osDelete("C:\\file.txt"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    std::uint32_t a = 0;
    ASSERT_TRUE(osGetAttributes("C:\\file.txt", &a));
    EXPECT_EQ(a, platform::FILE_ATTRIBUTE_READONLY);
    // Makes the file writable again, without which the delete at the end would be refused like the
    // one above.
    ASSERT_TRUE(osSetAttributes("C:\\file.txt", platform::FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(osGetAttributes("C:\\file.txt", &a));
    // A file with no other attribute reports NORMAL rather than 0.
    EXPECT_EQ(a, platform::FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(osDelete("C:\\file.txt"));
    EXPECT_FALSE(osPathExists("C:\\file.txt"));
}

// Builds two maps of name and size, one from the host's own directory iterator and one from the os
// calls, and requires them to be equal. A missing, extra or misspelt entry therefore fails the
// test.
TEST(HostFile, FolderListingMatchesTheHost) {
    Drives drives;
    fs::create_directories(drives.c + "/dir/sub");
    WriteHostFile(drives.c + "/dir/.hidden", "12345");
    // Larger than 65535 bytes, so a size cut to 16 bits would not match.
    WriteHostFile(drives.c + "/dir/b.txt", std::string(70000, 'x'));
    // The host name is UTF-8, where the accented letter takes two bytes; the listing has to show
    // it as the single byte 0xE9.
    WriteHostFile(drives.c + "/dir/caf\xc3\xa9.txt", "1");
    // This character has no place in code page 1252, so the name is listed as ?.txt.
    WriteHostFile(drives.c + "/dir/\xe6\x97\xa5.txt", "22");

    std::map<std::string, std::uint64_t> host; // name in 1252 -> size
    for (const auto& e : fs::directory_iterator(drives.c + "/dir"))
        host[platform::Utf8ToCp1252(e.path().filename().string())] =
            e.is_directory() ? 0 : e.file_size();

    std::map<std::string, std::uint64_t> listed;
    std::vector<std::string> order;
    char name[260];
    std::uint32_t attributes = 0;
    FILETIME time{};
    std::uint64_t size = 0;
    // Delivers the first entry along with the handle, which is why the loop below handles an entry
    // before it asks for the next.
    HOSTFIND find = osFindFirst("C:\\DIR", name, sizeof name, &attributes, &time, &size);
    ASSERT_TRUE(find);
    do {
        listed[name] = size;
        order.push_back(name);
        struct stat st {};
        // The question mark cannot be turned back into the real host name, so this entry has no
        // file to compare its time with.
        if (std::string(name) != "?.txt") {
            ASSERT_EQ(::stat((drives.c + "/dir/" + platform::Cp1252ToUtf8(name)).c_str(), &st), 0)
                << name;
            EXPECT_EQ(FileTimeToU64(time), FileTimeToU64(platform::FileTimeFromUnix(
                                               st.st_mtim.tv_sec, st.st_mtim.tv_nsec)));
        }
        // Bit 0x10 marks a folder, and sub is the only folder here.
        EXPECT_EQ((attributes & 0x10) != 0, std::string(name) == "sub") << name;
    } while (osFindNext(find, name, sizeof name, &attributes, &time, &size));
    EXPECT_TRUE(osFindClose(find));
    EXPECT_EQ(listed, host) << "no '.' or '..'; names with a leading dot are listed";
    EXPECT_EQ(listed.count("caf\xe9.txt"), 1u);
    EXPECT_EQ(listed.count("?.txt"), 1u) << "a name 1252 cannot hold shows '?'";
    EXPECT_FALSE(osOpenReadOnly("C:\\dir\\?.txt")) << "...and cannot be opened by it";
    // 0xC9 is the capital form of the 0xE9 in the stored name.
    HOSTFILE cafe = osOpenReadOnly("C:\\DIR\\CAF\xc9.TXT");
    EXPECT_TRUE(cafe) << "1252 names match case-blind beyond ASCII";
    osClose(cafe);

    // A folder with only "." and "..", and an empty drive root: nothing to report.
    EXPECT_FALSE(osFindFirst("C:\\dir\\sub", name, sizeof name, nullptr, nullptr, nullptr));
    EXPECT_FALSE(osFindFirst("D:\\", name, sizeof name, nullptr, nullptr, nullptr));
    EXPECT_FALSE(osFindFirst("C:\\missing", name, sizeof name, nullptr, nullptr, nullptr));
    EXPECT_FALSE(
        osFindFirst(std::string(297, 'a').c_str(), name, sizeof name, nullptr, nullptr, nullptr));

    // Without a name buffer the listing still works; names are cut to the buffer.
    find = osFindFirst("C:\\dir\\", nullptr, 0, nullptr, nullptr, &size);
    ASSERT_TRUE(find);
    // Room for three characters and the terminator. A longer name is cut and the listing goes on.
    char small[4];
    while (osFindNext(find, small, sizeof small, nullptr, nullptr, nullptr))
        EXPECT_LE(std::strlen(small), 3u);
    osFindClose(find);
}

TEST(HostFile, FileInfoAndTheBareDrive) {
    Drives drives;
    fs::create_directories(drives.c + "/Folder");
    WriteHostFile(drives.c + "/Folder/a.txt", "abcd");
    char name[260];
    std::uint32_t a = 0;
    std::uint64_t size = 0;
    FILETIME t{};
    ASSERT_TRUE(osGetFileInfo("C:\\folder\\A.TXT", name, sizeof name, &a, &t, &size));
    EXPECT_STREQ(name, "a.txt") << "the entry's own spelling";
    EXPECT_EQ(size, 4u);
    EXPECT_NE(FileTimeToU64(t), 0u);
    ASSERT_TRUE(osGetFileInfo("C:\\", name, sizeof name, &a, &t, &size));
    // The root of a drive has no entry of its own to take a name or time from, so it reports a
    // lone backslash and a zero time.
    EXPECT_STREQ(name, "\\");
    EXPECT_EQ(a, 0x10u);
    EXPECT_EQ(FileTimeToU64(t), 0u);
    // One byte holds just the terminator: the name is cut to nothing, the call still succeeds, and
    // the null time and size are allowed.
    ASSERT_TRUE(osGetFileInfo("C:\\", name, 1, &a, nullptr, nullptr));
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(osGetFileInfo("C:\\nothing", name, sizeof name, &a, &t, &size));

    // "C:" is the current folder of C:.
    ASSERT_TRUE(platform::Host().SetCurrentDirectory("C:\\FOLDER"));
    char full[300];
    ASSERT_TRUE(osGetFullPath("C:", full, sizeof full));
    EXPECT_STREQ(full, "C:\\FOLDER") << "the current folder as it was given";
    // Without a backslash after the colon the path starts at the drive's current folder, so
    // c:a.txt becomes C:\FOLDER\a.txt.
    ASSERT_TRUE(osGetFullPath("c:a.txt", full, sizeof full));
    EXPECT_STREQ(full, "C:\\FOLDER\\a.txt");
    ASSERT_TRUE(osGetAttributes("C:", &a));
    EXPECT_EQ(a, 0x10u);
    // A buffer too small for the full path: nothing usable was written.
    EXPECT_FALSE(osGetFullPath("C:\\Folder\\a.txt", full, 5));
    // Even after the failure the last of the five bytes is a terminator, so whatever is in the
    // buffer ends within it.
    EXPECT_EQ(full[4], 0);
    EXPECT_FALSE(osGetFullPath("C:\\x", nullptr, 10));
    EXPECT_FALSE(osGetFullPath("C:\\x", full, 0));
}

TEST(HostFile, FoldersRenameAndDelete) {
    Drives drives;
    ASSERT_TRUE(osMakeDirectory("C:\\New"));
    // Differs from the existing folder only in case, so it counts as the same name.
    EXPECT_FALSE(osMakeDirectory("C:\\NEW"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    // Only the last folder of a path is created; its parent has to exist already.
    EXPECT_FALSE(osMakeDirectory("C:\\no\\such"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
    HOSTFILE f = osCreateNew("C:\\new\\f.txt");
    ASSERT_TRUE(f);
    osClose(f);
    EXPECT_FALSE(osRemoveDirectory("C:\\new"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DIR_NOT_EMPTY);
    // Source and target are the same entry here, so the rule against an existing target must not
    // stop the rename.
    ASSERT_TRUE(osRename("C:\\new\\f.txt", "C:\\new\\F.TXT")) << "a change of case";
    EXPECT_TRUE(fs::exists(drives.c + "/New/F.TXT"));
    ASSERT_TRUE(osRename("C:\\new\\f.txt", "C:\\g.txt"));
    HOSTFILE g = osCreateNew("C:\\h.txt");
    osClose(g);
    // A rename does not overwrite: h.txt exists, whatever its case, and stays as it is.
    EXPECT_FALSE(osRename("C:\\g.txt", "C:\\H.TXT"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(osRename("C:\\none.txt", "C:\\x.txt"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    // Succeeds now because f.txt has been moved out to the root.
    EXPECT_TRUE(osRemoveDirectory("C:\\new"));
    EXPECT_FALSE(osRemoveDirectory("C:\\g.txt"));
    EXPECT_FALSE(osRemoveDirectory("C:\\"));
    EXPECT_TRUE(osDelete("C:\\G.txt"));
    EXPECT_FALSE(osDelete("C:\\g.txt"));
    // FILE_NOT_FOUND means the folder exists but the file does not; the next case, with a missing
    // folder, must give PATH_NOT_FOUND.
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(osDelete("C:\\nodir\\g.txt"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
}

TEST(HostFile, DriveTypes) {
    Drives drives("[drive A]\ntype = removable\n[drive B]\ntype = removable\n"
                  "[drive E]\ntype = removable\n[drive F]\ntype = cdrom\n"
                  "[drive G]\ntype = network\n[drive H]\ntype = ramdisk\n");
    // A row gives a drive letter, whether the drive must exist, and the code wanted. The letter
    // matters as well as the type: removable A and B give 17, while removable E gives 1. A fixed
    // disk and a RAM disk both give 0, and the small b shows that case is ignored.
    struct Case {
        char letter;
        bool exists;
        std::uint32_t code;
    } cases[] = {{'A', true, 17}, {'b', true, 17}, {'C', true, 0}, {'E', true, 1},
                 {'F', true, 13}, {'G', true, 2},  {'H', true, 0}, {'Q', false, 0}};
    for (const Case& c : cases) {
        std::uint32_t code = 99;
        EXPECT_EQ(osGetDriveType(c.letter, &code), c.exists) << c.letter;
        // For a drive that does not exist only the failure is checked, not what the call leaves in
        // code.
        if (c.exists) {
            EXPECT_EQ(code, c.code) << c.letter;
        }
        EXPECT_EQ(osDriveExists(c.letter), c.exists) << c.letter;
    }
    platform::ScriptedHostFs script;
    platform::ScopedHostFs use(script);
    // Drive C gave 0 above. Changing its type alone yields 17, so C belongs with A and B and not
    // with E.
    script.SetDriveType('C', platform::DRIVE_REMOVABLE);
    std::uint32_t code = 0;
    ASSERT_TRUE(osGetDriveType('c', &code));
    EXPECT_EQ(code, 17u) << "a removable C: counts as a floppy letter";
}

TEST(HostFile, FreeSpaceOnBothPaths) {
    Drives drives;
    // The host's own figures for the file system under drive C serve as the reference.
    struct statvfs vs {};
    ASSERT_EQ(::statvfs(drives.c.c_str(), &vs), 0);
    std::uint64_t total = 0, free = 0;
    ASSERT_TRUE(osGetFreeSpace("C:\\", &total, &free));
    EXPECT_EQ(total, std::uint64_t{vs.f_blocks} * vs.f_frsize);
    // Other programs may write between the two readings, so free space may differ by up to 64 MB,
    // while the total must match exactly.
    EXPECT_NEAR(static_cast<double>(free),
                static_cast<double>(std::uint64_t{vs.f_bfree} * vs.f_frsize), 64.0 * 1024 * 1024)
        << "free, not available to the caller";
    ASSERT_TRUE(osGetFreeSpace("c:\\some\\folder", &total, &free)) << "drive root taken";
    EXPECT_FALSE(osGetFreeSpace("Q:\\", &total, &free));

    // More than 4 GB on the Ex call and on the cluster fallback alike.
    platform::ScriptedHostFs script;
    platform::ScopedHostFs use(script);
    // The total is 3 TB and the free space 20 GB. The low 32 bits of both are zero, so a figure
    // cut to 32 bits would come out as 0.
    const std::uint64_t kTotal = 3ull << 40, kFree = 5ull << 32;
    script.SetFreeSpace('D', kTotal, kFree, 4096);
    ASSERT_TRUE(osGetFreeSpace("D:", &total, &free));
    EXPECT_EQ(total, kTotal);
    EXPECT_EQ(free, kFree);
    // The plain call must not be made while the Ex call is available.
    EXPECT_EQ(script.CountCalls("GetDiskFreeSpace"), 0u);

    platform::ScriptedHostFs fallback;
    platform::ScopedHostFs useFallback(fallback);
    // Without the Ex entry point the sizes have to be worked out from cluster counts, and the
    // multiplication must be done in 64 bits to give the same totals.
    fallback.SetEntryPointAvailable("GetDiskFreeSpaceExA", false);
    fallback.SetFreeSpace('D', kTotal, kFree, 4096);
    ASSERT_TRUE(osGetFreeSpace("D:", &total, &free));
    EXPECT_EQ(total, kTotal);
    EXPECT_EQ(free, kFree);
    EXPECT_EQ(fallback.CountCalls("GetDiskFreeSpaceEx"), 0u);
    ASSERT_TRUE(osGetFreeSpace("D:", &total, &free));
    // Two queries, one lookup. The answer found under the previous host is not carried over, since
    // this host was asked once itself.
    EXPECT_EQ(fallback.CountCalls("HasEntryPoint"), 1u) << "looked up once, not retried";
}

TEST(HostFile, NetworkNameAndItsEntryPoint) {
    Drives drives("[drive N]\ntype = network\nnetwork = \\\\server\\share\n");
    char name[64];
    ASSERT_TRUE(osGetNetworkName('N', name, sizeof name));
    EXPECT_STREQ(name, "\\\\server\\share");
    // The name is not cut to five bytes; a buffer that is too small is an error.
    EXPECT_FALSE(osGetNetworkName('N', name, 5)) << "does not fit";
    EXPECT_FALSE(osGetNetworkName('C', name, sizeof name)) << "not redirected";

    platform::ScriptedHostFs script;
    platform::ScopedHostFs use(script);
    script.SetEntryPointAvailable("WNetGetConnectionA", false);
    // The same drive answered above, so the failure comes from the missing entry point alone.
    EXPECT_FALSE(osGetNetworkName('N', name, sizeof name));
    EXPECT_FALSE(osGetNetworkName('N', name, sizeof name));
    EXPECT_EQ(script.CountCalls("WNetGetConnection"), 0u);
    // The negative answer is remembered too: the second call fails without another lookup.
    EXPECT_EQ(script.CountCalls("HasEntryPoint"), 1u);
}

TEST(HostFile, ShortAndFailingWrites) {
    Drives drives;
    platform::ScriptedHostFs script;
    platform::ScopedHostFs use(script);
    HOSTFILE f = osCreateNew("D:\\full.bin");
    ASSERT_TRUE(f);
    // Drive D takes 1000 more bytes in all, spread over the writes that follow.
    script.LimitWrites('D', 1000);
    std::vector<char> data(4096, 'z');
    std::uint32_t done = 0;
    ASSERT_TRUE(osWrite(f, data.data(), 600, &done));
    EXPECT_EQ(done, 600u);
    EXPECT_TRUE(osWrite(f, data.data(), 4096, &done)) << "a full disk is a short count";
    // After the first 600 bytes only 400 of the 1000 are left. The call succeeds, so a caller must
    // compare the count with what it asked for to notice a full disk.
    EXPECT_EQ(done, 400u);
    EXPECT_EQ(osGetSize(f), 1000u);
    // The same condition under another error code has to be treated alike, here with no room at
    // all.
    script.LimitWrites('D', 0, platform::ERROR_HANDLE_DISK_FULL);
    EXPECT_TRUE(osWrite(f, data.data(), 10, &done));
    EXPECT_EQ(done, 0u);

    // Any other failure is a failure, with the count still reported.
    script.SetDriveFailing('D', platform::ERROR_GEN_FAILURE);
    // A leftover value that the failing write has to replace with 0.
    done = 7;
    EXPECT_FALSE(osWrite(f, data.data(), 10, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(osRead(f, data.data(), 10, &done));
    // Emptied so that the sum below counts only the two zero-length calls.
    script.ClearCalls();
    // Drive D is still failing, so success here shows that the host was not reached. For the write
    // even a null count is accepted.
    EXPECT_TRUE(osRead(f, data.data(), 0, &done)) << "nothing asked, nothing called";
    EXPECT_TRUE(osWrite(f, data.data(), 0, nullptr));
    EXPECT_EQ(script.CountCalls("ReadFile") + script.CountCalls("WriteFile"), 0u);
    // Lets the handle be closed on a working drive.
    script.SetDriveFailing('D', 0);
    osClose(f);
}

// Forces the attribute query to fail and checks that osGetAttributes then tries a folder search
// before it gives up. Each FailNext covers a single call, so it has to be set again for every
// case.
TEST(HostFile, DirectoryProbeSeesFoldersOnlyASearchFinds) {
    Drives drives;
    fs::create_directories(drives.c + "/full");
    WriteHostFile(drives.c + "/full/x", "");
    fs::create_directories(drives.c + "/empty");
    platform::ScriptedHostFs script;
    platform::ScopedHostFs use(script);
    std::uint32_t a = 0;
    script.FailNext("GetFileAttributes", platform::ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(osGetAttributes("C:\\full\\", &a));
    EXPECT_EQ(a, 0x10u);
    // The search handle opened for the probe is closed again; without that each probe would leak
    // one.
    EXPECT_EQ(script.Calls().back(), "FindClose");
    script.FailNext("GetFileAttributes", platform::ERROR_FILE_NOT_FOUND);
    // A search that ends with NO_MORE_FILES has found the folder but nothing in it, so the folder
    // still counts as existing.
    script.FailNext("FindFirstFile", platform::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(osGetAttributes("C:\\empty", &a)) << "an empty folder";
    script.FailNext("GetFileAttributes", platform::ERROR_FILE_NOT_FOUND);
    // Here the search runs for real and finds no such folder, so the failure stands.
    EXPECT_FALSE(osGetAttributes("C:\\missing", &a));
    script.FailNext("GetFileAttributes", platform::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(osGetAttributes(("C:\\" + std::string(95, 'a')).c_str(), &a)) << "too long";
    // The full, the empty and the missing folder made one search each. The path of 98 characters
    // was refused before a search.
    EXPECT_EQ(script.CountCalls("FindFirstFile"), 3u);
}

TEST(HostFile, TimesAndTheBreakFlag) {
    // File times count steps of 100 nanoseconds from 1 January 1601. 1980 begins 138426 days
    // later, and at 864000000000 steps a day that gives this number.
    EXPECT_EQ(FileTimeToU64(osMakeFileTime(1980, 1, 1, 0, 0, 0, 0)), 119600064000000000ull);
    // One millisecond is 10000 steps.
    EXPECT_EQ(FileTimeToU64(osMakeFileTime(1601, 1, 1, 0, 0, 0, 1)), 10000ull);
    // One millisecond before 1 March 2000, which also shows that 2000 is a leap year.
    EXPECT_EQ(FileTimeToU64(osMakeFileTime(2000, 2, 29, 23, 59, 59, 999)), 125963423999990000ull);
    // Dates that do not exist give 0: 2001 has no 29 February. The same holds below for a year
    // before 1601 and for month 13.
    EXPECT_EQ(FileTimeToU64(osMakeFileTime(2001, 2, 29, 0, 0, 0, 0)), 0u);
    EXPECT_EQ(FileTimeToU64(osMakeFileTime(1600, 12, 31, 0, 0, 0, 0)), 0u);
    EXPECT_EQ(FileTimeToU64(osMakeFileTime(2000, 13, 1, 0, 0, 0, 0)), 0u);

    // Event 2 is neither Ctrl+C nor Ctrl+Break, so the handler declines it and leaves the flag
    // alone.
    EXPECT_FALSE(osConsoleBreakHandler(2));
    EXPECT_EQ(osBreakFlag, 0);
    ASSERT_TRUE(platform::Host().SetConsoleCtrlHandler(osConsoleBreakHandler, true));
    std::raise(SIGINT);
    EXPECT_EQ(osBreakFlag, 1);
    // The flag stays set until someone clears it, so it is reset before each check, or the next
    // one would pass by itself.
    osBreakFlag = 0;
    std::raise(SIGQUIT);
    EXPECT_EQ(osBreakFlag, 1) << "SIGQUIT stands for Ctrl+Break";
    osBreakFlag = 0;
    EXPECT_TRUE(osConsoleBreakHandler(1));
    EXPECT_EQ(osBreakFlag, 1);
    // The flag is global to the program, so it is left clear for whatever test runs next.
    osBreakFlag = 0;
}

} // namespace

namespace {

TEST(HostFile, NullPathsFailAndTheEmptyPathIsTheCurrentFolder) {
    Drives drives;
    WriteHostFile(drives.c + "/x", "");
    // The path is tested before the outputs, and null is a plain failure for each of these calls.
    EXPECT_FALSE(osGetAttributes(nullptr, nullptr));
    EXPECT_FALSE(osFindFirst(nullptr, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_FALSE(osGetFileInfo(nullptr, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_FALSE(osOpenReadOnly(nullptr));
    EXPECT_FALSE(osDelete(nullptr));
    std::uint32_t a = 0;
    ASSERT_TRUE(osGetAttributes("", &a));
    EXPECT_EQ(a, 0x10u);
    char name[16];
    HOSTFIND find = osFindFirst("", name, sizeof name, nullptr, nullptr, nullptr);
    ASSERT_TRUE(find);
    // The empty path leads to the file placed in the root of drive C, the current folder at this
    // point.
    EXPECT_STREQ(name, "x");
    osFindClose(find);
}

} // namespace
