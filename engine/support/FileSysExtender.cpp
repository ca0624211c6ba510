/*
 * Routes each file operation to the extender that claims its path. A dispatcher builds a Dispatch,
 * which canonicalises the path into a local buffer, lets the default extender normalise it, and
 * then asks the registered extenders in order; the default one takes what nobody claims. The
 * operation then runs on that extender with the canonical path. The chain is a linked list through
 * the extenders' own next fields, headed by a static object that is never removed, and the drive
 * functions walk it as one numbered list.
 */
#include "engine/support/DefaultFileSysExtender.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace {

// Constant-initialised, so it exists before any other code of the program runs.
constinit DEFAULTFILESYSEXTENDER defaultExtender;

constexpr const char kVirtualRoot[] = "\\\\.";
constexpr std::uint32_t kPathBuffer = 300;

// Matches the whole text only, so "\\.\C:" is not the root but a drive, which IsMine rewrites.
bool IsVirtualRoot(const char* path) {
    return path && !std::strcmp(path, kVirtualRoot);
}

// Only the first two characters count: "c:" and "C:\dir" pass, "1:" and "\\host\share" do not. The
// checks run left to right, so an empty text is never read past its terminator.
bool IsDrivePath(const char* path) {
    if (!path || !path[0] || path[1] != ':')
        return false;
    int upper = std::toupper(static_cast<unsigned char>(path[0]));
    return upper >= 'A' && upper <= 'Z';
}

// A fixed time for the virtual root and its drives, which have no file time of their own here.
FILETIME Dos1980() {
    return osMakeFileTime(1980, 1, 1, 0, 0, 0, 0);
}

// Cuts the text to fit and always terminates it: "C:" fits in 3 bytes, while a length of 2 leaves
// "C". The caller is not told about the cut.
void CutCopy(char* out, std::uint32_t length, const char* text) {
    if (!out || length == 0)
        return;
    size_t n = std::min<size_t>(std::strlen(text), length - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Takes ownership of the host file: either the new handle closes it later, or it is closed here
// when memory runs out. A failed open passes through as null.
FILEHANDLE* Wrap(HOSTFILE file) {
    if (!file)
        return nullptr;
    FILEHANDLE* handle = new (std::nothrow) DEFAULTFILEHANDLE(file);
    if (!handle)
        osClose(file);
    return handle;
}

} // namespace

DEFAULTFILESYSEXTENDER& fsxDefault() {
    return defaultExtender;
}
FILESYSEXTENDER* fsxDefaultExtender() {
    return &defaultExtender;
}

// ---- DEFAULTFILESYSEXTENDER ----

bool DEFAULTFILESYSEXTENDER::IsMine(char* path, std::uint32_t length) {
    if (!path)
        return true;
    // \\.\X: and what follows it name the drive X itself.
    if (path[0] == '\\' && path[1] == '\\' && path[2] == '.' && path[3] == '\\' &&
        std::isalpha(static_cast<unsigned char>(path[4])) && path[5] == ':') {
        // A bare drive gains a root backslash: "\\.\C:" becomes "C:\". Without it the text would
        // mean the current directory of the drive, not its root.
        if (path[6] == 0) {
            if (length >= 4) {
                path[0] = path[4];
                path[1] = ':';
                path[2] = '\\';
                path[3] = 0;
            }
        } else {
            // Drops the four-character prefix, so "\\.\C:\a" becomes "C:\a". Source and target
            // overlap, hence memmove; the extra byte carries the terminator.
            std::memmove(path, path + 4, std::strlen(path + 4) + 1);
        }
    } else if (!std::strcmp(path, "\\\\")) {
        path[0] = 0;
    }
    // Claims every path, which is why fsxFindExtender ignores this answer and calls the method
    // only for the rewriting above.
    return true;
}

void* DEFAULTFILESYSEXTENDER::QueryInterface(const char*, const char*) {
    return nullptr;
}

FILEHANDLE* DEFAULTFILESYSEXTENDER::OpenReadWrite(const char* path) {
    return Wrap(osOpenReadWrite(path));
}

FILEHANDLE* DEFAULTFILESYSEXTENDER::OpenReadOnly(const char* path) {
    return Wrap(osOpenReadOnly(path));
}

FILEHANDLE* DEFAULTFILESYSEXTENDER::CreateNew(const char* path) {
    // Does not use Wrap, because a failure after this point must also remove the file just
    // created. It is closed before the deletion, since an open file may refuse to be deleted.
    HOSTFILE file = osCreateNew(path);
    if (!file)
        return nullptr;
    FILEHANDLE* handle = new (std::nothrow) DEFAULTFILEHANDLE(file);
    if (!handle) {
        osClose(file);
        osDelete(path);
    }
    return handle;
}

bool DEFAULTFILESYSEXTENDER::GetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                                         std::uint32_t* attributes, FILETIME* time,
                                         std::uint64_t* size) {
    // The virtual root is no host object, so its details are made up here and match those
    // VOLUMEITERATOR gives for a drive. Each output pointer may be null.
    if (!IsVirtualRoot(path))
        return osGetFileInfo(path, name, nameLength, attributes, time, size);
    CutCopy(name, nameLength, path);
    if (attributes)
        *attributes = 0x10;
    if (time)
        *time = Dos1980();
    if (size)
        *size = 0;
    return true;
}

bool DEFAULTFILESYSEXTENDER::GetAttributes(const char* path, std::uint32_t* attributes) {
    if (!IsVirtualRoot(path))
        return osGetAttributes(path, attributes);
    // Null attributes turn the call into a plain existence test, as fsxExists and
    // GetDriveCapabilities use it.
    if (attributes)
        *attributes = 0x10;
    return true;
}

bool DEFAULTFILESYSEXTENDER::SetAttributes(const char* path, std::uint32_t attributes) {
    return osSetAttributes(path, attributes);
}

bool DEFAULTFILESYSEXTENDER::Rename(const char* oldPath, const char* newPath) {
    return osRename(oldPath, newPath);
}

// The base class's answer, inherited by extenders that do not override it; fsxReplace then reports
// false to its caller.
bool FILESYSEXTENDER::Replace(const char*, const char*) {
    return false;
}

bool DEFAULTFILESYSEXTENDER::Replace(const char* source, const char* target) {
    return osReplace(source, target);
}

bool DEFAULTFILESYSEXTENDER::Delete(const char* path) {
    return osDelete(path);
}

FILEITERATOR* DEFAULTFILESYSEXTENDER::FindFirst(const char* folder, char* name,
                                                std::uint32_t nameLength, std::uint32_t* attributes,
                                                FILETIME* time, std::uint64_t* size) {
    if (IsVirtualRoot(folder)) {
        FILEITERATOR* volumes = new (std::nothrow) VOLUMEITERATOR;
        // FindFirst must return the first entry together with the iterator, so the new one is
        // advanced once here. With no drives there is nothing to return, and the iterator is
        // released again.
        if (volumes && !volumes->Next(name, nameLength, attributes, time, size)) {
            volumes->Release();
            return nullptr;
        }
        return volumes;
    }
    HOSTFIND find = osFindFirst(folder, name, nameLength, attributes, time, size);
    if (!find)
        return nullptr;
    // From here the iterator owns the search and ends it in its destructor. If the allocation
    // fails, the search is closed here and the caller sees null, although the outputs already hold
    // the first entry.
    FILEITERATOR* iterator = new (std::nothrow) DEFAULTFILEITERATOR(find);
    if (!iterator)
        osFindClose(find);
    return iterator;
}

bool DEFAULTFILESYSEXTENDER::MakeDirectory(const char* path) {
    return osMakeDirectory(path);
}

bool DEFAULTFILESYSEXTENDER::RemoveDirectory(const char* path) {
    return osRemoveDirectory(path);
}

bool DEFAULTFILESYSEXTENDER::GetFullPath(const char* path, char* buffer, std::uint32_t length) {
    if (!IsVirtualRoot(path))
        return osGetFullPath(path, buffer, length);
    CutCopy(buffer, length, path);
    // A trailing backslash can only come from a cut copy: with length 3 the buffer holds "\\",
    // which becomes "\". With length 4 or more the root arrives whole and stays as it is.
    if (buffer && length) {
        size_t n = std::strlen(buffer);
        if (n && buffer[n - 1] == '\\')
            buffer[n - 1] = 0;
    }
    return true;
}

int DEFAULTFILESYSEXTENDER::GetDriveCount() {
    // Probes all letters once, on first use. If only C and E exist, drives_ starts with C, E and
    // the count is 2; these indexes then stay stable for GetDriveName and the volume listing.
    if (driveCount_ < 0) {
        int count = 0;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            if (osDriveExists(letter))
                drives_[count++] = letter;
        driveCount_ = count;
    }
    return driveCount_;
}

void DEFAULTFILESYSEXTENDER::GetDriveName(int index, char* buffer, std::uint32_t length) {
    if (!buffer || length == 0)
        return;
    // Asking for the count also fills drives_, so a name can be requested before anyone has called
    // GetDriveCount. A bad index gives an empty text.
    if (index < 0 || index >= GetDriveCount()) {
        buffer[0] = 0;
        return;
    }
    // The name has no backslash, as in "C:", so the buffer needs 3 bytes to hold it whole.
    const char name[3] = {drives_[index], ':', 0};
    CutCopy(buffer, length, name);
}

bool DEFAULTFILESYSEXTENDER::GetVolumeLabel(const char* drive, char* buffer, std::uint32_t length) {
    // The path check must come first: it makes drive[0] readable and a letter. Network paths and
    // the virtual root fail here without a host call; the three methods below follow the same
    // pattern.
    return IsDrivePath(drive) && osGetVolumeLabel(drive[0], buffer, length);
}

bool DEFAULTFILESYSEXTENDER::SetVolumeLabel(const char* drive, const char* label) {
    return IsDrivePath(drive) && osSetVolumeLabel(drive[0], label);
}

bool DEFAULTFILESYSEXTENDER::GetDriveType(const char* drive, std::uint32_t* type) {
    return IsDrivePath(drive) && osGetDriveType(drive[0], type);
}

bool DEFAULTFILESYSEXTENDER::GetNetworkName(const char* drive, char* buffer, std::uint32_t length) {
    return IsDrivePath(drive) && osGetNetworkName(drive[0], buffer, length);
}

bool DEFAULTFILESYSEXTENDER::GetDriveCapabilities(const char* path, std::uint32_t* capabilities) {
    std::uint32_t type = 0;
    if (IsDrivePath(path)) {
        if (!osGetDriveType(path[0], &type))
            return false;
    } else {
        // A path without a drive letter has no drive type to ask for. It counts as remote if it
        // exists, and otherwise the call fails.
        if (!GetAttributes(path, nullptr))
            return false;
        type = OS_DRIVE_REMOTE;
    }
    // The full set stays for types with bit 0 clear; only the others have their medium examined,
    // which costs disk access.
    std::uint32_t caps = FSX_CAP_PRESENT | FSX_CAP_READABLE | FSX_CAP_WRITABLE;
    if (type & 1) {
        const std::string root{path[0], ':', '\\'};
        if (!osPathExists(root.c_str())) {
            // The drive exists but its root cannot be reached, as with an empty drive. The call
            // still succeeds and reports no capabilities, so callers must test the bits and not
            // just the result.
            caps = 0;
        } else if (type == OS_DRIVE_CDROM) {
            // Decided by type alone, so no test file is tried on a CD-ROM.
            caps = FSX_CAP_PRESENT | FSX_CAP_READABLE | FSX_CAP_READONLY_MEDIA;
        } else {
            caps = FSX_CAP_PRESENT | FSX_CAP_READABLE;
            // Whether the medium takes a write: create and delete a file no one else uses.
            bool writable = false;
            // Names already present are skipped, so an existing file is not touched: if
            // "A:\$@JT1.TMP" exists, "A:\$@JT2.TMP" is tried. The first free name settles the
            // matter, whether or not it can be created. With all 99 names taken, writable stays
            // false.
            for (int n = 1; n <= 99; ++n) {
                std::string probe = root + "$@JT" + std::to_string(n) + ".TMP";
                if (osPathExists(probe.c_str()))
                    continue;
                if (HOSTFILE file = osCreateNew(probe.c_str())) {
                    osClose(file);
                    osDelete(probe.c_str());
                    writable = true;
                }
                break;
            }
            // Exactly one of the two bits is set, so a probed medium is never reported as both
            // writable and protected.
            caps |= writable ? FSX_CAP_WRITABLE : FSX_CAP_WRITE_PROTECTED;
        }
    }
    if (capabilities)
        *capabilities = caps;
    return true;
}

bool DEFAULTFILESYSEXTENDER::GetFreeSpace(const char* path, std::uint64_t* total,
                                          std::uint64_t* free) {
    return osGetFreeSpace(path, total, free);
}

void DEFAULTFILESYSEXTENDER::Flush(const char*) {}

// ---- DEFAULTFILEHANDLE ----

DEFAULTFILEHANDLE::~DEFAULTFILEHANDLE() {
    // Runs on the last Release, so a handle that is never released keeps its host file open.
    osClose(file_);
}

void* DEFAULTFILEHANDLE::QueryInterface(const char*) {
    return nullptr;
}
std::uint64_t DEFAULTFILEHANDLE::GetSize() {
    return osGetSize(file_);
}
bool DEFAULTFILEHANDLE::SetSize(std::uint32_t low, std::uint32_t high) {
    return osSetSize(file_, low, high);
}
std::uint64_t DEFAULTFILEHANDLE::Tell() {
    return osTell(file_);
}
bool DEFAULTFILEHANDLE::Seek(std::uint32_t low, std::uint32_t high) {
    return osSeek(file_, low, high);
}
bool DEFAULTFILEHANDLE::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
    return osRead(file_, buffer, count, done);
}
bool DEFAULTFILEHANDLE::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
    return osWrite(file_, buffer, count, done);
}
FILETIME DEFAULTFILEHANDLE::GetTime() {
    return osGetFileTime(file_);
}
bool DEFAULTFILEHANDLE::SetTime(FILETIME time) {
    return osSetFileTime(file_, time);
}
bool DEFAULTFILEHANDLE::SetAttributes(std::uint32_t attributes) {
    return osSetHandleAttributes(file_, attributes);
}

// ---- DEFAULTFILEITERATOR and VOLUMEITERATOR ----

DEFAULTFILEITERATOR::~DEFAULTFILEITERATOR() {
    osFindClose(find_);
}

bool DEFAULTFILEITERATOR::Next(char* name, std::uint32_t nameLength, std::uint32_t* attributes,
                               FILETIME* time, std::uint64_t* size) {
    return osFindNext(find_, name, nameLength, attributes, time, size);
}

bool VOLUMEITERATOR::Next(char* name, std::uint32_t nameLength, std::uint32_t* attributes,
                          FILETIME* time, std::uint64_t* size) {
    // Count and names come from the same cached table, so the listing cannot shift between calls.
    // Once the end is reached, further calls keep returning false and leave the outputs alone.
    if (next_ >= defaultExtender.GetDriveCount())
        return false;
    defaultExtender.GetDriveName(next_++, name, nameLength);
    if (attributes)
        *attributes = 0x10;
    if (time)
        *time = Dos1980();
    if (size)
        *size = 0;
    return true;
}

// ---- The chain and the dispatchers ----

FILESYSEXTENDER* fsxFindExtender(const char** path, char* buffer, std::uint32_t length) {
    // When the path cannot be canonicalised, *path keeps the caller's text and the default
    // extender gets it as it stands, so the operation itself has to report the failure.
    if (!path || !osCanonicalizePath(*path, buffer, length))
        return &defaultExtender;
    *path = buffer;
    // Must run before the others are asked, so that they see "C:\" and not "\\.\C:". It edits the
    // buffer in place, and *path already points there, so the caller gets the rewritten form.
    defaultExtender.IsMine(buffer, length);
    // The first claim wins, so extenders registered earlier take precedence. The search starts
    // after the head, because the default extender would claim everything.
    for (FILESYSEXTENDER* e = defaultExtender.next; e; e = e->next)
        if (e->IsMine(buffer, length))
            return e;
    return &defaultExtender;
}

void fsxRegisterExtender(FILESYSEXTENDER* extender) {
    if (!extender || extender == &defaultExtender)
        return;
    // Registering an extender twice would close the chain into a loop.
    for (FILESYSEXTENDER* e = defaultExtender.next; e; e = e->next)
        if (e == extender)
            return;
    // New extenders go to the end and so cannot take paths from earlier ones. The link is cleared
    // before it is attached, since a leftover value would join foreign entries to the chain.
    FILESYSEXTENDER* last = &defaultExtender;
    while (last->next)
        last = last->next;
    extender->next = nullptr;
    last->next = extender;
}

void fsxUnregisterExtender(FILESYSEXTENDER* extender) {
    // Looks one link ahead, so the predecessor is at hand for the relinking. The head is never a
    // candidate for removal, and an extender that is not in the chain changes nothing. The cleared
    // link leaves the removed one ready to be registered again.
    for (FILESYSEXTENDER* e = &defaultExtender; e; e = e->next) {
        if (e->next == extender) {
            e->next = extender->next;
            extender->next = nullptr;
            return;
        }
    }
}

namespace {
// The owning extender and the canonical path, in a buffer of the dispatcher's own.
struct Dispatch {
    // The order of these members matters: path is initialised before extender, whose initialiser
    // passes &path to fsxFindExtender and so redirects it to buffer. With extender first, path
    // would be read before it is set and then overwritten with the raw text.
    char buffer[kPathBuffer];
    const char* path;
    FILESYSEXTENDER* extender;
    // Afterwards path usually points into this same object, so a copy would still refer to the
    // original's buffer. Dispatchers keep it as a local variable and do not pass it on.
    explicit Dispatch(const char* p)
        : path(p), extender(fsxFindExtender(&path, buffer, kPathBuffer)) {}
};
} // namespace

FILEHANDLE* fsxOpenReadWrite(const char* path) {
    Dispatch d(path);
    // The canonical path dies with d when this returns, so an extender that needs it for the life
    // of the handle must copy it. This holds for all dispatchers.
    return d.extender->OpenReadWrite(d.path);
}

FILEHANDLE* fsxOpenReadOnly(const char* path) {
    Dispatch d(path);
    return d.extender->OpenReadOnly(d.path);
}

FILEHANDLE* fsxCreateNew(const char* path) {
    Dispatch d(path);
    return d.extender->CreateNew(d.path);
}

bool fsxGetAttributes(const char* path, std::uint32_t* attributes) {
    Dispatch d(path);
    return d.extender->GetAttributes(d.path, attributes);
}

bool fsxSetAttributes(const char* path, std::uint32_t attributes) {
    Dispatch d(path);
    return d.extender->SetAttributes(d.path, attributes);
}

bool fsxExists(const char* path) {
    // Files and folders both count, as does the virtual root; false can also mean that the
    // attributes could not be read.
    return fsxGetAttributes(path, nullptr);
}

bool fsxDelete(const char* path) {
    Dispatch d(path);
    return d.extender->Delete(d.path);
}

bool fsxRename(const char* oldPath, const char* newPath) {
    // Two Dispatch objects give each path its own buffer, so resolving the second does not
    // overwrite the first.
    Dispatch from(oldPath), to(newPath);
    // A file cannot move between extenders.
    return from.extender == to.extender && from.extender->Rename(from.path, to.path);
}

bool fsxReplace(const char* source, const char* target) {
    Dispatch from(source), to(target);
    // False covers both different owners and an extender that cannot replace; callers cannot tell
    // these apart.
    return from.extender == to.extender && from.extender->Replace(from.path, to.path);
}

bool fsxGetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                    std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) {
    Dispatch d(path);
    return d.extender->GetFileInfo(d.path, name, nameLength, attributes, time, size);
}

FILEITERATOR* fsxFindFirst(const char* folder, char* name, std::uint32_t nameLength,
                           std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) {
    Dispatch d(folder);
    // A non-null result means the outputs already hold the first entry, so callers use them before
    // calling Next. The caller owns the iterator and ends the listing with Release.
    return d.extender->FindFirst(d.path, name, nameLength, attributes, time, size);
}

bool fsxMakeDirectory(const char* path) {
    Dispatch d(path);
    return d.extender->MakeDirectory(d.path);
}

bool fsxRemoveDirectory(const char* path) {
    Dispatch d(path);
    return d.extender->RemoveDirectory(d.path);
}

bool fsxGetFullPath(const char* path, char* buffer, std::uint32_t length) {
    Dispatch d(path);
    return d.extender->GetFullPath(d.path, buffer, length);
}

void* fsxQueryInterface(const char* path, const char* name) {
    Dispatch d(path);
    return d.extender->QueryInterface(d.path, name);
}

int fsxGetDriveCount() {
    int count = 0;
    // Summed anew on each call, so registering or removing an extender changes the total and can
    // shift the indexes of later drives.
    for (FILESYSEXTENDER* e = &defaultExtender; e; e = e->next)
        count += e->GetDriveCount();
    return count;
}

// Drive n over the whole chain: the default extender's drives first, then each extender's.
bool fsxGetDriveName(int index, char* buffer, std::uint32_t length) {
    if (index < 0)
        return false;
    // The index is made relative to each extender in turn. With 3 default drives and 2 in the next
    // extender, index 4 becomes 1 and names that extender's second drive; index 5 runs off the end
    // and gives false.
    for (FILESYSEXTENDER* e = &defaultExtender; e; e = e->next) {
        int count = e->GetDriveCount();
        if (index < count) {
            e->GetDriveName(index, buffer, length);
            return true;
        }
        index -= count;
    }
    return false;
}

bool fsxGetDriveType(const char* path, std::uint32_t* type) {
    Dispatch d(path);
    // The default extender reads only the letter and colon of the canonical path, so a path deeper
    // in the drive serves as well as its root. The same goes for the network name and volume label
    // calls.
    return d.extender->GetDriveType(d.path, type);
}

bool fsxGetDriveCapabilities(const char* path, std::uint32_t* capabilities) {
    Dispatch d(path);
    return d.extender->GetDriveCapabilities(d.path, capabilities);
}

bool fsxGetFreeSpace(const char* path, std::uint64_t* total, std::uint64_t* free) {
    Dispatch d(path);
    return d.extender->GetFreeSpace(d.path, total, free);
}

bool fsxGetNetworkName(const char* path, char* buffer, std::uint32_t length) {
    Dispatch d(path);
    return d.extender->GetNetworkName(d.path, buffer, length);
}

bool fsxGetVolumeLabel(const char* path, char* buffer, std::uint32_t length) {
    Dispatch d(path);
    return d.extender->GetVolumeLabel(d.path, buffer, length);
}

bool fsxSetVolumeLabel(const char* path, const char* label) {
    Dispatch d(path);
    return d.extender->SetVolumeLabel(d.path, label);
}

void fsxFlush(const char* path) {
    Dispatch d(path);
    // Has an effect only if the claiming extender implements it; for host paths the default one
    // does nothing.
    d.extender->Flush(d.path);
}
