/*
 * Turns the decoded BPB record and the partition record into boot sector bytes, and writes these
 * with the FAT32 FSInfo data through a partition handle. fatBuildBpb works purely in memory and
 * patches fields into an existing image, so the boot code around them survives. fatWriteBootSector
 * obtains that image from a template or the disk, settles the serial, calls fatBuildBpb, and then
 * writes the primary sectors before the backup and FSInfo copies. Both can change their input
 * records: hidden sectors, and the serial where it was 0, are stored back.
 */
#include "engine/fs/fat/FatBootSector.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/SectorRecorder.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatLayout.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace fat;

namespace {

constexpr std::uint8_t kUtilityType = 0x12;

// For a logical partition within the CHS limit the count is relative to its extended boot record.
// With 16065 sectors per cylinder, a start at 16128 gives 16128 % 16065 = 63. Primary partitions
// and those past the limit use the absolute start.
std::uint32_t HiddenSectorsOf(const PARTITION_INFO* pi) {
    const DI* di = pi->pDi;
    const bool belowChs = di != nullptr && pi->EndSect() <= di->ulChsLimitSectors;
    if ((pi->ulFlags & PI_LOGICAL) != 0 && belowChs && pi->ulSectsPerCyl != 0) {
        // The extended boot record stands at the cylinder boundary before the partition.
        return pi->StartSect % pi->ulSectsPerCyl;
    }
    return pi->StartSect;
}

// The record's label in its 11-byte field, blank-padded; a volume without one says so the
// usual way.
void PutLabel(std::uint8_t* field, const PARTITION_INFO* pi) {
    // The label need not be terminated within 11 bytes, and the field takes no terminator: "DATA"
    // becomes 4 letters and 7 blanks.
    std::size_t len = strnlen(pi->szLabel, 11);
    if (len == 0) {
        std::memcpy(field, "NO NAME    ", 11);
        return;
    }
    std::memset(field, ' ', 11);
    std::memcpy(field, pi->szLabel, len);
}

// A new serial goes into both records, so that they agree with the sector being built.
std::uint32_t SerialOrNew(std::uint32_t serial, FAT_BPB_INFO* bpb, PARTITION_INFO* pi) {
    if (serial == 0) {
        serial = NewVolumeSerial();
        bpb->SetSerialNumber(serial);
        pi->ulSerial = serial;
    }
    return serial;
}

// The fields that have the same offset and width on all FAT types. The 32-bit total is written
// even when the 16-bit one is used as well.
void PutCommon(std::uint8_t* s, const FAT_BPB_INFO* bpb) {
    Put16(s + 11, bpb->GetBytesPerSector());
    s[13] = static_cast<std::uint8_t>(bpb->GetSectorsPerCluster());
    Put16(s + 14, bpb->GetReservedSectors());
    s[16] = static_cast<std::uint8_t>(bpb->GetNumberOfFats());
    Put32(s + 32, bpb->GetTotalSectors());
}

} // namespace

std::uint32_t fatBuildBpb(std::uint8_t* s, FAT_BPB_INFO* bpb, PARTITION_INFO* pi) {
    if (s == nullptr || bpb == nullptr || pi == nullptr || pi->pDi == nullptr) {
        return kBadArgument;
    }
    // EB 3C 90 is an x86 short jump followed by a NOP. The jump lands at 2 + 0x3C = 62, the byte
    // after the FAT12/16 type text at 54.
    if (s[0] == 0xF6) {
        s[0] = 0xEB;
        s[1] = 0x3C;
        s[2] = 0x90;
    }
    s[21] = 0xF8;
    Put16(s + 24, pi->pDi->usSectorsPerTrack);
    Put16(s + 26, pi->pDi->usHeads);
    bpb->SetHiddenSectors(HiddenSectorsOf(pi));
    Put32(s + 28, bpb->GetHiddenSectors());

    if (bpb->GetFatType() != kFat32) {
        // Partitions of this type keep the name at offset 3 and, below, the serial already in the
        // sector.
        if (pi->ucType != kUtilityType) {
            std::memcpy(s + 3, "MSWIN4.0", 8);
        }
        s[36] = 0x80;
        s[37] = 0;
        s[38] = 0x29;
        PutCommon(s, bpb);
        Put16(s + 17, bpb->GetRootEntries());
        const std::uint32_t total = bpb->GetTotalSectors();
        // 65535 sectors still fit here; 65536 is stored as 0, which sends a reader to the 32-bit
        // total at offset 32.
        Put16(s + 19, total < 0x10000u ? total : 0);
        Put16(s + 22, bpb->GetSectorsPerFat());
        std::uint32_t serial = pi->ucType == kUtilityType ? Get32(s + 39) : bpb->GetSerialNumber();
        Put32(s + 39, SerialOrNew(serial, bpb, pi));
        Put16(s + 510, 0xAA55);
        std::memcpy(s + 54, bpb->GetFatType() == kFat12 ? "FAT12   " : "FAT16   ", 8);
        PutLabel(s + 43, pi);
        return kOk;
    }

    std::memcpy(s + 3, "MSWIN4.1", 8);
    s[64] = 0x80;
    s[65] = 0;
    s[66] = 0x29;
    PutCommon(s, bpb);
    // These 16-bit fields must be 0 on FAT32; Parse recognises FAT32 by the zero at offset 22 and
    // then takes the FAT size from 36.
    Put16(s + 17, 0);
    Put16(s + 19, 0);
    Put16(s + 22, 0);
    Put32(s + 36, bpb->GetSectorsPerFat());
    Put16(s + 42, bpb->GetFsVersion());
    Put32(s + 44, bpb->GetRootCluster());
    Put32(s + 67, SerialOrNew(bpb->GetSerialNumber(), bpb, pi));
    // Sets bytes 508 and 509 to 0 along with the 55 AA signature, because Parse checks all four
    // bytes on FAT32.
    Put32(s + 508, 0xAA550000u);
    // Bit 7 and the low four bits are rebuilt from the record, the others kept. Mirrored FATs
    // leave them 0; with mirroring off and FAT 1 active they become 0x81.
    std::uint32_t flags = bpb->GetExtendedFlags() & ~0x8Fu;
    if (!bpb->IsMirrored()) {
        flags |= 0x80u | (bpb->GetActiveFat() & 0x0Fu);
    }
    Put16(s + 40, flags);
    Put16(s + 48, bpb->GetFsInfoSector());
    Put16(s + 50, bpb->GetBackupBootSector());
    std::memcpy(s + 82, "FAT32   ", 8);
    PutLabel(s + 71, pi);
    return kOk;
}

void fatFillFsInfo(std::uint8_t* s, std::uint32_t freeClusters, std::uint32_t nextFree) {
    Put32(s + 0, 0x41615252u);
    Put32(s + 484, 0x61417272u);
    Put32(s + 488, freeClusters);
    Put32(s + 492, nextFree);
    Put32(s + 508, 0xAA550000u);
}

std::uint32_t fatWriteBootSector(std::uint32_t handle, PARTITION_INFO* pi, FAT_BPB_INFO* bpb,
                                 const std::uint8_t* bootTemplate, std::uint32_t freeClusters,
                                 std::uint32_t nextFree) {
    if (pi == nullptr || bpb == nullptr) {
        return kBadArgument;
    }
    const bool fat32 = bpb->GetFatType() == kFat32;
    const std::uint32_t count = fat32 ? 3 : 1;
    std::vector<std::uint8_t> sectors(count * kSector);
    std::uint32_t ret = kOk;
    if (bootTemplate != nullptr) {
        std::memcpy(sectors.data(), bootTemplate, sectors.size());
    } else if ((ret = fsLogRead(handle, 0, sectors.data(), count)) != kOk) {
        return ret;
    }
    // A record without a serial adopts the one in the image, so rewriting a volume keeps its
    // identity. Only when that is 0 too is a new one made.
    if (bpb->GetSerialNumber() == 0) {
        std::uint32_t serial = Get32(sectors.data() + (fat32 ? 67 : 39));
        bpb->SetSerialNumber(serial);
        (void)SerialOrNew(serial, bpb, pi);
    }
    if ((ret = fatBuildBpb(sectors.data(), bpb, pi)) != kOk) {
        return ret;
    }
    // The boot sectors of a template never reach past the reserved area.
    const std::uint32_t writeCount =
        fat32 ? std::max<std::uint32_t>(1, std::min(count, bpb->GetReservedSectors())) : 1;
    if ((ret = fsLogWrite(handle, 0, sectors.data(), writeCount)) != kOk || !fat32) {
        return ret;
    }
    // A crafted or damaged BPB may place its backup or FSInfo sector on the boot sector or
    // past the reserved area; those copies are not written, so they cannot land on the FATs.
    const std::uint32_t reserved = bpb->GetReservedSectors();
    const std::uint32_t backup = bpb->GetBackupBootSector();
    const bool backupFits = backup != 0 && backup < reserved;
    if (backupFits && (ret = fsLogWrite(handle, backup, sectors.data(), 1)) != kOk) {
        return ret;
    }
    const std::uint32_t infoSector = bpb->GetFsInfoSector();
    if (infoSector == 0 || infoSector >= reserved) {
        return kOk;
    }
    std::uint8_t info[kSector];
    // Read after the boot sectors are written: if FSInfo is sector 1, this picks up the image just
    // stored there, and filling it in changes only the signatures and counters.
    if ((ret = fsLogRead(handle, infoSector, info, 1)) != kOk) {
        return ret;
    }
    fatFillFsInfo(info, freeClusters, nextFree);
    if ((ret = fsLogWrite(handle, infoSector, info, 1)) != kOk) {
        return ret;
    }
    // The second FSInfo lies as far behind the backup as the first lies behind sector 0: 1 and 6
    // give sector 7. The sum is taken in 64 bits so it cannot wrap below the limit.
    if (!backupFits || std::uint64_t{infoSector} + backup >= reserved) {
        return kOk;
    }
    return fsLogWrite(handle, infoSector + backup, info, 1);
}
