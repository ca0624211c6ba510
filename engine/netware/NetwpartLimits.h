#pragma once
// The resize plan of a NetWare partition: the partition limits extended by the new sizes of the
// hot-fix area and the LDA and by one plan per segment that moves or changes size. Setting the
// size plans the whole change; the resize only carries the plan out. Sector counts throughout;
// segment starts count from the LDA start.

#include "engine/fs/PartitionLimits.h"

#include <array>
#include <cstdint>
#include <memory>

class NetW_Segment;
class NETWPART_VOLUME;

inline constexpr std::uint32_t NW_MAX_VOL_SEGMENTS = 8;
inline constexpr std::uint32_t NW_MIN_LDA_BLOCK_SIZE = 8;

// Result codes of the limits.
inline constexpr std::uint32_t kNwNoRoomToResize = 511;
inline constexpr std::uint32_t kNwBadPartitionLimits = 1480;
inline constexpr std::uint32_t kNwBadSegmentLimits = 1481;

// One segment's plan.
class NETWSI_LIMITS {
public:
    // mode while planning: 1 keeps the start (no growth at the front), 2 no growth at the end.
    NETWSI_LIMITS(NetW_Segment* segment, std::uint32_t mode);

    void Reset();
    // Start range, minimum and maximum size from the neighbours and the volume's FAT; a failure
    // resets the plan and is returned.
    std::uint32_t ComputeLimits(NETWPART_VOLUME& volume);
    // Clamped to the size range, rounded to whole blocks of the segment.
    void SetSize(std::uint32_t sectors);
    // The move distance from the old start (plus shift) stays whole blocks; clamped to the
    // start range.
    void SetStart(std::uint32_t sector, std::int64_t shift);
    void CopyPlan(const NETWSI_LIMITS& other);

    NetW_Segment* segment;
    std::uint32_t oldSize = 0;
    std::uint32_t oldStart = 0;
    std::uint32_t minStart = 0;
    std::uint32_t maxStart = 0;
    std::uint32_t minSize = 0;
    std::uint32_t maxSize = 0;
    std::uint32_t newSize = 0;
    std::uint32_t newStart = 0;
    // Once planned: 1 left-anchored resize, 2 right-anchored resize, 3 relocated whole.
    std::uint32_t mode;
};

class NETWPART_LIMITS : public PARTITION_LIMITS {
public:
    ~NETWPART_LIMITS() override;

    void SetAnchorRight() override;
    // Mirror partners' room before them counts too; the minimum start lies on the grid.
    void SetMoveRange(std::uint32_t roomBefore, std::uint32_t roomAfter) override;
    // Plans the change; reports nothing: a failure leaves the unchanged partition described.
    void SetSize(std::uint32_t size, bool align) override;

    // Slot 0..7 (a segment's table index); a plan already there is replaced.
    void setSegLimits(std::uint32_t index, std::unique_ptr<NETWSI_LIMITS> plan);
    NETWSI_LIMITS* getSegLimits(std::uint32_t index) const;
    void clearSegLimits();

    std::uint32_t getLDASize() const { return ldaSize; }
    std::uint32_t getOldLDASize() const { return oldLdaSize; }
    std::uint32_t getTailSectors() const { return tailSectors; }
    std::uint32_t getLDABlocks() const { return ldaSize / NW_MIN_LDA_BLOCK_SIZE; }
    std::uint32_t getRedirectionSize() const { return redirectionSize; }
    std::uint32_t getOldRedirectionSize() const { return oldRedirectionSize; }
    // The result of the last SetSize (0, 3, 511, 1480, or a failure of the partition's reads).
    std::uint32_t getPlanResult() const { return planResult_; }

    std::uint32_t ldaSize = 0;
    std::uint32_t redirectionSize = 0;
    std::uint32_t oldLdaSize = 0;
    std::uint32_t oldRedirectionSize = 0;
    std::uint32_t tailSectors = 0;
    std::uint32_t usedEnd = 0;
    bool hasRedirectionArea = false;
    std::array<std::unique_ptr<NETWSI_LIMITS>, NW_MAX_VOL_SEGMENTS> segLimits;

private:
    friend class NETWPART_VOLUME;
    std::uint32_t Plan(std::uint32_t size, bool align);
    std::uint32_t planResult_ = 0;
};

// 0, 1480 (the sizes do not hold the area and the LDA, or the partition ends past the disk) or
// 1481 (a segment plan overlaps a neighbour or the LDA end).
std::uint32_t ValidateLimits(NETWPART_LIMITS* limits);
// Plans the segments for the LDA size of the limits (only when it is below the volume's LDA
// size); remove: sectors of the free room outside the segments that may not be counted.
// 0, 3, 511 (nothing left to shrink) or a segment's failure.
std::uint32_t PlanSegmentLimits(NETWPART_VOLUME& volume, NETWPART_LIMITS* limits,
                                std::uint32_t remove);
