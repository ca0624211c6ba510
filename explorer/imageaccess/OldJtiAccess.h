#pragma once
// One partition of an older-format image. The image store presents a partition as one stream of
// its used blocks, plain or compressed; PARTITION_ACCESS gives random access into it: a sparse
// position index for plain streams and, for compressed ones, a progressive index of decoder
// restart points with the decoded 64 KB chunks kept in a small process-wide chunk cache.

#include "explorer/imageaccess/ChunkPool.h"
#include "explorer/imageaccess/PartAccess.h"
#include "imagestore/ImageStore.h"

#include <cstdint>
#include <memory>

class PARTITION_ACCESS {
public:
    PARTITION_ACCESS(imagestore::ImageStore* store, PARTACCESS_UI_CALLBACK* ui);
    ~PARTITION_ACCESS();
    PARTITION_ACCESS(const PARTITION_ACCESS&) = delete;
    PARTITION_ACCESS& operator=(const PARTITION_ACCESS&) = delete;

    // Builds the partition record and the index (from the index file when it has a section):
    // 1807 for a refused compression, 1806 without a chunk cache, 1894 when the user aborts at
    // the index-file question, 1802 for a block count or size of 0.
    std::uint32_t Open(const char* indexPath);
    // 56, 305, 1896, 7, 1811 or the store's code.
    std::uint32_t ReadSectors(std::uint32_t first, void* buffer, std::uint32_t count);
    std::uint32_t LoadUsedBitmap();
    std::uint32_t ReadIndexFile(const char* path);
    std::uint32_t WriteIndexFile(const char* path);
    bool HasIndexFile(const char* path);
    std::uint32_t ReadIndexFileHeader(IndexFileStream* file, std::uint32_t* offset);

    PARTITION_INFO* Pi() const { return pi_; }
    std::uint32_t LastUsedBlock() const { return lastUsedBlock_; }
    std::uint32_t FilledEntries() const { return filled_; }
    std::uint32_t Shift() const { return shift_; }
    bool Compressed() const { return (flags_ & kCompressed) != 0; }
    bool NonContiguous() const { return (flags_ & kNonContiguous) != 0; }
    STATE_MAP* UsedBitmap() const { return bitmap_.get(); }

    static constexpr std::uint32_t kNonContiguous = 1;
    static constexpr std::uint32_t kCompressed = 2;

private:
    struct Progress;
    std::uint32_t BuildEmptyIndex();
    std::uint32_t AllocateIndex(std::uint32_t entries, std::uint32_t entrySize);
    void FreeIndex();
    void LayOut(std::uint32_t entries, bool compressed);
    std::uint32_t ReadCompressed(std::uint32_t first, std::uint8_t* out, std::uint32_t count);
    std::uint32_t ChooseEntry(std::uint32_t block) const;
    // Positions the store at entry j: position, scramble rotation and decoder state.
    std::uint32_t Restart(std::uint32_t entry);
    // Decodes the chunk that begins with `firstBlock` at `firstOffset` into `chunk`, walks its
    // blocks and extends the index behind *entry.
    std::uint32_t DecodeChunk(PA_CACHE* chunk, std::uint32_t firstBlock, std::uint32_t firstOffset,
                              std::uint32_t* entry, Progress* progress);
    // Decodes from entry j into a taken block until `stop` holds of the chunk decoded.
    template <typename Stop>
    std::uint32_t DecodeFrom(std::uint32_t entry, std::uint32_t target, Stop stop, PA_CACHE** out);
    std::uint32_t OffsetIn(const PA_CACHE* chunk, std::uint32_t block) const;
    // Marks a cached chunk used when the stream may not stand after it; true when it was
    // brought there.
    bool UseStaleChunk(PA_CACHE* chunk);

    imagestore::ImageStore* store_;
    PARTACCESS_UI_CALLBACK* ui_;
    std::uint32_t flags_ = 0;
    std::unique_ptr<STATE_MAP> bitmap_;
    PARTITION_INFO* pi_ = nullptr;
    std::uint8_t* memory_ = nullptr; // the index arrays in one block
    std::uint32_t capacity_ = 0;     // entries the block holds
    std::uint32_t shift_ = 0;
    std::uint32_t mask_ = 0;
    std::uint32_t filled_ = 0;
    std::uint32_t stateSize_ = 0;
    std::uint64_t* positions_ = nullptr;
    std::uint32_t* firstBlocks_ = nullptr;
    std::uint32_t* startOffsets_ = nullptr;
    std::uint8_t* states_ = nullptr;
    std::uint32_t blockCount_ = 0;
    std::uint32_t sectorsPerBlock_ = 0;
    std::uint32_t bytesPerSector_ = 0;
    std::uint32_t lastUsedBlock_ = 0;
    std::uint32_t blockSize_ = 0;
    std::uint32_t compression_ = 0;
};

class OLDJTI_ACCESS final : public JTIPART_ACCESS {
public:
    OLDJTI_ACCESS(PartStore* adapter, PARTACCESS_UI_CALLBACK* ui, imagestore::ImageStore* image);
    ~OLDJTI_ACCESS() override;

    std::uint32_t Open(const char* indexPath) override;
    std::uint32_t ReadSectors(std::uint32_t first, void* buffer, std::uint32_t count) override;
    std::uint32_t ReadIndexFile(const char* path) override;
    std::uint32_t WriteIndexFile(const char* path) override;
    bool HasIndexFile(const char* path) override;
    std::uint32_t ReadIndexFileHeader(IndexFileStream* file, std::uint32_t* offset) override;
    void PrepareListing() override {}
    std::uint32_t LoadUsedBitmap() override;

    PARTITION_ACCESS* Access() const { return access_.get(); }

private:
    imagestore::ImageStore* image_;
    std::unique_ptr<PARTITION_ACCESS> access_;
};

// 242424 in *result when it cannot be allocated.
OLDJTI_ACCESS* CreateOldJtiAccess(PartStore* adapter, PARTACCESS_UI_CALLBACK* ui,
                                  imagestore::ImageStore* image, std::uint32_t* result);
