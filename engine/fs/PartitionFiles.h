#pragma once
// What the engine's own file classes of FAT and NTFS partitions share: paths without their
// drive part, bindings an operation makes for itself, and the folder search behind FSFindFirst
// and FSFindNext (one listing of the pattern's folder, the entries whose long or short name
// match kept and handed out in order).

#include "engine/files/FileBase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DIRLIST;
struct PARTITION_INFO;

// The path after a drive letter and its colon.
const char* PathAfterDrive(const char* path);
// A path inside a partition: without the drive part and one leading '\'.
std::string PathInsidePartition(const char* path);
// "\" or a letter, ':' and "\".
bool IsPartitionRootPath(const std::string& path);
bool IsDotName(const char* name);

// Undoes a binding that an operation made for itself. File: a partition file class with
// IsBound, InitFileSystem and UnInitFileSystem.
template <class File> class PartitionFileBinding {
public:
    explicit PartitionFileBinding(File& file) : file_(file) {}
    ~PartitionFileBinding() {
        if (bound_)
            file_.UnInitFileSystem();
    }
    PartitionFileBinding(const PartitionFileBinding&) = delete;
    PartitionFileBinding& operator=(const PartitionFileBinding&) = delete;
    std::uint32_t Bind() {
        if (file_.IsBound())
            return JTF_OK;
        const std::uint32_t ret = file_.InitFileSystem();
        bound_ = ret == JTF_OK;
        return ret;
    }
    // Gives the binding back now; its result.
    std::uint32_t Release() {
        if (!bound_)
            return JTF_OK;
        bound_ = false;
        return file_.UnInitFileSystem();
    }

private:
    File& file_;
    bool bound_ = false;
};

// The partition handle that a bound file holds, locked unless someone else had locked it first
// (then it is left locked).
class PARTITION_FILE_LOCK {
public:
    // Opens a handle and locks the partition; the handle stays open on failure until Give.
    std::uint32_t Take(PARTITION_INFO* pi);
    // Unlocks (unless locked before) and closes: the unlock's error, else the close's.
    std::uint32_t Give();

private:
    std::int32_t handle_ = -1;
    std::uint8_t alreadyLocked_ = 0;
};

class PARTITION_FILE_SEARCH {
public:
    // Lists a folder (the pattern's part before its last '\', "\" for the root) with both
    // names and details.
    using Lister = std::function<std::uint32_t(DIRLIST* listing, const char* folder)>;

    PARTITION_FILE_SEARCH();
    ~PARTITION_FILE_SEARCH();
    PARTITION_FILE_SEARCH(const PARTITION_FILE_SEARCH&) = delete;
    PARTITION_FILE_SEARCH& operator=(const PARTITION_FILE_SEARCH&) = delete;

    // The first match of "FOLDER\NAME*" into data: 4 for a pattern without '\', 3 without
    // memory, 19 without a match, or the lister's code (logged with failureFormat, which takes
    // the code). A "*.*" name matches every name. Nothing is kept on failure.
    std::uint32_t First(const char* pattern, const Lister& list, const char* failureFormat,
                        JT_FIND_DATA* data);
    // 4 without a search, 19 past the last match.
    std::uint32_t Next(JT_FIND_DATA* data);
    void Reset();
    bool Active() const { return list_ != nullptr || index_ != -1; }

private:
    std::uint32_t Fill(std::uint32_t index, JT_FIND_DATA* data);

    std::unique_ptr<DIRLIST> list_;
    std::int32_t index_ = -1;
};
