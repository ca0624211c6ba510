#pragma once
// The NetWare volume list as the partition code uses it. The volumes come with their own
// issue; until then NwVolumeListSeam.cpp answers kJtNotAvailable for each lookup.

#include <cstdint>

class NWVolume;
class NetW_Segment;

// The volume of a segment, built when needed, with a reference that releaseVolume gives back:
// 0 or an error.
std::uint32_t getVolumeOfSegment(NWVolume** out, NetW_Segment* segment, std::uint32_t partitionId,
                                 bool mirrorPrimary);
std::uint32_t releaseVolume(NWVolume** volume);
// Whether the volume's segments lie on more than one partition.
bool nwVolumeSpansPartitions(NWVolume* volume);
