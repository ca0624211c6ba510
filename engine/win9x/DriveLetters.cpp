// The disk and start sector behind a drive letter, from Windows 9x's drive map.

#include "engine/disk/DiskRecords.h"
#include "engine/services/EngineLog.h"
#include "engine/win9x/Win9xDevices.h"

// Takes 1 for A:, 2 for B: and so on. A return of 0 means only that Windows answered: *disk stays
// 255 and *start 0xFFFFFFFF when the letter has no usable BIOS disk, so callers must look at *disk
// too. Either pointer may be null.
std::uint32_t GetDriveAndSector(std::uint32_t drive, std::uint32_t* disk, std::uint32_t* start) {
    EN_TRACE trace("GetDriveAndSector", "PI", __LINE__);
    std::uint32_t unused = 0;
    if (disk == nullptr)
        disk = &unused;
    if (start == nullptr)
        start = &unused;
    *disk = 255;
    *start = 0xFFFFFFFFu;
    platform::DRIVE_MAP_INFO info{};
    // The call needs the record's size filled in beforehand.
    info.allocationLength = sizeof info;
    std::uint32_t eax = 0;
    if (!win9x::DosIoctl(drive, 0x0800 | platform::IOCTL_MINOR_GET_DRIVE_MAP, &info, &eax))
        return trace(255);
    const char letter = static_cast<char>('A' + drive - 1);
    EnLog(4, "%c: ucFlags = 0x%02X %s,%s,%s,%s,%s", letter, info.flags,
          (info.flags & 0x01) ? "Log" : "", (info.flags & 0x02) ? "Phy" : "",
          (info.flags & 0x04) ? "ProtOnly" : "", (info.flags & 0x08) ? "Eject" : "",
          (info.flags & 0x10) ? "Notify" : "");
    EnLog(4, " ucInt13Unit = 0x%02X Child drives = 0x%08lX\n", info.int13Unit,
          static_cast<unsigned long>(info.associatedDriveMap));
    const auto low = static_cast<std::uint32_t>(info.partitionStartRBA);
    const auto high = static_cast<std::uint32_t>(info.partitionStartRBA >> 32);
    EnLog(4, "  ulPartitionStartRBA Low = %lu High = %lu\n", static_cast<unsigned long>(low),
          static_cast<unsigned long>(high));
    // Hard disks have bit 7 set in their INT 13h unit, and 0xFF means no unit. Unit 0x81 starting
    // at sector 63 gives disk 1, start 63; a floppy's 0x00, or a start beyond 32 bits, keeps the
    // defaults.
    if (info.int13Unit != 0xFF && (info.int13Unit & 0x80) && high == 0) {
        *disk = info.int13Unit & 0x7Fu;
        *start = low;
    }
    return trace(0);
}
