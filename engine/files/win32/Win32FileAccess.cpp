// Win32FileAccess.cpp --- the class choice behind every open for the programs whose host files
// are WIN32_FILE.

#include "engine/files/CacheFile.h"
#include "engine/files/FileBase.h"
#include "engine/files/FileTimer.h"
#include "engine/files/win32/Win32File.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>

// Chooses a file class, builds the object and initializes it. Past the argument check, *out stays
// null on every failure; on success the caller receives the object.
std::uint32_t InitFileAccess(FILE_BASE** out, char* path, std::uint32_t flags, PARTITION_INFO* pi,
                             const char* stream, std::uint32_t cacheSize, int* usedHost) {
    FileTimer timer("InitFileAccess");
    if (path == nullptr || path[0] == 0 || out == nullptr) {
        DbgPrint("InitFileAccess Error: Invalid parameter passed to function\n");
        return JTF_BAD_ARGUMENT;
    }
    *out = nullptr;
    std::size_t length = std::strlen(path);
    // Trims one trailing backslash in the caller's own buffer: "C:\dir\" becomes "C:\dir", while
    // "C:\" and a lone "\" stay whole because they name a root.
    if (length > 1 && path[length - 1] == '\\' && path[length - 2] != ':')
        path[length - 1] = 0;

    bool host = false;
    FILE_BASE* file = nullptr;
    const std::uint32_t chosen =
        jtChooseFileClass(path, flags, JTF_NEVER_HOST, pi, stream, cacheSize, &host, &file);
    if (chosen != JTF_OK)
        return chosen;
    // With a cache size the object is a JTCACHE_FILE even on a host path, so it does not get the
    // host kind, though usedHost still reports 1.
    const bool isHostFile = host && cacheSize == 0;
    if (cacheSize > 0)
        file = new (std::nothrow) JTCACHE_FILE(cacheSize);
    else if (host)
        file = new (std::nothrow) WIN32_FILE();
    // Covers a failed allocation as well as a choice that yielded no object.
    if (file == nullptr)
        return JTF_NO_MEMORY;

    std::uint32_t rc = file->Init(path, flags, pi, stream);
    if (rc != JTF_OK) {
        if (isHostFile)
            DbgPrint("InitFileAccess: ERROR - Unable to init WIN32_FILE object (jtRet == %d)\n",
                     static_cast<int>(rc));
        else
            DbgPrint("InitFileAccess: ERROR - Unable to init file object (jtRet == %d)\n",
                     static_cast<int>(rc));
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
    if (usedHost != nullptr)
        *usedHost = host ? 1 : 0;
    return JTF_OK;
}
