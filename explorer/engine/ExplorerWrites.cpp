// ExplorerWrites.cpp --- resize by partition, verified sector writes, cluster-run scatter.

#include "explorer/engine/ExplorerWrites.h"

#include "engine/disk/DiskLayer.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/StateMap.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/Timing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::uint32_t kNoMemory = 3;
constexpr std::uint32_t kSectorBytes = 512;

// Starts the timer for the scope of one write.
class TimedWrite {
public:
    // A null timer is accepted and makes the whole object a no-op, so callers need no branch of
    // their own.
    explicit TimedWrite(CTimer* timer) : timer_(timer) {
        if (timer_ != nullptr)
            timer_->Start();
    }
    ~TimedWrite() {
        if (timer_ != nullptr)
            timer_->Stop();
    }
    // A copy would run the destructor twice and stop the timer twice for one start.
    TimedWrite(const TimedWrite&) = delete;
    TimedWrite& operator=(const TimedWrite&) = delete;

private:
    CTimer* timer_;
};

} // namespace

std::uint32_t ResizeFileSystemOf(PARTITION_INFO* pi, std::uint32_t currentSize,
                                 std::uint32_t newSize, RESIZE_EXTENT* oldExtents,
                                 RESIZE_EXTENT* newExtents) {
    if (pi == nullptr)
        return FS_BAD_ARGUMENT;
    FILESYSTEM* fs = nullptr;
    if (std::uint32_t r = OpenFileSystem(pi, &fs, FS_OPEN_EXCLUSIVE, 0, nullptr))
        return r;
    // The result is held across the close, so the file system is closed whether or not the resize
    // succeeded.
    const std::uint32_t r = fs->Resize(currentSize, newSize, oldExtents, newExtents);
    CloseFileSystem(fs);
    return r;
}

std::uint32_t WriteSectorsVerified(std::uint32_t handle, std::uint32_t firstSector,
                                   const void* buffer, std::uint32_t count, bool verify) {
    if (buffer == nullptr)
        return FS_BAD_ARGUMENT;
    // The whole range is written before any of it is read back; a failed write returns here
    // without a compare.
    if (std::uint32_t r = jtLogWrite(handle, firstSector, buffer, count))
        return r;
    if (!verify || count == 0)
        return 0;
    // Widened before multiplying: 8388608 sectors are 4 GiB, which 32 bits cannot hold.
    const std::uint64_t rangeBytes = std::uint64_t{count} * kSectorBytes;
    std::uint64_t budget = 0;
    jtGetMemoryBudget(&budget);
    // The whole range is read at once if half the budget covers it. With a budget of 1 MiB and
    // 4096 sectors (2 MiB) the chunk is 512 KiB, or 1024 sectors, and the loop below runs four
    // times.
    std::uint64_t chunk = budget / 2 >= rangeBytes ? rangeBytes : budget / 2;
    std::uint32_t chunkSectors =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk / kSectorBytes, count));
    // A budget under 1024 bytes yields zero sectors, and with zero the loop below would never
    // advance.
    if (chunkSectors == 0)
        chunkSectors = 1;
    std::unique_ptr<std::uint32_t[]> back(
        new (std::nothrow) std::uint32_t[std::size_t{chunkSectors} * kSectorBytes / 4]);
    if (!back)
        return kNoMemory;
    const auto* wanted = static_cast<const std::uint8_t*>(buffer);
    for (std::uint32_t done = 0; done < count;) {
        // The last round takes only what remains, so neither the range nor the read-back buffer is
        // overrun.
        const std::uint32_t n = std::min(chunkSectors, count - done);
        if (std::uint32_t r = jtLogRead(handle, firstSector + done, back.get(), n))
            return r;
        const std::size_t words = std::size_t{n} * kSectorBytes / 4;
        for (std::size_t w = 0; w < words; ++w) {
            std::uint32_t expected;
            // The caller's buffer has no promised alignment, so each word is copied out instead of
            // being read through a cast pointer.
            std::memcpy(&expected, wanted + std::size_t{done} * kSectorBytes + w * 4, 4);
            if (back[w] != expected)
                return kWriteVerifyMismatch;
        }
        done += n;
    }
    return 0;
}

// `packed` moves through the data by used clusters only, while `cluster` moves through the
// partition. Both must advance together after each write, or later clusters would get the wrong
// contents.
std::uint32_t WriteClusterRuns(std::uint32_t firstCluster, std::uint32_t lastCluster,
                               std::uint32_t* clusterCount, const std::uint8_t* data,
                               STATE_MAP* used, const CLUSTER_RUN_TARGET& target,
                               const std::vector<std::uint32_t>& excluded, CTimer* timer) {
    if (used == nullptr || data == nullptr || clusterCount == nullptr ||
        target.sectorsPerCluster == 0 || target.bytesPerSector != kSectorBytes ||
        firstCluster > lastCluster || lastCluster >= used->ValidBits())
        return FS_BAD_ARGUMENT;
    const std::size_t clusterBytes = std::size_t{target.sectorsPerCluster} * kSectorBytes;
    const auto sectorOf = [&](std::uint32_t cluster) {
        // With firstDataSector 100 and 8 sectors per cluster, cluster 3 starts at sector 124.
        return target.firstDataSector + cluster * target.sectorsPerCluster;
    };
    const auto write = [&](std::uint32_t cluster, const std::uint8_t* from,
                           std::uint32_t clusters) {
        // The timer runs for this write and its verification only; scanning the map and filling
        // the window stay outside it.
        TimedWrite timed(timer);
        return WriteSectorsVerified(target.handle, sectorOf(cluster), from,
                                    clusters * target.sectorsPerCluster, target.verify);
    };
    // One past the last used cluster of [from, to], and the first used one at or after from.
    const auto runEnd = [&](std::uint32_t from, std::uint32_t to) {
        // A run is cut at `to` even if it goes on: used clusters 5 to 9 with `to` at 7 give 8.
        const std::uint32_t clear = used->GetNextClear(from);
        return clear == kStateMapNone || clear > to ? to + 1 : clear;
    };
    const auto nextUsed = [&](std::uint32_t from) {
        // After a run that ends at lastCluster the search would start one past the range, possibly
        // outside the map.
        if (from > lastCluster)
            return kStateMapNone;
        const std::uint32_t set = used->GetNextSet(from);
        return set == kStateMapNone || set > lastCluster ? kStateMapNone : set;
    };
    const auto excludedIn = [&](std::uint32_t from, std::uint32_t to) {
        return std::any_of(excluded.begin(), excluded.end(),
                           [&](std::uint32_t c) { return c >= from && c <= to; });
    };

    std::unique_ptr<std::uint8_t[]> window;
    const std::uint8_t* packed = data;
    for (std::uint32_t cluster = nextUsed(firstCluster); cluster != kStateMapNone;) {
        const std::uint32_t end = runEnd(cluster, lastCluster);
        const std::uint32_t length = end - cluster;
        // Computed in 64 bits so that a start near the top of the 32-bit range cannot wrap. A run
        // at 1000 gets a window up to 1499, or up to lastCluster if that is lower.
        const auto windowLast = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{cluster} + kClusterWindow - 1, lastCluster));
        const std::uint32_t further = nextUsed(end);
        // Coalescing zeroes the gaps between runs, so a listed cluster in the window forces the
        // direct path, which touches used clusters only.
        if (length < kClusterWindow && further != kStateMapNone && further <= windowLast &&
            !excludedIn(cluster, windowLast)) {
            // Allocated at the first window that needs it and reused for later ones.
            if (!window) {
                window.reset(new (std::nothrow) std::uint8_t[kClusterWindow * clusterBytes]);
                if (!window)
                    return kNoMemory;
            }
            // Cleared for each window, because bytes left from the previous one would otherwise be
            // written into the gaps.
            std::memset(window.get(), 0, kClusterWindow * clusterBytes);
            std::uint32_t lastUsed = cluster;
            std::uint32_t taken = 0;
            // Used clusters 10 to 12 and 20 to 21 land at window positions 0 to 2 and 10 to 11.
            // `packed` moves on by five clusters and `taken` becomes 5, while the write covers
            // twelve.
            for (std::uint32_t c = cluster; c != kStateMapNone && c <= windowLast;) {
                const std::uint32_t e = runEnd(c, windowLast);
                const std::size_t bytes = std::size_t{e - c} * clusterBytes;
                std::memcpy(window.get() + std::size_t{c - cluster} * clusterBytes, packed, bytes);
                packed += bytes;
                taken += e - c;
                lastUsed = e - 1;
                c = nextUsed(e);
            }
            // The write stops at the last used cluster, so free clusters behind it in the window
            // are left alone.
            if (std::uint32_t r = write(cluster, window.get(), lastUsed - cluster + 1))
                return r;
            *clusterCount += taken;
            // A run that crosses the window's end was copied only up to windowLast; its remainder
            // starts the next round.
            cluster = nextUsed(windowLast + 1);
            continue;
        }
        if (std::uint32_t r = write(cluster, packed, length))
            return r;
        packed += std::size_t{length} * clusterBytes;
        *clusterCount += length;
        cluster = nextUsed(end);
    }
    return 0;
}
