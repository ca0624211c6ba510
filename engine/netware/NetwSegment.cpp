// NetwSegment.cpp --- volume segments and the partition's segment list.

#include "engine/netware/NetwSegment.h"

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NwHotfix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

NetW_Segment::NetW_Segment(PARTITION_INFO* pi, const std::uint8_t* entry, std::uint32_t tableIndex)
    : tableIndex_(tableIndex), pi_(pi) {
    std::memcpy(entry_.data(), entry, kNwVolumeEntrySize);
    minimum_ = getSectorsInSegment();
}

NetW_Segment::~NetW_Segment() {
    if (pi_ != nullptr)
        RemoveFromPartitionList(&pi_->si);
}

std::uint32_t NetW_Segment::getStartingDiskSector() const {
    return (pi_ != nullptr ? pi_->ulLDABeginSector : 0) + startingDiskSector();
}

void NetW_Segment::setStart(std::uint32_t sector) {
    nwPut32(entry_.data() + 24, sector - (pi_ != nullptr ? pi_->ulLDABeginSector : 0));
}

void NetW_Segment::setSize(std::uint32_t sectors) {
    nwPut32(entry_.data() + 28, sectors);
    recompute_ = true;
}

PARTITION_INFO* NetW_Segment::setPi(PARTITION_INFO* pi) {
    PARTITION_INFO* old = pi_;
    pi_ = pi;
    return old;
}

std::uint32_t NetW_Segment::markUsed(STATE_MAP* /*bitmap*/, std::uint32_t /*flags*/) {
    return kJtNotAvailable;
}

std::uint32_t NetW_Segment::GetFreeSectors(std::uint32_t* n) {
    *n = 0;
    return kJtNotAvailable;
}

std::uint32_t NetW_Segment::GetMinimumSectors(std::uint32_t* n) {
    *n = getSectorsInSegment();
    return kJtNotAvailable;
}

std::uint32_t NetW_Segment::GetUsedSectors() {
    std::uint32_t free = 0;
    if (GetFreeSectors(&free) != 0)
        return getSectorsInSegment();
    return getSectorsInSegment() - std::min(free, getSectorsInSegment());
}

void NetW_Segment::GetVolumeName(char* out) const {
    const std::uint32_t n = std::min<std::uint32_t>(entry_[0], 15);
    std::memcpy(out, entry_.data() + 1, n);
    out[n] = 0;
}

void NetW_Segment::SetVolumeName(const char* text) {
    const std::size_t n = std::min<std::size_t>(std::strlen(text), 15);
    std::memset(entry_.data() + 1, 0, 15);
    std::memcpy(entry_.data() + 1, text, n);
    entry_[0] = static_cast<std::uint8_t>(n);
}

void NetW_Segment::GetVolumeNameWithPosition(char* out) const {
    char name[16];
    GetVolumeName(name);
    std::snprintf(out, 24, "%s(%d)", name, position());
}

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
    while (at != nullptr && startingDiskSector() >= at->startingDiskSector()) {
        previous = at;
        at = at->next_;
    }
    const std::uint64_t myEnd = std::uint64_t{startingDiskSector()} + getSectorsInSegment();
    // An overlap with either neighbour would let two segments claim the same sectors.
    if (at != nullptr && myEnd > at->startingDiskSector())
        return kNwSegmentOverlap;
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

void NetW_Segment::RemoveFromPartitionList(NetW_Segment** head) {
    if (*head == this)
        *head = next_;
    if (prev_ != nullptr)
        prev_->next_ = next_;
    if (next_ != nullptr)
        next_->prev_ = prev_;
    next_ = prev_ = nullptr;
}

void NetW_Segment::linkAfter(NetW_Segment* previous) {
    prev_ = previous;
    next_ = previous->next_;
    previous->next_ = this;
}

NetW_Segment* NetW_Segment::FindByTableIndex(NetW_Segment* head, std::uint32_t index) {
    for (NetW_Segment* s = head; s != nullptr; s = s->next_)
        if (s->tableIndex_ == index)
            return s;
    return nullptr;
}

void nwFreeSegmentList(NetW_Segment** list) {
    while (*list != nullptr) {
        NetW_Segment* s = *list;
        s->RemoveFromPartitionList(list);
        s->setPi(nullptr);
        delete s;
    }
}

std::uint32_t nwBuildSegmentListIo(PARTITION_INFO* pi, NwSectorIo& io, NetW_Segment** list) {
    *list = nullptr;
    std::uint8_t table[kNwSectorSize];
    if (std::uint32_t r = nwReadPartitionVolumeTable(io, pi->NumSects, table); r != 0)
        return r;
    const std::uint32_t n = std::min(nwGet32(table + 16), kNwVolumeTableEntries);
    // Linked in table order, as the table holds them.
    NetW_Segment* last = nullptr;
    for (std::uint32_t k = 0; k < n; ++k) {
        auto* s = new (std::nothrow) NetW_Segment(pi, table + 32 + kNwVolumeEntrySize * k, k);
        if (s == nullptr) {
            for (NetW_Segment* d = *list; d != nullptr;) {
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
    for (NetW_Segment* s = *list; s != nullptr; s = s->nextInPartition())
        s->setPi(pi);
    return 0;
}

std::uint32_t nwBuildSegmentList(PARTITION_INFO* pi, NetW_Segment** list) {
    *list = nullptr;
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    return nwBuildSegmentListIo(pi, io, list);
}
