// Drive letters of the partitions as the running system reports them, one drive index from C
// to Z at a time (each build's GetDriveAndSector).

#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/disk/DiskVariant.h"
#include "engine/services/EngineLog.h"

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
        trace(117);
        return dlNoDriveLettersResult();
    }
    return trace(0);
}
