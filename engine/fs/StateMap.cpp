/*
 * Keeps a bitmap in a segmented store and, when created small enough, also in a plain array of
 * 32-bit words. Changes go to both halves, while queries use the plain words if present and the
 * store otherwise, so the two must stay in step. Public calls check positions against ulValidBits
 * before either half is touched. Copying, merging and subtracting walk the other map's runs of set
 * bits and apply them through SetRange or ClearRange.
 */
#include "engine/fs/StateMap.h"

#include "engine/fs/BitScan.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>

STATE_MAP::STATE_MAP() : store_(std::make_unique<Bitmap>()) {}

STATE_MAP::~STATE_MAP() = default;

// Leaves an empty map of zero bits with a fresh store, so store_ can still be used afterwards.
void STATE_MAP::Reset() {
    plain_.reset();
    plainWords_ = 0;
    ulValidBits = 0;
    store_ = std::make_unique<Bitmap>();
}

// Discards the old content first; on failure the map is left empty with zero bits. This is the
// only place where a map without a plain copy gets one.
std::uint32_t STATE_MAP::Create(std::uint32_t bits, bool allSet) {
    Reset();
    ulValidBits = bits;
    std::uint32_t r = store_->Create(bits, allSet);
    if (r == 0 && bits <= kStateMapPlainLimit) {
        // One word more than the whole words covers the tail and keeps the array from being empty:
        // 70 bits take 3 words, 64 bits also 3.
        std::uint32_t words = bits / 32 + 1;
        plain_.reset(new (std::nothrow) std::uint32_t[words]());
        if (!plain_) {
            r = SM_NO_MEMORY;
        } else {
            plainWords_ = words;
            if (allSet) {
                // Whole words are filled directly and the tail goes through SetRange, so bits past
                // the end stay clear. For 70 bits, two words are filled and bits 64..69 set.
                // SetRange relies on ulValidBits being set already.
                std::fill_n(plain_.get(), bits / 32, 0xFFFFFFFFu);
                if (bits % 32 != 0)
                    SetRange(bits - bits % 32, bits % 32);
            }
        }
    }
    if (r != 0)
        Reset();
    return r;
}

// Keeps the bits below both the old and the new count in the plain copy. A map that has a plain
// copy keeps it even when it grows past kStateMapPlainLimit, and the array does not get smaller on
// a shrink.
std::uint32_t STATE_MAP::SetBitCount(std::uint32_t bits) {
    if (bits == ulValidBits)
        return 0;
    std::uint32_t r = store_->SetBitCount(bits, false);
    if (r != 0)
        return r;
    if (plain_) {
        if (std::uint64_t{plainWords_} * 32 < bits) {
            std::uint32_t words = bits / 32 + 1;
            std::unique_ptr<std::uint32_t[]> grown(new (std::nothrow) std::uint32_t[words]());
            if (!grown) {
                // Keep both halves of the map in step: undo the store's change.
                store_->SetBitCount(ulValidBits, false);
                return SM_NO_MEMORY;
            }
            // The new array was zeroed, so words beyond the copied ones read as clear.
            std::copy_n(plain_.get(), plainWords_, grown.get());
            plain_ = std::move(grown);
            plainWords_ = words;
        }
        // Bits a shrink removes read as clear when a grow brings them back.
        if (bits < ulValidBits)
            bitscan::ClearRange(plain_.get(), bits, ulValidBits - bits);
    }
    ulValidBits = bits;
    return 0;
}

// Loads the map's first length bytes from a raw buffer. A buffer longer than the map's bytes is
// refused, while an empty one succeeds even if the pointer is null.
std::uint32_t STATE_MAP::StoreBits(const std::uint8_t* buffer, std::uint32_t length) {
    std::uint64_t mapBytes = (std::uint64_t{ulValidBits} + 7) / 8;
    if (length > mapBytes)
        return SM_OUT_OF_RANGE;
    if (length == 0)
        return 0;
    if (buffer == nullptr)
        return 4;
    std::uint32_t whole = length / kBitmapBlockSize;
    std::uint32_t r = store_->StoreBits(0, buffer, whole * kBitmapBlockSize);
    std::uint32_t rest = length % kBitmapBlockSize;
    if (r == 0 && rest != 0) {
        // The store is given whole blocks, so the last partial one is padded with zeros. This also
        // clears any map bits in that block beyond the buffer.
        std::uint8_t staged[kBitmapBlockSize] = {};
        std::memcpy(staged, buffer + std::size_t{whole} * kBitmapBlockSize, rest);
        r = store_->StoreBits(whole, staged, kBitmapBlockSize);
    }
    if (r != 0 || !plain_)
        return r;
    auto* bytes = reinterpret_cast<std::uint8_t*>(plain_.get());
    std::size_t plainBytes = std::size_t{plainWords_} * 4;
    std::memcpy(bytes, buffer, length);
    // The store zero-filled the rest of the last block; so does the copy.
    if (rest != 0) {
        std::size_t blockEnd = std::size_t{whole + 1} * kBitmapBlockSize;
        std::memset(bytes + length, 0, std::min(blockEnd, plainBytes) - length);
    }
    // The last byte may carry bits past the end: 100 bits take 13 bytes, or 104 bits. Bits
    // 100..103 are cleared here so that the plain words hold nothing beyond the valid count.
    if (ulValidBits < plainWords_ * 32)
        bitscan::ClearRange(plain_.get(), ulValidBits, plainWords_ * 32 - ulValidBits);
    return 0;
}

// Copies the first length bytes of the map out. Asking for less than the whole map only logs a
// warning; asking for more fails.
std::uint32_t STATE_MAP::GetBits(std::uint8_t* buffer, std::uint32_t length) {
    std::uint64_t mapBytes = (std::uint64_t{ulValidBits} + 7) / 8;
    if (length > mapBytes)
        return SM_OUT_OF_RANGE;
    if (length < mapBytes)
        DbgPrint("XXX GetBits - Warning - not getting all the valid bits\n");
    if (length == 0)
        return 0;
    if (buffer == nullptr)
        return 4;
    std::uint32_t whole = length / kBitmapBlockSize;
    std::uint32_t r = store_->GetBits(0, buffer, whole * kBitmapBlockSize);
    std::uint32_t rest = length % kBitmapBlockSize;
    if (r == 0 && rest != 0) {
        // The store hands out a whole block, which could overrun the caller's buffer, so the last
        // one goes through a local copy.
        std::uint8_t staged[kBitmapBlockSize];
        r = store_->GetBits(whole, staged, kBitmapBlockSize);
        if (r == 0)
            std::memcpy(buffer + std::size_t{whole} * kBitmapBlockSize, staged, rest);
    }
    // Where a plain copy exists, its content is what the caller receives.
    if (r == 0 && plain_)
        std::memcpy(buffer, plain_.get(), length);
    return r;
}

void STATE_MAP::SetBit(std::uint32_t bit) {
    SetRange(bit, 1);
}
void STATE_MAP::ClearBit(std::uint32_t bit) {
    ClearRange(bit, 1);
}

// Positions past the end are ignored and a range is cut at the end: with 100 valid bits, first 90
// and count 20 set bits 90..99.
void STATE_MAP::SetRange(std::uint32_t first, std::uint32_t count) {
    if (first >= ulValidBits || count == 0)
        return;
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, ulValidBits - first));
    store_->Set(first, count);
    if (plain_)
        bitscan::SetRange(plain_.get(), first, count);
}

void STATE_MAP::ClearRange(std::uint32_t first, std::uint32_t count) {
    if (first >= ulValidBits || count == 0)
        return;
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, ulValidBits - first));
    store_->Clear(first, count);
    if (plain_)
        bitscan::ClearRange(plain_.get(), first, count);
}

bool STATE_MAP::IsSet(std::uint32_t bit) {
    if (bit >= ulValidBits)
        return false;
    return plain_ ? bitscan::Test(plain_.get(), bit) : store_->IsSet(bit);
}

// Not the opposite of IsSet: past the end both return false.
bool STATE_MAP::IsClear(std::uint32_t bit) {
    if (bit >= ulValidBits)
        return false;
    return plain_ ? !bitscan::Test(plain_.get(), bit) : store_->IsClear(bit);
}

// The search includes the given bit itself, which ForEachSetRun relies on when it starts at 0.
std::uint32_t STATE_MAP::GetNextSet(std::uint32_t bit) {
    if (bit >= ulValidBits)
        return kStateMapNone;
    return plain_ ? bitscan::NextSet(plain_.get(), bit, ulValidBits) : store_->GetNextSet(bit);
}

std::uint32_t STATE_MAP::GetNextClear(std::uint32_t bit) {
    if (bit >= ulValidBits)
        return kStateMapNone;
    return plain_ ? bitscan::NextClear(plain_.get(), bit, ulValidBits) : store_->GetNextClear(bit);
}

// Here n is an exclusive upper end: passing the bit count searches the whole map, and 0 leaves
// nothing to search.
std::uint32_t STATE_MAP::GetPrevSet(std::uint32_t n) {
    n = std::min(n, ulValidBits);
    if (n == 0)
        return kStateMapNone;
    return plain_ ? bitscan::PrevSet(plain_.get(), n) : store_->GetPrevSet(n);
}

std::uint32_t STATE_MAP::GetPrevClear(std::uint32_t n) {
    n = std::min(n, ulValidBits);
    if (n == 0)
        return kStateMapNone;
    return plain_ ? bitscan::PrevClear(plain_.get(), n) : store_->GetPrevClear(n);
}

// Both ends are inclusive, and the count is capped at maximum.
std::uint32_t STATE_MAP::GetSetCount(std::uint32_t first, std::uint32_t last,
                                     std::uint32_t maximum) {
    // Also catches an empty map, for which ulValidBits - 1 below would wrap.
    if (first >= ulValidBits)
        return 0;
    last = std::min(last, ulValidBits - 1);
    if (last < first || maximum == 0)
        return 0;
    return plain_ ? bitscan::CountSet(plain_.get(), first, last, maximum)
                  : store_->GetSetCount(first, last, maximum);
}

std::uint32_t STATE_MAP::GetClearCount(std::uint32_t first, std::uint32_t last,
                                       std::uint32_t maximum) {
    if (first >= ulValidBits)
        return 0;
    last = std::min(last, ulValidBits - 1);
    if (last < first)
        return 0;
    std::uint64_t span = std::uint64_t{last} - first + 1;
    // Set bits are counted without a cap, since a capped count would make the clear count too
    // high. The maximum applies only to the result: bits 10..19 with 4 set give 6, or 5 for a
    // maximum of 5.
    std::uint64_t clear = span - GetSetCount(first, last, 0xFFFFFFFFu);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(clear, maximum));
}

// Alternates between the next set and the next clear bit. In a 10-bit map with bits 3..5 and 9
// set, fn gets (3, 3) and then (9, 1).
template <typename Fn> void STATE_MAP::ForEachSetRun(Fn fn) {
    std::uint32_t bit = GetNextSet(0);
    while (bit != kStateMapNone) {
        std::uint32_t end = GetNextClear(bit);
        // No clear bit follows, so the run reaches the end of the map.
        if (end == kStateMapNone)
            end = ulValidBits;
        fn(bit, end - bit);
        if (end >= ulValidBits)
            break;
        bit = GetNextSet(end);
    }
}

// Recreates this map at the other's size and sets its runs, so whether a plain copy exists depends
// on the size and not on the source. Copying a map onto itself does nothing.
std::uint32_t STATE_MAP::CopyBits(STATE_MAP& other) {
    if (&other == this)
        return 0;
    std::uint32_t r = Create(other.ulValidBits, false);
    if (r != 0)
        return r;
    other.ForEachSetRun(
        [this](std::uint32_t first, std::uint32_t count) { SetRange(first, count); });
    return 0;
}

// Adds the other map's set bits, shifted by offset, and clears none. With 100 valid bits and
// offset 90, a run of 10 from bit 5 lands on 95 and SetRange cuts it to 5 bits.
void STATE_MAP::MergeAt(STATE_MAP& other, std::uint32_t offset) {
    other.ForEachSetRun([this, offset](std::uint32_t first, std::uint32_t count) {
        // Added in 64 bits, so a large offset cannot wrap round and set bits at the start of the
        // map.
        std::uint64_t at = std::uint64_t{offset} + first;
        if (at < ulValidBits)
            SetRange(static_cast<std::uint32_t>(at), count);
    });
}

// CopyBits carries over only the bits and their count; the unit figures that go with them are
// added here.
std::uint32_t STATE_MAP::Assign(STATE_MAP& other) {
    std::uint32_t r = CopyBits(other);
    ulTotalUnits = other.ulTotalUnits;
    ulSectsPerBit = other.ulSectsPerBit;
    ulLastUsedUnit = other.ulLastUsedUnit;
    ulEndOfSystemArea = other.ulEndOfSystemArea;
    return r;
}

// Does nothing when the other map is larger or is this very map; a smaller one affects only the
// bits it covers.
void STATE_MAP::Subtract(STATE_MAP& other) {
    if (&other == this || ulValidBits < other.ulValidBits)
        return;
    // Clearing a run at once clears exactly the bits of it that are set.
    other.ForEachSetRun(
        [this](std::uint32_t first, std::uint32_t count) { ClearRange(first, count); });
}
