/*
 * Creates the engine's shared managers, starts and stops the engine, and answers questions about
 * the partitions found. InitEngineGlobals builds the managers, enStartEngine opens the disk
 * library and has enInitializeEngine fill in labels and usage, and enStopEngine and
 * FreeEngineGlobals undo this in turn. The partition records hang on a list of disks; the limit
 * and move functions work from the sizes, flags and order in those lists. The engine state (0
 * closed, 1 library open, 2 initialized) tells enStopEngine how much there is to undo.
 */
#include "engine/Engine.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskLibrary.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/files/FileBase.h"
#include "engine/netware/NetwareServices.h"
#include "engine/partitions/EnginePrefs.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/partitions/PartitionSeams.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineLog.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/Progress.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/services/Timing.h"
#include "engine/support/CodePage.h"
#include "engine/support/MessageTable.h"
#include "engine/support/ResourceFile.h"
#include "platform/MachineProfile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

PROGRESS_INFO* EngineProgressInfo = nullptr;
PROGRESS* EngineProgress = nullptr;
ENGINE_PREFS* EnginePrefs = nullptr;
GLOBALS_MANAGER* GlobalsMgr = nullptr;

namespace {

// Both timers belong to the timing manager and are given back through its DeleteTimer, not with
// delete.
CTimer* g_programTimer = nullptr;
CTimer* g_sectionTimer = nullptr;
// True while this code holds the timing manager. It keeps acquire and release paired, so
// StopTimers may run after a failed start and again in enStopEngine.
bool g_timingHeld = false;

// Takes the pointer by reference and clears it, so later null tests see that the object is gone
// and a second call does nothing.
template <typename T> void Delete(T*& p) {
    delete p;
    p = nullptr;
}

// Also works on a half-built set, since deleting a null pointer has no effect. DbgMgr goes last
// here, whereas FreeEngineGlobals deletes GlobalsMgr last.
void DeleteAllInFailureOrder() {
    Delete(GlobalsMgr);
    Delete(ErrorMgr);
    Delete(EnginePrefs);
    Delete(RebootMgr);
    Delete(g_EngineSwitches);
    Delete(EngineProgress);
    Delete(EngineProgressInfo);
    Delete(g_MessageTable);
    Delete(DbgMgr);
}

void StartTimers() {
    static const std::uint32_t kTimer = SwitchId("TIMER");
    // Timing is skipped when the TIMER switch is supported but not set. Without a switch object,
    // or where TIMER is not supported, the timers do start.
    if (g_EngineSwitches != nullptr && g_EngineSwitches->IsSupported(kTimer) &&
        !g_EngineSwitches->IsSet(kTimer))
        return;
    CTimingManager* manager = TimingManagerAcquire();
    if (manager == nullptr)
        return;
    g_timingHeld = true;
    g_programTimer = manager->CreateTimer("Program Total", 1);
    g_sectionTimer = manager->CreateTimer("Section Total", 1);
    if (g_programTimer)
        g_programTimer->Start();
    if (g_sectionTimer)
        g_sectionTimer->Start();
}

void StopTimers() {
    if (!g_timingHeld)
        return;
    if (CTimingManager* manager = TimingManager()) {
        if (g_programTimer)
            manager->DeleteTimer(g_programTimer);
        if (g_sectionTimer)
            manager->DeleteTimer(g_sectionTimer);
    }
    // The timers were deleted above, so the pointers must not outlive them.
    g_programTimer = nullptr;
    g_sectionTimer = nullptr;
    TimingManagerRelease();
    g_timingHeld = false;
}

// The kinds whose boot sector, label and usage the engine reads at start.
bool HasLabelReader(const PARTITION_INFO* pi) {
    bool reader = false;
    switch (pi->ucFsKind) {
    case FSK_HPFS:
    case FSK_FAT:
    case FSK_FAT32:
    case FSK_NTFS:
    case FSK_EXT2:
    case FSK_LINUX_SWAP:
        reader = true;
        break;
    case FSK_NETWARE:
        // NetWare counts when it is turned on in the globals and the disk layer has it too.
        reader = EngineNetWareOn() && dlHasNetware();
        break;
    default:
        break;
    }
    // The disk layer has the last word; the choice above is its input.
    return dlReadsLabel(pi, reader);
}

// The label of a partition in the current kind; the PI keeps its label when the reader fails.
void ReadLabel(PARTITION_INFO* pi) {
    char text[257] = {};
    std::uint32_t result = kJtNotAvailable;
    unsigned kind = CP_KIND_DOS;
    switch (pi->ucFsKind) {
    case FSK_FAT:
    case FSK_FAT32:
        result = fatGetPartitionLabel(pi, text, sizeof text);
        break;
    case FSK_HPFS:
        result = hpfsGetPartitionLabel(pi, text, sizeof text);
        break;
    case FSK_EXT2:
        result = ext2GetPartitionLabel(pi, text, sizeof text);
        kind = CP_KIND_UNIX;
        break;
    case FSK_LINUX_SWAP:
        result = lswapGetPartitionLabel(pi, text, sizeof text);
        if (result == 0) {
            // A swap label is copied as it is, without trimming or conversion, and its last byte
            // is forced to zero.
            std::memcpy(pi->szLabel, text, sizeof pi->szLabel);
            pi->szLabel[sizeof pi->szLabel - 1] = 0;
        }
        return;
    case FSK_NTFS: {
        std::array<char16_t, 257> name{};
        if (ntfsGetPartitionLabel(pi, name.data(), sizeof name) == 0) {
            // Ends the name within the array, so the conversion cannot run past it. The size
            // passed to the reader is in bytes, not characters.
            name.back() = 0;
            cpConvertString(cpGetCurrentKind(), pi->szLabel, CP_KIND_UCS2, name.data(),
                            sizeof pi->szLabel);
        }
        return;
    }
    default:
        return;
    }
    if (result != 0)
        return;
    // Guarantees an end for strlen even if the reader filled the whole buffer.
    text[sizeof text - 1] = 0;
    std::size_t n = std::strlen(text);
    // FAT labels are padded with blanks. Trimming comes before the comparison below, or "NO NAME"
    // with its padding would not match.
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = 0;
    // FAT writes this text for a volume without a label, so it becomes an empty one. An ext2
    // volume really named so keeps its name, as its kind is UNIX.
    if (kind == CP_KIND_DOS && std::strcmp(text, "NO NAME") == 0)
        text[0] = 0;
    cpConvertString(cpGetCurrentKind(), pi->szLabel, kind, text, sizeof pi->szLabel);
}

} // namespace

bool EngineNetWareOn() {
    return GlobalsMgr != nullptr && GlobalsMgr->IsSet(GLOBALS_NETWARE);
}

// ---- Globals.

namespace {

std::optional<seam::PartitionView> ViewOfRecord(const PARTITION_INFO* pi) {
    seam::PartitionView view;
    view.driveLetter = pi->DriveLetter;
    view.flags = pi->ulFlags;
    view.fsKind = pi->ucFsKind;
    view.partitionType = pi->ucType;
    return view;
}

// Only records in the disk list are answered: the file layer may hold a stale pointer.
std::optional<seam::PartitionView> ViewOfListedPartition(const PARTITION_INFO* pi) {
    // Compares addresses and does not read through pi itself; the view is made from the record
    // found in the list.
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next)
            if (p == pi)
                return ViewOfRecord(p);
    return std::nullopt;
}

// Records without a letter carry the no-letter mark; asking for the mark finds none of them.
PARTITION_INFO* ListedPartitionWithLetter(char letter) {
    return letter == kNoDriveLetter ? nullptr : FindPiByDriveLetter(letter);
}

const seam::PartitionLookup kDiskListLookup = {ViewOfListedPartition, ListedPartitionWithLetter};

std::string LaunchPathOfDiskLayer() {
    // Zeroed first, so the result is an empty path if nothing is written to it.
    char folder[261] = {};
    jtGetLaunchPath(folder, sizeof folder);
    return folder;
}

std::uint32_t PreferenceFlagsOfEngine() {
    // Callers may ask before the preferences exist or after they are deleted; no flags are
    // reported then.
    return EnginePrefs != nullptr ? EnginePrefs->flags : 0;
}

const seam::DiskFacts kDiskLayerFacts = {LaunchPathOfDiskLayer, jtIsRemoteDisk, GetOsVersionFlags,
                                         PreferenceFlagsOfEngine};

} // namespace

// Returns 0 on success, 3 when a manager cannot be allocated and 87 when the code pages or strings
// do not load. On failure the managers made so far are deleted and the lookups are not registered,
// so the caller has nothing to free.
std::uint32_t InitEngineGlobals(const void* resourceFile, std::uint64_t length, unsigned kind,
                                std::uint32_t mode, std::uint32_t bits) {
    enSetEngineMode(mode);
    DbgMgr = new (std::nothrow) DEBUG_MANAGER();
    g_MessageTable = new (std::nothrow) MESSAGE_TABLE();
    EngineProgressInfo = new (std::nothrow) PROGRESS_INFO();
    EngineProgress = new (std::nothrow) PROGRESS();
    g_EngineSwitches = new (std::nothrow) ENGINE_SWITCHES();
    RebootMgr = new (std::nothrow) REBOOT_MANAGER();
    EnginePrefs = new (std::nothrow) ENGINE_PREFS();
    ErrorMgr = new (std::nothrow) JTERRORMGR(0xFFFFFFFFu, 128, 0xFFFFFFFFu);
    GlobalsMgr = new (std::nothrow) GLOBALS_MANAGER(bits);
    std::uint32_t result = 0;
    // The allocations do not throw, so they can be checked together. The resource is read after
    // this test, and the strings after the code pages have loaded.
    if (!DbgMgr || !g_MessageTable || !EngineProgressInfo || !EngineProgress || !g_EngineSwitches ||
        !RebootMgr || !EnginePrefs || !ErrorMgr || !GlobalsMgr)
        result = 3;
    else if (!ResLoadCodePages(resourceFile, length, kind) ||
             !ResLoadStrings(resourceFile, length, false))
        result = 87;
    if (result != 0) {
        DeleteAllInFailureOrder();
        return result;
    }
    enSetEngineMode(mode);
    // The hooks are set last, when nothing can fail any more.
    DbgMgr->SetBeforeClose(&dlDebugLogClosing);
    seam::SetPartitionLookup(&kDiskListLookup);
    seam::SetDiskFacts(&kDiskLayerFacts);
    return 0;
}

void FreeEngineGlobals() {
    // The volume list is freed and the lookups are withdrawn while the managers still exist.
    nwFreeVolumeList();
    seam::SetPartitionLookup(nullptr);
    seam::SetDiskFacts(nullptr);
    Delete(ErrorMgr);
    Delete(EngineProgress);
    Delete(EnginePrefs);
    Delete(RebootMgr);
    Delete(g_EngineSwitches);
    Delete(EngineProgressInfo);
    Delete(g_MessageTable);
    Delete(DbgMgr);
    Delete(GlobalsMgr);
}

// ---- Start and stop.

std::uint32_t enStartEngine(std::uint32_t bits) {
    StartTimers();
    if (GlobalsMgr != nullptr)
        GlobalsMgr->SetBits(bits);
    EN_TRACE trace("enStartEngine", __FILE__, __LINE__);
    SetEngineState(0);
    EnLog(4, "-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-\n");
    EnLog(4, "\n\tBegin Engine Initialization ...\n");
    EnLog(4, "\n-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-\n");
    if (seam::SwitchIsSet(SwitchId("UVM")))
        jtSetMemoryFlag(2, true);
    jtSetMemoryBudgetRule(&dlMemoryBudget);
    Win32FileUseBackupSemantics(dlFileTimesWithBackupSemantics());

    std::uint32_t result = jtLibOpen();
    if (result == 0) {
        // Set before initializing, so that enStopEngine closes the library even if the next step
        // fails.
        SetEngineState(1);
        result = enInitializeEngine(false);
    }
    if (result == 0) {
        SetEngineState(2);
        if (EnginePrefs != nullptr) {
            enReadPreferences(EnginePrefs);
            // Whatever was read, bit 0x20 ends up set and bit 0x40 clear: 0x41 becomes 0x21.
            EnginePrefs->flags = (EnginePrefs->flags | 0x20) & ~0x40u;
        }
        DI* disks = nullptr;
        jtGetDiList(&disks);
        // A machine without disks is a warning, not a failed start.
        if (disks == nullptr) {
            EnLog(2, "enStartEngine - Warning: No hard disks are present on the workstation\n");
        } else {
            for (DI* di = disks; di != nullptr; di = di->next)
                for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next)
                    LogBootSector(pi);
        }
        // The disk layer's checks run only after a good scan, so a failed one keeps its code.
        result = dlEngineStarted();
        // The level is set to 5 after a good scan, unless the LVL switch is given.
        if (!seam::SwitchIsSet(SwitchId("LVL")) && DbgMgr != nullptr)
            DbgMgr->SetLevel(5);
    } else {
        // Reached when opening or initializing failed. An opened library stays open in state 1 and
        // is closed by enStopEngine.
        RemoveBreakHandler();
        StopTimers();
    }
    return trace(result);
}

std::uint32_t enStopEngine() {
    EN_TRACE trace("enStopEngine", __FILE__, __LINE__);
    trace.Silence();
    std::uint32_t result = 0;
    // Undone in reverse order: the remote disks are detached while the library is still open. The
    // disk layer is told the outcome of that, success included.
    if (enGetEngineState() >= 2) {
        std::uint32_t r = jtDetachRemoteDisks();
        if (r != 0) {
            EnLog(2, "enStopEngine: error %d clearing remote disks\n", static_cast<int>(r));
            result = r;
        }
        dlEngineStopping(r);
        if (DbgMgr != nullptr)
            DbgMgr->Uninit();
    }
    if (enGetEngineState() >= 1)
        result = jtLibClose();
    RemoveBreakHandler();
    SetEngineState(0);
    StopTimers();
    return result;
}

// Walks the partitions of each disk, reads label and usage where there is a reader, and logs a
// table row for each. The result is that of fetching the disk list; a partition that cannot be
// read is marked PI_UNREADABLE and the walk goes on.
std::uint32_t enInitializeEngine(bool withProgress) {
    DbgPrint("\nenInitializeEngine ...");
    PROGRESS* progress = nullptr;
    if (withProgress) {
        progress = new (std::nothrow) PROGRESS();
        if (progress == nullptr)
            return 3;
    }
    DI* disks = nullptr;
    std::uint32_t result = jtGetDiList(&disks);
    std::uint32_t diskCount = 0;
    for (DI* di = disks; di != nullptr; di = di->next)
        ++diskCount;
    DbgPrint("\n==================================================================\n");
    DbgPrint("Volume        Partition       Serial   BootManager Used    Free\n");
    DbgPrint("Letter:Label  Type            Number   Name   Flag Sectors Sectors\n");
    DbgPrint("------------- --------------- -------- -------- -- ------- -------\n");
    std::uint32_t index = 0;
    for (DI* di = disks; di != nullptr; di = di->next, ++index) {
        std::uint32_t piCount = 0;
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next)
            ++piCount;
        // Gives each disk an equal share of 100: with three disks the ranges end at 33, 66 and
        // 100. The product is formed in 64 bits.
        if (progress != nullptr)
            progress->SetNextRange(static_cast<std::uint32_t>(
                (std::uint64_t{index} + 1) * 100 / std::max<std::uint32_t>(diskCount, 1)));
        std::uint32_t done = 0;
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (HasLabelReader(pi)) {
                std::array<std::uint8_t, 512> boot{};
                std::uint32_t r = ReadBootSector(pi, boot.data());
                // A NetWare partition has no boot sector to check: 101 (kind not read) is no
                // read failure there.
                if (r == 101 && pi->ucFsKind == FSK_NETWARE)
                    r = 0;
                // The label is read after a good boot sector; otherwise the record keeps the label
                // it had.
                if (r != 0)
                    pi->ulFlags |= PI_UNREADABLE;
                else if (pi->ucFsKind != FSK_NETWARE)
                    ReadLabel(pi);
            }
            if (HasLabelReader(pi)) {
                // Also tried when the boot sector failed; either failure sets the same flag.
                std::uint32_t r = EstimateUsage(pi, pi->ulFreeSects);
                if (r != 0)
                    pi->ulFlags |= PI_UNREADABLE;
            }
            // A question mark in the log shows a drive letter that did not come from Windows. A
            // record without a letter gets the colon.
            const bool confirmed =
                (pi->ulFlags & PI_LETTER_FROM_WINDOWS) || pi->DriveLetter == kNoDriveLetter;
            DbgPrint("%c%c%-12s%-16s%08X %-8s %02X%8lu%8lu\n", pi->DriveLetter,
                     confirmed ? ':' : '?', pi->szLabel, PartitionTypeName(pi, true), pi->ulSerial,
                     pi->szBootMgrName, pi->ucBootMgrFlag,
                     static_cast<unsigned long>(pi->ulUsedSects),
                     static_cast<unsigned long>(pi->ulFreeSects));
            if (progress != nullptr)
                progress->SetProgress(++done, piCount);
        }
    }
    delete progress;
    DbgPrint("\nenInitializeEngine complete (jtRet == %lu)", static_cast<unsigned long>(result));
    return result;
}

// ---- Entry points.

std::uint32_t enGetDiskList(DI** first) {
    if (first == nullptr)
        return 4;
    return jtGetDiList(first);
}

const char* enGetFileSystemName(std::uint32_t kind) {
    // Some names come from the message table by number. Without a table the name is empty.
    auto message = [](std::uint32_t id) {
        return g_MessageTable != nullptr ? g_MessageTable->GetString(id) : "";
    };
    switch (kind) {
    case FSK_FAT:
        return "FAT";
    case FSK_XENIX:
        return "XENIX";
    case FSK_FREE:
        return message(398);
    case FSK_NTFS:
        return "NTFS";
    case FSK_EXTENDED:
        return message(396);
    case FSK_HPFS:
        return "HPFS";
    case FSK_BAD_TABLE:
        return message(394);
    case FSK_EXT2:
        return "Linux Ext2";
    case FSK_BOOT_MANAGER:
        return message(395);
    case FSK_LINUX_SWAP:
        return message(414);
    case FSK_NETWARE:
        return "Netware";
    case FSK_INTERRUPTED:
        return "JtRP";
    case FSK_FAT32:
        return "FAT32";
    case FSK_LDM:
        return message(417);
    case FSK_UNFORMATTED:
        return message(416);
    default:
        return "";
    }
}

std::uint32_t enApplyHiddenType(PARTITION_INFO* pi, std::uint8_t* type) {
    if (pi == nullptr || type == nullptr)
        return 4;
    // For a hidden partition the new type is replaced by its hidden form; otherwise the caller's
    // type is left alone.
    if (IsHiddenType(pi->ucType))
        *type = HiddenType(*type, true);
    return 0;
}

bool enIsLogicalPartition(const PARTITION_INFO* pi) {
    // A null record gives false, which enGetMoveInfo relies on at the ends of the list. Free space
    // carrying the logical flag passes this test, too.
    return pi != nullptr && (pi->ulFlags & PI_LOGICAL) && pi->ucFsKind != FSK_EXTENDED &&
           pi->ucFsKind != FSK_LINK;
}

const char* PiDisplayName(const PARTITION_INFO* pi) {
    // One buffer serves all calls, so the next call overwrites the last result; copy the text
    // before naming a second partition. Examples are "C:DATA" and "partition at 63".
    static char text[300];
    if (pi == nullptr)
        return "";
    if (pi->DriveLetter == kNoDriveLetter && pi->szLabel[0] == 0)
        std::snprintf(text, sizeof text, "partition at %lu",
                      static_cast<unsigned long>(pi->StartSect));
    else
        std::snprintf(text, sizeof text, "%c:%s", pi->DriveLetter, pi->szLabel);
    return text;
}

std::uint32_t AlignToCylinder(const PARTITION_INFO* pi, std::uint32_t sectors, int mode) {
    // Without a cylinder size there is nothing to align to, and the value comes back unchanged.
    if (pi == nullptr || pi->ulSectsPerCyl == 0)
        return sectors;
    return AlignSector(pi->ulCylOffset, pi->ulSectsPerCyl, sectors, mode);
}

// ---- Limits and room.

std::uint32_t DefaultResizeLimits(const PARTITION_INFO* pi, std::uint32_t* minimum,
                                  std::uint32_t* maximum) {
    if (pi == nullptr || minimum == nullptr || maximum == nullptr)
        return 4;
    const DI* di = pi->pDi;
    std::uint64_t max = pi->ulMaxSects;
    // Growth must not pass the usable end of the disk; 0xFFFFFFFF means no such end is set. With
    // start 1000, maximum 5000 and usable end 4000, the maximum becomes 3000. A partition already
    // at its maximum is not cut.
    if (di != nullptr && pi->NumSects < max && di->ulUsableSectors != 0xFFFFFFFFu &&
        di->ulUsableSectors >= pi->StartSect && di->ulUsableSectors < pi->StartSect + max)
        max = di->ulUsableSectors - pi->StartSect;
    const std::uint64_t used = pi->ulUsedSects;
    // The minimum is the used space plus a reserve, held to the present size before alignment. The
    // sum is 64-bit, so it cannot wrap.
    auto reserveMinimum = [&](std::uint64_t reserve) {
        std::uint64_t m = std::min<std::uint64_t>(used + reserve, pi->NumSects);
        return AlignToCylinder(pi, static_cast<std::uint32_t>(m), 0);
    };
    std::uint64_t min = 0;
    switch (pi->ucFsKind) {
    case FSK_HPFS: {
        // The reserve is the least of the free space, a sixteenth of the used space and two
        // sectors a file, but at least 500. With 16000 used, 5000 free and 300 files it is 600, so
        // the minimum is 16600 before alignment.
        std::uint64_t reserve =
            std::min<std::uint64_t>({pi->ulFreeSects, used / 16, 2ull * pi->ulFiles});
        min = reserveMinimum(std::max<std::uint64_t>(reserve, 500));
        break;
    }
    case FSK_NTFS:
    case FSK_EXT2: {
        // With 16000 sectors used and enough free, a sixteenth is 1000, which is raised to 2048:
        // the minimum is 18048 before alignment.
        std::uint64_t reserve = std::min<std::uint64_t>(pi->ulFreeSects, used / 16);
        min = reserveMinimum(std::max<std::uint64_t>(reserve, 2048));
        break;
    }
    case FSK_LINUX_SWAP:
        min = AlignToCylinder(pi, static_cast<std::uint32_t>(used), 0);
        // Swap space has a fixed ceiling besides the room on the disk.
        max = std::min<std::uint64_t>(max, AlignToCylinder(pi, 0x3FFFF0, 0));
        break;
    case FSK_EXTENDED:
        // An extended partition that is wholly free can shrink to a small aligned size, and one
        // without free space cannot shrink. In between, the span of its contents decides.
        if (pi->NumSects == pi->ulFreeSects)
            min = AlignToCylinder(pi, 1024, 0);
        else if (pi->ulFreeSects == 0)
            min = pi->NumSects;
        else
            min = ExtendedSpan(const_cast<PARTITION_INFO*>(pi));
        break;
    case FSK_UNFORMATTED:
        if (pi->ucType == 0x07 || pi->ucType == 0x17)
            min = AlignToCylinder(pi, 1000, 0);
        else
            min = pi->ulCylOffset;
        break;
    // Other kinds, FAT among them, get 1 and both outputs stay untouched; enGetResizeLimits sends
    // FAT elsewhere before it comes here.
    default:
        return 1;
    }
    *minimum = static_cast<std::uint32_t>(min);
    *maximum = static_cast<std::uint32_t>(max);
    return 0;
}

std::uint32_t enGetResizeLimits(PARTITION_INFO* pi, PARTITION_LIMITS** out, std::uint32_t flags) {
    DbgPrint("\nenGetResizeLimits ...");
    std::uint32_t result = 0;
    if (pi == nullptr || out == nullptr) {
        result = 4;
    } else {
        *out = nullptr;
        // FAT and NetWare have their own limit code. With NetWare turned off, its partitions fall
        // through to DefaultResizeLimits, which answers 1.
        if (pi->ucFsKind == FSK_FAT || pi->ucFsKind == FSK_FAT32) {
            result = FsGetResizeLimits(pi, out, flags);
        } else if (pi->ucFsKind == FSK_NETWARE && EngineNetWareOn()) {
            result = nwNewResizeLimits(pi, out);
        } else {
            std::uint32_t minimum = 0, maximum = 0;
            result = DefaultResizeLimits(pi, &minimum, &maximum);
            if (result == 0)
                result = NewPartitionLimits(pi, minimum, maximum, pi->NumSects, out);
        }
        if (result == 0) {
            // The room to move is added in one place for the three sources of limits.
            MOVE_INFO room;
            enGetMoveInfo(pi, &room);
            result = PartitionLimitsSetMoveRange(*out, room.before, room.after);
        }
    }
    DbgPrint("\nenGetResizeLimits complete (jtRet == %lu)", static_cast<unsigned long>(result));
    return result;
}

// Reports how many sectors are free before and after a partition. The room before comes from the
// nearest gap in the disk's list with no partition in between; the room after comes from the
// partition's maximum or, for an extended partition, from its neighbour.
std::uint32_t enGetMoveInfo(PARTITION_INFO* pi, MOVE_INFO* out) {
    DbgPrint("\nenGetMoveInfo (%c:)  ...", pi != nullptr ? pi->DriveLetter : '*');
    if (pi == nullptr || out == nullptr || pi->pDi == nullptr)
        return 4;
    const DI* di = pi->pDi;
    const std::uint64_t cyl = pi->ulSectsPerCyl;
    const std::uint64_t track = di->usSectorsPerTrack;
    *out = MOVE_INFO{};
    out->size = pi->NumSects;

    PARTITION_INFO* gap = nullptr;
    PARTITION_INFO* primaryGap = nullptr;
    PARTITION_INFO* beforeGap = nullptr;
    PARTITION_INFO* previous = nullptr;
    for (PARTITION_INFO* p = di->pFirstPi; p != nullptr && p != pi; p = p->next) {
        // The last gap seen replaces an earlier one, and gaps outside the extended partition are
        // noted separately.
        if (p->ucFsKind == FSK_FREE) {
            gap = p;
            beforeGap = previous;
            if (!(p->ulFlags & PI_LOGICAL))
                primaryGap = p;
        } else if (p->ucFsKind != FSK_EXTENDED && p->ucFsKind != FSK_LINK) {
            // A partition in between blocks the way, so earlier gaps no longer count.
            gap = primaryGap = nullptr;
        }
        // Record links and the extended partition itself sit between neighbours in the list.
        if (p->ucFsKind != FSK_EXTENDED && p->ucFsKind != FSK_LINK)
            previous = p;
    }
    // A logical partition may use a gap inside the extended one; others may use just a gap outside
    // it.
    PARTITION_INFO* g = (pi->ulFlags & PI_LOGICAL) ? gap : primaryGap;
    if (g != nullptr && cyl != 0) {
        std::uint64_t from = g->StartSect;
        if (g->ulFlags & PI_LOGICAL) {
            // Inside the extended partition a logical needs its record a track in front.
            if (enIsLogicalPartition(beforeGap) && beforeGap->EndSect() == g->StartSect)
                from = beforeGap->StartSect;
            from += cyl;
        }
        // Rounds up to a cylinder boundary: with 16065 sectors a cylinder, 20000 becomes 32130. A
        // gap ending at 48195 then leaves 16065 sectors, and one ending before the boundary leaves
        // none.
        std::uint64_t aligned = (from + cyl - 1) / cyl * cyl;
        std::uint64_t end = g->EndSect();
        std::uint64_t room = end > aligned ? end - aligned : 0;
        // The extended partition moves by whole cylinders, so a remainder is dropped.
        if (pi->ucFsKind == FSK_EXTENDED)
            room = room / cyl * cyl;
        out->before = static_cast<std::uint32_t>(room);
    }
    if (pi->ucFsKind == FSK_EXTENDED) {
        // A record link directly behind is not a neighbour and is stepped over.
        PARTITION_INFO* n = pi->next;
        if (n != nullptr && n->ucFsKind == FSK_LINK)
            n = n->next;
        if (n == nullptr) {
            // With nothing behind it, the room is the maximum less one track. The test keeps the
            // unsigned difference from wrapping.
            out->after =
                pi->ulMaxSects > track ? static_cast<std::uint32_t>(pi->ulMaxSects - track) : 0;
        } else if (n->ucFsKind == FSK_FREE) {
            // Measured from the start of the extended partition to the end of the free space, so
            // its own size is included. One cylinder is held back unless a logical record follows.
            // If the neighbour is not free, the room stays 0.
            std::uint64_t span = n->EndSect() - pi->StartSect;
            if (!enIsLogicalPartition(n->next))
                span = span > cyl ? span - cyl : 0;
            out->after = static_cast<std::uint32_t>(span);
        }
    } else {
        std::uint64_t max = pi->ulMaxSects;
        // The same cut at the usable end of the disk as in DefaultResizeLimits.
        if (di->ulUsableSectors != 0xFFFFFFFFu && di->ulUsableSectors >= pi->StartSect &&
            di->ulUsableSectors < pi->StartSect + max)
            max = di->ulUsableSectors - pi->StartSect;
        // With a maximum of 5000 and a size of 3000 the room is 2000; a partition at or above its
        // maximum has none.
        out->after = max > pi->NumSects ? static_cast<std::uint32_t>(max - pi->NumSects) : 0;
    }
    DbgPrint("\nenGetMoveInfo complete");
    return 0;
}

std::uint32_t enReadPreferences(ENGINE_PREFS* prefs) {
    DbgPrint("\nenReadPreferences ...");
    // This code remains when no record is passed in; otherwise the reader's result replaces it.
    std::uint32_t result = 955;
    if (prefs != nullptr) {
        const char* path = g_EngineSwitches ? g_EngineSwitches->GetProgramPath() : nullptr;
        result = ReadPreferences(path, prefs);
    }
    DbgPrint("\nenReadPreferences complete (jtRet == %lu)", static_cast<unsigned long>(result));
    return result;
}
