#pragma once
// One partition of a current-format image: its used blocks' data lie one after the other in the
// store's stream "udata", so a read counts the used blocks in front of the wanted one, helped by
// a sparse position index that fills as reads go further into the partition.

#include "explorer/imageaccess/PartAccess.h"

#include <cstdint>

class JTI_ACCESS final : public JTIPART_ACCESS {
public:
    JTI_ACCESS(PartStore* store, PARTACCESS_UI_CALLBACK* ui);
    ~JTI_ACCESS() override;

    // Builds the partition record from the selected partition: 1802 for a block count or block
    // size of 0, 3 when no index memory can be had.
    std::uint32_t Open(const char* indexPath) override;
    // 56 past the last used block, 305 for a block not stored, 1811 when the stream ends early,
    // else the store's code.
    std::uint32_t ReadSectors(std::uint32_t first, void* buffer, std::uint32_t count) override;
    std::uint32_t ReadIndexFile(const char*) override { return 0; }
    std::uint32_t WriteIndexFile(const char*) override { return 0; }
    bool HasIndexFile(const char*) override { return true; }
    std::uint32_t ReadIndexFileHeader(IndexFileStream*, std::uint32_t*) override { return 0; }
    void PrepareListing() override {}
    // Reads the "ubmap" stream once: 1802 when its size is not (blocks + 7) / 8 bytes.
    std::uint32_t LoadUsedBitmap() override;

    std::uint32_t IndexShift() const { return indexShift_; }
    std::uint32_t FilledEntries() const { return filledEntries_; }

    // Live current-format accesses; the sector cache goes with the last.
    static std::uint32_t LiveCount();

private:
    std::uint64_t* index_ = nullptr;
    std::uint32_t entries_ = 0;
    std::uint64_t serial_;
};

// 242424 in *result when it cannot be allocated.
JTI_ACCESS* CreateJtiAccess(PartStore* store, PARTACCESS_UI_CALLBACK* ui, std::uint32_t* result);
