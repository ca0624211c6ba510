// The disk list and the per-disk initialisation that both builds run once a disk's geometry is
// known: the switch USG, the capacity figures, the overlays and the partition-table walk.

#include "engine/disk/DiskLibrary.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/disk/DiskVariant.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineLog.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/DbgPrint.h"
#include "platform/MachineProfile.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

// The type is one that a signal handler may write while the program is interrupted at any point;
// code that polls it reads it afresh each time.
volatile std::sig_atomic_t jtBreakFlag = 0;

namespace {

// Null means ordinary allocation in NewDi.
NewDiHook g_newDiHook = nullptr;

extern "C" void LibrarySignalHandler(int sig) {
    // Some systems put the default action back when a signal is delivered. Without registering
    // again, a second Ctrl+C would then end the process.
    std::signal(sig, LibrarySignalHandler);
    jtBreakFlag = 1;
}

// Puts the little-endian value together byte by byte, so p needs no alignment.
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Saturates instead of wrapping: a product too large for 32 bits must not turn into a small
// capacity.
std::uint32_t Clamp32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFull));
}

// The error shown to the user and the code returned may differ, as with the corrupt EZ-Drive,
// which posts 90 and returns 87.
std::uint32_t GiveUpDisk(std::uint32_t error, std::uint32_t result, std::uint32_t driveIndex) {
    PostError1(ErrorMgr, error, SEV_MUST_ACCEPT, driveIndex, nullptr);
    return result;
}

} // namespace

namespace {

using SignalHandler = void (*)(int);
constexpr int kBreakSignals[] = {SIGQUIT, SIGINT, SIGTERM};
// Runs parallel to kBreakSignals: the same index belongs to the same signal.
SignalHandler g_previousHandlers[std::size(kBreakSignals)] = {};
bool g_breakHandlerInstalled = false;

} // namespace

void InstallBreakHandler() {
    // Break, interrupt and terminate, by meaning: Ctrl+Break is SIGQUIT here. A second open
    // keeps the handlers saved by the first.
    for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) {
        // On a second call the previous handler is LibrarySignalHandler itself. Saving it would
        // make RemoveBreakHandler put back the library's handler instead of the program's, hence
        // the test of the flag. SIG_ERR is no handler and is replaced by the default action.
        SignalHandler previous = std::signal(kBreakSignals[i], LibrarySignalHandler);
        if (!g_breakHandlerInstalled)
            g_previousHandlers[i] = previous == SIG_ERR ? SIG_DFL : previous;
    }
    g_breakHandlerInstalled = true;
}

void RemoveBreakHandler() {
    // Once the engine stops, the program's own (or the default) reaction to the signals counts
    // again: a window program must end on SIGTERM and SIGINT.
    if (!g_breakHandlerInstalled)
        return;
    for (std::size_t i = 0; i < std::size(kBreakSignals); ++i)
        std::signal(kBreakSignals[i], g_previousHandlers[i]);
    // Lets the next InstallBreakHandler save the handlers in force at that time.
    g_breakHandlerInstalled = false;
}

NewDiHook SetNewDiHookForTest(NewDiHook hook) {
    NewDiHook previous = g_newDiHook;
    g_newDiHook = hook;
    return previous;
}

void ReservePamMemory(void (*logFailure)(std::uint32_t result)) {
    std::uint32_t pam = 0;
    if (seam::SwitchGetNumber(SwitchId("PAM"), &pam) != 0)
        return;
    void* block = nullptr;
    std::uint32_t r = jtGetMemory(pam, &block);
    if (r != 0)
        logFailure(r);
    else
        EnLog(5, "/PAM success\n");
    jtFreeMemory(block);
}

std::uint32_t jtGetDiList(DI** head) {
    if (head != nullptr)
        *head = jtDiListHead();
    return 0;
}

// Appends the new record to the global list, so the list keeps the order of creation. The position
// counts from 1. The record belongs to the list from here on, even if the caller later gives up on
// the disk.
std::uint32_t NewDi(DI** out, std::uint32_t* position) {
    if (out == nullptr)
        return 4;
    *out = nullptr;
    // The nothrow form turns lack of memory into a null pointer, reported as 3, instead of an
    // exception.
    DI* di = g_newDiHook ? g_newDiHook() : new (std::nothrow) DI();
    if (di == nullptr)
        return 3;
    std::uint32_t n = 1;
    if (jtDiListHead() == nullptr) {
        jtSetDiListHead(di);
    } else {
        // Counts while walking: with two records present n reaches 2 at the last one, and the new
        // record becomes number 3.
        DI* last = jtDiListHead();
        for (; last->next != nullptr; last = last->next)
            ++n;
        last->next = di;
        ++n;
    }
    if (position != nullptr)
        *position = n;
    *out = di;
    return 0;
}

// Frees the disks from head on with their partitions. The global head is not changed, so whoever
// frees the whole list must also reset it with jtSetDiListHead.
void FreeDiList(DI* head) {
    while (head != nullptr) {
        DI* next = head->next;
        PARTITION_INFO* pi = head->pFirstPi;
        head->pFirstPi = nullptr;
        head->pExtendedPi = nullptr;
        while (pi != nullptr) {
            PARTITION_INFO* n = pi->next;
            // The chain has already been cut from the disk. The flag keeps FreePi from searching
            // the empty list, which would end in its result 6.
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
    // Result 57 is accepted like a success: the fields are still taken from the buffer and the
    // caller sees 0.
    if (result == 57)
        result = 0;
    if (result == 0) {
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        // The signature fills the last two bytes of the sector, and the four entries of 16 bytes
        // start at 446. The eight name bytes are copied without a terminating zero, so readers of
        // bootMgrName must limit its length.
        table->signature = static_cast<std::uint16_t>(b[510] | b[511] << 8);
        table->bootMgrFlag = b[394];
        std::memcpy(table->bootMgrName, b + 395, 8);
        std::memcpy(table->entries, b + 446, 64);
        // Only the master boot record carries the disk signature; reading an extended table must
        // not overwrite it.
        if (sector == 0)
            di->ulNtSignature = Get32(b + 440);
    }
    jtFreeSectorBuffer(buffer);
    return result;
}

void AdjustDiskGeometry(DI* di) {
    EN_TRACE trace("AdjustDiskGeometry", __FILE__, __LINE__, false);
    std::string text;
    if (di == nullptr || seam::SwitchGetString(SwitchId("USG"), &text) != 0 || text.empty())
        return;
    // d,cylinders[,heads[,sectors]] with d the drive counted from 1, one digit.
    if (text[0] < '1' || text[0] > '9' ||
        static_cast<std::uint32_t>(text[0] - '1') != di->usDiskNumber)
        return;
    // Empty fields are kept, so that "1,1024,,63" sets cylinders and sectors and leaves the heads
    // alone. The last field ends at the text's size, which moves from past the size and ends the
    // loop.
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
            EnLog(4,
                  "/USG switch changed geometry for drive %d from %lu cylinders to %lu "
                  "cylinders\n",
                  drive, static_cast<unsigned long>(di->ulCylinders),
                  static_cast<unsigned long>(c));
        di->ulCylinders = c;
    }
    if (fields.size() > 2 && !fields[2].empty()) {
        long heads = std::atol(fields[2].c_str());
        // Clamped before narrowing: -1 becomes 0 and 70000 becomes 65535 instead of wrapping to
        // other counts.
        auto h = static_cast<std::uint16_t>(std::clamp<long>(heads, 0, 0xFFFF));
        if (h != di->usHeads)
            EnLog(4, "/USG switch changed geometry for drive %d from %d heads to %d heads\n", drive,
                  di->usHeads, h);
        di->usHeads = h;
    }
    if (fields.size() > 3 && !fields[3].empty()) {
        long sectors = std::atol(fields[3].c_str());
        auto s = static_cast<std::uint16_t>(std::clamp<long>(sectors, 0, 0xFFFF));
        if (s != di->usSectorsPerTrack)
            EnLog(4, "/USG switch changed geometry for drive %d from %d sectors to %d sectors\n",
                  drive, di->usSectorsPerTrack, s);
        di->usSectorsPerTrack = s;
    }
}

void ProbeExtraCylinder(DI* di) {
    const std::uint64_t perCyl = di->SectorsPerCylinder();
    if (!seam::SwitchIsSet(SwitchId("CEC")) || perCyl == 0)
        return;
    // This is the last sector of the additional cylinder, so the cylinder is accepted only if its
    // far end can be read. With 16065 sectors per cylinder and 1000 cylinders it is sector
    // 16081064. A number beyond 32 bits is not tried.
    std::uint64_t last = perCyl * (std::uint64_t{di->ulCylinders} + 1) - 1;
    if (last <= 0xFFFFFFFFull && TestReadSector(di, static_cast<std::uint32_t>(last)) == 0) {
        ++di->ulCylinders;
        ++di->ulBiosCylinders;
    }
}

std::uint32_t InitDiskRecord(DI* di, std::uint32_t driveIndex, std::uint32_t expectedDrives) {
    // Must come first, because the capacity figures and the table walk below depend on the
    // geometry it may replace.
    AdjustDiskGeometry(di);
    std::uint64_t perCyl = di->SectorsPerCylinder();
    // CHS addresses end at 1024 cylinders: with 16065 sectors per cylinder the limit is 16450560.
    // NewPi later compares each partition's end with this figure, so it has to be set before the
    // tables are read.
    di->ulChsLimitSectors = Clamp32(perCyl * 1024);
    di->ulTotalSectors = Clamp32(perCyl * di->ulCylinders);
    di->ulUsableSectors = di->ulTotalSectors;
    if (dlLimitsUsableToChs(di))
        di->ulUsableSectors = std::min(di->ulUsableSectors, di->ulChsLimitSectors);

    std::uint32_t result = IsEZDriveInstalled(di);
    if (result == 90) {
        EnLog(2, "\r\nEZ-Drive is installed on drive %lu, but is corrupt.\r\n",
              static_cast<unsigned long>(driveIndex));
        return GiveUpDisk(90, 87, driveIndex);
    }
    // Other failures go straight back without a message from here; only the results 90 and "too
    // many heads" are posted.
    if (result != 0)
        return result;
    result = SetDiskManagerInstalledFlag(di);
    if (result != 0)
        return result;
    // A CHS head number has eight bits, so such a geometry is refused before any table is
    // interpreted with it.
    if (di->usHeads >= 256)
        return GiveUpDisk(128, 128, driveIndex);
    return ReadDiskPartitionTables(di, driveIndex, expectedDrives);
}

std::uint32_t FinishDiskScan() {
    // Each disk's bits were computed while later disks were not yet in the list: their free
    // space was no copy target for the earlier disks' partitions.
    UpdateAllCapabilities();
    // A failure here skips both the report and the hibernation check.
    std::uint32_t result = DriveLetters();
    if (result != 0)
        return result;
    EnLog(2, "\n");
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        LogPartitionInformation(di);
    EnLog(2, "\n");
    return CheckForHibernate();
}

std::uint32_t MarkWindowsPartition() {
    // Tests of the disk library stand in for the reader.
    if (auto& f = diskseam::Test().markWindowsPartition)
        return f();
    std::string folder = platform::Machine().windows.substr(0, 1000);
    DbgPrint("\nWindows Directory:  %s", folder.c_str());
    // An unknown Windows folder is not an error; no partition is marked.
    if (folder.empty())
        return 0;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(folder[0])));
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            // Matches on the assigned letter, so the drive letters must have been given out first.
            // The first match ends the search.
            if (pi->DriveLetter == letter) {
                pi->ulFlags |= PI_WINDOWS;
                // The record's place on the disk stands for its address, which is not stable.
                DbgPrint(" (pi == %0X)", static_cast<unsigned>(pi->StartSect));
                return 0;
            }
        }
    }
    return 0;
}
