#pragma once
// The eight partition handles both builds share; each build reads and writes through them with
// its own jtLogRead and jtLogWrite.

#include <cstdint>

struct PARTITION_INFO;

// 56 with the log line "<name> - Sector out of range: ..." when the request ends beyond the
// partition's NumSects; otherwise 0.
std::uint32_t jtLogCheckRange(const char* name, const PARTITION_INFO* pi, std::uint32_t sector,
                              std::uint32_t count);
// A partition's sectors within its range through phyRead and phyWrite: 0, 56 or their failure.
std::uint32_t jtLogReadRange(PARTITION_INFO* pi, std::uint32_t sector, void* buffer,
                             std::uint32_t count);
std::uint32_t jtLogWriteRange(PARTITION_INFO* pi, std::uint32_t sector, const void* buffer,
                              std::uint32_t count);
// Makes the system drop what it holds of the tables and the boot sector after a volume lock:
// the master boot record, the partition's table sector and its first sector are read and written
// back unchanged, once per partition. 0, 58 or the read's failure.
std::uint32_t LockRewriteSectors(std::uint32_t handle, PARTITION_INFO* pi);
// The end of a volume lock that both builds share: the write check above, which releases the
// lock again (jtLogUnlock) when it fails. 0 or the check's failure.
std::uint32_t jtLogLockFinish(std::uint32_t handle, PARTITION_INFO* pi);
// The start of an unlock: its log line, then the handle's partition, or null with *result 21
// (bad handle) or 30 (not locked).
PARTITION_INFO* jtLogUnlockTarget(std::uint32_t handle, std::uint32_t* result);
// The quarantine of an unlock: a request (for a partition with a drive letter) marks it and
// tells the reboot journal; a quarantined partition releases its logical lock only, which the
// caller does when this answers true, after the log line.
bool jtLogUnlockQuarantined(PARTITION_INFO* pi, bool quarantine);
