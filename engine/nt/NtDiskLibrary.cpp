// The NT disk library: the scan of physical drives 0 to 31 (gaps allowed) into the disk list,
// the volume sets of NT 4.0, and the library open and close.

#include "engine/nt/NtDiskLibrary.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskLibrary.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/nt/NtDiskRegistry.h"
#include "engine/nt/NtDiskRequests.h"
#include "engine/partitions/PartitionTable.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineLog.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "platform/DiskApi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Builds the engine's list of local disks and tears it down again. jtLibOpen prepares memory,
// refuses any platform but Windows NT, clears leftovers and calls LibOpenDisk, which sends the
// drive numbers through InitDi and then finishes the scan. On NT 4.0 the volume sets come next, in
// a fixed order: ntPrepareVolumeSets follows the pFtNext chains that ntDiskInfoMarkFtSets links
// from the registry. The steps share the list behind jtDiListHead, whose records hold the open
// drive handles until CloseAllDisks closes them.
constexpr std::uint32_t kDriveNumbers = 32;
// Turns true only after LibOpenDisk has succeeded, and jtLibClose clears it before it frees
// anything.
bool g_open = false;

const char* MediaTypeName(std::uint32_t type) {
    // The position is the Windows media type number, so the order must not change: 11 gives
    // "RemovableMedia" and 12 "FixedMedia". The table has 26 names; a type of 26 or more falls
    // back to "Unknown".
    static const char* const kNames[] = {
        "Unknown",      "F5_1Pt2_512",    "F3_1Pt44_512", "F3_2Pt88_512",  "F3_20Pt8_512",
        "F3_720_512",   "F5_360_512",     "F5_320_512",   "F5_320_1024",   "F5_180_512",
        "F5_160_512",   "RemovableMedia", "FixedMedia",   "F3_120M_512",   "F3_640_512",
        "F5_640_512",   "F5_720_512",     "F3_1Pt2_512",  "F3_1Pt23_1024", "F5_1Pt23_1024",
        "F3_128Mb_512", "F3_230Mb_512",   "F8_256_128",   "F3_200Mb_512",  "F3_240M_512",
        "F3_32M_512"};
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "Unknown";
}

unsigned HandleNumber(platform::HANDLE h) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(h));
}

void CloseDrive(platform::HANDLE h) {
    if (h != platform::INVALID_HANDLE_VALUE)
        platform::Disks().CloseHandle(h);
}

// Copies the head's description to one later piece of its set.
void CopySetDescription(const PARTITION_INFO* head, PARTITION_INFO* piece) {
    // Only what describes the file system as a whole is copied. Start, size, member number and
    // chain links stay the piece's own, and ulFlags is left to ntPrepareVolumeSets.
    piece->ucFsKind = head->ucFsKind;
    piece->DriveLetter = head->DriveLetter;
    piece->ulSerial = head->ulSerial;
    std::memcpy(piece->szLabel, head->szLabel, sizeof piece->szLabel);
    std::memcpy(piece->szBootMgrName, head->szBootMgrName, sizeof piece->szBootMgrName);
    piece->usBytesPerSect = head->usBytesPerSect;
    piece->sSectScale = head->sSectScale;
    piece->ulSpanSects = head->ulSpanSects;
    piece->ulFsSects = head->ulFsSects;
    piece->ulFlags2 = head->ulFlags2;
}

// Every drive handle closed (no message), the disk list freed.
void CloseAllDisks() {
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        CloseDrive(di->hDrive);
        di->hDrive = platform::INVALID_HANDLE_VALUE;
    }
    FreeDiList(jtDiListHead());
    // The head must be cleared after the free, or the next walk over the list would enter freed
    // records.
    jtSetDiListHead(nullptr);
}

} // namespace

void ResetCdromMarkForTest() {}

bool jtLibIsOpen() {
    return g_open;
}

// A drive that is passed over (no medium, not fixed, unsupported geometry) returns 0 just like one
// that was added, and 19 means the device did not open. LibOpenDisk goes on after both; 3, when no
// record can be made, ends its scan. A null existing asks for a new record, otherwise the given
// one is filled again.
std::uint32_t InitDi(DI* existing, std::uint32_t driveIndex, std::uint32_t expectedDrives,
                     std::uint32_t*) {
    DI* di = existing;
    // A remote disk has no local device to open, so it skips the geometry queries and goes
    // straight to the shared record setup.
    if (di != nullptr && (di->ulFlags & DI_REMOTE)) {
        di->usDiskNumber = static_cast<std::uint16_t>(driveIndex);
        return InitDiskRecord(di, driveIndex, expectedDrives);
    }
    platform::DiskApi& disks = platform::Disks();
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%u", driveIndex);
    // Access 0 is enough to ask for the geometry, so a drive that turns out to be removable is
    // never opened for writing.
    platform::HANDLE h =
        disks.CreateFileA(name, 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                          platform::OPEN_EXISTING, 0);
    if (h == platform::INVALID_HANDLE_VALUE) {
        EnLog(4, "handle is invalid: 0x%08X\n", HandleNumber(h));
        return 19;
    }
    platform::DISK_GEOMETRY geometry{};
    std::uint32_t r = ntGetDriveGeometry(h, &geometry, sizeof geometry);
    // The cylinder count is a signed 64-bit number but the record keeps 32 bits, so values outside
    // that range are refused here. Drives with another sector size than kSectorSize are passed
    // over as well.
    if (r != 0 || geometry.Cylinders < 0 || geometry.Cylinders > 0xFFFFFFFFll ||
        geometry.BytesPerSector != kSectorSize) {
        CloseDrive(h);
        if (r == platform::ERROR_NOT_READY)
            EnLog(2, "%s is removable and a disk is not present.", name);
        else
            EnLog(2, "IOCTL.DRIVE.GEO failed with error %lu\n", static_cast<unsigned long>(r));
        return 0;
    }
    if (geometry.MediaType != platform::MEDIA_FIXED) {
        EnLog(2, "\n\n%s has a MediaType of \"%s\"", name, MediaTypeName(geometry.MediaType));
        CloseDrive(h);
        if (geometry.MediaType == platform::MEDIA_REMOVABLE)
            EnLog(2, " and a disk is present.");
        return 0;
    }
    EnLog(5, "Close handle hDrive: 0x%08X\n", HandleNumber(h));
    CloseDrive(h);
    // Data access is requested only now that the drive is known to be fixed. This second handle is
    // the one that stays in the record.
    h = disks.CreateFileA(name, platform::GENERIC_READ | platform::GENERIC_WRITE,
                          platform::FILE_SHARE_WRITE, platform::OPEN_EXISTING, 0);
    if (h == platform::INVALID_HANDLE_VALUE) {
        EnLog(2, "handle is invalid: 0x%08X\n", HandleNumber(h));
        return 19;
    }
    if (di == nullptr) {
        std::uint32_t position = 0;
        if (NewDi(&di, &position) != 0) {
            CloseDrive(h);
            return 3;
        }
    }
    if (jtDiListHead() == nullptr) {
        CloseDrive(h);
        return 19;
    }
    di->usDiskNumber = static_cast<std::uint16_t>(driveIndex);
    di->ulDriverDriveId = driveIndex;
    // From here the record owns the handle and CloseAllDisks closes it; the returns above had to
    // close it themselves.
    di->hDrive = h;
    di->ulCylinders = static_cast<std::uint32_t>(geometry.Cylinders);
    // Clamped before the cast, because a plain cast would wrap: 70000 heads become 65535 here
    // instead of 4464.
    di->usHeads =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(geometry.TracksPerCylinder, 0xFFFF));
    di->usSectorsPerTrack =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(geometry.SectorsPerTrack, 0xFFFF));
    di->ulBiosCylinders = di->ulCylinders;
    di->usBiosHeads = di->usHeads;
    di->usBiosSectorsPerTrack = di->usSectorsPerTrack;
    ProbeExtraCylinder(di);
    return InitDiskRecord(di, driveIndex, expectedDrives);
}

std::uint32_t ntPrepareVolumeSets() {
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        for (PARTITION_INFO* head = di->pFirstPi; head != nullptr; head = head->next) {
            // Only the head, member 0, starts work. Later pieces are reached through its chain, so
            // a set is not prepared once per piece.
            if (!(head->ulFlags2 & PI2_FT_MEMBER) || head->ucFtMember != 0)
                continue;
            if (std::uint32_t r = ReadVolumeInfo(head))
                return r;
            // Without a file system there is no serial, label or usage to read, so the head gets
            // neutral values and counts all its own sectors as free.
            if (head->ucFsKind == FSK_FREE || head->ucFsKind == FSK_UNFORMATTED) {
                head->ulSerial = 0;
                head->szLabel[0] = 0;
                head->szBootMgrName[0] = 0;
                head->usBytesPerSect = kSectorSize;
                head->ulFreeSects = head->NumSects;
                head->ulUsedSects = 0;
            }
            std::uint32_t gathered = 0;
            std::uint32_t budget = kMaxSetPieces;
            for (PARTITION_INFO* piece = head; piece != nullptr && budget-- > 0;
                 piece = piece->pFtNext) {
                if (piece != head) {
                    CopySetDescription(head, piece);
                    // The mask clears the bits of 0x38810000 on both records. It sits inside the
                    // test for a later piece, so a set whose chain holds only the head keeps the
                    // head's flags.
                    if (head->ucFsKind != FSK_NTFS) {
                        head->ulFlags &= kSetPieceFlagMask;
                        piece->ulFlags &= kSetPieceFlagMask;
                    }
                    // The free count is each piece's own size, not the set's; the head got the
                    // same treatment above.
                    if (head->ucFsKind == FSK_UNFORMATTED) {
                        piece->ulUsedSects = 0;
                        piece->ulFreeSects = piece->NumSects;
                    }
                }
                gathered |= piece->ulFlags;
            }
            // The letter flag may sit on any piece, so the flags of the whole chain are collected
            // first and a second walk then hands the flag to every piece.
            if (gathered & PI_LETTER_FROM_WINDOWS) {
                budget = kMaxSetPieces;
                for (PARTITION_INFO* piece = head; piece != nullptr && budget-- > 0;
                     piece = piece->pFtNext)
                    piece->ulFlags |= PI_LETTER_FROM_WINDOWS;
            }
        }
    }
    return 0;
}

std::uint32_t LibOpenDisk() {
    EN_TRACE trace("LibOpenDisk", __FILE__, __LINE__, false);
    std::uint32_t counter = 0;
    for (std::uint32_t number = 0; number < kDriveNumbers; ++number) {
        std::uint32_t result = InitDi(nullptr, number, 0, &counter);
        // 19 is how a gap in the drive numbers shows up, so it must not stop the scan. With drives
        // 0 and 2 present, number 1 returns 19 and 2 is still found.
        if (result != 0 && result != 19)
            return trace(result);
    }
    std::uint32_t result = FinishDiskScan();
    if (result != 0)
        return trace(result);
    if (!(GetOsVersionFlags() & OS_NT5)) {
        // A new scan reads the value afresh: a scan that failed left its copy behind.
        ntDiskInfoRelease();
        result = ntDiskInfoMarkFtSets();
        if (result == 0)
            result = ntPrepareVolumeSets();
        if (result != 0)
            return trace(result);
    }
    result = ntSetSystemPartition();
    if (result != 0)
        return trace(result);
    return trace(MarkWindowsPartition());
}

std::uint32_t jtLibOpen() {
    EN_TRACE trace("jtLibOpen", __FILE__, __LINE__, false);
    std::uint32_t result = LibOpenMem();
    if (result != 0)
        return trace(result);
    OS_VERSION os = QueryOsVersion();
    EnLog(4, "jtlib: OS Win32 %u.%u.%u Platform=%u\n", os.major, os.minor, os.build & 0xFFFF,
          os.platform);
    if (os.platform != VER_PLATFORM_WIN32_NT)
        return trace(23);
    InstallBreakHandler();

    // A new open starts from nothing: what an earlier failed open left goes first.
    jtLogCloseAll();
    CloseAllDisks();

    // A failed reservation is only logged; the open continues without it.
    ReservePamMemory(
        [](std::uint32_t r) { EnLog(4, "/PAM failed %lu\n", static_cast<unsigned long>(r)); });

    result = LibOpenDisk();
    if (result != 0) {
        if (DbgMgr)
            DbgMgr->Uninit();
        return trace(result);
    }
    g_open = true;
    return trace(0);
}

std::uint32_t jtLibClose() {
    EN_TRACE trace("jtLibClose", __FILE__, __LINE__, false);
    g_open = false;
    // Asked once at the start, since the answer decides two things: whether the logs are closed
    // and which code is returned. A missing manager counts as no reboot pending.
    const bool rebootPending = RebootMgr != nullptr && RebootMgr->IsRebootNeeded();
    if (!rebootPending)
        jtLogCloseAll();
    CloseAllDisks();
    std::uint32_t result = LibCloseMem();
    // A pending reboot takes precedence, so 33 replaces whatever LibCloseMem returned.
    return trace(rebootPending ? 33 : result);
}
