// DosFileAccess.cpp --- the explorer's class choice behind every open: DOS_FILE for host files.

#include "engine/files/CacheFile.h"
#include "engine/files/FileBase.h"
#include "engine/support/DbgPrint.h"
#include "explorer/engine/DosFile.h"
#include "explorer/engine/ExplorerFatFile.h"
#include "explorer/engine/ExplorerNtfsFile.h"

#include <new>

// Unlike the other programs' choice, a trailing '\' stays, an empty path is taken and no
// timing is kept.
std::uint32_t InitFileAccess(FILE_BASE** out, char* path, std::uint32_t flags, PARTITION_INFO* pi,
                             const char* stream, std::uint32_t cacheSize, int* usedHost) {
    if (path == nullptr || out == nullptr) {
        DbgPrint("\nInitFileAccess Error: Invalid parameter passed to function\n");
        return JTF_BAD_ARGUMENT;
    }
    *out = nullptr;
    bool host = false;
    FILE_BASE* file = nullptr;
    const std::uint32_t chosen =
        jtChooseFileClass(path, flags, DOS_NEVER_HOST, pi, stream, cacheSize, &host, &file);
    // Reported before the choice's result is checked, so the caller learns it even when the choice
    // failed.
    if (usedHost != nullptr)
        *usedHost = host ? 1 : 0;
    if (chosen != JTF_OK)
        return chosen;
    // A host path with a cache size becomes a JTCACHE_FILE, so it gets neither the host kind nor
    // the loss of its stream name below.
    const bool isHostFile = host && cacheSize == 0;
    // The cache size outranks the other choices. Without it a host path gets DOS_FILE, and an
    // object of the common FAT or NTFS class is exchanged for the explorer's; any other object is
    // kept.
    if (cacheSize > 0) {
        file = new (std::nothrow) JTCACHE_FILE(cacheSize);
    } else if (host) {
        file = new (std::nothrow) DOS_FILE();
    } else if (dynamic_cast<::JTFAT_FILE*>(file) != nullptr) {
        // The explorer's own FAT class in place of the other programs' one.
        delete file;
        file = new (std::nothrow) explorer::JTFAT_FILE();
    } else if (dynamic_cast<::JTNTFS_FILE*>(file) != nullptr) {
        delete file;
        file = new (std::nothrow) explorer::JTNTFS_FILE();
    }
    // Covers a failed allocation as well as a choice that supplied no object.
    if (file == nullptr)
        return JTF_NO_MEMORY;
    if (isHostFile)
        stream = nullptr;

    std::uint32_t rc = file->Init(path, flags, pi, stream);
    if (rc != JTF_OK) {
        if (isHostFile)
            DbgPrint("InitFileAccess: ERROR - Unable to init DOS_FILE object (jtRet == %lu)\n",
                     static_cast<unsigned long>(rc));
        else
            DbgPrint("InitFileAccess: ERROR - Unable to init file object (jtRet == %lu)\n",
                     static_cast<unsigned long>(rc));
        // The object belongs to this function until it is stored in the output. Each failure after
        // creation therefore deletes it, and the caller finds null there.
        delete file;
        return rc;
    }
    if (isHostFile)
        file->SetKind(JTF_KIND_HOST);
    rc = file->InitFileSystem();
    if (rc != JTF_OK) {
        delete file;
        return rc;
    }
    *out = file;
    return JTF_OK;
}
