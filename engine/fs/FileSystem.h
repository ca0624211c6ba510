#pragma once
// The base class of every engine file system of one partition, and the factory that creates the
// right class for a partition's file-system kind and caches one object per partition record.
// The base gives each operation a default, so that a partition of a kind the engine does not
// understand can still be opened and yields a map in which every sector counts as used.
//
// Usage: OpenFileSystem, Init or InitIfNeeded, the work, UnInit, CloseFileSystem.

#include "engine/fs/StateMap.h"

#include <cstdint>
#include <memory>

struct PARTITION_INFO;
class SECT_LIST;
class DIRLIST;

// Open modes.
inline constexpr std::uint32_t FS_OPEN_SHARED = 0;
inline constexpr std::uint32_t FS_OPEN_EXCLUSIVE = 1;
// The created flag of OpenFileSystem.
inline constexpr std::uint32_t FS_REUSED = 1;
inline constexpr std::uint32_t FS_CREATED = 2;

// GenerateBitmap flags.
inline constexpr std::uint32_t GB_STRUCTURES = 0x1;
inline constexpr std::uint32_t GB_FILE_DATA = 0x2;
inline constexpr std::uint32_t GB_SKIP_PAGING = 0x10;

// FileMatch flags.
inline constexpr std::uint32_t FM_SEARCH_STANDARD = 0x1;
inline constexpr std::uint32_t FM_SUBDIRECTORIES = 0x2;
inline constexpr std::uint32_t FM_REPORT_DIRECTORIES = 0x4;

// Result codes of the framework.
inline constexpr std::uint32_t FS_NO_MEMORY = 3;
inline constexpr std::uint32_t FS_BAD_ARGUMENT = 4;
inline constexpr std::uint32_t FS_BAD_HANDLE = 21;
inline constexpr std::uint32_t FS_LOCK_VIOLATION = 53;
inline constexpr std::uint32_t FS_COPY_HAS_BAD_SECTORS = 122;
inline constexpr std::uint32_t FS_NOT_ABSOLUTE = 503;
inline constexpr std::uint32_t FS_BAD_SECTORS_LISTED = 1035;
inline constexpr std::uint32_t FS_NOT_SUPPORTED = 1;

// One extent of the list that GetFileExtents returns (the caller frees it with FreeFileExtents).
struct FILE_EXTENT {
    FILE_EXTENT* next = nullptr;
    FILE_EXTENT* previous = nullptr;
    std::uint32_t ulFirstSector = 0;
    std::uint32_t ulSectorCount = 0;
};
void FreeFileExtents(FILE_EXTENT* list);

// One extent of the singly linked lists that Resize takes (partition-relative sectors).
struct RESIZE_EXTENT {
    RESIZE_EXTENT* next = nullptr;
    std::uint32_t ulFirstSector = 0;
    std::uint32_t ulSectorCount = 0;
};

class FILESYSTEM {
public:
    explicit FILESYSTEM(PARTITION_INFO* pi);
    virtual ~FILESYSTEM();
    FILESYSTEM(const FILESYSTEM&) = delete;
    FILESYSTEM& operator=(const FILESYSTEM&) = delete;

    virtual std::uint32_t Init();
    virtual std::uint32_t InitIfNeeded();
    virtual std::uint32_t UnInit();
    virtual std::uint32_t AddBadSectors(SECT_LIST* list);
    virtual std::uint32_t ClearBadSectors();
    // The base keeps the map it returns (the caller must not delete it); overrides hand the
    // caller a new map that the caller owns.
    virtual std::uint32_t GenerateBitmap(STATE_MAP** map, std::uint32_t flags);
    virtual std::uint32_t GenerateBitmaps(STATE_MAP** map, STATE_MAP** second, std::uint32_t flags);
    virtual std::uint32_t GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                             PARTITION_INFO* target);
    virtual std::uint32_t SetBadSectors(SECT_LIST* list);
    virtual std::uint32_t GenerateBitmapWithBadList(STATE_MAP** map, SECT_LIST* list);
    virtual std::uint32_t FixupAfterCopy(SECT_LIST* list, PARTITION_INFO* source,
                                         std::uint32_t flags);
    virtual std::uint32_t FixHiddenSectors();
    virtual std::uint32_t Resize(std::uint32_t currentSize, std::uint32_t newSize,
                                 RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents);
    virtual std::uint32_t ListDirectory(DIRLIST* list, const char* path, std::uint32_t options);
    virtual std::uint32_t GetDirList(DIRLIST* list, const char* path, std::uint32_t options);
    virtual FILE_EXTENT* GetFileExtents(const char* path);
    virtual std::uint32_t FileMatch(const char* pattern, std::uint32_t flags, DIRLIST* list);
    virtual std::uint32_t GetSerialNumber();
    virtual std::uint32_t SetSerialNumber(std::uint32_t serial);
    virtual std::uint32_t GetLabel(void* buffer, std::uint32_t length);
    virtual std::uint32_t SetGeometry(std::uint16_t heads, std::uint16_t sectorsPerTrack);
    virtual std::uint32_t GetBadSectorList(SECT_LIST* list);

    PARTITION_INFO* GetPI() const { return pi_; }
    // The partition handle, -1 when none.
    std::int32_t GetHandle() const { return handle_; }
    std::uint32_t ReadSectors(void* buffer, std::uint32_t first, std::uint32_t count);
    std::uint32_t WriteSectors(const void* buffer, std::uint32_t first, std::uint32_t count);
    void SetPI(PARTITION_INFO* pi);
    std::uint32_t LockPartition();
    std::uint32_t UnlockPartition(std::uint32_t flags);
    bool LockedByMe() const { return lockedByMe_ == 1; }

    std::uint32_t OpenCount() const { return openCount_; }
    std::uint32_t OpenMode() const { return openMode_; }

protected:
    // The used-sector map; subclasses keep their own map here too.
    std::unique_ptr<STATE_MAP> pStateMap_;
    std::uint32_t openCount_ = 0;
    std::uint32_t openMode_ = FS_OPEN_EXCLUSIVE;
    PARTITION_INFO* pi_;
    std::int32_t handle_ = -1;
    std::uint32_t lockedByMe_ = 0;

private:
    friend std::uint32_t OpenFileSystem(PARTITION_INFO*, FILESYSTEM**, std::uint32_t, std::uint8_t,
                                        std::uint32_t*);
    friend void CloseFileSystem(FILESYSTEM*& fs);

    void OpenHandle();
    void CloseHandle();
};

// Creates or reuses the file system of a partition. kind 0 means the partition's own kind;
// created (may be null) tells FS_REUSED or FS_CREATED.
std::uint32_t OpenFileSystem(PARTITION_INFO* pi, FILESYSTEM** out, std::uint32_t mode,
                             std::uint8_t kind, std::uint32_t* created);
// Gives one open back; the last one deletes the object. Always leaves fs null.
void CloseFileSystem(FILESYSTEM*& fs);
