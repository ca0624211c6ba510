/*
 * The plain listing calls pass straight to their extended forms with null for both open-file
 * arguments. The extended forms answer FS_NOT_SUPPORTED and leave the list as it was, so a listing
 * through either pair ends with that code.
 */
#include "engine/fs/FatFileSystem.h"

std::uint32_t FAT_FILESYSTEM::ListDirectory(DIRLIST* list, const char* path,
                                            std::uint32_t options) {
    return ListDirectoryEx(list, path, nullptr, nullptr, options);
}

std::uint32_t FAT_FILESYSTEM::GetDirList(DIRLIST* list, const char* path, std::uint32_t options) {
    return GetDirListEx(list, path, nullptr, nullptr, options);
}

std::uint32_t FAT_FILESYSTEM::ListDirectoryEx(DIRLIST*, const char*, FAT_OPEN_FILE*,
                                              FAT_OPEN_FILE**, std::uint32_t) {
    return FS_NOT_SUPPORTED;
}

std::uint32_t FAT_FILESYSTEM::GetDirListEx(DIRLIST*, const char*, FAT_OPEN_FILE*, FAT_OPEN_FILE**,
                                           std::uint32_t) {
    return FS_NOT_SUPPORTED;
}
