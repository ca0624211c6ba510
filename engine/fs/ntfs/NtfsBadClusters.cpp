// NtfsBadClusters.cpp --- the bad-cluster stream "$Bad" of $BadClus: a sparse attribute as long
// as the volume whose real runs are the bad clusters, each at the VCN of its own LCN.
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/DbgPrint.h"

// Rebuilds the run list of the bad-cluster stream from a list of bad sectors. SetBadSectors
// replaces the stored set: it empties the stream through ClearBadSectors, then hands the list to
// AddBadSectors, which merges it with the runs already there, sorts it and has AddBadClusters lay
// out the new runs. Runs change in memory first; SaveRuns and then Flush follow only when each
// earlier step succeeded.
std::uint32_t NTFS_FILESYSTEM::AddBadClusters(NTFS_ATTR* attribute, std::uint32_t first,
                                              std::uint32_t end, SECT_LIST* list) {
    if (attribute == nullptr || list == nullptr || end < first)
        return NTFS_BAD_ARGUMENT;
    const std::uint32_t spc = clusterSize_ / 512;
    std::uint64_t at = first;
    bool any = false;
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        const std::uint32_t cluster = list->GetAt(i) / spc;
        // Several bad sectors can share a cluster: with 8 sectors per cluster, 80 and 83 both give
        // cluster 10, which gets one run. The flag keeps a first cluster 0 from passing for a
        // repeat.
        if (any && cluster == previous)
            continue;
        // The list must be in ascending order, since runs are only appended.
        if (cluster < at || cluster >= end) {
            DbgPrint("NTFS_FILESYSTEM::AddBadClusters: size of $BAD in error");
            return NTFS_TOO_MANY_BAD;
        }
        if (cluster > at) {
            if (std::uint32_t r =
                    attribute->AppendRun(kNtfsSparseLcn, static_cast<std::uint32_t>(cluster - at)))
                return r;
        }
        // Marked in use with the run, so the allocator never hands a bad cluster out.
        if (std::uint32_t r = attribute->AppendRun(cluster, 1))
            return r;
        at = std::uint64_t{cluster} + 1;
        previous = cluster;
        any = true;
    }
    // For clusters 10 and 12 in 0 to 100 the runs are sparse 10, real 1, sparse 1, real 1 and
    // sparse 87, 100 in all.
    if (at < end) {
        if (std::uint32_t r =
                attribute->AppendRun(kNtfsSparseLcn, static_cast<std::uint32_t>(end - at)))
            return r;
    }
    // This counts the whole run list, so the list must be empty on entry.
    if (attribute->Runs().Clusters() != std::uint64_t{end} - first) {
        DbgPrint("NTFS_FILESYSTEM::AddBadClusters: size of $BAD in error");
        return NTFS_TOO_MANY_BAD;
    }
    return 0;
}

std::uint32_t NTFS_FILESYSTEM::ClearBadSectors() {
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* bad = nullptr;
    std::uint32_t r = ReadBadRuns(&frs, &bad);
    if (r != 0)
        return r;
    bad->FreeRunList();
    r = bad->AppendRun(kNtfsSparseLcn, clusterCount_);
    if (r == 0)
        r = bad->SaveRuns();
    if (r == 0)
        r = frs->Flush();
    const std::uint32_t closed = CloseFrsAttribute(frs, bad);
    // The attribute is closed on failure too, and an earlier error wins over one from closing.
    return r != 0 ? r : closed;
}

std::uint32_t NTFS_FILESYSTEM::AddBadSectors(SECT_LIST* list) {
    if (list == nullptr)
        return NTFS_BAD_ARGUMENT;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* bad = nullptr;
    std::uint32_t r = ReadBadRuns(&frs, &bad);
    if (r != 0)
        return r;
    SECT_LIST all;
    r = all.Merge(list);
    const std::uint32_t spc = clusterSize_ / 512;
    // The old bad clusters are collected as volume-relative sectors before FreeRunList drops their
    // runs.
    for (NTFS_RUN* run = bad->Runs().First(); run != nullptr && r == 0; run = run->next) {
        if (run->HasClusters())
            r = all.AddRange(run->lcn * spc, run->length * spc);
    }
    if (r == 0) {
        all.Sort();
        const std::uint32_t end = BytesToClusters(bad->GetAllocatedSize());
        bad->FreeRunList();
        r = AddBadClusters(bad, 0, end, &all);
    }
    if (r == 0)
        r = bad->SaveRuns();
    if (r == 0)
        r = frs->Flush();
    const std::uint32_t closed = CloseFrsAttribute(frs, bad);
    return r != 0 ? r : closed;
}

std::uint32_t NTFS_FILESYSTEM::SetBadSectors(SECT_LIST* list) {
    if (list == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::uint32_t r = ClearBadSectors();
    if (r == 0) {
        // The caller's list is changed in place, from disk sectors to sectors relative to the
        // partition start.
        for (std::uint32_t i = 0; i < list->GetCount(); ++i)
            list->SetAt(i, list->GetAt(i) - pi_->StartSect);
        r = AddBadSectors(list);
    }
    if (r == 0 && (flags_ & kVolumeBitmapChanged))
        r = WriteVolumeBitmap();
    // The event is recorded whether or not the update succeeded.
    jtRecordPartitionEvent(8, pi_, 0);
    return r;
}
