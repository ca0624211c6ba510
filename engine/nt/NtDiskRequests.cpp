// Drive geometry, layout and partition information, the partition-table refresh, and the
// run-time lookups of the ntdll routines these requests and the device names use.

#include "engine/nt/NtDiskRequests.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/nt/NtRoutineTable.h"
#include "engine/support/DbgPrint.h"
#include "platform/DiskApi.h"
#include "platform/SystemLibraries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Asks disks and volumes for geometry, layout and partition information, and finds the ntdll
// routines needed for that at run time. Geometry goes through the ordinary device call, the other
// requests through ZwDeviceIoControlFile, whose address is looked up on first need and kept in one
// shared table. The routines for device names form a second group in that table, loaded
// separately. Functions that return a number give 0 for success and otherwise a small code, a
// system error or a failing NT status, so callers can test for nonzero but not assume one
// numbering.
constexpr std::uint32_t kLayoutBuffer = 20000;
// The size of a Windows DISK_GEOMETRY: an 8-byte cylinder count and four 4-byte fields.
constexpr std::uint32_t kGeometrySize = 24;

// Shared by all requests here and handed out by ntRoutines. A group's pointers are usable once its
// found flag is set.
NtRoutineTable g_routines;

// Looks the named routines up in the system folder's ntdll.dll; 0 when all were found.
std::uint32_t LoadRoutines(const char* const* names, std::size_t count, platform::FARPROC* out) {
    platform::SystemLibraries& libraries = platform::Libraries();
    char folder[400] = {};
    std::uint32_t length = libraries.GetSystemDirectoryA(folder, sizeof folder);
    // GetSystemDirectoryA returns the needed length when the buffer is too small, so a length at
    // or above the buffer size is a failure just as 0 is.
    if (length == 0 || length >= sizeof folder) {
        DbgPrint("\nImportRoutinesFromNtdll: GetSystemDirectory error %lu",
                 static_cast<unsigned long>(libraries.GetLastError()));
        return 4;
    }
    const std::string path = std::string(folder) + "\\ntdll.dll";
    platform::HMODULE module = libraries.LoadLibraryA(path.c_str());
    if (module == nullptr) {
        DbgPrint("\nImportRoutinesFromNtdll: LoadLibrary error %lu",
                 static_cast<unsigned long>(libraries.GetLastError()));
        return 4;
    }
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = libraries.GetProcAddress(module, names[i]);
        // The search stops at the first missing name and leaves out partly filled. Both callers
        // copy the addresses after a 0 result, so the table does not end up with half a group.
        if (out[i] == nullptr) {
            DbgPrint("\nImportRoutinesFromNtdll: GetProcAddress(%s) error %lu", names[i],
                     static_cast<unsigned long>(libraries.GetLastError()));
            result = 4;
            break;
        }
    }
    // The addresses stay in use: the library is part of every NT process.
    libraries.FreeLibrary(module);
    return result;
}

template <typename F> F As(platform::FARPROC p) {
    // Nothing checks that the type fits the routine; a wrong F would compile and then call with
    // the wrong arguments.
    return reinterpret_cast<F>(p);
}

bool IsNt5() {
    return (GetOsVersionFlags() & OS_NT5) != 0;
}

platform::NTSTATUS DeviceControl(platform::HANDLE handle, std::uint32_t code, void* out,
                                 std::uint32_t outSize, std::uint64_t* information) {
    platform::IO_STATUS_BLOCK status{};
    // The table must already hold the routine, so callers run ntImportDeviceControl first. No
    // event is passed and nothing waits afterwards, so the handle has to be one opened for
    // synchronous use.
    platform::NTSTATUS result = g_routines.deviceControl(handle, nullptr, nullptr, nullptr, &status,
                                                         code, nullptr, 0, out, outSize);
    // The byte count is passed on after a failure too; ntGetDriveLayout reports it as its length.
    if (information != nullptr)
        *information = status.Information;
    return result;
}

const char* DriveTypeLine(std::uint32_t type) {
    // Each text is a format with one %s, so the caller has to pass the root path along with it.
    switch (type) {
    case platform::DRIVE_UNKNOWN:
        return "\nGetDriveType(%s) == DRIVE_UNKNOWN     ";
    case platform::DRIVE_NO_ROOT_DIR:
        return "\nGetDriveType(%s) == DRIVE_NO_ROOT_DIR ";
    case platform::DRIVE_REMOVABLE:
        return "\nGetDriveType(%s) == DRIVE_REMOVABLE   ";
    case platform::DRIVE_FIXED:
        return "\nGetDriveType(%s) == DRIVE_FIXED       ";
    case platform::DRIVE_REMOTE:
        return "\nGetDriveType(%s) == DRIVE_REMOTE      ";
    case platform::DRIVE_CDROM:
        return "\nGetDriveType(%s) == DRIVE_CDROM       ";
    case platform::DRIVE_RAMDISK:
        return "\nGetDriveType(%s) == DRIVE_RAMDISK     ";
    default:
        return "\nUnknown drive type for %s";
    }
}

} // namespace

NtRoutineTable& ntRoutines() {
    // This is the live table, not a copy, so ntForgetNtdllRoutines clears it for holders of the
    // reference as well.
    return g_routines;
}

std::uint32_t ntImportDeviceControl() {
    if (g_routines.deviceControlFound)
        return 0;
    static const char* const kNames[] = {"ZwDeviceIoControlFile"};
    platform::FARPROC found[1] = {};
    // A failure leaves the flag unset, so the next request tries the lookup again.
    if (std::uint32_t r = LoadRoutines(kNames, 1, found))
        return r;
    g_routines.deviceControl = As<platform::PFN_ZwDeviceIoControlFile>(found[0]);
    g_routines.deviceControlFound = true;
    return 0;
}

std::uint32_t ntImportNameRoutines() {
    if (g_routines.namesFound)
        return 0;
    static const char* const kNames[] = {"RtlInitAnsiString",
                                         "RtlAnsiStringToUnicodeString",
                                         "RtlUnicodeStringToAnsiString",
                                         "RtlFreeUnicodeString",
                                         "ZwOpenSymbolicLinkObject",
                                         "ZwQuerySymbolicLinkObject",
                                         "ZwClose"};
    platform::FARPROC found[7] = {};
    if (std::uint32_t r = LoadRoutines(kNames, 7, found))
        return r;
    // The indexes follow the order of kNames; a name added or moved there has to be matched here
    // and in the count of 7.
    g_routines.initAnsi = As<platform::PFN_RtlInitAnsiString>(found[0]);
    g_routines.ansiToUnicode = As<platform::PFN_RtlAnsiStringToUnicodeString>(found[1]);
    g_routines.unicodeToAnsi = As<platform::PFN_RtlUnicodeStringToAnsiString>(found[2]);
    g_routines.freeUnicode = As<platform::PFN_RtlFreeUnicodeString>(found[3]);
    g_routines.openLink = As<platform::PFN_ZwOpenSymbolicLinkObject>(found[4]);
    g_routines.queryLink = As<platform::PFN_ZwQuerySymbolicLinkObject>(found[5]);
    g_routines.close = As<platform::PFN_ZwClose>(found[6]);
    g_routines.namesFound = true;
    return 0;
}

void ntForgetNtdllRoutines() {
    // Clears both groups together with their flags, so the next import looks its routines up
    // again.
    g_routines = NtRoutineTable{};
}

std::uint32_t ntGetDriveGeometry(platform::HANDLE drive, void* buffer, std::uint32_t size) {
    DbgPrint("ntGetDriveGeometry ...\n");
    std::uint32_t result = 0;
    platform::DiskApi& disks = platform::Disks();
    // A missing or short buffer gives 4 without the drive being asked.
    if (buffer == nullptr || size < kGeometrySize)
        result = 4;
    else if (!disks.DeviceIoControl(drive, platform::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                    buffer, size, nullptr))
        result = disks.GetLastError();
    DbgPrint("ntGetDriveGeometry complete (ret = %lu).\n", static_cast<unsigned long>(result));
    return result;
}

std::uint32_t ntInvalidatePartitionTable(platform::HANDLE drive) {
    DbgPrint("\nntInvalidatePartitionTable ...");
    std::uint32_t result = ntImportDeviceControl();
    if (result == 0) {
        platform::NTSTATUS status = DeviceControl(
            drive, platform::IOCTL_DISK_INVALIDATE_PARTITION_TABLE, nullptr, 0, nullptr);
        // NT statuses with the top bit set are errors and come out negative: 0xC0000022 is
        // -1073741790. It is returned with the same bits as an unsigned number; success and
        // informational statuses leave the result at 0.
        if (status < 0)
            result = static_cast<std::uint32_t>(status);
    }
    DbgPrint("\nntInvalidatePartitionTable complete (jtRet == %lu, %08X)",
             static_cast<unsigned long>(result), result);
    return result;
}

std::uint32_t ntGetDriveLayout(platform::HANDLE drive, std::uint8_t** layout,
                               std::uint32_t* length) {
    DbgPrint("\nntGetDriveLayout ...");
    // On success the caller owns *layout, which comes from new[] and needs delete[]. On failure it
    // stays null, provided both pointers were given.
    if (layout == nullptr || length == nullptr)
        return 4;
    *layout = nullptr;
    *length = 0;
    if (std::uint32_t r = ntImportDeviceControl())
        return r;
    // Makes the driver drop its cached partition table before the layout is read. The result is
    // ignored, so a refusal does not stop the read.
    if (IsNt5())
        ntInvalidatePartitionTable(drive);
    // The size of the answer isn't known beforehand, so it is read into a large work buffer and
    // then copied at its true length. The nothrow form turns a lack of memory into code 3 instead
    // of an exception.
    std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[kLayoutBuffer]);
    if (!work)
        return 3;
    std::memset(work.get(), 0, kLayoutBuffer);
    std::uint64_t information = 0;
    platform::NTSTATUS status = DeviceControl(drive, platform::IOCTL_DISK_GET_DRIVE_LAYOUT,
                                              work.get(), kLayoutBuffer, &information);
    *length = static_cast<std::uint32_t>(std::min<std::uint64_t>(information, kLayoutBuffer));
    if (status < 0)
        return static_cast<std::uint32_t>(status);
    // An empty answer still gets one byte, so a successful call returns a pointer of its own even
    // when *length is 0.
    auto* copy = new (std::nothrow) std::uint8_t[std::max<std::uint32_t>(*length, 1)];
    if (copy == nullptr)
        return 3;
    std::memcpy(copy, work.get(), *length);
    *layout = copy;
    ntShowDriveLayout(copy, *length);
    return 0;
}

void ntShowDriveLayout(const std::uint8_t* layout, std::uint32_t length) {
    if (layout == nullptr || length < platform::DRIVE_LAYOUT_HEADER)
        return;
    std::uint32_t count = 0, signature = 0;
    // Copied out because a plain byte buffer gives no promise of alignment for 32-bit reads.
    std::memcpy(&count, layout, 4);
    std::memcpy(&signature, layout + 4, 4);
    DbgPrint("\n\nPartitionCount: %lu", static_cast<unsigned long>(count));
    DbgPrint("\nSignature:      %08X\n", signature);
    DbgPrint("\nPartEntry#    StartingOffset    PartitionLength HidSects  PN  PT  BI Recgnz");
    DbgPrint("\n---------- ----------------- ------------------ --------  --  --  -- ------");
    // Only the records that the returned length holds.
    const std::uint32_t room =
        (length - platform::DRIVE_LAYOUT_HEADER) / sizeof(platform::PARTITION_INFORMATION);
    // The count comes from the answer itself and may exceed what was returned. With an 8-byte
    // header and 32-byte records, 136 bytes hold 4 records even if the count says 10.
    for (std::uint32_t i = 0; i < std::min(count, room); ++i) {
        platform::PARTITION_INFORMATION e{};
        std::memcpy(&e,
                    layout + platform::DRIVE_LAYOUT_HEADER +
                        std::size_t{i} * sizeof(platform::PARTITION_INFORMATION),
                    sizeof e);
        // An unrecognized partition is shown with number 0, whatever its record holds.
        DbgPrint("\n%10lu%18llu%19llu%9X  %02lu  %02lu  %02lu    %lu",
                 static_cast<unsigned long>(i), static_cast<unsigned long long>(e.StartingOffset),
                 static_cast<unsigned long long>(e.PartitionLength), e.HiddenSectors,
                 static_cast<unsigned long>(e.RecognizedPartition ? e.PartitionNumber : 0),
                 static_cast<unsigned long>(e.PartitionType),
                 static_cast<unsigned long>(e.BootIndicator),
                 static_cast<unsigned long>(e.RecognizedPartition));
    }
    DbgPrint("\n\n");
}

std::uint32_t ntGetPartitionInfo(platform::HANDLE handle, void* buffer, std::uint32_t size) {
    DbgPrint("\nntGetPartitionInfo ...");
    if (std::uint32_t r = ntImportDeviceControl())
        return r;
    platform::NTSTATUS status =
        DeviceControl(handle, platform::IOCTL_DISK_GET_PARTITION_INFO, buffer, size, nullptr);
    return status < 0 ? static_cast<std::uint32_t>(status) : 0;
}

std::uint32_t ntGetPartitionInfoFromDL(char letter, void* buffer, std::uint32_t size) {
    DbgPrint("\nntGetPartitionInfoFromDL %c ...", letter);
    platform::DiskApi& disks = platform::Disks();
    char root[8];
    std::snprintf(root, sizeof root, "%c:\\", letter);
    const std::uint32_t type = disks.GetDriveTypeA(root);
    DbgPrint(DriveTypeLine(type), root);
    // Other drive types are turned away before the volume is opened. The same 986 is returned when
    // the open fails, so the two cases differ in the debug output alone.
    if (type != platform::DRIVE_FIXED) {
        DbgPrint("\n Can't get partition info unless the drive is fixed.");
        return 986;
    }
    char volume[8];
    // There is no backslash after the colon: with one, the path would name the root directory and
    // not the volume. The six characters and the terminator fit in the eight bytes.
    std::snprintf(volume, sizeof volume, "\\\\.\\%c:", letter);
    // Sharing for reading and writing lets the open succeed while other programs have files open
    // on the volume.
    platform::HANDLE handle = disks.CreateFileA(
        volume, platform::GENERIC_READ | platform::GENERIC_WRITE,
        platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, platform::OPEN_EXISTING, 0);
    if (handle == platform::INVALID_HANDLE_VALUE) {
        DbgPrint(" Unable to open partition %c\n", letter);
        return 986;
    }
    std::uint32_t result = ntGetPartitionInfo(handle, buffer, size);
    // Closed before the result is looked at, so a failed request does not leak the handle.
    disks.CloseHandle(handle);
    return result;
}
