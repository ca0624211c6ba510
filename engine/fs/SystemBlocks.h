#pragma once
// The numbered block store under the FAT's in-memory tables: variable-length blocks packed into
// 64 KB chunks, found through sorted tables of up to 1000 descriptors and a presence map. A
// derived store chooses each block's form (no data, a compact form, raw) through PackBlock and
// gives the contents back through UnpackBlock.

#include "engine/fs/StateMap.h"

#include <cstdint>
#include <memory>
#include <vector>

// Result codes.
inline constexpr std::uint32_t SB_NO_MEMORY = 3;
inline constexpr std::uint32_t SB_BAD_ARGUMENT = 4;
inline constexpr std::uint32_t SB_LIMIT = 1806;
inline constexpr std::uint32_t SB_NOT_FOUND = 4000;
inline constexpr std::uint32_t SB_TABLE_FULL = 4001;
inline constexpr std::uint32_t SB_EXISTS = 4002;
// A renumbering to a number beyond the store's maximum is refused with this.
inline constexpr std::uint32_t SB_BEYOND_MAXIMUM = 4444;

// Descriptor flags.
inline constexpr std::uint16_t BLOCK_NO_DATA = 0x0001;   // no data, every entry free
inline constexpr std::uint16_t BLOCK_OWNS_DATA = 0x0002; // data came from new[] and is freed here
inline constexpr std::uint16_t BLOCK_RUN_LIST = 0x0010;
inline constexpr std::uint16_t BLOCK_RAW = 0x0020;
inline constexpr std::uint16_t BLOCK_CHANGED = 0x1000;

// AddBlock flags.
inline constexpr std::uint32_t ADD_BLOCK_BY_REFERENCE = 0x1;
inline constexpr std::uint32_t ADD_BLOCK_CLEAN = 0x2;

struct BLOCK_DESCRIPTOR {
    std::uint32_t ulBlockNumber = 0;
    std::uint8_t* pData = nullptr;
    std::uint16_t usFlags = 0;
    std::uint16_t usKind = 0;
    std::uint16_t usLength = 0;
    std::uint16_t usEntries = 0;
    // Meanings given by the derived store.
    std::uint32_t ulStat1 = 0;
    std::uint32_t ulStat2 = 0;
    std::uint32_t ulStat3 = 0;
    std::uint32_t ulStat4 = 0;
    std::uint32_t ulStat5 = 0;
};

// Frees a descriptor's data when the descriptor owns it.
void FreeOwnedBlockData(BLOCK_DESCRIPTOR& desc);

class BLOCK_TABLE {
public:
    static constexpr std::uint32_t kCapacity = 1000;

    explicit BLOCK_TABLE(std::uint32_t capacity = kCapacity);
    ~BLOCK_TABLE();
    BLOCK_TABLE(const BLOCK_TABLE&) = delete;
    BLOCK_TABLE& operator=(const BLOCK_TABLE&) = delete;

    // The descriptor stays valid until the table changes.
    std::uint32_t FindEntry(std::uint32_t number, BLOCK_DESCRIPTOR** out);
    std::uint32_t AddEntry(const BLOCK_DESCRIPTOR* desc);
    std::uint32_t DeleteEntry(std::uint32_t number);
    std::uint32_t ChangeBlockNumber(std::uint32_t oldNumber, std::uint32_t newNumber);

    bool HasArray() const { return entries_ != nullptr; }
    std::uint32_t Capacity() const { return capacity_; }
    std::uint32_t Used() const { return used_; }
    std::uint32_t Free() const { return free_; }
    std::uint32_t Lowest() const { return lowest_; }
    std::uint32_t Highest() const { return highest_; }
    const BLOCK_DESCRIPTOR& At(std::uint32_t i) const { return entries_[i]; }

private:
    bool Found(std::uint32_t i, std::uint32_t number, BLOCK_DESCRIPTOR** out);
    void RefreshBounds();

    std::unique_ptr<BLOCK_DESCRIPTOR[]> entries_;
    std::uint32_t capacity_;
    std::uint32_t used_ = 0;
    std::uint32_t free_ = 0;
    std::uint32_t highest_ = 0;
    std::uint32_t lowest_ = 0xFFFFFFFFu;
    std::uint32_t current_ = 0;
    std::uint32_t previous_ = 0;
};

class SYSTEM_BLOCKS {
public:
    static constexpr std::uint32_t kChunkSize = 65536;
    static constexpr std::uint32_t kMaxChunks = 2000;
    static constexpr std::uint32_t kMaxTables = 2048;

    explicit SYSTEM_BLOCKS(std::uint32_t maxBlocks);
    virtual ~SYSTEM_BLOCKS();
    SYSTEM_BLOCKS(const SYSTEM_BLOCKS&) = delete;
    SYSTEM_BLOCKS& operator=(const SYSTEM_BLOCKS&) = delete;

    // Chooses the block's form before it is stored; may shorten the length and rewrite the data
    // in place. The base marks an empty block (null data or all entries zero) as without data.
    virtual bool PackBlock(BLOCK_DESCRIPTOR* desc, std::uint32_t addFlags);
    // Writes the block's contents into the buffer; true when done.
    virtual bool UnpackBlock(BLOCK_DESCRIPTOR* desc, void* buffer, std::uint32_t length);
    virtual std::uint32_t DeleteBlock(std::uint32_t number);
    virtual std::uint32_t ChangeBlockNumber(std::uint32_t oldNumber, std::uint32_t newNumber,
                                            bool keepClean);

    void Reset();
    void FreeAll();
    void Clear();
    void SetBlockSize(std::uint16_t size) { blockSize_ = size; }
    std::uint16_t BlockSize() const { return blockSize_; }
    std::uint32_t SetMaxBlocks(std::uint32_t maxBlocks);
    std::uint32_t MaxBlocks() const { return maxBlocks_; }
    std::uint32_t BlockCount() const { return blockCount_; }
    std::uint32_t TableCount() const { return static_cast<std::uint32_t>(tables_.size()); }
    std::uint32_t ChunkCount() const { return static_cast<std::uint32_t>(chunks_.size()); }

    std::uint32_t AddBlock(std::uint32_t number, void* data, std::uint16_t kind,
                           std::uint16_t entries, std::uint32_t addFlags, bool* copied);
    std::uint32_t FindBlock(std::uint32_t number, BLOCK_DESCRIPTOR** out);
    std::uint32_t GetBlockData(std::uint32_t number, void* buffer, std::uint32_t length);
    // The next existing block number after a (from 0 when a is -1); -1 when none.
    std::uint32_t GetNextBlockNumber(std::uint32_t a);
    // The presence map: one bit per block number that holds a block (null without memory).
    STATE_MAP* GetBlockMap() { return presence_.get(); }

private:
    std::uint16_t blockSize_ = 0;
    std::uint32_t blockCount_ = 0;
    std::uint32_t maxBlocks_;
    std::unique_ptr<STATE_MAP> presence_;
    std::uint8_t* currentChunk_ = nullptr;
    std::uint32_t chunkUsed_ = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::vector<std::unique_ptr<BLOCK_TABLE>> tables_;
    std::uint32_t currentTable_ = 0;
};
