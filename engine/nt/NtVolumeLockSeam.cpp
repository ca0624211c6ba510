// The volume lock of the NT build until its lock threads are built: both calls answer "not
// available" for an open handle.

#include "engine/disk/DiskLayer.h"
#include "engine/nt/NtDiskLibrary.h"
#include "engine/services/EngineLog.h"

std::uint32_t jtLogLock(std::uint32_t handle) {
    if (jtLogHandlePi(handle) == nullptr)
        return 21;
    EnLog(2, "jtLogLock: the NT volume lock is not available\n");
    return kJtNotAvailable;
}

std::uint32_t jtLogUnlock(std::uint32_t handle, bool) {
    if (jtLogHandlePi(handle) == nullptr)
        return 21;
    EnLog(2, "jtLogUnlock: the NT volume lock is not available\n");
    return kJtNotAvailable;
}
