// The NTFS and ext2 file classes are not built yet: opening a file of such a partition answers
// "not available" (their partitions list nothing either, since the file systems cannot be
// opened). The explorer's adapters over those classes replace this file.

#include "engine/partitions/FsMoreServices.h"
#include "engine/support/DbgPrint.h"
#include "explorer/imageaccess/ImageFsFiles.h"

std::uint32_t imgNtfsOpenFile(FILESYSTEM*, const char*, ImageFsFile** file) {
    *file = nullptr;
    DbgPrint("imgNtfsOpenFile: NTFS file access not available\n");
    return kFsMoreNotAvailable;
}

std::uint32_t imgNtfsReadFile(FILESYSTEM*, ImageFsFile*, void*, std::uint32_t) {
    return kFsMoreNotAvailable;
}

std::uint64_t imgNtfsFileSize(FILESYSTEM*, ImageFsFile*) {
    return 0;
}

void imgNtfsCloseFile(FILESYSTEM*, ImageFsFile*) {}

std::uint32_t imgExt2OpenFile(FILESYSTEM*, const char*, ImageFsFile** file) {
    *file = nullptr;
    DbgPrint("imgExt2OpenFile: ext2 file access not available\n");
    return kFsMoreNotAvailable;
}

std::uint32_t imgExt2ReadFile(FILESYSTEM*, ImageFsFile*, void*, std::uint32_t) {
    return kFsMoreNotAvailable;
}

std::uint64_t imgExt2FileSize(FILESYSTEM*, ImageFsFile*) {
    return 0;
}

std::uint32_t imgExt2CloseFile(FILESYSTEM*, ImageFsFile** file) {
    *file = nullptr;
    return 0;
}
