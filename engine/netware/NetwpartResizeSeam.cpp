// NetwpartResizeSeam.cpp --- what the partition resize cannot do yet: the right-anchored resize
// answers "not available" and changes nothing.

#include "engine/netware/NetwpartVolume.h"
#include "engine/services/NotAvailable.h"

std::uint32_t ResizeAnchorRight(NETWPART_VOLUME*, NETWPART_LIMITS*, bool, JTERRORMGR*) {
    return kJtNotAvailable;
}
