// The ext2 resize as the engine asks for it: the partition entry and the file system together,
// with the caller's relocated blocks redirected while references are rewritten.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/fs/ext2/Ext2IoManager.h"
#include "engine/fs/ext2/Ext2ResizeState.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/partitions/PartitionWrite.h"

#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t kCacheSectors = 2048;
constexpr std::uint32_t kCacheWays = 4;
// Extents beyond this many are not followed: a list this long is damaged or looped.
constexpr std::size_t kMaxExtents = 1u << 20;

// The caller's sector extents as block runs, linked in order.
std::vector<EXT2_BLOCK_RUN> BlockRuns(const RESIZE_EXTENT* list, std::uint32_t sectorsPerBlock) {
    std::vector<EXT2_BLOCK_RUN> runs;
    for (; list != nullptr && runs.size() < kMaxExtents; list = list->next) {
        EXT2_BLOCK_RUN run;
        run.first = list->ulFirstSector / sectorsPerBlock;
        run.count = static_cast<std::uint32_t>(
            (std::uint64_t{list->ulSectorCount} + sectorsPerBlock - 1) / sectorsPerBlock);
        runs.push_back(run);
    }
    for (std::size_t i = 0; i + 1 < runs.size(); ++i)
        runs[i].next = &runs[i + 1];
    return runs;
}

} // namespace

std::uint32_t EXT2_FILESYSTEM::Resize(std::uint32_t, std::uint32_t newSize,
                                      RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) {
    if (pi_ == nullptr)
        return FS_BAD_ARGUMENT;
    // The disk's sector cache for the resize's duration, unless it has one already.
    struct Cache {
        DI* di;
        ~Cache() {
            if (di != nullptr)
                di->DisableSectorCache();
        }
    } cache{pi_->pDi != nullptr && pi_->pDi->pSectorCache == nullptr ? pi_->pDi : nullptr};
    if (cache.di != nullptr)
        cache.di->EnableSectorCache(kCacheSectors, kCacheWays);
    // Whatever this object holds (changes, or a volume made in memory) reaches the disk first,
    // where the resize reopens the volume; a handle kept here would be stale afterwards.
    if (std::uint32_t r = UnInit())
        return r;
    std::uint32_t perBlock = sectorsPerBlock_;
    if (perBlock == 0) {
        // Closed: the runs are turned into blocks of the volume's own size.
        if (std::uint32_t r = Init())
            return r;
        perBlock = sectorsPerBlock_;
        if (std::uint32_t r = UnInit())
            return r;
    }
    const std::vector<EXT2_BLOCK_RUN> oldRuns = BlockRuns(oldExtents, perBlock);
    const std::vector<EXT2_BLOCK_RUN> newRuns = BlockRuns(newExtents, perBlock);
    ext2IoStartRedirection(oldRuns.empty() ? nullptr : oldRuns.data(),
                           newRuns.empty() ? nullptr : newRuns.data());
    const std::uint32_t r = ext2ResizePartition(pi_, newSize);
    ext2IoEndRedirection();
    return r;
}

std::uint32_t ext2ResizePartition(PARTITION_INFO* pi, std::uint32_t newSectors) {
    std::unique_ptr<PROGRESS> main(new (std::nothrow) PROGRESS);
    if (!main)
        return FS_NO_MEMORY;
    FILESYSTEM* base = nullptr;
    std::uint32_t r = OpenFileSystem(pi, &base, FS_OPEN_SHARED, FSK_EXT2, nullptr);
    if (r == 0 && base == nullptr)
        r = FS_NO_MEMORY;
    if (r != 0)
        return r;
    auto* fs = dynamic_cast<EXT2_FILESYSTEM*>(base);
    if (fs == nullptr) {
        CloseFileSystem(base);
        return FS_BAD_ARGUMENT;
    }
    // A volume made in memory is written first: the library cannot duplicate its handle.
    if (fs->IsCreated())
        r = fs->UnInit();
    if (r == 0)
        r = fs->Init();
    if (r == 0) {
        const std::uint32_t oldBlocks = fs->BlockCount();
        const std::uint32_t newBlocks = newSectors / fs->SectorsPerBlock();
        EXT2_PASS_PROGRESS& state = ext2ResizePassProgress();
        state.main = main.get();
        state.textBase = kExt2ResizeTextBase;
        state.weights = newBlocks > oldBlocks ? kExt2GrowWeights : kExt2ShrinkWeights;
        if (newBlocks != oldBlocks) {
            const bool grow = newBlocks > oldBlocks;
            // A grow writes past the old end, so the record spans the new length while the file
            // system grows; the table entry follows only once it has, and a refused grow leaves
            // the entry as it was. What the entry would refuse is known before either changes.
            if (grow)
                r = CheckResizePi(pi, newSectors);
            if (r == 0) {
                const std::uint32_t oldSectors = pi->NumSects;
                if (grow)
                    pi->NumSects = newSectors;
                r = ext2err2jterr(
                    ext2ResizeFileSystem(fs->Handle(), newBlocks, ext2ResizeProgress));
                pi->NumSects = oldSectors;
                if (r == 0) {
                    fs->HandleConsumed();
                    r = ResizePi(pi, newSectors);
                    main->SetPercent(100);
                    main->Done();
                }
            }
        }
        state.sub.reset();
        state.main = nullptr;
    }
    const std::uint32_t closed = fs->UnInit();
    CloseFileSystem(base);
    // The partition's room and the disk's free space may have changed, whatever the result.
    UpdateAllCapabilities();
    return r != 0 ? r : closed;
}
