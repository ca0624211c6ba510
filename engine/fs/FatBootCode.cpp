#include "engine/fs/FatBootCode.h"

#include "engine/support/DbgPrint.h"

std::uint32_t GetBootCode(FAT_FILESYSTEM*, std::uint8_t*, std::uint32_t) {
    DbgPrint("GetBootCode: boot-code templates are not available\n");
    return FAT_BOOTCODE_NOT_AVAILABLE;
}

std::uint32_t UpdateBootSectorFiles(FAT_FILESYSTEM*) {
    DbgPrint("UpdateBootSectorFiles: boot-sector copy files are not available\n");
    return FAT_BOOTCODE_NOT_AVAILABLE;
}
