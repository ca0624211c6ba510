// Eight partition handles, each an open state and the partition it serves. A handle asked for
// a later piece of a volume set serves the set's head.

#include "engine/disk/PartitionHandles.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/support/DbgPrint.h"

#include <array>

namespace {

constexpr std::uint32_t kHandleOpen = 5;

struct HandleEntry {
    std::uint32_t state = 0;
    PARTITION_INFO* pi = nullptr;
};
std::array<HandleEntry, kPartitionHandles> g_handles;

} // namespace

PARTITION_INFO* jtLogHandlePi(std::uint32_t handle) {
    if (handle >= kPartitionHandles || g_handles[handle].state != kHandleOpen)
        return nullptr;
    return g_handles[handle].pi;
}

std::uint32_t jtLogCheckRange(const char* name, const PARTITION_INFO* pi, std::uint32_t sector,
                              std::uint32_t count) {
    if (std::uint64_t{sector} + count > pi->NumSects) {
        DbgPrint("%s - Sector out of range: Sector=%lu, NumSects=%lu, PartNumSects=%lu.\n", name,
                 static_cast<unsigned long>(sector), static_cast<unsigned long>(count),
                 static_cast<unsigned long>(pi->NumSects));
        return 56;
    }
    return 0;
}

std::uint32_t jtLogReadRange(PARTITION_INFO* pi, std::uint32_t sector, void* buffer,
                             std::uint32_t count) {
    if (std::uint32_t r = jtLogCheckRange("jtLogRead", pi, sector, count))
        return r;
    return phyRead(pi->pDi, pi->StartSect + sector, buffer, count);
}

std::uint32_t jtLogWriteRange(PARTITION_INFO* pi, std::uint32_t sector, const void* buffer,
                              std::uint32_t count) {
    if (std::uint32_t r = jtLogCheckRange("jtLogWrite", pi, sector, count))
        return r;
    return phyWrite(pi->pDi, pi->StartSect + sector, buffer, count);
}

std::uint32_t jtLogOpen(PARTITION_INFO* pi, std::uint32_t* handle) {
    if (pi != nullptr && pi->ucFtMember != 0 && pi->pFtHead != nullptr)
        pi = pi->pFtHead;
    if (pi == nullptr || handle == nullptr || !(pi->ulFlags & PI_VALID))
        return 4;
    for (std::uint32_t h = 0; h < kPartitionHandles; ++h) {
        if (g_handles[h].state == 0) {
            g_handles[h].state = kHandleOpen;
            g_handles[h].pi = pi;
            *handle = h;
            return 0;
        }
    }
    return 21;
}

std::uint32_t jtLogClose(std::uint32_t handle) {
    if (jtLogHandlePi(handle) == nullptr)
        return 4;
    g_handles[handle] = HandleEntry{};
    return 0;
}

void jtLogCloseAll() {
    for (std::uint32_t h = 0; h < kPartitionHandles; ++h)
        if (g_handles[h].state == kHandleOpen)
            jtLogClose(h);
}
