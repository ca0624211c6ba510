/*
 * Reads the disks' partition tables and boot records into objects that the selector can search.
 * EZDiskList probes the drives and has each disk build its list: the four primary entries first,
 * then the logical partitions found by following the extended chain, then display numbers by
 * position, and boot records last. FAT volumes are opened through the one reader in the session,
 * so opening a volume replaces the one before it. List indexes and display numbers are separate
 * numberings, both starting at 1.
 */
#include "boottools/EZDisk.h"

#include "boottools/BootMessages.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace boottools {
namespace {

// More extended tables than this in one chain is a crafted or looping table.
constexpr unsigned kMaxExtendedTables = 256;

// Partition entries store numbers with the lowest byte first, so the bytes 00 08 00 00 give 2048.
// Widening before the shift keeps the top byte out of a sign bit.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool HasSignature(const std::uint8_t* sector) {
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

// ISO 8859-1 for code page 437's bytes 0x80-0xFF; '?' where there is none.
// clang-format off
constexpr char kLatin1[] =
    "\xC7\xFC\xE9\xE2\xE4\xE0\xE5\xE7\xEA\xEB\xE8\xEF\xEE\xEC\xC4\xC5"  // 0x80
    "\xC9\xE6\xC6\xF4\xF6\xF2\xFB\xF9\xFF\xD6\xDC\xA2\xA3\xA5??"          // 0x90
    "\xE1\xED\xF3\xFA\xF1\xD1\xAA\xBA\xBF?\xAC\xBD\xBC\xA1\xAB\xBB"     // 0xA0
    "????????????????????????????????????????????????"                // 0xB0-0xDF
    "?\xDF????\xB5?????????"                                          // 0xE0
    "?\xB1????\xF7?\xB0\xB7\xB7??\xB2?\xA0";                              // 0xF0
// clang-format on
static_assert(sizeof(kLatin1) == 129);

// The two tables match position by position. Each hidden type is the visible one plus 0x10, except
// for the pair 0x65 and 0x3D, so HiddenForm and VisibleForm must be kept in step with them.
constexpr std::uint8_t kHideable[] = {0x01, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x0E, 0x65};
constexpr std::uint8_t kHidden[] = {0x11, 0x14, 0x16, 0x17, 0x1B, 0x1C, 0x1E, 0x3D};

} // namespace

bool IsHideableType(std::uint8_t t) {
    return std::find(std::begin(kHideable), std::end(kHideable), t) != std::end(kHideable);
}

bool IsHiddenType(std::uint8_t t) {
    return std::find(std::begin(kHidden), std::end(kHidden), t) != std::end(kHidden);
}

// Does not check its argument, so callers must test IsHideableType first; 0x06 gives 0x16.
std::uint8_t HiddenForm(std::uint8_t t) {
    return t == 0x65 ? 0x3D : static_cast<std::uint8_t>(t + 0x10);
}

// Types that are not hidden come back unchanged, which lets OpenFat pass in whatever type it has.
std::uint8_t VisibleForm(std::uint8_t t) {
    if (!IsHiddenType(t))
        return t;
    return t == 0x3D ? 0x65 : static_cast<std::uint8_t>(t - 0x10);
}

std::string Cp437ToLatin1(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            out.push_back(kLatin1[b - 0x80]);
    }
    return out;
}

namespace {

// Gives the session's FAT reader two callbacks that go through this disk, so the disk must exist
// for as long as the volume is used. The type is passed in its visible form, so a hidden 0x16 is
// opened as 0x06.
bool OpenFat(BootSession& session, EZDisk& disk, std::uint64_t start, std::uint8_t type,
             const std::array<std::uint8_t, 512>& bootRecord) {
    EZDisk* d = &disk;
    return session.fat.Open(
        [d](std::uint64_t s, unsigned n, std::uint8_t* b) { return d->ReadSectors(s, n, b) == 1; },
        [d](std::uint64_t s, unsigned n, const std::uint8_t* b) {
            return d->WriteSectors(s, n, b) == 1;
        },
        start, VisibleForm(type), bootRecord);
}

} // namespace

bool FatOpenVolume(BootSession& session, const EZPartition& p) {
    if (!p.disk || !p.bootRecord) {
        // Forget the previous volume: a failed open leaves nothing to search.
        std::array<std::uint8_t, 512> none{};
        session.fat.Open(nullptr, nullptr, 0, 0, none);
        return false;
    }
    return OpenFat(session, *p.disk, p.absoluteStart, p.Type(), p.bootRecord->Sector());
}

// Classifies the partition by its type and then by marks in its first sector, since one type
// number can cover several file systems. An empty entry is not read at all; for other types an
// unreadable sector is fatal.
EZBootRecord::EZBootRecord(BootSession& session, EZPartition& p) {
    std::uint8_t type = p.Type();
    if (type == 0) {
        kind_ = kNone;
        return;
    }
    if (p.disk->ReadSectors(p.absoluteStart, 1, sector_.data()) != 1)
        ShowError(session.con, kErrBootRecord, true);
    const std::uint8_t* s = sector_.data();
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x1E:
        // 0x29 at byte 38 is the extended boot signature, which says that the label field at byte
        // 43 is present.
        kind_ = s[38] == 0x29 ? kFatExtended : kOther;
        break;
    case 0x07:
    case 0x17:
        // NTFS and HPFS share type 0x07, so the name at byte 3 decides, and after it the signature
        // byte.
        if (std::memcmp(s + 3, "NTFS    ", 8) == 0)
            kind_ = kNtfs;
        else
            kind_ = (s[38] == 0x28 || s[38] == 0x29) ? kHpfs : kOther;
        break;
    case 0x0B:
    case 0x0C:
    case 0x1B:
    case 0x1C:
        kind_ = kFat32;
        break;
    case 0x83:
        kind_ = std::memcmp(s + 2, "LILO", 4) == 0 ? kLilo : kOther;
        break;
    default:
        kind_ = kOther;
        break;
    }
    // If the volume cannot be opened, rootLabel_ stays unset and GetLabel falls back to the field
    // in the boot sector.
    if ((kind_ == kFatExtended || kind_ == kFat32) &&
        OpenFat(session, *p.disk, p.absoluteStart, type, sector_))
        rootLabel_ = session.fat.RootLabel();
}

// Prefers the label from the root directory to the copy in the boot sector, which sits at byte 43
// for FAT12, FAT16 and HPFS and at byte 71 for FAT32. Padding blanks are kept, as the search by
// label compares padded text. Other kinds give an empty string.
std::string EZBootRecord::GetLabel() const {
    std::string raw;
    if (rootLabel_)
        raw.assign(rootLabel_->data(), rootLabel_->size());
    else if (kind_ == kFatExtended || kind_ == kHpfs)
        raw.assign(reinterpret_cast<const char*>(sector_.data() + 43), 11);
    else if (kind_ == kFat32)
        raw.assign(reinterpret_cast<const char*>(sector_.data() + 71), 11);
    return Cp437ToLatin1(raw);
}

std::string EZPartition::GetTypeName() const {
    std::uint8_t t = Type();
    auto kind = bootRecord ? bootRecord->GetKind() : EZBootRecord::kNone;
    switch (t) {
    case 0x00:
        return std::string(GetMessage(kMsgUnused));
    case 0x01:
    case 0x11:
        return "FAT12";
    case 0x02:
    case 0x03:
        return "XENIX";
    case 0x04:
    case 0x14:
    case 0x06:
    case 0x16:
        return "FAT16";
    case 0x05:
        return std::string(GetMessage(kMsgExtended));
    case 0x07:
    case 0x17:
        // This type is named from the boot record; when that shows neither HPFS nor NTFS, or there
        // is none, QNX is what remains.
        return kind == EZBootRecord::kHpfs ? "HPFS" : kind == EZBootRecord::kNtfs ? "NTFS" : "QNX";
    case 0x08:
        return "AIX";
    case 0x09:
        return "Coherent";
    case 0x0A:
        return std::string(GetMessage(kMsgBootManager));
    case 0x0B:
    case 0x1B:
        return "FAT32";
    case 0x0C:
    case 0x1C:
        return "FAT32X";
    case 0x0E:
    case 0x1E:
        return "FAT16X";
    case 0x0F:
        return std::string(GetMessage(kMsgExtendedX));
    case 0x10:
        return "OPUS";
    case 0x18:
        return "AST Swap";
    case 0x24:
        return "NEC MS-DOS";
    case 0x3C:
        return "JT Flex";
    case 0x3D:
    case 0x65:
        return "NetWare";
    case 0x40:
        return "VENIX";
    case 0x50:
    case 0x51:
    case 0x54:
        return "Disk Manager";
    case 0x52:
        return "CP/M";
    case 0x55:
        return "EZ-Drive";
    case 0x56:
        return "GoldenBow";
    case 0x5C:
        return "Priam";
    case 0x61:
        return "SpeedStor";
    case 0x63:
        return "UNIX 386";
    case 0x64:
        return "NetWare";
    case 0x70:
        return "DiskSecure";
    case 0x75:
        return "PC/IX";
    case 0x80:
        return "Minix";
    case 0x81:
        return "Linux/Minix";
    case 0x82:
        return "Linux Swap";
    case 0x83:
        return "Linux Ext2";
    case 0x93:
        return "Amoeba";
    case 0x94:
        return "Amoeba BB";
    case 0xA5:
        return "FreeBSD/386";
    case 0xA6:
        return "Open BSD";
    case 0xA7:
        return "NextStep";
    case 0xB7:
        return "BSDI";
    case 0xB8:
        return "BSDI Swap";
    case 0xC0:
    case 0xDB:
        return "CTOS";
    case 0xC1:
        return "DR-DOS FAT12";
    case 0xC4:
        return "DR-DOS FAT16";
    case 0xE1:
        return "SpeedStor FAT12";
    case 0xE3:
    case 0xF1:
    case 0xF4:
        return "SpeedStor";
    case 0xE4:
        return "SpeedStor FAT16";
    case 0xEB:
        return "BeOS";
    case 0xF2:
        return "DOS 3.3+";
    case 0xFE:
        return "LANstep";
    case 0xFF:
        return "XENIX BB";
    default:
        // The cast makes the type print as a number, not a character, so 0xAF is shown as "Type
        // AF".
        return FormatString(GetMessage(kMsgTypeNumber), {static_cast<unsigned>(t)});
    }
}

// Indexes 1 to 4 are the slots of the master boot record, empty ones included, and logical
// partitions follow from 5. Index 0 and numbers past the end give null.
EZPartition* EZPartitionList::FindByIndex(unsigned index) const {
    if (index < 1 || index > partitions.size())
        return nullptr;
    return partitions[index - 1].get();
}

// Order 0 finds nothing; empty table entries receive no display number.
EZPartition* EZPartitionList::FindByOrder(unsigned order) const {
    for (const auto& p : partitions)
        if (order != 0 && p->displayOrder == order)
            return p.get();
    return nullptr;
}

// The number counts the disks found, while the physical index is the one used for reading and for
// the BIOS number, so index 1 gives 0x81. The two drift apart when a drive is skipped.
EZDisk::EZDisk(BootSession& session, unsigned physical, unsigned num, EZGeometry geo)
    : biosDrive(0x80 + physical), number(num), physicalIndex(static_cast<int>(physical)),
      geometry(geo), session_(session) {}

int EZDisk::ReadSectors(std::uint64_t sector, unsigned count, std::uint8_t* buf) {
    return session_.drives.Read(static_cast<unsigned>(physicalIndex), sector, count, buf) ? 1 : 0;
}

int EZDisk::WriteSectors(std::uint64_t sector, unsigned count, const std::uint8_t* buf) {
    return session_.drives.Write(static_cast<unsigned>(physicalIndex), sector, count, buf) ? 1 : 0;
}

std::optional<std::uint64_t> EZDisk::ChsToLba(unsigned head, unsigned sectorByte,
                                              unsigned cylinderLow) const {
    // The low six bits of this byte are the sector and its top two bits belong to the cylinder.
    // With 0xC1 and a low byte of 0xFF that is sector 1, cylinder 1023; for head 0 with 255 heads
    // and 63 sectors the result is 16434495. Sectors count from 1, so 0 is no address.
    unsigned sector = sectorByte & 0x3F;
    if (sector == 0)
        return std::nullopt;
    std::uint64_t cylinder = (cylinderLow & 0xFF) | ((sectorByte & 0xC0u) << 2);
    return (cylinder * geometry.heads + head) * geometry.sectors + sector - 1;
}

int EZDisk::ReadChs(unsigned head, unsigned sectorByte, unsigned cylinderLow, unsigned count,
                    std::uint8_t* buf) {
    auto lba = ChsToLba(head, sectorByte, cylinderLow);
    // An address without a valid sector returns 0, just as a failed read does.
    return lba ? ReadSectors(*lba, count, buf) : 0;
}

int EZDisk::WriteChs(unsigned head, unsigned sectorByte, unsigned cylinderLow, unsigned count,
                     const std::uint8_t* buf) {
    auto lba = ChsToLba(head, sectorByte, cylinderLow);
    return lba ? WriteSectors(*lba, count, buf) : 0;
}

void EZDisk::LbaToChs(std::uint64_t lba, unsigned& cylinder, unsigned& head,
                      unsigned& sector) const {
    // Prevents a division by zero when the geometry is unknown. Otherwise, with 255 heads and 63
    // sectors, 16065 gives cylinder 1, head 0, sector 1.
    if (geometry.sectors == 0 || geometry.heads == 0) {
        cylinder = head = sector = 0;
        return;
    }
    sector = static_cast<unsigned>(lba % geometry.sectors + 1);
    head = static_cast<unsigned>((lba / geometry.sectors) % geometry.heads);
    cylinder = static_cast<unsigned>(lba / geometry.sectors / geometry.heads);
}

void EZDisk::BuildPartitionList() {
    auto list = std::make_unique<EZPartitionList>();
    list->disk = this;
    if (ReadSectors(0, 1, list->mbr.data()) != 1) {
        // An unreadable table is fatal only on disk 1; another disk keeps a list without any
        // partitions, in which lookups give null.
        if (number == 1)
            ShowError(session_.con, kErrPartitionTable, true);
        partitionList = std::move(list);
        return;
    }
    // Without the signature the bytes are no partition table; clearing them leaves four empty
    // entries.
    if (!HasSignature(list->mbr.data()))
        list->mbr.fill(0);

    auto add = [&](const std::uint8_t* e, unsigned entryNumber, std::uint64_t table, bool logical) {
        auto p = std::make_unique<EZPartition>();
        std::memcpy(p->entry.data(), e, 8);
        p->relativeStart = U32(e + 8);
        p->sectorCount = U32(e + 12);
        // The start is counted from the table holding the entry, so sector 0 for primaries and the
        // extended table's own sector for logical partitions.
        p->absoluteStart = table + p->relativeStart;
        p->entryNumber = entryNumber;
        p->tableSector = table;
        p->logical = logical;
        p->disk = this;
        // Set before the entry is added, so that it equals the position FindByIndex expects.
        p->listIndex = static_cast<unsigned>(list->partitions.size() + 1);
        list->partitions.push_back(std::move(p));
        return list->partitions.back().get();
    };

    EZPartition* extended = nullptr;
    for (unsigned i = 0; i < 4; ++i) {
        // Empty slots are added too; ActivatePartition needs index and slot number to agree. Only
        // the first extended entry is followed.
        EZPartition* p = add(list->mbr.data() + 446 + i * 16, i + 1, 0, false);
        if (!extended && IsExtendedType(p->Type())) {
            extended = p;
            list->extendedIndex = p->listIndex;
        }
    }

    if (extended) {
        std::uint64_t base = extended->relativeStart;
        std::uint64_t table = base;
        std::set<std::uint64_t> visited;
        std::array<std::uint8_t, 512> sector{};
        for (;;) {
            // A table met twice, or an endless chain, is a crafted table: report, never loop.
            if (!visited.insert(table).second || visited.size() > kMaxExtendedTables)
                ShowError(session_.con, kErrEpbr, true);
            if (ReadSectors(table, 1, sector.data()) != 1)
                ShowError(session_.con, kErrEpbr, true);
            // A table without the signature ends the chain quietly, and the partitions found so
            // far are kept.
            if (!HasSignature(sector.data()))
                break;
            const std::uint8_t* entries = sector.data() + 446;
            for (unsigned i = 0; i < 4; ++i) {
                std::uint8_t t = entries[i * 16 + 4];
                // One logical partition is taken from each extended table, the first entry that is
                // neither empty nor extended.
                if (t != 0 && !IsExtendedType(t)) {
                    add(entries + i * 16, i + 1, table, true);
                    break;
                }
            }
            const std::uint8_t* next = nullptr;
            for (unsigned i = 0; i < 4; ++i)
                if (IsExtendedType(entries[i * 16 + 4])) {
                    next = entries + i * 16;
                    break;
                }
            if (!next)
                break;
            // Links count from the first extended partition, not from the current table. With a
            // base of 1000000 and a link of 500000 the next table is at 1500000, and a logical
            // partition 63 sectors into it starts at 1500063.
            table = U32(next + 8) + base;
        }
    }

    std::vector<EZPartition*> byStart;
    for (auto& p : list->partitions)
        if (p->Type() != 0)
            byStart.push_back(p.get());
    // Numbers follow the position on the disk: if slot 1 starts at 5000 and slot 2 at 63, slot 2
    // gets order 1. Entries with equal starts keep their table order. Extended partitions are
    // numbered as well.
    std::stable_sort(byStart.begin(), byStart.end(),
                     [](const EZPartition* a, const EZPartition* b) {
                         return a->absoluteStart < b->absoluteStart;
                     });
    for (std::size_t i = 0; i < byStart.size(); ++i)
        byStart[i]->displayOrder = static_cast<unsigned>(i + 1);
    list->nonEmpty = static_cast<unsigned>(byStart.size());

    partitionList = std::move(list);
    // Done last, because reading a boot record needs the entry's type, start and disk to be filled
    // in.
    for (auto& p : partitionList->partitions)
        p->bootRecord = std::make_unique<EZBootRecord>(session_, *p);
}

EZDiskList::EZDiskList(BootSession& session) {
    for (unsigned i = 0; i < 8; ++i) {
        EZGeometry geo;
        auto probe = session.drives.ProbeDrive(i, geo);
        // End stops the probing, while Skip passes over one drive. If index 0 is skipped, the
        // drive at index 1 becomes disk number 1.
        if (probe == EZDriveAccess::Probe::End)
            break;
        if (probe == EZDriveAccess::Probe::Skip)
            continue;
        if (geo.heads > 255)
            ShowError(session.con, kErrHeads, true, {static_cast<int>(i + 1), geo.heads});
        auto disk =
            std::make_unique<EZDisk>(session, i, static_cast<unsigned>(disks_.size() + 1), geo);
        disks_.push_back(std::move(disk));
        disks_.back()->BuildPartitionList();
    }
}

EZDisk* EZDiskList::Find(unsigned number) const {
    for (const auto& d : disks_)
        if (d->number == number)
            return d.get();
    return nullptr;
}

} // namespace boottools

namespace boottools {

bool EZPartition::PastDiskEnd() const {
    // A total of 0 means the size is not known, and then no partition is judged.
    if (!disk || disk->geometry.totalSectors == 0)
        return false;
    // Ending exactly at the last sector is allowed: on a disk of 1000 sectors, start 900 with 100
    // sectors fits and 101 does not.
    return absoluteStart + sectorCount > disk->geometry.totalSectors;
}

bool EZPartitionList::IsGpt() const {
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return false;
    // Type 0xEE in any of the slots is enough, so a table that mixes it with ordinary entries also
    // counts as GPT.
    for (int i = 0; i < 4; ++i)
        if (mbr[446 + 16 * i + 4] == 0xEE)
            return true;
    return false;
}

} // namespace boottools
