#pragma once
// The FAT boot sector and FSInfo sector as the engine writes them: the BPB built from a record
// into a sector image, and the rewrite of the boot sector, its FAT32 backup and both FSInfo
// copies through a partition handle.

#include <cstdint>

class FAT_BPB_INFO;
struct PARTITION_INFO;

// Writes the record's BPB into a boot sector image (one 512-byte sector; on FAT32 the first of
// three). The partition record gives the geometry, hidden sectors, type and label; a serial
// that ends up 0 is replaced by a new one, stored in the record and the partition record.
// 4 without a sector, a record or a partition record with its disk.
std::uint32_t fatBuildBpb(std::uint8_t* sector, FAT_BPB_INFO* bpb, PARTITION_INFO* pi);

// Sets the FSInfo signatures, free count and next-free hint; other bytes stay as they are.
void fatFillFsInfo(std::uint8_t* sector, std::uint32_t freeClusters, std::uint32_t nextFree);

// Rebuilds and writes the boot sector through the partition handle: from the sectors on disk,
// or from `bootTemplate` (1 sector, 3 on FAT32) when given. On FAT32 also the backup boot
// sector and both FSInfo sectors with the given free count and hint. Nothing is written after
// a failed read.
std::uint32_t fatWriteBootSector(std::uint32_t handle, PARTITION_INFO* pi, FAT_BPB_INFO* bpb,
                                 const std::uint8_t* bootTemplate, std::uint32_t freeClusters,
                                 std::uint32_t nextFree);
