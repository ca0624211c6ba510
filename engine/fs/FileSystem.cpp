/*
 * Provides the base of the file systems: it keeps a partition record and a handle opened for it,
 * and gives operations default answers, many of which simply report success without doing
 * anything. Sector access and locking go through the handle and fail with FS_BAD_HANDLE when it
 * could not be opened. FileMatch builds a pattern search on ListDirectory. OpenFileSystem and
 * CloseFileSystem share one object per partition through its pFileSystem pointer and an open
 * count, so each successful open needs one close.
 */
#include "engine/fs/FileSystem.h"

#include "engine/Engine.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/DirList.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/fs/SectorRecorder.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

void FreeFileExtents(FILE_EXTENT* list) {
    while (list != nullptr) {
        // The link is read before the node is deleted; an empty list needs no special case.
        FILE_EXTENT* next = list->next;
        delete list;
        list = next;
    }
}

// A failed open is not reported here; it shows later as FS_BAD_HANDLE from the calls that need the
// handle.
FILESYSTEM::FILESYSTEM(PARTITION_INFO* pi) : pi_(pi) {
    OpenHandle();
}

FILESYSTEM::~FILESYSTEM() {
    CloseHandle();
}

void FILESYSTEM::OpenHandle() {
    // Set first, so that a null partition and a failed open both leave -1, the mark for no handle.
    handle_ = -1;
    std::uint32_t handle = 0;
    if (pi_ != nullptr && jtLogOpen(pi_, &handle) == 0)
        handle_ = static_cast<std::int32_t>(handle);
}

void FILESYSTEM::CloseHandle() {
    if (handle_ != -1)
        jtLogClose(static_cast<std::uint32_t>(handle_));
    // The reset makes a second close do nothing.
    handle_ = -1;
}

std::uint32_t FILESYSTEM::Init() {
    return 0;
}
std::uint32_t FILESYSTEM::InitIfNeeded() {
    return 0;
}

std::uint32_t FILESYSTEM::UnInit() {
    // Frees the map that GenerateBitmap handed out, so pointers to it must not be used after this
    // call.
    pStateMap_.reset();
    return 0;
}

std::uint32_t FILESYSTEM::AddBadSectors(SECT_LIST*) {
    return 0;
}
std::uint32_t FILESYSTEM::ClearBadSectors() {
    return 0;
}

// Builds a map that covers the whole partition, one sector per bit. The object keeps ownership and
// the caller only borrows the pointer, which the next call or UnInit invalidates. The old map is
// dropped first, so after a failure there is none and the caller's pointer is null.
std::uint32_t FILESYSTEM::GenerateBitmap(STATE_MAP** map, std::uint32_t) {
    pStateMap_.reset();
    if (map != nullptr)
        *map = nullptr;
    std::unique_ptr<STATE_MAP> fresh(new (std::nothrow) STATE_MAP);
    if (!fresh)
        return FS_NO_MEMORY;
    std::uint32_t total = 0;
    if (pi_ != nullptr)
        total = pi_->ucFsKind == FSK_UNFORMATTED ? 1
                : pi_->ulFsSects != 0            ? pi_->ulFsSects
                                                 : pi_->NumSects;
    fresh->ulTotalUnits = total;
    // Units count from 0, so 1000 units end at 999. Both marks sit on the last unit, which puts
    // the whole partition inside the system area.
    fresh->ulLastUsedUnit = total - 1;
    fresh->ulEndOfSystemArea = total - 1;
    std::uint32_t r = fresh->Create(total, true);
    if (r != 0)
        return r;
    fresh->ulSectsPerBit = 1;
    // Stored only after Create succeeded, so a half-built map is never kept.
    pStateMap_ = std::move(fresh);
    if (map != nullptr)
        *map = pStateMap_.get();
    return 0;
}

std::uint32_t FILESYSTEM::GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                          std::uint32_t flags) {
    // The first map stays with this object, but the second is released to the caller, who must
    // delete it. A caller that asks for the second must also pass a valid first pointer, because
    // its unit count is read through it. If the second fails, the first remains in place.
    std::uint32_t r = GenerateBitmap(map, flags);
    if (r != 0 || !(flags & GB_FILE_DATA) || second == nullptr)
        return r;
    std::unique_ptr<STATE_MAP> data(new (std::nothrow) STATE_MAP);
    if (!data || data->Create((*map)->ulTotalUnits, false) != 0)
        return FS_NO_MEMORY;
    *second = data.release();
    return 0;
}

std::uint32_t FILESYSTEM::GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                             PARTITION_INFO*) {
    // The refusal comes before GenerateBitmap, so an earlier map survives it.
    if (sectListGetCount(badSectors) != 0)
        return FS_COPY_HAS_BAD_SECTORS;
    return GenerateBitmap(map, GB_STRUCTURES | GB_FILE_DATA);
}

std::uint32_t FILESYSTEM::SetBadSectors(SECT_LIST*) {
    return 0;
}

std::uint32_t FILESYSTEM::GenerateBitmapWithBadList(STATE_MAP** map, SECT_LIST* list) {
    if (sectListGetCount(list) != 0)
        return FS_BAD_SECTORS_LISTED;
    return GenerateBitmap(map, GB_STRUCTURES | GB_FILE_DATA);
}

std::uint32_t FILESYSTEM::FixupAfterCopy(SECT_LIST*, PARTITION_INFO*, std::uint32_t) {
    return 0;
}
std::uint32_t FILESYSTEM::FixHiddenSectors() {
    return 0;
}

std::uint32_t FILESYSTEM::Resize(std::uint32_t, std::uint32_t, RESIZE_EXTENT*, RESIZE_EXTENT*) {
    return 0;
}

std::uint32_t FILESYSTEM::ListDirectory(DIRLIST*, const char*, std::uint32_t) {
    // Unlike the defaults that answer 0, this one fails, so FileMatch over it stops at the first
    // folder instead of reporting an empty tree.
    return FS_NOT_SUPPORTED;
}

std::uint32_t FILESYSTEM::GetDirList(DIRLIST*, const char*, std::uint32_t) {
    return FS_NOT_SUPPORTED;
}

FILE_EXTENT* FILESYSTEM::GetFileExtents(const char*) {
    return nullptr;
}
std::uint32_t FILESYSTEM::GetSerialNumber() {
    return 0;
}
std::uint32_t FILESYSTEM::SetSerialNumber(std::uint32_t) {
    return 0;
}

std::uint32_t FILESYSTEM::GetLabel(void* buffer, std::uint32_t length) {
    // The whole buffer is cleared, which gives an empty label.
    if (buffer != nullptr && length != 0)
        std::memset(buffer, 0, length);
    return 0;
}

std::uint32_t FILESYSTEM::SetGeometry(std::uint16_t, std::uint16_t) {
    return 0;
}
std::uint32_t FILESYSTEM::GetBadSectorList(SECT_LIST*) {
    return 0;
}

std::uint32_t FILESYSTEM::ReadSectors(void* buffer, std::uint32_t first, std::uint32_t count) {
    if (handle_ == -1)
        return FS_BAD_HANDLE;
    return fsLogRead(static_cast<std::uint32_t>(handle_), first, buffer, count);
}

std::uint32_t FILESYSTEM::WriteSectors(const void* buffer, std::uint32_t first,
                                       std::uint32_t count) {
    if (handle_ == -1)
        return FS_BAD_HANDLE;
    return fsLogWrite(static_cast<std::uint32_t>(handle_), first, buffer, count);
}

void FILESYSTEM::SetPI(PARTITION_INFO* pi) {
    if (pi == pi_)
        return;
    // The old handle is closed before pi_ changes, and the new one is opened after, because
    // OpenHandle works on pi_.
    CloseHandle();
    // The shared pointer moves along only if the old partition held this very object; a private
    // object leaves both records alone.
    if (pi_ != nullptr && pi_->pFileSystem == this) {
        pi_->pFileSystem = nullptr;
        if (pi != nullptr)
            pi->pFileSystem = this;
    }
    pi_ = pi;
    // A lock belonged to the old handle, so it must not be released through the new one.
    lockedByMe_ = 0;
    OpenHandle();
}

std::uint32_t FILESYSTEM::LockPartition() {
    if (handle_ == -1)
        return FS_BAD_HANDLE;
    std::uint32_t r = jtLogLock(static_cast<std::uint32_t>(handle_));
    // Noted only on success, so that UnlockPartition releases just what this object locked.
    if (r == 0)
        lockedByMe_ = 1;
    return r;
}

std::uint32_t FILESYSTEM::UnlockPartition(std::uint32_t flags) {
    // Unlocking without a lock is no error and does not reach the disk layer.
    if (lockedByMe_ != 1) {
        lockedByMe_ = 0;
        return 0;
    }
    // Cleared before the attempt, so a failed unlock is not tried again by a later call.
    lockedByMe_ = 0;
    if (handle_ == -1)
        return FS_BAD_HANDLE;
    return jtLogUnlock(static_cast<std::uint32_t>(handle_), (flags & 1) != 0);
}

// ---- FileMatch.

namespace {

constexpr std::size_t kStackEntries = 10000;
constexpr std::size_t kNameBuffer = 500;
constexpr std::size_t kMaxNamePart = 259;
constexpr std::size_t kMaxPath = 499;

void UpperCase(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

std::string Join(const std::string& dir, const char* name) {
    std::string path = dir;
    if (path.empty() || path.back() != '\\')
        path += '\\';
    return path + name;
}

} // namespace

// Walks the folder tree from the folder part of the pattern, using a stack of pending folders
// instead of recursion. Matches go to the list as full paths; without a list the result tells only
// whether the walk succeeded, not whether something matched.
std::uint32_t FILESYSTEM::FileMatch(const char* pattern, std::uint32_t flags, DIRLIST* list) {
    if (pattern == nullptr)
        return FS_BAD_ARGUMENT;
    DbgPrint("\nFileMatch : %s   %s", pattern,
             (flags & FM_SEARCH_STANDARD) ? "SEARCH_STANDARD" : "SEARCH_SUBDIRECTORIES");
    std::vector<std::string> stack;
    if (pattern[0] != '\\')
        return FS_NOT_ABSOLUTE;
    std::string whole(pattern);
    std::size_t cut = whole.rfind('\\');
    std::string namePattern = whole.substr(cut + 1);
    if (namePattern.empty())
        namePattern = "*.*";
    if (namePattern.size() > kMaxNamePart || cut > kMaxPath)
        return FS_NOT_ABSOLUTE;
    UpperCase(namePattern);
    // "\DOS\*.EXE" splits into "\DOS" and "*.EXE"; at the root the cut is 0 and the backslash
    // itself is the folder.
    std::string dir = cut == 0 ? std::string("\\") : whole.substr(0, cut);

    std::uint32_t result = 0;
    char name[kNameBuffer];
    for (;;) {
        // A new list for each folder, so entries of the previous one are not seen again.
        DIRLIST entries;
        result = ListDirectory(&entries, dir.c_str(), 0);
        if (result != 0) {
            DbgPrint("\nError %d traversing directories at %s", static_cast<int>(result),
                     dir.c_str());
            break;
        }
        for (std::uint32_t i = 0; i < entries.GetCount() && result == 0; ++i) {
            std::uint32_t attributes = 0;
            result = entries.GetEntry(i, name, sizeof name, &attributes);
            if (result != 0)
                break;
            // Guarantees a terminator for the string calls below, even if the name filled the
            // buffer.
            name[sizeof name - 1] = '\0';
            bool report;
            // Folders are not compared with the name pattern: the flags alone decide whether they
            // are entered and reported.
            if (attributes & 0x10) {
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                    continue;
                if (flags & FM_SUBDIRECTORIES) {
                    // The directory's own separator is not doubled at the root.
                    std::string sub = Join(dir, name);
                    // An overlong path ends the whole search with an error. It also stops a tree
                    // that loops back on itself, since its paths keep growing.
                    if (sub.size() > kMaxPath) {
                        result = FS_NOT_ABSOLUTE;
                        break;
                    }
                    if (stack.size() >= kStackEntries) {
                        result = FS_NO_MEMORY;
                        break;
                    }
                    stack.push_back(std::move(sub));
                }
                report = (flags & FM_REPORT_DIRECTORIES) != 0;
            } else {
                // A raised copy is compared with the raised pattern, so ASCII case does not matter
                // while the list receives the name as it was read.
                std::string upper(name);
                UpperCase(upper);
                report = WildcardMatch(namePattern.c_str(), upper.c_str(), 1) == 1;
            }
            // A failure to add ends the loop through its condition.
            if (report && list != nullptr)
                result = list->Add(Join(dir, name).c_str(), attributes, 0, 0);
        }
        if (result != 0 || stack.empty())
            break;
        dir = std::move(stack.back());
        stack.pop_back();
    }
    // Folders are left here only after an error, as a normal end requires an empty stack.
    for (const std::string& left : stack)
        DbgPrint("\nFileMatch: Stack error, directory %s unprocessed", left.c_str());
    return result;
}

// ---- Factory.

std::uint32_t OpenFileSystem(PARTITION_INFO* pi, FILESYSTEM** out, std::uint32_t mode,
                             std::uint8_t kind, std::uint32_t* created) {
    if (out == nullptr)
        return FS_BAD_ARGUMENT;
    *out = nullptr;
    // Preset to reused and changed only once a new object exists, so a failed open also leaves
    // FS_REUSED.
    if (created != nullptr)
        *created = FS_REUSED;
    if (pi == nullptr)
        return FS_BAD_ARGUMENT;
    if (kind == 0)
        kind = pi->ucFsKind;
    // Without NetWare support the kind falls to the default case below and gets the plain base
    // object.
    if (kind == FSK_NETWARE && (!EngineNetWareOn() || !dlHasNetware()))
        kind = FSK_OTHER;

    FILESYSTEM* fs = pi->pFileSystem;
    // An object already attached to the partition is shared whatever kind was asked for, unless
    // its last open was exclusive.
    if (fs != nullptr) {
        if (fs->openMode_ == FS_OPEN_EXCLUSIVE)
            return FS_LOCK_VIOLATION;
    } else {
        std::uint32_t r = 0;
        switch (kind) {
        case FSK_FAT:
        case FSK_FAT32:
            r = NewFatFileSystem(pi, &fs);
            break;
        case FSK_NTFS:
            r = NewNtfsFileSystem(pi, &fs);
            break;
        case FSK_HPFS:
            r = NewHpfsFileSystem(pi, &fs);
            break;
        case FSK_EXT2:
            r = NewExt2FileSystem(pi, &fs);
            break;
        case FSK_LINUX_SWAP:
            r = NewLswapFileSystem(pi, &fs);
            break;
        case FSK_NETWARE:
            r = NewNetwareVolume(pi, &fs);
            break;
        default:
            fs = new (std::nothrow) FILESYSTEM(pi);
            break;
        }
        if (r != 0)
            return r;
        if (fs == nullptr)
            return FS_NO_MEMORY;
        if (created != nullptr)
            *created = FS_CREATED;
    }
    // The count rises for new and shared objects alike, and the mode of the latest open replaces
    // the earlier one.
    pi->pFileSystem = fs;
    ++fs->openCount_;
    fs->openMode_ = mode;
    *out = fs;
    return 0;
}

// Gives up one open and sets the caller's pointer to null in every case. The object is deleted
// only when the last open is given up, so other holders can go on using it.
void CloseFileSystem(FILESYSTEM*& fs) {
    if (fs == nullptr)
        return;
    if (fs->openCount_ == 0) {
        DbgPrint("CloseFileSystem: Closed more than opened\n");
    } else if (--fs->openCount_ == 0) {
        // The partition and the comparison are fetched before the delete, since the object cannot
        // be asked afterwards. The shared pointer is cleared only if it named this object, so that
        // the next open creates a new one.
        PARTITION_INFO* pi = fs->GetPI();
        bool cached = pi != nullptr && pi->pFileSystem == fs;
        delete fs;
        if (cached)
            pi->pFileSystem = nullptr;
    }
    fs = nullptr;
}
