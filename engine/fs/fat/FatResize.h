#pragma once
// Rebuilding a mounted FAT volume in place: a new partition size, cluster size, root directory
// size or FAT type (FAT16 and FAT32 both ways). Data clusters never move just because the
// cluster size changes: the new layout is chosen so that every new cluster covers whole old
// clusters, clusters in the way are moved first, and the migration renumbers every chain and
// directory entry and writes the new FAT, directories and boot sector.
//
// FAT_FILESYSTEM::ChangeGeometry (declared with the file system) is the entry; the steps below
// are its workers and are callable on their own.

#include <cstdint>

class FAT_FILESYSTEM;
class FAT_BPB_INFO;
class SECT_LIST;

// The old cluster's new number: the new cluster that holds the old cluster's first sector. 0
// stays 0; 1 and the markers from 0xFFFFFFF8 stay as they are.
std::uint32_t MapCluster(const FAT_BPB_INFO& oldBpb, const FAT_BPB_INFO& newBpb,
                         std::uint32_t cluster);

// Renumbers and writes the volume in the new geometry; the new record is installed and belongs
// to the file system from then on (it is deleted when it could not be installed).
std::uint32_t MigrateGeometry(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpb, SECT_LIST* badList);
std::uint32_t MigrateDirs(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpb, std::uint32_t shrink,
                          std::uint32_t growth);
// `entry` is the 32-byte directory entry of a file (to size its last cluster), or none.
std::uint32_t MigrateChain(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpb, std::uint32_t shrink,
                           std::uint32_t growth, std::uint32_t oldFirst, std::uint32_t newFirst,
                           bool directory, const std::uint8_t* entry);

// The fixed root of a FAT16 volume into a cluster chain named "DYN_ROOT", and back.
std::uint32_t MoveRootToDynRoot(FAT_FILESYSTEM* fs, std::uint32_t* firstCluster);
std::uint32_t MoveRootChainToStaticRoot(FAT_FILESYSTEM* fs);
std::uint32_t CompactStaticRoot(FAT_FILESYSTEM* fs, bool write);
std::uint32_t CompactRootChain(FAT_FILESYSTEM* fs, bool write);

// Cluster-size growth: the phase p (0 to r - 1) that keeps most chains in place, and the moves
// that put every chain's groups of r old clusters inside one new cluster.
std::uint32_t ChooseClusterPhase(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster);
std::uint32_t AlignClusters(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster,
                            std::uint32_t phase, std::uint32_t newDataStart, std::uint32_t newSize);
std::uint32_t PlanClusterAlignment(FAT_FILESYSTEM* fs, std::uint32_t ratio, std::uint32_t phase,
                                   std::uint32_t firstCluster, std::uint32_t lastCluster);
bool IsDataAligned(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster, std::uint32_t phase,
                   std::uint32_t firstCluster, std::uint32_t lastCluster);

// The OS/2 extended-attribute file of the root across a cluster-size change. `fileName` is an
// 8.3 name of the root in the volume's own code page, matched byte for byte. ConvertEaFile
// renumbers the file for the new cluster size before the migration (padding its table and its
// sets on growth); TrimEaFile, after it, frees the clusters the sets no longer need. 504 when
// the file is not there, 2004 when it is damaged.
std::uint32_t ConvertEaFile(FAT_FILESYSTEM* fs, const char* fileName,
                            std::uint32_t newSectorsPerCluster);
std::uint32_t TrimEaFile(FAT_FILESYSTEM* fs, const char* fileName);
