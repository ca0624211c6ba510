#pragma once
// Files on partitions that have no drive letter, reached by paths "\\.\diskN.partM\..." through
// the support library's extender chain and the engine's own FAT and NTFS classes.

#include "engine/support/FileSysExtender.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct PARTITION_INFO;

// "\\.\disk" N ".part" M, then the end or "\" (case-blind, N and M decimal and at least 1).
struct HiddenPartitionPath {
    std::size_t rest = 0;        // offset of the "\" or the end
    std::uint32_t disk = 0;      // N - 1
    std::uint32_t partition = 0; // M - 1
};
bool ParseHiddenPartitionPath(const char* path, HiddenPartitionPath* out);

// The partition a path names: the disk N of the engine's disk list and the M-th of its entries
// that are neither free space, an extended partition nor a link. *rest points at the path inside
// it. Null when the engine has no such disk or partition.
PARTITION_INFO* FindHiddenPartition(const char* path, const char** rest);

// Appends the extender to the chain once; true while it is registered.
bool RegisterHiddenPartitionExtender();
// Removes it; its drive list is built afresh after the next registration.
void UnregisterHiddenPartitionExtender();

// Creates a folder and its missing parents with `create` (0 or 300 for a folder that exists,
// 503 for a missing parent). The walk is bounded by the path's components: each parent is
// created once, from the outermost missing one inwards. The answer for the whole path.
std::uint32_t
MakeDirectoryWithParents(const std::string& path,
                         const std::function<std::uint32_t(const std::string&)>& create);

class HIDPART_FILESYSEXTENDER final : public FILESYSEXTENDER {
public:
    bool IsMine(char* path, std::uint32_t length) override;
    void* QueryInterface(const char* path, const char* name) override;
    FILEHANDLE* OpenReadWrite(const char* path) override;
    FILEHANDLE* OpenReadOnly(const char* path) override;
    FILEHANDLE* CreateNew(const char* path) override;
    bool GetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                     std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) override;
    bool GetAttributes(const char* path, std::uint32_t* attributes) override;
    bool SetAttributes(const char* path, std::uint32_t attributes) override;
    bool Rename(const char* oldPath, const char* newPath) override;
    bool Delete(const char* path) override;
    FILEITERATOR* FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                            std::uint32_t* attributes, FILETIME* time,
                            std::uint64_t* size) override;
    bool MakeDirectory(const char* path) override;
    bool RemoveDirectory(const char* path) override;
    bool GetFullPath(const char* path, char* buffer, std::uint32_t length) override;
    int GetDriveCount() override;
    void GetDriveName(int index, char* buffer, std::uint32_t length) override;
    bool GetVolumeLabel(const char* drive, char* buffer, std::uint32_t length) override;
    bool SetVolumeLabel(const char* drive, const char* label) override;
    bool GetDriveType(const char* drive, std::uint32_t* type) override;
    bool GetNetworkName(const char* drive, char* buffer, std::uint32_t length) override;
    bool GetDriveCapabilities(const char* path, std::uint32_t* capabilities) override;
    bool GetFreeSpace(const char* path, std::uint64_t* total, std::uint64_t* free) override;
    void Flush(const char* drive) override;

    // Forgets the drive list (a new registration builds it again).
    void ResetDriveList();

private:
    static constexpr std::size_t kDriveListSize = 1024;
    char drives_[kDriveListSize] = {};
    int driveCount_ = -1;
};
