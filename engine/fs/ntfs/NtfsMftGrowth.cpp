// NtfsMftGrowth.cpp --- FRS numbers from the MFT bitmap and growth of $MFT by whole records.
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/DbgPrint.h"

#include <memory>
#include <new>

namespace {

// Hands out record numbers from the in-memory MFT bitmap and grows $MFT when none is free.
// AllocateFrs only reserves a number, by setting its bit and raising kMftBitmapChanged; it writes
// no record. When its search fails it calls ExtendMft, which enlarges the bitmap, then the record
// data, then recordCount_, and writes a header for every added record. Both need an open volume
// and a loaded bitmap. The bitmap is sized in steps of 64 bits and the records in eights, so it
// can hold bits for records that do not exist yet.
std::uint32_t Up64(std::uint32_t bits) {
    return static_cast<std::uint32_t>((std::uint64_t{bits} + 63) & ~63ull);
}

} // namespace

std::uint32_t NTFS_FILESYSTEM::AllocateFrs(bool extension, std::uint32_t* number) {
    if (number == nullptr)
        return NTFS_BAD_ARGUMENT;
    *number = 0;
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    if (!mftBitmap_)
        return NTFS_NO_BITMAP;
    // A base record searches from 24, so free numbers 16 to 23 go to extension records alone.
    const std::uint32_t start = extension ? 16 : 24;
    // One growth always makes a free record, so the second search finds one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::uint32_t found = mftBitmap_->GetNextClear(start);
        // A base record passes over the first clear number and takes the second, which leaves the
        // lower one for an extension. With 30 and 33 clear, a base request gets 33 and an
        // extension request gets 30.
        if (!extension && found != kStateMapNone && found < recordCount_)
            found = found + 1 < recordCount_ ? mftBitmap_->GetNextClear(found + 1) : kStateMapNone;
        if (found != kStateMapNone && found < recordCount_) {
            mftBitmap_->SetBit(found);
            flags_ |= kMftBitmapChanged;
            *number = found;
            return 0;
        }
        // From 39 full records this adds just number 39, and a base record needs two clear
        // numbers, so that case takes a second growth and the third pass.
        if (std::uint32_t r = ExtendMft(1))
            return r;
    }
    return NTFS_MANY_RECORDS;
}

std::uint32_t NTFS_FILESYSTEM::ExtendMft(std::uint32_t count) {
    if (!(flags_ & kVolumeOpen) || mftData_ == nullptr || mftBitmapAttr_ == nullptr)
        return NTFS_NOT_OPEN;
    if (!mftBitmap_)
        return NTFS_NO_BITMAP;
    const std::uint64_t wanted = std::uint64_t{recordCount_} + count;
    // At least 32 records, otherwise a multiple of eight: 64 plus 1 gives 72.
    std::uint64_t records = wanted >= 32 ? (wanted + 7) & ~7ull : 32;
    if (records <= recordCount_)
        return 0;
    if (records > 0xFFFFFFF0ull)
        return NTFS_MANY_RECORDS;
    const std::uint32_t target = static_cast<std::uint32_t>(records);
    const std::uint32_t bits = Up64(target);
    // The MFT bitmap's attribute first.
    if (mftBitmapAttr_->IsNonResident()) {
        if (mftBitmapAttr_->GetAllocatedSize() * 8 < bits) {
            // Enough clusters for every bit, so the data size never passes the allocation.
            const std::uint64_t need = (std::uint64_t{bits} / 8 + clusterSize_ - 1) / clusterSize_;
            const std::uint64_t have = mftBitmapAttr_->Runs().Clusters();
            const std::uint32_t add = need > have ? static_cast<std::uint32_t>(need - have) : 1;
            if (std::uint32_t r = mftBitmapAttr_->AddClusters(add))
                return r;
            const std::uint64_t allocated = mftBitmapAttr_->Runs().Clusters() * clusterSize_;
            // Hands back the current data and initialized sizes; they are raised below, once the
            // bitmap itself has grown.
            if (std::uint32_t r =
                    mftBitmapAttr_->SetSizes(mftBitmapAttr_->GetDataSize(), allocated,
                                             mftBitmapAttr_->GetInitializedSize(), true, false))
                return r;
        }
    }
    // Going from 64 to 72 records asks for 128 bits and enlarges the bitmap; from 72 to 80 it is
    // still 128 and this block is skipped.
    if (bits > mftBitmap_->ValidBits()) {
        if (std::uint32_t r = mftBitmap_->SetBitCount(bits))
            return r;
        mftBitmap_->ulTotalUnits = bits;
        if (mftBitmapAttr_->IsNonResident()) {
            if (std::uint32_t r =
                    mftBitmapAttr_->SetSizes(bits / 8, ~std::uint64_t{0}, bits / 8, false, false))
                return r;
        } else {
            std::uint32_t length = 0;
            mftBitmapAttr_->GetValue(&length);
            if (bits / 8 > length) {
                if (std::uint32_t r = mftBitmapAttr_->ResizeResident(length, bits / 8, nullptr))
                    return r;
                // The value is looked up again after the resize, and the added bytes are cleared
                // because the resize was given no data for them.
                std::uint8_t* value = mftBitmapAttr_->GetValue(nullptr);
                for (std::uint32_t i = length; i < bits / 8; ++i)
                    value[i] = 0;
            }
        }
        flags_ |= kMftBitmapChanged;
    }
    // Then the records themselves: whole clusters for all of them.
    const std::uint64_t bytes = std::uint64_t{target} * frsSize_;
    const std::uint64_t haveClusters = mftData_->Runs().Clusters();
    const std::uint64_t needClusters = (bytes + clusterSize_ - 1) / clusterSize_;
    if (needClusters > haveClusters) {
        if (std::uint32_t r =
                mftData_->AddClusters(static_cast<std::uint32_t>(needClusters - haveClusters)))
            return r;
    }
    if (std::uint32_t r = mftData_->SetSizes(bytes, mftData_->Runs().Clusters() * clusterSize_,
                                             bytes, true, false))
        return r;
    const std::uint32_t old = recordCount_;
    recordCount_ = target;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[frsSize_]);
    if (!buffer)
        return NTFS_NO_MEMORY;
    for (std::uint32_t n = old; n < target; ++n) {
        InitFrsHeader(buffer.get(), 0, n);
        if (std::uint32_t r = WriteFrs(n, buffer.get()))
            return r;
    }
    return 0;
}
