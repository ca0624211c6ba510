/*
 * Carries out engine file calls through the host layer's Win32-style functions and turns their
 * errors into engine results. Deleting, renaming and attribute calls work on resolvedPath_ without
 * an open file, while reading, writing, seeking and sizing need Open to have stored handle_ first.
 * Attributes the file must end up with, whether cleared to open it or set while it is open, wait
 * in heldAttributes_ until it is closed. A directory search keeps its own handle, find_, apart
 * from the file's. Each step that translates an error takes GetLastError before another host call
 * can replace it.
 */
#include "engine/files/win32/Win32File.h"

#include "engine/support/DbgPrint.h"
#include "platform/Win32Error.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

using namespace platform;

// Win32 error numbers that TranslateWin32Error matches beside the ERROR_ names.
constexpr std::uint32_t kErrorCurrentDirectory = 16;
constexpr std::uint32_t kErrorLockViolation = 33;
constexpr std::uint32_t kErrorAliasExists = 1379;
constexpr std::uint32_t kErrorOutOfMemory = 14;

// Process-wide switch that SetDateTime reads when it has to open the path itself; atomic so that
// threads may change it while others read it.
std::atomic<bool> g_backupSemantics{false};

// Copies errno first, since later library calls may change it. Zero and negative values get the
// fixed text instead of a strerror lookup.
void LogErrno() {
    int e = errno;
    const char* text = e > 0 ? std::strerror(e) : "Invalid errno value";
    DbgPrint("ERROR: errno = %i. %s\n", e, text);
}

// Widens high before the shift, because shifting a 32-bit value by 32 is undefined. For example
// low 5 and high 1 give 0x100000005.
std::uint64_t U64(std::uint32_t low, std::uint32_t high) {
    return (std::uint64_t{high} << 32) | low;
}

// Compares whole names, so an entry such as ".config" is not taken for a dot entry.
bool IsDots(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

} // namespace

// Returns the previous setting, so that a caller can switch it for a while and then put it back.
bool Win32FileUseBackupSemantics(bool on) {
    return g_backupSemantics.exchange(on);
}

// The operation decides whether some errors get their own result; where it does not name one, the
// caller's otherwise value comes back. For example ERROR_DIR_NOT_EMPTY becomes JTF_DIR_NOT_EMPTY
// for RemoveDir, but stays otherwise for Rename.
std::uint32_t TranslateWin32Error(std::uint32_t error, Win32Op op, std::uint32_t otherwise) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return JTF_FILE_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return JTF_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
        return JTF_ACCESS_DENIED;
    case ERROR_SHARING_VIOLATION:
    case kErrorLockViolation:
        // A sharing or lock conflict is access denied, except for these two operations, which
        // report their own general failure.
        if (op == Win32Op::Rename || op == Win32Op::CreateDir)
            return otherwise;
        return JTF_ACCESS_DENIED;
    case kErrorCurrentDirectory:
    case ERROR_DIRECTORY:
        if (op == Win32Op::Rename || op == Win32Op::CreateDir || op == Win32Op::RemoveDir)
            return JTF_ACCESS_DENIED;
        return otherwise;
    case ERROR_NOT_ENOUGH_MEMORY:
    case kErrorOutOfMemory:
        return JTF_NO_MEMORY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case kErrorAliasExists:
        if (op == Win32Op::Open || op == Win32Op::Rename || op == Win32Op::CreateDir)
            return JTF_FILE_EXISTS;
        return otherwise;
    case ERROR_DIR_NOT_EMPTY:
        return op == Win32Op::RemoveDir ? JTF_DIR_NOT_EMPTY : otherwise;
    default:
        return otherwise;
    }
}

// Releases whatever Close and FSFindClose have not. The file handle goes first, so the attributes
// are put back on a file this object no longer has open.
WIN32_FILE::~WIN32_FILE() {
    if (handle_ != nullptr)
        Host().CloseHandle(handle_);
    if (find_ != nullptr)
        Host().FindClose(find_);
    // Attributes cleared to open the file are put back even when nobody closed it.
    if (holdAttributes_)
        Host().SetFileAttributes(resolvedPath_.c_str(), heldAttributes_);
}

// Grants the one retry in which OpenOnce may clear blocking attributes.
std::uint32_t WIN32_FILE::Open() {
    return OpenOnce(true);
}

// Maps the open flags to host access, sharing and disposition, then tries to open the file. If the
// host denies a writing mode and the file is read-only, hidden or system, it clears those
// attributes and calls itself once more with mayClearAttributes false, which bounds the recursion.
std::uint32_t WIN32_FILE::OpenOnce(bool mayClearAttributes) {
    if (flags_ & JTF_TEXT)
        return JTF_BAD_ARGUMENT;
    // The masked value must equal one of the cases exactly; flag bits outside the mask do not
    // affect the choice.
    const std::uint32_t mode = flags_ & 0x17F;
    switch (mode) {
    case JTF_READ:
        disposition_ = OPEN_EXISTING;
        access_ = GENERIC_READ;
        share_ = FILE_SHARE_READ;
        state_ = JTF_STATE_READ;
        break;
    case JTF_READ_WRITE:
    case JTF_APPEND:
    case JTF_CREATE_NEW:
    case JTF_CREATE_ANEW:
        // CREATE_NEW fails when the file exists and CREATE_ALWAYS empties an existing one.
        // Read-write and append need the file to be there already.
        disposition_ = mode == JTF_CREATE_NEW    ? CREATE_NEW
                       : mode == JTF_CREATE_ANEW ? CREATE_ALWAYS
                                                 : OPEN_EXISTING;
        access_ = GENERIC_READ | GENERIC_WRITE;
        share_ = FILE_SHARE_READ | FILE_SHARE_WRITE;
        state_ = JTF_STATE_WRITE;
        break;
    default:
        DbgPrint("Unsupported mode: 0x%lX\n", static_cast<unsigned long>(mode));
        return JTF_BAD_ARGUMENT;
    }
    state_ |= JTF_STATE_BINARY;

    handle_ = Host().CreateFile(resolvedPath_.c_str(), access_, share_, disposition_);
    // The host layer reports failure with a null handle, not with INVALID_HANDLE_VALUE as Win32
    // does.
    if (handle_ != nullptr) {
        position_ = 0;
        // Appending only moves the pointer to the end once, here. A later Seek moves it away, and
        // writes then follow the new position.
        if (mode == JTF_APPEND)
            return Seek(0, 0, JTF_SEEK_END);
        return JTF_OK;
    }
    // state_ was filled in before the attempt, so a failed open has to take it back.
    state_ = 0;
    const std::uint32_t error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
        error == kErrorLockViolation) {
        // Plain reading and create-new never touch attributes; they report the denial as it is.
        // The retry also stops here.
        if (!mayClearAttributes ||
            !(mode == JTF_READ_WRITE || mode == JTF_APPEND || mode == JTF_CREATE_ANEW))
            return JTF_ACCESS_DENIED;
        const std::uint32_t found = Host().GetFileAttributes(resolvedPath_.c_str());
        constexpr std::uint32_t kBlocking = JTF_ATTR_READONLY | JTF_ATTR_HIDDEN | JTF_ATTR_SYSTEM;
        // The invalid value has every bit set and would pass the kBlocking test, so it is checked
        // first.
        if (found == INVALID_FILE_ATTRIBUTES || !(found & kBlocking))
            return JTF_ACCESS_DENIED;
        // Leaves the other kept attributes alone. A file that was only read-only gives 0 here, and
        // FILE_ATTRIBUTE_NORMAL is passed instead, the Win32 value for a file with no other
        // attributes.
        const std::uint32_t cleared = (found & JTF_ATTR_KEPT) & ~kBlocking;
        if (!Host().SetFileAttributes(resolvedPath_.c_str(),
                                      cleared ? cleared : FILE_ATTRIBUTE_NORMAL))
            return JTF_ACCESS_DENIED;
        // Recorded before the retry, so that once the file is open, Close or the destructor
        // restores the attributes found here.
        holdAttributes_ = true;
        heldAttributes_ = found & JTF_ATTR_KEPT;
        std::uint32_t rc = OpenOnce(false);
        if (rc != JTF_OK) {
            // The file did not open after all: it gets its attributes back at once.
            Host().SetFileAttributes(resolvedPath_.c_str(), heldAttributes_);
            holdAttributes_ = false;
        }
        return rc;
    }
    // The creating modes and the opening modes differ only in this fallback; errors that
    // TranslateWin32Error names take precedence.
    std::uint32_t otherwise =
        (mode == JTF_CREATE_NEW || mode == JTF_CREATE_ANEW) ? JTF_CANNOT_CREATE : JTF_CANNOT_OPEN;
    return TranslateWin32Error(error, Win32Op::Open, otherwise);
}

// Closing a file that is not open succeeds and does nothing. Otherwise the object counts as closed
// afterwards even if the host reports a failure, and any held attributes are then applied.
std::uint32_t WIN32_FILE::Close(std::uint32_t /*closeFlags*/, std::uint8_t** /*outBuffer*/) {
    if (handle_ == nullptr)
        return JTF_OK;
    std::uint32_t rc = Host().CloseHandle(handle_) ? JTF_OK : JTF_CANNOT_CLOSE;
    // Must come before SetAttributes below, which would only hold the attributes again while
    // handle_ is set.
    handle_ = nullptr;
    state_ = 0;
    if (holdAttributes_) {
        holdAttributes_ = false;
        std::uint32_t attrRc = SetAttributes(heldAttributes_);
        // A close failure takes precedence over an attribute failure.
        if (rc == JTF_OK)
            rc = attrRc;
    }
    return rc;
}

// Refuses directories, which go through RemoveDir. GetAttributes also supplies the value to put
// back if the deletion fails.
std::uint32_t WIN32_FILE::Delete() {
    std::uint32_t attributes = 0;
    std::uint32_t rc = GetAttributes(&attributes);
    if (rc != JTF_OK)
        return rc;
    if (attributes & JTF_ATTR_DIRECTORY)
        return JTF_NOT_FILE;
    // Win32 does not delete a read-only file, so the attributes are reset first. The result is not
    // checked, because DeleteFile reports what matters.
    Host().SetFileAttributes(resolvedPath_.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (Host().DeleteFile(resolvedPath_.c_str()))
        return JTF_OK;
    // Saved before the attributes are restored, since that call can overwrite the last error.
    const std::uint32_t error = GetLastError();
    Host().SetFileAttributes(resolvedPath_.c_str(), attributes);
    rc = TranslateWin32Error(error, Win32Op::Generic, 2);
    DbgPrint("WIN32_FILE::Delete: jtRet = %i\n", static_cast<int>(rc));
    LogErrno();
    return rc;
}

// Reads at the host's file pointer. A short count is not an error here, unlike in Write, so the
// caller has to look at done.
std::uint32_t WIN32_FILE::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (handle_ == nullptr || buffer == nullptr || done == nullptr)
        return JTF_BAD_ARGUMENT;
    *done = 0;
    if (!Host().ReadFile(handle_, buffer, count, done)) {
        DbgPrint("WIN32_FILE::Read - Error %lu reading from file %s.\n",
                 static_cast<unsigned long>(GetLastError()), resolvedPath_.c_str());
        DbgPrint("   ulReadSize:  %lu\n   pulBytesRead:  %lu\n", static_cast<unsigned long>(count),
                 static_cast<unsigned long>(*done));
        return JTF_CANNOT_READ;
    }
    // Takes the new position from the host instead of adding the count, so position_ follows the
    // real pointer.
    return Tell(&position_);
}

// Needs a file opened in a writing mode. JTF_OK means that the whole count was written.
std::uint32_t WIN32_FILE::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (handle_ == nullptr || buffer == nullptr || done == nullptr || !(state_ & JTF_STATE_WRITE))
        return JTF_BAD_ARGUMENT;
    *done = 0;
    // A failing call can still have written something. With count 100, 40 bytes done gives
    // JTF_SHORT_WRITE, and 0 gives JTF_CANNOT_WRITE.
    if (!Host().WriteFile(handle_, buffer, count, done))
        return (*done > 0 && *done < count) ? JTF_SHORT_WRITE : JTF_CANNOT_WRITE;
    // The host may also report success for fewer bytes, which counts as a short write too.
    if (*done < count)
        return JTF_SHORT_WRITE;
    return Tell(&position_);
}

std::uint32_t WIN32_FILE::Seek(std::uint32_t low, std::uint32_t high, std::uint32_t origin) {
    if (handle_ == nullptr)
        return JTF_BAD_ARGUMENT;
    std::uint32_t method = 0;
    switch (origin) {
    case JTF_SEEK_BEGIN:
        method = FILE_BEGIN;
        break;
    case JTF_SEEK_CURRENT:
        method = FILE_CURRENT;
        break;
    case JTF_SEEK_END:
        method = FILE_END;
        break;
    default:
        return JTF_BAD_ARGUMENT;
    }
    // Only distances that fit in 32 bits are accepted; a nonzero high half is refused before the
    // pointer moves.
    if (high > 0)
        return JTF_BAD_SEEK;
    // low is widened as an unsigned value, so 0xFFFFFFFF means 4294967295 bytes forward, not one
    // byte back.
    if (!Host().SetFilePointer(handle_, static_cast<std::int64_t>(low), method, nullptr))
        return JTF_BAD_SEEK;
    return Tell(&position_);
}

// Asks the host to move by zero from the current place, which reports the pointer without changing
// it. The output is written only on success. Read, Write and Seek use this to refresh position_.
std::uint32_t WIN32_FILE::Tell(std::uint64_t* position) {
    if (handle_ == nullptr || position == nullptr)
        return JTF_BAD_ARGUMENT;
    std::uint64_t now = 0;
    if (!Host().SetFilePointer(handle_, 0, FILE_CURRENT, &now))
        return JTF_BAD_SEEK;
    *position = now;
    return JTF_OK;
}

std::uint32_t WIN32_FILE::Size(std::uint64_t* size) {
    if (handle_ == nullptr || size == nullptr)
        return JTF_BAD_ARGUMENT;
    std::uint64_t s = 0;
    if (!Host().GetFileSize(handle_, &s)) {
        DbgPrint("WIN32_FILE::Size: Failure getting the current file position (jtRet == %d)\n",
                 static_cast<int>(JTF_CANNOT_SIZE));
        return JTF_CANNOT_SIZE;
    }
    // Sizes are reported only up to 0xFFFFFFFF. A file of exactly 0x100000000 bytes gives the
    // all-ones size and its own result code, so callers must check the result before using the
    // size.
    if (s >= 0x100000000ull) {
        *size = 0xFFFFFFFFFFFFFFFFull;
        return JTF_SIZE_ABOVE_32_BITS;
    }
    *size = s;
    return JTF_OK;
}

// The host cuts or extends a file at its pointer, so this moves the pointer to the new size, sets
// the end there and moves back.
std::uint32_t WIN32_FILE::SetSize(std::uint32_t low, std::uint32_t high) {
    if (handle_ == nullptr || !(state_ & JTF_STATE_WRITE))
        return JTF_BAD_ARGUMENT;
    std::uint64_t keep = 0;
    if (!Host().SetFilePointer(handle_, 0, FILE_CURRENT, &keep))
        return JTF_CANNOT_WRITE;
    const std::uint64_t size = U64(low, high);
    // Anything above INT64_MAX would turn negative in the cast, so it is refused first.
    if (size > static_cast<std::uint64_t>(INT64_MAX) ||
        !Host().SetFilePointer(handle_, static_cast<std::int64_t>(size), FILE_BEGIN, nullptr))
        return JTF_CANNOT_WRITE;
    bool ok = Host().SetEndOfFile(handle_);
    // The old position returns even if setting the end failed. It may lie beyond the new end: at
    // position 500, a cut to 100 bytes leaves the pointer at 500.
    Host().SetFilePointer(handle_, static_cast<std::int64_t>(keep), FILE_BEGIN, nullptr);
    position_ = keep;
    return ok ? JTF_OK : JTF_CANNOT_WRITE;
}

std::uint32_t WIN32_FILE::GetAttributes(std::uint32_t* attributes) {
    if (attributes == nullptr)
        return JTF_BAD_ARGUMENT;
    // While attributes are held, the host's copy may be the cleared one. The held value is what
    // the file will have after closing, so callers see that.
    if (holdAttributes_) {
        *attributes = heldAttributes_;
        return JTF_OK;
    }
    const std::uint32_t found = Host().GetFileAttributes(resolvedPath_.c_str());
    // Tested before masking, because the masked all-ones value would look like a file with every
    // kept attribute.
    if (found == INVALID_FILE_ATTRIBUTES) {
        std::uint32_t rc =
            TranslateWin32Error(GetLastError(), Win32Op::Generic, JTF_CANNOT_GET_ATTRIBUTES);
        DbgPrint("WIN32_FILE::GetAttributes::GetFileAttributes jtRet = %i\n", static_cast<int>(rc));
        LogErrno();
        return rc;
    }
    *attributes = found & JTF_ATTR_KEPT;
    return JTF_OK;
}

// On an open file this only records the value and succeeds; a host failure then shows up in the
// result of Close.
std::uint32_t WIN32_FILE::SetAttributes(std::uint32_t attributes) {
    const std::uint32_t host = attributes & JTF_ATTR_KEPT;
    if (handle_ != nullptr) {
        holdAttributes_ = true;
        heldAttributes_ = host;
        return JTF_OK;
    }
    if (!Host().SetFileAttributes(resolvedPath_.c_str(), host ? host : FILE_ATTRIBUTE_NORMAL)) {
        std::uint32_t rc =
            TranslateWin32Error(GetLastError(), Win32Op::Generic, JTF_CANNOT_SET_ATTRIBUTES);
        DbgPrint("WIN32_FILE::GetAttributes::SetFileAttributes jtRet = %i\n", static_cast<int>(rc));
        LogErrno();
        return rc;
    }
    return JTF_OK;
}

// Uses the open handle, or opens the path just for this call. Each output may be null if the
// caller does not want that time. The change time is filled with all ones.
std::uint32_t WIN32_FILE::GetDateTime(std::uint64_t* creation, std::uint64_t* access,
                                      std::uint64_t* write, std::uint64_t* change) {
    HANDLE h = handle_;
    if (h == nullptr) {
        h = Host().CreateFile(resolvedPath_.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        if (h == nullptr) {
            std::uint32_t rc =
                TranslateWin32Error(GetLastError(), Win32Op::Generic, JTF_CANNOT_GET_TIME);
            DbgPrint("WIN32_FILE::GetDateTime::CreateFile failed.  jtRet = %i\n",
                     static_cast<int>(rc));
            LogErrno();
            return rc;
        }
    }
    FILETIME lastWrite;
    std::uint32_t rc = JTF_OK;
    if (!Host().GetFileTime(h, &lastWrite)) {
        DbgPrint("WIN32_FILE::GetDateTime::GetFileTime failed.\n");
        LogErrno();
        rc = JTF_CANNOT_GET_TIME;
    } else {
        // The host keeps one time; creation and last access take it as Windows does for 0.
        const std::uint64_t t = FileTimeToU64(lastWrite);
        if (creation != nullptr)
            *creation = t;
        if (access != nullptr)
            *access = t;
        if (write != nullptr)
            *write = t;
        if (change != nullptr)
            *change = ~std::uint64_t{0};
    }
    // h differs from handle_ only when it was opened here. CloseHandle runs before the rc test, so
    // the temporary handle is closed on failure too, and an earlier error keeps its result.
    if (h != handle_ && !Host().CloseHandle(h) && rc == JTF_OK) {
        DbgPrint("WIN32_FILE::GetDateTime::CloseHandle failed.\n");
        LogErrno();
        rc = JTF_CANNOT_GET_TIME;
    }
    return rc;
}

// Only the last write time is applied; the other three are ignored.
std::uint32_t WIN32_FILE::SetDateTime(std::uint32_t /*creationLow*/, std::uint32_t /*creationHigh*/,
                                      std::uint32_t /*accessLow*/, std::uint32_t /*accessHigh*/,
                                      std::uint32_t writeLow, std::uint32_t writeHigh,
                                      std::uint32_t /*changeLow*/, std::uint32_t /*changeHigh*/) {
    HANDLE h = handle_;
    if (h == nullptr) {
        // In Win32 a directory can be opened only with FILE_FLAG_BACKUP_SEMANTICS.
        const std::uint32_t flags =
            g_backupSemantics ? FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_ARCHIVE : 0;
        h = Host().CreateFileFlags(resolvedPath_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ, OPEN_EXISTING, flags);
        if (h == nullptr) {
            std::uint32_t rc =
                TranslateWin32Error(GetLastError(), Win32Op::Generic, JTF_CANNOT_SET_TIME);
            DbgPrint("WIN32_FILE::SetDateTime::CreateFile failed. jtRet = %i\n",
                     static_cast<int>(rc));
            LogErrno();
            return rc;
        }
    }
    std::uint32_t rc = JTF_OK;
    // All ones in both halves means leave the write time alone. The path is still opened, so one
    // that cannot be opened still gives an error.
    const bool keepWrite = writeLow == 0xFFFFFFFFu && writeHigh == 0xFFFFFFFFu;
    if (!keepWrite && !Host().SetFileTime(h, FILETIME{writeLow, writeHigh})) {
        DbgPrint("WIN32_FILE::SetDateTime::SetFileTime failed.\n");
        LogErrno();
        rc = JTF_CANNOT_SET_TIME;
    }
    if (h != handle_ && !Host().CloseHandle(h) && rc == JTF_OK) {
        DbgPrint("WIN32_FILE::SetDateTime::CloseHandle failed.\n");
        LogErrno();
        rc = JTF_CANNOT_SET_TIME;
    }
    return rc;
}

// The search serves only to check that the path exists. On success the buffer receives an empty
// string, so one byte is enough.
std::uint32_t WIN32_FILE::GetShortName(char* buffer) {
    if (buffer == nullptr)
        return JTF_BAD_ARGUMENT;
    WIN32_FIND_DATAA found;
    HANDLE f = Host().FindFirstFile(resolvedPath_.c_str(), &found);
    if (f == nullptr) {
        DbgPrint("WIN32_FILE::GetShortName: ERROR! FindFirstFile(..) failed.\n");
        return JTF_FILE_NOT_FOUND;
    }
    // The host keeps no separate 8.3 names.
    buffer[0] = 0;
    Host().FindClose(f);
    return JTF_OK;
}

// Accepts and ignores the name, so callers that set one do not fail.
std::uint32_t WIN32_FILE::SetShortName(const char* /*shortName*/) {
    return JTF_OK;
}

// newPath goes to the host as given. When the caller asks for the resulting short name, the new
// path is looked up and an empty name is returned.
std::uint32_t WIN32_FILE::Rename(const char* newPath, const char* /*newShortName*/,
                                 char* resultShortName) {
    if (newPath == nullptr)
        return JTF_BAD_ARGUMENT;
    if (!Host().MoveFile(resolvedPath_.c_str(), newPath)) {
        std::uint32_t rc = TranslateWin32Error(GetLastError(), Win32Op::Rename, 2);
        DbgPrint("WIN32_FILE::Rename: jtRet = %i\n", static_cast<int>(rc));
        LogErrno();
        return rc;
    }
    if (resultShortName != nullptr) {
        WIN32_FIND_DATAA found;
        HANDLE f = Host().FindFirstFile(newPath, &found);
        if (f == nullptr) {
            DbgPrint("WIN32_FILE::Rename: ERROR! FindFirstFile(..) failed.\n");
            return JTF_CANNOT_RENAME;
        }
        resultShortName[0] = 0;
        Host().FindClose(f);
    }
    return JTF_OK;
}

// Answers with a result code, not a truth value: JTF_OK means a directory, JTF_NOT_DIRECTORY
// something else, and other codes mean the attributes could not be read.
std::uint32_t WIN32_FILE::IsDirectory() {
    std::uint32_t attributes = 0;
    std::uint32_t rc = GetAttributes(&attributes);
    if (rc != JTF_OK)
        return rc;
    return (attributes & JTF_ATTR_DIRECTORY) ? JTF_OK : JTF_NOT_DIRECTORY;
}

std::uint32_t WIN32_FILE::CreateDir() {
    if (Host().CreateDirectory(resolvedPath_.c_str()))
        return JTF_OK;
    std::uint32_t rc = TranslateWin32Error(GetLastError(), Win32Op::CreateDir, 2);
    DbgPrint("WIN32_FILE::CreateDir: jtRet = %i\n", static_cast<int>(rc));
    LogErrno();
    return rc;
}

// Checks the type first, so that a file gives JTF_NOT_DIRECTORY whatever error the host would
// report.
std::uint32_t WIN32_FILE::RemoveDir() {
    std::uint32_t attributes = 0;
    std::uint32_t rc = GetAttributes(&attributes);
    if (rc != JTF_OK)
        return rc;
    if (!(attributes & JTF_ATTR_DIRECTORY))
        return JTF_NOT_DIRECTORY;
    if (Host().RemoveDirectory(resolvedPath_.c_str()))
        return JTF_OK;
    rc = TranslateWin32Error(GetLastError(), Win32Op::RemoveDir, 2);
    DbgPrint("WIN32_FILE::RemoveDir: jtRet = %i\n", static_cast<int>(rc));
    LogErrno();
    return rc;
}

// Copies one host entry into the engine's record, with the attributes reduced to the kept bits.
void WIN32_FILE::FillFindData(const WIN32_FIND_DATAA& found, JT_FIND_DATA* data) {
    // A host name longer than the record holds is cut, and always ends in a NUL.
    const std::size_t length = strnlen(found.cFileName, sizeof data->name - 1);
    std::memcpy(data->name, found.cFileName, length);
    data->name[length] = 0;
    data->shortName[0] = 0;
    data->attributes = found.dwFileAttributes & JTF_ATTR_KEPT;
    data->creationTime = FileTimeToU64(found.ftCreationTime);
    data->lastWriteTime = FileTimeToU64(found.ftLastWriteTime);
    data->lastAccessTime = FileTimeToU64(found.ftLastAccessTime);
    data->size = U64(found.nFileSizeLow, found.nFileSizeHigh);
}

// Starts a new search, ending one still open, and returns the first entry that is not a dot entry.
// A folder holding nothing else gives JTF_NO_MORE_ENTRIES with the search closed.
std::uint32_t WIN32_FILE::FSFindFirst(const char* pattern, JT_FIND_DATA* data) {
    if (pattern == nullptr || data == nullptr)
        return JTF_BAD_ARGUMENT;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Refuses a digit in either of the first two places, as in "1:\*". The test for an empty
    // pattern keeps the second look inside the string.
    if (digit(pattern[0]) || (pattern[0] != 0 && digit(pattern[1])))
        return JTF_NO_DRIVE_LETTER;
    // A pattern needs at least one backslash, so "C:*" is refused.
    if (std::strchr(pattern, '\\') == nullptr)
        return JTF_BAD_ARGUMENT;
    ClearFindData(data);
    FSFindClose();
    WIN32_FIND_DATAA found;
    find_ = Host().FindFirstFile(pattern, &found);
    if (find_ == nullptr)
        return JTF_FILE_NOT_FOUND;
    // Bounded by the folder: each step either finds a new entry or ends the search.
    while (IsDots(found.cFileName)) {
        if (!Host().FindNextFile(find_, &found)) {
            FSFindClose();
            return JTF_NO_MORE_ENTRIES;
        }
    }
    FillFindData(found, data);
    return JTF_OK;
}

// Needs a search started by FSFindFirst. Reaching the end leaves find_ open until FSFindClose, a
// new search or the destructor closes it.
std::uint32_t WIN32_FILE::FSFindNext(JT_FIND_DATA* data) {
    if (data == nullptr)
        return JTF_BAD_ARGUMENT;
    ClearFindData(data);
    if (find_ == nullptr)
        return JTF_BAD_ARGUMENT;
    WIN32_FIND_DATAA found;
    if (!Host().FindNextFile(find_, &found))
        return JTF_NO_MORE_ENTRIES;
    FillFindData(found, data);
    return JTF_OK;
}

// May be called at any time, even twice, because find_ is reset after closing.
void WIN32_FILE::FSFindClose() {
    if (find_ != nullptr) {
        Host().FindClose(find_);
        find_ = nullptr;
    }
}
