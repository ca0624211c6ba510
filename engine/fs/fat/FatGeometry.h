#pragma once
// New FAT geometries for a target size, and the measure of a mounted FAT volume: for each of the
// eight cluster sizes the smallest and largest partition size at which it could be rebuilt as
// FAT12/16 and as FAT32.

#include <cstdint>

class FAT_BPB_INFO;
class FAT_FILESYSTEM;
class FAT_LIMITS;
struct PARTITION_INFO;
class PARTITION_LIMITS;

// Result codes of the geometry code.
inline constexpr std::uint32_t FAT_BAD_CHAIN_LINK = 2002;
inline constexpr std::uint32_t FAT_TOO_MANY_CLUSTERS = 2006;
inline constexpr std::uint32_t FAT_TOO_MANY_ROOT_ENTRIES = 2025;
inline constexpr std::uint32_t FAT_TYPE_MISMATCH = 2026;
// The most root entries a FAT12/16 rebuild gives its fixed root.
inline constexpr std::uint32_t kFatMaxFixedRootEntries = 1536;

// The calculator's working result.
struct FAT_GEOMETRY {
    std::uint32_t totalUsed = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t rootSectors = 0;
    std::uint32_t systemSectors = 0; // first data sector
    std::uint32_t dataSectors = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t clusters = 0;
    std::uint32_t reservedSectors = 0;
};

// Sectors of one FAT copy for c clusters.
std::uint32_t FatSectorsFor(std::uint32_t clusters, std::uint32_t bytesPerSector, bool fat32);

// A complete geometry for a partition of total sectors; phaseBase, when not 0, places the first
// data sector so that it is congruent to it modulo the cluster size.
FAT_GEOMETRY CalcFatGeometry(std::uint32_t reservedSectors, std::uint32_t bytesPerSector,
                             std::uint32_t totalSectors, std::uint32_t sectorsPerCluster,
                             std::uint32_t phaseBase, std::uint32_t numberOfFats,
                             std::uint32_t rootEntries, bool fat32);

// Runs the calculator and writes its result into bpb; 2006, 2025 or 2026 when the geometry is
// impossible (the record is written all the same), 4 without a record or with a zero size.
std::uint32_t SetNewGeometry(FAT_BPB_INFO* bpb, std::uint32_t reservedSectors,
                             std::uint32_t bytesPerSector, std::uint32_t totalSectors,
                             std::uint32_t sectorsPerCluster, std::uint32_t phaseBase,
                             std::uint32_t numberOfFats, std::uint32_t rootEntries, bool fat32);

// Measures the volume and fills the limits. dirWalk counts the clusters needed file by file from
// the directory tree, else chain by chain from the FAT. Writes nothing to the disk.
std::uint32_t GetGeometryLimits(FAT_FILESYSTEM* fs, FAT_LIMITS* limits, bool dirWalk,
                                std::uint32_t passThrough, bool alignToCylinders);
