#pragma once
// The Linux swap file system of one partition. Only its header page (sectors 0 to 7) matters:
// the class reads it, records bad pages in it, reports it as the only used space, adjusts it on
// resize and can build a new one (version 0 with a bitmap of usable pages, version 1 with the
// last page's number and a list of bad pages).
//
// The header page is the object's own 4096-byte buffer; UnInit writes it back once when changed.

#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <memory>

// The file system is not open.
inline constexpr std::uint32_t LSWAP_NOT_OPEN = 725;
// A version-1 header whose last page lies beyond the partition.
inline constexpr std::uint32_t LSWAP_BEYOND_PARTITION = 56;

inline constexpr std::uint32_t kSwapPageBytes = 4096;
inline constexpr std::uint32_t kSwapPageSectors = 8;
// Version 0: 4086 bytes of bitmap.
inline constexpr std::uint32_t kSwapV0MaxPages = 32688;
inline constexpr std::uint32_t kSwapV1MaxPages = 524286;
// Version 1: the bad-page count at 1032 and its entries from 1536 up to the signature.
inline constexpr std::uint32_t kSwapBadCountOffset = 1032;
inline constexpr std::uint32_t kSwapBadListOffset = 1536;
inline constexpr std::uint32_t kSwapMaxBadPages = 637;

// The pages a swap area of `sectors` sectors holds under a header version.
std::uint32_t SwapPageCount(std::uint32_t sectors, std::uint32_t version);

class LSWAP_FILESYSTEM : public FILESYSTEM {
public:
    explicit LSWAP_FILESYSTEM(PARTITION_INFO* pi);
    ~LSWAP_FILESYSTEM() override;

    std::uint32_t Init() override { return InitEx(false, 0); }
    // Opens the header there (create false) or builds a new one of version 0 or 1 (any other
    // value), which UnInit writes.
    std::uint32_t InitEx(bool create, std::uint32_t version);
    std::uint32_t UnInit() override;
    std::uint32_t AddBadSectors(SECT_LIST* list) override;
    std::uint32_t ClearBadSectors() override;
    std::uint32_t GenerateBitmap(STATE_MAP** map, std::uint32_t flags) override;
    std::uint32_t GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                  std::uint32_t flags) override;
    std::uint32_t GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                     PARTITION_INFO* target) override;
    std::uint32_t SetBadSectors(SECT_LIST* list) override;
    std::uint32_t FixHiddenSectors() override { return 0; }
    std::uint32_t Resize(std::uint32_t currentSize, std::uint32_t newSize,
                         RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) override;
    std::uint32_t GetSerialNumber() override { return 0; }
    std::uint32_t SetSerialNumber(std::uint32_t) override { return 0; }
    std::uint32_t GetLabel(void* buffer, std::uint32_t length) override;
    std::uint32_t SetGeometry(std::uint16_t, std::uint16_t) override { return 0; }

    bool IsOpen() const { return (state_ & kOpen) != 0; }
    std::uint32_t PageCount() const { return pageCount_; }
    // The header page in memory (null while closed).
    const std::uint8_t* HeaderPage() const { return page_.get(); }

private:
    static constexpr std::uint32_t kOpen = 0x1;
    static constexpr std::uint32_t kChanged = 0x2;

    std::uint32_t Version() const;
    void SetPageBits(std::uint32_t first, std::uint32_t count, bool on);
    // Gives up the page and closes the object without writing.
    void Release();

    std::uint32_t state_ = 0;
    std::uint32_t pageCount_ = 0;
    std::unique_ptr<std::uint8_t[]> page_;
};
