// The partition checks, reports, estimates and table writing over crafted tables written into a
// disk of the scripted disk double; after the disk library has read and checked the tables, every
// record is reported, estimated, resized by a length taken from its own sector and given its type
// again.

#include "engine/disk/DiskLayer.h"
#include "engine/partitions/PartitionChecks.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/partitions/PartitionWrite.h"
#include "fuzz/engine/CraftedDisk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzdisk::EngineGlobalsReady())
        return 0;
    std::uint32_t lengthSeed = 0;
    platform::ScopedDisks use(fuzzdisk::CraftedDisk(data, size, &lengthSeed));
    jtLibOpen();
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        LogPartitionInformation(di);
        CheckPartitionList(di, true);
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            PartitionTypeName(pi, true);
            LogBootSector(pi);
            EstimateUsage(pi, 0);
        }
        // Changes go one at a time: each may rebuild the list.
        PARTITION_INFO* pi = di->pFirstPi;
        for (unsigned n = 0; pi != nullptr && n < 8; ++n) {
            if (pi->ucFsKind != FSK_FREE && pi->ucFsKind != FSK_BAD_TABLE) {
                SetPartitionType(pi, pi->ucType, pi->ucFsKind);
                ResizePi(pi, lengthSeed % (pi->NumSects + 2));
                break;
            }
            pi = pi->next;
        }
        fuzzdisk::CheckListOrder(di);
    }
    jtLibClose();
    return 0;
}
