#pragma once
// Carries out a MOVE_MAP on a FAT volume: entry a of the map names the cluster to which the data
// of cluster a moves. Data is copied before the FAT changes, so that an interruption leaves
// every chain on clusters that hold its data; the FAT links, the directory entries that name a
// moved first cluster, moved directory clusters and the FAT32 root cluster follow each batch.

#include "engine/fs/Mover.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/fat/FatBlocks.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class FAT_FILESYSTEM;
class FAT_BPB_INFO;
struct FAT_ENTRY_PLACE;

// Result codes of the cluster moves.
inline constexpr std::uint32_t kMoveMapInconsistent = 2020;
inline constexpr std::uint32_t kMovesLeft = 713;

class EXECUTOR_FAT {
public:
    // One move through a temporary cluster.
    struct INDIRECT_JOB {
        std::uint32_t source;
        std::uint32_t temporary;
        std::uint32_t target;
    };

    static constexpr std::uint32_t kMaxLoopBreaks = 500;
    static constexpr std::uint32_t kDirectPassLimit = 10000;

    explicit EXECUTOR_FAT(FAT_FILESYSTEM* fs);
    ~EXECUTOR_FAT();
    EXECUTOR_FAT(const EXECUTOR_FAT&) = delete;
    EXECUTOR_FAT& operator=(const EXECUTOR_FAT&) = delete;

    // Moves the clusters of the map (which it empties). Callers pass flush on and no-I/O off;
    // with no-I/O only the bookkeeping runs. 2020 for a map that cannot be carried out (nothing
    // is written then), 713 for moves no pass can perform, 7 on cancel, disk errors as they come.
    std::uint32_t Execute(MOVE_MAP* moveMap, bool flush, bool noIo);

    std::uint32_t CheckMapIntegrity(std::uint32_t lastCluster);
    std::uint32_t QueueDirectJobs(std::uint32_t* next, std::uint32_t lastCluster);
    std::uint32_t QueueIndirectJobs(std::uint32_t lastCluster, std::vector<INDIRECT_JOB>& jobs);
    std::uint32_t FixDirectories(STATE_MAP& heads, bool useQueueMemory, bool flush);
    void UpdateQueueMemory(std::uint32_t oldCluster, std::uint32_t newCluster,
                           const std::vector<FAT_ENTRY_PLACE>& places);

    // The queue holds at most this many jobs (0 = as many as memory and progress allow).
    void SetQueueLimit(std::uint32_t jobs) { queueLimit_ = jobs; }
    std::uint32_t LongestChain() const { return longestChain_; }
    std::uint32_t LongestLoop() const { return longestLoop_; }
    std::uint32_t LoopBreaks() const { return breaksMade_; }

private:
    std::uint32_t BuildTempMap(std::uint32_t lastCluster);
    std::uint32_t NextTemp(std::uint32_t after);
    // Relinks the FAT for a batch of moves (old, new) done at once, records moved chain heads.
    // The old clusters keep their links until FreeSources, so that until the directories
    // point at the new heads every file can still be read the old way.
    void Relink(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moves);
    void FreeSources(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moves);
    // The metadata of a batch: the FAT with old and new links, the directories, then the FAT
    // without the old clusters; under the partition's in-progress type when the file system
    // changes its metadata, so that an interruption anywhere in between is recovered.
    std::uint32_t CommitStep(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moves,
                             bool useQueueMemory, bool flush);
    // Frees the moved clusters in the FAT and takes them out of the move and moved maps.
    void Retire(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moves);
    std::uint32_t FlushIfAsked(bool flush);
    std::uint32_t DirectPass(std::uint32_t lastCluster, bool flush, bool noIo,
                             std::uint32_t* moved);
    std::uint32_t IndirectPass(std::uint32_t lastCluster, bool flush, bool noIo,
                               std::uint32_t* moved);
    std::uint32_t FirstSector(std::uint32_t cluster) const;

    FAT_FILESYSTEM* fs_;
    STATE_MAP moved_;
    std::unique_ptr<STATE_MAP> temps_;
    std::unique_ptr<MOVER> mover_;
    bool headsMoved_ = false;
    MOVE_MAP* moveMap_ = nullptr;
    std::uint32_t longestLoop_ = 0;
    std::uint32_t longestChain_ = 0;
    std::uint32_t loopBreakCount_ = 0;
    std::uint32_t loopBreakTemps_[kMaxLoopBreaks] = {};
    std::uint32_t loopBreakTargets_[kMaxLoopBreaks] = {};

    std::uint32_t queueLimit_ = 0;
    std::uint32_t breaksMade_ = 0;
    std::uint32_t tempCount_ = 0;
    bool anyMoved_ = false;
    STATE_MAP* heads_ = nullptr;
    // The direct moves (old, new) of the current pass.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> batch_;
};
