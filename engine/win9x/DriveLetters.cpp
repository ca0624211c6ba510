// Drive letters of the partitions from Windows' drive map, and the partition that holds the
// Windows folder.

#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/partitions/PartitionTable.h"
#include "engine/services/EngineLog.h"
#include "engine/win9x/Win9xDevices.h"
#include "platform/MachineProfile.h"

#include <cstring>
#include <string>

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
    if (info.int13Unit != 0xFF && (info.int13Unit & 0x80) && high == 0) {
        *disk = info.int13Unit & 0x7Fu;
        *start = low;
    }
    return trace(0);
}

std::uint32_t DriveLetters() {
    // Tests of the disk library stand in for the reader.
    if (auto& f = diskseam::Test().driveLetters)
        return f();
    EN_TRACE trace("DriveLetters", "PI", __LINE__);
    EnLog(5, "Query Windows for Drive Letters\n");
    std::uint32_t assigned = 0;
    bool ldmAnswered = false;
    for (std::uint32_t drive = 3; drive <= 26; ++drive) {
        std::uint32_t number = 255, start = 0xFFFFFFFFu;
        if (GetDriveAndSector(drive, &number, &start) != 0 || number == 255)
            continue;
        DI* di = FindDiByNumber(number);
        if (di == nullptr)
            continue;
        if (di->ulFlags & DI_LDM) {
            ldmAnswered = true;
            continue;
        }
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (pi->StartSect != start)
                continue;
            if (pi->DriveLetter == kNoDriveLetter) {
                pi->DriveLetter = static_cast<char>('A' + drive - 1);
                pi->ulFlags |= PI_LETTER_FROM_WINDOWS;
                ++assigned;
            }
            break;
        }
    }
    // A machine without hard disks has no partition to give a letter to.
    if (assigned == 0 && !ldmAnswered && jtDiListHead() != nullptr) {
        EnLog(4, "We're running under Windows but no drive letters exist\n");
        return trace(117);
    }
    return trace(0);
}

std::uint32_t MarkWindowsPartition() {
    // Tests of the disk library stand in for the reader.
    if (auto& f = diskseam::Test().markWindowsPartition)
        return f();
    std::string folder = platform::Machine().windows.substr(0, 1000);
    DbgPrint("\nWindows Directory:  %s", folder.c_str());
    if (folder.empty())
        return 0;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(folder[0])));
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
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
