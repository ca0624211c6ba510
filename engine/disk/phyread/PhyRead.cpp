// phyRead of the engine's own builds: the disk's sector cache first, then the image-file reader
// for disks that are image files, the peer for remote disks and the build's local transfer.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/PhysicalRead.h"
#include "engine/disk/SectorCache.h"
#include "engine/services/Timing.h"
#include "engine/support/DbgPrint.h"

namespace {

// One callback serves all image-file disks; while it is null, reads from them fail with 50.
ImageReadCallback g_imageRead = nullptr;

ENGINE_TIMER_SLOT g_readCacheTimer{"  PhyRead Cache", 1};
ENGINE_TIMER_SLOT g_readTimer{"PhyRead", 1};

} // namespace

// The previous callback is returned so that a caller can put it back later.
ImageReadCallback jtSetImageReadCallback(ImageReadCallback callback) {
    ImageReadCallback previous = g_imageRead;
    g_imageRead = callback;
    return previous;
}

std::uint32_t phyRead(DI* di, std::uint32_t sector, void* buffer, std::uint32_t count) {
    if (di == nullptr || buffer == nullptr)
        return 4;
    TIMED_SECTION timed(g_readTimer);
    if (count == 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (di->pSectorCache && di->pSectorCache->Enabled()) {
        TIMED_SECTION cacheTimed(g_readCacheTimer);
        // The cache may supply sectors at both ends of the range, leaving one gap in the middle.
        // With count 10, leading 3 and trailing 2, the code below reads 5 sectors, starting 3
        // further on in both disk and buffer.
        std::uint32_t leading = 0, trailing = 0;
        di->pSectorCache->Read(out, sector, count, &leading, &trailing);
        if (leading + trailing >= count)
            return 0;
        sector += leading;
        out += std::size_t{leading} * kSectorSize;
        count -= leading + trailing;
    }

    // done counts within the gap, not within the caller's range, so zeros filled in by
    // dkFinishRead cannot overwrite the trailing sectors taken from the cache.
    std::uint32_t done = 0;
    std::uint32_t result;
    if (!dkInSectorRange(sector, count)) {
        result = 50;
    } else if (di->ulFlags & DI_JTI) {
        if (g_imageRead == nullptr) {
            DbgPrint("DI_JTI specified, but callback is NULL.\n");
            result = 50;
        } else {
            // The callback's result goes straight to the caller, so neither the change of 51 to 50
            // nor the IRE switch applies to image-file disks.
            return g_imageRead(sector, out, count, di);
        }
    } else if (di->ulFlags & DI_REMOTE) {
        result = dkRemoteRead(di, sector, out, count, &done);
    } else {
        result = dlReadLocal(di, sector, out, count, &done);
    }
    return dkFinishRead(out, sector, count, done, result);
}
