// Used-block maps and the bad-block inode of ext2 volumes.
#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/ext2/Ext2FileSystem.h"

#include <memory>
#include <new>

namespace {

// A library bad-block list, freed on the way out.
class BadBlocks {
public:
    BadBlocks() = default;
    ~BadBlocks() {
        if (list_ != nullptr)
            ext2fs_badblocks_list_free(list_);
    }
    BadBlocks(const BadBlocks&) = delete;
    BadBlocks& operator=(const BadBlocks&) = delete;

    ext2_badblocks_list* Out() { return &list_; }
    ext2_badblocks_list Get() const { return list_; }

    // Calls fn(block) for each block of the list, in order; the library's code on failure.
    template <typename Fn> errcode_t ForEach(Fn fn) const {
        if (list_ == nullptr)
            return 0;
        ext2_badblocks_iterate it = nullptr;
        if (errcode_t r = ext2fs_badblocks_list_iterate_begin(list_, &it))
            return r;
        blk_t block = 0;
        errcode_t r = 0;
        // The first nonzero code from fn ends the walk and becomes the result; the iterator is
        // released either way.
        while (r == 0 && ext2fs_badblocks_list_iterate(it, &block))
            r = fn(block);
        ext2fs_badblocks_list_iterate_end(it);
        return r;
    }

private:
    ext2_badblocks_list list_ = nullptr;
};

} // namespace

std::uint32_t EXT2_FILESYSTEM::GenerateBitmap(STATE_MAP** map, std::uint32_t) {
    if (map == nullptr)
        return FS_BAD_ARGUMENT;
    *map = nullptr;
    // A closed volume gives success with a null map, so callers must test the pointer as well as
    // the code, as GenerateBitmaps does.
    if (fs_ == nullptr)
        return 0;
    if (errcode_t r = ext2fs_read_bitmaps(fs_))
        return ext2err2jterr(r);
    BadBlocks bad;
    if (errcode_t r = ext2fs_read_bb_inode(fs_, bad.Out()))
        return ext2err2jterr(r);
    std::unique_ptr<STATE_MAP> fresh(new (std::nothrow) STATE_MAP);
    if (!fresh)
        return FS_NO_MEMORY;
    // All bits start clear, and the map is held by unique_ptr until it is complete, so a failure
    // on the way leaves the caller's pointer null.
    if (std::uint32_t r = fresh->Create(blockCount_, false))
        return r;
    fresh->ulTotalUnits = blockCount_;
    fresh->ulSectsPerBit = sectorsPerBlock_;
    for (blk64_t b = fs_->super->s_first_data_block; b < blockCount_; ++b)
        if (ext2fs_test_block_bitmap2(fs_->block_map, b))
            fresh->SetBit(static_cast<std::uint32_t>(b));
    // Bad blocks hold nothing worth copying.
    bad.ForEach([&](blk_t b) -> errcode_t {
        // The list comes from the volume itself, so a number past its end is ignored rather than
        // used as a bit index.
        if (b < blockCount_)
            fresh->ClearBit(b);
        return 0;
    });
    // With 1024-byte blocks s_first_data_block is 1 and the loop above does not look at block 0,
    // so it is marked here. This also comes before GetPrevSet, which then has at least one set bit
    // to find; bad blocks are already cleared and cannot become the last used unit.
    fresh->SetBit(0);
    fresh->ulLastUsedUnit = fresh->GetPrevSet(blockCount_);
    // The first term is 1 for 1024-byte blocks and 0 for larger ones. With 1024-byte blocks, one
    // descriptor block and 214 inode table blocks per group the sum is 1 + 1 + 214 = 216.
    fresh->ulEndOfSystemArea =
        1024 / fs_->blocksize + fs_->desc_blocks + fs_->inode_blocks_per_group;
    *map = fresh.release();
    return 0;
}

std::uint32_t EXT2_FILESYSTEM::GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                               std::uint32_t flags) {
    if (second != nullptr)
        *second = nullptr;
    std::uint32_t r = GenerateBitmap(map, flags);
    if (r != 0 || !(flags & GB_FILE_DATA) || second == nullptr || *map == nullptr)
        return r;
    // The second map has the size and scale of the first but no bit set.
    std::unique_ptr<STATE_MAP> clear(new (std::nothrow) STATE_MAP);
    if (!clear || clear->Create((*map)->ulTotalUnits, false) != 0) {
        // The first map already belongs to the caller's pointer, so it is deleted and the pointer
        // reset: on failure both outputs are null.
        delete *map;
        *map = nullptr;
        return FS_NO_MEMORY;
    }
    clear->ulTotalUnits = (*map)->ulTotalUnits;
    clear->ulSectsPerBit = (*map)->ulSectsPerBit;
    *second = clear.release();
    return 0;
}

std::uint32_t EXT2_FILESYSTEM::GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                                  PARTITION_INFO* target) {
    if (map == nullptr)
        return FS_BAD_ARGUMENT;
    *map = nullptr;
    // Only a copy within one disk can overlap its own source. Any other target goes straight to
    // the bitmap, and badSectors is left as it was.
    if (target != nullptr && pi_ != nullptr && target->pDi == pi_->pDi) {
        if (fs_ == nullptr)
            return kExt2NotOpen;
        // The copy window: the source's start and the target's length.
        const std::uint64_t s = pi_->StartSect;
        const std::uint64_t t = target->StartSect;
        const std::uint64_t l = target->NumSects;
        bool overlaps = false;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        if (t >= s && t < s + l) {
            // The target starts inside the window. With s = 1000, t = 1800 and 8 sectors per
            // block, from is 800 / 8 = 100, and the blocks from there to the end are checked.
            overlaps = true;
            from = (t - s) / sectorsPerBlock_;
            to = blockCount_;
        } else if (t + l >= s && t + l < s + l) {
            // The target ends inside the window. With s = 1000, t = 200 and l = 2000, the end is
            // 2200 and to is 1200 / 8 = 150. The test below includes to, so a block the target
            // ends within is still taken.
            overlaps = true;
            to = (t + l - s) / sectorsPerBlock_;
        }
        if (overlaps) {
            BadBlocks bad;
            if (errcode_t r = ext2fs_read_bb_inode(fs_, bad.Out()))
                return ext2err2jterr(r);
            const errcode_t r = bad.ForEach([&](blk_t b) -> errcode_t {
                if (b < from || b > to)
                    return 0;
                // A missing list is an error only once a bad block does lie in the overlap.
                if (badSectors == nullptr)
                    return FS_BAD_ARGUMENT;
                const std::uint64_t first = s + std::uint64_t{b} * sectorsPerBlock_;
                // The sum is 64 bits wide and stops at the last 32-bit sector number, so the cast
                // cannot wrap to a low sector.
                for (std::uint32_t k = 0; k < sectorsPerBlock_ && first + k <= 0xFFFFFFFFu; ++k)
                    if (std::uint32_t added =
                            badSectors->Add(static_cast<std::uint32_t>(first + k)))
                        return added;
                return 0;
            });
            if (r != 0)
                return ext2err2jterr(r);
            if (badSectors != nullptr)
                badSectors->Sort();
        }
    }
    return GenerateBitmap(map, GB_STRUCTURES | GB_FILE_DATA);
}

std::uint32_t EXT2_FILESYSTEM::AddBadSectors(SECT_LIST* list) {
    if (list == nullptr)
        return 0;
    if (fs_ == nullptr)
        return kExt2NotOpen;
    // The library accounts for the blocks in the bitmaps, so they must be loaded.
    if (errcode_t r = ext2fs_read_bitmaps(fs_))
        return ext2err2jterr(r);
    // The blocks already listed stay listed: dropping them would let files take them again.
    BadBlocks bad;
    if (errcode_t r = ext2fs_read_bb_inode(fs_, bad.Out()))
        return ext2err2jterr(r);
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        // The list holds partition-relative sectors. At 8 sectors per block, sectors 80 to 87 all
        // give block 10, and the library keeps a block once however often it is added.
        const std::uint32_t block = list->GetAt(i) / sectorsPerBlock_;
        if (block >= fs_->super->s_blocks_count)
            continue;
        if (errcode_t r = ext2fs_badblocks_list_add(bad.Get(), block))
            return ext2err2jterr(r);
    }
    return ext2err2jterr(ext2fs_update_bb_inode(fs_, bad.Get()));
}

std::uint32_t EXT2_FILESYSTEM::ClearBadSectors() {
    if (fs_ == nullptr)
        return kExt2NotOpen;
    if (errcode_t r = ext2fs_read_bitmaps(fs_))
        return ext2err2jterr(r);
    BadBlocks none;
    // The library's update first releases the blocks the inode held and then attaches those of the
    // given list, so an empty list leaves the inode with none.
    if (errcode_t r = ext2fs_badblocks_list_create(none.Out(), 1))
        return ext2err2jterr(r);
    return ext2err2jterr(ext2fs_update_bb_inode(fs_, none.Get()));
}

std::uint32_t EXT2_FILESYSTEM::SetBadSectors(SECT_LIST* list) {
    if (fs_ == nullptr)
        return kExt2NotOpen;
    // Clearing first makes the new list replace the old one, where AddBadSectors would extend it.
    // A null list therefore still clears.
    if (std::uint32_t r = ClearBadSectors())
        return r;
    if (list == nullptr)
        return 0;
    // Partition-relative numbers; sectors of other partitions are not this volume's.
    SECT_LIST relative;
    // Without a partition record the numbers are taken as they are, and the end of 2^32 lets every
    // 32-bit sector through.
    const std::uint64_t start = pi_ != nullptr ? pi_->StartSect : 0;
    const std::uint64_t end = pi_ != nullptr ? pi_->EndSect() : 0x100000000ull;
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        const std::uint64_t sector = list->GetAt(i);
        if (sector < start || sector >= end)
            continue;
        if (std::uint32_t r = relative.Add(static_cast<std::uint32_t>(sector - start)))
            return r;
    }
    return AddBadSectors(&relative);
}
