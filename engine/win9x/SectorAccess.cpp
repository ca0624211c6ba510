// Physical sectors through the JTVxD driver (with the sector cache, the image-read callback and
// remote disks), and the eight partition handles with their volume locks.

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorCache.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/services/Timing.h"
#include "engine/support/DbgPrint.h"
#include "engine/win9x/Win9xDevices.h"
#include "platform/DiskApi.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstring>

namespace {

constexpr std::uint32_t kChunk = platform::JTVXD_MAX_CHUNK;
constexpr std::uint32_t kHandleOpen = 5;

ImageReadCallback g_imageRead = nullptr;

ENGINE_TIMER_SLOT g_readCacheTimer{"  PhyRead Cache", 1};
ENGINE_TIMER_SLOT g_readTimer{"PhyRead", 1};
ENGINE_TIMER_SLOT g_writeTimer{"PhyWrite", 1};

struct HandleEntry {
    std::uint32_t state = 0;
    PARTITION_INFO* pi = nullptr;
};
std::array<HandleEntry, kPartitionHandles> g_handles;

void Log(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(std::uint32_t level, const char* format, ...) {
    if (DbgMgr == nullptr)
        return;
    va_list args;
    va_start(args, format);
    DbgMgr->VPrint(level, format, args);
    va_end(args);
}

void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Request of a remote read (3) or write (5): header, disk number, first sector, count.
void RemoteRequest(std::uint8_t* out, std::uint32_t type, std::uint32_t length, const DI* di,
                   std::uint32_t sector, std::uint32_t count) {
    Put32(out, type);
    Put32(out + 4, length);
    Put16(out + 8, di->usRemoteDiskNumber);
    Put32(out + 10, sector);
    Put32(out + 14, count);
}

std::uint32_t RemoteRead(DI* di, std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count,
                         std::uint32_t* done) {
    REMOTE_CONNECTION* c = di->pRemote;
    if (c == nullptr)
        return 50;
    // Requests stay within the driver's chunk so that a length never exceeds 32 bits.
    while (*done < count) {
        std::uint32_t n = std::min(kChunk, count - *done);
        std::uint8_t request[18];
        RemoteRequest(request, 3, 18, di, sector + *done, n);
        if (std::uint32_t r = c->Send(request, sizeof request, 0))
            return r;
        std::uint8_t reply[12];
        if (std::uint32_t r = c->Receive(reply, sizeof reply, 0))
            return r;
        if (std::uint32_t status = Get32(reply + 8))
            return status;
        std::uint8_t* to = buffer + std::size_t{*done} * kSectorSize;
        if (std::uint32_t r = c->Receive(to, n * kSectorSize, 0))
            return r;
        if (di->pSectorCache)
            di->pSectorCache->Store(false, to, sector + *done, n);
        *done += n;
    }
    return 0;
}

std::uint32_t DriverRead(DI* di, std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count,
                         std::uint32_t* done) {
    while (*done < count) {
        std::uint32_t n = std::min(kChunk, count - *done);
        std::uint8_t* to = buffer + std::size_t{*done} * kSectorSize;
        platform::JTVXD_IO io{};
        io.drive = di->ulDriverDriveId;
        io.sectorLow = sector + *done;
        io.sectorHigh = 0;
        io.count = n;
        io.buffer = to;
        if (!win9x::DriverCall(platform::JTVXD_CODE_READ, &io, sizeof io)) {
            DbgPrint("phyRead: Error #%lu in VxD in read at sector %lu of disk %d for a count of "
                     "%hu\n",
                     static_cast<unsigned long>(platform::Disks().GetLastError()),
                     static_cast<unsigned long>(sector + *done), di->usDiskNumber,
                     static_cast<unsigned short>(n));
            return 50;
        }
        if (di->pSectorCache)
            di->pSectorCache->Store(false, to, sector + *done, n);
        *done += n;
    }
    return 0;
}

std::uint32_t RemoteWrite(DI* di, std::uint32_t sector, const std::uint8_t* buffer,
                          std::uint32_t count) {
    REMOTE_CONNECTION* c = di->pRemote;
    if (c == nullptr)
        return 49;
    std::uint32_t sent = 0;
    while (sent < count) {
        std::uint32_t n = std::min(kChunk, count - sent);
        std::uint8_t request[18];
        RemoteRequest(request, 5, 0, di, sector + sent, n);
        if (std::uint32_t r = c->Send(request, sizeof request, 0))
            return r;
        if (std::uint32_t r = c->Send(buffer + std::size_t{sent} * kSectorSize, n * kSectorSize, 0))
            return r;
        std::uint32_t waiting = 0;
        if (std::uint32_t r = c->Available(true, &waiting))
            return r;
        if (waiting == 12) {
            std::uint8_t ack[12];
            if (std::uint32_t r = c->Receive(ack, sizeof ack, 0))
                return r;
            std::uint32_t type = Get32(ack);
            if (type != 6) {
                Log(5, "phyWrite: unexpected message(%d)\n", static_cast<int>(type));
                return 200;
            }
            if (std::uint32_t status = Get32(ack + 8))
                return status;
        } else if (waiting != 0) {
            DbgPrint("phyWrite: unexpected data from remote(%d bytes)\n",
                     static_cast<int>(waiting));
            return 49;
        }
        sent += n;
    }
    return 0;
}

std::uint32_t DriverWrite(DI* di, std::uint32_t sector, const std::uint8_t* buffer,
                          std::uint32_t count) {
    std::uint32_t done = 0;
    while (done < count) {
        std::uint32_t n = std::min(kChunk, count - done);
        platform::JTVXD_IO io{};
        io.drive = di->ulDriverDriveId;
        io.sectorLow = sector + done;
        io.sectorHigh = 0;
        io.count = n;
        // The driver's record carries one buffer address for both directions.
        io.buffer = const_cast<std::uint8_t*>(buffer + std::size_t{done} * kSectorSize);
        if (!win9x::DriverCall(platform::JTVXD_CODE_WRITE, &io, sizeof io)) {
            DbgPrint("error #%lu in VxD in write at sector %lu of drive %d for a count of %u\n",
                     static_cast<unsigned long>(platform::Disks().GetLastError()),
                     static_cast<unsigned long>(sector + done), di->usDiskNumber, n);
            return 49;
        }
        done += n;
    }
    return 0;
}

// Sector plus count stays within the 32-bit sector numbers.
bool InSectorRange(std::uint32_t sector, std::uint32_t count) {
    return std::uint64_t{sector} + count <= 0x100000000ull;
}

} // namespace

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
        std::uint32_t leading = 0, trailing = 0;
        di->pSectorCache->Read(out, sector, count, &leading, &trailing);
        if (leading + trailing >= count)
            return 0;
        sector += leading;
        out += std::size_t{leading} * kSectorSize;
        count -= leading + trailing;
    }

    std::uint32_t done = 0;
    std::uint32_t result;
    if (!InSectorRange(sector, count)) {
        result = 50;
    } else if (di->ulFlags & DI_JTI) {
        if (g_imageRead == nullptr) {
            DbgPrint("DI_JTI specified, but callback is NULL.\n");
            result = 50;
        } else {
            return g_imageRead(sector, out, count, di);
        }
    } else if (di->ulFlags & DI_REMOTE) {
        result = RemoteRead(di, sector, out, count, &done);
    } else {
        result = DriverRead(di, sector, out, count, &done);
    }
    if (result == 51)
        result = 50;
    static const std::uint32_t kIre = SwitchId("IRE");
    if (result != 0 && seam::SwitchIsSet(kIre)) {
        DbgPrint("phyRead: /IRE switch used to override read error for %d sectors starting at "
                 "%d\n",
                 static_cast<int>(count - done), static_cast<int>(sector + done));
        std::memset(out + std::size_t{done} * kSectorSize, 0,
                    std::size_t{count - done} * kSectorSize);
        result = 0;
    }
    return result;
}

std::uint32_t phyWrite(DI* di, std::uint32_t sector, const void* buffer, std::uint32_t count) {
    if (di == nullptr || buffer == nullptr)
        return 4;
    TIMED_SECTION timed(g_writeTimer);
    if (count == 0)
        return 0;
    if (!InSectorRange(sector, count))
        return 49;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    if (di->pSectorCache)
        di->pSectorCache->Store(true, in, sector, count);
    std::uint32_t result;
    if (di->ulFlags & DI_JTI)
        result = 49; // image-file disks are only read
    else if (di->ulFlags & DI_REMOTE)
        result = RemoteWrite(di, sector, in, count);
    else
        result = DriverWrite(di, sector, in, count);
    // What did not reach the disk must not be served from the cache.
    if (result != 0 && di->pSectorCache)
        di->pSectorCache->Drop(sector, count);
    return result;
}

std::uint32_t TestReadSector(DI* di, std::uint32_t sector) {
    DbgPrint("\nTestReadSector ...");
    void* block = nullptr;
    std::uint32_t result = jtGetMemory(kSectorSize, &block);
    if (result == 0)
        result = phyRead(di, sector, block, 1);
    jtFreeMemory(block);
    DbgPrint("\nTestReadSector complete (jtRet == %lu)", static_cast<unsigned long>(result));
    return result;
}

// ---- Partition handles.

namespace {

PARTITION_INFO* OpenPi(std::uint32_t handle) {
    if (handle >= kPartitionHandles || g_handles[handle].state != kHandleOpen)
        return nullptr;
    return g_handles[handle].pi;
}

std::uint32_t CheckRange(const char* name, PARTITION_INFO* pi, std::uint32_t sector,
                         std::uint32_t count) {
    if (std::uint64_t{sector} + count > pi->NumSects) {
        DbgPrint("%s - Sector out of range: Sector=%lu, NumSects=%lu, PartNumSects=%lu.\n", name,
                 static_cast<unsigned long>(sector), static_cast<unsigned long>(count),
                 static_cast<unsigned long>(pi->NumSects));
        return 56;
    }
    return 0;
}

std::uint32_t PreLockCheck() {
    return 0;
}

// Makes Windows drop what it holds of the tables and the boot sector: each is read and
// written back unchanged.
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
    if (result == 0)
        pi->ulFlags2 |= PI2_LOCK_WRITEBACK_DONE;
    return result;
}

bool HasLetter(const PARTITION_INFO* pi) {
    return pi->DriveLetter >= 'A' && pi->DriveLetter <= 'Z';
}

std::uint32_t UnlockVolume(const PARTITION_INFO* pi) {
    std::uint32_t drive = static_cast<std::uint32_t>(pi->DriveLetter - 'A' + 1);
    for (int i = 0; i < 2; ++i) {
        std::uint32_t eax = 0;
        if (!win9x::DosIoctl(drive, 0x486A, nullptr, &eax)) {
            DbgPrint("jtLogUnlock: 440D6A failed = %u\n", eax);
            return 28;
        }
    }
    return 0;
}

} // namespace

PARTITION_INFO* jtLogHandlePi(std::uint32_t handle) {
    return OpenPi(handle);
}

std::uint32_t jtLogOpen(PARTITION_INFO* pi, std::uint32_t* handle) {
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
    if (OpenPi(handle) == nullptr)
        return 4;
    g_handles[handle] = HandleEntry{};
    return 0;
}

void jtLogCloseAll() {
    for (std::uint32_t h = 0; h < kPartitionHandles; ++h)
        if (g_handles[h].state == kHandleOpen)
            jtLogClose(h);
}

std::uint32_t jtLogRead(std::uint32_t handle, std::uint32_t sector, void* buffer,
                        std::uint32_t count) {
    PARTITION_INFO* pi = OpenPi(handle);
    if (pi == nullptr)
        return 21;
    if (std::uint32_t r = CheckRange("jtLogRead", pi, sector, count))
        return r;
    return phyRead(pi->pDi, pi->StartSect + sector, buffer, count);
}

std::uint32_t jtLogWrite(std::uint32_t handle, std::uint32_t sector, const void* buffer,
                         std::uint32_t count) {
    PARTITION_INFO* pi = OpenPi(handle);
    if (pi == nullptr)
        return 21;
    if (std::uint32_t r = CheckRange("jtLogWrite", pi, sector, count))
        return r;
    return phyWrite(pi->pDi, pi->StartSect + sector, buffer, count);
}

std::uint32_t jtLogLock(std::uint32_t handle) {
    DbgPrint("jtLogLock (jthandle == %lu) ...\n", static_cast<unsigned long>(handle));
    PARTITION_INFO* pi = OpenPi(handle);
    if (pi == nullptr)
        return 21;
    if (std::uint32_t r = PreLockCheck())
        return r;
    if (pi->ulFlags & PI_LOCKED) {
        DbgPrint("jtLogLock complete (jtRet == ERR_ALREADY_LOCKED)\n");
        return 29;
    }
    if (pi->ulFlags & PI_QUARANTINED) {
        DbgPrint(" Partition is quarantined or dismounted.  Set logical lock only.\njtLogLock "
                 "complete (jtRet == JT_OK)\n");
        pi->ulFlags |= PI_LOCKED;
        return 0;
    }
    if (HasLetter(pi)) {
        char launch = g_EngineSwitches ? g_EngineSwitches->GetLaunchDrive() : 0;
        if (std::toupper(static_cast<unsigned char>(launch)) == pi->DriveLetter)
            return 38;
        std::uint32_t drive = static_cast<std::uint32_t>(pi->DriveLetter - 'A' + 1);
        for (std::uint32_t level : {0u, 4u}) {
            std::uint32_t eax = 0;
            // EDX carries the lock permissions: 0, then 4 for formatting.
            if (!win9x::DosIoctlValue(drive, 0x484A, level, &eax)) {
                DbgPrint("jtLogLock: 440D4A 0 failed = %u\n", eax);
                // The first level may be held; give it back before reporting.
                if (level == 4) {
                    std::uint32_t ignored = 0;
                    win9x::DosIoctl(drive, 0x486A, nullptr, &ignored);
                }
                return eax == 5 ? 27 : eax + 10000;
            }
        }
    }
    pi->ulFlags |= PI_LOCKED;
    std::uint32_t result = LockRewriteSectors(handle, pi);
    if (result != 0) {
        jtLogUnlock(handle, false);
        return result;
    }
    DbgPrint("jtLogLock complete (jtRet == %lu)\n", 0ul);
    return 0;
}

std::uint32_t jtLogUnlock(std::uint32_t handle, bool quarantine) {
    DbgPrint("jtLogUnlock (jthandle == %lu) ...\n", static_cast<unsigned long>(handle));
    PARTITION_INFO* pi = OpenPi(handle);
    if (pi == nullptr)
        return 21;
    if (!(pi->ulFlags & PI_LOCKED)) {
        DbgPrint("jtLogUnlock complete (jtRet == ERR_ALREADY_UNLOCKED)\n");
        return 30;
    }
    win9x::EntryHook();
    if (quarantine && HasLetter(pi)) {
        DbgPrint(" (QUARANTINE REQUESTED)");
        pi->ulFlags |= PI_QUARANTINED;
        if (RebootMgr && pi->pDi)
            RebootMgr->PartitionUnsafe(pi->pDi->usDiskNumber, pi->StartSect, 0);
    }
    if (pi->ulFlags & PI_QUARANTINED) {
        DbgPrint(" Partition is Quarantined.  Release logical lock only.\njtLogUnlock complete "
                 "(jtRet == JT_OK)\n");
        pi->ulFlags &= ~PI_LOCKED;
        return 0;
    }
    if (HasLetter(pi)) {
        if (std::uint32_t r = UnlockVolume(pi))
            return r;
    }
    pi->ulFlags &= ~PI_LOCKED;
    DbgPrint("jtLogUnlock complete (jtRet == %lu)\n", 0ul);
    return 0;
}

// ---- Remote disks.

bool jtIsRemoteDisk(std::uint32_t diskIndex) {
    std::uint32_t n = 0;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next, ++n)
        if (n == diskIndex)
            return (di->ulFlags & DI_REMOTE) != 0;
    return false;
}

std::uint32_t jtDetachRemoteDisks() {
    DI* first = jtDiListHead();
    while (first != nullptr && !(first->ulFlags & DI_REMOTE))
        first = first->next;
    if (first == nullptr)
        return 0;
    REMOTE_CONNECTION* connection = first->pRemote;
    DI* head = jtDiListHead();
    DI** at = &head;
    while (*at != nullptr) {
        DI* di = *at;
        if ((di->ulFlags & DI_REMOTE) && di->pRemote == connection) {
            di->pRemote = nullptr;
            *at = di->next;
            di->next = nullptr;
            FreeDiList(di);
        } else {
            at = &di->next;
        }
    }
    jtSetDiListHead(head);
    delete connection;
    return 0;
}
