// The Windows 9x disk library: the devices, the scan of BIOS disks 0 to 31 into the disk list,
// the hibernation check and the library close.

#include "engine/win9x/DiskLibrary.h"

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

volatile std::sig_atomic_t jtBreakFlag = 0;

namespace {

bool g_cdromMet = false;
NewDiHook g_newDiHook = nullptr;

constexpr std::uint32_t kDriveIndices = 32;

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
        if (DbgMgr)
            DbgMgr->Exit(name_, result_);
    }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    std::uint32_t operator()(std::uint32_t result) { return result_ = result; }

private:
    const char* name_;
    std::uint32_t result_ = 0;
};

bool SwitchSet(const char* name) {
    return seam::SwitchIsSet(SwitchId(name));
}

extern "C" void LibrarySignalHandler(int sig) {
    std::signal(sig, LibrarySignalHandler);
    jtBreakFlag = 1;
}

void InstallSignalHandlers() {
    // Break, interrupt and terminate, by meaning: Ctrl+Break is SIGQUIT here.
    std::signal(SIGQUIT, LibrarySignalHandler);
    std::signal(SIGINT, LibrarySignalHandler);
    std::signal(SIGTERM, LibrarySignalHandler);
}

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

void CloseDevices() {
    CloseDevice(win9x::Vwin32(), "VWIN32.vxd");
    win9x::SetVwin32(platform::INVALID_HANDLE_VALUE);
    CloseDevice(win9x::Jtvxd(), "JTVxD.vxd");
    win9x::SetJtvxd(platform::INVALID_HANDLE_VALUE);
}

std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

} // namespace

NewDiHook SetNewDiHookForTest(NewDiHook hook) {
    NewDiHook previous = g_newDiHook;
    g_newDiHook = hook;
    return previous;
}

void ResetCdromMarkForTest() {
    g_cdromMet = false;
}

std::uint32_t jtGetDiList(DI** head) {
    if (head != nullptr)
        *head = jtDiListHead();
    return 0;
}

std::uint32_t NewDi(DI** out, std::uint32_t* position) {
    if (out == nullptr)
        return 4;
    *out = nullptr;
    DI* di = g_newDiHook ? g_newDiHook() : new (std::nothrow) DI();
    if (di == nullptr)
        return 3;
    std::uint32_t n = 1;
    DI** at = nullptr;
    if (jtDiListHead() == nullptr) {
        jtSetDiListHead(di);
    } else {
        DI* last = jtDiListHead();
        for (; last->next != nullptr; last = last->next)
            ++n;
        at = &last->next;
        *at = di;
        ++n;
    }
    (void)at;
    if (position != nullptr)
        *position = n;
    *out = di;
    return 0;
}

void FreeDiList(DI* head) {
    while (head != nullptr) {
        DI* next = head->next;
        PARTITION_INFO* pi = head->pFirstPi;
        head->pFirstPi = nullptr;
        head->pExtendedPi = nullptr;
        while (pi != nullptr) {
            PARTITION_INFO* n = pi->next;
            pi->ulFlags |= PI_NOT_LINKED;
            FreePi(pi);
            pi = n;
        }
        delete head;
        head = next;
    }
}

std::uint32_t ReadPartitionTableSector(DI* di, std::uint32_t sector, PT_SECTOR* table) {
    if (di == nullptr || table == nullptr)
        return 4;
    void* buffer = jtGetSectorBuffer();
    if (buffer == nullptr)
        return 715;
    std::uint32_t result = phyRead(di, sector, buffer, 1);
    if (result == 57)
        result = 0;
    if (result == 0) {
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        table->signature = static_cast<std::uint16_t>(b[510] | b[511] << 8);
        table->bootMgrFlag = b[394];
        std::memcpy(table->bootMgrName, b + 395, 8);
        std::memcpy(table->entries, b + 446, 64);
        if (sector == 0)
            di->ulNtSignature = Get32(b + 440);
    }
    jtFreeSectorBuffer(buffer);
    return result;
}

void AdjustDiskGeometry(DI* di) {
    Trace trace("AdjustDiskGeometry", __FILE__, __LINE__);
    std::string text;
    if (di == nullptr || seam::SwitchGetString(SwitchId("USG"), &text) != 0 || text.empty())
        return;
    // d,cylinders[,heads[,sectors]] with d the drive counted from 1, one digit.
    if (text[0] < '1' || text[0] > '9' ||
        static_cast<std::uint32_t>(text[0] - '1') != di->usDiskNumber)
        return;
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos)
            comma = text.size();
        fields.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    int drive = text[0] - '0';
    if (fields.size() > 1 && !fields[1].empty()) {
        unsigned long cylinders = std::strtoul(fields[1].c_str(), nullptr, 10);
        auto c = static_cast<std::uint32_t>(std::min<unsigned long>(cylinders, 0xFFFFFFFFul));
        if (c != di->ulCylinders)
            Log(4,
                "/USG switch changed geometry for drive %d from %lu cylinders to %lu cylinders\n",
                drive, static_cast<unsigned long>(di->ulCylinders), static_cast<unsigned long>(c));
        di->ulCylinders = c;
    }
    if (fields.size() > 2 && !fields[2].empty()) {
        long heads = std::atol(fields[2].c_str());
        auto h = static_cast<std::uint16_t>(std::clamp<long>(heads, 0, 0xFFFF));
        if (h != di->usHeads)
            Log(4, "/USG switch changed geometry for drive %d from %d heads to %d heads\n", drive,
                di->usHeads, h);
        di->usHeads = h;
    }
    if (fields.size() > 3 && !fields[3].empty()) {
        long sectors = std::atol(fields[3].c_str());
        auto s = static_cast<std::uint16_t>(std::clamp<long>(sectors, 0, 0xFFFF));
        if (s != di->usSectorsPerTrack)
            Log(4, "/USG switch changed geometry for drive %d from %d sectors to %d sectors\n",
                drive, di->usSectorsPerTrack, s);
        di->usSectorsPerTrack = s;
    }
}

namespace {

std::uint32_t GiveUpDisk(std::uint32_t error, std::uint32_t result, std::uint32_t driveIndex) {
    PostError1(ErrorMgr, error, SEV_MUST_ACCEPT, driveIndex, nullptr);
    return result;
}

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

std::uint32_t Clamp32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFull));
}

} // namespace

std::uint32_t InitDi(DI* existing, std::uint32_t driveIndex, std::uint32_t expectedDrives,
                     std::uint32_t* counter) {
    if (counter == nullptr)
        return 4;
    DI* di = existing;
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

        if ((flags & platform::JTVXD_FLAG_REMOVABLE) &&
            (flags & platform::JTVXD_FLAG_NOT_SCANNED)) {
            ++*counter;
            return 0;
        }
        if (flags & platform::JTVXD_FLAG_CDROM) {
            g_cdromMet = true;
            Log(5, "Drive is a CDROM\n");
            return 0;
        }

        if (di == nullptr) {
            std::uint32_t position = 0;
            if (NewDi(&di, &position) != 0) {
                LogError("error allocating diTmp\n");
                // Not the end of the scan: the disk would be silently missing.
                return 3;
            }
        }
        di->ulDriverDriveId = driveIndex;
        di->usDiskNumber = static_cast<std::uint16_t>(*counter);
        ++*counter;
        platform::JTVXD_DRIVE_INFO word{};
        word.drive = driveIndex;
        word.value = 0;
        if (win9x::DriverCall(platform::JTVXD_CODE_DRIVER_WORD, &word, sizeof word) &&
            (word.value & 0xFFFF) != 0)
            di->sDriverWord = static_cast<std::int16_t>(word.value & 0xFFFF);

        std::uint32_t heads = params.apparentHeads;
        std::uint32_t spt = params.apparentSectorsPerTrack;
        di->ulCylinders = params.apparentCylinders;
        di->usHeads = static_cast<std::uint16_t>(std::min<std::uint32_t>(heads, 0xFFFF));
        di->usSectorsPerTrack = static_cast<std::uint16_t>(std::min<std::uint32_t>(spt, 0xFFFF));
        di->ulBiosCylinders = di->ulCylinders;
        di->usBiosHeads = di->usHeads;
        di->usBiosSectorsPerTrack = di->usSectorsPerTrack;
        std::uint64_t perCyl = std::uint64_t{heads} * spt;
        std::uint32_t computed =
            perCyl ? static_cast<std::uint32_t>(params.actualSectorsLow / perCyl) : 0;
        Log(5, "BIOS Ex\n");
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
        if (di->ulCylinders < computed) {
            di->ulCylinders = computed;
            di->ulBiosCylinders = computed;
        }
        if (g_cdromMet)
            di->ulFlags |= DI_AFTER_CDROM;

        if (SwitchSet("CEC") && perCyl != 0) {
            std::uint64_t last = perCyl * (std::uint64_t{di->ulCylinders} + 1) - 1;
            if (last <= 0xFFFFFFFFull &&
                TestReadSector(di, static_cast<std::uint32_t>(last)) == 0) {
                ++di->ulCylinders;
                ++di->ulBiosCylinders;
            }
        }
    }

    AdjustDiskGeometry(di);
    std::uint64_t perCyl = di->SectorsPerCylinder();
    di->ulChsLimitSectors = Clamp32(perCyl * 1024);
    di->ulTotalSectors = Clamp32(perCyl * di->ulCylinders);
    di->ulUsableSectors = di->ulTotalSectors;
    if (!(di->ulFlags & DI_EXTENDED_BIOS))
        di->ulUsableSectors = std::min(di->ulUsableSectors, di->ulChsLimitSectors);

    std::uint32_t result = IsEZDriveInstalled(di);
    if (result == 90) {
        Log(2, "\r\nEZ-Drive is installed on drive %lu, but is corrupt.\r\n",
            static_cast<unsigned long>(driveIndex));
        return GiveUpDisk(90, 87, driveIndex);
    }
    if (result != 0)
        return result;
    result = SetDiskManagerInstalledFlag(di);
    if (result != 0)
        return result;
    if (di->usHeads >= 256)
        return GiveUpDisk(128, 128, driveIndex);
    return ReadDiskPartitionTables(di, driveIndex, expectedDrives);
}

std::uint32_t LibOpenDisk() {
    Trace trace("LibOpenDisk", __FILE__, __LINE__);
    std::uint32_t counter = 0;
    for (std::uint32_t index = 0; index < kDriveIndices; ++index) {
        std::uint32_t result = InitDi(nullptr, index, kDriveIndices, &counter);
        if (result == 19)
            break;
        if (result != 0)
            return trace(result);
    }
    std::uint32_t result = DriveLetters();
    if (result != 0)
        return trace(result);
    Log(2, "\n");
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        LogPartitionInformation(di);
    Log(2, "\n");
    result = CheckForHibernate();
    if (result != 0)
        return trace(result);
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        if (di->usDiskNumber == 0) {
            di->ulFlags |= DI_FIRST_BIOS_DISK;
            break;
        }
    }
    return trace(MarkWindowsPartition());
}

std::uint32_t jtLibOpen() {
    Trace trace("jtLibOpen", __FILE__, __LINE__);
    win9x::EntryHook();
    std::uint32_t result = LibOpenMem();
    if (result != 0)
        return trace(result);

    OS_VERSION os = QueryOsVersion();
    Log(4, "jtlib: OS Win32 %u.%u.%u Platform=%u\n", os.major, os.minor, os.build & 0xFFFF,
        os.platform);
    if (os.platform != VER_PLATFORM_WIN32_WINDOWS)
        return trace(23);

    InstallSignalHandlers();
    char launch[260];
    jtGetLaunchPath(launch, sizeof launch);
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
        std::uint32_t error = disks.GetLastError();
        LogError("CreateFile failed for VWin32 %lu\n", static_cast<unsigned long>(error));
        return trace(MapOsError(error));
    }
    win9x::SetVwin32(vwin32);
    platform::HANDLE jtvxd = disks.CreateFileA("\\\\.\\JTVxD.vxd", 0, 0, platform::OPEN_EXISTING,
                                               platform::FILE_FLAG_DELETE_ON_CLOSE);
    if (jtvxd == platform::INVALID_HANDLE_VALUE) {
        std::uint32_t error = disks.GetLastError();
        LogError("CreateFile failed for JTVxD %lu\n", static_cast<unsigned long>(error));
        return trace(MapOsError(error));
    }
    win9x::SetJtvxd(jtvxd);

    std::uint32_t version = 0;
    if (!win9x::DriverCall(platform::JTVXD_CODE_GET_VERSION, &version, sizeof version) ||
        version <= 0x01FFFFFFu) {
        LogError("Version of JTVxD that was loaded is too old.\n");
        return trace(97);
    }
    Log(5, "CreateFile Succeeded\n");

    std::uint32_t pam = 0;
    if (seam::SwitchGetNumber(SwitchId("PAM"), &pam) == 0) {
        void* block = nullptr;
        std::uint32_t r = jtGetMemory(pam, &block);
        if (r != 0)
            LogError("/PAM failed %lu\n", static_cast<unsigned long>(r));
        else
            Log(5, "/PAM success\n");
        jtFreeMemory(block);
    }

    result = LibOpenDisk();
    if (result != 0) {
        if (DbgMgr)
            DbgMgr->Uninit();
        return trace(result);
    }
    if (!SwitchSet("SCO")) {
        result = nwRegisterVolumes();
        if (result != 0)
            return trace(result);
    }
    win9x::SetLibraryOpen(true);
    return trace(0);
}

std::uint32_t jtLibClose() {
    Trace trace("jtLibClose", __FILE__, __LINE__);
    win9x::EntryHook();
    win9x::SetLibraryOpen(false);
    bool rebootPending = RebootMgr != nullptr && RebootMgr->IsRebootNeeded();
    if (!rebootPending)
        jtLogCloseAll();
    CloseDevices();
    FreeDiList(jtDiListHead());
    jtSetDiListHead(nullptr);
    std::uint32_t result = LibCloseMem();
    return trace(rebootPending ? 33 : result);
}

bool jtLibIsOpen() {
    return win9x::LibraryOpen();
}

// ---- Hibernation.

namespace {

bool IsFatKind(const PARTITION_INFO* pi) {
    return pi->ucFsKind == FSK_FAT || pi->ucFsKind == FSK_FAT32;
}

bool IsPrimary(const PARTITION_INFO* pi) {
    return !(pi->ulFlags & PI_LOGICAL);
}

// Reads the first 512 bytes of a file on a partition; false when it is missing or shorter.
bool ReadHead(PARTITION_INFO* pi, const char* path, std::uint8_t* head, bool* found) {
    *found = false;
    FILE_BASE* file = nullptr;
    if (jtFileOpen(&file, path, JTF_READ | JTF_BINARY, pi, nullptr, 0) != JTF_OK) {
        jtFileFree(file);
        return false;
    }
    *found = true;
    std::uint32_t done = 0;
    std::uint32_t rc = jtFileRead(file, head, 512, &done);
    jtFileClose(file, 0, nullptr);
    return rc == JTF_OK && done == 512;
}

// One Millennium hibernation file; 99 when its signature is there.
std::uint32_t CheckW9xFile(PARTITION_INFO* pi, const std::string& path) {
    std::uint8_t head[512];
    bool found = false;
    bool whole = ReadHead(pi, path.c_str(), head, &found);
    Log(4, found ? "%s found.\n" : "%s NOT found.\n", path.c_str());
    if (whole && std::memcmp(head + 4, "JSYP", 4) == 0) {
        Log(4, "Hibernate signature found (\"JSYP\").\n");
        return 99;
    }
    Log(4, "Hibernate signature NOT found.\n");
    return 0;
}

bool SameTextCaseBlind(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

std::uint32_t GetMsdosSysDirs(PARTITION_INFO* pi, std::string* winDir, std::string* winBootDir,
                              std::string* hostWinBootDir) {
    for (std::string* s : {winDir, winBootDir, hostWinBootDir})
        if (s)
            s->clear();
    if (pi == nullptr || !IsFatKind(pi) || !IsPrimary(pi))
        return 4;
    FILE_BASE* file = nullptr;
    if (jtFileOpen(&file, "\\msdos.sys", JTF_READ | JTF_BINARY, pi, nullptr, 0) != JTF_OK) {
        jtFileFree(file);
        return 4;
    }
    std::uint64_t size = 0;
    std::uint32_t rc = jtFileSize(file, &size);
    // The file is a few hundred bytes; anything beyond a megabyte is not that file.
    if (rc != JTF_OK || size < 10 || size > (1u << 20)) {
        jtFileClose(file, 0, nullptr);
        return 4;
    }
    std::string text;
    try {
        text.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        jtFileClose(file, 0, nullptr);
        return 3;
    }
    std::uint32_t done = 0;
    rc = jtFileRead(file, text.data(), static_cast<std::uint32_t>(size), &done);
    jtFileClose(file, 0, nullptr);
    if (rc != JTF_OK || done != size)
        return 4;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find_first_of("\r\n", from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (winDir && SameTextCaseBlind(key, "WinDir"))
            *winDir = value;
        else if (winBootDir && SameTextCaseBlind(key, "WinBootDir"))
            *winBootDir = value;
        else if (hostWinBootDir && SameTextCaseBlind(key, "HostWinBootDir"))
            *hostWinBootDir = value;
    }
    return 0;
}

std::uint32_t CheckForHibernate() {
    constexpr std::size_t kMaxPaths = 100;
    std::vector<std::string> remembered;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (!IsFatKind(pi) && pi->ucFsKind != FSK_NTFS)
                continue;
            char letter = pi->DriveLetter;
            Log(4, "CheckForHibernate(%c:) under W2K\n", letter);
            std::uint8_t head[512];
            bool found = false;
            bool whole = ReadHead(pi, "\\hiberfil.sys", head, &found);
            Log(4, found ? "%c:\\hiberfile.sys found.\n" : "%c:\\hiberfile.sys NOT found.\n",
                letter);
            if (found) {
                if (whole && std::memcmp(head, "hibr", 4) == 0) {
                    Log(4, "Hibernate signature found (\"hibr\").\n");
                    return 98;
                }
                Log(4, "Hibernate signature NOT found.\n");
            }
            if (!IsFatKind(pi) || !IsPrimary(pi))
                continue;
            Log(4, "CheckForHibernate(%c:) under Millennium primaries\n", letter);
            std::string winDir;
            if (GetMsdosSysDirs(pi, &winDir, nullptr, nullptr) != 0 || winDir.empty())
                continue;
            std::string folder = winDir;
            if (folder.size() >= 2 && folder[1] == ':')
                folder = folder.substr(2);
            std::string path = folder + "\\vmmhiber.w9x";
            if (winDir[0] == 'C') {
                if (CheckW9xFile(pi, path) != 0)
                    return 99;
            } else if (remembered.size() < kMaxPaths &&
                       std::none_of(
                           remembered.begin(), remembered.end(),
                           [&](const std::string& p) { return SameTextCaseBlind(p, path); })) {
                remembered.push_back(path);
            }
        }
    }
    for (const std::string& path : remembered) {
        for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
            for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
                if (!IsFatKind(pi))
                    continue;
                Log(4, "CheckForHibernate(%c:) under Millennium when the WinDir is not on C:.\n",
                    pi->DriveLetter);
                if (CheckW9xFile(pi, path) != 0)
                    return 99;
            }
        }
    }
    return 0;
}
