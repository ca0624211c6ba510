// The entry of the resize and conversion: works out the new record, vacates what stands in its
// way, and hands over to the migration. Nothing reaches the disk before the partition is locked
// and every check that can refuse the change has passed.

#include "engine/fs/fat/FatResize.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/fat/FatBootCode.h"
#include "engine/fs/fat/FatExecutor.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatGeometry.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatLimits.h"
#include "engine/fs/fat/FatResizeInternal.h"
#include "engine/fs/fat/FatUsedMaps.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/partitions/PartitionWrite.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <memory>
#include <new>

using namespace fat;

namespace {

constexpr std::uint32_t kResizeOperation = 9;

// The FAT type a cluster count stands for.
std::uint8_t TypeForCount(std::uint32_t count) {
    return count <= 4084 ? kFat12 : count <= 0xFFF4 ? kFat16 : kFat32;
}

} // namespace

std::uint32_t fatResizeRunMoves(FAT_FILESYSTEM* fs, MOVE_MAP* map) {
    auto executor = std::unique_ptr<EXECUTOR_FAT>(new (std::nothrow) EXECUTOR_FAT(fs));
    if (!executor) {
        return kNoMemory;
    }
    const bool was = fs->MetadataChanging();
    fs->SetMetadataChanging(true);
    std::uint32_t ret = executor->Execute(map, true, false);
    fs->SetMetadataChanging(was);
    return ret;
}

std::uint32_t fatResizePlanRange(FAT_FILESYSTEM* fs, MOVE_MAP* map, std::uint32_t first,
                                 std::uint32_t last, bool badIsFatal) {
    FAT_BPB_INFO* bpb = fs->GetBpb();
    FAT_BLOCKS* table = bpb->GetFatTable();
    first = std::max<std::uint32_t>(first, 2);
    last = std::min(last, bpb->GetLastCluster());
    if (last < first) {
        return kOk;
    }
    std::uint32_t search = 2;
    for (std::uint32_t u = table->FindNextUsedCluster(first); u != FAT_BLOCKS::kNone && u <= last;
         u = table->FindNextUsedCluster(u + 1)) {
        const std::uint32_t v = table->GetNextCluster(u);
        if (IsBad(v)) {
            if (badIsFatal) {
                return kResizeBadInSystemArea;
            }
            continue;
        }
        if (v == 0 || map->GetNextCluster(u) != 0) {
            continue;
        }
        const std::uint32_t t = table->FindNextFreeCluster(search);
        if (t == FAT_BLOCKS::kNone || t > bpb->GetLastCluster()) {
            DbgPrint("Unexpected ERR_NO_DISK_SPACE\r\n");
            return kResizeNoRoom;
        }
        map->SetNextCluster(u, t, false);
        table->ReserveClusters(t, t);
        search = t + 1;
    }
    return kOk;
}

namespace {

// For an unchanged or smaller cluster size: vacate the old clusters that the new system area
// covers and those beyond the new volume's data area.
std::uint32_t VacateForLayout(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpb) {
    FAT_BPB_INFO* old = fs->GetBpb();
    FAT_BLOCKS* table = old->GetFatTable();
    const std::uint32_t oldData = old->GetFirstDataSector();
    const std::uint32_t ko = old->GetSectorsPerCluster();
    const std::uint32_t newData = newBpb->GetFirstDataSector();
    const std::uint64_t newEnd = std::uint64_t{newData} + std::uint64_t{newBpb->GetClusterCount()} *
                                                              newBpb->GetSectorsPerCluster();
    const std::uint32_t oldLast = old->GetLastCluster();
    // Old clusters wholly inside the new data area: up to lastKeep.
    std::uint64_t lastKeep64 =
        newEnd < oldData + std::uint64_t{ko} ? 1 : (newEnd - oldData) / ko + 1;
    const std::uint32_t lastKeep =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(lastKeep64, oldLast));
    const std::uint32_t lastSystem = newData > oldData ? old->SectorToCluster(newData - 1) : 1;
    const bool endMoves = lastKeep < oldLast && table->CountUsedClusters(lastKeep + 1, oldLast) >
                                                    old->CountBadClusters(lastKeep + 1, oldLast);
    const bool frontMoves = lastSystem >= 2 && table->CountUsedClusters(2, lastSystem) != 0;
    if (lastSystem >= 2 && old->CountBadClusters(2, lastSystem) != 0) {
        return kResizeBadInSystemArea;
    }
    if (!endMoves && !frontMoves) {
        return kOk;
    }
    auto map = std::unique_ptr<MOVE_MAP>(new (std::nothrow) MOVE_MAP(old->GetFatEntryCount()));
    if (!map || map->Init() != kOk) {
        return kNoMemory;
    }
    old->SetMoveMap(map.get());
    // Nothing may land where the new layout has no room for it.
    if (lastSystem >= 2) {
        table->ReserveClusters(2, lastSystem);
    }
    if (lastKeep < oldLast) {
        table->ReserveClusters(lastKeep + 1, oldLast);
    }
    std::uint32_t ret = kOk;
    if (endMoves) {
        ret = fatResizePlanRange(fs, map.get(), lastKeep + 1, oldLast, false);
    }
    if (ret == kOk && frontMoves) {
        ret = fatResizePlanRange(fs, map.get(), 2, lastSystem, true);
    }
    table->FreeReservedClusters(2, oldLast);
    if (ret == kOk) {
        PROGRESS progress;
        progress.SetTextId(438);
        ret = fatResizeRunMoves(fs, map.get());
    }
    old->SetMoveMap(nullptr);
    return ret;
}

// Reserved sectors and root entries of the new record.
// `extraEntries` are root entries that the change itself adds before the migration.
void NewReservedAndRoot(FAT_FILESYSTEM* fs, FAT_LIMITS* limits, std::uint8_t target,
                        std::uint32_t newSize, std::uint32_t kn, std::uint32_t extraEntries,
                        std::uint32_t* reserved, std::uint32_t* rootEntries) {
    FAT_BPB_INFO* old = fs->GetBpb();
    PARTITION_INFO* pi = fs->GetPI();
    if (target == kFat32 && old->GetFatType() != kFat32) {
        *reserved = std::max<std::uint32_t>(old->GetReservedSectors(), 32);
        *rootEntries = 0;
        return;
    }
    *reserved = 1;
    std::uint32_t inUse = 0;
    if (fs->CountRootEntries(&inUse, false) != kOk) {
        inUse = old->GetRootEntries();
    }
    inUse += extraEntries;
    *rootEntries = inUse;
    const bool keepsLayout = pi != nullptr && newSize == pi->NumSects &&
                             kn == old->GetSectorsPerCluster() && target == old->GetFatType();
    const std::uint32_t requested = limits->GetRootEntries();
    if (keepsLayout && requested != old->GetRootEntries() && requested > inUse) {
        *rootEntries = requested;
    }
}

} // namespace

std::uint32_t FAT_FILESYSTEM::ChangeGeometry(FAT_LIMITS* limits, bool testNewSectors) {
    if (limits == nullptr || pi_ == nullptr) {
        return kBadArgument;
    }
    auto progress = std::unique_ptr<PROGRESS>(new (std::nothrow) PROGRESS);
    if (!progress) {
        return kNoMemory;
    }
    // A caller that has read the boot sector and the FAT keeps what it has in memory.
    if (!bpb_ || !bpb_->GetFatTable() || !bpb_->GetFatTable()->IsInMemory()) {
        if (std::uint32_t ret = Init(); ret != kOk) {
            return ret;
        }
    }
    FAT_BPB_INFO* old = bpb_.get();
    const std::uint32_t oldSize = pi_->NumSects;
    const std::uint32_t bps = old->GetBytesPerSector();
    const std::uint32_t ko = old->GetSectorsPerCluster();
    const std::uint32_t kn = bps ? limits->GetClusterSize() / bps : 0;
    const std::uint32_t newSize = limits->GetNewSize();
    const std::uint8_t oldType = old->GetFatType();
    const std::uint8_t target = limits->GetFatType();
    if (kn == 0 || kn > 128 || (kn & (kn - 1)) != 0 || newSize == 0 ||
        (target != kFat12 && target != kFat16 && target != kFat32)) {
        return kBadArgument;
    }
    const bool toFat32 = target == kFat32 && oldType != kFat32;
    const std::uint32_t growth = kn > ko ? kn / ko : 1;
    const std::uint32_t phase = growth > 1 ? ChooseClusterPhase(this, kn) : 0;
    // The extended attributes follow a cluster-size change through a converted copy, which
    // needs a root entry and clusters of its own; a damaged file stops the change here.
    const bool eaSteps = kn != ko && target != kFat32;
    EA_COPY_PLAN ea;
    if (eaSteps) {
        if (std::uint32_t ret = fatResizePlanEaCopy(this, kn, &ea); ret != kOk) {
            return ret;
        }
    }

    // The new record, checked before anything is written.
    auto newBpb = std::unique_ptr<FAT_BPB_INFO>(new (std::nothrow) FAT_BPB_INFO);
    if (!newBpb) {
        return kNoMemory;
    }
    std::uint32_t reserved = 1;
    std::uint32_t rootEntries = 0;
    NewReservedAndRoot(this, limits, target, newSize, kn, ea.present && !ea.copyPresent ? 1 : 0,
                       &reserved, &rootEntries);
    const std::uint32_t oldData = old->GetFirstDataSector();
    if (std::uint32_t ret =
            SetNewGeometry(newBpb.get(), reserved, bps, newSize, kn, ko * phase + oldData,
                           old->GetNumberOfFats(), rootEntries, target == kFat32);
        ret != kOk) {
        return ret;
    }
    newBpb->SetHiddenSectors(old->GetHiddenSectors());
    newBpb->SetSerialNumber(old->GetSerialNumber());
    // FAT12 and FAT16 are one family to the limits: within it the cluster count decides.
    const std::uint8_t counted = TypeForCount(newBpb->GetClusterCount());
    if (counted != target && (counted == kFat32 || target == kFat32)) {
        return kResizeTypeMismatch;
    }
    const std::uint32_t newData = newBpb->GetFirstDataSector();
    if (newData > oldData && old->CountBadClusters(2, old->SectorToCluster(newData)) != 0) {
        return kResizeBadInSystemArea;
    }
    // The data must fit: the clusters in use, each needing whole new clusters.
    {
        const std::uint64_t used =
            old->CountUsedClusters() - old->CountBadClusters() + (ea.present ? ea.copyClusters : 0);
        const std::uint64_t needed = growth > 1 ? (used + growth - 1) / growth : used * (ko / kn);
        if (needed + (toFat32 ? 1 : 0) > newBpb->GetClusterCount()) {
            return kResizeNoRoom;
        }
        // The copy is made in the current layout, beside the file.
        if (ea.present && ea.copyClusters > old->CountFreeClusters()) {
            return kResizeNoRoom;
        }
    }

    // The table must take the new size (room up to the disk's end or the next partition, a
    // cylinder boundary): a refusal found only after the moves would leave them done.
    if (newSize != oldSize) {
        if (std::uint32_t ret = CheckResizePi(pi_, newSize); ret != kOk) {
            return ret;
        }
    }

    const bool lockedHere = !LockedByMe();
    if (lockedHere) {
        if (std::uint32_t ret = LockPartition(); ret != kOk) {
            return ret;
        }
    }
    std::uint32_t ret = kOk;
    auto finish = [&](std::uint32_t code) {
        // Directory blocks read on the way may describe a geometry that is gone.
        DropDirBlocks();
        if (lockedHere) {
            UnlockPartition(0);
        }
        metadataChanging_ = false;
        if (code == kOk && (pi_->ulFlags & PI_ACTIVE) && !(pi_->ulFlags & PI_LOGICAL)) {
            jtSetRebootNeeded(false);
        }
        // The partition's room and the disk's free space may have changed, whatever the result.
        UpdateAllCapabilities();
        return code;
    };

    if (toFat32 && !(pi_->ulFlags & PI_LOGICAL)) {
        // The copy only lets a later conversion back restore this boot code; without it the
        // template serves, so the conversion goes on.
        if (std::uint32_t saved = BackupBootSector(this); saved != kOk) {
            DbgPrint("ChangeGeometry: boot sector not saved (%u)\n", saved);
        }
    }
    if (toFat32) {
        progress->DisallowCancel();
        if ((ret = MarkTypeInProgress()) != kOk) {
            return finish(ret);
        }
        std::uint32_t dynRoot = 0;
        metadataChanging_ = true;
        ret = MoveRootToDynRoot(this, &dynRoot);
        metadataChanging_ = false;
        if (ret != kOk) {
            return finish(ret);
        }
        old->SetRootCluster(dynRoot);
    }
    if (ea.present) {
        if ((ret = fatResizeMakeEaCopy(this, kn)) != kOk) {
            return finish(ret);
        }
    }

    if (growth > 1) {
        ret = AlignClusters(this, kn, phase, newData, newSize);
    } else {
        ret = VacateForLayout(this, newBpb.get());
    }
    if (ret != kOk) {
        return finish(ret);
    }

    SECT_LIST badList;
    bool haveBad = false;
    // The new sectors are tested before anything is marked.
    if (newSize > oldSize && testNewSectors) {
        if ((ret = ResizePi(pi_, newSize)) != kOk) {
            return finish(ret);
        }
        if (testNewSectors) {
            progress->SetTextId(427);
            progress->SetRange(61, 81);
            ret = BAD_SECT_LIST::TestSects(&badList, Handle(), oldSize, newSize - oldSize, 427, 0);
            if (ret != kOk) {
                return finish(ret);
            }
            haveBad = badList.GetCount() != 0;
        }
    }

    FAT_BLOCKS* table = old->GetFatTable();
    // A root moved into a chain keeps its marker until the rebuild's journal is complete, so
    // that a recovery before then puts it back.
    if (table->GetNextCluster(0) < 8 && !(toFat32 && table->GetNextCluster(0) == 2)) {
        table->SetNextCluster(0, 0x0FFFFFF8u, false);
        table->SetNextCluster(1, 0x0FFFFFFFu, false);
        if ((ret = FlushFat()) != kOk) {
            return finish(ret);
        }
    }
    DbgPrint("Changing the cluster size from %d to %d sectors per cluster\r\n",
             static_cast<int>(ko), static_cast<int>(kn));
    progress->DisallowCancel();
    if ((ret = MarkTypeInProgress()) != kOk) {
        return finish(ret);
    }
    // A grow without a test takes the table's new size here, under the marker: the old volume
    // stays whole in the larger partition until the rebuild's journal is complete.
    if (newSize > pi_->NumSects && (ret = ResizePi(pi_, newSize)) != kOk) {
        return finish(ret);
    }
    // The rebuild writes the directories and FATs in place under a journal, the new boot
    // sector last.
    ret = MigrateGeometry(this, newBpb.release(), haveBad ? &badList : nullptr);
    if (ret != kOk) {
        return finish(ret);
    }
    bpb_->SetMoveMap(nullptr);
    if (ea.present && (ret = fatResizeSwapEaCopy(this)) != kOk) {
        return finish(ret);
    }
    if (eaSteps) {
        // A copy that an earlier, failed run left behind.
        if (std::uint32_t dropped = fatResizeDropEaCopy(this); dropped != kOk) {
            DbgPrint("ChangeGeometry: the extended-attribute copy stays behind (%u)\n", dropped);
        }
    }
    if (pi_->NumSects != newSize && (ret = ResizePi(pi_, newSize)) != kOk) {
        return finish(ret);
    }
    if ((ret = SetFinalPartitionType()) != kOk) {
        return finish(ret);
    }
    if (std::uint32_t files = UpdateBootSectorFiles(this);
        files != kOk && files != kJtNotAvailable) {
        DbgPrint("ChangeGeometry: boot-sector copy files not refreshed (%u)\n", files);
    }
    std::uint32_t reboot = 0;
    NotifyPartitionChanged(kResizeOperation, pi_, &reboot, pi_->StartSect, pi_->StartSect);
    FAT_BPB_INFO* now = bpb_.get();
    const std::uint64_t usedData =
        std::uint64_t{now->CountUsedClusters()} * now->GetSectorsPerCluster();
    const std::uint64_t system = now->GetFirstDataSector();
    const std::uint64_t total = now->GetTotalSectors();
    const std::uint64_t freeSects = total > usedData + system ? total - usedData - system : 0;
    pi_->ulFreeSects = static_cast<std::uint32_t>(freeSects);
    pi_->ulUsedSects = static_cast<std::uint32_t>(
        pi_->NumSects - std::min<std::uint64_t>(freeSects, pi_->NumSects));
    pi_->ulFatUsedSects = static_cast<std::uint32_t>(usedData + system);
    return finish(kOk);
}

namespace fatresize {

std::uint32_t ResizeKeepingClusters(FAT_FILESYSTEM& fs, std::uint32_t newSize) {
    FAT_BPB_INFO* bpb = fs.GetBpb();
    if (bpb == nullptr) {
        return kBadArgument;
    }
    auto limits = std::unique_ptr<FAT_LIMITS>(new (std::nothrow) FAT_LIMITS);
    if (!limits) {
        return kNoMemory;
    }
    if (std::uint32_t ret = GetGeometryLimits(&fs, limits.get(), false, 0, true); ret != kOk) {
        return ret;
    }
    limits->SetSize(newSize, true);
    // The current cluster size and type stay when the limits allow them.
    const std::uint32_t current = bpb->GetBytesPerCluster();
    if (current != limits->GetClusterSize()) {
        limits->SetClusterSize(current);
    }
    limits->SetFatType(bpb->GetFatType());
    return fs.ChangeGeometry(limits.get(), false);
}

} // namespace fatresize
