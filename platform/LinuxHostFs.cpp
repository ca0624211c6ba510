// The Win32 file calls over POSIX and the drive map.

#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/HostFs.h"
#include "platform/Win32Error.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

constexpr const char* kAttrName = "user.dosattrib";
constexpr const char* kLabelName = "user.doslabel";
// The bits kept in the extended attribute. Read-only is not among them: for a file it is the
// missing owner write permission, and only for a folder is it stored here as well.
constexpr std::uint32_t kXattrBits =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// One open handle; the address of this record in files_ is the HANDLE given out. The record does
// not close fd itself, CloseHandle does.
struct OpenFile {
    int fd = -1;
    // dev and ino: looked up on first need when a fresh file was created (identified false).
    bool identified = true;
    // Device and inode together identify the file for the share checks, whatever path or link it
    // was opened by.
    dev_t dev = 0;
    ino_t ino = 0;
    // The access asked for, plus GENERIC_WRITE when the open truncated the file.
    std::uint32_t access = 0;
    std::uint32_t share = 0;
    // The handle's file pointer: kept here so that each transfer is one pread or pwrite.
    std::uint64_t position = 0;
};

// A search is a snapshot: FindFirstFile collects all matches at once and FindNextFile only hands
// them out, so later changes in the folder do not show.
struct FindState {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// A Windows path taken down to the host.
struct Resolved {
    const DriveSpec* drive = nullptr;
    // The full Windows path, in the spelling the caller gave its names.
    std::string full;
    // For a missing last component, the path it would be created at; for a wildcard search, the
    // folder followed by the pattern.
    std::string host;
    bool exists = false;
    bool isRoot = false;
    // Describes the target of a link, or the link itself when its target is missing. Meaningful
    // only when exists is true and no wildcards were resolved; otherwise it may hold a parent
    // folder's data or zeros.
    struct stat st {};
};

// "[test] userxattr = no" makes every drive behave as a file system without user attributes.
bool UserAttributes() {
    // Without the setting attributes are used; only the exact lower-case words below, or 0, turn
    // them off.
    auto v = Machine().TestValue("userxattr");
    return !v || (*v != "no" && *v != "0" && *v != "false");
}

bool IsRemovableKind(const DriveSpec* d) {
    return d->type == DriveKind::Removable || d->type == DriveKind::Cdrom;
}

// Read-only media: nothing on the drive may change.
bool WriteBlocked(const DriveSpec* d) {
    return d->type == DriveKind::Cdrom;
}

bool ValidName(const std::string& part, bool wildcards) {
    // Taken as unsigned: accented 1252 letters are 0x80 and above, and as negative chars they
    // would count as control characters.
    for (unsigned char c : part) {
        if (c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|')
            return false;
        if (!wildcards && (c == '?' || c == '*'))
            return false;
    }
    return true;
}

// The listings a FolderListingScope keeps on this thread: host folder -> upper-case 1252 name ->
// host name (the first in host order).
struct Listings {
    // How many scopes are open on this thread. Listings and memos are consulted only while it is
    // above zero.
    int scopes = 0;
    std::uint64_t generation = 0; // of the outermost scope, counted on this thread
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> folders;
};

// Per thread, so no lock is needed; in turn, a change made by another thread does not reach this
// thread's listings.
Listings& ThreadListings() {
    thread_local Listings listings;
    return listings;
}

// The folder whose path was last resolved by exact names.
struct ParentCache {
    std::string key;  // drive folder, NUL, the folder's components each ended by '\\'
    std::string host; // its host path
    // The scope generation in which it was last found (0: none): within that scope it is
    // trusted without a stat.
    std::uint64_t trusted = 0;
};

ParentCache& LastParent() {
    thread_local ParentCache cache;
    return cache;
}

// The last path that a listing scope resolved by exact names (a file made, then its attributes
// set): the same path again is one lstat of its host path; a name gone meanwhile is walked anew.
struct ResolvedMemo {
    std::uint64_t generation = 0; // the scope's; 0: none
    std::string path;
    std::string cwd;
    std::string driveFolder;
    Resolved r;
};

ResolvedMemo& LastResolved() {
    thread_local ResolvedMemo memo;
    return memo;
}

// A new entry made through this layer joins its folder's listing.
void NoteCreated(const std::string& host) {
    // Only folders already listed are kept up to date. A folder not yet read will show the new
    // entry when MatchName reads it.
    Listings& l = ThreadListings();
    size_t cut = host.find_last_of('/');
    if (l.folders.empty() || cut == std::string::npos)
        return;
    // An entry directly under the host root has its only slash at 0, and its folder is "/" rather
    // than an empty text.
    auto it = l.folders.find(cut == 0 ? std::string("/") : host.substr(0, cut));
    bool lossy = false;
    std::string name = Utf8ToCp1252(host.substr(cut + 1), &lossy);
    // emplace leaves an existing entry alone, so the first host name for a case-blind name stays
    // the chosen one.
    if (it != l.folders.end() && !lossy)
        it->second.emplace(Cp1252UpperText(name), host.substr(cut + 1));
}

// Renames and deletes drop every listing (a folder's listing is keyed by its host path).
void NoteRemoved() {
    // Renaming a folder also changes the paths of everything below it, so single entries are not
    // picked out. The parent's path is kept but must pass a stat again, and generation 0 matches
    // no scope. FolderMemo can stay: it holds Windows names, not host paths.
    ThreadListings().folders.clear();
    LastParent().trusted = 0;
    LastResolved().generation = 0;
}

// The host name in dir that a 1252 name stands for: the exact name first, then the first
// entry, in host order, that equals it case-blind. Names 1252 cannot hold never match. When
// the exact name is there, *exactStat (if given) gets its lstat and *statted is set. A caller
// that learns of an exact name of its own (an exclusive create) passes trustListing: a name
// that the scope's listing of dir lacks in every case is then missing without a look.
std::optional<std::string> MatchName(const std::string& dir, const std::string& name,
                                     struct stat* exactStat = nullptr, bool* statted = nullptr,
                                     bool trustListing = false) {
    std::string exact = Cp1252ToUtf8(name);
    // Asked before the lstat, which saves one system call for each new file. If the answer is out
    // of date, the exclusive open fails with EEXIST and OpenResolved resolves again.
    if (trustListing && ThreadListings().scopes > 0) {
        const auto& folders = ThreadListings().folders;
        auto it = folders.find(dir);
        if (it != folders.end() && !it->second.count(Cp1252UpperText(name)))
            return std::nullopt;
    }
    struct stat st {};
    // lstat rather than stat, so a link whose target is missing still counts as an existing name.
    if (::lstat((dir + "/" + exact).c_str(), &st) == 0) {
        if (exactStat)
            *exactStat = st;
        if (statted)
            *statted = true;
        return exact;
    }
    Listings& listings = ThreadListings();
    if (listings.scopes > 0) {
        auto it = listings.folders.find(dir);
        // The first inexact lookup in a folder reads it whole; later ones in the same scope are
        // map lookups. A folder that cannot be opened is not remembered, so the next lookup tries
        // again.
        if (it == listings.folders.end()) {
            DIR* d = ::opendir(dir.c_str());
            if (!d)
                return std::nullopt;
            std::unordered_map<std::string, std::string> names;
            while (dirent* e = ::readdir(d)) {
                bool lossy = false;
                std::string cp = Utf8ToCp1252(e->d_name, &lossy);
                // Of two host names that differ only in case, emplace keeps the one readdir gave
                // first, the same one the search without a scope would stop at.
                if (!lossy && std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.emplace(Cp1252UpperText(cp), e->d_name);
            }
            ::closedir(d);
            it = listings.folders.emplace(dir, std::move(names)).first;
        }
        auto found = it->second.find(Cp1252UpperText(name));
        if (found == it->second.end())
            return std::nullopt;
        return found->second;
    }
    // Outside a scope nothing is kept: the folder is read up to the first match, on each call.
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        bool lossy = false;
        std::string cp = Utf8ToCp1252(e->d_name, &lossy);
        if (!lossy && Cp1252EqualCaseBlind(cp, name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Checks on each call that the drive's folder is there. A missing folder means an empty drive for
// removable kinds and CD-ROMs, and a bad path for the others. rootStat, if given, receives the
// stat so that WalkPath need not repeat it.
bool DriveRootFolder(const DriveSpec* drive, std::string* folder, struct stat* rootStat = nullptr) {
    struct stat own {};
    struct stat& st = rootStat ? *rootStat : own;
    if (drive->folder.empty() || ::stat(drive->folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(IsRemovableKind(drive) ? ERROR_NOT_READY : ERROR_PATH_NOT_FOUND);
    *folder = drive->folder;
    // The callers add "/" themselves and compare folders as text, so "/mnt/c//" becomes "/mnt/c";
    // "/" alone stays.
    while (folder->size() > 1 && folder->back() == '/')
        folder->pop_back();
    return true;
}

// The folder part of the last path a listing scope walked, as FullWindowsPath and
// SplitWindowsPath took it apart: the next path in the same folder, spelled the same way from
// the same current folder and drive map, only adds its last name (a copy's files, one by one).
struct FolderMemo {
    std::uint64_t generation = 0; // the scope's; 0: none
    std::string folder;           // the path as given, up to and with its last separator
    std::string cwd;
    std::string driveFolder;
    std::string fullFolder; // the full path up to and with the separator before the last name
    WindowsPath parsed;     // the folder's drive and components
};

FolderMemo& LastFolder() {
    thread_local FolderMemo memo;
    return memo;
}

// The last name of a path that FullWindowsPath keeps as it stands: after the last separator,
// neither empty nor a dot name. npos when there is none.
size_t PlainLastName(std::string_view path) {
    // "C:\DOS\A.TXT" gives 7, the index of the A. "A.TXT", "\A.TXT" and "C:\DOS\.." give npos, and
    // such paths take the full way through FullWindowsPath.
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos || cut == 0)
        return std::string_view::npos;
    std::string_view name = path.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
        return std::string_view::npos;
    return cut + 1;
}

// On a hit, fills full and wp from the memo plus the new last name, without parsing the folder
// again. On a miss both are left as they were. The new name is not checked here; WalkPath does
// that.
bool SameFolderAsLast(const char* path, std::string* full, WindowsPath* wp) {
    const Listings& l = ThreadListings();
    const FolderMemo& m = LastFolder();
    if (l.scopes == 0 || m.generation != l.generation)
        return false;
    std::string_view p(path);
    size_t name = PlainLastName(p);
    // The memo's folder includes its separator, so its length must equal the index of the name;
    // npos fails this test too. A path that would reach kMaxPath is left to FullWindowsPath, which
    // decides the error.
    if (name != m.folder.size() || p.compare(0, name, m.folder) != 0 ||
        m.fullFolder.size() + (p.size() - name) >= kMaxPath)
        return false;
    // The drive map may have changed since. The pointers are compared first, so drive->folder is
    // read only for a drive known to exist; the folder text catches an entry altered in place.
    const DriveSpec* drive = FindDrive(m.fullFolder[0]);
    if (drive != m.parsed.drive || drive->folder != m.driveFolder || !IsCurrentDirectory(m.cwd))
        return false;
    *full = m.fullFolder;
    full->append(p.substr(name));
    *wp = m.parsed;
    wp->parts.emplace_back(p.substr(name));
    return true;
}

// Stores the folder of a path just parsed, for SameFolderAsLast. Only a path with a plain last
// name and a full form starting with a drive letter qualifies.
void RememberFolder(const char* path, const std::string& full, const WindowsPath& wp) {
    const Listings& l = ThreadListings();
    std::string_view p(path);
    size_t name = PlainLastName(p);
    if (l.scopes == 0 || name == std::string_view::npos || wp.parts.empty() || full.size() < 3 ||
        full[1] != ':')
        return;
    const std::string& last = wp.parts.back();
    // The full path must end in the name as given (no folder form, no dot run folded into it).
    if (p.substr(name) != last || full.size() <= last.size() ||
        full.compare(full.size() - last.size(), last.size(), last) != 0)
        return;
    FolderMemo& m = LastFolder();
    m.generation = l.generation;
    m.folder.assign(p.substr(0, name));
    // The text is copied only when the current folder has changed, so a run of files does not copy
    // it each time.
    if (!IsCurrentDirectory(m.cwd))
        m.cwd = CurrentDirectory();
    m.driveFolder = wp.drive->folder;
    // Cut just before the last name, so the separator stays and the next name can simply be
    // appended.
    m.fullFolder.assign(full, 0, full.size() - last.size());
    m.parsed.drive = wp.drive;
    m.parsed.parts.assign(wp.parts.begin(), wp.parts.end() - 1);
}

// The walk of Resolve; *exact is set when every name was there in its exact spelling (the last
// may be missing).
bool WalkPath(const char* path, Resolved* r, bool wildcards, bool newName, bool* exact) {
    WindowsPath wp;
    // The memo's folder was validated before it was stored, so a hit leaves only the last name to
    // check, while a full parse checks every part.
    if (!SameFolderAsLast(path, &r->full, &wp)) {
        std::uint32_t error = 0;
        if (!FullWindowsPath(path, &r->full, &error))
            return Fail(error);
        if (!SplitWindowsPath(r->full, &wp, &error))
            return Fail(error);
        // Wildcards are let through in the last part only: "C:\A*\B" is an invalid name even in a
        // search.
        for (size_t i = 0; i < wp.parts.size(); ++i)
            if (!ValidName(wp.parts[i], wildcards && i + 1 == wp.parts.size()))
                return Fail(ERROR_INVALID_NAME);
        RememberFolder(path, r->full, wp);
    } else if (!ValidName(wp.parts.back(), wildcards)) {
        return Fail(ERROR_INVALID_NAME);
    }
    r->drive = wp.drive;
    std::string host;
    // The number of components to look up. For "C:\A\*.TXT" it is 1, as the pattern is not an
    // entry of the folder.
    size_t walk = wildcards && !wp.parts.empty() ? wp.parts.size() - 1 : wp.parts.size();
    r->isRoot = wp.parts.empty();
    r->exists = true;
    // The folder that holds the last component, when its path was last resolved by exact
    // names: one stat of its host path stands for the walk (a name changed on the way fails
    // the stat, and the walk is made again).
    std::string parentKey;
    size_t from = 0;
    // With a single component the parent is the drive's root, and there is no walk to save. For
    // "C:\A\B\F" the key is the drive folder, a NUL and "A\B\", in the spelling given.
    if (walk >= 2) {
        parentKey.reserve(wp.drive->folder.size() + r->full.size());
        parentKey.append(wp.drive->folder).push_back('\0');
        for (size_t i = 0; i + 1 < walk; ++i)
            parentKey.append(wp.parts[i]).push_back('\\');
        ParentCache& cache = LastParent();
        const Listings& l = ThreadListings();
        // Trust lasts only for the scope that confirmed the folder; NoteRemoved withdraws it
        // earlier.
        bool trusted = l.scopes > 0 && cache.trusted == l.generation;
        if (cache.key == parentKey &&
            (trusted || (::stat(cache.host.c_str(), &r->st) == 0 && S_ISDIR(r->st.st_mode)))) {
            host = cache.host;
            // Only the last component is left for the loop. As walk is at least 2 here, from is
            // then never 0, which the tests below take as "no cached parent".
            from = walk - 1;
            cache.trusted = l.scopes > 0 ? l.generation : 0;
        }
    }
    // Otherwise each component is looked at once: the root's stat and each exact name's lstat
    // are kept (a link is followed with one more stat).
    if (from == 0 && !DriveRootFolder(wp.drive, &host, &r->st))
        return false;
    bool exactWalk = true;
    for (size_t i = from; i < walk; ++i) {
        bool last = i + 1 == wp.parts.size();
        // At this point host is the folder holding the last component and every name before it
        // matched exactly. It is stored before the last lookup, so a file about to be created also
        // leaves its folder cached.
        if (i + 1 == walk && from == 0 && exactWalk && !parentKey.empty()) {
            const Listings& l = ThreadListings();
            LastParent() = {parentKey, host, l.scopes > 0 ? l.generation : 0};
        }
        bool statted = false;
        auto name = MatchName(host, wp.parts[i], &r->st, &statted, newName && last);
        std::string next = host == "/" ? "/" : host + "/";
        if (!name) {
            // A missing folder on the way is an error; a missing last name is a success with
            // exists false, so that callers can create it.
            if (!last)
                return Fail(ERROR_PATH_NOT_FOUND);
            // The new entry gets the caller's spelling, converted to UTF-8.
            r->host = next + Cp1252ToUtf8(wp.parts[i]);
            r->exists = false;
            *exact = exactWalk;
            return true;
        }
        // A name found by case-blind search makes the walk inexact, and it is then not remembered:
        // an exact name created later has to win over it.
        exactWalk = exactWalk && statted;
        host = next + *name;
        // A case-blind match has no stat yet, and a link's stat has to be replaced by its
        // target's. For a dangling link found by its exact name, the lstat from MatchName simply
        // stays.
        if (!statted || S_ISLNK(r->st.st_mode)) {
            struct stat followed {};
            if (::stat(host.c_str(), &followed) == 0)
                r->st = followed;
            else if (!statted && ::lstat(host.c_str(), &r->st) != 0)
                return FailWithErrno(errno);
        }
        // A file used as a folder, as in "C:\A.TXT\B", is reported as a bad path.
        if (!last && !S_ISDIR(r->st.st_mode))
            return Fail(ERROR_PATH_NOT_FOUND);
    }
    r->host = host;
    if (wildcards && !wp.parts.empty()) {
        // The host root already ends in a slash.
        if (host != "/")
            r->host += '/';
        r->host += Cp1252ToUtf8(wp.parts.back());
    }
    *exact = exactWalk && !wildcards;
    return true;
}

// The path must be the same text, in the same scope. Drive map and current folder are compared as
// well, since either can make the same text mean another file.
bool MemoHolds(const ResolvedMemo& m, const char* path, const Listings& l) {
    if (l.scopes == 0 || m.generation != l.generation || m.path != path)
        return false;
    // The first character is a drive letter: Resolve stores a memo only for full paths whose
    // second character is ':'.
    const DriveSpec* drive = FindDrive(m.r.full[0]);
    return drive == m.r.drive && drive->folder == m.driveFolder && IsCurrentDirectory(m.cwd);
}

// Resolves every component; the last may be missing (exists false). wildcards lets the last
// component hold '*' and '?' (it is then left unresolved for the caller). newName: the caller
// creates the last component exclusively, so the open itself looks at its exact name.
bool Resolve(const char* path, Resolved* r, bool wildcards = false, bool newName = false) {
    if (!path)
        return Fail(ERROR_PATH_NOT_FOUND);
    const Listings& l = ThreadListings();
    ResolvedMemo& memo = LastResolved();
    // One lstat confirms the remembered path. If it fails, control falls through to the ordinary
    // walk, so a deleted file is still reported correctly.
    if (!wildcards && MemoHolds(memo, path, l)) {
        struct stat st {};
        if (::lstat(memo.r.host.c_str(), &st) == 0) {
            *r = memo.r;
            // The memo may date from when the file was missing, before it was created; the lstat
            // has just shown that it is there now.
            r->exists = true;
            r->st = st;
            struct stat followed {};
            if (S_ISLNK(st.st_mode) && ::stat(r->host.c_str(), &followed) == 0)
                r->st = followed;
            return true;
        }
    }
    bool exact = false;
    if (!WalkPath(path, r, wildcards, newName, &exact))
        return false;
    // Roots are left out, as are inexact walks and searches, for which exact is false.
    if (exact && l.scopes > 0 && !r->isRoot && r->full.size() > 2 && r->full[1] == ':') {
        // Assigned member by member, so that the strings keep their buffers from file to file.
        memo.generation = l.generation;
        memo.path.assign(path);
        if (!IsCurrentDirectory(memo.cwd))
            memo.cwd = CurrentDirectory();
        memo.driveFolder.assign(r->drive->folder);
        memo.r = *r;
    }
    return true;
}

bool ResolveExisting(const char* path, Resolved* r) {
    if (!Resolve(path, r))
        return false;
    return r->exists || Fail(ERROR_FILE_NOT_FOUND);
}

// A file whose attributes are read or written: by its host path or through an open descriptor.
struct AttributeTarget {
    // Implicit: a host path is the usual target.
    AttributeTarget(const std::string& host) : path(host.c_str()) {}
    explicit AttributeTarget(int descriptor) : fd(descriptor) {}
    // Borrowed from the string passed in, which must live as long as this object.
    const char* path = nullptr;
    int fd = -1;

    ssize_t Get(char* buf, size_t size) const {
        return fd >= 0 ? ::fgetxattr(fd, kAttrName, buf, size)
                       : ::getxattr(path, kAttrName, buf, size);
    }
    // The flag 0 lets the call create the attribute or replace an existing one.
    int Set(const char* text, size_t size) const {
        return fd >= 0 ? ::fsetxattr(fd, kAttrName, text, size, 0)
                       : ::setxattr(path, kAttrName, text, size, 0);
    }
    int Remove() const {
        return fd >= 0 ? ::fremovexattr(fd, kAttrName) : ::removexattr(path, kAttrName);
    }
    int Chmod(mode_t mode) const { return fd >= 0 ? ::fchmod(fd, mode) : ::chmod(path, mode); }
};

// No value means that there is no attribute, that it cannot be read or that it holds no number;
// callers treat these alike, as no bits set.
std::optional<std::uint32_t> ReadXattrBits(const AttributeTarget& target) {
    if (!UserAttributes())
        return std::nullopt;
    char buf[32] = {};
    // One byte is kept back for the terminator strtoul needs. A value longer than 31 bytes makes
    // the call fail and counts as none.
    ssize_t n = target.Get(buf, sizeof buf - 1);
    if (n <= 0)
        return std::nullopt;
    buf[n] = 0;
    char* end = nullptr;
    // Base 16 takes the number with or without its prefix: "0x22" and "22" are equal.
    unsigned long v = std::strtoul(buf, &end, 16);
    if (end == buf)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// Stores the bits (none: no attribute); 0 or -1 with errno.
int WriteXattrBits(const AttributeTarget& target, std::uint32_t bits) {
    if (!bits) {
        int rc = target.Remove();
        // Removing an attribute that is not there has reached the goal, so ENODATA is a success.
        return rc != 0 && errno == ENODATA ? 0 : rc;
    }
    char text[16];
    // The longest text, "0xffffffff", takes 11 bytes with its terminator.
    std::snprintf(text, sizeof text, "0x%x", bits);
    return target.Set(text, std::strlen(text));
}

// SetFileAttributes on a file that st describes, once its drive allowed the change.
bool WriteAttributes(const AttributeTarget& target, const struct stat& st,
                     std::uint32_t attributes) {
    bool dir = S_ISDIR(st.st_mode);
    // Only storable bits are compared and written. A file's read-only wish is left out here and
    // goes into the mode below.
    std::uint32_t wanted = attributes & (kXattrBits | (dir ? FILE_ATTRIBUTE_READONLY : 0));
    mode_t mode = st.st_mode & 07777;
    mode_t targetMode = mode;
    // Read-only takes the write permission from everyone, 0664 to 0444; clearing it gives it back
    // to the owner alone, 0444 to 0644. A folder's mode is left as it is.
    if (!dir)
        targetMode =
            (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    // Where the owner may write, the bits are written without reading them first; a write
    // that fails is a failure only when they differ, so the read follows it then.
    bool written = (mode & S_IWUSR) && UserAttributes() && WriteXattrBits(target, wanted) == 0;
    // With no bits wanted on a file system without user attributes, the write fails but the read
    // also yields 0, so the call succeeds. HIDDEN would differ and go on to the error below.
    std::uint32_t have = written ? wanted : ReadXattrBits(target).value_or(0);
    if (wanted != have) {
        // The owner needs write permission to change a user attribute.
        if (!(mode & S_IWUSR) && target.Chmod(mode | S_IWUSR) != 0)
            return FailWithErrno(errno);
        int rc;
        // The test setting must look like a real refusal, so errno is set as setxattr would set
        // it.
        if (!UserAttributes()) {
            rc = -1;
            errno = ENOTSUP;
        } else {
            rc = WriteXattrBits(target, wanted);
        }
        if (rc != 0) {
            // Kept first, as putting the mode back may change errno.
            int err = errno;
            target.Chmod(mode);
            // No user attributes on this file system: as a write-protected disk answers.
            if (err == ENOTSUP)
                return Fail(ERROR_WRITE_PROTECT);
            return FailWithErrno(err);
        }
        // The file is writable now, and mode must say so for the next comparison. A 0444 file set
        // to hidden and read-only goes to 0644, gets its bits and returns to 0444.
        if (!(mode & S_IWUSR))
            mode |= S_IWUSR;
    }
    if (targetMode != mode && target.Chmod(targetMode) != 0)
        return FailWithErrno(errno);
    return true;
}

std::uint32_t AttributesOf(const std::string& host, const struct stat& st) {
    bool dir = S_ISDIR(st.st_mode);
    // The mask drops foreign bits from the attribute's text. A file's read-only state comes from
    // its mode alone, even if the text claims it.
    std::uint32_t a =
        ReadXattrBits(host).value_or(0) & (kXattrBits | (dir ? FILE_ATTRIBUTE_READONLY : 0));
    if (dir)
        a |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!(st.st_mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    // NORMAL stands only alone, when no other bit is set.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

void Copy(char* out, std::uint32_t length, const std::string& text) {
    if (!out || length == 0)
        return;
    // One byte is kept for the terminator, so a longer text is cut: "README" into 5 bytes gives
    // "READ".
    size_t n = std::min<size_t>(text.size(), length - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

WIN32_FIND_DATAA FindData(const std::string& name, const std::string& host) {
    WIN32_FIND_DATAA d;
    struct stat st {};
    // A link is listed with its target's size and times; when the target is missing, with its own.
    if (::stat(host.c_str(), &st) != 0)
        ::lstat(host.c_str(), &st);
    d.dwFileAttributes = AttributesOf(host, st);
    struct stat link {};
    // NORMAL must go once another bit is set.
    if (::lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        d.dwFileAttributes =
            (d.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
    d.ftLastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    d.ftLastAccessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    // struct stat has no creation time, so the time of the last status change stands in for it.
    d.ftCreationTime = FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    // A file of 5 GiB, 0x140000000 bytes, gives high 1 and low 0x40000000.
    d.nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    d.nFileSizeLow = static_cast<std::uint32_t>(size);
    Copy(d.cFileName, sizeof d.cFileName, name);
    return d;
}

// Windows wildcards on a 1252 name, case-blind: '*' any run, '?' one character.
bool WildMatch(const char* pattern, const char* name) {
    // On a mismatch the match resumes after the latest '*', which then swallows one more
    // character. With "*.TXT" and "A.B.TXT" the first dot fits but B is not T, so the search moves
    // on to the second dot. Earlier stars need no second try, which keeps this a loop without
    // recursion.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || Cp1252Upper(static_cast<unsigned char>(*pattern)) ==
                                          Cp1252Upper(static_cast<unsigned char>(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up; stars left in the pattern match an empty run, anything else is a
    // mismatch.
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

bool PatternMatches(const std::string& pattern, const std::string& name) {
    // Under Windows "*.*" means every name, including README, which has no dot and would fail the
    // plain match.
    if (pattern == "*.*")
        return true;
    return WildMatch(pattern.c_str(), name.c_str());
}

// Console control handlers, newest first, as SetConsoleCtrlHandler keeps them.
constexpr int kMaxHandlers = 8;
// Atomic and outside the class: a signal handler gets no object and must not wait for a mutex that
// the interrupted thread may hold.
std::atomic<ConsoleCtrlHandler> handlers[kMaxHandlers];
std::atomic<bool> ignoreCtrlC{false};

void OnSignal(int sig) {
    std::uint32_t event = sig == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    // The ignore switch covers Ctrl+C only; a break event still reaches the handlers.
    if (event == CTRL_C_EVENT && ignoreCtrlC.load())
        return;
    // The first handler that returns true ends the search; a false passes the event on to the next
    // one.
    for (int i = kMaxHandlers - 1; i >= 0; --i) {
        ConsoleCtrlHandler h = handlers[i].load();
        if (h && h(event))
            return;
    }
    // Nobody handled it: the default action, as Windows ends the process.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

class LinuxHostFs final : public HostFs {
public:
    HANDLE CreateFileFlags(const char* path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flagsAndAttributes) override {
        // The flag matters only for folders, which CreateFile refuses. Without it, or for a file,
        // the call goes on as a plain CreateFile.
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))
            return CreateFile(path, access, share, disposition);
        Resolved r;
        if (!Resolve(path, &r))
            return nullptr;
        if (!r.exists || !S_ISDIR(r.st.st_mode))
            return CreateFile(path, access, share, disposition);
        if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
            Fail(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if ((access & GENERIC_WRITE) && WriteBlocked(r.drive)) {
            Fail(ERROR_WRITE_PROTECT);
            return nullptr;
        }
        // A directory can only be opened for reading, even if write access was asked for. The
        // access asked for is still recorded, and changing times or attributes through the
        // descriptor does not need a writable one. O_DIRECTORY fails if the folder was replaced
        // meanwhile.
        int fd = ::open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            FailWithErrno(errno);
            return nullptr;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            FailWithErrno(errno);
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        auto file = std::make_unique<OpenFile>();
        file->fd = fd;
        // The identity lets MoveFile notice that the folder is open and honour its share mode.
        file->dev = st.st_dev;
        file->ino = st.st_ino;
        file->access = access;
        file->share = share;
        // Taken before the move into the map. Moving the unique_ptr does not move the record, so
        // the address stays valid until CloseHandle.
        HANDLE h = file.get();
        files_[h] = std::move(file);
        SetLastError(ERROR_SUCCESS);
        return h;
    }

    HANDLE CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition) override {
        // The five dispositions are consecutive numbers, so the two ends bound them all.
        if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
            Fail(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return OpenResolved(path, access, share, disposition, disposition == CREATE_NEW);
    }

    // The record leaves the map under the lock and is closed outside it. A second close of the
    // same handle therefore finds nothing, and the handle is gone even when close reports an
    // error.
    bool CloseHandle(HANDLE file) override {
        std::unique_ptr<OpenFile> f;
        {
            std::lock_guard lock(mutex_);
            auto it = files_.find(file);
            if (it == files_.end())
                return Fail(ERROR_INVALID_HANDLE);
            f = std::move(it->second);
            files_.erase(it);
        }
        return ::close(f->fd) == 0 || FailWithErrno(errno);
    }

    bool ReadFile(HANDLE file, void* buffer, std::uint32_t count, std::uint32_t* done) override {
        return Transfer(file, GENERIC_READ, buffer, count, done);
    }

    bool WriteFile(HANDLE file, const void* buffer, std::uint32_t count,
                   std::uint32_t* done) override {
        // The cast drops const only to share Transfer; in the write direction the buffer is just
        // read.
        return Transfer(file, GENERIC_WRITE, const_cast<void*>(buffer), count, done);
    }

    // Moves only the position kept in the record; the descriptor's own offset is not used. Going
    // past the end is allowed, and a later write there leaves a gap that reads as zeros.
    bool SetFilePointer(HANDLE file, std::int64_t distance, std::uint32_t method,
                        std::uint64_t* position) override {
        OpenFile f;
        if (!Lookup(file, &f))
            return false;
        std::int64_t base = 0;
        if (method == FILE_CURRENT) {
            base = static_cast<std::int64_t>(f.position);
        } else if (method == FILE_END) {
            struct stat st {};
            // -1 marks a failed fstat, whose errno is reported below.
            base = ::fstat(f.fd, &st) == 0 ? st.st_size : -1;
        } else if (method != FILE_BEGIN) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        if (base < 0)
            return FailWithErrno(errno);
        std::int64_t target = 0;
        // From position 10 a distance of -11 gives -1 and is refused, with the pointer unmoved. A
        // sum that does not fit 64 bits is refused in the same way.
        if (__builtin_add_overflow(base, distance, &target) || target < 0)
            return Fail(ERROR_NEGATIVE_SEEK);
        if (!SetPosition(file, static_cast<std::uint64_t>(target)))
            return false;
        if (position)
            *position = static_cast<std::uint64_t>(target);
        SetLastError(ERROR_SUCCESS);
        return true;
    }

    bool GetFileSize(HANDLE file, std::uint64_t* size) override {
        struct stat st {};
        if (!Stat(file, &st))
            return false;
        *size = static_cast<std::uint64_t>(st.st_size);
        return true;
    }

    bool SetEndOfFile(HANDLE file) override {
        OpenFile f;
        if (!Lookup(file, &f))
            return false;
        if (!(f.access & GENERIC_WRITE))
            return Fail(ERROR_ACCESS_DENIED);
        // Cuts or extends the file to the handle's position, so callers seek first.
        if (::ftruncate(f.fd, static_cast<off_t>(f.position)) != 0)
            return FailWithErrno(errno);
        return true;
    }

    bool GetFileTime(HANDLE file, FILETIME* lastWrite) override {
        struct stat st {};
        if (!Stat(file, &st))
            return false;
        *lastWrite = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        return true;
    }

    bool SetFileTime(HANDLE file, FILETIME lastWrite) override {
        OpenFile f;
        if (!Lookup(file, &f))
            return false;
        if (!(f.access & GENERIC_WRITE))
            return Fail(ERROR_ACCESS_DENIED);
        std::int64_t sec = 0;
        std::uint32_t nsec = 0;
        FileTimeToUnix(lastWrite, &sec, &nsec);
        // Only the last write time is set; UTIME_OMIT leaves the access time alone.
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
        return ::futimens(f.fd, times) == 0 || FailWithErrno(errno);
    }

    HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATAA* data) override {
        Resolved r;
        // Resolved as a search even without wildcards, so the last component has not been looked
        // up and r.exists says nothing about it.
        if (!Resolve(pattern, &r, true))
            return nullptr;
        std::string full = r.full;
        size_t slash = full.find_last_of('\\');
        std::string last = slash == std::string::npos ? full : full.substr(slash + 1);
        if (r.isRoot || last.empty()) {
            Fail(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // The host path ends in the unresolved last component; what precedes it is the folder to
        // read.
        size_t cut = r.host.find_last_of('/');
        std::string folder = cut == 0 ? "/" : r.host.substr(0, cut);
        auto state = std::make_unique<FindState>();
        // A plain name needs no folder scan by pattern. MatchName prefers the exact spelling, and
        // the result shows the name as it is on disk.
        if (last.find_first_of("*?") == std::string::npos) {
            auto name = MatchName(folder, last);
            if (!name) {
                Fail(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            std::string host = (folder == "/" ? "/" : folder + "/") + *name;
            state->entries.push_back(FindData(Utf8ToCp1252(*name), host));
        } else {
            DIR* d = ::opendir(folder.c_str());
            if (!d) {
                Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : Win32ErrorFromErrno(errno));
                return nullptr;
            }
            // Windows lists "." and ".." first in every folder but a drive's root.
            std::string driveRoot;
            // Both paths are free of trailing slashes, so comparing their texts is enough to
            // recognise the root.
            DriveRootFolder(r.drive, &driveRoot);
            if (folder != driveRoot) {
                if (PatternMatches(last, "."))
                    state->entries.push_back(FindData(".", folder));
                if (PatternMatches(last, ".."))
                    state->entries.push_back(FindData("..", folder + "/.."));
            }
            std::string prefix = folder == "/" ? "/" : folder + "/";
            while (dirent* e = ::readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                    continue;
                std::string name = Utf8ToCp1252(e->d_name);
                if (PatternMatches(last, name))
                    state->entries.push_back(FindData(name, prefix + e->d_name));
            }
            ::closedir(d);
        }
        if (state->entries.empty()) {
            // Windows 9x reports a search that matches nothing as "no more files".
            Fail(EffectiveFamily() == Family::NT ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES);
            return nullptr;
        }
        *data = state->entries[0];
        // Entry 0 is returned by this call, so FindNextFile starts at the second.
        state->next = 1;
        // The folder was read without the lock; it is taken only to register the finished search.
        std::lock_guard lock(mutex_);
        HANDLE h = state.get();
        finds_[h] = std::move(state);
        SetLastError(ERROR_SUCCESS);
        return h;
    }

    bool FindNextFile(HANDLE find, WIN32_FIND_DATAA* data) override {
        std::lock_guard lock(mutex_);
        auto it = finds_.find(find);
        if (it == finds_.end())
            return Fail(ERROR_INVALID_HANDLE);
        // The lock is held while the entry is copied, so a FindClose on another thread cannot free
        // the list meanwhile.
        FindState& s = *it->second;
        // The search stays open at its end and repeats this answer until FindClose.
        if (s.next >= s.entries.size())
            return Fail(ERROR_NO_MORE_FILES);
        *data = s.entries[s.next++];
        return true;
    }

    bool FindClose(HANDLE find) override {
        std::lock_guard lock(mutex_);
        return finds_.erase(find) ? true : Fail(ERROR_INVALID_HANDLE);
    }

    std::uint32_t GetFileAttributes(const char* path) override {
        Resolved r;
        if (!ResolveExisting(path, &r))
            return INVALID_FILE_ATTRIBUTES;
        return AttributesOf(r.host, r.st);
    }

    bool SetFileAttributes(const char* path, std::uint32_t attributes) override {
        Resolved r;
        if (!ResolveExisting(path, &r))
            return false;
        // Asked before any change, since WriteAttributes does not know the drive.
        if (WriteBlocked(r.drive))
            return Fail(ERROR_WRITE_PROTECT);
        return WriteAttributes(r.host, r.st, attributes);
    }

    // No path is looked up: the descriptor names the file. A handle that may write never stands
    // on a write-blocked drive (its open was refused there).
    bool SetFileAttributesByHandle(HANDLE file, std::uint32_t attributes) override {
        OpenFile f;
        if (!Lookup(file, &f))
            return false;
        if (!(f.access & GENERIC_WRITE))
            return Fail(ERROR_ACCESS_DENIED);
        struct stat st {};
        if (::fstat(f.fd, &st) != 0)
            return FailWithErrno(errno);
        return WriteAttributes(AttributeTarget(f.fd), st, attributes);
    }

    bool MoveFile(const char* oldPath, const char* newPath) override {
        Resolved from, to;
        // The source must exist; the target need only have an existing folder.
        if (!ResolveExisting(oldPath, &from) || !Resolve(newPath, &to))
            return false;
        if (from.isRoot || to.isRoot)
            return Fail(ERROR_ACCESS_DENIED);
        if (WriteBlocked(from.drive) || WriteBlocked(to.drive))
            return Fail(ERROR_WRITE_PROTECT);
        // When just the case changes, as from A.TXT to a.txt, the target is found case-blind as
        // the source itself. The same device and inode show this, and it is then not a clash.
        bool sameEntry =
            to.exists && to.st.st_dev == from.st.st_dev && to.st.st_ino == from.st.st_ino;
        if (to.exists && !sameEntry)
            return Fail(ERROR_ALREADY_EXISTS);
        std::string target = to.host;
        if (sameEntry) {
            // Only the case changes: give the entry the new spelling.
            size_t cut = to.host.find_last_of('/');
            size_t slash = to.full.find_last_of('\\');
            // to.host carries the old spelling from the disk, so its last name is replaced by the
            // one the caller gave.
            target = to.host.substr(0, cut + 1) + Cp1252ToUtf8(to.full.substr(slash + 1));
            if (target == from.host)
                return true;
        }
        {
            // The lock covers the share check only; renaming or copying may take long and happens
            // without it.
            std::lock_guard lock(mutex_);
            if (!ShareAllowsDelete(from.st))
                return Fail(ERROR_SHARING_VIOLATION);
        }
        // Dropped even if the rename then fails; that only costs a fresh look.
        NoteRemoved();
        // RENAME_NOREPLACE makes the check for an existing target and the rename one step, so a
        // file created after Resolve is not overwritten.
        int rc = ::renameat2(AT_FDCWD, from.host.c_str(), AT_FDCWD, target.c_str(),
                             sameEntry ? 0 : RENAME_NOREPLACE);
        // A kernel or file system without that flag answers ENOSYS or EINVAL; the target is then
        // checked separately before a plain rename. EINVAL also means moving a folder into itself,
        // which the plain rename reports again.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && !sameEntry) {
            struct stat st {};
            if (::lstat(target.c_str(), &st) == 0)
                return Fail(ERROR_ALREADY_EXISTS);
            rc = ::rename(from.host.c_str(), target.c_str());
        }
        // Between two host file systems a file is copied and the original deleted, as Windows
        // moves files between volumes; folders stay where they are.
        if (rc != 0 && errno == EXDEV && S_ISREG(from.st.st_mode))
            return CopyThenDelete(from.host, target, from.st);
        if (rc != 0)
            return errno == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : FailWithErrno(errno);
        return true;
    }

    bool ReplaceFile(const char* source, const char* target) override {
        Resolved from, to;
        if (!ResolveExisting(source, &from) || !Resolve(target, &to))
            return false;
        if (from.isRoot || to.isRoot || S_ISDIR(from.st.st_mode))
            return Fail(ERROR_ACCESS_DENIED);
        if (WriteBlocked(from.drive) || WriteBlocked(to.drive))
            return Fail(ERROR_WRITE_PROTECT);
        // A file may take the place of a file but not of a folder.
        if (to.exists && S_ISDIR(to.st.st_mode))
            return Fail(ERROR_ACCESS_DENIED);
        {
            std::lock_guard lock(mutex_);
            if (!ShareAllowsDelete(from.st))
                return Fail(ERROR_SHARING_VIOLATION);
        }
        // The target's inode changes and the source's name vanishes, so what this thread remembers
        // of both must go.
        NoteRemoved();
        // rename(2) swaps the entry in one step; readers that hold the old file keep it.
        if (::rename(from.host.c_str(), to.host.c_str()) != 0)
            return FailWithErrno(errno);
        return true;
    }

    bool DeleteFile(const char* path) override {
        Resolved r;
        if (!ResolveExisting(path, &r))
            return false;
        if (r.isRoot || S_ISDIR(r.st.st_mode))
            return Fail(ERROR_ACCESS_DENIED);
        if (WriteBlocked(r.drive))
            return Fail(ERROR_WRITE_PROTECT);
        // Needed because unlink looks at the folder's permissions, not the file's, and would
        // delete a read-only file.
        if (!(r.st.st_mode & S_IWUSR))
            return Fail(ERROR_ACCESS_DENIED);
        // Held until the unlink is done. OpenResolved opens and registers files under the same
        // lock, so no handle can appear between the share check and the deletion.
        std::lock_guard lock(mutex_);
        if (!ShareAllowsDelete(r.st))
            return Fail(ERROR_SHARING_VIOLATION);
        NoteRemoved();
        return ::unlink(r.host.c_str()) == 0 || FailWithErrno(errno);
    }

    bool CreateDirectory(const char* path) override {
        Resolved r;
        if (!Resolve(path, &r))
            return false;
        if (r.exists)
            return Fail(ERROR_ALREADY_EXISTS);
        if (WriteBlocked(r.drive))
            return Fail(ERROR_WRITE_PROTECT);
        // Resolve found nothing, so EEXIST means that the name appeared in between.
        if (::mkdir(r.host.c_str(), 0777) != 0)
            return errno == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : FailWithErrno(errno);
        // Only after mkdir succeeded; a name noted too early would make later lookups find a
        // folder that is not there.
        NoteCreated(r.host);
        return true;
    }

    bool RemoveDirectory(const char* path) override {
        Resolved r;
        if (!ResolveExisting(path, &r))
            return false;
        if (r.isRoot)
            return Fail(ERROR_ACCESS_DENIED);
        if (!S_ISDIR(r.st.st_mode))
            return Fail(ERROR_DIRECTORY);
        if (WriteBlocked(r.drive))
            return Fail(ERROR_WRITE_PROTECT);
        // A folder's read-only bit lives in the extended attribute, which rmdir knows nothing of.
        if (AttributesOf(r.host, r.st) & FILE_ATTRIBUTE_READONLY)
            return Fail(ERROR_ACCESS_DENIED);
        NoteRemoved();
        // Emptiness is left to rmdir, which may report a folder in use by either errno value.
        if (::rmdir(r.host.c_str()) != 0)
            return errno == ENOTEMPTY || errno == EEXIST ? Fail(ERROR_DIR_NOT_EMPTY)
                                                         : FailWithErrno(errno);
        return true;
    }

    // Works on the text alone; the path need not exist.
    std::uint32_t GetFullPathName(const char* path, std::uint32_t length, char* buffer) override {
        std::string full;
        std::uint32_t error = 0;
        if (!path) {
            Fail(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (!FullWindowsPath(path, &full, &error)) {
            Fail(error);
            return 0;
        }
        auto n = static_cast<std::uint32_t>(full.size());
        // A buffer too small gets nothing, and the result is the size needed with the terminator.
        // "C:\DOS" has 6 characters: length 6 returns 7, length 7 returns 6, so a result below
        // length means success.
        if (!buffer || length <= n)
            return n + 1;
        std::memcpy(buffer, full.c_str(), n + 1);
        return n;
    }

    bool SetCurrentDirectory(const char* path) override {
        Resolved r;
        if (!ResolveExisting(path, &r))
            return false;
        if (!S_ISDIR(r.st.st_mode))
            return Fail(ERROR_DIRECTORY);
        std::string full = r.full;
        // "C:\DOS\" is stored without its last separator; "C:\" has just 3 characters and keeps
        // it.
        if (full.size() > 3 && full.back() == '\\')
            full.pop_back();
        SetCurrentDirectoryPath(full);
        return true;
    }

    std::uint32_t GetDriveType(const char* root) override {
        const DriveSpec* d = RootDrive(root);
        if (!d)
            return DRIVE_NO_ROOT_DIR;
        switch (d->type) {
        case DriveKind::Removable:
            return DRIVE_REMOVABLE;
        case DriveKind::Cdrom:
            return DRIVE_CDROM;
        case DriveKind::Network:
            return DRIVE_REMOTE;
        case DriveKind::Ramdisk:
            return DRIVE_RAMDISK;
        default:
            return DRIVE_FIXED;
        }
    }

    bool GetVolumeInformation(const char* root, char* label, std::uint32_t length) override {
        const DriveSpec* d = RootDrive(root);
        std::string folder;
        if (!d)
            return Fail(ERROR_PATH_NOT_FOUND);
        if (!DriveRootFolder(d, &folder))
            return false;
        // The drive map's label is the default. A stored attribute replaces it even when empty, so
        // a label that was cleared does not come back.
        std::string text = d->label;
        char buf[64];
        // SetVolumeLabel stores at most 32 bytes. A value too long for the buffer makes the call
        // fail, and the default stays.
        ssize_t n = UserAttributes() ? ::getxattr(folder.c_str(), kLabelName, buf, sizeof buf) : -1;
        if (n >= 0)
            text.assign(buf, static_cast<size_t>(n));
        if (label) {
            // The terminator needs a byte of its own, so a length equal to the text's is too
            // short.
            if (length <= text.size())
                return Fail(ERROR_BAD_LENGTH);
            std::memcpy(label, text.c_str(), text.size() + 1);
        }
        return true;
    }

    bool SetVolumeLabel(const char* root, const char* label) override {
        const DriveSpec* d = RootDrive(root);
        std::string folder;
        if (!d)
            return Fail(ERROR_PATH_NOT_FOUND);
        if (!DriveRootFolder(d, &folder))
            return false;
        if (WriteBlocked(d))
            return Fail(ERROR_WRITE_PROTECT);
        std::string text = label ? label : "";
        if (text.size() > 32)
            return Fail(ERROR_INVALID_NAME);
        for (unsigned char c : text)
            if (c < 32 || std::strchr("*?/\\|.,;:+=[]<>\"", c))
                return Fail(ERROR_INVALID_NAME);
        // Answers like the ENOTSUP case below, so the test setting behaves as a real file system
        // without attributes.
        if (!UserAttributes())
            return Fail(ERROR_WRITE_PROTECT);
        if (::setxattr(folder.c_str(), kLabelName, text.data(), text.size(), 0) != 0)
            return errno == ENOTSUP ? Fail(ERROR_WRITE_PROTECT) : FailWithErrno(errno);
        return true;
    }

    bool GetDiskFreeSpace(const char* root, std::uint32_t* sectorsPerCluster,
                          std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                          std::uint32_t* totalClusters) override {
        struct statvfs vs {};
        if (!StatRoot(root, &vs))
            return false;
        // f_blocks counts in f_frsize units; f_bsize serves where a file system leaves that field
        // zero.
        std::uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
        ClusterFigures(static_cast<std::uint64_t>(vs.f_blocks) * unit,
                       static_cast<std::uint64_t>(vs.f_bfree) * unit, unit, sectorsPerCluster,
                       bytesPerSector, freeClusters, totalClusters);
        return true;
    }

    bool HasEntryPoint(const char* module, const char* name) override {
        if (!module || !name)
            return Fail(ERROR_INVALID_PARAMETER);
        // Module names compare case-blind and function names exactly, as Windows looks them up.
        if ((!strcasecmp(module, "mpr.dll") && !std::strcmp(name, "WNetGetConnectionA")) ||
            (!strcasecmp(module, "kernel32.dll") && !std::strcmp(name, "GetDiskFreeSpaceExA")))
            return true;
        return Fail(ERROR_PROC_NOT_FOUND);
    }

    // The error code is the return value itself; the last error is not set here.
    std::uint32_t WNetGetConnection(const char* local, char* remote,
                                    std::uint32_t* length) override {
        if (!local || std::strlen(local) != 2 || local[1] != ':')
            return ERROR_BAD_DEVICE;
        const DriveSpec* d = FindDrive(local[0]);
        if (!d)
            return ERROR_BAD_DEVICE;
        if (d->type != DriveKind::Network || d->network.empty())
            return ERROR_NOT_CONNECTED;
        auto need = static_cast<std::uint32_t>(d->network.size() + 1);
        // *length comes back as the size needed with the terminator, so a null remote can be used
        // to ask for it.
        if (!remote || !length || *length < need) {
            if (length)
                *length = need;
            return ERROR_MORE_DATA;
        }
        std::memcpy(remote, d->network.c_str(), need);
        return ERROR_SUCCESS;
    }

    // Each of the three results may be null. The caller's figure uses f_bavail, which leaves out
    // the blocks reserved for the superuser, so it can be below totalFree.
    bool GetDiskFreeSpaceEx(const char* root, std::uint64_t* availableToCaller,
                            std::uint64_t* total, std::uint64_t* totalFree) override {
        struct statvfs vs {};
        if (!StatRoot(root, &vs))
            return false;
        std::uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
        if (availableToCaller)
            *availableToCaller = static_cast<std::uint64_t>(vs.f_bavail) * unit;
        if (total)
            *total = static_cast<std::uint64_t>(vs.f_blocks) * unit;
        if (totalFree)
            *totalFree = static_cast<std::uint64_t>(vs.f_bfree) * unit;
        return true;
    }

    bool SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) override {
        // A null handler registers nothing; it switches the ignoring of Ctrl+C on or off.
        if (!handler) {
            ignoreCtrlC = add;
            return true;
        }
        std::lock_guard lock(mutex_);
        if (add) {
            int slot = -1;
            // The loop ends at the first empty slot, because slot is then no longer negative.
            for (int i = 0; i < kMaxHandlers && slot < 0; ++i)
                if (!handlers[i].load())
                    slot = i;
            if (slot < 0)
                return Fail(ERROR_NOT_ENOUGH_MEMORY);
            handlers[slot] = handler;
            // Installed once and left in place. With no handler registered, OnSignal falls back to
            // the default action by itself.
            if (!signalsInstalled_) {
                struct sigaction sa {};
                sa.sa_handler = OnSignal;
                sigemptyset(&sa.sa_mask);
                // A system call interrupted by a handled signal goes on where it can, instead of
                // failing with EINTR.
                sa.sa_flags = SA_RESTART;
                ::sigaction(SIGINT, &sa, nullptr);
                ::sigaction(SIGQUIT, &sa, nullptr);
                signalsInstalled_ = true;
            }
            return true;
        }
        for (int i = kMaxHandlers - 1; i >= 0; --i) {
            if (handlers[i].load() == handler) {
                // One registration is removed per call, so a handler added twice is still called
                // once more.
                handlers[i] = nullptr;
                return true;
            }
        }
        return Fail(ERROR_INVALID_PARAMETER);
    }

private:
    // CreateFile after its checks of the disposition. newName: an exclusive create, whose open
    // looks at the exact name itself.
    HANDLE OpenResolved(const char* path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, bool newName) {
        Resolved r;
        if (!Resolve(path, &r, false, newName))
            return nullptr;
        bool creates = disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;
        bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        // Truncation needs a writable descriptor even when the caller asked only to read.
        bool writes = (access & GENERIC_WRITE) || truncates;
        if (r.isRoot || (r.exists && S_ISDIR(r.st.st_mode))) {
            Fail(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (!r.exists && !creates) {
            Fail(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (r.exists && disposition == CREATE_NEW) {
            Fail(ERROR_FILE_EXISTS);
            return nullptr;
        }
        if (r.exists && !S_ISREG(r.st.st_mode)) {
            // Block devices are the disk layer's; while testing none is ever opened.
            Fail(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // Creating counts as a change too, so a missing file is refused here even with read access
        // only.
        if ((writes || !r.exists) && WriteBlocked(r.drive)) {
            Fail(ERROR_WRITE_PROTECT);
            return nullptr;
        }
        // Checked here and not left to open, which would let the superuser write to a read-only
        // file.
        if (r.exists && writes && !(r.st.st_mode & S_IWUSR)) {
            Fail(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // Held from the share check until the handle is in files_; otherwise two openers could
        // both pass the check before either is registered.
        std::unique_lock lock(mutex_);
        if (r.exists && !ShareAllows(r.st, access | (truncates ? GENERIC_WRITE : 0), share)) {
            Fail(ERROR_SHARING_VIOLATION);
            return nullptr;
        }
        // A file that O_EXCL makes is a new regular file: opening it cannot block.
        const bool fresh = disposition == CREATE_NEW;
        // If the file was swapped for a pipe since Resolve, a blocking open could wait forever, so
        // O_NONBLOCK goes along. O_NOCTTY keeps a terminal from becoming the controlling one.
        int flags = O_CLOEXEC | O_NOCTTY | (fresh ? 0 : O_NONBLOCK);
        flags |= writes ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
        if (disposition == CREATE_NEW)
            flags |= O_CREAT | O_EXCL;
        else if (disposition == CREATE_ALWAYS)
            flags |= O_CREAT | O_TRUNC;
        else if (disposition == OPEN_ALWAYS)
            flags |= O_CREAT;
        else if (disposition == TRUNCATE_EXISTING)
            flags |= O_TRUNC;
        int fd = ::open(r.host.c_str(), flags, 0666);
        // The lock must be given up first, as the second call takes it again and a std::mutex
        // cannot be locked twice by one thread. With newName false that call cannot get here
        // again, so there is one retry at most.
        if (fd < 0 && errno == EEXIST && newName && !r.exists) {
            // Made meanwhile, or there in its exact name all along: as an existing name fails.
            lock.unlock();
            return OpenResolved(path, access, share, disposition, false);
        }
        if (fd < 0) {
            FailWithErrno(errno);
            return nullptr;
        }
        // Noted only once the open has succeeded, so the listing never gains a file that was not
        // made.
        if (!r.exists)
            NoteCreated(r.host);
        struct stat st {};
        // The type is checked again on the descriptor, because the name may have come to mean
        // something else after Resolve. A fresh file skips the fstat, and SameFile fetches its
        // identity if a share check needs it.
        if (!fresh && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            Fail(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // The flag was wanted for the open only; transfers are to block as usual.
        if (!fresh)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        auto file = std::make_unique<OpenFile>();
        file->fd = fd;
        file->identified = !fresh;
        file->dev = st.st_dev;
        file->ino = st.st_ino;
        file->access = access | (truncates ? GENERIC_WRITE : 0);
        file->share = share;
        HANDLE h = file.get();
        files_[h] = std::move(file);
        // Windows reports ERROR_ALREADY_EXISTS on success when CREATE_ALWAYS or OPEN_ALWAYS met an
        // existing file, and callers can tell the two cases apart by it.
        SetLastError(r.exists && creates ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return h;
    }

    // Reads or writes all of count unless the end of the file, an error or a full disk stops
    // it; *done is what moved either way.
    bool Transfer(HANDLE file, std::uint32_t direction, void* buffer, std::uint32_t count,
                  std::uint32_t* done) {
        // Cleared first, so a bad handle or a refused access also reports zero bytes.
        if (done)
            *done = 0;
        OpenFile f;
        // Works on a copy of the record, so the lock is not held during slow transfers.
        if (!Lookup(file, &f))
            return false;
        if (!(f.access & direction))
            return Fail(ERROR_ACCESS_DENIED);
        std::uint32_t total = 0;
        int err = 0;
        while (total < count) {
            char* at = static_cast<char*>(buffer) + total;
            auto where = static_cast<off_t>(f.position + total);
            // A short transfer is continued: at position 100 with count 4096, a first step of 1000
            // bytes is followed by one at 1100 for the other 3096.
            ssize_t n = direction == GENERIC_READ ? ::pread(f.fd, at, count - total, where)
                                                  : ::pwrite(f.fd, at, count - total, where);
            if (n < 0 && errno == EINTR)
                continue;
            // The end of the file is no error; the caller sees it by *done being below count.
            if (n == 0 && direction == GENERIC_READ)
                break;
            if (n <= 0) {
                // A write that moves nothing is taken as a full disk; retrying it could loop
                // forever.
                err = n < 0 ? errno : ENOSPC;
                break;
            }
            total += static_cast<std::uint32_t>(n);
        }
        // The pointer moves by what was really transferred, even when an error stopped the loop.
        if (total > 0)
            SetPosition(file, f.position + total);
        if (done)
            *done = total;
        if (err)
            return FailWithErrno(err);
        SetLastError(ERROR_SUCCESS);
        return true;
    }

    static bool CopyThenDelete(const std::string& from, const std::string& to,
                               const struct stat& st) {
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (in < 0)
            return FailWithErrno(errno);
        // O_EXCL refuses a target that has appeared since MoveFile looked, so nothing is
        // overwritten.
        int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
        if (out < 0) {
            // Saved because close may overwrite errno.
            int err = errno;
            ::close(in);
            return err == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : FailWithErrno(err);
        }
        std::vector<char> buffer(1 << 16);
        int err = 0;
        for (;;) {
            ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                err = n < 0 ? errno : 0;
                break;
            }
            // write may take less than it was given, so the rest is offered again until the block
            // is through.
            for (ssize_t done = 0; done < n && !err;) {
                ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    err = w < 0 ? errno : ENOSPC;
                else
                    done += w;
            }
            if (err)
                break;
        }
        // Set after the last write, which would otherwise stamp the copy with the current time.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (!err && ::futimens(out, times) != 0)
            err = errno;
        // Some file systems report a failed write only at close. This has to be known before the
        // original is deleted.
        if (::close(out) != 0 && !err)
            err = errno;
        ::close(in);
        // A failed copy is removed, and the original has not been touched so far.
        if (err) {
            ::unlink(to.c_str());
            return FailWithErrno(err);
        }
        // The last step: if it fails, both files exist and the error is returned, but no data is
        // lost.
        return ::unlink(from.c_str()) == 0 || FailWithErrno(errno);
    }

    bool Stat(HANDLE file, struct stat* st) {
        OpenFile f;
        if (!Lookup(file, &f))
            return false;
        return ::fstat(f.fd, st) == 0 || FailWithErrno(errno);
    }

    bool SetPosition(HANDLE file, std::uint64_t position) {
        std::lock_guard lock(mutex_);
        // Looked up anew, because the caller worked on a copy and another thread may have closed
        // the handle since.
        auto it = files_.find(file);
        if (it == files_.end())
            return Fail(ERROR_INVALID_HANDLE);
        it->second->position = position;
        return true;
    }

    // Copies the record out under the lock. The copy stays readable after a close elsewhere, but
    // changes to it do not reach the handle.
    bool Lookup(HANDLE file, OpenFile* out) {
        std::lock_guard lock(mutex_);
        auto it = files_.find(file);
        if (it == files_.end())
            return Fail(ERROR_INVALID_HANDLE);
        *out = *it->second;
        return true;
    }

    // Whether an open file is the one st describes; a fresh file's identity is looked up here.
    static bool SameFile(OpenFile& o, const struct stat& st) {
        // The caller must hold mutex_, as the identity is written into the shared record. If fstat
        // fails, the file counts as a different one and the next check tries again.
        if (!o.identified) {
            struct stat own {};
            if (::fstat(o.fd, &own) != 0)
                return false;
            o.dev = own.st_dev;
            o.ino = own.st_ino;
            o.identified = true;
        }
        return o.dev == st.st_dev && o.ino == st.st_ino;
    }

    // Another opener's share mode must allow our access, and ours must allow theirs.
    bool ShareAllows(const struct stat& st, std::uint32_t access, std::uint32_t share) {
        // The caller must hold mutex_. The test runs both ways: a file open for reading with
        // FILE_SHARE_READ alone refuses a writer, and a newcomer that does not share reading is
        // refused as well.
        for (const auto& entry : files_) {
            const OpenFile& o = *entry.second;
            if (!SameFile(*entry.second, st))
                continue;
            if (((access & GENERIC_READ) && !(o.share & FILE_SHARE_READ)) ||
                ((access & GENERIC_WRITE) && !(o.share & FILE_SHARE_WRITE)) ||
                ((o.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
                ((o.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)))
                return false;
        }
        return true;
    }

    bool ShareAllowsDelete(const struct stat& st) {
        // The caller must hold mutex_. One handle opened without FILE_SHARE_DELETE is enough to
        // refuse; a file nobody has open passes.
        for (const auto& entry : files_) {
            const OpenFile& o = *entry.second;
            if (SameFile(*entry.second, st) && !(o.share & FILE_SHARE_DELETE))
                return false;
        }
        return true;
    }

    // "C:\", "C:" or a null root (the current drive); "\\server\share\" of a network drive.
    static const DriveSpec* RootDrive(const char* root) {
        // The first three characters of the current folder are its root, such as "C:\".
        std::string r = root ? root : CurrentDirectory().substr(0, 3);
        if ((r.size() == 2 || (r.size() == 3 && (r[2] == '\\' || r[2] == '/'))) && r[1] == ':')
            return FindDrive(r[0]);
        if (r.size() > 2 && r[0] == '\\' && r[1] == '\\') {
            // The map's network names are compared without a trailing separator, so
            // "\\server\share\" and "\\server\share" find the same drive.
            if (r.back() == '\\')
                r.pop_back();
            for (const auto& entry : Machine().drives)
                if (!entry.second.network.empty() && Cp1252EqualCaseBlind(entry.second.network, r))
                    return &entry.second;
        }
        return nullptr;
    }

    static bool StatRoot(const char* root, struct statvfs* vs) {
        const DriveSpec* d = RootDrive(root);
        std::string folder;
        if (!d)
            return Fail(ERROR_PATH_NOT_FOUND);
        if (!DriveRootFolder(d, &folder))
            return false;
        return ::statvfs(folder.c_str(), vs) == 0 || FailWithErrno(errno);
    }

    // Guards files_, finds_, signalsInstalled_ and changes to the handler slots. It is not
    // recursive, so Lookup, SetPosition and Stat must not be called while it is held.
    std::mutex mutex_;
    std::map<HANDLE, std::unique_ptr<OpenFile>> files_;
    std::map<HANDLE, std::unique_ptr<FindState>> finds_;
    bool signalsInstalled_ = false;
};

// Null stands for the Linux layer, so Host works before anything has been set.
std::atomic<HostFs*> current{nullptr};
std::atomic<std::uint64_t> generation{0};

} // namespace

// Expresses byte counts in clusters whose number fits 32 bits, with sectors fixed at 512 bytes.
// Free space is capped at the total, and a remainder smaller than a cluster is dropped.
void ClusterFigures(std::uint64_t total, std::uint64_t free, std::uint64_t unit,
                    std::uint32_t* sectorsPerCluster, std::uint32_t* bytesPerSector,
                    std::uint32_t* freeClusters, std::uint32_t* totalClusters) {
    std::uint64_t spc = unit >= 512 ? unit / 512 : 1;
    // Clusters double until the count fits. With 32 TiB and a unit of 4096, 8 sectors give 2^33
    // clusters and 16 give 2^32, both too many; 32 sectors give 2^31.
    while (total / (spc * 512) > 0xFFFFFFFFu)
        spc *= 2;
    *sectorsPerCluster = static_cast<std::uint32_t>(spc);
    *bytesPerSector = 512;
    *totalClusters = static_cast<std::uint32_t>(total / (spc * 512));
    *freeClusters = static_cast<std::uint32_t>(std::min(free, total) / (spc * 512));
}

// Succeeds for a missing last component too, giving the path it would have. The reason for a
// failure goes to *error, and the thread's last error is left as it was.
bool HostPathOf(const char* windowsPath, std::string* host, std::uint32_t* error) {
    std::uint32_t saved = GetLastError();
    Resolved r;
    bool ok = Resolve(windowsPath, &r);
    if (ok)
        *host = r.host;
    else if (error)
        *error = GetLastError();
    SetLastError(saved);
    return ok;
}

FolderListingScope::FolderListingScope() {
    Listings& l = ThreadListings();
    // Only the outermost scope starts a new generation, which makes everything remembered by
    // earlier scopes stale at once. Nested scopes go on using the same listings.
    if (l.scopes++ == 0)
        ++l.generation;
}

FolderListingScope::~FolderListingScope() {
    Listings& l = ThreadListings();
    // The memos need no clearing: they are not used without a scope, and the next one has a new
    // generation.
    if (--l.scopes == 0)
        l.folders.clear();
}

HostFs& LinuxHost() {
    // Built on the first call, which C++ makes safe when several threads arrive together.
    static LinuxHostFs fs;
    return fs;
}

HostFs& Host() {
    HostFs* fs = current.load();
    return fs ? *fs : LinuxHost();
}

HostFs* SetHostFs(HostFs* fs) {
    // Counted on each call, even when the same object is set again, so a holder of an older number
    // learns that it may be out of date.
    ++generation;
    HostFs* previous = current.exchange(fs);
    // Never null, so the result can be passed back later to restore the former layer.
    return previous ? previous : &LinuxHost();
}

std::uint64_t HostFsGeneration() {
    return generation.load();
}

} // namespace platform
