// The engine's file class over NTFS volumes is not built yet: opening a file on an NTFS
// partition answers "not available" and changes nothing.
#include "engine/files/FileBase.h"
#include "engine/files/FileClassSeams.h"
#include "engine/support/DbgPrint.h"

std::uint32_t NewJtNtfsFile(FILE_BASE** out) {
    *out = nullptr;
    DbgPrint("InitFileAccess: ERROR - NTFS file I/O not available\n");
    return kJtNotAvailable;
}
