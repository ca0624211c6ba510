/*
 * Checks partition tables and writes partition lists and boot sectors to the partition log as
 * text. CheckTableEntry tests one raw table entry against the disk geometry, CheckPartitionList
 * tests how the partitions of a disk lie relative to each other, and LogPartitionInformation
 * prints them as a table. LogBootSector reads a sector through ReadBootSector and picks a dump by
 * file system kind. CheckTableEntry may set PI_DOS_TYPE in the partition record, and
 * CheckPartitionList later reads that flag to choose between error and note. Type names, sizes and
 * LILO addresses are returned in static buffers, so their text must be used before later calls
 * overwrite it.
 */
#include "engine/partitions/PartitionChecks.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/partitions/LiloMap.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/services/PartitionLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using ul = unsigned long;

// These readers build little-endian values byte by byte, so the source may be unaligned and the
// host's byte order does not matter.
std::uint32_t Get16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}
// The top byte is widened to unsigned before the shift, because shifting it as an int could run
// into the sign bit.
std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t Get64(const std::uint8_t* p) {
    return Get32(p) | (std::uint64_t{Get32(p + 4)} << 32);
}

// A table entry's three CHS bytes, unpacked. The sector counts from 1, cylinder and head from 0.
struct StoredChs {
    std::uint32_t cylinder, head, sector;
};
// The bytes are head, then sector with cylinder bits 8 and 9 on top, then the low cylinder bits.
// FE FF FF gives cylinder 1023, head 254, sector 63.
StoredChs Unpack(const std::uint8_t* b) {
    return {b[2] | ((b[1] & 0xC0u) << 2), b[0], b[1] & 0x3Fu};
}

// The three type bytes that mark an extended partition or a link to the next table in the chain.
bool IsLinkType(std::uint8_t t) {
    return t == 0x05 || t == 0x0F || t == 0x85;
}

// Names a partition by its type byte alone and returns null for a byte it does not know, which
// lets PartitionTypeName print the number instead. flags2 matters only for type 0x12.
const char* TypeNameByByte(std::uint8_t type, std::uint32_t flags2) {
    switch (type) {
    case 0x01:
        return "FAT12";
    case 0x02:
        return "XENIX";
    case 0x03:
        return "XENIX2";
    case 0x04:
        return "FAT16";
    case 0x05:
        return "Extended";
    case 0x06:
        return "FAT16B";
    case 0x07:
        // NTFS and HPFS volumes also use type 7, but PartitionTypeName has named them by file
        // system kind before it asks this table.
        return "QNX, UN*X";
    case 0x08:
        return "AIX, SplitDrive";
    case 0x09:
        return "AIX or Coherent";
    case 0x0A:
        return "Boot Manager";
    case 0x0B:
        return "FAT32";
    case 0x0C:
        return "FAT32X";
    case 0x0E:
        return "FAT16X";
    case 0x0F:
        return "ExtendedX";
    case 0x10:
        return "OPUS";
    case 0x11:
        return "Hidden FAT12";
    case 0x12:
        return (flags2 & PI2_COMPAQ_UTILITY) ? "Compaq"
               : (flags2 & PI2_HP_UTILITY)   ? "HP"
                                             : "Utility";
    case 0x14:
        return "Hidden FAT16";
    case 0x16:
        return "Hid.FAT16B";
    case 0x17:
        return "Hidden IFS";
    case 0x18:
        return "AST Swap";
    case 0x1B:
        return "Hidden FAT32";
    case 0x1C:
        return "Hid.FAT32X";
    case 0x1E:
        return "Hid.FAT16X";
    case 0x24:
        return "NEC DOS";
    case 0x2C:
        return "GoBack";
    case 0x3C:
        return "JtRP";
    case 0x3D:
        return "Hid.NetWare";
    case 0x40:
        return "VENIX 80286";
    case 0x50:
    case 0x51:
    case 0x54:
        return "Disk Manager";
    case 0x52:
        return "CP/M, Sys V";
    case 0x55:
        return "EZ-Drive";
    case 0x56:
        return "VFeature";
    case 0x5C:
        return "Priam EDISK";
    case 0x61:
        return "SpeedStor";
    case 0x63:
        return "Hurd or UN*X";
    case 0x64:
        return "NetWare 286";
    case 0x65:
        return "NetWare";
    case 0x69:
        return "NetWare NSS";
    case 0x70:
        return "DiskSecure";
    case 0x75:
        return "PC/IX";
    case 0x80:
        return "Old MINIX";
    case 0x81:
        return "MINIX/Linux";
    case 0x82:
        return "Linux Swap";
    case 0x83:
        return "Linux Ext2";
    case 0x85:
        return "Linux Extended";
    case 0x86:
    case 0x87:
    case 0xC6:
    case 0xC7:
        return "NT FT Set";
    case 0x93:
        return "Amoeba";
    case 0x94:
        return "Amoeba BBT";
    case 0xA0:
        return "SaveToDisk";
    case 0xA5:
        return "FreeBSD/386";
    case 0xA7:
        return "NextStep";
    case 0xB7:
        return "BSDI Swap2";
    case 0xB8:
        return "BSDI Swap";
    case 0xC0:
        return "CTOS";
    case 0xC1:
        return "DR-DOS FAT12";
    case 0xC4:
        return "DR-DOS FAT16";
    case 0xDB:
        return "CP/M, Concurrent DOS, CTOS";
    case 0xDE:
        return "Dell";
    case 0xE1:
        return "SpeedStor FAT12";
    case 0xE3:
        return "SpeedStor";
    case 0xE4:
        return "SpeedStor FAT16";
    case 0xF1:
        return "SpeedStor";
    case 0xF2:
        return "DOS 3.3+";
    case 0xF4:
        return "SpeedStor";
    case 0xFE:
        return "LANstep";
    case 0xFF:
        return "Xenix BBT";
    default:
        return nullptr;
    }
}

// One buffer for all callers: the next PartitionTypeName call overwrites the text, and two threads
// must not call it at the same time.
char g_typeName[64];
char g_sizeText[32];

} // namespace

// The detected file system kind goes before the type byte, so an NTFS volume is called NTFS even
// under an odd type. The result is never null; it is empty for a null pi, or for an unknown type
// when withNumber is false.
const char* PartitionTypeName(PARTITION_INFO* pi, bool withNumber) {
    g_typeName[0] = 0;
    if (pi == nullptr)
        return g_typeName;
    const std::uint8_t t = pi->ucType;
    const char* name = nullptr;
    switch (pi->ucFsKind) {
    case FSK_FREE:
        name = "Unallocated";
        break;
    case FSK_NTFS:
        name = (t == 0x14 || t == 0x16 || t == 0x17)                ? "Hidden NTFS"
               : (t == 0x86 || t == 0x87 || t == 0xC6 || t == 0xC7) ? "NT Stripe/Vol Set"
                                                                    : "NTFS";
        break;
    case FSK_LINK:
        name = "EPBR";
        break;
    case FSK_HPFS:
        // Bit 0x10 is what turns type 0x07 into its hidden form 0x17.
        name = (t & 0x10) ? "Hidden HPFS" : "HPFS";
        break;
    case FSK_EXT2:
        name = "Linux Ext2";
        break;
    case FSK_LINUX_SWAP:
        name = "Linux Swap";
        break;
    // Only the vendor utility partitions get their name here. Other FAT volumes leave name null
    // and fall through to the type table, so type 0x06 becomes "FAT16B".
    case FSK_FAT:
        if (t == 0x12 && (pi->ulFlags2 & PI2_COMPAQ_UTILITY))
            name = "Compaq";
        else if (t == 0x12 && (pi->ulFlags2 & PI2_HP_UTILITY))
            name = "HP";
        else if (t == 0xDE)
            name = "Dell";
        break;
    default:
        break;
    }
    if (name == nullptr)
        name = TypeNameByByte(t, pi->ulFlags2);
    // A type without a name, such as 0x99, becomes "Type 99" if the caller asked for numbers.
    if (name != nullptr)
        std::snprintf(g_typeName, sizeof g_typeName, "%s", name);
    else if (withNumber)
        std::snprintf(g_typeName, sizeof g_typeName, "Type %02X", t);
    return g_typeName;
}

// Formats 512-byte sectors as megabytes with one rounded decimal: 3000 sectors are 1 MB and 46
// hundredths, shown as "1.5". The text sits in a static buffer until the next call.
const char* SizeMbText(std::uint32_t sectors) {
    std::uint32_t mb = sectors / 2048;
    const std::uint32_t hundredths = ((sectors % 2048) * 100) / 2048;
    std::uint32_t tenths = (hundredths + 5) / 10;
    // Rounding can reach a full megabyte. 4000 sectors give 1 MB and 95 hundredths, which round to
    // 10 tenths, so the result is "2.0" and not "1.10".
    if (tenths >= 10) {
        ++mb;
        tenths -= 10;
    }
    std::snprintf(g_sizeText, sizeof g_sizeText, "%lu.%d", static_cast<ul>(mb),
                  static_cast<int>(tenths));
    return g_sizeText;
}

// Tells whether a stored CHS value is a filler for a place CHS cannot express, so that callers use
// the real position instead. sector is the absolute sector the value should describe. The tests
// run from the stored cylinder, through the partition type, to the position on the disk.
bool IsChsPlaceholder(const std::uint8_t* stored, const DI* di, std::uint8_t type,
                      std::uint32_t sector) {
    const StoredChs s = Unpack(stored);
    if (s.cylinder == 1023)
        return true;
    // The NetWare types count cylinder 1022 as a filler too.
    if (s.cylinder == 1022 && (type == 0x3D || type == 0x65 || type == 0x69))
        return true;
    // For these types the CHS fields are never relied on, even when they look valid.
    switch (type) {
    case 0x0C:
    case 0x0E:
    case 0x0F:
    case 0x1C:
    case 0x1E:
    case 0x85:
        return true;
    default:
        break;
    }
    // The tests below need the disk's geometry and CHS limit.
    if (di == nullptr)
        return false;
    CHS c{};
    LbaToChs(sector, di, &c);
    // Some entries keep only the low ten bits of the cylinder. Cylinder 1500 is then stored as
    // 476, and it counts as a placeholder if head and sector match as well.
    if (c.cylinder >= 1024 && (c.cylinder & 0x3FF) == s.cylinder && c.head == s.head &&
        c.sector == s.sector)
        return true;
    const PARTITION_INFO* ext = di->pExtendedPi;
    if (ext != nullptr && sector >= ext->StartSect && sector < ext->EndSect() &&
        sector >= di->ulChsLimitSectors && s.cylinder == 1022)
        return true;
    // Past the disk's CHS limit any stored value is taken as a placeholder.
    return sector >= di->ulChsLimitSectors;
}

// Logs one 16-byte table entry and everything odd about it. Returns 0, 4 for a null argument, or
// the code of the last error found. The caller must have filled in pi's slot, flags and table
// sector. The entry's start must already be absolute, because it is converted to CHS and compared
// with the table's sector as it stands.
std::uint32_t CheckTableEntry(DI* di, const std::uint8_t* entry, PARTITION_INFO* pi) {
    if (di == nullptr || entry == nullptr || pi == nullptr)
        return 4;
    const std::uint8_t boot = entry[0];
    const std::uint8_t type = entry[4];
    const std::uint32_t start = Get32(entry + 8);
    const std::uint32_t count = Get32(entry + 12);
    // An empty entry uses its start as its last sector; subtracting 1 would name the sector before
    // it.
    const std::uint32_t lastSector = count ? start + count - 1 : start;
    // The flag stays in the record after this call, and a flag set earlier also makes the checks
    // strict.
    if (IsDosCompatibleType(type))
        pi->ulFlags |= PI_DOS_TYPE;
    const bool strict = (pi->ulFlags & PI_DOS_TYPE) != 0;
    // An extended link in a table other than the one in sector 0. For these, a wrong end or sector
    // count is logged as a warning and gives no code.
    const bool lenient =
        IsLinkType(type) && pi->ulTableSect != 0 && pi->ulTableSect != kNoTableSector;

    StoredChs b = Unpack(entry + 1);
    StoredChs e = Unpack(entry + 5);
    // Decided before anything is logged, since the answer also selects the bracketed output
    // format.
    const bool beginPh = IsChsPlaceholder(entry + 1, di, type, start);
    const bool endPh = IsChsPlaceholder(entry + 5, di, type, lastSector);
    CHS ab{}, ae{};
    LbaToChs(start, di, &ab);
    LbaToChs(lastSector, di, &ae);

    if (pi->ucSlot != kNoSlot)
        PartLog(2, "%10lu %d", static_cast<ul>(pi->ulTableSect), pi->ucSlot);
    else
        PartLog(2, "      None -");
    if (beginPh)
        PartLog(2, " %02X   [%4lu %4u %4u] %02X", boot, static_cast<ul>(b.cylinder), b.head,
                b.sector, type);
    else
        PartLog(2, " %02X    %4lu %4u %4u  %02X", boot, static_cast<ul>(b.cylinder), b.head,
                b.sector, type);
    // A placeholder end gets a second line with the real begin and end, so the log shows both what
    // is stored and what it should describe.
    if (endPh) {
        PartLog(2, " [%4lu %4u %4u] %10lu %10lu", static_cast<ul>(e.cylinder), e.head, e.sector,
                static_cast<ul>(start), static_cast<ul>(count));
        PartLog(2, " [Large Drive Placeholders]\r\n");
        PartLog(2, "                %7lu %4u %4u", static_cast<ul>(ab.cylinder), ab.head,
                ab.sector);
        PartLog(2, "   %7lu %4u %4u                         Actual Values",
                static_cast<ul>(ae.cylinder), ae.head, ae.sector);
    } else {
        PartLog(2, "  %4lu %4u %4u  %10lu %10lu", static_cast<ul>(e.cylinder), e.head, e.sector,
                static_cast<ul>(start), static_cast<ul>(count));
    }
    if (boot != 0x00 && boot != 0x80)
        PartLog(2,
                "Warning: Partition boot flag expected to be 0x00 or 0x80,\r\n  not 0x%02X. This "
                "should not be a problem.\n",
                boot);
    PartLog(2, "\r\n");

    // From here on b and e hold real positions. Testing a filler cylinder such as 1023 against the
    // disk would report errors for valid large-disk entries.
    if (beginPh)
        b = {ab.cylinder, ab.head, ab.sector};
    if (endPh)
        e = {ae.cylinder, ae.head, ae.sector};
    const std::uint32_t C = di->ulBiosCylinders;
    const std::uint32_t H = di->usBiosHeads;
    const std::uint32_t S = di->usBiosSectorsPerTrack;
    std::uint32_t result = 0;
    // Each finding replaces the code before it: a bad head (105) followed by an inconsistent start
    // (116) returns 116. The log still holds both.
    auto mark = [&](std::uint32_t code) { result = code; };
    if (b.cylinder >= C) {
        PartLog(2,
                "Error #%u: Partition begins after end of disk.\r\n  ucBeginCylinder (%lu) must be "
                "less than %lu.\r\n",
                107u, static_cast<ul>(b.cylinder), static_cast<ul>(C));
        mark(107);
    }
    // Head 0 is a cylinder start, and head 1 is one track after it, as behind a partition table.
    // Other heads are an error for DOS types and a note for the rest.
    if (b.head > 1) {
        if (strict) {
            PartLog(2, "Error #%u", 105u);
            mark(105);
        } else {
            PartLog(2, "Info");
        }
        PartLog(2,
                ": Partition didn't begin on head boundary.\r\nucBeginHead expected to be 0 or 1, "
                "not %u.\r\n",
                b.head);
    }
    if (b.sector != 1) {
        if (strict) {
            PartLog(2, "Error #%u", 106u);
            mark(106);
        } else {
            PartLog(2, "Info");
        }
        PartLog(2,
                ": Partition didn't begin on head boundary.\r\n  ucBeginSector expected to be 1, "
                "not %u.\r\n",
                b.sector);
    }
    // Cylinders count from 0, so the last valid one is C - 1.
    if (e.cylinder >= C) {
        PartLog(2, lenient ? "Warning" : "Error");
        PartLog(2,
                " #%u: Partition ends after end of disk.\r\n  ucEndCylinder (%lu) must be less "
                "than %lu.\r\n",
                109u, static_cast<ul>(e.cylinder), static_cast<ul>(C));
        if (!lenient)
            mark(109);
    }
    // With 255 heads the last head is 254. The test for zero keeps H - 1 from wrapping when no
    // geometry is known.
    if (H != 0 && e.head != H - 1) {
        if (strict) {
            PartLog(2, "Error #%u", 108u);
            mark(108);
        } else {
            PartLog(2, "Info");
        }
        PartLog(2,
                ": Partition didn't end on cylinder boundary.\r\n  ucEndHead expected to be %u, "
                "not %u.\r\n",
                H - 1, e.head);
    }
    // Shares code 108 with the head check, as both mean an end off the cylinder boundary.
    if (e.sector != S) {
        if (strict) {
            PartLog(2, "Error #%u", 108u);
            mark(108);
        } else {
            PartLog(2, "Info");
        }
        PartLog(2,
                ": Partition didn't end on cylinder boundary.\r\n  ucEndSector expected to be %u, "
                "not %u.\r\n",
                S, e.sector);
    }
    // chsBegin is the first sector, counted from 0, while chsEnd is one past the last, so their
    // difference is the length. At 255 by 63, 0/1/1 gives 63 and 1/254/63 gives 32130, so count
    // must be 32067.
    const std::uint64_t chsBegin = (std::uint64_t{b.cylinder} * H + b.head) * S + b.sector - 1;
    const std::uint64_t chsEnd = (std::uint64_t{e.cylinder} * H + e.head) * S + e.sector;
    // A stored begin of all zeros wraps to a huge number here and so fails the comparison.
    if (start != chsBegin) {
        PartLog(2,
                "Error #%u: Starting sector of partition is inconsistent.\r\n  ulStartSect = "
                "%lu\r\n  Begin C,H,S = %lu\r\n",
                116u, static_cast<ul>(start), static_cast<ul>(chsBegin));
        mark(116);
    }
    // Each link of an extended chain should lie behind the table that names it. Entries of the
    // table in sector 0 cannot trigger this.
    if (pi->ulTableSect != kNoTableSector && start < pi->ulTableSect) {
        PartLog(2, "Error #%u: Logical Drive chain extends toward start of drive.\r\n", 120u);
        PartLog(2, "  This is incompatible with DOS FDISK.\r\n  Linux fdisk is one source of this "
                   "problem.\r\n");
        mark(120);
    }
    if (count == 0) {
        if (strict) {
            PartLog(2, "Error #%u: This partition unexpectedly contains no sectors.\r\n", 104u);
            mark(104);
        } else {
            PartLog(2, "Info: This partition unexpectedly contains no sectors.\r\n");
        }
    }
    // The order of the ends is tested first, because the unsigned difference would wrap if the end
    // came before the begin.
    if (chsEnd < chsBegin || count != chsEnd - chsBegin) {
        PartLog(2, lenient ? "Warning" : "Error");
        PartLog(2,
                " #%u: Number of sectors in partition is inconsistent.\r\n  ucSectors   = %lu\n  "
                "end - begin = %lu\n",
                110u, static_cast<ul>(count), static_cast<ul>(chsEnd - chsBegin));
        if (!lenient)
            mark(110);
    }
    return result;
}

// Walks the disk's list once, carrying along the last primary, the extended partition and the last
// EPBR, and compares each record with those. The list must therefore run in disk order, with the
// extended partition and each EPBR ahead of their logical drives. reportOnly changes the return
// value to 0 and nothing else.
std::uint32_t CheckPartitionList(DI* di, bool reportOnly) {
    if (di == nullptr)
        return 4;
    const std::uint64_t cylinder = di->SectorsPerCylinder();
    const std::uint32_t track = di->usSectorsPerTrack;
    std::uint32_t result = 0;
    int prevSlot = -1;
    bool notInOrder = false;
    bool anyPrimary = false;
    std::uint64_t prevPrimaryEnd = 0;
    unsigned actives = 0;
    std::uint64_t extStart = 0, extEnd = 0;
    bool haveExt = false;
    std::uint64_t linkStart = 0, linkEnd = 0;
    bool haveLink = false;
    char prefix[64] = "";
    // Keeps the first code found, so later overlaps do not hide it. The cylinder boundary checks
    // below do not go through this and set 108 directly.
    auto keep = [&](std::uint32_t code) {
        if (result == 0)
            result = code;
    };
    for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next) {
        // Built before free space is skipped, so the note about table order after the loop carries
        // the prefix of the last record in the list.
        std::snprintf(prefix, sizeof prefix, "\nDisk[%u], Part[%lu]:", di->usDiskNumber,
                      static_cast<ul>(p->StartSect));
        if (p->ucFsKind == FSK_FREE)
            continue;
        const std::uint64_t start = p->StartSect;
        const std::uint64_t end = p->EndSect();
        // An EPBR record stands for the volume around one logical drive. Starting before the
        // extended partition is an error; overlapping the previous EPBR or running past the
        // extended end only logs a warning.
        if (p->ucFsKind == FSK_LINK) {
            if (haveLink && start < linkEnd)
                PartLog(2,
                        "%s Warning #%u: EPBR partition starting at %lu overlaps previous EPBR "
                        "partition.\r\n",
                        prefix, 113u, static_cast<ul>(start));
            if (haveExt && start < extStart) {
                PartLog(2,
                        "%s Error #%u: EPBR partition starting at %lu overlaps extended "
                        "partition.\r\n",
                        prefix, 113u, static_cast<ul>(start));
                keep(113);
            } else if (haveExt && end > extEnd) {
                PartLog(2,
                        "%s Warning #%u: EPBR partition starting at %lu overlaps extended "
                        "partition.\r\n",
                        prefix, 113u, static_cast<ul>(start));
            }
            // Looks past free space for the logical drive that belongs to this EPBR. The EPBR at
            // the very start of the extended partition may be without one, since it has to exist
            // as the head of the chain.
            PARTITION_INFO* n = p->next;
            while (n != nullptr && n->ucFsKind == FSK_FREE)
                n = n->next;
            const bool followed =
                n != nullptr && (n->ulFlags & PI_LOGICAL) && n->ucFsKind != FSK_LINK;
            if (!followed && !(haveExt && start == extStart))
                PartLog(2,
                        "%s Warning: EPBR partition starting at %lu is without logical "
                        "partition.\r\n",
                        prefix, static_cast<ul>(start));
            // Becomes the enclosing volume for the logical drive that follows.
            linkStart = start;
            linkEnd = end;
            haveLink = true;
            continue;
        }
        if (!(p->ulFlags & PI_LOGICAL)) {
            // Slots 0, 2, 1 in disk order set the note about table order. Records without a slot
            // are left out of the comparison.
            if (p->ucSlot != kNoSlot) {
                if (p->ucSlot < prevSlot)
                    notInOrder = true;
                prevSlot = p->ucSlot;
            }
            if (anyPrimary && start < prevPrimaryEnd) {
                PartLog(2,
                        "%s Error #%u: Primary partition starting at %lu overlaps previous "
                        "partition.\r\n",
                        prefix, 113u, static_cast<ul>(start));
                keep(113);
            }
            anyPrimary = true;
            prevPrimaryEnd = end;
            // Remembered for the EPBRs and logical drives after it. An active extended partition
            // is logged only on the first BIOS disk, and it does not count towards the active
            // partitions below.
            if (p->ucFsKind == FSK_EXTENDED) {
                extStart = start;
                extEnd = end;
                haveExt = true;
                if ((di->ulFlags & DI_FIRST_BIOS_DISK) && (p->ulFlags & PI_ACTIVE))
                    PartLog(2,
                            "%s Error: Extended partition is marked active, which is illegal.\r\n",
                            prefix);
            } else if (p->ulFlags & PI_ACTIVE) {
                // The first active partition is normal; the second and each later one logs the
                // warning.
                if (++actives >= 2)
                    PartLog(2, "%s Warning: More than one partition is marked active.\r\n", prefix);
            }
            // end is one past the last sector, so a partition that fills whole cylinders leaves no
            // remainder: with 16065 sectors per cylinder, an end of 32130 passes.
            if (cylinder != 0 && end % cylinder != 0)
                result = 108;
            continue;
        }
        // Lying outside the extended partition is an error. Inside it but outside its own EPBR
        // volume is a warning, and that is tested only when the first check passes.
        if (!haveExt || start < extStart || end > extEnd) {
            PartLog(2, "%s Error #%u: Logic starting at %lu overlaps extended partition.\r\n",
                    prefix, 113u, static_cast<ul>(start));
            keep(113);
        } else if (haveLink && (start < linkStart || end > linkEnd)) {
            PartLog(2,
                    "%s Warning #%u: Logical starting at %lu overlaps enclosing extended "
                    "volume.\r\n",
                    prefix, 113u, static_cast<ul>(start));
        }
        // A logical drive is expected one track behind its EPBR: with 63 sectors per track, an
        // EPBR at 16065 puts it at 16128. Only partitions flagged as DOS types turn a different
        // distance into error 114.
        if (!haveLink || start != linkStart + track) {
            if (p->ulFlags & PI_DOS_TYPE) {
                PartLog(2, "%s Error #%u", prefix, 114u);
                keep(114);
            } else {
                PartLog(2, "%s Info", prefix);
            }
            PartLog(2, ": Logical starting at %lu is not one head away from EPBR.\r\n",
                    static_cast<ul>(start));
        }
        if (cylinder != 0 && end % cylinder != 0)
            result = 108;
    }
    if (notInOrder)
        PartLog(2, "%s Info: MBR Partition Table not in sequential order.\r\n", prefix);
    // Runs whatever was found, also when only a report was asked for.
    UpdateDiCapabilities(di);
    return reportOnly ? 0 : result;
}

// Prints one row per record in list order, free space and EPBRs included. The column widths in the
// calls below must match the header lines.
std::uint32_t LogPartitionInformation(DI* di) {
    if (di == nullptr)
        return 4;
    PartLog(2, "\r\n");
    PartLog(
        2,
        "==================================================================================\r\n");
    PartLog(2, "Disk %d:  %s Megabytes\r\n", di->usDiskNumber,
            SizeMbText(static_cast<std::uint32_t>(std::uint64_t{di->ulCylinders} *
                                                  di->SectorsPerCylinder())));
    PartLog(
        2,
        "============================= Partition Information ==============================\r\n");
    PartLog(2,
            "Volume        Partition                         Partition        Start     Total\r\n");
    PartLog(
        2,
        "Letter:Label  Type            Status   Size MB  Sector     #     Sector    Sectors\r\n");
    PartLog(
        2,
        "------------- --------------- -------- -------- ---------- - ---------- ----------\r\n");
    for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next) {
        // A colon marks a letter that came from Windows, a question mark any other letter. Without
        // a letter two blanks keep the columns aligned.
        if (p->DriveLetter >= 'A' && p->DriveLetter <= 'Z')
            PartLog(2, "%c%c", p->DriveLetter, (p->ulFlags & PI_LETTER_FROM_WINDOWS) ? ':' : '?');
        else
            PartLog(2, "  ");
        // The precision cuts the label at 11 characters, so a long one cannot shift the row.
        if (p->szLabel[0])
            PartLog(2, "%-11.11s", p->szLabel);
        else
            PartLog(2, "           ");
        std::string status = (p->ulFlags & PI_LOGICAL) ? "Log" : "Pri";
        if (p->ulFlags & PI_ACTIVE)
            status += ",Boot";
        PartLog(2, " %-15s %-8s", PartitionTypeName(p, true), status.c_str());
        // A separate call and a separate buffer from the type name above, so neither text
        // overwrites the other.
        PartLog(2, " %8s", SizeMbText(p->NumSects));
        if (p->ucSlot != kNoSlot)
            PartLog(2, " %10lu %d", static_cast<ul>(p->ulTableSect), p->ucSlot);
        else
            PartLog(2, "       None -");
        PartLog(2, " %10lu %10lu\r\n", static_cast<ul>(p->StartSect), static_cast<ul>(p->NumSects));
    }
    PartLog(2, "\r\n");
    return 0;
}

// Rotates through four static buffers, so up to four results can be used in one log call; DumpLilo
// passes three at once. A fifth call overwrites the first text. A null address gives an empty
// string.
const char* FormatLiloAddress(const std::uint8_t* a) {
    static char buffers[4][32];
    static unsigned next = 0;
    char* out = buffers[next++ % 4];
    if (a == nullptr) {
        out[0] = 0;
        return out;
    }
    // Layout: sector, cylinder, device, head, count.
    const std::uint8_t device = a[2];
    // The linear flag is removed from the printed device: bytes 34 12 C0 05 01 become
    // "0x80/0x00051234/#1".
    if (device & 0x40) {
        const std::uint32_t linear = a[0] | (a[1] << 8) | (std::uint32_t{a[3]} << 16);
        std::snprintf(out, 32, "0x%02X/0x%08lX/#%u", device & ~0x40u, static_cast<ul>(linear),
                      a[4]);
    } else {
        std::snprintf(out, 32, "0x%02X/(%u,%u,%u)/#%u)", device, a[1] | ((a[0] & 0xC0u) << 2), a[3],
                      a[0] & 0x3Fu, a[4]);
    }
    return out;
}

namespace {

// The kinds for which LogBootSector has a dump. ReadBootSector refuses any other kind with 101.
bool DumpedKind(std::uint8_t kind) {
    return kind == FSK_FAT || kind == FSK_FAT32 || kind == FSK_NTFS || kind == FSK_HPFS ||
           kind == FSK_EXT2;
}

// Supplies the partition when a caller passes null: the first active one on the disk flagged as
// the first BIOS disk. Logs which of the two was not found and returns null, which the callers
// turn into 101.
PARTITION_INFO* ActiveOfFirstDisk() {
    DI* di = jtDiListHead();
    while (di != nullptr && !(di->ulFlags & DI_FIRST_BIOS_DISK))
        di = di->next;
    if (di == nullptr) {
        PartLog(2, "\nReadBootSect error locating Drive 80h.");
        return nullptr;
    }
    for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next)
        if (p->ulFlags & PI_ACTIVE)
            return p;
    PartLog(2, "\nReadBootSect error locating the active partition.");
    return nullptr;
}

// Declared separately to carry the attribute that lets the compiler check the arguments against
// the format.
void Field(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes one "label value" line with the label padded to 28 columns. A value longer than 159
// characters is cut.
void Field(const char* label, const char* format, ...) {
    char value[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(value, sizeof value, format, args);
    va_end(args);
    PartLog(2, "%-28s%s\r\n", label, value);
}

// Unprintable bytes are left out and not replaced, so the text may be shorter than n. high also
// admits bytes above 0x7F, which volume names use for national characters.
std::string Printable(const std::uint8_t* p, unsigned n, bool high) {
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        if ((p[i] >= 0x20 && p[i] < 0x7F) || (high && p[i] > 0x7F))
            s += static_cast<char>(p[i]);
    return s;
}

// Items 1 to 6 lie at the same offsets in FAT, FAT32 and NTFS boot sectors, so the three dumps
// share them.
void DumpCommon(const std::uint8_t* b) {
    Field("1. Jump:", "%02X %02X %02X", b[0], b[1], b[2]);
    Field("2. OEM name:", "%s", Printable(b + 3, 8, false).c_str());
    Field("3. Bytes per sector:", "%u", Get16(b + 11));
    Field("4. Sectors per cluster:", "%u", b[13]);
    Field("5. Reserved sectors:", "%u", Get16(b + 14));
    Field("6. Number of FATs:", "%u", b[16]);
}

// Prints six items numbered from first. The callers pass 9 and go on with 15 themselves, so an
// item added here means renumbering all of them.
void DumpGeometry(const std::uint8_t* b, unsigned first) {
    char label[40];
    std::snprintf(label, sizeof label, "%u. Media descriptor:", first);
    Field(label, "0x%02X", b[21]);
    std::snprintf(label, sizeof label, "%u. Sectors per FAT:", first + 1);
    Field(label, "%u", Get16(b + 22));
    std::snprintf(label, sizeof label, "%u. Sectors per track:", first + 2);
    Field(label, "%u (0x%04X)", Get16(b + 24), Get16(b + 24));
    std::snprintf(label, sizeof label, "%u. Heads:", first + 3);
    Field(label, "%u (0x%04X)", Get16(b + 26), Get16(b + 26));
    std::snprintf(label, sizeof label, "%u. Hidden sectors:", first + 4);
    Field(label, "%lu (0x%08lX)", static_cast<ul>(Get32(b + 28)), static_cast<ul>(Get32(b + 28)));
    std::snprintf(label, sizeof label, "%u. Big total sectors:", first + 5);
    Field(label, "%lu (0x%08lX)", static_cast<ul>(Get32(b + 32)), static_cast<ul>(Get32(b + 32)));
}

// Also used for HPFS, whose boot sector has the same fields up to the signature byte that tells
// the two apart.
void DumpFat(const std::uint8_t* b) {
    DumpCommon(b);
    Field("7. Root entries:", "%u", Get16(b + 17));
    // A 16-bit field; volumes too large for it hold 0 here and their size in item 14.
    Field("8. Total sectors:", "%u (0x%04X)", Get16(b + 19), Get16(b + 19));
    DumpGeometry(b, 9);
    Field("15. Drive id:", "0x%02X", b[36]);
    std::string dirty;
    if (b[37] & 1)
        dirty += "  BS_FAT_DIRTY";
    if (b[37] & 2)
        dirty += "  BS_SURCACE_SCAN";
    Field("16. Dirty flag:", "0x%02X%s", b[37], dirty.c_str());
    Field("17. Ext. boot signature:", "0x%02X%s", b[38],
          b[38] == 0x29   ? "  BS_FAT"
          : b[38] == 0x28 ? "  BS_HPFS"
                          : "");
    Field("18. Serial number:", "0x%08lX", static_cast<ul>(Get32(b + 39)));
    Field("19. Volume name:", "%s", Printable(b + 43, 11, true).c_str());
    Field("20. File system type:", "%s", Printable(b + 54, 8, false).c_str());
    Field("21. Boot signature:", "0x%04X", Get16(b + 510));
}

// Bytes 17 to 20 hold root entries and total sectors on older FAT volumes; FAT32 does not use
// them, so they appear as reserved. From byte 36 on the layout differs from DumpFat.
void DumpFat32(const std::uint8_t* b) {
    DumpCommon(b);
    Field("7. Reserved:", "0x%04X", Get16(b + 17));
    Field("8. Reserved:", "0x%04X", Get16(b + 19));
    DumpGeometry(b, 9);
    Field("15. Big sectors per FAT:", "%lu", static_cast<ul>(Get32(b + 36)));
    const std::uint32_t flags = Get16(b + 40);
    std::string names;
    // The tags only show which bit groups are nonzero: 0x0081 prints both ACTIVE_FAT and NOMIRROR.
    // Active FAT number 0 gets no tag.
    if (flags & 0x0F)
        names += "  ACTIVE_FAT";
    if (flags & 0x70)
        names += "  RESERVED";
    if (flags & 0x80)
        names += "  NOMIRROR";
    Field("16. Extended flags:", "0x%04X%s", flags, names.c_str());
    Field("17. FS version:", "0x%04X", Get16(b + 42));
    Field("18. First cluster of root:", "%lu (0x%08lX)", static_cast<ul>(Get32(b + 44)),
          static_cast<ul>(Get32(b + 44)));
    Field("19. FS info sector:", "%u", Get16(b + 48));
    Field("20. Backup boot sector:", "%u", Get16(b + 50));
    std::string reserved;
    for (int i = 0; i < 12; ++i) {
        char h[4];
        // A blank, two digits and the terminator fill the four bytes exactly; the first byte goes
        // without the blank.
        std::snprintf(h, sizeof h, i ? " %02X" : "%02X", b[52 + i]);
        reserved += h;
    }
    Field("21. Reserved:", "%s", reserved.c_str());
    Field("22. Drive id:", "0x%02X", b[64]);
    Field("23. Reserved for NT:", "0x%02X", b[65]);
    Field("24. Ext. boot signature:", "0x%02X", b[66]);
    Field("25. Serial number:", "0x%08lX", static_cast<ul>(Get32(b + 67)));
    Field("26. Volume name:", "%s", Printable(b + 71, 11, true).c_str());
    Field("27. File system type:", "%s", Printable(b + 82, 8, false).c_str());
    Field("28. Boot signature:", "0x%04X", Get16(b + 510));
}

// Shares items 1 to 14 with the FAT dumps, then reads the 64-bit NTFS fields that start at byte
// 40.
void DumpNtfs(const std::uint8_t* b) {
    DumpCommon(b);
    Field("7. Root entries:", "%u", Get16(b + 17));
    Field("8. Total sectors:", "%u (0x%04X)", Get16(b + 19), Get16(b + 19));
    DumpGeometry(b, 9);
    PartLog(2, "15. Unused:                 0x%02X %02X %02X %02X\r\n", b[36], b[37], b[38], b[39]);
    auto big = [&](const char* label, unsigned at) {
        const unsigned long long v = Get64(b + at);
        Field(label, "%llu (0x%016llX)", v, v);
    };
    big("16. Total NTFS sectors:", 40);
    big("17. MFT start cluster:", 48);
    big("18. MFT mirror cluster:", 56);
    Field("19. Clusters per FRS:", "%lu", static_cast<ul>(Get32(b + 64)));
    Field("20. Clusters per index:", "%lu", static_cast<ul>(Get32(b + 68)));
    Field("21. Serial number:", "0x%016llX", static_cast<unsigned long long>(Get64(b + 72)));
    Field("22. Checksum:", "0x%08lX", static_cast<ul>(Get32(b + 80)));
    Field("23. Boot signature:", "0x%04X", Get16(b + 510));
}

// A LILO first stage in the boot sector of a Linux partition, in either layout.
void DumpLilo(const std::uint8_t* b) {
    // ReadLiloBoot clears the record before filling it, so no start value is needed.
    LILO_BOOT boot;
    const LiloLayout layout = ReadLiloBoot(b, &boot);
    if (layout == LiloLayout::None)
        return;
    // The short layout has just two jump bytes; the other four in the record are zero and would be
    // misleading in the log.
    const unsigned jump = layout == LiloLayout::Long ? 6 : 2;
    std::string bytes;
    for (unsigned i = 0; i < jump; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", boot.jump[i]);
        bytes += hex;
    }
    auto u16 = [](const std::uint8_t* p) { return static_cast<unsigned>(p[0] | p[1] << 8); };
    Field("1. Jump:", "%s", bytes.c_str());
    Field("2. Signature:", "%.4s", boot.signature);
    Field("3. Stage:", "%u", u16(boot.stage));
    Field("4. Version:", "0x%04X", u16(boot.version));
    Field("5. Timeout:", "%u", u16(boot.timeout));
    Field("6. Delay:", "%u", u16(boot.delay));
    Field("7. Port:", "%u", boot.port);
    Field("8. Serial parameters:", "0x%02X", boot.serial);
    Field("9. Time stamp:", "0x%08lX",
          static_cast<ul>(boot.timeStamp[0] | boot.timeStamp[1] << 8 | boot.timeStamp[2] << 16 |
                          std::uint32_t{boot.timeStamp[3]} << 24));
    Field("10. Descriptor tables:", "%s %s %s", FormatLiloAddress(boot.descriptors[0]),
          FormatLiloAddress(boot.descriptors[1]), FormatLiloAddress(boot.descriptors[2]));
    Field("11. Prompt:", "%u", boot.prompt);
    Field("12. Message length:", "%u", u16(boot.messageLength));
    Field("13. Message table:", "%s", FormatLiloAddress(boot.message));
    Field("14. Keyboard table:", "%s", FormatLiloAddress(boot.keyboard));
    // Taken from the sector and not from the record, because the list may go on past the ten
    // addresses that the record holds.
    const std::uint8_t* second = b + LiloSecondStageOffset(layout);
    // At most 61 addresses of 5 bytes are read. From offset 52 in the long layout that ends at
    // byte 357, inside the sector.
    for (unsigned i = 0; i < kLiloSecondStageAddresses + 51; ++i) {
        const std::uint8_t* a = second + i * kLiloAddressSize;
        // The first ten are printed even when empty; after them the first empty address ends the
        // list.
        if (i >= kLiloSecondStageAddresses && IsLiloAddressEmpty(a))
            break;
        Field(i ? "" : "15. Secondary loader:", "%s", FormatLiloAddress(a));
    }
}

// The superblock starts 1024 bytes into the volume, which is sector 2, and the fields shown fit in
// its first 512 bytes. If the read fails, this part is left out of the log and the caller is not
// told.
void DumpExt2(PARTITION_INFO* pi) {
    std::uint8_t sb[512];
    if (phyRead(pi->pDi, pi->StartSect + 2, sb, 1) != 0)
        return;
    PartLog(2, " Ext-2 file system super block:\r\n");
    static const char* const labels[] = {
        "1. Inodes count:",         "2. Blocks count:",          "3. Reserved blocks count:",
        "4. Free blocks count:",    "5. Free inodes count:",     "6. First data block:",
        "7. Logical block size:",   "8. Logical fragment size:", "9. Blocks per group:",
        "10. Fragments per group:", "11. Inodes per group:",     "12. Mount time:",
        "13. Last write time:"};
    // Thirteen 32-bit fields in a row fill bytes 0 to 51; the 16-bit fields start right behind
    // them at 52.
    for (unsigned i = 0; i < 13; ++i)
        Field(labels[i], "%lu", static_cast<ul>(Get32(sb + 4 * i)));
    Field("14. Mount count:", "%u", Get16(sb + 52));
    Field("15. Max. mount count:", "%u", Get16(sb + 54));
    Field("16. Magic number:", "0x%04X", Get16(sb + 56));
    Field("17. State:", "%u", Get16(sb + 58));
    Field("18. Error behaviour:", "%u", Get16(sb + 60));
    Field("19. Minor revision level:", "%u", Get16(sb + 62));
    Field("20. Last check time:", "%lu", static_cast<ul>(Get32(sb + 64)));
    Field("21. Max. check interval:", "%lu", static_cast<ul>(Get32(sb + 68)));
    Field("22. Creator OS:", "%lu", static_cast<ul>(Get32(sb + 72)));
    Field("23. Major revision level:", "%lu", static_cast<ul>(Get32(sb + 76)));
    Field("24. Reserved UID / GID:", "%u / %u", Get16(sb + 80), Get16(sb + 82));
}

} // namespace

// Reads the first sector of pi, or of the active partition when pi is null, into a buffer of at
// least 512 bytes. Returns 4 without a buffer, 101 when there is no suitable partition, or the
// disk error.
std::uint32_t ReadBootSector(PARTITION_INFO* pi, void* buffer) {
    if (buffer == nullptr)
        return 4;
    if (pi == nullptr) {
        pi = ActiveOfFirstDisk();
        if (pi == nullptr)
            return 101;
    }
    if (!DumpedKind(pi->ucFsKind) || pi->pDi == nullptr)
        return 101;
    std::uint32_t r = phyRead(pi->pDi, pi->StartSect, buffer, 1);
    if (r == 0)
        return 0;
    PartLog(2, "\nError %lu reading the boot record", static_cast<ul>(r));
    // FAT32 keeps a copy of its boot sector, usually in sector 6. That number is fixed here
    // because the field naming it is in the sector that could not be read.
    if (pi->ucFsKind == FSK_FAT32) {
        PartLog(2, "\nReading the backup boot record (sector 6) of FAT32 volume.");
        // On a volume this small, sector 6 would already belong to something else.
        if (pi->NumSects <= 6)
            return r;
        // Replaces the first error, so a good backup makes the whole call succeed.
        r = phyRead(pi->pDi, pi->StartSect + 6, buffer, 1);
        if (r != 0)
            PartLog(2, "\nError %lu reading the backup boot record", static_cast<ul>(r));
    }
    return r;
}

// Finds the active partition itself when pi is null, since the title and the choice of dump need
// the record as well as the sector. Nothing of the dump is logged unless the sector could be read.
std::uint32_t LogBootSector(PARTITION_INFO* pi) {
    if (pi == nullptr) {
        pi = ActiveOfFirstDisk();
        if (pi == nullptr)
            return 101;
    }
    if (!DumpedKind(pi->ucFsKind))
        return 101;
    std::uint8_t b[512];
    if (std::uint32_t r = ReadBootSector(pi, b))
        return r;
    const std::string rule(72, '=');
    PartLog(2, "\r\n");
    PartLog(2, "%s\r\n", rule.c_str());
    // Disks are counted from 0 inside the engine and shown from 1 here.
    PartLog(2, "Boot Sector for drive %c: Drive %lu, Starting Sector: %lu, Type: ", pi->DriveLetter,
            static_cast<ul>(pi->pDi->usDiskNumber + 1u), static_cast<ul>(pi->StartSect));
    switch (pi->ucFsKind) {
    case FSK_FAT:
        PartLog(2, "FAT\r\n");
        break;
    case FSK_FAT32:
        PartLog(2, "FAT32\r\n");
        break;
    case FSK_NTFS:
        PartLog(2, "NTFS\r\n");
        break;
    case FSK_HPFS:
        PartLog(2, "HPFS\r\n");
        break;
    default:
        PartLog(2, "Ext-2\r\n");
        break;
    }
    PartLog(2, "%s\r\n", rule.c_str());
    switch (pi->ucFsKind) {
    case FSK_FAT:
    case FSK_HPFS:
        DumpFat(b);
        break;
    case FSK_FAT32:
        DumpFat32(b);
        break;
    case FSK_NTFS:
        DumpNtfs(b);
        break;
    // Only ext2 gets here, as DumpedKind has turned away the other kinds. DumpLilo prints nothing
    // if the sector holds no LILO, and DumpExt2 reads the superblock itself.
    default:
        DumpLilo(b);
        DumpExt2(pi);
        break;
    }
    PartLog(2, "\r\n");
    return 0;
}
