#pragma once
// The parsed boot parameter block of one FAT12, FAT16 or FAT32 volume. Every cluster and sector
// computation of the FAT code goes through it.

#include "engine/fs/fat/FatBlocks.h"

#include <cstdint>
#include <memory>

class FAT_BPB_INFO {
public:
    FAT_BPB_INFO() = default;
    FAT_BPB_INFO(const FAT_BPB_INFO&) = delete;
    FAT_BPB_INFO& operator=(const FAT_BPB_INFO&) = delete;
    ~FAT_BPB_INFO() = default;

    // Fills the record from a 512-byte boot sector and creates an empty FAT table for it. 4
    // without a sector, 102 for a bad signature or a layout no volume can have, 510 for a FAT32
    // version other than 0, 3 without memory for the table.
    std::uint32_t Parse(const std::uint8_t* bootSector);

    // The volume's FAT in memory (none until parsed), and the move map while clusters move.
    FAT_BLOCKS* GetFatTable() { return fatTable_.get(); }
    // A new, empty table for the record's type and cluster count; 3 without memory.
    std::uint32_t CreateFatTable();
    MOVE_MAP* GetMoveMap() { return moveMap_; }
    void SetMoveMap(MOVE_MAP* map) { moveMap_ = map; }

    // FAT access through the table; 0 (or nothing) without one.
    std::uint32_t GetNextCluster(std::uint32_t cluster);
    void SetNextCluster(std::uint32_t cluster, std::uint32_t value, bool makeHead);
    std::uint32_t FindPreviousCluster(std::uint32_t cluster);
    std::uint32_t FindFreeCluster(std::uint32_t hint);
    std::uint32_t GetFirstFreeCluster() { return FindFreeCluster(2); }
    void ReserveClusters(std::uint32_t first, std::uint32_t last);
    void FreeReservedClusters(std::uint32_t first, std::uint32_t last);
    std::uint32_t CountUsedClusters(std::uint32_t first, std::uint32_t last);
    std::uint32_t CountFreeClusters(std::uint32_t first, std::uint32_t last);
    std::uint32_t CountBadClusters(std::uint32_t first, std::uint32_t last);
    std::uint32_t CountUsedClusters() { return CountUsedClusters(2, GetLastCluster()); }
    std::uint32_t CountFreeClusters() { return CountFreeClusters(2, GetLastCluster()); }
    std::uint32_t CountBadClusters() { return CountBadClusters(2, GetLastCluster()); }

    std::uint16_t GetBytesPerSector() const { return bytesPerSector_; }
    std::uint16_t GetSectorsPerCluster() const { return sectorsPerCluster_; }
    std::uint8_t GetFatType() const { return fatType_; }
    std::uint16_t GetNumberOfFats() const { return numberOfFats_; }
    std::uint16_t GetRootEntries() const { return rootEntries_; }
    std::uint32_t GetReservedSectors() const { return reservedSectors_; }
    std::uint32_t GetRootCluster() const { return rootCluster_; }
    void SetRootCluster(std::uint32_t cluster) { rootCluster_ = cluster; }
    std::uint32_t GetRelocatedRootCluster() const { return relocatedRootCluster_; }
    void SetRelocatedRootCluster(std::uint32_t cluster) { relocatedRootCluster_ = cluster; }
    std::uint32_t GetTotalSectors() const { return totalSectors_; }
    std::uint32_t GetClusterCount() const { return clusterCount_; }
    std::uint32_t GetSectorsPerFat() const { return sectorsPerFat_; }
    std::uint32_t GetHiddenSectors() const { return hiddenSectors_; }
    void SetHiddenSectors(std::uint32_t sectors) { hiddenSectors_ = sectors; }
    bool IsMirrored() const { return mirrored_ != 0; }
    std::uint16_t GetActiveFat() const { return activeFat_; }
    std::uint16_t GetFsVersion() const { return fsVersion_; }
    std::uint32_t GetSerialNumber() const { return serialNumber_; }
    void SetSerialNumber(std::uint32_t serial) { serialNumber_ = serial; }
    std::uint16_t GetExtendedFlags() const { return extendedFlags_; }
    std::uint16_t GetFsInfoSector() const { return fsInfoSector_; }
    std::uint16_t GetBackupBootSector() const { return backupBootSector_; }

    // Derived values, in unsigned 32-bit arithmetic as the volume's own fields are.
    std::uint32_t GetDirEntriesPerSector() const { return bytesPerSector_ / 32u; }
    std::uint32_t GetDirEntriesPerCluster() const {
        return GetDirEntriesPerSector() * sectorsPerCluster_;
    }
    std::uint32_t GetBytesPerCluster() const {
        return std::uint32_t{bytesPerSector_} * sectorsPerCluster_;
    }
    std::uint32_t GetRootDirSectors() const;
    std::uint32_t GetFirstDataSector() const;
    std::uint32_t FirstRootSect() const;
    std::uint32_t ClusterToSector(std::uint32_t cluster) const;
    std::uint32_t SectorToCluster(std::uint32_t sector) const;
    std::uint32_t GetLastCluster() const { return clusterCount_ + 1; }
    std::uint32_t GetFatEntryCount() const { return clusterCount_ + 2; }

    // For records built in memory (resize and conversion, tests).
    struct Layout {
        std::uint16_t bytesPerSector = 512;
        std::uint16_t sectorsPerCluster = 1;
        std::uint8_t fatType = 2;
        std::uint16_t numberOfFats = 2;
        std::uint16_t rootEntries = 0;
        std::uint32_t reservedSectors = 1;
        std::uint32_t rootCluster = 0;
        std::uint32_t totalSectors = 0;
        std::uint32_t sectorsPerFat = 0;
        std::uint32_t hiddenSectors = 0;
        bool mirrored = true;
        std::uint16_t activeFat = 0;
        std::uint32_t serialNumber = 0;
        std::uint16_t extendedFlags = 0;
    };
    // Takes the layout and computes the cluster count from it.
    void SetLayout(const Layout& layout);

private:
    std::uint16_t bytesPerSector_ = 0;
    std::uint16_t sectorsPerCluster_ = 0;
    std::uint8_t fatType_ = 2;
    std::uint16_t numberOfFats_ = 0;
    std::uint16_t rootEntries_ = 0;
    std::uint32_t reservedSectors_ = 0;
    std::uint32_t rootCluster_ = 0;
    std::uint32_t relocatedRootCluster_ = 0;
    std::uint32_t totalSectors_ = 0;
    std::uint32_t clusterCount_ = 0;
    std::uint32_t sectorsPerFat_ = 0;
    std::uint32_t hiddenSectors_ = 0;
    std::uint32_t mirrored_ = 0;
    std::uint16_t activeFat_ = 0;
    std::uint16_t fsVersion_ = 0;
    std::uint32_t serialNumber_ = 0;
    std::uint16_t extendedFlags_ = 0;
    std::uint16_t fsInfoSector_ = 1;
    std::uint16_t backupBootSector_ = 6;
    std::unique_ptr<FAT_BLOCKS> fatTable_;
    MOVE_MAP* moveMap_ = nullptr; // owned by the code that moves clusters
};
