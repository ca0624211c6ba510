#pragma once
// One open engine file, on a partition or on a host path, and the plain functions that open,
// read, write and close it whatever class serves it.

#include <cstdint>
#include <memory>
#include <string>

struct PARTITION_INFO;

// Result codes of the file layer.
enum : std::uint32_t {
    JTF_OK = 0,
    JTF_NOT_SUPPORTED = 1,
    JTF_NO_MEMORY = 3,
    JTF_BAD_ARGUMENT = 4,
    JTF_NO_MORE_ENTRIES = 19,
    JTF_ACCESS_DENIED = 25,
    JTF_FILE_EXISTS = 300,
    JTF_CANNOT_OPEN = 301,
    JTF_CANNOT_CREATE = 302,
    JTF_CANNOT_CLOSE = 303,
    JTF_CANNOT_READ = 304,
    JTF_SHORT_READ = 305,
    JTF_CANNOT_WRITE = 306,
    JTF_SHORT_WRITE = 307,
    JTF_BAD_SEEK = 308,
    JTF_CANNOT_SIZE = 310,
    JTF_CANNOT_SET_ATTRIBUTES = 311,
    JTF_CANNOT_GET_ATTRIBUTES = 312,
    JTF_CANNOT_RENAME = 313,
    JTF_DIR_NOT_EMPTY = 314,
    JTF_CANNOT_GET_TIME = 315,
    JTF_CANNOT_SET_TIME = 316,
    JTF_NOT_DIRECTORY = 317,
    JTF_NOT_FILE = 318,
    JTF_NO_DRIVE_LETTER = 320,
    JTF_NO_FILE_IO = 321,
    JTF_SIZE_ABOVE_32_BITS = 330,
    JTF_PATH_NOT_FOUND = 503,
    JTF_FILE_NOT_FOUND = 504,
};

// Open flags.
enum : std::uint32_t {
    JTF_PREPARE_ONLY = 0x1,
    JTF_READ = 0x2,
    JTF_READ_WRITE = 0x4,
    JTF_APPEND = 0x8,
    JTF_OPEN_OR_CREATE = 0x10,
    JTF_CREATE_NEW = 0x20,
    JTF_CREATE_ANEW = 0x40,
    JTF_NEVER_HOST = 0x100,
    JTF_BINARY = 0x1000,
    JTF_TEXT = 0x2000,
    JTF_NTFS_TRIM = 0x20000,
};

// Seek origins.
enum : std::uint32_t {
    JTF_SEEK_CURRENT = 0x100000,
    JTF_SEEK_BEGIN = 0x200000,
    JTF_SEEK_END = 0x400000,
};

// State bits of an open file.
enum : std::uint32_t {
    JTF_STATE_BINARY = 0x1000,
    JTF_STATE_TEXT = 0x2000,
    JTF_STATE_READ = 0x01000000,
    JTF_STATE_WRITE = 0x02000000,
    JTF_STATE_CHANGED = 0x04000000,
};

// File classes.
enum : std::uint32_t {
    JTF_KIND_HOST = 1,
    JTF_KIND_FAT = 2,
    JTF_KIND_NTFS = 4,
    JTF_KIND_MEMORY = 8,
};

// Attribute bits, shared by the engine and the host.
enum : std::uint32_t {
    JTF_ATTR_READONLY = 0x1,
    JTF_ATTR_HIDDEN = 0x2,
    JTF_ATTR_SYSTEM = 0x4,
    JTF_ATTR_DIRECTORY = 0x10,
    JTF_ATTR_ARCHIVE = 0x20,
    JTF_ATTR_KEPT = 0x37,
};

// Close flag that never writes a memory file back on its own.
inline constexpr std::uint32_t JTF_CLOSE_NO_WRITE = 0x10000;
// The close flag the logs pass to write their memory file out.
inline constexpr std::uint32_t JTF_CLOSE_WRITE = 0x4000000;

// One entry of a folder search.
struct JT_FIND_DATA {
    char name[256];
    char shortName[14];
    std::uint32_t attributes;
    std::uint64_t creationTime;
    std::uint64_t lastWriteTime;
    std::uint64_t lastAccessTime;
    std::uint64_t size;
};
void ClearFindData(JT_FIND_DATA* data);

class FILE_BASE {
public:
    FILE_BASE() = default;
    virtual ~FILE_BASE() = default;
    FILE_BASE(const FILE_BASE&) = delete;
    FILE_BASE& operator=(const FILE_BASE&) = delete;

    virtual std::uint32_t Init(const char* path, std::uint32_t flags, PARTITION_INFO* pi,
                               const char* stream);
    virtual std::uint32_t Open() = 0;
    virtual std::uint32_t InitFileSystem() { return JTF_OK; }
    virtual std::uint32_t UnInitFileSystem() { return JTF_OK; }
    // outBuffer receives a memory file's buffer when writing it back failed; the caller frees
    // it with delete[].
    virtual std::uint32_t Close(std::uint32_t closeFlags, std::uint8_t** outBuffer) = 0;
    virtual std::uint32_t Delete() { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t Read(void* /*buffer*/, std::uint32_t /*count*/, std::uint32_t* /*done*/) {
        return JTF_NOT_SUPPORTED;
    }
    virtual std::uint32_t Write(const void* /*buffer*/, std::uint32_t /*count*/,
                                std::uint32_t* /*done*/) {
        return JTF_NOT_SUPPORTED;
    }
    virtual std::uint32_t Seek(std::uint32_t /*low*/, std::uint32_t /*high*/,
                               std::uint32_t /*origin*/) {
        return JTF_NOT_SUPPORTED;
    }
    virtual std::uint32_t Tell(std::uint64_t* /*position*/) { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t Size(std::uint64_t* /*size*/) { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t SetSize(std::uint32_t /*low*/, std::uint32_t /*high*/) {
        return JTF_NOT_SUPPORTED;
    }
    virtual std::uint32_t GetAttributes(std::uint32_t* /*attributes*/) { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t SetAttributes(std::uint32_t /*attributes*/) { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t GetDateTime(std::uint64_t* /*creation*/, std::uint64_t* /*access*/,
                                      std::uint64_t* /*write*/, std::uint64_t* /*change*/) {
        return JTF_NOT_SUPPORTED;
    }
    virtual std::uint32_t SetDateTime(std::uint32_t /*creationLow*/, std::uint32_t /*creationHigh*/,
                                      std::uint32_t /*accessLow*/, std::uint32_t /*accessHigh*/,
                                      std::uint32_t /*writeLow*/, std::uint32_t /*writeHigh*/,
                                      std::uint32_t /*changeLow*/, std::uint32_t /*changeHigh*/) {
        return JTF_NOT_SUPPORTED;
    }
    virtual std::uint32_t GetShortName(char* /*buffer*/) { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t SetShortName(const char* /*shortName*/) { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t Rename(const char* /*newPath*/, const char* /*newShortName*/,
                                 char* /*resultShortName*/) {
        return JTF_NOT_SUPPORTED;
    }
    virtual std::uint32_t IsDirectory() { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t CreateDir() { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t RemoveDir() { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t Reserved() { return JTF_NOT_SUPPORTED; }
    virtual std::uint32_t FSFindFirst(const char* /*pattern*/, JT_FIND_DATA* /*data*/) {
        return JTF_NOT_SUPPORTED;
    }
    virtual std::uint32_t FSFindNext(JT_FIND_DATA* /*data*/) { return JTF_NOT_SUPPORTED; }
    virtual void FSFindClose() {}

    const std::string& Path() const { return path_; }
    const std::string& ResolvedPath() const { return resolvedPath_; }
    std::uint32_t Flags() const { return flags_; }
    PARTITION_INFO* Partition() const { return pi_; }
    std::uint32_t State() const { return state_; }
    std::uint32_t Kind() const { return kind_; }
    void SetKind(std::uint32_t kind) { kind_ = kind; }
    std::uint64_t Position() const { return position_; }

protected:
    std::string path_;
    std::uint32_t flags_ = 0;
    PARTITION_INFO* pi_ = nullptr;
    std::string resolvedPath_;
    std::uint64_t position_ = 0;
    std::uint32_t state_ = 0;
    std::uint32_t kind_ = 0;
};

// The class choice behind every open. path is changed in place (a trailing '\' removed).
std::uint32_t InitFileAccess(FILE_BASE** out, char* path, std::uint32_t flags, PARTITION_INFO* pi,
                             const char* stream, std::uint32_t cacheSize, int* usedHost);
// The rule every build's InitFileAccess follows: 4 when the path's letter is not the partition's;
// otherwise *host tells whether the host serves the path (never with a flag of neverHost), and
// unless the host or a cache serves it, *partitionFile is the partition's file class (its
// creator's failure, 1 for ext2 or 321 for a partition without files).
std::uint32_t jtChooseFileClass(const char* path, std::uint32_t flags, std::uint32_t neverHost,
                                PARTITION_INFO* pi, const char* stream, std::uint32_t cacheSize,
                                bool* host, FILE_BASE** partitionFile);
// Whether SetDateTime without an open handle opens the file with backup semantics and the
// archive attribute, so that a folder's times can be set too (the NT build); engine start hands
// in the disk layer's answer. Each build's host-file library defines it. Returns the previous
// setting.
bool Win32FileUseBackupSemantics(bool on);
char jtPathDriveLetter(const char* path);
int jtDriveUsesOsIo(const char* path, PARTITION_INFO* pi);
int jtOsIoAllowed(PARTITION_INFO* pi, char letter);

std::uint32_t jtFileOpen(FILE_BASE** out, const char* path, std::uint32_t flags, PARTITION_INFO* pi,
                         const char* stream, std::uint32_t cacheSize);
std::uint32_t jtFileClose(FILE_BASE* file, std::uint32_t closeFlags, std::uint8_t** outBuffer);
std::uint32_t jtFileFree(FILE_BASE* file);
std::uint32_t jtFileRead(FILE_BASE* file, void* buffer, std::uint32_t count, std::uint32_t* done);
std::uint32_t jtFileWrite(FILE_BASE* file, const void* buffer, std::uint32_t count,
                          std::uint32_t* done);
std::uint32_t jtFileSeek(FILE_BASE* file, std::uint32_t low, std::uint32_t high,
                         std::uint32_t origin);
std::uint32_t jtFileSetSize(FILE_BASE* file, std::uint32_t low, std::uint32_t high);
std::uint32_t jtFileSize(FILE_BASE* file, std::uint64_t* size);

// Frees a file with jtFileFree when the owner goes out of scope.
struct FileBaseFree {
    void operator()(FILE_BASE* file) const { jtFileFree(file); }
};
using FileBasePtr = std::unique_ptr<FILE_BASE, FileBaseFree>;
