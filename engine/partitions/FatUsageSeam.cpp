#include "engine/partitions/PartitionUsage.h"
#include "engine/services/PartitionLog.h"

// The FAT file system replaces this when it is linked in; without it the used sectors of a FAT
// volume are not available.
__attribute__((weak)) std::uint32_t FatUsedSectors(PARTITION_INFO*, std::uint32_t* used,
                                                   bool* unalignedData) {
    if (used != nullptr)
        *used = 0;
    if (unalignedData != nullptr)
        *unalignedData = false;
    PartLog(4, "FatUsedSectors: not available in this build\n");
    return 1;
}
