// Clearing the extended-attribute handles that another system keeps in the high cluster word of
// FAT16 short entries, and the file system's ownership of its directory blocks.

#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatDirEntry.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/support/DbgPrint.h"

#include <new>

// Defined where FAT_DIR_BLOCKS is a complete type, so that delete runs its destructor.
void FAT_FILESYSTEM::DirBlocksDeleter::operator()(FAT_DIR_BLOCKS* blocks) const {
    delete blocks;
}

// Reuses blocks that are already owned, but reads the directory again in either case. After a
// failed read the blocks are dropped, even those that existed before the call, so dirBlocks_ is
// set only after success.
std::uint32_t FAT_FILESYSTEM::LoadDirBlocks(MOVE_MAP* moveMap) {
    if (!bpb_ || !bpb_->GetFatTable())
        return fat::kBadArgument;
    if (!dirBlocks_) {
        dirBlocks_.reset(new (std::nothrow) FAT_DIR_BLOCKS(this, bpb_->GetTotalSectors()));
        if (!dirBlocks_)
            return fat::kNoMemory;
    }
    std::uint32_t r = dirBlocks_->ReadDirectory(0, moveMap, nullptr);
    if (r != 0)
        dirBlocks_.reset();
    return r;
}

std::uint32_t FAT_FILESYSTEM::ClearOS2EAs() {
    if (!bpb_)
        return fat::kBadArgument;
    if (bpb_->GetFatType() != fat::kFat16)
        return fat::kOk;
    // Has to be taken before the load, which fills dirBlocks_. Blocks that were there before stay
    // for their owner; those loaded here are released on success and failure alike.
    const bool ours = !dirBlocks_;
    std::uint32_t r = LoadDirBlocks();
    if (r == 0)
        r = dirBlocks_->ClearOS2EAs();
    if (r == 0)
        r = dirBlocks_->WriteDirectory(false, false);
    if (ours)
        dirBlocks_.reset();
    return r;
}

std::uint32_t FAT_DIR_BLOCKS::ClearOS2EAs() {
    // On FAT32 the same word is the upper half of the first cluster, and clearing it would cut
    // files off from their data.
    if (Kind() != FAT_DIR_KIND_FAT16)
        return 0;
    for (std::uint32_t b = GetNextBlockNumber(kStateMapNone); b != kStateMapNone;
         b = GetNextBlockNumber(b)) {
        BLOCK_DESCRIPTOR* desc = nullptr;
        if (FindBlock(b, &desc) != 0) {
            DbgPrint("ClearOS2EAs Internal fatal error\n");
            return FDB_NOT_FOUND;
        }
        if (desc->pData == nullptr || desc->usFlags & BLOCK_NO_DATA)
            continue;
        bool cleared = false;
        for (std::uint32_t i = 0; i < desc->usEntries; ++i) {
            std::uint8_t* e = desc->pData + std::size_t{i} * FAT_DIR_ENTRY_SIZE;
            // A long-name entry has name characters at offset 20, so it is left alone. Skipping
            // zero words keeps a block without handles from being marked as changed.
            if (e[11] == FAT_ATTR_LONG_NAME || fat::Get16(e + 20) == 0)
                continue;
            fat::Put16(e + 20, 0);
            cleared = true;
        }
        if (cleared) {
            desc->usFlags |= BLOCK_CHANGED;
            desc->ulStat3 &= 0xFFFFu; // no entry of the block has a high word now
            SetChanged();
        }
    }
    // Reached only when the walk has ended without a lookup failure; the early return leaves the
    // totals as they were.
    totals_.ulFilesHighWord = 0;
    totals_.ulDirsHighWord = 0;
    return 0;
}
