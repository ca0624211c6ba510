#pragma once
// A test double of the host file calls: passes each call on to another implementation (the
// Linux one by default) unless its script says otherwise, and records the calls it saw.
// A script can empty a drive, write-protect it, make it fail, let its disk fill up after so
// many bytes, change its type or free space, and take the looked-up entry points away.

#include "platform/HostFs.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ScriptedHostFs final : public HostFs {
public:
    explicit ScriptedHostFs(HostFs& base = LinuxHost()) : base_(base) {}

    // No medium in the drive: its calls fail with ERROR_NOT_READY; the drive type stays.
    void SetDriveEmpty(char letter, bool empty = true);
    // Every change on the drive fails with ERROR_WRITE_PROTECT; reading works.
    void SetWriteProtected(char letter, bool on = true);
    // Every call on the drive fails with error (0 makes it healthy again).
    void SetDriveFailing(char letter, std::uint32_t error);
    // Writes on the drive succeed for bytes more bytes; the write that crosses the limit writes
    // what still fits and fails with error, as a full disk does.
    void LimitWrites(char letter, std::uint64_t bytes, std::uint32_t error = 112);
    // Writes on the drive report success but store their middle byte inverted, as a disk that
    // corrupts what it was given.
    void CorruptWrites(char letter, bool on = true);
    // GetDriveType answers type for the drive (DRIVE_NO_ROOT_DIR makes it vanish).
    void SetDriveType(char letter, std::uint32_t type);
    // Free-space figures of the drive in bytes, on both the Ex call and the cluster call.
    void SetFreeSpace(char letter, std::uint64_t total, std::uint64_t free,
                      std::uint64_t availableToCaller);
    // Whether HasEntryPoint finds the named entry point ("WNetGetConnectionA", ...).
    void SetEntryPointAvailable(std::string_view name, bool available);
    // The next call of that name ("ReadFile", "FindFirstFile", ...) fails with error.
    void FailNext(std::string_view call, std::uint32_t error);

    // Calls seen, each as its name and its path, if any ("CreateFile C:\A.TXT").
    const std::vector<std::string>& Calls() const { return calls_; }
    size_t CountCalls(std::string_view name) const;
    void ClearCalls() { calls_.clear(); }

    HANDLE CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition) override;
    HANDLE CreateFileFlags(const char* path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flagsAndAttributes) override;
    bool CloseHandle(HANDLE file) override;
    bool ReadFile(HANDLE file, void* buffer, std::uint32_t count, std::uint32_t* done) override;
    bool WriteFile(HANDLE file, const void* buffer, std::uint32_t count,
                   std::uint32_t* done) override;
    bool SetFilePointer(HANDLE file, std::int64_t distance, std::uint32_t method,
                        std::uint64_t* position) override;
    bool GetFileSize(HANDLE file, std::uint64_t* size) override;
    bool SetEndOfFile(HANDLE file) override;
    bool GetFileTime(HANDLE file, FILETIME* lastWrite) override;
    bool SetFileTime(HANDLE file, FILETIME lastWrite) override;
    HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATAA* data) override;
    bool FindNextFile(HANDLE find, WIN32_FIND_DATAA* data) override;
    bool FindClose(HANDLE find) override;
    std::uint32_t GetFileAttributes(const char* path) override;
    bool SetFileAttributes(const char* path, std::uint32_t attributes) override;
    bool SetFileAttributesByHandle(HANDLE file, std::uint32_t attributes) override;
    bool MoveFile(const char* oldPath, const char* newPath) override;
    bool ReplaceFile(const char* source, const char* target) override;
    bool DeleteFile(const char* path) override;
    bool CreateDirectory(const char* path) override;
    bool RemoveDirectory(const char* path) override;
    std::uint32_t GetFullPathName(const char* path, std::uint32_t length, char* buffer) override;
    bool SetCurrentDirectory(const char* path) override;
    std::uint32_t GetDriveType(const char* root) override;
    bool GetVolumeInformation(const char* root, char* label, std::uint32_t length) override;
    bool SetVolumeLabel(const char* root, const char* label) override;
    bool GetDiskFreeSpace(const char* root, std::uint32_t* sectorsPerCluster,
                          std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                          std::uint32_t* totalClusters) override;
    bool HasEntryPoint(const char* module, const char* name) override;
    std::uint32_t WNetGetConnection(const char* local, char* remote,
                                    std::uint32_t* length) override;
    bool GetDiskFreeSpaceEx(const char* root, std::uint64_t* availableToCaller,
                            std::uint64_t* total, std::uint64_t* totalFree) override;
    bool SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add) override;

private:
    struct Drive {
        bool empty = false;
        bool writeProtected = false;
        bool corruptWrites = false;
        std::uint32_t failure = 0;
        std::optional<std::uint64_t> writeBudget;
        std::uint32_t budgetError = 112;
        std::optional<std::uint32_t> type;
        struct Space {
            std::uint64_t total, free, available;
        };
        std::optional<Space> space;
    };

    void Record(std::string_view call, const char* path = nullptr);
    char LetterOf(const char* path);
    // The scripted failure for a call on a drive, or 0 to pass it on.
    std::uint32_t Blocked(std::string_view call, char letter, bool changes);
    bool Refuse(std::uint32_t error);

    HostFs& base_;
    std::map<char, Drive> drives_;
    std::map<HANDLE, char> handles_;
    std::map<std::string, bool, std::less<>> entryPoints_;
    std::map<std::string, std::uint32_t, std::less<>> failNext_;
    std::vector<std::string> calls_;
};

} // namespace platform
