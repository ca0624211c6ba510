#pragma once
// One FAT in memory as numbered blocks of 1024 entries, each held without data (all free), as a
// run list or as raw 32-bit entries, with head, used and reserved cluster maps; and MOVE_MAP,
// the same structure mapping old cluster numbers to new ones while clusters move.

#include "engine/fs/StateMap.h"
#include "engine/fs/SystemBlocks.h"

#include <cstdint>
#include <vector>

// One run of a run-list block: entry start + k holds first + k (a free run when first is 0).
struct FAT_RUN {
    std::uint16_t start;
    std::uint16_t length;
    std::uint32_t first;
};
static_assert(sizeof(FAT_RUN) == 8);

class FAT_BLOCKS : public SYSTEM_BLOCKS {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    FAT_BLOCKS(std::uint8_t fatType, std::uint32_t entries);
    ~FAT_BLOCKS() override;

    bool PackBlock(BLOCK_DESCRIPTOR* desc, std::uint32_t addFlags) override;
    bool UnpackBlock(BLOCK_DESCRIPTOR* desc, void* buffer, std::uint32_t length) override;
    std::uint32_t DeleteBlock(std::uint32_t number) override;

    std::uint32_t ReadFat(std::uint32_t handle, std::uint32_t firstSector);
    std::uint32_t WriteFat(std::uint32_t handle, std::uint8_t outputType, std::uint32_t firstSector,
                           std::uint32_t fatSectors);
    std::uint32_t UpdateFat(std::uint32_t handle, std::uint32_t firstSector, bool clearChanged);
    // The two halves of ReadFat: FAT sectors as read, turned into blocks from firstBlock on
    // (the last block may be short of sectors: its missing entries read as free), and the
    // end of the read, which marks the table in memory.
    std::uint32_t AddFatSectors(std::uint32_t firstBlock, const std::uint8_t* data,
                                std::uint32_t sectors);
    void FinishRead();

    std::uint32_t InitEmpty(bool allCandidates);
    void Clear();
    std::uint32_t AddClusters(std::uint32_t count);

    std::uint32_t GetNextCluster(std::uint32_t cluster);
    void SetNextCluster(std::uint32_t cluster, std::uint32_t value, bool makeHead);
    std::uint32_t GetPrevCluster(std::uint32_t cluster);

    std::uint32_t FindNextUsedCluster(std::uint32_t a);
    std::uint32_t FindNextFreeCluster(std::uint32_t a);
    std::uint32_t FindNextChainHead(std::uint32_t a);
    std::uint32_t FindNextBadCluster(std::uint32_t a);
    std::uint32_t CountChainHeads();

    void ReserveClusters(std::uint32_t first, std::uint32_t last);
    void FreeReservedClusters(std::uint32_t first, std::uint32_t last);
    std::uint32_t CountFreeClusters(std::uint32_t first, std::uint32_t last);
    std::uint32_t CountUsedClusters(std::uint32_t first, std::uint32_t last);
    std::uint32_t CountReservedClusters(std::uint32_t first, std::uint32_t last);

    std::uint32_t GetEntryCount() const { return entries_; }
    std::uint8_t GetSourceType() const { return sourceType_; }
    std::uint8_t GetOutputType() const { return outputType_; }
    void SetOutputType(std::uint8_t type) { outputType_ = type; }
    bool IsInMemory() const { return inMemory_; }
    bool UsesRunLists() const { return runLists_; }
    std::uint32_t HighestDataBlock() const { return highestDataBlock_; }
    STATE_MAP& HeadMap() { return head_; }
    STATE_MAP& UsedMap() { return used_; }
    STATE_MAP& ReservedMap() { return reserved_; }

protected:
    bool allCandidates_ = false;

private:
    std::uint32_t BlockCountFor(std::uint32_t entries) const { return (entries + 1023) / 1024; }
    // The block's entries as 32-bit values (free for a block without data).
    void Values(const BLOCK_DESCRIPTOR* desc, std::uint32_t* out) const;
    // Stores the values as the block's new data in the block's form; false without memory.
    bool StoreValues(BLOCK_DESCRIPTOR* desc, const std::uint32_t* values);
    // One entry changed in place in a block of each form; false when nothing changed (the same
    // value, or no memory for the new form). old receives the entry's previous value.
    bool SetClusterInAllZeroBlock(BLOCK_DESCRIPTOR* desc, std::uint32_t index, std::uint32_t v);
    bool SetClusterInRunListBlock(BLOCK_DESCRIPTOR* desc, std::uint32_t index, std::uint32_t v,
                                  std::uint32_t* old);
    void LowerHighestDataBlock(std::uint32_t from);
    std::uint32_t WriteSectors(std::uint32_t handle, std::uint32_t sector, const void* buffer,
                               std::uint32_t count);
    // Warnings of the counting operations; false for an empty range.
    bool CheckRange(const char* name, std::uint32_t first, std::uint32_t& last);
    void ResetMaps();

    std::uint32_t entries_;
    std::uint8_t sourceType_;
    std::uint8_t outputType_;
    bool inMemory_ = false;
    bool runLists_ = false;
    std::uint32_t prevCacheBlock_ = kNone;
    // Lookup caches: the block and run GetNextCluster found last, and the run SetNextCluster
    // changed last. A run index is checked against the block before it is used.
    std::uint32_t nextBlock_ = kNone;
    std::uint32_t nextRun_ = kNone;
    std::uint32_t setRun_ = kNone;
    STATE_MAP head_;
    STATE_MAP used_;
    STATE_MAP reserved_;
    std::uint32_t highestDataBlock_ = 0;
};

class MOVE_MAP : public FAT_BLOCKS {
public:
    explicit MOVE_MAP(std::uint32_t entries);
    ~MOVE_MAP() override = default;
    std::uint32_t Init() { return InitEmpty(true); }
};
