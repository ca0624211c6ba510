/*
 * Opens, uses and frees engine files without the caller knowing which class serves them.
 * jtFileOpen has InitFileAccess create the object and then calls its Open; the other jtFile
 * functions check their arguments and forward to the object's virtual methods. jtChooseFileClass
 * holds the choice between host and partition access, based on the partition, the drive letter and
 * the flags. A file from jtFileOpen belongs to the caller until jtFileClose or jtFileFree deletes
 * it.
 */
#include "engine/files/FileBase.h"

#include "engine/files/FileClassSeams.h"
#include "engine/files/FileTimer.h"
#include "engine/services/ServiceSeams.h"
#include "engine/services/Timing.h"
#include "engine/support/DbgPrint.h"
#include "platform/HostFs.h"

#include <cctype>
#include <cstring>
#include <new>
#include <optional>

// Clearing by bytes requires JT_FIND_DATA to remain plain data; a std::string member, for example,
// would be destroyed by it.
void ClearFindData(JT_FIND_DATA* data) {
    std::memset(data, 0, sizeof *data);
}

// Builds resolvedPath_ from the partition's letter: on drive C, temp\a.txt becomes C:\temp\a.txt.
// A path containing a colon anywhere is kept as it is, as is one whose partition has no letter
// ('*').
std::uint32_t FILE_BASE::Init(const char* path, std::uint32_t flags, PARTITION_INFO* pi,
                              const char* stream) {
    if (path == nullptr)
        return JTF_BAD_ARGUMENT;
    path_ = path;
    // A named stream is refused before flags_ and pi_ are set, so the object must not be opened
    // after this failure.
    if (stream != nullptr) {
        DbgPrint("FILE_BASE::Init: ERROR - Opening named data streams not currently supported.\n");
        return JTF_NOT_SUPPORTED;
    }
    flags_ = flags;
    pi_ = pi;
    auto view = seam::ViewPartition(pi);
    if (std::strchr(path, ':') != nullptr || !view || view->driveLetter == '*') {
        resolvedPath_ = path_;
    } else {
        resolvedPath_.assign(1, view->driveLetter);
        resolvedPath_ += ':';
        if (path[0] != '\\')
            resolvedPath_ += '\\';
        resolvedPath_ += path_;
    }
    return JTF_OK;
}

char jtPathDriveLetter(const char* path) {
    // The casts matter: isalpha and toupper are undefined for negative char values, which bytes
    // above 127 can be.
    if (path != nullptr && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return '*';
}

// Returns 1 when the host should do the file access. A given partition decides the letter and the
// path is then ignored; without any letter the answer is 0.
int jtDriveUsesOsIo(const char* path, PARTITION_INFO* pi) {
    char letter = '*';
    if (pi != nullptr) {
        auto view = seam::ViewPartition(pi);
        letter = view ? view->driveLetter : '*';
    } else {
        letter = jtPathDriveLetter(path);
    }
    if (letter == '*')
        return 0;
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // Below state 2 the host is used for every letter, without consulting the partition lookup.
    if (seam::EngineState() < 2)
        return 1;
    if (seam::FindPartitionByLetter(letter) != nullptr)
        return 1;
    if (letter == 'A' || letter == 'B')
        return 1;
    // Letters that match no partition are judged by the host's drive type. A network drive Z:,
    // say, yields 1, while types not listed yield 0.
    const char root[4] = {letter, ':', '\\', 0};
    switch (platform::Host().GetDriveType(root)) {
    case platform::DRIVE_REMOVABLE:
    case platform::DRIVE_REMOTE:
    case platform::DRIVE_CDROM:
    case platform::DRIVE_RAMDISK:
        return 1;
    default:
        return 0;
    }
}

// Permits everything at present; jtChooseFileClass asks it last, so a refusal here would rule out
// the host.
int jtOsIoAllowed(PARTITION_INFO* /*pi*/, char /*letter*/) {
    return 1;
}

namespace {

constexpr std::uint32_t kFsFat = 1;
constexpr std::uint32_t kFsFat32 = 15;
constexpr std::uint32_t kFsNtfs = 4;
constexpr std::uint32_t kFsExt2 = 9;

// These two partition flags work in opposite directions: the first rules the host out, the second
// must be set for the host to be used.
constexpr std::uint32_t kPiQuarantined = 0x200;
constexpr std::uint32_t kPiWindowsLetter = 0x800;

} // namespace

std::uint32_t jtChooseFileClass(const char* path, std::uint32_t flags, std::uint32_t neverHost,
                                PARTITION_INFO* pi, const char* stream, std::uint32_t cacheSize,
                                bool* host, FILE_BASE** partitionFile) {
    *host = false;
    *partitionFile = nullptr;
    auto view = seam::ViewPartition(pi);
    if (pi != nullptr) {
        char letter = jtPathDriveLetter(path);
        char piLetter =
            view ? static_cast<char>(std::toupper(static_cast<unsigned char>(view->driveLetter)))
                 : '*';
        // A path without a letter fits any partition. A partition without a letter counts as '*',
        // so a path that names a drive is refused for it.
        if (letter != '*' && letter != piLetter)
            return JTF_BAD_ARGUMENT;
    }
    // Without a partition there are no flags to object, and the drive letter test below decides
    // alone.
    bool piAllowsHost =
        pi == nullptr || (view && !(view->flags & kPiQuarantined) && view->driveLetter != '*' &&
                          (view->flags & kPiWindowsLetter));
    *host = piAllowsHost && !(flags & neverHost) && jtDriveUsesOsIo(path, pi) == 1 &&
            jtOsIoAllowed(pi, view ? view->driveLetter : jtPathDriveLetter(path)) == 1;
    // A memory file needs no partition class of its own, since it reaches the disk through
    // separate opens with cache size 0. *host has been set by now in either case.
    if (cacheSize > 0 || *host)
        return JTF_OK;
    // Streams are turned down for both FAT kinds, whereas the NTFS branch does not look at the
    // stream.
    if (view && (view->fsKind == kFsFat || view->fsKind == kFsFat32)) {
        if (stream != nullptr)
            return JTF_BAD_ARGUMENT;
        return NewJtFatFile(partitionFile);
    }
    if (view && view->fsKind == kFsNtfs)
        return NewJtNtfsFile(partitionFile);
    if (view && view->fsKind == kFsExt2) {
        DbgPrint("InitFileAccess: ERROR - Belantis EXT2 file I/O library not implemented\n");
        return JTF_NOT_SUPPORTED;
    }
    return JTF_NO_FILE_IO;
}

std::uint32_t jtFileOpen(FILE_BASE** out, const char* path, std::uint32_t flags, PARTITION_INFO* pi,
                         const char* stream, std::uint32_t cacheSize) {
    if (out == nullptr)
        return JTF_BAD_ARGUMENT;
    FileTimer timer("jtFileOpen");
    *out = nullptr;
    if (path == nullptr)
        return JTF_BAD_ARGUMENT;
    // InitFileAccess may shorten the path in place, so it gets a writable copy and the caller's
    // string stays intact.
    std::string work(path);
    int usedHost = 0;
    FILE_BASE* file = nullptr;
    std::uint32_t rc = InitFileAccess(&file, work.data(), flags, pi, stream, cacheSize, &usedHost);
    // With JTF_PREPARE_ONLY the caller receives an initialized object on which Open has not been
    // called.
    if (rc == JTF_OK && !(flags & JTF_PREPARE_ONLY)) {
        rc = file->Open();
        DbgPrint("jtFileOpen - File: %s. Used %s I/O. Flags 0x%X. %s.\n",
                 file->ResolvedPath().c_str(), usedHost ? "OS" : "JT", flags,
                 rc == JTF_OK ? "Open succeeded" : "Open failed");
        if (rc != JTF_OK) {
            if (auto view = seam::ViewPartition(pi))
                DbgPrint("jtFileOpen: Partition type: 0x%X, FS type: 0x%X, DriveLetter: %c.\n",
                         view->partitionType, view->fsKind, view->driveLetter);
        }
    }
    if (rc != JTF_OK) {
        // file may still be null here, which jtFileFree accepts. The result of freeing is ignored
        // so that the original error reaches the caller, and *out stays null.
        jtFileFree(file);
        return rc;
    }
    *out = file;
    return JTF_OK;
}

// The object is deleted even when Close fails, so the pointer must not be used after this call. An
// error from Close takes precedence over one from freeing.
std::uint32_t jtFileClose(FILE_BASE* file, std::uint32_t closeFlags, std::uint8_t** outBuffer) {
    if (file == nullptr)
        return JTF_BAD_ARGUMENT;
    std::optional<FileTimer> timer;
    if (file->Kind() != JTF_KIND_MEMORY)
        timer.emplace("jtFileClose");
    std::uint32_t rc = file->Close(closeFlags, outBuffer);
    std::uint32_t freed = jtFileFree(file);
    return rc != JTF_OK ? rc : freed;
}

// Does not call Close, so unsaved changes of a memory file are lost. UnInitFileSystem has to run
// before the delete, while the derived object is still whole.
std::uint32_t jtFileFree(FILE_BASE* file) {
    if (file == nullptr)
        return JTF_OK;
    std::uint32_t rc = file->UnInitFileSystem();
    delete file;
    return rc;
}

std::uint32_t jtFileRead(FILE_BASE* file, void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (file == nullptr || buffer == nullptr || done == nullptr)
        return JTF_BAD_ARGUMENT;
    std::uint32_t rc = file->Read(buffer, count, done);
    // A short read is a partial success and keeps its byte count; after any other error *done is
    // 0.
    if (rc != JTF_OK && rc != JTF_SHORT_READ)
        *done = 0;
    return rc;
}

std::uint32_t jtFileWrite(FILE_BASE* file, const void* buffer, std::uint32_t count,
                          std::uint32_t* done) {
    if (file == nullptr || buffer == nullptr || done == nullptr)
        return JTF_BAD_ARGUMENT;
    std::uint32_t rc = file->Write(buffer, count, done);
    // Unlike reading, every error clears the count, JTF_SHORT_WRITE included.
    if (rc != JTF_OK)
        *done = 0;
    return rc;
}

std::uint32_t jtFileSeek(FILE_BASE* file, std::uint32_t low, std::uint32_t high,
                         std::uint32_t origin) {
    return file == nullptr ? JTF_BAD_ARGUMENT : file->Seek(low, high, origin);
}

std::uint32_t jtFileSetSize(FILE_BASE* file, std::uint32_t low, std::uint32_t high) {
    return file == nullptr ? JTF_BAD_ARGUMENT : file->SetSize(low, high);
}

std::uint32_t jtFileSize(FILE_BASE* file, std::uint64_t* size) {
    if (file == nullptr || size == nullptr)
        return JTF_BAD_ARGUMENT;
    std::uint32_t rc = file->Size(size);
    // A size of 0 can also mean failure, so callers have to check the result code;
    // JTCACHE_FILE::Open tells JTF_SIZE_ABOVE_32_BITS apart that way.
    if (rc != JTF_OK)
        *size = 0;
    return rc;
}
