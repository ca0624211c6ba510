// Physical sectors of local disks through the JTVxD driver, and the partition handles' reads,
// writes and volume locks on Windows 9x.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/PartitionHandles.h"
#include "engine/disk/SectorCache.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/DbgPrint.h"
#include "engine/win9x/Win9xDevices.h"
#include "platform/DiskApi.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
// The most sectors put into one driver request; longer transfers are split.
constexpr std::uint32_t kChunk = platform::JTVXD_MAX_CHUNK;
} // namespace

// *done is both input and output: the read resumes after the sectors already counted there, and on
// error 50 it tells how many are valid. The caller must set it before the first call. The buffer
// stands for the whole range, so its position and the disk sector both advance by *done.
std::uint32_t dlReadLocal(DI* di, std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count,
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
        // Each piece is cached only after the driver has delivered it, so a failed piece never
        // reaches the cache, while pieces read before it stay there.
        if (di->pSectorCache)
            di->pSectorCache->Store(false, to, sector + *done, n);
        *done += n;
    }
    return 0;
}

// Stops at the first piece that fails and returns 49. Pieces before it are already on the disk,
// and their number appears only indirectly, in the logged sector.
std::uint32_t dlWriteLocal(DI* di, std::uint32_t sector, const std::uint8_t* buffer,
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

// ---- Partition handles.

namespace {

// Has no condition to test here, so jtLogLock always passes this step.
std::uint32_t PreLockCheck() {
    return 0;
}

bool HasLetter(const PARTITION_INFO* pi) {
    return pi->DriveLetter >= 'A' && pi->DriveLetter <= 'Z';
}

// Runs twice because jtLogLock takes two locks on the volume, and each 6Ah call gives back one.
// The first failure ends it with 28.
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

// Only turns the handle into its partition, with 21 for an unknown handle; the range function does
// the transfer. jtLogWrite works the same way.
std::uint32_t jtLogRead(std::uint32_t handle, std::uint32_t sector, void* buffer,
                        std::uint32_t count) {
    PARTITION_INFO* pi = jtLogHandlePi(handle);
    if (pi == nullptr)
        return 21;
    return jtLogReadRange(pi, sector, buffer, count);
}

std::uint32_t jtLogWrite(std::uint32_t handle, std::uint32_t sector, const void* buffer,
                         std::uint32_t count) {
    PARTITION_INFO* pi = jtLogHandlePi(handle);
    if (pi == nullptr)
        return 21;
    return jtLogWriteRange(pi, sector, buffer, count);
}

// Locks the volume in DOS when the partition has a letter and records the lock in PI_LOCKED. A
// partition without a letter gets the flag alone. The checks come first, so a refusal leaves both
// DOS and the flag unchanged.
std::uint32_t jtLogLock(std::uint32_t handle) {
    DbgPrint("jtLogLock (jthandle == %lu) ...\n", static_cast<unsigned long>(handle));
    PARTITION_INFO* pi = jtLogHandlePi(handle);
    if (pi == nullptr)
        return 21;
    if (std::uint32_t r = PreLockCheck())
        return r;
    if (pi->ulFlags & PI_LOCKED) {
        DbgPrint("jtLogLock complete (jtRet == ERR_ALREADY_LOCKED)\n");
        return 29;
    }
    // No DOS lock is taken here; jtLogUnlock has a matching branch that clears the flag without
    // calling DOS.
    if (pi->ulFlags & PI_QUARANTINED) {
        DbgPrint(" Partition is quarantined or dismounted.  Set logical lock only.\njtLogLock "
                 "complete (jtRet == JT_OK)\n");
        pi->ulFlags |= PI_LOCKED;
        return 0;
    }
    if (HasLetter(pi)) {
        // The volume the program was started from cannot be locked and gives 38. Without switches
        // the value is 0, which equals no letter, so the test passes.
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
                // DOS error 5, access denied, becomes 27. Other codes are moved up by 10000 to
                // keep them apart from the library's own: error 1 is returned as 10001.
                return eax == 5 ? 27 : eax + 10000;
            }
        }
    }
    // Set before jtLogLockFinish, which therefore sees the partition as locked.
    pi->ulFlags |= PI_LOCKED;
    return jtLogLockFinish(handle, pi);
}

std::uint32_t jtLogUnlock(std::uint32_t handle, bool quarantine) {
    std::uint32_t start = 0;
    // When this yields no partition, start holds the code to return instead of a sector.
    PARTITION_INFO* pi = jtLogUnlockTarget(handle, &start);
    if (pi == nullptr)
        return start;
    win9x::EntryHook();
    if (jtLogUnlockQuarantined(pi, quarantine)) {
        pi->ulFlags &= ~PI_LOCKED;
        return 0;
    }
    if (HasLetter(pi)) {
        // On failure PI_LOCKED stays set, so the partition still counts as locked and the unlock
        // can be tried again.
        if (std::uint32_t r = UnlockVolume(pi))
            return r;
    }
    pi->ulFlags &= ~PI_LOCKED;
    DbgPrint("jtLogUnlock complete (jtRet == %lu)\n", 0ul);
    return 0;
}
