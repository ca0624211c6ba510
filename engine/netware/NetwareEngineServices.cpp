// NetwareEngineServices.cpp --- what the engine core asks of a NetWare partition through its
// mounted file system.

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartVolume.h"

#include <memory>
#include <new>

namespace {

// Opens, mounts and hands the partition's NetWare file system to work; closes it again.
template <typename F> std::uint32_t withVolume(PARTITION_INFO* pi, F work) {
    FILESYSTEM* fs = nullptr;
    if (std::uint32_t r = OpenFileSystem(pi, &fs, FS_OPEN_SHARED, FSK_NETWARE, nullptr); r != 0)
        return r;
    // The cast gives null when the opened file system is of another class; the answer is then
    // kJtNotAvailable, and the file system is still closed below.
    auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
    std::uint32_t r = nw == nullptr ? kJtNotAvailable : nw->Init();
    if (r == 0) {
        r = work(*nw);
        // UnInit pairs only with an Init that returned 0, while CloseFileSystem follows each
        // successful open. The result of work is kept in r across both, so work must not keep a
        // reference to the volume after it returns.
        nw->UnInit();
    }
    CloseFileSystem(fs);
    return r;
}

} // namespace

std::uint32_t nwEstimateUsage(PARTITION_INFO* pi) {
    return withVolume(pi, [](NETWPART_VOLUME& nw) { return nw.UpdatePartitionInfo(); });
}

std::uint32_t nwCapabilityFacts(PARTITION_INFO* pi, bool* hasRedirectionArea, bool* needsFix) {
    *hasRedirectionArea = false;
    *needsFix = false;
    // Both answers were cleared first, so a failed mount leaves them false. A failing span query
    // is no error either: needsFix stays false and the call still returns 0.
    return withVolume(pi, [&](NETWPART_VOLUME& nw) {
        *hasRedirectionArea = nw.HasRedirectionArea();
        std::uint32_t spans = 0;
        // Without the volume list no volume can be seen to span partitions.
        if (nw.AnyVolumeSpansPartitions(&spans) == 0)
            *needsFix = spans != 0;
        return 0u;
    });
}

std::uint32_t nwNewResizeLimits(PARTITION_INFO* pi, PARTITION_LIMITS** out) {
    if (pi == nullptr || out == nullptr)
        return FS_BAD_ARGUMENT;
    *out = nullptr;
    // Allocated before the mount, so a lack of memory costs no mount. The pointer owns the limits
    // until r is known to be 0; on an error they are deleted here and *out stays null.
    std::unique_ptr<NETWPART_LIMITS> limits(new (std::nothrow) NETWPART_LIMITS);
    if (!limits)
        return FS_NO_MEMORY;
    std::uint32_t r =
        withVolume(pi, [&](NETWPART_VOLUME& nw) { return nw.GetResizeLimits(limits.get(), 0); });
    if (r == 0)
        *out = limits.release();
    return r;
}

std::uint32_t nwGetResizeLimits(PARTITION_INFO* pi, std::uint32_t* minSize, std::uint32_t* maxSize,
                                std::uint32_t* minStart, std::uint32_t* maxStart) {
    *minSize = *maxSize = *minStart = *maxStart = 0;
    PARTITION_LIMITS* raw = nullptr;
    std::uint32_t r = enGetResizeLimits(pi, &raw, 0);
    // Takes ownership before r is looked at, so limits that come back together with an error are
    // freed too. The four outputs then keep their zeros.
    std::unique_ptr<PARTITION_LIMITS> limits(raw);
    if (r == 0 && limits) {
        *minSize = limits->GetMinSize();
        *maxSize = limits->GetMaxSize();
        *minStart = limits->GetMinStart();
        *maxStart = limits->GetMaxStart();
    }
    return r;
}
