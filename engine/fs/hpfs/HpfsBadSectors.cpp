// The bad-sector chain: 4-sector blocks of 512 words, word 0 linking the next block, words 1 to
// 511 the bad sectors; the super block's count says how many entries are valid. An entry of 0
// (the boot sector) is what a count past the real entries reads: it is never taken as bad.
#include "engine/disk/DiskRecords.h"
#include "engine/disk/LittleEndian.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/hpfs/HpfsFileSystem.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <set>
#include <vector>

namespace {

// Four sectors of 512 bytes make 2048 bytes, exactly the 512 four-byte words of a block.
constexpr std::uint32_t kBlockSectors = 4;
constexpr std::uint32_t kBlockWords = 512;
constexpr std::uint32_t kEntriesPerBlock = kBlockWords - 1;

// The words in host order; on disk they are little-endian, so a block is decoded after reading and
// encoded before writing.
struct Block {
    std::uint32_t words[kBlockWords] = {};

    void Decode(const std::uint8_t* bytes) {
        for (std::uint32_t i = 0; i < kBlockWords; ++i)
            words[i] = LeGet32(bytes + 4 * i);
    }
    void Encode(std::uint8_t* bytes) const {
        for (std::uint32_t i = 0; i < kBlockWords; ++i)
            LePut32(bytes + 4 * i, words[i]);
    }
};

} // namespace

// Hands `fn` each block's sector, its words and the number of valid entries, which start at word
// 1; a count of 600 gives calls with 511 and then 89. A nonzero result from `fn` ends the walk and
// is returned. `fn` gets the walk's own copy, so a change reaches the disk only if `fn` writes it,
// and word 0 must still hold the link when it returns.
std::uint32_t HPFS_FILESYSTEM::WalkChain(
    const std::function<std::uint32_t(std::uint32_t, std::uint32_t*, std::uint32_t)>& fn,
    std::uint32_t* found) {
    if (found != nullptr)
        *found = 0;
    if (std::uint32_t r = CheckVolume())
        return r;
    std::uint32_t remaining = BadCount();
    std::uint32_t sector = LeGet32(super_ + 32);
    std::set<std::uint32_t> visited;
    std::uint8_t bytes[kBlockWords * 4];
    Block block;
    bool first = true;
    // The first block exists even with a count of 0; later ones only while entries remain.
    while (first || remaining > 0) {
        // The visited set keeps a chain that links back to itself from looping forever. A bad
        // first block is an error, but a break further on ends the walk with success and the
        // entries read so far.
        if (!BlockFits(sector) || !visited.insert(sector).second) {
            DbgPrint("HPFS_FILESYSTEM: bad-sector chain ends at %lu with %lu entries missing\n",
                     static_cast<unsigned long>(sector), static_cast<unsigned long>(remaining));
            return first ? HPFS_BEYOND_VOLUME : 0;
        }
        if (std::uint32_t r = ReadSectors(bytes, sector, kBlockSectors))
            return r;
        block.Decode(bytes);
        const std::uint32_t entries = std::min(remaining, kEntriesPerBlock);
        remaining -= entries;
        if (found != nullptr)
            *found += entries;
        if (std::uint32_t r = fn(sector, block.words, entries))
            return r;
        first = false;
        // Once the count is used up the link is not followed, whatever it holds: a count of
        // exactly 511 stops after one block.
        if (remaining > 0)
            sector = block.words[0];
    }
    return 0;
}

// The sectors are added as stored, counted from the start of the partition.
std::uint32_t HPFS_FILESYSTEM::GetBadSectorList(SECT_LIST* list) {
    if (list == nullptr)
        return HPFS_MISSING_LIST;
    return WalkChain([list](std::uint32_t, std::uint32_t* words, std::uint32_t entries) {
        for (std::uint32_t i = 1; i <= entries; ++i)
            if (words[i] != 0)
                if (std::uint32_t r = list->Add(words[i]))
                    return r;
        return 0u;
    });
}

// Works in disk sectors, unlike GetBadSectorList: with a partition start of 63, entry 100 is
// tested and added as 163. Both ends of the range are included.
std::uint32_t HPFS_FILESYSTEM::GetBadSectorsInRange(SECT_LIST* list, std::uint32_t first,
                                                    std::uint32_t last) {
    if (list == nullptr)
        return HPFS_MISSING_LIST;
    const std::uint64_t start = pi_->StartSect;
    return WalkChain([&](std::uint32_t, std::uint32_t* words, std::uint32_t entries) {
        for (std::uint32_t i = 1; i <= entries; ++i) {
            // The sum is 64 bits wide, so a huge stored value cannot wrap round into the range.
            const std::uint64_t disk = start + words[i];
            if (words[i] != 0 && disk >= first && disk <= last)
                if (std::uint32_t r = list->Add(static_cast<std::uint32_t>(disk)))
                    return r;
        }
        return 0u;
    });
}

// Expects sectors counted from the partition start. The super block is written last, since its
// count is what makes the new entries valid.
std::uint32_t HPFS_FILESYSTEM::AddBadSectors(SECT_LIST* list) {
    if (list == nullptr)
        return HPFS_MISSING_LIST;
    if (list->GetCount() == 0)
        return 0;
    std::vector<std::uint32_t> recorded;
    std::uint32_t lastSector = 0, lastFill = 0;
    // The walk visits the first block even when the count is 0, so on success lastSector names a
    // real block, with lastFill 0 if the chain is empty.
    std::uint32_t r =
        WalkChain([&](std::uint32_t sector, std::uint32_t* words, std::uint32_t entries) {
            recorded.insert(recorded.end(), words + 1, words + 1 + entries);
            lastSector = sector;
            lastFill = entries;
            return 0u;
        });
    if (r != 0)
        return r;
    std::sort(recorded.begin(), recorded.end());
    std::vector<std::uint32_t> add;
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        const std::uint32_t s = list->GetAt(i);
        if (!std::binary_search(recorded.begin(), recorded.end(), s))
            add.push_back(s);
    }
    std::sort(add.begin(), add.end());
    add.erase(std::unique(add.begin(), add.end()), add.end());
    if (add.empty())
        return 0;
    // The list is sorted, so testing its largest sector covers them all, and this happens before
    // anything is marked or written.
    if (add.back() >= Total())
        return HPFS_BEYOND_VOLUME;
    // All of them are taken before a new chain block is looked for, so that none can land on a
    // sector being added.
    for (std::size_t i = 0; i < add.size();) {
        std::size_t j = i + 1;
        // Neighbouring sectors are marked in one call: 10, 11, 12, 20 become a run of 3 at 10 and
        // a run of 1 at 20.
        while (j < add.size() && add[j] == add[j - 1] + 1)
            ++j;
        if ((r = MarkUsed(add[i], static_cast<std::uint32_t>(j - i))) != 0)
            return r;
        i = j;
    }
    std::uint8_t bytes[kBlockWords * 4];
    Block block;
    if ((r = ReadSectors(bytes, lastSector, kBlockSectors)) != 0)
        return r;
    block.Decode(bytes);
    for (std::uint32_t s : add) {
        // A full block is linked to a new one and written before the new one is filled. With
        // lastFill at 510 and three sectors to add, the first lands in word 511 and the other two
        // in words 1 and 2 of the new block, which is written after the loop.
        if (lastFill == kEntriesPerBlock) {
            std::uint32_t fresh = 0;
            if ((r = FindFreeSectors(&fresh, kBlockSectors)) != 0)
                return r;
            if ((r = MarkUsed(fresh, kBlockSectors)) != 0)
                return r;
            block.words[0] = fresh;
            block.Encode(bytes);
            if ((r = WriteSectors(bytes, lastSector, kBlockSectors)) != 0)
                return r;
            block = Block{};
            lastSector = fresh;
            lastFill = 0;
        }
        block.words[++lastFill] = s;
    }
    block.Encode(bytes);
    if ((r = WriteSectors(bytes, lastSector, kBlockSectors)) != 0)
        return r;
    // The count follows what the chain really holds, so a short chain is mended, not extended.
    LePut32(super_ + 20, static_cast<std::uint32_t>(recorded.size() + add.size()));
    return WriteSuperBlock();
}

// Frees the recorded sectors and every visited chain block except the first, and empties the
// counted entries.
std::uint32_t HPFS_FILESYSTEM::ClearBadSectors() {
    if (std::uint32_t r = CheckVolume())
        return r;
    if (BadCount() == 0)
        return 0;
    const std::uint32_t firstBlock = LeGet32(super_ + 32);
    const std::uint32_t total = Total();
    std::uint8_t bytes[kBlockWords * 4];
    std::uint32_t r =
        WalkChain([&](std::uint32_t sector, std::uint32_t* words, std::uint32_t entries) {
            for (std::uint32_t i = 1; i <= entries; ++i) {
                // Entries of 0 or past the end of the volume are wiped without freeing anything.
                if (words[i] != 0 && words[i] < total)
                    if (std::uint32_t rr = MarkFree(words[i], 1))
                        return rr;
                words[i] = 0;
            }
            const std::uint32_t next = words[0];
            words[0] = 0;
            Block block;
            std::copy(words, words + kBlockWords, block.words);
            block.Encode(bytes);
            if (std::uint32_t rr = WriteSectors(bytes, sector, kBlockSectors))
                return rr;
            // The super block still points to the first block, and AddBadSectors later fills it
            // again, so it stays in use.
            if (sector != firstBlock)
                if (std::uint32_t rr = MarkFree(sector, kBlockSectors))
                    return rr;
            // The walk follows the link it read, not the one just cleared.
            words[0] = next;
            return 0u;
        });
    if (r != 0)
        return r;
    // The count drops to 0 only after the whole walk has succeeded.
    LePut32(super_ + 20, 0);
    return WriteSuperBlock();
}

// Replaces the whole record; an empty list just clears it. Takes disk sectors, as
// GetBadSectorsInRange returns them, and rewrites the caller's list in place to partition sectors:
// with a start of 63, 163 becomes 100.
std::uint32_t HPFS_FILESYSTEM::SetBadSectors(SECT_LIST* list) {
    if (list == nullptr)
        return HPFS_MISSING_LIST;
    if (std::uint32_t r = ClearBadSectors())
        return r;
    const std::uint32_t start = pi_->StartSect;
    for (std::uint32_t i = 0; i < list->GetCount(); ++i)
        list->SetAt(i, list->GetAt(i) - start);
    return AddBadSectors(list);
}
