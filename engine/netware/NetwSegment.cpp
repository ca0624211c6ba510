// NetwSegment.cpp --- volume segments and the partition's segment list.

#include "engine/netware/NetwSegment.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/services/EngineError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

// Copies the table entry, so the caller's buffer may go away afterwards. The segment joins no list
// here, and its minimum is its full size until the volume's FAT has been counted.
NetW_Segment::NetW_Segment(PARTITION_INFO* pi, const std::uint8_t* entry, std::uint32_t tableIndex)
    : tableIndex_(tableIndex), pi_(pi) {
    std::memcpy(entry_.data(), entry, kNwVolumeEntrySize);
    minimum_ = getSectorsInSegment();
}

// Leaves the volume first and then the partition's own list. Code that deletes a segment not
// linked in PI::si sets pi_ to null beforehand, so that the list is left alone.
NetW_Segment::~NetW_Segment() {
    if (volume_ != nullptr)
        DetachFromVolume(volume_->segmentListHead(), 1);
    if (pi_ != nullptr)
        RemoveFromPartitionList(&pi_->si);
}

// The entry stores its start relative to ulLDABeginSector: an area beginning at 1000 and a stored
// 200 give disk sector 1200.
std::uint32_t NetW_Segment::getStartingDiskSector() const {
    return (pi_ != nullptr ? pi_->ulLDABeginSector : 0) + startingDiskSector();
}

// The inverse of getStartingDiskSector: takes an absolute disk sector and stores it relative to
// the partition's area. The partition's list is sorted by start, so set this before inserting.
void NetW_Segment::setStart(std::uint32_t sector) {
    nwPut32(entry_.data() + 24, sector - (pi_ != nullptr ? pi_->ulLDABeginSector : 0));
}

void NetW_Segment::setSize(std::uint32_t sectors) {
    nwPut32(entry_.data() + 28, sectors);
    // The cached free and minimum counts no longer fit the new size; the next query counts them
    // again.
    recompute_ = true;
}

// Changes the pointer only and moves the segment in no list. Passing null keeps the destructor
// away from PI::si.
PARTITION_INFO* NetW_Segment::setPi(PARTITION_INFO* pi) {
    PARTITION_INFO* old = pi_;
    pi_ = pi;
    return old;
}

// Sets the bits of the used sectors, with bit 0 standing for the segment's first sector. A block
// is used when its FAT link is not 0.
std::uint32_t NetW_Segment::markUsed(STATE_MAP* bitmap, std::uint32_t /*flags*/) {
    if (bitmap == nullptr || bitmap->ValidBits() < getSectorsInSegment())
        return SM_OUT_OF_RANGE;
    if (pi_ == nullptr)
        return kNwBadVolumeBlock;
    NWVolume* volume = nullptr;
    if (std::uint32_t r = getVolumeOfSegment(&volume, this, pi_->ulSerial, false); r != 0)
        return r;
    std::uint32_t r = 0;
    // While segments of the volume are still missing, the FAT is not consulted and the whole
    // segment counts as used.
    if (volume->getSegmentsFound() != volume->getSegmentCount()) {
        bitmap->SetRange(0, getSectorsInSegment());
    } else {
        NWFat* fat = nullptr;
        r = volume->acquireFat(&fat);
        if (r == 0) {
            const std::uint32_t spb = getSectorsPerBlock();
            // The range stops at the end of the FAT if that comes before the segment's end, so no
            // link beyond the table is read.
            const std::uint64_t end = std::min<std::uint64_t>(
                std::uint64_t{firstBlock()} + blocksInSegment(), fat->getNumEntries());
            // With first block 100 and 8 sectors per block, block 103 sets bits 24 to 31.
            for (std::uint64_t b = firstBlock(); b < end; ++b)
                if (fat->getLink(static_cast<std::uint32_t>(b)) != 0)
                    bitmap->SetRange(static_cast<std::uint32_t>((b - firstBlock()) * spb), spb);
            volume->releaseFat(&fat);
        }
    }
    // The FAT is given back before the volume it came from. An earlier error is kept over the one
    // from this release.
    if (std::uint32_t rr = releaseVolume(&volume); r == 0)
        r = rr;
    return r;
}

// Counts the segment's free sectors and estimates the smallest size it can shrink to, both from
// the volume's FAT. The results go to free_ and minimum_, and recompute_ is cleared only when the
// count was made.
std::uint32_t NetW_Segment::ComputeFreeAndMinimum() {
    NWVolume* volume = nullptr;
    const std::uint32_t id = pi_ != nullptr ? pi_->ulSerial : 0;
    if (getVolumeOfSegment(&volume, this, id, false) != 0)
        return 0; // no volume: the former values stand
    NWFat* fat = nullptr;
    std::uint32_t r = volume->acquireFat(&fat);
    if (r != 0) {
        releaseVolume(&volume);
        return r;
    }
    const std::uint32_t spb = getSectorsPerBlock();
    const std::uint32_t shift = blockShift();
    const std::uint32_t first = firstBlock();
    const std::uint32_t blocks = blocksInSegment();
    const std::uint64_t last = std::uint64_t{first} + blocks; // one past
    const std::uint32_t entries = fat->getNumEntries();
    std::uint64_t freeBlocks = 0;
    for (std::uint64_t b = first; b < last && b < entries; ++b)
        if (fat->getLink(static_cast<std::uint32_t>(b)) == 0)
            ++freeBlocks;
    // The primary FAT's blocks in this segment, the mirror's counted alike.
    std::uint64_t fatBlocks = 0;
    std::uint32_t b = volume->getPrimaryFatBlock();
    // Follows the chain of the FAT's own blocks from the volume's first one and counts those
    // inside this segment. The walk ends at a block past the segment, and the step limit ends it
    // if the chain loops.
    for (std::uint32_t steps = 0; b != kNwFatEnd && b < last && b < entries && steps < entries;
         ++steps) {
        if (b >= first)
            ++fatBlocks;
        b = fat->getLink(b);
    }
    fatBlocks *= 2;
    // Sectors after the last whole block count as free: 1003 sectors with 8 per block leave 3.
    std::uint64_t freeSectors = freeBlocks * spb + getSectorsInSegment() % spb;
    // Signed, because the FAT blocks and free sectors together may exceed the segment; used then
    // becomes 0 instead of wrapping.
    const std::int64_t usedSectors = static_cast<std::int64_t>(getSectorsInSegment()) -
                                     static_cast<std::int64_t>(fatBlocks * spb) -
                                     static_cast<std::int64_t>(freeSectors);
    const std::uint64_t used = usedSectors > 0 ? (usedSectors + spb - 1) / spb : 0;
    const std::uint64_t e = 64u << shift;
    // Adds blocks for two FAT copies at e entries per block, plus 2. With shift 3, e is 512, so
    // 1000 used blocks need 1000 + 2 * 2 + 2 = 1006, capped at the segment's size.
    std::uint64_t minimum = std::min<std::uint64_t>(used + 2 * ((used + e - 1) / e) + 2, blocks);
    std::uint64_t keep = 0;
    if (minimum != 0) {
        int index = 0;
        // Finds this segment's place in the volume's list, which the FAT search below takes as an
        // argument.
        for (NetW_Segment* s = volume->getSegments(); s != nullptr && s != this;
             s = s->nextInVolume())
            ++index;
        // The search is confined to this segment's blocks, and the range is set back to the whole
        // table right after, so that later users of the FAT are not limited by it.
        fat->setWorkingRange(first, blocks != 0 ? first + blocks - 1 : first);
        std::uint64_t highest =
            fat->highestFatPosition(index, first, static_cast<std::uint32_t>(minimum));
        fat->setWorkingRange(0, entries != 0 ? entries - 1 : 0);
        // A position before the segment would make the subtraction below wrap. With shift 3 the
        // substitute is first + 64, so 65 blocks are kept.
        if (highest < first)
            highest = first + (512u >> shift);
        keep = highest - first + 1;
    }
    free_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(freeSectors, getSectorsInSegment()));
    // The larger of the two block counts decides, so the minimum covers both the estimate and the
    // highest FAT position.
    minimum_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max(keep, minimum) * spb, 0xFFFFFFFFu));
    volume->releaseFat(&fat);
    // Counted once the volume could be read; a volume not found yet (its other disks still
    // to come) is asked again next time.
    recompute_ = false;
    return releaseVolume(&volume);
}

// Counts only when a change has made the cached values stale. On an error the segment reports
// nothing free and its full size as minimum, so that nobody shrinks it on unknown data.
std::uint32_t NetW_Segment::Recompute() {
    if (!recompute_)
        return 0;
    std::uint32_t r = ComputeFreeAndMinimum();
    if (r != 0) {
        free_ = 0;
        minimum_ = getSectorsInSegment();
    }
    return r;
}

// The output is filled even on an error, then with the cautious values Recompute sets.
std::uint32_t NetW_Segment::GetFreeSectors(std::uint32_t* n) {
    const std::uint32_t r = Recompute();
    *n = free_;
    return r;
}

// Shares its count with GetFreeSectors; whichever is called first after a change does the work.
std::uint32_t NetW_Segment::GetMinimumSectors(std::uint32_t* n) {
    const std::uint32_t r = Recompute();
    *n = minimum_;
    return r;
}

// Accepts block shifts 3 to 7, up to 32 segments and positions 0 to 31. Only the first violation
// found is posted.
std::uint32_t NetW_Segment::Validate(JTERRORMGR* mgr) const {
    std::uint32_t code = 0;
    if (blockShift() < 3 || blockShift() > 7)
        code = kNwBadBlockShift;
    else if (segmentsInVolume() > 32)
        code = kNwBadSegmentCount;
    else if (position() >= 32)
        code = kNwBadSegmentPosition;
    return code == 0 ? 0 : PostError(mgr, code, 64, nullptr);
}

// Rates how well the segment suits the volume between neighbours p and n, either of which may be
// null. -1 rules it out. The partition-id match is worth 10 and the other points add up to at most
// 8, so it outweighs them all.
int NetW_Segment::FitScore(const NWVolume* v, const NetW_Segment* p, const NetW_Segment* n) const {
    if (blockShift() < 3 || blockShift() > 7)
        return -1; // a shift no volume can have
    auto sameId = [](const NetW_Segment* a, const NetW_Segment* b) {
        return a->pi_ != nullptr && b->pi_ != nullptr && a->pi_->ulSerial == b->pi_->ulSerial;
    };
    auto sameType = [](const NetW_Segment* a, const NetW_Segment* b) {
        return a->pi_ != nullptr && b->pi_ != nullptr && a->pi_->ucType == b->pi_->ucType;
    };
    // a comes right before b in the volume.
    auto follows = [&](const NetW_Segment* a, const NetW_Segment* b) {
        // Neighbours in position must also be neighbours in blocks: if position 0 covers blocks 0
        // to 499, position 1 must start at block 500. A gap in the positions skips this test.
        if (a->position() + 1 == b->position() &&
            std::uint64_t{a->firstBlock()} + a->blocksInSegment() != b->firstBlock())
            return false;
        // On the same partition, a segment later in the table must not start before the earlier
        // one ends.
        if (sameId(a, b) && a->tableIndex_ < b->tableIndex_ &&
            b->startingDiskSector() <
                std::uint64_t{a->startingDiskSector()} + a->getSectorsInSegment())
            return false;
        return true;
    };
    int score = 0;
    if (p != nullptr) {
        if (!follows(p, this))
            return -1;
        score += sameType(p, this) ? 1 : 0;
    }
    if (n != nullptr) {
        if (!follows(this, n))
            return -1;
        score += sameType(n, this) ? 1 : 0;
    }
    if (position() >= v->getSegmentCount() || blocksInVolume() != v->getBlocksInVolume())
        return -1;
    // The last block's FAT entry must lie inside the table.
    if (std::uint64_t{firstBlock()} + blocksInSegment() > v->getBlocksInVolume())
        return -1;
    const std::uint8_t* e = entry_.data();
    score += static_cast<std::int32_t>(syncValue()) == v->getSyncValue() ? 1 : 0;
    score += segmentsInVolume() == v->getSegmentCount() ? 1 : 0;
    score += nwGet32(e + 40) == v->getPrimaryFatBlock() ? 1 : 0;
    score += nwGet32(e + 44) == v->getMirrorFatBlock() ? 1 : 0;
    // A segment on a partition flagged as a mirror is refused when the volume is the mirror's
    // primary.
    if (pi_ != nullptr && (pi_->ulFlags2 & PI2_PART_MIRROR) && v->isMirrorPrimary())
        return -1;
    score += nwGet32(e + 48) == v->getPrimaryDirBlock() ? 1 : 0;
    score += nwGet32(e + 52) == v->getMirrorDirBlock() ? 1 : 0;
    score += pi_ != nullptr && v->getPartitionId() == pi_->ulSerial ? 10 : 0;
    return score;
}

// Links the segment into the volume's list, which is sorted by position and holds one segment per
// position. A refused segment is left out without an error, so its volume() stays null.
void NetW_Segment::AttachToVolume(NetW_Segment** head, std::uint32_t flag, NWVolume* volume) {
    if (*head == nullptr) {
        if (FitScore(volume, nullptr, nullptr) < 0)
            return;
        *head = this;
        vnext_ = vprev_ = nullptr;
    } else {
        NetW_Segment* last = nullptr;
        NetW_Segment* at = *head;
        for (; at != nullptr && at->position() < position(); at = at->vnext_)
            last = at;
        if (at != nullptr && at->position() == position()) {
            // Two segments claim one position. Both are rated between the same neighbours, and the
            // newcomer must score higher; on a tie the present one stays.
            if (at->FitScore(volume, at->vprev_, at->vnext_) <
                FitScore(volume, at->vprev_, at->vnext_)) {
                vprev_ = at->vprev_;
                vnext_ = at->vnext_;
                if (vprev_ != nullptr)
                    vprev_->vnext_ = this;
                else
                    *head = this;
                if (vnext_ != nullptr)
                    vnext_->vprev_ = this;
                // The loser is unlinked by hand and the volume is not told, because one segment
                // replaces another and the number found stays the same.
                at->vnext_ = at->vprev_ = nullptr;
                at->volume_ = nullptr;
                volume_ = volume;
            }
            return;
        }
        if (FitScore(volume, last, at) < 0)
            return;
        vprev_ = last;
        vnext_ = at;
        if (last != nullptr)
            last->vnext_ = this;
        else
            *head = this;
        if (at != nullptr)
            at->vprev_ = this;
    }
    volume_ = volume;
    // Only a caller passing 1 has the volume count the segment.
    if (flag == 1)
        volume->countSegment();
}

// Closes the gap in the list before telling the volume, so removeSegment sees a list without this
// segment. The volume pointer is saved first because the member is cleared.
void NetW_Segment::DetachFromVolume(NetW_Segment** head, std::uint32_t flag) {
    NWVolume* volume = volume_;
    volume_ = nullptr;
    if (*head == this)
        *head = vnext_;
    if (vprev_ != nullptr)
        vprev_->vnext_ = vnext_;
    if (vnext_ != nullptr)
        vnext_->vprev_ = vprev_;
    vnext_ = vprev_ = nullptr;
    if (flag == 1 && volume != nullptr)
        volume->removeSegment(this);
}

void NetW_Segment::ClearVolumeList(NetW_Segment** head) {
    // One step per segment detached; the list shrinks each time.
    while (*head != nullptr)
        (*head)->DetachFromVolume(head, 1);
}

// Gathers the segments of a volume from all NetWare partitions whose disk identity matches. The
// volume's own partition must be found, and must match too, or nothing is attached.
std::uint32_t nwBuildVolumeSegmentList(NWVolume* volume, NetW_Segment** head) {
    PARTITION_INFO* home = nullptr;
    FindPiById(&home, volume->getPartitionId(), nullptr, nullptr);
    char identity[16];
    nwDiskIdentity(home, identity);
    if (home == nullptr || std::strcmp(identity, volume->getIdentity()) != 0)
        return kNwNoPrimaryPartition;
    auto attachFrom = [&](PARTITION_INFO* pi) {
        char id[16];
        nwDiskIdentity(pi, id);
        if (std::strcmp(id, volume->getIdentity()) != 0)
            return;
        for (NetW_Segment* s = pi->si; s != nullptr; s = s->nextInPartition()) {
            char name[16];
            s->GetVolumeName(name);
            // A segment that already belongs to a volume is left there.
            if (s->volume() == nullptr && std::strcmp(name, volume->getName()) == 0)
                s->AttachToVolume(head, 1, volume);
        }
    };
    // The home partition goes first, so on equal scores its segments keep their positions against
    // those found later.
    attachFrom(home);
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next)
            if (pi != home && pi->ucFsKind == FSK_NETWARE)
                attachFrom(pi);
    return 0;
}

// Checks the free space before anything changes. The start is then rewritten relative to the new
// partition, which must happen before the insertion because that sorts and tests overlaps by
// start.
std::uint32_t NetW_Segment::MoveToPartition(NETWPART_VOLUME* source, NETWPART_VOLUME* target,
                                            Region* freeSpace) {
    if (std::uint32_t r = checkIntegrity(freeSpace, nullptr); r != 0)
        return r;
    RemoveFromPartitionList(&source->GetPI()->si);
    PARTITION_INFO* to = target->GetPI();
    pi_ = to;
    nwPut32(entry_.data() + 24, freeSpace->getStart() - to->ulLDABeginSector);
    return InsertInPartitionList(&to->si);
}

std::uint32_t NetW_Segment::CopyToPartition(NETWPART_VOLUME* target, Region* freeSpace) {
    if (std::uint32_t r = checkIntegrity(freeSpace, nullptr); r != 0)
        return r;
    PARTITION_INFO* to = target->GetPI();
    // Counts the target's segments that start at or before the free space: with starts at 100 and
    // 500 and free space at 300, the copy gets index 1.
    std::uint32_t index = 0;
    for (NetW_Segment* s = to->si; s != nullptr; s = s->next_)
        if (s->getStartingDiskSector() <= freeSpace->getStart())
            ++index;
    auto* copy = new (std::nothrow) NetW_Segment(to, entry_.data(), index);
    if (copy == nullptr)
        return kNwNoMemory;
    copy->setStart(freeSpace->getStart());
    std::uint32_t r = copy->InsertInPartitionList(&to->si);
    // The refused copy is in no list, so its partition pointer is cleared before the delete. An
    // accepted copy is reached through the partition's list.
    if (r != 0) {
        copy->setPi(nullptr);
        delete copy;
    }
    return r;
}

// Changes the owner of a whole chain without relinking it or altering the stored starts.
void NetW_Segment::SetPartitionOfList(NetW_Segment* head, PARTITION_INFO* pi) {
    for (NetW_Segment* s = head; s != nullptr; s = s->next_)
        s->pi_ = pi;
}

// An unknown free count makes the whole segment count as used. The cap keeps the subtraction from
// wrapping.
std::uint32_t NetW_Segment::GetUsedSectors() {
    std::uint32_t free = 0;
    if (GetFreeSectors(&free) != 0)
        return getSectorsInSegment();
    return getSectorsInSegment() - std::min(free, getSectorsInSegment());
}

// The entry starts with a length byte followed by up to 15 characters. The output needs room for
// 16 bytes, and a larger stored length is cut to 15.
void NetW_Segment::GetVolumeName(char* out) const {
    const std::uint32_t n = std::min<std::uint32_t>(entry_[0], 15);
    std::memcpy(out, entry_.data() + 1, n);
    out[n] = 0;
}

void NetW_Segment::SetVolumeName(const char* text) {
    const std::size_t n = std::min<std::size_t>(std::strlen(text), 15);
    // All 15 bytes are cleared so that no tail of a longer former name remains in the entry.
    std::memset(entry_.data() + 1, 0, 15);
    std::memcpy(entry_.data() + 1, text, n);
    entry_[0] = static_cast<std::uint8_t>(n);
}

// The output must hold 24 bytes. A segment at position 0 of SYS gives "SYS(0)".
void NetW_Segment::GetVolumeNameWithPosition(char* out) const {
    char name[16];
    GetVolumeName(name);
    std::snprintf(out, 24, "%s(%d)", name, position());
}

// Inserts by start sector and refuses overlaps. The links change only after both neighbours are
// checked, so a refusal leaves the list as it was.
std::uint32_t NetW_Segment::InsertInPartitionList(NetW_Segment** head) {
    if (*head == nullptr) {
        *head = this;
        next_ = prev_ = nullptr;
        return 0;
    }
    if (tableIndex_ >= kNwVolumeTableEntries)
        return kNwSegmentCountMismatch;
    NetW_Segment* previous = nullptr;
    NetW_Segment* at = *head;
    // Stops at the first segment that starts later; one with an equal start becomes the previous
    // neighbour and is tested there.
    while (at != nullptr && startingDiskSector() >= at->startingDiskSector()) {
        previous = at;
        at = at->next_;
    }
    const std::uint64_t myEnd = std::uint64_t{startingDiskSector()} + getSectorsInSegment();
    // An overlap with either neighbour would let two segments claim the same sectors.
    if (at != nullptr && myEnd > at->startingDiskSector())
        return kNwSegmentOverlap;
    // If the previous segment covers 1000 to 1499, a start of 1499 is refused and 1500 is
    // accepted.
    if (previous != nullptr &&
        std::uint64_t{previous->startingDiskSector()} + previous->getSectorsInSegment() >
            startingDiskSector())
        return kNwSegmentOverlap;
    prev_ = previous;
    next_ = at;
    if (at != nullptr)
        at->prev_ = this;
    if (previous != nullptr)
        previous->next_ = this;
    else
        *head = this;
    return 0;
}

// Does nothing harmful for a segment in no list: it is not the head and both its links are null.
void NetW_Segment::RemoveFromPartitionList(NetW_Segment** head) {
    if (*head == this)
        *head = next_;
    if (prev_ != nullptr)
        prev_->next_ = next_;
    if (next_ != nullptr)
        next_->prev_ = prev_;
    next_ = prev_ = nullptr;
}

// For appending only: previous must be the last segment, since a follower's back link would not be
// updated.
void NetW_Segment::linkAfter(NetW_Segment* previous) {
    prev_ = previous;
    next_ = previous->next_;
    previous->next_ = this;
}

// Looks for the stored table index, which need not match the place in the start-ordered list.
// Returns null when absent.
NetW_Segment* NetW_Segment::FindByTableIndex(NetW_Segment* head, std::uint32_t index) {
    for (NetW_Segment* s = head; s != nullptr; s = s->next_)
        if (s->tableIndex_ == index)
            return s;
    return nullptr;
}

// Unlinks each segment from the given list, then clears its partition so that the destructor
// leaves PI::si alone.
void nwFreeSegmentList(NetW_Segment** list) {
    while (*list != nullptr) {
        NetW_Segment* s = *list;
        s->RemoveFromPartitionList(list);
        s->setPi(nullptr);
        delete s;
    }
}

// Builds the list from the partition's volume table. Starts are neither sorted nor tested for
// overlap here, unlike in InsertInPartitionList. The output is null on failure.
std::uint32_t nwBuildSegmentListIo(PARTITION_INFO* pi, NwSectorIo& io, NetW_Segment** list) {
    *list = nullptr;
    std::uint8_t table[kNwSectorSize];
    if (std::uint32_t r = nwReadPartitionVolumeTable(io, pi->NumSects, table); r != 0)
        return r;
    // The count comes from disk, so it is capped at the number of entries the table can hold.
    const std::uint32_t n = std::min(nwGet32(table + 16), kNwVolumeTableEntries);
    // Linked in table order, as the table holds them.
    NetW_Segment* last = nullptr;
    for (std::uint32_t k = 0; k < n; ++k) {
        auto* s = new (std::nothrow) NetW_Segment(pi, table + 32 + kNwVolumeEntrySize * k, k);
        if (s == nullptr) {
            for (NetW_Segment* d = *list; d != nullptr;) {
                // The next pointer is taken before the delete frees the segment that holds it.
                NetW_Segment* next = d->nextInPartition();
                d->setPi(nullptr);
                delete d;
                d = next;
            }
            *list = nullptr;
            return kNwNoMemory;
        }
        s->setPi(nullptr); // not yet the partition's: the destructor must not touch PI::si
        if (last == nullptr)
            *list = s;
        else
            s->linkAfter(last);
        last = s;
    }
    // The partition is set only once the whole list exists.
    for (NetW_Segment* s = *list; s != nullptr; s = s->nextInPartition())
        s->setPi(pi);
    return 0;
}

// Opens the partition for reading and leaves the parsing to nwBuildSegmentListIo, which works with
// whatever sector source it is given.
std::uint32_t nwBuildSegmentList(PARTITION_INFO* pi, NetW_Segment** list) {
    *list = nullptr;
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    return nwBuildSegmentListIo(pi, io, list);
}
