// NTFS file access is not built yet: opening a file of an NTFS partition answers "not available".
// The explorer's adapter over the NTFS file operations replaces this file.

#include "engine/services/NotAvailable.h"
#include "engine/support/DbgPrint.h"
#include "explorer/imageaccess/ImageFsFiles.h"

std::uint32_t imgNtfsOpenFile(FILESYSTEM*, const char*, ImageFsFile** file) {
    *file = nullptr;
    DbgPrint("imgNtfsOpenFile: NTFS file access not available\n");
    return kJtNotAvailable;
}

std::uint32_t imgNtfsReadFile(FILESYSTEM*, ImageFsFile*, void*, std::uint32_t) {
    return kJtNotAvailable;
}

std::uint64_t imgNtfsFileSize(FILESYSTEM*, ImageFsFile*) {
    return 0;
}

void imgNtfsCloseFile(FILESYSTEM*, ImageFsFile*) {}
