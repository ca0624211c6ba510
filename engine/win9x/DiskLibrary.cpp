// The Windows 9x disk library: the devices, the scan of BIOS disks 0 to 31 into the disk list
// and the library close.

#include "engine/disk/DiskLibrary.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/files/FileBase.h"
#include "engine/netware/NetwareServices.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/win9x/Win9xDevices.h"
#include "platform/DiskApi.h"
#include "platform/DriveMap.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Stays set for the rest of the scan once a CD-ROM has been met, so local disk records filled in
// after it get DI_AFTER_CDROM. jtLibOpen clears it before scanning again.
bool g_cdromMet = false;

// Upper bound of the scan only: LibOpenDisk stops earlier at the first index for which InitDi
// returns 19.
constexpr std::uint32_t kDriveIndices = 32;

// Drops the message when there is no debug manager, so callers need no check of their own.
void Log(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(std::uint32_t level, const char* format, ...) {
    if (DbgMgr == nullptr)
        return;
    va_list args;
    va_start(args, format);
    DbgMgr->VPrint(level, format, args);
    va_end(args);
}

void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a local buffer first and passes the result through "%s", so a percent sign in the
// finished text is not read as a format. Text beyond 511 characters is cut.
void LogError(const char* format, ...) {
    if (DbgMgr == nullptr)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DbgMgr->PrintError(2, "%s", text);
}

// Entry and exit lines of the traced library functions.
class Trace {
public:
    Trace(const char* name, const char* file, int line) : name_(name) {
        if (DbgMgr)
            DbgMgr->Enter(name, 0, file, static_cast<std::uint32_t>(line), false);
    }
    ~Trace() {
        // DbgMgr is tested again here rather than remembered from the constructor, because the
        // pointer can change while the traced function runs.
        if (DbgMgr)
            DbgMgr->Exit(name_, result_);
    }
    // A copy would write a second exit line for the same call.
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    // Keeps the result for the exit line and hands it back, so "return trace(x)" does both. A
    // return that bypasses it is logged as 0.
    std::uint32_t operator()(std::uint32_t result) { return result_ = result; }

private:
    const char* name_;
    std::uint32_t result_ = 0;
};

bool SwitchSet(const char* name) {
    return seam::SwitchIsSet(SwitchId(name));
}

// An invalid handle means the device was not opened, so there is nothing to close or log. A failed
// close is only logged; the caller forgets the handle either way.
void CloseDevice(platform::HANDLE handle, const char* name) {
    if (handle == platform::INVALID_HANDLE_VALUE)
        return;
    platform::DiskApi& disks = platform::Disks();
    if (disks.CloseHandle(handle))
        Log(5, "CloseHandle for %s succeeded\n", name);
    else
        LogError("CloseHandle for %s failed %lu\n", name,
                 static_cast<unsigned long>(disks.GetLastError()));
}

// Each handle is set back to INVALID_HANDLE_VALUE after its close, which makes a second call
// harmless. jtLibOpen relies on this when it cleans up before opening.
void CloseDevices() {
    CloseDevice(win9x::Vwin32(), "VWIN32.vxd");
    win9x::SetVwin32(platform::INVALID_HANDLE_VALUE);
    CloseDevice(win9x::Jtvxd(), "JTVxD.vxd");
    win9x::SetJtvxd(platform::INVALID_HANDLE_VALUE);
}

} // namespace

// Lets a test that calls InitDi directly start clean, as the mark is otherwise cleared only by
// jtLibOpen.
void ResetCdromMarkForTest() {
    g_cdromMet = false;
}

namespace {

// Both geometries are dumped because InitDi mixes them: heads, sectors per track and cylinders
// come from the apparent one, the sector total from the actual one.
void LogGeometry(const platform::JTVXD_DRIVE_PARAMS& p) {
    DbgPrint(" Actual Low sectors   0x%08X\n", p.actualSectorsLow);
    DbgPrint(" Actual Hi sectors    0x%08X\n", p.actualSectorsHigh);
    DbgPrint(" Actual Block Size    0x%08X\n", p.actualBlockSize);
    DbgPrint(" Actual Heads         0x%08X\n", p.actualHeads);
    DbgPrint(" Actual Cylinders     0x%08lX\n", static_cast<unsigned long>(p.actualCylinders));
    DbgPrint(" Actual SPT           0x%04X\n\n", p.actualSectorsPerTrack);
    DbgPrint(" Apparent Low sectors 0x%08X\n", p.apparentSectorsLow);
    DbgPrint(" Apparent Hi sectors  0x%08X\n", p.apparentSectorsHigh);
    DbgPrint(" Apparent Block Size  0x%08X\n", p.apparentBlockSize);
    DbgPrint(" Apparent Heads       0x%08X\n", p.apparentHeads);
    DbgPrint(" Apparent Cylinders   0x%08lX\n", static_cast<unsigned long>(p.apparentCylinders));
    DbgPrint(" Apparent SPT         0x%04X\n\n", p.apparentSectorsPerTrack);
    DbgPrint("\n\n");
}

} // namespace

// Examines one driver index and fills in a disk record for it. 19 means the driver gave no
// parameters for the index, which ends the scan; 0 means the drive was recorded or deliberately
// skipped. *counter is the next disk number and can fall behind driveIndex: with a disk at 0, a
// CD-ROM at 1 and a disk at 2, the disks get numbers 0 and 1 but driver ids 0 and 2.
std::uint32_t InitDi(DI* existing, std::uint32_t driveIndex, std::uint32_t expectedDrives,
                     std::uint32_t* counter) {
    if (counter == nullptr)
        return 4;
    DI* di = existing;
    // A remote disk is not asked about through the local driver; it only takes its number and goes
    // straight to InitDiskRecord.
    if (di != nullptr && (di->ulFlags & DI_REMOTE)) {
        di->usDiskNumber = static_cast<std::uint16_t>(driveIndex);
    } else {
        platform::JTVXD_DRIVE_PARAMS params{};
        params.drive = driveIndex;
        if (!win9x::DriverCall(platform::JTVXD_CODE_DRIVE_PARAMS, &params, sizeof params))
            return 19;
        platform::JTVXD_DRIVE_INFO info{};
        info.drive = driveIndex;
        info.value = 0;
        // If the flags query fails, this stays 0 and the drive is handled as an ordinary disk,
        // neither removable nor CD-ROM.
        std::uint32_t flags = 0;
        if (win9x::DriverCall(platform::JTVXD_CODE_DRIVE_FLAGS, &info, sizeof info))
            flags = info.value;
        if (flags & platform::JTVXD_FLAG_CDROM)
            Log(4, "Drive 0x%04X is a CD_ROM\n", driveIndex);
        if (flags & platform::JTVXD_FLAG_REMOVABLE)
            Log(4, "Drive 0x%04X is Removable\n", driveIndex);
        if (flags & platform::JTVXD_FLAG_WRITEABLE)
            Log(4, "Drive 0x%04X is Writeable\n", driveIndex);
        LogGeometry(params);

        // Such a drive gets no record but still uses up a disk number, so the next disk is
        // numbered one higher. The test precedes the CD-ROM one, so a drive with all three flags
        // is counted and does not set g_cdromMet.
        if ((flags & platform::JTVXD_FLAG_REMOVABLE) &&
            (flags & platform::JTVXD_FLAG_NOT_SCANNED)) {
            ++*counter;
            return 0;
        }
        // Unlike the removable drive above, a CD-ROM leaves *counter alone, and the following disk
        // takes the number it would have had anyway.
        if (flags & platform::JTVXD_FLAG_CDROM) {
            g_cdromMet = true;
            Log(5, "Drive is a CDROM\n");
            return 0;
        }

        // Allocation waits until the drive is known to need a record, so the early returns above
        // have nothing to release.
        if (di == nullptr) {
            std::uint32_t position = 0;
            if (NewDi(&di, &position) != 0) {
                LogError("error allocating diTmp\n");
                // Not the end of the scan: the disk would be silently missing.
                return 3;
            }
        }
        // The two numbers serve different ends: sector reads and writes address the driver with
        // ulDriverDriveId, while usDiskNumber counts the drives that were numbered.
        di->ulDriverDriveId = driveIndex;
        di->usDiskNumber = static_cast<std::uint16_t>(*counter);
        ++*counter;
        platform::JTVXD_DRIVE_INFO word{};
        word.drive = driveIndex;
        word.value = 0;
        // Only the low 16 bits count. A failed call or a zero there leaves sDriverWord as it was.
        if (win9x::DriverCall(platform::JTVXD_CODE_DRIVER_WORD, &word, sizeof word) &&
            (word.value & 0xFFFF) != 0)
            di->sDriverWord = static_cast<std::int16_t>(word.value & 0xFFFF);

        std::uint32_t heads = params.apparentHeads;
        std::uint32_t spt = params.apparentSectorsPerTrack;
        di->ulCylinders = params.apparentCylinders;
        // The record's fields are 16 bits wide, so larger values are held at 65535 instead of
        // wrapping. The calculations below keep using the full values.
        di->usHeads = static_cast<std::uint16_t>(std::min<std::uint32_t>(heads, 0xFFFF));
        di->usSectorsPerTrack = static_cast<std::uint16_t>(std::min<std::uint32_t>(spt, 0xFFFF));
        di->ulBiosCylinders = di->ulCylinders;
        di->usBiosHeads = di->usHeads;
        di->usBiosSectorsPerTrack = di->usSectorsPerTrack;
        // The cylinder count the sector total implies: 20,000,000 sectors with 255 heads and 63
        // sectors per track give 20,000,000 / 16,065 = 1244. Zero heads or sectors per track give
        // 0 instead of a division by zero.
        std::uint64_t perCyl = std::uint64_t{heads} * spt;
        std::uint32_t computed =
            perCyl ? static_cast<std::uint32_t>(params.actualSectorsLow / perCyl) : 0;
        Log(5, "BIOS Ex\n");
        // The switches come before the geometry, and IEB before UEB: with IEB the flag is not set
        // here even for a disk that exceeds the limits. Without either, 1024 cylinders, 256 heads
        // and 64 sectors per track still pass, and one more of any of them sets DI_EXTENDED_BIOS.
        if (SwitchSet("IEB")) {
            Log(5, "/IEB (Ignore Extended BIOS)\n");
        } else if (SwitchSet("UEB")) {
            di->ulFlags |= DI_EXTENDED_BIOS;
            Log(5, "/UEB (Use Extended BIOS)\n");
        } else if (computed > 1024 || heads > 256 || spt > 64) {
            di->ulFlags |= DI_EXTENDED_BIOS;
            Log(5, "Disk Geometry requires extended BIOS support\n");
        } else {
            Log(5, "Extended BIOS calls not used\n");
        }
        // The count is only ever raised: 1023 apparent cylinders become 1244 in the example above,
        // while an apparent count larger than the computed one stands.
        if (di->ulCylinders < computed) {
            di->ulCylinders = computed;
            di->ulBiosCylinders = computed;
        }
        if (g_cdromMet)
            di->ulFlags |= DI_AFTER_CDROM;

        // Called once the geometry is settled, because the record is all it is given.
        ProbeExtraCylinder(di);
    }

    return InitDiskRecord(di, driveIndex, expectedDrives);
}

// Builds the disk list by passing each index to InitDi with no existing record, then finishes the
// scan, marks the first BIOS disk and lets MarkWindowsPartition supply the result.
std::uint32_t LibOpenDisk() {
    Trace trace("LibOpenDisk", __FILE__, __LINE__);
    std::uint32_t counter = 0;
    for (std::uint32_t index = 0; index < kDriveIndices; ++index) {
        std::uint32_t result = InitDi(nullptr, index, kDriveIndices, &counter);
        // The normal end of the scan, not an error. Even at index 0 the steps below still run.
        if (result == 19)
            break;
        // Other failures abandon the scan, and jtLibOpen fails with the same code.
        if (result != 0)
            return trace(result);
    }
    std::uint32_t result = FinishDiskScan();
    if (result != 0)
        return trace(result);
    // Only the first record numbered 0 is marked. If none has that number, no disk gets the flag
    // and the open still goes on.
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        if (di->usDiskNumber == 0) {
            di->ulFlags |= DI_FIRST_BIOS_DISK;
            break;
        }
    }
    return trace(MarkWindowsPartition());
}

// Brings the library up in a fixed order: memory, system check, leftovers of an earlier open, the
// two devices, driver version, disk scan, network volumes. The devices must be open before
// LibOpenDisk, as InitDi queries each drive through JTVxD.
std::uint32_t jtLibOpen() {
    Trace trace("jtLibOpen", __FILE__, __LINE__);
    win9x::EntryHook();
    std::uint32_t result = LibOpenMem();
    if (result != 0)
        return trace(result);

    OS_VERSION os = QueryOsVersion();
    Log(4, "jtlib: OS Win32 %u.%u.%u Platform=%u\n", os.major, os.minor, os.build & 0xFFFF,
        os.platform);
    // Checked before any device is opened, since VxDs exist only on the Windows 9x line; other
    // platforms get 23.
    if (os.platform != VER_PLATFORM_WIN32_WINDOWS)
        return trace(23);

    InstallBreakHandler();
    char launch[260];
    jtGetLaunchPath(launch, sizeof launch);
    // An empty launch path leaves the current directory unchanged.
    if (launch[0] != 0)
        platform::SetCurrentDirectoryPath(launch);

    // A new open starts from nothing: what an earlier failed open left goes first.
    CloseDevices();
    FreeDiList(jtDiListHead());
    jtSetDiListHead(nullptr);
    g_cdromMet = false;

    platform::DiskApi& disks = platform::Disks();
    platform::HANDLE vwin32 = disks.CreateFileA("\\\\.\\vwin32", 0, 0, platform::OPEN_EXISTING,
                                                platform::FILE_FLAG_DELETE_ON_CLOSE);
    if (vwin32 == platform::INVALID_HANDLE_VALUE) {
        // Read at once, before the log call can make another system call that replaces it.
        std::uint32_t error = disks.GetLastError();
        LogError("CreateFile failed for VWin32 %lu\n", static_cast<unsigned long>(error));
        return trace(MapOsError(error));
    }
    win9x::SetVwin32(vwin32);
    // The .vxd extension makes Windows 9x load the driver dynamically, and
    // FILE_FLAG_DELETE_ON_CLOSE lets it be unloaded when its last handle is closed.
    platform::HANDLE jtvxd = disks.CreateFileA("\\\\.\\JTVxD.vxd", 0, 0, platform::OPEN_EXISTING,
                                               platform::FILE_FLAG_DELETE_ON_CLOSE);
    if (jtvxd == platform::INVALID_HANDLE_VALUE) {
        std::uint32_t error = disks.GetLastError();
        LogError("CreateFile failed for JTVxD %lu\n", static_cast<unsigned long>(error));
        return trace(MapOsError(error));
    }
    win9x::SetJtvxd(jtvxd);

    std::uint32_t version = 0;
    // 0x02000000 is the lowest version accepted; 0x01FFFFFF is refused. A failed query is treated
    // like an old driver and also returns 97.
    if (!win9x::DriverCall(platform::JTVXD_CODE_GET_VERSION, &version, sizeof version) ||
        version <= 0x01FFFFFFu) {
        LogError("Version of JTVxD that was loaded is too old.\n");
        return trace(97);
    }
    Log(5, "CreateFile Succeeded\n");

    // A failed reservation is only logged through this callback; the open carries on.
    ReservePamMemory(
        [](std::uint32_t r) { LogError("/PAM failed %lu\n", static_cast<unsigned long>(r)); });

    result = LibOpenDisk();
    if (result != 0) {
        if (DbgMgr)
            DbgMgr->Uninit();
        return trace(result);
    }
    // With SCO set the network volumes are not registered, so that step cannot fail the open.
    if (!SwitchSet("SCO")) {
        result = nwRegisterVolumes();
        if (result != 0)
            return trace(result);
    }
    // Set last, after all the steps above have succeeded.
    win9x::SetLibraryOpen(true);
    return trace(0);
}

// Undoes jtLibOpen: the open mark goes first, then partition handles, devices and disk list, and
// the library memory last.
std::uint32_t jtLibClose() {
    Trace trace("jtLibClose", __FILE__, __LINE__);
    win9x::EntryHook();
    win9x::SetLibraryOpen(false);
    // Read once before anything is torn down, because it decides both whether the partition
    // handles are closed and what is returned.
    bool rebootPending = RebootMgr != nullptr && RebootMgr->IsRebootNeeded();
    if (!rebootPending)
        jtLogCloseAll();
    CloseDevices();
    FreeDiList(jtDiListHead());
    jtSetDiListHead(nullptr);
    std::uint32_t result = LibCloseMem();
    // A pending restart is reported as 33 in preference to the result of LibCloseMem.
    return trace(rebootPending ? 33 : result);
}

bool jtLibIsOpen() {
    return win9x::LibraryOpen();
}
