/*
 * Keeps the engine's picture of the disks in memory: one global chain of disk records, each with a
 * chain of partition records sorted by start sector. NewPi builds and classifies a record and can
 * hand it to LinkPi for its place in the chain; FreePi takes it out again and passes it to
 * ReleasePi. The flag PI_NOT_LINKED tells FreePi whether there is a chain to search. The finders
 * walk these chains by letter, sector range or serial number, and the mirror functions use the
 * serial search to turn stored keys into records. Partition type rules and sector alignment at the
 * end use no shared state.
 */
#include "engine/disk/DiskRecords.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskSeams.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/SectorCache.h"
#include "engine/netware/NetwareServices.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineMemory.h"

#include <cctype>
#include <cstring>

namespace {

DI* g_diList = nullptr;

bool IsExtendedType(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// An extended partition of the master boot record, before its kind is decided.
bool IsMbrExtended(const PARTITION_INFO* pi) {
    return pi->ucFsKind == FSK_EXTENDED || (pi->ulTableSect == 0 && IsExtendedType(pi->ucType));
}

// An extended type found in a table other than sector 0 points to the next table in the chain. The
// second half of the test recognises such an entry before its kind has been decided.
bool IsLinkPi(const PARTITION_INFO* pi) {
    return pi->ucFsKind == FSK_LINK ||
           (pi->ulTableSect != 0 && IsExtendedType(pi->ucType) && pi->ucFsKind != FSK_EXTENDED);
}

void CheckLastCylinder(DI* di, PARTITION_INFO* pi) {
    // EndSect is the sector after the last one, so a partition that ends exactly with the disk
    // needs no check.
    if (pi->EndSect() <= di->ulTotalSectors || di->usHeads == 0 || di->usSectorsPerTrack == 0)
        return;
    std::uint32_t cylinder = 0, head = 0, sector = 0;
    LbaToChs(static_cast<std::uint32_t>(pi->EndSect() - 1), di, &cylinder, &head, &sector);
    // Starts as a failure, so the warning is skipped when no sector could be tried.
    std::uint32_t result = 57;
    if (cylinder < 1024 || (di->ulFlags & DI_EXTENDED_BIOS)) {
        // Tests the end of the whole cylinder in which the partition ends. A successful read only
        // leads to a warning; the disk's geometry is not changed.
        std::uint64_t last = (std::uint64_t{cylinder} + 1) * di->SectorsPerCylinder() - 1;
        if (last <= 0xFFFFFFFFu)
            result = TestReadSector(di, static_cast<std::uint32_t>(last));
    }
    if (result == 0 && DbgMgr)
        DbgMgr->Print(4,
                      "Warning: The OS reported too few cylinders.  %lu cylinders are present.\r\n",
                      static_cast<unsigned long>(di->ulCylinders));
}

} // namespace

// Frees the cache only. The partition records must be freed beforehand, as FreeDiList does.
DI::~DI() {
    DisableSectorCache();
}

void DI::EnableSectorCache(std::uint32_t size, std::uint32_t ways) {
    // Drops an existing cache first, so calling this twice leaks nothing. If the new one cannot be
    // allocated the pointer is null, the same state as after DisableSectorCache.
    DisableSectorCache();
    pSectorCache = new (std::nothrow) SECTOR_CACHE(size, ways);
}

void DI::DisableSectorCache() {
    delete pSectorCache;
    pSectorCache = nullptr;
}

DI* jtDiListHead() {
    return g_diList;
}

void jtSetDiListHead(DI* head) {
    g_diList = head;
}

// The record's pDi must be set, and its type and kind should be settled, because they decide its
// place among records with the same start.
void LinkPi(PARTITION_INFO* pi) {
    DI* di = pi->pDi;
    pi->ulFlags &= ~PI_NOT_LINKED;
    pi->next = nullptr;
    bool extended = IsMbrExtended(pi);
    bool link = !extended && IsLinkPi(pi);
    // Points at the link to be changed, so inserting at the head and in the middle is the same
    // step.
    PARTITION_INFO** at = &di->pFirstPi;
    std::uint64_t guard = 0;
    while (*at != nullptr && guard++ < 0xFFFFFFFFull) {
        PARTITION_INFO* cur = *at;
        if (cur->StartSect > pi->StartSect)
            break;
        // For equal starts the extended partition goes first, then a link, then everything else.
        // If an extended partition and its first link both start at sector 63, the extended one
        // ends up in front whichever was inserted first. ExtendedSpan and IsEmptyLink depend on
        // this order.
        if (cur->StartSect == pi->StartSect) {
            if (extended)
                break;
            if (link && !IsMbrExtended(cur))
                break;
        }
        at = &cur->next;
    }
    pi->next = *at;
    *at = pi;
    if (extended)
        di->pExtendedPi = pi;
}

std::uint32_t NewPi(DI* di, std::uint8_t bootMgrFlag, const char* bootMgrName, bool active,
                    std::uint32_t start, std::uint32_t length, std::uint8_t type,
                    std::uint32_t tableSector, std::uint8_t slot, int link, PARTITION_INFO** out) {
    // Cleared before anything can fail, so the caller never sees an old pointer after an error.
    if (out != nullptr)
        *out = nullptr;
    if (di == nullptr || out == nullptr)
        return 4;
    void* block = nullptr;
    if (jtGetMemory(sizeof(PARTITION_INFO), &block) != 0)
        return 3;
    std::memset(block, 0, sizeof(PARTITION_INFO));
    auto* pi = static_cast<PARTITION_INFO*>(block);
    pi->pDi = di;
    pi->ulFlags = PI_VALID;
    if (active)
        pi->ulFlags |= PI_ACTIVE;
    if (tableSector != 0)
        pi->ulFlags |= PI_LOGICAL;
    // Added in 64 bits, since start plus length may exceed 32. A partition that ends exactly at
    // the limit is not marked.
    if (std::uint64_t{start} + length > di->ulChsLimitSectors)
        pi->ulFlags |= PI_BEYOND_CHS;
    pi->StartSect = start;
    pi->NumSects = length;
    pi->ulFsSects = length;
    dlNoteNewLength(pi, length);
    pi->ulUsedSects = length;
    pi->ulMaxSects = length;
    pi->ulFiles = 1;
    std::uint64_t perCyl = di->SectorsPerCylinder();
    pi->ulSectsPerCyl = static_cast<std::uint32_t>(perCyl);
    // Distance from the start to the next cylinder boundary: with 16065 sectors per cylinder,
    // start 63 gives 16002. A start on a boundary gives the full 16065, not 0.
    pi->ulCylOffset = perCyl ? static_cast<std::uint32_t>(perCyl - start % perCyl) : 0;
    pi->ulTableSect = tableSector;
    pi->ucSlot = slot;
    pi->ucType = type;
    pi->ucFsKind = FSK_OTHER;
    pi->DriveLetter = kNoDriveLetter;
    if (bootMgrName != nullptr) {
        // A name of eight characters has no terminating zero in the boot record, so the length is
        // limited before copying.
        std::size_t n = strnlen(bootMgrName, 8);
        std::memcpy(pi->szBootMgrName, bootMgrName, n);
        pi->szBootMgrName[n] = 0;
        TrimTrailingBlanks(pi->szBootMgrName);
    }
    pi->ucBootMgrFlag = bootMgrFlag;
    pi->usBytesPerSect = 512;
    pi->sSectScale = 1;
    if (IsDosCompatibleType(type))
        pi->ulFlags |= PI_DOS_TYPE;
    if (type == 0x3C)
        pi->ulFlags |= PI_INTERRUPTED;

    // A record of type 0 keeps FSK_OTHER and gets no capabilities here.
    if (type != 0) {
        CheckLastCylinder(di, pi);
        std::uint32_t result = FsKindByType(pi);
        if (result != 0) {
            // The record is about to be freed; the disk must not keep pointing at it.
            if (pi == di->pExtendedPi)
                di->pExtendedPi = nullptr;
            jtFreeMemory(block);
            return result;
        }
        UpdatePiCapabilities(pi);
    }
    // Comes after the classification because LinkPi looks at the kind. Any value other than 1
    // leaves the record with the caller, marked so that FreePi does not look for it in the chain.
    if (link == 1)
        LinkPi(pi);
    else
        pi->ulFlags |= PI_NOT_LINKED;
    *out = pi;
    return 0;
}

void ResetPi(PARTITION_INFO* pi) {
    if (pi == nullptr)
        return;
    // Also wipes next and pDi, so the record must not be in a chain at this point. With pDi null,
    // a later FreePi does not search for it either.
    std::memset(static_cast<void*>(pi), 0, sizeof(*pi));
    pi->DriveLetter = kNoDriveLetter;
    pi->sSectScale = 1;
}

void ReleasePi(PARTITION_INFO* pi, bool freeIt) {
    if (pi == nullptr)
        return;
    // Only cuts the record's own pointers; a neighbour that still points to it is not changed, so
    // unlinking comes first. With freeIt false the memory stays with the caller.
    pi->next = nullptr;
    pi->pDi = nullptr;
    pi->pFileSystem = nullptr;
    pi->pFtNext = nullptr;
    pi->pFtHead = nullptr;
    if (freeIt)
        jtFreeMemory(pi);
}

std::uint32_t FreePi(PARTITION_INFO* pi) {
    if (pi == nullptr)
        return 4;
    pi->ulLDABeginSector = 0;
    // The segment list hangs on the record and has to go before the record's memory does.
    nwFreeSegmentList(&pi->si);
    std::uint32_t result = 0;
    DI* di = pi->pDi;
    if (!(pi->ulFlags & PI_NOT_LINKED) && di != nullptr) {
        PARTITION_INFO** at = &di->pFirstPi;
        while (*at != nullptr && *at != pi)
            at = &(*at)->next;
        // A record that claims to be linked but is not found gives 6. It is freed all the same, so
        // the caller must not use it after any result except 4.
        if (*at == pi)
            *at = pi->next;
        else
            result = 6;
        if (di->pExtendedPi == pi)
            di->pExtendedPi = nullptr;
    }
    ReleasePi(pi, true);
    return result;
}

DI* FindDiByNumber(std::uint32_t number) {
    for (DI* di = g_diList; di != nullptr; di = di->next)
        if (di->usDiskNumber == number)
            return di;
    return nullptr;
}

PARTITION_INFO* FindPiByDriveLetter(char letter) {
    // Letters are compared in upper case, so either case may be passed. The first match in disk
    // order is returned.
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (DI* di = g_diList; di != nullptr; di = di->next)
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next)
            if (pi->DriveLetter == upper)
                return pi;
    return nullptr;
}

// The order of the tests matters: free space and links inside the extended partition may carry
// PI_LOGICAL too, but are classed as free or link.
std::uint32_t PiClass(const PARTITION_INFO* pi) {
    if (pi->ucFsKind == FSK_FREE)
        return PI_CLASS_FREE;
    if (pi->ucFsKind == FSK_LINK)
        return PI_CLASS_LINK;
    if (pi->ucFsKind == FSK_EXTENDED)
        return PI_CLASS_EXTENDED;
    if (pi->ulFlags & PI_LOGICAL)
        return PI_CLASS_LOGICAL;
    return PI_CLASS_PRIMARY;
}

// Returns the first record at or after from whose class is in the mask and which touches the
// sectors first to last, both included. To continue a search, pass the next pointer of the last
// hit.
PARTITION_INFO* FindPiInRange(PARTITION_INFO* from, std::uint32_t first, std::uint32_t last,
                              std::uint32_t classMask) {
    bool anyOverlap = (classMask & PI_CLASS_ANY_OVERLAP) != 0;
    if (!anyOverlap && last < first)
        return nullptr;
    for (PARTITION_INFO* pi = from; pi != nullptr; pi = pi->next) {
        if (!(PiClass(pi) & classMask))
            continue;
        // With this bit the range is not looked at, so the class alone decides.
        if (anyOverlap)
            return pi;
        bool overlaps;
        // For the range 100 to 199, a record of 50 sectors from 50 ends at 99 and does not count;
        // with 51 sectors it does. The test for 0 sectors keeps an empty record in front of the
        // range from counting.
        if (pi->StartSect < first)
            overlaps = pi->NumSects != 0 && pi->EndSect() - 1 >= first;
        else
            overlaps = pi->StartSect <= last;
        if (overlaps)
            return pi;
    }
    return nullptr;
}

PARTITION_INFO* FindPiById(PARTITION_INFO** pi, std::uint32_t key, std::uint32_t* diskNumber,
                           std::uint32_t* partitionNumber) {
    // The pointer is both input and output: the search resumes after the record it holds, or at
    // the first disk when it is null. Repeated calls thus step through records that share a key,
    // until null comes back.
    PARTITION_INFO* after = pi ? *pi : nullptr;
    bool started = after == nullptr;
    std::uint32_t diskIndex = 0;
    for (DI* di = g_diList; di != nullptr; di = di->next) {
        // Both numbers count from 1, and records that are skipped count too, so they give the
        // place in the whole list, not the distance from the last hit.
        ++diskIndex;
        std::uint32_t partIndex = 0;
        for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next) {
            ++partIndex;
            if (!started) {
                // The record of the previous hit only switches the search on and is not compared,
                // otherwise it would be found again.
                started = p == after;
                continue;
            }
            if (p->ulSerial == key) {
                if (pi)
                    *pi = p;
                if (diskNumber)
                    *diskNumber = diskIndex;
                if (partitionNumber)
                    *partitionNumber = partIndex;
                return p;
            }
        }
    }
    if (pi)
        *pi = nullptr;
    return nullptr;
}

namespace {

// Members are little-endian 32-bit keys from byte 32 on; index 15 ends at byte 95.
std::uint32_t MirrorMember(const std::uint8_t* header, std::uint32_t index) {
    const std::uint8_t* p = header + 32 + 4 * index;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

PARTITION_INFO* PiBySerial(std::uint32_t key) {
    PARTITION_INFO* found = nullptr;
    return FindPiById(&found, key, nullptr, nullptr);
}

} // namespace

std::uint32_t GetFirstMirrorPi(PARTITION_INFO* pi, PARTITION_INFO** out) {
    if (out == nullptr)
        return 4;
    *out = nullptr;
    std::uint8_t header[kNwMirrorHeaderSize] = {};
    std::uint32_t result = nwGetMirrorHeader(pi, header);
    if (result != 0)
        return result;
    std::uint32_t first = MirrorMember(header, 0);
    // Key 0 marks an empty place and is not searched for, since new records are zeroed and a
    // record without a serial number would match it.
    PARTITION_INFO* p = first ? PiBySerial(first) : nullptr;
    if (p == nullptr)
        return 1419;
    *out = p;
    return 0;
}

// Meant for a loop: start with an index of 0 and stop when it comes back as 0. A null record with
// an index that is not 0 means that this member is not on any listed disk, and the loop can go on.
std::uint32_t GetNextMirrorPi(PARTITION_INFO* pi, PARTITION_INFO** out, std::uint32_t* index) {
    if (out == nullptr || index == nullptr)
        return 4;
    *out = nullptr;
    // There are 16 places; after the last one the index is reset and the call ends with 1415.
    if (*index > 15) {
        *index = 0;
        return 1415;
    }
    std::uint8_t header[kNwMirrorHeaderSize] = {};
    std::uint32_t result = nwGetMirrorHeader(pi, header);
    if (result != 0)
        return result;
    std::uint32_t member = MirrorMember(header, *index);
    if (member == 0) {
        *index = 0;
        return result;
    }
    *out = PiBySerial(member);
    ++*index;
    return result;
}

PARTITION_INFO* NextNonLogicalPi(PARTITION_INFO* pi) {
    for (PARTITION_INFO* p = pi ? pi->next : nullptr; p != nullptr; p = p->next)
        if (!(p->ulFlags & PI_LOGICAL))
            return p;
    return nullptr;
}

PARTITION_INFO* PrevLinkPi(PARTITION_INFO* pi) {
    if (pi == nullptr || pi->pDi == nullptr)
        return nullptr;
    PARTITION_INFO* link = nullptr;
    // Starts at the extended partition when the disk has one, which saves walking the records in
    // front of it. For the first link the result is null, because the loop stops before pi itself.
    PARTITION_INFO* p = pi->pDi->pExtendedPi ? pi->pDi->pExtendedPi : pi->pDi->pFirstPi;
    for (; p != nullptr && p != pi; p = p->next)
        if (p->ucFsKind == FSK_LINK)
            link = p;
    return link;
}

std::uint32_t ExtendedSpan(PARTITION_INFO* extended) {
    if (extended == nullptr)
        return 0;
    std::uint64_t end = extended->StartSect;
    // Relies on the sorted chain: the records inside the extended partition follow it directly,
    // and the first one that is not logical ends the walk.
    for (PARTITION_INFO* p = extended->next; p != nullptr && (p->ulFlags & PI_LOGICAL);
         p = p->next) {
        // Free space counts only up to its start, so unused room at the end is left out. With the
        // extended partition at 1000, a logical one up to 5000 and free space behind it, the span
        // is 4000.
        std::uint64_t e = p->ucFsKind == FSK_FREE ? p->StartSect : p->EndSect();
        if (e > end)
            end = e;
    }
    return static_cast<std::uint32_t>(end - extended->StartSect);
}

bool IsEmptyLink(PARTITION_INFO* pi) {
    if (pi == nullptr || pi->ucFsKind != FSK_LINK)
        return false;
    PARTITION_INFO* n = pi->next;
    // The partition described by a link's table comes right after the link in the chain. If free
    // space, another link or nothing logical follows, the table holds no partition.
    return n == nullptr || !(n->ulFlags & PI_LOGICAL) || n->ucFsKind == FSK_FREE ||
           n->ucFsKind == FSK_LINK;
}

std::uint8_t FindFreeSlot(DI* di, std::uint8_t wanted) {
    if (di == nullptr)
        return kNoSlot;
    bool used[4] = {};
    bool anyPrimary = false;
    for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next) {
        // Logical partitions and free space take up no entry in the master boot record.
        if ((p->ulFlags & PI_LOGICAL) || p->ucFsKind == FSK_FREE)
            continue;
        anyPrimary = true;
        if (p->ucSlot < 4)
            used[p->ucSlot] = true;
    }
    if (!anyPrimary && wanted > 3)
        return 0;
    // A wanted slot above 3 means no preference. A slot that is taken is not an error either: the
    // lowest free one is used, and kNoSlot comes back only when all four are in use.
    if (wanted <= 3 && !used[wanted])
        return wanted;
    for (std::uint8_t s = 0; s < 4; ++s)
        if (!used[s])
            return s;
    return kNoSlot;
}

bool IsHiddenType(std::uint8_t type) {
    switch (type) {
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x17:
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0x3D:
    case 0x84:
        return true;
    default:
        return false;
    }
}

std::uint8_t HiddenType(std::uint8_t type, bool hide) {
    // With hide false the type comes back as it is, hidden or not.
    if (!hide)
        return type;
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        // Hiding sets bit 0x10, so 0x06 becomes 0x16 and 0x0B becomes 0x1B. Type 0x65 does not
        // follow this pattern and has its own counterpart. Each result is known to IsHiddenType,
        // and a new pair has to be added in both places.
        return static_cast<std::uint8_t>(type | 0x10);
    case 0x65:
        return 0x3D;
    default:
        return type;
    }
}

// Lists the plain types together with their hidden forms, so hiding a partition does not change
// the answer.
bool IsDosCompatibleType(std::uint8_t type) {
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x1E:
    case 0x0B:
    case 0x0C:
    case 0x1B:
    case 0x1C:
    case 0x07:
    case 0x17:
        return true;
    default:
        return false;
    }
}

namespace {

// value is at or above base; k units past base, rounded by mode.
std::uint32_t Round(std::uint64_t base, std::uint64_t unit, std::uint64_t value, int mode) {
    if (unit == 0)
        return static_cast<std::uint32_t>(value);
    std::uint64_t offset = value - base;
    std::uint64_t down = offset - offset % unit;
    std::uint64_t rest = offset % unit;
    std::uint64_t result = base + down;
    // Mode 0 rounds up, mode 2 to the nearest with a half going up, any other mode down. With base
    // 63, unit 100 and value 213 the rest is 50: modes 0 and 2 give 263, mode 1 gives 163.
    if (rest != 0 && (mode == 0 || (mode == 2 && rest >= unit / 2)))
        result += unit;
    // Rounding up may leave the 32-bit range; the lower grid point is used then.
    return static_cast<std::uint32_t>(result > 0xFFFFFFFFull ? base + down : result);
}

} // namespace

std::uint32_t AlignSector(std::uint32_t base, std::uint32_t unit, std::uint32_t value, int mode) {
    // Keeps the precondition of Round, whose subtraction would wrap for a value below the base.
    if (value < base)
        return base;
    return Round(base, unit, value, mode);
}

std::uint32_t AlignSectorEnd(std::uint32_t offset, std::uint32_t unit, std::uint32_t value,
                             int mode) {
    if (unit == 0)
        return value;
    // The smallest result for an offset below unit: with unit 100 and offset 30 the grid is 70,
    // 170, 270. A value of 50 therefore gives 70 even when rounding down.
    std::uint64_t minimum = unit > offset ? std::uint64_t{unit} - offset : 0;
    if (value < minimum)
        return static_cast<std::uint32_t>(minimum);
    // value + offset a multiple of unit: align value + offset on the grid from 0.
    std::uint64_t shifted = std::uint64_t{value} + offset;
    std::uint64_t rest = shifted % unit;
    std::uint64_t down = shifted - rest;
    std::uint64_t result = down;
    // Continuing with unit 100 and offset 30, value 150 is shifted to 180 with rest 80. Modes 0
    // and 2 go up to 200 and return 170; mode 1 stays at 100 and returns 70.
    if (rest != 0 && (mode == 0 || (mode == 2 && rest >= unit / 2)))
        result += unit;
    result -= offset;
    return static_cast<std::uint32_t>(result > 0xFFFFFFFFull ? down - offset : result);
}
