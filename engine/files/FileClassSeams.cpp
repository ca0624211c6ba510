#include "engine/files/FileClassSeams.h"

#include "engine/files/FileBase.h"
#include "engine/support/DbgPrint.h"

// The FAT file system's library defines the real one; programs without it keep this answer.
__attribute__((weak)) std::uint32_t NewJtFatFile(FILE_BASE** out) {
    *out = nullptr;
    DbgPrint("InitFileAccess: ERROR - FAT file I/O not available\n");
    return JTF_NOT_SUPPORTED;
}
