// Bad-cluster marks of a FAT volume: set from a list of disk sectors, added, cleared and listed.

#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/support/DbgPrint.h"

using namespace fat;

namespace {

// AddBadClusters returns these two codes and stops at the offending sector, whereas SetBadSectors
// logs the same cases and goes on.
constexpr std::uint32_t kBadSectorInSystemArea = 509;
constexpr std::uint32_t kBadSectorInUsedCluster = 2022;

// Frees every bad cluster of the table.
void FreeBadClusters(FAT_BPB_INFO& bpb) {
    FAT_BLOCKS* table = bpb.GetFatTable();
    const std::uint32_t last = bpb.GetLastCluster();
    // Each step moves past the cluster it frees, so the walk ends within the cluster count.
    for (std::uint32_t c = table->FindNextBadCluster(2); c != FAT_BLOCKS::kNone && c <= last;
         c = table->FindNextBadCluster(c + 1)) {
        // Going through SetNextCluster keeps the block's count of bad entries right, which
        // FindNextBadCluster relies on to skip blocks.
        table->SetNextCluster(c, kFree, false);
    }
}

} // namespace

std::uint32_t FAT_FILESYSTEM::ClearBadSectors() {
    if (std::uint32_t ret = InitIfNeeded(); ret != kOk) {
        return ret;
    }
    // Only the table in memory changes here; SetBadSectors is the one that also writes the FATs.
    FreeBadClusters(*bpb_);
    return kOk;
}

std::uint32_t FAT_FILESYSTEM::SetBadSectors(SECT_LIST* list) {
    if (list == nullptr) {
        return kBadArgument;
    }
    if (std::uint32_t ret = InitIfNeeded(); ret != kOk) {
        return ret;
    }
    // The old marks go first, so the list replaces them instead of adding to them.
    FreeBadClusters(*bpb_);
    const std::uint64_t start = pi_ ? pi_->StartSect : 0;
    const std::uint64_t end = pi_ ? pi_->EndSect() : bpb_->GetTotalSectors();
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        const std::uint64_t b = list->GetAt(i);
        // The list holds disk sectors, and those of other partitions are skipped. For a partition
        // starting at 2048, disk sector 3000 becomes volume sector 952 below.
        if (b < start || b >= end) {
            continue;
        }
        const auto r = static_cast<std::uint32_t>(b - start);
        if (r < bpb_->GetFirstDataSector()) {
            DbgPrint("Error: bad sector in FS area\r\n");
            continue;
        }
        const std::uint32_t c = bpb_->SectorToCluster(r);
        if (c < 2 || c > bpb_->GetLastCluster()) {
            continue; // past the last cluster: no FAT entry describes it
        }
        const std::uint32_t v = bpb_->GetNextCluster(c);
        if (IsBad(v)) {
            continue;
        }
        // Only a free cluster takes the mark. Overwriting the entry of a used one would cut its
        // file's chain, so that case is only logged.
        if (v == kFree) {
            bpb_->SetNextCluster(c, kBad, false);
        } else {
            DbgPrint("Error: data in bad cluster\r\n");
        }
    }
    return WriteFats(0);
}

std::uint32_t FAT_FILESYSTEM::AddBadClusters(SECT_LIST* list) {
    if (list == nullptr) {
        return kBadArgument;
    }
    if (std::uint32_t ret = InitIfNeeded(); ret != kOk) {
        return ret;
    }
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        // Unlike SetBadSectors, this takes sectors relative to the volume and does not subtract
        // the partition's start.
        const std::uint32_t r = list->GetAt(i);
        if (r < bpb_->GetFirstDataSector()) {
            return kBadSectorInSystemArea;
        }
        const std::uint32_t c = bpb_->SectorToCluster(r);
        if (c > bpb_->GetLastCluster()) {
            return kBadArgument;
        }
        const std::uint32_t v = bpb_->GetNextCluster(c);
        // A cluster already marked bad passes, so several bad sectors in one cluster are accepted.
        // An error return leaves the marks made for earlier sectors in the table.
        if (v != kFree && !IsBad(v)) {
            return kBadSectorInUsedCluster;
        }
        bpb_->SetNextCluster(c, kBad, false);
    }
    return kOk;
}

std::uint32_t FAT_FILESYSTEM::AddBadSectors(SECT_LIST* list) {
    return AddBadClusters(list);
}

std::uint32_t FAT_FILESYSTEM::GetBadSectorList(SECT_LIST* list) {
    if (list == nullptr) {
        return kBadArgument;
    }
    if (std::uint32_t ret = InitIfNeeded(); ret != kOk) {
        return ret;
    }
    FAT_BLOCKS* table = bpb_->GetFatTable();
    const std::uint32_t last = bpb_->GetLastCluster();
    for (std::uint32_t c = table->FindNextBadCluster(2); c != FAT_BLOCKS::kNone && c <= last;
         c = table->FindNextBadCluster(c + 1)) {
        // Marks exist per cluster, so the list gets whole clusters: with 8 sectors per cluster,
        // one bad sector set earlier comes back as 8.
        if (std::uint32_t ret = list->AddRange(bpb_->ClusterToSector(c), sectorsPerCluster_);
            ret != kOk) {
            return ret;
        }
    }
    return kOk;
}
