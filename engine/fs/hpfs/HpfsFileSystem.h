#pragma once
// The HPFS file system of one partition. It lists no files: it gives the used-sector map for
// imaging, keeps the bad-sector chain and the free-space bitmaps in step, and reads and patches
// the boot sector's serial, label, geometry and hidden sectors. Bitmaps and the chain are read
// and written on disk by every operation; only the super block is held.

#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <functional>

// A sector past the volume's end (or a volume larger than its partition).
inline constexpr std::uint32_t HPFS_BEYOND_VOLUME = 967;
// No free sectors for a new block of the bad-sector list.
inline constexpr std::uint32_t HPFS_NO_FREE_SECTORS = 1046;
inline constexpr std::uint32_t HPFS_MISSING_LIST = 6;

class HPFS_FILESYSTEM : public FILESYSTEM {
public:
    explicit HPFS_FILESYSTEM(PARTITION_INFO* pi);
    ~HPFS_FILESYSTEM() override;

    std::uint32_t AddBadSectors(SECT_LIST* list) override;
    std::uint32_t ClearBadSectors() override;
    std::uint32_t GenerateBitmap(STATE_MAP** map, std::uint32_t flags) override;
    std::uint32_t GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                  std::uint32_t flags) override;
    std::uint32_t GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                     PARTITION_INFO* target) override;
    std::uint32_t SetBadSectors(SECT_LIST* list) override;
    std::uint32_t FixHiddenSectors() override;
    std::uint32_t GetSerialNumber() override;
    std::uint32_t SetSerialNumber(std::uint32_t serial) override;
    std::uint32_t GetLabel(void* buffer, std::uint32_t length) override;
    std::uint32_t SetGeometry(std::uint16_t heads, std::uint16_t sectorsPerTrack) override;
    std::uint32_t GetBadSectorList(SECT_LIST* list) override;

    // The first sector of a run of count free sectors inside one bitmap (1 sector: the first
    // free one); 1046 when there is none.
    std::uint32_t FindFreeSectors(std::uint32_t* first, std::uint32_t count);
    // Marks count sectors from first used or free in the bitmaps on disk (cut at the end).
    std::uint32_t MarkSectors(std::uint32_t first, std::uint32_t count, bool used);
    std::uint32_t MarkUsed(std::uint32_t first, std::uint32_t count) {
        return MarkSectors(first, count, true);
    }
    std::uint32_t MarkFree(std::uint32_t first, std::uint32_t count) {
        return MarkSectors(first, count, false);
    }
    // Appends the recorded bad sectors that lie in [first, last] as disk sectors.
    std::uint32_t GetBadSectorsInRange(SECT_LIST* list, std::uint32_t first, std::uint32_t last);

    // The super block as read at construction.
    const std::uint8_t* SuperBlock() const { return super_; }

private:
    std::uint32_t Total() const;
    std::uint32_t BadCount() const;
    // 0 when the super block was read and describes a volume that fits its partition.
    std::uint32_t CheckVolume() const;
    // Calls fn(n, sector) for the bitmap sector of each bitmap n in volume order, from bitmap
    // `from`; a nonzero answer of fn ends the walk with it.
    std::uint32_t
    ForEachBitmap(std::uint32_t from,
                  const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& fn);
    std::uint32_t ReadBitmap(std::uint32_t sector, std::uint8_t* bits);
    // Walks the bad-sector chain as far as the count needs, stopping at a link of 0, one outside
    // the volume or one already visited. fn(block sector, block words, entries in it) may change
    // the words (they are not written back). Gives the entries actually found in *found.
    std::uint32_t
    WalkChain(const std::function<std::uint32_t(std::uint32_t, std::uint32_t*, std::uint32_t)>& fn,
              std::uint32_t* found = nullptr);
    bool BlockFits(std::uint32_t sector) const;
    std::uint32_t WriteSuperBlock();
    std::uint32_t ReadBoot(std::uint8_t* boot);

    std::uint8_t super_[512] = {};
    std::uint32_t superRead_ = 0;
};
