// NetwpartLimits.cpp --- resize limits of a NetWare partition and the plan of its segments.

#include "engine/netware/NetwpartLimits.h"

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwMirrorPartners.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Lower bound for the first segment's start, counted from the LDA start. ComputeLimits, the
// planner's walk and ValidateLimits all use it where a segment has no predecessor, so the three
// must keep agreeing on it.
constexpr std::int64_t kTableArea = 160;
// Re-planning with the slack taken out converges in a step or two; a crafted layout must not
// keep it going.
constexpr int kMaxReplans = 8;

// The remainder follows the sign of value, so negative values round towards zero: -70 with unit 64
// gives -64. A unit of zero or less returns the value unchanged, which also avoids a division by
// zero.
std::int64_t roundDown(std::int64_t value, std::int64_t unit) {
    if (unit <= 0)
        return value;
    return value - value % unit;
}

// Saturates instead of wrapping: a negative intermediate becomes 0 and an oversized one
// 0xFFFFFFFF. The arithmetic runs in 64 bits and comes back to the 32-bit fields through here.
std::uint32_t clamp32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFFll));
}

std::int64_t spbOf(const NetW_Segment* s) {
    return s->getSectorsPerBlock();
}

// The sectors of a segment rounded down to whole blocks.
std::int64_t wholeBlocks(const NetW_Segment* s) {
    return roundDown(s->getSectorsInSegment(), spbOf(s));
}

// The cap ends the walk after eight entries even if the chain is longer or loops. Callers treat
// adjacent entries as neighbours in the LDA, so the chain has to be in order of start sector. A
// null partition gives an empty list.
std::vector<NetW_Segment*> segmentsOf(PARTITION_INFO* pi) {
    std::vector<NetW_Segment*> out;
    for (NetW_Segment* s = pi != nullptr ? pi->si : nullptr;
         s != nullptr && out.size() < NW_MAX_VOL_SEGMENTS; s = s->nextInPartition())
        out.push_back(s);
    return out;
}

// The minimum is capped at the present size, so size minus minimum, which the planner uses as
// shrinkable room, cannot go negative. On a failure the caller must go by the result and not by
// *out.
std::uint32_t minimumOf(NetW_Segment* s, std::int64_t* out) {
    std::uint32_t n = 0;
    std::uint32_t r = s->GetMinimumSectors(&n);
    *out = std::min<std::int64_t>(n, s->getSectorsInSegment());
    return r;
}

} // namespace

// ---- One segment's plan.

NETWSI_LIMITS::NETWSI_LIMITS(NetW_Segment* s, std::uint32_t m) : segment(s), mode(m) {
    Reset();
}

// Collapses both ranges to the present size and start, so the plan describes an unchanged segment.
// The mode is left as it was.
void NETWSI_LIMITS::Reset() {
    oldSize = newSize = minSize = maxSize = segment->getSectorsInSegment();
    oldStart = newStart = minStart = maxStart = segment->startingDiskSector();
}

// The neighbours are taken at their present places, not at planned ones. A segment that is not in
// the partition's list has no neighbours here and gets the range from the table area to the LDA
// end.
std::uint32_t NETWSI_LIMITS::ComputeLimits(NETWPART_VOLUME& volume) {
    const std::vector<NetW_Segment*> list = segmentsOf(volume.GetPI());
    const auto at = std::find(list.begin(), list.end(), segment);
    const NetW_Segment* previous = at != list.end() && at != list.begin() ? *(at - 1) : nullptr;
    const NetW_Segment* next = at != list.end() && at + 1 != list.end() ? *(at + 1) : nullptr;
    const std::int64_t spb = spbOf(segment);
    const std::int64_t start = segment->startingDiskSector();
    const std::int64_t size = segment->getSectorsInSegment();
    const std::int64_t previousEnd =
        previous != nullptr
            ? std::int64_t{previous->startingDiskSector()} + previous->getSectorsInSegment()
            : kTableArea;
    const std::int64_t followingStart =
        next != nullptr ? std::int64_t{next->startingDiskSector()} : volume.GetLDASize();
    if (mode & 1) {
        minStart = maxStart = clamp32(start);
    } else {
        // The range ends lie whole blocks away from the present start. With previousEnd 160, start
        // 400 and 64 sectors per block, 240 % 64 = 48 gives 208, three blocks lower. At the upper
        // end, a size of 640 and a following start of 1200 give e = 560, less 800 % 64 = 32, so
        // 528, two blocks higher. The min and max with start below keep the present start inside
        // the range even if neighbours overlap.
        const std::int64_t lowest = previousEnd + (start - previousEnd) % spb;
        const std::int64_t e = followingStart - size;
        const std::int64_t highest = e - ((e + size - start) % spb);
        minStart = clamp32(std::min(lowest, start));
        maxStart = clamp32(std::max(highest, start));
    }
    std::int64_t minimum = 0;
    // By now the start range is already written, so a failure has to reset everything to avoid
    // leaving half a plan.
    if (std::uint32_t r = minimumOf(segment, &minimum); r != 0) {
        Reset();
        return r;
    }
    minSize = clamp32(minimum);
    // Room behind and room in front are rounded to whole blocks separately, so two part blocks
    // never add up to one. With 64-sector blocks, 200 free sectors behind add 192. An overlap
    // gives negative room and adds nothing.
    std::int64_t maximum = size;
    if ((mode & 2) == 0)
        maximum += std::max<std::int64_t>(0, roundDown(followingStart - (start + size), spb));
    if ((mode & 1) == 0)
        maximum += std::max<std::int64_t>(0, roundDown(start - previousEnd, spb));
    maxSize = clamp32(maximum);
    return 0;
}

void NETWSI_LIMITS::SetSize(std::uint32_t sectors) {
    const std::int64_t spb = spbOf(segment);
    // The upper bound is raised to minSize because std::clamp needs ordered bounds, and the
    // planner overwrites maxSize with its own size, which can be below the minimum.
    std::int64_t n = std::clamp<std::int64_t>(sectors, minSize, std::max(minSize, maxSize));
    const std::int64_t r = n % spb;
    if (r != 0) {
        n -= r;
        // Rounds to the nearest block, half a block going up: with 64 sectors, 230 becomes 256 and
        // 200 becomes 192. The second clamp then puts the range above the rounding, so a limit
        // that is not whole blocks can be the result.
        if (r >= spb / 2)
            n += spb;
    }
    n = std::clamp<std::int64_t>(n, minSize, std::max(minSize, maxSize));
    newSize = clamp32(n);
    // A segment that gets smaller can start later without passing the same end: from 640 to 512
    // sectors, maxStart rises by 128. SetStart clamps to this value, so the size has to be set
    // first.
    if ((mode & 1) == 0)
        maxStart = clamp32(std::int64_t{maxStart} + oldSize - n);
}

void NETWSI_LIMITS::SetStart(std::uint32_t sector, std::int64_t shift) {
    const std::int64_t spb = spbOf(segment);
    std::int64_t p = sector;
    // Moves p towards oldStart + shift by less than a block until the distance is whole blocks.
    // With oldStart 400, shift 0 and 64-sector blocks, 230 becomes 272 and 500 becomes 464. The
    // clamps follow, and minStart wins if the range is inverted.
    p += (shift + std::int64_t{oldStart} - p) % spb;
    p = std::min<std::int64_t>(p, maxStart);
    p = std::max<std::int64_t>(p, minStart);
    newStart = clamp32(p);
}

// The segment pointer, the old values and the ranges stay those of the receiving plan, since other
// may describe a segment of another partition.
void NETWSI_LIMITS::CopyPlan(const NETWSI_LIMITS& other) {
    newSize = other.newSize;
    newStart = other.newStart;
    mode = other.mode;
}

// ---- The partition's limits.

NETWPART_LIMITS::~NETWPART_LIMITS() = default;

// Takes ownership in either case: with an index out of range the plan is simply destroyed.
void NETWPART_LIMITS::setSegLimits(std::uint32_t index, std::unique_ptr<NETWSI_LIMITS> plan) {
    if (index < NW_MAX_VOL_SEGMENTS)
        segLimits[index] = std::move(plan);
}

// Null means either a slot without a plan or an index out of range. ValidateLimits reads a null as
// a segment that keeps its place and size.
NETWSI_LIMITS* NETWPART_LIMITS::getSegLimits(std::uint32_t index) const {
    return index < NW_MAX_VOL_SEGMENTS ? segLimits[index].get() : nullptr;
}

void NETWPART_LIMITS::clearSegLimits() {
    for (auto& plan : segLimits)
        plan.reset();
}

// The old end is fixed, so growth can only go towards the front and maxSize_ depends on minStart_.
// It must be called again whenever minStart_ changes, as SetMoveRange does.
void NETWPART_LIMITS::SetAnchorRight() {
    anchor_ = kAnchorRight;
    end_ = start_ + size_;
    maxSize_ = end_ - minStart_;
}

void NETWPART_LIMITS::SetMoveRange(std::uint32_t roomBefore, std::uint32_t roomAfter) {
    PARTITION_LIMITS::SetMoveRange(roomBefore, roomAfter);
    std::uint32_t before = roomBefore;
    // The smallest room in front of any mirror member that can be found counts, because the
    // members are resized together. Empty ids, unknown ids, this partition itself and members
    // whose move info cannot be read are skipped; without a readable header the partition's own
    // room stands.
    if (pi_ != nullptr && (pi_->ulFlags2 & (PI2_PART_MIRROR | PI2_HAS_MIRROR)) != 0) {
        std::uint8_t header[kNwMirrorHeaderSize];
        if (nwGetMirrorHeader(pi_, header) == 0)
            for (std::uint32_t i = 0; i < kNwMirrorMembers; ++i) {
                PARTITION_INFO* member = nullptr;
                const std::uint32_t id = nwGet32(header + 32 + 4 * i);
                if (id == 0 || FindPiById(&member, id, nullptr, nullptr) == nullptr ||
                    member == pi_)
                    continue;
                MOVE_INFO room;
                if (enGetMoveInfo(member, &room) == 0 && room.before < before)
                    before = room.before;
            }
    }
    // Stops at sector 0 instead of wrapping: a start of 1000 with 300 sectors of room gives 700,
    // with 1200 it gives 0.
    const std::uint32_t lowest = newStart_ > before ? newStart_ - before : 0;
    minStart_ =
        pi_ != nullptr ? AlignSectorEnd(pi_->ulCylOffset, pi_->ulSectsPerCyl, lowest, 0) : lowest;
    // The alignment may land behind the current start, which must stay a permitted one.
    if (minStart_ > newStart_)
        minStart_ = newStart_;
    if (anchor_ == kAnchorRight)
        SetAnchorRight();
}

void NETWPART_LIMITS::SetSize(std::uint32_t size, bool align) {
    planResult_ = Plan(size, align);
    if (planResult_ == 0)
        return;
    // Plan may have stopped half way, with new sizes stored and some segments planned, so every
    // field it writes is put back. planResult_ keeps the code, which is how a caller tells a
    // failure from a size that did not change.
    DbgPrint("NETWPART_LIMITS::SetSize - planning failed (%lu)\n",
             static_cast<unsigned long>(planResult_));
    // The unchanged partition, whatever the size range's rounding would make of it.
    newSize_ = size_;
    newStart_ = start_;
    redirectionSize = oldRedirectionSize;
    ldaSize = oldLdaSize;
    clearSegLimits();
}

std::uint32_t NETWPART_LIMITS::Plan(std::uint32_t size, bool align) {
    if (pi_ == nullptr)
        return FS_BAD_ARGUMENT;
    // Refused when both flags are set. With PI2_HAS_MIRROR alone the partners are planned too,
    // further down.
    if ((pi_->ulFlags2 & (PI2_PART_MIRROR | PI2_HAS_MIRROR)) == (PI2_PART_MIRROR | PI2_HAS_MIRROR))
        return kNwBadPartitionLimits;
    clearSegLimits();
    PARTITION_LIMITS::SetSize(size, align);
    // Read back from the base class, which may have changed the requested size by its range and
    // alignment.
    const std::int64_t newSize = newSize_;
    const bool right = anchor_ == kAnchorRight;
    const bool haveSegments = pi_->si != nullptr;

    // Whole 8-sector blocks. A partition that does not shrink keeps its present area; a smaller
    // one starts from the default for its new size.
    std::int64_t redirection = oldRedirectionSize & ~7u;
    if (newSize < size_)
        redirection =
            std::int64_t{nwDefaultHotfixBlocks(static_cast<std::uint32_t>(newSize / 8))} * 8;
    if (hasRedirectionArea) {
        std::uint32_t used = 0;
        std::uint32_t r = nwWithPartitionVolume(pi_, [&](NETWPART_VOLUME& nw) -> std::uint32_t {
            RedirectionArea* area = nw.GetRedirectionArea();
            return area != nullptr ? area->getUsedBlockCount(&used) : kNwBadRedirectionArea;
        });
        if (r != 0)
            return r;
        // The area must hold the blocks in use plus one: 20 used blocks need at least 168 sectors.
        redirection = std::max<std::int64_t>(redirection, (std::int64_t{used} + 1) * 8);
        // The area never grows.
        redirection = std::min<std::int64_t>(redirection, oldRedirectionSize & ~7u);
    }
    const NetW_Segment* first = pi_->si;
    // Changing the area moves the LDA start, so the difference is made whole blocks of the first
    // segment, and its data can keep its place on the disk. With 64-sector blocks, an old size of
    // 404 and a new one of 200, 204 % 64 = 12 adds 8, then the remaining 4, giving 212 and a
    // difference of 192.
    if (!right && haveSegments) {
        const std::int64_t spb = spbOf(first);
        std::int64_t r = std::llabs(std::int64_t{oldRedirectionSize} - redirection) % spb;
        if (r >= 8) {
            redirection += roundDown(r, 8);
            r = std::llabs(std::int64_t{oldRedirectionSize} - redirection) % spb;
        }
        redirection += r;
    }
    const std::int64_t low = tailSectors % 8;
    // With the end fixed, the odd sectors go to the front so that the LDA stays whole 8-sector
    // blocks. For a new size of 10003, no tail and no redirection area, c is 3 and the redirection
    // becomes 203, which leaves 9800 sectors, or 1225 blocks.
    if (right && haveSegments) {
        const std::int64_t c = (newSize - low) % 8;
        if (!hasRedirectionArea && c != 0)
            redirection = 192 + 1 * 8;
        redirection += c;
    }
    // Without a redirection area 32 sectors are still held back from the LDA, although
    // redirectionSize is stored as 0.
    const std::int64_t reserved = redirection != 0 ? redirection : 32;
    // Right-anchored growth leaves the whole tail out of the LDA. Otherwise just its odd sectors
    // stay out: of a tail of 20 sectors, 4 are left out and 16 count as LDA.
    const std::int64_t tail = right && newSize > size_ ? std::int64_t{tailSectors} : low;
    if (newSize < tail + reserved)
        return kNwNoRoomToResize;
    std::int64_t ldaBlocks = (newSize - tail - reserved) / 8;

    bool tookOver = false;
    // Each partner is planned for the same size and anchor, and the smallest LDA wins. A partner
    // with less room is accepted for a left anchor only; for a right anchor it ends the planning.
    if (pi_->ulFlags2 & PI2_HAS_MIRROR) {
        std::uint32_t r = forEachMirrorPartner(pi_, [&](PARTITION_INFO* partner) -> std::uint32_t {
            return nwWithPartitionVolume(partner, [&](NETWPART_VOLUME& nw) -> std::uint32_t {
                NETWPART_LIMITS theirs;
                if (std::uint32_t g = nw.GetResizeLimits(&theirs, 0); g != 0)
                    return g;
                if (right)
                    theirs.SetAnchorRight();
                else
                    theirs.SetAnchorLeft();
                theirs.SetSize(static_cast<std::uint32_t>(newSize), align);
                if (theirs.getPlanResult() != 0)
                    return theirs.getPlanResult();
                if (theirs.getLDABlocks() >= ldaBlocks)
                    return 0;
                if (right)
                    return kNwBadPartitionLimits;
                ldaBlocks = theirs.getLDABlocks();
                // The partner's plans become this partition's, segment by table index.
                clearSegLimits();
                for (std::uint32_t i = 0; i < NW_MAX_VOL_SEGMENTS; ++i) {
                    const NETWSI_LIMITS* plan = theirs.getSegLimits(i);
                    if (plan == nullptr)
                        continue;
                    // The copied plan must point to this partition's own segment, so the partner's
                    // table index is looked up here. A partner segment without a counterpart fails
                    // the whole plan.
                    NetW_Segment* mine = NetW_Segment::FindByTableIndex(pi_->si, i);
                    if (mine == nullptr)
                        return kNwSegmentNotFound;
                    std::unique_ptr<NETWSI_LIMITS> copy(new (std::nothrow)
                                                            NETWSI_LIMITS(mine, plan->mode));
                    if (!copy)
                        return kNwNoMemory;
                    copy->CopyPlan(*plan);
                    setSegLimits(i, std::move(copy));
                }
                // The partner's segment plans now stand, so the planning below must not run and
                // replace them.
                tookOver = true;
                return 0;
            });
        });
        if (r != 0)
            return r;
    }
    // Both sizes must be stored before the segments are planned, since the planner reads its
    // target LDA and the shift of the LDA start from these fields.
    ldaSize = clamp32(ldaBlocks * 8);
    redirectionSize = clamp32(redirection);

    // An LDA that keeps its size or grows needs no segment plans.
    if (ldaBlocks < oldLdaSize / 8 && !tookOver) {
        std::uint32_t r = nwWithPartitionVolume(
            pi_, [&](NETWPART_VOLUME& nw) { return PlanSegmentLimits(nw, this, 0); });
        if (r != 0)
            return r;
        // The planner raises ldaSize when the segments cannot be packed into the target, and the
        // partition must then grow to match. A target of 1000 blocks and a result of 8064 sectors,
        // 1008 blocks, add 64 sectors before alignment.
        if (ldaSize > ldaBlocks * 8) {
            std::int64_t needed = newSize + 8 * (ldaSize / 8 - ldaBlocks);
            needed = AlignSector(pi_->ulCylOffset, pi_->ulSectsPerCyl, clamp32(needed), 0);
            if (needed > maxSize_)
                return kNwNoRoomToResize;
            // The base method is called on purpose: this class's SetSize would plan again and
            // clear the segment plans just made.
            PARTITION_LIMITS::SetSize(static_cast<std::uint32_t>(needed), align);
            const std::int64_t grown = newSize_;
            if (grown < low + reserved)
                return kNwNoRoomToResize;
            // Taken from the grown size, so sectors gained by the alignment also go to the LDA.
            ldaSize = clamp32((grown - low - reserved) / 8 * 8);
        }
    }
    return 0;
}

// ---- Planning the segments.

namespace {

// One planning run over the segments of a volume. It borrows the volume and the limits and writes
// its result into the limits: the segment plans and, if need be, a larger ldaSize.
struct Planner {
    NETWPART_VOLUME& volume;
    NETWPART_LIMITS& limits;
    std::vector<NetW_Segment*> list;
    bool right = false;

    std::uint32_t Run(std::uint32_t remove, int depth);
};

// Works in two passes. The first adds up the free room outside the segments and what each can give
// up; the second walks from the fixed end, placing the segments one after another and sharing out
// the cut in proportion to their shrinkable room. diff is what is still to be cut, negative while
// there is spare room; carry holds what rounding gave away or still owes. remove takes sectors out
// of the free room, and depth counts repeats.
std::uint32_t Planner::Run(std::uint32_t remove, int depth) {
    limits.clearSegLimits();
    const std::int64_t oldLda = limits.getOldLDASize();
    const std::int64_t tail8 = roundDown(limits.getTailSectors(), 8);
    const std::int64_t shiftIn =
        std::int64_t{limits.getOldRedirectionSize()} - std::int64_t{limits.getRedirectionSize()};

    // Accounting: the free room between the segments and inside them.
    std::int64_t pos = kTableArea;
    std::int64_t freeOut = 0;
    std::int64_t inSegmentFree = 0;
    std::vector<std::int64_t> minimum(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        NetW_Segment* s = list[i];
        std::int64_t gap = std::int64_t{s->startingDiskSector()} - pos;
        // A left-anchored first segment moves in whole blocks, so a part block in front of it is
        // no usable room.
        if (i == 0 && !right)
            gap = roundDown(gap, spbOf(s));
        freeOut += gap;
        pos = std::int64_t{s->startingDiskSector()} + wholeBlocks(s);
        if (std::uint32_t r = minimumOf(s, &minimum[i]); r != 0)
            return r;
        inSegmentFree += std::int64_t{s->getSectorsInSegment()} - minimum[i];
    }
    const std::int64_t afterRaw = oldLda - pos + tail8;
    // A block size of 1 for an empty list keeps the modulo below from dividing by zero.
    const std::int64_t lastSpb = list.empty() ? 1 : spbOf(list.back());
    std::int64_t after = afterRaw;
    if (right && !list.empty())
        after -= afterRaw % lastSpb;
    freeOut += after;
    // Never takes out more than there is: 100 free sectors with remove 160 leave 0, and a negative
    // sum stays as it is.
    freeOut -= std::min<std::int64_t>(remove, std::max<std::int64_t>(freeOut, 0));
    const std::int64_t needed = oldLda + tail8 - std::int64_t{limits.getLDASize()};
    // With an old LDA of 10000, no tail, a target of 8000 and 500 free sectors, 2000 - 500 = 1500
    // must come out of the segments. With 2600 free, diff is -600 and the segments can keep their
    // size.
    double diff = static_cast<double>(needed - freeOut);
    const double firstDiff = diff;
    // The shift of the LDA start is applied when segments must shrink or when the spare room is
    // smaller than it: with shiftIn 200, spare room of 100 applies it and 600 does not.
    const std::int64_t shift = (diff > 0 || -diff < static_cast<double>(shiftIn)) ? shiftIn : 0;
    std::int64_t carry = 0;
    std::int64_t slackSum = 0;
    double shrinkable = static_cast<double>(inSegmentFree);

    // The walk: towards the fixed end.
    if (right)
        pos = oldLda + tail8 - afterRaw % lastSpb;
    else if (!list.empty())
        pos = kTableArea +
              (std::int64_t{list[0]->startingDiskSector()} - kTableArea) % spbOf(list[0]);
    const std::size_t n = list.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Right-anchored plans go from the last segment to the first. pos is then the end of the
        // next segment until newS is subtracted; for a left anchor it is the start throughout.
        const std::size_t i = right ? n - 1 - k : k;
        NetW_Segment* s = list[i];
        const std::int64_t spb = spbOf(s);
        const std::int64_t start = s->startingDiskSector();
        const std::int64_t size = s->getSectorsInSegment();
        const std::int64_t orig = wholeBlocks(s);
        const std::int64_t min = minimum[i];
        std::int64_t newS = orig, rounded = orig, attempted = orig;
        std::int64_t slack = 0;
        const bool follows = k + 1 < n;
        if (diff > 0 || carry < 0) {
            const double denominator =
                carry < 0 ? shrinkable - static_cast<double>(carry) : shrinkable;
            // Nothing left to shrink: the plan cannot be made.
            if (!(denominator > 0))
                return kNwNoRoomToResize;
            // The cut is this segment's part of the total. With diff 1500, shrinkable 4000 and
            // 1000 sectors to give, it is 375; a segment of 2048 aims at 1673, which 64-sector
            // blocks round to 1664, leaving a carry of 9.
            const double share = static_cast<double>(size - min) / denominator;
            const double d = firstDiff >= 0 ? firstDiff : diff;
            const double x = d * share;
            // Keeps the conversion to an integer defined and rejects cuts beyond any plausible
            // sector count.
            if (!std::isfinite(x) || std::fabs(x) > 4.0e9)
                return kNwNoRoomToResize;
            const double whole = std::trunc(x);
            const std::int64_t del = static_cast<std::int64_t>(whole) + (x - whole > 0.5 ? 1 : 0);
            attempted = orig - del;
            if (del != 0 || follows) {
                newS = std::max(roundDown(std::max<std::int64_t>(attempted, 0), spb),
                                roundDown(min, spb));
                rounded = newS;
                // Once rounding losses add up to a block, it is given back here, provided the
                // segment does not exceed its old size. If the minimum forced the segment above
                // its target, carry turns negative and later segments keep cutting even when diff
                // is used up.
                const std::int64_t left = attempted - newS + carry;
                const std::int64_t extra = left >= 1 ? roundDown(left, spb) : 0;
                if (extra >= 1 && newS + extra <= orig && newS + extra > min) {
                    newS += extra;
                    carry = left - extra;
                } else {
                    carry += attempted - newS;
                }
            }
        } else if (diff < 0) {
            // Spare room is spent on leaving gaps as they are, nearest the fixed end first. With
            // diff -600 and a gap of 200 the segment stays put and diff becomes -400. At a next
            // gap of 1000, t is 600 and h 40, so a left-anchored pos advances by 360 and the
            // segment moves 640 sectors, ten 64-sector blocks.
            const std::int64_t gap = right ? pos - (start + orig) : start - pos;
            if (-diff > static_cast<double>(gap)) {
                diff += static_cast<double>(gap);
                pos = right ? pos - gap : pos + gap;
            } else if (static_cast<double>(gap) + diff > static_cast<double>(spb)) {
                const std::int64_t t = static_cast<std::int64_t>(std::trunc(gap + diff));
                const std::int64_t h = t % spb != 0 ? spb - t % spb : 0;
                carry += h;
                pos = right ? static_cast<std::int64_t>(std::trunc(pos + h + diff))
                            : static_cast<std::int64_t>(std::trunc(pos - h - diff));
                diff = static_cast<double>(h);
            }
        }
        if (right)
            pos -= newS;
        const NetW_Segment* neighbour =
            right ? (i > 0 ? list[i - 1] : nullptr) : (i + 1 < n ? list[i + 1] : nullptr);
        if (neighbour != nullptr) {
            const std::int64_t nspb = spbOf(neighbour);
            std::int64_t gap2 =
                right
                    ? pos - (std::int64_t{neighbour->startingDiskSector()} + wholeBlocks(neighbour))
                    : std::int64_t{neighbour->startingDiskSector()} + shift - (pos + newS);
            if (diff >= 0 || -diff < static_cast<double>(nspb)) {
                // slack is the part of the gap the neighbour cannot close in its own blocks. newS
                // is never below rounded here, so a positive add turns negative and the segment
                // gives up room. With a gap of 200, blocks of 64 and a neighbour's of 128, slack
                // is 72, add goes from 64 to -64, the gap becomes 264 and slack 8.
                slack = gap2 > 0 ? gap2 % nspb : 0;
                std::int64_t add = roundDown(slack, spb);
                if (add > 0) {
                    if (newS + add > rounded)
                        add = roundDown(add - nspb, spb);
                    newS += add;
                    gap2 -= add;
                    carry -= add;
                    slack = gap2 > 0 ? gap2 % nspb : 0;
                }
                carry += slack;
                if (right)
                    pos -= add;
            }
        }
        // With a shift the first segment gets a plan even if its numbers are unchanged. A segment
        // that stays leaves the shrinkable total, so the rest carry a larger share.
        const bool stays = start == pos && orig == newS && (shift == 0 || i != 0);
        if (stays) {
            shrinkable -= static_cast<double>(size - min);
        } else {
            if (pos < 0 || newS <= 0)
                return kNwNoRoomToResize;
            std::unique_ptr<NETWSI_LIMITS> plan(new (std::nothrow) NETWSI_LIMITS(s, 0));
            if (!plan)
                return kNwNoMemory;
            if (std::uint32_t r = plan->ComputeLimits(volume); r != 0)
                return r;
            // The order matters. ComputeLimits fills the ranges that are narrowed here, capping
            // the size at newS and the start at no less than pos, and SetSize raises the maxStart
            // to which SetStart clamps.
            plan->maxSize = clamp32(newS);
            plan->SetSize(clamp32(newS));
            plan->minStart = clamp32(pos);
            plan->SetStart(clamp32(pos), shift);
            // Mode 3 needs an unchanged size and a new place that neither overlaps nor adjoins the
            // old one. 512 sectors moved from 1000 to 300 end at 812 and qualify; moved to 600
            // they reach 1112 and get the anchor's mode.
            const bool touches = pos <= start + size && start <= pos + newS;
            plan->mode = newS == size && !touches ? 3 : right ? 2 : 1;
            limits.setSegLimits(s->tableIndex(), std::move(plan));
        }
        char name[16];
        s->GetVolumeName(name);
        DbgPrint("SEGMENT %d OF VOLUME '%s'\r\n", s->position(), name);
        DbgPrint("\t Original segment size: %d\r\n", static_cast<int>(orig));
        DbgPrint("\t      New segment size: %10d\t          Deleted sectors: %10d\r\n",
                 static_cast<int>(newS), static_cast<int>(orig - newS));
        DbgPrint("\t  Rounded segment size: %10d\r\n", static_cast<int>(rounded));
        DbgPrint("\tAttempted segment size: %10d\tAttempted deleted sectors: %10d\r\n",
                 static_cast<int>(attempted), static_cast<int>(orig - attempted));
        DbgPrint("\tNew start sector: %d\r\n", static_cast<int>(pos));
        DbgPrint("\r\n\r\n");
        if (right)
            pos -= slack;
        else
            pos += newS + slack;
        slackSum += slack;
        diff -= static_cast<double>(orig - newS);
    }
    // The LDA length the plan needs. For a right anchor it is measured from the fixed end: with an
    // old LDA of 10000, no tail and pos 2160, it is 8000.
    const std::int64_t end = right ? oldLda + tail8 - pos + kTableArea : pos;
    const std::int64_t lda = limits.getLDASize();
    // Slack was counted as free room but could not be used, so the next run takes it out and cuts
    // the segments more. Slack of 72 removes 72 when 500 sectors are free, and 32 when 40 are
    // free. The new run discards the plans made here.
    if (lda < end && slackSum != 0 && freeOut != 0 && depth < kMaxReplans) {
        const std::int64_t again = freeOut < slackSum ? slackSum - freeOut : slackSum;
        return Run(clamp32(again), depth + 1);
    }
    // If the segments still do not fit, the needed length becomes the LDA size and Plan enlarges
    // the partition.
    limits.ldaSize = clamp32(lda < end ? roundDown(end, 8) : roundDown(lda, 8));
    return 0;
}

} // namespace

std::uint32_t PlanSegmentLimits(NETWPART_VOLUME& volume, NETWPART_LIMITS* limits,
                                std::uint32_t remove) {
    if (limits == nullptr)
        return FS_BAD_ARGUMENT;
    // Returns without touching plans already stored in the limits.
    if (limits->getLDASize() >= volume.GetLDASize())
        return 0;
    Planner planner{volume, *limits, segmentsOf(volume.GetPI()),
                    limits->GetAnchorMode() == PARTITION_LIMITS::kAnchorRight};
    return planner.Run(remove, 0);
}

std::uint32_t ValidateLimits(NETWPART_LIMITS* limits) {
    if (limits == nullptr || limits->GetPi() == nullptr)
        return FS_BAD_ARGUMENT;
    PARTITION_INFO* pi = limits->GetPi();
    const std::uint64_t newSize = limits->GetNewSize();
    // The sums are formed in 64 bits, so large 32-bit values cannot wrap and pass the check.
    if (newSize < std::uint64_t{limits->getRedirectionSize()} + limits->getLDASize())
        return kNwBadPartitionLimits;
    // Without disk data the check against the disk end is left out.
    if (pi->pDi != nullptr) {
        const DI* di = pi->pDi;
        const std::uint64_t disk =
            std::uint64_t{di->ulCylinders} * di->usHeads * di->usSectorsPerTrack;
        if (std::uint64_t{limits->GetNewStart()} + newSize > disk)
            return kNwBadPartitionLimits;
    }
    const std::vector<NetW_Segment*> list = segmentsOf(pi);
    const bool right = limits->GetAnchorMode() == PARTITION_LIMITS::kAnchorRight;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const NETWSI_LIMITS* plan = limits->getSegLimits(list[i]->tableIndex());
        if (plan == nullptr)
            continue;
        std::uint64_t lower = kTableArea;
        if (i > 0) {
            const NETWSI_LIMITS* p = limits->getSegLimits(list[i - 1]->tableIndex());
            // A neighbour counts with its planned place if it has a plan, otherwise with its
            // present one, so a moved segment is checked against the final layout.
            lower = p != nullptr ? std::uint64_t{p->newStart} + p->newSize
                                 : std::uint64_t{list[i - 1]->startingDiskSector()} +
                                       list[i - 1]->getSectorsInSegment();
        }
        std::uint64_t upper = limits->getLDASize();
        if (i + 1 < list.size()) {
            const NETWSI_LIMITS* p = limits->getSegLimits(list[i + 1]->tableIndex());
            upper = p != nullptr ? p->newStart : list[i + 1]->startingDiskSector();
        } else if (right) {
            // Right-anchored starts still count from the old LDA start, so the last segment is
            // held against the old end including the tail, not against the new LDA size.
            upper = std::uint64_t{limits->getOldLDASize()} + limits->getTailSectors();
        }
        // Ending exactly at the bound is allowed: with upper 8000 and a start of 7000, 1000
        // sectors pass and 1001 give kNwBadSegmentLimits.
        if (plan->newStart < lower || plan->newStart >= upper ||
            std::uint64_t{plan->newStart} + plan->newSize > upper || plan->newSize >= upper)
            return kNwBadSegmentLimits;
    }
    return 0;
}
