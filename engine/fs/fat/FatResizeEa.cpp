// The OS/2 extended-attribute file of the root across a cluster-size change. Its handle table
// counts clusters of the file, so before the moves a copy is made under a temporary name and
// renumbered for the new cluster size; after the migration the copy gives back the clusters the
// attribute sets no longer need and takes the file's place.
//
// The file: a header sector of 256 words whose words 16 to 255 are 240 region bases (clusters of
// the file); the rest of its first (region base 0) clusters hold the handle table, 128 words per
// region, 0xFFFF for a free handle. A set starts at its region base + its handle word and runs
// to the next set's start, the last one to the last region base; the word at offset 26 of its
// first sector is its length less 26 bytes.
//
// The file is outside input: the chain is walked bounded and loop-safe, and every base and
// handle is checked against the file before a cluster moves; a damaged file gives 2004 before
// anything is written.

#include "engine/fs/fat/FatDirOpsDetail.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatOpenFile.h"
#include "engine/fs/fat/FatResize.h"
#include "engine/fs/fat/FatResizeInternal.h"
#include "engine/fs/fat/FatShortName.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

using namespace fat;

namespace {

constexpr std::uint32_t kHeaderBytes = 512;
constexpr std::uint32_t kFirstBaseWord = 16;
constexpr std::uint32_t kRegions = 240;
constexpr std::uint32_t kHandlesPerRegion = 128;
constexpr std::uint32_t kTableWords = kRegions * kHandlesPerRegion;
constexpr std::uint16_t kFreeHandle = 0xFFFF;
constexpr std::uint32_t kSetLengthAt = 26;
constexpr std::uint32_t kNotFound = FAT_FILESYSTEM::kNotFound;

// The 11-byte field of an 8.3 name, byte for byte: the names here are not the user's, so no
// code-page conversion and no long name stands between them and the disk.
void NameField(const char* name, std::uint8_t* field) {
    fatFormatNameField(name, field, 0);
}

// The live file entry of the root named `name`; 504 when there is none.
std::uint32_t OpenRootFile(FAT_FILESYSTEM& fs, const char* name,
                           std::unique_ptr<FAT_OPEN_FILE>* file) {
    if (std::uint32_t ret = fatdir::NeedFat(fs); ret != kOk) {
        return ret;
    }
    std::uint8_t field[11];
    NameField(name, field);
    std::vector<std::uint8_t> sector;
    try {
        sector.resize(fs.GetBpb()->GetBytesPerSector());
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    const std::uint32_t perSector = fs.GetBpb()->GetDirEntriesPerSector();
    fatdir::DirWalker walk(fs, 0);
    for (;;) {
        bool end = false;
        if (std::uint32_t ret = walk.Next(sector.data(), &end); ret != kOk) {
            return ret;
        }
        if (end) {
            return kNotFound;
        }
        for (std::uint32_t i = 0; i < perSector; ++i) {
            const std::uint8_t* e = sector.data() + std::size_t{i} * 32;
            if (e[0] == 0) {
                return kNotFound;
            }
            if (e[0] == fatdir::kDeleted || fatdir::IsLfnEntry(e) || (e[11] & 0x18) != 0 ||
                std::memcmp(e, field, 11) != 0) {
                continue;
            }
            return fs.OpenEntry(0, walk.FixedRoot() ? 0 : walk.EntryCluster(), walk.SectorIndex(),
                                i, file);
        }
    }
}

// Frees the file's chain and marks its entry deleted; no file is no error.
std::uint32_t DeleteRootFile(FAT_FILESYSTEM& fs, const char* name) {
    std::unique_ptr<FAT_OPEN_FILE> file;
    std::uint32_t ret = OpenRootFile(fs, name, &file);
    if (ret == kNotFound) {
        return kOk;
    }
    if (ret != kOk) {
        return ret;
    }
    // A chain that cannot be followed is not freed: it may run into another file's clusters.
    if ((ret = fs.SetFileSize(file.get(), 0)) != kOk) {
        DbgPrint("ConvertEaFile: %s not deleted (%u)\n", name, ret);
        return ret;
    }
    return fs.RemoveEntry(file.get());
}

// The clusters of a chain in order; the walk is bounded and loop-safe. 2004 for a chain that
// cannot be followed.
std::uint32_t ChainClusters(FAT_FILESYSTEM& fs, std::uint32_t first,
                            std::vector<std::uint32_t>* clusters) {
    clusters->clear();
    FAT_RUN_LIST runs;
    std::uint32_t ret = fs.BuildRunList(first, &runs);
    if (ret == kNoMemory) {
        return ret;
    }
    if (ret != kOk) {
        return kResizeBadEaFile;
    }
    FAT_BPB_INFO& bpb = *fs.GetBpb();
    const std::uint32_t perCluster = bpb.GetSectorsPerCluster();
    try {
        for (const FAT_FILE_RUN& run : runs) {
            for (std::uint32_t s = 0; s < run.ulSectorCount; s += perCluster) {
                clusters->push_back(bpb.SectorToCluster(run.ulFirstSector + s));
            }
        }
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return kOk;
}

// A clusters-of-the-file position and the clusters inserted in front of it (growth) or dropped
// from it on (trim).
struct SHIFT {
    std::uint32_t at;
    std::uint32_t count;
};

// The file in memory: its entry, its chain, and the clusters that hold the header and the
// handle table as far as regions reach.
class EA_FILE {
public:
    // Opens and checks the file; 504 when it is not there, 2004 when it is damaged.
    std::uint32_t Load(FAT_FILESYSTEM& fs, const char* name) {
        fs_ = &fs;
        std::uint32_t ret = OpenRootFile(fs, name, &file_);
        if (ret != kOk) {
            return ret;
        }
        FAT_BPB_INFO& bpb = *fs.GetBpb();
        clusterBytes_ = bpb.GetBytesPerCluster();
        if (clusterBytes_ < kHeaderBytes) {
            return Damaged("clusters smaller than its header");
        }
        const std::uint32_t first = file_->GetFirstCluster();
        if (first == 0) {
            // An empty file holds no handle that a cluster size could change.
            empty_ = file_->GetSize() == 0;
            return empty_ ? kOk : Damaged("a size without clusters");
        }
        if ((ret = ChainClusters(fs, first, &clusters_)) != kOk) {
            return ret == kResizeBadEaFile ? Damaged("a chain that cannot be followed") : ret;
        }
        const std::uint64_t n = clusters_.size();
        if (file_->GetSize() > n * clusterBytes_) {
            return Damaged("a chain that ends before its size");
        }
        if (n * clusterBytes_ > 0xFFFFFFFFu) {
            return Damaged("a chain longer than a file can be");
        }
        // The header, then the table words that regions reach.
        std::uint8_t header[kHeaderBytes];
        if ((ret = ReadClusterPart(0, header)) != kOk) {
            return ret;
        }
        for (std::uint32_t i = 0; i < kRegions; ++i) {
            bases_[i] = Get16(header + 2 * (kFirstBaseWord + i));
        }
        const std::uint32_t base0 = bases_[0];
        original0_ = base0;
        if (base0 == 0 || base0 > n) {
            return Damaged("a table beyond the file");
        }
        const std::uint64_t tableBytes = std::uint64_t{base0} * clusterBytes_ - kHeaderBytes;
        const std::uint32_t words =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(tableBytes / 2, kTableWords));
        const std::uint32_t headClusters = static_cast<std::uint32_t>(
            (kHeaderBytes + 2 * words + clusterBytes_ - 1) / clusterBytes_);
        try {
            head_.assign(std::size_t{std::max<std::uint32_t>(headClusters, 1)} * clusterBytes_, 0);
            handles_.resize(words);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        for (std::uint32_t k = 0; k * clusterBytes_ < head_.size(); ++k) {
            if ((ret = fs.ReadCluster(clusters_[k],
                                      head_.data() + std::size_t{k} * clusterBytes_)) != kOk) {
                return ret;
            }
        }
        for (std::uint32_t w = 0; w < words; ++w) {
            handles_[w] = Get16(head_.data() + kHeaderBytes + 2 * w);
        }
        for (std::uint32_t i = 0; i < kRegions; ++i) {
            if (bases_[i] < base0 || bases_[i] > n) {
                return Damaged("a region base beyond the file");
            }
        }
        end_ = bases_[kRegions - 1];
        for (std::uint32_t w = 0; w < words; ++w) {
            if (handles_[w] != kFreeHandle &&
                std::uint32_t{bases_[w / kHandlesPerRegion]} + handles_[w] >= end_) {
                return Damaged("a handle beyond the file");
            }
        }
        try {
            for (std::uint32_t w = 0; w < words; ++w) {
                if (handles_[w] != kFreeHandle) {
                    starts_.push_back(FirstOf(w));
                }
            }
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        std::sort(starts_.begin(), starts_.end());
        starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
        return kOk;
    }

    // Growth by r: the table padded with free handles and every set padded so that each base
    // and each set's start lands on a whole new cluster, then every value divided by r. The
    // clusters added, in the current cluster size, go to *added; with apply false nothing is
    // changed.
    std::uint32_t Grow(std::uint32_t r, bool apply, std::uint32_t* added) {
        std::vector<std::uint32_t> points;
        try {
            points.assign(std::begin(bases_), std::end(bases_));
            points.insert(points.end(), starts_.begin(), starts_.end());
            points.push_back(end_);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        std::uint64_t total = 0;
        for (std::uint32_t x : points) {
            const std::uint64_t at = x + total;
            if (at % r != 0) {
                const std::uint32_t k = static_cast<std::uint32_t>(r - at % r);
                try {
                    shifts_.push_back({x, k});
                } catch (const std::bad_alloc&) {
                    return kNoMemory;
                }
                total += k;
            }
        }
        if (clusters_.size() + total > 0xFFFFFFFFu / clusterBytes_) {
            return Damaged("no room for its padding");
        }
        *added = static_cast<std::uint32_t>(total);
        if (!apply) {
            return kOk;
        }
        if (std::uint32_t ret = SumShifts(); ret != kOk) {
            return ret;
        }
        if (std::uint32_t ret = Renumber([&](std::uint32_t x) { return (x + Inserted(x)) / r; });
            ret != kOk) {
            return ret;
        }
        return InsertClusters();
    }

    // Shrink by s: every value multiplied by s.
    std::uint32_t Shrink(std::uint32_t s) {
        for (std::uint16_t b : bases_) {
            if (std::uint64_t{b} * s > 0xFFFF) {
                return Damaged("region bases too large for the new cluster size");
            }
        }
        for (std::uint16_t& h : handles_) {
            if (h != kFreeHandle && std::uint64_t{h} * s >= kFreeHandle) {
                return Damaged("handles too large for the new cluster size");
            }
        }
        return Renumber([&](std::uint32_t x) { return x * s; });
    }

    // After the migration: every set gives back the clusters beyond what its length needs.
    std::uint32_t Trim() {
        std::uint8_t sector[kHeaderBytes];
        for (std::size_t k = 0; k < starts_.size(); ++k) {
            const std::uint32_t f = starts_[k];
            const std::uint32_t length = (k + 1 < starts_.size() ? starts_[k + 1] : end_) - f;
            if (std::uint32_t ret = ReadClusterPart(f, sector); ret != kOk) {
                return ret;
            }
            const std::uint64_t bytes = std::uint64_t{Get16(sector + kSetLengthAt)} + kSetLengthAt;
            const std::uint32_t need = static_cast<std::uint32_t>(
                std::max<std::uint64_t>(1, (bytes + clusterBytes_ - 1) / clusterBytes_));
            if (need < length) {
                try {
                    shifts_.push_back({f + need, length - need});
                } catch (const std::bad_alloc&) {
                    return kNoMemory;
                }
            }
        }
        if (std::uint32_t ret = SumShifts(); ret != kOk) {
            return ret;
        }
        if (std::uint32_t ret = Renumber([&](std::uint32_t x) { return x - Dropped(x); });
            ret != kOk) {
            return ret;
        }
        return DropClusters();
    }

    // The header and table into their clusters, the size as whole clusters, the entry and the
    // FATs.
    std::uint32_t Write() {
        for (std::uint32_t i = 0; i < kRegions; ++i) {
            Put16(head_.data() + 2 * (kFirstBaseWord + i), bases_[i]);
        }
        for (std::uint32_t w = 0; w < handles_.size(); ++w) {
            Put16(head_.data() + kHeaderBytes + 2 * w, handles_[w]);
        }
        for (std::uint32_t k = 0; k * clusterBytes_ < head_.size(); ++k) {
            if (k >= clusters_.size()) {
                return Damaged("a chain that ends early");
            }
            if (std::uint32_t ret =
                    fs_->WriteCluster(clusters_[k], head_.data() + std::size_t{k} * clusterBytes_);
                ret != kOk) {
                return ret;
            }
        }
        // The runs were built from the chain before it changed.
        file_->pRunList.reset();
        file_->ulCurrentCluster = file_->GetFirstCluster();
        file_->ulFileClustIdx = 0;
        file_->ulPosition = 0;
        const std::uint64_t size = std::uint64_t{clusters_.size()} * clusterBytes_;
        return fs_->SetFileSize(file_.get(), static_cast<std::uint32_t>(size));
    }

    bool Empty() const { return empty_; }
    std::uint32_t Clusters() const { return static_cast<std::uint32_t>(clusters_.size()); }
    const std::vector<std::uint32_t>& Chain() const { return clusters_; }
    FAT_OPEN_FILE* File() { return file_.get(); }

private:
    std::uint32_t Damaged(const char* what) {
        DbgPrint("ConvertEaFile: EA DATA. SF has %s\n", what);
        return kResizeBadEaFile;
    }

    std::uint32_t FirstOf(std::uint32_t word) const {
        return std::uint32_t{bases_[word / kHandlesPerRegion]} + handles_[word];
    }

    // The first 512 bytes of the file's cluster k.
    std::uint32_t ReadClusterPart(std::uint32_t k, std::uint8_t* buffer) {
        FAT_BPB_INFO& bpb = *fs_->GetBpb();
        if (k >= clusters_.size()) {
            return Damaged("a chain that ends early");
        }
        const std::uint32_t scale = fatdir::Scale(bpb);
        return fs_->ReadSectors(buffer, bpb.ClusterToSector(clusters_[k]) * scale, 1);
    }

    // Running totals of the shifts, which lie in ascending order and never overlap.
    std::uint32_t SumShifts() {
        try {
            sums_.assign(shifts_.size() + 1, 0);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        for (std::size_t i = 0; i < shifts_.size(); ++i) {
            sums_[i + 1] = sums_[i] + shifts_[i].count;
        }
        return kOk;
    }
    // Clusters inserted in front of position x, and dropped below it.
    std::uint32_t Inserted(std::uint32_t x) const {
        auto it = std::upper_bound(shifts_.begin(), shifts_.end(), x,
                                   [](std::uint32_t v, const SHIFT& sh) { return v < sh.at; });
        return sums_[static_cast<std::size_t>(it - shifts_.begin())];
    }
    std::uint32_t Dropped(std::uint32_t x) const {
        auto it = std::lower_bound(shifts_.begin(), shifts_.end(), x,
                                   [](const SHIFT& sh, std::uint32_t v) { return sh.at < v; });
        const std::size_t k = static_cast<std::size_t>(it - shifts_.begin());
        if (k == 0) {
            return 0;
        }
        const SHIFT& sh = shifts_[k - 1];
        return sums_[k - 1] + std::min(sh.count, x - sh.at);
    }

    // Every base and every used handle through a map of file positions.
    template <typename MAP> std::uint32_t Renumber(MAP map) {
        std::vector<std::uint32_t> firsts;
        try {
            firsts.assign(handles_.size(), 0);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        for (std::uint32_t w = 0; w < handles_.size(); ++w) {
            firsts[w] = handles_[w] == kFreeHandle ? 0 : map(FirstOf(w));
        }
        for (std::uint16_t& b : bases_) {
            b = static_cast<std::uint16_t>(map(b));
        }
        for (std::uint32_t w = 0; w < handles_.size(); ++w) {
            if (handles_[w] != kFreeHandle) {
                handles_[w] = static_cast<std::uint16_t>(firsts[w] - bases_[w / kHandlesPerRegion]);
            }
        }
        end_ = bases_[kRegions - 1];
        return kOk;
    }

    // The padding clusters linked into the chain: free handles after the table, zeros after a
    // set. Each goes in after the cluster in front of it, which still links to the one behind.
    std::uint32_t InsertClusters() {
        FAT_BPB_INFO& bpb = *fs_->GetBpb();
        std::vector<std::uint8_t> handles;
        std::vector<std::uint8_t> zeros;
        std::vector<std::uint32_t> chain;
        try {
            handles.assign(clusterBytes_, 0xFF);
            zeros.assign(clusterBytes_, 0);
            chain.reserve(clusters_.size() + sums_.back());
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        std::size_t next = 0;
        for (std::size_t k = 0; k <= clusters_.size(); ++k) {
            if (next < shifts_.size() && shifts_[next].at == k && !chain.empty()) {
                const SHIFT& sh = shifts_[next++];
                const std::vector<std::uint8_t>& fill = sh.at == original0_ ? handles : zeros;
                for (std::uint32_t j = 0; j < sh.count; ++j) {
                    const std::uint32_t after = chain.back();
                    const std::uint32_t c = bpb.FindFreeCluster(after);
                    if (!fatdir::IsDataCluster(bpb, c)) {
                        DbgPrint("ConvertEaFile: Unexpected ERR_NO_DISK_SPACE\r\n");
                        return kResizeNoRoom;
                    }
                    std::uint32_t ret = fs_->WriteCluster(c, fill.data());
                    if (ret == kOk) {
                        ret = fs_->InsertCluster(after, c);
                    }
                    if (ret != kOk) {
                        return ret;
                    }
                    chain.push_back(c);
                }
            }
            if (k < clusters_.size()) {
                chain.push_back(clusters_[k]);
            }
        }
        clusters_.swap(chain);
        return kOk;
    }

    // The surplus clusters unlinked and freed.
    std::uint32_t DropClusters() {
        FAT_BPB_INFO& bpb = *fs_->GetBpb();
        std::vector<std::uint32_t> chain;
        try {
            chain.reserve(clusters_.size());
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        const std::uint32_t tail = bpb.GetNextCluster(clusters_.back());
        std::size_t next = 0;
        for (std::size_t k = 0; k < clusters_.size();) {
            if (next < shifts_.size() && shifts_[next].at == k && !chain.empty()) {
                const SHIFT& sh = shifts_[next++];
                const std::size_t end = std::min<std::size_t>(k + sh.count, clusters_.size());
                bpb.SetNextCluster(chain.back(), end < clusters_.size() ? clusters_[end] : tail,
                                   false);
                for (; k < end; ++k) {
                    bpb.SetNextCluster(clusters_[k], kFree, false);
                }
                continue;
            }
            chain.push_back(clusters_[k++]);
        }
        clusters_.swap(chain);
        return kOk;
    }

    FAT_FILESYSTEM* fs_ = nullptr;
    std::unique_ptr<FAT_OPEN_FILE> file_;
    std::uint32_t clusterBytes_ = 0;
    std::vector<std::uint32_t> clusters_;
    std::vector<std::uint8_t> head_;
    std::uint16_t bases_[kRegions] = {};
    std::vector<std::uint16_t> handles_;
    std::vector<std::uint32_t> starts_; // sets' first clusters, sorted, each once
    std::uint32_t end_ = 0;
    std::uint32_t original0_ = 0;
    std::vector<SHIFT> shifts_;
    std::vector<std::uint32_t> sums_;
    bool empty_ = false;
};

// A copy of the file under `name`, cluster for cluster, its size as whole clusters. What a
// failure leaves is the caller's to delete.
std::uint32_t CopyRootFile(FAT_FILESYSTEM& fs, EA_FILE& source, const char* name) {
    FAT_BPB_INFO& bpb = *fs.GetBpb();
    std::uint32_t runCluster = 0;
    std::uint32_t runIndex = 0;
    std::uint32_t ret = fs.FindContiguousFreeEntries(0, 1, &runCluster, &runIndex, 2);
    if (ret != kOk) {
        return ret;
    }
    std::uint8_t entry[32];
    std::memcpy(entry, source.File()->entry, sizeof entry);
    NameField(name, entry);
    fatdir::SetFirstCluster(bpb, entry, 0);
    Put32(entry + 28, 0);
    if ((ret = fs.WriteDirEntries(runCluster, runIndex, 1, entry)) != kOk) {
        return ret;
    }
    std::unique_ptr<FAT_OPEN_FILE> copy;
    if ((ret = OpenRootFile(fs, name, &copy)) != kOk) {
        return ret;
    }
    // One FAT write and one entry write for the whole chain, not one per cluster.
    copy->bDeferred = true;
    const std::uint32_t clusterBytes = bpb.GetBytesPerCluster();
    if ((ret = fs.SetFileSize(copy.get(), source.Clusters() * clusterBytes)) != kOk) {
        return ret;
    }
    std::vector<std::uint32_t> target;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(clusterBytes);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    if ((ret = ChainClusters(fs, copy->GetFirstCluster(), &target)) != kOk) {
        return ret;
    }
    if (target.size() != source.Clusters()) {
        return kResizeBadEaFile;
    }
    for (std::size_t k = 0; k < target.size(); ++k) {
        if ((ret = fs.ReadCluster(source.Chain()[k], buffer.data())) != kOk ||
            (ret = fs.WriteCluster(target[k], buffer.data())) != kOk) {
            return ret;
        }
    }
    copy->bDeferred = false;
    copy->bPending = false;
    if ((ret = fs.FlushFat()) != kOk) {
        return ret;
    }
    return fs.WriteDirEntry(copy.get());
}

// The entry named `from` takes the name `to` in place.
std::uint32_t RenameRootFile(FAT_FILESYSTEM& fs, const char* from, const char* to) {
    std::unique_ptr<FAT_OPEN_FILE> file;
    std::uint32_t ret = OpenRootFile(fs, to, &file);
    if (ret == kOk) {
        return FAT_FILESYSTEM::kPathExists;
    }
    if (ret != kNotFound) {
        return ret;
    }
    if ((ret = OpenRootFile(fs, from, &file)) != kOk) {
        return ret;
    }
    NameField(to, file->entry);
    return fs.WriteDirEntry(file.get());
}

} // namespace

std::uint32_t ConvertEaFile(FAT_FILESYSTEM* fs, const char* fileName,
                            std::uint32_t newSectorsPerCluster) {
    if (fs == nullptr || fileName == nullptr || fs->GetBpb() == nullptr ||
        newSectorsPerCluster == 0) {
        return kBadArgument;
    }
    const std::uint32_t ko = fs->GetBpb()->GetSectorsPerCluster();
    const std::uint32_t kn = newSectorsPerCluster;
    if (kn == ko) {
        return kOk;
    }
    if (ko == 0 || (kn % ko != 0 && ko % kn != 0)) {
        return kBadArgument;
    }
    EA_FILE ea;
    std::uint32_t ret = ea.Load(*fs, fileName);
    if (ret != kOk || ea.Empty()) {
        return ret;
    }
    std::uint32_t added = 0;
    ret = kn > ko ? ea.Grow(kn / ko, true, &added) : ea.Shrink(ko / kn);
    return ret != kOk ? ret : ea.Write();
}

std::uint32_t TrimEaFile(FAT_FILESYSTEM* fs, const char* fileName) {
    if (fs == nullptr || fileName == nullptr || fs->GetBpb() == nullptr) {
        return kBadArgument;
    }
    EA_FILE ea;
    std::uint32_t ret = ea.Load(*fs, fileName);
    if (ret != kOk || ea.Empty()) {
        return ret;
    }
    ret = ea.Trim();
    return ret != kOk ? ret : ea.Write();
}

std::uint32_t fatResizePlanEaCopy(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster,
                                  EA_COPY_PLAN* plan) {
    if (fs == nullptr || plan == nullptr || fs->GetBpb() == nullptr) {
        return kBadArgument;
    }
    *plan = EA_COPY_PLAN{};
    std::unique_ptr<FAT_OPEN_FILE> copy;
    std::uint32_t ret = OpenRootFile(*fs, kEaCopyName, &copy);
    if (ret != kOk && ret != kNotFound) {
        return ret;
    }
    plan->copyPresent = ret == kOk;
    EA_FILE ea;
    if ((ret = ea.Load(*fs, kEaFileName)) == kNotFound) {
        return kOk;
    }
    if (ret != kOk || ea.Empty()) {
        return ret;
    }
    plan->present = true;
    plan->copyClusters = ea.Clusters();
    const std::uint32_t ko = fs->GetBpb()->GetSectorsPerCluster();
    const std::uint32_t kn = newSectorsPerCluster;
    std::uint32_t added = 0;
    if (kn > ko) {
        ret = ea.Grow(kn / ko, false, &added);
    } else if (kn < ko) {
        ret = ea.Shrink(ko / kn); // in memory only: the values must still fit their words
    }
    plan->copyClusters += added;
    return ret;
}

std::uint32_t fatResizeMakeEaCopy(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster) {
    if (fs == nullptr || fs->GetBpb() == nullptr) {
        return kBadArgument;
    }
    PROGRESS progress;
    progress.SetTextId(424);
    // A copy from an earlier run describes a file that may have changed since.
    std::uint32_t ret = DeleteRootFile(*fs, kEaCopyName);
    if (ret != kOk) {
        return ret;
    }
    EA_FILE source;
    if ((ret = source.Load(*fs, kEaFileName)) == kNotFound || (ret == kOk && source.Empty())) {
        return kOk;
    }
    if (ret == kOk) {
        ret = CopyRootFile(*fs, source, kEaCopyName);
    }
    if (ret == kOk) {
        ret = ConvertEaFile(fs, kEaCopyName, newSectorsPerCluster);
    }
    if (ret == kOk) {
        ret = progress.SetPercent(100); // a cancel still leaves the volume as it was
    }
    if (ret != kOk) {
        // Nothing has moved yet: without the copy the volume holds what it held.
        if (std::uint32_t dropped = DeleteRootFile(*fs, kEaCopyName); dropped != kOk) {
            DbgPrint("ConvertEaFile: the copy stays behind (%u)\n", dropped);
        }
        return ret;
    }
    return kOk;
}

std::uint32_t fatResizeSwapEaCopy(FAT_FILESYSTEM* fs) {
    if (fs == nullptr || fs->GetBpb() == nullptr) {
        return kBadArgument;
    }
    std::uint32_t ret = TrimEaFile(fs, kEaCopyName);
    if (ret == kOk) {
        ret = DeleteRootFile(*fs, kEaFileName);
    }
    if (ret == kOk) {
        ret = RenameRootFile(*fs, kEaCopyName, kEaFileName);
    }
    return ret;
}

std::uint32_t fatResizeDropEaCopy(FAT_FILESYSTEM* fs) {
    if (fs == nullptr || fs->GetBpb() == nullptr) {
        return kBadArgument;
    }
    return DeleteRootFile(*fs, kEaCopyName);
}
