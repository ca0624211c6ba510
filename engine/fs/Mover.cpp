/*
 * Copies clusters through memory in batches. Init gives each job slot a fixed cluster of one data
 * area, AddJob fills the slots, ReadJobs loads the data, and WriteJobs and WriteSecondCopies then
 * write it. The writes do not check that the data was loaded, so ReadJobs must have succeeded
 * first, and ClearJobs must empty the queue before the next batch. Errors come back as nonzero
 * codes and stop the step at once.
 */
#include "engine/fs/Mover.h"

#include "engine/disk/DiskLayer.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kNoMemory = 3;
constexpr std::uint32_t kBadArgument = 4;
// Merged reads only pay off with room for more than this many sectors.
constexpr std::uint64_t kMergeMinimumSectors = 2000;

} // namespace

MOVER::MOVER(std::uint32_t handle, std::uint32_t clusterBytes)
    : handle_(handle), clusterBytes_(clusterBytes), sectorsPerCluster_(clusterBytes / kSector) {}

MOVER::~MOVER() = default;

std::uint32_t MOVER::ReadSectors(std::uint32_t sector, void* buffer, std::uint32_t count) {
    return jtLogRead(handle_, sector, buffer, count);
}

std::uint32_t MOVER::WriteSectors(std::uint32_t sector, const void* buffer, std::uint32_t count) {
    return jtLogWrite(handle_, sector, buffer, count);
}

// A failed query counts as a budget of 0: Init then finds no room for jobs, and ReadJobs does
// without a merge buffer.
std::uint64_t MOVER::MemoryBudget() const {
    if (budgetOverride_ != 0) {
        return budgetOverride_;
    }
    std::uint64_t budget = 0;
    return jtGetMemoryBudget(&budget) == kOk ? budget : 0;
}

// Drops the former queue before checking anything, so after a failure the capacity is 0 and AddJob
// refuses every job.
std::uint32_t MOVER::Init(std::uint32_t maxJobs) {
    DbgPrint("Mover Init: ulMaxClusters = %d\n", static_cast<int>(maxJobs));
    jobs_.reset();
    data_.reset();
    count_ = 0;
    capacity_ = 0;
    // Also guards the division by clusterBytes_ below. 4096 bytes give 8 sectors and pass; 256
    // give 0 sectors and 1000 leave a remainder, so both are refused.
    if (sectorsPerCluster_ == 0 || clusterBytes_ % kSector != 0) {
        return kBadArgument;
    }
    std::uint64_t capacity = maxJobs;
    // Job data gets half the budget, because ReadJobs may claim up to the other half for merging.
    // With 1 MiB and 4096-byte clusters that is 1048576 / 2 / 4096 = 128 jobs.
    const std::uint64_t byMemory = MemoryBudget() / 2 / clusterBytes_;
    if (byMemory < capacity) {
        DbgPrint("Mover Init: Queue size limited by memory to %d jobs\n",
                 static_cast<int>(byMemory));
        capacity = byMemory;
    }
    if (capacity > kMaxQueue) {
        DbgPrint("Mover Init: Queue size limited to %d jobs for progress updates\n",
                 static_cast<int>(kMaxQueue));
        capacity = kMaxQueue;
    }
    // Asking for no jobs succeeds with an empty queue; having no room for even one is a memory
    // failure.
    if (capacity == 0) {
        return maxJobs == 0 ? kOk : kNoMemory;
    }
    data_.reset(new (std::nothrow) std::uint8_t[capacity * clusterBytes_]);
    jobs_.reset(new (std::nothrow) JOB[capacity]);
    if (!data_ || !jobs_) {
        data_.reset();
        jobs_.reset();
        return kNoMemory;
    }
    capacity_ = static_cast<std::uint32_t>(capacity);
    // Neighbouring slots own neighbouring memory. Reads and writes that cover several jobs in one
    // call depend on this, so a slot's buffer pointer must never change afterwards.
    for (std::uint32_t i = 0; i < capacity_; ++i) {
        jobs_[i] = {0, 0, 0, data_.get() + std::size_t{i} * clusterBytes_};
    }
    return kOk;
}

bool MOVER::AddJob(std::uint32_t source, std::uint32_t destination,
                   std::uint32_t secondDestination) {
    if (count_ >= capacity_) {
        return false;
    }
    JOB& job = jobs_[count_++];
    job.source = source;
    job.destination = destination;
    job.secondDestination = secondDestination;
    return true;
}

// Sector 0 is refused because 0 marks a source already read or a missing second destination, and
// would match such jobs. The first match wins. A returned pointer holds good only until the next
// write call, which may move other data into that slot.
std::uint8_t* MOVER::FindJobBuffer(std::uint32_t sector, std::uint32_t offset) {
    if (offset >= clusterBytes_ || sector == 0) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < count_; ++i) {
        const JOB& job = jobs_[i];
        if (job.source == sector || job.secondDestination == sector) {
            return job.buffer + offset;
        }
    }
    return nullptr;
}

// The caller ensures that the span fits the merge buffer. With 8-sector clusters and sources 1000
// and 1050, it reads 1050 + 8 - 1000 = 58 sectors and takes the second cluster from byte 50 * 512
// = 25600.
std::uint32_t MOVER::ReadMerged(std::uint32_t first, std::uint32_t last, std::uint8_t* merge) {
    const std::uint32_t start = jobs_[first].source;
    const std::uint64_t span =
        std::uint64_t{jobs_[last - 1].source} + sectorsPerCluster_ - std::uint64_t{start};
    if (std::uint32_t ret = ReadSectors(start, merge, static_cast<std::uint32_t>(span));
        ret != kOk) {
        return ret;
    }
    for (std::uint32_t i = first; i < last; ++i) {
        std::memcpy(jobs_[i].buffer, merge + std::size_t{jobs_[i].source - start} * kSector,
                    clusterBytes_);
    }
    return kOk;
}

// Must run once per batch and before any write: the sort leaves the buffers' contents behind,
// which is harmless only while they are still empty of job data, and the sources are 0 afterwards.
std::uint32_t MOVER::ReadJobs() {
    if (count_ == 0) {
        return kOk;
    }
    PROGRESS progress;
    progress.SetRange(0, 25);
    // Only the sector fields move: the buffers stay in slot order, so that jobs with
    // consecutive sources have consecutive buffers.
    std::vector<JOB> sorted(jobs_.get(), jobs_.get() + count_);
    std::sort(sorted.begin(), sorted.end(),
              [](const JOB& a, const JOB& b) { return a.source < b.source; });
    bool consecutive = true;
    for (std::uint32_t i = 0; i < count_; ++i) {
        jobs_[i].source = sorted[i].source;
        jobs_[i].destination = sorted[i].destination;
        jobs_[i].secondDestination = sorted[i].secondDestination;
        if (i > 0 && std::uint64_t{jobs_[i].source} !=
                         std::uint64_t{jobs_[i - 1].source} + sectorsPerCluster_) {
            consecutive = false;
        }
        if (i % 100 == 99) {
            if (std::uint32_t ret = progress.SetProgress(i, count_); ret != kOk) {
                return ret;
            }
        }
    }
    progress.SetNextRange(100);

    std::uint32_t ret = kOk;
    if (consecutive) {
        ret = ReadSectors(jobs_[0].source, jobs_[0].buffer, count_ * sectorsPerCluster_);
    } else {
        // Merging needs more than 2000 sectors of room: a 4 MiB budget gives 4096 and qualifies, 1
        // MiB gives 1024 and does not. If the allocation fails, merge stays null and the loop
        // below reads plain consecutive runs instead.
        const std::uint64_t room = MemoryBudget() / 2 / kSector;
        const std::uint64_t wholeSpan = std::uint64_t{jobs_[count_ - 1].source} +
                                        sectorsPerCluster_ - std::uint64_t{jobs_[0].source};
        std::unique_ptr<std::uint8_t[]> merge;
        std::uint64_t mergeSectors = 0;
        if (room > kMergeMinimumSectors) {
            mergeSectors = std::min(room, wholeSpan);
            merge.reset(new (std::nothrow) std::uint8_t[mergeSectors * kSector]);
        }
        std::uint32_t i = 0;
        while (ret == kOk && i < count_) {
            std::uint32_t j = i + 1;
            if (merge) {
                // Extends the group while the gap is small and the whole span fits the buffer.
                // With 8-sector clusters and sources 1000, 1050 and 1200, the gaps are 42 and 142,
                // so the first two are read together and the third starts a new group. A duplicate
                // or overlapping source also starts a new one.
                while (j < count_) {
                    const std::uint64_t end =
                        std::uint64_t{jobs_[j - 1].source} + sectorsPerCluster_;
                    const std::uint64_t next = jobs_[j].source;
                    if (next < end || next - end > kMergeGap ||
                        next + sectorsPerCluster_ - jobs_[i].source > mergeSectors) {
                        break;
                    }
                    ++j;
                }
            } else {
                while (j < count_ && std::uint64_t{jobs_[j].source} ==
                                         std::uint64_t{jobs_[j - 1].source} + sectorsPerCluster_) {
                    ++j;
                }
            }
            if (merge && j - i > 1) {
                ret = ReadMerged(i, j, merge.get());
            } else {
                // Exactly consecutive sources have consecutive buffers.
                ret = ReadSectors(jobs_[i].source, jobs_[i].buffer, (j - i) * sectorsPerCluster_);
            }
            if (ret == kOk) {
                ret = progress.SetProgress(j, count_);
            }
            i = j;
        }
    }
    if (ret != kOk) {
        return ret;
    }
    // Done only after every read succeeded. From here on FindJobBuffer can find a job by its
    // second destination only.
    for (std::uint32_t i = 0; i < count_; ++i) {
        jobs_[i].source = 0;
    }
    return kOk;
}

// Unlike in ReadJobs, the data is already loaded, so it has to move along with the sector fields.
// Afterwards a run of consecutive destinations lies in one stretch of memory and needs a single
// write.
std::uint32_t MOVER::WriteSorted(bool second) {
    if (count_ == 0) {
        return kOk;
    }
    PROGRESS progress;
    progress.SetRange(0, 40);
    // A destination of 0 gets the largest 64-bit key, above any 32-bit sector, so one such job
    // ends the write loop without hiding others behind it.
    auto key = [&](const JOB& job) -> std::uint64_t {
        const std::uint32_t s = second ? job.secondDestination : job.destination;
        return s == 0 ? ~std::uint64_t{0} : s;
    };
    std::vector<std::uint32_t> order(count_);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return key(jobs_[a]) < key(jobs_[b]); });
    // Slot k takes job order[k] with its data; each cycle of the permutation goes round
    // through one spare cluster.
    std::unique_ptr<std::uint8_t[]> spare(new (std::nothrow) std::uint8_t[clusterBytes_]);
    if (!spare) {
        return kNoMemory;
    }
    std::vector<bool> placed(count_, false);
    // For order {2, 0, 1}, job 0 goes to the spare, slot 0 takes job 2, slot 2 takes job 1, and
    // slot 1 takes job 0 back from the spare. The placed marks keep a finished cycle from being
    // turned again.
    for (std::uint32_t start = 0; start < count_; ++start) {
        if (placed[start] || order[start] == start) {
            placed[start] = true;
            continue;
        }
        JOB saved = jobs_[start];
        std::memcpy(spare.get(), saved.buffer, clusterBytes_);
        std::uint32_t k = start;
        while (order[k] != start) {
            const std::uint32_t from = order[k];
            std::memcpy(jobs_[k].buffer, jobs_[from].buffer, clusterBytes_);
            jobs_[k].source = jobs_[from].source;
            jobs_[k].destination = jobs_[from].destination;
            jobs_[k].secondDestination = jobs_[from].secondDestination;
            placed[k] = true;
            k = from;
        }
        std::memcpy(jobs_[k].buffer, spare.get(), clusterBytes_);
        jobs_[k].source = saved.source;
        jobs_[k].destination = saved.destination;
        jobs_[k].secondDestination = saved.secondDestination;
        placed[k] = true;
    }
    progress.SetNextRange(100);

    const std::uint64_t total = std::uint64_t{count_} * sectorsPerCluster_;
    std::uint64_t written = 0;
    std::uint32_t i = 0;
    while (i < count_) {
        const std::uint32_t at = second ? jobs_[i].secondDestination : jobs_[i].destination;
        if (at == 0) {
            break; // the jobs without a second copy sort last
        }
        std::uint32_t j = i + 1;
        while (j < count_) {
            const std::uint32_t next = second ? jobs_[j].secondDestination : jobs_[j].destination;
            const std::uint32_t previous =
                second ? jobs_[j - 1].secondDestination : jobs_[j - 1].destination;
            // Adding in 64 bits keeps a sum past the 32-bit range from wrapping round to a low
            // sector and joining two unrelated runs.
            if (next == 0 || std::uint64_t{next} != std::uint64_t{previous} + sectorsPerCluster_) {
                break;
            }
            ++j;
        }
        if (std::uint32_t ret = WriteSectors(at, jobs_[i].buffer, (j - i) * sectorsPerCluster_);
            ret != kOk) {
            return ret;
        }
        written += std::uint64_t{j - i} * sectorsPerCluster_;
        // The added 1 keeps the total above zero for tiny batches: 4 sectors give 4 / 8 + 1 = 1.
        // An error here ends the loop with the earlier runs already on disk.
        if (std::uint32_t ret = progress.SetProgress(static_cast<std::uint32_t>(written / 8),
                                                     static_cast<std::uint32_t>(total / 8 + 1));
            ret != kOk) {
            return ret;
        }
        i = j;
    }
    return kOk;
}

std::uint32_t MOVER::WriteJobs() {
    return WriteSorted(false);
}

// Sorts the batch anew by second destination. Since each job's data moves with it, this works
// before or after WriteJobs.
std::uint32_t MOVER::WriteSecondCopies() {
    return WriteSorted(true);
}
