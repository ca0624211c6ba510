/*
 * Decodes a FAT BPB into a record and does the volume's sector and cluster arithmetic. The record
 * is filled by Parse from a boot sector or by SetLayout from given values, and both derive the
 * cluster count from the space behind the reserved sectors, FATs and fixed root directory. Parse
 * also creates the in-memory FAT table; after SetLayout that takes a separate CreateFatTable call.
 * The cluster methods pass their work to this table and, while there is none, return 0 or do
 * nothing.
 */
#include "engine/fs/fat/FatBpbInfo.h"

#include "engine/fs/fat/FatLayout.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <new>

using namespace fat;

namespace {

// Cluster numbers from 0x0FFFFFF7 up are markers, so no FAT32 volume can have more data
// clusters than this.
constexpr std::uint64_t kMaxFat32Clusters = 0x0FFFFFF5u;

// How many data clusters a FAT of this size can describe; the first two entries belong to no
// cluster. A 512-byte FAT12 has 512 * 2 / 3 = 341 entries and so 339 clusters, while FAT16 gets
// 254 and FAT32 126.
std::uint64_t AddressableClusters(std::uint8_t type, std::uint64_t fatBytes) {
    std::uint64_t entries = 0;
    switch (type) {
    case kFat12:
        entries = fatBytes * 2 / 3;
        break;
    case kFat32:
        entries = fatBytes / 4;
        break;
    default:
        entries = fatBytes / 2;
        break;
    }
    std::uint64_t clusters = entries > 2 ? entries - 2 : 0;
    if (type == kFat32) {
        clusters = std::min(clusters, kMaxFat32Clusters);
    }
    return clusters;
}

} // namespace

std::uint32_t FAT_BPB_INFO::GetRootDirSectors() const {
    if (bytesPerSector_ == 0) {
        return 0;
    }
    // Rounds up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512 bytes, and 513
    // need 33. No entries, as on FAT32, give 0.
    const std::uint64_t bytes = std::uint64_t{rootEntries_} * 32u;
    return static_cast<std::uint32_t>((bytesPerSector_ + bytes - 1) / bytesPerSector_);
}

// The sum is taken in 32 bits. Parse has checked it in 64 bits against the volume size before it
// reports success.
std::uint32_t FAT_BPB_INFO::GetFirstDataSector() const {
    return numberOfFats_ * sectorsPerFat_ + reservedSectors_ + GetRootDirSectors();
}

std::uint32_t FAT_BPB_INFO::FirstRootSect() const {
    // On FAT12/16 the root directory is a fixed area between the FATs and the data, not a cluster
    // chain.
    if (fatType_ != kFat32) {
        return numberOfFats_ * sectorsPerFat_ + reservedSectors_;
    }
    std::uint32_t root = rootCluster_;
    if (root < 2) {
        DbgPrint("FirstRootSect: The FAT32 root cluster %d is invalid\n", static_cast<int>(root));
        // Besides giving a usable start, raising the root to 2 ends the mutual calls with
        // ClusterToSector, which comes back here for numbers below 2.
        root = 2;
    }
    return ClusterToSector(root);
}

std::uint32_t FAT_BPB_INFO::ClusterToSector(std::uint32_t cluster) const {
    // Numbers below 2 stand for the root directory; FAT directory entries refer to the root as
    // cluster 0.
    if (cluster < 2) {
        return FirstRootSect();
    }
    // With data starting at sector 2032 and 8 sectors per cluster, cluster 5 begins at 3 * 8 +
    // 2032 = 2056.
    return (cluster - 2) * sectorsPerCluster_ + GetFirstDataSector();
}

std::uint32_t FAT_BPB_INFO::SectorToCluster(std::uint32_t sector) const {
    const std::uint32_t first = GetFirstDataSector();
    // 0 marks a sector ahead of the data area and cannot be mistaken for a cluster, as those start
    // at 2. There is no upper check, so a sector past the volume yields a number above the last
    // cluster.
    if (sector < first || sectorsPerCluster_ == 0) {
        return 0;
    }
    return (sector - first) / sectorsPerCluster_ + 2;
}

std::uint32_t FAT_BPB_INFO::Parse(const std::uint8_t* s) {
    if (s == nullptr) {
        return kBadArgument;
    }
    // Fields are stored before they are checked, so the record is usable only after kOk; a failure
    // leaves it partly overwritten.
    bytesPerSector_ = Get16(s + 11);
    sectorsPerCluster_ = s[13];
    reservedSectors_ = Get16(s + 14);
    numberOfFats_ = s[16];
    rootEntries_ = Get16(s + 17);
    hiddenSectors_ = Get32(s + 28);

    // A 16-bit FAT size of 0 means FAT32, whose size is in the 32-bit field at 36.
    if (Get16(s + 22) == 0) {
        if (Get32(s + 508) != 0xAA550000u) {
            return kBadBootSector;
        }
        fatType_ = kFat32;
        totalSectors_ = Get32(s + 32);
        sectorsPerFat_ = Get32(s + 36);
        extendedFlags_ = Get16(s + 40);
        if ((extendedFlags_ & 0x80) == 0) {
            mirrored_ = 1;
            activeFat_ = 0;
        } else {
            mirrored_ = 0;
            activeFat_ = extendedFlags_ & 0x0F;
        }
        fsVersion_ = Get16(s + 42);
        rootCluster_ = Get32(s + 44);
        serialNumber_ = Get32(s + 67);
        fsInfoSector_ = Get16(s + 48);
        backupBootSector_ = Get16(s + 50);
    } else {
        if (Get16(s + 510) != 0xAA55u) {
            return kBadBootSector;
        }
        rootCluster_ = 0;
        totalSectors_ = Get16(s + 19);
        if (totalSectors_ == 0) {
            totalSectors_ = Get32(s + 32);
        }
        sectorsPerFat_ = Get16(s + 22);
        // A first estimate from the FAT size: 12 sectors of 512 bytes hold 4096 FAT12 entries, and
        // 256 sectors hold 65536 FAT16 entries. The cluster count below can still turn FAT16 into
        // FAT12.
        if (sectorsPerFat_ <= 12) {
            fatType_ = kFat12;
        } else if (sectorsPerFat_ <= 256) {
            fatType_ = kFat16;
        }
        mirrored_ = 1;
        activeFat_ = 0;
        fsVersion_ = 0;
        serialNumber_ = Get32(s + 39);
    }

    // A sector too small for one directory entry, an empty cluster or no FAT at all cannot be
    // a volume, and would turn later divisions and walks into nonsense.
    if (bytesPerSector_ < 32 || sectorsPerCluster_ == 0 || numberOfFats_ == 0) {
        return kBadBootSector;
    }

    // The total is cut to what the FAT can map. For FAT16 with two FATs of 200 sectors, 4 sectors
    // per cluster, 1 reserved and 32 root sectors, 51198 clusters give 204792 + 1 + 32 + 400 =
    // 205225 sectors. The cast is exact because the limit is below a 32-bit total here.
    const std::uint64_t fatBytes = std::uint64_t{sectorsPerFat_} * bytesPerSector_;
    const std::uint64_t limit = std::uint64_t{reservedSectors_} +
                                AddressableClusters(fatType_, fatBytes) * sectorsPerCluster_ +
                                GetRootDirSectors() + std::uint64_t{sectorsPerFat_} * numberOfFats_;
    if (totalSectors_ > limit) {
        totalSectors_ = static_cast<std::uint32_t>(limit);
    }

    if (fsVersion_ != 0) {
        return kBadFsVersion;
    }

    // The system area must fit inside the volume; computed in 64 bits so that huge fields
    // cannot wrap around into a plausible value.
    const std::uint64_t firstData =
        std::uint64_t{numberOfFats_} * sectorsPerFat_ + reservedSectors_ + GetRootDirSectors();
    if (firstData > totalSectors_) {
        return kBadBootSector;
    }
    clusterCount_ = static_cast<std::uint32_t>((totalSectors_ - firstData) / sectorsPerCluster_);
    // This has to precede CreateFatTable, which uses the type to choose the entry format.
    if (fatType_ == kFat16 && clusterCount_ <= 4085) {
        fatType_ = kFat12;
    }
    return CreateFatTable();
}

std::uint32_t FAT_BPB_INFO::CreateFatTable() {
    fatTable_.reset();
    // Two extra entries let cluster numbers, which start at 2, index the table directly. The old
    // table is already gone, so its contents are lost even if this allocation fails.
    fatTable_.reset(new (std::nothrow) FAT_BLOCKS(fatType_, clusterCount_ + 2));
    return fatTable_ ? kOk : kNoMemory;
}

std::uint32_t FAT_BPB_INFO::GetNextCluster(std::uint32_t cluster) {
    return fatTable_ ? fatTable_->GetNextCluster(cluster) : 0;
}

void FAT_BPB_INFO::SetNextCluster(std::uint32_t cluster, std::uint32_t value, bool makeHead) {
    if (fatTable_) {
        fatTable_->SetNextCluster(cluster, value, makeHead);
    }
}

std::uint32_t FAT_BPB_INFO::FindPreviousCluster(std::uint32_t cluster) {
    return fatTable_ ? fatTable_->GetPrevCluster(cluster) : 0;
}

std::uint32_t FAT_BPB_INFO::FindFreeCluster(std::uint32_t hint) {
    if (!fatTable_) {
        return 0;
    }
    std::uint32_t c = fatTable_->FindNextFreeCluster(std::max<std::uint32_t>(hint, 2));
    // Nothing free from the hint on, so the search restarts at the front: with hint 500 and only
    // cluster 10 free, this finds 10. A result of 0 means a full volume or no table.
    if (c == FAT_BLOCKS::kNone) {
        c = fatTable_->FindNextFreeCluster(2);
    }
    return c == FAT_BLOCKS::kNone ? 0 : c;
}

void FAT_BPB_INFO::ReserveClusters(std::uint32_t first, std::uint32_t last) {
    if (fatTable_) {
        // Both ends are clamped to real clusters, here and in FreeReservedClusters, so that the
        // same arguments reserve and release the same range.
        fatTable_->ReserveClusters(std::max<std::uint32_t>(first, 2),
                                   std::min(last, GetLastCluster()));
    }
}

void FAT_BPB_INFO::FreeReservedClusters(std::uint32_t first, std::uint32_t last) {
    if (fatTable_) {
        fatTable_->FreeReservedClusters(std::max<std::uint32_t>(first, 2),
                                        std::min(last, GetLastCluster()));
    }
}

std::uint32_t FAT_BPB_INFO::CountUsedClusters(std::uint32_t first, std::uint32_t last) {
    return fatTable_ ? fatTable_->CountUsedClusters(first, last) : 0;
}

std::uint32_t FAT_BPB_INFO::CountFreeClusters(std::uint32_t first, std::uint32_t last) {
    return fatTable_ ? fatTable_->CountFreeClusters(first, last) : 0;
}

std::uint32_t FAT_BPB_INFO::CountBadClusters(std::uint32_t first, std::uint32_t last) {
    if (!fatTable_ || last < first) {
        return 0;
    }
    std::uint32_t count = 0;
    // Hops from one bad cluster to the next instead of testing each number; the c + 1 keeps the
    // search from returning the same cluster again.
    for (std::uint32_t c = fatTable_->FindNextBadCluster(first);
         c != FAT_BLOCKS::kNone && c <= last; c = fatTable_->FindNextBadCluster(c + 1)) {
        ++count;
    }
    return count;
}

void FAT_BPB_INFO::SetLayout(const Layout& l) {
    bytesPerSector_ = l.bytesPerSector;
    sectorsPerCluster_ = l.sectorsPerCluster;
    fatType_ = l.fatType;
    numberOfFats_ = l.numberOfFats;
    // FAT32 has no fixed root area; a leftover entry count would push the start of the data area
    // back.
    rootEntries_ = l.fatType == kFat32 ? 0 : l.rootEntries;
    reservedSectors_ = l.reservedSectors;
    rootCluster_ = l.rootCluster;
    totalSectors_ = l.totalSectors;
    sectorsPerFat_ = l.sectorsPerFat;
    hiddenSectors_ = l.hiddenSectors;
    mirrored_ = l.mirrored ? 1 : 0;
    activeFat_ = l.activeFat;
    serialNumber_ = l.serialNumber;
    extendedFlags_ = l.extendedFlags;
    const std::uint64_t firstData =
        std::uint64_t{numberOfFats_} * sectorsPerFat_ + reservedSectors_ + GetRootDirSectors();
    // An unusable layout is not reported but shows up as 0 clusters; the test also prevents a
    // division by zero and an unsigned underflow. The FAT table still has its former size and type
    // until CreateFatTable runs.
    clusterCount_ =
        sectorsPerCluster_ == 0 || firstData > totalSectors_
            ? 0
            : static_cast<std::uint32_t>((totalSectors_ - firstData) / sectorsPerCluster_);
}
