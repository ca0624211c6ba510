/*
 * Wraps the Win32 file, search, folder and volume calls as plain functions that report failure by
 * false, null or a zero value. File and volume calls go through the object that Host() returns,
 * and the two cached entry points are looked up again whenever the platform generation changes.
 * Folder searches share one pattern builder and one routine that fills the caller's outputs, and a
 * handle from osFindFirst has to be given back through osFindClose. osCanonicalizePath stands
 * apart: it works on the text alone and never asks the platform whether anything exists.
 */
#include "engine/support/HostFile.h"

#include "platform/HostFs.h"
#include "platform/Win32Error.h"

#include <cctype>
#include <cstring>
#include <string>

using platform::Host;

// Windows runs a console handler on a thread of its own, so the handler does no more than raise
// this flag. Being volatile, it is read from memory again on each pass of a polling loop.
volatile int osBreakFlag = 0;

namespace {

// A path of exactly "X:" means the current folder of that drive: "X:.".
struct BarePath {
    std::string text;
    // A null path becomes the empty string, so c_str() never yields null. The pointer is good only
    // while this object lives; a temporary BarePath inside a call lasts until that whole
    // expression ends, which is long enough for the call.
    explicit BarePath(const char* path) : text(path ? path : "") {
        if (text.size() == 2 && text[1] == ':')
            text += '.';
    }
    const char* c_str() const { return text.c_str(); }
};

platform::HANDLE H(void* handle) {
    return handle;
}

bool IsSep(char c) {
    return c == '\\' || c == '/';
}

// Cuts the name to fit and always terminates it: with length 10, at most 9 characters are copied.
// A null buffer or a length of 0 is left alone, which is how callers leave out the name.
void CopyName(char* out, std::uint32_t length, const char* name) {
    if (!out || length == 0)
        return;
    size_t n = std::min<size_t>(std::strlen(name), length - 1);
    std::memcpy(out, name, n);
    out[n] = 0;
}

// Fills only the outputs the caller asked for; each pointer may be null.
void Report(const platform::WIN32_FIND_DATAA& d, char* name, std::uint32_t nameLength,
            std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) {
    CopyName(name, nameLength, d.cFileName);
    if (attributes)
        *attributes = d.dwFileAttributes;
    if (time)
        *time = d.ftLastWriteTime;
    // The high half is widened before the shift, so sizes from 4 GB up survive: high 1 and low 0
    // give 4294967296.
    if (size)
        *size = (std::uint64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow;
}

// An entry point looked up by name once, on the first call that needs it. A new platform
// (a test's double) counts as not yet tried.
struct EntryPoint {
    const char* module;
    const char* name;
    // All bits set means not tried yet, so the first call to Available() sees a different
    // generation and does the lookup.
    std::uint64_t triedFor = ~std::uint64_t{0};
    bool available = false;

    // Keeps the answer, a negative one included, until HostFsGeneration() changes. Later calls
    // cost one comparison and no lookup.
    bool Available() {
        std::uint64_t now = platform::HostFsGeneration();
        if (triedFor != now) {
            triedFor = now;
            available = Host().HasEntryPoint(module, name);
        }
        return available;
    }
};

EntryPoint wnetGetConnection{"mpr.dll", "WNetGetConnectionA"};
EntryPoint getDiskFreeSpaceEx{"kernel32.dll", "GetDiskFreeSpaceExA"};

// The trailing backslash matters: "X:\" names the root of the drive, while a bare "X:" means its
// current folder.
std::string RootOf(char letter) {
    return std::string{letter, ':', '\\'};
}

// The search for everything in a folder: "*" for the empty path, else the path with "*" or
// "\\*" appended, all of it within a buffer of the given size.
bool SearchPattern(const std::string& folder, size_t buffer, std::string* pattern) {
    if (folder.empty()) {
        pattern->assign(1, '*');
        return true;
    }
    // The 3 leaves room for a backslash, the star and the terminator. With a buffer of 100, a
    // folder of 96 characters passes and one of 97 is refused. The buffer must be at least 3,
    // since the subtraction is unsigned.
    if (folder.size() >= buffer - 3)
        return false;
    *pattern = folder + (folder.back() == '\\' ? "*" : "\\*");
    return true;
}

} // namespace

// Copies the fixed front of the path (share, drive or root), then handles the rest component by
// component, turning separators into single backslashes and resolving dot runs in rooted paths.
// "c:/a//b/../d" becomes "C:\a\d". On false the buffer may hold an unfinished text without a
// terminator, so it must not be used.
bool osCanonicalizePath(const char* source, char* out, std::uint32_t outLength) {
    if (!out || !source)
        return false;
    const size_t length = std::strlen(source);
    // The result is never longer than the source, so this one check also guarantees room for the
    // terminator.
    if (length >= outLength)
        return false;
    size_t o = 0;      // output length
    size_t prefix = 0; // the part dot runs never remove
    bool rooted = true;
    size_t i = 0;
    auto put = [&](char c) {
        if (o + 1 < outLength)
            out[o++] = c;
    };

    // A network path needs both a server and a share. Together they form the prefix, so no dot run
    // can climb out of the share.
    if (length >= 2 && IsSep(source[0]) && IsSep(source[1])) {
        // The ANSI code page is single-byte, so no trail byte can pass for a separator.
        const char* text = source;
        auto find = [&](size_t from, char c) -> size_t {
            for (size_t k = from; k < length; ++k)
                if (text[k] == c)
                    return k;
            return std::string::npos;
        };
        size_t server = find(2, '\\');
        if (server == std::string::npos)
            server = find(2, '/');
        if (server == std::string::npos || server == 2)
            return false;
        size_t share = find(server + 1, '\\');
        if (share == std::string::npos)
            share = find(server + 1, '/');
        // A path may end with the share name itself; the share then runs to the end of the text
        // and no backslash is added after it.
        if (share == std::string::npos)
            share = length;
        if (share == server + 1)
            return false;
        for (size_t k = 0; k < share; ++k)
            put(source[k] == '/' ? '\\' : source[k]);
        if (share < length)
            put('\\');
        i = share;
        prefix = o;
    } else if (length >= 2 && source[1] == ':' &&
               std::toupper(static_cast<unsigned char>(source[0])) >= 'A' &&
               std::toupper(static_cast<unsigned char>(source[0])) <= 'Z') {
        put(static_cast<char>(std::toupper(static_cast<unsigned char>(source[0]))));
        put(':');
        i = 2;
        // "C:\x" is rooted and has a prefix of 3 characters. "C:x" depends on the drive's current
        // folder, so it is not rooted, its prefix is 2, and its dot names are kept.
        if (i < length && IsSep(source[i])) {
            put('\\');
        } else {
            rooted = false;
        }
        prefix = o;
    } else if (source[0] == '\\') {
        // The root of the current drive: the single backslash is the whole prefix and cannot be
        // removed by dots.
        put('\\');
        prefix = 1;
    } else {
        rooted = false;
    }

    while (i < length && IsSep(source[i]))
        ++i;
    while (i < length) {
        size_t end = i;
        while (end < length && !IsSep(source[end]))
            ++end;
        // Dot runs are resolved only when the path is rooted. In a relative path they are copied
        // as they stand, because the folder they start from is not known here. A lone "." adds
        // nothing, as the loop below starts at the second dot.
        if (rooted && source[i] == '.') {
            for (size_t k = i + 1; k < end; ++k) {
                if (source[k] != '.')
                    return false; // a name such as .profile in a rooted path
                // Each further dot steps back one component, never into the prefix.
                size_t cut = o;
                // Finds the start of the last component, then drops it with the backslash before
                // it. From "C:\a\b" the cut stops at 5 and the output shrinks to 4, "C:\a"; from
                // "C:\a" it reaches the prefix and leaves "C:\". "..." goes back two components.
                while (cut > prefix && out[cut - 1] != '\\')
                    --cut;
                o = cut > prefix ? cut - 1 : prefix;
            }
        } else {
            // The separator goes before each component except the first, as the prefix already
            // ends where a name may follow. A trailing separator in the source therefore
            // disappears, except the one that belongs to the root.
            if (o != prefix)
                put('\\');
            for (size_t k = i; k < end; ++k)
                put(source[k]);
        }
        i = end;
        while (i < length && IsSep(source[i]))
            ++i;
    }
    out[o] = 0;
    return true;
}

// Others may read the file meanwhile but not open it for writing, so a second osOpenReadWrite on
// the same file fails while this handle is open. The file must exist.
HOSTFILE osOpenReadWrite(const char* path) {
    return Host().CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ, platform::OPEN_EXISTING);
}

// Write sharing is allowed here because otherwise the open would fail while someone holds the file
// through osOpenReadWrite.
HOSTFILE osOpenReadOnly(const char* path) {
    return Host().CreateFile(path, platform::GENERIC_READ,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                             platform::OPEN_EXISTING);
}

// Fails when the file already exists, so an existing file is never overwritten by this call.
HOSTFILE osCreateNew(const char* path) {
    return Host().CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ, platform::CREATE_NEW);
}

bool osClose(HOSTFILE file) {
    return file && Host().CloseHandle(H(file));
}

// A move by 0 from the current place reports the position without changing it. A failure also
// gives 0, which cannot be told from the start of the file.
std::uint64_t osTell(HOSTFILE file) {
    std::uint64_t position = 0;
    if (!file || !Host().SetFilePointer(H(file), 0, platform::FILE_CURRENT, &position))
        return 0;
    return position;
}

bool osSeek(HOSTFILE file, std::uint32_t low, std::uint32_t high, std::uint32_t* error) {
    std::uint64_t target = (std::uint64_t{high} << 32) | low;
    std::uint64_t position = 0;
    if (file && Host().SetFilePointer(H(file), static_cast<std::int64_t>(target),
                                      platform::FILE_BEGIN, &position))
        return true;
    if (error) {
        // The last error is meaningful only after a platform call, so a null handle gets its own
        // code. A last error of 0 is replaced, so that *error is never 0 after a failure.
        std::uint32_t e = file ? platform::GetLastError() : platform::ERROR_INVALID_HANDLE;
        *error = e ? e : platform::ERROR_GEN_FAILURE;
    }
    return false;
}

// Returns 0 for an empty file and for a failure alike.
std::uint64_t osGetSize(HOSTFILE file) {
    std::uint64_t size = 0;
    if (!file || !Host().GetFileSize(H(file), &size))
        return 0;
    return size;
}

// The end is set at the current position, so the seek has to come first. It also leaves the
// position at the new end of the file.
bool osSetSize(HOSTFILE file, std::uint32_t low, std::uint32_t high) {
    return osSeek(file, low, high) && Host().SetEndOfFile(H(file));
}

namespace {
// A short transfer at the end of the file or of the disk is still a success; the caller
// compares the count with what it asked for.
bool ShortCountError(std::uint32_t e) {
    return e == platform::ERROR_HANDLE_EOF || e == platform::ERROR_HANDLE_DISK_FULL ||
           e == platform::ERROR_DISK_FULL;
}
} // namespace

bool osRead(HOSTFILE file, void* buffer, std::uint32_t count, std::uint32_t* done) {
    std::uint32_t got = 0;
    // A count of 0 succeeds without touching the platform, even with a null handle. Otherwise the
    // last error is looked at only when the call has failed, since a successful call need not
    // reset it.
    bool ok = count == 0 || (file && (Host().ReadFile(H(file), buffer, count, &got) ||
                                      ShortCountError(platform::GetLastError())));
    if (done)
        *done = got;
    return ok;
}

bool osWrite(HOSTFILE file, const void* buffer, std::uint32_t count, std::uint32_t* done) {
    std::uint32_t put = 0;
    // A full disk counts as success too, so a caller must compare *done with count to know that
    // everything was written.
    bool ok = count == 0 || (file && (Host().WriteFile(H(file), buffer, count, &put) ||
                                      ShortCountError(platform::GetLastError())));
    if (done)
        *done = put;
    return ok;
}

// The zero time stands for failure, as it does in osMakeFileTime.
FILETIME osGetFileTime(HOSTFILE file) {
    FILETIME t{};
    if (!file || !Host().GetFileTime(H(file), &t))
        return FILETIME{};
    return t;
}

bool osSetFileTime(HOSTFILE file, FILETIME time) {
    return file && Host().SetFileTime(H(file), time);
}

bool osSetHandleAttributes(HOSTFILE file, std::uint32_t attributes) {
    return file && Host().SetFileAttributesByHandle(H(file), attributes);
}

// Asks for the attributes directly first, and tries a search only when that fails. A null
// attributes pointer turns the call into a plain existence test, which is how osPathExists uses
// it.
bool osGetAttributes(const char* path, std::uint32_t* attributes) {
    if (!path)
        return false;
    BarePath p(path);
    std::uint32_t a = Host().GetFileAttributes(p.c_str());
    if (a != platform::INVALID_FILE_ATTRIBUTES) {
        if (attributes)
            *attributes = a;
        return true;
    }
    // A folder that only a search can see (a drive root on some systems).
    std::string pattern;
    if (!SearchPattern(p.text, 100, &pattern))
        return false;
    platform::WIN32_FIND_DATAA data;
    platform::HANDLE find = Host().FindFirstFile(pattern.c_str(), &data);
    // A search that opens proves that the folder is there, and so does one that ends with no more
    // files: the folder is merely empty. Any other error means that nothing was found.
    if (find)
        Host().FindClose(find);
    else if (platform::GetLastError() != platform::ERROR_NO_MORE_FILES)
        return false;
    if (attributes)
        *attributes = platform::FILE_ATTRIBUTE_DIRECTORY;
    return true;
}

bool osSetAttributes(const char* path, std::uint32_t attributes) {
    return Host().SetFileAttributes(BarePath(path).c_str(), attributes);
}

bool osPathExists(const char* path) {
    return osGetAttributes(path, nullptr);
}

bool osGetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                   std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) {
    // Takes the details from the directory entry, which gives name, time and size in one call
    // without opening the file.
    BarePath p(path);
    platform::WIN32_FIND_DATAA data;
    if (platform::HANDLE find = Host().FindFirstFile(p.c_str(), &data)) {
        Host().FindClose(find);
        Report(data, name, nameLength, attributes, time, size);
        return true;
    }
    // A drive root has no directory entry of its own, so the search on it fails although it
    // exists. It is then reported under the name "\", with zero time and size.
    std::uint32_t a = 0;
    if (!osGetAttributes(path, &a))
        return false;
    CopyName(name, nameLength, nameLength >= 2 ? "\\" : "");
    if (attributes)
        *attributes = a;
    if (time)
        *time = FILETIME{};
    if (size)
        *size = 0;
    return true;
}

bool osRename(const char* oldPath, const char* newPath) {
    return Host().MoveFile(oldPath, newPath);
}

bool osReplace(const char* source, const char* target) {
    return Host().ReplaceFile(source, target);
}

bool osDelete(const char* path) {
    return Host().DeleteFile(path);
}

// Starts a listing and reports its first real entry. Null means that the search failed or that the
// folder holds nothing besides "." and ".."; in both cases there is nothing to close.
HOSTFIND osFindFirst(const char* folder, char* name, std::uint32_t nameLength,
                     std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) {
    if (!folder)
        return nullptr;
    BarePath p(folder);
    std::string pattern;
    if (!SearchPattern(p.text, 300, &pattern))
        return nullptr;
    char internal[10];
    if (!name || nameLength == 0) {
        name = internal;
        nameLength = sizeof internal;
    }
    platform::WIN32_FIND_DATAA data;
    platform::HANDLE find = Host().FindFirstFile(pattern.c_str(), &data);
    if (!find)
        return nullptr;
    // The folder's own "." and ".." lead the listing and are not reported. Other names that
    // begin with '.' are ordinary entries here.
    while (!std::strcmp(data.cFileName, ".") || !std::strcmp(data.cFileName, "..")) {
        // Running out here means an empty folder, and the handle must be closed because the caller
        // never gets to see it.
        if (!Host().FindNextFile(find, &data)) {
            Host().FindClose(find);
            return nullptr;
        }
    }
    Report(data, name, nameLength, attributes, time, size);
    return find;
}

// Does not filter names itself; it relies on osFindFirst having moved past "." and "..". False
// covers both the end of the listing and an error, and the handle stays open either way.
bool osFindNext(HOSTFIND find, char* name, std::uint32_t nameLength, std::uint32_t* attributes,
                FILETIME* time, std::uint64_t* size) {
    platform::WIN32_FIND_DATAA data;
    if (!find || !Host().FindNextFile(H(find), &data))
        return false;
    Report(data, name, nameLength, attributes, time, size);
    return true;
}

bool osFindClose(HOSTFIND find) {
    return find && Host().FindClose(H(find));
}

// A date that the conversion refuses comes back as the zero time.
FILETIME osMakeFileTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second, unsigned millisecond) {
    FILETIME t{};
    if (!platform::SystemTimeToFileTime(year, month, day, hour, minute, second, millisecond, &t))
        return FILETIME{};
    return t;
}

bool osMakeDirectory(const char* path) {
    return Host().CreateDirectory(BarePath(path).c_str());
}

bool osRemoveDirectory(const char* path) {
    return Host().RemoveDirectory(BarePath(path).c_str());
}

bool osGetFullPath(const char* path, char* buffer, std::uint32_t length) {
    if (!buffer || length == 0)
        return false;
    // On success the call returns the length without the terminator, otherwise the size needed
    // with it. For a path of 10 characters and a buffer of 10 it returns 11, which the check below
    // turns into false.
    std::uint32_t n = Host().GetFullPathName(BarePath(path).c_str(), length, buffer);
    buffer[length - 1] = 0;
    // A full path that does not fit comes back as the size it needs: nothing was written.
    return n != 0 && n < length;
}

bool osDriveExists(char letter) {
    return Host().GetDriveType(RootOf(letter).c_str()) != platform::DRIVE_NO_ROOT_DIR;
}

bool osGetVolumeLabel(char letter, char* buffer, std::uint32_t length) {
    return Host().GetVolumeInformation(RootOf(letter).c_str(), buffer, length);
}

bool osSetVolumeLabel(char letter, const char* label) {
    return Host().SetVolumeLabel(RootOf(letter).c_str(), label ? label : "");
}

// Needs an entry point that may be absent, so its availability is checked before the call. The
// device name is "X:" without the backslash that the volume calls take.
bool osGetNetworkName(char letter, char* buffer, std::uint32_t length) {
    if (!wnetGetConnection.Available())
        return false;
    const char local[3] = {letter, ':', 0};
    // The call may write the size it needs back through this pointer, so it works on a local copy.
    std::uint32_t size = length;
    return Host().WNetGetConnection(local, buffer, &size) == platform::ERROR_SUCCESS;
}

bool osGetFreeSpace(const char* root, std::uint64_t* total, std::uint64_t* free) {
    if (!root)
        return false;
    // A path on a drive is cut to its root, "c:\data" to "c:\"; other paths, such as a network
    // share, go through unchanged.
    std::string r = root;
    if (r.size() >= 2 && r[1] == ':' && std::isalpha(static_cast<unsigned char>(r[0])))
        r = RootOf(r[0]);
    std::uint64_t t = 0, f = 0;
    if (getDiskFreeSpaceEx.Available()) {
        // The space available to the current user may be lower under a quota. It is fetched
        // because the call delivers it, but *free receives the free space of the whole volume.
        std::uint64_t available = 0;
        if (!Host().GetDiskFreeSpaceEx(r.c_str(), &available, &t, &f))
            return false;
    } else {
        std::uint32_t spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
        if (!Host().GetDiskFreeSpace(r.c_str(), &spc, &bps, &freeClusters, &totalClusters))
            return false;
        // Widened to 64 bits before multiplying: 64 sectors of 512 bytes make 32768 bytes a
        // cluster, and 2000000 such clusters are 65536000000 bytes, too many for 32 bits.
        std::uint64_t cluster = std::uint64_t{spc} * bps;
        t = cluster * totalClusters;
        f = cluster * freeClusters;
    }
    if (total)
        *total = t;
    if (free)
        *free = f;
    return true;
}

bool osGetDriveType(char letter, std::uint32_t* type) {
    std::uint32_t t = Host().GetDriveType(RootOf(letter).c_str());
    std::uint32_t code;
    switch (t) {
    case platform::DRIVE_NO_ROOT_DIR:
        return false;
    case platform::DRIVE_REMOVABLE: {
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        // Windows reports floppy drives as removable, so the letter decides: A to C count as
        // floppy, later letters as other removable media.
        code = upper >= 'A' && upper <= 'C' ? OS_DRIVE_FLOPPY : OS_DRIVE_REMOVABLE;
        break;
    }
    case platform::DRIVE_REMOTE:
        code = OS_DRIVE_REMOTE;
        break;
    case platform::DRIVE_CDROM:
        code = OS_DRIVE_CDROM;
        break;
    // Every remaining type, an unknown one included, is treated as a fixed drive.
    default:
        code = OS_DRIVE_FIXED;
        break;
    }
    if (type)
        *type = code;
    return true;
}

void osFlushDrive(char) {}

bool osConsoleBreakHandler(std::uint32_t event) {
    // False passes other events, such as closing the console, on to the next handler. True for a
    // break keeps the default handler from ending the process.
    if (event != platform::CTRL_C_EVENT && event != platform::CTRL_BREAK_EVENT)
        return false;
    osBreakFlag = 1;
    return true;
}
