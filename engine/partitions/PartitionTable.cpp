/*
 * Turns the partition tables of a disk into a linked list of PARTITION_INFO records hung on its
 * DI. ReadDiskPartitionTables walks the master boot record and then the chain of extended records,
 * and InitPi makes a record from each used entry. CompleteDnPi checks the finished list and
 * BuildFreeSpacePis fills the gaps, in that order, since gaps depend on neighbours. The type byte
 * gives a first kind, which boot sector or superblock contents may then replace. Damaged tables
 * usually do not surface as an error code: BadMbr swaps the list for one placeholder and sets
 * DI_BAD_TABLES, so callers test that flag after a zero return.
 */
#include "engine/partitions/PartitionTable.h"

#include "engine/Engine.h"
#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/LittleEndian.h"
#include "engine/netware/NetwareServices.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/partitions/PartitionSeams.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/services/EngineLog.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

using Sector = std::array<std::uint8_t, 512>;

bool IsExtendedType(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// ReadVolumeInfo uses this twice: to try the backup boot sector when the first cannot be read, and
// to choose the FAT32 offsets for label and serial number.
bool IsFat32Type(std::uint8_t type) {
    return type == 0x0B || type == 0x0C || type == 0x1B || type == 0x1C;
}

bool SwitchSet(const char* name) {
    return seam::SwitchIsSet(SwitchId(name));
}

// Takes a 64-bit sector so that callers can add a start and an offset without wrapping. Start
// 0xFFFFFFFF plus 2 is refused here, where a 32-bit sum would have read sector 1.
bool ReadDiskSector(DI* di, std::uint64_t sector, Sector& buffer) {
    if (sector > 0xFFFFFFFFull)
        return false;
    return phyRead(di, static_cast<std::uint32_t>(sector), buffer.data(), 1) == 0;
}

// A sector of the partition; sectors outside it are not read.
bool ReadPartSector(PARTITION_INFO* pi, std::uint32_t n, Sector& buffer) {
    // The offset is relative to the partition, so n equal to NumSects is already the first sector
    // behind it. A partition of length zero fails on every read.
    if (n >= pi->NumSects)
        return false;
    return ReadDiskSector(pi->pDi, std::uint64_t{pi->StartSect} + n, buffer);
}

// Disk size from the geometry, not from ulTotalSectors. The first factor is widened so the product
// is formed in 64 bits, then capped at the 32-bit maximum: 1024 cylinders, 255 heads and 63
// sectors give 16450560.
std::uint32_t DiskCylinderSectors(const DI* di) {
    std::uint64_t n = std::uint64_t{di->ulCylinders} * di->usHeads * di->usSectorsPerTrack;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFull));
}

// Empties the disk's list. The DI's pointers are cleared first so that it does not refer to freed
// records, and PI_NOT_LINKED tells that a record is already off the list when it reaches FreePi.
void FreeAllPis(DI* di) {
    PARTITION_INFO* pi = di->pFirstPi;
    di->pFirstPi = nullptr;
    di->pExtendedPi = nullptr;
    while (pi != nullptr) {
        // The link must be saved before FreePi, because the record may not be touched afterwards.
        PARTITION_INFO* next = pi->next;
        pi->ulFlags |= PI_NOT_LINKED;
        FreePi(pi);
        pi = next;
    }
}

// A FAT-style 11-byte label in the DOS kind into the PI's label in the current kind.
void SetDosLabel(PARTITION_INFO* pi, const std::uint8_t* field) {
    // One byte more than the field, zeroed, so the 11 bytes end as a C string even when the label
    // fills them.
    char raw[12] = {};
    std::memcpy(raw, field, 11);
    char trimmed[12];
    std::memcpy(trimmed, raw, sizeof raw);
    TrimTrailingBlanks(trimmed);
    // "NO NAME" is what FAT volumes carry when they have no label, so it becomes an empty one. The
    // trimmed copy serves this comparison alone; the conversion below takes the untrimmed bytes.
    if (std::strcmp(trimmed, "NO NAME") == 0) {
        pi->szLabel[0] = 0;
        return;
    }
    cpConvertString(cpGetCurrentKind(), pi->szLabel, CP_KIND_DOS, raw, sizeof pi->szLabel);
}

// Does any entry of the master boot record or of the chain have type 0x42? A bounded walk of
// its own, so that a dynamic disk is known before anything else reads its tables.
bool ChainHasLdmEntry(DI* di) {
    // An unreadable sector or a missing signature counts as "no such entry" here; reporting it is
    // left to the real walk in ReadDiskPartitionTables.
    PT_SECTOR table{};
    if (ReadPartitionTableSector(di, 0, &table) != 0 || table.signature != 0xAA55)
        return false;
    std::uint32_t extendedStart = 0;
    std::uint64_t next = 0;
    bool follow = false;
    for (int slot = 0; slot < 4; ++slot) {
        const std::uint8_t* e = table.entries + 16 * slot;
        if (e[4] == 0x42)
            return true;
        // The first extended entry is the one followed, but the loop goes on, because a later slot
        // may still hold type 0x42.
        if (IsExtendedType(e[4]) && !follow) {
            follow = true;
            // This start stays the base for the whole chain: links in later records are relative
            // to the container, not to the record they stand in.
            extendedStart = LeGet32(e + 8);
            next = extendedStart;
        }
    }
    std::unordered_set<std::uint64_t> seen;
    // The walk ends on an address past 32 bits, on kMaxChainRecords records, or on a sector seen
    // before, so a damaged chain that points back to itself cannot hang it.
    while (follow && next <= 0xFFFFFFFFull && seen.size() < kMaxChainRecords &&
           seen.insert(next).second) {
        if (ReadPartitionTableSector(di, static_cast<std::uint32_t>(next), &table) != 0 ||
            table.signature != 0xAA55)
            return false;
        follow = false;
        for (int slot = 0; slot < 4; ++slot) {
            const std::uint8_t* e = table.entries + 16 * slot;
            if (e[4] == 0x42)
                return true;
            if (IsExtendedType(e[4]) && !follow) {
                follow = true;
                // With the container at 1000, a link value of 8000 leads to sector 9000. The sum
                // is 64 bits wide, so an overflow shows up in the loop condition instead of
                // wrapping to a low sector.
                next = std::uint64_t{extendedStart} + LeGet32(e + 8);
            }
        }
    }
    return false;
}

} // namespace

// ---- Overlays.

std::uint32_t IsEZDriveInstalled(DI* di) {
    // Tests of the disk library stand in for the reader.
    if (auto& f = diskseam::Test().ezDrive)
        return f(di);
    DbgPrint("\nSetEzDriveInstalledFlag ...");
    // Returns 0 when the probe ran through, 4 for a null disk, 100 for a read error and 90 when a
    // table entry announces the overlay but its signature is absent. Whether it is installed is
    // told by the disk's flags, not by this value.
    std::uint32_t result = 0;
    if (di == nullptr) {
        result = 4;
    } else {
        Sector s{};
        if (!ReadDiskSector(di, 0, s)) {
            DbgPrint("\nIsEZDriveInstalled: Error reading sector 0.\r\n");
            result = 100;
        } else {
            // A type byte of 0x55 in one of the four entries is a claim that sets both flags for
            // now; the signature search in sectors 2 and 3 has to confirm it.
            for (int slot = 0; slot < 4; ++slot)
                if (s[446 + 16 * slot + 4] == 0x55)
                    di->ulFlags |= DI_EZDRIVE | DI_EZDRIVE_BIOS;
            bool found = false;
            for (std::uint32_t n = 2; n <= 3 && !found && result == 0; ++n) {
                if (!ReadDiskSector(di, n, s)) {
                    DbgPrint("\nIsEZDriveInstalled: Error reading sector %lu.\r\n",
                             static_cast<unsigned long>(n));
                    result = 100;
                    break;
                }
                for (int at = 0; at <= 506; ++at) {
                    if (std::memcmp(s.data() + at, "AERMH", 5) == 0) {
                        // Byte 90 is counted from the start of the sector, not from where the
                        // signature was found.
                        if (s[90] & 1)
                            di->ulFlags |= DI_EZDRIVE_BIOS;
                        di->ulFlags |= DI_EZDRIVE;
                        found = true;
                        break;
                    }
                }
            }
            // Reached with DI_EZDRIVE set but no signature in either sector: the claim from the
            // table is withdrawn.
            if (result == 0 && !found && (di->ulFlags & DI_EZDRIVE)) {
                DbgPrint("\nIsEZDriveInstalled: EZDrive signature not detected, EZDrive is "
                         "corrupt.");
                di->ulFlags &= ~DI_EZDRIVE;
                result = 90;
            }
        }
    }
    DbgPrint("\nSetEZDriveInstalledFlag complete (jtRet == %lu)",
             static_cast<unsigned long>(result));
    return result;
}

// Looks for a two-byte mark in sector 0 and records the result in the disk's flags. A zero return
// means that the sector was read, not that the mark was found.
std::uint32_t SetDiskManagerInstalledFlag(DI* di) {
    // Tests of the disk library stand in for the reader.
    if (auto& f = diskseam::Test().diskManager)
        return f(di);
    DbgPrint("\nSetDiskManagerInstalledFlag ...");
    std::uint32_t result = 0;
    if (di == nullptr) {
        result = 4;
    } else {
        Sector s{};
        if (!ReadDiskSector(di, 0, s)) {
            DbgPrint("\nSetDiskManagerInstalledFlag: Error reading sector 0.\r\n");
            result = 100;
        } else {
            // The word at offset 2 is itself an offset into this sector: a value of 0x0100 makes
            // bytes 256 and 257 the ones compared. The limit of 430 keeps both of them inside the
            // buffer and ahead of the partition entries at 446.
            std::uint16_t w = LeGet16(s.data() + 2);
            if (w <= 430) {
                if (s[w] == 0xAA && s[w + 1] == 0x55) {
                    di->ulFlags |= DI_DISK_MANAGER;
                    // These are the type bytes of the four partition entries, 446 + 16 * slot + 4.
                    for (std::size_t at : {450u, 466u, 482u, 498u})
                        if (s[at] == 0x54)
                            di->ulFlags |= DI_DISK_MANAGER_54;
                } else if (s[w] == 0x55 && s[w + 1] == 0xAA) {
                    di->ulFlags |= DI_DISK_MANAGER_REVERSED;
                }
            }
        }
    }
    DbgPrint("\nSetDiskManagerInstalledFlag complete (jtRet == %lu)",
             static_cast<unsigned long>(result));
    return result;
}

// ---- Kinds.

std::uint32_t FsKindByType(PARTITION_INFO* pi) {
    // Tests of the disk library stand in for the reader.
    if (auto& f = diskseam::Test().fsKindByType)
        return f(pi);
    // Sets the kind from the type byte. For FAT, HPFS and Linux types it then calls a reader that
    // looks at the partition's sectors and may replace that kind, so ucType, pDi, StartSect and
    // NumSects must be filled in before.
    if (pi == nullptr)
        return 4;
    // Free space has type 0 and would otherwise fall through to FSK_OTHER.
    if (pi->ucFsKind == FSK_FREE)
        return 0;
    switch (pi->ucType) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x11:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x1E:
    case 0xDE:
        pi->ucFsKind = FSK_FAT;
        return ReadVolumeInfo(pi);
    case 0x02:
    case 0x03:
    case 0xFF:
        pi->ucFsKind = FSK_XENIX;
        return 0;
    case 0x05:
    case 0x0F:
    case 0x85:
        // The same type byte means two things: in the master boot record (table sector 0) it is
        // the container, in a chain record it is the link to the next record.
        if (pi->ulTableSect != 0) {
            pi->ucFsKind = FSK_LINK;
        } else {
            pi->ucFsKind = FSK_EXTENDED;
            // InitPi adds this record's start to later link entries, so the container has to be
            // known before the chain is walked.
            if (pi->pDi != nullptr)
                pi->pDi->pExtendedPi = pi;
        }
        return 0;
    case 0x07:
    case 0x17:
        pi->ucFsKind = FSK_HPFS;
        return ReadVolumeInfo(pi);
    case 0x0A:
        pi->ucFsKind = FSK_BOOT_MANAGER;
        return 0;
    case 0x3C:
        pi->ucFsKind = FSK_INTERRUPTED;
        return 0;
    case 0x3D:
    case 0x51:
    case 0x64:
    case 0x65:
        pi->ucFsKind = FSK_NETWARE;
        return 0;
    case 0x0B:
    case 0x0C:
    case 0x1B:
    case 0x1C:
        pi->ucFsKind = FSK_FAT32;
        return ReadVolumeInfo(pi);
    case 0x42:
        pi->ucFsKind = FSK_LDM;
        if (pi->pDi != nullptr)
            pi->pDi->ulFlags |= DI_LDM;
        return 0;
    case 0x80:
    case 0x81:
    case 0x83:
        pi->ucFsKind = FSK_LINUX;
        return CheckSuperBlock(pi);
    case 0x82:
        // The kind is provisional: CheckLinuxSwap drops it to FSK_OTHER unless it finds a swap
        // signature.
        pi->ucFsKind = FSK_LINUX_SWAP;
        return CheckLinuxSwap(pi);
    default:
        pi->ucFsKind = FSK_OTHER;
        return 0;
    }
}

// Refines the kind from the boot sector and fills in label, serial number and sizes. Apart from a
// null argument it returns 0: an unreadable or unformatted volume is recorded in the partition and
// does not stop the scan of the disk.
std::uint32_t ReadVolumeInfo(PARTITION_INFO* pi) {
    if (pi == nullptr || pi->pDi == nullptr)
        return 4;
    Sector s{};
    bool ok = ReadPartSector(pi, 0, s);
    // FAT32 keeps a backup of its boot sector in sector 6, so one bad first sector does not lose
    // the volume.
    if (!ok && IsFat32Type(pi->ucType))
        ok = ReadPartSector(pi, 6, s);
    if (!ok) {
        pi->ulFlags |= PI_UNREADABLE;
        return 0;
    }
    auto unformatted = [pi] {
        pi->ucFsKind = FSK_UNFORMATTED;
        pi->ulUsedSects = 0;
        pi->ulFreeSects = pi->NumSects;
    };
    // Without the boot signature the other fields mean nothing, so the whole partition is counted
    // as free and no label or serial is taken.
    if (LeGet16(s.data() + 510) != 0xAA55) {
        unformatted();
        return 0;
    }
    if (pi->ucType == 0x12) {
        bool hadEisa = (pi->ulFlags2 & PI2_COMPAQ_UTILITY) != 0;
        bool eisa = std::memcmp(s.data() + 39, "EISA", 4) == 0;
        if (eisa)
            pi->ulFlags2 |= PI2_COMPAQ_UTILITY;
        if (std::memcmp(s.data() + 43, "HP_UTILITY", 10) == 0)
            pi->ulFlags2 |= PI2_HP_UTILITY;
        // An "EISA" mark seen on an earlier read but gone now means the contents were replaced, so
        // the partition counts as unformatted. On a first read without the mark the flag is not
        // set and the partition stays FAT.
        if (hadEisa && !eisa) {
            unformatted();
            return 0;
        }
    }
    // The 16-bit count at offset 19 wins when it is nonzero; larger volumes store 0 there and use
    // the 32-bit count at offset 32.
    auto fsSects = [&s] {
        std::uint32_t n = LeGet16(s.data() + 19);
        return n != 0 ? n : LeGet32(s.data() + 32);
    };
    // NTFS leaves both FAT sector counts at zero, so the name alone is not enough. This is how a
    // partition of type 0x07, first set to FSK_HPFS, becomes FSK_NTFS.
    if (std::memcmp(s.data() + 3, "NTFS    ", 8) == 0 && LeGet16(s.data() + 19) == 0 &&
        LeGet32(s.data() + 32) == 0) {
        pi->ucFsKind = FSK_NTFS;
        pi->ulSerial = LeGet32(s.data() + 72);
        // NTFS holds a 64-bit sector count at offset 40; the low 32 bits are kept.
        pi->ulFsSects = LeGet32(s.data() + 40);
        std::array<char16_t, 257> name{};
        if (dlReadsNtfsLabel(pi) && ntfsGetPartitionLabel(pi, name.data(), sizeof name) == 0) {
            // Ends the name whatever the reader stored, so the conversion cannot run past the
            // array.
            name.back() = 0;
            cpConvertString(cpGetCurrentKind(), pi->szLabel, CP_KIND_UCS2, name.data(),
                            sizeof pi->szLabel);
            TrimTrailingBlanks(pi->szLabel);
        }
    } else if (IsFat32Type(pi->ucType)) {
        // FAT32's longer parameter block moves serial and label 28 bytes back: 67 and 71 here
        // against 39 and 43 in the branch below. The kind stays as the type byte set it.
        pi->ulFsSects = fsSects();
        SetDosLabel(pi, s.data() + 71);
        pi->ulSerial = LeGet32(s.data() + 67);
    } else if (s[38] == 0x29 || s[38] == 0x28) {
        // 0x28 or 0x29 at offset 38 marks an extended boot record. Its type text can correct the
        // kind, for example to FSK_FAT for a partition typed 0x07; with other text the earlier
        // kind stands.
        if (std::memcmp(s.data() + 54, "FAT", 3) == 0) {
            pi->ucFsKind = FSK_FAT;
        } else if (std::memcmp(s.data() + 54, "HPFS", 4) == 0) {
            pi->ucFsKind = FSK_HPFS;
        }
        pi->ulFsSects = fsSects();
        SetDosLabel(pi, s.data() + 43);
        pi->ulSerial = LeGet32(s.data() + 39);
    }
    if (pi->ucFsKind == FSK_FAT || pi->ucFsKind == FSK_FAT32 || pi->ucFsKind == FSK_NTFS) {
        pi->usBytesPerSect = LeGet16(s.data() + 11);
        // Number of 512-byte units in a file system sector: 512 gives 1 and 2048 gives 4. A size
        // that is no multiple, such as 520, gives 0, so users of this field must expect zero.
        pi->sSectScale =
            static_cast<std::int16_t>(pi->usBytesPerSect % 512 == 0 ? pi->usBytesPerSect / 512 : 0);
    }
    return 0;
}

// Reads the superblock 1024 bytes into the partition, in sector 2. The EF53 magic alone changes
// the kind, to FSK_EXT2; the older formats are logged and stay FSK_LINUX.
std::uint32_t CheckSuperBlock(PARTITION_INFO* pi) {
    if (pi == nullptr || pi->pDi == nullptr)
        return 4;
    Sector s{};
    if (!ReadPartSector(pi, 2, s)) {
        pi->ulFlags |= PI_UNREADABLE;
        return 0;
    }
    switch (LeGet16(s.data() + 56)) {
    case 0xEF53:
        pi->ucFsKind = FSK_EXT2;
        DbgPrint("CheckSuperBlock: ext2 fs\n");
        return 0;
    case 0xEF51:
        DbgPrint("CheckSuperBlock: Ext2 FS (pre 02b)\n");
        return 0;
    case 0x137D:
        DbgPrint("CheckSuperBlock: Ext FS\n");
        return 0;
    default:
        break;
    }
    // Minix keeps its magic at offset 16 of the same sector, so it is tried after the ext magics
    // at offset 56 have failed.
    switch (LeGet16(s.data() + 16)) {
    case 0x137F:
        DbgPrint("CheckSuperBlock: orig Minix FS\n");
        break;
    case 0x138F:
        DbgPrint("CheckSuperBlock: Minix (30) FS\n");
        break;
    case 0x2468:
        DbgPrint("CheckSuperBlock: Minix V2 FS\n");
        break;
    default:
        break;
    }
    return 0;
}

std::uint32_t CheckLinuxSwap(PARTITION_INFO* pi) {
    if (pi == nullptr || pi->pDi == nullptr)
        return 4;
    // Starting from FSK_OTHER lets a failed read or a missing signature leave the right kind
    // without further steps.
    pi->ucFsKind = FSK_OTHER;
    Sector s{};
    // The signature fills the last ten bytes of the first 4096-byte page: 7 * 512 + 502 = 4086,
    // and 4086 + 10 = 4096.
    if (!ReadPartSector(pi, 7, s))
        return 0;
    std::memcpy(pi->szLabel, s.data() + 502, 10);
    pi->szLabel[10] = 0;
    if (std::memcmp(s.data() + 502, "SWAP-SPACE", 10) == 0 ||
        std::memcmp(s.data() + 502, "SWAPSPACE2", 10) == 0)
        pi->ucFsKind = FSK_LINUX_SWAP;
    return 0;
}

// Fills the NetWare fields of a partition. For other kinds, or with NetWare support off, it
// releases the segment list and clears the begin sector, so a partition that changed its kind
// keeps no stale segments.
std::uint32_t InitNetWarePi(PARTITION_INFO* pi) {
    if (pi == nullptr)
        return 4;
    if (pi->ucFsKind != FSK_NETWARE || !EngineNetWareOn()) {
        nwFreeSegmentList(&pi->si);
        pi->ulLDABeginSector = 0;
        return 0;
    }
    std::strcpy(pi->szLabel, "NETWARE");
    std::uint32_t result = 0;
    std::array<std::uint8_t, kNwHotfixHeaderSize> hotfix{};
    bool readMirror = false;
    // Three cases follow. Without a hotfix header, begin sector and serial are zero. With a
    // nonzero word at offset 24, that word is the begin sector and the mirror header is read too.
    // With a zero there, the partition definition decides and the begin sector is fixed at 32.
    if (nwGetHotfixHeader(pi, hotfix.data(), 0) != 0) {
        pi->ulLDABeginSector = 0;
        pi->ulSerial = 0;
    } else if (LeGet32(hotfix.data() + 24) != 0) {
        pi->ulLDABeginSector = LeGet32(hotfix.data() + 24);
        pi->ulSerial = LeGet32(hotfix.data() + 8);
        readMirror = true;
    } else {
        pi->ulFlags2 &= ~(PI2_PART_MIRROR | PI2_HAS_MIRROR);
        std::array<std::uint8_t, kNwPartitionDefinitionSize> definition{};
        // This is the one call whose error is passed to the caller. InitPi hands it on to BadMbr,
        // so a failure here can turn the whole disk into a bad-table placeholder.
        result = nwGetPartitionDefinition(pi, definition.data());
        if (result != 0 || LeGet32(definition.data() + 20) == 0) {
            pi->ulLDABeginSector = 0;
            pi->ulSerial = 0;
        } else {
            pi->ulLDABeginSector = 32;
            pi->ulSerial = LeGet32(definition.data() + 24);
        }
    }
    if (readMirror) {
        std::array<std::uint8_t, kNwMirrorHeaderSize> mirror{};
        if (nwGetMirrorHeader(pi, mirror.data()) != 0) {
            pi->ulSerial = 0;
            pi->ulFlags2 &= ~(PI2_PART_MIRROR | PI2_HAS_MIRROR);
        } else {
            // The mirror header's serial replaces the one from the hotfix header. If it equals the
            // word at offset 32 the partition is not flagged PI2_PART_MIRROR; if it differs it is,
            // and PI2_HAS_MIRROR is cleared.
            pi->ulSerial = LeGet32(mirror.data() + 8);
            if (pi->ulSerial == LeGet32(mirror.data() + 32)) {
                pi->ulFlags2 &= ~PI2_PART_MIRROR;
                if (LeGet32(mirror.data() + 36) != 0)
                    pi->ulFlags2 |= PI2_HAS_MIRROR;
            } else {
                pi->ulFlags2 &= ~PI2_HAS_MIRROR;
                pi->ulFlags2 |= PI2_PART_MIRROR;
            }
        }
    }
    // The pointer is overwritten below, so a list still attached here would be lost. Free it
    // before calling this again for the same partition.
    EngineAssert(pi->si == nullptr, "pPi->si == 0", "PI", __LINE__);
    NetW_Segment* list = nullptr;
    // Failing to build the segments does not change the result: the partial list is released and
    // the partition stays listed without segments.
    if (nwBuildSegmentList(pi, &list) == 0)
        pi->si = list;
    else
        nwFreeSegmentList(&list);
    return result;
}

// ---- The walk.

std::uint32_t InitPi(PT_SECTOR* table, DI* di, std::uint32_t tableSector, std::uint8_t slot,
                     bool reportOnly) {
    // Turns one table slot into a PARTITION_INFO. A null disk or a bad slot is returned as an
    // error at once; later failures go through BadMbr, which normally answers 0 after replacing
    // the list.
    if (di == nullptr) {
        DbgPrint("\nInitPi: NULL di ptr");
        return 88;
    }
    if (table == nullptr || slot > 3)
        return 4;
    std::uint8_t* e = table->entries + 16 * slot;
    std::uint32_t result = 0;
    if (e[4] == 0x3C) {
        // Runs before the fields below are read, so type, start and length come from the entry as
        // recovery leaves it.
        result = RecoverMarkedPartition(table, di, tableSector, slot);
    }
    if (result == 0) {
        const std::uint8_t type = e[4];
        std::uint64_t start = LeGet32(e + 8);
        const std::uint32_t length = LeGet32(e + 12);
        std::uint8_t bootMgrFlag = 0;
        const char* bootMgrName = nullptr;
        // Starts in the master boot record are absolute, those in chain records are relative. With
        // the container at 1000 and the record at 5000, a link of 8000 becomes 9000, while a
        // logical partition at 63 becomes 5063.
        if (tableSector != 0) {
            if (IsExtendedType(type)) {
                // A link cannot be placed without its container, because its start counts from
                // there.
                if (di->pExtendedPi == nullptr)
                    result = 716;
                else
                    start += di->pExtendedPi->StartSect;
            } else {
                start += tableSector;
                bootMgrFlag = table->bootMgrFlag;
                bootMgrName = table->bootMgrName;
            }
            // A start past 32 bits cannot be addressed: the table is damaged.
            if (result == 0 && start > 0xFFFFFFFFull)
                result = 100;
            // The absolute start goes back into the caller's table buffer. ReadDiskPartitionTables
            // relies on this when it takes the next chain sector from the same entry.
            if (result == 0)
                LePut32(e + 8, static_cast<std::uint32_t>(start));
        }
        PARTITION_INFO* pi = nullptr;
        if (result == 0)
            result =
                NewPi(di, bootMgrFlag, bootMgrName, e[0] != 0, static_cast<std::uint32_t>(start),
                      length, type, tableSector, slot, 1, &pi);
        if (result == 0) {
            CheckTableEntry(di, e, pi);
            if (dlHasNetware())
                result = InitNetWarePi(pi);
        }
    }
    // In report-only mode BadMbr returns 0 and changes nothing, so the walk goes on without this
    // entry being rejected.
    if (result != 0)
        return BadMbr(di, result, reportOnly);
    return 0;
}

// The overlay lines depend on flags set by IsEZDriveInstalled and SetDiskManagerInstalledFlag, so
// those probes must have run for them to appear.
void LogDiskHeader(DI* di, std::uint32_t driveIndex) {
    EnLog(2, "\r\n============================================================================"
             "\r\n");
    EnLog(2, "Disk %u:  %lu Cylinders, %u Heads, %u Sectors/Track.\r\n", driveIndex,
          static_cast<unsigned long>(di->ulBiosCylinders), di->usBiosHeads,
          di->usBiosSectorsPerTrack);
    if (di->ulFlags & DI_EZDRIVE)
        EnLog(2, "EZ-Drive is installed on this drive.\r\n");
    if (di->ulFlags & DI_DISK_MANAGER)
        EnLog(2, "Disk Manager is installed on this drive.\r\n");
    EnLog(2, "============================ Partition Tables ==============================\r\n");
    EnLog(2, "Partition          -----Begin----      ------End-----     Start     Num\r\n");
    EnLog(2, "Sector     # Boot   Cyl Head Sect  FS   Cyl Head Sect     Sect      Sects\r\n");
    EnLog(2, "---------- - ----  ---- ---- ----  --  ---- ---- ----  ---------- ----------\r\n");
}

std::uint32_t ReadDiskPartitionTables(DI* di, std::uint32_t driveIndex,
                                      std::uint32_t expectedDrives) {
    if (auto& f = diskseam::Test().readTables)
        return f(di, driveIndex, expectedDrives);
    if (di == nullptr)
        return 88;
    const bool reportOnly = SwitchSet("IPE");
    // Skips repair and table walk alike; CompleteDnPi sees the flag and covers the whole disk with
    // one record.
    if (ChainHasLdmEntry(di)) {
        di->ulFlags |= DI_LDM;
    } else {
        // Has to come before the read below, so that the walk sees the tables as AutoFix leaves
        // them.
        if (!SwitchSet("DPC"))
            AutoFix::Run(di);

        PT_SECTOR mbr{};
        std::uint32_t result = ReadPartitionTableSector(di, 0, &mbr);
        if (result != 0 && expectedDrives == 0) {
            // No drive count to hold it to (the NT scan): the disk stays listed, empty.
            if (DbgMgr)
                DbgMgr->PrintError(4, "Error %d reading MBR\n", static_cast<int>(result));
            return 0;
        }
        LogDiskHeader(di, driveIndex);
        if (result != 0) {
            if (DbgMgr)
                DbgMgr->PrintError(2, "Error %d reading MBR\n", static_cast<int>(result));
            EnLog(2, "Error: Fewer drives (%d) than expected (%d) or couldn't read MBR.\r\n",
                  static_cast<int>(driveIndex), static_cast<int>(expectedDrives));
            return BadMbr(di, 121, reportOnly);
        }
        // A disk without a signature is not an error: it is listed as one stretch of free space.
        if (mbr.signature != 0xAA55) {
            DbgPrint("No partition tables on this drive.\n");
            EnLog(2, "Info: No partition table present on this drive.\r\n");
            std::uint32_t r = AddFreeSpacePi(0, DiskCylinderSectors(di), di, false);
            if (r != 0)
                return r;
        } else {
            bool haveExtended = false;
            std::uint32_t extendedSector = 0;
            for (std::uint8_t slot = 0; slot < 4; ++slot) {
                const std::uint8_t* e = mbr.entries + 16 * slot;
                if (e[4] == 0)
                    continue;
                result = InitPi(&mbr, di, 0, slot, reportOnly);
                if (result != 0)
                    return result;
                // InitPi also returns 0 after BadMbr has replaced the list, so the flag is what
                // tells that the remaining slots no longer matter.
                if ((di->ulFlags & DI_BAD_TABLES) ||
                    (di->pFirstPi != nullptr && di->pFirstPi->ucType == 0x42))
                    break;
                if (!IsExtendedType(e[4]))
                    continue;
                // The first container wins. A second one is error 100, but in report-only mode it
                // is logged and the scan goes on with the first.
                if (!haveExtended) {
                    haveExtended = true;
                    extendedSector = LeGet32(e + 8);
                } else {
                    EnLog(2, "Error #%u: Partition table contains two extended partitions.\r\n",
                          100u);
                    if (!reportOnly)
                        return BadMbr(di, 100, reportOnly);
                }
            }
            // The placeholder is already the complete list, so neither the chain nor the free
            // space step may add to it.
            if (di->ulFlags & DI_BAD_TABLES)
                return 0;

            // The chain: a record already read ends it, so a link back cannot loop.
            std::unordered_set<std::uint32_t> visited;
            std::uint32_t next = extendedSector;
            bool follow = haveExtended;
            while (follow) {
                follow = false;
                if (visited.size() >= kMaxChainRecords) {
                    EnLog(2, "Warning: Logical drive chain is longer than %lu records.\r\n",
                          static_cast<unsigned long>(kMaxChainRecords));
                    break;
                }
                if (!visited.insert(next).second) {
                    EnLog(2, "Warning: Logical drive chain returns to sector %lu.\r\n",
                          static_cast<unsigned long>(next));
                    break;
                }
                PT_SECTOR ebr{};
                result = ReadPartitionTableSector(di, next, &ebr);
                if (result != 0) {
                    // In report-only mode a read error ends the chain but keeps the partitions
                    // found so far, except for code 50, which is passed on in both modes.
                    if (!reportOnly || result == 50)
                        return result;
                    break;
                }
                if (ebr.signature != 0xAA55) {
                    EnLog(2, "Warning: Logical drive chain points to sector without partition "
                             "table.\r\n");
                    break;
                }
                bool haveLink = false;
                bool ldm = false;
                std::uint32_t link = 0;
                for (std::uint8_t slot = 0; slot < 4 && !ldm; ++slot) {
                    const std::uint8_t* e = ebr.entries + 16 * slot;
                    if (e[4] == 0)
                        continue;
                    // The sector of this record is passed as the table sector, which makes it the
                    // base for the logical partition's start.
                    result = InitPi(&ebr, di, next, slot, reportOnly);
                    if (result != 0)
                        return result;
                    if (di->ulFlags & DI_BAD_TABLES)
                        return 0;
                    // One such entry makes the whole disk a dynamic one, so the other slots and
                    // the rest of the chain are skipped.
                    if (e[4] == 0x42) {
                        if (di->pFirstPi != nullptr)
                            di->pFirstPi->ucType = 0x42;
                        ldm = true;
                    } else if (IsExtendedType(e[4])) {
                        if (!haveLink) {
                            haveLink = true;
                            // Already absolute, because InitPi rewrote the entry when it accepted
                            // it; adding the container's start again would point to the wrong
                            // sector.
                            link = LeGet32(e + 8);
                        } else {
                            EnLog(2, "Error #%u: Partition table contains two EPBR chains.\r\n",
                                  100u);
                            if (!reportOnly)
                                return BadMbr(di, 100, reportOnly);
                        }
                    }
                }
                if (ldm)
                    break;
                if (haveLink) {
                    next = link;
                    follow = true;
                }
            }
        }
    }
    EnLog(5, "*** next_drive ***\n");
    // Order matters: this may add a link record or replace the list, and the free space is worked
    // out from the neighbours that result.
    std::uint32_t result = CompleteDnPi(di, reportOnly);
    if (result == 0)
        result = BuildFreeSpacePis(di);
    // The bits computed so far took each partition's own length for the room behind it and saw
    // no free space: the disk scan computes them again once every disk is listed.
    return result;
}

// ---- Completing the list.

std::uint32_t CompleteDnPi(DI* di, bool reportOnly) {
    EN_TRACE trace("CompleteDnPi", "PI", __LINE__);
    if (di == nullptr) {
        DbgPrint("di = NULL\n");
        return trace(88);
    }
    // Tested before DI_BAD_TABLES, so a dynamic disk gets its own placeholder whichever flags are
    // set.
    if (di->ulFlags & DI_LDM)
        return trace(HandleLDM(di));
    if (di->ulFlags & DI_BAD_TABLES)
        return trace(0);
    // No entry points to the first record of the chain, so a link record is made for it at the
    // container's start. It reaches to the end of the first logical partition, or over one track
    // if none follows. Container at 16065 and first logical partition ending at 32130 give a
    // length of 16065; without one it is 63 on a 63-sector track.
    if (PARTITION_INFO* ext = di->pExtendedPi) {
        std::uint64_t end = ext->StartSect + std::uint64_t{di->usSectorsPerTrack};
        PARTITION_INFO* n = ext->next;
        if (n != nullptr && (n->ulFlags & PI_LOGICAL) && n->ucFsKind != FSK_LINK &&
            n->ucFsKind != FSK_FREE)
            end = n->EndSect();
        std::uint64_t length = end > ext->StartSect ? end - ext->StartSect : 0;
        PARTITION_INFO* link = nullptr;
        std::uint32_t r =
            NewPi(di, 0, nullptr, false, ext->StartSect,
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFFull)), 0x05,
                  kNoTableSector, kNoSlot, 1, &link);
        if (r != 0)
            return trace(r);
    }
    std::uint32_t result = CheckPartitionList(di, reportOnly);
    if (result != 0)
        result = BadMbr(di, result, reportOnly);
    return trace(result);
}

// Replaces the disk's list with one FSK_BAD_TABLE record over the whole disk and returns 0, so
// that the scan can go on with other disks. Callers learn of it from DI_BAD_TABLES. In report-only
// mode nothing is touched.
std::uint32_t BadMbr(DI* di, std::uint32_t error, bool reportOnly) {
    if (di == nullptr)
        return 88;
    if (error == 0 || reportOnly)
        return 0;
    EnLog(2, "BadMbr: Drive %d, Partition table error #%lu.\n", di->usDiskNumber,
          static_cast<unsigned long>(error));
    // Pointers to this disk's earlier records are invalid from here on, including ones a caller
    // still holds.
    FreeAllPis(di);
    PARTITION_INFO* pi = nullptr;
    // If even the placeholder cannot be made, the original error is returned; the list is then
    // empty and DI_BAD_TABLES is not set by this call.
    if (NewPi(di, 0, nullptr, false, 0, DiskCylinderSectors(di), 0, 0, kNoSlot, 1, &pi) != 0)
        return error;
    pi->ucFsKind = FSK_BAD_TABLE;
    pi->DriveLetter = kNoDriveLetter;
    // The placeholder belongs to no table, so this field carries the error number instead of a
    // sector.
    pi->ulTableSect = error;
    pi->ulFsSects = 0;
    di->ulFlags |= DI_BAD_TABLES;
    return 0;
}

std::uint32_t HandleLDM(DI* di) {
    if (di == nullptr)
        return 88;
    EnLog(2, "HandleLDM: Drive %d, unsupported partition type, make whole drive unaccessable.\n",
          di->usDiskNumber);
    FreeAllPis(di);
    PARTITION_INFO* pi = nullptr;
    std::uint32_t length = DiskCylinderSectors(di);
    if (NewPi(di, 0, nullptr, false, 0, length, 0x42, 0, kNoSlot, 1, &pi) != 0) {
        EnLog(2, "HandleLDM: Unable to allocate memory for partition info.\n");
        return 3;
    }
    pi->ucFsKind = FSK_LDM;
    // Counting the whole length as used keeps the disk from showing space that could be allocated.
    pi->ulUsedSects = length;
    pi->ulFsSects = length;
    di->ulFlags |= DI_LDM;
    return 0;
}

// ---- Free space.

namespace {

// A region that an outside party keeps at the start of the first disk; 0 and 0: none.
std::uint32_t g_ReservedStart = 0;
std::uint32_t g_ReservedCount = 0;

} // namespace

// Affects later calls of AddFreeSpacePi; free space records already in a list keep their ranges
// until they are removed and built again.
void SetReservedRegionPair(std::uint32_t start, std::uint32_t count) {
    g_ReservedStart = start;
    g_ReservedCount = count;
}

std::uint32_t AddFreeSpacePi(std::uint32_t start, std::uint32_t length, DI* di, bool logical) {
    if (di == nullptr)
        return 4;
    if ((g_ReservedStart != 0 || g_ReservedCount != 0) && length != 0) {
        // No free space is shown inside the region: a gap holding its end (on a track
        // boundary) starts there.
        std::uint64_t end = std::uint64_t{g_ReservedStart} + g_ReservedCount;
        // A track length of 1 stands in for an unknown one, which avoids a division by zero and
        // leaves the end unrounded.
        const std::uint64_t track = di->usSectorsPerTrack != 0 ? di->usSectorsPerTrack : 1;
        end = (end + track - 1) / track * track;
        const std::uint64_t gapEnd = std::uint64_t{start} + length;
        // With region 0 to 100 and 63-sector tracks the end rounds up to 126, so a gap from 63 to
        // 1063 becomes 126 to 1063, 937 sectors. A region ending exactly at the gap's end leaves
        // length 0 and no record; one ending before or beyond the gap leaves it unchanged.
        if (end > start && end <= gapEnd) {
            length = static_cast<std::uint32_t>(gapEnd - end);
            start = static_cast<std::uint32_t>(end);
        }
    }
    if (length == 0)
        return 0;
    PARTITION_INFO* pi = nullptr;
    std::uint32_t r = NewPi(di, 0, nullptr, false, start, length, 0, logical ? kNoTableSector : 0,
                            kNoSlot, 1, &pi);
    if (r != 0)
        return r;
    pi->ucFsKind = FSK_FREE;
    pi->ulUsedSects = 0;
    pi->ulFreeSects = length;
    // NewPi was given 0 for a primary gap and kNoTableSector for a logical one; afterwards both
    // carry the same mark, as neither stands in a table.
    pi->ulTableSect = kNoTableSector;
    // Called last, when kind and sector counts are in place.
    UpdatePiCapabilities(pi);
    return 0;
}

namespace {

// The end is exclusive. Ranges are gathered first and turned into records later, because
// AddFreeSpacePi adds to the very list being walked.
struct FreeRange {
    std::uint64_t start;
    std::uint64_t end;
    bool logical;
};

// One range, split where the usable part of the disk ends.
void AddSplit(std::vector<FreeRange>& out, const DI* di, std::uint64_t start, std::uint64_t end,
              bool logical) {
    if (end <= start)
        return;
    // A range from 9000 to 12000 with 10000 usable sectors becomes 9000 to 10000 and 10000 to
    // 12000. A limit of 0, or one at either edge, does not split.
    std::uint64_t usable = di->ulUsableSectors;
    if (usable > start && usable < end) {
        out.push_back({start, usable, logical});
        out.push_back({usable, end, logical});
    } else {
        out.push_back({start, end, logical});
    }
}

// True for a logical partition that holds data, not for links, free space or the container. Null
// gives false, so callers can pass the end of the list.
bool IsLogicalPartition(const PARTITION_INFO* pi) {
    return pi != nullptr && (pi->ulFlags & PI_LOGICAL) && pi->ucFsKind != FSK_LINK &&
           pi->ucFsKind != FSK_FREE && pi->ucFsKind != FSK_EXTENDED;
}

} // namespace

// Finds the gaps between records, trims them to cylinder borders and adds a free record for each.
// It relies on the list being in start order. Free records left from an earlier run would count as
// occupied neighbours, so RemoveFreeSpacePis has to come first on a rebuild.
std::uint32_t BuildFreeSpacePis(DI* di) {
    if (di == nullptr)
        return 4;
    // Found again by kind in the loop below; it stays null if the disk has no container or has bad
    // tables.
    di->pExtendedPi = nullptr;
    if (di->ulFlags & DI_BAD_TABLES)
        return 0;
    const std::uint64_t track = di->usSectorsPerTrack;
    const std::uint64_t cyl = di->SectorsPerCylinder();
    const std::uint64_t diskEnd = di->ulTotalSectors;
    std::vector<FreeRange> ranges;
    // Without a cylinder size nothing can be aligned, and the divisions below would fail; the step
    // counts as done with no ranges.
    if (cyl == 0) {
        di->ulFlags |= DI_FREE_SPACE_BUILT;
        return 0;
    }
    // The first track is left out, since sector 0 holds the master boot record.
    if (di->pFirstPi == nullptr) {
        AddSplit(ranges, di, track, diskEnd, false);
    } else {
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            // The room of a container runs to the next record outside it; its own logical
            // partitions must not cut it short.
            PARTITION_INFO* next = pi->ucFsKind == FSK_EXTENDED ? NextNonLogicalPi(pi) : pi->next;
            std::uint64_t limit = next ? next->StartSect : diskEnd;
            pi->ulMaxSects =
                static_cast<std::uint32_t>(limit > pi->StartSect ? limit - pi->StartSect : 0);
            if (pi->ucFsKind == FSK_EXTENDED)
                di->pExtendedPi = pi;
        }
        // With 16065-sector cylinders a first partition at 63 leaves no gap, while one at 32130
        // leaves 63 to 32130.
        if (di->pFirstPi->StartSect >= cyl)
            AddSplit(ranges, di, track, di->pFirstPi->StartSect, false);
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (pi->ulFlags & PI_LOGICAL)
                continue;
            PARTITION_INFO* next = NextNonLogicalPi(pi);
            std::uint64_t gapStart = pi->EndSect();
            std::uint64_t gapEnd = next ? next->StartSect : diskEnd;
            if (gapEnd <= gapStart || gapEnd - gapStart < cyl)
                continue;
            // The start is rounded up and the end down: with cylinders of 16065, a gap from 20000
            // to 60000 yields 32130 to 48195. A gap from 20000 to 37000 is longer than a cylinder
            // but holds no whole aligned one, so both ends meet at 32130 and it is dropped.
            std::uint64_t s = (gapStart + cyl - 1) / cyl * cyl;
            std::uint64_t e = gapEnd / cyl * cyl;
            if (e > s)
                AddSplit(ranges, di, s, e, false);
        }
        if (PARTITION_INFO* ext = di->pExtendedPi) {
            const std::uint64_t extEnd = std::min(ext->EndSect(), diskEnd);
            // Covers the container and the logical records directly behind it; the first record
            // without PI_LOGICAL ends the walk.
            for (PARTITION_INFO* pi = ext;
                 pi != nullptr && (pi == ext || (pi->ulFlags & PI_LOGICAL)); pi = pi->next) {
                PARTITION_INFO* next = pi->next;
                if (next != nullptr && !(next->ulFlags & PI_LOGICAL))
                    next = nullptr;
                std::uint64_t gapStart = pi->EndSect();
                if (pi == ext) {
                    // If a data partition follows, the container's own end is kept as gap start,
                    // which lies behind that partition and so gives no gap. Otherwise the search
                    // begins at the container's start.
                    if (!IsLogicalPartition(next))
                        gapStart = pi->StartSect;
                } else if (pi->ucFsKind == FSK_LINK && !IsLogicalPartition(next)) {
                    // A link with no partition behind it describes unused room, so the gap starts
                    // at the link itself. At the container's start one track is kept for the first
                    // chain record.
                    gapStart = pi->StartSect;
                    if (pi->StartSect == ext->StartSect)
                        gapStart += track;
                }
                std::uint64_t gapEnd =
                    next ? std::min<std::uint64_t>(next->StartSect, extEnd) : extEnd;
                // The added track makes up for the one a chain record takes: 16128 to 32130 is
                // 16002 sectors, and with 63 more it reaches a full cylinder of 16065 and is kept.
                if (gapEnd <= gapStart || gapEnd - gapStart + track < cyl)
                    continue;
                std::uint64_t base = gapStart / cyl * cyl;
                std::uint64_t s = gapStart;
                // A start within the first track of a cylinder moves to that cylinder's second
                // track, a later one to the next cylinder. With cylinders of 16065, 16128 stays as
                // it is and 20000 becomes 32130.
                if (gapStart != base)
                    s = gapStart - base <= track ? base + track : base + cyl;
                std::uint64_t e = gapEnd / cyl * cyl;
                if (e > s)
                    AddSplit(ranges, di, s, e, true);
            }
        }
    }
    std::uint64_t logicalFree = 0;
    for (const FreeRange& r : ranges) {
        std::uint32_t rc =
            AddFreeSpacePi(static_cast<std::uint32_t>(r.start),
                           static_cast<std::uint32_t>(r.end - r.start), di, r.logical);
        if (rc != 0)
            return rc;
        if (r.logical)
            logicalFree += r.end - r.start;
    }
    if (PARTITION_INFO* ext = di->pExtendedPi) {
        // The cap at the container's size keeps the subtraction for the used sectors from wrapping
        // below zero.
        std::uint32_t sum =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(logicalFree, ext->NumSects));
        ext->ulFreeSects = sum;
        ext->ulUsedSects = ext->NumSects - sum;
    }
    di->ulFlags |= DI_FREE_SPACE_BUILT;
    return 0;
}

// Undoes the list changes of BuildFreeSpacePis and clears its flag. The ulMaxSects values and the
// container's used and free counts stay as they were until the next build.
void RemoveFreeSpacePis(DI* di) {
    if (di == nullptr)
        return;
    // Points at the link that leads to the current record, so the head of the list is removed the
    // same way as one in the middle. After a removal it stays put, as it already leads to the next
    // record.
    PARTITION_INFO** at = &di->pFirstPi;
    while (*at != nullptr) {
        PARTITION_INFO* pi = *at;
        if (pi->ucFsKind == FSK_FREE) {
            *at = pi->next;
            pi->ulFlags |= PI_NOT_LINKED;
            FreePi(pi);
        } else {
            at = &pi->next;
        }
    }
    di->ulFlags &= ~DI_FREE_SPACE_BUILT;
}
