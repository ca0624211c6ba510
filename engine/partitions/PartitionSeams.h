#pragma once
// Calls of the partition reader and of engine start into pieces that are built elsewhere: the
// entry and list checks with their reports, the usage estimates, the FAT label reader and the
// resize limits of the file systems. A piece that does not exist yet answers kJtNotAvailable,
// changes nothing and says so in the debug log; callers treat that answer as "nothing was done".

#include "engine/partitions/AutoFix.h"
#include "engine/partitions/Recovery.h"
#include "engine/services/NotAvailable.h"

#include <cstdint>

struct DI;
struct PARTITION_INFO;
struct PT_SECTOR;
class PARTITION_LIMITS;

// The log line and diagnostics of one table entry (its result is not used by the reader).
std::uint32_t CheckTableEntry(DI* di, const std::uint8_t* entry, PARTITION_INFO* pi);
// The checks of a disk's finished list: 0, 108, 113 or 114.
std::uint32_t CheckPartitionList(DI* di, bool reportOnly);
// Used and free sectors of one partition.
std::uint32_t EstimateUsage(PARTITION_INFO* pi, std::uint32_t knownFree);
// Reads and checks the boot sector of a partition (512 bytes into buffer).
std::uint32_t ReadBootSector(PARTITION_INFO* pi, void* buffer);
// Dumps the boot sector of a partition into the debug log.
std::uint32_t LogBootSector(PARTITION_INFO* pi);
// The name of a partition's type; one process-wide buffer.
const char* PartitionTypeName(PARTITION_INFO* pi, bool withNumber);

// The FAT volume label through the file-system factory, in the DOS kind.
std::uint32_t fatGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size);
// Whether any cluster of the FAT volume on pi that holds a partition sector in
// [firstSector, endSector) is in use (a sector before the data area counts as in use).
std::uint32_t fatClustersInUse(PARTITION_INFO* pi, std::uint32_t firstSector,
                               std::uint32_t endSector, bool* inUse);
// Resize limits that a file system computes itself (FAT, FAT32; NetWare with its bit on:
// kJtNotAvailable until NetWare is built).
std::uint32_t FsGetResizeLimits(PARTITION_INFO* pi, PARTITION_LIMITS** out, std::uint32_t flags);
// Plain limits from a minimum and a maximum size.
std::uint32_t NewPartitionLimits(PARTITION_INFO* pi, std::uint32_t minimum, std::uint32_t maximum,
                                 std::uint32_t size, PARTITION_LIMITS** out);
// The room the partition may move in, before and after it.
std::uint32_t PartitionLimitsSetMoveRange(PARTITION_LIMITS* limits, std::uint32_t before,
                                          std::uint32_t after);
