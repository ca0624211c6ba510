#pragma once
// Hand-made snapshots for the model's tests.

#include "frontend/model/DiskConfig.h"

#include <string>
#include <vector>

namespace modeltest {

struct Entry {
    std::uint32_t nonFree;
    std::uint32_t sectors;
    std::uint32_t fsType;
    std::uint32_t partType;
    char letter;
    bool logical = false;
    bool hidden = false;
    std::string label = "";
};

inline void FillDisk(DiskConfig& config, int index, const std::vector<Entry>& entries) {
    DiskInfo& disk = config.GetDisk(index);
    disk.DiskNumber = static_cast<std::uint32_t>(index);
    disk.Resize(static_cast<int>(entries.size()));
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        PartitionInfo& p = disk.GetPartition(static_cast<int>(i));
        const Entry& e = entries[i];
        p.PartitionNumber = static_cast<std::uint32_t>(i);
        p.NonFreePartNumber = e.nonFree;
        p.SectorCount = e.sectors;
        p.SectorsUsed = e.sectors / 2;
        p.FileSystemType = e.fsType;
        p.PartitionType = e.partType;
        p.DriveLetter = e.letter;
        p.IsLogical = e.logical;
        p.IsHidden = e.hidden;
        p.VolumeLabel = e.label;
        if (e.fsType != 5)
            sum += e.sectors;
    }
    disk.DiskSizeMB = sum >> 11;
}

constexpr std::uint32_t kFree = PartitionInfo::kNoNumber;

// Disk 1: FAT C:, a gap, an extended partition with two logical drives (D:, no letter).
// Disk 2: hidden FAT E... without letter, NTFS F:. Disk 3: one ext2 partition without letter.
inline DiskConfig ThreeDisks() {
    DiskConfig config;
    config.Resize(3);
    FillDisk(config, 0,
             {{0, 20480, 1, 0x06, 'C', false, false, "SISTEMA"},
              {kFree, 2048, 3, 0, '*'},
              {kFree, 40960, 5, 0x05, '*'},
              {1, 20480, 1, 0x06, 'D', true, false, "DATOS"},
              {2, 20480, 9, 0x83, '*', true}});
    FillDisk(config, 1, {{0, 8192, 1, 0x16, '*', false, true, "OCULTA"}, {1, 16384, 4, 0x07, 'F'}});
    FillDisk(config, 2, {{0, 4096, 9, 0x83, '*'}});
    return config;
}

} // namespace modeltest
