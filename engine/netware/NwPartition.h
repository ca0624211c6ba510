#pragma once
// The partition side of NetWare: the definition block at sector 0, the volume table with its
// four copies at LDA start + 32, 64, 96, 128, and partition identifiers. Sectors are
// partition-relative.

#include "engine/netware/NwSectorIo.h"

#include <cstdint>
#include <ctime>

struct PARTITION_INFO;

inline constexpr std::uint32_t kNwVolumeTableEntries = 8;
inline constexpr std::uint32_t kNwVolumeEntrySize = 60;
inline constexpr std::uint32_t kNwVolumeTableArea = 160;
inline const char kNwVolumeSignature[16] = "NetWare Volumes";

// The newest-sync merge of the four copies at ldaStart + 32 .. 128 into table (512 bytes):
// 0, 1402 (no valid copy; table cleared) or the first read error.
std::uint32_t nwReadVolumeTable(NwSectorIo& io, std::uint32_t ldaStart, std::uint8_t* table);
// The LDA start from the newest usable HOTFIX00 (its area size) or a definition block (32),
// then the table; 1401 when neither is there.
std::uint32_t nwReadPartitionVolumeTable(NwSectorIo& io, std::uint64_t numSects,
                                         std::uint8_t* table);
// The four copies in order; the first failing write ends it.
std::uint32_t nwWriteVolumeTableIo(NwSectorIo& io, std::uint32_t ldaStart,
                                   const std::uint8_t* table);
std::uint32_t nwWriteVolumeTable(PARTITION_INFO* pi, std::uint32_t ldaStart,
                                 const std::uint8_t* table);
// Sector 0 into out (512 bytes); found when it carries the definition-block marker.
std::uint32_t nwReadPartitionDefinition(NwSectorIo& io, std::uint8_t* out, bool* found);
std::uint32_t nwGetPartitionDefinitionIo(NwSectorIo& io, std::uint8_t* record);

std::uint32_t nwGetHighestPartitionId(std::uint32_t* id);
std::uint32_t nwPackDosDateTime(std::time_t when);
