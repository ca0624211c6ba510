#pragma once
// What the engine core asks of the NetWare file system. Served only while the engine globals'
// NetWare bit is set. Programs built without NetWare link the stand-in library, whose every
// request answers kJtNotAvailable and fills zeros.

#include "engine/services/NotAvailable.h"

#include <cstdint>

struct PARTITION_INFO;
class NetW_Segment;
class PARTITION_LIMITS;

// Sizes of the header records the engine reads.
inline constexpr std::uint32_t kNwHotfixHeaderSize = 44;
inline constexpr std::uint32_t kNwPartitionDefinitionSize = 128;
inline constexpr std::uint32_t kNwMirrorHeaderSize = 96;
inline constexpr std::uint32_t kNwMirrorMembers = 16;

// Registers the volume names of every NetWare segment at disk-library open.
std::uint32_t nwRegisterVolumes();
// Empties the volume list (when the engine globals are freed).
void nwFreeVolumeList();
// The first 44 bytes of the newest HOTFIX00 copy at base (zeros when none).
std::uint32_t nwGetHotfixHeader(PARTITION_INFO* pi, std::uint8_t* record, std::uint32_t base);
// The first 128 bytes of the definition block (zeros when none).
std::uint32_t nwGetPartitionDefinition(PARTITION_INFO* pi, std::uint8_t* record);
// The first 96 bytes of the newest MIRROR00 copy (zeros when none).
std::uint32_t nwGetMirrorHeader(PARTITION_INFO* pi, std::uint8_t* record);
// The partition's segments from its volume table into *list (empty on entry; stays empty on
// failure): 0, 3, 1401, 1402 or a read error.
std::uint32_t nwBuildSegmentList(PARTITION_INFO* pi, NetW_Segment** list);
void nwFreeSegmentList(NetW_Segment** list);
// A new partition identifier: a packed DOS date and time (time 0: now, raised above every
// NetWare partition's identifier); never 0.
std::uint32_t nwMakePartitionId(std::uint32_t time);

// The usage estimate: mounts the partition's NetWare file system, which stores label, data-area
// start, identifier, free and used sectors into the record (and its mirror partners').
std::uint32_t nwEstimateUsage(PARTITION_INFO* pi);
// The operation bits' mount: whether the partition has a hot-fix area and whether a volume of
// its segments spans partitions (needs repair). 0 or the mount's error.
std::uint32_t nwCapabilityFacts(PARTITION_INFO* pi, bool* hasRedirectionArea, bool* needsFix);
// A new NETWPART_LIMITS of the mounted partition, handed over as its base (the caller deletes
// it): 0 or the mount's or the limits' error.
std::uint32_t nwNewResizeLimits(PARTITION_INFO* pi, PARTITION_LIMITS** out);
// The resize limits of a NetWare partition as the engine's query makes them (move room
// included): size range and start range in sectors.
std::uint32_t nwGetResizeLimits(PARTITION_INFO* pi, std::uint32_t* minSize, std::uint32_t* maxSize,
                                std::uint32_t* minStart, std::uint32_t* maxStart);
