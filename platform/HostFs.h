#pragma once
// The Win32 file, folder and volume calls the programs make, as one small table of operations
// over Windows paths (code page 1252). The Linux implementation serves them from the drive map;
// a test puts its own implementation (such as ScriptedHostFs) in place with SetHostFs.
// Every failing call sets the thread's last error (platform/Win32Error.h).

#include "platform/Win32Types.h"

#include <cstdint>
#include <string>

namespace platform {

using HANDLE = void*; // null: no handle (never INVALID_HANDLE_VALUE here)

inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;

inline constexpr std::uint32_t FILE_SHARE_READ = 1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 2;
inline constexpr std::uint32_t FILE_SHARE_DELETE = 4;

inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t OPEN_ALWAYS = 4;
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5;

inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
// Listings mark a symbolic link so (a walk must not follow one into its own parent).
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// CreateFileA flags of CreateFileFlags: with backup semantics a folder opens too (to set its
// times; reads and writes of a folder handle fail).
inline constexpr std::uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

inline constexpr std::uint32_t DRIVE_UNKNOWN = 0;
inline constexpr std::uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr std::uint32_t DRIVE_REMOVABLE = 2;
inline constexpr std::uint32_t DRIVE_FIXED = 3;
inline constexpr std::uint32_t DRIVE_REMOTE = 4;
inline constexpr std::uint32_t DRIVE_CDROM = 5;
inline constexpr std::uint32_t DRIVE_RAMDISK = 6;

inline constexpr std::uint32_t CTRL_C_EVENT = 0;
inline constexpr std::uint32_t CTRL_BREAK_EVENT = 1;

struct WIN32_FIND_DATAA {
    std::uint32_t dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;
    char cFileName[260] = {};
};

using ConsoleCtrlHandler = bool (*)(std::uint32_t event);

class HostFs {
public:
    virtual ~HostFs() = default;

    // CreateFileA: access GENERIC_*, share FILE_SHARE_*, disposition CREATE_NEW..TRUNCATE_EXISTING.
    virtual HANDLE CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition) = 0;
    // CreateFileA with its flags and attributes word; the attributes of an existing file are
    // not changed. Without FILE_FLAG_BACKUP_SEMANTICS, the same as CreateFile.
    virtual HANDLE CreateFileFlags(const char* path, std::uint32_t access, std::uint32_t share,
                                   std::uint32_t disposition, std::uint32_t flagsAndAttributes) = 0;
    virtual bool CloseHandle(HANDLE file) = 0;
    virtual bool ReadFile(HANDLE file, void* buffer, std::uint32_t count, std::uint32_t* done) = 0;
    // A short write (disk full) fails with the error and reports what was written in *done.
    virtual bool WriteFile(HANDLE file, const void* buffer, std::uint32_t count,
                           std::uint32_t* done) = 0;
    // SetFilePointerEx: the new position in *position (when given).
    virtual bool SetFilePointer(HANDLE file, std::int64_t distance, std::uint32_t method,
                                std::uint64_t* position) = 0;
    virtual bool GetFileSize(HANDLE file, std::uint64_t* size) = 0;
    virtual bool SetEndOfFile(HANDLE file) = 0;
    virtual bool GetFileTime(HANDLE file, FILETIME* lastWrite) = 0;
    virtual bool SetFileTime(HANDLE file, FILETIME lastWrite) = 0;

    virtual HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATAA* data) = 0;
    virtual bool FindNextFile(HANDLE find, WIN32_FIND_DATAA* data) = 0;
    virtual bool FindClose(HANDLE find) = 0;

    virtual std::uint32_t GetFileAttributes(const char* path) = 0;
    virtual bool SetFileAttributes(const char* path, std::uint32_t attributes) = 0;
    // SetFileInformationByHandle with FileBasicInfo's attributes: the same change as
    // SetFileAttributes on the file a handle opened with GENERIC_WRITE.
    virtual bool SetFileAttributesByHandle(HANDLE file, std::uint32_t attributes) = 0;
    virtual bool MoveFile(const char* oldPath, const char* newPath) = 0;
    // MoveFileEx with MOVEFILE_REPLACE_EXISTING: a file takes the place of another in one step,
    // so that a reader finds either the old file or the new one, never none.
    virtual bool ReplaceFile(const char* source, const char* target) = 0;
    virtual bool DeleteFile(const char* path) = 0;
    virtual bool CreateDirectory(const char* path) = 0;
    virtual bool RemoveDirectory(const char* path) = 0;
    // GetFullPathNameA: the length written (without terminator), or the size needed
    // (with it) when the buffer is too small, or 0 on failure.
    virtual std::uint32_t GetFullPathName(const char* path, std::uint32_t length, char* buffer) = 0;
    virtual bool SetCurrentDirectory(const char* path) = 0;

    // Volume calls take the drive's root folder ("C:\").
    virtual std::uint32_t GetDriveType(const char* root) = 0;
    virtual bool GetVolumeInformation(const char* root, char* label, std::uint32_t length) = 0;
    virtual bool SetVolumeLabel(const char* root, const char* label) = 0;
    virtual bool GetDiskFreeSpace(const char* root, std::uint32_t* sectorsPerCluster,
                                  std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                                  std::uint32_t* totalClusters) = 0;

    // Entry points the programs look up by name at first use ("mpr.dll" "WNetGetConnectionA",
    // "kernel32.dll" "GetDiskFreeSpaceExA"): whether the lookup finds them.
    virtual bool HasEntryPoint(const char* module, const char* name) = 0;
    // WNetGetConnectionA: 0, or ERROR_MORE_DATA (with the size needed in *length),
    // ERROR_NOT_CONNECTED, ERROR_BAD_DEVICE.
    virtual std::uint32_t WNetGetConnection(const char* local, char* remote,
                                            std::uint32_t* length) = 0;
    virtual bool GetDiskFreeSpaceEx(const char* root, std::uint64_t* availableToCaller,
                                    std::uint64_t* total, std::uint64_t* totalFree) = 0;

    // SIGINT stands for Ctrl+C (event 0) and SIGQUIT for Ctrl+Break (event 1).
    virtual bool SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) = 0;
};

// The implementation in force: the Linux one unless a test set another.
HostFs& Host();
// Puts fs in force (null: the Linux one again) and returns the one it replaces. The caller
// keeps ownership. Each change counts as a new platform for lazily looked-up entry points.
HostFs* SetHostFs(HostFs* fs);
std::uint64_t HostFsGeneration();
// The Linux implementation, for doubles that pass calls on to it.
HostFs& LinuxHost();

// Puts a double in force for a scope.
class ScopedHostFs {
public:
    explicit ScopedHostFs(HostFs& fs) : previous_(SetHostFs(&fs)) {}
    ~ScopedHostFs() { SetHostFs(previous_); }
    ScopedHostFs(const ScopedHostFs&) = delete;
    ScopedHostFs& operator=(const ScopedHostFs&) = delete;

private:
    HostFs* previous_;
};

// While one lives on a thread, the case-blind search for a name that is not there in the case
// the caller spelled lists each host folder once and keeps the listing, adding what this thread
// creates there, and a folder found by exact names stands for the scope without being looked
// at again; a rename or delete through this layer drops both. What others change meanwhile is
// seen by exact names only. For one operation over many files (a console copy).
class FolderListingScope {
public:
    FolderListingScope();
    ~FolderListingScope();
    FolderListingScope(const FolderListingScope&) = delete;
    FolderListingScope& operator=(const FolderListingScope&) = delete;
};

// FILETIME (UTC, 100 ns since 1601) from and to host seconds and nanoseconds since 1970.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds);
void FileTimeToUnix(FILETIME time, std::int64_t* seconds, std::uint32_t* nanoseconds);
// SystemTimeToFileTime: false for fields out of range.
bool SystemTimeToFileTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second, unsigned millisecond, FILETIME* out);

// The host path that a Windows path names through the drive map, matching names case-blind as
// the file calls do; a missing last component keeps its own spelling. False with *error (the
// Win32 error the file calls would give) when no drive or folder holds it.
bool HostPathOf(const char* windowsPath, std::string* host, std::uint32_t* error);

// Cluster figures of a volume for GetDiskFreeSpace: 512-byte sectors, clusters of the volume's
// unit (doubled until the count fits 32 bits).
void ClusterFigures(std::uint64_t total, std::uint64_t free, std::uint64_t unit,
                    std::uint32_t* sectorsPerCluster, std::uint32_t* bytesPerSector,
                    std::uint32_t* freeClusters, std::uint32_t* totalClusters);

} // namespace platform
