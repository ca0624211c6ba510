// The short-name rules, basis names, entry stamps and open files that the directory operations
// call are not part of this build yet: until they are, they answer "not available".

#include "engine/fs/FatFileSystem.h"
#include "engine/fs/FatShortName.h"

bool fatIsValidShortName(const char*, bool) {
    return false;
}

bool fatIsValidShortNameW(const char16_t*, bool) {
    return false;
}

std::uint32_t FAT_FILESYSTEM::wGetBasisNameFromLFN(const char16_t*, char*, std::uint32_t, bool*,
                                                   bool*) {
    return 1;
}

void FAT_FILESYSTEM::StampWrite(std::uint8_t*) {}

FAT_OPEN_FILE::FAT_OPEN_FILE(FAT_FILESYSTEM* fs, const std::uint8_t*, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint32_t)
    : pFs(fs) {}

FAT_OPEN_FILE::~FAT_OPEN_FILE() = default;

FILE_EXTENT* FAT_FILESYSTEM::GetFileExtents(const char*) {
    return nullptr;
}
