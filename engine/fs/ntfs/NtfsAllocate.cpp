// NtfsAllocate.cpp --- the cluster allocator: free runs from the volume bitmap, growing,
// appending and truncating run lists, and copying runs to new clusters. Units: LCNs and cluster
// counts; nothing here writes a record (SaveRuns does that later).
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/services/EngineMemory.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

// One collected free range, marked in the bitmap while the search goes on.
struct Taken {
    std::uint32_t lcn;
    std::uint32_t length;
};

// Marks each range it collects in the volume bitmap, so later search steps see those clusters as
// used and cannot pick them twice. The marks are temporary: Release, which the destructor also
// runs, clears them again, so an early return from AllocateClusters leaves the bitmap as it was.
// Take must be given clear clusters only, because Release would otherwise free clusters in use.
class Collector {
public:
    Collector(STATE_MAP* map) : map_(map) {}
    ~Collector() { Release(); }
    // With beforeTail the run goes in front of the c-run. That one touches the hint's next run and
    // has to stay last, so the list still ends beside that neighbour.
    void Take(std::uint32_t lcn, std::uint32_t length, bool beforeTail) {
        map_->SetRange(lcn, length);
        const Taken t{lcn, length};
        if (beforeTail && tail_)
            runs_.insert(runs_.end() - 1, t);
        else
            runs_.push_back(t);
        total_ += length;
    }
    // Gives back all but the first `keep` clusters of run i.
    void Cut(std::size_t i, std::uint32_t keep) {
        // A cut to 0 keeps an empty entry, so indexes into runs_ that were saved earlier stay
        // valid. AllocateClusters sweeps these entries out afterwards.
        Taken& t = runs_[i];
        map_->ClearRange(t.lcn + keep, t.length - keep);
        total_ -= t.length - keep;
        t.length = keep;
    }
    void Release() {
        for (const Taken& t : runs_)
            map_->ClearRange(t.lcn, t.length);
        runs_.clear();
        total_ = 0;
        tail_ = false;
    }
    std::vector<Taken> runs_;
    std::uint64_t total_ = 0;
    bool tail_ = false; // the last collected run is the hint's c-run

private:
    STATE_MAP* map_;
};

} // namespace

// Guard shared by the methods that change runs or the bitmap. The owner is tested first because
// the bitmap is reached through it.
std::uint32_t NTFS_ATTR::CheckAllocator() const {
    if (!(flags_ & kOpen) || owner_ == nullptr)
        return NTFS_NOT_OPEN;
    if (!(flags_ & kNonResident))
        return NTFS_MUST_BE_NONRESIDENT;
    if (owner_->GetVolume()->GetVolumeBitmap() == nullptr)
        return NTFS_NO_BITMAP;
    return 0;
}

// Finds `count` free clusters, first around the hint and then by a general search, and returns
// them in `out`. The bitmap is back in its old state on return, so the caller must mark the
// clusters it keeps: AddClusters does so itself, RelocateRun through MoveClusters. On failure
// `out` is empty; a count of 0 succeeds with an empty list.
std::uint32_t NTFS_ATTR::AllocateClusters(std::uint32_t count, NTFS_RUN* hint, std::uint32_t mode,
                                          NtfsRunList* out) {
    if (out == nullptr)
        return NTFS_BAD_ARGUMENT;
    out->Clear();
    if (std::uint32_t r = CheckAllocator())
        return r;
    if (count == 0)
        return 0;
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    STATE_MAP* map = volume->GetVolumeBitmap();
    // The bitmap and the allocation area may differ in size; the smaller one bounds the hint and
    // cursor searches.
    const std::uint32_t limit = std::min(volume->GetAllocationClusterCount(), map->ValidBits());
    Collector got(map);

    // The free range from `first` up to the next used cluster; empty when not allowed.
    auto freeFrom = [&](std::uint64_t first) -> std::uint32_t {
        if (first >= limit || !map->IsClear(static_cast<std::uint32_t>(first)))
            return 0;
        std::uint32_t end = map->GetNextSet(static_cast<std::uint32_t>(first));
        end = std::min(end, limit);
        // A hint range that meets an excluded range is refused whole, while the general search
        // below clips it and uses what remains.
        if (volume->FindExcludedRange(static_cast<std::uint32_t>(first), end) != nullptr)
            return 0;
        return end - static_cast<std::uint32_t>(first);
    };

    // Hint steps: beside the hint run, after the previous run, before the next run.
    std::uint64_t a = 0, b = 0, c = 0;
    std::size_t aAt = SIZE_MAX, bAt = SIZE_MAX;
    bool done = false;
    if (hint != nullptr) {
        if (hint->HasClusters()) {
            const std::uint32_t room = freeFrom(hint->End());
            if (room != 0) {
                // Clusters right behind the hint run extend it without a new fragment. If they
                // cover the count, the other hint steps are skipped.
                a = std::min(room, count);
                aAt = got.runs_.size();
                got.Take(hint->lcn + hint->length, static_cast<std::uint32_t>(a), false);
                done = a == count;
            }
        }
        NTFS_RUN* previous = hint->previous;
        if (!done && previous != nullptr && previous->HasClusters()) {
            const std::uint32_t room = freeFrom(previous->End());
            // One range that holds the whole count beats a partial piece from the step before, so
            // that piece is given back first. With count 10 and a = 4, room for 10 after the
            // previous run replaces the 4.
            if (room >= count) {
                got.Release();
                a = 0;
                got.Take(previous->lcn + previous->length, count, false);
                done = true;
            } else if (room != 0) {
                b = room;
                bAt = got.runs_.size();
                got.Take(previous->lcn + previous->length, room, false);
            }
        }
        NTFS_RUN* next = hint->next;
        if (!done && next != nullptr && next->HasClusters() && next->lcn != 0 &&
            next->lcn <= limit && map->IsClear(next->lcn - 1)) {
            // Walks down from the cluster just below the next run to find where the free gap
            // starts. With a used cluster at 79 and the next run at 90, the gap is 80 to 89 and
            // room is 10.
            const std::uint32_t before = map->GetPrevSet(next->lcn - 1);
            const std::uint32_t first = before == kStateMapNone ? 0 : before + 1;
            const std::uint32_t room = next->lcn - first;
            if (volume->FindExcludedRange(first, next->lcn) == nullptr && room != 0) {
                if (room >= count) {
                    got.Release();
                    a = b = 0;
                    got.Take(first, count, false);
                    done = true;
                } else {
                    c = room;
                    got.Take(first, room, false);
                    got.tail_ = true;
                }
            }
        }
        // None of the hint steps found one range of full length, and pieces are of no use in this
        // mode, so the general search starts with nothing collected.
        if (!done && mode == kAllocOneRun) {
            got.Release();
            a = b = c = 0;
        } else if (!done) {
            const std::size_t cAt = got.tail_ ? got.runs_.size() - 1 : SIZE_MAX;
            auto drop = [&](std::size_t at) {
                if (at != SIZE_MAX)
                    got.Cut(at, 0);
            };
            // Prefers two pieces to three and trims the last one to the exact count. With count
            // 10, a = 4, b = 7 and c = 8, a + b is enough: c is dropped and b is cut to 6. If even
            // all three fall short, they are kept whole and the general search supplies the rest.
            if (a + b >= count && b != 0) {
                drop(cAt);
                got.Cut(bAt, static_cast<std::uint32_t>(count - a));
                done = true;
            } else if (a + c >= count && c != 0) {
                drop(bAt);
                got.Cut(cAt, static_cast<std::uint32_t>(count - a));
                done = true;
            } else if (b + c >= count && b != 0 && c != 0) {
                drop(aAt);
                got.Cut(cAt, static_cast<std::uint32_t>(count - b));
                done = true;
            } else if (a + b + c >= count && c != 0) {
                got.Cut(cAt, static_cast<std::uint32_t>(count - a - b));
                done = true;
            }
            // Emptied runs leave the list.
            std::vector<Taken> kept;
            for (const Taken& t : got.runs_) {
                if (t.length != 0)
                    kept.push_back(t);
            }
            // Has to look at the old list, before the swap, because the emptied c-run is already
            // absent from `kept`.
            if (got.tail_ && (got.runs_.back().length == 0))
                got.tail_ = false;
            got.runs_.swap(kept);
        }
    }

    // The general search: forward from the cursor, then backward below it.
    std::uint64_t wanted = count - std::min<std::uint64_t>(got.total_, count);
    // Modes other than kAllocOneRun accept pieces, but only kAllocAnyRuns moves the shared cursor
    // or sets allocWrapped.
    const std::uint32_t allocMode = mode == kAllocOneRun ? kAllocOneRun : kAllocAnyRuns;
    if (wanted != 0 && !volume->allocWrapped) {
        std::uint32_t at = volume->allocCursor;
        std::uint32_t lastEnd = 0;
        while (wanted != 0 && at < limit) {
            const std::uint32_t first = map->GetNextClear(at);
            if (first == kStateMapNone || first >= limit)
                break;
            std::uint32_t end = std::min(map->GetNextSet(first), limit);
            std::uint32_t from = first, to = end;
            volume->ClipToExcludedRanges(&from, &to, 0);
            const std::uint32_t room = to > from ? to - from : 0;
            // In one-run mode nothing has been collected at this point, so `wanted` is still the
            // full count and a shorter range is passed over.
            if (room != 0 && (allocMode != kAllocOneRun || room >= wanted)) {
                const std::uint32_t take =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(room, wanted));
                got.Take(from, take, true);
                wanted -= take;
                lastEnd = from + take;
            }
            // Always move on: past the clipped range, or at least one cluster.
            at = std::max({to, from + (room != 0 ? room : 0), first + 1});
        }
        // The next search goes on behind the last cluster taken here. The cursor stays put if the
        // forward search fell short, since the downward search then sets it.
        if (wanted == 0 && mode == kAllocAnyRuns)
            volume->allocCursor = lastEnd;
    }
    if (wanted != 0) {
        // Once a forward search has fallen short, later calls skip it while this flag is set and
        // go straight to the downward search.
        if (mode == kAllocAnyRuns)
            volume->allocWrapped = 1;
        // The downward search starts at the lower of the cursor and one eighth of the cluster
        // count. With 80000 clusters, a cursor of 3000 starts it at 3000 and a cursor of 50000 at
        // 10000.
        std::uint32_t start =
            std::min(volume->GetAllocationClusterCount() / 8, volume->allocCursor);
        start = std::min(start, limit);
        std::uint32_t lastFirst = 0;
        while (wanted != 0 && start != 0) {
            const std::uint32_t top = map->GetPrevClear(start);
            if (top == kStateMapNone)
                break;
            // `top` is the upper end of a free range and the cluster after the nearest used one
            // below is its lower end; with no used cluster below, the range begins at 0.
            const std::uint32_t used = top != 0 ? map->GetPrevSet(top) : kStateMapNone;
            const std::uint32_t first = used == kStateMapNone ? 0 : used + 1;
            std::uint32_t from = first, to = top + 1;
            volume->ClipToExcludedRanges(&from, &to, 1);
            const std::uint32_t room = to > from ? to - from : 0;
            if (room != 0 && (mode != kAllocOneRun || room >= wanted)) {
                const std::uint32_t take =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(room, wanted));
                // Takes the upper end of the range, so what is left lies below and the cursor can
                // keep moving down. From 40 to 59 with 5 wanted, it takes 55 to 59 and lastFirst
                // is 55.
                got.Take(to - take, take, true);
                wanted -= take;
                lastFirst = to - take;
            }
            std::uint32_t next = room != 0 ? from : std::min(from, first);
            if (next >= start)
                next = first;
            start = next;
        }
        // All or nothing: pieces already collected are released too, and `out` is still empty from
        // the start.
        if (wanted != 0) {
            got.Release();
            return NTFS_PARTITION_FULL;
        }
        if (mode == kAllocAnyRuns)
            volume->allocCursor = lastFirst;
    }

    for (const Taken& t : got.runs_) {
        if (std::uint32_t r = out->Append(t.lcn, t.length)) {
            out->Clear();
            return r;
        }
    }
    got.Release();
    return 0;
}

// Grows the attribute by `count` clusters at its end, with the last run as the hint so that the
// file stays in one piece where possible. An attribute without runs passes no hint.
std::uint32_t NTFS_ATTR::AddClusters(std::uint32_t count) {
    if (std::uint32_t r = CheckAllocator())
        return r;
    NtfsRunList added;
    if (std::uint32_t r = AllocateClusters(count, runs_.Last(), kAllocAnyRuns, &added))
        return r;
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    // Makes the allocation lasting, as AllocateClusters has cleared its own marks. This must come
    // before the merge below, which removes the first run from `added`; its clusters would then
    // never be marked.
    for (NTFS_RUN* run = added.First(); run != nullptr; run = run->next)
        volume->GetVolumeBitmap()->SetRange(run->lcn, run->length);
    volume->MarkVolumeBitmapChanged();
    NTFS_RUN* last = runs_.Last();
    NTFS_RUN* first = added.First();
    // A new run that starts where the old one ends is folded in: a last run of 5 clusters at 100
    // and a new one of 3 at 105 become 8 clusters at 100.
    if (last != nullptr && first != nullptr && last->HasClusters() && last->End() == first->lcn) {
        last->length += first->length;
        added.Remove(first);
    }
    runs_.Take(added);
    ResetLookup();
    flags_ |= kRunsChanged;
    return 0;
}

// Appends a run the caller has chosen. Values from kNtfsSparseLcn up stand for runs without
// clusters, so they skip both the range check and the bitmap. Real clusters are marked used
// whatever their state was, so choosing the right ones is up to the caller.
std::uint32_t NTFS_ATTR::AppendRun(std::uint32_t lcn, std::uint32_t count) {
    if (std::uint32_t r = CheckAllocator())
        return r;
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    if (lcn < kNtfsSparseLcn) {
        // Added in 64 bits, because a 32-bit sum could wrap and pass the test.
        if (std::uint64_t{lcn} + count > volume->GetVolumeBitmap()->ValidBits())
            return NTFS_RUN_PAST_VOLUME;
    }
    NTFS_RUN* last = runs_.Last();
    // Two neighbouring runs without clusters and with the same marker value can be one longer run;
    // there are no cluster numbers that would have to line up.
    const bool sameKind = last != nullptr && !last->HasClusters() && last->lcn == lcn;
    const bool touches =
        last != nullptr && last->HasClusters() && lcn < kNtfsSparseLcn && last->End() == lcn;
    if (sameKind || touches) {
        last->length += count;
    } else if (std::uint32_t r = runs_.Append(lcn, count)) {
        return r;
    }
    if (lcn < kNtfsSparseLcn) {
        volume->GetVolumeBitmap()->SetRange(lcn, count);
        volume->MarkVolumeBitmapChanged();
    }
    ResetLookup();
    flags_ |= kRunsChanged;
    return 0;
}

// Keeps the first `keep` clusters of the attribute, counted by VCN, and frees the rest. A failed
// lookup returns before anything is freed.
std::uint32_t NTFS_ATTR::Truncate(std::uint32_t keep) {
    if (std::uint32_t r = CheckAllocator())
        return r;
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    STATE_MAP* map = volume->GetVolumeBitmap();
    NTFS_RUN* run = nullptr;
    std::uint32_t lcn = 0, left = 0;
    ResetLookup();
    if (std::uint32_t r = LookupVcn(keep, &lcn, &left, nullptr, nullptr, &run))
        return r;
    // Clusters of this run that stay. If `keep` falls 4 clusters into a run of 10 at 200, left is
    // 6 and into is 4: clusters 204 to 209 are freed and the run shrinks to 4. With into at 0 the
    // run goes entirely, along with those after it.
    const std::uint32_t into = run->length - left;
    NTFS_RUN* next = run->next;
    if (into != 0) {
        if (run->HasClusters())
            map->ClearRange(run->lcn + into, left);
        run->length = into;
    } else {
        next = run;
    }
    while (next != nullptr) {
        // Read before Remove takes the node out of the list.
        NTFS_RUN* after = next->next;
        if (next->HasClusters())
            map->ClearRange(next->lcn, next->length);
        runs_.Remove(next);
        next = after;
    }
    volume->MarkVolumeBitmapChanged();
    // An attribute emptied completely also gets its header in the record buffer adjusted at once:
    // the highest VCN becomes -1, which means no clusters, and a zero byte at the start of the
    // mapping pairs ends the run list there.
    if (keep == 0 && record_ != nullptr) {
        ntfsPut64(record_ + 24, ~std::uint64_t{0});
        record_[ntfsGet16(record_ + 32)] = 0;
    }
    ResetLookup();
    flags_ |= kRunsChanged;
    return 0;
}

// Copies cluster contents and moves the bitmap marks, but leaves the run list alone: the caller
// must point its run at `to` after success. The target clusters are expected to be free or part of
// the source range.
std::uint32_t NTFS_ATTR::MoveClusters(std::uint32_t from, std::uint32_t to, std::uint32_t count) {
    if (std::uint32_t r = CheckAllocator())
        return r;
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    STATE_MAP* map = volume->GetVolumeBitmap();
    const std::uint32_t cluster = volume->GetClusterSize();
    if (count == 0 || from == to)
        return 0;
    if (std::uint64_t{from} + count > map->ValidBits() ||
        std::uint64_t{to} + count > map->ValidBits())
        return NTFS_RUN_PAST_VOLUME;
    std::uint64_t budget = 0;
    jtGetMemoryBudget(&budget);
    const std::uint64_t bytes = std::min<std::uint64_t>(budget, 16u << 20);
    // Clusters per transfer, bounded by the memory budget, 16 MiB and the count. With 4096-byte
    // clusters and enough memory that is at most 4096 clusters; a budget below one cluster gives 0
    // and the move is refused before any change.
    const std::uint32_t piece =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / cluster, count));
    if (piece == 0)
        return NTFS_NO_MEMORY;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                               std::uint8_t[std::size_t{piece} * cluster]);
    if (!buffer)
        return NTFS_NO_MEMORY;
    const std::uint32_t spc = cluster / 512;
    if ((std::uint64_t{std::max(from, to)} + count) * spc > 0xFFFFFFFFull)
        return NTFS_RUN_PAST_VOLUME; // sector numbers are 32 bits
    // The order matters when the ranges overlap. Moving 5 clusters from 100 to 102 clears 100 to
    // 104 and then sets 102 to 106, which leaves just 100 and 101 free. The other way round, 102
    // to 104 would end up free while holding moved data.
    map->ClearRange(from, count);
    map->SetRange(to, count);
    auto copy = [&](std::uint32_t offset, std::uint32_t n) -> std::uint32_t {
        volume->DropCluster(to + offset, n);
        if (std::uint32_t r = volume->ReadSectors(buffer.get(), (from + offset) * spc, n * spc))
            return r;
        return volume->WriteSectors(buffer.get(), (to + offset) * spc, n * spc);
    };
    std::uint32_t r = 0;
    // If everything fits in one piece, the source is read completely before the first write, so
    // the direction does not matter.
    if (from < to && to < from + count && piece < count) {
        // The target overlaps the source from above: copy from the ends, never over clusters
        // still to be read.
        const std::uint32_t step = std::min(piece, to - from);
        std::uint32_t left = count;
        while (left != 0 && r == 0) {
            // With from = 100, to = 103, count = 10 and piece = 4, step is 3 and the offsets
            // copied are 7, 4, 1 and last a single cluster at 0. The first write, to 110 to 112,
            // lies beyond the source.
            const std::uint32_t n = std::min(step, left);
            left -= n;
            r = copy(left, n);
        }
    } else {
        // Ascending order suits separate ranges and a target below the source, where writes land
        // on clusters already read.
        for (std::uint32_t done = 0; done < count && r == 0;) {
            const std::uint32_t n = std::min(piece, count - done);
            r = copy(done, n);
            done += n;
        }
    }
    if (r != 0) {
        // The clusters stay where they were.
        map->ClearRange(to, count);
        map->SetRange(from, count);
    }
    volume->MarkVolumeBitmapChanged();
    flags_ |= kRunsChanged;
    return r;
}

// Moves the part of `run` from `offset` on to other clusters. It first tries one free range for
// the whole part; if there is none, it moves just the pieces that lie inside excluded ranges. If
// no excluded range meets the run in that second case, it returns 0 with the clusters where they
// were.
std::uint32_t NTFS_ATTR::RelocateRun(NTFS_RUN* run, std::uint32_t offset) {
    if (std::uint32_t r = CheckAllocator())
        return r;
    if (run == nullptr || !run->HasClusters() || offset >= run->length)
        return NTFS_BAD_ARGUMENT;
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    ResetLookup();
    // Set before the first split, because a later error return can leave the list already split.
    flags_ |= kRunsChanged;
    MarkModified();
    if (offset != 0) {
        NTFS_RUN* second = nullptr;
        if (std::uint32_t r = runs_.Split(run, offset, &second))
            return r;
        run = second;
    }
    NtfsRunList fresh;
    std::uint32_t r = AllocateClusters(run->length, run, kAllocOneRun, &fresh);
    if (r == 0) {
        const std::uint32_t to = fresh.First()->lcn;
        if ((r = MoveClusters(run->lcn, to, run->length)) != 0)
            return r;
        run->lcn = to;
        // The moved run may now touch a neighbour in the list. The previous run is tried first and
        // at most one merge is made; if both touch, the next run simply stays separate.
        NTFS_RUN* previous = run->previous;
        NTFS_RUN* next = run->next;
        if (previous != nullptr && previous->HasClusters() && previous->End() == to) {
            previous->length += run->length;
            runs_.Remove(run);
        } else if (next != nullptr && next->HasClusters() && run->End() == next->lcn) {
            next->lcn = to;
            next->length += run->length;
            runs_.Remove(run);
        }
        ResetLookup();
        return 0;
    }
    if (r != NTFS_PARTITION_FULL)
        return r;

    // Piecewise: the parts inside excluded ranges are moved one by one. The pieces are
    // collected in a list that grows as needed, so a run meeting many ranges is handled whole.
    std::vector<NTFS_RUN*> pieces;
    NTFS_RUN* part = run;
    // `part` is what remains above the ranges handled so far and only moves upward, so the ranges
    // are expected in ascending order.
    for (std::uint32_t i = 0; i < volume->GetExcludedCount() && part != nullptr; ++i) {
        const NTFS_FILESYSTEM::EXCLUDED_RANGE& range = volume->GetExcludedRange(i);
        if (range.count == 0)
            continue;
        const std::uint64_t start = part->lcn, end = part->End();
        const std::uint64_t rangeEnd = std::uint64_t{range.first} + range.count;
        NTFS_RUN* rest = nullptr;
        // The range covers the start of the part. For a part of 50 clusters at 100 and a range
        // from 90 to 109, clusters 100 to 109 become a piece and the walk goes on at 110. If the
        // range reaches the end of the part, `rest` stays null and the loop stops.
        if (range.first <= start && start < rangeEnd) {
            if (end > rangeEnd) {
                if ((r = runs_.Split(part, static_cast<std::uint32_t>(rangeEnd - start), &rest)))
                    return r;
            }
            pieces.push_back(part);
            part = rest;
        } else if (start < range.first && range.first < end) {
            NTFS_RUN* piece = nullptr;
            if ((r = runs_.Split(part, static_cast<std::uint32_t>(range.first - start), &piece)))
                return r;
            if (rangeEnd < end) {
                if ((r = runs_.Split(piece, range.count, &rest)))
                    return r;
            }
            pieces.push_back(piece);
            part = rest;
        }
    }
    ResetLookup();
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        NTFS_RUN* piece = pieces[p];
        // Only the first and last pieces can merge with a neighbour below, so only they pass a
        // hint.
        const bool edge = p == 0 || p + 1 == pieces.size();
        NtfsRunList got;
        if ((r = AllocateClusters(piece->length, edge ? piece : nullptr, kAllocAnyRuns, &got)))
            return r;
        // Each new run takes over the front of the piece, and inserting it before the piece keeps
        // the VCN order. A piece of 10 at 110 that gets 6 clusters at 500 and 4 at 800 shrinks to
        // 4 at 116, then to nothing, and is removed.
        for (NTFS_RUN* made = got.First(); made != nullptr; made = made->next) {
            const std::uint32_t from = piece->lcn;
            if ((r = MoveClusters(from, made->lcn, made->length)))
                return r;
            NTFS_RUN* previous = piece->previous;
            NTFS_RUN* next = piece->next;
            const bool lastNew = made->next == nullptr;
            if (p == 0 && made == got.First() && previous != nullptr && previous->HasClusters() &&
                previous->End() == made->lcn) {
                previous->length += made->length;
            } else if (p + 1 == pieces.size() && lastNew && made->length == piece->length &&
                       next != nullptr && next->HasClusters() && made->End() == next->lcn) {
                next->lcn = made->lcn;
                next->length += made->length;
            } else if ((r = runs_.InsertBefore(piece, made->lcn, made->length))) {
                return r;
            }
            piece->lcn += made->length;
            piece->length -= made->length;
        }
        if (piece->length != 0)
            return NTFS_PIECE_NOT_MOVED;
        runs_.Remove(piece);
        ResetLookup();
    }
    return 0;
}

// Statistics over the runs that own clusters; any output pointer may be null. An empty list gives
// NTFS_END_OF_WALK and leaves the outputs untouched, while a list of cluster-less runs succeeds
// with 0 runs.
std::uint32_t NTFS_ATTR::GetRunStatistics(std::uint32_t* runs, std::uint32_t* shortest,
                                          std::uint32_t* longest, std::uint32_t* average,
                                          std::uint32_t* lowest, std::uint32_t* highest) {
    if (runs_.First() == nullptr)
        return NTFS_END_OF_WALK;
    std::uint32_t n = 0, low = 0xFFFFFFFFu, high = 0, shortRun = 0xFFFFFFFFu, longRun = 0;
    for (const NTFS_RUN* run = runs_.First(); run != nullptr; run = run->next) {
        if (!run->HasClusters() || run->length == 0)
            continue;
        ++n;
        shortRun = std::min(shortRun, run->length);
        longRun = std::max(longRun, run->length);
        low = std::min(low, run->lcn);
        // The highest cluster is inclusive: a run of 5 at 100 gives 104.
        high = std::max(high, static_cast<std::uint32_t>(run->End() - 1));
    }
    const std::uint32_t cluster = ClusterSize();
    if (runs != nullptr)
        *runs = n;
    if (shortest != nullptr)
        *shortest = n != 0 ? shortRun : 0;
    if (longest != nullptr)
        *longest = longRun;
    if (lowest != nullptr)
        *lowest = n != 0 ? low : 0;
    if (highest != nullptr)
        *highest = high;
    // Derived from the allocated size rather than from the lengths summed here, and rounded down:
    // 13 clusters in 2 runs give 6.
    if (average != nullptr)
        *average = n != 0 && cluster != 0
                       ? static_cast<std::uint32_t>(GetAllocatedSize() / cluster / n)
                       : 0;
    return 0;
}

// Rewrites the part of a run at or beyond the allocation limit so that it points into newRanges.
// Both arrays are read as one continuous sequence of clusters, and the position in the old
// sequence selects the cluster in the new one. Just the run list changes: no data is copied and
// the bitmap is not touched.
std::uint32_t FixSotfRun(NTFS_ATTR* attribute, NTFS_RUN* run, const NTFS_CLUSTER_RANGE* oldRanges,
                         std::uint32_t oldCount, const NTFS_CLUSTER_RANGE* newRanges,
                         std::uint32_t newCount) {
    if (attribute == nullptr || run == nullptr || !attribute->IsOpen())
        return NTFS_NOT_OPEN;
    if (!run->HasClusters())
        return 0;
    NtfsRunList& runs = attribute->Runs();
    const std::uint32_t limit = attribute->GetOwner()->GetVolume()->GetAllocationClusterCount();
    if (run->End() <= limit)
        return 0;
    // Clusters below the limit keep their place; only the upper part is remapped.
    if (run->lcn < limit) {
        NTFS_RUN* upper = nullptr;
        if (std::uint32_t r = runs.Split(run, limit - run->lcn, &upper))
            return r;
        run = upper;
    }
    attribute->ResetLookup();
    attribute->MarkRunsChanged();
    // Each part of the run goes through the old range that holds it, so a run crossing a gap
    // between old ranges, or starting in one, is never mapped onto wrong clusters.
    NTFS_RUN* made = nullptr;
    while (run->length != 0) {
        std::uint64_t position = 0;
        std::uint32_t i = 0;
        for (; i < oldCount; ++i) {
            const std::uint64_t end = std::uint64_t{oldRanges[i].first} + oldRanges[i].count;
            if (oldRanges[i].first <= run->lcn && run->lcn < end)
                break;
            position += oldRanges[i].count;
        }
        if (i == oldCount) {
            DbgPrint("FixSotfRun: Run is beyond end but not in pOldRuns.");
            return NTFS_RUN_NOT_REMAPPED;
        }
        // Offset in the joined old ranges. With old ranges of 10 at 1000 and 10 at 2000, cluster
        // 2003 has position 13. New ranges of 8 at 300 and 12 at 500 then give before = 8, into =
        // 5 and cluster 505.
        position += run->lcn - oldRanges[i].first;
        // Stops at the end of this old range; the outer loop looks up the rest of the run afresh.
        std::uint32_t part = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            run->length, std::uint64_t{oldRanges[i].first} + oldRanges[i].count - run->lcn));
        std::uint64_t before = 0;
        std::uint32_t j = 0;
        for (; j < newCount && before + newRanges[j].count <= position; ++j)
            before += newRanges[j].count;
        if (j == newCount) {
            DbgPrint("FixSotfRun: Run is beyond end but not in pNewRuns (1).");
            return NTFS_RUN_NOT_REMAPPED;
        }
        while (part != 0) {
            if (j == newCount) {
                DbgPrint("FixSotfRun: Run is beyond end but not in pNewRuns (2).");
                return NTFS_RUN_NOT_REMAPPED;
            }
            const std::uint64_t into = position - before;
            const std::uint32_t take = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(part, newRanges[j].count - into));
            const std::uint32_t lcn = static_cast<std::uint32_t>(newRanges[j].first + into);
            if (made != nullptr && made->End() == lcn) {
                made->length += take; // parts that land side by side stay one run
            } else if (std::uint32_t r = runs.InsertBefore(run, lcn, take, &made)) {
                return r;
            }
            // What the new run gains, the old one loses, so the total length and thus the VCNs of
            // later runs do not change.
            run->lcn += take;
            run->length -= take;
            part -= take;
            position += take;
            // `before` now equals `position` if clusters of this part remain, so the next new
            // range is used from its first cluster.
            before += newRanges[j].count;
            ++j;
        }
    }
    // Empty by now, since its whole length has passed to the runs inserted before it.
    runs.Remove(run);
    attribute->ResetLookup();
    return 0;
}
