#pragma once
// One open file or directory of a FAT volume: a copy of its directory entry, where that entry
// lives, a position and the sector runs its cluster chain occupies. Reading, writing and size
// changes go through the owning FAT_FILESYSTEM (FatFileSystem.h, "File input and output").

#include "engine/services/FileTimes.h"

#include <cstdint>
#include <memory>
#include <vector>

class FAT_FILESYSTEM;

// Open flag: the path names a directory.
inline constexpr std::uint32_t FAT_OPEN_DIRECTORY = 0x10;

// Cluster values at and above this one are past the chain (bad cluster and end markers).
inline constexpr std::uint32_t FAT_PAST_CHAIN = 0xFFFFFFF7u;
// The cluster index after a failed seek.
inline constexpr std::uint32_t FAT_NO_CLUSTER_INDEX = 0xFFFF;

// Result codes of the file input and output.
inline constexpr std::uint32_t FAT_ERR_NOT_REGULAR = 1;        // write or resize of a directory
inline constexpr std::uint32_t FAT_ERR_SEEK = 46;              // beyond the size or the chain
inline constexpr std::uint32_t FAT_ERR_READ_PAST_END = 56;     // read past the end
inline constexpr std::uint32_t FAT_ERR_BROKEN_CHAIN = 304;     // a chain that cannot be followed
inline constexpr std::uint32_t FAT_ERR_RUNS_SHORT_WRITE = 308; // runs end inside a write
inline constexpr std::uint32_t FAT_ERR_RUNS_SHORT = 309;       // runs do not cover the position
inline constexpr std::uint32_t FAT_ERR_NO_SPACE = 2008;        // no free cluster

// One run of sectors (partition-relative) of a cluster chain, in chain order.
struct FAT_FILE_RUN {
    std::uint32_t ulFirstSector = 0;
    std::uint32_t ulSectorCount = 0;
};
using FAT_RUN_LIST = std::vector<FAT_FILE_RUN>;

class FAT_OPEN_FILE {
public:
    // `entry` is the 32-byte directory entry; the place is where it lives: the directory's first
    // cluster, the cluster of the entry's sector (0 in the fixed root), the sector's index in
    // that cluster (or in the fixed root) and the entry's index in the sector.
    FAT_OPEN_FILE(FAT_FILESYSTEM* fs, const std::uint8_t* entry, std::uint32_t dirCluster,
                  std::uint32_t entryCluster, std::uint32_t sectorIndex, std::uint32_t entryIndex);
    ~FAT_OPEN_FILE();
    FAT_OPEN_FILE(const FAT_OPEN_FILE&) = delete;
    FAT_OPEN_FILE& operator=(const FAT_OPEN_FILE&) = delete;

    std::uint32_t Seek(std::uint32_t position);
    std::uint32_t Read(void* buffer, std::uint32_t length);
    std::uint32_t Write(const void* data, std::uint32_t length);
    std::uint32_t SetSize(std::uint32_t size);

    // Neither a directory nor a volume label.
    bool IsFile() const { return (entry[11] & 0x18) == 0; }
    bool IsDirectory() const { return (entry[11] & 0x10) != 0; }
    std::uint8_t GetAttributes() const { return entry[11]; }
    std::uint32_t GetSize() const;
    // 0 for a volume label; the high word counts on FAT32 only.
    std::uint32_t GetFirstCluster() const;
    std::uint32_t GetFirstSector() const;
    // Leaves a volume label as it is; the high word is written on FAT32 only.
    void SetFirstCluster(std::uint32_t cluster);
    std::uint32_t GetPosition() const { return ulPosition; }

    // The last-write date of the entry (year counted from 1980).
    JT_DATE GetWriteDate() const {
        const unsigned word = entry[24] | (entry[25] << 8);
        return JT_DATE{static_cast<std::uint8_t>(word & 0x1F),
                       static_cast<std::uint8_t>((word >> 5) & 0x0F),
                       static_cast<std::uint16_t>(word >> 9), 255};
    }
    // Change the entry copy and write it.
    std::uint32_t SetWriteDate(const JT_DATE& date);
    std::uint32_t SetWriteTime(const JT_TIME& time);
    std::uint32_t SetAttributes(std::uint8_t attributes);
    // File times of the stamps; each out argument may be null; the change time is always 0.
    std::uint32_t GetTimes(std::uint64_t* creation, std::uint64_t* lastAccess,
                           std::uint64_t* lastWrite, std::uint64_t* change) const;
    // Both words 0xFFFFFFFF leave a stamp as it is.
    std::uint32_t SetTimes(std::uint32_t creationLow, std::uint32_t creationHigh,
                           std::uint32_t accessLow, std::uint32_t accessHigh,
                           std::uint32_t writeLow, std::uint32_t writeHigh);

    FAT_FILESYSTEM* pFs;
    std::uint8_t entry[32] = {};
    std::uint32_t ulCurrentCluster = 0;
    std::uint32_t ulFileClustIdx = 0;
    std::uint32_t ulPosition = 0;
    std::unique_ptr<FAT_RUN_LIST> pRunList;
    std::uint32_t ulDirCluster = 0;
    std::uint32_t ulEntryCluster = 0;
    std::uint32_t ulSectorIndex = 0;
    std::uint32_t ulEntryIndex = 0;
    bool bDeferred = false;
    bool bPending = false;
};
