/*
 * Keeps the size and start chosen for one partition within its limits. Init sets the current
 * values, SetMoveRange derives the range of the start, and SetAnchorRight turns that range into
 * size limits, so it must come after SetMoveRange. SetSize then clamps and aligns a request and,
 * with the right end fixed, moves the new start to match.
 */
#include "engine/fs/PartitionLimits.h"

#include "engine/disk/DiskRecords.h"
#include "engine/partitions/PartitionSeams.h"
#include "engine/support/DbgPrint.h"

#include <new>

// The partition record is borrowed; it is not freed here.
PARTITION_LIMITS::~PARTITION_LIMITS() {
    pi_ = nullptr;
}

void PARTITION_LIMITS::Init(PARTITION_INFO* pi, std::uint32_t minimum, std::uint32_t maximum,
                            std::uint32_t size) {
    pi_ = pi;
    minSize_ = minimum;
    maxSize_ = maximum;
    size_ = size;
    newSize_ = size;
    start_ = newStart_ = pi != nullptr ? pi->StartSect : 0;
}

void PARTITION_LIMITS::SetAnchorLeft() {
    anchor_ = kAnchorLeft;
}

void PARTITION_LIMITS::SetNoAnchor() {
    anchor_ = kAnchorNone;
}

void PARTITION_LIMITS::SetAnchorRight() {
    anchor_ = kAnchorRight;
    end_ = start_ + size_;
    minSize_ = end_ - maxStart_;
    maxSize_ = end_ - minStart_;
}

void PARTITION_LIMITS::SetMoveRange(std::uint32_t roomBefore, std::uint32_t roomAfter) {
    end_ = start_ + size_;
    minStart_ = newStart_ - roomBefore;
    maxStart_ = newStart_ + roomAfter;
}

std::uint32_t PARTITION_LIMITS::GetMaxSize() {
    return maxSize_;
}

std::uint32_t PARTITION_LIMITS::GetMinSize() {
    return minSize_;
}

std::uint32_t PARTITION_LIMITS::GetNewSize() {
    return newSize_;
}

bool PARTITION_LIMITS::IsChanged() {
    return newSize_ != size_;
}

std::uint32_t PARTITION_LIMITS::GetMinStart() {
    return minStart_;
}

std::uint32_t PARTITION_LIMITS::GetStart() {
    return start_;
}

std::uint32_t PARTITION_LIMITS::ClampAndAlign(std::uint32_t size, bool align) const {
    // 64 bits keep the rounding up and the added cylinder below from wrapping.
    std::uint64_t s = size;
    if (s > maxSize_) {
        s = maxSize_;
    }
    if (s < minSize_) {
        s = minSize_;
    }
    if (!align || pi_ == nullptr || pi_->ulSectsPerCyl == 0) {
        return static_cast<std::uint32_t>(s);
    }
    // Aligned sizes are the offset plus whole cylinders. With offset 10 and 100 sectors per
    // cylinder, 255 goes down to 210, while 260 is exactly halfway and goes up to 310.
    const std::uint64_t offset = pi_->ulCylOffset;
    const std::uint64_t cyl = pi_->ulSectsPerCyl;
    std::uint64_t r = offset;
    if (s > offset) {
        const std::uint64_t k = (s - offset) / cyl;
        const std::uint64_t rest = (s - offset) % cyl;
        r = offset + (rest * 2 < cyl ? k : k + 1) * cyl;
    }
    // Rounding must not leave the range: one cylinder back inside when that fits, else the
    // bound itself.
    if (r > maxSize_) {
        // If 310 exceeds a maximum of 300, the result is 210 when the minimum allows it, else 300.
        r = r >= cyl && r - cyl >= minSize_ && r - cyl >= offset ? r - cyl : maxSize_;
    } else if (r < minSize_) {
        r = r + cyl <= maxSize_ ? r + cyl : minSize_;
    }
    return static_cast<std::uint32_t>(r);
}

void PARTITION_LIMITS::SetSize(std::uint32_t size, bool align) {
    if (pi_ == nullptr) {
        DbgPrint("PARTITION_LIMITS::SetSize - NULL pi pointer.\n");
        return;
    }
    newSize_ = ClampAndAlign(size, align);
    if (anchor_ == kAnchorRight) {
        // The end stays put: with end 1500, a new size of 600 puts the start at 900.
        newStart_ = end_ - newSize_;
    }
}

// Engine start reaches the limits through these.
std::uint32_t NewPartitionLimits(PARTITION_INFO* pi, std::uint32_t minimum, std::uint32_t maximum,
                                 std::uint32_t size, PARTITION_LIMITS** out) {
    // Returns 4 for a null out pointer and 3 without memory, in which case *out is null. On
    // success the caller owns the object.
    if (out == nullptr) {
        return 4;
    }
    *out = new (std::nothrow) PARTITION_LIMITS;
    if (*out == nullptr) {
        return 3;
    }
    (*out)->Init(pi, minimum, maximum, size);
    return 0;
}

std::uint32_t PartitionLimitsSetMoveRange(PARTITION_LIMITS* limits, std::uint32_t before,
                                          std::uint32_t after) {
    if (limits == nullptr) {
        return 4;
    }
    limits->SetMoveRange(before, after);
    return 0;
}
