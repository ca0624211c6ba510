#pragma once
// What the resize and conversion files share among themselves.

#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/services/NotAvailable.h"

#include <cstdint>
#include <memory>

class FAT_FILESYSTEM;
class FAT_BPB_INFO;
class MOVE_MAP;

inline constexpr std::uint32_t kResizeBadInSystemArea = 509;
inline constexpr std::uint32_t kResizeBadChain = 2002;
inline constexpr std::uint32_t kResizeBadRoot = 2004;
inline constexpr std::uint32_t kResizeNoRoom = 2008;
inline constexpr std::uint32_t kResizeStaticRootTooSmall = 2009;
inline constexpr std::uint32_t kResizeBadSharesCluster = 2022;
inline constexpr std::uint32_t kResizeTypeMismatch = 2026;

// Runs the cluster mover over the map with the metadata-change flag set for its duration, so
// that every flush of the moves runs under the marker protocol.
std::uint32_t fatResizeRunMoves(FAT_FILESYSTEM* fs, MOVE_MAP* map);

// Plans moves for every used cluster of first..last into free clusters outside the reserved
// ones (2008 when there is no room; 509 for a bad cluster when badIsFatal).
std::uint32_t fatResizePlanRange(FAT_FILESYSTEM* fs, MOVE_MAP* map, std::uint32_t first,
                                 std::uint32_t last, bool badIsFatal);

inline constexpr std::uint32_t kResizeBadRootCluster = kResizeBadRoot;
// The name field of the directory that holds a FAT16 root while it converts to FAT32.
inline constexpr char kDynRootField[] = "DYN_ROOT   ";
// A directory sector reached twice: the tree loops.
inline constexpr std::uint32_t kResizeLoop = 4002;

// The OS/2 extended-attribute file of the root and its converted copy while the cluster size
// changes: 8.3 names in the volume's own code page, taken byte for byte.
inline constexpr char kEaFileName[] = "EA DATA. SF";
inline constexpr char kEaCopyName[] = "\xFF^DATA.MAG";
// A damaged extended-attribute file, or one whose values the new cluster size cannot hold.
inline constexpr std::uint32_t kResizeBadEaFile = 2004;

// What the copy will take, learnt before anything is written.
struct EA_COPY_PLAN {
    bool present = false;           // the root holds the file
    bool copyPresent = false;       // a copy from an earlier run is there
    std::uint32_t copyClusters = 0; // clusters of the current size the converted copy holds
};
// Checks the file for a change to newSectorsPerCluster without writing: 2004 when damaged.
std::uint32_t fatResizePlanEaCopy(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster,
                                  EA_COPY_PLAN* plan);
// Before the moves: an earlier copy deleted, the file copied under the temporary name and the
// copy converted. A copy that fails is deleted again; no file is no error.
std::uint32_t fatResizeMakeEaCopy(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster);
// After the migration: the copy trimmed, the file deleted, the copy renamed to the file.
std::uint32_t fatResizeSwapEaCopy(FAT_FILESYSTEM* fs);
// Deletes a copy left in the root; none is no error.
std::uint32_t fatResizeDropEaCopy(FAT_FILESYSTEM* fs);

// What a change will do, worked out and checked before anything is written.
struct FAT_CHANGE_PLAN {
    std::unique_ptr<FAT_BPB_INFO> newBpb;
    EA_COPY_PLAN ea;
    std::uint32_t kn = 0;     // new sectors per cluster
    std::uint32_t growth = 1; // new clusters per old one when clusters grow
    std::uint32_t phase = 0;  // the old cluster a new one starts at when clusters grow
    bool toFat32 = false;
    bool eaSteps = false; // the extended-attribute file follows a cluster-size change
    bool nothing = false; // the same geometry: nothing to write
};

// What plans of one volume share, learnt once: the directory sectors and the phase per
// cluster size.
struct FAT_RESIZE_FACTS {
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
    bool dirsKnown = false;
    std::uint64_t dirSectors = 0;
    std::uint64_t dirs = 0;
    std::uint32_t phase[8] = {kUnknown, kUnknown, kUnknown, kUnknown,
                              kUnknown, kUnknown, kUnknown, kUnknown};
};

// Plans a change to newSize sectors, clusterBytes and target (kFat12/16/32) with the root
// entries asked for, reading only: every refusal the change can give before its first write
// comes from here (2008 when the data, the moves or the rebuild's journal have no room, 2026
// for a type the cluster count does not allow, 509, 720 and the table's other codes).
std::uint32_t fatResizePlan(FAT_FILESYSTEM* fs, std::uint32_t newSize, std::uint32_t clusterBytes,
                            std::uint8_t target, std::uint32_t rootEntriesAsked,
                            FAT_RESIZE_FACTS* facts, FAT_CHANGE_PLAN* plan);
