/*
 * Keeps a large bitmap as an array of segments, each stored in whichever form suits its content:
 * uniformly clear or set, a sorted list of set runs, or a plain bit field. Bitmap checks and
 * splits bit ranges, then hands each piece to its BitmapSegment. A segment changes form as it is
 * edited, and keeps its first and last set and clear bits so that searches can often answer
 * without looking at the data. Every change of content must refresh those bounds and mark the
 * cached set count stale before the next query.
 */
#include "engine/fs/Bitmap.h"

#include "engine/fs/BitScan.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

static_assert(std::endian::native == std::endian::little,
              "raw bit blocks are read and written as little-endian words");

namespace {

constexpr std::uint32_t kBitWords = kBitmapBlockSize / 4;
// The run list block is an array of 16-bit words, hence bytes / 2.
constexpr std::uint32_t kRunWords = BitmapSegment::kRunListBytes / 2;

// Narrows a bitscan result to a segment position. The no-bit value is translated first, because a
// plain cast would just cut it to its low 16 bits.
std::uint16_t Seg(std::uint32_t v) {
    return v == bitscan::kNoBit ? kSegmentNone : static_cast<std::uint16_t>(v);
}

// DbgPrint formats take %d, so unsigned values and error codes are passed as int.
int D(std::uint32_t v) {
    return static_cast<int>(v);
}

} // namespace

// ---- Segment.

BitmapSegment::BitmapSegment(std::uint32_t index, std::uint32_t bits, bool set)
    : index_(index), bitCount_(bits), setCount_(static_cast<std::uint16_t>(set ? bits : 0)),
      stale_(false), form_(set ? ALL_SET : ALL_CLEAR) {}

// Word 1 of the block holds the number of runs. A missing block counts as no runs, so loops over
// the runs simply do nothing.
std::uint32_t BitmapSegment::RunCount() const {
    return form_ == SET_RUN_LIST && runs_ ? runs_[1] : 0;
}

// True when the current form needs a block that is not there. Uniform forms need none and always
// pass. The operation name goes into the message, and the exact text "Set" also selects a
// different prefix.
bool BitmapSegment::BlockMissing(const char* operation) {
    if (form_ == SET_RUN_LIST && !runs_) {
        DbgPrint("%s - Error: %sm_blockMemory is NULL\n", operation,
                 std::strcmp(operation, "Set") == 0 ? "RUN_LIST " : "SET_RUN_LIST ");
        return true;
    }
    if (form_ == BIT_FIELDS && !bits_) {
        DbgPrint("%s - Error: BIT_FIELDS m_blockMemory is NULL\n", operation);
        return true;
    }
    return false;
}

// Frees both blocks and resets the bounds, since a uniform form is answered from form_ and
// bitCount_ alone. setCount_ is not updated here; stale_ makes the next GetSetCount recompute it.
void BitmapSegment::ToUniform(Form form) {
    runs_.reset();
    bits_.reset();
    form_ = form;
    firstSet_ = lastSet_ = firstClear_ = lastClear_ = kSegmentNone;
    lastHit_ = -1;
    stale_ = true;
}

// Turns a run list or bit field that has become all clear or all set into the uniform form. It
// judges by the bounds alone, so they must be recomputed before the call.
void BitmapSegment::Settle() {
    if (form_ != SET_RUN_LIST && form_ != BIT_FIELDS)
        return;
    if (firstSet_ == kSegmentNone)
        ToUniform(ALL_CLEAR);
    else if (firstClear_ == kSegmentNone)
        ToUniform(ALL_SET);
}

// Copies the runs to out, which must have room for RunCount() entries. Callers edit the copy
// because MakeRunList wipes the stored block before filling it.
std::uint32_t BitmapSegment::CollectRuns(Run* out) const {
    std::uint32_t n = RunCount();
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = {RunFirst(i), RunLength(i)};
    return n;
}

// Writes the runs as the segment's run list, reusing the block when there is one. Runs must be
// sorted, must not overlap and must not lie inside runs_ itself. bitCount_ must already have its
// new value, because the bounds are derived from it. A failed allocation returns before any member
// has changed.
std::uint32_t BitmapSegment::MakeRunList(const Run* runs, std::uint32_t count) {
    if (!runs_) {
        std::unique_ptr<std::uint16_t[]> block(new (std::nothrow) std::uint16_t[kRunWords]);
        if (!block)
            return BM_NO_MEMORY;
        runs_ = std::move(block);
    }
    std::fill_n(runs_.get(), kRunWords, std::uint16_t{0});
    runs_[1] = static_cast<std::uint16_t>(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each run takes two words after the header: its first bit, then its length.
        runs_[kRunHeaderWords + 2 * i] = static_cast<std::uint16_t>(runs[i].first);
        runs_[kRunHeaderWords + 2 * i + 1] = static_cast<std::uint16_t>(runs[i].length);
    }
    bits_.reset();
    form_ = SET_RUN_LIST;
    lastHit_ = -1;
    stale_ = true;
    BoundsFromRuns();
    // A single run over the whole segment ends up here as ALL_SET, so callers need not test for
    // it.
    Settle();
    return 0;
}

// Builds the bit field aside and only then swaps it in, so the old form survives a failed
// allocation. The trailing () zeroes the words; without it the bits outside the runs would be
// undefined.
std::uint32_t BitmapSegment::MakeBitFields(const Run* runs, std::uint32_t count) {
    std::unique_ptr<std::uint32_t[]> field(new (std::nothrow) std::uint32_t[kBitWords]());
    if (!field)
        return BM_NO_MEMORY;
    for (std::uint32_t i = 0; i < count; ++i)
        bitscan::SetRange(field.get(), runs[i].first, runs[i].length);
    bits_ = std::move(field);
    runs_.reset();
    form_ = BIT_FIELDS;
    lastHit_ = -1;
    stale_ = true;
    BoundsFromBits();
    Settle();
    return 0;
}

// Chooses the form for an edited run list: too many runs become a bit field, none becomes
// ALL_CLEAR, the rest stay a list. There is no way back from a bit field here; that takes
// StoreBits or a change that first makes the segment uniform.
std::uint32_t BitmapSegment::ReplaceRuns(const Run* runs, std::uint32_t count) {
    if (count > kMaxRuns)
        return MakeBitFields(runs, count);
    if (count == 0) {
        ToUniform(ALL_CLEAR);
        return 0;
    }
    return MakeRunList(runs, count);
}

// Derives the four bounds from the sorted runs. With 100 bits and runs [0, 10) and [20, 30), the
// set bounds are 0 and 29 and the clear bounds are 10 and 99.
void BitmapSegment::BoundsFromRuns() {
    std::uint32_t n = RunCount();
    if (n == 0) {
        firstSet_ = lastSet_ = kSegmentNone;
        firstClear_ = 0;
        lastClear_ = static_cast<std::uint16_t>(bitCount_ - 1);
        return;
    }
    firstSet_ = static_cast<std::uint16_t>(RunFirst(0));
    lastSet_ = static_cast<std::uint16_t>(RunEnd(n - 1) - 1);
    if (RunFirst(0) > 0) {
        firstClear_ = 0;
    } else {
        // The segment starts with a set run, so the first clear bit is where that run ends, after
        // passing over any runs that touch it. Reaching bitCount_ means there is no clear bit.
        std::uint32_t e = RunEnd(0);
        for (std::uint32_t i = 1; i < n && RunFirst(i) == e; ++i)
            e = RunEnd(i);
        firstClear_ = e < bitCount_ ? static_cast<std::uint16_t>(e) : kSegmentNone;
    }
    if (RunEnd(n - 1) < bitCount_) {
        lastClear_ = static_cast<std::uint16_t>(bitCount_ - 1);
    } else {
        // Mirror case: the last run reaches the end, so the last clear bit lies just before it.
        std::uint32_t s = RunFirst(n - 1);
        for (std::uint32_t i = n - 1; i > 0 && RunEnd(i - 1) == s; --i)
            s = RunFirst(i - 1);
        lastClear_ = s > 0 ? static_cast<std::uint16_t>(s - 1) : kSegmentNone;
    }
}

void BitmapSegment::BoundsFromBits() {
    firstSet_ = Seg(bitscan::NextSet(bits_.get(), 0, bitCount_));
    lastSet_ = Seg(bitscan::PrevSet(bits_.get(), bitCount_));
    firstClear_ = Seg(bitscan::NextClear(bits_.get(), 0, bitCount_));
    lastClear_ = Seg(bitscan::PrevClear(bits_.get(), bitCount_));
}

// Returns the index of the last run starting at or before bit, or -1 if none does. The bit may
// still lie past that run's end, so callers must compare it with RunEnd. The run remembered by
// TestBit is tried first, which makes repeated tests within one run cheap.
int BitmapSegment::FindRun(std::uint32_t bit) const {
    std::uint32_t n = RunCount();
    if (lastHit_ >= 0 && static_cast<std::uint32_t>(lastHit_) < n &&
        RunFirst(static_cast<std::uint32_t>(lastHit_)) <= bit &&
        bit < RunEnd(static_cast<std::uint32_t>(lastHit_)))
        return lastHit_;
    // Last run whose first bit is at or below bit.
    std::uint32_t lo = 0, hi = n;
    // With runs starting at 4, 20 and 50 and bit 30, lo goes from 0 to 2, hi drops to 2, and the
    // result is 1.
    while (lo < hi) {
        std::uint32_t mid = (lo + hi) / 2;
        if (RunFirst(mid) <= bit)
            lo = mid + 1;
        else
            hi = mid;
    }
    return static_cast<int>(lo) - 1;
}

// Replaces the content with a raw block and picks the form from the number of runs found in it. A
// null block of length 0 means all clear; otherwise the length must be exactly one block. Errors
// are returned before the segment is touched.
std::uint32_t BitmapSegment::StoreBits(const std::uint8_t* block, std::uint32_t length) {
    if (length == 0 && block == nullptr) {
        ToUniform(ALL_CLEAR);
        return 0;
    }
    if (length != blockSize_ || block == nullptr)
        return BM_BAD_LENGTH;
    std::uint32_t words[kBitWords];
    std::memcpy(words, block, kBitmapBlockSize);
    // Clears the bits past the end of a short segment. GetBits copies a bit field out whole, so
    // stray bits would otherwise show up in its output.
    bitscan::ClearRange(words, bitCount_, kBitmapSegmentBits - bitCount_);
    Run runs[kStoredRunsLimit];
    std::uint32_t runCount = 0;
    std::uint32_t bit = bitscan::NextSet(words, 0, bitCount_);
    while (bit != bitscan::kNoBit) {
        std::uint32_t end = bitscan::NextClear(words, bit, bitCount_);
        if (end == bitscan::kNoBit)
            end = bitCount_;
        // Runs beyond the limit are counted but not kept, because the bit field is then copied
        // from words and needs no list.
        if (runCount < kStoredRunsLimit)
            runs[runCount] = {bit, end - bit};
        ++runCount;
        // Resumes at the clear bit that ended this run, so the runs found are maximal and never
        // touch.
        bit = end < bitCount_ ? bitscan::NextSet(words, end, bitCount_) : bitscan::kNoBit;
    }
    if (runCount == 0) {
        ToUniform(ALL_CLEAR);
        return 0;
    }
    // Because runs are maximal, a fully set segment always appears as this one run.
    if (runCount == 1 && runs[0].first == 0 && runs[0].length == bitCount_) {
        ToUniform(ALL_SET);
        return 0;
    }
    if (runCount > kStoredRunsLimit) {
        std::unique_ptr<std::uint32_t[]> field(new (std::nothrow) std::uint32_t[kBitWords]);
        if (!field)
            return BM_NO_MEMORY;
        // The words already are in bit field layout, so they are copied instead of being rebuilt
        // from runs.
        std::memcpy(field.get(), words, kBitmapBlockSize);
        bits_ = std::move(field);
        runs_.reset();
        form_ = BIT_FIELDS;
        lastHit_ = -1;
        stale_ = true;
        BoundsFromBits();
        return 0;
    }
    std::unique_ptr<std::uint16_t[]> fresh(new (std::nothrow) std::uint16_t[kRunWords]);
    if (!fresh)
        return BM_NO_MEMORY;
    // With a block now in place MakeRunList has nothing left to allocate and cannot fail.
    runs_ = std::move(fresh);
    return MakeRunList(runs, runCount);
}

// Expands any form into one raw block; bits not covered by the content are written as zero. With
// empty set, the segment becomes all clear, but only after the copy has succeeded.
std::uint32_t BitmapSegment::GetBits(std::uint8_t* block, std::uint32_t length, bool empty) {
    if (length != blockSize_ || block == nullptr)
        return BM_BAD_LENGTH;
    if (BlockMissing("GetBits"))
        return BM_NO_BLOCK;
    std::uint32_t words[kBitWords] = {};
    switch (form_) {
    case ALL_CLEAR:
        break;
    case ALL_SET:
        bitscan::SetRange(words, 0, bitCount_);
        break;
    case SET_RUN_LIST:
        for (std::uint32_t i = 0; i < RunCount(); ++i)
            bitscan::SetRange(words, RunFirst(i), RunLength(i));
        break;
    case BIT_FIELDS:
        std::memcpy(words, bits_.get(), kBitmapBlockSize);
        break;
    }
    std::memcpy(block, words, kBitmapBlockSize);
    if (empty)
        ToUniform(ALL_CLEAR);
    return 0;
}

// Shared body of Set and Clear. It clips the range, deals with the cases that leave or make the
// segment uniform, and passes the rest to the run list editors or changes the bit field in place.
template <bool Setting>
std::uint32_t BitmapSegment::Change(std::uint16_t first, std::uint32_t count) {
    if (first >= bitCount_)
        return BM_OUT_OF_RANGE;
    // The subtraction cannot wrap because first < bitCount_ was checked above.
    if (count > bitCount_ - first) {
        if (Setting)
            DbgPrint("Set - Warning: usCount is out of range\n");
        count = bitCount_ - first;
    }
    // Must come before last is computed: first = 0 with count = 0 would wrap around.
    if (count == 0)
        return 0;
    const char* error = Setting ? "Bitmap Set - Error %d\n" : "Bitmap Clear - Error %d\n";
    if (BlockMissing(Setting ? "Set" : "Clear")) {
        DbgPrint(error, D(BM_NO_BLOCK));
        return BM_NO_BLOCK;
    }
    std::uint32_t last = first + count - 1;
    const Form same = Setting ? ALL_SET : ALL_CLEAR;
    // The boundaries of the bits that the change gives (set bits for a set) and takes away.
    std::uint16_t& firstSame = Setting ? firstSet_ : firstClear_;
    // The references let one piece of code maintain the bounds for both directions.
    std::uint16_t& lastSame = Setting ? lastSet_ : lastClear_;
    std::uint16_t& firstOther = Setting ? firstClear_ : firstSet_;
    std::uint16_t& lastOther = Setting ? lastClear_ : lastSet_;
    if (form_ == same)
        return 0;
    // The segment is uniform in the opposite value, so the result is either uniform again or at
    // most two runs.
    if (form_ == ALL_CLEAR || form_ == ALL_SET) {
        if (count == bitCount_) {
            ToUniform(same);
            return 0;
        }
        Run runs[2];
        std::uint32_t n = 0;
        if (Setting) {
            runs[n++] = {first, count};
        } else {
            // Clearing 10-19 in 100 set bits leaves the runs {0, 10} and {20, 80}. A range
            // touching either end leaves just one.
            if (first > 0)
                runs[n++] = {0, first};
            if (last + 1 < bitCount_)
                runs[n++] = {last + 1, bitCount_ - last - 1};
        }
        std::uint32_t r = MakeRunList(runs, n);
        if (r != 0)
            DbgPrint(error, D(r));
        return r;
    }
    // All bits of the other value lie inside the range, so the change leaves none of them. If only
    // bits 5-9 are clear, setting 4-11 fills the segment. This also avoids editing data that would
    // be dropped at once.
    if (firstOther >= first && lastOther <= last) {
        ToUniform(same);
        return 0;
    }
    if (form_ == SET_RUN_LIST)
        return Setting ? AddRange(first, count) : DeleteRange(first, count);
    bool changed = Setting ? bitscan::SetRange(bits_.get(), first, count)
                           : bitscan::ClearRange(bits_.get(), first, count);
    // When no word changed, the bounds and the cached count still hold.
    if (changed) {
        stale_ = true;
        // Bits of the given value were only added, so these bounds can only move outwards to
        // include the range.
        firstSame = static_cast<std::uint16_t>(
            firstSame == kSegmentNone ? first : std::min<std::uint32_t>(firstSame, first));
        lastSame = static_cast<std::uint16_t>(
            lastSame == kSegmentNone ? last : std::max<std::uint32_t>(lastSame, last));
        // The first opposite bit was overwritten. None existed below it, so the next one can only
        // be after the range.
        if (firstOther >= first && firstOther <= last)
            firstOther = Seg(Setting ? bitscan::NextClear(bits_.get(), last + 1, bitCount_)
                                     : bitscan::NextSet(bits_.get(), last + 1, bitCount_));
        // Likewise the last opposite bit can now only be before the range.
        if (lastOther >= first && lastOther <= last)
            lastOther = Seg(Setting ? bitscan::PrevClear(bits_.get(), first)
                                    : bitscan::PrevSet(bits_.get(), first));
        Settle();
    }
    return 0;
}

std::uint32_t BitmapSegment::Set(std::uint16_t first, std::uint32_t count) {
    return Change<true>(first, count);
}

std::uint32_t BitmapSegment::Clear(std::uint16_t first, std::uint32_t count) {
    return Change<false>(first, count);
}

// Adds [first, first + count) to the run list in one pass over the sorted runs. Runs wholly before
// or after are copied; the others are absorbed into [a, b), which is written once its final extent
// is known.
std::uint32_t BitmapSegment::AddRange(std::uint16_t first, std::uint32_t count) {
    if (form_ != SET_RUN_LIST || !runs_) {
        DbgPrint("AddRange - Error %d\n", D(BM_NO_BLOCK));
        return BM_NO_BLOCK;
    }
    std::uint32_t a = first;
    std::uint32_t b = std::min<std::uint32_t>(first + count, bitCount_);
    if (a >= b)
        return 0;
    // Runs that touch or overlap the range merge with it, so no two runs are ever adjacent
    // and a clear-bit search can take a run's end as clear.
    Run out[kMaxRuns + 1];
    std::uint32_t n = 0;
    bool placed = false;
    for (std::uint32_t i = 0; i < RunCount(); ++i) {
        std::uint32_t s = RunFirst(i), e = RunEnd(i);
        // Strict comparison, so a run ending exactly at a is merged too. With runs [2, 5) and [8,
        // 10), adding [5, 8) widens a to 2 and b to 10, leaving the single run [2, 10).
        if (e < a) {
            out[n++] = {s, e - s};
        } else if (s > b) {
            // The first run beyond b shows that the merged range is complete; writing it now keeps
            // the list sorted.
            if (!placed) {
                out[n++] = {a, b - a};
                placed = true;
            }
            out[n++] = {s, e - s};
        } else {
            a = std::min(a, s);
            b = std::max(b, e);
        }
    }
    // No run lay beyond the range, so it goes last.
    if (!placed)
        out[n++] = {a, b - a};
    std::uint32_t r = ReplaceRuns(out, n);
    if (r != 0)
        DbgPrint("AddRange - Error %d\n", D(r));
    return r;
}

// Removes [first, first + count) from the run list by trimming, splitting or dropping the runs it
// meets.
std::uint32_t BitmapSegment::DeleteRange(std::uint16_t first, std::uint32_t count) {
    if (form_ != SET_RUN_LIST || !runs_) {
        DbgPrint("Bitmap DeleteRange - Error %d\n", D(BM_NO_BLOCK));
        return BM_NO_BLOCK;
    }
    std::uint32_t a = first;
    std::uint32_t b = std::min<std::uint32_t>(first + count, bitCount_);
    if (a >= b)
        return 0;
    // Only a run that encloses the range splits in two, so the list grows by at most one entry.
    Run out[kMaxRuns + 1];
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < RunCount(); ++i) {
        std::uint32_t s = RunFirst(i), e = RunEnd(i);
        if (e <= a || s >= b) {
            out[n++] = {s, e - s};
            continue;
        }
        // Both parts may survive: deleting [6, 8) from the run [4, 12) leaves {4, 2} and {8, 4}.
        if (s < a)
            out[n++] = {s, a - s};
        if (e > b)
            out[n++] = {b, e - b};
    }
    std::uint32_t r = ReplaceRuns(out, n);
    if (r != 0)
        DbgPrint("Bitmap DeleteRange - Error %d\n", D(r));
    return r;
}

// Returns 1 for set, 0 for clear and -1 when the block is missing. The caller must have checked
// that bit < bitCount_.
int BitmapSegment::TestBit(std::uint32_t bit, const char* operation) {
    switch (form_) {
    case ALL_CLEAR:
        return 0;
    case ALL_SET:
        return 1;
    case SET_RUN_LIST: {
        if (BlockMissing(operation))
            return -1;
        if (bit < firstSet_ || bit > lastSet_)
            return 0;
        // Before the first and after the last clear bit everything is set, so no run has to be
        // looked up.
        if (bit < firstClear_ || bit > lastClear_)
            return 1;
        int i = FindRun(bit);
        if (i >= 0 && bit < RunEnd(static_cast<std::uint32_t>(i))) {
            // Remembered for FindRun, where the next test is likely to fall in the same run.
            lastHit_ = i;
            return 1;
        }
        return 0;
    }
    case BIT_FIELDS:
        if (BlockMissing(operation))
            return -1;
        return bitscan::Test(bits_.get(), bit) ? 1 : 0;
    }
    return -1;
}

bool BitmapSegment::IsSet(std::uint16_t bit) {
    if (bit >= bitCount_) {
        DbgPrint("IsSet - Warning: Bit out of range (Bit %d)\n", D(bit));
        return false;
    }
    // Comparing with 1, and with 0 in IsClear, makes both answer false when the block is missing,
    // so IsClear is not simply the negation of IsSet.
    return TestBit(bit, "IsSet") == 1;
}

bool BitmapSegment::IsClear(std::uint16_t bit) {
    if (bit >= bitCount_) {
        DbgPrint("IsClear - Warning: Bit out of range (Bit %d)\n", D(bit));
        return false;
    }
    return TestBit(bit, "IsClear") == 0;
}

// Returns the first set bit at or after bit, or kSegmentNone. The bounds settle the outer cases,
// and only positions strictly between them reach the data.
std::uint16_t BitmapSegment::GetNextSet(std::uint16_t bit) {
    if (bit >= bitCount_) {
        DbgPrint("GetNextSet - Warning: Bit out of range\n");
        return kSegmentNone;
    }
    switch (form_) {
    case ALL_CLEAR:
        return kSegmentNone;
    case ALL_SET:
        return bit;
    case SET_RUN_LIST: {
        if (BlockMissing("GetNextSet"))
            return kSegmentNone;
        if (bit > lastSet_)
            return kSegmentNone;
        if (bit <= firstSet_)
            return firstSet_;
        int i = FindRun(bit);
        if (i >= 0 && bit < RunEnd(static_cast<std::uint32_t>(i)))
            return bit;
        // The bit lies in a gap. As it is not past lastSet_, a further run must exist: with runs
        // [4, 8) and [20, 25), bit 10 finds run 0 and returns 20.
        return static_cast<std::uint16_t>(RunFirst(static_cast<std::uint32_t>(i + 1)));
    }
    case BIT_FIELDS:
        if (BlockMissing("GetNextSet") || bit > lastSet_)
            return kSegmentNone;
        if (bit <= firstSet_)
            return firstSet_;
        return Seg(bitscan::NextSet(bits_.get(), bit, bitCount_));
    }
    return kSegmentNone;
}

// Returns the first clear bit at or after bit, or kSegmentNone. Inside a run the answer is that
// run's end.
std::uint16_t BitmapSegment::GetNextClear(std::uint16_t bit) {
    if (bit >= bitCount_) {
        DbgPrint("GetNextClear - Warning: Bit out of range\n");
        return kSegmentNone;
    }
    switch (form_) {
    case ALL_CLEAR:
        return bit;
    case ALL_SET:
        return kSegmentNone;
    case SET_RUN_LIST: {
        if (BlockMissing("GetNextClear"))
            return kSegmentNone;
        if (bit > lastClear_)
            return kSegmentNone;
        if (bit <= firstClear_)
            return firstClear_;
        if (bit > lastSet_)
            return bit;
        int i = FindRun(bit);
        // No run covers the bit, so it is clear itself.
        if (i < 0 || bit >= RunEnd(static_cast<std::uint32_t>(i)))
            return bit;
        std::uint32_t e = RunEnd(static_cast<std::uint32_t>(i));
        for (std::uint32_t j = static_cast<std::uint32_t>(i) + 1;
             j < RunCount() && RunFirst(j) == e; ++j)
            e = RunEnd(j);
        return e < bitCount_ ? static_cast<std::uint16_t>(e) : kSegmentNone;
    }
    case BIT_FIELDS:
        if (BlockMissing("GetNextClear") || bit > lastClear_)
            return kSegmentNone;
        if (bit <= firstClear_)
            return firstClear_;
        return Seg(bitscan::NextClear(bits_.get(), bit, bitCount_));
    }
    return kSegmentNone;
}

// Returns the last set bit below n. n is exclusive and may equal bitCount_ to search the whole
// segment; larger values are clipped and 0 finds nothing.
std::uint16_t BitmapSegment::GetPrevSet(std::uint32_t n) {
    n = std::min(n, bitCount_);
    if (n == 0)
        return kSegmentNone;
    std::uint32_t m = n - 1;
    switch (form_) {
    case ALL_CLEAR:
        return kSegmentNone;
    case ALL_SET:
        return static_cast<std::uint16_t>(m);
    case SET_RUN_LIST: {
        if (BlockMissing("GetPrevSet") || m < firstSet_)
            return kSegmentNone;
        if (m >= lastSet_)
            return lastSet_;
        int i = FindRun(m);
        // m is not below firstSet_ here, so FindRun cannot return -1 and the index needs no check.
        if (m < RunEnd(static_cast<std::uint32_t>(i)))
            return static_cast<std::uint16_t>(m);
        // m is in a gap, so the answer is the end of the run before it: for runs [4, 8) and [20,
        // 25) and n = 15, m = 14 gives 7.
        return static_cast<std::uint16_t>(RunEnd(static_cast<std::uint32_t>(i)) - 1);
    }
    case BIT_FIELDS:
        if (BlockMissing("GetPrevSet") || m < firstSet_)
            return kSegmentNone;
        if (m >= lastSet_)
            return lastSet_;
        return Seg(bitscan::PrevSet(bits_.get(), n));
    }
    return kSegmentNone;
}

// Returns the last clear bit below n, with n exclusive as in GetPrevSet.
std::uint16_t BitmapSegment::GetPrevClear(std::uint32_t n) {
    n = std::min(n, bitCount_);
    if (n == 0)
        return kSegmentNone;
    std::uint32_t m = n - 1;
    switch (form_) {
    case ALL_CLEAR:
        return static_cast<std::uint16_t>(m);
    case ALL_SET:
        return kSegmentNone;
    case SET_RUN_LIST: {
        if (BlockMissing("GetPrevClear") || m < firstClear_)
            return kSegmentNone;
        if (m >= lastClear_)
            return lastClear_;
        int i = FindRun(m);
        if (i < 0 || m >= RunEnd(static_cast<std::uint32_t>(i)))
            return static_cast<std::uint16_t>(m);
        // m is inside a run, so the answer is the bit before its start: for a run [4, 8) and n =
        // 7, m = 6 gives 3.
        std::uint32_t s = RunFirst(static_cast<std::uint32_t>(i));
        for (std::uint32_t j = static_cast<std::uint32_t>(i); j > 0 && RunEnd(j - 1) == s; --j)
            s = RunFirst(j - 1);
        return s > 0 ? static_cast<std::uint16_t>(s - 1) : kSegmentNone;
    }
    case BIT_FIELDS:
        if (BlockMissing("GetPrevClear") || m < firstClear_)
            return kSegmentNone;
        if (m >= lastClear_)
            return lastClear_;
        return Seg(bitscan::PrevClear(bits_.get(), n));
    }
    return kSegmentNone;
}

// Counts again only after a change and keeps the result until the next one.
std::uint32_t BitmapSegment::GetSetCount() {
    if (!stale_)
        return setCount_;
    std::uint32_t count = 0;
    switch (form_) {
    case ALL_CLEAR:
        break;
    case ALL_SET:
        count = bitCount_;
        break;
    case SET_RUN_LIST:
        for (std::uint32_t i = 0; i < RunCount(); ++i)
            count += RunLength(i);
        break;
    case BIT_FIELDS:
        // No set bit lies outside these bounds, so the scan can be limited to them.
        if (bits_ && firstSet_ != kSegmentNone)
            count = bitscan::CountSet(bits_.get(), firstSet_, lastSet_, kBitmapSegmentBits);
        break;
    }
    setCount_ = static_cast<std::uint16_t>(count);
    stale_ = false;
    return count;
}

// Counts the set bits in [first, last], both included, and never returns more than maximum.
std::uint32_t BitmapSegment::GetSetCount(std::uint16_t first, std::uint16_t last,
                                         std::uint32_t maximum) {
    // Clipping lets a caller pass kSegmentNone for "up to the end", as Bitmap::GetSetCount does.
    if (last >= bitCount_)
        last = static_cast<std::uint16_t>(bitCount_ - 1);
    if (first > last || maximum == 0)
        return 0;
    // The whole segment is asked for, so the cached count can serve.
    if (first == 0 && last == bitCount_ - 1)
        return std::min(GetSetCount(), maximum);
    std::uint32_t count = 0;
    switch (form_) {
    case ALL_CLEAR:
        break;
    case ALL_SET:
        count = last - first + 1u;
        break;
    case SET_RUN_LIST:
        for (std::uint32_t i = 0; i < RunCount() && count < maximum; ++i) {
            // Counts the overlap of the run and the range; s >= e means they do not meet.
            std::uint32_t s = std::max<std::uint32_t>(RunFirst(i), first);
            std::uint32_t e = std::min<std::uint32_t>(RunEnd(i), last + 1u);
            if (s < e)
                count += e - s;
        }
        break;
    case BIT_FIELDS:
        if (bits_ && firstSet_ != kSegmentNone) {
            // Narrows the range to where set bits can be, which may leave it empty.
            std::uint32_t s = std::max(first, firstSet_);
            std::uint32_t e = std::min(last, lastSet_);
            if (s <= e)
                count = bitscan::CountSet(bits_.get(), s, e, maximum);
        }
        break;
    }
    return std::min(count, maximum);
}

// Grows or shrinks the segment; newSet gives the value of added bits and is ignored when
// shrinking. When growing fails for lack of memory, the old size is put back.
std::uint32_t BitmapSegment::SetBitCount(std::uint32_t bits, bool newSet) {
    if (bits == 0 || bits > kBitmapSegmentBits)
        return BM_BAD_BIT_COUNT;
    std::uint32_t old = bitCount_;
    if (bits == old)
        return 0;
    if (BlockMissing("SetBitCount"))
        return BM_NO_BLOCK;
    stale_ = true;
    if (bits > old) {
        switch (form_) {
        case ALL_CLEAR:
        case ALL_SET: {
            bool wasSet = form_ == ALL_SET;
            // Set before MakeRunList, which computes the bounds from it.
            bitCount_ = bits;
            if (wasSet == newSet)
                return 0;
            // Old and new bits differ, so one run describes the set part: growing 100 clear bits
            // to 150 with newSet gives {100, 50}.
            Run run = wasSet ? Run{0, old} : Run{old, bits - old};
            std::uint32_t r = MakeRunList(&run, 1);
            if (r != 0)
                bitCount_ = old;
            return r;
        }
        case SET_RUN_LIST: {
            bitCount_ = bits;
            // Added clear bits need no run; only the clear bounds move.
            if (!newSet) {
                BoundsFromRuns();
                return 0;
            }
            Run runs[kMaxRuns + 1];
            std::uint32_t n = CollectRuns(runs);
            // A run that reached the old end is extended instead of being followed by a touching
            // one.
            if (n > 0 && runs[n - 1].first + runs[n - 1].length == old)
                runs[n - 1].length += bits - old;
            else
                runs[n++] = {old, bits - old};
            std::uint32_t r = ReplaceRuns(runs, n);
            if (r != 0) {
                // ReplaceRuns leaves the stored runs alone when it fails, so restoring the size
                // and recomputing the bounds undoes the change.
                bitCount_ = old;
                BoundsFromRuns();
            }
            return r;
        }
        case BIT_FIELDS:
            bitCount_ = bits;
            // The field has full segment size from the start, so growing only writes the added
            // bits and needs no memory.
            if (newSet)
                bitscan::SetRange(bits_.get(), old, bits - old);
            else
                bitscan::ClearRange(bits_.get(), old, bits - old);
            BoundsFromBits();
            Settle();
            return 0;
        }
        return 0;
    }
    // Shrinking.
    switch (form_) {
    case ALL_CLEAR:
    case ALL_SET:
        bitCount_ = bits;
        return 0;
    case SET_RUN_LIST: {
        Run runs[kMaxRuns];
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < RunCount(); ++i) {
            // Cuts each run at the new end; runs starting beyond it are dropped.
            std::uint32_t s = RunFirst(i), e = std::min(RunEnd(i), bits);
            if (s < e)
                runs[n++] = {s, e - s};
        }
        bitCount_ = bits;
        return ReplaceRuns(runs, n);
    }
    case BIT_FIELDS:
        // Done first, so the field holds no set bits past its end that GetBits would copy out.
        bitscan::ClearRange(bits_.get(), bits, old - bits);
        bitCount_ = bits;
        BoundsFromBits();
        Settle();
        return 0;
    }
    return 0;
}

// ---- Store.

Bitmap::Bitmap() = default;
Bitmap::~Bitmap() = default;

// Allocates the segments for a bitmap that has no bits yet. They are built in a local array and
// adopted at the end, so a failure frees them and leaves the bitmap empty.
std::uint32_t Bitmap::Create(std::uint32_t bits, bool allSet) {
    std::uint32_t r = 0;
    if (bitCount_ != 0)
        r = BM_ALREADY_CREATED;
    else if (bits == 0 || bits > kBitmapMaxBits)
        r = BM_BAD_BIT_COUNT;
    if (r != 0) {
        DbgPrint("Bitmap Create - Error %d\n", D(r));
        return r;
    }
    // Rounds up, so a remainder gets a segment of its own. Were kBitmapSegmentBits 100, then 250
    // bits would give three segments, the last with 50 bits.
    std::uint32_t count = (bits + kBitmapSegmentBits - 1) / kBitmapSegmentBits;
    std::unique_ptr<std::unique_ptr<BitmapSegment>[]> segments(
        new (std::nothrow) std::unique_ptr<BitmapSegment>[count]);
    if (!segments) {
        DbgPrint("Bitmap Create - Error %d\n", D(BM_NO_MEMORY));
        return BM_NO_MEMORY;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t segBits = i + 1 < count ? kBitmapSegmentBits : bits - i * kBitmapSegmentBits;
        segments[i].reset(new (std::nothrow) BitmapSegment(i, segBits, allSet));
        if (!segments[i]) {
            DbgPrint("Bitmap Create - Error %d\n", D(BM_NO_MEMORY));
            return BM_NO_MEMORY;
        }
    }
    segments_ = std::move(segments);
    segmentCount_ = count;
    bitCount_ = bits;
    return 0;
}

// Loads whole raw blocks, one per segment, starting at segment firstBlock. It stops at the first
// error, and blocks stored before that stay stored.
std::uint32_t Bitmap::StoreBits(std::uint32_t firstBlock, const std::uint8_t* bytes,
                                std::uint32_t length) {
    std::uint32_t r = 0;
    if (length % blockSize_ != 0 || (bytes == nullptr && length != 0))
        r = BM_BAD_LENGTH;
    else if (std::uint64_t{firstBlock} + length / blockSize_ > segmentCount_)
        r = BM_OUT_OF_RANGE;
    for (std::uint32_t i = 0; r == 0 && i < length / blockSize_; ++i)
        r = segments_[firstBlock + i]->StoreBits(bytes + std::size_t{i} * blockSize_, blockSize_);
    if (r != 0)
        DbgPrint("Bitmap StoreBits - Error %d\n", D(r));
    return r;
}

// Copies out whole raw blocks with the same checks as StoreBits. Nothing is written to bytes when
// the arguments are refused.
std::uint32_t Bitmap::GetBits(std::uint32_t firstBlock, std::uint8_t* bytes, std::uint32_t length) {
    std::uint32_t r = 0;
    if (length % blockSize_ != 0 || (bytes == nullptr && length != 0))
        r = BM_BAD_LENGTH;
    else if (std::uint64_t{firstBlock} + length / blockSize_ > segmentCount_)
        r = BM_OUT_OF_RANGE;
    for (std::uint32_t i = 0; r == 0 && i < length / blockSize_; ++i)
        r = segments_[firstBlock + i]->GetBits(bytes + std::size_t{i} * blockSize_, blockSize_);
    if (r != 0)
        DbgPrint("Bitmap GetBits - Error %d\n", D(r));
    return r;
}

// Resizes the bitmap; newSet gives the value of added bits. Sizes and the segment array are
// updated only after every step that can fail has succeeded.
std::uint32_t Bitmap::SetBitCount(std::uint32_t bits, bool newSet) {
    if (bits == bitCount_)
        return 0;
    if (bits == 0 || bits > kBitmapMaxBits) {
        DbgPrint("Bitmap SetBitCount - Error %d\n", D(BM_BAD_BIT_COUNT));
        return BM_BAD_BIT_COUNT;
    }
    if (bitCount_ == 0) {
        DbgPrint("Bitmap SetBitCount - Expanding bitmap by %d bits\n", D(bits));
        return Create(bits, newSet);
    }
    std::uint32_t newCount = (bits + kBitmapSegmentBits - 1) / kBitmapSegmentBits;
    // Between 1 and kBitmapSegmentBits: an exact multiple gives a full last segment, not an empty
    // one.
    std::uint32_t lastBits = bits - (newCount - 1) * kBitmapSegmentBits;
    std::uint32_t r = 0;
    if (bits < bitCount_) {
        DbgPrint("Bitmap SetBitCount - Shrinking bitmap by %d bits\n", D(bitCount_ - bits));
        // The new last segment is trimmed before the ones behind it are released, so an error here
        // loses nothing.
        r = segments_[newCount - 1]->SetBitCount(lastBits, newSet);
        if (r == 0) {
            for (std::uint32_t i = newCount; i < segmentCount_; ++i)
                segments_[i].reset();
            segmentCount_ = newCount;
            bitCount_ = bits;
        }
    } else {
        DbgPrint("Bitmap SetBitCount - Expanding bitmap by %d bits\n", D(bits - bitCount_));
        // Everything that can fail is prepared before the current last segment changes.
        std::unique_ptr<std::unique_ptr<BitmapSegment>[]> segments;
        if (newCount > segmentCount_) {
            segments.reset(new (std::nothrow) std::unique_ptr<BitmapSegment>[newCount]);
            if (!segments)
                r = BM_NO_MEMORY;
            for (std::uint32_t i = segmentCount_; r == 0 && i < newCount; ++i) {
                std::uint32_t segBits = i + 1 < newCount ? kBitmapSegmentBits : lastBits;
                segments[i].reset(new (std::nothrow) BitmapSegment(i, segBits, newSet));
                if (!segments[i])
                    r = BM_NO_MEMORY;
            }
        }
        if (r == 0) {
            BitmapSegment* last = segments_[segmentCount_ - 1].get();
            // When segments are added, the current last one must first be filled up to full size,
            // because positions are found by dividing by kBitmapSegmentBits.
            r = last->SetBitCount(newCount > segmentCount_ ? kBitmapSegmentBits : lastBits, newSet);
        }
        if (r == 0) {
            if (segments) {
                // Moving the pointers cannot fail, so from here on the resize completes.
                for (std::uint32_t i = 0; i < segmentCount_; ++i)
                    segments[i] = std::move(segments_[i]);
                segments_ = std::move(segments);
            }
            segmentCount_ = newCount;
            bitCount_ = bits;
        }
    }
    if (r != 0)
        DbgPrint("Bitmap SetBitCount - Error %d\n", D(r));
    return r;
}

// Splits the range at segment boundaries and applies each piece. A range running past the end is
// clipped, while a start past the end is an error. If a segment fails, those before it keep their
// change.
template <bool Setting> std::uint32_t Bitmap::Apply(std::uint32_t first, std::uint32_t count) {
    if (first >= bitCount_) {
        DbgPrint(Setting ? "Bitmap Set - Error %d (StartBit = %d, Count = %d)\n"
                         : "Bitmap Clear - Error %d (StartBit = %d, Count = %d)\n",
                 D(BM_OUT_OF_RANGE), D(first), D(count));
        return BM_OUT_OF_RANGE;
    }
    // Summed in 64 bits so that a large count is clipped instead of wrapping round.
    std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{first} + count, bitCount_);
    std::uint64_t bit = first;
    while (bit < end) {
        std::uint32_t s = static_cast<std::uint32_t>(bit / kBitmapSegmentBits);
        std::uint64_t segStart = std::uint64_t{s} * kBitmapSegmentBits;
        std::uint64_t segEnd = std::min<std::uint64_t>(segStart + kBitmapSegmentBits, end);
        auto pos = static_cast<std::uint16_t>(bit - segStart);
        auto n = static_cast<std::uint32_t>(segEnd - bit);
        std::uint32_t r = Setting ? segments_[s]->Set(pos, n) : segments_[s]->Clear(pos, n);
        if (r != 0) {
            DbgPrint(Setting ? "Bitmap Set - Error %d (StartBit = %d, Count = %d)\n"
                             : "Bitmap Clear - Error %d (StartBit = %d, Count = %d)\n",
                     D(r), D(first), D(count));
            return r;
        }
        bit = segEnd;
    }
    return 0;
}

std::uint32_t Bitmap::Set(std::uint32_t first, std::uint32_t count) {
    return Apply<true>(first, count);
}

std::uint32_t Bitmap::Clear(std::uint32_t first, std::uint32_t count) {
    return Apply<false>(first, count);
}

bool Bitmap::IsSet(std::uint32_t bit) {
    if (bit >= bitCount_)
        return false;
    return segments_[bit / kBitmapSegmentBits]->IsSet(
        static_cast<std::uint16_t>(bit % kBitmapSegmentBits));
}

bool Bitmap::IsClear(std::uint32_t bit) {
    if (bit >= bitCount_)
        return false;
    return segments_[bit / kBitmapSegmentBits]->IsClear(
        static_cast<std::uint16_t>(bit % kBitmapSegmentBits));
}

// Finds the first matching bit at or after bit, going from segment to segment.
template <bool WantSet> std::uint32_t Bitmap::Next(std::uint32_t bit) {
    if (bit >= bitCount_)
        return kBitmapNone;
    std::uint32_t s = bit / kBitmapSegmentBits;
    auto pos = static_cast<std::uint16_t>(bit % kBitmapSegmentBits);
    // Only the first segment is searched from the middle; later ones start at 0.
    for (; s < segmentCount_; ++s, pos = 0) {
        BitmapSegment* seg = segments_[s].get();
        BitmapSegment::Form form = seg->GetForm();
        // A segment uniform in the other value cannot match and is skipped without a search.
        if (form == (WantSet ? BitmapSegment::ALL_CLEAR : BitmapSegment::ALL_SET))
            continue;
        std::uint16_t r = WantSet ? seg->GetNextSet(pos) : seg->GetNextClear(pos);
        if (r != kSegmentNone)
            return s * kBitmapSegmentBits + r;
    }
    return kBitmapNone;
}

// Finds the last matching bit below n, walking the segments backwards.
template <bool WantSet> std::uint32_t Bitmap::Prev(std::uint32_t n) {
    n = std::min(n, bitCount_);
    if (n == 0)
        return kBitmapNone;
    // Uses n - 1, so an n on a segment boundary starts in the segment before it, with pos equal to
    // the full segment size.
    std::uint32_t s = (n - 1) / kBitmapSegmentBits;
    std::uint32_t pos = n - s * kBitmapSegmentBits;
    for (;;) {
        BitmapSegment* seg = segments_[s].get();
        if (seg->GetForm() != (WantSet ? BitmapSegment::ALL_CLEAR : BitmapSegment::ALL_SET)) {
            std::uint16_t r = WantSet ? seg->GetPrevSet(pos) : seg->GetPrevClear(pos);
            if (r != kSegmentNone)
                return s * kBitmapSegmentBits + r;
        }
        if (s == 0)
            return kBitmapNone;
        // The check above comes first because s is unsigned and would wrap below 0.
        --s;
        // Segments before the last are always full, so each is searched from its very end.
        pos = kBitmapSegmentBits;
    }
}

std::uint32_t Bitmap::GetNextSet(std::uint32_t bit) {
    return Next<true>(bit);
}
std::uint32_t Bitmap::GetNextClear(std::uint32_t bit) {
    return Next<false>(bit);
}
std::uint32_t Bitmap::GetPrevSet(std::uint32_t n) {
    return Prev<true>(n);
}
std::uint32_t Bitmap::GetPrevClear(std::uint32_t n) {
    return Prev<false>(n);
}

// Counts set bits in [first, last], both included, capped at maximum. A start past the end gives
// 0; an end past it is clipped.
std::uint32_t Bitmap::GetSetCount(std::uint32_t first, std::uint32_t last, std::uint32_t maximum) {
    if (first >= bitCount_) {
        DbgPrint("GetSetCount 2 - Warning: Bit out of range (Bit %d)\n", D(first));
        return 0;
    }
    if (last >= bitCount_) {
        DbgPrint("GetSetCount - Warning: Bit out of range (Bit %d)\n", D(last));
        last = bitCount_ - 1;
    }
    if (maximum == 0 || last < first)
        return 0;
    if (first == last)
        return IsSet(first) ? 1 : 0;
    std::uint32_t s = first / kBitmapSegmentBits;
    std::uint32_t e = last / kBitmapSegmentBits;
    auto from = static_cast<std::uint16_t>(first % kBitmapSegmentBits);
    auto to = static_cast<std::uint16_t>(last % kBitmapSegmentBits);
    if (s == e)
        return segments_[s]->GetSetCount(from, to, maximum);
    std::uint64_t count = segments_[s]->GetSetCount(from, kSegmentNone, maximum);
    // Segments in between are counted whole, which lets them use their cached counts. The loop
    // stops as soon as maximum is reached.
    for (std::uint32_t i = s + 1; i < e && count < maximum; ++i)
        count += segments_[i]->GetSetCount();
    // Only the rest of the allowance is passed on; the check keeps that subtraction from wrapping.
    if (count < maximum)
        count += segments_[e]->GetSetCount(0, to, maximum - static_cast<std::uint32_t>(count));
    // A whole segment may have carried the sum past maximum, so it is cut back here.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, maximum));
}
