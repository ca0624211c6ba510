// NetwpartResizeSeam.cpp --- what the partition resize cannot do yet: the right-anchored resize
// and moving a segment to a free space answer "not available" and change nothing.

#include "engine/netware/NetwpartVolume.h"
#include "engine/services/NotAvailable.h"

std::uint32_t ResizeAnchorRight(NETWPART_VOLUME*, NETWPART_LIMITS*, bool, JTERRORMGR*) {
    return kJtNotAvailable;
}

std::uint32_t MoveSegment(NETWPART_VOLUME*, NetW_Segment*, Region*, bool, bool) {
    return kJtNotAvailable;
}
