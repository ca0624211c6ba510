// The volume list is not built yet: no segment's volume can be found.

#include "engine/netware/NetwareServices.h"
#include "engine/netware/NwVolumeList.h"

std::uint32_t getVolumeOfSegment(NWVolume** out, NetW_Segment* /*segment*/,
                                 std::uint32_t /*partitionId*/, bool /*mirrorPrimary*/) {
    *out = nullptr;
    return kJtNotAvailable;
}

std::uint32_t releaseVolume(NWVolume** volume) {
    *volume = nullptr;
    return kJtNotAvailable;
}

bool nwVolumeSpansPartitions(NWVolume* /*volume*/) {
    return false;
}
