// A changed partition under the running system: the notice each build sends (its
// NotifyPartitionSize), the LILO fix-up after a move and the journal of the restart it needs.

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/services/RebootManager.h"

namespace {

// One matching flag is enough; jtRecordPartitionEvent asks this before it counts a FAT32 type as
// visible.
bool IsFat32Capable(std::uint32_t os) {
    return (os & (OS_WIN95_OSR2 | OS_WIN98 | OS_WINME | OS_DOS_71)) != 0;
}

// Only 'A' to 'Z' count; a zero, a lowercase letter or any other character means no letter.
bool HasLetter(const PARTITION_INFO* pi) {
    return pi->DriveLetter >= 'A' && pi->DriveLetter <= 'Z';
}

} // namespace

// On the NT family the journal is told only when force is set, on other systems each time. The
// call passes fixed numbers, since no partition is given here.
void jtSetRebootNeeded(bool force) {
    std::uint32_t os = GetOsVersionFlags();
    if (force || !(os & OS_NT_FAMILY)) {
        if (RebootMgr)
            RebootMgr->PartitionUnsafe(1, 1, 0);
    }
}

std::uint32_t NotifyPartitionChanged(std::uint32_t operation, PARTITION_INFO* pi,
                                     std::uint32_t* rebootNeeded, std::uint32_t oldStart,
                                     std::uint32_t newStart) {
    // Stands in for a null rebootNeeded, so that the steps below can write through reboot without
    // a check. The flag starts at 1, and the function's own code clears it only on the way to
    // success, at the end.
    std::uint32_t local = 1;
    std::uint32_t* reboot = rebootNeeded ? rebootNeeded : &local;
    *reboot = 1;
    if (pi == nullptr)
        return 4;
    // An unformatted partition has no boot sector to read, so NotifyPartitionSize then gets these
    // zeros.
    std::uint8_t boot[kSectorSize] = {};
    if (pi->ucFsKind != FSK_UNFORMATTED && newStart != 0) {
        std::uint32_t handle = 0;
        std::uint32_t result = jtLogOpen(pi, &handle);
        if (result != 0)
            return result;
        result = jtLogRead(handle, 0, boot, 1);
        // Closed before the read's result is looked at, so that a failed read does not keep one of
        // the eight handles.
        jtLogClose(handle);
        if (result != 0)
            return result;
    }
    if (newStart != 0) {
        if (std::uint32_t r = NotifyPartitionSize(pi, boot, reboot, oldStart != newStart))
            return r;
    }
    // Runs after the size notice, and only for operation 10 with a start that really changed; a
    // failure of the notice leaves LILO untouched.
    if (operation == 10 && oldStart != newStart) {
        if (std::uint32_t r = FixLiloAfterMove(operation, pi, oldStart, newStart))
            return r;
    }
    // Overrides whatever NotifyPartitionSize left in the flag: without a drive letter no restart
    // is asked for.
    if (!HasLetter(pi))
        *reboot = 0;
    return 0;
}

void jtRecordPartitionEvent(std::uint32_t event, PARTITION_INFO* pi, std::uint32_t argument) {
    std::uint32_t os = GetOsVersionFlags();
    if ((os & OS_NT_FAMILY) || pi == nullptr || pi->pDi == nullptr || RebootMgr == nullptr)
        return;
    std::uint32_t disk = pi->pDi->usDiskNumber;
    std::uint32_t start = pi->StartSect;
    bool letter = HasLetter(pi);
    std::uint8_t type = pi->ucType;
    // Whether this system would give the type a letter. 0x0B and 0x0C are FAT32, so they count
    // only where IsFat32Capable agrees; a 0x0B partition on a system without those flags is
    // handled as hidden.
    bool visible = type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E ||
                   (IsFat32Capable(os) && (type == 0x0B || type == 0x0C));
    // Compares what the type allows with what the partition has now. Visible without a letter is
    // journalled as unhidden, visible with a letter needs nothing. A type that is not visible is
    // journalled as hidden if there is a letter to lose or the journal already knows the partition
    // as created or unhidden; '*' then takes the place of the letter.
    auto typeChanged = [&] {
        if (visible) {
            if (!letter)
                RebootMgr->PartitionUnhidden(disk, start, argument);
        } else if (letter || RebootMgr->IsCreatedOrUnhidden(disk, start)) {
            RebootMgr->PartitionHidden(
                disk, start, letter ? static_cast<unsigned char>(pi->DriveLetter) : '*', argument);
        }
    };
    switch (event) {
    case 3:
    case 4:
        RebootMgr->PartitionCreated(disk, start, argument);
        // Creation is recorded for type 0x3D too, but no change of visibility.
        if (type != 0x3D)
            typeChanged();
        break;
    case 100:
        typeChanged();
        break;
    case 5:
        // A deletion reports a missing letter as 0, where typeChanged uses '*'.
        RebootMgr->PartitionDeleted(
            disk, start, letter ? static_cast<unsigned char>(pi->DriveLetter) : 0, argument);
        break;
    case 9:
        // Hidden types are left out, except 0x3D and 0x84, which are recorded even if IsHiddenType
        // names them.
        if (!IsHiddenType(type) || type == 0x3D || type == 0x84)
            RebootMgr->PartitionUnsafe(disk, start, argument);
        break;
    case 11:
        if (!(os & 0xFF00) && letter)
            RebootMgr->PartitionMoved(disk, start, argument,
                                      static_cast<unsigned char>(pi->DriveLetter), 0);
        break;
    case 16:
        if (letter)
            RebootMgr->PartitionHidden(disk, start, argument, 0);
        break;
    case 17:
        if (visible)
            RebootMgr->PartitionUnhidden(disk, start, argument);
        break;
    default:
        break;
    }
}
