// Opening by path needs the directory lookup, which is not part of this build yet: until it is,
// the open answers "not available".

#include "engine/fs/FatFileSystem.h"

std::uint32_t FAT_FILESYSTEM::OpenFile(const char* path, std::unique_ptr<FAT_OPEN_FILE>* file,
                                       std::uint32_t /*flags*/) {
    return path == nullptr || file == nullptr ? 4 : 1;
}

std::uint32_t FAT_FILESYSTEM::OpenFile(const char16_t* path, std::unique_ptr<FAT_OPEN_FILE>* file,
                                       std::uint32_t /*flags*/) {
    return path == nullptr || file == nullptr ? 4 : 1;
}
