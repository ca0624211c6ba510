#pragma once
// Resize limits of a FAT volume: for each of the eight cluster sizes (2^i sectors) the smallest
// and largest partition size as FAT12/16 and as FAT32, and the rules that keep the chosen size,
// cluster size, FAT type and root directory size consistent with each other.

#include "engine/fs/PartitionLimits.h"

#include <cstdint>

inline constexpr std::uint32_t kFatClusterSizes = 8;

// The seven tables of a measured volume, one entry per cluster-size index; 0 = impossible.
struct FAT_LIMIT_TABLES {
    std::uint32_t fat16Min[kFatClusterSizes] = {};
    std::uint32_t fat16Max[kFatClusterSizes] = {};
    std::uint32_t fat32Min[kFatClusterSizes] = {};
    std::uint32_t fat32Max[kFatClusterSizes] = {};
    std::uint32_t clustersNeeded[kFatClusterSizes] = {};
    std::uint64_t slackBytes[kFatClusterSizes] = {};
    std::uint64_t dataBytes[kFatClusterSizes] = {};
};

class FAT_LIMITS : public PARTITION_LIMITS {
public:
    static constexpr std::uint32_t kNoIndex = 9;

    FAT_LIMITS() = default;
    ~FAT_LIMITS() override;

    // 4 without tables or PI, else 0. The first data sector and the reserved sectors take no
    // part in the limits. With cap the maximum is lowered to the PI's largest size.
    std::uint32_t Init(const FAT_LIMIT_TABLES* tables, std::uint32_t currentSize,
                       std::uint32_t sectorsPerCluster, std::uint32_t bytesPerSector,
                       std::uint32_t rootEntriesInUse, std::uint32_t rootEntriesOfBpb,
                       std::uint32_t firstDataSector, std::uint32_t reservedSectors,
                       PARTITION_INFO* pi, bool cap);

    void SetSize(std::uint32_t size, bool align) override;
    bool IsChanged() override;
    void SetClusterSize(std::uint32_t bytes, bool align = true);
    void SetFatType(std::uint8_t type, bool align = true);
    // Asks for n root directory entries; they are taken when they fit the limits.
    void SetRootEntries(std::uint32_t n) { AdjustRootEntries(n); }

    std::uint32_t GetClusterSize() const { return clusterSize_; }
    std::uint8_t GetFatType() const { return fatType_; }
    std::uint32_t GetRootEntries() const;
    std::uint32_t GetClusterIndex() const { return clusterIndex_; }
    std::uint32_t GetSmallestClusterSize() const { return smallestClusterSize_; }
    std::uint32_t GetRequestedSize() const { return requestedSize_; }
    std::uint8_t GetStartFatType() const { return startFatType_; }
    std::uint32_t GetStartClusterSize() const { return startClusterSize_; }
    const FAT_LIMIT_TABLES& GetTables() const { return tables_; }

    std::uint32_t MinRootEntries() const;
    std::uint32_t MaxRootEntries() const;

private:
    void AdjustRootEntries(std::uint32_t n);
    std::uint32_t SmallestClusterSize() const;
    // Sets the chosen cluster size and its index (kNoIndex when it is no power-of-two multiple
    // of the sector).
    void ChooseClusterSize(std::uint32_t bytes);
    // The range [min, max] of index i in the family of FAT type t; false when i is out of range.
    bool Range(std::uint8_t type, std::uint32_t i, std::uint32_t* min, std::uint32_t* max) const;
    bool InRange(std::uint8_t type, std::uint32_t i, std::uint32_t size) const;
    std::uint32_t IndexOfBytes(std::uint32_t bytes) const;
    void BaseSetSize(std::uint32_t size, bool align) { PARTITION_LIMITS::SetSize(size, align); }

    FAT_LIMIT_TABLES tables_;
    std::uint32_t requestedSize_ = 0;
    std::uint32_t startClusterSize_ = 0;
    std::uint32_t clusterSize_ = 0;
    std::uint32_t smallestClusterSize_ = 0;
    std::uint32_t startRootEntries_ = 0;
    std::uint32_t rootEntries_ = 0;
    std::uint32_t requestedRootEntries_ = 0;
    std::uint8_t startFatType_ = 2;
    std::uint8_t fatType_ = 2;
    std::uint8_t requestedFatType_ = 2;
    std::uint32_t rootEntriesInUse_ = 0;
    std::uint32_t bytesPerSector_ = 0;
    std::uint32_t clusterIndex_ = kNoIndex;
};
