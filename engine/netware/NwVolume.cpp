// NwVolume.cpp --- a NetWare volume: segments, block mapping, shared FAT and directory, entry
// propagation, the volume check and chain marking.

#include "engine/netware/NwVolume.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwDir.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/services/EngineError.h"
#include "engine/services/Progress.h"

#include <cstring>
#include <new>

namespace {

// One resolver serves the whole process. Being a function-local static, it is built on first use,
// so static initialization order does not matter.
NwIoResolver& Resolver() {
    static NwIoResolver resolver;
    return resolver;
}

} // namespace

void NWVolume::setIoResolver(NwIoResolver resolver) {
    Resolver() = std::move(resolver);
}

// Null comes back both when no resolver is set and when the resolver has nothing for pi.
// withBlockIo has to tell the two apart, so it asks Resolver() itself.
NwSectorIo* NWVolume::resolvedIo(PARTITION_INFO* pi) {
    return Resolver() ? Resolver()(pi) : nullptr;
}

// UnInit runs only after an Init that returned 0, and the caller gets work's result or Init's
// error.
std::uint32_t nwWithPartitionVolume(PARTITION_INFO* pi,
                                    const std::function<std::uint32_t(NETWPART_VOLUME&)>& work) {
    NETWPART_VOLUME nw(pi, NWVolume::resolvedIo(pi));
    std::uint32_t r = nw.Init();
    if (r == 0) {
        r = work(nw);
        nw.UnInit();
    }
    return r;
}

// out must hold 16 bytes, 15 characters and the closing zero. Without a disk record, or with an
// empty address, the all-zero text stays.
void nwDiskIdentity(const PARTITION_INFO* pi, char* out) {
    std::strcpy(out, "000.000.000.000");
    if (pi != nullptr && pi->pDi != nullptr && pi->pDi->szRemoteAddress[0] != 0) {
        std::memcpy(out, pi->pDi->szRemoteAddress, 15);
        out[15] = 0;
    }
}

// The volume-wide values are taken from this one segment's entry; whether the other segments agree
// is tested later in checkVolume. The segment list stays empty until buildSegments runs.
NWVolume::NWVolume(NetW_Segment* segment, std::uint32_t partitionId) : partitionId_(partitionId) {
    const std::uint8_t* e = segment->entry();
    sync_ = static_cast<std::int32_t>(nwGet32(e + 16));
    shift_ = e[20];
    segmentCount_ = e[21];
    flags_ = e[23];
    blocksInVolume_ = nwGet32(e + 32);
    primaryFat_ = nwGet32(e + 40);
    mirrorFat_ = nwGet32(e + 44);
    primaryDir_ = nwGet32(e + 48);
    mirrorDir_ = nwGet32(e + 52);
    segment->GetVolumeName(name_);
    nameLength_ = static_cast<std::int32_t>(std::strlen(name_));
    nwDiskIdentity(segment->getPi(), identity_);
}

NWVolume::~NWVolume() {
    destroy();
}

void NWVolume::destroy() {
    if (destroyed_)
        return;
    // Set before anything is freed: removeSegment destroys and deletes the volume only while this
    // flag is clear, so emptying the list cannot start a second teardown. It also lets the
    // destructor call destroy again without effect.
    destroyed_ = true;
    NetW_Segment::ClearVolumeList(&segments_);
    delete fat_;
    fat_ = nullptr;
    fatCount_ = 0;
    delete dir_;
    dir_ = nullptr;
    dirCount_ = 0;
    unregisterVolume(this);
}

// An empty list is an error even when building it succeeded, so after a 0 the volume has at least
// one segment.
std::uint32_t NWVolume::buildSegments() {
    std::uint32_t r = nwBuildVolumeSegmentList(this, &segments_);
    if (r != 0)
        return r;
    return segments_ == nullptr ? kNwVolumeMissing : 0;
}

// The first caller loads the table and later ones share it, each success owing one releaseFat. A
// failed load deletes the table again, so the next call starts afresh.
std::uint32_t NWVolume::acquireFat(NWFat** out) {
    *out = nullptr;
    if (fat_ == nullptr) {
        fat_ = new (std::nothrow) NWFat(this);
        if (fat_ == nullptr)
            return kNwNoMemory;
        std::uint32_t r = fat_->allocateTable();
        if (r == 0)
            r = fat_->readFat();
        if (r != 0) {
            delete fat_;
            fat_ = nullptr;
            return r;
        }
        fatCount_ = 0;
    }
    ++fatCount_;
    *out = fat_;
    return 0;
}

// Ownership passes only when 0 is returned; on kNwFatInUse the table still belongs to the caller.
// The count starts at 1 on the caller's behalf, so an adopted table needs a releaseFat like an
// acquired one.
std::uint32_t NWVolume::adoptFat(NWFat* fat) {
    if (fat_ != nullptr && fatCount_ > 0)
        return kNwFatInUse;
    delete fat_;
    fat_ = fat;
    fatCount_ = 1;
    return 0;
}

void NWVolume::releaseFat(NWFat** fat) {
    if (fatCount_ == 0 || *fat != fat_) {
        *fat = nullptr;
        return; // more releases than acquisitions: a caller error, left without effect
    }
    // The last release deletes the table, and the next acquireFat reads it from the volume again.
    // Resizing relies on this to drop a table that no longer matches.
    if (--fatCount_ == 0) {
        delete fat_;
        fat_ = nullptr;
    }
    *fat = nullptr;
}

std::uint32_t NWVolume::acquireDirectory(NWDir** out) {
    *out = nullptr;
    if (dir_ == nullptr) {
        dir_ = new (std::nothrow) NWDir(this);
        if (dir_ == nullptr)
            return kNwNoMemory;
        // The first window is loaded before the directory is shared, so a read error shows here
        // and leaves no half-built object behind.
        if (std::uint32_t r = dir_->loadWindow(0, 0); r != 0) {
            delete dir_;
            dir_ = nullptr;
            return r;
        }
        dirCount_ = 0;
    }
    ++dirCount_;
    *out = dir_;
    return 0;
}

void NWVolume::releaseDirectory(NWDir** dir) {
    if (dirCount_ == 0 || *dir != dir_) {
        *dir = nullptr;
        return;
    }
    if (--dirCount_ == 0) {
        delete dir_;
        dir_ = nullptr;
    }
    *dir = nullptr;
}

NetW_Segment* NWVolume::findSegment(std::uint32_t block) const {
    for (NetW_Segment* s = segments_; s != nullptr; s = s->nextInVolume()) {
        const std::uint64_t first = s->firstBlock();
        // The shift drops a partial block at the segment's end: 1003 sectors with a shift of 3
        // give 125 blocks. The 64-bit sums keep first + blocks from wrapping.
        const std::uint64_t blocks = s->getSectorsInSegment() >> shift_;
        if (block >= first && block < first + blocks)
            return s;
    }
    return nullptr;
}

std::uint32_t NWVolume::mapBlock(std::uint32_t block, PARTITION_INFO** pi,
                                 std::uint32_t* sector) const {
    NetW_Segment* s = findSegment(block);
    if (s == nullptr)
        return kNwBadVolumeBlock;
    // With a segment whose first block is 100, which starts at sector 2048 and has 8 sectors per
    // block, block 103 maps to 3 * 8 + 2048 = 2072.
    const std::uint64_t at = (std::uint64_t{block} - s->firstBlock()) * getSectorsPerBlock() +
                             s->getStartingDiskSector();
    if (at > 0xFFFFFFFFu)
        return kNwBadVolumeBlock;
    *pi = s->getPi();
    *sector = static_cast<std::uint32_t>(at);
    return 0;
}

template <typename F> std::uint32_t NWVolume::withBlockIo(std::uint32_t block, F&& work) {
    PARTITION_INFO* pi = nullptr;
    std::uint32_t sector = 0;
    if (std::uint32_t r = mapBlock(block, &pi, &sector); r != 0)
        return r;
    // The whole block must fit in the partition, not just its first sector: 8 sectors from 2072
    // need NumSects to be at least 2080.
    if (pi != nullptr && std::uint64_t{sector} + getSectorsPerBlock() > pi->NumSects)
        return kNwBadVolumeBlock;
    if (Resolver()) {
        // Once a resolver is set, a null answer is an error and does not fall back to opening the
        // partition, so a test over memory cannot reach a disk by accident.
        NwSectorIo* io = Resolver()(pi);
        return io != nullptr ? work(*io, sector) : kNwBadVolumeBlock;
    }
    // The handle lives for this one block only and is closed on return.
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    return work(io, sector);
}

// buffer must hold a whole block, getSectorsPerBlock() * 512 bytes.
std::uint32_t NWVolume::readBlock(std::uint32_t block, void* buffer) {
    return withBlockIo(block, [&](NwSectorIo& io, std::uint32_t sector) {
        return io.Read(sector, buffer, getSectorsPerBlock());
    });
}

std::uint32_t NWVolume::writeBlock(std::uint32_t block, const void* buffer) {
    return withBlockIo(block, [&](NwSectorIo& io, std::uint32_t sector) {
        return io.Write(sector, buffer, getSectorsPerBlock());
    });
}

// The member keeps the new value even if passing it on to the segments fails, so a caller that
// gives up must set the old value again.
std::uint32_t NWVolume::setBlocksInVolume(std::uint32_t n) {
    blocksInVolume_ = n;
    return propagateToSegments();
}

std::uint32_t NWVolume::setPrimaryFatBlock(std::uint32_t b) {
    primaryFat_ = b;
    // With a single copy the mirror number follows the primary. setMirrorFatBlock then ignores its
    // argument, which is why restoring two separate numbers requires singleCopy_ to be off for the
    // moment.
    if (singleCopy_)
        mirrorFat_ = b;
    return propagateToSegments();
}

std::uint32_t NWVolume::setMirrorFatBlock(std::uint32_t b) {
    if (!singleCopy_)
        mirrorFat_ = b;
    return propagateToSegments();
}

std::uint32_t NWVolume::setPrimaryDirBlock(std::uint32_t b) {
    primaryDir_ = b;
    return propagateToSegments();
}

std::uint32_t NWVolume::setMirrorDirBlock(std::uint32_t b) {
    mirrorDir_ = b;
    return propagateToSegments();
}

// Brings every segment's entry into line with the volume's members. It stops at the first error,
// with the entries before it already changed. The sync value is left alone; writeVolumeEntries
// raises it.
std::uint32_t NWVolume::propagateToSegments() {
    std::uint32_t position = 0, first = 0;
    for (NetW_Segment* s = segments_; s != nullptr; s = s->nextInVolume()) {
        std::uint8_t* e = s->mutableEntry();
        e[21] = static_cast<std::uint8_t>(segmentsFound_);
        nwPut32(e + 32, blocksInVolume_);
        nwPut32(e + 40, primaryFat_);
        nwPut32(e + 44, mirrorFat_);
        nwPut32(e + 48, primaryDir_);
        nwPut32(e + 52, mirrorDir_);
        // First blocks are recomputed from the sizes in list order: segments of 4000 and 2000
        // blocks get 0 and 4000. Growing the first by 100 therefore moves the second to 4100, so a
        // segment's size must be set before this runs.
        nwPut32(e + 36, first);
        first += s->getSectorsInSegment() >> shift_;
        e[22] = static_cast<std::uint8_t>(position++);
        const std::uint32_t index = s->tableIndex();
        std::uint32_t r = nwWithPartitionVolume(
            s->getPi(), [&](NETWPART_VOLUME& nw) { return nw.SetSegmentVolumeName(name_, index); });
        if (r != 0)
            return r;
    }
    return 0;
}

std::uint32_t NWVolume::writeVolumeEntries(bool mirrorsToo) {
    // Raised on each call, even one that fails later, so a repeated write carries a higher value
    // than any table the failed one left.
    ++sync_;
    // Every entry takes the new sync value first, and each partition's table is written once:
    // segments sharing a table never reach it under different values.
    for (NetW_Segment* s = segments_; s != nullptr; s = s->nextInVolume())
        nwPut32(s->mutableEntry() + 16, static_cast<std::uint32_t>(sync_));
    for (NetW_Segment* s = segments_; s != nullptr; s = s->nextInVolume()) {
        bool written = false;
        // Only segments ahead of s are searched, so the first one on each partition does the
        // writing. With segments on partitions A, B and A, the third is skipped.
        for (NetW_Segment* t = segments_; t != s && !written; t = t->nextInVolume())
            written = t->getPi() == s->getPi();
        if (written)
            continue;
        std::uint32_t r = nwWithPartitionVolume(
            s->getPi(), [&](NETWPART_VOLUME& nw) { return nw.WriteVolumeTable(mirrorsToo); });
        if (r != 0)
            return r;
    }
    return 0;
}

// Comparing with the first segment is enough to find a difference, and an empty list gives false
// before segments_ is dereferenced.
bool NWVolume::spansPartitions() const {
    for (NetW_Segment* s = segments_; s != nullptr; s = s->nextInVolume())
        if (s->getPi() != segments_->getPi())
            return true;
    return false;
}

void NWVolume::removeSegment(NetW_Segment* segment) {
    if (segmentsFound_ > 0)
        --segmentsFound_;
    if (segments_ == segment)
        segments_ = segment->nextInVolume();
    // The volume deletes itself when its last segment leaves, so a caller must not touch it after
    // this call unless it knows that segments remain. During destroy the flag prevents this.
    if (segments_ == nullptr && !destroyed_) {
        destroy();
        delete this;
    }
}

// The bitmap has one bit per volume block when partition is null, else one bit per sector of that
// partition.
std::uint32_t NWVolume::markBlock(STATE_MAP* bitmap, std::uint32_t block,
                                  PARTITION_INFO* partition) {
    if (partition == nullptr) {
        if (block >= blocksInVolume_ || block >= bitmap->ValidBits())
            return kNwBadVolumeBlock;
        bitmap->SetBit(block);
        return 0;
    }
    NetW_Segment* s = findSegment(block);
    if (s == nullptr)
        return kNwBadVolumeBlock;
    // A block on another partition counts as success with nothing marked, so markChain can follow
    // a chain across partitions while filling the map of just one.
    if (s->getPi() != partition)
        return 0;
    const std::uint64_t sector = (std::uint64_t{block} - s->firstBlock()) * getSectorsPerBlock() +
                                 s->getStartingDiskSector();
    // The block's last sector must have a bit too: a block at sector 2072 with 8 sectors sets bits
    // 2072 to 2079 and needs 2080 valid bits.
    if (sector + getSectorsPerBlock() > bitmap->ValidBits())
        return kNwBadVolumeBlock;
    bitmap->SetRange(static_cast<std::uint32_t>(sector), getSectorsPerBlock());
    return 0;
}

// Blocks marked before an error stay marked. A link with the kNwFatSubAlloc bit ends the chain
// like kNwFatEnd does, and is not itself marked as a block.
std::uint32_t NWVolume::markChain(STATE_MAP* bitmap, std::uint32_t first,
                                  PARTITION_INFO* partition) {
    NWFat* fat = nullptr;
    if (std::uint32_t r = acquireFat(&fat); r != 0)
        return r;
    std::uint32_t r = 0;
    std::uint32_t b = first;
    // At most one step per entry: a looping chain ends there.
    for (std::uint32_t steps = 0; b != kNwFatEnd && (b & kNwFatSubAlloc) == 0; ++steps) {
        // The range test must come before getLink uses b as an index. In a table of 1000 entries,
        // a chain still running after 1000 blocks must have repeated one and is reported as bad.
        if (b >= fat->getNumEntries() || steps >= fat->getNumEntries()) {
            r = kNwBadVolumeBlock;
            break;
        }
        if ((r = markBlock(bitmap, b, partition)) != 0)
            break;
        b = fat->getLink(b);
    }
    releaseFat(&fat);
    return r;
}

// The segment entries are compared first, then the directory and the FAT are read and checked.
// Most findings end the check with whatever PostError returns; a wrong first block lets it go on
// when that is 0.
std::uint32_t NWVolume::checkVolume(JTERRORMGR* mgr) {
    PROGRESS progress;
    progress.SetRange(0, 10);
    auto post = [&](std::uint32_t code) { return PostError(mgr, code, 96, nullptr); };
    if (segmentsFound_ != segmentCount_)
        return post(kNwMissingSegments);
    std::uint64_t total = 0;
    for (NetW_Segment* s = segments_; s != nullptr; s = s->nextInVolume()) {
        if (static_cast<std::int32_t>(s->syncValue()) != sync_)
            return post(kNwSyncMismatch);
        if (s->blocksInVolume() != blocksInVolume_)
            return post(kNwBlocksInVolumeMismatch);
        const std::uint64_t end =
            std::uint64_t{s->firstBlock()} + (s->getSectorsInSegment() >> shift_);
        // Segments must join without gap or overlap on both sides: one covering blocks 0 to 3999
        // needs a successor that starts at 4000.
        bool follows = true;
        if (s->prevInVolume() != nullptr) {
            NetW_Segment* p = s->prevInVolume();
            follows = std::uint64_t{p->firstBlock()} + (p->getSectorsInSegment() >> shift_) ==
                      s->firstBlock();
        }
        if (follows && s->nextInVolume() != nullptr)
            follows = end == s->nextInVolume()->firstBlock();
        if (!follows)
            if (std::uint32_t a = post(kNwBadSegmentFirstBlock); a != 0)
                return a;
        const std::uint8_t* e = s->entry();
        // A zero code means the entry agrees with the volume. The first mismatch in this order is
        // the one posted.
        const std::pair<std::uint32_t, std::uint32_t> firsts[] = {
            {nwGet32(e + 40) == primaryFat_ ? 0u : kNwBadPrimaryFat, 0},
            {nwGet32(e + 44) == mirrorFat_ ? 0u : kNwBadMirrorFat, 0},
            {nwGet32(e + 48) == primaryDir_ ? 0u : kNwBadPrimaryDir, 0},
            {nwGet32(e + 52) == mirrorDir_ ? 0u : kNwBadMirrorDir, 0}};
        for (const auto& f : firsts)
            if (f.first != 0)
                return post(f.first);
        if (std::uint32_t v = s->Validate(mgr); v != 0)
            return v;
        total += s->getSectorsInSegment() >> shift_;
    }
    progress.SetPercent(5);
    // Only whole blocks were added up, so a partial block at a segment's end does not upset this
    // comparison.
    if (total != blocksInVolume_)
        return post(kNwSegmentSectorsMismatch);
    STATE_MAP map;
    if (std::uint32_t r = map.Create(blocksInVolume_, false); r != 0)
        return r;
    // One map, with a bit per volume block, goes through the directory check and then the FAT
    // check. The four first blocks are set beforehand; a number outside the volume has no bit and
    // is passed over.
    for (std::uint32_t b : {primaryFat_, mirrorFat_, primaryDir_, mirrorDir_})
        if (b < blocksInVolume_)
            map.SetBit(b);
    NWFat* fat = nullptr;
    if (std::uint32_t r = acquireFat(&fat); r != 0)
        return r;
    NWDir* dir = nullptr;
    if (std::uint32_t r = acquireDirectory(&dir); r != 0) {
        releaseFat(&fat);
        return r;
    }
    progress.SetPercent(10);
    // Progress is shared out by sectors, a directory entry taking 128 bytes. With 80 FAT sectors
    // and 960 entries, d is 240, so the directory check runs to 240 * 90 / 320 + 10 = 77 and the
    // FAT check from there to 99.
    const std::uint64_t f = std::uint64_t{getSectorsPerBlock()} * fat->getNumberOfFatBlocks();
    const std::uint64_t d = std::uint64_t{dir->totalEntries()} * 128 / 512;
    // A sum of 0 becomes 1 to keep the divisions below valid.
    const std::uint64_t sum = f + d != 0 ? f + d : 1;
    const std::uint32_t dirEnd = static_cast<std::uint32_t>(d * 90 / sum + 10);
    progress.SetRange(11, dirEnd);
    std::uint32_t r = dir->checkDirectory(mgr, &map, fat);
    if (r == 0) {
        progress.SetRange(dirEnd, dirEnd + static_cast<std::uint32_t>(f * 90 / sum));
        r = fat->checkFat(mgr, &map);
    }
    if (r == 0)
        r = progress.Done();
    // Every path after both acquisitions ends here, so the shared counts go back down whatever the
    // checks returned.
    releaseDirectory(&dir);
    releaseFat(&fat);
    return r;
}
