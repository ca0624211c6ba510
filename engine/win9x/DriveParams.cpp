// Telling a running Windows 9x of a partition's new size; when that cannot be proved to have
// worked, the restart it needs is journaled.

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/services/DebugManager.h"
#include "engine/services/RebootManager.h"
#include "engine/support/DbgPrint.h"
#include "engine/win9x/Win9xDevices.h"
#include "platform/DiskRecords.h"

#include <cstring>

namespace {

// Reads byte by byte, little-endian, because many of the fields lie at odd offsets, such as 17 and
// 19 in the boot sector.
std::uint32_t Get16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
std::uint32_t Get32(const std::uint8_t* p) {
    return Get16(p) | Get16(p + 2) << 16;
}
void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Boot-sector offsets of the BPB fields.
constexpr std::size_t kBootSpc = 13, kBootReserved = 14, kBootFats = 16, kBootRoot = 17,
                      kBootTotal16 = 19, kBootSpf16 = 22, kBootHidden = 28, kBootTotal32 = 32,
                      kBootSpf32 = 36, kBootFlags = 40, kBootVersion = 42, kBootRootCluster = 44,
                      kBootFsInfo = 48, kBootBackup = 50;

// Offsets of a form of the system's volume record.
struct VolumeForm {
    // Byte offsets into the record. The fat32 member tells whether the form also has room for the
    // FAT32 fields that PatchForm adds.
    std::size_t cylinders, attributes, spc, reserved, fats, root, total16, spf16, hidden, total32;
    bool fat32;
};
// The two forms hold the same fields in the same order, each 28 bytes lower in the second:
// cylinders at 65 and 37, the 32-bit total at 88 and 60.
constexpr VolumeForm kFirstForm{65, 63, 69, 70, 72, 73, 75, 78, 84, 88, true};
constexpr VolumeForm kSecondForm{37, 35, 41, 42, 44, 45, 47, 50, 56, 60, false};
// One offset for both forms, unlike the fields in VolumeForm.
constexpr std::size_t kHiddenCylinders = 123;

// The device-parameter block: +2 attributes, +4 cylinders, the BPB from +7. The buffer is
// larger than either form: the FAT32 form's reserved word at +92 is cleared too.
constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kBpb = platform::DEVICEPARAMS_BPB;

// Clears bits 1, 2 and 9, sets bits 0, 3, 6, 7 and 8, and keeps the rest: 0x0210 becomes 0x01D9.
// The system's record and the DOS block both go through this, so they get the same treatment.
std::uint32_t PatchAttributes(std::uint32_t attributes) {
    return (attributes & ~0x0206u) | 0x01C9u;
}

// Writes directly into the system's own volume record, so it may run only after FormMatches has
// confirmed the layout. Each boot-sector field is stored twice, at the form's offset and at a
// second place that is the same in both forms.
void PatchForm(std::uint8_t* record, const VolumeForm& f, const std::uint8_t* boot,
               std::uint32_t cylinders, std::uint32_t hiddenCylinders) {
    Put16(record + f.cylinders, cylinders);
    Put16(record + f.attributes, PatchAttributes(Get16(record + f.attributes)));
    Put16(record + kHiddenCylinders, hiddenCylinders);
    struct Field {
        // "form" and "also" are the two destinations, "boot" the source and "width" the byte
        // count. The 32-bit total, for example, goes from boot offset 32 to 88 and 27 in the first
        // form, and to 60 and 27 in the second.
        std::size_t form, also, boot, width;
    };
    const Field fields[] = {
        {f.spc, 8, kBootSpc, 1},          {f.reserved, 9, kBootReserved, 2},
        {f.fats, 11, kBootFats, 1},       {f.root, 12, kBootRoot, 2},
        {f.total16, 14, kBootTotal16, 2}, {f.spf16, 17, kBootSpf16, 2},
        {f.hidden, 23, kBootHidden, 4},   {f.total32, 27, kBootTotal32, 4},
    };
    for (const Field& x : fields) {
        std::memcpy(record + x.form, boot + x.boot, x.width);
        std::memcpy(record + x.also, boot + x.boot, x.width);
    }
    // A zero 16-bit FAT size marks a FAT32 boot sector. On FAT12 and FAT16 the bytes from offset
    // 36 hold other data and must not be copied as FAT32 fields.
    if (f.fat32 && Get16(boot + kBootSpf16) == 0) {
        const Field fat32[] = {
            {92, 31, kBootSpf32, 4},        {96, 35, kBootFlags, 2},   {98, 37, kBootVersion, 2},
            {100, 39, kBootRootCluster, 4}, {104, 43, kBootFsInfo, 2}, {106, 45, kBootBackup, 2},
        };
        for (const Field& x : fat32) {
            std::memcpy(record + x.form, boot + x.boot, x.width);
            std::memcpy(record + x.also, boot + x.boot, x.width);
        }
    }
}

// Recognizes a layout by its contents: cylinders and both sector totals must equal what DOS has
// just reported. The block must therefore still hold the old values, and the test has to come
// before any patching.
bool FormMatches(const std::uint8_t* record, const VolumeForm& f, const std::uint8_t* block) {
    return Get16(record + f.cylinders) == Get16(block + 4) &&
           Get32(record + f.total32) == Get32(block + kBpb + 21) &&
           Get16(record + f.total16) == Get16(block + kBpb + 8);
}

// The new values into the device-parameter block for a set.
void FillBlock(std::uint8_t* block, const std::uint8_t* boot, std::uint32_t cylinders, bool fat32) {
    Put16(block + 2, PatchAttributes(Get16(block + 2)));
    Put16(block + 4, cylinders);
    // Offsets here are the boot-sector offsets less 11: sectors per cluster moves from 13 to 2,
    // hidden sectors from 28 to 17. Bytes per sector, media byte, sectors per track and heads are
    // not written and keep what DOS returned.
    std::uint8_t* bpb = block + kBpb;
    bpb[2] = boot[kBootSpc];
    std::memcpy(bpb + 3, boot + kBootReserved, 2);
    bpb[5] = boot[kBootFats];
    std::memcpy(bpb + 6, boot + kBootRoot, 2);
    std::memcpy(bpb + 8, boot + kBootTotal16, 2);
    std::memcpy(bpb + 11, boot + kBootSpf16, 2);
    std::memcpy(bpb + 17, boot + kBootHidden, 4);
    std::memcpy(bpb + 21, boot + kBootTotal32, 4);
    if (fat32) {
        std::memcpy(bpb + 25, boot + kBootSpf32, 4);
        std::memcpy(bpb + 29, boot + kBootFlags, 2);
        std::memcpy(bpb + 31, boot + kBootVersion, 2);
        std::memcpy(bpb + 33, boot + kBootRootCluster, 4);
        std::memcpy(bpb + 37, boot + kBootFsInfo, 2);
        std::memcpy(bpb + 39, boot + kBootBackup, 2);
        Put16(block + 92, 0);
    }
}

bool HasLetter(const PARTITION_INFO* pi) {
    return pi->DriveLetter >= 'A' && pi->DriveLetter <= 'Z';
}

} // namespace

// Reads the current parameters, changes them in the system's record or through a DOS set call,
// then reads them again and compares. The return value is 4 for a null argument and otherwise 0,
// even when the update fails; the outcome is in *rebootNeeded, which becomes 0 only when the
// comparison succeeds.
std::uint32_t NotifyPartitionSize(PARTITION_INFO* pi, const std::uint8_t* boot,
                                  std::uint32_t* rebootNeeded, bool moved) {
    if (pi == nullptr || boot == nullptr || rebootNeeded == nullptr)
        return 4;
    // Without a letter there is no DOS drive to update, and *rebootNeeded keeps the caller's
    // value.
    if (!HasLetter(pi))
        return 0;
    *rebootNeeded = 1;
    // The letter did not come from Windows, so DOS is not asked about it. The caller sees
    // *rebootNeeded as 1, but nothing is journaled on this path.
    if (!(pi->ulFlags & PI_LETTER_FROM_WINDOWS))
        return 0;

    std::uint32_t drive = static_cast<std::uint32_t>(pi->DriveLetter - 'A' + 1);
    // A zero cylinder size counts as 1 to avoid dividing by zero. The division rounds up: 100,000
    // sectors at 16,065 per cylinder give 7 cylinders, not 6.
    std::uint64_t perCyl = pi->ulSectsPerCyl ? pi->ulSectsPerCyl : 1;
    auto cylinders =
        static_cast<std::uint32_t>((std::uint64_t{pi->NumSects} + perCyl - 1) / perCyl);
    std::uint32_t os = GetOsVersionFlags();
    // Both conditions matter: the extended category 48h is used only on a system that knows FAT32
    // and for a FAT32 partition type. Everything else uses 08h.
    bool fat32 = (os & (OS_WIN95_OSR2 | OS_WIN98 | OS_WINME)) != 0 &&
                 (pi->ucType == 0x0B || pi->ucType == 0x0C);
    std::uint32_t category = fat32 ? 0x4800 : 0x0800;
    std::uint8_t block[kBlockSize] = {};
    bool failed = false;
    std::uint32_t eax = 0;

    block[0] = 5;
    if (!win9x::DosIoctl(drive, category | 0x60, block, &eax)) {
        DbgPrint("NotifyPartitionSize: INT 21h 440Dh 60h error %d\n", static_cast<int>(eax));
        failed = true;
    } else {
        platform::JTVXD_SYSTEM_RECORDS_IO records{};
        // The driver counts drives from 0 for A:, while the DOS calls count from 1.
        records.driveNumber = drive - 1;
        bool gotRecords =
            win9x::DriverCall(platform::JTVXD_CODE_SYSTEM_RECORDS, &records, sizeof records) &&
            records.volumeRecord != nullptr;
        if (gotRecords) {
            if (records.secondRecord != nullptr)
                Put32(records.secondRecord + 40, pi->StartSect);
            // For a logical partition, the whole cylinders that lie before it: a start at sector
            // 16,128 with 16,065 per cylinder gives 1. Other partitions get 0.
            std::uint32_t hiddenCylinders =
                (pi->ulFlags & PI_LOGICAL) ? static_cast<std::uint32_t>(pi->StartSect / perCyl) : 0;
            // If neither layout matches, the volume record is left untouched and the restart is
            // requested instead.
            if (FormMatches(records.volumeRecord, kFirstForm, block))
                PatchForm(records.volumeRecord, kFirstForm, boot, cylinders, hiddenCylinders);
            else if (FormMatches(records.volumeRecord, kSecondForm, block))
                PatchForm(records.volumeRecord, kSecondForm, boot, cylinders, hiddenCylinders);
            else
                failed = true;
        } else {
            // Setting parameters is not accepted as enough for a partition that has moved. The set
            // and the check still run, but this flag forces the restart at the end whatever they
            // show.
            if (moved)
                failed = true;
            FillBlock(block, boot, cylinders, fat32);
            // The results are ignored because the read-back below decides whether the set took
            // effect.
            for (std::uint8_t special : {4, 5}) {
                block[0] = special;
                win9x::DosIoctl(drive, category | 0x40, block, &eax);
            }
        }
        // Skipped only when the record was obtained but matched neither form, as there is then no
        // update to confirm.
        if (!failed || !gotRecords) {
            // A fresh buffer, so the comparison sees what DOS reports now and not the values just
            // written to block.
            std::uint8_t now[kBlockSize] = {};
            now[0] = 4;
            if (!win9x::DosIoctl(drive, category | 0x60, now, &eax)) {
                DbgPrint("NotifyPartitionSize: INT 21h 440Dh 60h (verify) error %d\n",
                         static_cast<int>(eax));
                failed = true;
            } else {
                const std::uint8_t* bpb = now + kBpb;
                // Below 65,536 sectors the 16-bit total is compared, from there on the 32-bit one.
                // 65,535 still uses the short field; 65,536 no longer fits in it.
                bool small = pi->NumSects < 65536;
                bool same =
                    (!small || Get16(bpb + 8) == Get16(boot + kBootTotal16)) &&
                    (small || Get32(bpb + 21) == Get32(boot + kBootTotal32)) &&
                    Get32(bpb + 17) == Get32(boot + kBootHidden) && bpb[2] == boot[kBootSpc] &&
                    Get16(bpb + 3) == Get16(boot + kBootReserved) && bpb[5] == boot[kBootFats] &&
                    Get16(bpb + 6) == Get16(boot + kBootRoot) &&
                    Get16(bpb + 11) == Get16(boot + kBootSpf16);
                if (same) {
                    DbgPrint("NotifyPartitionSize: Success\n");
                    *rebootNeeded = 0;
                } else {
                    failed = true;
                    DbgPrint("NotifyPartitionSize: *** OS doesn't recognize new geometry ***\n");
                    // In each of these lines the value DOS reports is on the left and the wanted
                    // one on the right. The cylinder count is logged but takes no part in the
                    // comparison.
                    DbgPrint(" Cylinders:\t%d <<-- %d\r\n", static_cast<int>(Get16(now + 4)),
                             static_cast<int>(cylinders));
                    std::uint32_t reported = small ? Get16(bpb + 8) : Get32(bpb + 21);
                    std::uint32_t wanted =
                        small ? Get16(boot + kBootTotal16) : Get32(boot + kBootTotal32);
                    DbgPrint(" Sects:\t\t%d <<-- %d\r\n", static_cast<int>(reported),
                             static_cast<int>(wanted));
                    DbgPrint(" Hidden:\t\t%d <<-- %d\r\n", static_cast<int>(Get32(bpb + 17)),
                             static_cast<int>(Get32(boot + kBootHidden)));
                    DbgPrint(" SPC:\t\t%d <<-- %d\r\n", bpb[2], boot[kBootSpc]);
                    DbgPrint(" Reserved:\t%d <<-- %d\r\n", static_cast<int>(Get16(bpb + 3)),
                             static_cast<int>(Get16(boot + kBootReserved)));
                    DbgPrint(" Fats:\t\t%d <<-- %d\r\n", bpb[5], boot[kBootFats]);
                    DbgPrint(" Root:\t\t%d <<-- %d\r\n", static_cast<int>(Get16(bpb + 6)),
                             static_cast<int>(Get16(boot + kBootRoot)));
                    DbgPrint(" Fat Sects:\t%d <<-- %d\r\n", static_cast<int>(Get16(bpb + 11)),
                             static_cast<int>(Get16(boot + kBootSpf16)));
                }
            }
        }
    }
    // Comes last so that a failure noted earlier overrides the 0 a matching read-back may have
    // stored.
    if (failed) {
        jtSetRebootNeeded(false);
        *rebootNeeded = 1;
    }
    return 0;
}
