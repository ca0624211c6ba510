/*
 * Maps a block kind to its fixed colour and turns a pair of sizes into the whole percentage used
 * for the bar.
 */
#include "frontend/components/DiskMapColours.h"

#include <algorithm>

QColor FSTypeColour(int kind) {
    using namespace diskmapcolour;
    switch (kind) {
    case fsFAT:
        return kLime;
    case fsNTFS:
        return kFuchsia;
    case fsHPFS:
        return kBlue;
    case fsFAT32:
        return kTeal;
    case fsExt2:
        return kPurple;
    case fsLSwap:
        return kMaroon;
    case fsExtended:
        return kAqua;
    case fsFree:
        return kGray;
    case fsUnformatted:
        return kOlive;
    case fsNone:
        return kBtnFace;
    case fsNetWare:
        return kRed;
    // fsOther has no case of its own and lands here, as does a negative kind.
    default:
        return kYellow;
    }
}

int UsedSharePercent(std::int64_t used, std::int64_t free) {
    // Sizes beyond any disk are cut so that the sums below cannot overflow.
    constexpr std::int64_t kLimit = std::int64_t{1} << 48;
    used = std::clamp<std::int64_t>(used, 0, kLimit);
    free = std::clamp<std::int64_t>(free, 0, kLimit);
    const std::int64_t total = used + free;
    if (total == 0)
        return 0;
    // Adding total before dividing by 2 * total rounds half up: used 1 and free 7 give (200 + 8) /
    // 16 = 13.
    return static_cast<int>((used * 200 + total) / (2 * total));
}
