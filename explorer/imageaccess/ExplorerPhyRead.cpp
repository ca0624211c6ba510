// phyRead of the explorer's build: no sector cache; reads of the image pseudo disk go to the
// image-read callback while the redirection is on, reads of real disks to the peer or the driver.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/services/Timing.h"
#include "engine/support/DbgPrint.h"
#include "engine/win9x/PhysicalRead.h"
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
    } else if (!win9x::InSectorRange(sector, count)) {
        result = 50;
    } else if (di->ulFlags & DI_REMOTE) {
        result = win9x::RemoteRead(di, sector, out, count, &done, false);
    } else {
        result = win9x::DriverRead(di, sector, out, count, &done, false);
    }
    return win9x::FinishRead(out, sector, count, done, result);
}
