// Drive letters to physical drives through the object manager's symbolic links, and the small
// drive-letter tests of the NT build.

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/nt/NtDiskRequests.h"
#include "engine/nt/NtRoutineTable.h"
#include "engine/services/EngineLog.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"
#include "platform/DiskApi.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t kLinkAccess = 0xF0001;
constexpr std::uint32_t kObjectAttributesLength = 24;
// In bytes for the wide strings, which makes 512 UTF-16 units, and in characters for the 8-bit
// names.
constexpr std::uint16_t kNameBuffer = 1024;
// Used twice: as the number of drives scanned for partition links and as the limit for a drive
// number taken from a device name. With 23 partitions each, a full scan tries 736 names.
constexpr std::uint32_t kDisks = 32;
constexpr std::uint32_t kPartitionsPerDisk = 23;
// Windows 2000 and later: the NT 5 bit or the bit above it.
constexpr std::uint32_t kNt5OrLater = 0x40000 | 0x80000;

// Opens the symbolic link of an 8-bit object name; the platform's status.
platform::NTSTATUS OpenLink(const char* name, platform::HANDLE* link) {
    NtRoutineTable& r = ntRoutines();
    platform::ANSI_STRING ansi{};
    r.initAnsi(&ansi, name);
    platform::UNICODE_STRING wide{};
    // The last argument makes the conversion allocate the wide buffer, so it has to be released
    // below once it succeeds.
    platform::NTSTATUS status = r.ansiToUnicode(&wide, &ansi, true);
    if (status < 0)
        return status;
    platform::OBJECT_ATTRIBUTES attributes{kObjectAttributesLength,        nullptr, &wide,
                                           platform::OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    status = r.openLink(link, kLinkAccess, &attributes);
    // The attributes point to this string, so it can go only after the open call.
    r.freeUnicode(&wide);
    return status;
}

// The link's target into target (cleared over its maximum length first); the link is closed.
platform::NTSTATUS QueryAndClose(platform::HANDLE link, platform::UNICODE_STRING* target) {
    NtRoutineTable& r = ntRoutines();
    std::memset(target->Buffer, 0, target->MaximumLength);
    target->Length = 0;
    platform::NTSTATUS status = r.queryLink(link, target, nullptr);
    // Closed whether or not the query worked; the caller gets the status of the query.
    r.close(link);
    return status;
}

// Length counts bytes while the comparison counts characters, hence the halving: 46 bytes are 23
// characters.
bool SameTarget(const platform::UNICODE_STRING& a, const platform::UNICODE_STRING& b) {
    return a.Length == b.Length &&
           cpCompareNoCase(CP_KIND_UCS2, a.Buffer, b.Buffer, a.Length / 2) == 0;
}

} // namespace

// The target must be empty, with a buffer of at least 512 bytes. Unusable arguments return 1, and
// failed system calls return their status. On Windows 2000 and later the link's own target is
// replaced by the name of the partition link that leads to the same device, if the scan finds one.
std::uint32_t ntResolveSymbolicLink(const char* objectName, platform::UNICODE_STRING* target) {
    if (target == nullptr)
        return 1;
    if (std::uint32_t r = ntImportNameRoutines())
        return r;
    if (target->Length != 0 || target->MaximumLength < 512 || target->Buffer == nullptr) {
        DbgPrint("\n Invalid unicode string.");
        return 1;
    }
    platform::HANDLE link = nullptr;
    platform::NTSTATUS status = OpenLink(objectName, &link);
    if (status < 0)
        return static_cast<std::uint32_t>(status);
    status = QueryAndClose(link, target);
    if (status < 0)
        return static_cast<std::uint32_t>(status);
    // On older systems the link's target is the answer as it stands.
    if (!(GetOsVersionFlags() & kNt5OrLater))
        return 0;

    // The letter names a volume device: find the partition link that names the same one.
    std::array<char16_t, kNameBuffer / 2> second{};
    platform::UNICODE_STRING other{0, kNameBuffer, second.data()};
    for (std::uint32_t d = 0; d < kDisks; ++d) {
        for (std::uint32_t p = 1; p <= kPartitionsPerDisk; ++p) {
            char name[64];
            std::snprintf(name, sizeof name, "\\Device\\Harddisk%u\\Partition%u", d, p);
            // A name that does not open is skipped, so gaps in the partition numbers do not end
            // the scan. A link that opens but cannot be queried does end it.
            if (OpenLink(name, &link) < 0)
                continue;
            status = QueryAndClose(link, &other);
            if (status < 0)
                return static_cast<std::uint32_t>(status);
            if (!SameTarget(*target, other))
                continue;
            const std::size_t n = std::strlen(name);
            // The partition name replaces the volume name. The longest one, with drive 31 and
            // partition 23, has 30 characters or 60 bytes, so it fits the smallest buffer
            // accepted.
            std::memset(target->Buffer, 0, target->MaximumLength);
            for (std::size_t i = 0; i < n; ++i)
                target->Buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
            target->Length = static_cast<std::uint16_t>(n * 2);
            return 0;
        }
    }
    // No match is still success: the target keeps the volume device name, and ntDriveLetterToDisk
    // turns that into disk 255.
    return 0;
}

std::uint32_t ntQueryDriveLink(char letter, platform::UNICODE_STRING* target) {
    char name[] = "\\??\\X:";
    // Index 4 is the X, after the backslash, two question marks and second backslash.
    name[4] = letter;
    return ntResolveSymbolicLink(name, target);
}

// The buffer must hold kNameBuffer bytes, because that is the size given to the conversion, which
// writes into it directly instead of allocating. A null buffer returns 4.
std::uint32_t ntGetPhysicalDeviceName(char letter, char* buffer) {
    if (buffer == nullptr)
        return 4;
    if (std::uint32_t r = ntImportNameRoutines())
        return r;
    std::array<char16_t, kNameBuffer / 2> wide{};
    platform::UNICODE_STRING target{0, kNameBuffer, wide.data()};
    if (std::uint32_t r = ntQueryDriveLink(letter, &target))
        return r;
    platform::ANSI_STRING ansi{0, kNameBuffer, buffer};
    platform::NTSTATUS status = ntRoutines().unicodeToAnsi(&ansi, &target, false);
    return status < 0 ? static_cast<std::uint32_t>(status) : 0;
}

// Drives count from 1, so 3 gives the letter C. The start comes from the partition information, in
// 512-byte sectors: an offset of 1048576 bytes is sector 2048. The disk number comes from the
// device name. A failure of either lookup is logged and returned as 117, and start is already set
// if the second one fails.
std::uint32_t ntDriveLetterToDisk(std::uint32_t drive, std::uint8_t* disk, std::uint32_t* start) {
    if (disk == nullptr || start == nullptr)
        return 4;
    const char letter = static_cast<char>(drive + 64);
    platform::PARTITION_INFORMATION info{};
    std::uint32_t r = ntGetPartitionInfoFromDL(letter, &info, sizeof info);
    if (r != 0) {
        EnLog(4, "Error %lu getting partition information from drive letter %c:\n",
              static_cast<unsigned long>(r), letter);
        return 117;
    }
    *start = static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.StartingOffset) / 512);
    std::array<char, kNameBuffer> name{};
    r = ntGetPhysicalDeviceName(letter, name.data());
    if (r != 0) {
        EnLog(4, "Error %lu getting physical device name from drive letter %c:\n",
              static_cast<unsigned long>(r), letter);
        return 117;
    }
    static constexpr char kPrefix[] = "\\Device\\Harddisk";
    constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
    // A volume device name (no partition link matched) or a number beyond the scan's 32
    // drives matches no disk of the list.
    std::uint32_t number = 0xFF;
    if (std::strncmp(name.data(), kPrefix, kPrefixLength) == 0) {
        const char* digits = name.data() + kPrefixLength;
        std::uint32_t n = 0;
        std::size_t count = 0;
        while (std::isdigit(static_cast<unsigned char>(digits[count])) && count < 3)
            n = n * 10 + static_cast<std::uint32_t>(digits[count++] - '0');
        // A path with Harddisk12 gives 12. Harddisk40 is beyond the limit and Harddisk1234 still
        // has a digit after the third, so both leave 255.
        if (count > 0 && n < kDisks && !std::isdigit(static_cast<unsigned char>(digits[count])))
            number = n;
    }
    *disk = static_cast<std::uint8_t>(number);
    DbgPrint("\n%c: => drive %d  starting sector: %X(%d)\r\n", letter, static_cast<int>(number),
             *start, static_cast<int>(*start));
    return 0;
}

// Either output may be null and then goes to a dummy. On failure the disk is 255, and the sector
// is 0xFFFFFFFF unless the lookup had already found the start.
std::uint32_t GetDriveAndSector(std::uint32_t drive, std::uint32_t* disk, std::uint32_t* start) {
    EN_TRACE trace("GetDriveAndSector", "PI", __LINE__);
    std::uint32_t unused = 0;
    if (disk == nullptr)
        disk = &unused;
    if (start == nullptr)
        start = &unused;
    std::uint8_t number = 0xFF;
    std::uint32_t sector = 0xFFFFFFFFu;
    std::uint32_t result = ntDriveLetterToDisk(drive, &number, &sector);
    *disk = result == 0 ? number : 255;
    *start = sector;
    return trace(result);
}

// Returns 1 if the system knows a device for the letter. The target text is not used.
std::uint32_t ntQueryIsMounted(const PARTITION_INFO* pi) {
    if (pi == nullptr || pi->DriveLetter == kNoDriveLetter)
        return 0;
    char name[3] = {pi->DriveLetter, ':', 0};
    char target[100];
    if (platform::Disks().QueryDosDeviceA(name, target, sizeof target) != 0)
        return 1;
    DbgPrint("\nntQueryIsMounted: QueryDosDevice failed. Drive %c: is not mounted",
             pi->DriveLetter);
    return 0;
}

// Network, optical and RAM drives count as not local. The root path ends in a backslash, as
// GetDriveType expects.
bool DriveIsLocal(char letter) {
    char root[8];
    std::snprintf(root, sizeof root, "%c:\\", letter);
    const std::uint32_t type = platform::Disks().GetDriveTypeA(root);
    DbgPrint("DriveIsLocal: %c: %d\n", letter, static_cast<int>(type));
    return type == platform::DRIVE_FIXED || type == platform::DRIVE_REMOVABLE;
}

// Sets the flag to 0 if Windows supplied the letter and to 1 otherwise. Without a letter from A to
// Z it returns success and leaves the flag alone, so the caller must initialise it. The boot
// sector is merely tested for null.
std::uint32_t ntGetMountState(PARTITION_INFO* pi, const std::uint8_t* bootSector,
                              std::uint32_t* flag, bool) {
    if (pi == nullptr || bootSector == nullptr || flag == nullptr)
        return 4;
    if (pi->DriveLetter < 'A' || pi->DriveLetter > 'Z')
        return 0;
    *flag = (pi->ulFlags & PI_LETTER_FROM_WINDOWS) ? 0 : 1;
    return 0;
}

// Follows the rules of ntGetMountState: rebootNeeded keeps the caller's value for a partition
// without a letter, and a null argument returns 4.
std::uint32_t NotifyPartitionSize(PARTITION_INFO* pi, const std::uint8_t* bootSector,
                                  std::uint32_t* rebootNeeded, bool moved) {
    return ntGetMountState(pi, bootSector, rebootNeeded, moved);
}
