#pragma once
// Where the shared engine code behaves differently on the two system families: each disk layer
// (engine/win9x, engine/nt) defines every function here, and a program links exactly one of
// them. The Windows 9x answers are the engine's behaviour before the NT build existed.

#include <cstdint>

struct DI;
struct PARTITION_INFO;

namespace platform {
struct MemoryStatus;
}

// ---- Sectors of a local disk (neither an image-callback disk nor a remote one). *done counts
// the sectors moved before a failure; the result is an engine code.
std::uint32_t dlReadLocal(DI* di, std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count,
                          std::uint32_t* done);
std::uint32_t dlWriteLocal(DI* di, std::uint32_t sector, const std::uint8_t* buffer,
                           std::uint32_t count);

// ---- Drive letters: the disk (255 or 0xFF: none) and start sector behind drive index 3..26.
std::uint32_t GetDriveAndSector(std::uint32_t drive, std::uint32_t* disk, std::uint32_t* start);
// The result of the drive-letter assignment when no letter was given and no dynamic disk was
// met (9x: 117; NT: 117, but 0 under Windows PE or with the Windows folder on no local drive).
std::uint32_t dlNoDriveLettersResult();

// ---- Disk and partition records.
// Whether a disk's usable sectors stop at the 1024-cylinder limit.
bool dlLimitsUsableToChs(const DI* di);
// Whether NetWare partitions are read at all (segments, labels, usage, file systems).
bool dlHasNetware();
// Whether the file-system identification reads an NTFS partition's volume label.
bool dlReadsNtfsLabel(const PARTITION_INFO* pi);
// A partition got a new length (creation, a table entry written with a new start and end).
void dlNoteNewLength(PARTITION_INFO* pi, std::uint32_t length);
// Whether engine initialisation reads the label (and the usage) of a partition; kindHasReader
// says whether its kind has a label reader.
bool dlReadsLabel(const PARTITION_INFO* pi, bool kindHasReader);
// Stores a usage estimate's free sectors with the used sectors that follow from them.
void dlSettleUsage(PARTITION_INFO* pi, std::uint32_t freeSects);
// Whether an NTFS free-space estimate at or above the partition record's file-system sector
// count is replaced by that count less the sectors of the used clusters (9x: no; NT: yes).
bool dlBoundsNtfsFreeSectors();
// The operation-flag mask of a partition of type 0x86 or 0x87 (fault-tolerant sets).
std::uint32_t dlSetTypeFlagMask(bool remote);
// The operation-flag mask of a partition record whenever its bits are computed (9x: none; NT: a
// piece of a volume set of another file system than NTFS is offered nothing that would change
// one piece alone).
std::uint32_t dlPieceFlagMask(const PARTITION_INFO* pi);

// ---- Messages, memory, host files.
// The confirmation after a partition of type 0x3C was brought back (9x: 487, ScanDisk; NT:
// 488, CHKDSK).
std::uint32_t dlRecoveredMessage();
// The engine memory budget in bytes from the memory figures; useVirtual is the switch UVM.
std::uint64_t dlMemoryBudget(const platform::MemoryStatus& status, bool useVirtual);
// Whether the times of a host file without an open handle are set through an open with backup
// semantics (which also reaches folders).
bool dlFileTimesWithBackupSemantics();

// ---- Engine start and stop. After a good start's scan and logging: the start's result (the NT
// build locks the service database on Windows 2000 and XP and checks BootExecute; the 9x build
// answers 0).
std::uint32_t dlEngineStarted();
// Before the debug manager shuts down at the stop of a started engine, with the result of
// clearing the remote disks (the NT build: socket shutdown, database unlock, disk registry
// rebuild; the 9x build: nothing).
void dlEngineStopping(std::uint32_t remoteResult);
// Just before the debug log closes (the NT build clears its read-only, hidden and system bits).
void dlDebugLogClosing(const char* path);
