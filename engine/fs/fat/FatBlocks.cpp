/*
 * Keeps a FAT in memory as blocks of 1024 entries, stored as nothing (all free), raw 32-bit values
 * or a list of runs, and answers next, previous, free, used, bad and chain-head queries on it.
 * ReadFat decodes disk sectors into blocks; PackBlock picks the form and fills the bitmaps and
 * per-block statistics that let searches skip blocks. SetNextCluster changes one entry and must
 * keep data, statistics and bitmaps in step. WriteFat and UpdateFat encode the blocks back to
 * disk. Chain lookups give nothing until FinishRead or InitEmpty has set inMemory_.
 */
#include "engine/fs/fat/FatBlocks.h"

#include "engine/disk/DiskLayer.h"
#include "engine/fs/SectorRecorder.h"
#include "engine/fs/fat/FatEntries.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/services/EngineMemory.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

using namespace fat;

namespace {

// Entries per block. As 32-bit values a full block takes 4096 bytes, the block size the
// constructor sets.
constexpr std::uint32_t kBlock = 1024;
// 1024 entries take 3, 4 or 8 sectors of 512 bytes in FAT12, FAT16 and FAT32, and 960 divides by
// all three. A piece therefore never ends inside a block, nor inside a FAT12 entry that crosses a
// sector border.
constexpr std::uint32_t kReadPiece = 960; // sectors: whole blocks of every FAT type
// Room for 12 FAT32 blocks of 8 sectors, the window UpdateFat collects before it writes.
constexpr std::uint32_t kUpdatePiece = 96;

// A value as the engine stores it: markers lose their top four bits.
std::uint32_t Stored(std::uint32_t v) {
    // 0xFFFFFFFF is kept as 0x0FFFFFFF and 0xFFFFFFF7 as 0x0FFFFFF7. GetNextCluster puts the top
    // bits back.
    return v > 0x0FFFFFF6u ? v & 0x0FFFFFFFu : v;
}

// Runs of the values, maximal, as the packer and every later change keep them.
std::vector<FAT_RUN> RunsOf(const std::uint32_t* v, std::uint32_t count) {
    // A run is either free entries (first is 0) or values rising by one. The values 0, 0, 5, 6, 7,
    // 9 give the runs (start 0, length 2, first 0), (2, 3, 5) and (5, 1, 9).
    std::vector<FAT_RUN> runs;
    std::uint32_t i = 0;
    while (i < count) {
        FAT_RUN r{static_cast<std::uint16_t>(i), 1, v[i]};
        std::uint32_t j = i + 1;
        if (v[i] == 0) {
            while (j < count && v[j] == 0) {
                ++j;
            }
        } else {
            // The test for zero keeps a free entry from joining a run that ends in 0xFFFFFFFF,
            // whose successor wraps to 0. Equal end markers do not rise by one, so each is a run
            // of its own.
            while (j < count && v[j] != 0 && v[j] == v[j - 1] + 1) {
                ++j;
            }
        }
        r.length = static_cast<std::uint16_t>(j - i);
        runs.push_back(r);
        i = j;
    }
    return runs;
}

std::uint32_t RunCount(const BLOCK_DESCRIPTOR* d) {
    return d->usLength / sizeof(FAT_RUN);
}

FAT_RUN RunAt(const BLOCK_DESCRIPTOR* d, std::uint32_t i) {
    FAT_RUN r;
    // Copied bytewise, because pData is a plain byte area that promises no alignment for a
    // FAT_RUN.
    std::memcpy(&r, d->pData + std::size_t{i} * sizeof(FAT_RUN), sizeof r);
    return r;
}

void PutRun(BLOCK_DESCRIPTOR* d, std::uint32_t i, const FAT_RUN& r) {
    std::memcpy(d->pData + std::size_t{i} * sizeof(FAT_RUN), &r, sizeof r);
}

// The run that holds an entry: the last one starting at or before it (runs are sorted by start
// and cover the block). A hint that still covers the entry is taken without a search.
std::uint32_t FindRun(const BLOCK_DESCRIPTOR* d, std::uint32_t index, std::uint32_t hint) {
    const std::uint32_t count = RunCount(d);
    if (hint < count) {
        FAT_RUN r = RunAt(d, hint);
        if (index >= r.start && index < std::uint32_t{r.start} + r.length)
            return hint;
    }
    std::uint32_t low = 0, high = count;
    // Run low starts at or before index and run high after it, until they are neighbours. The list
    // must hold at least one run, and callers still check that the result covers the entry.
    while (high - low > 1) {
        const std::uint32_t mid = (low + high) / 2;
        if (RunAt(d, mid).start <= index)
            low = mid;
        else
            high = mid;
    }
    return low;
}

// A run area that SetNextCluster allocated has a power of two of bytes, at least kRunRoomMin,
// of which the runs take usLength: room for later splits without a new area each time.
constexpr std::uint16_t kRunRoom = 0x0040;
constexpr std::uint32_t kRunRoomMin = 128;

std::uint32_t RunRoomOf(const BLOCK_DESCRIPTOR* d) {
    const std::uint16_t all = BLOCK_OWNS_DATA | BLOCK_RUN_LIST | kRunRoom;
    // Only an area that carries all three flags has spare room. For the others, such as a list
    // made by PackBlock, the room is just what the runs use, so the first split takes a new area.
    if ((d->usFlags & all) != all)
        return d->usLength;
    // The size is not stored but worked out again from the bytes in use: 136 bytes need 256. If
    // the list has shrunk, the answer may be below the true size but never above it. NewRunArea
    // must keep the same rounding, or a write could pass the end of the area.
    std::uint32_t room = kRunRoomMin;
    while (room < d->usLength)
        room *= 2;
    return room;
}

// An owned run area with room for at least bytes.
std::uint8_t* NewRunArea(std::uint32_t bytes) {
    std::uint32_t room = kRunRoomMin;
    while (room < bytes)
        room *= 2;
    return new (std::nothrow) std::uint8_t[room];
}

} // namespace

FAT_BLOCKS::FAT_BLOCKS(std::uint8_t fatType, std::uint32_t entries)
    : SYSTEM_BLOCKS((entries >> 10) + 1), entries_(entries), sourceType_(fatType),
      outputType_(fatType) {
    SetBlockSize(4096);
    std::uint64_t budget = 0;
    std::uint32_t room = 0;
    // Run lists are chosen when the budget call fails or the room is less than eight times the
    // entry count, twice what the raw values take.
    if (jtGetMemoryBudget(&budget, &room) != 0 ||
        std::uint64_t{room} < std::uint64_t{entries} * 8) {
        runLists_ = true;
        DbgPrint("FAT_BLOCKS() - Using run lists to conserve memory.\n");
    }
    // Every cluster starts as a presumed chain head, and PackBlock clears the bit of those that
    // are free, bad or linked to. Entries 0 and 1 are not clusters: they are never heads and count
    // as used, so the searches for free clusters do not offer them.
    head_.Create(entries, true);
    used_.Create(entries, false);
    reserved_.Create(entries, false);
    head_.ClearRange(0, 2);
    used_.SetRange(0, 2);
}

FAT_BLOCKS::~FAT_BLOCKS() = default;

void FAT_BLOCKS::ResetMaps() {
    // The test keeps entries_ - 2 from wrapping in a tiny table. The bits of entries 0 and 1 stay
    // as the constructor set them.
    if (entries_ > 2) {
        head_.SetRange(2, entries_ - 2);
        used_.ClearRange(2, entries_ - 2);
        reserved_.ClearRange(2, entries_ - 2);
    }
}

// Expands any of the three forms into plain values; out must have room for usEntries of them.
// Entries the data does not cover read as free through the fill.
void FAT_BLOCKS::Values(const BLOCK_DESCRIPTOR* d, std::uint32_t* out) const {
    const std::uint32_t count = d->usEntries;
    std::fill(out, out + count, 0u);
    if (d->usFlags & BLOCK_NO_DATA || d->pData == nullptr) {
        return;
    }
    if (d->usFlags & BLOCK_RUN_LIST) {
        for (std::uint32_t i = 0; i < RunCount(d); ++i) {
            FAT_RUN r = RunAt(d, i);
            for (std::uint32_t k = 0; k < r.length && r.start + k < count; ++k) {
                out[r.start + k] = r.first ? r.first + k : 0;
            }
        }
        return;
    }
    std::memcpy(out, d->pData, std::min<std::size_t>(count * 4u, d->usLength));
}

// Sets the block's statistics and map bits and chooses its form. ulStat1 and ulStat2 are the
// lowest and highest link target, ulStat3 counts free entries, ulStat4 runs and ulStat5 bad
// entries. Head bits are only cleared here, never set, so a link may point into a block packed
// earlier or later.
bool FAT_BLOCKS::PackBlock(BLOCK_DESCRIPTOR* d, std::uint32_t addFlags) {
    d->ulStat1 = d->ulStat2 = d->ulStat3 = d->ulStat4 = d->ulStat5 = 0;
    const std::uint32_t base = d->ulBlockNumber * kBlock;
    const std::uint32_t count = d->usEntries;
    SYSTEM_BLOCKS::PackBlock(d, addFlags);
    if (d->usFlags & BLOCK_NO_DATA) {
        // An empty block is all free, so none of its clusters can be a head. Its used_ bits need
        // no change, as they start clear.
        d->ulStat3 = count;
        head_.ClearRange(base, count);
        return true;
    }
    highestDataBlock_ = std::max(highestDataBlock_, d->ulBlockNumber);
    std::vector<std::uint32_t> v(count);
    // The values are copied out because the run list below is written over them in the same area.
    std::memcpy(v.data(), d->pData, count * 4u);

    // Maps and statistics, entry by entry.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t c = base + i;
        const std::uint32_t x = v[i];
        if (x == 0) {
            head_.ClearBit(c);
            ++d->ulStat3;
            continue;
        }
        used_.SetBit(c);
        if (IsLink(x)) {
            // The bit cleared is that of the target, not of the entry. In the chain 2, 3, end,
            // entry 2 holds 3 and clears head bit 3, and bit 2 stays set because no entry points
            // to it.
            head_.ClearBit(x);
            d->ulStat1 = d->ulStat1 == 0 ? x : std::min(d->ulStat1, x);
            d->ulStat2 = std::max(d->ulStat2, x);
        } else if (IsBad(x)) {
            ++d->ulStat5;
            head_.ClearBit(c);
        }
    }

    const std::uint32_t length = count * 4u;
    // A short last block stays raw. For a full block length is 4096, so 255 runs (254 * 8 = 2032,
    // below 2040) become a list and 256 runs leave it raw. The list is shorter than the values, so
    // it fits in their place.
    if (runLists_ && count > 100) {
        std::vector<FAT_RUN> runs = RunsOf(v.data(), count);
        // A new run may start only while the runs so far take less than half the raw size.
        if ((runs.size() - 1) * sizeof(FAT_RUN) < length / 2 - 8) {
            std::memcpy(d->pData, runs.data(), runs.size() * sizeof(FAT_RUN));
            d->usLength = static_cast<std::uint16_t>(runs.size() * sizeof(FAT_RUN));
            d->ulStat4 = static_cast<std::uint32_t>(runs.size());
            d->usFlags = (d->usFlags & ~BLOCK_RAW) | BLOCK_RUN_LIST;
            return true;
        }
    }
    d->usLength = static_cast<std::uint16_t>(length);
    d->usFlags = (d->usFlags & ~BLOCK_RUN_LIST) | BLOCK_RAW;
    return true;
}

// Encodes in outputType_, not in the type the FAT was read in; this is how WriteFat can write a
// table as another FAT type.
bool FAT_BLOCKS::UnpackBlock(BLOCK_DESCRIPTOR* d, void* buffer, std::uint32_t length) {
    std::vector<std::uint32_t> v(d->usEntries);
    Values(d, v.data());
    EncodeEntries(outputType_, v.data(), d->usEntries, static_cast<std::uint8_t*>(buffer), length);
    return true;
}

std::uint32_t FAT_BLOCKS::DeleteBlock(std::uint32_t number) {
    BLOCK_DESCRIPTOR* d = nullptr;
    // Free and bad entries together make up the whole block when no chain runs through it.
    if (FindBlock(number, &d) == 0 && d->ulStat3 + d->ulStat5 != d->usEntries) {
        DbgPrint("DeleteBlock Warning: Deleting a block containing valid clusters\n");
    }
    return SYSTEM_BLOCKS::DeleteBlock(number);
}

// A raw block is overwritten in place and must already have room for usEntries values; other
// blocks get a new area in the form runLists_ asks for. The new area is allocated before the old
// one is freed, so a failure leaves the block as it was. Free and bad counts and the maps are left
// to the caller.
bool FAT_BLOCKS::StoreValues(BLOCK_DESCRIPTOR* d, const std::uint32_t* v) {
    const std::uint32_t count = d->usEntries;
    std::uint8_t* area = nullptr;
    std::size_t bytes = 0;
    std::vector<FAT_RUN> runs;
    if (runLists_ && !(d->usFlags & BLOCK_RAW)) {
        runs = RunsOf(v, count);
        bytes = runs.size() * sizeof(FAT_RUN);
        area = new (std::nothrow) std::uint8_t[bytes + 80];
        if (area == nullptr) {
            return false;
        }
        std::memcpy(area, runs.data(), bytes);
    } else if (d->usFlags & BLOCK_RAW) {
        std::memcpy(d->pData, v, count * 4u);
        return true;
    } else {
        bytes = count * 4u;
        area = new (std::nothrow) std::uint8_t[bytes];
        if (area == nullptr) {
            return false;
        }
        std::memcpy(area, v, bytes);
    }
    FreeOwnedBlockData(*d);
    d->pData = area;
    d->usLength = static_cast<std::uint16_t>(bytes);
    d->usFlags &= ~(BLOCK_NO_DATA | BLOCK_RUN_LIST | BLOCK_RAW | kRunRoom);
    d->usFlags |= BLOCK_OWNS_DATA | (runLists_ ? BLOCK_RUN_LIST : BLOCK_RAW);
    d->ulStat4 = static_cast<std::uint32_t>(runs.size());
    return true;
}

// Returns 0 for a free entry and also for every failure, so callers cannot tell the two apart from
// the result alone.
std::uint32_t FAT_BLOCKS::GetNextCluster(std::uint32_t c) {
    if (!inMemory_) {
        DbgPrint("FAT_BLOCKS::GetNextCluster: fat blocks not in memory return 0\n");
        return 0;
    }
    if (c >= entries_) {
        DbgPrint("FAT_BLOCKS::GetNextCluster: invalid cluster number %u > %u\n", c, entries_);
        return 0;
    }
    const std::uint32_t number = c / kBlock;
    // Blocks above the highest one with data are all free, so they need no lookup.
    if (number > highestDataBlock_) {
        return 0;
    }
    BLOCK_DESCRIPTOR* d = nullptr;
    std::uint32_t ret = FindBlock(number, &d);
    if (ret != 0) {
        DbgPrint("FAT_BLOCKS::GetNextCluster: FindBlock returned %d\n", static_cast<int>(ret));
        return 0;
    }
    const std::uint32_t index = c % kBlock;
    std::uint32_t v = 0;
    if (d->usFlags & BLOCK_NO_DATA || d->pData == nullptr) {
        return 0;
    } else if (d->usFlags & BLOCK_RUN_LIST) {
        if (RunCount(d) == 0)
            return 0;
        // The hint is kept from the last lookup and used only for the same block, so a walk along
        // a contiguous chain finds its run without a search.
        nextRun_ = FindRun(d, index, number == nextBlock_ ? nextRun_ : kNone);
        nextBlock_ = number;
        FAT_RUN r = RunAt(d, nextRun_);
        if (index >= r.start && index < std::uint32_t{r.start} + r.length)
            v = r.first ? r.first + (index - r.start) : 0;
    } else if (d->usFlags & BLOCK_RAW) {
        std::memcpy(&v, d->pData + std::size_t{index} * 4, 4);
    } else {
        DbgPrint("FAT_BLOCKS::GetNextCluster: Get to end of function without another return\n");
        return 0;
    }
    // Undoes Stored: 0x0FFFFFFF comes back as 0xFFFFFFFF, while ordinary cluster numbers lie below
    // the limit and pass unchanged.
    return v >= 0x0FFFFFF7u ? v | 0xF0000000u : v;
}

void FAT_BLOCKS::LowerHighestDataBlock(std::uint32_t from) {
    // Looks at blocks from - 1 down to 1. If none holds data the bound stays where it was: too
    // high only costs visits to empty blocks, but too low would make GetNextCluster report used
    // clusters as free.
    for (std::uint32_t b = from; b-- > 1;) {
        BLOCK_DESCRIPTOR* d = nullptr;
        if (FindBlock(b, &d) == 0 && !(d->usFlags & BLOCK_NO_DATA)) {
            highestDataBlock_ = b;
            return;
        }
    }
}

void FAT_BLOCKS::SetNextCluster(std::uint32_t c, std::uint32_t v, bool makeHead) {
    if (!inMemory_) {
        DbgPrint("SetNextCluster - FAT not in memory\n");
        return;
    }
    // Brought to the stored form first, so that the comparison with the old value sees equal
    // markers as equal.
    v = Stored(v);
    if (c >= entries_) {
        DbgPrint("SetNextCluster - Attempting to set cluster %d ValidClusters = %d\n",
                 static_cast<int>(c), static_cast<int>(entries_));
        return;
    }
    const std::uint32_t number = c / kBlock;
    const std::uint32_t index = c % kBlock;
    BLOCK_DESCRIPTOR* d = nullptr;
    if (FindBlock(number, &d) != 0) {
        DbgPrint("SetNextCluster - Can't locate block %d\n", static_cast<int>(number));
        return;
    }
    if (index >= d->usEntries) {
        DbgPrint("SetNextCluster - Block %d has only %d clusters\n", static_cast<int>(number),
                 static_cast<int>(d->usEntries));
        return;
    }
    // Stays 0 for an empty block, which is right because all its entries are free.
    std::uint32_t old = 0;
    bool changed = false;
    if (d->usFlags & BLOCK_NO_DATA || d->pData == nullptr) {
        changed = SetClusterInAllZeroBlock(d, index, v);
    } else if (d->usFlags & BLOCK_RUN_LIST) {
        changed = SetClusterInRunListBlock(d, index, v, &old);
    } else {
        std::memcpy(&old, d->pData + std::size_t{index} * 4, 4);
        changed = old != v;
        if (changed)
            std::memcpy(d->pData + std::size_t{index} * 4, &v, 4);
    }
    // An unchanged value ends here, and so does a failed allocation. Statistics, maps and
    // BLOCK_CHANGED therefore move only when the stored data did, and makeHead has no effect when
    // the value is the same.
    if (!changed) {
        return;
    }
    // The target range only widens: a stale bound costs the predecessor search a look at one
    // more block, never a wrong answer.
    d->ulStat3 = d->ulStat3 + (v == 0) - (old == 0);
    // The tests count as 0 or 1: a free entry marked bad adds one here and takes one from ulStat3,
    // and an entry that stays bad changes neither.
    d->ulStat5 = d->ulStat5 + IsBad(v) - IsBad(old);
    if (IsLink(v)) {
        d->ulStat1 = d->ulStat1 == 0 ? v : std::min(d->ulStat1, v);
        d->ulStat2 = std::max(d->ulStat2, v);
    }
    // The last used entry is gone, so the block returns to the empty form and gives up its area.
    // The target range is reset too, since no links are left.
    if (d->ulStat3 == d->usEntries) {
        FreeOwnedBlockData(*d);
        d->pData = nullptr;
        d->usLength = 0;
        d->ulStat1 = d->ulStat2 = d->ulStat4 = 0;
        d->usFlags = (d->usFlags & ~(BLOCK_RUN_LIST | BLOCK_RAW | BLOCK_OWNS_DATA | kRunRoom)) |
                     BLOCK_NO_DATA;
        if (number == highestDataBlock_) {
            LowerHighestDataBlock(number);
        }
    }
    // Entries 0 and 1 can be written like others, but they are not clusters, so the maps keep
    // their fixed bits for them.
    if (c > 1) {
        if (v != 0) {
            used_.SetBit(c);
            // The new target now has a predecessor. The cluster the old value pointed to is not
            // made a head here; GetPrevCluster does that once it finds nothing pointing to it.
            if (IsLink(v)) {
                head_.ClearBit(v);
            }
            if (makeHead) {
                head_.SetBit(c);
            }
            highestDataBlock_ = std::max(highestDataBlock_, number);
        } else {
            used_.ClearBit(c);
            head_.ClearBit(c);
        }
    }
    d->usFlags |= BLOCK_CHANGED;
}

bool FAT_BLOCKS::SetClusterInAllZeroBlock(BLOCK_DESCRIPTOR* d, std::uint32_t index,
                                          std::uint32_t v) {
    if (v == 0) {
        return false;
    }
    const std::uint32_t count = d->usEntries;
    std::uint8_t* area = nullptr;
    if (runLists_) {
        // One changed entry splits an empty block into at most three runs, which the smallest area
        // holds.
        area = NewRunArea(3 * sizeof(FAT_RUN));
    } else {
        area = new (std::nothrow) std::uint8_t[count * 4u]();
    }
    if (area == nullptr) {
        DbgPrint("SetClusterInAllZeroBlock: Out of Memory\n");
        return false;
    }
    FreeOwnedBlockData(*d);
    // Must be set before the runs are written, because PutRun writes through d->pData.
    d->pData = area;
    d->usFlags &= ~(BLOCK_NO_DATA | BLOCK_RUN_LIST | BLOCK_RAW | kRunRoom);
    if (runLists_) {
        std::uint32_t runs = 0;
        auto add = [&](std::uint32_t start, std::uint32_t length, std::uint32_t first) {
            // Runs of length 0 are dropped. In a block of 1024 entries, value 500 at index 10
            // gives (0, 10, 0), (10, 1, 500) and (11, 1013, 0); at index 0 the first of these
            // falls away.
            if (length != 0)
                PutRun(d, runs++,
                       FAT_RUN{static_cast<std::uint16_t>(start),
                               static_cast<std::uint16_t>(length), first});
        };
        add(0, index, 0);
        add(index, 1, v);
        add(index + 1, count - index - 1, 0);
        d->usLength = static_cast<std::uint16_t>(runs * sizeof(FAT_RUN));
        d->ulStat4 = runs;
        d->usFlags |= BLOCK_OWNS_DATA | BLOCK_RUN_LIST | kRunRoom;
    } else {
        std::memcpy(area + std::size_t{index} * 4, &v, 4);
        d->usLength = static_cast<std::uint16_t>(count * 4u);
        d->ulStat4 = 0;
        d->usFlags |= BLOCK_OWNS_DATA | BLOCK_RAW;
    }
    return true;
}

// The entry joins a neighbouring run when it continues it, or becomes a run of its own; the run
// area grows only when a split needs more runs than it has room for.
bool FAT_BLOCKS::SetClusterInRunListBlock(BLOCK_DESCRIPTOR* d, std::uint32_t index, std::uint32_t v,
                                          std::uint32_t* old) {
    std::uint32_t count = RunCount(d);
    if (count == 0) {
        DbgPrint("SetClusterInRunListBlock - Run list too short\n");
        return false;
    }
    // setRun_ may come from another block. That does no harm, since FindRun takes a hint only if
    // that run covers the entry, and runs do not overlap.
    const std::uint32_t i = FindRun(d, index, setRun_);
    FAT_RUN cur = RunAt(d, i);
    if (index < cur.start || index >= std::uint32_t{cur.start} + cur.length) {
        DbgPrint("SetClusterInRunListBlock - Run list too short\n");
        return false;
    }
    const std::uint32_t offset = index - cur.start;
    *old = cur.first ? cur.first + offset : 0;
    if (*old == v) {
        return false;
    }
    const bool hasPrev = i > 0;
    const bool hasNext = i + 1 < count;
    FAT_RUN prev = hasPrev ? RunAt(d, i - 1) : FAT_RUN{};
    FAT_RUN next = hasNext ? RunAt(d, i + 1) : FAT_RUN{};
    // A free value joins a free run, and a link joins one it continues: after (start 10, length 3,
    // first 50), value 53 at index 13 fits. The sum is 64 bits wide so that it cannot wrap to a
    // small value.
    const bool joinsPrev =
        hasPrev &&
        (prev.first == 0 ? v == 0 : v != 0 && std::uint64_t{prev.first} + prev.length == v);
    const bool joinsNext =
        hasNext && (next.first == 0 ? v == 0 : v != 0 && std::uint64_t{v} + 1 == next.first);
    const bool first = offset == 0;
    const bool last = offset + 1 == cur.length;

    // The new runs from i on, replacing runs [i, i + replaced).
    FAT_RUN out[3];
    // The cases below only fill out, from and replaced; the block itself is untouched until its
    // room is certain.
    std::uint32_t made = 0;
    std::uint32_t replaced = 1;
    std::uint32_t from = i;
    auto own = [&] { return FAT_RUN{static_cast<std::uint16_t>(index), 1, v}; };
    // The part [start, end) of the current run. A free run stays free, and otherwise the first
    // value moves along with the start.
    auto rest = [&](std::uint32_t start, std::uint32_t end) {
        return FAT_RUN{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end - start),
                       cur.first ? cur.first + (start - cur.start) : 0};
    };
    const std::uint32_t curEnd = std::uint32_t{cur.start} + cur.length;
    // The entry is a whole run. If it closes the gap between both neighbours, three runs become
    // one: (10, 3, 50), (13, 1, 0) and (14, 2, 54) with value 53 at index 13 turn into (10, 6,
    // 50).
    if (first && last) {
        if (joinsPrev && joinsNext) {
            prev.length = static_cast<std::uint16_t>(prev.length + 1 + next.length);
            from = i - 1;
            replaced = 3;
            out[made++] = prev;
        } else if (joinsPrev) {
            prev.length = static_cast<std::uint16_t>(prev.length + 1);
            from = i - 1;
            replaced = 2;
            out[made++] = prev;
        } else if (joinsNext) {
            // The next run takes the entry in at its front, so its start moves down by one and its
            // first value becomes v, or stays 0 for a free run.
            next.start = static_cast<std::uint16_t>(next.start - 1);
            next.length = static_cast<std::uint16_t>(next.length + 1);
            next.first = next.first ? v : 0;
            replaced = 2;
            out[made++] = next;
        } else {
            out[made++] = own();
        }
    } else if (first) {
        // At the front of a longer run only the previous run can take the entry. What follows it
        // is the rest of the current run.
        if (joinsPrev) {
            prev.length = static_cast<std::uint16_t>(prev.length + 1);
            from = i - 1;
            replaced = 2;
            out[made++] = prev;
        } else {
            out[made++] = own();
        }
        out[made++] = rest(index + 1, curEnd);
    } else if (last) {
        out[made++] = rest(cur.start, index);
        // The mirror case: at the end of a longer run only the next run can take the entry.
        if (joinsNext) {
            next.start = static_cast<std::uint16_t>(next.start - 1);
            next.length = static_cast<std::uint16_t>(next.length + 1);
            next.first = next.first ? v : 0;
            replaced = 2;
            out[made++] = next;
        } else {
            out[made++] = own();
        }
    } else {
        // Inside a run the entry splits it in three: index 104 of (100, 10, 200) set to 900 gives
        // (100, 4, 200), (104, 1, 900) and (105, 5, 205). The new entry cannot join either piece,
        // because a value that continued them would equal the old one.
        out[made++] = rest(cur.start, index);
        out[made++] = own();
        out[made++] = rest(index + 1, curEnd);
    }

    const std::uint32_t newCount = count - replaced + made;
    const std::uint32_t bytes = newCount * sizeof(FAT_RUN);
    // A change adds at most two runs, so most splits find room in the area. On a failed allocation
    // the block has not been touched, and false tells SetNextCluster to leave the statistics
    // alone.
    if (bytes > RunRoomOf(d)) {
        std::uint8_t* area = NewRunArea(bytes);
        if (area == nullptr) {
            DbgPrint("SetClusterInRunListBlock: Out of Memory\n");
            return false;
        }
        std::memcpy(area, d->pData, d->usLength);
        FreeOwnedBlockData(*d);
        d->pData = area;
        d->usFlags |= BLOCK_OWNS_DATA | kRunRoom;
    }
    // Move the runs behind the replaced ones into place, then write the new ones.
    const std::uint32_t tail = count - (from + replaced);
    // Source and target overlap, hence memmove. With more new runs than replaced ones, writing the
    // new ones first would destroy the start of the tail.
    std::memmove(d->pData + std::size_t{from + made} * sizeof(FAT_RUN),
                 d->pData + std::size_t{from + replaced} * sizeof(FAT_RUN),
                 std::size_t{tail} * sizeof(FAT_RUN));
    for (std::uint32_t k = 0; k < made; ++k) {
        PutRun(d, from + k, out[k]);
    }
    d->usLength = static_cast<std::uint16_t>(bytes);
    d->ulStat4 = newCount;
    setRun_ = from;
    // Run numbers have shifted, so GetNextCluster's hint is dropped.
    nextBlock_ = kNone;
    return true;
}

// The FAT holds no backward links, so this searches for the entry whose value is c and returns 0
// if there is none. The maps answer first where they can: a head has no predecessor, and neither
// has a free cluster unless allCandidates_ is set.
std::uint32_t FAT_BLOCKS::GetPrevCluster(std::uint32_t c) {
    if (!inMemory_ || c == 0 || c > entries_) {
        return 0;
    }
    if ((!allCandidates_ && used_.IsClear(c)) || head_.IsSet(c)) {
        return 0;
    }
    std::vector<std::uint32_t> order;
    // The block of the last hit comes first, then the cluster's own block and those below it, then
    // those above. For c = 5000 that is block 4, then 3 to 0, then 5 and up. The cached block may
    // be visited twice.
    if (prevCacheBlock_ != kNone) {
        order.push_back(prevCacheBlock_);
    }
    const std::uint32_t own = c / kBlock;
    for (std::uint32_t b = own + 1; b-- > 0;) {
        order.push_back(b);
    }
    for (std::uint32_t b = own + 1; b <= highestDataBlock_; ++b) {
        order.push_back(b);
    }
    std::vector<std::uint32_t> values(kBlock);
    for (std::uint32_t b : order) {
        BLOCK_DESCRIPTOR* d = nullptr;
        // A block is expanded only if c lies within the range of its link targets. That range may
        // be wider than the links now present, but it must not be narrower, or a predecessor would
        // be missed.
        if (b > highestDataBlock_ || FindBlock(b, &d) != 0 || d->usFlags & BLOCK_NO_DATA ||
            c < d->ulStat1 || c > d->ulStat2) {
            continue;
        }
        Values(d, values.data());
        for (std::uint32_t i = 0; i < d->usEntries; ++i) {
            const std::uint32_t from = b * kBlock + i;
            // Entries 0 and 1 are not clusters, so a value there that happens to equal c is no
            // predecessor.
            if (values[i] == c && from > 1) {
                prevCacheBlock_ = b;
                return from;
            }
        }
    }
    // Remembers the result of the full search, so the next call returns at once. SetNextCluster
    // clears the bit again when a link to c is made.
    head_.SetBit(c);
    return 0;
}

std::uint32_t FAT_BLOCKS::FindNextUsedCluster(std::uint32_t a) {
    std::uint32_t r = used_.GetNextSet(a);
    return r < entries_ ? r : kNone;
}

std::uint32_t FAT_BLOCKS::FindNextFreeCluster(std::uint32_t a) {
    std::uint32_t r = used_.GetNextClear(a);
    // The two maps are stepped through in turn, each time past a whole stretch. With clusters 2 to
    // 9 used, 10 to 19 reserved and 20 to 24 used, a search from 2 stops at 10, jumps to 20 and
    // ends at 25.
    while (r < entries_ && reserved_.IsSet(r)) {
        std::uint32_t after = reserved_.GetNextClear(r);
        if (after >= entries_) {
            return kNone;
        }
        r = used_.GetNextClear(after);
    }
    return r < entries_ ? r : kNone;
}

std::uint32_t FAT_BLOCKS::FindNextChainHead(std::uint32_t a) {
    std::uint32_t r = head_.GetNextSet(a);
    return r < entries_ ? r : kNone;
}

std::uint32_t FAT_BLOCKS::FindNextBadCluster(std::uint32_t a) {
    if (!inMemory_ || a >= entries_ || a / kBlock > highestDataBlock_) {
        return kNone;
    }
    std::vector<std::uint32_t> values(kBlock);
    for (std::uint32_t b = a / kBlock; b <= highestDataBlock_; ++b) {
        BLOCK_DESCRIPTOR* d = nullptr;
        // The count of bad entries spares expanding blocks that have none.
        if (FindBlock(b, &d) != 0 || d->ulStat5 == 0) {
            continue;
        }
        Values(d, values.data());
        // Only the first block starts in its middle. Cluster a itself is included, so callers that
        // walk on must pass the last result plus one.
        for (std::uint32_t i = b == a / kBlock ? a % kBlock : 0; i < d->usEntries; ++i) {
            if (IsBad(values[i])) {
                return b * kBlock + i;
            }
        }
    }
    return kNone;
}

std::uint32_t FAT_BLOCKS::CountChainHeads() {
    // Counts the bits of head_ as they stand: a cluster that has lost its predecessor is counted
    // only after GetPrevCluster has looked for one.
    return entries_ ? head_.GetSetCount(0, entries_ - 1, entries_) : 0;
}

bool FAT_BLOCKS::CheckRange(const char* name, std::uint32_t first, std::uint32_t& last) {
    if (last < first) {
        return false;
    }
    if (first < 2) {
        DbgPrint("%s Warning - Including the first 2 clusters\n", name);
    }
    // last is cut in the caller's variable, so the count that follows uses the reduced range. With
    // 100 entries, 50 to 200 becomes 50 to 99, while 150 to 200 fails the final test. That test
    // also covers an empty table, where entries_ - 1 wraps.
    if (last >= entries_) {
        DbgPrint("%s Warning - Trying to count beyond the last cluster\n", name);
        last = entries_ - 1;
    }
    return entries_ != 0 && first <= last;
}

std::uint32_t FAT_BLOCKS::CountUsedClusters(std::uint32_t first, std::uint32_t last) {
    if (!CheckRange("CountUsedClusters", first, last)) {
        return 0;
    }
    return used_.GetSetCount(first, last, last - first + 1);
}

std::uint32_t FAT_BLOCKS::CountReservedClusters(std::uint32_t first, std::uint32_t last) {
    if (!CheckRange("CountReservedClusters", first, last)) {
        return 0;
    }
    return reserved_.GetSetCount(first, last, last - first + 1);
}

std::uint32_t FAT_BLOCKS::CountFreeClusters(std::uint32_t first, std::uint32_t last) {
    if (!CheckRange("CountFreeClusters", first, last)) {
        return 0;
    }
    std::uint32_t free = used_.GetClearCount(first, last, last - first + 1);
    // Reserved clusters among the free ones do not count.
    for (std::uint32_t r = reserved_.GetNextSet(first); r <= last && r < entries_;
         r = reserved_.GetNextSet(r + 1)) {
        // Only a cluster that is reserved and not used was in the count above. One that is both
        // was never counted, so it must not be taken off.
        if (used_.IsClear(r) && free > 0) {
            --free;
        }
    }
    return free;
}

void FAT_BLOCKS::ReserveClusters(std::uint32_t first, std::uint32_t last) {
    if (first > last) {
        DbgPrint("ReserveClusters - Range start is greater than range end\n");
        return;
    }
    // Reserving touches neither the FAT nor used_. It only hides the clusters, last included, from
    // FindNextFreeCluster and CountFreeClusters.
    reserved_.SetRange(first, last - first + 1);
}

void FAT_BLOCKS::FreeReservedClusters(std::uint32_t first, std::uint32_t last) {
    if (first > last) {
        DbgPrint("FreeReservedClusters - Range start is greater than range end\n");
        return;
    }
    reserved_.ClearRange(first, last - first + 1);
}

// Drops the blocks and what was learned from them but keeps entries_ and the choice of run lists,
// so ReadFat can fill the same object again.
void FAT_BLOCKS::Clear() {
    SYSTEM_BLOCKS::Clear();
    ResetMaps();
    highestDataBlock_ = 0;
    prevCacheBlock_ = kNone;
    inMemory_ = false;
}

std::uint32_t FAT_BLOCKS::InitEmpty(bool allCandidates) {
    if (entries_ > 2) {
        head_.ClearRange(2, entries_ - 2);
        used_.ClearRange(2, entries_ - 2);
    }
    const std::uint32_t blocks = BlockCountFor(entries_);
    SetMaxBlocks(MaxBlocks() + blocks);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        // The last block takes what is left: 2500 entries make blocks of 1024, 1024 and 452.
        const auto count = static_cast<std::uint16_t>(std::min(kBlock, entries_ - b * kBlock));
        bool copied = false;
        std::uint32_t ret = AddBlock(b, nullptr, sourceType_, count, 0, &copied);
        if (ret != 0) {
            return ret;
        }
    }
    inMemory_ = true;
    highestDataBlock_ = 0;
    // Here a cluster counts as a head until something links to it. The bits are set after the
    // blocks are added, because packing an empty block clears the head bits of its entries.
    if (allCandidates) {
        allCandidates_ = true;
        if (entries_ > 2) {
            head_.SetRange(2, entries_ - 2);
        }
        used_.ClearRange(0, 2);
    }
    return kOk;
}

std::uint32_t FAT_BLOCKS::AddClusters(std::uint32_t k) {
    if (k == 0) {
        return kOk;
    }
    // Added in 64 bits, so a large k is refused instead of wrapping to a smaller table.
    const std::uint64_t grown = std::uint64_t{entries_} + k;
    if (grown > 0xFFFFFFF0u) {
        return kBadArgument;
    }
    const std::uint32_t newEntries = static_cast<std::uint32_t>(grown);
    // The maps grow before any block does, since the steps below address bits beyond the old end.
    for (STATE_MAP* m : {&head_, &used_, &reserved_}) {
        if (std::uint32_t ret = m->SetBitCount(newEntries); ret != 0) {
            return ret;
        }
    }
    std::uint32_t blocks = BlockCountFor(entries_);
    std::uint32_t left = k;
    // The last block is first filled up to 1024 entries.
    BLOCK_DESCRIPTOR* last = nullptr;
    if (blocks > 0 && FindBlock(blocks - 1, &last) == 0 && last->usEntries < kBlock) {
        // With 2500 entries and k = 2000, the last block of 452 takes 572, and the remaining 1428
        // go into two new blocks of 1024 and 404.
        const std::uint32_t add = std::min(left, kBlock - last->usEntries);
        std::vector<std::uint32_t> values(kBlock, 0);
        Values(last, values.data());
        last->usEntries = static_cast<std::uint16_t>(last->usEntries + add);
        if (!(last->usFlags & BLOCK_NO_DATA)) {
            const bool wasRaw = last->usFlags & BLOCK_RAW;
            if (wasRaw) {
                // The raw area may be too small for the new entries: always take a new one.
                last->usFlags &= ~BLOCK_RAW;
                // StoreValues picks the form by runLists_, which is switched off for this one call
                // so that a raw block stays raw.
                const bool keepRuns = runLists_;
                runLists_ = false;
                const bool ok = StoreValues(last, values.data());
                runLists_ = keepRuns;
                if (!ok) {
                    return kNoBuffer;
                }
            } else if (!StoreValues(last, values.data())) {
                return kNoBuffer;
            }
        }
        // The added entries are free, so they raise the free count and are no chain heads.
        last->ulStat3 += add;
        last->usFlags |= BLOCK_CHANGED;
        left -= add;
        head_.ClearRange(entries_, add);
        entries_ += add;
    }
    const std::uint32_t more = (left + kBlock - 1) / kBlock;
    SetMaxBlocks(MaxBlocks() + more);
    for (std::uint32_t b = 0; b < more; ++b) {
        const auto count = static_cast<std::uint16_t>(std::min(kBlock, left));
        bool copied = false;
        if (std::uint32_t ret = AddBlock(blocks + b, nullptr, sourceType_, count, 0, &copied);
            ret != 0) {
            return ret;
        }
        // Counted block by block, so entries_ does not include a block whose AddBlock failed.
        entries_ += count;
        left -= count;
    }
    return kOk;
}

std::uint32_t FAT_BLOCKS::ReadFat(std::uint32_t handle, std::uint32_t firstSector) {
    if (BlockCount() != 0) {
        Clear();
    }
    // An earlier WriteFat may have changed outputType_, and the FAT is read in the type last set
    // there.
    sourceType_ = outputType_;
    const std::uint32_t fatSectors = FatSizeInSectors(sourceType_, entries_);
    const std::uint32_t perBlock = SectorsPerBlock(sourceType_);
    DbgPrint("Reading FAT - %d sectors at %d\n", static_cast<int>(fatSectors),
             static_cast<int>(firstSector));
    const std::uint32_t bufferSectors = std::min(fatSectors, kReadPiece);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                               std::uint8_t[std::size_t{bufferSectors} * kSector]);
    if (!buffer) {
        return kNoMemory;
    }
    std::uint32_t block = 0;
    for (std::uint32_t done = 0; done < fatSectors;) {
        const std::uint32_t piece = std::min(fatSectors - done, kReadPiece);
        if (std::uint32_t ret = fsLogRead(handle, firstSector + done, buffer.get(), piece);
            ret != 0) {
            return ret;
        }
        if (std::uint32_t ret = AddFatSectors(block, buffer.get(), piece); ret != 0) {
            return ret;
        }
        // Only the last piece can end in a partial block, so rounding up keeps block numbers in
        // line with sectors: a full piece of 960 at 8 sectors per block moves on by 120.
        block += (piece + perBlock - 1) / perBlock;
        done += piece;
    }
    FinishRead();
    return kOk;
}

std::uint32_t FAT_BLOCKS::AddFatSectors(std::uint32_t firstBlock, const std::uint8_t* data,
                                        std::uint32_t sectors) {
    const std::uint32_t perBlock = SectorsPerBlock(sourceType_);
    std::unique_ptr<std::uint32_t[]> values(new (std::nothrow) std::uint32_t[kBlock]);
    if (!values) {
        return kNoBuffer;
    }
    std::uint32_t block = firstBlock;
    for (std::uint32_t at = 0; at < sectors; at += perBlock, ++block) {
        const std::uint64_t first = std::uint64_t{block} * kBlock;
        // Sectors behind the last entry belong to the FAT's area but describe no cluster, so they
        // are left out.
        if (first >= entries_) {
            break;
        }
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, entries_ - first));
        // The last block may have fewer sectors than a full one; bytes keeps the decoder inside
        // the caller's data.
        const std::size_t bytes = std::size_t{std::min(perBlock, sectors - at)} * kSector;
        DecodeEntries(sourceType_, data + std::size_t{at} * kSector, bytes, values.get(), count);
        bool copied = false;
        if (std::uint32_t ret =
                AddBlock(block, values.get(), sourceType_, static_cast<std::uint16_t>(count),
                         ADD_BLOCK_CLEAN, &copied);
            ret != 0) {
            return ret;
        }
    }
    return kOk;
}

void FAT_BLOCKS::FinishRead() {
    // Must come before the lookups below, which give 0 while it is false. Code that feeds sectors
    // through AddFatSectors itself has to call FinishRead afterwards.
    inMemory_ = true;
    for (std::uint32_t c = 0; c < 2 && c < entries_; ++c) {
        const std::uint32_t v = Stored(GetNextCluster(c));
        // If entry 0 or 1 holds what looks like a link, packing has cleared the head bit of that
        // cluster. GetPrevCluster ignores these two entries, so its search sets the bit again
        // unless a real predecessor exists.
        if (v > 0 && v <= entries_) {
            (void)GetPrevCluster(v);
        }
    }
}

std::uint32_t FAT_BLOCKS::WriteSectors(std::uint32_t handle, std::uint32_t sector,
                                       const void* buffer, std::uint32_t count) {
    // An empty count succeeds without a write, so callers may flush an empty buffer.
    return count == 0 ? kOk : fsLogWrite(handle, sector, buffer, count);
}

// Writes the whole table in outputType, which stays in force for later UpdateFat and ReadFat
// calls. A diskSectors of 0 means no limit and no zero fill; otherwise exactly that many sectors
// are written. BLOCK_CHANGED is left as it is.
std::uint32_t FAT_BLOCKS::WriteFat(std::uint32_t handle, std::uint8_t outputType,
                                   std::uint32_t firstSector, std::uint32_t diskSectors) {
    if (diskSectors != 0) {
        DbgPrint("Writing FAT - %d sectors at %d\n", static_cast<int>(diskSectors),
                 static_cast<int>(firstSector));
    }
    outputType_ = outputType;
    std::uint32_t outSectors = FatSizeInSectors(outputType_, entries_);
    // Never past the FAT copy the caller names.
    if (diskSectors != 0) {
        outSectors = std::min(outSectors, diskSectors);
    }
    std::uint32_t bufferSectors = std::min(outSectors, kReadPiece);
    std::unique_ptr<std::uint8_t[]> buffer;
    // Under memory pressure the buffer shrinks in steps of 96 sectors, from 960 down to 192 at the
    // least. Smaller buffers only mean more writes.
    while (!buffer) {
        buffer.reset(new (std::nothrow) std::uint8_t[std::size_t{bufferSectors} * kSector]);
        if (!buffer) {
            if (bufferSectors < 192 + 96) {
                return kNoBuffer;
            }
            bufferSectors -= 96;
        }
    }
    const std::uint32_t perBlock = SectorsPerBlock(outputType_);
    const std::uint32_t blocks = BlockCountFor(entries_);
    std::uint32_t filled = 0;
    std::uint32_t written = 0;
    for (std::uint32_t b = 0; b < blocks && written + filled < outSectors; ++b) {
        const std::uint32_t sectors = std::min(perBlock, outSectors - written - filled);
        // A block is never divided between two writes: what has been collected goes out first if
        // the block no longer fits.
        if (filled + sectors > bufferSectors) {
            if (std::uint32_t ret =
                    WriteSectors(handle, firstSector + written, buffer.get(), filled);
                ret != 0) {
                return ret;
            }
            written += filled;
            filled = 0;
        }
        std::uint8_t* at = buffer.get() + std::size_t{filled} * kSector;
        BLOCK_DESCRIPTOR* d = nullptr;
        if (FindBlock(b, &d) == 0) {
            UnpackBlock(d, at, sectors * kSector);
        } else {
            // A block that cannot be found is written as free entries, so the blocks after it keep
            // their place on disk.
            std::memset(at, 0, std::size_t{sectors} * kSector);
        }
        filled += sectors;
    }
    if (std::uint32_t ret = WriteSectors(handle, firstSector + written, buffer.get(), filled);
        ret != 0) {
        return ret;
    }
    written += filled;
    // The rest of the FAT copy is cleared, so no old entries remain behind the table: with 250
    // sectors of entries in a copy of 300, the last 50 become zero.
    if (diskSectors > written) {
        std::memset(buffer.get(), 0, std::size_t{bufferSectors} * kSector);
        while (written < diskSectors) {
            const std::uint32_t n = std::min(bufferSectors, diskSectors - written);
            if (std::uint32_t ret = WriteSectors(handle, firstSector + written, buffer.get(), n);
                ret != 0) {
                return ret;
            }
            written += n;
        }
    }
    return kOk;
}

std::uint32_t FAT_BLOCKS::UpdateFat(std::uint32_t handle, std::uint32_t firstSector,
                                    bool clearChanged) {
    const std::uint32_t fatSectors = FatSizeInSectors(outputType_, entries_);
    const std::uint32_t blocks = BlockCountFor(entries_);
    // Only a FAT32 table of 256 sectors or more is updated in parts; for the others the whole
    // table is rewritten.
    if (outputType_ != kFat32 || fatSectors < 256) {
        std::uint32_t ret = WriteFat(handle, outputType_, firstSector, 0);
        // WriteFat does not touch the change marks, so they are cleared here, and only after it
        // succeeded. A caller with several FAT copies must keep clearChanged false until the last
        // one, or the later copies find nothing to update.
        if (ret == kOk && clearChanged) {
            for (std::uint32_t b = 0; b < blocks; ++b) {
                BLOCK_DESCRIPTOR* d = nullptr;
                if (FindBlock(b, &d) == 0) {
                    d->usFlags &= ~BLOCK_CHANGED;
                }
            }
        }
        DbgPrint("Updated entire FAT starting at %d\n", static_cast<int>(firstSector));
        return ret;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                               std::uint8_t[std::size_t{kUpdatePiece} * kSector]);
    if (!buffer) {
        return kNoBuffer;
    }
    std::uint32_t changedBlocks = 0;
    std::uint32_t runStart = kNone;
    std::uint32_t lastChanged = 0;
    std::uint32_t collected = 0;
    // Every write is clipped to the FAT: the last block of a FAT may be shorter than 8 sectors.
    auto flush = [&]() -> std::uint32_t {
        const std::uint32_t at = runStart * 8;
        // Unchanged blocks collected behind the last changed one are not written. If blocks 5 and
        // 7 changed, the window holds 5 to 16, but only 5 to 7 go out: 24 sectors from sector 40
        // of the FAT.
        std::uint32_t count = std::min(kUpdatePiece, (lastChanged - runStart + 1) * 8);
        // The inner min keeps the subtraction from going below zero when the window starts at or
        // past the FAT's end.
        count = std::min(count, fatSectors - std::min(fatSectors, at));
        runStart = kNone;
        collected = 0;
        return WriteSectors(handle, firstSector + at, buffer.get(), count);
    };
    for (std::uint32_t b = 0; b < blocks; ++b) {
        BLOCK_DESCRIPTOR* d = nullptr;
        const bool found = FindBlock(b, &d) == 0;
        const bool changed = found && (d->usFlags & BLOCK_CHANGED);
        // A window opens only at a changed block. Once it is open, unchanged blocks are unpacked
        // too, so that one write can span the gap between two changes.
        if (runStart == kNone && !changed) {
            continue;
        }
        if (runStart == kNone) {
            runStart = b;
        }
        std::uint8_t* at = buffer.get() + std::size_t{collected} * 8 * kSector;
        if (found) {
            UnpackBlock(d, at, 8 * kSector);
        } else {
            std::memset(at, 0, 8 * kSector);
        }
        if (changed) {
            ++changedBlocks;
            lastChanged = b;
            if (clearChanged) {
                d->usFlags &= ~BLOCK_CHANGED;
            }
        }
        if (++collected * 8 == kUpdatePiece) {
            if (std::uint32_t ret = flush(); ret != 0) {
                return ret;
            }
        }
    }
    // The last window is seldom full, so it still has to be written.
    if (runStart != kNone) {
        if (std::uint32_t ret = flush(); ret != 0) {
            return ret;
        }
    }
    DbgPrint("Updated FAT starting at %d - %d sectors changed\n", static_cast<int>(firstSector),
             static_cast<int>(changedBlocks));
    return kOk;
}

MOVE_MAP::MOVE_MAP(std::uint32_t entries) : FAT_BLOCKS(kFat32, entries) {
    // GetPrevCluster then skips its test of used_, so it finds the entry that points to a cluster
    // even if that cluster has no value of its own in the map.
    allCandidates_ = true;
}
