#pragma once
// An opened image as the explorer's nodes see it: a small tree of files whose root lists the
// image's partitions ("Partition0", "Partition1", ...) and whose folders and files below them are
// those of each partition's file system. Objects are reference counted: a creator holds one
// reference and the last Release destroys. Operation order is part of the interface.
//
// Paths are 8-bit texts: "\Partition" (or "/Partition", any case), the decimal partition number,
// then the end or a separator and the path inside the partition. Times are file times (100 ns
// units since 1601, UTC); attributes are those of the directory lists (16 = folder).

#include "imagestore/MediaChangeCallback.h"
#include "imagestore/PartStore.h"

#include <cstdint>

// Result codes of image access (no texts of their own).
inline constexpr std::uint32_t kImgNoMemory = 1806;
inline constexpr std::uint32_t kImgIndexBad = 1890;
inline constexpr std::uint32_t kImgIndexOtherImage = 1891;
inline constexpr std::uint32_t kImgIndexNoSection = 1892;
inline constexpr std::uint32_t kImgIndexHasSection = 1893;
inline constexpr std::uint32_t kImgIndexAborted = 1894;
inline constexpr std::uint32_t kImgNoChunk = 1896;
inline constexpr std::uint32_t kImgAccessNotCreated = 242424;
inline constexpr std::uint32_t kImgBadPath = 505;
inline constexpr std::uint32_t kImgNoEntry = 504;
inline constexpr std::uint32_t kImgBadKind = 47;
inline constexpr std::uint32_t kImgOutOfRange = 56;
inline constexpr std::uint32_t kImgBlockNotStored = 305;
inline constexpr std::uint32_t kImgBadImage = 1802;
inline constexpr std::uint32_t kImgShortRead = 1811;
inline constexpr std::uint32_t kImgCompressionRefused = 1807;
inline constexpr std::uint32_t kImgCancelled = 7;
inline constexpr std::uint32_t kImgReadFault = 50;

// Actions of AskIndexError.
inline constexpr std::uint32_t kIndexAbort = 2;
inline constexpr std::uint32_t kIndexRetry = 3;
inline constexpr std::uint32_t kIndexIgnore = 4;

// The image store's callback with the three questions of image access; the explorer's window
// side implements it once per image node.
class IMGACCESS_UI_CALLBACK : public MEDIA_CHANGE_CALLBACK {
public:
    // 2 abort, 3 retry, 4 ignore for an index file that cannot be read.
    virtual std::uint32_t AskReadErrorAction(std::uint32_t code, const char* path) = 0;
    // Index building from block `first` towards `target`, now at `current`; false cancels.
    virtual bool IndexProgress(std::uint32_t first, std::uint32_t target,
                               std::uint32_t current) = 0;
    // Index building ended; false cancels.
    virtual bool IndexDone() = 0;

protected:
    ~IMGACCESS_UI_CALLBACK() = default;
};

// What a partition access asks while it reads or builds an index.
class PARTACCESS_UI_CALLBACK {
public:
    virtual std::uint32_t AskIndexError(std::uint32_t code, const char* path) = 0;
    virtual bool IndexProgress(std::uint32_t first, std::uint32_t target,
                               std::uint32_t current) = 0;
    virtual bool IndexDone() = 0;

protected:
    ~PARTACCESS_UI_CALLBACK() = default;
};

class IMGACCESS_ITERATOR {
public:
    virtual IMGACCESS_ITERATOR* AddRef() = 0;
    virtual void Release() = 0;
    // Starts again from the first entry; every out argument may be null.
    virtual bool First(char* name, std::uint32_t nameLength, std::uint32_t* attributes,
                       std::uint64_t* modified, std::uint64_t* size, std::uint64_t* second,
                       std::uint64_t* third) = 0;
    virtual bool Next(char* name, std::uint32_t nameLength, std::uint32_t* attributes,
                      std::uint64_t* modified, std::uint64_t* size, std::uint64_t* second,
                      std::uint64_t* third) = 0;

protected:
    virtual ~IMGACCESS_ITERATOR() = default;
};

class IMGACCESS_FILEHANDLE {
public:
    virtual IMGACCESS_FILEHANDLE* AddRef() = 0;
    // Closes the file at the last reference.
    virtual void Release() = 0;
    virtual std::uint64_t GetSize() = 0;
    virtual std::uint32_t Reserved1() = 0;
    virtual void Reserved2(std::uint32_t value) = 0;
    // Reads from the file's position; false (and *read 0) on any error.
    virtual bool Read(void* buffer, std::uint32_t length, std::uint32_t* read) = 0;
    virtual std::uint64_t Reserved3() = 0;
    // Why the last Read failed (722 for a sparse NTFS run, 1811 past the end, ...); 0 unknown.
    virtual std::uint32_t ReadError() { return 0; }

protected:
    virtual ~IMGACCESS_FILEHANDLE() = default;
};

class IMGACCESS {
public:
    virtual IMGACCESS* AddRef() = 0;
    virtual void Release() = 0;
    // A file of a partition; none when the path does not name one that can be opened.
    virtual IMGACCESS_FILEHANDLE* OpenFile(const char* path) = 0;
    // The entry a path names, its name as the folder spells it; false when there is none.
    virtual bool FindName(const char* path, char* name, std::uint32_t nameLength,
                          std::uint32_t* attributes, std::uint64_t* modified, std::uint64_t* size,
                          std::uint64_t* second, std::uint64_t* third) = 0;
    virtual std::uint32_t Reserved1(std::uintptr_t, std::uintptr_t) = 0;
    // The first entry of a folder; none when it has none or cannot be read.
    virtual IMGACCESS_ITERATOR* FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                                          std::uint32_t* attributes, std::uint64_t* modified,
                                          std::uint64_t* size, std::uint64_t* second,
                                          std::uint64_t* third) = 0;
    virtual IMGACCESS_ITERATOR* FindFirstFolder(const char* folder, char* name,
                                                std::uint32_t nameLength, std::uint32_t* attributes,
                                                std::uint64_t* modified, std::uint64_t* second,
                                                std::uint64_t* third) = 0;
    virtual std::uint32_t Reserved2(std::uintptr_t, std::uintptr_t, std::uintptr_t) = 0;
    virtual std::uint32_t Reserved3() = 0;
    virtual void Reserved4(std::uintptr_t, std::uintptr_t, std::uintptr_t) = 0;
    // "%c: (%s)" of the partition a path names: its letter ('*' for none) and name.
    virtual bool GetPartitionDescription(const char* path, char* text, std::uint32_t length) = 0;
    // 0, or 505 for a path that names no partition.
    virtual std::uint32_t ParsePartitionNumber(const char* path, std::uint32_t* number) = 0;
    virtual std::uint32_t Reserved5(std::uintptr_t, std::uintptr_t) = 0;
    virtual std::uint32_t Reserved6(std::uintptr_t, std::uintptr_t, std::uintptr_t) = 0;
    virtual std::uint32_t Reserved7(std::uintptr_t, std::uintptr_t) = 0;
    // The image's store; no reference is added.
    virtual PartStore* GetStore() = 0;
    virtual std::uint32_t WriteIndexFile(const char* path) = 0;
    virtual std::uint32_t WriteAllIndexFiles() = 0;
    virtual std::uint32_t WriteIndexFileTo(const char* path, const char* indexPath) = 0;
    virtual std::uint32_t WriteAllIndexFilesTo(const char* indexPath) = 0;
    virtual std::uint32_t AskIndexError(std::uint32_t code, const char* indexPath) = 0;
    virtual bool IndexProgress(std::uint32_t first, std::uint32_t target,
                               std::uint32_t current) = 0;
    virtual bool IndexDone() = 0;
    // Why the last FindFirst or FindFirstFolder gave no entry: 0 when the folder is empty (or
    // names no folder), else the code of what could not be read (1802 for a damaged image), so
    // that an unreadable folder is never shown as an empty one.
    virtual std::uint32_t FindError() { return 0; }

protected:
    virtual ~IMGACCESS() = default;
};

// Opens an image of either format; none with *result set when it cannot. The first call installs
// the sector redirection through which the engine's file systems read image partitions.
IMGACCESS* OpenImageAccess(const char* imagePath, const char* indexPath,
                           IMGACCESS_UI_CALLBACK* callback, std::uint32_t* result);
