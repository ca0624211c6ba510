/*
 * Carries out a map of cluster moves on a FAT volume and keeps FAT, directories and boot sector in
 * step with the data. Execute checks the map, then repeats a direct pass, which copies into free
 * clusters, and an indirect pass, which goes through temporary clusters when targets are still
 * occupied. Each pass copies data first, then relinks chains, corrects directories and frees the
 * old clusters, in that order. The passes share the move map, the bitmap of moved sources and the
 * bitmap of chain heads, and a finished move is taken out of the map.
 */
#include "engine/fs/fat/FatExecutor.h"

#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>

using namespace fat;

namespace {

constexpr std::uint32_t kCancelled = 7;
constexpr std::uint32_t kRunningMessage = 293;
constexpr std::uint32_t kSingleProgressLimit = 100000;

using MoveList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

} // namespace

EXECUTOR_FAT::EXECUTOR_FAT(FAT_FILESYSTEM* fs) : fs_(fs) {}

EXECUTOR_FAT::~EXECUTOR_FAT() = default;

std::uint32_t EXECUTOR_FAT::FirstSector(std::uint32_t cluster) const {
    return fs_->GetBpb()->ClusterToSector(cluster);
}

// Finds the clusters that may serve as temporaries by starting with every bit set and clearing
// what is unsuitable. The map is built once in a run and later calls return at once, so clusters
// taken out for broken loops stay out.
std::uint32_t EXECUTOR_FAT::BuildTempMap(std::uint32_t lastCluster) {
    if (temps_) {
        return kOk;
    }
    auto temps = std::make_unique<STATE_MAP>();
    if (temps->Create(lastCluster + 1, true) != kOk) {
        return kNoMemory;
    }
    FAT_BLOCKS* fat = fs_->GetBpb()->GetFatTable();
    temps->ClearBit(0);
    temps->ClearBit(1);
    for (std::uint32_t c = fat->FindNextUsedCluster(2); c != FAT_BLOCKS::kNone && c <= lastCluster;
         c = fat->FindNextUsedCluster(c + 1)) {
        temps->ClearBit(c);
    }
    // Reserved clusters are ruled out even where the FAT shows them as free.
    for (std::uint32_t c = fat->ReservedMap().GetNextSet(2); c != kStateMapNone && c <= lastCluster;
         c = fat->ReservedMap().GetNextSet(c + 1)) {
        temps->ClearBit(c);
    }
    // Targets are ruled out along with sources: a temporary copy in a free target would block the
    // move that is meant to fill it.
    for (std::uint32_t s = moveMap_->FindNextUsedCluster(2);
         s != FAT_BLOCKS::kNone && s <= lastCluster; s = moveMap_->FindNextUsedCluster(s + 1)) {
        temps->ClearBit(s);
        const std::uint32_t t = moveMap_->GetNextCluster(s);
        if (t <= lastCluster) {
            temps->ClearBit(t);
        }
    }
    tempCount_ = temps->GetSetCount(0, lastCluster, lastCluster + 1);
    temps_ = std::move(temps);
    return kOk;
}

// Returns the next temporary behind `after`, or 0 if there is none, which is no data cluster. It
// doesn't claim the cluster: callers move their cursor on or clear the bit.
std::uint32_t EXECUTOR_FAT::NextTemp(std::uint32_t after) {
    if (!temps_) {
        return 0;
    }
    const std::uint32_t c = temps_->GetNextSet(after + 1);
    return c == kStateMapNone || c >= temps_->ValidBits() ? 0 : c;
}

// Refuses a map that would lose data, measures its chains and breaks up loops that are too long to
// move whole. It needs an initialised mover for the queue size, and it may change the move map;
// Execute takes those changes back if the check fails.
std::uint32_t EXECUTOR_FAT::CheckMapIntegrity(std::uint32_t lastCluster) {
    if (!mover_) {
        DbgPrint("EXECUTOR_FAT::CheckMapIntegrity - mMover is NULL.\n");
        return kBadArgument;
    }
    if (!moveMap_) {
        DbgPrint("EXECUTOR_FAT::CheckMapIntegrity - moveMap is NULL.\n");
        return kBadArgument;
    }
    FAT_BLOCKS* fat = fs_->GetBpb()->GetFatTable();
    STATE_MAP targets;
    if (targets.Create(lastCluster + 1, false) != kOk) {
        return kNoMemory;
    }
    std::uint32_t sources = 0;
    for (std::uint32_t s = moveMap_->FindNextUsedCluster(2);
         s != FAT_BLOCKS::kNone && s <= lastCluster; s = moveMap_->FindNextUsedCluster(s + 1)) {
        const std::uint32_t t = moveMap_->GetNextCluster(s);
        // A free cluster has no data and no chain to relink, so a move from it shows that the map
        // does not fit the volume.
        if (fat->UsedMap().IsClear(s)) {
            DbgPrint(
                "CheckMapIntegrity - Cluster %d scheduled to be moved (it is a free cluster)\n",
                static_cast<int>(s));
            return kMoveMapInconsistent;
        }
        // Cluster numbers 0 and 1 name no data either.
        if (t > lastCluster || t < 2) {
            DbgPrint("CheckMapIntegrity - Cluster %d scheduled to be moved beyond last cluster\n",
                     static_cast<int>(s));
            return kMoveMapInconsistent;
        }
        if (targets.IsSet(t)) {
            DbgPrint("CheckMapIntegrity - Cluster %d is destination for more than one move\n",
                     static_cast<int>(t));
            return kMoveMapInconsistent;
        }
        targets.SetBit(t);
        // An occupied target is acceptable only if its own data is due to move away.
        if (fat->UsedMap().IsSet(t) && moveMap_->GetNextCluster(t) == 0) {
            DbgPrint("CheckMapIntegrity - Target cluster %d is occupied and is not scheduled for a "
                     "move\n",
                     static_cast<int>(t));
            return kMoveMapInconsistent;
        }
        // The number of sources bounds the walks below, so that they end whatever the map
        // contains.
        ++sources;
    }

    // Chains: from every source that is no target, to a target that does not move.
    longestChain_ = 0;
    for (std::uint32_t s = moveMap_->FindNextUsedCluster(2);
         s != FAT_BLOCKS::kNone && s <= lastCluster; s = moveMap_->FindNextUsedCluster(s + 1)) {
        if (targets.IsSet(s)) {
            continue;
        }
        std::uint32_t length = 0;
        for (std::uint32_t x = s; x != 0 && length <= sources; ++length) {
            const std::uint32_t t = moveMap_->GetNextCluster(x);
            if (t == 0) {
                break;
            }
            // Clearing each target passed leaves only the members of loops set. For 5 to 6 and 6
            // to 7 the walk starts at 5, clears 6 and 7 and counts a length of 2.
            targets.ClearBit(t);
            x = t;
        }
        longestChain_ = std::max(longestChain_, length);
    }

    // What is left are loops.
    struct Loop {
        // The lowest-numbered member, since the bitmap is scanned upwards. A break is made at this
        // cluster.
        std::uint32_t first;
        std::uint32_t length;
    };
    std::vector<Loop> loops;
    for (std::uint32_t x = targets.GetNextSet(2); x != kStateMapNone && x <= lastCluster;
         x = targets.GetNextSet(x + 1)) {
        std::uint32_t length = 0;
        std::uint32_t y = x;
        do {
            targets.ClearBit(y);
            y = moveMap_->GetNextCluster(y);
            ++length;
        } while (y != x && y != 0 && length <= sources);
        loops.push_back({x, length});
    }
    longestLoop_ = 0;
    if (loops.empty()) {
        return kOk;
    }
    DbgPrint("CheckMapIntegrity - Move map contains %d looping chains\n",
             static_cast<int>(loops.size()));
    if (std::uint32_t ret = BuildTempMap(lastCluster); ret != kOk) {
        return ret;
    }
    // A loop is moved whole in one batch, one temporary cluster for each member: a loop longer
    // than the queue or than the temporaries left is broken into a chain. Every break takes a
    // temporary, so the limit is checked again until it holds for every loop.
    std::vector<bool> broken(loops.size(), false);
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < loops.size(); ++i) {
            // Taken anew for each loop because every break uses up a temporary. With a queue of 8,
            // five temporaries and loops of 5 and 6, the first fits; breaking the second leaves
            // four, so the next round breaks the first too.
            const std::uint32_t limit = std::min(mover_->GetQueueSize(), tempCount_);
            if (broken[i] || loops[i].length <= limit) {
                continue;
            }
            const std::uint32_t temp = NextTemp(1);
            if (temp == 0) {
                DbgPrint("CheckMapIntegrity - No temp clusts available to break looping move "
                         "chain\n");
                return kMoveMapInconsistent;
            }
            if (loopBreakCount_ >= kMaxLoopBreaks) {
                DbgPrint("CheckMapIntegrity - Too many looping move chains found\n");
                return kMoveMapInconsistent;
            }
            // The temporary is withdrawn from the pool for the whole run, since it holds the
            // member's data until the second round of moves in Execute.
            temps_->ClearBit(temp);
            --tempCount_;
            const std::uint32_t member = loops[i].first;
            // The pair is needed twice: to add the final move from the temporary to the former
            // target, or to restore the map after a refusal.
            loopBreakTemps_[loopBreakCount_] = temp;
            loopBreakTargets_[loopBreakCount_] = moveMap_->GetNextCluster(member);
            ++loopBreakCount_;
            ++breaksMade_;
            // This opens the loop. With 5 to 6 and 6 to 5, cluster 5 now goes to the temporary,
            // which is free, and 6 can follow into 5 once that is released.
            moveMap_->SetNextCluster(member, temp, false);
            broken[i] = true;
            again = true;
        }
    }
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (!broken[i]) {
            longestLoop_ = std::max(longestLoop_, loops[i].length);
        } else {
            // A broken loop keeps its number of moves, so it counts as a chain of the same length.
            longestChain_ = std::max(longestChain_, loops[i].length);
        }
    }
    longestChain_ = std::max(longestChain_, longestLoop_);
    return kOk;
}

// Queues moves whose target is free now, until the queue is full or the map ends. *next tells the
// following call where to resume, and a result of 0 tells DirectPass to stop.
std::uint32_t EXECUTOR_FAT::QueueDirectJobs(std::uint32_t* next, std::uint32_t lastCluster) {
    if (!mover_) {
        DbgPrint("EXECUTOR_FAT::QueueDirectJobs - mMover is NULL.\n");
        return 0;
    }
    if (moved_.ValidBits() == 0) {
        DbgPrint("EXECUTOR_FAT::QueueDirectJobs - movedBmp is NULL.\n");
        return 0;
    }
    if (!moveMap_ || !next) {
        return 0;
    }
    FAT_BLOCKS* fat = fs_->GetBpb()->GetFatTable();
    std::uint32_t queued = 0;
    for (std::uint32_t s = moveMap_->FindNextUsedCluster(std::max<std::uint32_t>(*next, 2));
         s != FAT_BLOCKS::kNone && s <= lastCluster; s = moveMap_->FindNextUsedCluster(s + 1)) {
        const std::uint32_t t = moveMap_->GetNextCluster(s);
        // A target whose occupant was queued earlier in this pass still counts as used, because
        // sources are freed only in CommitStep. Such a move waits for a later pass.
        if (moved_.IsSet(s) || t < 2 || t > lastCluster || fat->UsedMap().IsSet(t)) {
            continue;
        }
        // The mover took no job for this cluster, so it is left unmarked and is the first one
        // tried next time.
        if (!mover_->AddJob(FirstSector(s), FirstSector(t), 0)) {
            *next = s;
            return queued;
        }
        moved_.SetBit(s);
        batch_.push_back({s, t});
        ++queued;
    }
    *next = lastCluster + 1;
    return queued;
}

// Chooses moves that can share one batch though their targets are occupied, and gives each its own
// temporary. The first part takes chains from their free end, the second takes closed loops.
// `jobs` receives the moves for the two steps of IndirectPass.
std::uint32_t EXECUTOR_FAT::QueueIndirectJobs(std::uint32_t lastCluster,
                                              std::vector<INDIRECT_JOB>& jobs) {
    if (!mover_) {
        DbgPrint("EXECUTOR_FAT::QueueIndirectJobs - mMover is NULL.\n");
        return 0;
    }
    if (moved_.ValidBits() == 0) {
        DbgPrint("EXECUTOR_FAT::QueueIndirectJobs - movedBmp is NULL.\n");
        return 0;
    }
    if (!moveMap_) {
        DbgPrint("EXECUTOR_FAT::QueueIndirectJobs - moveMap is NULL.\n");
        return 0;
    }
    if (BuildTempMap(lastCluster) != kOk) {
        return 0;
    }
    FAT_BLOCKS* fat = fs_->GetBpb()->GetFatTable();
    // Each job needs a queue slot and a temporary, so the scarcer of the two sets the room.
    std::uint32_t room = std::min(mover_->FreeSlots(), tempCount_);
    std::uint32_t temp = 1;
    std::uint32_t queued = 0;
    // Every job of a batch writes either into a free cluster or into one whose data the same
    // batch has read: a chain is queued from its free end backwards, a loop only whole.
    auto queue = [&](std::uint32_t g) -> bool {
        const std::uint32_t h = moveMap_->GetNextCluster(g);
        // The cursor in `temp` keeps the temporaries of a batch distinct. Their bits stay set, so
        // the next batch can use the same clusters again after this one has released them.
        const std::uint32_t d = NextTemp(temp);
        if (d == 0 || !mover_->AddJob(FirstSector(g), FirstSector(h), FirstSector(d))) {
            return false;
        }
        temp = d;
        jobs.push_back({g, d, h});
        moved_.SetBit(g);
        ++queued;
        --room;
        return true;
    };
    auto isSource = [&](std::uint32_t c) {
        return c >= 2 && c <= lastCluster && moveMap_->GetNextCluster(c) != 0;
    };

    std::vector<std::uint32_t> segment;
    for (std::uint32_t g = moveMap_->FindNextUsedCluster(2);
         room > 0 && g != FAT_BLOCKS::kNone && g <= lastCluster;
         g = moveMap_->FindNextUsedCluster(g + 1)) {
        const std::uint32_t h = moveMap_->GetNextCluster(g);
        // Only the last move of a chain passes: its target is free and is not itself a source.
        if (moved_.IsSet(g) || h < 2 || h > lastCluster || isSource(h) || fat->UsedMap().IsSet(h)) {
            continue;
        }
        segment.assign(1, g);
        // Walks back through the moves that wait for this one. For 5 to 6 and 6 to 7 with 7 free,
        // the segment is 6, 5. It may be cut off at the room left, because each member depends
        // only on those before it.
        for (std::uint32_t x = g; segment.size() < room;) {
            const std::uint32_t p = moveMap_->GetPrevCluster(x);
            // The move must also lead from the predecessor to this cluster; a predecessor without
            // that forward move is not followed.
            if (p < 2 || p > lastCluster || moved_.IsSet(p) || moveMap_->GetNextCluster(p) != x) {
                break;
            }
            segment.push_back(p);
            x = p;
        }
        for (std::uint32_t member : segment) {
            if (!queue(member)) {
                return queued; // never happens with room counted, but the end stays safe
            }
        }
    }

    // Remembers clusters of walks that led to no usable loop, so that a long chain isn't walked
    // again from each of its members.
    STATE_MAP skip;
    if (skip.Create(lastCluster + 1, false) != kOk) {
        return queued;
    }
    for (std::uint32_t c = moveMap_->FindNextUsedCluster(2);
         room > 0 && c != FAT_BLOCKS::kNone && c <= lastCluster;
         c = moveMap_->FindNextUsedCluster(c + 1)) {
        if (moved_.IsSet(c) || skip.IsSet(c)) {
            continue;
        }
        std::uint32_t length = 1;
        std::uint32_t x = moveMap_->GetNextCluster(c);
        // Ends back at the start for a loop, or earlier at a cluster that can't take part. The
        // length may exceed the room by one, which is why it is tested again below.
        while (x != c && length <= room && isSource(x) && !moved_.IsSet(x) && !skip.IsSet(x)) {
            x = moveMap_->GetNextCluster(x);
            ++length;
        }
        if (x != c || length > room) {
            // Not a loop that fits: what the walk saw cannot be queued in this batch.
            for (std::uint32_t y = c, n = 0; n < length && isSource(y) && !skip.IsSet(y); ++n) {
                skip.SetBit(y);
                y = moveMap_->GetNextCluster(y);
            }
            continue;
        }
        std::uint32_t y = c;
        for (std::uint32_t n = 0; n < length; ++n) {
            const std::uint32_t after = moveMap_->GetNextCluster(y);
            // The room counted both queue slots and temporaries, so the whole loop fits.
            if (!queue(y)) {
                return queued;
            }
            y = after;
        }
    }
    return queued;
}

// Links the copies into their chains in the FAT. With the chain 10, 11, 12 and the moves 10 to 20
// and 11 to 21, cluster 20 links to 21 and 21 to 12. The sources stay allocated until FreeSources.
// Every source must have its bit in moved_ and its target in the move map.
void EXECUTOR_FAT::Relink(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moves) {
    FAT_BLOCKS* fat = fs_->GetBpb()->GetFatTable();
    const std::uint32_t last = fs_->GetBpb()->GetLastCluster();
    // Links and predecessors as they were before any of the batch's moves.
    std::vector<std::uint32_t> next(moves.size());
    std::vector<std::uint32_t> previous(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
        // All links are read before the first is written, because the writes below change the
        // predecessors that later moves of the batch would see.
        next[i] = fat->GetNextCluster(moves[i].first);
        previous[i] = fat->GetPrevCluster(moves[i].first);
    }
    auto moved = [&](std::uint32_t c) { return c >= 2 && c <= last && moved_.IsSet(c); };
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto [s, t] = moves[i];
        std::uint32_t value = next[i];
        // A successor that moves as well is replaced by its new number; end markers and unmoved
        // clusters are taken over unchanged.
        if (IsLink(value) && moved(value)) {
            value = moveMap_->GetNextCluster(value);
        }
        fat->SetNextCluster(t, value, previous[i] == 0);
        // Without a predecessor the cluster starts a chain, so something outside the FAT refers to
        // it. The old number is noted for FixDirectories, which looks up the new one in the move
        // map.
        if (previous[i] == 0) {
            if (heads_) {
                heads_->SetBit(s);
            }
            headsMoved_ = true;
        } else if (!moved(previous[i])) {
            // Only an unmoved predecessor needs correcting here. A moved one gets the right link
            // when its own move is handled.
            fat->SetNextCluster(previous[i], t, false);
        }
    }
    anyMoved_ = true;
}

// Kept apart from Relink so that the old clusters remain allocated while directories may still
// refer to them.
void EXECUTOR_FAT::FreeSources(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moves) {
    FAT_BLOCKS* fat = fs_->GetBpb()->GetFatTable();
    for (const auto& move : moves) {
        fat->SetNextCluster(move.first, kFree, false);
    }
}

// Makes a relinked batch permanent in three stages: the FAT with old and new clusters both
// allocated, then the directories, then the FAT with the old ones freed. Freeing earlier could
// leave a directory entry that points to a free cluster if the run stopped in between.
std::uint32_t
EXECUTOR_FAT::CommitStep(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moves,
                         bool useQueueMemory, bool flush) {
    // A failed write stops everything: what is on the disk stays for the recovery.
    const bool markHere = flush && fs_->MetadataChanging() && !fs_->TypeMarkerSet();
    std::uint32_t ret = markHere ? fs_->MarkTypeInProgress() : kOk;
    if (ret == kOk) {
        ret = FlushIfAsked(flush);
    }
    if (ret == kOk) {
        ret = FixDirectories(*heads_, useQueueMemory, flush);
    }
    if (ret == kOk) {
        FreeSources(moves);
        ret = FlushIfAsked(flush);
    }
    if (ret == kOk && markHere) {
        ret = fs_->SetFinalPartitionType();
    }
    return ret;
}

// Takes finished moves out of the map and clears their moved bits. It must follow CommitStep,
// because FixDirectories finds the new cluster numbers through both.
void EXECUTOR_FAT::Retire(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moves) {
    for (const auto& move : moves) {
        moveMap_->SetNextCluster(move.first, 0, false);
        moved_.ClearBit(move.first);
    }
}

std::uint32_t EXECUTOR_FAT::FlushIfAsked(bool flush) {
    return flush ? fs_->FlushFat() : kOk;
}

// Corrects directory entries inside data that waits in the mover's buffers. In an indirect pass
// those buffers are written to the targets after the directories were updated, so without this an
// old start cluster would return with them.
void EXECUTOR_FAT::UpdateQueueMemory(std::uint32_t oldCluster, std::uint32_t newCluster,
                                     const std::vector<FAT_ENTRY_PLACE>& places) {
    if (!mover_) {
        DbgPrint("EXECUTOR_FAT::UpdateQueueMemory - mMover is NULL.\n");
        return;
    }
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    const bool fat32 = bpb->GetFatType() == kFat32;
    for (const auto& place : places) {
        const std::uint32_t sector = place.ulBlock;
        const std::uint32_t index = place.ulEntry;
        if (sector == 0) {
            break;
        }
        // A 512-byte sector holds 16 entries of 32 bytes, numbered 0 to 15.
        if (index > 15) {
            DbgPrint("UpdateQueueMemory: Invalid index into sector %d\n", static_cast<int>(sector));
            continue;
        }
        const std::uint32_t cluster = bpb->SectorToCluster(sector);
        // A sector outside the data area, such as the fixed root, belongs to no cluster and so to
        // no job.
        if (cluster < 2) {
            continue;
        }
        const std::uint32_t first = FirstSector(cluster);
        std::uint8_t* entry = mover_->FindJobBuffer(first, (sector - first) * kSector + index * 32);
        // No buffer means that the directory cluster isn't part of this batch, so there is nothing
        // to correct.
        if (entry == nullptr) {
            continue;
        }
        if (!fat32) {
            // The old start cluster must be there before it is replaced, so an unexpected entry is
            // left alone. FAT32 also splits the number, with its upper half at offset 20.
            if (Get16(entry + 26) != (oldCluster & 0xFFFF)) {
                DbgPrint("UpdateQueueMemory: Directory Entry mismatch\n");
                continue;
            }
            Put16(entry + 26, newCluster & 0xFFFF);
        } else {
            if (Get16(entry + 26) != (oldCluster & 0xFFFF) ||
                Get16(entry + 20) != (oldCluster >> 16)) {
                DbgPrint("UpdateQueueMemory: Directory Entry mismatch\n");
                continue;
            }
            Put16(entry + 26, newCluster & 0xFFFF);
            Put16(entry + 20, newCluster >> 16);
        }
    }
}

// Brings everything outside the FAT that names a moved cluster up to date: the numbers of the
// loaded directory blocks, then the start clusters in directory entries, then the root cluster in
// the boot sector. The move map and moved_ must still describe the batch.
std::uint32_t EXECUTOR_FAT::FixDirectories(STATE_MAP& heads, bool useQueueMemory, bool flush) {
    if (moved_.ValidBits() == 0) {
        DbgPrint("EXECUTOR_FAT::FixDirectories - movedBmp is NULL.\n");
        return kBadArgument;
    }
    FAT_DIR_BLOCKS* blocks = fs_->GetDirBlocks();
    if (!blocks || !blocks->GetDirClusterMap() || !moveMap_) {
        return kBadArgument;
    }
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    const std::uint32_t last = bpb->GetLastCluster();
    const bool fat32 = bpb->GetFatType() == kFat32;
    const std::uint32_t root = bpb->GetRootCluster();
    // Only FAT32 has a root that can move; elsewhere it is a fixed area outside the clusters.
    const bool rootMoved = fat32 && root >= 2 && root <= last && moved_.IsSet(root);
    const std::uint32_t newRoot = rootMoved ? moveMap_->GetNextCluster(root) : 0;

    // The data of moved directory clusters went with the clusters: their blocks only change
    // their numbers.
    STATE_MAP* dirs = blocks->GetDirClusterMap();
    for (std::uint32_t c = moved_.GetNextSet(2); c != kStateMapNone && c <= last;
         c = moved_.GetNextSet(c + 1)) {
        if (c < dirs->ValidBits() && dirs->IsSet(c)) {
            const std::uint32_t to = moveMap_->GetNextCluster(c);
            if (std::uint32_t ret = blocks->MoveDirCluster(c, to, false, false, true, nullptr);
                ret != kOk) {
                return ret;
            }
        }
    }

    // A batch that moved only the middle or end of chains changes no start cluster, so the scan is
    // left out.
    if (headsMoved_) {
        std::vector<FAT_ENTRY_PLACE> places;
        for (std::uint32_t e = heads.GetNextSet(2); e != kStateMapNone && e <= last;
             e = heads.GetNextSet(e + 1)) {
            const std::uint32_t to = moveMap_->GetNextCluster(e);
            places.clear();
            if (std::uint32_t ret = blocks->UpdateStartingCluster(e, to, false, flush, &places);
                ret != kOk) {
                return ret;
            }
            if (useQueueMemory) {
                UpdateQueueMemory(e, to, places);
            }
            // Cleared one by one after each update, so the next batch starts with an empty set of
            // heads.
            heads.ClearBit(e);
        }
        headsMoved_ = false;
    }

    if (rootMoved && newRoot != 0) {
        // No directory entry names the FAT32 root; its start is recorded in the boot sector, which
        // therefore has to be written.
        bpb->SetRootCluster(newRoot);
        if (std::uint32_t ret = fs_->WriteBootSector(false); ret != kOk) {
            return ret;
        }
    }
    return kOk;
}

// Fills and copies the queue repeatedly, then relinks and commits all the copies at once, which
// saves a FAT and directory update for each queue load.
std::uint32_t EXECUTOR_FAT::DirectPass(std::uint32_t lastCluster, bool flush, bool noIo,
                                       std::uint32_t* moved) {
    batch_.clear();
    std::uint32_t next = 2;
    // The limit is tested between queue loads, so the last load may take the batch beyond it.
    while (batch_.size() < kDirectPassLimit) {
        if (QueueDirectJobs(&next, lastCluster) == 0) {
            break;
        }
        // Without I/O only the data copies are left out; the chains and directories are still
        // changed.
        if (!noIo) {
            std::uint32_t ret = mover_->ReadJobs();
            if (ret == kOk) {
                ret = mover_->WriteJobs();
            }
            if (ret != kOk) {
                // Nothing of this pass is linked yet: the copies are only unused clusters.
                mover_->ClearJobs();
                for (const auto& move : batch_) {
                    // The sources are no longer regarded as moved, and their moves remain in the
                    // map.
                    moved_.ClearBit(move.first);
                }
                batch_.clear();
                return ret;
            }
        }
        mover_->ClearJobs();
    }
    if (batch_.empty()) {
        return kOk;
    }
    Relink(batch_);
    std::uint32_t result = CommitStep(batch_, false, flush);
    Retire(batch_);
    *moved += static_cast<std::uint32_t>(batch_.size());
    return result;
}

// Moves each cluster in two committed steps. A job from 5 to 6 by way of 90 first makes 90 the
// chain's cluster and frees 5, then writes 6 and frees 90. The data is read only once and stays in
// the mover's buffers for the second write.
std::uint32_t EXECUTOR_FAT::IndirectPass(std::uint32_t lastCluster, bool flush, bool noIo,
                                         std::uint32_t* moved) {
    std::vector<INDIRECT_JOB> jobs;
    // Nothing queued is no error here; Execute notices that neither pass moved anything.
    if (QueueIndirectJobs(lastCluster, jobs) == 0) {
        return kOk;
    }
    auto unqueue = [&]() {
        mover_->ClearJobs();
        for (const auto& job : jobs) {
            moved_.ClearBit(job.source);
        }
    };
    if (!noIo) {
        std::uint32_t ret = mover_->ReadJobs();
        // The temporaries must hold the data before a FAT on disk refers to them. Without
        // flushing, those links stay in memory, and the copies are not needed.
        if (ret == kOk && flush) {
            ret = mover_->WriteSecondCopies();
        }
        if (ret != kOk) {
            unqueue();
            return ret;
        }
    }
    // First to the temporaries...
    MoveList step;
    for (const auto& job : jobs) {
        // The move map is pointed at the temporary for this step, because Relink and
        // FixDirectories read the new number from there. The true target is kept in the job.
        moveMap_->SetNextCluster(job.source, job.temporary, false);
        step.push_back({job.source, job.temporary});
    }
    Relink(step);
    // Queue memory is corrected in this step because the buffers have yet to be written to the
    // targets.
    std::uint32_t result = CommitStep(step, true, flush);
    Retire(step);
    if (result != kOk) {
        // The chains stand on the temporaries, which hold their data: they finish there.
        mover_->ClearJobs();
        return result;
    }
    if (!noIo) {
        // Only now may the targets be overwritten: some were sources of the same batch, and the
        // first commit moved their chains to the temporaries.
        if (std::uint32_t ret = mover_->WriteJobs(); ret != kOk) {
            // The chains stay on the temporaries, which hold their data since the flush.
            mover_->ClearJobs();
            return ret;
        }
    }
    // ...then to the targets.
    step.clear();
    for (const auto& job : jobs) {
        // The second step treats the temporaries as sources, so they need both a move in the map
        // and a moved bit.
        moveMap_->SetNextCluster(job.temporary, job.target, false);
        moved_.SetBit(job.temporary);
        step.push_back({job.temporary, job.target});
    }
    Relink(step);
    // The buffers are already written, so queue memory is not touched again and the directories
    // are corrected in their final places.
    result = CommitStep(step, false, flush);
    mover_->ClearJobs();
    Retire(step);
    *moved += static_cast<std::uint32_t>(jobs.size());
    return result;
}

// Runs the whole map and empties it as moves finish; after an error the moves not done are still
// in it. The map belongs to the caller and is held only during the call. An empty map succeeds
// without any work.
std::uint32_t EXECUTOR_FAT::Execute(MOVE_MAP* moveMap, bool flush, bool noIo) {
    if (!fs_ || !fs_->GetBpb() || !fs_->GetBpb()->GetFatTable() || !moveMap) {
        return kBadArgument;
    }
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    const std::uint32_t last = bpb->GetLastCluster();
    moveMap_ = moveMap;
    const std::uint32_t total = moveMap_->CountUsedClusters(2, last);
    DbgPrint("Execute - Total Clusters to be Moved = %d\n", static_cast<int>(total));
    if (total == 0) {
        moveMap_ = nullptr;
        return kOk;
    }

    PROGRESS progress;
    if (total > kSingleProgressLimit) {
        progress.SetTextId(kRunningMessage);
    }
    anyMoved_ = false;
    headsMoved_ = false;
    loopBreakCount_ = 0;
    breaksMade_ = 0;
    temps_.reset();
    tempCount_ = 0;
    STATE_MAP heads;
    // Points to a local bitmap, so it must be reset before this function returns.
    heads_ = &heads;
    std::uint32_t movedCount = 0;
    bool ownBlocks = false;

    std::uint32_t result = kOk;
    if (moved_.Create(last + 1, false) != kOk || heads.Create(last + 1, false) != kOk) {
        result = kNoMemory;
    }
    if (result == kOk && !fs_->GetDirBlocks()) {
        progress.SetRange(0, 2);
        result = fs_->LoadDirBlocks();
        // Directory blocks loaded here are dropped at the end, while blocks the caller had loaded
        // stay.
        ownBlocks = result == kOk;
        progress.SetNextRange(100);
    }
    if (result == kOk) {
        mover_ = std::make_unique<MOVER>(static_cast<std::uint32_t>(fs_->GetHandle()),
                                         bpb->GetBytesPerCluster());
        // The queue needs no more slots than there are moves, and a configured limit can make it
        // smaller.
        result = mover_->Init(queueLimit_ != 0 ? std::min(total, queueLimit_) : total);
    }
    if (result == kOk) {
        // Comes after the mover's setup, since the loop limit depends on its queue size.
        result = CheckMapIntegrity(last);
    }
    if (result == kOk) {
        DbgPrint("Execute - QueueSize = %d\n", static_cast<int>(mover_->FreeSlots()));
        DbgPrint("Execute - Longest Move Chain = %d\n", static_cast<int>(longestChain_));
    } else if (loopBreakCount_ != 0) {
        // A refused map is left as it came.
        for (std::uint32_t i = 0; i < loopBreakCount_; ++i) {
            const std::uint32_t temp = loopBreakTemps_[i];
            // The broken member isn't recorded, but it is the only cluster that moves to this
            // temporary, so the reverse lookup finds it.
            const std::uint32_t member = moveMap_->GetPrevCluster(temp);
            if (member != 0) {
                moveMap_->SetNextCluster(member, loopBreakTargets_[i], false);
            }
        }
        loopBreakCount_ = 0;
    }

    // Each round may free clusters that other moves wait for, so the passes repeat until the map
    // is empty, nothing moves any more or an error occurs.
    while (result == kOk) {
        const std::uint32_t before = movedCount;
        result = DirectPass(last, flush, noIo, &movedCount);
        std::uint32_t remaining = moveMap_->CountUsedClusters(2, last);
        DbgPrint("Execute - Clusters Moved Directly = %d (%d remaining)\n",
                 static_cast<int>(movedCount - before), static_cast<int>(remaining));
        if (result == kOk) {
            result = progress.SetProgress(movedCount, total + loopBreakCount_);
        }
        // The indirect pass writes data twice, so it waits while direct moves still fill a whole
        // queue. Clusters freed by those may turn waiting moves into direct ones.
        if (result == kOk && remaining != 0 && movedCount - before < mover_->GetQueueSize()) {
            const std::uint32_t indirectBefore = movedCount;
            result = IndirectPass(last, flush, noIo, &movedCount);
            remaining = moveMap_->CountUsedClusters(2, last);
            DbgPrint("Execute - Clusters Moved Indirectly = %d (%d remaining)\n",
                     static_cast<int>(movedCount - indirectBefore), static_cast<int>(remaining));
            if (result == kOk) {
                result = progress.SetProgress(movedCount, total + loopBreakCount_);
            }
        }
        if (result != kOk) {
            break;
        }
        // Neither pass moved a cluster, and another round would find the same state, so the run
        // ends with an error instead of repeating for ever.
        if (remaining != 0 && movedCount == before) {
            DbgPrint("Execute - There are %d entries still in the move map\n",
                     static_cast<int>(remaining));
            result = kMovesLeft;
            break;
        }
        if (remaining == 0) {
            if (loopBreakCount_ == 0) {
                break;
            }
            // The broken loops end on their temporaries: those now move to the former targets.
            for (std::uint32_t i = 0; i < loopBreakCount_; ++i) {
                // If the loop 5 to 6 and 6 to 5 was broken with 90, cluster 5 is now in 90 and 6
                // is in 5. The added move from 90 to 6 completes it.
                moveMap_->SetNextCluster(loopBreakTemps_[i], loopBreakTargets_[i], false);
            }
            // The count is cleared so that the next time the map is empty the run ends.
            loopBreakCount_ = 0;
        }
    }

    if (result == kCancelled) {
        DbgPrint("Execute cancelled with %d out of %d clusters moved\n",
                 static_cast<int>(movedCount), static_cast<int>(total));
    }
    // After a failure nothing more is written: every pass flushed what it finished, and what
    // a failed write left is for the marker protocol and the recovery.
    if (flush && anyMoved_ && !noIo && result == kOk) {
        result = fs_->FlushFat();
        // Directory blocks are written out before blocks loaded by this call are dropped below.
        if (result == kOk && fs_->GetDirBlocks()) {
            result = fs_->GetDirBlocks()->WriteDirectory(false, false);
        }
    }
    if (ownBlocks) {
        fs_->DropDirBlocks();
    }
    // The mover, the temporaries and both borrowed pointers last for one run only; the next call
    // builds them anew.
    mover_.reset();
    temps_.reset();
    heads_ = nullptr;
    moveMap_ = nullptr;
    return result;
}
