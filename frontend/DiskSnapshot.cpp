/*
 * Copies the engine's linked lists of disks and partitions into the snapshot classes, and lists
 * the disks whose partition table is bad. TakeDiskSnapshot starts a chain in which DiskConfig
 * walks the disks, DiskInfo the partitions of one disk, and PartitionInfo copies one record. The
 * disk and configuration builders count first, call Resize and then fill by index, so both loops
 * must pick the same records. DamagedTableDisks reads the engine's list directly and needs no
 * snapshot.
 */
#include "frontend/DiskSnapshot.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "frontend/model/DiskConfig.h"
#include "frontend/model/ProcessSnapshot.h"

#include <cstring>

namespace {

constexpr std::uint8_t kFreeKind = 3;
constexpr std::uint8_t kExtendedKind = 5;
constexpr std::uint8_t kLinkKind = 6;

// For kinds 1, 7 and 15 the bit 0x10 decides: type 0x17 is hidden, 0x07 is not. Other kinds need
// an exact match, so 0x12 is not hidden there although it has the bit.
bool HiddenType(std::uint8_t kind, std::uint8_t type) {
    if (kind == 1 || kind == 7 || kind == 15)
        return (type & 0x10) != 0;
    for (std::uint8_t hidden : {0x11, 0x14, 0x16, 0x17, 0x1B, 0x1C, 0x1E, 0x3D})
        if (type == hidden)
            return true;
    return false;
}

// Labels are disk content: control characters would break the definition file's lines.
std::string SafeLabel(const char* label) {
    // The length is bounded by the array, as a label that fills it may have no terminator.
    std::string text(label, strnlen(label, sizeof(PARTITION_INFO::szLabel)));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return text;
}

} // namespace

bool PartitionInfo::Build(const PARTITION_INFO& record, std::uint32_t index, const DI& disk) {
    const std::uint8_t kind = record.ucFsKind;
    PartitionNumber = index;
    if (kind == kFreeKind || kind == kExtendedKind || kind == kLinkKind) {
        NonFreePartNumber = kNoNumber;
    } else {
        std::uint32_t before = 0;
        // Counts the ordinary partitions ahead of this one: in a list of kinds 1, 3, 5, 7 the last
        // gets number 1. The loop stops by address, so record must be the list's own element and
        // not a copy.
        for (const PARTITION_INFO* p = disk.pFirstPi; p && p != &record; p = p->next)
            if (p->ucFsKind != kFreeKind && p->ucFsKind != kExtendedKind &&
                p->ucFsKind != kLinkKind)
                ++before;
        NonFreePartNumber = before;
    }
    SectorCount = record.NumSects;
    SectorsUsed = record.ulUsedSects;
    IsActive = (record.ulFlags & PI_ACTIVE) && (disk.ulFlags & DI_FIRST_BIOS_DISK);
    IsHidden = HiddenType(kind, record.ucType);
    IsLogical = (record.ulFlags & PI_LOGICAL) && kind != kExtendedKind && kind != kLinkKind;
    FileSystemType = kind;
    PartitionType = record.ucType;
    // '*' marks a partition without a letter from Windows.
    DriveLetter = (record.ulFlags & PI_LETTER_FROM_WINDOWS) ? record.DriveLetter : '*';
    VolumeLabel = SafeLabel(record.szLabel);
    return true;
}

bool DiskInfo::Build(const DI& disk, std::uint32_t index) {
    DiskNumber = index;
    int count = 0;
    std::uint32_t sectors = 0; // summed in 32 bits, as stored
    for (const PARTITION_INFO* p = disk.pFirstPi; p; p = p->next) {
        if (p->ucFsKind != kLinkKind)
            ++count;
        // An extended partition spans the logical ones inside it, so adding it would count their
        // sectors twice.
        if (p->ucFsKind != kLinkKind && p->ucFsKind != kExtendedKind)
            sectors += p->NumSects;
    }
    // Divides by 2048, the 512-byte sectors in a megabyte: 4194304 sectors give 2048.
    DiskSizeMB = sectors >> 11;
    if (!Resize(count))
        return false;
    std::uint32_t k = 0;
    for (const PARTITION_INFO* p = disk.pFirstPi; p; p = p->next)
        if (p->ucFsKind != kLinkKind) {
            GetPartition(static_cast<int>(k)).Build(*p, k, disk);
            // Advances only for records kept, so the indexes run without gaps up to count.
            ++k;
        }
    return true;
}

bool DiskConfig::BuildFromEngine() {
    DI* head = nullptr;
    if (jtGetDiList(&head) != 0 || head == nullptr)
        return false;
    int count = 0;
    for (const DI* d = head; d; d = d->next)
        ++count;
    if (!Resize(count))
        return false;
    std::uint32_t i = 0;
    // A failure partway returns false with the earlier disks already filled.
    for (const DI* d = head; d; d = d->next, ++i)
        if (!GetDisk(static_cast<int>(i)).Build(*d, i))
            return false;
    return true;
}

bool TakeDiskSnapshot() {
    if (IsSnapshotTaken())
        return true;
    // A failed build leaves the flag false, so a later call tries again.
    SetSnapshotTaken(ProcessSnapshot().BuildFromEngine());
    return IsSnapshotTaken();
}

std::string DamagedTableDisks(const std::function<std::string(std::uint32_t)>& errorText) {
    std::string text;
    std::uint32_t position = 0;
    // The list is the engine's own; a crafted chain cannot hold more disks than BIOS numbers.
    for (DI* di = jtDiListHead(); di != nullptr && position < 256; di = di->next, ++position) {
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (pi->ucFsKind != FSK_BAD_TABLE)
                continue;
            // In a bad-table record this field is read as the error code.
            const std::uint32_t code = pi->ulTableSect;
            if (!text.empty())
                text += "\n";
            text += "Disco " + std::to_string(position + 1) + ": error " + std::to_string(code) +
                    ", " + errorText(code);
            // One line per disk is enough, so the rest of its partitions are skipped.
            break;
        }
    }
    return text;
}
