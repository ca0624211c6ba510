#pragma once
// Calls of the partition reader and of engine start into pieces that are built elsewhere: the
// table checker and repairer, the entry and list checks with their reports, the recovery of
// interrupted operations, the usage estimates, the FAT label reader and the resize limits of
// the file systems. Until a piece exists its call answers kPieceNotAvailable, changes nothing
// and says so in the debug log; callers treat that answer as "nothing was done".

#include <cstdint>

struct DI;
struct PARTITION_INFO;
struct PT_SECTOR;
class PARTITION_LIMITS;

inline constexpr std::uint32_t kPieceNotAvailable = 1;

// The partition-table checker and repairer of one disk, before its tables are read.
class AutoFix {
public:
    static std::uint32_t Run(DI* di);
};

// The log line and diagnostics of one table entry (its result is not used by the reader).
std::uint32_t CheckTableEntry(DI* di, const std::uint8_t* entry, PARTITION_INFO* pi);
// The checks of a disk's finished list: 0, 108, 113 or 114.
std::uint32_t CheckPartitionList(DI* di, bool reportOnly);
// An entry of type 0x3C: 0 when nothing was done or the entry now holds the restored type.
std::uint32_t RecoverMarkedPartition(PT_SECTOR* table, DI* di, std::uint32_t tableSector,
                                     std::uint8_t slot);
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
// Resize limits that a file system computes itself (FAT, FAT32; NetWare with its bit on).
std::uint32_t FsGetResizeLimits(PARTITION_INFO* pi, PARTITION_LIMITS** out, std::uint32_t flags);
// Plain limits from a minimum and a maximum size.
std::uint32_t NewPartitionLimits(PARTITION_INFO* pi, std::uint32_t minimum, std::uint32_t maximum,
                                 std::uint32_t size, PARTITION_LIMITS** out);
// The room the partition may move in, before and after it.
std::uint32_t PartitionLimitsSetMoveRange(PARTITION_LIMITS* limits, std::uint32_t before,
                                          std::uint32_t after);
