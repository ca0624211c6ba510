/*
 * Cuts partition paths, holds a partition handle with its lock, and runs a wildcard search over
 * one folder. A search starts with First, which has the caller's lister fill a temporary list,
 * copies the matching entries into a second list and keeps only that one. Fill then turns one kept
 * entry into the caller's find data, and Next continues from the stored index. Next therefore
 * needs a successful First before it, and Reset drops the search.
 */
#include "engine/fs/PartitionFiles.h"

#include "engine/disk/DiskLayer.h"
#include "engine/fs/DirList.h"
#include "engine/services/FileTimes.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t kPartitionAlreadyLocked = 29;

} // namespace

// Cuts after the first colon, so "C:\DIR" gives "\DIR"; a path without a colon comes back whole.
// The result points into the argument and lives only as long as it does.
const char* PathAfterDrive(const char* path) {
    const char* colon = std::strchr(path, ':');
    return colon != nullptr ? colon + 1 : path;
}

// Turns "C:\DIR\F" into "DIR\F" and "C:\" into an empty string. Just one backslash goes, so a
// second one would stay in front.
std::string PathInsidePartition(const char* path) {
    const char* p = PathAfterDrive(path);
    if (*p == '\\')
        ++p;
    return p;
}

// "C:" without the backslash and the empty string are not roots. The character before the colon is
// not checked to be a letter.
bool IsPartitionRootPath(const std::string& path) {
    return path == "\\" || (path.size() == 3 && path[1] == ':' && path[2] == '\\');
}

bool IsDotName(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

std::uint32_t PARTITION_FILE_LOCK::Take(PARTITION_INFO* pi) {
    std::uint32_t handle = 0;
    std::uint32_t ret = jtLogOpen(pi, &handle);
    if (ret != JTF_OK)
        return ret;
    // Stored before the lock is tried, so that Give can close the handle even when locking fails.
    handle_ = static_cast<std::int32_t>(handle);
    ret = jtLogLock(handle);
    // Someone else holds the lock: this counts as success, and the flag tells Give to leave that
    // lock in place.
    if (ret == kPartitionAlreadyLocked) {
        alreadyLocked_ = 1;
        ret = JTF_OK;
    }
    return ret;
}

// Closes even when the unlock failed and forgets the handle either way, so a second Give does
// nothing and returns JTF_OK.
std::uint32_t PARTITION_FILE_LOCK::Give() {
    std::uint32_t unlockRet = JTF_OK;
    std::uint32_t closeRet = JTF_OK;
    if (handle_ != -1) {
        const auto handle = static_cast<std::uint32_t>(handle_);
        if (!alreadyLocked_)
            unlockRet = jtLogUnlock(handle, false);
        closeRet = jtLogClose(handle);
        handle_ = -1;
    }
    alreadyLocked_ = 0;
    return unlockRet != JTF_OK ? unlockRet : closeRet;
}

namespace {

// One entry of a listing with both names (the long one empty when it has none) and its facts.
struct ListedEntry {
    // An 8.3 name needs 8 + 1 + 3 characters and a terminator, 13 bytes, which fits here.
    char shortName[14] = {};
    char longName[260] = {};
    std::uint32_t attributes = 0;
    std::uint32_t size = 0;
    DIR_DATE writeDate{}, createDate{}, accessDate{};
    DIR_TIME writeTime{}, createTime{}, accessTime{};
};

// Asks for both names first and falls back to the short name alone. Callers may use both names as
// C strings whatever the result.
std::uint32_t ReadListed(DIRLIST& list, std::uint32_t index, ListedEntry* e) {
    std::uint32_t ret = list.GetEntryWithLongName(
        index, e->shortName, sizeof e->shortName, e->longName, sizeof e->longName, &e->attributes,
        &e->size, &e->writeDate, &e->writeTime, nullptr, &e->createDate, &e->createTime,
        &e->accessDate, &e->accessTime);
    // The same code can mean a missing long name or an index past the end; the count tells them
    // apart, and only the first case is worth a second call.
    if (ret == DIRLIST_NO_ENTRY && index < list.GetCount()) {
        e->longName[0] = 0;
        ret = list.GetEntry(index, e->shortName, sizeof e->shortName, &e->attributes, &e->size,
                            &e->writeDate, &e->writeTime, nullptr, &e->createDate, &e->createTime,
                            &e->accessDate, &e->accessTime);
    }
    e->shortName[sizeof e->shortName - 1] = 0;
    e->longName[sizeof e->longName - 1] = 0;
    return ret;
}

// An entry without a long name goes in through Add, not as an entry with an empty long name.
std::uint32_t AddListed(DIRLIST& list, const ListedEntry& e) {
    if (e.longName[0] == 0) {
        return list.Add(e.shortName, e.attributes, e.size, 0, &e.writeDate, &e.writeTime,
                        0xFFFFFFFFu, &e.createDate, &e.createTime, &e.accessDate, &e.accessTime);
    }
    return list.AddWithLongName(e.shortName, e.longName, e.attributes, e.size, 0, &e.writeDate,
                                &e.writeTime, 0xFFFFFFFFu, &e.createDate, &e.createTime,
                                &e.accessDate, &e.accessTime);
}

// One matching name is enough. Empty names are skipped first, since a pattern such as "*" could
// otherwise match a name that is not there.
bool Matches(const std::string& name, const ListedEntry& e) {
    return (e.longName[0] != 0 && WildcardMatch(name.c_str(), e.longName, 0) == 1) ||
           (e.shortName[0] != 0 && WildcardMatch(name.c_str(), e.shortName, 0) == 1);
}

} // namespace

// Constructor and destructor are defined here, where DIRLIST is a complete type; the header only
// declares it, and unique_ptr needs the full type to delete it.
PARTITION_FILE_SEARCH::PARTITION_FILE_SEARCH() = default;
PARTITION_FILE_SEARCH::~PARTITION_FILE_SEARCH() = default;

void PARTITION_FILE_SEARCH::Reset() {
    list_.reset();
    index_ = -1;
}

std::uint32_t PARTITION_FILE_SEARCH::Fill(std::uint32_t index, JT_FIND_DATA* data) {
    ListedEntry e;
    if (std::uint32_t ret = ReadListed(*list_, index, &e); ret != DIRLIST_OK)
        return ret;
    // The long name is preferred as the main name; without one, both name fields carry the short
    // name.
    std::strcpy(data->name, e.longName[0] != 0 ? e.longName : e.shortName);
    std::strcpy(data->shortName, e.shortName);
    data->attributes = e.attributes;
    data->size = e.size;
    // The list keeps the last write first, then creation, then last access.
    DateTimeToFileTime(e.createDate, e.createTime, &data->creationTime);
    DateTimeToFileTime(e.writeDate, e.writeTime, &data->lastWriteTime);
    DateTimeToFileTime(e.accessDate, e.accessTime, &data->lastAccessTime);
    return JTF_OK;
}

// Splits the pattern at its last backslash, lists that folder and filters the entries by name.
// "C:\DIR\A*" becomes folder "\DIR" and name "A*". An earlier search is dropped at once, even if
// this one then fails.
std::uint32_t PARTITION_FILE_SEARCH::First(const char* pattern, const Lister& list,
                                           const char* failureFormat, JT_FIND_DATA* data) {
    Reset();
    const std::string whole = PathAfterDrive(pattern);
    const std::size_t cut = whole.rfind('\\');
    if (cut == std::string::npos)
        return JTF_BAD_ARGUMENT;
    // With the only backslash at position 0, as in "\A*", the part before it would be empty, so
    // the root is named explicitly.
    const std::string folder = cut == 0 ? std::string("\\") : whole.substr(0, cut);
    std::string name = whole.substr(cut + 1);
    // Shortens "*.*" to "*" and "A*.*" to "A*", so that names without a dot match too. The
    // comparison is valid even when the star is the last character, because it may start at the
    // string's end.
    if (const std::size_t star = name.find('*');
        star != std::string::npos && name.compare(star + 1, 2, ".*") == 0)
        name.erase(star + 1, 2);
    std::unique_ptr<DIRLIST> listing(new (std::nothrow) DIRLIST);
    std::unique_ptr<DIRLIST> matches(new (std::nothrow) DIRLIST);
    if (!listing || !matches)
        return JTF_NO_MEMORY;
    listing->SetDetailed(true);
    matches->SetDetailed(true);
    std::uint32_t ret = list(listing.get(), folder.c_str());
    if (ret != JTF_OK) {
        DbgPrint(failureFormat, static_cast<int>(ret));
        return ret;
    }
    for (std::uint32_t i = 0; i < listing->GetCount(); ++i) {
        ListedEntry e;
        // An entry that cannot be read is left out; the search goes on with the others.
        if (ReadListed(*listing, i, &e) != DIRLIST_OK)
            continue;
        if (IsDotName(e.shortName) || IsDotName(e.longName) || !Matches(name, e))
            continue;
        if ((ret = AddListed(*matches, e)) != DIRLIST_OK)
            return ret;
    }
    if (matches->GetCount() == 0)
        return JTF_NO_MORE_ENTRIES;
    // Fill reads from list_, so the matches must move there before the first one is handed out.
    list_ = std::move(matches);
    if ((ret = Fill(0, data)) != JTF_OK) {
        Reset();
        return ret;
    }
    // Entry 0 has just been returned; index_ names the next one to hand out.
    index_ = 1;
    return JTF_OK;
}

std::uint32_t PARTITION_FILE_SEARCH::Next(JT_FIND_DATA* data) {
    if (!list_ || index_ <= 0)
        return JTF_BAD_ARGUMENT;
    if (static_cast<std::uint32_t>(index_) >= list_->GetCount())
        return JTF_NO_MORE_ENTRIES;
    const std::uint32_t ret = Fill(static_cast<std::uint32_t>(index_), data);
    // The index moves on only after success, so a failed call can be repeated for the same entry.
    // Past the last match the search stays active until Reset.
    if (ret == JTF_OK)
        ++index_;
    return ret;
}
