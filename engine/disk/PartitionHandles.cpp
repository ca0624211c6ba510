// Eight partition handles, each an open state and the partition it serves. A handle asked for
// a later piece of a volume set serves the set's head.

#include "engine/disk/PartitionHandles.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/RebootManager.h"
#include "engine/support/DbgPrint.h"

#include <array>

namespace {

constexpr std::uint32_t kHandleOpen = 5;

// State 0 is a free slot and kHandleOpen a used one. The entry borrows pi and does not free it, so
// the record has to outlive the handle.
struct HandleEntry {
    std::uint32_t state = 0;
    PARTITION_INFO* pi = nullptr;
};
std::array<HandleEntry, kPartitionHandles> g_handles;

} // namespace

// The index is checked before the table is touched. The functions below use the null answer as
// their test for a bad or closed handle.
PARTITION_INFO* jtLogHandlePi(std::uint32_t handle) {
    if (handle >= kPartitionHandles || g_handles[handle].state != kHandleOpen)
        return nullptr;
    return g_handles[handle].pi;
}

std::uint32_t jtLogCheckRange(const char* name, const PARTITION_INFO* pi, std::uint32_t sector,
                              std::uint32_t count) {
    // The sum is made in 64 bits, since sector 0xFFFFFFFF with count 2 would wrap to 1 and pass.
    // In a partition of 100 sectors, 98 with count 2 gives 100 and passes, 99 with count 2 gives
    // 101 and is refused.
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
    // Callers count from the partition's first sector, phyRead from the start of the disk, hence
    // the added StartSect.
    return phyRead(pi->pDi, pi->StartSect + sector, buffer, count);
}

std::uint32_t jtLogWriteRange(PARTITION_INFO* pi, std::uint32_t sector, const void* buffer,
                              std::uint32_t count) {
    if (std::uint32_t r = jtLogCheckRange("jtLogWrite", pi, sector, count))
        return r;
    return phyWrite(pi->pDi, pi->StartSect + sector, buffer, count);
}

std::uint32_t jtLogOpen(PARTITION_INFO* pi, std::uint32_t* handle) {
    // The switch to the head comes before the checks, so for a later piece it is the head's
    // PI_VALID that counts.
    if (pi != nullptr && pi->ucFtMember != 0 && pi->pFtHead != nullptr)
        pi = pi->pFtHead;
    if (pi == nullptr || handle == nullptr || !(pi->ulFlags & PI_VALID))
        return 4;
    // Takes the lowest free slot. Opening the same partition twice gives two independent handles,
    // each to be closed; with all slots used the answer is 21 and *handle stays as it was.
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
    // The fresh entry has state 0, which makes the slot free for jtLogOpen; a second close of the
    // same handle answers 4.
    g_handles[handle] = HandleEntry{};
    return 0;
}

void jtLogCloseAll() {
    for (std::uint32_t h = 0; h < kPartitionHandles; ++h)
        if (g_handles[h].state == kHandleOpen)
            jtLogClose(h);
}

// The three rewrites run in order and stop at the first failure. A failed read keeps its own code,
// a failed write becomes 58. Disks with DI_NO_LOCK_WRITEBACK, partitions already done and those
// without a disk record answer 0 without any access.
std::uint32_t LockRewriteSectors(std::uint32_t handle, PARTITION_INFO* pi) {
    DI* di = pi->pDi;
    if (di == nullptr || (di->ulFlags & DI_NO_LOCK_WRITEBACK) ||
        (pi->ulFlags2 & PI2_LOCK_WRITEBACK_DONE))
        return 0;
    void* block = nullptr;
    if (std::uint32_t r = jtGetMemory(kSectorSize, &block))
        return r;
    std::uint32_t result = phyRead(di, 0, block, 1);
    if (result == 0 && phyWrite(di, 0, block, 1) != 0)
        result = 58;
    // Table sector 0 is the master boot record just rewritten, and kNoTableSector means there is
    // none to rewrite.
    if (result == 0 && pi->ulTableSect != 0 && pi->ulTableSect != kNoTableSector) {
        result = phyRead(di, pi->ulTableSect, block, 1);
        if (result == 0 && phyWrite(di, pi->ulTableSect, block, 1) != 0)
            result = 58;
    }
    if (result == 0) {
        result = jtLogRead(handle, 0, block, 1);
        if (result == 0 && jtLogWrite(handle, 0, block, 1) != 0)
            result = 58;
    }
    jtFreeMemory(block);
    // Marked only after full success, so that the next lock tries again after a failure.
    if (result == 0)
        pi->ulFlags2 |= PI2_LOCK_WRITEBACK_DONE;
    return result;
}

std::uint32_t jtLogLockFinish(std::uint32_t handle, PARTITION_INFO* pi) {
    std::uint32_t result = LockRewriteSectors(handle, pi);
    if (result != 0) {
        // Unlocks without a quarantine request and returns the failure of the rewrite, not the
        // result of the unlock.
        jtLogUnlock(handle, false);
        return result;
    }
    DbgPrint("jtLogLock complete (jtRet == %lu)\n", 0ul);
    return 0;
}

PARTITION_INFO* jtLogUnlockTarget(std::uint32_t handle, std::uint32_t* result) {
    DbgPrint("jtLogUnlock (jthandle == %lu) ...\n", static_cast<unsigned long>(handle));
    PARTITION_INFO* pi = jtLogHandlePi(handle);
    *result = 21;
    if (pi == nullptr)
        return nullptr;
    if (!(pi->ulFlags & PI_LOCKED)) {
        DbgPrint("jtLogUnlock complete (jtRet == ERR_ALREADY_UNLOCKED)\n");
        *result = 30;
        return nullptr;
    }
    *result = 0;
    return pi;
}

// The mark is not cleared here: once a partition is quarantined, later calls answer true even
// without a request. A request for a partition without a letter sets nothing, so the answer then
// depends on an earlier mark.
bool jtLogUnlockQuarantined(PARTITION_INFO* pi, bool quarantine) {
    if (quarantine && pi->DriveLetter >= 'A' && pi->DriveLetter <= 'Z') {
        DbgPrint(" (QUARANTINE REQUESTED)");
        pi->ulFlags |= PI_QUARANTINED;
        // The journal needs the disk number, so without pDi the partition is marked but not
        // reported.
        if (RebootMgr && pi->pDi)
            RebootMgr->PartitionUnsafe(pi->pDi->usDiskNumber, pi->StartSect, 0);
    }
    if (!(pi->ulFlags & PI_QUARANTINED))
        return false;
    DbgPrint(" Partition is Quarantined.  Release logical lock only.\njtLogUnlock complete "
             "(jtRet == JT_OK)\n");
    return true;
}
