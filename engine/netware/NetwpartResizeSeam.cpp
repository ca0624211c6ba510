// NetwpartResizeSeam.cpp --- the partition resize and move are not built yet: every request
// answers "not available" and changes nothing.

#include "engine/netware/NetwpartVolume.h"
#include "engine/services/NotAvailable.h"

std::uint32_t ResizeNetWarePartition(NETWPART_VOLUME*, NETWPART_LIMITS*, bool, JTERRORMGR*) {
    return kJtNotAvailable;
}
