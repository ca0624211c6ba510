#pragma once
// Limits for a change: measured from the volume as the resize entry measures them, or open
// limits that accept any size, cluster size and type, so that the rebuild's own checks answer.

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatGeometry.h"
#include "engine/fs/fat/FatLimits.h"

#include <memory>

namespace resizetest {

inline std::unique_ptr<FAT_LIMITS> MakeLimits(FAT_FILESYSTEM* fs, std::uint32_t size,
                                              std::uint32_t clusterBytes, std::uint8_t type,
                                              bool open) {
    auto limits = std::make_unique<FAT_LIMITS>();
    FAT_BPB_INFO* bpb = fs->GetBpb();
    if (open) {
        FAT_LIMIT_TABLES tables;
        for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
            tables.fat16Min[i] = tables.fat32Min[i] = 1;
            tables.fat16Max[i] = tables.fat32Max[i] = 0xFFFFFFFFu;
        }
        std::uint32_t inUse = 0;
        fs->CountRootEntries(&inUse, false);
        if (limits->Init(&tables, fs->GetPI()->NumSects, bpb->GetSectorsPerCluster(),
                         bpb->GetBytesPerSector(), inUse, bpb->GetRootEntries(),
                         bpb->GetFirstDataSector(), bpb->GetReservedSectors(), fs->GetPI(),
                         false) != 0) {
            return nullptr;
        }
    } else if (GetGeometryLimits(fs, limits.get(), false, 0, true) != 0) {
        return nullptr;
    }
    limits->SetFatType(type, false);
    limits->SetSize(size, false);
    limits->SetClusterSize(clusterBytes, false);
    limits->SetFatType(type, false);
    if (limits->GetNewSize() != size || limits->GetClusterSize() != clusterBytes ||
        limits->GetFatType() != type) {
        return nullptr;
    }
    return limits;
}

} // namespace resizetest
