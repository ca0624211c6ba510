#pragma once
// The NT 4.0 disk registry as the engine keeps it: the "Information" value under
// HKEY_LOCAL_MACHINE\SYSTEM\DISK read once and cached (the scan marks the fault-tolerant sets
// from it), rebuilt from the drive layouts at engine stop and written when it says something
// new; the disks' NT signatures in their master boot records. Nothing here runs on Windows 2000
// and XP but the choice of the first disk. Registry failures come back as the engine code of
// the Win32 error.

#include "engine/nt/NtDiskRegistryImage.h"

#include <cstdint>

struct DI;
struct PARTITION_INFO;

// The cached value, read at the first call (a missing or unreadable value is an empty one).
// 0, 4 or the engine code of the registry's failure.
std::uint32_t ntDiskInfoRead(NtDiskImage** image);
// Forgets the cached value.
void ntDiskInfoRelease();
// Writes image as "Information" ("VirtualInfo" with the flag). 0, 4 or an engine code.
std::uint32_t ntDiskInfoWrite(const NtDiskImage* image, bool virtualInfo);
// The disks' signatures read again, then the whole value into the debug log.
void ntDiskInfoShow(const NtDiskImage* image);
// The fault-tolerant sets of image into the partition records of disks; failures only log and
// leave the set unmarked. 0.
std::uint32_t ntMarkFtSetsIn(const NtDiskImage& image, DI* disks);
// NT 4.0: the value rebuilt from the layouts and written when it changed, then the signatures of
// newly signed disks into their master boot records; with release the cache is dropped after.
// 0 or the failure (layout, registry, sector).
std::uint32_t ntDiskInfoRebuild(bool release);

// The signature at byte 440 of the disk's master boot record (0: none or unreadable); sets or
// clears the disk's flag 0x40. 4 for a null disk.
std::uint32_t ntReadMbrDiskSignature(DI* di);
// 0, 4 or the sector failure.
std::uint32_t ntWriteMbrDiskSignature(DI* di, std::uint32_t signature);
// A new signature from the clock, never 0 and never one that a disk or the value uses.
std::uint32_t ntFormDiskSignature(DI* di);

// An entry for pi inserted into its disk's description of the cached value: 0, 4, 85 (no
// description with the disk's signature) or the failure of reading the value.
std::uint32_t ntAddDiskInformation(PARTITION_INFO* pi, NtDiskImage** image, std::uint32_t* entry);
// The entry at offset entry removed from the disk with this signature: 0, 85 or a read failure.
std::uint32_t ntDeletePartInformation(std::uint32_t entry, std::uint32_t signature);
// FTDISK's "Start": 0 or an engine code.
std::uint32_t ntSetFtDiskStart(std::uint32_t start);

DI* ntFindDiByNtSignature(std::uint32_t signature);
// The disk's partition (not a gap) that starts at sector start.
PARTITION_INFO* ntFindPiByStart(DI* di, std::uint32_t start);
