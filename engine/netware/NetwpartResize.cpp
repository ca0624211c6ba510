// NetwpartResize.cpp --- the partition resize entry of a NetWare partition.

#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/services/EngineError.h"

#include <memory>
#include <new>

std::uint32_t NETWPART_VOLUME::Resize(std::uint32_t, std::uint32_t newSize,
                                      RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) {
    if (oldExtents != nullptr || newExtents != nullptr)
        return 1;
    std::unique_ptr<NETWPART_LIMITS> limits(new (std::nothrow) NETWPART_LIMITS);
    if (!limits)
        return 3;
    if (std::uint32_t r = GetResizeLimits(limits.get(), 0); r != 0)
        return r;
    limits->SetSize(newSize, true);
    return ResizeNetWarePartition(this, limits.get(), false, ErrorMgr);
}
