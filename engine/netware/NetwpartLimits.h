#pragma once
// The resize plan of a NetWare partition: the partition limits extended by the new sizes of the
// hot-fix area and the LDA and by one plan per segment that moves or changes size. The planning
// comes with the NetWare limits; until then the base limits' behaviour stands and
// NETWPART_VOLUME::GetResizeLimits answers kJtNotAvailable. Sector counts throughout.

#include "engine/fs/PartitionLimits.h"

#include <array>
#include <cstdint>
#include <memory>

class NetW_Segment;

inline constexpr std::uint32_t NW_MAX_VOL_SEGMENTS = 8;
inline constexpr std::uint32_t NW_MIN_LDA_BLOCK_SIZE = 8;

// One segment's plan.
struct NETWSI_LIMITS {
    NetW_Segment* segment = nullptr;
    std::uint32_t oldSize = 0;
    std::uint32_t oldStart = 0; // from the LDA start
    std::uint32_t minStart = 0;
    std::uint32_t maxStart = 0;
    std::uint32_t minSize = 0;
    std::uint32_t maxSize = 0;
    std::uint32_t newSize = 0;
    std::uint32_t newStart = 0;
    // 1 left-anchored, 2 right-anchored, 3 relocated whole (while planning: 1 keep the start,
    // 2 no growth at the end).
    std::uint32_t mode = 0;
};

class NETWPART_LIMITS : public PARTITION_LIMITS {
public:
    std::uint32_t getLDASize() const { return ldaSize; }
    std::uint32_t getOldLDASize() const { return oldLdaSize; }
    std::uint32_t getTailSectors() const { return tailSectors; }
    std::uint32_t getLDABlocks() const { return ldaSize / NW_MIN_LDA_BLOCK_SIZE; }

    std::uint32_t ldaSize = 0;
    std::uint32_t redirectionSize = 0;
    std::uint32_t oldLdaSize = 0;
    std::uint32_t oldRedirectionSize = 0;
    std::uint32_t tailSectors = 0;
    std::uint32_t usedEnd = 0;
    std::array<std::unique_ptr<NETWSI_LIMITS>, NW_MAX_VOL_SEGMENTS> segLimits;
};
