#pragma once
// The NT build's requests to the disk driver and its device names: drive geometry, partition
// layout and information, the partition-table refresh, the translation of a drive letter into
// a physical drive and start sector through the object manager's symbolic links, and three
// small drive-letter tests. Requests through ntdll return the platform's NT status unchanged
// (negative when read as signed); callers treat any nonzero result as failure.

#include "platform/DiskRecords.h"
#include "platform/NtRoutines.h"

#include <cstdint>

struct PARTITION_INFO;

// The run-time lookups in "<system folder>\ntdll.dll": 0, or 4 with a log line naming the step
// that failed. Each loader looks its routines up once per run.
std::uint32_t ntImportDeviceControl();
std::uint32_t ntImportNameRoutines();
// Forgets the looked-up routines (tests).
void ntForgetNtdllRoutines();

// 0, 4 (buffer under 24 bytes) or the Win32 error of the failed request.
std::uint32_t ntGetDriveGeometry(platform::HANDLE drive, void* buffer, std::uint32_t size);
std::uint32_t ntInvalidatePartitionTable(platform::HANDLE drive);
// A copy of the drive layout of exactly the returned length in *layout (free with delete[]);
// its length in *length even when the request fails. 0, 3, 4 or the status.
std::uint32_t ntGetDriveLayout(platform::HANDLE drive, std::uint8_t** layout,
                               std::uint32_t* length);
std::uint32_t ntGetPartitionInfo(platform::HANDLE handle, void* buffer, std::uint32_t size);
// 986 for a drive that is not fixed or a volume that does not open.
std::uint32_t ntGetPartitionInfoFromDL(char letter, void* buffer, std::uint32_t size);
// The layout into the debug log; a null layout writes nothing.
void ntShowDriveLayout(const std::uint8_t* layout, std::uint32_t length);

// The target of a symbolic link into target (empty on entry, at least 512 bytes, a buffer);
// on Windows 2000 and later the partition link naming the same volume when there is one.
// 0, 1 (bad target), 4 or a status.
std::uint32_t ntResolveSymbolicLink(const char* objectName, platform::UNICODE_STRING* target);
std::uint32_t ntQueryDriveLink(char letter, platform::UNICODE_STRING* target);
// The physical partition device name of a letter as 1252 text into 1024 bytes.
std::uint32_t ntGetPhysicalDeviceName(char letter, char* buffer);
// Drive index (A = 1) -> disk number and start sector: 0, 4 or 117. A device name without a
// disk number, or one above 31, gives disk 0xFF, which matches no disk.
std::uint32_t ntDriveLetterToDisk(std::uint32_t drive, std::uint8_t* disk, std::uint32_t* start);

// 1 when the system knows the partition's drive letter.
std::uint32_t ntQueryIsMounted(const PARTITION_INFO* pi);
// A fixed or removable drive.
bool DriveIsLocal(char letter);
// After a resize: *flag 1 (restart needed), 0 for a letter from Windows; unchanged without a
// letter. 0 or 4; the last argument is ignored.
std::uint32_t ntGetMountState(PARTITION_INFO* pi, const std::uint8_t* bootSector,
                              std::uint32_t* flag, bool ignored);
