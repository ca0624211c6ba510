// NwPartitionId.cpp --- partition identifiers: packed DOS date and time, unique among the
// NetWare partitions of all disks, never 0 (0 is an empty mirror slot).

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NwPartition.h"
#include "platform/Clock.h"

#include <ctime>

std::uint32_t nwGetHighestPartitionId(std::uint32_t* id) {
    *id = 0;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next)
            if (pi->ucFsKind == FSK_NETWARE && pi->ulSerial > *id)
                *id = pi->ulSerial;
    return 0;
}

std::uint32_t nwPackDosDateTime(std::time_t when) {
    std::tm t{};
    gmtime_r(&when, &t);
    const std::uint32_t seconds = static_cast<std::uint32_t>(t.tm_sec > 58 ? 58 : t.tm_sec);
    const std::uint32_t time = static_cast<std::uint32_t>(t.tm_hour) * 2048 +
                               static_cast<std::uint32_t>(t.tm_min) * 32 + seconds / 2;
    const int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
    const std::uint32_t date = static_cast<std::uint32_t>(year) * 512 +
                               static_cast<std::uint32_t>(t.tm_mon + 1) * 32 +
                               static_cast<std::uint32_t>(t.tm_mday);
    return (date << 16) + time;
}

std::uint32_t nwMakePartitionId(std::uint32_t time) {
    const bool now = time == 0;
    std::uint32_t id =
        nwPackDosDateTime(now ? platform::CurrentClock().Now() : static_cast<std::time_t>(time));
    if (now) {
        std::uint32_t highest = 0;
        nwGetHighestPartitionId(&highest);
        if (highest + 9 >= id)
            id = highest + 10;
    }
    // Past the top the sum wraps to the empty slot; step over it.
    return id == 0 ? 1 : id;
}
