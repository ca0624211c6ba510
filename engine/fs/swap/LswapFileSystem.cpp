/*
 * Keeps a swap area's 4096-byte header page in memory and changes its size and bad-page records
 * there. InitEx reads the page or fills a new one, AddBadSectors marks it changed, and UnInit
 * writes a changed page back before dropping it. Version() takes the layout from the signature in
 * the page on each call, so the signature must be intact whenever a method branches on it.
 * SetBadSectors chains the others: it clears the old records, makes the sectors relative to the
 * partition and then adds them. Resize instead works directly on the disk page and then adjusts an
 * open copy to match.
 */
#include "engine/fs/swap/LswapFileSystem.h"

#include "engine/disk/DiskRecords.h"
#include "engine/disk/LittleEndian.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Returned when a sector list, or the second map that file data needs, is null.
constexpr std::uint32_t kMissingList = 6;
// The ten signature bytes are the last of the page: 4086 + 10 = 4096.
constexpr std::uint32_t kSignatureOffset = 4086;
constexpr std::uint32_t kVersionOffset = 1024;
constexpr std::uint32_t kLastPageOffset = 1028;
// Pages 0 to 7 hold the partition's first 64 sectors: a bad one there cannot be recorded.
constexpr std::uint32_t kFirstRecordablePage = 8;
// Both signatures are compared and copied as exactly 10 bytes; the terminator never reaches the
// page.
const char kSignature0[] = "SWAP-SPACE";
const char kSignature1[] = "SWAPSPACE2";

bool HasSignature(const std::uint8_t* page, const char* signature) {
    return std::memcmp(page + kSignatureOffset, signature, 10) == 0;
}

// Bit n lies in byte n / 8, lowest bit first: page 10 is mask 4 of byte 1. There is no bounds
// check, so first + count must stay within the page's 32768 bits. A count of 0 changes nothing.
void SetBits(std::uint8_t* page, std::uint32_t first, std::uint32_t count, bool on) {
    for (std::uint32_t n = first; n < first + count; ++n) {
        const auto bit = static_cast<std::uint8_t>(1u << (n % 8));
        page[n / 8] = static_cast<std::uint8_t>(on ? page[n / 8] | bit : page[n / 8] & ~bit);
    }
}

// The header's last-page field holds the number of the last page, one less than the count.
std::uint32_t LastPage(std::uint32_t pages) {
    // An area of 0 pages gives 0, because 0 - 1 would wrap to a huge page number.
    return pages > 0 ? pages - 1 : 0;
}

// Fits a header to a new size of the area: a version-1 header gets its new last page, a
// version-0 one loses the usable bits past the new end. False when the page holds neither.
bool FitHeader(std::uint8_t* page, std::uint32_t sectors) {
    if (HasSignature(page, kSignature1)) {
        // For 80000 sectors the count is 10000 pages, and the field gets 9999.
        LePut32(page + kLastPageOffset, LastPage(SwapPageCount(sectors, 1)));
        return true;
    }
    if (HasSignature(page, kSignature0)) {
        // SwapPageCount caps the count at kSwapV0MaxPages, so the subtraction below cannot wrap.
        // The cleared range ends at bit 32688, which is where the signature starts (4086 * 8).
        const std::uint32_t pages = SwapPageCount(sectors, 0);
        SetBits(page, pages, kSwapV0MaxPages - pages, false);
        return true;
    }
    // The page has not been altered here, and Resize then skips its write.
    return false;
}

} // namespace

// A partial page at the end is not counted: 8007 sectors give 1000 pages. Version 0 is capped by
// its bitmap; any other version uses the version-1 cap.
std::uint32_t SwapPageCount(std::uint32_t sectors, std::uint32_t version) {
    const std::uint32_t pages = sectors / kSwapPageSectors;
    return std::min(pages, version == 0 ? kSwapV0MaxPages : kSwapV1MaxPages);
}

// Creates the object without opening it; the header is read or built only by Init or InitEx.
std::uint32_t NewLswapFileSystem(PARTITION_INFO* pi, FILESYSTEM** out) {
    *out = new (std::nothrow) LSWAP_FILESYSTEM(pi);
    return *out != nullptr ? 0 : FS_NO_MEMORY;
}

LSWAP_FILESYSTEM::LSWAP_FILESYSTEM(PARTITION_INFO* pi) : FILESYSTEM(pi) {}

// Closing here writes a header that is still marked changed. The result of that write is lost, so
// a caller who needs it must call UnInit first.
LSWAP_FILESYSTEM::~LSWAP_FILESYSTEM() {
    UnInit();
}

// Byte 4090 is the signature's fifth character: '-' in SWAP-SPACE, 'S' in SWAPSPACE2. Whatever is
// not '-' counts as version 1, even a page with no signature. The page must be allocated.
std::uint32_t LSWAP_FILESYSTEM::Version() const {
    return page_[4090] == '-' ? 0 : 1;
}

void LSWAP_FILESYSTEM::SetPageBits(std::uint32_t first, std::uint32_t count, bool on) {
    SetBits(page_.get(), first, count, on);
}

void LSWAP_FILESYSTEM::Release() {
    page_.reset();
    pageCount_ = 0;
    state_ = 0;
}

// An object that is already open is closed first, which writes its pending header. A new header
// exists only in memory until UnInit.
std::uint32_t LSWAP_FILESYSTEM::InitEx(bool create, std::uint32_t version) {
    if (IsOpen())
        UnInit();
    if (pi_ == nullptr)
        return FS_BAD_ARGUMENT;
    // The trailing parentheses zero the page, so a new header starts with no bad pages and no
    // usable bits.
    page_.reset(new (std::nothrow) std::uint8_t[kSwapPageBytes]());
    if (!page_)
        return FS_NO_MEMORY;
    std::uint32_t result = 0;
    if (create) {
        const std::uint32_t v = version == 0 ? 0 : 1;
        pageCount_ = SwapPageCount(pi_->ulFsSects, v);
        if (v == 0) {
            // Page 0 is the header itself and keeps a clear bit; pages 1 to pageCount_ - 1 become
            // usable.
            if (pageCount_ > 1)
                SetPageBits(1, pageCount_ - 1, true);
            std::memcpy(page_.get() + kSignatureOffset, kSignature0, 10);
        } else {
            LePut32(page_.get() + kVersionOffset, 1);
            LePut32(page_.get() + kLastPageOffset, LastPage(pageCount_));
            std::memcpy(page_.get() + kSignatureOffset, kSignature1, 10);
        }
        state_ = kOpen | kChanged;
    } else {
        // A header that could not be read is not opened: a later write would put a made-up
        // header over the real one.
        if (std::uint32_t r = ReadSectors(page_.get(), 0, kSwapPageSectors)) {
            Release();
            return r;
        }
        if (Version() == 0) {
            pageCount_ = SwapPageCount(pi_->ulFsSects, 0);
        } else {
            const std::uint32_t last = LeGet32(page_.get() + kLastPageOffset);
            const std::uint32_t most = SwapPageCount(pi_->ulFsSects, 1);
            // A header naming last page 12000 in a partition of 10000 pages is reported, yet the
            // object still ends up open, with its page count cut to 10000.
            if (last > most) {
                DbgPrint("LSWAP_FILESYSTEM::Init: last page %lu beyond %lu pages\n",
                         static_cast<unsigned long>(last), static_cast<unsigned long>(most));
                result = LSWAP_BEYOND_PARTITION;
            }
            pageCount_ = std::min(last + 1, most);
        }
        state_ = kOpen;
    }
    // The signature serves as the partition's label; GetLabel and lswapGetPartitionLabel read it
    // from there.
    std::memcpy(pi_->szLabel, page_.get() + kSignatureOffset, 10);
    pi_->szLabel[10] = 0;
    pi_->ulSectsPerBlock = kSwapPageSectors;
    return result;
}

// The write must precede Release, which drops the page. The object ends up closed even when the
// write fails, and the error is returned.
std::uint32_t LSWAP_FILESYSTEM::UnInit() {
    std::uint32_t r = 0;
    if (IsOpen() && page_ && (state_ & kChanged))
        r = WriteSectors(page_.get(), 0, kSwapPageSectors);
    Release();
    FILESYSTEM::UnInit();
    return r;
}

// Records the pages that hold the listed sectors, which must be relative to the partition's start.
// Version 0 clears the page's usable bit; version 1 appends the page number to the bad list.
std::uint32_t LSWAP_FILESYSTEM::AddBadSectors(SECT_LIST* list) {
    if (!IsOpen())
        return LSWAP_NOT_OPEN;
    if (list == nullptr)
        return kMissingList;
    std::uint8_t* page = page_.get();
    const bool v0 = Version() == 0;
    const std::uint32_t last = LeGet32(page + kLastPageOffset);
    // No page can equal this start value, since a 32-bit sector number divided by 8 is at most
    // 0x1FFFFFFF.
    std::uint32_t previous = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        // Sectors 800 to 807 all give page 100, so neighbouring bad sectors are recorded once.
        const std::uint32_t p = list->GetAt(i) / kSwapPageSectors;
        if (p < kFirstRecordablePage)
            return FS_COPY_HAS_BAD_SECTORS;
        if (p == previous)
            continue;
        previous = p;
        if (v0) {
            // Bits from kSwapV0MaxPages on would fall into the signature.
            if (p < kSwapV0MaxPages)
                SetPageBits(p, 1, false);
            continue;
        }
        // Pages past the last one are not part of the area.
        if (p > last)
            continue;
        // Read again for each page, because an append below raises it. A count from disk may
        // exceed the list, so the search is bounded separately.
        const std::uint32_t count = LeGet32(page + kSwapBadCountOffset);
        bool listed = false;
        for (std::uint32_t k = 0; k < std::min(count, kSwapMaxBadPages) && !listed; ++k)
            listed = LeGet32(page + kSwapBadListOffset + 4 * k) == p;
        if (listed)
            continue;
        // 637 entries of 4 bytes from offset 1536 end at 4084, just short of the signature; one
        // more would overwrite it.
        if (count >= kSwapMaxBadPages)
            return FS_BAD_SECTORS_LISTED;
        LePut32(page + kSwapBadListOffset + 4 * count, p);
        LePut32(page + kSwapBadCountOffset, count + 1);
    }
    state_ |= kChanged;
    return 0;
}

// Version 0 makes each page after the header usable again up to the page count, and version 1
// empties its list. The signature survives in both cases.
std::uint32_t LSWAP_FILESYSTEM::ClearBadSectors() {
    if (!IsOpen())
        return LSWAP_NOT_OPEN;
    std::uint8_t* page = page_.get();
    if (Version() == 0) {
        if (pageCount_ > 1)
            SetPageBits(1, pageCount_ - 1, true);
        // Clears through the end of the page, signature included, so the signature is put back
        // next. Without it Version() would take the page for version 1.
        SetPageBits(pageCount_, kSwapPageBytes * 8 - pageCount_, false);
        std::memcpy(page + kSignatureOffset, kSignature0, 10);
    } else {
        // The UUID and label between the count and the list stay.
        LePut32(page + kSwapBadCountOffset, 0);
        std::memset(page + kSwapBadListOffset, 0, kSignatureOffset - kSwapBadListOffset);
    }
    return 0;
}

// Builds a map with one bit per page in which only page 0, the header, is used. The output stays
// null on failure; on success the caller owns the map.
std::uint32_t LSWAP_FILESYSTEM::GenerateBitmap(STATE_MAP** map, std::uint32_t) {
    if (!IsOpen())
        return LSWAP_NOT_OPEN;
    if (map == nullptr)
        return FS_BAD_ARGUMENT;
    *map = nullptr;
    std::unique_ptr<STATE_MAP> fresh(new (std::nothrow) STATE_MAP);
    if (!fresh)
        return FS_NO_MEMORY;
    if (std::uint32_t r = fresh->Create(pageCount_, false))
        return r;
    fresh->SetBit(0);
    fresh->ulSectsPerBit = kSwapPageSectors;
    fresh->ulTotalUnits = pageCount_;
    fresh->ulLastUsedUnit = 1;
    fresh->ulEndOfSystemArea = 1;
    *map = fresh.release();
    return 0;
}

std::uint32_t LSWAP_FILESYSTEM::GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                                std::uint32_t flags) {
    if (!IsOpen())
        return LSWAP_NOT_OPEN;
    // Refused before the base class runs, as a request for file data needs a second map to fill.
    if ((flags & GB_FILE_DATA) && second == nullptr)
        return kMissingList;
    return FILESYSTEM::GenerateBitmaps(map, second, flags);
}

// A copy takes the header page alone, whatever the bad-sector list or the target is.
std::uint32_t LSWAP_FILESYSTEM::GenerateCopyBitmap(STATE_MAP** map, SECT_LIST*, PARTITION_INFO*) {
    return GenerateBitmap(map, GB_STRUCTURES | GB_FILE_DATA);
}

// Replaces the recorded bad pages with those of the list. The list holds disk sectors and is
// rewritten in place: with a start of 2048, sector 2848 becomes 800, which is page 100. The
// caller's list therefore stays partition-relative afterwards.
std::uint32_t LSWAP_FILESYSTEM::SetBadSectors(SECT_LIST* list) {
    if (list == nullptr)
        return kMissingList;
    if (std::uint32_t r = ClearBadSectors())
        return r;
    const std::uint32_t start = pi_->StartSect;
    for (std::uint32_t i = 0; i < list->GetCount(); ++i)
        list->SetAt(i, list->GetAt(i) - start);
    return AddBadSectors(list);
}

// Uses a page buffer of its own, so it works on a closed object too and does not write an open
// copy's pending changes.
std::uint32_t LSWAP_FILESYSTEM::Resize(std::uint32_t, std::uint32_t newSize, RESIZE_EXTENT*,
                                       RESIZE_EXTENT*) {
    std::unique_ptr<std::uint8_t[]> page(new (std::nothrow) std::uint8_t[kSwapPageBytes]);
    if (!page)
        return FS_NO_MEMORY;
    std::uint32_t r = ReadSectors(page.get(), 0, kSwapPageSectors);
    if (r == 0 && FitHeader(page.get(), newSize))
        r = WriteSectors(page.get(), 0, kSwapPageSectors);
    // An open header follows, so that closing it does not put the old size back.
    if (r == 0 && IsOpen() && FitHeader(page_.get(), newSize))
        pageCount_ =
            Version() == 0 ? SwapPageCount(newSize, 0) : LeGet32(page_.get() + kLastPageOffset) + 1;
    return r;
}

// Copies the label InitEx stored, pads it with zeros and cuts it to fit: a length of 4 gives
// "SWA". A length of 0 succeeds without touching the buffer.
std::uint32_t LSWAP_FILESYSTEM::GetLabel(void* buffer, std::uint32_t length) {
    if (buffer == nullptr || pi_ == nullptr)
        return FS_BAD_ARGUMENT;
    if (length == 0)
        return 0;
    auto* out = static_cast<char*>(buffer);
    const std::uint32_t n = std::min<std::uint32_t>(length, sizeof pi_->szLabel);
    std::memset(out, 0, length);
    std::memcpy(out, pi_->szLabel, n);
    out[length - 1] = 0;
    return 0;
}
