// Path lookups: a path walks the directory indexes "$I30" component by component.

#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>

namespace {

// A name missing from a directory gives 504 in FindFileW and FindEntryInDirectory, while
// ListDirectory and ResolveDirectory answer 503 for the same miss. 505 refuses the form of a path
// before any directory is opened.
constexpr std::uint32_t NTFS_PATH_NOT_FOUND = 503;
constexpr std::uint32_t NTFS_FILE_NOT_FOUND = 504;
constexpr std::uint32_t NTFS_BAD_PATH = 505;
constexpr char16_t kDirectoryIndexName[] = u"$I30";
// Paths longer than this are refused rather than walked.
constexpr std::size_t kMaxPathUnits = 32767;

// Counts units up to the terminator but gives up at kMaxPathUnits + 1, so a path of 32767 units
// returns 32767 and anything longer returns 32768. Callers test for "greater than kMaxPathUnits"
// and must not take that result as the real length.
std::size_t Units(const char16_t* text) {
    std::size_t n = 0;
    while (n <= kMaxPathUnits && text[n] != 0)
        ++n;
    return n;
}

// An open directory record with its index.
struct OPEN_DIRECTORY {
    NTFS_FILESYSTEM* volume = nullptr;
    NTFS_FRS* frs = nullptr;
    NTFS_INDEX* index = nullptr;

    // Can be called again on the same object to step down a path: the directory held so far is
    // closed first. If the index cannot be opened the record stays held, and the next Close or the
    // destructor releases it.
    std::uint32_t Open(NTFS_FILESYSTEM* on, std::uint32_t number) {
        Close();
        volume = on;
        if (const std::uint32_t r = volume->OpenFrs(number, kFrsOpenReadInUse, &frs))
            return r;
        return frs->OpenIndex(0, 4, kDirectoryIndexName, &index);
    }
    // The index goes before the record that owns it, and the first error is the one returned.
    // Clearing both pointers makes a second Close do nothing, so an explicit Close followed by the
    // destructor is fine.
    std::uint32_t Close() {
        std::uint32_t first = 0;
        if (frs != nullptr) {
            first = frs->CloseIndex(index);
            const std::uint32_t r = volume->CloseFrs(frs);
            if (first == 0)
                first = r;
        }
        frs = nullptr;
        index = nullptr;
        return first;
    }
    // Covers the early returns; the result is dropped here, so the success paths call Close
    // themselves to report a failed close.
    ~OPEN_DIRECTORY() { Close(); }
};

// The first `bytes` bytes of a record's standard information, which must be resident.
std::uint32_t ReadStandardInformation(NTFS_FRS* frs, std::uint8_t* out, std::uint32_t bytes) {
    std::uint32_t r = 0;
    NTFS_ATTR* info = frs->OpenAttr(kAttrEither, kNtfsStandardInformation, 0, nullptr,
                                    kNtfsAnyInstance, false, &r);
    if (info == nullptr)
        return r != 0 ? r : NTFS_NOT_FOUND;
    std::uint32_t length = 0;
    // The value belongs to the open attribute, so it is copied out before CloseAttr. `out` is left
    // untouched unless all `bytes` bytes are there.
    const std::uint8_t* value = info->GetValue(&length);
    if (value == nullptr)
        r = NTFS_MUST_BE_RESIDENT;
    else if (length < bytes)
        r = NTFS_BAD_ATTRIBUTE_RECORD;
    else
        std::memcpy(out, value, bytes);
    const std::uint32_t closed = frs->CloseAttr(info);
    return r != 0 ? r : closed;
}

} // namespace

// Reduces a path to the form the component walk expects: no drive prefix, no leading backslash,
// none at the end. "C:\dir\file" becomes "dir\file". `copy` receives a new buffer only on success.
std::uint32_t NormalizePath(const char16_t* path, std::unique_ptr<char16_t[]>* copy) {
    if (path == nullptr || copy == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::size_t length = Units(path);
    if (length > kMaxPathUnits)
        return NTFS_BAD_PATH;
    const char16_t* start = path;
    // The last colon wins: everything up to and including it is cut off.
    for (std::size_t i = 0; i < length; ++i) {
        if (path[i] == u':')
            start = path + i + 1;
    }
    std::size_t n = length - static_cast<std::size_t>(start - path);
    static constexpr char16_t kDot[] = u".";
    // A lone backslash means the root itself. The root's index carries an entry "." that refers
    // back to the root, so looking up "." there yields the root's own record number without a
    // special case in the walk.
    if (n == 1 && start[0] == u'\\') {
        start = kDot;
    } else {
        if (n > 0 && start[0] == u'\\') {
            ++start;
            --n;
        }
        // Only the bare root may end in a backslash, so "dir\" is refused. So is "\\", which is a
        // single backslash once the leading one is gone.
        if (n > 0 && start[n - 1] == u'\\')
            return NTFS_BAD_PATH;
    }
    n = Units(start);
    copy->reset(new (std::nothrow) char16_t[n + 1]);
    if (!*copy)
        return NTFS_NO_MEMORY;
    std::memcpy(copy->get(), start, n * sizeof(char16_t));
    (*copy)[n] = 0;
    return 0;
}

// Converts the path from the current code page and hands it to FindFileW. Both outputs are set to
// 0xFFFFFFFF first, so they hold no stale number if the conversion is never reached.
std::uint32_t NTFS_FILESYSTEM::FindFile(const char* path, std::uint32_t* frs, std::uint32_t* parent,
                                        std::uint32_t start) {
    if (frs != nullptr)
        *frs = 0xFFFFFFFFu;
    if (parent != nullptr)
        *parent = 0xFFFFFFFFu;
    if (path == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::size_t length = std::strlen(path);
    if (length > kMaxPathUnits)
        return NTFS_BAD_PATH;
    // One unit per byte is always enough: a double-byte character never gives two units.
    const std::size_t bytes = (length + 1) * sizeof(char16_t);
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[length + 1]);
    if (!wide)
        return NTFS_NO_MEMORY;
    cpConvertString(CP_KIND_UCS2, wide.get(), cpGetCurrentKind(), path, bytes);
    return FindFileW(wide.get(), frs, parent, start);
}

// Walks the path from directory `start`. For "a\b" it finds "a" in `start`, opens that record as a
// directory, then finds "b" in it: `frs` gets the number of "b" and `parent` that of "a". The last
// component is not opened, so it may be a file or a directory. Either output may be null.
std::uint32_t NTFS_FILESYSTEM::FindFileW(const char16_t* path, std::uint32_t* frs,
                                         std::uint32_t* parent, std::uint32_t start) {
    if (frs != nullptr)
        *frs = 0xFFFFFFFFu;
    if (parent != nullptr)
        *parent = 0xFFFFFFFFu;
    if (path == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::unique_ptr<char16_t[]> normal;
    if (const std::uint32_t r = NormalizePath(path, &normal))
        return r;
    OPEN_DIRECTORY directory;
    if (const std::uint32_t r = directory.Open(this, start))
        return r;
    if (parent != nullptr)
        *parent = start;
    const char16_t* at = normal.get();
    // Room for a name of 255 units, the longest NTFS allows, and its terminator.
    char16_t component[256];
    for (;;) {
        const char16_t* rest = nullptr;
        const std::uint32_t split = SplitFirstComponent(at, u'\\', &rest, component, 256);
        if (split != 0 && split != NTFS_NO_SEPARATOR)
            return NTFS_FILE_NOT_FOUND; // empty or over-long: no entry can carry it
        std::uint8_t* entry = nullptr;
        if (const std::uint32_t r = directory.index->FindEntry(
                static_cast<std::uint32_t>(Units(component)), component, &entry))
            return r;
        if (entry == nullptr)
            return NTFS_FILE_NOT_FOUND;
        // The first eight bytes of an entry are the file reference, whose top 16 bits are a
        // sequence number. The cast keeps the low 32 bits: 0x0005000000000123 gives record 0x123.
        // It must be read before directory.Open below, which releases the memory the entry points
        // into.
        const std::uint32_t found = static_cast<std::uint32_t>(ntfsGet64(entry));
        if (split == NTFS_NO_SEPARATOR) {
            if (frs != nullptr)
                *frs = found;
            return directory.Close();
        }
        // A file met on the way has no index: the path names nothing.
        const std::uint32_t r = directory.Open(this, found);
        if (r == NTFS_NOT_FOUND)
            return NTFS_FILE_NOT_FOUND;
        if (r != 0)
            return r;
        // Updated only after the directory has opened, so when a later component is missing
        // `parent` names the last directory reached.
        if (parent != nullptr)
            *parent = found;
        at = rest;
    }
}

// Looks up one name in one directory. The name is used as given, with no splitting or normalizing.
// A null `entry` turns the call into a plain existence test.
std::uint32_t NTFS_FILESYSTEM::FindEntryInDirectory(const char16_t* name,
                                                    std::uint32_t directoryFrs, std::uint8_t* entry,
                                                    std::uint32_t entrySize) {
    if (name == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::size_t length = Units(name);
    if (length == 0 || length > 255)
        return NTFS_FILE_NOT_FOUND;
    OPEN_DIRECTORY directory;
    if (const std::uint32_t r = directory.Open(this, directoryFrs))
        return r;
    std::uint8_t* found = nullptr;
    if (const std::uint32_t r =
            directory.index->FindEntry(static_cast<std::uint32_t>(length), name, &found))
        return r;
    if (found == nullptr)
        return NTFS_FILE_NOT_FOUND;
    if (entry != nullptr) {
        // An index entry holds its own length in the 16 bits at offset 8. The whole entry is
        // copied because the original goes away with the directory; if the caller's buffer is too
        // small, nothing is copied.
        const std::uint32_t size = ntfsGet16(found + 8);
        if (size > entrySize)
            return NTFS_BAD_ARGUMENT;
        std::memcpy(entry, found, size);
    }
    return directory.Close();
}

std::uint32_t NTFS_FILESYSTEM::GetAttributes(std::uint32_t number, std::uint32_t* flags) {
    if (flags == nullptr)
        return NTFS_BAD_ARGUMENT;
    *flags = 0;
    NTFS_FRS* frs = nullptr;
    std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs);
    if (r == 0) {
        // The attribute flags are the four bytes at offset 32 of the standard information, so 36
        // bytes are enough.
        std::uint8_t info[36];
        r = ReadStandardInformation(frs, info, sizeof info);
        if (r == 0)
            *flags = ntfsGet32(info + 32);
        std::uint32_t directory = 0;
        if (r == 0)
            r = frs->IsDirectory(&directory);
        // Being a directory is a property of the record, asked for separately and merged into the
        // flags as this bit.
        if (r == 0 && directory != 0)
            *flags |= 0x10000000u;
        const std::uint32_t closed = CloseFrs(frs);
        if (r == 0)
            r = closed;
    }
    if (r != 0)
        DbgPrint("NTFS_FILESYSTEM::GetAttributes failed. jtRet == %d\n", static_cast<int>(r));
    return r;
}

// Resolves `path` from the root, checks that the record is a directory, then lets its index fill
// `list`; `flags` is the mode of NTFS_INDEX::ListEntries.
std::uint32_t NTFS_FILESYSTEM::ListDirectory(DIRLIST* list, const char* path, std::uint32_t flags) {
    if (list == nullptr || path == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::uint32_t number = 0, parent = 0;
    std::uint32_t r = FindFile(path, &number, &parent, kNtfsRootFrs);
    if (r == NTFS_FILE_NOT_FOUND)
        return NTFS_PATH_NOT_FOUND;
    if (r != 0)
        return r;
    NTFS_FRS* frs = nullptr;
    r = OpenFrs(number, kFrsOpenReadInUse, &frs);
    // An entry that leads to a record which is no usable base record counts as a path that does
    // not exist; other errors, such as failed reads, pass through unchanged.
    if (r == NTFS_NOT_FILE_RECORD || r == NTFS_RECORD_NOT_IN_USE || r == NTFS_EXTENSION_RECORD)
        return NTFS_PATH_NOT_FOUND;
    if (r != 0)
        return r;
    std::uint32_t directory = 0;
    r = frs->IsDirectory(&directory);
    if (r == 0 && directory == 0)
        r = NTFS_PATH_NOT_FOUND;
    NTFS_INDEX* index = nullptr;
    if (r == 0)
        r = frs->OpenIndex(0, 4, kDirectoryIndexName, &index);
    if (r == NTFS_NOT_FOUND)
        r = NTFS_PATH_NOT_FOUND;
    if (r == 0)
        r = index->ListEntries(flags, list);
    // Both closes run whatever happened before, index first; their errors are reported only if the
    // listing itself succeeded.
    const std::uint32_t closedIndex = frs->CloseIndex(index);
    const std::uint32_t closed = CloseFrs(frs);
    if (r == 0)
        r = closedIndex != 0 ? closedIndex : closed;
    return r;
}

// 0xFFFFFFFF stands for the default mode 4, which lists every name but DOS-only ones, together
// with the short names.
std::uint32_t NTFS_FILESYSTEM::GetDirList(DIRLIST* list, const char* path, std::uint32_t flags) {
    return ListDirectory(list, path, flags == 0xFFFFFFFFu ? 4 : flags);
}

// Walks like FindFileW but always from the root and without NormalizePath, so the path must come
// without a drive prefix or leading backslash. `frs` follows the walk entry by entry and is the
// answer only when 0 is returned.
std::uint32_t NTFS_FILESYSTEM::ResolveDirectory(const char16_t* path, std::uint32_t* frs) {
    if (path == nullptr || frs == nullptr)
        return NTFS_BAD_ARGUMENT;
    *frs = kNtfsRootFrs;
    const std::size_t length = Units(path);
    if (length == 0 || length > kMaxPathUnits || path[length - 1] == u'\\')
        return NTFS_BAD_PATH;
    // Measures the last component alone, so that an over-long one is refused as 505 before
    // anything is read. In "dir\file.txt" the length is 12 and leaf stops at 4, giving 8 units.
    std::size_t leaf = length;
    while (leaf > 0 && path[leaf - 1] != u'\\')
        --leaf;
    if (length - leaf > 255)
        return NTFS_BAD_PATH;
    OPEN_DIRECTORY directory;
    if (const std::uint32_t r = directory.Open(this, kNtfsRootFrs))
        return r;
    const char16_t* at = path;
    char16_t component[256];
    for (;;) {
        const char16_t* rest = nullptr;
        const std::uint32_t split = SplitFirstComponent(at, u'\\', &rest, component, 256);
        if (split != 0 && split != NTFS_NO_SEPARATOR)
            return NTFS_PATH_NOT_FOUND;
        std::uint8_t* entry = nullptr;
        if (const std::uint32_t r = directory.index->FindEntry(
                static_cast<std::uint32_t>(Units(component)), component, &entry))
            return r;
        if (entry == nullptr)
            return NTFS_PATH_NOT_FOUND;
        const std::uint32_t found = static_cast<std::uint32_t>(ntfsGet64(entry));
        *frs = found;
        // The last entry's record is not opened, so the number may belong to a file; IsDirectory
        // tells which.
        if (split == NTFS_NO_SEPARATOR)
            return directory.Close();
        const std::uint32_t r = directory.Open(this, found);
        if (r == NTFS_NOT_FOUND)
            return NTFS_PATH_NOT_FOUND;
        if (r != 0)
            return r;
        at = rest;
    }
}

std::uint32_t NTFS_FILESYSTEM::IsDirectory(std::uint32_t number, std::uint32_t* flag) {
    if (flag == nullptr)
        return NTFS_BAD_ARGUMENT;
    *flag = 0;
    NTFS_FRS* frs = nullptr;
    std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs);
    if (r != 0) {
        DbgPrint("NTFS_FILESYSTEM::IsDirectory failed opening FRS #%lu. jtRet == %d\n",
                 static_cast<unsigned long>(number), static_cast<int>(r));
        return r;
    }
    // An error from the query takes precedence over one from closing the record, which is closed
    // either way.
    r = frs->IsDirectory(flag);
    const std::uint32_t closed = CloseFrs(frs);
    return r != 0 ? r : closed;
}

// Only `creation` is required; the other times may be null. Nothing is stored unless the standard
// information could be read.
std::uint32_t NTFS_FILESYSTEM::GetDateTime(std::uint32_t number, std::uint64_t* creation,
                                           std::uint64_t* access, std::uint64_t* modification,
                                           std::uint64_t* change) {
    if (creation == nullptr)
        return NTFS_BAD_ARGUMENT;
    NTFS_FRS* frs = nullptr;
    std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs);
    if (r == 0) {
        // Four 64-bit times stored in the order creation, modification, change, access, which is
        // not the order of the parameters: access comes last, at offset 24.
        std::uint8_t info[32];
        r = ReadStandardInformation(frs, info, sizeof info);
        if (r == 0) {
            *creation = ntfsGet64(info);
            if (modification != nullptr)
                *modification = ntfsGet64(info + 8);
            if (change != nullptr)
                *change = ntfsGet64(info + 16);
            if (access != nullptr)
                *access = ntfsGet64(info + 24);
        }
        const std::uint32_t closed = CloseFrs(frs);
        if (r == 0)
            r = closed;
    }
    if (r != 0)
        DbgPrint("NTFS_FILESYSTEM::GetDateTime failed. jtRet == %d\n", static_cast<int>(r));
    return r;
}
