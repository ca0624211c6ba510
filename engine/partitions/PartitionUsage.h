#pragma once
// How much of a partition its file system uses, and the operation bits (16-31 of PI::ulFlags)
// that say which partition operations the engine offers for it.

#include <cstdint>

struct DI;
struct PARTITION_INFO;

std::uint32_t EstimateUsage(PARTITION_INFO* pi, std::uint32_t knownFree);
std::uint32_t EstimateHpfs(PARTITION_INFO* pi);
std::uint32_t UpdatePiCapabilities(PARTITION_INFO* pi);
std::uint32_t UpdateDiCapabilities(DI* di);
// The bits of every disk of the list, for when the disks' free space is known or has changed:
// each disk's free space is a copy target for the partitions of every disk.
std::uint32_t UpdateAllCapabilities();
std::uint32_t FindCopyPartners(PARTITION_INFO* pi, std::uint32_t* count);
bool FitsInto(const PARTITION_INFO* partition, const PARTITION_INFO* freeSpace);

// The FAT volume's used sectors (clusters in use x sectors per cluster + the sectors before the
// data area) and whether its data area starts off an 8-sector boundary, through the FAT file
// system.
std::uint32_t FatUsedSectors(PARTITION_INFO* pi, std::uint32_t* used, bool* unalignedData);

// Operation bits.
enum : std::uint32_t {
    PIOP_HANDLED = 0x10000,
    PIOP_COPY_PARTNER = 0x20000,
    PIOP_MAY_HIDE = 0x40000,
    PIOP_MAY_UNHIDE = 0x80000,
    PIOP_FAT = 0x100000,
    PIOP_MAY_ACTIVATE = 0x200000,
    PIOP_FAT_LOCAL = 0x400000,
    PIOP_FAT_SMALL_CLUSTERS = 0x800000,
    PIOP_USABLE = 0x1000000,
    PIOP_DELETABLE = 0x2000000,
    PIOP_CREATE_IN = 0x4000000,
    PIOP_RESIZE = 0x8000000,
    PIOP_CONVERT = 0x10000000,
    PIOP_MOVE = 0x20000000,
    PIOP_READABLE = 0x40000000,
    PIOP_REAL = 0x80000000,
};
