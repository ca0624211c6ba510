#pragma once
// Reading a disk's master boot record and chain of extended boot records into its PI list:
// overlay detection, the walk, the kind of each entry with its boot-sector probes, completion of
// the list and the free gaps. The entry points that the disk library calls (the walk, the
// overlay checks, FsKindByType) are declared in DiskSeams.h.

#include <cstdint>

struct DI;
struct PARTITION_INFO;
struct PT_SECTOR;

// The most extended boot records one chain may have; a longer one is cut there.
inline constexpr std::uint32_t kMaxChainRecords = 4096;

std::uint32_t InitPi(PT_SECTOR* table, DI* di, std::uint32_t tableSector, std::uint8_t slot,
                     bool reportOnly);
std::uint32_t ReadVolumeInfo(PARTITION_INFO* pi);
std::uint32_t CheckSuperBlock(PARTITION_INFO* pi);
std::uint32_t CheckLinuxSwap(PARTITION_INFO* pi);
std::uint32_t InitNetWarePi(PARTITION_INFO* pi);
std::uint32_t CompleteDnPi(DI* di, bool reportOnly);
std::uint32_t BadMbr(DI* di, std::uint32_t error, bool reportOnly);
std::uint32_t HandleLDM(DI* di);
std::uint32_t AddFreeSpacePi(std::uint32_t start, std::uint32_t length, DI* di, bool logical);
// The reserved region (start sector, sector count) that AddFreeSpacePi keeps free space out of:
// a gap that holds the region's end, rounded up to a track, starts at that end. 0 and 0: none.
void SetReservedRegionPair(std::uint32_t start, std::uint32_t count);
std::uint32_t BuildFreeSpacePis(DI* di);
void RemoveFreeSpacePis(DI* di);
// The disk header that precedes the table entries in the debug log.
void LogDiskHeader(DI* di, std::uint32_t driveIndex);
