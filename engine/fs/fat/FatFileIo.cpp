// Reading, writing and resizing open FAT files over the sector runs of their cluster chains.

#include "engine/fs/fat/FatDirOpsDetail.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatShortName.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"
#include "platform/LocalTime.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace fat;

namespace {

using ul = unsigned long;

// The count is widened before the multiplication because a 32-bit product can wrap: 8388608
// sectors of 512 bytes are already 4 GiB, one more than 32 bits can hold.
std::uint64_t RunBytes(const FAT_FILE_RUN& run, std::uint32_t bytesPerSector) {
    return std::uint64_t{run.ulSectorCount} * bytesPerSector;
}

// An empty list adds up to 0, which SetFileSize relies on to see that an empty file owns no
// clusters.
std::uint64_t TotalBytes(const FAT_RUN_LIST& runs, std::uint32_t bytesPerSector) {
    std::uint64_t total = 0;
    for (const FAT_FILE_RUN& r : runs) {
        total += RunBytes(r, bytesPerSector);
    }
    return total;
}

// Rounds up by adding b - 1 before the division: 4097 bytes on 4096-byte clusters give 8192 / 4096
// = 2, while 0 bytes give 0. The divisor must not be 0.
std::uint32_t CeilDiv(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>((a + b - 1) / b);
}

// Adds sectors at the end of the runs, extending the last run when they follow it.
void AppendRun(FAT_RUN_LIST& runs, std::uint32_t sector, std::uint32_t count) {
    // A run of 8 sectors at 100 ends just before 108, so a cluster at 108 turns it into 16 sectors
    // at 100. The empty test has to come first, since back() needs an element.
    if (!runs.empty() &&
        std::uint64_t{runs.back().ulFirstSector} + runs.back().ulSectorCount == sector) {
        runs.back().ulSectorCount += count;
    } else {
        // This may throw std::bad_alloc; both callers catch it and give up the run list rather
        // than keep one that lacks a cluster.
        runs.push_back({sector, count});
    }
}

// Builds the file's runs when it has none yet; false when its chain cannot be followed.
bool HaveRunList(FAT_FILESYSTEM& fs, FAT_OPEN_FILE& file) {
    // The list stays with the open file, so whatever changes the chain must update it or drop it,
    // as SetFileSize does. An empty file gets an empty list, not a null one, and therefore passes.
    if (!file.pRunList) {
        file.pRunList = fs.BuildRunList(file.GetFirstCluster());
    }
    return file.pRunList != nullptr;
}

} // namespace

// Follows the chain in the FAT and merges neighbouring clusters into runs. After any failure past
// the argument check the list is empty, so a partial one cannot be mistaken for the file.
std::uint32_t FAT_FILESYSTEM::BuildRunList(std::uint32_t firstCluster, FAT_RUN_LIST* runs) {
    if (runs == nullptr || !bpb_) {
        return kBadArgument;
    }
    runs->clear();
    if (firstCluster == 0) {
        return kOk;
    }
    const std::uint32_t last = bpb_->GetLastCluster();
    const std::uint32_t perCluster = bpb_->GetSectorsPerCluster();
    // The single way out for a bad link. The second argument names the cluster that held the link,
    // or 0 when the file's first cluster is itself out of range.
    auto broken = [&](std::uint32_t value, std::uint32_t cluster) {
        DbgPrint("\r\nError getting next cluster %lu for %lu", static_cast<ul>(value),
                 static_cast<ul>(cluster));
        runs->clear();
        return FAT_ERR_BROKEN_CHAIN;
    };
    if (firstCluster < 2 || firstCluster > last) {
        return broken(firstCluster, 0);
    }
    // A chain holds each cluster once at most: a longer walk, or a cluster met again (Brent's
    // cycle test, which needs no extra FAT reads), means a loop.
    std::uint32_t saved = 0;
    // The saved cluster is replaced after 1, 2, 4 and so on steps. For the looping chain 5, 6, 7,
    // 6 it is first 5, then 7, and the walk stops when it meets 7 again.
    std::uint64_t power = 1;
    std::uint64_t lambda = 0;
    std::uint32_t cluster = firstCluster;
    try {
        for (std::uint64_t steps = 0;; ++steps) {
            // A chain that fills the whole volume still passes, because its last cluster is
            // handled at step count - 1. The initial saved value 0 cannot match, as clusters below
            // 2 never get this far.
            if (steps >= bpb_->GetClusterCount() || cluster == saved) {
                return broken(cluster, cluster);
            }
            if (++lambda == power) {
                saved = cluster;
                power *= 2;
                lambda = 0;
            }
            // The cluster is added before its link is read, so the last cluster of the chain is
            // included as well.
            AppendRun(*runs, bpb_->ClusterToSector(cluster), perCluster);
            const std::uint32_t next = bpb_->GetNextCluster(cluster);
            // End marks are tested before the range check below, which would otherwise reject them
            // as links beyond the last cluster.
            if (next >= kEndOfChain) {
                return kOk;
            }
            if (next < 2 || next > last) {
                return broken(next, cluster);
            }
            cluster = next;
        }
    } catch (const std::bad_alloc&) {
        runs->clear();
        return kNoMemory;
    }
}

// Null stands for lack of memory as well as for a broken chain; a caller that must tell them apart
// needs the other overload.
std::unique_ptr<FAT_RUN_LIST> FAT_FILESYSTEM::BuildRunList(std::uint32_t firstCluster) {
    std::unique_ptr<FAT_RUN_LIST> runs(new (std::nothrow) FAT_RUN_LIST);
    if (!runs || BuildRunList(firstCluster, runs.get()) != kOk) {
        return nullptr;
    }
    return runs;
}

std::uint32_t FAT_FILESYSTEM::SeekFile(FAT_OPEN_FILE* file, std::uint32_t position) {
    if (file == nullptr || !bpb_) {
        return kBadArgument;
    }
    // A position equal to the size is allowed, so that a write can append there. Directories are
    // not checked against a size; for them the chain alone sets the limit.
    if (file->IsFile() && position > file->GetSize()) {
        return FAT_ERR_SEEK;
    }
    const std::uint32_t perCluster = bpb_->GetBytesPerCluster();
    // This is the index of the cluster in the chain, counted from 0: position 10000 with 4096-byte
    // clusters lies in cluster 2 of the file.
    const std::uint32_t target = position / perCluster;
    // The cluster and its index always go together; after a failed seek, or to go back, the
    // walk starts again at the first cluster.
    if (file->ulFileClustIdx == FAT_NO_CLUSTER_INDEX || target < file->ulFileClustIdx) {
        file->ulCurrentCluster = file->GetFirstCluster();
        file->ulFileClustIdx = 0;
    }
    const std::uint32_t last = bpb_->GetLastCluster();
    // FAT links lead only forward, so a later position continues from the remembered cluster and a
    // sequential user does not walk the chain from its start each time.
    while (file->ulFileClustIdx < target && file->ulCurrentCluster < FAT_PAST_CHAIN) {
        const std::uint32_t c = file->ulCurrentCluster;
        std::uint32_t next = c >= 2 && c <= last ? bpb_->GetNextCluster(c) : FAT_PAST_CHAIN;
        // A link off the volume ends the chain as a bad cluster would.
        if (next < kEndOfChain && (next < 2 || next > last)) {
            next = FAT_PAST_CHAIN;
        }
        file->ulCurrentCluster = next;
        ++file->ulFileClustIdx;
    }
    // Running out of chain exactly at the target is still a success. A file of 8192 bytes in two
    // 4096-byte clusters has target 2 for its end, where no cluster exists yet; SetFileSize fills
    // it in when the file grows.
    if (file->ulCurrentCluster < FAT_PAST_CHAIN || file->ulFileClustIdx == target) {
        file->ulPosition = position;
        return kOk;
    }
    DbgPrint("file->ulFileClustIdx = %d \n", static_cast<int>(file->ulFileClustIdx));
    DbgPrint("ulTargetClustIdx = %d \n", static_cast<int>(target));
    // Marks the cluster and index as unusable, which makes the next seek start over. The position
    // keeps its value from before the failed seek.
    file->ulFileClustIdx = FAT_NO_CLUSTER_INDEX;
    return FAT_ERR_SEEK;
}

// Directory sectors go through the directory blocks while the file system holds them.
std::uint32_t FAT_FILESYSTEM::ReadEntrySector(std::uint32_t sector, std::uint8_t* buffer) {
    // One volume sector is transferred as scale consecutive sectors from sector * scale on, so the
    // buffer must have room for a whole volume sector.
    const std::uint32_t scale = fatdir::Scale(*bpb_);
    return ReadDirSectors(buffer, sector * scale, scale);
}

std::uint32_t FAT_FILESYSTEM::WriteEntrySector(std::uint32_t sector, const std::uint8_t* buffer) {
    const std::uint32_t scale = fatdir::Scale(*bpb_);
    return WriteDirSectors(buffer, sector * scale, scale);
}

// Exactly one of into and from is given, and from decides the direction. The caller must have
// built the run list. Only the position advances here; the current cluster and its index stay
// where the last seek or resize left them.
std::uint32_t FAT_FILESYSTEM::TransferRuns(FAT_OPEN_FILE* file, std::uint8_t* into,
                                           const std::uint8_t* from, std::uint32_t length) {
    const bool writing = from != nullptr;
    const std::uint32_t bytesPerSector = bpb_->GetBytesPerSector();
    const FAT_RUN_LIST& runs = *file->pRunList;
    // The run that holds the position, and the offset in it.
    std::size_t r = 0;
    // With 512-byte sectors and runs of 8 and 16 sectors, position 5000 passes the 4096 bytes of
    // the first run and ends up at offset 904 in the second.
    std::uint64_t offset = file->ulPosition;
    while (r < runs.size() && offset >= RunBytes(runs[r], bytesPerSector)) {
        offset -= RunBytes(runs[r], bytesPerSector);
        ++r;
    }
    // Tested before the end of the runs is, so that a transfer of no bytes succeeds even there.
    if (length == 0) {
        return kOk;
    }
    // A read that starts exactly where the runs end is reported as the end of the data, which is
    // how a directory, having no size to compare with, tells its reader to stop. Starting further
    // on, or writing there, means that the chain is too short.
    if (r == runs.size()) {
        return !writing && offset == 0 ? FAT_ERR_READ_PAST_END : FAT_ERR_RUNS_SHORT;
    }
    if (clusterBuffer_.size() < kSector) {
        return kNoBuffer;
    }
    std::uint8_t* bounce = clusterBuffer_.data();
    std::uint32_t left = length;
    std::size_t done = 0;
    bool wholeSectors = false;
    while (left > 0) {
        // The first round cannot come here because r was checked above, so wholeSectors still
        // describes the piece transferred last.
        if (r == runs.size()) {
            return writing && wholeSectors ? FAT_ERR_RUNS_SHORT_WRITE : FAT_ERR_RUNS_SHORT;
        }
        const std::uint64_t runLeft = RunBytes(runs[r], bytesPerSector) - offset;
        // Going through a byte address lets the volume's sector size differ from kSector. The
        // address needs 64 bits, as it is counted over the volume and not within the file.
        const std::uint64_t at = std::uint64_t{runs[r].ulFirstSector} * bytesPerSector + offset;
        const std::uint32_t sector = static_cast<std::uint32_t>(at / kSector);
        const std::uint32_t within = static_cast<std::uint32_t>(at % kSector);
        std::uint32_t piece;
        // A transfer splits into a partial head, whole sectors and a partial tail. If kSector is
        // 512, then 1000 bytes starting at 392 within a sector go as 120, 512 and 368 bytes.
        wholeSectors = within == 0 && left >= kSector;
        if (!wholeSectors) {
            // Part of one sector, through the file system's buffer.
            piece = std::min(kSector - within, left);
            // A write needs this read too, since the sector is written back whole and the bytes
            // around the piece must survive.
            if (std::uint32_t ret = ReadSectors(bounce, sector, 1); ret != kOk) {
                return ret;
            }
            if (writing) {
                std::memcpy(bounce + within, from + done, piece);
                if (std::uint32_t ret = WriteSectors(bounce, sector, 1); ret != kOk) {
                    return ret;
                }
            } else {
                std::memcpy(into + done, bounce + within, piece);
            }
        } else {
            // Whole sectors go straight between disk and caller in one call, limited to the
            // current run because the next one lies elsewhere on the disk.
            const std::uint32_t count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(left, runLeft) / kSector);
            piece = count * kSector;
            const std::uint32_t ret = writing ? WriteSectors(from + done, sector, count)
                                              : ReadSectors(into + done, sector, count);
            if (ret != kOk) {
                return ret;
            }
        }
        done += piece;
        left -= piece;
        // Advanced only after a piece has succeeded, so after an error the position shows how much
        // was transferred.
        file->ulPosition += piece;
        offset += piece;
        if (offset == RunBytes(runs[r], bytesPerSector)) {
            ++r;
            offset = 0;
        }
    }
    return kOk;
}

std::uint32_t FAT_FILESYSTEM::Read(FAT_OPEN_FILE* file, void* buffer, std::uint32_t length) {
    if (file == nullptr || buffer == nullptr || !bpb_) {
        return kBadArgument;
    }
    // Both operands have 32 bits, so their sum is taken in 64; a wrapped sum would look like a
    // small, valid end.
    const std::uint64_t end = std::uint64_t{file->ulPosition} + length;
    if (file->IsFile()) {
        // A read that would cross the end is refused as a whole, not shortened to the bytes that
        // remain.
        if (end > file->GetSize()) {
            DbgPrint("FAT_FILESYSTEM::Read: Read past end of file.  Pos=%lu, Bytes=%lu, "
                     "Size=%lu.\n",
                     static_cast<ul>(file->ulPosition), static_cast<ul>(length),
                     static_cast<ul>(file->GetSize()));
            return FAT_ERR_READ_PAST_END;
        }
        if (file->ulCurrentCluster >= FAT_PAST_CHAIN) {
            DbgPrint("FAT_FILESYSTEM::Read: Cluster out of range: %lu.\n",
                     static_cast<ul>(file->ulCurrentCluster));
            return FAT_ERR_READ_PAST_END;
        }
    } else if (file->ulCurrentCluster >= FAT_PAST_CHAIN) {
        DbgPrint("FAT_FILESYSTEM::Read: Dir Cluster out of range: %lu.\n",
                 static_cast<ul>(file->ulCurrentCluster));
        return FAT_ERR_READ_PAST_END;
    }
    if (file->GetFirstCluster() == 0) {
        // Nothing to give; a damaged entry that claims a size without a chain must not pass
        // for a read that filled the buffer.
        if (length == 0) {
            return kOk;
        }
        return file->IsFile() ? FAT_ERR_RUNS_SHORT : FAT_ERR_READ_PAST_END;
    }
    // Only a directory can get here with such an end, because a file's end has been held to its
    // 32-bit size.
    if (end > 0xFFFFFFFFu) {
        return FAT_ERR_READ_PAST_END;
    }
    if (!HaveRunList(*this, *file)) {
        return FAT_ERR_RUNS_SHORT;
    }
    return TransferRuns(file, static_cast<std::uint8_t*>(buffer), nullptr, length);
}

// Grows the file first if the data passes its end, then transfers the data over the runs, and
// updates the directory entry last.
std::uint32_t FAT_FILESYSTEM::Write(FAT_OPEN_FILE* file, const void* data, std::uint32_t length) {
    if (file == nullptr || data == nullptr || !bpb_) {
        return kBadArgument;
    }
    if (!file->IsFile()) {
        return FAT_ERR_NOT_REGULAR;
    }
    const std::uint64_t end = std::uint64_t{file->ulPosition} + length;
    if (end > 0xFFFFFFFFu) {
        return FAT_ERR_NO_SPACE; // beyond the largest size an entry can hold
    }
    // The chain has to cover the whole range before the transfer, which follows existing runs and
    // allocates nothing itself.
    if (end > file->GetSize()) {
        if (std::uint32_t ret = SetFileSize(file, static_cast<std::uint32_t>(end)); ret != kOk) {
            return ret;
        }
    }
    // Checked after growing, because a file positioned just behind its last cluster has a current
    // cluster only once SetFileSize has added one.
    if (file->ulCurrentCluster >= FAT_PAST_CHAIN) {
        DbgPrint("FAT_FILESYSTEM::Write: Cluster out of range: %lu.\n",
                 static_cast<ul>(file->ulCurrentCluster));
        return FAT_ERR_READ_PAST_END;
    }
    if (file->GetFirstCluster() == 0 && length != 0) {
        return FAT_ERR_RUNS_SHORT; // a size without a chain
    }
    if (file->GetFirstCluster() != 0) {
        if (!HaveRunList(*this, *file)) {
            return FAT_ERR_RUNS_SHORT;
        }
        if (std::uint32_t ret =
                TransferRuns(file, nullptr, static_cast<const std::uint8_t*>(data), length);
            ret != kOk) {
            return ret;
        }
    }
    // The data is already written at this point; only the entry waits. Its time stamp and archive
    // bit are not set here either, and bPending records that an update is due.
    if (file->bDeferred) {
        file->bPending = true;
        return kOk;
    }
    StampWrite(file->entry);
    // Byte 11 holds the attributes, and 0x20 is the archive bit, which tells backup programs that
    // the file has changed.
    file->entry[11] |= 0x20;
    return WriteDirEntry(file);
}

// Compares the clusters the chain has with those the size needs, then extends the chain or cuts
// its tail, keeping the run list and the current cluster in step. If the number stays the same,
// only the size field changes.
std::uint32_t FAT_FILESYSTEM::SetFileSize(FAT_OPEN_FILE* file, std::uint32_t size) {
    if (file == nullptr || !bpb_) {
        return kBadArgument;
    }
    if (!file->IsFile()) {
        return FAT_ERR_NOT_REGULAR;
    }
    if (!HaveRunList(*this, *file)) {
        return FAT_ERR_RUNS_SHORT;
    }
    FAT_RUN_LIST& runs = *file->pRunList;
    const std::uint32_t bytesPerCluster = bpb_->GetBytesPerCluster();
    const std::uint32_t sectorsPerCluster = bpb_->GetSectorsPerCluster();
    // The chain's real length counts, whatever the size field of a damaged entry claims.
    const std::uint32_t have =
        CeilDiv(TotalBytes(runs, bpb_->GetBytesPerSector()), bytesPerCluster);
    // With 4096-byte clusters a size of 10000 needs 3 clusters, and a size of 0 needs none.
    const std::uint32_t want = CeilDiv(size, bytesPerCluster);
    const std::uint32_t oldSize = file->GetSize();
    if (want > have) {
        std::uint32_t last = 0;
        if (!runs.empty()) {
            // The last cluster starts one cluster before the end of the last run: for 16 sectors
            // at 100 and 8 sectors per cluster that is sector 108. An empty file leaves last at 0,
            // which the loop takes as having no chain yet.
            last = bpb_->SectorToCluster(runs.back().ulFirstSector + runs.back().ulSectorCount -
                                         sectorsPerCluster);
        }
        for (std::uint32_t n = have; n < want; ++n) {
            const std::uint32_t g = bpb_->FindFreeCluster(last);
            if (g < 2 || g > bpb_->GetLastCluster()) {
                // What was added stays in the chain, and the size says so.
                const std::uint64_t reached = std::uint64_t{n} * bytesPerCluster;
                // If no cluster is free at n = 3, the size becomes 12288 with 4096-byte clusters.
                // The larger of the two values is kept so that a failed attempt to grow does not
                // lower the recorded size.
                Put32(file->entry + 28,
                      static_cast<std::uint32_t>(std::max<std::uint64_t>(oldSize, reached)));
                // The entry is written even if the FAT flush failed. The first disk error is
                // returned, and lack of space only when both writes succeeded.
                std::uint32_t ret = FlushFat();
                const std::uint32_t written = WriteDirEntry(file);
                ret = ret != kOk ? ret : written;
                return ret != kOk ? ret : FAT_ERR_NO_SPACE;
            }
            // A position at the old end, such as index 2 in a file of two clusters, now gets the
            // first cluster added. Without this, Write would still see the end of the chain and
            // refuse.
            if (file->ulCurrentCluster >= kEndOfChain && file->ulFileClustIdx == n) {
                file->ulCurrentCluster = g;
            }
            if (last != 0) {
                if (std::uint32_t ret = InsertCluster(last, g); ret != kOk) {
                    return ret;
                }
            } else {
                // The first cluster has no predecessor to link from: it becomes a chain of its
                // own, and the entry in memory is made to name it.
                bpb_->SetNextCluster(g, kEndOfChain, true);
                file->SetFirstCluster(g);
                file->ulCurrentCluster = g;
                file->ulFileClustIdx = 0;
            }
            try {
                AppendRun(runs, bpb_->ClusterToSector(g), sectorsPerCluster);
            } catch (const std::bad_alloc&) {
                // The cluster is already in the chain, so a list without it would be wrong; once
                // dropped, it is built anew from the FAT on next use.
                file->pRunList.reset();
                return kNoMemory;
            }
            last = g;
        }
    } else if (want < have) {
        const std::uint32_t first = file->GetFirstCluster();
        std::uint32_t cluster = first;
        std::uint32_t next;
        if (want == 0) {
            // An empty file owns no cluster: the whole chain goes, as growing starts anew.
            next = first;
            file->SetFirstCluster(0);
        } else {
            // Stops at the last cluster to keep: for want = 2 it takes one step from the first.
            for (std::uint32_t i = 1; i < want; ++i) {
                cluster = bpb_->GetNextCluster(cluster);
            }
            // The link must be read before the end mark overwrites it, or the tail to be freed
            // could no longer be found.
            next = bpb_->GetNextCluster(cluster);
            bpb_->SetNextCluster(cluster, kEndOfChain, false);
        }
        // The runs were built from this chain, so it is sound up to its length.
        for (std::uint32_t freed = 0; freed < have - want && IsLink(next); ++freed) {
            // Freeing a cluster erases its link, so the next one is fetched beforehand.
            const std::uint32_t after = bpb_->GetNextCluster(next);
            bpb_->SetNextCluster(next, kFree, false);
            next = after;
        }
        // Rebuilding from the shortened chain also covers want = 0, where the first cluster is now
        // 0 and the list comes out empty.
        if (std::uint32_t ret = BuildRunList(file->GetFirstCluster(), &runs); ret != kOk) {
            file->pRunList.reset();
            return ret;
        }
        // A remembered cluster at index want or above has just been freed and may soon belong to
        // another file, so the pair goes back to the start of the chain.
        if (file->ulFileClustIdx == FAT_NO_CLUSTER_INDEX || file->ulFileClustIdx >= want) {
            file->ulCurrentCluster = file->GetFirstCluster();
            file->ulFileClustIdx = 0;
        }
    }
    // The FAT goes to disk before the entry, so that a grown size is not recorded ahead of the
    // links it depends on. For a deferred file neither is written here.
    if (!file->bDeferred) {
        if (std::uint32_t ret = FlushFat(); ret != kOk) {
            return ret;
        }
    }
    Put32(file->entry + 28, size);
    if (file->bDeferred) {
        file->bPending = true;
        return kOk;
    }
    return WriteDirEntry(file);
}

// Turns an entry's place into a volume sector, with 0xFFFFFFFF meaning that there is no such
// place. Cluster 0 stands for the root directory.
std::uint32_t FAT_FILESYSTEM::EntrySector(std::uint32_t entryCluster, std::uint32_t sectorIndex) {
    if (!bpb_) {
        return 0xFFFFFFFFu;
    }
    if (entryCluster == 0) {
        // On FAT32 cluster 0 reaches only the first cluster's worth of root sectors; later ones
        // have to be named by their own cluster. The other types have a root area of fixed size.
        const std::uint32_t limit =
            bpb_->GetFatType() == kFat32 ? bpb_->GetSectorsPerCluster() : bpb_->GetRootDirSectors();
        return sectorIndex < limit ? bpb_->FirstRootSect() + sectorIndex : 0xFFFFFFFFu;
    }
    if (entryCluster < 2 || entryCluster > bpb_->GetLastCluster() ||
        sectorIndex >= bpb_->GetSectorsPerCluster()) {
        return 0xFFFFFFFFu;
    }
    return bpb_->ClusterToSector(entryCluster) + sectorIndex;
}

std::uint32_t FAT_FILESYSTEM::OpenFile(const char* path, std::unique_ptr<FAT_OPEN_FILE>* file,
                                       std::uint32_t flags) {
    if (path == nullptr || file == nullptr) {
        return kBadArgument;
    }
    // One UTF-16 unit at most for each byte of the 8-bit path.
    std::vector<char16_t> wide;
    try {
        // The extra unit is for the terminating zero. The conversion below is given the capacity
        // in bytes, hence the doubling.
        wide.resize(std::strlen(path) + 1);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    cpConvertString(CP_KIND_UCS2, wide.data(), cpGetCurrentKind(), path, wide.size() * 2);
    return OpenFile(wide.data(), file, flags);
}

std::uint32_t FAT_FILESYSTEM::OpenFile(const char16_t* path, std::unique_ptr<FAT_OPEN_FILE>* file,
                                       std::uint32_t flags) {
    if (path == nullptr || file == nullptr || !bpb_) {
        return kBadArgument;
    }
    std::vector<std::uint8_t> sector;
    try {
        // The buffer takes the whole sector in which the lookup finds the entry, and the open file
        // is then made from the 32 bytes at entryIndex * 32.
        sector.resize(std::max<std::uint32_t>(kSector, bpb_->GetBytesPerSector()));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    std::uint32_t dirCluster = 0;
    std::uint32_t entryCluster = 0;
    std::uint32_t sectorIndex = 0;
    std::uint32_t entryIndex = 0;
    if (std::uint32_t ret = LookupPath(path, sector.data(), flags, &dirCluster, &entryCluster,
                                       &sectorIndex, &entryIndex);
        ret != kOk) {
        return ret;
    }
    // Keeps the 32 bytes of the entry inside the sector; with 512-byte sectors the valid indexes
    // are 0 to 15.
    if (entryIndex >= bpb_->GetDirEntriesPerSector()) {
        return kBadArgument;
    }
    file->reset(new (std::nothrow)
                    FAT_OPEN_FILE(this, sector.data() + std::size_t{entryIndex} * 32, dirCluster,
                                  entryCluster, sectorIndex, entryIndex));
    return *file ? kOk : kNoMemory;
}

std::uint32_t FAT_FILESYSTEM::ReadPlace(std::uint32_t entryCluster, std::uint32_t sectorIndex,
                                        std::uint32_t entryIndex, std::vector<std::uint8_t>* buffer,
                                        std::uint32_t* sector) {
    *sector = EntrySector(entryCluster, sectorIndex);
    // Checking the index here protects both callers, which use entryIndex * 32 as an offset into
    // the buffer without a test of their own.
    if (*sector == 0xFFFFFFFFu || entryIndex >= bpb_->GetDirEntriesPerSector()) {
        return kBadArgument;
    }
    try {
        buffer->resize(std::max<std::uint32_t>(kSector, bpb_->GetBytesPerSector()));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return ReadEntrySector(*sector, buffer->data());
}

// An entry is smaller than a sector, so the sector is read afresh, the 32 bytes are replaced and
// the whole is written back. This keeps the current state of the neighbouring entries.
std::uint32_t FAT_FILESYSTEM::WriteDirEntry(FAT_OPEN_FILE* file) {
    if (file == nullptr || !bpb_) {
        return kBadArgument;
    }
    std::vector<std::uint8_t> buffer;
    std::uint32_t sector = 0;
    if (std::uint32_t ret = ReadPlace(file->ulEntryCluster, file->ulSectorIndex, file->ulEntryIndex,
                                      &buffer, &sector);
        ret != kOk) {
        return ret;
    }
    std::memcpy(buffer.data() + std::size_t{file->ulEntryIndex} * 32, file->entry, 32);
    return WriteEntrySector(sector, buffer.data());
}

// Opens a file by the place of its entry, without a path lookup. The directory cluster is passed
// on unchecked, so the caller must supply the right one.
std::uint32_t FAT_FILESYSTEM::OpenEntry(std::uint32_t dirCluster, std::uint32_t entryCluster,
                                        std::uint32_t sectorIndex, std::uint32_t entryIndex,
                                        std::unique_ptr<FAT_OPEN_FILE>* file) {
    if (file == nullptr || !bpb_) {
        return kBadArgument;
    }
    std::vector<std::uint8_t> buffer;
    std::uint32_t sector = 0;
    if (std::uint32_t ret = ReadPlace(entryCluster, sectorIndex, entryIndex, &buffer, &sector);
        ret != kOk) {
        return ret;
    }
    file->reset(new (std::nothrow)
                    FAT_OPEN_FILE(this, buffer.data() + std::size_t{entryIndex} * 32, dirCluster,
                                  entryCluster, sectorIndex, entryIndex));
    return *file ? kOk : kNoMemory;
}

// Returns the runs as a linked list in file order, which the caller releases with FreeFileExtents.
// Null means a failure but also a file without clusters.
FILE_EXTENT* FAT_FILESYSTEM::GetFileExtents(const char* path) {
    std::unique_ptr<FAT_OPEN_FILE> file;
    if (path == nullptr || OpenFile(path, &file, 0) != kOk) {
        return nullptr;
    }
    if (!HaveRunList(*this, *file)) {
        return nullptr;
    }
    FILE_EXTENT* head = nullptr;
    FILE_EXTENT* tail = nullptr;
    for (const FAT_FILE_RUN& run : *file->pRunList) {
        auto* e = new (std::nothrow) FILE_EXTENT;
        if (e == nullptr) {
            // The extents made so far are released, since a list cut short would look like a
            // complete, smaller file.
            FreeFileExtents(head);
            return nullptr;
        }
        e->ulFirstSector = run.ulFirstSector;
        e->ulSectorCount = run.ulSectorCount;
        e->previous = tail;
        (tail ? tail->next : head) = e;
        tail = e;
    }
    return head;
}

// Reads the clock on its own, so a date from here and a time from DosTimeNow may fall on different
// sides of midnight; StampWrite sets the two together.
std::uint16_t FAT_FILESYSTEM::DosDateNow() {
    const platform::LocalTime t = platform::LocalNow();
    return fatDosDate(static_cast<std::uint32_t>(t.year), static_cast<std::uint32_t>(t.month),
                      static_cast<std::uint32_t>(t.day));
}

std::uint16_t FAT_FILESYSTEM::DosTimeNow() {
    const platform::LocalTime t = platform::LocalNow();
    return fatDosTime(static_cast<std::uint32_t>(t.hour), static_cast<std::uint32_t>(t.minute),
                      static_cast<std::uint32_t>(t.second));
}

// The time and date come from one reading of the clock, so that they cannot straddle midnight.
void FAT_FILESYSTEM::StampWrite(std::uint8_t* entry) {
    const platform::LocalTime t = platform::LocalNow();
    // In a FAT directory entry the time of the last write is at offset 22 and its date at 24, both
    // little-endian 16-bit values.
    Put16(entry + 22,
          fatDosTime(static_cast<std::uint32_t>(t.hour), static_cast<std::uint32_t>(t.minute),
                     static_cast<std::uint32_t>(t.second)));
    Put16(entry + 24,
          fatDosDate(static_cast<std::uint32_t>(t.year), static_cast<std::uint32_t>(t.month),
                     static_cast<std::uint32_t>(t.day)));
}

void FAT_FILESYSTEM::StampWriteAndAccess(std::uint8_t* entry) {
    StampWrite(entry);
    // The access stamp at offset 18 is a date without a time. Copying the write date just set
    // avoids a second clock reading that might give another day.
    Put16(entry + 18, Get16(entry + 24));
}

void FAT_FILESYSTEM::StampCreate(std::uint8_t* entry) {
    const platform::LocalTime t = platform::LocalNow();
    entry[13] = 0; // the clock gives whole seconds
    Put16(entry + 14,
          fatDosTime(static_cast<std::uint32_t>(t.hour), static_cast<std::uint32_t>(t.minute),
                     static_cast<std::uint32_t>(t.second)));
    Put16(entry + 16,
          fatDosDate(static_cast<std::uint32_t>(t.year), static_cast<std::uint32_t>(t.month),
                     static_cast<std::uint32_t>(t.day)));
    // The access date is taken from the write date already in the entry, so that field must be
    // filled before this call.
    Put16(entry + 18, Get16(entry + 24));
}

void FAT_FILESYSTEM::ClearExtraFields(std::uint8_t* entry) {
    // In a long-name entry these bytes hold part of the name and its checksum, so they must stay.
    if (entry[11] != FAT_ATTR_LONG_NAME) {
        // Clears offsets 12 to 21: the creation and access stamps and, on FAT32, the high half of
        // the first cluster. A caller that needs any of these must set them afterwards.
        std::memset(entry + 12, 0, 10);
    }
}
