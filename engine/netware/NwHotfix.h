#pragma once
// The hot-fix (redirection) area's headers: HOTFIX00 at base + 32, 64, 96, 128 and MIRROR00 at
// 33, 65, 97, 129, four copies each; the newest copy is the one with the highest update
// counter. Also the sizing rules of a new area and its table-location list, and the creation of
// a whole area. Sectors are partition-relative.

#include "engine/netware/NwSectorIo.h"

#include <cstdint>

struct PARTITION_INFO;

inline constexpr std::uint32_t NW_MAX_REDIRECT_TABLES = 30;

// Result codes of the NetWare partition code.
inline constexpr std::uint32_t kNwNoMemory = 3;
inline constexpr std::uint32_t kNwBadRedirectionArea = 1401; // no valid HOTFIX00 header
inline constexpr std::uint32_t kNwNoVolumeTable = 1402;      // no valid volume-table copy
inline constexpr std::uint32_t kNwSystemAreaBad = 1421;      // all four header copies failed
inline constexpr std::uint32_t kNwSegmentCountMismatch = 1440;
inline constexpr std::uint32_t kNwBadBlockShift = 1442;
inline constexpr std::uint32_t kNwBadSegmentPosition = 1443;
inline constexpr std::uint32_t kNwBadSegmentCount = 1444;
inline constexpr std::uint32_t kNwSegmentOverlap = 1446;
inline constexpr std::uint32_t kNwSegmentNotFound = 1457;
inline constexpr std::uint32_t kNwNoRoomForTables = 1466;

// HOTFIX00 fields (byte offsets).
inline constexpr std::uint32_t kHfId = 8;
inline constexpr std::uint32_t kHfFailBits = 12;
inline constexpr std::uint32_t kHfCounter = 14;
inline constexpr std::uint32_t kHfSpb = 16;
inline constexpr std::uint32_t kHfDataSize = 20;
inline constexpr std::uint32_t kHfAreaSize = 24;
inline constexpr std::uint32_t kHfTables = 28;

// One table-location entry: redirection block, error block, and their second copies.
struct NwTableLocation {
    std::uint32_t sector[4];
};
NwTableLocation nwTableLocation(const std::uint8_t* header, std::uint32_t k);
// Entries present in the list (first field nonzero, at most 30).
std::uint32_t nwTableLocationCount(const std::uint8_t* header);

// The newest copy of a header (HOTFIX00 at base + 32 ...; MIRROR00 at 33 ...) into out
// (512 bytes); found tells whether any copy carried the signature with a nonzero counter.
// A read error of any copy ends the search with that error.
std::uint32_t nwReadHotfixHeader(NwSectorIo& io, std::uint8_t* out, bool* found,
                                 std::uint32_t base);
std::uint32_t nwReadMirrorHeader(NwSectorIo& io, std::uint8_t* out, bool* found);
// Counter up (skipping 0, which no reader takes), then the four copies in order; the first
// failing write ends it.
std::uint32_t nwWriteHotfixHeader(NwSectorIo& io, std::uint8_t* header, std::uint32_t base);
std::uint32_t nwWriteMirrorHeader(NwSectorIo& io, std::uint8_t* header);

// Whether a HOTFIX00 header describes an area the code can use: sectors per block a power of
// two with matching geometry bytes, the area a nonzero multiple of it that ends before the
// partition does (partitionSectors from base on), at most 30 table blocks.
bool nwHotfixHeaderUsable(const std::uint8_t* header, std::uint64_t partitionSectors);

// The record forms the engine reads: the first 44 bytes of HOTFIX00 and 96 of MIRROR00, zeros
// when none is found.
std::uint32_t nwGetHotfixHeader(PARTITION_INFO* pi, std::uint8_t* record, std::uint32_t base);
std::uint32_t nwGetMirrorHeader(PARTITION_INFO* pi, std::uint8_t* record);
std::uint32_t nwGetMirrorHeaderIo(NwSectorIo& io, std::uint8_t* record);

// Sizing rules.
std::uint32_t nwMinHotfixAreaSize();
std::uint32_t nwDefaultHotfixBlocks(std::uint32_t units4k);
std::uint32_t nwHotfixTableBlocks(std::uint32_t areaSize, std::uint32_t spb);
// Fills the table-location list for the header's area size: 0 or 1466.
std::uint32_t nwBuildTableLocations(std::uint8_t* header);

// Writes a new area: MIRROR00, tables, HOTFIX00. size 0 takes the default size. An area that
// does not lie below the partition's end is refused with 1401; 1421 when all four copies of a
// header fail; 1466 when the tables do not fit. The flag is not read.
std::uint32_t nwCreateHotfixArea(PARTITION_INFO* pi, std::uint32_t flag, std::uint32_t spb,
                                 std::uint32_t size, std::uint32_t base);
std::uint32_t nwCreateHotfixAreaIo(NwSectorIo& io, std::uint32_t numSects,
                                   std::uint32_t partitionId, std::uint32_t spb, std::uint32_t size,
                                   std::uint32_t base);
