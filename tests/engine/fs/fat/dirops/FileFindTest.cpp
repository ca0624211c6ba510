// The file search: depth-first order on a FAT volume made by mtools, folders reported on request,
// the NT system-file check, and its limits on folder trees that are too deep, too wide or loop.

#include "engine/fs/FileFind.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/DirList.h"
#include "tests/engine/DbgCapture.h"
#include "tests/engine/fs/fat/dirops/DirOpsVolume.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

using Find = dirops::DirOpsVolume;

std::vector<std::string> Paths(DIRLIST& list) {
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        char name[600];
        std::uint32_t attributes = 0;
        EXPECT_EQ(list.GetEntry(i, name, sizeof name, &attributes), 0u);
        paths.push_back(name);
    }
    return paths;
}

TEST_F(Find, WalksFoldersDepthFirstLastPushedFirst) {
    Build(16, {{"WINDOWS/WIN.INI", "w"},
               {"WINDOWS/SYSTEM/A.INI", "a"},
               {"WINDOWS/SYSTEM/DEEP/B.INI", "b"},
               {"WINDOWS/COMMAND/C.INI", "c"},
               {"WINDOWS/SYSTEM.INI", "s"},
               {"WINDOWS/notes.txt", "n"}});
    DIRLIST list;
    DbgCapture log;
    ASSERT_EQ(FileFind(pi_, fs_, fs_, FF_SUBDIRECTORIES, "\\WINDOWS\\*.ini", &list), 0u);
    EXPECT_EQ(Paths(list),
              (std::vector<std::string>{"\\WINDOWS\\WIN.INI", "\\WINDOWS\\SYSTEM.INI",
                                        "\\WINDOWS\\COMMAND\\C.INI", "\\WINDOWS\\SYSTEM\\A.INI",
                                        "\\WINDOWS\\SYSTEM\\DEEP\\B.INI"}));
    const std::string& text = log.Text();
    EXPECT_EQ(text.rfind("\nFileFind : \\WINDOWS\\*.ini   SEARCH_SUBDIRECTORIES", 0), 0u);
    EXPECT_NE(text.find("\nFileFind: Push directory \\WINDOWS\\COMMAND"), std::string::npos);
    EXPECT_NE(text.find("\nFileFind: Pop directory \\WINDOWS\\SYSTEM\\DEEP"), std::string::npos);
    EXPECT_NE(text.find("\nFileFind: No more directories on stack"), std::string::npos);
    EXPECT_NE(text.find("FileFind: \\WINDOWS\\SYSTEM\\DEEP\\B.INI\n"), std::string::npos);

    // Folders are reported only when asked; without subfolders the search stays put.
    DIRLIST folders;
    ASSERT_EQ(FileFind(pi_, fs_, fs_, FF_SEARCH_STANDARD | FF_REPORT_DIRECTORIES, "\\WINDOWS\\S*",
                       &folders),
              0u);
    EXPECT_EQ(Paths(folders),
              (std::vector<std::string>{"\\WINDOWS\\SYSTEM", "\\WINDOWS\\SYSTEM.INI"}));
    DIRLIST all;
    ASSERT_EQ(FileFind(pi_, fs_, fs_, FF_SUBDIRECTORIES, "\\", &all), 0u);
    EXPECT_EQ(all.GetCount(), 6u);

    // Without a list the answer says whether anything matched.
    EXPECT_EQ(FileFind(pi_, fs_, fs_, FF_SEARCH_STANDARD, "\\WINDOWS\\WIN.INI", nullptr), 0u);
    EXPECT_NE(FileFind(pi_, fs_, fs_, FF_SEARCH_STANDARD, "\\WINDOWS\\NONE.*", nullptr), 0u);
    EXPECT_EQ(FileFind(pi_, fs_, fs_, FF_SEARCH_STANDARD, "\\NOWHERE\\*.INI", nullptr),
              FAT_FILESYSTEM::kNotFound);
    EXPECT_EQ(FileFind(pi_, fs_, fs_, FF_SEARCH_STANDARD, "WINDOWS\\*.INI", nullptr), 503u);
    EXPECT_EQ(FileFind(pi_, fs_, fs_, FF_SEARCH_STANDARD, "\\WINDOWS\\ABCDEFGHIJKLMNOP", nullptr),
              4u);
}

TEST_F(Find, NtSystemFiles) {
    jtfix::FileSet files = {
        {"WINNT/system32/ntoskrnl.exe", "k"},    {"WINNT/system32/config/sam", "1"},
        {"WINNT/system32/config/software", "2"}, {"WINNT/system32/config/security", "3"},
        {"WINNT/system32/config/system", "4"},   {"WINNT/system32/config/system.alt", "5"}};
    Build(32, files);
    EXPECT_EQ(CheckNtSystemFiles(pi_, fs_, fs_, "\\WINNT"), 0u);
    EXPECT_NE(CheckNtSystemFiles(pi_, fs_, fs_, "\\WINDOWS"), 0u);
    ASSERT_EQ(fs_->FileDelete("WINNT\\system32\\config\\system.alt", 0), 0u);
    EXPECT_NE(CheckNtSystemFiles(pi_, fs_, fs_, "\\WINNT"), 0u);
}

// A file system whose folders are made up by a function of their path.
class MadeUpFs : public FILESYSTEM {
public:
    explicit MadeUpFs(PARTITION_INFO* pi) : FILESYSTEM(pi) {}
    std::uint32_t ListDirectory(DIRLIST* list, const char* path, std::uint32_t) override {
        ++listings;
        return folder(list, path);
    }
    std::function<std::uint32_t(DIRLIST*, const std::string&)> folder;
    std::uint32_t listings = 0;
};

TEST(FileFindLimits, TreesThatLoopOrOverflowEndTheSearch) {
    PARTITION_INFO pi{};
    ResetPi(&pi);
    pi.ucFsKind = FSK_EXT2;
    MadeUpFs fs(&pi);
    // Every folder holds itself again, as a looping FAT tree would: the search stops where the
    // paths grow too long.
    fs.folder = [](DIRLIST* list, const std::string&) {
        list->Add(".", 0x10, 0, 0);
        list->Add("LOOP", 0x10, 0, 0);
        list->Add("F.TXT", 0x20, 1, 0);
        return 0u;
    };
    DIRLIST found;
    EXPECT_EQ(FileFind(&pi, nullptr, &fs, FF_SUBDIRECTORIES, "\\*.TXT", &found), 0u);
    EXPECT_LT(fs.listings, 200u);
    for (const std::string& path : Paths(found)) {
        EXPECT_LE(path.size(), FF_MAX_PATH + sizeof "\\F.TXT");
    }
    // More folders pending than the stack holds: out of memory, and the rest is logged.
    fs.folder = [](DIRLIST* list, const std::string& path) {
        if (path == "\\") {
            for (std::uint32_t i = 0; i <= FF_MAX_PENDING; ++i) {
                list->Add(("D" + std::to_string(i)).c_str(), 0x10, 0, 0);
            }
        }
        return 0u;
    };
    DbgCapture log;
    EXPECT_EQ(FileFind(&pi, nullptr, &fs, FF_SUBDIRECTORIES, "\\*", nullptr), 3u);
    EXPECT_NE(log.Text().find("\nFileFind: Stack error, directory \\D9999 unprocessed"),
              std::string::npos);
    // A listing that fails ends the search with its code.
    fs.folder = [](DIRLIST*, const std::string&) { return 21u; };
    EXPECT_EQ(FileFind(&pi, nullptr, &fs, FF_SUBDIRECTORIES, "\\X\\*", nullptr), 21u);
    EXPECT_NE(log.Text().find("\nError 21 traversing directories at \\X"), std::string::npos);
    EXPECT_EQ(FileFind(&pi, nullptr, nullptr, 0, "\\*", nullptr), 4u);
}

} // namespace
