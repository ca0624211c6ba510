/*
 * Changes partition tables on disk and keeps the partition records in memory in step with them.
 * WriteTableEntry patches one entry by reading, editing and writing back its sector, and ResizePi
 * checks a change first and then orders several such patches so that a logical partition stays
 * inside its link and extended partition. WriteEpbr builds an extended boot record from nothing,
 * with WriteEpbrForLink supplying its values from the list. PendingWriteQueue holds copies of
 * sectors until they are flushed in the order they were added. Functions return 0 or an error
 * code, and writes made before a failure are not undone.
 */
#include "engine/partitions/PartitionWrite.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/partitions/PartitionTable.h"
#include "engine/services/EngineMemory.h"
#include "engine/support/CodePage.h"

#include <cstring>
#include <new>

namespace {

// Four entries of 16 bytes from here end at byte 510, where the 0x55 0xAA signature stands.
constexpr std::uint32_t kEntries = 446;
constexpr std::uint32_t kEntrySize = 16;

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// For these types an entry's cylinder is capped at 1022 instead of 1023.
bool IsNetwareType(std::uint8_t type) {
    return type == 0x3D || type == 0x51 || type == 0x64 || type == 0x65;
}

// The engine's sector buffer for the length of one change.
struct SectorBuffer {
    // Can be null, so users test it before use. The struct must not be copied, as both copies
    // would free the same buffer.
    void* p = jtGetSectorBuffer();
    ~SectorBuffer() {
        if (p)
            jtFreeSectorBuffer(p);
    }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(p); }
};

// Takes first and last as absolute sectors, last included, while relative counts from whatever
// base the entry's kind uses. The boot flag in byte 0 and the type in byte 4 are left untouched,
// so a patched entry keeps them.
void FillEntry(const DI* di, std::uint8_t* e, std::uint32_t first, std::uint32_t last,
               std::uint32_t relative, std::uint32_t length, bool netware) {
    PackChs(di, first, false, netware, e + 1);
    PackChs(di, last, true, netware, e + 5);
    Put32(e + 8, relative);
    Put32(e + 12, length);
}

// The PI before pi in its disk's list, free space not counted.
PARTITION_INFO* PreviousNonFree(PARTITION_INFO* pi) {
    PARTITION_INFO* prev = nullptr;
    for (PARTITION_INFO* p = pi->pDi->pFirstPi; p != nullptr && p != pi; p = p->next)
        if (p->ucFsKind != FSK_FREE)
            prev = p;
    return prev;
}

PARTITION_INFO* NextNonFree(PARTITION_INFO* pi) {
    PARTITION_INFO* p = pi->next;
    while (p != nullptr && p->ucFsKind == FSK_FREE)
        p = p->next;
    return p;
}

// Links and free gaps can carry PI_LOGICAL too and are excluded here.
bool IsRealLogical(const PARTITION_INFO* p) {
    return (p->ulFlags & PI_LOGICAL) && p->ucFsKind != FSK_FREE && p->ucFsKind != FSK_LINK;
}

// Moves an empty extended boot record down to newStart: the record's sector goes first so that
// the chain never points at a sector without a table.
std::uint32_t MoveEmptyLink(PARTITION_INFO* link, std::uint32_t newStart) {
    SectorBuffer buffer;
    if (buffer.p == nullptr)
        return 715;
    DI* di = link->pDi;
    const std::uint32_t oldStart = link->StartSect;
    // The sector is copied unchanged. An entry in it that points to the next link stays valid,
    // because it counts from the start of the extended partition and not from this record.
    if (std::uint32_t r = phyRead(di, oldStart, buffer.p, 1))
        return r;
    if (std::uint32_t r = phyWrite(di, newStart, buffer.p, 1))
        return r;
    // Taken before the call below changes the start: the link grows downwards and its end stays
    // put.
    const std::uint32_t end = static_cast<std::uint32_t>(link->EndSect());
    if (std::uint32_t r = WriteTableEntry(link, newStart, end))
        return r;
    // Entries stored in the moved sector must be looked up at its new place. The link itself is
    // left out, because its own entry lies in the record before it.
    for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next)
        if ((p->ulFlags & PI_LOGICAL) && p->ulTableSect == oldStart && p != link)
            p->ulTableSect = newStart;
    return 0;
}

} // namespace

void PackChs(const DI* di, std::uint32_t sector, bool isEnd, bool netware, std::uint8_t out[3]) {
    CHS chs{};
    LbaToChs(sector, di, &chs);
    // An entry has ten bits for the cylinder, so larger values are capped. A capped end also takes
    // the last head and sector: with 255 heads and 63 sectors the bytes are FE FF FF, or FE FF FE
    // for NetWare.
    if (chs.cylinder >= 1024) {
        chs.cylinder = netware ? 1022 : 1023;
        if (isEnd && di != nullptr) {
            chs.head = di->usHeads ? di->usHeads - 1u : 0u;
            chs.sector = di->usSectorsPerTrack;
        }
    }
    out[0] = static_cast<std::uint8_t>(chs.head);
    // The cylinder's top two bits share this byte with the sector. Cylinder 300, sector 1 gives
    // 0x41 here and 0x2C in the next byte.
    out[1] = static_cast<std::uint8_t>((chs.sector & 0x3F) | ((chs.cylinder >> 2) & 0xC0));
    out[2] = static_cast<std::uint8_t>(chs.cylinder);
}

// The end is the sector after the last one. A record without a slot has no entry on disk, so just
// its fields change. On an error the record keeps its old values, since they are updated after the
// write.
std::uint32_t WriteTableEntry(PARTITION_INFO* pi, std::uint32_t newStart, std::uint32_t newEnd) {
    if (pi == nullptr || pi->pDi == nullptr || newEnd < newStart)
        return 4;
    if (pi->ucSlot != kNoSlot) {
        if (pi->ucSlot > 3)
            return 4;
        DI* di = pi->pDi;
        std::uint32_t relative = newStart;
        // A link counts from the extended partition, a logical partition from its own record, and
        // the rest from the start of the disk. With the extended partition at 16065, a link at
        // 32130 stores 16065 and a logical partition at 32193 in that record stores 63.
        if (pi->ucFsKind == FSK_LINK) {
            if (di->pExtendedPi == nullptr || newStart < di->pExtendedPi->StartSect)
                return 4;
            relative = newStart - di->pExtendedPi->StartSect;
        } else if (pi->ulFlags & PI_LOGICAL) {
            // Relative to the record that holds the entry, wherever it lies.
            if (newStart <= pi->ulTableSect)
                return 4;
            relative = newStart - pi->ulTableSect;
        }
        SectorBuffer buffer;
        if (buffer.p == nullptr)
            return 715;
        if (std::uint32_t r = phyRead(di, pi->ulTableSect, buffer.p, 1))
            return r;
        std::uint8_t* e = buffer.bytes() + kEntries + kEntrySize * pi->ucSlot;
        // An empty range would otherwise put the last sector before the first.
        const std::uint32_t last = newEnd > newStart ? newEnd - 1 : newStart;
        FillEntry(di, e, newStart, last, relative, newEnd - newStart, pi->ucFsKind == FSK_NETWARE);
        if (std::uint32_t r = phyWrite(di, pi->ulTableSect, buffer.p, 1))
            return r;
    }
    pi->StartSect = newStart;
    pi->NumSects = newEnd - newStart;
    pi->ulFsSects = newEnd - newStart;
    dlNoteNewLength(pi, newEnd - newStart);
    return 0;
}

// Writes nothing, so it can be called alone to ask whether a resize would be accepted.
std::uint32_t CheckResizePi(PARTITION_INFO* pi, std::uint32_t newLength) {
    if (pi == nullptr || pi->pDi == nullptr || pi->ucFsKind == FSK_LINK || newLength == 0)
        return 4;
    DI* di = pi->pDi;
    const std::uint64_t newEnd64 = std::uint64_t{pi->StartSect} + newLength;
    if (newEnd64 > 0xFFFFFFFFull)
        return 4;
    const std::uint32_t newEnd = static_cast<std::uint32_t>(newEnd64);
    // A maximum of 0 means that no limit is recorded.
    if (pi->ulMaxSects != 0 && newLength > pi->ulMaxSects)
        return 719;
    const std::uint64_t cylinder = di->SectorsPerCylinder();
    // These partitions must end on a cylinder boundary. With 16065 sectors per cylinder and a
    // start of 63, a length of 32067 ends at 32130 and passes; 32068 gives 720.
    if ((pi->ulFlags & PI_DOS_TYPE) && cylinder != 0 && newEnd % cylinder != 0)
        return 720;
    if (pi->ucFsKind == FSK_EXTENDED) {
        // An extended partition may not end before a link or logical partition inside it; free
        // gaps do not count.
        for (PARTITION_INFO* p = pi->next; p != nullptr; p = p->next)
            if ((p->ulFlags & PI_LOGICAL) && p->ucFsKind != FSK_FREE && p->EndSect() > newEnd)
                return 4;
    }
    if (IsRealLogical(pi)) {
        // A logical partition is resized together with the link whose record holds it, so that
        // link must come directly before it, free space aside.
        PARTITION_INFO* link = PrevLinkPi(pi);
        if (link == nullptr || PreviousNonFree(pi) != link)
            return newLength > pi->NumSects ? 704 : 705;
        // ResizePi uses the extended partition without a test of its own when growing and relies
        // on this one.
        if (newLength > pi->NumSects && di->pExtendedPi == nullptr)
            return 4;
    }
    return 0;
}

std::uint32_t ResizePi(PARTITION_INFO* pi, std::uint32_t newLength) {
    // Everything that can refuse the change is decided before the first write.
    if (std::uint32_t r = CheckResizePi(pi, newLength))
        return r;
    DI* di = pi->pDi;
    const std::uint32_t start = pi->StartSect;
    // Read before the writes below change the record's length.
    const std::uint64_t oldEnd = pi->EndSect();
    const std::uint32_t newEnd = start + newLength;
    const bool logical = IsRealLogical(pi);
    PARTITION_INFO* link = logical ? PrevLinkPi(pi) : nullptr;
    PARTITION_INFO* extended = di->pExtendedPi;

    const bool hadFree = (di->ulFlags & DI_FREE_SPACE_BUILT) != 0;
    bool rebuild = hadFree;
    // The free gaps would no longer match the new bounds. They are built again at the end even
    // after a failed write, and the first error is the one returned.
    RemoveFreeSpacePis(di);
    std::uint32_t result = 0;
    if (!logical) {
        result = WriteTableEntry(pi, start, newEnd);
    } else if (newLength <= pi->NumSects) {
        // Shrinking goes from the inside out, so that a failure between the two writes still
        // leaves the logical partition within its link.
        result = WriteTableEntry(pi, start, newEnd);
        if (result == 0)
            result = WriteTableEntry(link, link->StartSect, newEnd);
        PARTITION_INFO* after = NextNonFree(pi);
        if (result == 0 && after != nullptr && after->ucFsKind == FSK_LINK &&
            after->StartSect > newEnd) {
            PARTITION_INFO* beyond = NextNonFree(after);
            // The record after the shrunken partition is followed down when it holds no logical
            // partition. If the partition now ends at 32130 instead of 48195, an empty record at
            // 48195 moves to 32130.
            if (beyond == nullptr || beyond->ucFsKind == FSK_LINK) {
                result = MoveEmptyLink(after, newEnd);
                if (result == 0)
                    rebuild = true;
            }
        }
    } else {
        const std::uint64_t extendedEnd = extended->EndSect();
        // Growing goes from the outside in: extended partition, link, then logical partition. The
        // extended one is changed when the partition ended exactly at its end or now reaches past
        // it.
        if (oldEnd == extendedEnd || newEnd > extendedEnd)
            result = WriteTableEntry(extended, extended->StartSect, newEnd);
        if (result == 0)
            result = WriteTableEntry(link, link->StartSect, newEnd);
        if (result == 0)
            result = WriteTableEntry(pi, start, newEnd);
    }
    if (rebuild) {
        std::uint32_t r = BuildFreeSpacePis(di);
        if (result == 0)
            result = r;
    }
    return result;
}

std::uint32_t SetPartitionType(PARTITION_INFO* pi, std::uint8_t type, std::uint8_t kind) {
    // A record without a table slot has no entry to change.
    if (pi == nullptr || pi->pDi == nullptr || pi->ucSlot > 3)
        return 4;
    SectorBuffer buffer;
    if (buffer.p == nullptr)
        return 715;
    if (std::uint32_t r = phyRead(pi->pDi, pi->ulTableSect, buffer.p, 1))
        return r;
    std::uint8_t* e = buffer.bytes() + kEntries + kEntrySize * pi->ucSlot;
    // The sector is written only if the type on disk differs.
    if (e[4] != type) {
        e[4] = type;
        if (std::uint32_t r = phyWrite(pi->pDi, pi->ulTableSect, buffer.p, 1))
            return r;
    }
    // The record keeps its previous type and kind here, and only PI_INTERRUPTED shows the change.
    // Setting that previous type again later clears the flag and records no event, because ucType
    // has not changed.
    if (type == 0x3C) {
        pi->ulFlags |= PI_INTERRUPTED;
        return 0;
    }
    pi->ulFlags &= ~PI_INTERRUPTED;
    pi->ucFsKind = kind;
    if (type != pi->ucType) {
        pi->ucType = type;
        jtRecordPartitionEvent(100, pi, 0);
    }
    return 0;
}

// Both ends are the last sectors themselves, unlike the end that WriteTableEntry takes. A start of
// 0 leaves that entry out.
std::uint32_t WriteEpbr(DI* di, std::uint32_t extendedStart, std::uint32_t sector,
                        std::uint32_t logicalStart, std::uint32_t logicalEnd, std::uint8_t bootFlag,
                        std::uint8_t logicalType, std::uint32_t linkStart, std::uint32_t linkEnd,
                        std::uint8_t bootMgrFlag, const char* bootMgrName) {
    if (di == nullptr)
        return 4;
    // The length is end - start + 1, which would wrap to 0 for a difference of 0xFFFFFFFF.
    if (logicalStart != 0 && (logicalStart < sector || logicalEnd < logicalStart ||
                              logicalEnd - logicalStart == 0xFFFFFFFFu))
        return 4;
    if (linkStart != 0 &&
        (linkStart < extendedStart || linkEnd < linkStart || linkEnd - linkStart == 0xFFFFFFFFu))
        return 4;
    std::uint8_t record[512] = {};
    record[510] = 0x55;
    record[511] = 0xAA;
    if (bootMgrName != nullptr) {
        // The flag is at byte 394 and the name fills the next eight, padded with spaces and
        // without a terminator, ahead of the table at 446.
        record[394] = bootMgrFlag;
        char name[9] = {};
        cpConvertString(CP_KIND_BIOS, name, cpGetCurrentKind(), bootMgrName, sizeof name);
        // Without code-page tables the name goes as it is.
        if (name[0] == 0)
            std::strncpy(name, bootMgrName, 8);
        std::size_t n = std::strlen(name);
        for (std::size_t i = 0; i < 8; ++i)
            record[395 + i] = static_cast<std::uint8_t>(i < n ? name[i] : ' ');
    }
    // Without a logical partition, which WriteEpbrForLink passes as type 0, the link goes into the
    // second slot and the first stays empty. With a logical partition of type 0x07, that one takes
    // the first slot and the link the second.
    unsigned slot = (logicalType == 0 || logicalType == 0x05) ? 1 : 0;
    if (logicalStart != 0) {
        std::uint8_t* e = record + kEntries + kEntrySize * slot++;
        e[0] = bootFlag;
        e[4] = logicalType;
        FillEntry(di, e, logicalStart, logicalEnd, logicalStart - sector,
                  logicalEnd - logicalStart + 1, IsNetwareType(logicalType));
    }
    if (linkStart != 0) {
        std::uint8_t* e = record + kEntries + kEntrySize * slot;
        e[4] = 0x05;
        FillEntry(di, e, linkStart, linkEnd, linkStart - extendedStart, linkEnd - linkStart + 1,
                  false);
    }
    // The whole sector is replaced without being read first, so whatever it held before is lost.
    return phyWrite(di, sector, record, 1);
}

std::uint32_t WriteEpbrForLink(PARTITION_INFO* link, std::uint32_t nextStart,
                               std::uint32_t nextEnd) {
    if (link == nullptr || link->pDi == nullptr || link->ucFsKind != FSK_LINK ||
        link->pDi->pExtendedPi == nullptr)
        return 4;
    DI* di = link->pDi;
    const std::uint32_t extendedStart = di->pExtendedPi->StartSect;
    // The record after the link, free space skipped, is its logical partition. If that is another
    // link, or has no length, the record is written with the link entry alone.
    PARTITION_INFO* logical = NextNonFree(link);
    if (logical != nullptr && IsRealLogical(logical) && logical->NumSects != 0) {
        std::uint32_t r =
            WriteEpbr(di, extendedStart, link->StartSect, logical->StartSect,
                      static_cast<std::uint32_t>(logical->EndSect() - 1),
                      (logical->ulFlags & PI_ACTIVE) ? 0x80 : 0x00, logical->ucType, nextStart,
                      nextEnd, logical->ucBootMgrFlag, logical->szBootMgrName);
        // Changed only after a successful write, because WriteTableEntry and SetPartitionType
        // patch whatever sector and slot are stored here.
        if (r == 0) {
            logical->ulTableSect = link->StartSect;
            logical->ucSlot = 0;
        }
        return r;
    }
    return WriteEpbr(di, extendedStart, link->StartSect, 0, 0, 0, 0, nextStart, nextEnd, 0,
                     nullptr);
}

std::uint32_t PendingWriteOwner::CreateQueue() {
    // A queue that already exists is kept along with its pending writes, so repeated calls do no
    // harm.
    if (!queue_) {
        queue_.reset(new (std::nothrow) PendingWriteQueue(di_));
        if (!queue_)
            return 3;
    }
    return 0;
}

// Copies the data, so the caller may reuse its buffer at once. The index returned is the position
// at this moment; it shifts as Flush takes items from the front.
std::uint32_t PendingWriteQueue::Add(std::uint32_t sector, const void* data, std::uint32_t count,
                                     std::uint32_t* index) {
    if (data == nullptr || count == 0)
        return 4;
    const std::uint64_t bytes = std::uint64_t{count} * kSectorSize;
    std::unique_ptr<PendingWrite> item(new (std::nothrow) PendingWrite);
    if (!item)
        return 3;
    item->data.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!item->data)
        return 3;
    std::memcpy(item->data.get(), data, bytes);
    item->sector = sector;
    item->count = count;
    item->prev = last_;
    // Taken before the move empties item. Each item owns the next one, while prev and last_ merely
    // point.
    PendingWrite* raw = item.get();
    if (last_ != nullptr)
        last_->next = std::move(item);
    else
        first_ = std::move(item);
    last_ = raw;
    ++count_;
    if (index != nullptr)
        *index = count_ - 1;
    return 0;
}

// Writes in the order of adding and stops at the first error. The item that failed has already
// left the queue, and those behind it stay for a later call.
std::uint32_t PendingWriteQueue::Flush() {
    while (first_) {
        std::unique_ptr<PendingWrite> item = std::move(first_);
        // The rest of the queue is detached first, since destroying the item would otherwise
        // destroy everything it still owns.
        first_ = std::move(item->next);
        if (first_)
            first_->prev = nullptr;
        else
            last_ = nullptr;
        --count_;
        if (std::uint32_t r = phyWrite(di_, item->sector, item->data.get(), item->count))
            return r;
    }
    return 0;
}

// Drops the pending sectors without writing them.
void PendingWriteQueue::Discard() {
    // Iteratively, so that a long queue does not unwind recursively.
    while (first_)
        first_ = std::move(first_->next);
    last_ = nullptr;
    count_ = 0;
}
