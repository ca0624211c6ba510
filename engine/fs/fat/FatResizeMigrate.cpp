// The migration to a new geometry: a new FAT built from the old chains, every directory entry
// renumbered, the root moved where the new layout keeps it, and the critical writes (FATs, boot
// code, boot sector) in an order that leaves a marked, recoverable volume when interrupted.

#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/fat/FatBootCode.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatRebuildJournal.h"
#include "engine/fs/fat/FatResize.h"
#include "engine/fs/fat/FatResizeDirs.h"
#include "engine/fs/fat/FatResizeInternal.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace fat;

// Turns chains and directory entries of the old layout into the new one in memory, then gathers
// the disk writes and hands them over in one journaled step. MigrateGeometry drives it: bad
// clusters are marked in an empty new FAT first, then MigrateSet renumbers the loaded directory
// entries and queues their chains, and MigrateChain links each queued chain in the new FAT.
// MapCluster is the common rule for numbers: the new cluster is the one holding the first sector
// of the old cluster, while 0, 1 and end marks pass through unchanged. File data is not copied
// here, so clusters must already lie where the new layout can take them over. MigrateSet and
// MigrateChain also share the two globals below, which tell a growing directory where to add its
// sectors.
std::uint32_t MapCluster(const FAT_BPB_INFO& oldBpb, const FAT_BPB_INFO& newBpb,
                         std::uint32_t cluster) {
    if (cluster == 0 || cluster == 1 || cluster >= 0xFFFFFFF8u) {
        return cluster;
    }
    return newBpb.SectorToCluster(oldBpb.ClusterToSector(cluster));
}

namespace {

// The migration's directory sectors while MigrateGeometry runs; MigrateChain adds the empty
// sectors of grown directories to them.
FAT_DIR_SECTORS* g_dirSectors = nullptr;
// Index of the directory whose chain is being migrated. MigrateSet sets it before each
// MigrateChain call, since the chain walk itself knows cluster numbers and not directories.
std::size_t g_dirIndex = 0;

// A FAT value of 0 means a free cluster, so a chain that runs into one is broken. Both reads of
// the old FAT in MigrateChain end here.
std::uint32_t ZeroClusterError() {
    DbgPrint("MigrateChain: Chain contains a zero cluster\n");
    return kResizeBadChain;
}

} // namespace

// Walks the old chain from a and writes the matching chain from b into the new FAT; b must be the
// mapped number of a. With shrink above 1 one old cluster turns into several new ones, with growth
// above 1 several old ones fold into one. A failure returns at once and leaves the links made so
// far in the new FAT, so the caller has to give up that FAT.
std::uint32_t MigrateChain(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpb, std::uint32_t shrink,
                           std::uint32_t growth, std::uint32_t a, std::uint32_t b, bool directory,
                           const std::uint8_t* entry) {
    FAT_BPB_INFO* old = fs ? fs->GetBpb() : nullptr;
    if (old == nullptr || newBpb == nullptr || !old->GetFatTable() || !newBpb->GetFatTable()) {
        return kBadArgument;
    }
    shrink = std::max<std::uint32_t>(shrink, 1);
    growth = std::max<std::uint32_t>(growth, 1);
    FAT_BLOCKS* ot = old->GetFatTable();
    FAT_BLOCKS* nt = newBpb->GetFatTable();
    const std::uint32_t oldLast = old->GetLastCluster();
    const std::uint32_t newLast = newBpb->GetLastCluster();
    auto validNew = [&](std::uint32_t c) { return c >= 2 && c <= newLast; };
    if (a < 2 || a > oldLast || !validNew(b)) {
        return kResizeBadChain;
    }
    const std::uint32_t head = b;
    // Each link goes through this check, so neither a cluster outside the new volume nor a link to
    // one enters the new FAT. End marks are not links and pass the second test.
    auto link = [&](std::uint32_t from, std::uint32_t to) -> std::uint32_t {
        if (!validNew(from) || (IsLink(to) && !validNew(to))) {
            DbgPrint("MigrateChain: cluster %u beyond the new volume\n", from);
            return kResizeBadChain;
        }
        nt->SetNextCluster(from, to, from == head);
        return kOk;
    };
    std::uint64_t oldCount = 1;
    std::uint32_t v = 0;
    // A chain without a loop cannot take more steps than the volume has clusters, so a higher
    // count proves a loop and ends the walk.
    for (std::uint64_t steps = 0;; ++steps) {
        if (steps > old->GetClusterCount()) {
            DbgPrint("MigrateChain: chain from cluster %u loops\n", a);
            return kResizeBadChain;
        }
        v = ot->GetNextCluster(a);
        if (v == 0) {
            return ZeroClusterError();
        }
        bool ended = false;
        // Steps over the other old clusters that share the current new cluster. With growth 4,
        // three more links are followed without writing anything, because the four old clusters
        // become one entry. This takes for granted that the chain's clusters were already laid out
        // in such groups; their positions are not compared here. A chain may end inside a group.
        for (std::uint32_t i = 1; i < growth; ++i) {
            if (!IsLink(v)) {
                ended = true;
                break;
            }
            a = v;
            ++oldCount;
            v = ot->GetNextCluster(a);
            if (v == 0) {
                return ZeroClusterError();
            }
        }
        if (ended || !IsLink(v) || v > oldLast) {
            break;
        }
        // An old cluster that is not the last is full, so its new clusters are chained in sequence
        // before the jump to the next one. With shrink 4 and b at 10 this links 10 to 11, 11 to 12
        // and 12 to 13, and the link after the loop joins 13 to the mapped successor.
        for (std::uint32_t i = 1; i < shrink; ++i, ++b) {
            if (std::uint32_t ret = link(b, b + 1); ret != kOk) {
                return ret;
            }
        }
        const std::uint32_t c = v;
        const std::uint32_t next = MapCluster(*old, *newBpb, c);
        if (std::uint32_t ret = link(b, next); ret != kOk) {
            return ret;
        }
        b = next;
        a = c;
        ++oldCount;
    }
    // The old last cluster: as many of its new clusters as the data needs.
    std::uint32_t need = shrink;
    // Trims the tail by the file size in the entry. With 4096-byte clusters becoming 1024-byte
    // ones, a file of 7000 bytes has two old clusters: 4096 bytes come before the last, 2904
    // remain, and 3 of the 4 new clusters are linked while the fourth stays free. A size too small
    // for the chain still keeps one cluster, and one too large is held to shrink. Directories keep
    // the whole cluster, as FAT records no size for them.
    if (shrink > 1 && !directory && entry != nullptr) {
        const std::uint64_t size = Get32(entry + 28);
        const std::uint64_t before = (oldCount - 1) * old->GetBytesPerCluster();
        const std::uint64_t rest = size > before ? size - before : 1;
        const std::uint64_t bytes = newBpb->GetBytesPerCluster();
        need = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>((rest + bytes - 1) / bytes, 1, shrink));
    }
    for (std::uint32_t i = 1; i < need; ++i, ++b) {
        if (std::uint32_t ret = link(b, b + 1); ret != kOk) {
            return ret;
        }
    }
    // Old clusters of 2 sectors growing to 8: a directory that ends in the second old cluster of
    // its group has used 4 sectors, and the other 4 are added as empty ones. Without this, stale
    // data there would be read as directory entries. Sectors the set already holds are left alone.
    if (directory && growth > 1 && g_dirSectors != nullptr) {
        // The rest of the new last cluster held other old clusters: it becomes empty entries.
        const std::uint32_t from = old->ClusterToSector(a) + old->GetSectorsPerCluster();
        const std::uint32_t to = newBpb->ClusterToSector(b) + newBpb->GetSectorsPerCluster();
        for (std::uint32_t s = from; s < to; ++s) {
            if (g_dirIndex < g_dirSectors->Directories().size() && !g_dirSectors->Has(s) &&
                !g_dirSectors->AddEmpty(s, g_dirIndex)) {
                return kNoMemory;
            }
        }
    }
    // Keeps the end mark found in the old chain. Any other value that stopped the walk, such as a
    // link past the old last cluster, is replaced by kEndOfChain so that the new chain is closed.
    return link(b, IsEndOfChain(v) ? v : kEndOfChain);
}

namespace {

// One chain waiting to be linked. The entry is a copy taken after renumbering; MigrateChain reads
// the file size from it and the error messages take the name.
struct CHAIN_WORK {
    std::uint32_t oldFirst;
    std::uint32_t newFirst;
    bool directory;
    std::uint8_t entry[32];
    std::size_t dirIndex; // the directory the chain holds (directories only)
};

// Packs the root's entries to the front and zeroes what is left, so that slots of deleted entries
// do not count against a smaller root. The order is kept, because long-name entries must stay
// directly ahead of the short entry they belong to. Twenty kept entries are 640 bytes: 512 go to
// the first sector, 128 to the second and the rest become zeros.
void CompactRootSectors(FAT_DIR_SECTORS& set) {
    std::vector<std::uint8_t> kept;
    for (std::size_t at : set.Root().sectors) {
        const std::uint8_t* data = set.Sectors()[at].data.data();
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint8_t* e = data + i * 32;
            if (!rsdir::IsFree(e) && !rsdir::IsDeleted(e)) {
                kept.insert(kept.end(), e, e + 32);
            }
        }
    }
    std::size_t offset = 0;
    for (std::size_t at : set.Root().sectors) {
        auto& data = set.Sectors()[at].data;
        std::memset(data.data(), 0, data.size());
        const std::size_t n =
            std::min<std::size_t>(512, kept.size() - std::min(offset, kept.size()));
        if (n) {
            std::memcpy(data.data(), kept.data() + offset, n);
        }
        offset += n;
        set.Sectors()[at].changed = true;
    }
}

// Counts slots up to the first free one, deleted entries included, since those take up room too.
// After CompactRootSectors the deleted ones are gone and the count is what the root really needs.
std::uint32_t CountRootInUse(FAT_DIR_SECTORS& set) {
    std::uint32_t n = 0;
    for (std::size_t at : set.Root().sectors) {
        const std::uint8_t* data = set.Sectors()[at].data.data();
        for (std::uint32_t i = 0; i < 16; ++i) {
            if (rsdir::IsFree(data + i * 32)) {
                return n;
            }
            ++n;
        }
    }
    return n;
}

// Renumbers every entry and migrates every chain into the new FAT.
std::uint32_t MigrateSet(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpb, FAT_DIR_SECTORS& set,
                         std::uint32_t shrink, std::uint32_t growth) {
    FAT_BPB_INFO* old = fs->GetBpb();
    const bool oldFat32 = old->GetFatType() == kFat32;
    const bool newFat32 = newBpb->GetFatType() == kFat32;
    const std::uint32_t oldRoot = oldFat32 ? old->GetRootCluster() : 0;
    std::vector<CHAIN_WORK> work;
    PROGRESS progress;
    std::uint32_t seen = 0;
    // The first free entry ends a directory, and the flag carries over to its remaining sectors,
    // so whatever lies behind the end is never renumbered.
    for (std::size_t d = 0; d < set.Directories().size(); ++d) {
        bool ended = false;
        const std::vector<std::size_t> own = set.Directories()[d].sectors;
        for (std::size_t at : own) {
            auto& sector = set.Sectors()[at];
            for (std::uint32_t i = 0; i < 16 && !ended; ++i) {
                std::uint8_t* e = sector.data.data() + i * 32;
                if (rsdir::IsFree(e)) {
                    ended = true;
                    break;
                }
                if (!rsdir::IsLive(e)) {
                    continue;
                }
                if (++seen % 100 == 0) {
                    progress.SetProgress(seen, seen + 100);
                }
                const std::uint32_t first = rsdir::FirstCluster(e, oldFat32);
                std::uint32_t mapped = MapCluster(*old, *newBpb, first);
                // The root of a FAT12/16 volume has no cluster number, so a dot entry that names
                // the old FAT32 root must hold 0.
                if (rsdir::IsDotEntry(e) && !newFat32 && first == oldRoot) {
                    mapped = 0;
                }
                if (oldFat32 && !newFat32) {
                    // Only the high word of the first cluster means nothing on FAT12/16; the
                    // case flags, creation time and access date before it stay.
                    std::memset(e + 20, 0, 2);
                }
                // Cluster 0 belongs to an empty file and needs no chain. Other numbers must be in
                // range in both layouts: a first cluster of 1, for instance, passes MapCluster
                // unchanged and is refused here.
                if (first != 0 && !rsdir::IsDotEntry(e) &&
                    (mapped < 2 || mapped > newBpb->GetLastCluster() ||
                     first > old->GetLastCluster())) {
                    DbgPrint(rsdir::IsDirectory(e)
                                 ? "MigrateDirs: Unable to migrate directory %.11s\n"
                                 : "MigrateDirs: Unable to migrate file %.11s\n",
                             reinterpret_cast<const char*>(e));
                    return kResizeBadChain;
                }
                // Between FAT12/16 volumes bytes 20 and 21 stay: OS/2 keeps an entry's
                // extended-attribute handle there.
                rsdir::SetFirstCluster(e, mapped, newFat32);
                sector.changed = true;
                // Dot entries only repeat a cluster whose chain is queued through the parent's
                // entry or as the root, so queuing them would link the same chain again.
                if (first == 0 || rsdir::IsDotEntry(e)) {
                    continue;
                }
                CHAIN_WORK w{first, mapped, rsdir::IsDirectory(e), {}, FAT_DIR_SECTORS::kNone};
                std::memcpy(w.entry, e, 32);
                if (w.directory) {
                    // Looked up by the old number, as the set was loaded from the old layout.
                    w.dirIndex = set.FindDirectory(first);
                }
                try {
                    work.push_back(w);
                } catch (const std::bad_alloc&) {
                    return kNoMemory;
                }
            }
        }
    }
    // No directory entry points to a FAT32 root, so its chain is queued by hand, with directory
    // index 0, the root's place in the set. This is done for a FAT12/16 target as well, because
    // the root is moved out of its chain only later.
    if (oldFat32) {
        const std::uint32_t mapped = MapCluster(*old, *newBpb, oldRoot);
        if (mapped < 2 || mapped > newBpb->GetLastCluster()) {
            DbgPrint("MigrateGeometry: New root cluster is not valid\n");
            return kResizeBadRoot;
        }
        work.push_back(CHAIN_WORK{oldRoot, mapped, true, {}, 0});
    }
    // Files first, then directories, as the tree is renumbered.
    std::stable_partition(work.begin(), work.end(),
                          [](const CHAIN_WORK& w) { return !w.directory; });
    // Directories pass no entry, so the size-based trimming in MigrateChain cannot apply to them.
    for (const CHAIN_WORK& w : work) {
        g_dirIndex = w.dirIndex;
        std::uint32_t ret = MigrateChain(fs, newBpb, shrink, growth, w.oldFirst, w.newFirst,
                                         w.directory, w.directory ? nullptr : w.entry);
        if (ret != kOk) {
            DbgPrint(w.directory ? "MigrateDirs: Unable to migrate directory %.11s\n"
                                 : "MigrateDirs: Unable to migrate file %.11s\n",
                     w.oldFirst == oldRoot && oldFat32 ? "ROOT       "
                                                       : reinterpret_cast<const char*>(w.entry));
            return ret;
        }
    }
    return kOk;
}

// Enters bad clusters in the new FAT from two sources: the list of bad sectors and the marks in
// the old FAT. It runs before the chains are linked, while the new FAT is still empty. Clusters
// beyond the new volume are dropped.
std::uint32_t MarkBadClusters(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpb, SECT_LIST* badList,
                              std::uint32_t shrink, std::uint32_t growth) {
    FAT_BPB_INFO* old = fs->GetBpb();
    FAT_BLOCKS* ot = old->GetFatTable();
    FAT_BLOCKS* nt = newBpb->GetFatTable();
    const std::uint32_t newLast = newBpb->GetLastCluster();
    if (badList != nullptr) {
        for (std::uint32_t i = 0; i < badList->GetCount(); ++i) {
            const std::uint32_t s = badList->GetAt(i);
            // The boot sectors, FATs and fixed root cannot be placed around a bad sector, so one
            // in front of the new data area refuses the change.
            if (s < newBpb->GetFirstDataSector()) {
                return kResizeBadInSystemArea;
            }
            const std::uint32_t c = newBpb->SectorToCluster(s);
            if (c > newLast) {
                continue;
            }
            const std::uint32_t v = nt->GetNextCluster(c);
            // Two bad sectors in one cluster are fine, as the second finds the mark of the first.
            if (v != 0 && !IsBad(v)) {
                return kResizeBadSharesCluster;
            }
            nt->SetNextCluster(c, kBad, false);
        }
    }
    for (std::uint32_t b = ot->FindNextBadCluster(2);
         b != FAT_BLOCKS::kNone && b <= old->GetLastCluster(); b = ot->FindNextBadCluster(b + 1)) {
        const std::uint32_t n = MapCluster(*old, *newBpb, b);
        if (n < 2 || n > newLast) {
            continue;
        }
        // One bad old cluster spoils the whole new cluster it falls into. With growth 4, the four
        // old clusters in it must be free or bad; if any of them holds data, that data would end
        // up in a bad cluster.
        if (growth > 1) {
            const std::uint32_t first = old->SectorToCluster(newBpb->ClusterToSector(n));
            for (std::uint32_t c = first; c < first + growth && c <= old->GetLastCluster(); ++c) {
                const std::uint32_t v = ot->GetNextCluster(c);
                if (c >= 2 && v != 0 && !IsBad(v)) {
                    return kResizeBadSharesCluster;
                }
            }
        }
        // The reverse case: with shrink 4, a bad old cluster that maps to 10 marks 10 to 13, cut
        // off at the new last cluster.
        for (std::uint32_t k = 0; k < shrink && n + k <= newLast; ++k) {
            nt->SetNextCluster(n + k, kBad, false);
        }
    }
    return kOk;
}

// The DYN_ROOT entry of a FAT16 root being converted: its first cluster, 0 when none.
std::uint32_t FindDynRoot(FAT_DIR_SECTORS& set) {
    for (std::size_t at : set.Root().sectors) {
        const std::uint8_t* data = set.Sectors()[at].data.data();
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint8_t* e = data + i * 32;
            if (rsdir::IsFree(e)) {
                return 0;
            }
            if (rsdir::IsLive(e) && rsdir::IsDirectory(e) &&
                std::memcmp(e, kDynRootField, 11) == 0) {
                return rsdir::FirstCluster(e, false);
            }
        }
    }
    return 0;
}

// The sectors past the old volume's last cluster up to the partition's end, less those found
// bad.
void AddTailRuns(FAT_FILESYSTEM* fs, SECT_LIST* badList, FREE_SECTOR_RUNS* runs) {
    FAT_BPB_INFO* old = fs->GetBpb();
    const std::uint64_t end = std::uint64_t{old->GetFirstDataSector()} +
                              std::uint64_t{old->GetClusterCount()} * old->GetSectorsPerCluster();
    const std::uint64_t length = fs->GetPI() != nullptr ? fs->GetPI()->NumSects : 0;
    if (end >= length) {
        return;
    }
    std::vector<std::uint32_t> bad;
    if (badList != nullptr) {
        for (std::uint32_t i = 0; i < badList->GetCount(); ++i) {
            bad.push_back(badList->GetAt(i));
        }
    }
    std::sort(bad.begin(), bad.end());
    std::uint64_t from = end;
    for (std::uint32_t b : bad) {
        if (b < from || b >= length) {
            continue;
        }
        if (b > from) {
            runs->push_back(
                {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(b - from)});
        }
        from = std::uint64_t{b} + 1;
    }
    if (from < length) {
        runs->push_back(
            {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(length - from)});
    }
}

} // namespace

// Does the directory part alone: entries and chains are migrated and the changed sectors written,
// while the FATs and boot sector are left to the caller. newBpb must already have its FAT table.
// Nothing is written when the migration fails.
std::uint32_t MigrateDirs(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpb, std::uint32_t shrink,
                          std::uint32_t growth) {
    if (fs == nullptr || newBpb == nullptr || !fs->GetBpb()) {
        return kBadArgument;
    }
    FAT_DIR_SECTORS set;
    if (std::uint32_t ret = set.Load(fs); ret != kOk) {
        return ret;
    }
    FAT_DIR_SECTORS* saved = g_dirSectors;
    g_dirSectors = &set;
    std::uint32_t ret = MigrateSet(fs, newBpb, set, shrink, growth);
    // The set is local, so the earlier pointer must be back in place before it goes away.
    g_dirSectors = saved;
    return ret == kOk ? set.WriteChanged(fs) : ret;
}

// Takes ownership of newBpbRaw from the first line on, so the caller must not free it even when an
// error comes back. Until the recorder starts, the work is done in memory, and a refusal up to
// that point leaves the volume as it was.
std::uint32_t MigrateGeometry(FAT_FILESYSTEM* fs, FAT_BPB_INFO* newBpbRaw, SECT_LIST* badList) {
    std::unique_ptr<FAT_BPB_INFO> newBpb(newBpbRaw);
    FAT_BPB_INFO* old = fs ? fs->GetBpb() : nullptr;
    if (old == nullptr || !newBpb || !old->GetFatTable()) {
        return kBadArgument;
    }
    PROGRESS progress;
    progress.SetTextId(426);
    progress.DisallowCancel();
    const std::uint32_t ko = old->GetSectorsPerCluster();
    const std::uint32_t kn = newBpb->GetSectorsPerCluster();
    // At most one of the two exceeds 1: 8 sectors per cluster going to 2 gives shrink 4, and 2
    // going to 16 gives growth 8.
    const std::uint32_t shrink = kn < ko ? ko / kn : 1;
    const std::uint32_t growth = kn > ko ? kn / ko : 1;
    const bool oldFat32 = old->GetFatType() == kFat32;
    const bool newFat32 = newBpb->GetFatType() == kFat32;

    if (newBpb->CreateFatTable() != kOk || newBpb->GetFatTable()->InitEmpty(false) != kOk) {
        return kNoMemory;
    }
    FAT_BLOCKS* nt = newBpb->GetFatTable();
    // Entries 0 and 1 stand for no cluster, as FAT numbers its data from 2. No chain reaches them,
    // so they are filled in here.
    nt->SetNextCluster(0, 0x0FFFFFF8u, false);
    nt->SetNextCluster(1, 0x0FFFFFFFu, false);
    if (std::uint32_t ret = MarkBadClusters(fs, newBpb.get(), badList, shrink, growth);
        ret != kOk) {
        return ret;
    }

    FAT_DIR_SECTORS set;
    if (std::uint32_t ret = set.Load(fs); ret != kOk) {
        return ret;
    }
    // Has to be read before MigrateSet renumbers the entries: this is an old cluster number, and
    // it is mapped once, further down, to become the new root.
    const std::uint32_t dynRoot = !oldFat32 && newFat32 ? FindDynRoot(set) : 0;
    if (!oldFat32 && newFat32 && dynRoot < 2) {
        DbgPrint("MigrateGeometry: New root cluster is not valid\n");
        return kResizeBadRoot;
    }
    g_dirSectors = &set;
    std::uint32_t ret = MigrateSet(fs, newBpb.get(), set, shrink, growth);
    g_dirSectors = nullptr;
    if (ret != kOk) {
        return ret;
    }

    // The root where the new layout keeps it.
    const std::uint32_t oldRootEntries = oldFat32 ? 0xFFFFFFFFu : old->GetRootEntries();
    // Runs when the root must fit fewer slots than before. A FAT32 root counts as unlimited, so
    // going from there to a fixed root compacts too.
    if ((!newFat32 && newBpb->GetRootEntries() < oldRootEntries) || (oldFat32 && !newFat32)) {
        CompactRootSectors(set);
    }
    if (!oldFat32 && !newFat32) {
        const std::uint32_t newRootSectors = newBpb->GetRootDirSectors();
        auto& root = set.Root().sectors;
        // Checked after compaction, so only entries that have to be kept can make the root too
        // small.
        if (CountRootInUse(set) > newBpb->GetRootEntries()) {
            DbgPrint("Static root is too small\r\n");
            return kResizeStaticRootTooSmall;
        }
        // These sectors are no longer part of the root and may belong to another area of the new
        // layout, so their contents must not be written.
        for (std::size_t k = newRootSectors; k < root.size(); ++k) {
            set.Sectors()[root[k]].skip = true;
        }
        if (root.size() > newRootSectors) {
            root.resize(newRootSectors);
        }
        // The fixed root follows the FATs, so its first sector shifts when their size changes. A
        // larger root is then filled up with empty sectors: going from 14 to 32 adds numbers 14 to
        // 31.
        set.MoveDirectory(0, newBpb->FirstRootSect());
        for (std::uint32_t k = static_cast<std::uint32_t>(root.size()); k < newRootSectors; ++k) {
            if (!set.AddEmpty(newBpb->FirstRootSect() + k, 0)) {
                return kNoMemory;
            }
        }
    }
    if (!oldFat32 && newFat32) {
        // The fixed root's area goes to the FATs; DYN_ROOT becomes the root.
        for (std::size_t at : set.Root().sectors) {
            set.Sectors()[at].skip = true;
        }
    }
    // The in-place writes from here on are gathered, then put on the disk under a journal: in
    // the sectors between the old volume's end and the partition's (what a grow adds, which the
    // new layout leaves free) and in clusters the old layout leaves free (on a shrink, the
    // cut-off clusters the moves vacated among them).
    FREE_SECTOR_RUNS freeRuns;
    try {
        AddTailRuns(fs, badList, &freeRuns);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    {
        FAT_BLOCKS* ot = old->GetFatTable();
        const std::uint32_t last = old->GetLastCluster();
        // Only the value 0 counts as free, which keeps bad clusters out of the journal's room.
        // Neighbours are merged: with 8 sectors per cluster, free clusters 5 and 6 give one run of
        // 16 sectors.
        for (std::uint32_t c = 2; c <= last; ++c) {
            if (ot->GetNextCluster(c) != 0) {
                continue;
            }
            const std::uint32_t first = old->ClusterToSector(c);
            if (!freeRuns.empty() && freeRuns.back().first + freeRuns.back().second == first) {
                freeRuns.back().second += ko;
            } else {
                try {
                    freeRuns.push_back({first, ko});
                } catch (const std::bad_alloc&) {
                    return kNoMemory;
                }
            }
        }
    }
    // Writes between here and Stop() are the ones that go through the journal. A write added to
    // the migration belongs inside this span.
    SECTOR_RECORDER recorder(static_cast<std::uint32_t>(fs->GetHandle()));
    if ((ret = set.WriteChanged(fs)) != kOk) {
        return ret;
    }
    // Stays 0 between FAT12/16 volumes. From FAT32 to FAT12/16 it is set for a short while, and
    // that nonzero value is what later triggers the move into the fixed root.
    std::uint32_t newRoot = 0;
    if (oldFat32) {
        newRoot = MapCluster(*old, *newBpb, old->GetRootCluster());
    } else if (newFat32) {
        newRoot = MapCluster(*old, *newBpb, dynRoot);
    }
    if ((oldFat32 || newFat32) && newRoot < 2) {
        DbgPrint("MigrateGeometry: New root cluster is not valid\n");
        return kResizeBadRoot;
    }
    newBpb->SetRootCluster(newRoot);
    newBpb->SetRelocatedRootCluster(0);

    // Critical area: the first failed write ends it, leaving the disk to the recovery.
    if ((ret = fs->SetBpb(std::move(newBpb))) != kOk) {
        DbgPrint("Memory allocation error in critical area\r\n");
        return ret;
    }
    FAT_BPB_INFO* now = fs->GetBpb();
    // Comes before WriteFats, so that the FATs are written after the root has left its chain.
    if (now->GetFatType() != kFat32 && now->GetRootCluster() != 0) {
        if ((ret = MoveRootChainToStaticRoot(fs)) != kOk) {
            return ret;
        }
        now->SetRootCluster(0);
    }
    if (now->GetFatType() == kFat32 && !oldFat32) {
        // The reserved area held the old FATs: the boot sectors and FSInfo start clean.
        std::vector<std::uint8_t> zero(512, 0);
        // Starts at 1 because the boot sector in sector 0 is written further down. It must stay
        // ahead of the boot code and boot sector writes, or it would wipe what they put into the
        // reserved area.
        for (std::uint32_t s = 1; s < now->GetReservedSectors(); ++s) {
            if ((ret = fs->WriteSectors(zero.data(), s, 1)) != kOk) {
                return ret;
            }
        }
    }
    if ((ret = fs->WriteFats(0)) != kOk) {
        DbgPrint("Write error in critical area\r\n");
        return ret;
    }
    // Going between FAT12 and FAT16 keeps the boot code. A kJtNotAvailable result does not stop
    // the migration, which then goes on without replaced code.
    if (oldFat32 != newFat32) {
        ret = ReplaceBootCode(fs);
        if (ret != kOk && ret != kJtNotAvailable) {
            return ret;
        }
    }
    if ((ret = fs->WriteBootSector(false)) != kOk) {
        return ret;
    }
    // Recording ends first, so that the journal's own writes are not added to the list being
    // written.
    recorder.Stop();
    if ((ret = fatWriteJournaled(fs, recorder.Sectors(), freeRuns)) != kOk) {
        DbgPrint("Write error in critical area\r\n");
        return ret;
    }
    progress.SetPercent(100);
    return kOk;
}
