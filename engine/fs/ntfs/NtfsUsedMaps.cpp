// NtfsUsedMaps.cpp --- the used-sector maps of an NTFS volume for imaging and copying, and the
// smallest size an on-the-fly shrink can reach. Nothing here writes to the volume.
#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The last set bit below `count`, 0 when none.
std::uint32_t LastSet(STATE_MAP& map, std::uint32_t count) {
    // Returns early because `count - 1` would wrap to the highest unsigned value. A result of 0 is
    // ambiguous: either bit 0 is the last one set or no bit is set at all.
    if (count == 0)
        return 0;
    if (map.IsSet(count - 1))
        return count - 1;
    const std::uint32_t last = map.GetPrevSet(count - 1);
    return last == kStateMapNone ? 0 : last;
}

// The highest cluster that a real run of the attribute uses, or -1.
std::int64_t HighestCluster(NTFS_ATTR* attribute) {
    // Starting at -1 lets CalcMinSotf add 1 and begin its search at cluster 0 when no attribute
    // has real runs.
    std::int64_t highest = -1;
    for (NTFS_RUN* run = attribute->Runs().First(); run != nullptr; run = run->next) {
        // A run at cluster 100 with length 8 ends at 107. A zero length would give the cluster
        // before the run, so such runs are skipped along with those that have no clusters.
        if (run->HasClusters() && run->length != 0)
            highest = std::max<std::int64_t>(highest, std::int64_t{run->lcn} + run->length - 1);
    }
    return highest;
}

} // namespace

// Changes just the map passed in, which here is a working copy, so the volume's own bitmap keeps
// its bits. The result is 0 in every case.
std::uint32_t NTFS_FILESYSTEM::ClearAttributeRuns(STATE_MAP* map, NTFS_ATTR* attribute) {
    for (NTFS_RUN* run = attribute->Runs().First(); run != nullptr; run = run->next) {
        if (run->HasClusters())
            map->ClearRange(run->lcn, run->length);
    }
    return 0;
}

// Takes the non-resident attributes of one file out of the map, first those in the base record,
// then those reached through the attribute list. Errors are logged and 0 is still returned:
// whatever can't be opened keeps its clusters marked as used, so the map errs towards holding too
// much.
std::uint32_t NTFS_FILESYSTEM::DropFileContents(STATE_MAP* map, std::uint32_t number,
                                                std::uint32_t flags) {
    NTFS_FRS* frs = nullptr;
    std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs);
    if (r != 0) {
        DbgPrint("GenerateBitmap error %lu initializing FRS[%lu]", static_cast<unsigned long>(r),
                 static_cast<unsigned long>(number));
        return 0;
    }
    std::uint8_t* base = frs->GetFrsBuf(0);
    // The word at offset 22 holds the record flags. Directories and view indexes count as
    // structure, so their clusters stay in the map.
    if (ntfsGet16(base + 22) & (kNtfsRecordDirectory | kNtfsRecordViewIndex)) {
        CloseFrs(frs);
        return 0;
    }
    // File names and security descriptors go only when their flag asks for it; other attribute
    // types are dropped regardless of the flags.
    auto dropped = [flags](std::uint32_t type) {
        if (type == kNtfsFileName)
            return (flags & GB_NTFS_DROP_NAMES) != 0;
        if (type == kNtfsSecurityDescriptor)
            return (flags & GB_NTFS_DROP_SECURITY) != 0;
        return true;
    };
    for (std::uint8_t* a = frs->FirstAttribute(base, &r); r == 0;
         a = frs->NextAttribute(base, a, &r)) {
        const std::uint32_t type = ntfsGet32(a);
        if (type == kNtfsEndMarker)
            break;
        // Byte 8 is the non-resident flag. A resident attribute lives inside the record and has no
        // clusters to clear.
        if (a[8] == 0 || !dropped(type))
            continue;
        std::uint32_t e = 0;
        NTFS_ATTR* attribute = frs->OpenAttrByRecord(a, &e);
        if (attribute == nullptr) {
            DbgPrint("GenerateBitmap error %lu initializing attribute type %lu in FRS[%lu]",
                     static_cast<unsigned long>(e), static_cast<unsigned long>(type),
                     static_cast<unsigned long>(number));
            continue;
        }
        ClearAttributeRuns(map, attribute);
        frs->CloseAttr(attribute);
    }
    // Attributes whose first extent lies in another record.
    const std::uint8_t* entry = nullptr;
    std::uint32_t w = frs->BeginListWalk(&entry);
    while (w == 0) {
        const std::uint32_t type = ntfsGet32(entry);
        // Offset 16 refers to the record holding the extent; those in the base record were handled
        // by the loop above. Offset 8 is the extent's starting cluster within the attribute, so
        // one split into extents starting at 0, 500 and 900 is opened once, through the entry for
        // 0.
        if (static_cast<std::uint32_t>(ntfsGet64(entry + 16)) != number &&
            ntfsGet64(entry + 8) == 0 && dropped(type)) {
            std::uint32_t e = 0;
            NTFS_ATTR* attribute = frs->OpenAttrByListEntry(entry, &e);
            if (attribute == nullptr) {
                DbgPrint("GenerateBitmap error %lu initializing external attribute type %lu\n of "
                         "base FRS[%lu]",
                         static_cast<unsigned long>(e), static_cast<unsigned long>(type),
                         static_cast<unsigned long>(number));
            } else {
                // Unlike the loop over the base record, the list entry does not tell whether the
                // attribute is resident, so this is checked after opening.
                if (attribute->IsNonResident())
                    ClearAttributeRuns(map, attribute);
                if ((e = frs->CloseAttr(attribute)) != 0)
                    DbgPrint("GenerateBitmap error %lu uninitializing external attribute type "
                             "%lu\n of base FRS[%lu]",
                             static_cast<unsigned long>(e), static_cast<unsigned long>(type),
                             static_cast<unsigned long>(number));
            }
        }
        w = frs->ContinueListWalk(&entry);
    }
    frs->EndListWalk();
    CloseFrs(frs);
    return 0;
}

// Copies the volume bitmap and then removes what the flags exclude. On success the caller owns the
// new map; on any error it is freed here and `*out` stays null.
std::uint32_t NTFS_FILESYSTEM::GenerateBitmap(STATE_MAP** out, std::uint32_t flags) {
    if (out == nullptr)
        return NTFS_BAD_ARGUMENT;
    *out = nullptr;
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    std::unique_ptr<STATE_MAP> map(new (std::nothrow) STATE_MAP);
    if (!map)
        return NTFS_NO_MEMORY;
    // The stored bitmap may mark clusters past the last one: the map ends at the cluster count.
    if (std::uint32_t r = map->CopyBits(*volumeBitmap_))
        return r;
    if (std::uint32_t r = map->SetBitCount(clusterCount_))
        return r;
    const std::uint32_t spc = clusterSize_ / 512;
    map->ulSectsPerBit = spc;
    map->ulTotalUnits = clusterCount_;
    map->ulLastUsedUnit = LastSet(*map, clusterCount_);
    std::uint32_t minimum = 0;
    if (std::uint32_t r = CalcMinSotf(this, &minimum))
        return r;
    // CalcMinSotf returns a count of clusters, so the last cluster of that area is one less: a
    // minimum of 500 gives 499.
    map->ulEndOfSystemArea = minimum - 1;
    NTFS_FRS* badFrs = nullptr;
    NTFS_ATTR* bad = nullptr;
    if (std::uint32_t r = ReadBadRuns(&badFrs, &bad))
        return r;
    ClearAttributeRuns(map.get(), bad);
    CloseFrsAttribute(badFrs, bad);
    if (!(flags & GB_FILE_DATA)) {
        // The first 16 records belong to the NTFS system files, whose contents stay in the map
        // even when file data is left out.
        for (std::uint32_t n = 16; n < recordCount_; ++n) {
            if (mftBitmap_->IsSet(n))
                DropFileContents(map.get(), n, flags);
        }
    }
    map->ulSectsPerBit = spc;
    map->ulTotalUnits = clusterCount_;
    // Computed again because clearing the bad runs and file contents may have removed the cluster
    // that was last before.
    map->ulLastUsedUnit = LastSet(*map, clusterCount_);
    if (flags & GB_SKIP_PAGING) {
        for (const char* name : {"\\PAGEFILE.SYS", "\\HIBERFIL.SYS"}) {
            std::uint32_t frs = 0, parent = 0;
            const std::uint32_t r = FindFile(name, &frs, &parent, kNtfsRootFrs);
            // 504 just skips this name and goes on to the next; any other failure ends the call
            // and frees the map.
            if (r == 504)
                continue;
            if (r != 0) {
                DbgPrint("GenerateBitmap: error %lu searching for %s",
                         static_cast<unsigned long>(r), name);
                return r;
            }
            if (std::uint32_t e = DropPagingFile(map.get(), frs))
                return e;
        }
    }
    *out = map.release();
    return 0;
}

std::uint32_t NTFS_FILESYSTEM::DropPagingFile(STATE_MAP* map, std::uint32_t number) {
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* data = nullptr;
    if (std::uint32_t r = OpenFrsAttribute(number, kNtfsData, 0, nullptr, &frs, &data))
        return r;
    // Only the clusters of the file's first 8 sectors stay.
    const std::uint32_t spc = clusterSize_ / 512;
    // The number of clusters that cover 8 sectors, at least one: 8 clusters at 1 sector each, 4 at
    // 2, and 1 at 8 or more.
    std::uint32_t keep = spc >= 8 ? 1 : 8 / spc;
    if (data->IsNonResident()) {
        // The first pass clears the whole file and the second sets its leading clusters again, so
        // the passes can't be swapped. Runs that reach past the end of the map are skipped in
        // both.
        for (NTFS_RUN* run = data->Runs().First(); run != nullptr; run = run->next) {
            if (!run->HasClusters() || run->End() > map->ValidBits())
                continue;
            const std::uint32_t last = static_cast<std::uint32_t>(run->End() - 1);
            // The area must reach at least to the file's highest cluster, though most of its bits
            // are now cleared.
            if (last > map->ulEndOfSystemArea)
                map->ulEndOfSystemArea = last;
            map->ClearRange(run->lcn, run->length);
        }
        // Runs are taken in file order until `keep` is used up: with 4 to keep and runs of 3 and
        // 10 clusters, 3 come from the first and 1 from the second.
        for (NTFS_RUN* run = data->Runs().First(); run != nullptr && keep != 0; run = run->next) {
            if (!run->HasClusters() || run->End() > map->ValidBits())
                continue;
            const std::uint32_t n = std::min(keep, run->length);
            map->SetRange(run->lcn, n);
            keep -= n;
        }
    }
    return CloseFrsAttribute(frs, data);
}

// Bit 0 of the flags asks for the first map and bit 1 for the second. Both pointers must be null
// or own a map on entry, since old maps are deleted here; the caller owns the new ones.
std::uint32_t NTFS_FILESYSTEM::GenerateBitmaps(STATE_MAP** first, STATE_MAP** second,
                                               std::uint32_t flags) {
    if (first == nullptr || second == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::uint32_t r = 0;
    if (flags & 0x1) {
        delete *first;
        *first = nullptr;
        // The first map holds the structures; the contents of files go to the second.
        r = GenerateBitmap(first, flags & ~GB_FILE_DATA);
        // GenerateBitmap finds the last used unit before it drops the paging files, so it is
        // searched for again here.
        if (r == 0)
            (*first)->ulLastUsedUnit = LastSet(**first, (*first)->ulTotalUnits);
    }
    if (r == 0 && (flags & 0x2)) {
        delete *second;
        *second = nullptr;
        r = GenerateBitmap(second, flags | GB_FILE_DATA);
        if (r == 0) {
            // Taking out the first map leaves the second with just the clusters that the first
            // lacks. When only the second was asked for, a map the caller already had in `*first`
            // is the one subtracted.
            if (*first != nullptr)
                (*second)->Subtract(**first);
            (*second)->ulLastUsedUnit = LastSet(**second, (*second)->ulTotalUnits);
        }
    }
    // A failure frees both maps, including a first one that was built without error, so the caller
    // never gets half a result.
    if (r != 0) {
        delete *first;
        delete *second;
        *first = *second = nullptr;
    }
    return r;
}

// Builds the map of clusters to copy and checks it against the bad sectors of the target. The
// volume keeps ownership of the map, so unlike with GenerateBitmap the caller must not delete it.
std::uint32_t NTFS_FILESYSTEM::GenerateCopyBitmap(STATE_MAP** out, SECT_LIST* badSectors,
                                                  PARTITION_INFO* target) {
    if (out == nullptr)
        return NTFS_BAD_ARGUMENT;
    *out = nullptr;
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    std::unique_ptr<STATE_MAP> map(new (std::nothrow) STATE_MAP);
    if (!map)
        return NTFS_NO_MEMORY;
    if (std::uint32_t r = map->CopyBits(*volumeBitmap_))
        return r;
    if (std::uint32_t r = map->SetBitCount(clusterCount_))
        return r;
    const std::uint32_t spc = clusterSize_ / 512;
    map->ulSectsPerBit = spc;
    map->ulTotalUnits = clusterCount_;
    NTFS_FRS* badFrs = nullptr;
    NTFS_ATTR* bad = nullptr;
    std::uint32_t r = ReadBadRuns(&badFrs, &bad);
    if (r != 0)
        return r;
    bool added = false;
    // Bad clusters of the source matter to the target only when both lie on the same disk, where
    // the two areas can overlap.
    const bool sameDisk = target != nullptr && target->pDi == pi_->pDi;
    for (NTFS_RUN* run = bad->Runs().First(); run != nullptr && r == 0; run = run->next) {
        if (!run->HasClusters())
            continue;
        if (sameDisk && badSectors != nullptr) {
            for (std::uint32_t c = 0; c < run->length && r == 0; ++c) {
                // Turns a cluster into a disk sector: cluster 100 at 8 sectors each, in a
                // partition starting at 2048, is sector 2848. The 64-bit arithmetic keeps the
                // product from wrapping.
                const std::uint64_t sector = (std::uint64_t{run->lcn} + c) * spc + pi_->StartSect;
                if (sector >= target->StartSect &&
                    sector < std::uint64_t{target->StartSect} + target->ulResizeSects) {
                    r = badSectors->AddRange(static_cast<std::uint32_t>(sector), spc);
                    added = true;
                }
            }
        }
        map->ClearRange(run->lcn, run->length);
    }
    CloseFrsAttribute(badFrs, bad);
    if (r != 0)
        return r;
    if (badSectors != nullptr) {
        if (added)
            badSectors->Sort();
        for (std::uint32_t i = 0; i < badSectors->GetCount(); ++i) {
            const std::uint32_t sector = badSectors->GetAt(i);
            // Skipping sectors before the target also keeps the subtraction below from wrapping.
            if (target == nullptr || sector < target->StartSect)
                continue;
            // The copy keeps cluster positions, so the offset in the target names the source
            // cluster: sector 1020 in a target starting at 1000, with 8 sectors each, falls in
            // cluster 2. A bad sector under a cluster that is not in the map does no harm.
            const std::uint32_t cluster = (sector - target->StartSect) / spc;
            if (cluster < clusterCount_ && map->IsSet(cluster))
                return FS_COPY_HAS_BAD_SECTORS;
        }
    }
    // Replaces the map of an earlier successful call, so a pointer handed out by that call must no
    // longer be used.
    copyBitmap_ = std::move(map);
    *out = copyBitmap_.get();
    return 0;
}

// Finds the smallest cluster count that keeps the log, the bitmap and the MFT where they are and
// still has free room below the cut for all used clusters above it. The output is written only on
// success.
std::uint32_t CalcMinSotf(NTFS_FILESYSTEM* volume, std::uint32_t* minimumClusters) {
    if (volume == nullptr || minimumClusters == nullptr)
        return NTFS_BAD_ARGUMENT;
    if (!volume->IsOpen())
        return NTFS_NOT_OPEN;
    NTFS_FRS* logFrs = nullptr;
    NTFS_ATTR* log = nullptr;
    if (std::uint32_t r =
            volume->OpenFrsAttribute(kNtfsLogFileFrs, kNtfsData, 0, nullptr, &logFrs, &log))
        return r;
    NTFS_FRS* bitmapFrs = nullptr;
    NTFS_ATTR* bitmap = nullptr;
    std::uint32_t r =
        volume->OpenFrsAttribute(kNtfsBitmapFrs, kNtfsData, 0, nullptr, &bitmapFrs, &bitmap);
    if (r != 0) {
        // The log attribute is already open at this point and has to be closed on this path too.
        volume->CloseFrsAttribute(logFrs, log);
        return r;
    }
    NTFS_ATTR* mft = volume->GetMftData();
    const std::int64_t highest =
        std::max({HighestCluster(log), HighestCluster(bitmap), HighestCluster(mft)});
    const std::uint32_t count = volume->GetClusterCount();
    STATE_MAP* map = volume->GetVolumeBitmap();
    std::uint64_t i = static_cast<std::uint64_t>(highest + 1);
    std::uint32_t minimum = count;
    std::uint32_t beyond = 0;
    if (i < count) {
        // Room needed on top of the relocated clusters: the allocation of the bitmap plus the
        // length of the first MFT run.
        const std::uint64_t extra =
            volume->BytesToClusters(bitmap->GetAllocatedSize()) +
            (mft->Runs().First() != nullptr ? mft->Runs().First()->length : 0);
        // `free` covers clusters 0 to i and `beyond` those from i + 1 to the end, so together they
        // count each cluster of the volume once.
        std::uint64_t free = map->GetClearCount(0, static_cast<std::uint32_t>(i), kStateMapNone);
        beyond = i + 1 <= count - 1
                     ? map->GetSetCount(static_cast<std::uint32_t>(i + 1), count - 1, kStateMapNone)
                     : 0;
        // Each step takes one more cluster; the search ends at the cluster count.
        while (free < std::uint64_t{beyond} + extra) {
            ++i;
            if (i >= count)
                break;
            // Either branch narrows the gap by one. With 10 free, 8 beyond and 3 extra, 10 is less
            // than 11; passing one used cluster leaves 7 beyond, 10 equals 10, and the search
            // stops.
            if (map->IsSet(static_cast<std::uint32_t>(i)))
                --beyond;
            else
                ++free;
        }
        // Clusters 0 to i stay, which makes i + 1 of them. If the search ran off the end, the
        // minimum remains the full cluster count and no shrink is possible.
        if (i < count)
            minimum = static_cast<std::uint32_t>(i + 1);
    }
    const std::uint32_t spc = volume->GetClusterSize() / 512;
    DbgPrint("CalcMinSotf: Minimum allowable resize = %lu sectors\n",
             static_cast<unsigned long>(minimum) * spc);
    DbgPrint("CalcMinSotf: Number of sectors to relocate in a minimum resize = %lu\n",
             static_cast<unsigned long>(beyond) * spc);
    *minimumClusters = minimum;
    volume->CloseFrsAttribute(bitmapFrs, bitmap);
    volume->CloseFrsAttribute(logFrs, log);
    return 0;
}
