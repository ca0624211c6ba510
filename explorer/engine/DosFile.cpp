// DosFile.cpp --- the explorer's host files over C streams.

#include "explorer/engine/DosFile.h"

#include "engine/support/DbgPrint.h"
#include "platform/Win32Error.h"

#include <cerrno>
#include <cstring>

namespace {

using namespace platform;

// Data of an open file goes through a C stream on the path that HostPathOf yields, while deletion,
// attributes, times, folders and searches go to Host() with the engine's own path. Open sets
// state_ and stream_ together; reading, writing, seeking and sizing depend on them, and each
// successful transfer or seek ends in TellInto, which refreshes position_ from the stream.
// Failures become JTF_ codes, often by way of the few run-time numbers that DosErrnoOf and
// LastErrno produce. A search keeps its own handle, independent of the stream, and the destructor
// releases both.
constexpr std::uint64_t kNoValue = ~std::uint64_t{0};

// The printed text describes the host's current errno, not the number passed in, because the
// numbers used here follow another numbering. Zero or less gets the fixed text.
void LogErrno(int number) {
    const char* text = number > 0 ? std::strerror(errno) : "Invalid errno value";
    DbgPrint("ERROR: errno = %i. %s\n", number, text);
}

// The run-time number for the host's last error of a failed stream or folder call.
int LastErrno() {
    const std::uint32_t win32 = GetLastError();
    // A Win32 error outside the mapped ones gives 0, and the host's errno then decides.
    if (const int n = DosErrnoOf(win32); n != 0)
        return n;
    // Host numbers can differ from the run-time ones: EEXIST is 17 on Linux but must come out as
    // 35. Values not listed pass through unchanged.
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return kErrnoNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrnoAccess;
    case EEXIST:
        return kErrnoExists;
    case ENOTEMPTY:
    case EISDIR:
        return kErrnoNotEmpty;
    default:
        return errno;
    }
}

// The high half is widened before the shift, which a 32-bit value could not survive. High 1 and
// low 2 give 0x100000002.
std::uint64_t U64(FILETIME t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// A failed removal of a file or folder, logged and turned into the file layer's code.
std::uint32_t RemovalFailure(const char* who) {
    // The last error is taken before any logging, so that nothing the log does can replace it.
    const int e = DosErrnoOf(GetLastError());
    DbgPrint("%s", who);
    LogErrno(e);
    switch (e) {
    case kErrnoNotFound:
        return JTF_FILE_NOT_FOUND;
    case kErrnoAccess:
        return JTF_ACCESS_DENIED;
    case kErrnoNotEmpty:
        return JTF_BAD_ARGUMENT;
    // Errors that DosErrnoOf does not know arrive as 0 and end here, as does kErrnoExists.
    default:
        return 2;
    }
}

} // namespace

// The explorer's host files never open folders: the setting is kept and not used.
bool Win32FileUseBackupSemantics(bool on) {
    // One value for the whole process, false at first. Returning the previous one lets a caller
    // put it back afterwards.
    static bool setting = false;
    const bool previous = setting;
    setting = on;
    return previous;
}

// A missing file and a missing folder share one number, so the caller decides which is meant:
// CreateDir takes it as a missing parent. The 0 sends LastErrno on to errno and gives the general
// code 2 in RemovalFailure and CreateDir.
int DosErrnoOf(std::uint32_t win32Error) {
    switch (win32Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return kErrnoNotFound;
    case ERROR_ACCESS_DENIED:
        return kErrnoAccess;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return kErrnoExists;
    case ERROR_DIR_NOT_EMPTY:
        return kErrnoNotEmpty;
    default:
        return 0;
    }
}

// This is a plain mask with no translation, so the JTF_ATTR_ bits must have the same values as the
// host's. Host bits outside the five are dropped.
std::uint32_t DosConvertAttributes(std::uint32_t attributes) {
    return attributes & (JTF_ATTR_READONLY | JTF_ATTR_HIDDEN | JTF_ATTR_SYSTEM |
                         JTF_ATTR_DIRECTORY | JTF_ATTR_ARCHIVE);
}

// Close sets stream_ to null, so a file already closed is not closed twice here.
DOS_FILE::~DOS_FILE() {
    FSFindClose();
    if (stream_ != nullptr)
        std::fclose(stream_);
}

std::uint32_t DOS_FILE::Open() {
    const bool text = (flags_ & JTF_TEXT) != 0;
    // The two flags exclude each other; with neither given the file counts as binary.
    if (text && (flags_ & JTF_BINARY))
        return JTF_BAD_ARGUMENT;
    std::uint32_t error = 0;
    if (!HostPathOf(resolvedPath_.c_str(), &hostPath_, &error)) {
        DbgPrint("ERROR: errno = %i. %s\n", DosErrnoOf(error), "No such file or directory");
        // The failure code follows the mode: the two modes that need an existing file report that
        // it cannot be opened, the others that it cannot be created.
        return (flags_ & 0xFF) == JTF_READ || (flags_ & 0xFF) == JTF_READ_WRITE ? JTF_CANNOT_OPEN
                                                                                : JTF_CANNOT_CREATE;
    }
    auto mode = [text](const char* base) { return std::string(base) + (text ? "t" : "b"); };
    std::string cmode;
    std::uint32_t failure = JTF_CANNOT_CREATE;
    state_ = text ? JTF_STATE_TEXT : JTF_STATE_BINARY;
    switch (flags_ & 0xFF) {
    case JTF_READ:
        cmode = mode("r");
        failure = JTF_CANNOT_OPEN;
        break;
    case JTF_READ_WRITE:
        cmode = mode("r+");
        failure = JTF_CANNOT_OPEN;
        break;
    case JTF_APPEND: {
        // The mode a+ would create a missing file, so a trial open for reading first makes sure
        // that it exists.
        std::FILE* probe = std::fopen(hostPath_.c_str(), "r");
        if (probe == nullptr) {
            LogErrno(LastErrno());
            return JTF_CANNOT_OPEN;
        }
        std::fclose(probe);
        cmode = mode("a+");
        break;
    }
    // Here a+ may create the file. In this mode C puts each write at the end of the file, wherever
    // Seek has moved the position.
    case JTF_OPEN_OR_CREATE:
        cmode = mode("a+");
        break;
    case JTF_CREATE_NEW:
        // The mode w+ would empty an existing file, so one that opens for reading is refused
        // before that can happen.
        if (std::FILE* probe = std::fopen(hostPath_.c_str(), "r")) {
            std::fclose(probe);
            LogErrno(kErrnoExists);
            return JTF_FILE_EXISTS;
        }
        cmode = mode("w+");
        break;
    // No trial open here: an existing file is meant to lose its content.
    case JTF_CREATE_ANEW:
        cmode = mode("w+");
        break;
    default:
        DbgPrint("Unsupported mode: 0x%lX\n", static_cast<unsigned long>(flags_));
        return JTF_BAD_ARGUMENT;
    }
    // Glibc takes no 't': text and binary streams are the same here.
    if (cmode.back() == 't' || cmode.back() == 'b')
        cmode.pop_back();
    // A read-only file is refused for writing as Windows would, even to root.
    const std::uint32_t hostAttributes = Host().GetFileAttributes(resolvedPath_.c_str());
    const bool writing = (flags_ & 0xFF) != JTF_READ;
    // The invalid value must be ruled out first: it has all bits set, so a file still to be
    // created would otherwise look read-only.
    if (writing && hostAttributes != INVALID_FILE_ATTRIBUTES &&
        (hostAttributes & FILE_ATTRIBUTE_READONLY)) {
        LogErrno(kErrnoAccess);
        return failure;
    }
    stream_ = std::fopen(hostPath_.c_str(), cmode.c_str());
    if (stream_ == nullptr) {
        LogErrno(LastErrno());
        return failure;
    }
    // Write and SetSize test this bit and refuse a file opened with JTF_READ.
    state_ |= writing ? DOS_STATE_READ_WRITE : DOS_STATE_READ_ONLY;
    position_ = 0;
    return JTF_OK;
}

// Both parameters are ignored, and closing a file that is not open succeeds.
std::uint32_t DOS_FILE::Close(std::uint32_t /*closeFlags*/, std::uint8_t** /*outBuffer*/) {
    if (stream_ == nullptr)
        return JTF_OK;
    const int rc = std::fclose(stream_);
    // Cleared even when fclose fails, because the stream may not be used again after that call.
    stream_ = nullptr;
    return rc == 0 ? JTF_OK : JTF_CANNOT_CLOSE;
}

std::uint32_t DOS_FILE::Delete() {
    if (Host().DeleteFile(resolvedPath_.c_str()))
        return JTF_OK;
    return RemovalFailure("DOS_FILE::Delete: ");
}

std::uint32_t DOS_FILE::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (stream_ == nullptr || buffer == nullptr || done == nullptr)
        return JTF_BAD_ARGUMENT;
    *done = static_cast<std::uint32_t>(std::fread(buffer, 1, count, stream_));
    // A short count alone is no failure. Only an error without the end-of-file mark is reported,
    // and the error mark is cleared so that later calls start afresh.
    if (std::ferror(stream_) && !std::feof(stream_)) {
        std::clearerr(stream_);
        DbgPrint("DOS_FILE::Read - Error %lu reading from file %s.\n",
                 static_cast<unsigned long>(JTF_CANNOT_READ), resolvedPath_.c_str());
        DbgPrint("   ulReadSize:  %lu\n   pulBytesRead:  %lu\n", static_cast<unsigned long>(count),
                 static_cast<unsigned long>(*done));
        return JTF_CANNOT_READ;
    }
    // Drops the end-of-file mark, so the next read tries the file again.
    std::clearerr(stream_);
    // The position comes from the stream, not from adding the count. If that query fails the
    // caller gets 309, although the data and the count are already delivered.
    return TellInto(&position_);
}

// The count covers bytes the stream has accepted, which may still be buffered, so a full disk can
// show up only at a later flush or in Close. C requires a Seek between reading and writing on the
// same stream.
std::uint32_t DOS_FILE::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (stream_ == nullptr || buffer == nullptr || done == nullptr ||
        !(state_ & DOS_STATE_READ_WRITE))
        return JTF_BAD_ARGUMENT;
    *done = static_cast<std::uint32_t>(std::fwrite(buffer, 1, count, stream_));
    if (*done < count)
        return JTF_CANNOT_WRITE;
    return TellInto(&position_);
}

std::uint32_t DOS_FILE::Seek(std::uint32_t low, std::uint32_t high, std::uint32_t origin) {
    int whence = 0;
    switch (origin) {
    case DOS_SEEK_BEGIN:
        whence = SEEK_SET;
        break;
    case DOS_SEEK_CURRENT:
        whence = SEEK_CUR;
        break;
    case DOS_SEEK_END:
        whence = SEEK_END;
        break;
    default:
        return JTF_BAD_ARGUMENT;
    }
    if (stream_ == nullptr)
        return JTF_BAD_ARGUMENT;
    // Distances are limited to the signed low word, and the high word must be 0 even when moving
    // back: low 0xFFFFFFF0 with DOS_SEEK_CURRENT goes back 16 bytes, while the longest step
    // forward is 0x7FFFFFFF.
    if (high > 0)
        return JTF_BAD_SEEK;
    // The low word is a signed offset, as the run time's seek takes it.
    if (std::fseek(stream_, static_cast<long>(static_cast<std::int32_t>(low)), whence) != 0)
        return JTF_BAD_SEEK;
    return TellInto(&position_);
}

// A missing stream and a failing ftell take the same way out with 309, and the output is then left
// untouched.
std::uint32_t DOS_FILE::TellInto(std::uint64_t* position) {
    const long at = stream_ ? std::ftell(stream_) : -1;
    if (at == -1)
        return 309;
    *position = static_cast<std::uint64_t>(static_cast<std::int64_t>(at));
    return JTF_OK;
}

std::uint32_t DOS_FILE::Tell(std::uint64_t* position) {
    if (position == nullptr)
        return JTF_BAD_ARGUMENT;
    return TellInto(position);
}

// The size is found by moving to the end and back: at position 100 of a 4096-byte file, here is
// 100, end is 4096, and the stream returns to 100. Local variables hold both, so position_ does
// not change.
std::uint32_t DOS_FILE::Size(std::uint64_t* size) {
    if (size == nullptr)
        return JTF_BAD_ARGUMENT;
    *size = kNoValue;
    std::uint64_t here = 0, end = 0;
    // This also catches a file that is not open, so the seeks below have a stream.
    std::uint32_t rc = TellInto(&here);
    if (rc != JTF_OK) {
        DbgPrint("DOS_FILE::Size: Failure getting the current file position (jtRet == %lu)\n",
                 static_cast<unsigned long>(rc));
        return JTF_CANNOT_SIZE;
    }
    if (std::fseek(stream_, 0, SEEK_END) != 0) {
        DbgPrint("DOS_FILE::Size: Failure seeking to end of file (jtRet == %lu)\n",
                 static_cast<unsigned long>(JTF_BAD_SEEK));
        return JTF_CANNOT_SIZE;
    }
    rc = TellInto(&end);
    if (rc != JTF_OK) {
        DbgPrint("DOS_FILE::Size: Failure getting the file position at end of file (jtRet == "
                 "%lu)\n",
                 static_cast<unsigned long>(rc));
        return JTF_CANNOT_SIZE;
    }
    if (std::fseek(stream_, static_cast<long>(here), SEEK_SET) != 0) {
        DbgPrint("DOS_FILE::Size: Failure seeking to original file position (jtRet == %lu)\n",
                 static_cast<unsigned long>(JTF_BAD_SEEK));
        return JTF_CANNOT_SIZE;
    }
    *size = end;
    return JTF_OK;
}

std::uint32_t DOS_FILE::SetSize(std::uint32_t low, std::uint32_t high) {
    if (stream_ == nullptr || !(state_ & DOS_STATE_READ_WRITE))
        return JTF_BAD_ARGUMENT;
    // Buffered writes must reach the file before its length changes; flushed later, they could
    // make it longer again.
    if (std::fflush(stream_) != 0)
        return JTF_CANNOT_SIZE;
    // The stream keeps its position; the host sets the length through a handle of its own.
    HANDLE h = Host().CreateFile(resolvedPath_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (h == nullptr) {
        LogErrno(LastErrno());
        return JTF_CANNOT_SIZE;
    }
    // Unlike Seek, this takes the full 64 bits: high 1 and low 0 mean 4294967296 bytes.
    const std::int64_t size = static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
    std::uint64_t at = 0;
    // The length is set at the handle's position, so it is not touched when the move fails.
    const bool ok = Host().SetFilePointer(h, size, FILE_BEGIN, &at) && Host().SetEndOfFile(h);
    Host().CloseHandle(h);
    return ok ? JTF_OK : JTF_CANNOT_SIZE;
}

std::uint32_t DOS_FILE::GetAttributes(std::uint32_t* attributes) {
    if (attributes == nullptr)
        return JTF_BAD_ARGUMENT;
    const std::uint32_t a = Host().GetFileAttributes(resolvedPath_.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return JTF_CANNOT_GET_ATTRIBUTES;
    *attributes = DosConvertAttributes(a);
    return JTF_OK;
}

std::uint32_t DOS_FILE::SetAttributes(std::uint32_t attributes) {
    // The folder bit describes what an entry is and cannot be set, so it is removed.
    std::uint32_t a = DosConvertAttributes(attributes) & ~JTF_ATTR_DIRECTORY;
    // Win32 expresses the absence of attributes by FILE_ATTRIBUTE_NORMAL, so clearing them all
    // must pass this value instead of 0.
    if (a == 0)
        a = FILE_ATTRIBUTE_NORMAL;
    return Host().SetFileAttributes(resolvedPath_.c_str(), a) ? JTF_OK : JTF_CANNOT_SET_ATTRIBUTES;
}

std::uint32_t DOS_FILE::GetDateTime(std::uint64_t* creation, std::uint64_t* access,
                                    std::uint64_t* write, std::uint64_t* reserved) {
    HANDLE h =
        Host().CreateFile(resolvedPath_.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == nullptr)
        return JTF_CANNOT_SET_TIME;
    FILETIME lastWrite{};
    const bool ok = Host().GetFileTime(h, &lastWrite);
    // Closed before the result is tested, so that the failure path releases the handle too.
    Host().CloseHandle(h);
    if (!ok)
        return JTF_CANNOT_SET_TIME;
    // The host keeps one time for a file: it stands for all three.
    for (std::uint64_t* out : {creation, access, write})
        if (out != nullptr)
            *out = U64(lastWrite);
    if (reserved != nullptr)
        *reserved = kNoValue;
    return JTF_OK;
}

std::uint32_t DOS_FILE::SetDateTime(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                    std::uint32_t writeLow, std::uint32_t writeHigh, std::uint32_t,
                                    std::uint32_t) {
    HANDLE h = Host().CreateFile(resolvedPath_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ, OPEN_EXISTING);
    if (h == nullptr)
        return JTF_CANNOT_SET_TIME;
    // Only the write time is used; the creation, access and reserved values are ignored, in line
    // with GetDateTime, which reads a single time from the host.
    FILETIME t{};
    t.dwLowDateTime = writeLow;
    t.dwHighDateTime = writeHigh;
    const bool ok = Host().SetFileTime(h, t);
    Host().CloseHandle(h);
    return ok ? JTF_OK : JTF_CANNOT_SET_TIME;
}

std::uint32_t DOS_FILE::CreateDir() {
    if (Host().CreateDirectory(resolvedPath_.c_str()))
        return JTF_OK;
    const int e = DosErrnoOf(GetLastError());
    DbgPrint("DOS_FILE::CreateDir: ");
    LogErrno(e);
    if (e == kErrnoNotFound)
        return JTF_PATH_NOT_FOUND;
    // A refused creation is reported in the same way as an existing folder, so callers cannot tell
    // the two apart.
    if (e == kErrnoAccess || e == kErrnoExists)
        return JTF_FILE_EXISTS;
    return 2;
}

std::uint32_t DOS_FILE::RemoveDir() {
    if (Host().RemoveDirectory(resolvedPath_.c_str()))
        return JTF_OK;
    return RemovalFailure("DOS_FILE::RemoveDir: ");
}

void DOS_FILE::Fill(const WIN32_FIND_DATAA& found, JT_FIND_DATA* data) {
    // At most 255 characters are copied, which leaves index 255 for the closing zero. A longer
    // name is cut.
    const std::size_t length = strnlen(found.cFileName, 255);
    std::memcpy(data->name, found.cFileName, length);
    data->name[length] = 0;
    data->shortName[0] = 0;
    data->attributes = DosConvertAttributes(found.dwFileAttributes);
    data->creationTime = U64(found.ftCreationTime);
    data->lastWriteTime = U64(found.ftLastWriteTime);
    data->lastAccessTime = U64(found.ftLastAccessTime);
    data->size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
}

std::uint32_t DOS_FILE::FSFindFirst(const char* pattern, JT_FIND_DATA* data) {
    if (pattern == nullptr || data == nullptr)
        return JTF_BAD_ARGUMENT;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // A digit in either of the first two places is refused: 1:\X fails on the first, C:\X passes.
    // The test for zero keeps an empty pattern from being read past its end; it fails below for
    // lack of a backslash.
    if (digit(pattern[0]) || (pattern[0] != 0 && digit(pattern[1])))
        return JTF_NO_DRIVE_LETTER;
    ClearFindData(data);
    const char* slash = std::strrchr(pattern, '\\');
    if (slash == nullptr)
        return JTF_BAD_ARGUMENT;
    findDirectory_.assign(pattern, static_cast<std::size_t>(slash - pattern) + 1);
    if (findDirectory_.size() > 260)
        findDirectory_.resize(260);
    // An earlier search is ended before its handle is overwritten, or the handle would be lost.
    // Patterns refused above leave that search running.
    FSFindClose();
    WIN32_FIND_DATAA found;
    find_ = Host().FindFirstFile(pattern, &found);
    if (find_ == nullptr)
        return JTF_FILE_NOT_FOUND;
    Fill(found, data);
    return JTF_OK;
}

std::uint32_t DOS_FILE::FSFindNext(JT_FIND_DATA* data) {
    if (data == nullptr)
        return JTF_BAD_ARGUMENT;
    // Cleared before the handle is tested, so a failed call does not leave the previous entry in
    // place.
    ClearFindData(data);
    if (find_ == nullptr)
        return JTF_BAD_ARGUMENT;
    WIN32_FIND_DATAA found;
    // The end of the search and a failure give the same code. The handle stays open until
    // FSFindClose, a new search or the destructor.
    if (!Host().FindNextFile(find_, &found))
        return JTF_FILE_NOT_FOUND;
    Fill(found, data);
    return JTF_OK;
}

void DOS_FILE::FSFindClose() {
    if (find_ != nullptr) {
        Host().FindClose(find_);
        // Setting it to null makes repeated calls harmless, which FSFindFirst and the destructor
        // rely on.
        find_ = nullptr;
    }
}
