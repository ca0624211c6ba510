#pragma once
// Operations of the NT disk library beside the shared ones (engine/disk/DiskLibrary.h): the
// volume-set mapping, the pieces built by later work (the NT 4.0 disk registry, the volume
// lock threads) and the system checks the drive-letter rule asks.

#include "engine/services/NotAvailable.h"

#include <cstdint>

struct PARTITION_INFO;

// Walks along a volume set's chain stop after this many pieces, so that a damaged chain that
// loops ends (the disk registry describes at most 32 members of a set).
inline constexpr std::uint32_t kMaxSetPieces = 256;
// The operation flags a piece of a volume set of another file system than NTFS keeps (and its
// head with it): no handling, small clusters, resize, conversion or move of one piece alone.
inline constexpr std::uint32_t kSetPieceFlagMask = 0xC77EFFFFu;

// Set sector -> piece, sector within it and the sectors there from it (at most count).
// 0, 1448 (beyond the set's end) or 1456 (not the set's head).
std::uint32_t ntMapSetSector(PARTITION_INFO* head, std::uint32_t sector, PARTITION_INFO** piece,
                             std::uint32_t* pieceSector, std::uint32_t count,
                             std::uint32_t* available);
// NT 4.0: the heads of the volume sets read their file system again and hand their
// description to their pieces. 0 or the identification's failure.
std::uint32_t ntPrepareVolumeSets();

// ---- The NT 4.0 disk registry (NtDiskRegistry.h has the rest).
// The fault-tolerant sets into the partition records: 0 or the failure of reading the value.
std::uint32_t ntDiskInfoMarkFtSets();
// The first disk (flag 0x20): Windows 2000 and XP the lowest disk number; NT 4.0 the disk of
// the system partition (184 when none).
std::uint32_t ntSetSystemPartition();

// ---- System checks.
bool ntIsWindowsPE();
bool ntIsWindowsDirRemote();
// Whether HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Control\MiniNT" opens with all access.
bool ntMiniNtKeyOpens();
