// The entry of the resize and conversion: works out the new record, vacates what stands in its
// way, and hands over to the migration. Nothing reaches the disk before the partition is locked
// and every check that can refuse the change has passed.

#include "engine/fs/fat/FatResize.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/RebuildJournal.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/SectorRecorder.h"
#include "engine/fs/fat/FatBootCode.h"
#include "engine/fs/fat/FatExecutor.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatGeometry.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatLimits.h"
#include "engine/fs/fat/FatRebuildJournal.h"
#include "engine/fs/fat/FatResizeDirs.h"
#include "engine/fs/fat/FatResizeInternal.h"
#include "engine/fs/fat/FatUsedMaps.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/partitions/PartitionWrite.h"
#include "engine/partitions/Recovery.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <bit>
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

// The old clusters that the new system area covers (2 to lastSystem; none when 1) and the last
// one wholly inside the new volume's data area.
struct VACATE_RANGES {
    std::uint32_t lastSystem;
    std::uint32_t lastKeep;
};

VACATE_RANGES VacateRangesFor(FAT_BPB_INFO* old, const FAT_BPB_INFO& newBpb) {
    const std::uint32_t oldData = old->GetFirstDataSector();
    const std::uint32_t ko = old->GetSectorsPerCluster();
    const std::uint32_t newData = newBpb.GetFirstDataSector();
    const std::uint64_t newEnd = std::uint64_t{newData} + std::uint64_t{newBpb.GetClusterCount()} *
                                                              newBpb.GetSectorsPerCluster();
    const std::uint64_t lastKeep =
        newEnd < oldData + std::uint64_t{ko} ? 1 : (newEnd - oldData) / ko + 1;
    return {newData > oldData ? old->SectorToCluster(newData - 1) : 1,
            static_cast<std::uint32_t>(std::min<std::uint64_t>(lastKeep, old->GetLastCluster()))};
}

// For an unchanged or smaller cluster size: vacate the old clusters that the new system area
// covers and those beyond the new volume's data area.
std::uint32_t VacateForLayout(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpb) {
    FAT_BPB_INFO* old = fs->GetBpb();
    FAT_BLOCKS* table = old->GetFatTable();
    const std::uint32_t oldLast = old->GetLastCluster();
    const VACATE_RANGES ranges = VacateRangesFor(old, *newBpb);
    const std::uint32_t lastKeep = ranges.lastKeep;
    const std::uint32_t lastSystem = ranges.lastSystem;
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

// Whether the rebuild's journal will find room once the moves are done (2008 when not), so
// that a change that could only rewrite the volume in place is refused before any write.
// Room: the sectors from the old volume's end to the partition's (a grow adds its new ones),
// the old clusters beyond the new volume (the moves vacate them) and the clusters that stay
// free among those both layouts hold. `occupied` is the old clusters the data will take there,
// `extra` those the change allocates before the moves.
std::uint32_t CheckJournalRoom(FAT_FILESYSTEM* fs, const FAT_BPB_INFO& nb, std::uint32_t newSize,
                               std::uint64_t occupied, std::uint64_t extra,
                               FAT_RESIZE_FACTS* facts) {
    FAT_BPB_INFO* old = fs->GetBpb();
    const std::uint64_t ko = old->GetSectorsPerCluster();
    const std::uint64_t kn = nb.GetSectorsPerCluster();
    const std::uint64_t oldRoot = old->GetFatType() == kFat32 ? 0 : old->GetRootDirSectors();
    // Directory sectors as they are, a cluster's worth of empty entries per directory when
    // clusters grow, a root chain made of the fixed root, the new root, reserved sectors and
    // the boot code's own.
    auto need = [&](std::uint64_t dirSectors, std::uint64_t dirs, std::uint64_t* entries) {
        const std::uint64_t other = dirSectors + (kn > ko ? dirs * kn : 0) + oldRoot + ko +
                                    nb.GetRootDirSectors() + nb.GetReservedSectors() + 4;
        return fatJournalSectorsNeeded(nb.GetNumberOfFats(), nb.GetSectorsPerFat(), other, entries);
    };
    const std::uint64_t oldData = old->GetFirstDataSector();
    const std::uint64_t oldLast = old->GetLastCluster();
    const std::uint64_t oldEnd = oldData + std::uint64_t{old->GetClusterCount()} * ko;
    const std::uint64_t length = std::max<std::uint64_t>(newSize, fs->GetPI()->NumSects);
    std::uint64_t room = length > oldEnd ? length - oldEnd : 0;
    const std::uint64_t newData = nb.GetFirstDataSector();
    const std::uint64_t newEnd = newData + std::uint64_t{nb.GetClusterCount()} * kn;
    const std::uint64_t lastKeep =
        newEnd < oldData + ko ? 1 : std::min<std::uint64_t>((newEnd - oldData) / ko + 1, oldLast);
    const std::uint64_t firstKeep =
        newData > oldData ? old->SectorToCluster(static_cast<std::uint32_t>(newData - 1)) + 1 : 2;
    if (lastKeep < oldLast) {
        const std::uint64_t beyond = oldLast - lastKeep;
        room +=
            (beyond - std::min<std::uint64_t>(
                          beyond, old->CountBadClusters(static_cast<std::uint32_t>(lastKeep + 1),
                                                        static_cast<std::uint32_t>(oldLast)))) *
            ko;
    }
    if (lastKeep >= firstKeep) {
        const std::uint64_t kept = lastKeep - firstKeep + 1;
        const std::uint64_t taken = occupied + extra +
                                    old->CountBadClusters(static_cast<std::uint32_t>(firstKeep),
                                                          static_cast<std::uint32_t>(lastKeep));
        room += (kept - std::min(kept, taken)) * ko;
    }
    room -= std::min(room, kn);
    // The directories are read only when the room does not settle it without them: every
    // cluster in use a directory is the most they can be.
    std::uint64_t entries = 0;
    const std::uint64_t all = old->CountUsedClusters();
    std::uint64_t needed = need(all * ko, all, &entries);
    if (needed > room || entries > rebuildjournal::kMaxEntries) {
        if (!facts->dirsKnown) {
            FAT_DIR_SECTORS set;
            if (std::uint32_t ret = set.Load(fs); ret != kOk) {
                return ret;
            }
            facts->dirSectors = set.Sectors().size();
            facts->dirs = set.Directories().size();
            facts->dirsKnown = true;
        }
        needed = need(facts->dirSectors, facts->dirs, &entries);
    }
    if (entries > rebuildjournal::kMaxEntries) {
        DbgPrint("ChangeGeometry: a journal of %llu sectors is more than its format holds\n",
                 static_cast<unsigned long long>(entries));
        return kResizeNoRoom;
    }
    if (needed > room) {
        DbgPrint("ChangeGeometry: no room for the rebuild's journal (%llu sectors of %llu)\n",
                 static_cast<unsigned long long>(needed), static_cast<unsigned long long>(room));
        return kResizeNoRoom;
    }
    return kOk;
}

// Reserved sectors and root entries of the new record.
// `extraEntries` are root entries that the change itself adds before the migration.
void NewReservedAndRoot(FAT_FILESYSTEM* fs, std::uint32_t requested, std::uint8_t target,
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
    if (keepsLayout && requested != old->GetRootEntries() && requested > inUse) {
        *rootEntries = requested;
    }
}

} // namespace

std::uint32_t fatResizePlan(FAT_FILESYSTEM* fs, std::uint32_t newSize, std::uint32_t clusterBytes,
                            std::uint8_t target, std::uint32_t rootEntriesAsked,
                            FAT_RESIZE_FACTS* facts, FAT_CHANGE_PLAN* plan) {
    FAT_BPB_INFO* old = fs->GetBpb();
    PARTITION_INFO* pi = fs->GetPI();
    if (old == nullptr || pi == nullptr || facts == nullptr || plan == nullptr) {
        return kBadArgument;
    }
    const std::uint32_t oldSize = pi->NumSects;
    const std::uint32_t bps = old->GetBytesPerSector();
    const std::uint32_t ko = old->GetSectorsPerCluster();
    const std::uint32_t kn = bps ? clusterBytes / bps : 0;
    const std::uint8_t oldType = old->GetFatType();
    if (kn == 0 || kn > 128 || (kn & (kn - 1)) != 0 || newSize == 0 ||
        (target != kFat12 && target != kFat16 && target != kFat32)) {
        return kBadArgument;
    }
    plan->kn = kn;
    // The same geometry asked again: nothing to change, so nothing is rewritten.
    plan->nothing = newSize == oldSize && kn == ko && target == oldType &&
                    (target == kFat32 || rootEntriesAsked == old->GetRootEntries());
    if (plan->nothing) {
        return kOk;
    }
    const bool toFat32 = target == kFat32 && oldType != kFat32;
    const std::uint32_t growth = kn > ko ? kn / ko : 1;
    std::uint32_t phase = 0;
    if (growth > 1) {
        const std::uint32_t at = std::min<std::uint32_t>(std::countr_zero(kn), 7);
        if (facts->phase[at] == FAT_RESIZE_FACTS::kUnknown) {
            facts->phase[at] = ChooseClusterPhase(fs, kn);
        }
        phase = facts->phase[at];
    }
    plan->toFat32 = toFat32;
    plan->growth = growth;
    plan->phase = phase;
    // The extended attributes follow a cluster-size change through a converted copy, which
    // needs a root entry and clusters of its own; a damaged file stops the change here.
    plan->eaSteps = kn != ko && target != kFat32;
    EA_COPY_PLAN& ea = plan->ea;
    ea = EA_COPY_PLAN{};
    if (plan->eaSteps) {
        if (std::uint32_t ret = fatResizePlanEaCopy(fs, kn, &ea); ret != kOk) {
            return ret;
        }
    }

    // The new record, checked before anything is written.
    plan->newBpb.reset(new (std::nothrow) FAT_BPB_INFO);
    FAT_BPB_INFO* newBpb = plan->newBpb.get();
    if (newBpb == nullptr) {
        return kNoMemory;
    }
    std::uint32_t reserved = 1;
    std::uint32_t rootEntries = 0;
    NewReservedAndRoot(fs, rootEntriesAsked, target, newSize, kn,
                       ea.present && !ea.copyPresent ? 1 : 0, &reserved, &rootEntries);
    const std::uint32_t oldData = old->GetFirstDataSector();
    if (std::uint32_t ret = SetNewGeometry(newBpb, reserved, bps, newSize, kn, ko * phase + oldData,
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
    // The change's own clusters before the moves: the boot sector's copy file and the fixed
    // root's chain made for FAT32.
    const std::uint64_t own = toFat32 ? old->GetRootDirSectors() / ko + 2 : 0;
    // The data must fit: the clusters in use, each needing whole new clusters.
    std::uint64_t occupied = 0;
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
        occupied = growth > 1 ? needed * growth : used;
    }
    // Without a change of cluster size the clusters under the new system area and beyond the
    // new volume move to free clusters that both layouts hold: there must be enough of them.
    if (growth == 1) {
        VACATE_RANGES v = VacateRangesFor(old, *newBpb);
        std::uint64_t moving = own;
        if (v.lastSystem >= 2) {
            moving += old->CountUsedClusters(2, v.lastSystem);
        }
        if (v.lastKeep < old->GetLastCluster()) {
            moving += old->CountUsedClusters(v.lastKeep + 1, old->GetLastCluster()) -
                      old->CountBadClusters(v.lastKeep + 1, old->GetLastCluster());
        }
        const std::uint32_t firstKeep = std::max<std::uint32_t>(v.lastSystem + 1, 2);
        const std::uint64_t room =
            v.lastKeep >= firstKeep ? old->CountFreeClusters(firstKeep, v.lastKeep) : 0;
        if (moving > room) {
            DbgPrint("ChangeGeometry: %llu clusters to move, %llu free to take them\n",
                     static_cast<unsigned long long>(moving),
                     static_cast<unsigned long long>(room));
            return kResizeNoRoom;
        }
    }
    if (std::uint32_t ret = CheckJournalRoom(fs, *newBpb, newSize, occupied, own, facts);
        ret != kOk) {
        return ret;
    }
    // The table must take the new size (room up to the disk's end or the next partition, a
    // cylinder boundary): a refusal found only after the moves would leave them done.
    if (newSize != oldSize) {
        if (std::uint32_t ret = CheckResizePi(pi, newSize); ret != kOk) {
            return ret;
        }
    }
    return kOk;
}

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
    const std::uint32_t ko = old->GetSectorsPerCluster();
    const std::uint32_t newSize = limits->GetNewSize();
    FAT_RESIZE_FACTS facts;
    FAT_CHANGE_PLAN plan;
    if (std::uint32_t ret =
            fatResizePlan(this, newSize, limits->GetClusterSize(), limits->GetFatType(),
                          limits->GetRootEntries(), &facts, &plan);
        ret != kOk || plan.nothing) {
        return ret;
    }
    const std::uint32_t kn = plan.kn;
    const bool toFat32 = plan.toFat32;
    const std::uint32_t growth = plan.growth;
    const std::uint32_t phase = plan.phase;
    const bool eaSteps = plan.eaSteps;
    const EA_COPY_PLAN ea = plan.ea;
    std::unique_ptr<FAT_BPB_INFO> newBpb = std::move(plan.newBpb);
    const std::uint32_t newData = newBpb->GetFirstDataSector();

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
        // The copy only lets a later conversion back restore this boot code; where the volume
        // has no place for it the template serves, so the conversion goes on. A failed write
        // stops it.
        const std::uint64_t failedBefore = fsFailedWrites();
        if (std::uint32_t saved = BackupBootSector(this); saved != kOk) {
            DbgPrint("ChangeGeometry: boot sector not saved (%u)\n", saved);
            if (fsFailedWrites() != failedBefore) {
                return finish(saved);
            }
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
    // The FATs name the former type, so that a recovery before the rebuild's journal is
    // complete gives it back rather than the one the layout suggests.
    {
        const std::uint32_t v = table->GetNextCluster(0);
        table->SetNextCluster(0, v < 8 ? (v | RECOVER_COPY_FATS) : RECOVER_COPY_FATS, false);
        table->SetNextCluster(1, pi_->ucType, false);
        if ((ret = FlushFat()) != kOk) {
            return finish(ret);
        }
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
