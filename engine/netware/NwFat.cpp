// NwFat.cpp --- a NetWare volume's FAT: read, write, check, mark and entry operations.

#include "engine/netware/NwFat.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NwVolume.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Keeps a NetWare volume's FAT as one array in engine memory and moves it to and from the two
// copies on disk. allocateTable has to succeed before readFat, which fills the array by following
// the FAT's own block chain and then sets the entry count, block count and working range that the
// other methods rely on. Checks and marking walk chains in that array. Inserting and removing
// entries renumber it in place and report moved chain heads through map and moved, so that
// references held elsewhere can follow. Edits reach the disk in writeFat. The working range first_
// to last_ is shared state: freeChainInRange obeys it and checkFat borrows it.
static_assert(std::endian::native == std::endian::little, "the table is kept in disk order");
// Capacity tests divide the table size by 8 and a block is taken to hold 64 << shift_ entries, so
// both depend on this size.
static_assert(sizeof(FATStruct) == 8);

NWFat::NWFat(NWVolume* volume, std::uint32_t tableSize) : vol_(volume) {
    // Has to come first, because entriesPerBlock computes from shift_.
    shift_ = volume->getBlockShift();
    const std::uint64_t e = entriesPerBlock();
    // Rounds up, so a partly filled last FAT block counts. With shift 3 a block holds 512 entries,
    // and 1000 volume blocks need (1000 + 511) / 512 = 2 FAT blocks.
    fatBlocks_ = static_cast<std::uint32_t>((volume->getBlocksInVolume() + e - 1) / e);
    const std::uint64_t size =
        tableSize != 0 ? tableSize : std::uint64_t{volume->getSectorsPerBlock()} * fatBlocks_ * 512;
    // Above 4 GB the table cannot be held; allocateTable refuses a size of 0.
    tableSize_ = size > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(size);
}

NWFat::~NWFat() {
    jtFreeMemory(table_);
}

std::uint32_t NWFat::allocateTable() {
    std::uint64_t budget = 0;
    jtGetMemoryBudget(&budget);
    // A crafted blocks-in-volume count would size a table of gigabytes: refuse it first.
    std::uint32_t r = 3;
    // When this test refuses the size, r keeps its starting value 3, the same code that is turned
    // into kNwFatNoMemory below.
    if (tableSize_ != 0 && tableSize_ <= budget) {
        void* block = nullptr;
        r = jtGetMemory(tableSize_, &block);
        table_ = static_cast<FATStruct*>(block);
    }
    if (r != 0) {
        DbgPrint("Error allocating memory for FAT\r\n");
        return r == 3 ? kNwFatNoMemory : r;
    }
    // readFat follows links in the table while it is still filling it, so entries not yet read
    // must look free rather than hold leftover memory.
    std::memset(table_, 0, tableSize_);
    return 0;
}

// Lists the segments in the volume's own order. The shift turns sectors into whole blocks and
// drops a remainder: 1003 sectors at shift 3 give 125 blocks.
std::vector<NwSegmentSpan> NWFat::spans() const {
    std::vector<NwSegmentSpan> out;
    for (NetW_Segment* s = vol_->getSegments(); s != nullptr; s = s->nextInVolume())
        out.push_back({s->firstBlock(), s->getSectorsInSegment() >> shift_});
    return out;
}

// Loads the table block by block, using entries already loaded to find where the next FAT block
// lies. With both copies in use the primary sets the pace and the mirror replaces a block whose
// primary read fails. The counts and working range are set at the very end, so a failed read
// leaves their earlier values.
std::uint32_t NWFat::readFat() {
    const std::uint32_t blocks = vol_->getBlocksInVolume();
    const std::uint64_t e = entriesPerBlock();
    const std::uint32_t n = static_cast<std::uint32_t>((blocks + e - 1) / e);
    // Whole blocks are read, so the table must have room for n full blocks and not just for the
    // entries in use.
    if (table_ == nullptr || std::uint64_t{n} * bytesPerBlock() > tableSize_)
        return kNwFatTableSize;
    std::uint32_t p = kNwFatEnd, m = kNwFatEnd;
    if (!isMirroredOnly()) {
        p = vol_->getPrimaryFatBlock();
        if (p >= blocks)
            return kNwBadPrimaryFat;
    }
    if (!isPrimaryOnly()) {
        m = vol_->getMirrorFatBlock();
        if (m >= blocks)
            return kNwBadMirrorFat;
    }
    std::uint32_t pPrev = 0, mPrev = 0;
    std::uint32_t i = 0;
    // Each copy's next block must be a valid entry before it indexes the table.
    auto step = [&](std::uint32_t& b, std::uint32_t& prev) -> std::uint32_t {
        if (b >= blocks)
            return kNwBadFatEntries;
        // Positions must rise by one, tested once a nonzero position has been seen. For positions
        // 0, 1, 2 the first comparison is made at the third block: 2 against 1 + 1.
        if (prev != 0 && getValue(b) != prev + 1)
            return kNwBadFatChain;
        prev = getValue(b);
        b = getLink(b);
        return 0;
    };
    for (; i < n && (isMirroredOnly() ? m : p) != kNwFatEnd; ++i) {
        DbgPrint("Reading FAT block %d\r\n", static_cast<int>(p));
        std::uint32_t r = 0;
        if (!isMirroredOnly()) {
            r = p < blocks ? vol_->readBlock(p, tableBlock(i)) : kNwBadVolumeBlock;
            if (r == kNwBadVolumeBlock)
                r = kNwBadFatEntries;
        }
        // Reads the mirror when it is the only copy in use, or when both are in use and the
        // primary read just failed. A good mirror read clears that error.
        if ((r != 0 && !isPrimaryOnly()) || isMirroredOnly()) {
            r = m < blocks ? vol_->readBlock(m, tableBlock(i)) : kNwBadVolumeBlock;
            if (r == kNwBadVolumeBlock)
                r = kNwBadFatEntries;
        }
        if (r != 0)
            return r;
        if (!isMirroredOnly())
            if (std::uint32_t s = step(p, pPrev); s != 0)
                return s;
        // The mirror's links come from the same table, whichever copy supplied the block. A mirror
        // chain that ends before the primary's fails here, since the end mark is not below blocks.
        if (!isPrimaryOnly())
            if (std::uint32_t s = step(m, mPrev); s != 0)
                return s;
    }
    // The chain must have exactly n blocks: an early end leaves i below n, and a longer chain has
    // no end mark after n blocks.
    if (i != n || (isMirroredOnly() ? m : p) != kNwFatEnd)
        return kNwBadFatEntries;
    entries_ = blocks;
    fatBlocks_ = n;
    first_ = 0;
    last_ = entries_ != 0 ? entries_ - 1 : 0;
    return 0;
}

// Writes each table block to both copies, following the chains as they stand in memory. A copy
// that fails is given up while the other goes on, and the call fails once neither is left. Success
// can therefore mean that one copy was lost, which lostCopyError tells.
std::uint32_t NWFat::writeFat() {
    std::uint32_t p = isMirroredOnly() ? kNwFatEnd : vol_->getPrimaryFatBlock();
    std::uint32_t m = isPrimaryOnly() ? kNwFatEnd : vol_->getMirrorFatBlock();
    // A copy outside the current mode starts as failed but with error 0, so it is never written
    // and the other copy's error is the one returned.
    bool pFailed = isMirroredOnly(), mFailed = isPrimaryOnly();
    std::uint32_t pError = 0, mError = 0;
    lostCopyError_ = 0;
    std::uint32_t i = 0;
    std::uint32_t current = isMirroredOnly() ? m : p;
    for (; i < fatBlocks_ && current != kNwFatEnd; ++i) {
        DbgPrint("Writing FAT block %d\r\n", static_cast<int>(p));
        if (!pFailed) {
            std::uint32_t r = p < entries_ ? vol_->writeBlock(p, tableBlock(i)) : kNwBadVolumeBlock;
            if (r != 0) {
                pFailed = true;
                pError = r == kNwBadVolumeBlock ? kNwBadFatEntries : r;
            }
        }
        if (!mFailed) {
            std::uint32_t r = m < entries_ ? vol_->writeBlock(m, tableBlock(i)) : kNwBadVolumeBlock;
            if (r != 0) {
                mFailed = true;
                mError = r == kNwBadVolumeBlock ? kNwBadFatEntries : r;
            }
        }
        if (pFailed && mFailed)
            return pError != 0 ? pError : mError;
        p = p < entries_ ? getLink(p) : kNwFatEnd;
        m = m < entries_ ? getLink(m) : kNwFatEnd;
        current = isMirroredOnly() ? m : p;
    }
    if (i < fatBlocks_ || current != kNwFatEnd)
        return kNwBadFatEntries;
    lostCopyError_ = pError != 0 ? pError : mError;
    return 0;
}

// Walks each chain from its head and marks its blocks in a map, then checks the FAT's own layout
// and its mirror. Findings go to PostError: a nonzero answer ends the check with that value, zero
// lets it go on. With a blockMap from the caller, heads are expected to be marked there already by
// their owners; without one a private map is used and lost chains are not looked for.
std::uint32_t NWFat::checkFat(JTERRORMGR* mgr, STATE_MAP* blockMap) {
    if (table_ == nullptr)
        return kNwFatTableSize;
    PROGRESS progress;
    progress.SetRange(0, 90);
    STATE_MAP own;
    STATE_MAP* map = blockMap;
    if (map == nullptr) {
        if (std::uint32_t r = own.Create(entries_, false); r != 0)
            return r;
        map = &own;
    }
    for (std::uint32_t i = 0; i < entries_; ++i) {
        if (!isChainStart(i))
            continue;
        progress.SetProgress(i, entries_ != 0 ? entries_ : 1);
        std::uint32_t block = i, previous = i;
        // A chain has at most one block per entry; a loop ends at its first repeat.
        for (std::uint32_t steps = 0; block != kNwFatEnd && (block & kNwFatSubAlloc) == 0;
             ++steps) {
            // A bad link ends this chain only; the scan goes on with the next head. With 1000
            // entries, a link of 1000 is already out of range.
            if (block >= entries_ || steps > entries_) {
                DbgPrint("FAT link out of range: FAT[0x%08x].Link = 0x%08x\t", previous,
                         getLink(previous));
                DbgPrint("Blocks in volume = 0x%08x\r\n", entries_);
                if (std::uint32_t a = PostError(mgr, kNwBadFatEntries, 64, nullptr); a != 0)
                    return a;
                break;
            }
            // Blocks after the head must be unmarked on arrival. In a caller's map a head, with
            // value 0, is the reverse: unmarked means that nothing claimed it, so the chain is
            // lost.
            if (blockMap == nullptr || getValue(block) != 0) {
                if (map->IsSet(block)) {
                    DbgPrint("Block #%ld is cross-linked in chain starting at %ld \r\n",
                             static_cast<long>(block), static_cast<long>(i));
                    if (std::uint32_t a = PostError(mgr, kNwCrossLinked, 128, nullptr); a != 0)
                        return a;
                    break;
                }
            } else if (!map->IsSet(block)) {
                DbgPrint("A lost FAT chain was found, starting with #%ld\r\n",
                         static_cast<long>(block));
                if (std::uint32_t a = PostError1(mgr, kNwLostChain, 96, block, nullptr); a != 0)
                    return a;
            } else if (block != i) {
                // A link back to a head already walked: the chain loops.
                if (std::uint32_t a = PostError(mgr, kNwCrossLinked, 128, nullptr); a != 0)
                    return a;
                break;
            }
            const std::uint32_t link = getLink(block);
            // Positions must rise strictly along a chain, but gaps pass: 0, 1, 4 is accepted,
            // while 4 followed by 4 is reported. The walk continues after such a report.
            if (link < entries_ && (link & kNwFatSubAlloc) == 0 &&
                getValue(block) >= getValue(link)) {
                DbgPrint("FAT value out of sequence: FAT[0x%08x].Value = 0x%08x\t", block,
                         getValue(block));
                DbgPrint("FAT[0x%08x].Value = 0x%08x\t", link, getValue(link));
                if (std::uint32_t a = PostError(mgr, kNwBadFatEntries, 64, nullptr); a != 0)
                    return a;
            }
            map->SetBit(block);
            previous = block;
            block = link;
        }
    }
    // Each segment must hold as many blocks of the primary chain as the layout gives it.
    const std::uint32_t saveFirst = first_, saveLast = last_;
    for (NetW_Segment* s = vol_->getSegments(); s != nullptr; s = s->nextInVolume()) {
        const std::uint32_t first = s->firstBlock();
        const std::uint32_t blocks = s->getSectorsInSegment() >> shift_;
        if (blocks == 0)
            continue;
        // countFatPositions works on the working range, so the range is narrowed to this segment
        // and must be put back on each way out. First block 500 with 300 blocks gives 500 to 799.
        first_ = first;
        last_ = first + blocks - 1;
        const std::uint32_t want = countFatPositions();
        std::uint32_t have = 0;
        std::uint32_t b = vol_->getPrimaryFatBlock();
        for (std::uint32_t k = 0; k < fatBlocks_ && b < entries_; ++k, b = getLink(b))
            if (b >= first_ && b <= last_)
                ++have;
        if (have != want) {
            if (std::uint32_t a = PostError(mgr, kNwFatBlocksInSegment, 64, nullptr); a != 0) {
                first_ = saveFirst, last_ = saveLast;
                return a;
            }
        }
    }
    first_ = saveFirst, last_ = saveLast;
    progress.SetRange(91, 100);
    if (std::uint32_t r = compareMirror(mgr); r != 0)
        return r;
    return progress.Done();
}

// Compares the mirror on disk with the table in memory, block by block, and finds the mirror's
// next block through that table. A block number outside the volume is reported and ends the
// comparison; other read errors are returned.
std::uint32_t NWFat::compareMirror(JTERRORMGR* mgr) {
    std::vector<std::uint8_t> buffer(bytesPerBlock());
    PROGRESS progress;
    std::uint32_t m = vol_->getMirrorFatBlock();
    for (std::uint32_t i = 0; i < fatBlocks_; ++i) {
        std::uint32_t r = m < entries_ ? vol_->readBlock(m, buffer.data()) : kNwBadVolumeBlock;
        if (r == kNwBadVolumeBlock) {
            if (std::uint32_t a = PostError(mgr, kNwFatCopiesDiffer, 64, nullptr); a != 0)
                return a;
            break;
        }
        if (r != 0)
            return r;
        if (std::memcmp(buffer.data(), tableBlock(i), bytesPerBlock()) != 0)
            if (std::uint32_t a = PostError(mgr, kNwFatCopiesDiffer, 64, nullptr); a != 0)
                return a;
        m = getLink(m);
        progress.SetProgress(i, fatBlocks_);
    }
    return progress.Done();
}

std::uint32_t NWFat::markOne(STATE_MAP* bitmap, PARTITION_INFO* partition, std::uint32_t start) {
    std::uint32_t b = start;
    // A chain without repeats cannot be longer than the number of entries, so the step limit turns
    // a loop into an error.
    for (std::uint32_t steps = 0; b != kNwFatEnd && (b & kNwFatSubAlloc) == 0; ++steps) {
        if (b >= entries_ || steps >= entries_)
            return kNwBadVolumeBlock;
        if (std::uint32_t r = vol_->markBlock(bitmap, b, partition); r != 0)
            return r;
        b = getLink(b);
    }
    return 0;
}

// Marks both copies whatever the copy mode is, since both occupy blocks of the volume.
std::uint32_t NWFat::markFatChains(STATE_MAP* bitmap, PARTITION_INFO* partition) {
    if (std::uint32_t r = markOne(bitmap, partition, vol_->getPrimaryFatBlock()); r != 0)
        return r;
    return markOne(bitmap, partition, vol_->getMirrorFatBlock());
}

void NWFat::freeChainInRange(std::uint32_t start) {
    std::uint32_t b = start;
    for (std::uint32_t steps = 0;
         b < entries_ && steps < entries_ && b != kNwFatEnd && (b & kNwFatSubAlloc) == 0; ++steps) {
        // The link is saved first because clearing the entry would lose the rest of the chain.
        // Blocks outside the working range keep their entries, and the walk passes through them.
        const std::uint32_t next = getLink(b);
        if (b >= first_ && b <= last_) {
            setValue(b, 0);
            setLink(b, 0);
        }
        b = next;
    }
}

// Opens count free entries at begin and renumbers what lies behind them. With begin 100 and count
// 10, a link to 120 becomes 130 and entry 120 moves to 130. The table does not grow, so the result
// must fit the allocated size.
std::uint32_t NWFat::insertEntries(std::vector<std::uint32_t>& map, std::vector<bool>& moved,
                                   std::uint32_t begin, std::uint32_t count) {
    if (std::uint64_t{begin} + count > tableSize_ / 8 ||
        std::uint64_t{entries_} + count > tableSize_ / 8)
        return kNwFatTableSize;
    if (map.size() < entries_)
        map.resize(entries_, 0);
    if (moved.size() < entries_)
        moved.resize(entries_, false);
    if (begin < entries_) {
        for (std::uint32_t i = 0; i < entries_; ++i) {
            // Only heads are recorded, under their old numbers, because links inside the chains
            // are corrected here.
            if (isChainStart(i) && i >= begin) {
                map[i] = i + count;
                moved[i] = true;
            }
            // End, suballocation and reserved marks are large values rather than block numbers and
            // must not be shifted. Free entries are left out because with begin 0 their link of 0
            // would pass the range test and make them look used.
            if (!isFreeEntry(i) && getLink(i) >= begin && !isLastInChain(i) && !isReserved(i))
                setLink(i, getLink(i) + count);
        }
        std::memmove(table_ + begin + count, table_ + begin,
                     std::size_t{entries_ - begin} * sizeof(FATStruct));
    }
    std::memset(table_ + begin, 0, std::size_t{count} * sizeof(FATStruct));
    // A begin at or past the end appends: 1000 entries with begin 1000 and count 24 give 1024.
    entries_ = std::max(entries_, begin) + count;
    // This can change the number of FAT blocks, but the FAT's own chains are not lengthened here.
    // writeFat fails until the chain it follows has this many blocks.
    fatBlocks_ = (entries_ + entriesPerBlock() - 1) / entriesPerBlock();
    last_ = entries_ - 1;
    return 0;
}

// Closes the gap left by count entries at begin. The range must hold no chain blocks by then,
// since a link into it would be lowered too: with begin 100 and count 10, a link to 105 would
// become 95.
std::uint32_t NWFat::removeEntries(std::vector<std::uint32_t>& map, std::vector<bool>& moved,
                                   std::uint32_t begin, std::uint32_t count) {
    if (std::uint64_t{begin} + count > entries_)
        return kNwFatTableSize;
    if (map.size() < entries_)
        map.resize(entries_, 0);
    if (moved.size() < entries_)
        moved.resize(entries_, false);
    for (std::uint32_t i = 0; i < entries_; ++i) {
        if (isChainStart(i) && i >= begin + count) {
            // The new number can be 0, which in map also means that a block stays. Removing
            // entries 0 to 4 sends head 5 to block 0, and moved tells the two apart.
            map[i] = i - count;
            moved[i] = true;
        }
        if (!isFreeEntry(i) && getLink(i) >= begin && !isLastInChain(i) && !isReserved(i))
            setLink(i, getLink(i) - count);
    }
    std::memmove(table_ + begin, table_ + begin + count,
                 std::size_t{entries_ - begin - count} * sizeof(FATStruct));
    // Clears the vacated tail, so old entries are neither written out with the last FAT block nor
    // brought back by a later insert.
    std::memset(table_ + entries_ - count, 0, std::size_t{count} * sizeof(FATStruct));
    entries_ -= count;
    fatBlocks_ = (entries_ + entriesPerBlock() - 1) / entriesPerBlock();
    last_ = entries_ != 0 ? entries_ - 1 : 0;
    return 0;
}

// Both bounds are inclusive and last may lie past the table. Free and reserved entries do not
// count, and first above last gives 0.
std::uint32_t NWFat::countUsedIn(std::uint32_t first, std::uint32_t last) const {
    std::uint32_t n = 0;
    for (std::uint64_t i = first; i <= last && i < entries_; ++i)
        if (isUsed(static_cast<std::uint32_t>(i)))
            ++n;
    return n;
}
