#pragma once
// A bounded queue of cluster copy jobs on one partition. All sources of a batch are read before
// anything is written; reads go in source order, merged across small gaps, writes in
// destination order, one call per run of consecutive destinations.

#include <cstdint>
#include <memory>

class MOVER {
public:
    struct JOB {
        std::uint32_t source;            // first sector; 0 once its data has been read
        std::uint32_t destination;       // first sector
        std::uint32_t secondDestination; // first sector, 0 = none
        std::uint8_t* buffer;            // one cluster of the data area
    };

    // Jobs per batch at most, for progress granularity.
    static constexpr std::uint32_t kMaxQueue = 1000;
    // Reads of two sources this many sectors apart, or less, are merged into one.
    static constexpr std::uint32_t kMergeGap = 100;

    MOVER(std::uint32_t handle, std::uint32_t clusterBytes);
    virtual ~MOVER();
    MOVER(const MOVER&) = delete;
    MOVER& operator=(const MOVER&) = delete;

    // A queue of up to maxJobs jobs (fewer when memory or progress granularity says so); 3
    // without memory, 4 for a cluster size that is not a whole number of sectors.
    std::uint32_t Init(std::uint32_t maxJobs);
    // False when the queue is full (or was never set up).
    bool AddJob(std::uint32_t source, std::uint32_t destination, std::uint32_t secondDestination);
    std::uint32_t ReadJobs();
    std::uint32_t WriteJobs();
    std::uint32_t WriteSecondCopies();
    void ClearJobs() { count_ = 0; }

    std::uint32_t GetQueueSize() const { return capacity_; }
    std::uint32_t FreeSlots() const { return capacity_ - count_; }
    std::uint32_t JobCount() const { return count_; }
    const JOB& Job(std::uint32_t i) const { return jobs_[i]; }
    // The byte at `offset` of the queued cluster whose source (before it is read) or second
    // destination is the cluster starting at `sector`; null when none or the offset lies
    // beyond a cluster.
    std::uint8_t* FindJobBuffer(std::uint32_t sector, std::uint32_t offset);

    // The memory budget in bytes that Init and ReadJobs work with, in place of the engine's
    // (0 = the engine's again).
    void SetMemoryBudget(std::uint64_t bytes) { budgetOverride_ = bytes; }

protected:
    // The partition's sectors; a test records or fails them.
    virtual std::uint32_t ReadSectors(std::uint32_t sector, void* buffer, std::uint32_t count);
    virtual std::uint32_t WriteSectors(std::uint32_t sector, const void* buffer,
                                       std::uint32_t count);

private:
    std::uint64_t MemoryBudget() const;
    // Writes the jobs sorted by the chosen destination, in runs of consecutive sectors.
    std::uint32_t WriteSorted(bool second);
    // Reads the sorted jobs [first, last) whose sources lie within one merge window.
    std::uint32_t ReadMerged(std::uint32_t first, std::uint32_t last, std::uint8_t* merge);

    std::uint32_t handle_;
    std::uint32_t clusterBytes_;
    std::uint32_t sectorsPerCluster_;
    std::unique_ptr<JOB[]> jobs_;
    std::uint32_t count_ = 0;
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t capacity_ = 0;
    std::uint64_t budgetOverride_ = 0;
};
