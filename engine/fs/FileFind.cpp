/*
 * Searches one file system for names that match a pattern, folder by folder. FileFind splits the
 * pattern into a folder and a name part, lists that folder, reports the matches and puts
 * subfolders on a stack that it empties from the top, until the stack is empty or a step fails.
 * CheckNtSystemFiles calls it once per system file without a list, because only then does a
 * missing file show in the result.
 */
#include "engine/fs/FileFind.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/DirList.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/support/DbgPrint.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kNameBuffer = 500;
constexpr std::uint32_t kListDetail = 2;
constexpr std::uint32_t kNothingFound = 2;

void UpperCase(std::string& s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
}

std::string Join(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '\\') {
        path += '\\';
    }
    return path + name;
}

bool IsFatKind(const PARTITION_INFO* pi) {
    return pi != nullptr && (pi->ucFsKind == FSK_FAT || pi->ucFsKind == FSK_FAT32);
}

} // namespace

std::uint32_t FileFind(PARTITION_INFO* pi, FAT_FILESYSTEM* fat, FILESYSTEM* fs, std::uint32_t flags,
                       const char* pattern, DIRLIST* list) {
    if (pattern == nullptr) {
        return FS_BAD_ARGUMENT;
    }
    DbgPrint("\nFileFind : %s   %s", pattern,
             (flags & FF_SEARCH_STANDARD) ? "SEARCH_STANDARD" : "SEARCH_SUBDIRECTORIES");
    if (pattern[0] != '\\') {
        return FS_NOT_ABSOLUTE;
    }
    // The FAT object is used for a FAT partition, or when it is the only one given; a FAT
    // partition without it falls back to the generic object.
    const bool useFat = fat != nullptr && (IsFatKind(pi) || fs == nullptr);
    if (!useFat && fs == nullptr) {
        return FS_BAD_ARGUMENT;
    }
    const std::string whole(pattern);
    const std::size_t cut = whole.rfind('\\');
    std::string namePattern = whole.substr(cut + 1);
    // A pattern that ends in a backslash names a folder, so everything in it matches.
    if (namePattern.empty()) {
        namePattern.assign(1, '*');
    }
    // The cut position is also the length of the folder part, so this bounds both halves before
    // the walk starts.
    if (namePattern.size() > FF_MAX_PATTERN || cut > FF_MAX_PATH) {
        return FS_BAD_ARGUMENT;
    }
    UpperCase(namePattern);
    // For "\DOS\*.EXE" the cut is 4 and the folder "\DOS". For "\*.EXE" the cut is 0, and the
    // backslash must be kept or the folder would be empty.
    std::string folder = cut == 0 ? std::string("\\") : whole.substr(0, cut);

    std::vector<std::string> stack;
    std::vector<std::string> found;
    std::uint32_t result = 0;
    std::uint32_t matches = 0;
    char name[kNameBuffer];
    for (;;) {
        DIRLIST entries;
        result = useFat ? fat->ListDirectory(&entries, folder.c_str(), kListDetail)
                        : fs->ListDirectory(&entries, folder.c_str(), kListDetail);
        if (result != 0) {
            DbgPrint("\nError %d traversing directories at %s", static_cast<int>(result),
                     folder.c_str());
            break;
        }
        DbgPrint("\nFileFind: Getting Files from %s", folder.c_str());
        for (std::uint32_t i = 0; i < entries.GetCount() && result == 0; ++i) {
            std::uint32_t attributes = 0;
            if ((result = entries.GetEntry(i, name, sizeof name, &attributes)) != 0) {
                break;
            }
            const bool isFolder = (attributes & 0x10) != 0;
            if (WildcardMatch(namePattern.c_str(), name, 1) == 1 &&
                (!isFolder || (flags & FF_REPORT_DIRECTORIES))) {
                // Counted even without a list, since the count then decides the final result.
                ++matches;
                if (list != nullptr) {
                    std::string path = Join(folder, name);
                    if ((result = list->Add(path.c_str(), attributes, 0, 0)) != 0) {
                        break;
                    }
                    // This second copy of the path serves only the trace at the end; the caller's
                    // list already has its entry.
                    found.push_back(std::move(path));
                }
            }
            // Descent does not depend on the name pattern: a folder that does not match is still
            // searched. The entries "." and ".." are left out because they lead back to the same
            // folder or its parent.
            if (!isFolder || !(flags & FF_SUBDIRECTORIES) || std::strcmp(name, ".") == 0 ||
                std::strcmp(name, "..") == 0) {
                continue;
            }
            std::string sub = Join(folder, name);
            // The folder tree is the volume's own data: a deeper path than the search can
            // hold (a tree that loops back on itself reaches one) is not entered.
            if (sub.size() > FF_MAX_PATH) {
                DbgPrint("\nFileFind: Path too long, directory %s skipped", sub.c_str());
                continue;
            }
            // A full stack ends the whole search, unlike an overlong path, which skips just that
            // folder.
            if (stack.size() >= FF_MAX_PENDING) {
                result = FS_NO_MEMORY;
                break;
            }
            DbgPrint("\nFileFind: Push directory %s", sub.c_str());
            stack.push_back(std::move(sub));
        }
        if (result != 0) {
            break;
        }
        if (stack.empty()) {
            DbgPrint("\nFileFind: No more directories on stack");
            break;
        }
        // The folder pushed last is searched next, so one branch is finished before its earlier
        // siblings are begun.
        folder = std::move(stack.back());
        stack.pop_back();
        DbgPrint("\nFileFind: Pop directory %s", folder.c_str());
    }
    // Matches added before the failure stay in the caller's list.
    if (result != 0) {
        for (const std::string& left : stack) {
            DbgPrint("\nFileFind: Stack error, directory %s unprocessed", left.c_str());
        }
        return result;
    }
    if (list != nullptr) {
        DbgPrint("\nFileFind: View List\n------------------------");
        for (const std::string& path : found) {
            DbgPrint("FileFind: %s\n", path.c_str());
        }
        return 0;
    }
    // Without a list, no match is an error code; with one, the branch above answers 0 even when
    // the list gained nothing.
    return matches > 0 ? 0 : kNothingFound;
}

// The folder must begin with a backslash, because FileFind refuses other paths. "\WINNT" gives
// "\WINNT\system32\ntoskrnl.exe" as the first search. The first file that is missing or cannot be
// searched for ends the check with its code.
std::uint32_t CheckNtSystemFiles(PARTITION_INFO* pi, FAT_FILESYSTEM* fat, FILESYSTEM* fs,
                                 const char* windowsFolder) {
    if (windowsFolder == nullptr) {
        return FS_BAD_ARGUMENT;
    }
    static const char* const kFiles[] = {
        "%s\\system32\\ntoskrnl.exe",     "%s\\system32\\config\\sam",
        "%s\\system32\\config\\software", "%s\\system32\\config\\security",
        "%s\\system32\\config\\system",   "%s\\system32\\config\\system.alt"};
    std::uint32_t result = 0;
    for (const char* format : kFiles) {
        char path[FF_MAX_PATH + 64];
        const int n = std::snprintf(path, sizeof path, format, windowsFolder);
        // A cut-off path would look for a different file, so it is refused.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) {
            return FS_BAD_ARGUMENT;
        }
        result = FileFind(pi, fat, fs, FF_SEARCH_STANDARD, path, nullptr);
        if (result != 0) {
            break;
        }
    }
    return result;
}
