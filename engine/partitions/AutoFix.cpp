/*
 * Checks a disk's partition tables for contradictions and rewrites entries, in most cases after a
 * question to the user. Run hands one AutoFixList through a fixed series of steps:
 * BuildPartitionList fills it with nodes sorted by start sector, and the later steps compare
 * neighbours in that order. A node carries its 16 raw entry bytes plus the table sector and slot
 * they came from; repairs change the node in memory and WriteEntry puts the bytes back. A non-zero
 * result ends the series, so a step works only on a list that the earlier ones accepted.
 */
#include "engine/partitions/AutoFix.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/LittleEndian.h"
#include "engine/partitions/PartitionSeams.h"
#include "engine/partitions/PartitionTable.h"
#include "engine/partitions/PartitionWrite.h"
#include "engine/partitions/Recovery.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/services/UiBridge.h"
#include "engine/support/DbgPrint.h"
#include "engine/support/MessageTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;
// Four entries of 16 bytes start here and end at 446 + 64 = 510, where the signature follows.
constexpr std::uint32_t kTableOffset = 446;
constexpr std::uint32_t kFlagsQuestion = 12;
constexpr std::uint32_t kFlagsNotice = 1;

// For the %lu log formats only. Where long has 32 bits a larger value is cut, so never use it for
// a sector that is read or written.
unsigned long UL(std::uint64_t v) {
    return static_cast<unsigned long>(v);
}

std::string Num(std::uint64_t v) {
    return std::to_string(v);
}

// An empty argument is passed to FormatString as null, and a null result becomes an empty string,
// so callers can join messages without tests.
std::string Msg(std::uint32_t id, const std::string& a1 = {}, const std::string& a2 = {},
                const std::string& a3 = {}, const std::string& a4 = {}) {
    auto arg = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const char* text = FormatString(RepairMessageText(id), arg(a1), arg(a2), arg(a3), arg(a4));
    return text ? text : "";
}

std::string Product() {
    const char* name = RepairBridge().GetProductName();
    return name ? name : "";
}

// Entries of these types point to another table, which BuildPartitionList reads in turn.
bool IsExtended(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The FAT types whose boot sector has no second copy to keep in step; FAT32 is listed apart
// because TruncateFileSystem also rewrites its sector 6.
bool IsFatType(std::uint8_t t) {
    switch (t) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x11:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x1E:
    case 0x84:
        return true;
    default:
        return false;
    }
}
bool IsFat32Type(std::uint8_t t) {
    return t == 0x0B || t == 0x0C || t == 0x1B || t == 0x1C;
}
// Type 0x07 is shared by NTFS and HPFS, so FileSystemLength looks at the signature in the boot
// sector to tell them apart.
bool IsNtfsType(std::uint8_t t) {
    return t == 0x07 || t == 0x17;
}

// The CHS fields of an entry.
struct StoredChs {
    std::uint32_t cylinder;
    std::uint32_t head;
    std::uint32_t sector;
};
// The cylinder has ten bits: the low eight in byte 3, the high two in the top bits of byte 2.
// Bytes 0xC1 and 0xFF give (0xC0 << 2) | 0xFF = 1023 for the cylinder and 1 for the sector.
StoredChs Begin(const AutoFixNode& n) {
    return {n.entry[3] | ((n.entry[2] & 0xC0u) << 2), n.entry[1], n.entry[2] & 0x3Fu};
}
// Same packing in bytes 5 to 7. This address names the last sector of the partition, not the one
// after it.
StoredChs EndChs(const AutoFixNode& n) {
    return {n.entry[7] | ((n.entry[6] & 0xC0u) << 2), n.entry[5], n.entry[6] & 0x3Fu};
}

// The three geometry helpers return 64 bits so that products of cylinders, heads and sectors do
// not wrap.
std::uint64_t Heads(const DI* di) {
    return di->usHeads;
}
std::uint64_t Spt(const DI* di) {
    return di->usSectorsPerTrack;
}
std::uint64_t PerCylinder(const DI* di) {
    return di->SectorsPerCylinder();
}

// A sector number from a stored CHS address in the engine geometry (0 sector numbers are none).
std::uint64_t ChsToSector(const DI* di, const StoredChs& c) {
    // Sectors count from 1, so the result is one above the LBA. With 255 heads and 63 sectors,
    // 0/1/1 gives 64 for LBA 63, and callers subtract 1 for a start. For an end address the value
    // serves as the exclusive end: 0/254/63 gives 16065.
    return (Heads(di) * c.cylinder + c.head) * Spt(di) + c.sector;
}

// With 16065 sectors per cylinder, 16065 stays as it is and 16066 becomes 32130. An unknown
// geometry of 0 leaves the sector unchanged instead of dividing by zero.
std::uint64_t RoundUpToCylinder(const DI* di, std::uint64_t sector) {
    const std::uint64_t per = PerCylinder(di);
    return per == 0 ? sector : (sector + per - 1) / per * per;
}

// Expects an exclusive end, so a multiple of the cylinder size means that the last sector closes a
// cylinder.
bool OnCylinderEnd(const DI* di, std::uint64_t end) {
    return PerCylinder(di) != 0 && end % PerCylinder(di) == 0;
}

// The question of a repair: message 8, the details, message 9. 0 on Yes, else 7.
std::uint32_t Ask(DI* di, std::uint32_t error, std::uint64_t sector, const std::string& details) {
    // Nothing may have been written for this repair when it is called, since any answer but Yes
    // makes the caller return and ends the whole run. The disk number is shown counted from 1.
    const std::string product = Product();
    std::string text = Msg(8, product, Num(error), Num(sector), Num(di->usDiskNumber + 1u));
    text += details;
    text += Msg(9, product);
    return RepairBridge().UserMessageBox(text.c_str(), kFlagsQuestion, nullptr, 0) == ANSWER_YES
               ? 0
               : kAutoFixCancelled;
}

void Notice() {
    const std::string text = RepairMessageText(24);
    const std::string caption = RepairMessageText(25);
    RepairBridge().UserMessageBox(text.c_str(), kFlagsNotice, caption.c_str(), 0);
}

// Sector numbers arrive with 64 bits; one that does not fit phyRead is refused with 4 instead of
// wrapping to a low sector. WriteSector keeps the same rule.
std::uint32_t ReadSector(DI* di, std::uint64_t sector, Sector* s) {
    if (sector > 0xFFFFFFFFull)
        return 4;
    return phyRead(di, static_cast<std::uint32_t>(sector), s->data(), 1);
}
std::uint32_t WriteSector(DI* di, std::uint64_t sector, const Sector& s) {
    if (sector > 0xFFFFFFFFull)
        return 4;
    return phyWrite(di, static_cast<std::uint32_t>(sector), s.data(), 1);
}

// Asks, then moves the node's end and writes its entry.
std::uint32_t AskAndSetEnd(DI* di, AutoFixNode* node, std::uint32_t error, std::uint64_t at,
                           const std::string& details, std::uint64_t newEnd) {
    // A refusal returns before the node is touched, so list and disk still agree.
    if (std::uint32_t r = Ask(di, error, at, details))
        return r;
    AutoFix::SetEnd(di, node, static_cast<std::uint32_t>(newEnd));
    if (std::uint32_t r = AutoFix::WriteEntry(di, *node))
        return r;
    Notice();
    return 0;
}

using Nodes = std::vector<AutoFixNode>;

// Re-sorts the node at index i after its start changed; false when its start is already held.
bool Resort(Nodes& nodes, std::size_t* i) {
    AutoFixNode node = nodes[*i];
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(*i));
    for (const AutoFixNode& n : nodes)
        if (n.start == node.start) {
            nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(*i), node);
            return false;
        }
    auto at = std::find_if(nodes.begin(), nodes.end(),
                           [&](const AutoFixNode& n) { return n.start > node.start; });
    *i = static_cast<std::size_t>(at - nodes.begin());
    nodes.insert(at, node);
    return true;
}

} // namespace

// Bytes 8 to 11 of an entry hold the start relative to the node's base, bytes 12 to 15 the length,
// both little-endian. The setters change only these bytes; start is a separate field that must be
// kept in step.
std::uint32_t AutoFixNode::Relative() const {
    return LeGet32(entry + 8);
}
std::uint32_t AutoFixNode::Length() const {
    return LeGet32(entry + 12);
}
void AutoFixNode::SetRelative(std::uint32_t v) {
    LePut32(entry + 8, v);
}
void AutoFixNode::SetLength(std::uint32_t v) {
    LePut32(entry + 12, v);
}

namespace {

// Whether s, the sector at `sector`, is a boot record that a node of that class may start with.
bool IsBootRecord(const DI* di, std::uint32_t sector, const Sector& s, std::uint32_t nodeClass) {
    // The bytes 55 AA on disk read as 0xAA55 in little-endian order.
    const bool signed55 = LeGet16(s.data() + 510) == 0xAA55;
    // A record that holds only a partition table has no boot code to test, so the signature has to
    // do.
    if (nodeClass == AF_LINK || nodeClass == AF_EXTENDED)
        return signed55;
    if (nodeClass != AF_PRIMARY && nodeClass != AF_LOGICAL)
        return false;
    if (!signed55)
        return false;
    // Accepts a short jump (EB) or a near jump (E9) whose distance clears the parameter block. EB
    // 3C lands at 2 + 0x3C = 62; a shorter distance would end inside the parameters.
    if ((s[0] == 0xEB && s[1] >= 0x3C) || (s[0] == 0xE9 && LeGet16(s.data() + 1) >= 0x3C))
        return true;
    DbgPrint("afIsValidBootSector: Invalid jump instruction (%02X%02X%02X)in boot sector on disk "
             "%d sector %lu.\n",
             s[0], s[1], s[2], di->usDiskNumber, UL(sector));
    return false;
}

} // namespace

// A sector that cannot be read counts as invalid, so a bad address and an unreadable one lead to
// the same decision in ValidateStartSectors.
bool afIsValidBootSector(DI* di, std::uint32_t sector, std::uint32_t nodeClass) {
    Sector s{};
    return di != nullptr && phyRead(di, sector, s.data(), 1) == 0 &&
           IsBootRecord(di, sector, s, nodeClass);
}

// Reads the sector, replaces 16 bytes and writes it back, so boot code and the other three entries
// survive. Slot 3 ends at byte 510; a higher slot would run over the signature and out of the
// buffer, hence the refusal with 4.
std::uint32_t AutoFix::WriteEntry(DI* di, const AutoFixNode& node) {
    if (di == nullptr || node.slot > 3)
        return 4;
    Sector s{};
    if (std::uint32_t r = ReadSector(di, node.tableSector, &s))
        return r;
    std::memcpy(s.data() + kTableOffset + 16 * node.slot, node.entry, 16);
    return WriteSector(di, node.tableSector, s);
}

// Changes the node only; the caller still has to call WriteEntry. The length stays, so the end
// moves along with the start, and a caller that wants a certain end calls SetEnd afterwards.
void AutoFix::SetStart(DI* di, AutoFixNode* node, std::uint32_t sector) {
    // Uses the old start and so must precede the next line. The unsigned difference also works
    // downwards: from 48258 to 48195 it lowers the relative start by 63.
    node->SetRelative(node->Relative() + (sector - node->start));
    node->start = sector;
    PackChs(di, sector, false, false, node->entry + 1);
}

// The length is counted from node->start, so a new start has to be set first. endSector is
// exclusive while the CHS field names the last sector, hence the 1 subtracted below.
void AutoFix::SetEnd(DI* di, AutoFixNode* node, std::uint32_t endSector) {
    node->SetLength(endSector - node->start);
    PackChs(di, endSector - 1, true, false, node->entry + 5);
}

// A failed read and a missing signature give the same result, which stops the run before a table
// is interpreted. The list is only tested for null here.
std::uint32_t AutoFix::CheckMbrSignature(DI* di, AutoFixList* list) {
    if (di == nullptr || list == nullptr)
        return 4;
    Sector s{};
    if (ReadSector(di, 0, &s) != 0 || LeGet16(s.data() + 510) != 0xAA55) {
        DbgPrint("AutoFix: MBR Signature not valid\n");
        return kAutoFixBadMbr;
    }
    return 0;
}

// Walks the tables from sector 0 and inserts one node for each start sector, sorted. In a regular
// chain this order puts a link directly before the logical in its record, and an extended
// partition before everything inside it; the later steps look at nodes[i - 1] and nodes[i + 1] on
// that ground.
std::uint32_t AutoFix::BuildPartitionList(DI* di, AutoFixList* list) {
    if (di == nullptr || list == nullptr)
        return 4;
    Nodes& nodes = list->nodes;
    nodes.clear();
    // extendedBase is the start of the extended partition taken from the first table. It is passed
    // down the chain because links are relative to it, while logicals are relative to their own
    // record.
    struct Pending {
        std::uint32_t table;
        std::uint32_t extendedBase;
    };
    std::vector<Pending> work{{0, 0}};
    std::uint32_t records = 0;
    while (!work.empty()) {
        const Pending p = work.back();
        work.pop_back();
        // Each followed start is kept once, so the walk ends; the cap bounds a crafted chain.
        if (++records > kMaxChainRecords)
            break;
        Sector s{};
        if (std::uint32_t r = ReadSector(di, p.table, &s))
            return r;
        // Only the first record read is the MBR. An extended entry that leads back to sector 0 is
        // read as a chain record, so its entries are not classed as primary again.
        const bool mbr = p.table == 0 && records == 1;
        std::vector<Pending> follow;
        for (std::uint16_t slot = 0; slot < 4; ++slot) {
            const std::uint8_t* raw = s.data() + kTableOffset + 16 * slot;
            if (raw[4] == 0)
                continue;
            AutoFixNode n;
            std::memcpy(n.entry, raw, 16);
            n.slot = slot;
            n.tableSector = p.table;
            const bool ext = IsExtended(raw[4]);
            n.nodeClass = mbr ? (ext ? AF_EXTENDED : AF_PRIMARY) : (ext ? AF_LINK : AF_LOGICAL);
            // With the extended partition at 16065, a link with relative start 32130 lies at
            // 48195, and a logical with relative start 63 in that record lies at 48258.
            n.base = n.nodeClass == AF_LINK ? p.extendedBase : p.table;
            const std::uint64_t start = std::uint64_t{n.base} + n.Relative();
            // A start beyond 32 bits cannot be addressed by the sector calls; the entry is left
            // out of the list and not followed.
            if (start > 0xFFFFFFFFull)
                continue;
            n.start = static_cast<std::uint32_t>(start);
            auto at =
                std::lower_bound(nodes.begin(), nodes.end(), n.start,
                                 [](const AutoFixNode& a, std::uint32_t v) { return a.start < v; });
            // The first entry found for a start wins. A repeated start is neither listed nor
            // followed, and this is what ends a chain that loops.
            if (at != nodes.end() && at->start == n.start)
                continue;
            nodes.insert(at, n);
            if (ext)
                follow.push_back({n.start, n.nodeClass == AF_EXTENDED ? n.start : p.extendedBase});
        }
        // The work list is a stack, so pushing in reverse makes the lowest slot come off first and
        // be followed to its end before the next.
        for (auto it = follow.rbegin(); it != follow.rend(); ++it)
            work.push_back(*it);
    }
    return 0;
}

// Looks for partitions laid out under a different disk geometry. Such a disk would fail the CHS
// comparisons of the later steps for good entries, so the step tells the user and stops the run
// without changing anything.
std::uint32_t AutoFix::CheckGeometry(DI* di, AutoFixList* list) {
    if (di == nullptr || list == nullptr)
        return 4;
    std::uint32_t count = 0;
    std::uint32_t otherHeads = 0;
    std::uint32_t otherSpt = 0;
    for (const AutoFixNode& n : list->nodes) {
        const StoredChs b = Begin(n);
        // Only entries that begin at head 0 or 1 are judged; a start elsewhere gives no hint of
        // the geometry used.
        if (b.head > 1)
            continue;
        CHS computed{};
        LbaToChs(n.start, di, &computed);
        const StoredChs e = EndChs(n);
        CHS last{};
        LbaToChs(static_cast<std::uint32_t>(n.End() - 1), di, &last);
        // The entry holds ten cylinder bits, so a computed cylinder above 1023 is compared as
        // 1023.
        const bool beginDiffers = b.cylinder != std::min<std::uint32_t>(computed.cylinder, 1023) ||
                                  b.head != computed.head || b.sector != computed.sector;
        const bool endDiffers = e.cylinder != std::min<std::uint32_t>(last.cylinder, 1023) ||
                                e.head != last.head || e.sector != last.sector;
        // All three signs are needed. An end at head 15 on a disk with 255 heads suggests 16
        // heads, and its sector number is taken as the sectors per track. The last entry counted
        // supplies the values shown.
        if (beginDiffers && e.head != Heads(di) - 1 && endDiffers) {
            ++count;
            otherHeads = e.head + 1;
            otherSpt = e.sector;
        }
    }
    // A single odd entry is no proof of another geometry; it goes on to the start and length
    // checks.
    if (count < 2)
        return 0;
    // 2048 sectors of 512 bytes are 1 MB, so the first number is the disk size in MB.
    const std::string disk = Msg(11, Num(di->ulTotalSectors / 2048), Num(di->ulCylinders),
                                 Num(di->usHeads), Num(di->usSectorsPerTrack));
    const std::string other = Msg(12, Num(otherHeads), Num(otherSpt));
    const std::string text = Msg(10, Num(di->usDiskNumber + 1u), disk, other);
    RepairBridge().UserMessageBox(text.c_str(), kFlagsNotice, nullptr, 0);
    DbgPrint("AutoFix: Disk Geometry error on disk %lu. %d partitions aligned to %lu heads, %lu "
             "sectors per track\n",
             UL(di->usDiskNumber), static_cast<int>(count), UL(otherHeads), UL(otherSpt));
    return kAutoFixWontRepair;
}

// Where the CHS and LBA starts of an entry disagree, the one that points to a valid boot record
// wins and the other is rewritten. If both are valid the run stops; if neither is, the entry stays
// as it is and the loop goes on.
std::uint32_t AutoFix::ValidateStartSectors(DI* di, AutoFixList* list) {
    if (di == nullptr || list == nullptr)
        return 4;
    Nodes& nodes = list->nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        AutoFixNode& n = nodes[i];
        CHS c{};
        LbaToChs(n.start, di, &c);
        const StoredChs b = Begin(n);
        // The cylinder is compared only while it fits the ten bits of the entry; head and sector
        // are compared at any position.
        bool disagree = (c.cylinder <= 1023 && c.cylinder != b.cylinder) || c.head != b.head ||
                        c.sector != b.sector;
        // Past the CHS limit an entry may carry the limit itself (1023, last head, last sector).
        if (c.cylinder > 1023 && b.cylinder == 1023 && b.head + 1 == Heads(di) &&
            b.sector == Spt(di))
            disagree = false;
        if (!disagree)
            continue;
        const bool lbaValid = afIsValidBootSector(di, n.start, n.nodeClass);
        std::uint64_t chsSector = ChsToSector(di, b);
        bool chsValid = false;
        // Sector number 0 is no CHS address, so such an entry has no valid CHS start. Otherwise 1
        // is taken off to get the LBA.
        if (b.sector != 0 && chsSector - 1 <= 0xFFFFFFFFull) {
            chsSector -= 1;
            chsValid = afIsValidBootSector(di, static_cast<std::uint32_t>(chsSector), n.nodeClass);
        }
        if (lbaValid && chsValid) {
            DbgPrint(
                "AutoFix::ValidateStartSectors - Disk %lu CHS (%lu) and LBA (%lu) disagree but "
                "both point to valid boot sectors.\n",
                UL(di->usDiskNumber), UL(chsSector), UL(n.start));
            return kAutoFixWontRepair;
        }
        const std::string product = Product();
        if (chsValid) {
            // The relative start is unsigned; a sector before the base cannot be expressed in the
            // entry.
            if (chsSector < n.base)
                return kAutoFixWontRepair;
            const std::string details = Msg(22, Num(n.start), Num(chsSector)) + Msg(21, product);
            DbgPrint("AutoFix::ValidateStartSectors - Disk %lu, fixing LBA value from %lu to %lu\n",
                     UL(di->usDiskNumber), UL(n.start), UL(chsSector));
            if (std::uint32_t r = Ask(di, 116, chsSector, details))
                return r;
            // Changes start and relative start together, since base stays the same and start must
            // remain base plus relative start.
            AutoFixNode& m = nodes[i];
            m.start = static_cast<std::uint32_t>(chsSector);
            m.SetRelative(m.start - m.base);
            // Moving the node shifts its neighbours, so the reference n may now show another node.
            // Resort updates i, and the write below has to index the list again.
            if (!Resort(nodes, &i))
                return kAutoFixWontRepair;
            if (std::uint32_t r = WriteEntry(di, nodes[i]))
                return r;
            Notice();
        } else if (lbaValid) {
            // Only the node's bytes change before the question; a refusal returns without
            // WriteEntry and leaves the disk as it was. The start is unchanged here, so the order
            // of the list holds.
            PackChs(di, n.start, false, false, n.entry + 1);
            const std::string details = Msg(22, Num(n.start), Num(chsSector)) + Msg(23, product);
            DbgPrint("AutoFix::ValidateStartSectors - Disk %lu, fixing CHS value from %lu to %lu\n",
                     UL(di->usDiskNumber), UL(chsSector), UL(n.start));
            if (std::uint32_t r = Ask(di, 116, n.start, details))
                return r;
            if (std::uint32_t r = WriteEntry(di, n))
                return r;
            Notice();
        }
    }
    return 0;
}

namespace {

// The length a file system in the partition claims, 0 when none is found.
std::uint32_t FileSystemLength(DI* di, const AutoFixNode& n) {
    // Reads the sector count from the boot sector at the partition's start. A type without a known
    // file system, a failed read, a bad boot record and an unknown signature all give 0, meaning
    // that the length cannot be confirmed.
    const std::uint8_t t = n.Type();
    const bool fat = IsFatType(t) || IsFat32Type(t);
    if (!fat && !IsNtfsType(t))
        return 0;
    Sector s{};
    if (ReadSector(di, n.start, &s) != 0 || !IsBootRecord(di, n.start, s, n.nodeClass))
        return 0;
    auto fatTotal = [&]() {
        // The 16-bit count at offset 19 applies unless it is 0; then the 32-bit count at offset 32
        // does.
        const std::uint32_t small = LeGet16(s.data() + 19);
        return small != 0 ? small : LeGet32(s.data() + 32);
    };
    if (fat)
        return fatTotal();
    // NTFS keeps a 64-bit count at offset 40, of which the low 32 bits are read. HPFS uses the
    // same two fields as FAT.
    if (std::memcmp(s.data() + 3, "NTFS", 4) == 0)
        return LeGet32(s.data() + 40);
    if (std::memcmp(s.data() + 54, "HPFS", 4) == 0)
        return fatTotal();
    return 0;
}

} // namespace

// Compares up to three ends for each node: start plus length, the CHS end and the length the file
// system claims. A file system decides where there is one; extended partitions and links are
// judged by what they contain; for other types a conflict stops the run.
std::uint32_t AutoFix::ValidatePartitionLength(DI* di, AutoFixList* list) {
    if (di == nullptr || list == nullptr)
        return 4;
    Nodes& nodes = list->nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        AutoFixNode& n = nodes[i];
        const std::uint64_t lbaEnd = n.End();
        // Without a length there is no last sector: lbaEnd - 1 would lie before the start.
        if (n.Length() == 0)
            continue;
        CHS c{};
        LbaToChs(static_cast<std::uint32_t>(lbaEnd - 1), di, &c);
        const StoredChs e = EndChs(n);
        bool disagree = false;
        // Starts as the true cylinder because the entry may hold only a capped or wrapped one. The
        // stored value replaces it just when the two really conflict, so chsEnd stays comparable
        // on large disks.
        std::uint32_t cylinder = c.cylinder;
        if (c.cylinder < 1024) {
            if (e.cylinder != c.cylinder) {
                disagree = true;
                cylinder = e.cylinder;
            }
        } else if (e.cylinder <= 1021) {
            // Past the CHS limit, stored cylinders 1022 and 1023 pass as the cap. Lower ones must
            // equal the low ten bits: for cylinder 1500, 1500 & 0x3FF = 476 agrees, while 600 is a
            // conflict.
            if (e.cylinder != (c.cylinder & 0x3FF)) {
                disagree = true;
                cylinder = e.cylinder;
            }
        }
        if (e.head != c.head || e.sector != c.sector)
            disagree = true;
        const std::uint64_t chsEnd = ChsToSector(di, {cylinder, e.head, e.sector});
        // A CHS end before the start would make the unsigned length wrap, so the LBA end is shown
        // in its place.
        const std::uint64_t shownChsEnd = chsEnd < n.start ? lbaEnd : chsEnd;
        const std::uint64_t chsLength = shownChsEnd - n.start;
        const std::uint64_t lbaLength = n.Length();
        const std::uint8_t t = n.Type();
        const std::string product = Product();

        if (IsFatType(t) || IsFat32Type(t) || IsNtfsType(t)) {
            const std::uint64_t fsLen = FileSystemLength(di, n);
            // Without a file system length there is nothing to settle a conflict. If CHS and LBA
            // agree, the entry is accepted unconfirmed.
            if (fsLen == 0) {
                if (disagree) {
                    DbgPrint("AutoFix::ValidatePartitionLength - Partition length conflict with "
                             "invalid boot sector length on disk %lu, startsect = %lu\n",
                             UL(di->usDiskNumber), UL(n.start));
                    return kAutoFixWontRepair;
                }
                continue;
            }
            // The second test needs chsEnd beyond the start, since the subtraction is unsigned.
            const bool tooLong =
                fsLen > lbaLength || (chsEnd > n.start && fsLen > chsEnd - n.start);
            if (!tooLong && !disagree)
                continue;
            if (tooLong) {
                const std::uint64_t fsEnd = std::uint64_t{n.start} + fsLen;
                const bool fits = fsEnd <= di->ulTotalSectors &&
                                  (i + 1 >= nodes.size() || fsEnd <= nodes[i + 1].start);
                // The file system is cut only when CHS and LBA agree, the partition ends on a
                // cylinder boundary, and growing would hit the next node or the end of the disk.
                // In the other cases the partition is changed to hold the file system.
                if (!disagree && !fits && OnCylinderEnd(di, lbaEnd)) {
                    if (std::uint32_t r =
                            TruncateFileSystem(di, &n, static_cast<std::uint32_t>(fsLen),
                                               static_cast<std::uint32_t>(lbaEnd)))
                        return r;
                    continue;
                }
            }
            // The new end is the file system's end rounded up. With 16065 sectors per cylinder,
            // start 63 and length 16000 give 16063, rounded to 16065, so the partition length
            // becomes 16002.
            const std::uint64_t newEnd = RoundUpToCylinder(di, std::uint64_t{n.start} + fsLen);
            if (newEnd > 0xFFFFFFFFull)
                return kAutoFixWontRepair;
            const std::string details = Msg(17) +
                                        Msg(18, Num(chsLength), Num(lbaLength), Num(fsLen)) +
                                        Msg(20, product, Num(newEnd - n.start));
            DbgPrint("AutoFix::ValidatePartitionLength - Changing partition length: Disk %lu, CHS "
                     "was %lu, LBA was %lu, BootSector was: %lu, changing to: %lu\n",
                     UL(di->usDiskNumber), UL(chsLength), UL(lbaLength), UL(fsLen),
                     UL(newEnd - n.start));
            if (std::uint32_t r = AskAndSetEnd(di, &n, 110, n.start, details, newEnd))
                return r;
            continue;
        }
        if (!disagree)
            continue;

        std::uint64_t newEnd = 0;
        const char* what = nullptr;
        if (n.nodeClass == AF_EXTENDED) {
            // Finds the last node of the unbroken run of links and logicals behind the extended
            // partition; the next primary ends the run.
            std::size_t last = i;
            for (std::size_t j = i + 1; j < nodes.size() && (nodes[j].nodeClass == AF_LINK ||
                                                             nodes[j].nodeClass == AF_LOGICAL);
                 ++j)
                last = j;
            if (last == i) {
                // For an empty extended partition the smaller end is taken, so that it claims no
                // more than either value says. A CHS end of 0 carries no information and is
                // ignored.
                const std::uint64_t lower = chsEnd == 0 ? lbaEnd : std::min(chsEnd, lbaEnd);
                newEnd = RoundUpToCylinder(di, lower);
            } else {
                // The extended partition has to reach the end of its last member. If that is
                // 48195, with an LBA end of 32130 and a CHS end of 64260, the CHS end is taken; if
                // both fall short, 48195 itself. If the LBA end suffices it stays, unless either
                // end passes the disk, which then sets the limit.
                const std::uint64_t lastEnd = nodes[last].End();
                if (lbaEnd < lastEnd && chsEnd >= lastEnd)
                    newEnd = chsEnd;
                else if (lbaEnd < lastEnd && chsEnd < lastEnd)
                    newEnd = lastEnd;
                else if (lbaEnd > di->ulTotalSectors || chsEnd > di->ulTotalSectors)
                    newEnd = di->ulTotalSectors;
                else
                    newEnd = lbaEnd;
            }
            what = "AutoFix::ValidatePartitionLength - Changing extended partition length: Disk "
                   "%lu, CHS was %lu, LBA was %lu, changing to: %lu\n";
        } else if (n.nodeClass == AF_LINK) {
            // A link's length covers its record and the logical behind it, so the logical's end is
            // the best evidence. Without a logical, an end on a cylinder boundary is preferred,
            // LBA before CHS.
            if (i + 1 < nodes.size() && nodes[i + 1].nodeClass == AF_LOGICAL)
                newEnd = nodes[i + 1].End();
            else if (OnCylinderEnd(di, lbaEnd))
                newEnd = lbaEnd;
            else if (OnCylinderEnd(di, chsEnd))
                newEnd = chsEnd;
            else
                newEnd = RoundUpToCylinder(di, lbaEnd);
            what = "AutoFix::ValidatePartitionLength - Changing epbr length: Disk %lu, CHS was "
                   "%lu, LBA was %lu, changing to: %lu\n";
        } else {
            DbgPrint("AutoFix::ValidatePartitionLength - Partition length conflict with no method "
                     "to verify correct length on disk %lu, startsect = %lu\n",
                     UL(di->usDiskNumber), UL(n.start));
            return kAutoFixWontRepair;
        }
        // SetEnd stores the difference to the start in 32 unsigned bits, so an end at or before
        // the start, or beyond 32 bits, must not reach it.
        if (newEnd <= n.start || newEnd > 0xFFFFFFFFull)
            return kAutoFixWontRepair;
        const std::string details = Msg(17) + Msg(19, Num(chsLength), Num(lbaLength)) +
                                    Msg(20, product, Num(newEnd - n.start));
        // Both formats assigned to what take these four numbers in this order; a new branch has to
        // keep to that.
        DbgPrint(what, UL(di->usDiskNumber), UL(chsLength), UL(lbaLength), UL(newEnd - n.start));
        if (std::uint32_t r = AskAndSetEnd(di, &n, 110, n.start, details, newEnd))
            return r;
    }
    return 0;
}

// Moves a partition's end down to newEnd, and for FAT the file system's sector count with it. A
// result of 0 does not mean that it was shortened: clusters in the part to be cut, or a type that
// is not handled, also return 0 with nothing changed.
std::uint32_t AutoFix::TruncateFileSystem(DI* di, AutoFixNode* node, std::uint32_t oldLength,
                                          std::uint32_t newEnd) {
    if (di == nullptr || node == nullptr || newEnd <= node->start)
        return 4;
    const std::uint8_t t = node->Type();
    const bool fat = IsFatType(t);
    const bool fat32 = IsFat32Type(t);
    const std::uint32_t newLength = newEnd - node->start;
    if (fat || fat32) {
        // fatClustersInUse works on a partition record, so one is filled by hand from the node.
        // Length and file system size are the old ones, since the part about to be cut has to be
        // examined too.
        PARTITION_INFO pi{};
        pi.pDi = di;
        pi.ulFlags = PI_VALID | (node->tableSector != 0 ? PI_LOGICAL : 0u);
        pi.StartSect = node->start;
        pi.NumSects = oldLength;
        pi.ulFsSects = oldLength;
        pi.ulTableSect = node->tableSector;
        pi.ucSlot = static_cast<std::uint8_t>(node->slot);
        pi.ucType = t;
        pi.ucFsKind = fat32 ? FSK_FAT32 : FSK_FAT;
        pi.DriveLetter = kNoDriveLetter;
        pi.usBytesPerSect = kSectorSize;
        pi.sSectScale = 1;
        pi.ulSectsPerCyl = static_cast<std::uint32_t>(PerCylinder(di));
        // Starts as true, so that the file system is cut only if the call says plainly that the
        // part is free.
        bool inUse = true;
        if (std::uint32_t r = fatClustersInUse(&pi, newLength, oldLength, &inUse))
            return r;
        if (inUse)
            return 0;
    } else if (t != 0x05 && t != 0x0F) {
        // Types 0x05 and 0x0F go on without a file system check, as only their entry has to
        // change. Any other type, NTFS included, is left alone.
        return 0;
    }
    const std::string details = Msg(26, Product(), Num(oldLength), Num(newLength));
    if (std::uint32_t r = Ask(di, 113, node->start, details))
        return r;
    if (fat || fat32) {
        // Writes the new count where FileSystemLength will look for it and clears the other field.
        // 65535 goes into bytes 19 and 20 as FF FF; 65536 leaves them 0 and goes into the 32-bit
        // field.
        auto setTotal = [&](std::uint64_t sector) -> std::uint32_t {
            Sector s{};
            if (std::uint32_t r = ReadSector(di, sector, &s))
                return r;
            if (newLength <= 0xFFFF) {
                s[19] = static_cast<std::uint8_t>(newLength);
                s[20] = static_cast<std::uint8_t>(newLength >> 8);
                LePut32(s.data() + 32, 0);
            } else {
                s[19] = 0;
                s[20] = 0;
                LePut32(s.data() + 32, newLength);
            }
            return WriteSector(di, sector, s);
        };
        if (std::uint32_t r = setTotal(node->start))
            return r;
        // FAT32 commonly keeps a copy of the boot sector at sector 6, which has to carry the same
        // count.
        if (fat32) {
            if (std::uint32_t r = setTotal(std::uint64_t{node->start} + 6))
                return r;
        }
    }
    // The entry is written after the file system. If this write fails, the file system is shorter
    // than its partition and not longer.
    SetEnd(di, node, newEnd);
    if (std::uint32_t r = WriteEntry(di, *node))
        return r;
    Notice();
    return 0;
}

// Compares each node with the next one, with the extended partition around it and with the end of
// the disk. The extended partition and links grow to cover a logical; other overlaps are passed to
// TruncateFileSystem, which may decline to cut and still return 0.
std::uint32_t AutoFix::CheckOverlap(DI* di, AutoFixList* list) {
    if (di == nullptr || list == nullptr)
        return 4;
    Nodes& nodes = list->nodes;
    // The size of the list stands for "no extended partition so far"; the tests below check the
    // index before they use it.
    std::size_t extended = nodes.size();
    bool extendedChecked = false;
    // Holds the error of a failed read past the disk's end while the loop goes on. A later repair
    // resets it to 0, otherwise it becomes the result.
    std::uint32_t pending = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        AutoFixNode& n = nodes[i];
        const bool hasNext = i + 1 < nodes.size();
        if (n.nodeClass == AF_PRIMARY) {
            // End() is exclusive, so a next node that starts exactly there is adjacent and no
            // overlap.
            if (hasNext && nodes[i + 1].start < n.End()) {
                DbgPrint("AutoFix::CheckOverlap - Disk %lu Partition start = %lu.  Overlaps next "
                         "partition\n",
                         UL(di->usDiskNumber), UL(n.start));
                if (std::uint32_t r = TruncateFileSystem(di, &n, n.Length(), nodes[i + 1].start))
                    return r;
                pending = 0;
            }
            if (extended < nodes.size() && !extendedChecked) {
                AutoFixNode& x = nodes[extended];
                // In sorted order a primary met after the extended partition starts behind it. One
                // that starts before its end lies inside it, so the extended partition is cut back
                // to that start. This is done once for each extended partition.
                if (n.start < x.End()) {
                    extendedChecked = true;
                    DbgPrint("AutoFix::CheckOverlap - Disk %lu Partition start = %lu.  Extended "
                             "overlaps next primary.\n",
                             UL(di->usDiskNumber), UL(x.start));
                    if (n.start > x.start) {
                        if (std::uint32_t r = TruncateFileSystem(di, &x, x.Length(), n.start))
                            return r;
                    }
                    pending = 0;
                }
            }
        } else if (n.nodeClass == AF_EXTENDED) {
            extended = i;
            extendedChecked = false;
        } else if (n.nodeClass == AF_LOGICAL) {
            if (hasNext && nodes[i + 1].start < n.End()) {
                DbgPrint("AutoFix::CheckOverlap - Disk %lu Partition start = %lu.  Logical "
                         "overlaps next partition\n",
                         UL(di->usDiskNumber), UL(n.start));
                if (std::uint32_t r = TruncateFileSystem(di, &n, n.Length(), nodes[i + 1].start))
                    return r;
                pending = 0;
            }
            // Read again after the cut above, which may have lowered it; the old end would enlarge
            // the extended partition and the link for nothing.
            const std::uint64_t end = n.End();
            if (extended < nodes.size() && end > nodes[extended].End()) {
                AutoFixNode& x = nodes[extended];
                DbgPrint("AutoFix::CheckOverlap - Disk %lu Partition start = %lu.  Logical "
                         "overlaps end of extended\n",
                         UL(di->usDiskNumber), UL(n.start));
                if (std::uint32_t r = AskAndSetEnd(di, &x, 113, x.start, Msg(16), end))
                    return r;
                pending = 0;
            }
            // The node before a logical in sorted order is its link in a regular chain. The link
            // has to reach at least the logical's end.
            if (i > 0 && nodes[i - 1].nodeClass == AF_LINK && nodes[i - 1].End() < end) {
                AutoFixNode& link = nodes[i - 1];
                DbgPrint("AutoFix::CheckOverlap - Disk %lu Partition start = %lu.  EPBR size does "
                         "not match logical.\n",
                         UL(di->usDiskNumber), UL(n.start));
                if (std::uint32_t r = AskAndSetEnd(di, &link, 113, link.start, Msg(15), end))
                    return r;
                pending = 0;
            }
        }
        if (n.End() > di->ulTotalSectors) {
            Sector s{};
            // Reads the last sector the partition claims, to find out whether the disk or the
            // partition has the wrong size.
            const std::uint32_t r = ReadSector(di, n.End() - 1, &s);
            if (r == 0) {
                DbgPrint("AutoFix::CheckOverlap - Disk is being extended from %lu to %lu.\n",
                         UL(di->ulTotalSectors), UL(n.End()));
                // The usable size follows only if it equalled the total. A smaller usable size is
                // a limit of its own and is kept. This test must come before the total is raised.
                if (di->ulUsableSectors == di->ulTotalSectors)
                    di->ulUsableSectors = static_cast<std::uint32_t>(n.End());
                di->ulTotalSectors = static_cast<std::uint32_t>(n.End());
                // The cylinder counts are derived from the total and follow it; a geometry of 0
                // leaves them as they are.
                const std::uint64_t bios =
                    std::uint64_t{di->usBiosHeads} * di->usBiosSectorsPerTrack;
                if (bios != 0)
                    di->ulBiosCylinders = static_cast<std::uint32_t>(di->ulTotalSectors / bios);
                if (PerCylinder(di) != 0)
                    di->ulCylinders =
                        static_cast<std::uint32_t>(di->ulTotalSectors / PerCylinder(di));
                pending = 0;
            } else if (r == 50) {
                DbgPrint("AutoFix::CheckOverlap - Disk %lu Partition start = %lu.  Partition "
                         "extends past end of disk.\n",
                         UL(di->usDiskNumber), UL(n.start));
                // If the disk ends at or before the partition's start, nothing would remain, and
                // TruncateFileSystem would answer 4.
                if (di->ulTotalSectors > n.start) {
                    if (std::uint32_t t =
                            TruncateFileSystem(di, &n, n.Length(), di->ulTotalSectors))
                        return t;
                }
                pending = 0;
            } else {
                pending = r;
            }
        }
    }
    return pending;
}

// Repairs the chain of extended records in five passes. Passes that remove or insert nodes keep
// the list sorted, because they and RewriteEPBRChain find a record's logical by its position next
// to it.
std::uint32_t AutoFix::ValidateEPBR(DI* di, AutoFixList* list) {
    if (di == nullptr || list == nullptr)
        return 4;
    Nodes& nodes = list->nodes;
    const std::string product = Product();

    // Pass 1: extended partitions past the CHS limit.
    bool largeExtended = false;
    for (AutoFixNode& n : nodes) {
        if (n.nodeClass == AF_EXTENDED && n.End() > di->ulChsLimitSectors) {
            largeExtended = true;
            if (n.Type() == 0x05) {
                // On the NT family the type is changed without a question or notice; elsewhere the
                // user has to agree first.
                if (!(GetOsVersionFlags() & OS_NT_FAMILY)) {
                    const std::string text = Msg(14, product, Num(di->usDiskNumber + 1u));
                    if (RepairBridge().UserMessageBox(text.c_str(), kFlagsQuestion, nullptr, 0) !=
                        ANSWER_YES)
                        return kAutoFixCancelled;
                }
                n.entry[4] = 0x0F;
                if (std::uint32_t r = WriteEntry(di, n))
                    return r;
                if (!(GetOsVersionFlags() & OS_NT_FAMILY))
                    Notice();
            }
        } else if (n.nodeClass == AF_LOGICAL && largeExtended) {
            // largeExtended was set by the extended partition, which precedes its logicals in the
            // list. The types listed are replaced without a question; others give 0 and stay.
            std::uint8_t to = 0;
            switch (n.Type()) {
            case 0x0C:
                to = 0x0B;
                break;
            case 0x1C:
                to = 0x1B;
                break;
            case 0x0E:
                to = 0x04;
                break;
            case 0x1E:
                to = 0x14;
                break;
            default:
                break;
            }
            if (to != 0) {
                n.entry[4] = to;
                if (std::uint32_t r = WriteEntry(di, n))
                    return r;
            }
        }
        // Type 0x0F is kept for the extended partition in the first table; links within the chain
        // carry 0x05.
        if (n.nodeClass == AF_LINK && n.Type() == 0x0F) {
            n.entry[4] = 0x05;
            if (std::uint32_t r = WriteEntry(di, n))
                return r;
        }
    }

    // Pass 2: records holding two logicals or two links.
    for (const AutoFixNode& x : nodes) {
        if (x.nodeClass != AF_EXTENDED && x.nodeClass != AF_LINK)
            continue;
        int logicals = 0;
        int links = 0;
        for (std::size_t j = 0; j < nodes.size(); ++j) {
            const AutoFixNode& e = nodes[j];
            // Counts the entries read from the record at x.start. Entries of sector 0 belong to no
            // chain record and are skipped.
            if (e.tableSector != x.start || e.tableSector == 0)
                continue;
            if (e.nodeClass == AF_LOGICAL && ++logicals > 1) {
                const StoredChs b = Begin(e);
                // A second logical stops the run only if it begins at head 1 in a cylinder behind
                // the end of the node before it, as a properly placed partition would. A second
                // link stops it without further tests.
                const bool beyond = j > 0 && b.cylinder > EndChs(nodes[j - 1]).cylinder;
                if (b.head == 1 && beyond) {
                    DbgPrint("AutoFix::ValidateEPBR - Disk %lu, Multiple logicals in EPBR at "
                             "sector %lu.\n",
                             UL(di->usDiskNumber), UL(x.start));
                    return kAutoFixWontRepair;
                }
            } else if (e.nodeClass == AF_LINK && ++links > 1) {
                DbgPrint("AutoFix::ValidateEPBR - Disk %lu, Multiple EPBRs in EPBR at sector "
                         "%lu.\n",
                         UL(di->usDiskNumber), UL(x.start));
                return kAutoFixWontRepair;
            }
        }
    }

    // Pass 3: the logical belongs in slot 0, the link in slot 1.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const AutoFixNode& n = nodes[i];
        const bool misplaced =
            (n.nodeClass == AF_LOGICAL && n.slot != 0) || (n.nodeClass == AF_LINK && n.slot != 1);
        if (!misplaced)
            continue;
        const std::uint32_t record = n.tableSector;
        DbgPrint("AutoFix::ValidateEPBR - Disk %lu, EPBR contents out of order in sector %lu.\n",
                 UL(di->usDiskNumber), UL(record));
        if (std::uint32_t r = Ask(di, 111, n.start, Msg(6, product)))
            return r;
        AutoFixNode* logical = nullptr;
        AutoFixNode* link = nullptr;
        // Collects both entries of the record before anything is written; two of one kind cannot
        // be sorted into one slot each and end the run.
        for (AutoFixNode& e : nodes) {
            if (e.tableSector != record)
                continue;
            if (e.nodeClass == AF_LOGICAL) {
                if (logical)
                    return kAutoFixWontRepair;
                logical = &e;
            } else if (e.nodeClass == AF_LINK) {
                if (link)
                    return kAutoFixWontRepair;
                link = &e;
            }
        }
        Sector s{};
        if (std::uint32_t r = ReadSector(di, record, &s))
            return r;
        // The table is rebuilt in memory and written once, so swapped entries never overwrite each
        // other on disk. The slots in both nodes are set as well: later writes then hit the right
        // slot, and the partner is not reported a second time.
        std::memset(s.data() + kTableOffset, 0, 64);
        if (logical) {
            logical->slot = 0;
            std::memcpy(s.data() + kTableOffset, logical->entry, 16);
        }
        if (link) {
            link->slot = 1;
            std::memcpy(s.data() + kTableOffset + 16, link->entry, 16);
        }
        if (std::uint32_t r = WriteSector(di, record, s))
            return r;
        Notice();
    }

    // Pass 4: records without a logical that are not on a cylinder boundary.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const AutoFixNode& n = nodes[i];
        if (n.nodeClass != AF_LINK)
            continue;
        const StoredChs b = Begin(n);
        // The next node must come from this very record. A record without a logical is tolerated
        // if it starts at head 0, sector 1; only a misaligned one is removed.
        const bool followed = i + 1 < nodes.size() && nodes[i + 1].nodeClass == AF_LOGICAL &&
                              nodes[i + 1].tableSector == n.start;
        if ((b.head == 0 && b.sector == 1) || followed)
            continue;
        DbgPrint("AutoFix::ValidateEPBR - Disk %lu, Empty EPBR not cylinder aligned at sector %lu. "
                 " Removing empty EPBR\n",
                 UL(di->usDiskNumber), UL(n.start));
        if (std::uint32_t r = Ask(di, 116, n.start, Msg(13, product)))
            return r;
        // Copies are taken because the table sector and slot are still needed after the entry is
        // cleared and the node erased.
        AutoFixNode removed = n;
        AutoFixNode cleared = removed;
        std::memset(cleared.entry, 0, 16);
        if (std::uint32_t r = WriteEntry(di, cleared))
            return r;
        // The link held by the removed record moves up into the slot just cleared, so the chain
        // closes again. Its relative start needs no change, since links count from the extended
        // partition and not from the record holding them.
        if (i + 1 < nodes.size() && nodes[i + 1].nodeClass == AF_LINK &&
            nodes[i + 1].tableSector == removed.start) {
            AutoFixNode& next = nodes[i + 1];
            next.tableSector = removed.tableSector;
            next.slot = removed.slot;
            if (std::uint32_t r = WriteEntry(di, next))
                return r;
        }
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
        // The next node has moved to index i and has to be visited as well. At i = 0 the unsigned
        // value wraps and the loop's ++i brings it back to 0.
        --i;
        Notice();
    }

    // Pass 5: logicals that do not start one track after their record.
    const std::uint32_t track = static_cast<std::uint32_t>(Spt(di));
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const AutoFixNode& n = nodes[i];
        const StoredChs b = Begin(n);
        // Only logicals that begin at head 1, sector 1 qualify; for these the record belongs at
        // head 0 of the same cylinder, exactly one track earlier.
        if (n.nodeClass != AF_LOGICAL || n.Relative() == track || b.head != 1 || b.sector != 1)
            continue;
        // With 63 sectors per track, a logical at 48258 wants its record at 48195, which is 3 x
        // 16065 and so the start of cylinder 3.
        const std::uint32_t newSector = n.start - track;
        AutoFixNode& before = nodes[i - 1];
        if (before.nodeClass == AF_LINK) {
            DbgPrint("AutoFix::ValidateEPBR - Disk %lu, EPBR is > 1 head from logical.  Moving "
                     "Epbr from sector %lu to %lu.\n",
                     UL(di->usDiskNumber), UL(n.start), UL(newSector));
            if (std::uint32_t r = Ask(di, 114, before.start, Msg(7, product, Num(newSector))))
                return r;
            // The whole record is copied first, so its own link to the next record goes along.
            // Until the link's entry is written last, the parent table still points to the old
            // record, which is not altered.
            Sector s{};
            if (std::uint32_t r = ReadSector(di, before.start, &s))
                return r;
            if (std::uint32_t r = WriteSector(di, newSector, s))
                return r;
            AutoFixNode& logical = nodes[i];
            // base moves with the table sector and the relative start becomes one track, so start
            // keeps its value.
            logical.tableSector = newSector;
            logical.base = newSector;
            logical.SetRelative(track);
            if (std::uint32_t r = WriteEntry(di, logical))
                return r;
            AutoFixNode& link = nodes[i - 1];
            // SetStart alone would carry the old length along; SetEnd then makes the link finish
            // with its logical.
            SetStart(di, &link, newSector);
            SetEnd(di, &link, static_cast<std::uint32_t>(logical.End()));
            if (std::uint32_t r = WriteEntry(di, link))
                return r;
            Notice();
        } else if (before.nodeClass == AF_EXTENDED) {
            DbgPrint("AutoFix::ValidateEPBR - Disk %lu, Extended is > 1 head from logical.  Moving "
                     "extended from sector %lu to %lu.\n",
                     UL(di->usDiskNumber), UL(n.start), UL(newSector));
            // Here the logical stands in the extended partition's own table. The extended
            // partition keeps its place, and a new record with the logical is inserted between
            // them.
            if (std::uint32_t r = Ask(di, 114, n.start, Msg(5, product)))
                return r;
            const AutoFixNode x = nodes[i - 1];
            // The new record must lie inside the extended partition, behind the table that will
            // point to it, and on a sector where no other node starts.
            if (newSector < x.start || newSector <= n.tableSector)
                return kAutoFixWontRepair;
            for (const AutoFixNode& e : nodes)
                if (e.start == newSector)
                    return kAutoFixWontRepair;
            Sector empty{};
            empty[510] = 0x55;
            empty[511] = 0xAA;
            if (std::uint32_t r = WriteSector(di, newSector, empty))
                return r;
            AutoFixNode logical = nodes[i];
            // Keeps the original table sector and slot, so that the old entry can be cleared at
            // the end.
            AutoFixNode old = logical;
            logical.tableSector = newSector;
            logical.base = newSector;
            logical.slot = 0;
            logical.SetRelative(track);
            if (std::uint32_t r = WriteEntry(di, logical))
                return r;
            // The new link goes into slot 1 of the logical's former table and counts from the
            // extended partition's start. For a record at 48195, a track of 63 and a logical of
            // 16002 sectors it ends at 64260.
            AutoFixNode link;
            link.nodeClass = AF_LINK;
            link.tableSector = old.tableSector;
            link.base = x.start;
            link.slot = 1;
            link.start = newSector;
            link.entry[4] = 0x05;
            link.SetRelative(newSector - x.start);
            PackChs(di, newSector, false, false, link.entry + 1);
            SetEnd(di, &link,
                   static_cast<std::uint32_t>(std::uint64_t{newSector} + track + logical.Length()));
            if (std::uint32_t r = WriteEntry(di, link))
                return r;
            // Cleared last, so that the logical is reachable through its old entry until the new
            // record and the link to it are in place.
            std::memset(old.entry, 0, 16);
            if (std::uint32_t r = WriteEntry(di, old))
                return r;
            nodes[i] = logical;
            // The link starts before the logical and is inserted ahead of it to keep the order.
            // The logical is then at i + 1, and the extra step keeps it from being visited again.
            nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(i), link);
            ++i;
            Notice();
        }
    }
    return 0;
}

// Acts only when some entry lies before the table that describes it, that is, when the chain runs
// backwards. It then relinks the records in ascending order through slot 1. The nodes keep their
// old table sector and slot, so a step placed after this one could not use WriteEntry on them.
std::uint32_t AutoFix::RewriteEPBRChain(DI* di, AutoFixList* list) {
    if (di == nullptr || list == nullptr)
        return 4;
    Nodes& nodes = list->nodes;
    const bool backwards = std::any_of(
        nodes.begin(), nodes.end(), [](const AutoFixNode& n) { return n.start < n.tableSector; });
    if (!backwards)
        return 0;
    PendingWriteQueue queue(di);
    bool haveBase = false;
    std::uint32_t base = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const AutoFixNode& n = nodes[i];
        if (n.nodeClass == AF_EXTENDED) {
            haveBase = true;
            // Relative starts of links count from here, so one link entry is valid in any record
            // of the chain and can be copied unchanged.
            base = n.start;
        }
        if (n.nodeClass != AF_EXTENDED && n.nodeClass != AF_LINK)
            continue;
        if (!haveBase) {
            DbgPrint("Invalid partition list.  EPBR found before extended.\n");
            return 4;
        }
        Sector s{};
        if (std::uint32_t r = ReadSector(di, n.start, &s))
            return r;
        std::uint8_t* slot0 = s.data() + kTableOffset;
        std::uint8_t* slot1 = slot0 + 16;
        // Slot 0 has to describe the logical that follows in the list. If it points elsewhere,
        // relinking would mix up records and partitions, so the step stops before Flush.
        if (i + 1 < nodes.size() && nodes[i + 1].nodeClass == AF_LOGICAL && slot0[4] != 0 &&
            std::uint64_t{n.start} + LeGet32(slot0 + 8) != nodes[i + 1].start)
            return kAutoFixLogicalMismatch;
        // Skips logicals and takes the next link by start sector, whichever record holds its entry
        // now.
        const AutoFixNode* nextLink = nullptr;
        for (std::size_t j = i + 1; j < nodes.size() && !nextLink; ++j)
            if (nodes[j].nodeClass == AF_LINK)
                nextLink = &nodes[j];
        bool changed = false;
        if (nextLink) {
            // With the base at 16065 and the next link at 48195, the stored relative start must be
            // 32130; an empty slot or another value is replaced.
            if (slot1[4] == 0 ||
                (IsExtended(slot1[4]) && LeGet32(slot1 + 8) != nextLink->start - base)) {
                std::memcpy(slot1, nextLink->entry, 16);
                changed = true;
            }
        } else if (slot1[4] != 0 ||
                   std::any_of(slot1, slot1 + 16, [](std::uint8_t b) { return b != 0; })) {
            // The last record in ascending order must not point anywhere, or the chain would lead
            // back to an earlier one.
            std::memset(slot1, 0, 16);
            changed = true;
        }
        if (changed) {
            if (std::uint32_t r = queue.Add(n.start, s.data(), 1, nullptr))
                return r;
        }
    }
    return queue.Flush();
}

// Returns 0 if all steps pass, or if the AFX switch is supported but not set; without a switch
// object, or where the switch is unsupported, the steps do run. A cancelled question is returned
// like any other non-zero result.
std::uint32_t AutoFix::Run(DI* di) {
    if (di == nullptr)
        return 4;
    const std::uint32_t afx = SwitchId("AFX");
    if (g_EngineSwitches != nullptr && g_EngineSwitches->IsSupported(afx) &&
        !g_EngineSwitches->IsSet(afx))
        return 0;
    AutoFixList list;
    using Step = std::uint32_t (*)(DI*, AutoFixList*);
    // The order matters: the signature is tested before the tables are read, the geometry before
    // CHS values are trusted, and starts before the lengths and overlaps that are measured from
    // them.
    static constexpr Step kSteps[] = {
        CheckMbrSignature,       BuildPartitionList, CheckGeometry, ValidateStartSectors,
        ValidatePartitionLength, CheckOverlap,       ValidateEPBR,  RewriteEPBRChain,
    };
    std::uint32_t result = 0;
    for (Step step : kSteps) {
        result = step(di, &list);
        if (result != 0)
            break;
    }
    if (result == kAutoFixCancelled)
        DbgPrint("AutoFix: User cancelled.\n");
    return result;
}
