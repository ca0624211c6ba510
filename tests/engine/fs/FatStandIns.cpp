// Until the partition-table reader's free-space builder is linked into the file-system tests,
// a type change keeps the disk's list without free space.

#include "engine/DiskRecords.h"
#include "engine/FreeSpace.h"

__attribute__((weak)) std::uint32_t BuildFreeSpacePis(DI* di) {
    di->ulFlags |= DI_FREE_SPACE_BUILT;
    return 0;
}
__attribute__((weak)) void RemoveFreeSpacePis(DI* di) {
    di->ulFlags &= ~DI_FREE_SPACE_BUILT;
}
