#pragma once
// The walk over the other members of a partition's mirror group that are present.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwareServices.h"

#include <cstdint>

// Calls work(partner) for every other existing member of the partition's mirror group; the first
// failure ends the walk.
template <typename F> std::uint32_t forEachMirrorPartner(PARTITION_INFO* pi, F work) {
    std::uint32_t index = 1;
    for (std::uint32_t steps = 0; steps < kNwMirrorMembers; ++steps) {
        PARTITION_INFO* partner = nullptr;
        if (std::uint32_t r = GetNextMirrorPi(pi, &partner, &index); r != 0)
            return r;
        if (index == 0)
            return 0;
        if (partner == nullptr || partner == pi)
            continue;
        if (std::uint32_t r = work(partner); r != 0)
            return r;
        if (index >= kNwMirrorMembers)
            break;
    }
    return 0;
}
