// NtfsShrink.cpp --- the metadata part of an on-the-fly shrink: the caller has copied every
// in-use cluster past the new end to free clusters below it; the runs that point there are
// re-mapped, $BadClus cut, $Bitmap rebuilt, $MFTMirr refreshed and the boot sector rewritten.
#include "engine/fs/ntfs/NtfsShrink.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Shrinks an NTFS volume in place by rewriting its metadata in a fixed order. Resize turns sector
// extents into cluster lists for jtShrinkNtfsOnTheFly, which checks the sizes, frees the end
// cluster, reopens the volume at its new cluster count and then runs the cut, re-map, bitmap and
// boot steps, stopping at the first error. Runs are fixed in two modes: with both lists, those
// past the end follow the copied data; without them, those in excluded ranges are relocated. The
// volume's cluster map is shared by all steps.
constexpr const char* kShrinkLabel = "NTFS Shrink On-the-fly";
constexpr std::uint32_t kNoRoomToShrink = 506;
constexpr std::uint32_t kNoRoomToMove = 1538;
// Extension records must open without an error too, since the pass over the MFT takes each record
// in use by number; FixRecord then skips them.
constexpr std::uint32_t kOpenAnyPart = kFrsOpenExtension | kFrsOpenRead;

std::uint32_t Failed(const char* tag, std::uint32_t error) {
    DbgPrint("%s: [%s] error %d\n", kShrinkLabel, tag, static_cast<int>(error));
    return error;
}

// Rewrites the mapping only if a run moved. The caller's flag is set but not cleared, so it adds
// up over all attributes of a record; the local flag is needed because ntfsFixAttributeRuns resets
// the one it is given.
std::uint32_t FixOpenAttribute(NTFS_ATTR* attribute, bool* changed, const ShrinkRanges* oldRuns,
                               const ShrinkRanges* newRuns) {
    if (attribute == nullptr || !attribute->IsNonResident())
        return 0;
    bool mine = false;
    const std::uint32_t r = ntfsFixAttributeRuns(attribute, &mine, oldRuns, newRuns);
    if (r == 0 && mine) {
        *changed = true;
        return attribute->SaveRuns();
    }
    return r;
}

// The runs of one base record and of the extents its attribute list names elsewhere.
std::uint32_t FixRecord(NTFS_FRS* frs, const ShrinkRanges* oldRuns, const ShrinkRanges* newRuns,
                        bool* changed) {
    std::uint8_t* base = frs->GetFrsBuf(0);
    // The low 48 bits of the base reference are a record number, the upper 16 a sequence number. A
    // nonzero number marks an extension record, whose attributes are reached through the attribute
    // list of its base record.
    if (base == nullptr || (ntfsGet64(base + 0x20) & 0xFFFFFFFFFFFFull) != 0)
        return 0;
    std::uint32_t r = 0;
    std::uint32_t walk = 0;
    for (std::uint8_t* record = frs->FirstAttribute(base, &walk); record != nullptr && r == 0;
         record = frs->NextAttribute(base, record, &walk)) {
        if (ntfsGet32(record) == kNtfsEndMarker)
            break;
        // Byte 8 is the non-resident flag and offset 16 the first VCN. Taking the extent at VCN 0
        // alone means that an attribute split over several extents is opened once.
        if (record[8] != 1 || ntfsGet64(record + 16) != 0)
            continue;
        NTFS_ATTR* attribute = frs->OpenAttrByRecord(record, &r);
        if (attribute == nullptr)
            return r != 0 ? r : NTFS_BAD_ATTRIBUTE_RECORD;
        r = FixOpenAttribute(attribute, changed, oldRuns, newRuns);
        // The attribute is closed even after a failed fix; the earlier error is the one reported.
        const std::uint32_t closed = frs->CloseAttr(attribute);
        if (r == 0)
            r = closed;
    }
    if (r != 0)
        return r;
    std::uint32_t listLength = 0;
    const std::uint8_t* list = frs->GetAttributeList(&listLength);
    if (list == nullptr || listLength == 0)
        return 0;
    // Entries in other records whose first extent starts at VCN 0; the walk is bounded by the
    // list's length and the entry lengths it checks.
    const std::uint8_t* entry = nullptr;
    for (std::uint32_t at = frs->BeginListWalk(&entry); at == 0 && entry != nullptr && r == 0;
         at = frs->ContinueListWalk(&entry)) {
        const std::uint64_t owner = ntfsGet64(entry + 16) & 0xFFFFFFFFFFFFull;
        // Entries naming this same record were dealt with by the loop above.
        if (owner == frs->GetNumber() || ntfsGet64(entry + 8) != 0)
            continue;
        NTFS_ATTR* attribute = frs->OpenAttrByListEntry(entry, &r);
        if (attribute == nullptr)
            break;
        r = FixOpenAttribute(attribute, changed, oldRuns, newRuns);
        const std::uint32_t closed = frs->CloseAttr(attribute);
        if (r == 0)
            r = closed;
    }
    frs->EndListWalk();
    return r;
}

// The new place of $Bitmap's K clusters: the old one unless it meets an excluded range. Either
// way the place becomes an excluded range, so that no run the vacating pass moves lands there
// before $Bitmap takes it (its old place is free in the volume bitmap by now).
std::uint32_t PlaceBitmap(NTFS_FILESYSTEM* volume, NTFS_ATTR* bitmap, std::uint32_t oldPlace,
                          std::uint32_t clusters, std::uint32_t middle, std::uint32_t* place) {
    // The end of the tested range is exclusive: a bitmap of 3 clusters at 500 is tested as 500 to
    // 503.
    if (volume->FindExcludedRange(oldPlace, oldPlace + clusters) == nullptr) {
        *place = oldPlace;
        return volume->AddExcludedRange(oldPlace, clusters) == nullptr ? NTFS_NO_MEMORY : 0;
    }
    NtfsRunList taken;
    if (bitmap->AllocateClusters(clusters, nullptr, kAllocOneRun, &taken) == 0 &&
        taken.First() != nullptr && taken.First()->length >= clusters) {
        // The allocator leaves it unmarked: no in-use cluster sits in the new excluded range
        // before $Bitmap takes it.
        *place = taken.First()->lcn;
    } else {
        // Last resort: the clusters right below the middle one, whether in use or not, since the
        // vacating pass that follows moves their runs away. At least 32 clusters must stay below
        // the place: middle 5000 and 3 clusters give 4997, while middle 34 would give 31 and is
        // refused.
        if (middle < clusters || middle - clusters < 32)
            return kNoRoomToMove;
        *place = middle - clusters;
    }
    if (volume->AddExcludedRange(*place, clusters) == nullptr)
        return NTFS_NO_MEMORY;
    return 0;
}

// The records and attributes that the steps leave open. jtShrinkNtfsOnTheFly closes them together
// after the last step or the first failure; a null attribute was not opened.
struct ShrinkState {
    NTFS_FRS* badFrs = nullptr;
    NTFS_ATTR* bad = nullptr;
    NTFS_FRS* bitmapFrs = nullptr;
    NTFS_ATTR* bitmap = nullptr;
    NTFS_FRS* mftFrs = nullptr;
    NTFS_ATTR* mft = nullptr;
};

// $Bad spans the whole volume, so its length has to follow the new cluster count: 1,000 clusters
// of 4096 bytes make 4,096,000 bytes.
std::uint32_t CutBadClusters(NTFS_FILESYSTEM* volume, ShrinkState& s, std::uint32_t clusters) {
    std::uint32_t r =
        volume->OpenFrsAttribute(kNtfsBadClusFrs, kNtfsData, 4, u"$Bad", &s.badFrs, &s.bad);
    if (r != 0)
        return Failed("IBADC01", r);
    r = s.bad->Truncate(clusters);
    // Reaching the end of the runs while cutting counts as success.
    if (r == NTFS_END_OF_WALK)
        r = 0;
    if (r == 0)
        r = s.bad->SaveRuns();
    if (r != 0)
        return Failed("OBADC01", r);
    const std::uint64_t bytes = std::uint64_t{clusters} * volume->GetClusterSize();
    // The initialised size may not exceed the new length, so it is lowered if need be.
    const std::uint64_t initialized = std::min(s.bad->GetInitializedSize(), bytes);
    if ((r = s.bad->SetSizes(bytes, bytes, initialized, true, false)) != 0)
        return Failed("OBADC02", r);
    if ((r = s.badFrs->Flush()) != 0)
        return Failed("OBADC03", r);
    return 0;
}

// Claims the clusters that already hold moved data. This has to come before the runs are
// re-mapped, as records may grow in that pass and must not be given these clusters. All ranges are
// checked before the first is marked, so a refusal leaves the map unchanged.
std::uint32_t MarkNewRuns(NTFS_FILESYSTEM* volume, const ShrinkRanges& newRuns,
                          std::uint32_t clusters) {
    STATE_MAP* map = volume->GetVolumeBitmap();
    for (const NTFS_CLUSTER_RANGE& range : newRuns) {
        // An empty range would make the last cluster below, first + count - 1, fall before the
        // first.
        if (range.count == 0)
            continue;
        if (std::uint64_t{range.first} + range.count > clusters) {
            DbgPrint("jtShrinkNtfsOnTheFly fatal error, cluster is outside partition.");
            return kNoRoomToShrink;
        }
        if (map->GetSetCount(range.first, range.first + range.count - 1, 1) != 0) {
            DbgPrint("jtShrinkNtfsOnTheFly fatal error, bitmap conflicts with pNewRuns.");
            return kNoRoomToShrink;
        }
    }
    for (const NTFS_CLUSTER_RANGE& range : newRuns)
        map->SetRange(range.first, range.count);
    volume->MarkVolumeBitmapChanged();
    return 0;
}

// Steps 8 to 11: $Bitmap emptied, placed, the excluded ranges vacated, then filled anew.
std::uint32_t RebuildBitmap(NTFS_FILESYSTEM* volume, ShrinkState& s, std::uint32_t clusters,
                            std::uint32_t middle) {
    std::uint32_t r =
        volume->OpenFrsAttribute(kNtfsBitmapFrs, kNtfsData, 0, nullptr, &s.bitmapFrs, &s.bitmap);
    if (r != 0)
        return Failed("IBITM01", r);
    std::uint32_t oldPlace = 0, left = 0;
    // Looked up now because the truncation below drops the run that tells the place.
    if ((r = s.bitmap->LookupVcn(0, &oldPlace, &left)) != 0)
        return Failed("IBITM02", r);
    r = s.bitmap->Truncate(0);
    if (r == NTFS_END_OF_WALK)
        r = 0;
    if (r == 0)
        r = s.bitmap->SaveRuns();
    if (r != 0)
        return Failed("SBITM01", r);
    if ((r = s.bitmap->SetSizes(0, 0, 0, true, false)) != 0)
        return Failed("SBITM02", r);
    if ((r = s.bitmapFrs->Flush()) != 0)
        return Failed("SBITM03", r);

    // The bitmap is kept in whole 64-bit units: 1,000 clusters give 1,024 bits, or 128 bytes.
    const std::uint32_t bits = (clusters + 63) / 64 * 64;
    const std::uint32_t bytes = bits / 8;
    const std::uint32_t count = volume->BytesToClusters(bytes);
    // The middle cluster is to end up free: excluding it keeps $Bitmap off it and makes the
    // vacating pass move a run that lies there.
    if (volume->AddExcludedRange(middle, 1) == nullptr)
        return Failed("IBITM01", NTFS_NO_MEMORY);
    std::uint32_t place = 0;
    if ((r = PlaceBitmap(volume, s.bitmap, oldPlace, count, middle, &place)) != 0)
        return Failed("IBITM01", r);
    // Null lists select the relocating mode. It runs while $Bitmap has no clusters, so $Bitmap
    // itself is not among the runs to move.
    if (volume->ExcludedRangesInUse()) {
        if ((r = ntfsFixAllAttributeRuns(volume, nullptr, nullptr)) != 0)
            return Failed("SVAC101", r);
    }
    STATE_MAP* map = volume->GetVolumeBitmap();
    // Padding bits past the last cluster read as in use, so they cannot be taken for free space:
    // for 1,000 clusters these are bits 1000 to 1023.
    map->SetRange(clusters, bits - clusters);
    volume->MarkVolumeBitmapChanged();
    if ((r = s.bitmap->AppendRun(place, count)) != 0)
        return Failed("RBITM01", r);
    const std::uint64_t allocated = std::uint64_t{count} * volume->GetClusterSize();
    if ((r = s.bitmap->SetSizes(bytes, allocated, bytes, true, false)) != 0)
        return Failed("RBITM02", r);
    // The map is stored after the relocations, the padding and the new run, so that what reaches
    // the disk includes their changes.
    if ((r = s.bitmap->StoreBitmap(map, bits)) != 0)
        return Failed("RBITM03", r);
    r = s.bitmap->SaveRuns();
    if (r == 0)
        r = s.bitmapFrs->Flush();
    if (r != 0)
        return Failed("RBITM04", r);
    return 0;
}

// Runs last because it records where the MFT and its mirror ended up. The MFT's own runs are saved
// and flushed before the mirror is refreshed, and both places are known before either boot sector
// is written.
std::uint32_t WriteNewBoot(NTFS_FILESYSTEM* volume, ShrinkState& s, std::uint32_t newSize) {
    std::uint32_t r =
        volume->OpenFrsAttribute(kNtfsMftFrs, kNtfsData, 0, nullptr, &s.mftFrs, &s.mft);
    if (r != 0)
        return Failed("LMFT101", r);
    if ((r = s.mft->SaveRuns()) == 0)
        r = s.mftFrs->Flush();
    if (r != 0)
        return Failed("LMFT102", r);
    std::uint32_t mftLcn = 0, left = 0;
    if ((r = s.mft->LookupVcn(0, &mftLcn, &left)) != 0) {
        DbgPrint("%s: [LMFT103] errors %d, %d", "NTFS Resize", static_cast<int>(r), 0);
        return r;
    }
    std::uint32_t mirrorLcn = 0;
    if ((r = volume->SyncMftMirror(&mirrorLcn)) != 0)
        return Failed("LMFT201", r);
    std::uint8_t boot[512];
    std::memcpy(boot, volume->GetBootSector(), sizeof boot);
    // The last sector holds the backup and is not counted: a size of 8,000 is stored as 7,999,
    // which is also the sector number of the backup.
    ntfsPut64(boot + kNtfsBootTotalSectors, newSize - 1);
    ntfsPut64(boot + kNtfsBootMftLcn, mftLcn);
    ntfsPut64(boot + kNtfsBootMftMirrLcn, mirrorLcn);
    if ((r = volume->WriteSectors(boot, 0, 1)) != 0)
        return Failed("WBOOT01", r);
    if ((r = volume->WriteSectors(boot, newSize - 1, 1)) != 0)
        return Failed("WBOOT02", r);
    return 0;
}

// Sectors go but every cluster stays: the boot sector and its backup at the new last sector
// still have to describe the new size, or the backup would lie past the shortened partition.
std::uint32_t FollowNewSize(NTFS_FILESYSTEM* volume, std::uint32_t newSize) {
    std::uint8_t boot[512];
    std::memcpy(boot, volume->GetBootSector(), sizeof boot);
    // The boot sector already describes this size, so nothing is written.
    if (ntfsGet64(boot + kNtfsBootTotalSectors) == newSize - 1)
        return 0;
    ntfsPut64(boot + kNtfsBootTotalSectors, newSize - 1);
    // The backup goes first: if that write fails, sector 0 still holds what it held before.
    if (std::uint32_t r = volume->WriteSectors(boot, newSize - 1, 1))
        return Failed("WBOOT02", r);
    if (std::uint32_t r = volume->WriteSectors(boot, 0, 1))
        return Failed("WBOOT01", r);
    return 0;
}

// Step 3: the cluster that will hold the new backup boot sector is copied below it.
std::uint32_t VacateEndCluster(NTFS_FILESYSTEM* volume, std::uint32_t clusters,
                               std::uint32_t middle, ShrinkRanges& oldRuns, ShrinkRanges& newRuns) {
    STATE_MAP* map = volume->GetVolumeBitmap();
    // The index equals the new cluster count: for 8,000 sectors and 8 per cluster it is 7,999 / 8
    // = 999, the cluster with sectors 7,992 to 7,999. If it is free, there is nothing to copy.
    if (map->IsClear(clusters))
        return 0;
    std::uint32_t target = map->GetPrevClear(clusters);
    // The middle cluster is no use as a target, since RebuildBitmap excludes it and would have to
    // move the data again.
    if (target == middle && target != kStateMapNone)
        target = map->GetPrevClear(middle);
    if (target == kStateMapNone) {
        DbgPrint("jtShrinkNtfsOnTheFly fatal error, no room to vacate the end boot cluster.");
        return kNoRoomToShrink;
    }
    // A cluster the caller copied moved data to would be overwritten.
    for (const NTFS_CLUSTER_RANGE& range : newRuns) {
        // The map cannot show these clusters as taken, because MarkNewRuns marks them later.
        // Subtracting first avoids an overflow of first + count.
        if (target >= range.first && target - range.first < range.count) {
            DbgPrint("jtShrinkNtfsOnTheFly fatal error, bitmap conflicts with pNewRuns.");
            return kNoRoomToShrink;
        }
    }
    const std::uint32_t spc = volume->GetSectorsPerCluster();
    std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[std::size_t{spc} * 512]);
    if (!copy)
        return NTFS_NO_MEMORY;
    if (std::uint32_t r = volume->ReadSectors(copy.get(), clusters * spc, spc))
        return r;
    if (std::uint32_t r = volume->WriteSectors(copy.get(), target * spc, spc))
        return r;
    // The lists match cluster by cluster in order, so the moved one goes to the front of both.
    // With end cluster 1000 copied to 300, old {1001, 4} becomes {1000, 5} and new {200, 4}
    // becomes {300, 1}, {200, 4}: 1000 maps to 300 and 1001 still to 200.
    if (!oldRuns.empty() && oldRuns.front().first == clusters + 1) {
        oldRuns.front().first = clusters;
        ++oldRuns.front().count;
    } else {
        oldRuns.insert(oldRuns.begin(), NTFS_CLUSTER_RANGE{clusters, 1});
    }
    newRuns.insert(newRuns.begin(), NTFS_CLUSTER_RANGE{target, 1});
    return 0;
}

} // namespace

std::uint32_t ntfsFixAttributeRuns(NTFS_ATTR* attribute, bool* changed, const ShrinkRanges* oldRuns,
                                   const ShrinkRanges* newRuns) {
    if (attribute == nullptr || !attribute->IsOpen())
        return NTFS_NOT_OPEN;
    if (changed != nullptr)
        *changed = false;
    NTFS_FILESYSTEM* volume = attribute->GetOwner()->GetVolume();
    // In list mode a run is re-mapped if it reaches past this count, even when it starts below it.
    // Sparse runs own no clusters and are left alone in both modes.
    const std::uint32_t limit = volume->GetAllocationClusterCount();
    const bool lists = oldRuns != nullptr && newRuns != nullptr;
    for (NTFS_RUN* run = attribute->Runs().First(); run != nullptr;) {
        // Taken before the run is changed, so the walk does not depend on what the call leaves of
        // this node.
        NTFS_RUN* next = run->next;
        std::uint32_t r = 0;
        bool moved = false;
        if (lists) {
            if (run->HasClusters() && run->End() > limit) {
                r = FixSotfRun(attribute, run, oldRuns->data(),
                               static_cast<std::uint32_t>(oldRuns->size()), newRuns->data(),
                               static_cast<std::uint32_t>(newRuns->size()));
                moved = true;
            }
        } else if (run->HasClusters() &&
                   volume->FindExcludedRange(run->lcn,
                                             static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                 run->End(), 0xFFFFFFFFu))) != nullptr) {
            r = attribute->RelocateRun(run, 0);
            moved = true;
        }
        if (r != 0)
            return r;
        if (moved && changed != nullptr)
            *changed = true;
        run = next;
    }
    // Lookups after this start afresh instead of from a position found in the old runs.
    attribute->ResetLookup();
    return 0;
}

std::uint32_t ntfsFixAllAttributeRuns(NTFS_FILESYSTEM* volume, const ShrinkRanges* oldRuns,
                                      const ShrinkRanges* newRuns) {
    if (volume == nullptr || !volume->IsOpen())
        return NTFS_NOT_OPEN;
    const bool lists = oldRuns != nullptr && newRuns != nullptr;
    // Without lists the excluded ranges are the whole job; if no cluster in them is in use, the
    // MFT need not be walked.
    if (!lists && !volume->ExcludedRangesInUse())
        return 0;
    STATE_MAP* records = volume->GetMftBitmap();
    if (records == nullptr)
        return NTFS_NO_BITMAP;
    // Records added while runs move (an attribute list growing) are not walked again: the
    // count is taken once so the pass always ends.
    const std::uint32_t count = volume->GetRecordCount();
    for (std::uint32_t number = 0; number < count; ++number) {
        if (!records->IsSet(number))
            continue;
        NTFS_FRS* frs = nullptr;
        std::uint32_t r = volume->OpenFrs(number, kOpenAnyPart, &frs);
        if (r != 0)
            return r;
        bool changed = false;
        r = FixRecord(frs, oldRuns, newRuns, &changed);
        // The record is written back only if a run moved. The pass stops at the first error, and
        // records flushed before it keep their new runs.
        if (r == 0 && changed)
            r = frs->Flush();
        const std::uint32_t closed = volume->CloseFrs(frs);
        if (r == 0)
            r = closed;
        if (r != 0)
            return r;
    }
    std::uint32_t r = 0;
    // Records allocated during the pass, for instance for a grown attribute list, must also show
    // as in use on disk.
    if (volume->GetFlags() & NTFS_FILESYSTEM::kMftBitmapChanged)
        r = volume->WriteMftBitmap();
    // After a full pass, in either mode, an excluded range still in use means that some run was
    // not reached, so the shrink must not go on.
    if (r == 0 && volume->ExcludedRangesInUse())
        r = NTFS_PIECE_NOT_MOVED;
    return r;
}

// Sizes are in sectors, the lists in clusters. The caller's data must already be copied, as this
// moves no clusters of the lists itself.
std::uint32_t jtShrinkNtfsOnTheFly(NTFS_FILESYSTEM* volume, std::uint32_t newSize,
                                   std::uint32_t oldSize, const ShrinkRanges* oldRuns,
                                   const ShrinkRanges* newRuns) {
    if (volume == nullptr || volume->GetPI() == nullptr)
        return NTFS_BAD_ARGUMENT;
    // A size above the old one claims sectors the partition lacks.
    if (newSize == 0 || newSize > oldSize)
        return NTFS_BAD_ARGUMENT;
    PARTITION_INFO* pi = volume->GetPI();
    pi->ulResizeSects = newSize;
    DbgPrint("%s: Resizing from %lu to %lu sectors\n", kShrinkLabel,
             static_cast<unsigned long>(oldSize), static_cast<unsigned long>(newSize));
    // The first opening takes the volume at its old size, to learn its geometry and the present
    // cluster count.
    std::uint32_t r = volume->InitVolume(1, true);
    if (r != 0)
        return Failed("INIT101", r);
    const std::uint32_t spc = volume->GetSectorsPerCluster();
    // The last sector is left out for the backup boot sector: with 8 sectors per cluster, 8,000
    // sectors give 999 clusters and middle 500.
    const std::uint32_t clusters = (newSize - 1) / spc;
    const std::uint32_t middle = newSize / spc / 2;
    // A small cut can keep the count: with 8 sectors per cluster, 8,005 and 8,002 sectors both
    // give 1,000 clusters.
    if (clusters == volume->GetClusterCount())
        return FollowNewSize(volume, newSize);
    if (clusters > volume->GetClusterCount())
        return NTFS_BAD_ARGUMENT;
    // Refused before anything is written: below the minimum, $BadClus would be cut first.
    std::uint32_t minimum = 0;
    if ((r = CalcMinSotf(volume, &minimum)) != 0)
        return r;
    if (clusters < minimum)
        return kNoRoomToShrink;

    // Working copies, because VacateEndCluster adds its own move and the caller's lists are const.
    ShrinkRanges oldList = oldRuns != nullptr ? *oldRuns : ShrinkRanges{};
    ShrinkRanges newList = newRuns != nullptr ? *newRuns : ShrinkRanges{};
    if ((r = VacateEndCluster(volume, clusters, middle, oldList, newList)) != 0)
        return r;
    // Reopened with the new count as the limit for the steps below. The end cluster's target is
    // still clear in the map here; MarkNewRuns claims it with the rest.
    if ((r = volume->InitVolume(clusters, true)) != 0)
        return Failed("INIT201", r);

    ShrinkState s;
    r = CutBadClusters(volume, s, clusters);
    // The end cluster's move makes lists of its own when the caller moved nothing: its runs
    // are re-mapped like any other.
    const bool lists =
        (oldRuns != nullptr && newRuns != nullptr) || (!oldList.empty() && !newList.empty());
    if (r == 0 && lists)
        r = MarkNewRuns(volume, newList, clusters);
    if (r == 0 && lists)
        r = ntfsFixAllAttributeRuns(volume, &oldList, &newList);
    if (r == 0)
        r = RebuildBitmap(volume, s, clusters, middle);
    if (r == 0)
        r = WriteNewBoot(volume, s, newSize);
    for (NTFS_ATTR** attribute : {&s.bad, &s.bitmap, &s.mft}) {
        // The record that belongs to the attribute is found by comparing addresses of the state's
        // fields.
        NTFS_FRS** frs = attribute == &s.bad      ? &s.badFrs
                         : attribute == &s.bitmap ? &s.bitmapFrs
                                                  : &s.mftFrs;
        if (*attribute == nullptr)
            continue;
        const std::uint32_t closed = volume->CloseFrsAttribute(*frs, *attribute);
        if (r == 0)
            r = closed;
    }
    return r;
}

// Extents are given in sectors and have to be whole clusters: with 8 sectors per cluster, 8,000
// for 16 becomes {1000, 2}, while a start of 8,004 is refused. The boot sector is read first,
// since the cluster size is needed before the volume is opened.
std::uint32_t NTFS_FILESYSTEM::Resize(std::uint32_t currentSize, std::uint32_t newSize,
                                      RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) {
    if (pi_ == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::uint8_t boot[512];
    if (std::uint32_t r = InitBoot(boot))
        return r;
    const std::uint32_t spc = boot[kNtfsBootSectorsPerCluster];
    if (spc == 0)
        return NTFS_BAD_CLUSTER_SIZE;
    ShrinkRanges lists[2];
    RESIZE_EXTENT* heads[2] = {oldExtents, newExtents};
    for (int i = 0; i < 2; ++i) {
        // Bounded: a list longer than the volume has clusters is damaged.
        std::uint64_t steps = 0;
        for (RESIZE_EXTENT* e = heads[i]; e != nullptr; e = e->next) {
            if (++steps > currentSize || e->ulFirstSector % spc != 0 || e->ulSectorCount % spc != 0)
                return NTFS_BAD_ARGUMENT;
            lists[i].push_back({e->ulFirstSector / spc, e->ulSectorCount / spc});
        }
    }
    // One list without the other gives no mapping, so both are then dropped.
    const bool both = oldExtents != nullptr && newExtents != nullptr;
    // The sizes change places here: the callee takes the new size first.
    return jtShrinkNtfsOnTheFly(this, newSize, currentSize, both ? &lists[0] : nullptr,
                                both ? &lists[1] : nullptr);
}
