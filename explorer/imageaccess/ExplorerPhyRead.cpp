// phyRead of the explorer's build: no sector cache; reads of the image pseudo disk go to the
// image-read callback while the redirection is on, reads of real disks to the peer or the disk
// layer (whose local transfer may fill the disk's cache; this build never reads it back).

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/PhysicalRead.h"
#include "engine/services/Timing.h"
#include "engine/support/DbgPrint.h"
#include "explorer/imageaccess/SectorRedirect.h"

namespace {

ENGINE_TIMER_SLOT g_readTimer{"PhyRead", 4};

} // namespace

std::uint32_t phyRead(DI* di, std::uint32_t sector, void* buffer, std::uint32_t count) {
    if (di == nullptr || buffer == nullptr)
        return 4;
    TIMED_SECTION timed(g_readTimer);
    if (count == 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    std::uint32_t result;
    if (di->ulFlags & DI_JTI) {
        PhyImageReadCallback callback = phyImageReadCallback();
        if (phyImageReadOn() && callback != nullptr)
            return callback(sector, out, count);
        DbgPrint("jtiPhyRead specified, but pointer to function is NULL.\n");
        result = 50;
    } else if (!dkInSectorRange(sector, count)) {
        result = 50;
    } else if (di->ulFlags & DI_REMOTE) {
        result = dkRemoteRead(di, sector, out, count, &done);
    } else {
        result = dlReadLocal(di, sector, out, count, &done);
    }
    return dkFinishRead(out, sector, count, done, result);
}
