// Which sectors of a FAT volume are in use (the maps that imaging copies), the shortening of swap
// files, and the emptying of a cluster range by relocating its clusters.

#include "engine/fs/fat/FatUsedMaps.h"

#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatExecutor.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace fat;

namespace {

constexpr std::uint32_t kBadSectorInSystemArea = 509;
constexpr std::uint32_t kInvertedRange = 2004;
constexpr std::uint32_t kNoSpace = 2008;
constexpr std::uint32_t kClustersLeft = 713;
// What is kept of a swap file: 4096 bytes, both in the maps and when TruncateSwapFiles shortens
// the file itself.
constexpr std::uint32_t kSwapKeepBytes = 4096;
constexpr std::uint32_t kSwapKeepSectors = kSwapKeepBytes / kSector;

// The name fields of an entry have no terminator, so the length bounds the comparison. Only the
// prefix has to match; what follows it in the field is ignored.
bool StartsWithNoCase(const std::uint8_t* field, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (n > length) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::toupper(field[i]) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

bool EqualNoCase(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    // The loop also ends when just one string runs out; the strings are equal only if both are at
    // their terminator.
    return *a == *b;
}

// The high half at offset 20 counts only on FAT32; on the other types that word is not part of the
// cluster number and is left out.
std::uint32_t FirstClusterOf(const std::uint8_t* entry, std::uint8_t fatType) {
    std::uint32_t c = Get16(entry + 26);
    if (fatType == kFat32) {
        c |= std::uint32_t{Get16(entry + 20)} << 16;
    }
    return c;
}

} // namespace

bool fatIsSwapFileEntry(const std::uint8_t* entry, const char* longName) {
    if (entry == nullptr) {
        return false;
    }
    const std::uint8_t* name = entry;
    const std::uint8_t* ext = entry + 8;
    // Both extensions looked for start with S, so most files are turned away by one byte.
    if (ext[0] != 'S' && ext[0] != 's') {
        return false;
    }
    if (StartsWithNoCase(name, 8, "PAGEFILE") && StartsWithNoCase(ext, 3, "SYS")) {
        return true;
    }
    if (StartsWithNoCase(name, 8, "WIN386") && StartsWithNoCase(ext, 3, "SWP")) {
        return true;
    }
    // The short name alone does not settle this case, since a prefix like HIBER fits other files
    // too. With a null longName only the two tests above can match.
    return longName != nullptr && StartsWithNoCase(name, 8, "HIBER") &&
           StartsWithNoCase(ext, 3, "SYS") && EqualNoCase(longName, "hiberfile.sys");
}

// Follows the file's chain and sets the map bits of the sectors its size covers, so the size and
// not the end-of-chain mark decides how far to go. A file of size 0 marks nothing. With
// GB_SKIP_PAGING the size in the entry passed in may be lowered.
std::uint32_t FAT_FILESYSTEM::MarkFileSectors(std::uint8_t* entry, STATE_MAP* map,
                                              std::uint32_t flags, const char* longName) {
    if (entry == nullptr || map == nullptr) {
        return kBadArgument;
    }
    if (!bpb_ || sectorsPerCluster_ == 0) {
        return kBadArgument;
    }
    // Computed in 64 bits, because rounding up a size close to 4 GiB would wrap in 32.
    std::uint64_t sectors = (std::uint64_t{Get32(entry + 28)} + kSector - 1) / kSector;
    if (sectors == 0) {
        return kOk;
    }
    if ((flags & GB_SKIP_PAGING) && sectors > kSwapKeepSectors &&
        fatIsSwapFileEntry(entry, longName)) {
        // Only the map sees the shorter file: the entry is a copy in memory.
        Put32(entry + 28, kSwapKeepBytes);
        sectors = kSwapKeepSectors;
    }
    // With 4 sectors per cluster, 10 sectors are 2 full clusters and a rest of 2, so 3 clusters
    // are visited and the last one marks only 2 sectors.
    const std::uint64_t full = sectors / sectorsPerCluster_;
    const std::uint32_t rest = static_cast<std::uint32_t>(sectors % sectorsPerCluster_);
    // A chain holds each cluster once, so a size larger than the volume cannot add steps.
    const std::uint64_t count =
        std::min<std::uint64_t>(full + (rest != 0 ? 1 : 0), bpb_->GetClusterCount());
    const std::uint32_t bits = map->ValidBits();
    std::uint32_t c = FirstClusterOf(entry, bpb_->GetFatType());
    // A cluster number outside the data area, such as an end-of-chain mark or a free entry, ends
    // the walk without an error, even when the size promises more.
    for (std::uint64_t k = 0; k < count && c >= 2 && c <= bpb_->GetLastCluster(); ++k) {
        const std::uint32_t first = bpb_->ClusterToSector(c);
        std::uint32_t n = (k + 1 == count && rest != 0) ? rest : sectorsPerCluster_;
        // The map may cover less than the volume. This test also keeps the subtraction below from
        // wrapping.
        if (first >= bits) {
            break;
        }
        n = std::min(n, bits - first);
        map->SetRange(first, n);
        c = bpb_->GetNextCluster(c);
    }
    return kOk;
}

// Marks directory structures and file data in the maps that flags ask for; a null map is skipped.
// The two pointers may name the same map, as they do in GenerateBitmap. The BPB must already be
// loaded, which the callers see to with InitIfNeeded.
std::uint32_t FAT_FILESYSTEM::MarkUsedSectors(STATE_MAP* structures, STATE_MAP* data,
                                              std::uint32_t flags) {
    fatdir::LoadedDirectory dir(*this);
    if (std::uint32_t ret = dir.Load(); ret != kOk) {
        return ret;
    }
    if ((flags & GB_STRUCTURES) && structures != nullptr) {
        STATE_MAP* presence = dir.SectorMap();
        if (presence == nullptr) {
            return kBadArgument;
        }
        // The directory's own map is numbered in volume sectors like the target, hence the offset
        // 0.
        structures->MergeAt(*presence, 0);
    }
    if ((flags & GB_FILE_DATA) && data != nullptr) {
        for (std::uint8_t* e = dir.FirstFileEntry(); e != nullptr; e = dir.NextFileEntry(false)) {
            // The first failure ends the scan and leaves the maps half marked; the callers then
            // discard them.
            if (std::uint32_t ret = MarkFileSectors(e, data, flags, nullptr); ret != kOk) {
                return ret;
            }
        }
    }
    return kOk;
}

namespace {

// A new map of one bit per volume sector, all clear; with the system area set when asked.
std::uint32_t NewSectorMap(FAT_BPB_INFO& bpb, bool systemArea, std::unique_ptr<STATE_MAP>* out) {
    // The map is handed out only when complete; until then the local pointer owns it and frees it
    // on a failure.
    std::unique_ptr<STATE_MAP> map(new (std::nothrow) STATE_MAP);
    if (!map) {
        return kNoMemory;
    }
    const std::uint32_t total = bpb.GetTotalSectors();
    if (std::uint32_t ret = map->Create(total, false); ret != kOk) {
        return ret;
    }
    map->ulTotalUnits = total;
    map->ulSectsPerBit = 1;
    if (systemArea) {
        // With a first data sector of 600, bits 0 to 599 are set and ulEndOfSystemArea, an
        // inclusive bound, becomes 599. The limit to the total guards against a BPB that puts the
        // data area past the volume's end.
        const std::uint32_t end = std::min(bpb.GetFirstDataSector(), total);
        map->SetRange(0, end);
        map->ulEndOfSystemArea = end != 0 ? end - 1 : 0;
    }
    *out = std::move(map);
    return kOk;
}

// Has to run after all marking, since it records the highest bit set at that moment.
void SetLastUsedUnit(STATE_MAP& map) {
    map.ulLastUsedUnit = map.GetPrevSet(map.ValidBits());
}

} // namespace

// Structures and file data go into one map. The caller gets null on any failure and otherwise owns
// the map from then on.
std::uint32_t FAT_FILESYSTEM::GenerateBitmap(STATE_MAP** map, std::uint32_t flags) {
    if (map == nullptr) {
        return kBadArgument;
    }
    *map = nullptr;
    if (std::uint32_t ret = InitIfNeeded(); ret != kOk) {
        return ret;
    }
    std::unique_ptr<STATE_MAP> fresh;
    if (std::uint32_t ret = NewSectorMap(*bpb_, (flags & GB_STRUCTURES) != 0, &fresh); ret != kOk) {
        return ret;
    }
    if (std::uint32_t ret = MarkUsedSectors(fresh.get(), fresh.get(), flags); ret != kOk) {
        return ret;
    }
    SetLastUsedUnit(*fresh);
    *map = fresh.release();
    return kOk;
}

// The split form of GenerateBitmap: the system area counts only in the structures map. An output
// is required only if its flag is set.
std::uint32_t FAT_FILESYSTEM::GenerateBitmaps(STATE_MAP** structures, STATE_MAP** data,
                                              std::uint32_t flags) {
    if (((flags & GB_STRUCTURES) && structures == nullptr) ||
        ((flags & GB_FILE_DATA) && data == nullptr)) {
        return kBadArgument;
    }
    if (structures != nullptr) {
        *structures = nullptr;
    }
    if (data != nullptr) {
        *data = nullptr;
    }
    if (std::uint32_t ret = InitIfNeeded(); ret != kOk) {
        return ret;
    }
    std::unique_ptr<STATE_MAP> s;
    std::unique_ptr<STATE_MAP> d;
    if (flags & GB_STRUCTURES) {
        if (std::uint32_t ret = NewSectorMap(*bpb_, true, &s); ret != kOk) {
            return ret;
        }
    }
    if (flags & GB_FILE_DATA) {
        if (std::uint32_t ret = NewSectorMap(*bpb_, false, &d); ret != kOk) {
            return ret;
        }
    }
    if (std::uint32_t ret = MarkUsedSectors(s.get(), d.get(), flags); ret != kOk) {
        return ret;
    }
    // Nothing is handed out until both maps are done, so a failure leaves both outputs null.
    if (s) {
        SetLastUsedUnit(*s);
        *structures = s.release();
    }
    if (d) {
        SetLastUsedUnit(*d);
        *data = d.release();
    }
    return kOk;
}

// Prepares the volume for a copy onto the target: collects the bad sectors lying there, marks the
// clusters that would land on them as bad after moving their data away, and builds the map last,
// so that it shows the data at its new places. The sectors in badSectors are absolute disk
// sectors, and the list may grow here.
std::uint32_t FAT_FILESYSTEM::GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                                 PARTITION_INFO* target) {
    if (map == nullptr || badSectors == nullptr || target == nullptr) {
        return kBadArgument;
    }
    *map = nullptr;
    if (std::uint32_t ret = InitIfNeeded(); ret != kOk) {
        return ret;
    }
    const std::uint32_t last = bpb_->GetLastCluster();
    // The bad clusters of this volume say something about the target only if both lie on the same
    // disk. Then each of their sectors joins the list as an absolute sector.
    if (pi_ != nullptr && target->pDi == pi_->pDi) {
        FAT_BLOCKS* table = bpb_->GetFatTable();
        for (std::uint32_t c = table->FindNextBadCluster(2); c != FAT_BLOCKS::kNone && c <= last;
             c = table->FindNextBadCluster(c + 1)) {
            const std::uint64_t first = std::uint64_t{pi_->StartSect} + bpb_->ClusterToSector(c);
            for (std::uint32_t k = 0; k < sectorsPerCluster_; ++k) {
                // The list takes 32-bit sector numbers, so sectors beyond that range are left out.
                if (first + k > 0xFFFFFFFFu) {
                    break;
                }
                if (std::uint32_t ret = badSectors->Add(static_cast<std::uint32_t>(first + k));
                    ret != kOk) {
                    return ret;
                }
            }
        }
    }
    const std::uint64_t start = target->StartSect;
    const std::uint64_t end = target->EndSect();
    for (std::uint32_t i = 0; i < badSectors->GetCount(); ++i) {
        const std::uint64_t b = badSectors->GetAt(i);
        if (b < start || b >= end) {
            continue;
        }
        // The copy keeps each sector's distance from the start of the partition, so the distance
        // in the target is also the one in this volume: a target at 2048 with a bad sector at
        // 10048 gives 8000.
        const auto r = static_cast<std::uint32_t>(b - start);
        // The boot sector, FATs and fixed root cannot be moved around a bad sector as clusters
        // can, so the copy is refused.
        if (r < bpb_->GetFirstDataSector()) {
            return kBadSectorInSystemArea;
        }
        const std::uint32_t c = bpb_->SectorToCluster(r);
        if (c > last) {
            continue; // beyond the clusters this volume can place there
        }
        const std::uint32_t v = bpb_->GetNextCluster(c);
        // Also reached when an earlier bad sector of the list fell into the same cluster.
        if (IsBad(v)) {
            continue;
        }
        if (v != kFree) {
            // The data has to leave before the mark is set, because the mark overwrites the link
            // to the rest of the chain. Should it land on a cluster whose bad sector comes later
            // in the list, it is moved again when that one is reached.
            if (std::uint32_t ret = ClearClusterRange(c, c); ret != kOk) {
                return ret;
            }
        }
        bpb_->SetNextCluster(c, kBad, false);
    }
    return GenerateBitmap(map, GB_STRUCTURES | GB_FILE_DATA);
}

// Cuts the swap files on the volume itself, unlike GB_SKIP_PAGING, which shortens them only for a
// map. Sizes are changed in the directory blocks and chains in the FAT, and both are written at
// the end, only if a file was cut.
std::uint32_t FAT_FILESYSTEM::TruncateSwapFiles() {
    if (std::uint32_t ret = InitIfNeeded(); ret != kOk) {
        return ret;
    }
    fatdir::LoadedDirectory dir(*this);
    if (std::uint32_t ret = dir.Load(); ret != kOk) {
        return ret;
    }
    // The clusters that hold 8 sectors: 8 clusters of 1 sector, 2 of 4, and 1 from 8 sectors per
    // cluster upward.
    const std::uint32_t keep = sectorsPerCluster_ < 8 ? 8 / sectorsPerCluster_ : 1;
    const std::uint32_t clusters = bpb_->GetClusterCount();
    bool changed = false;
    bool previousChanged = false;
    for (std::uint8_t* e = dir.FirstFileEntry(); e != nullptr;
         e = dir.NextFileEntry(previousChanged)) {
        // The loop header has just passed the flag for the entry before; it must be cleared here,
        // or an untouched entry would be reported as changed.
        previousChanged = false;
        if (!fatIsSwapFileEntry(e, nullptr) || Get32(e + 28) <= kSwapKeepBytes) {
            continue;
        }
        Put32(e + 28, kSwapKeepBytes);
        previousChanged = changed = true;
        std::uint32_t c = FirstClusterOf(e, bpb_->GetFatType());
        // Takes keep - 1 links to reach the last cluster that stays. A chain that ends earlier
        // gives 0, which the range test below catches.
        for (std::uint32_t k = 1; k < keep && c >= 2 && c <= bpb_->GetLastCluster(); ++k) {
            const std::uint32_t next = bpb_->GetNextCluster(c);
            c = IsLink(next) ? next : 0;
        }
        if (c < 2 || c > bpb_->GetLastCluster()) {
            continue; // the chain is no longer than what is kept
        }
        // The link is read before the end mark overwrites it; otherwise the rest of the chain
        // could no longer be found.
        std::uint32_t next = bpb_->GetNextCluster(c);
        bpb_->SetNextCluster(c, 0xFFFFFFFFu, false);
        // The step limit ends a chain that loops back on itself. Each link is read before its
        // cluster is freed, for the same reason as above.
        for (std::uint32_t steps = 0;
             steps < clusters && IsLink(next) && next <= bpb_->GetLastCluster(); ++steps) {
            const std::uint32_t after = bpb_->GetNextCluster(next);
            bpb_->SetNextCluster(next, kFree, false);
            next = after;
        }
    }
    if (!changed) {
        return kOk;
    }
    // Directory first, FATs second: if the second write fails, the file has a chain longer than
    // its size and not a size that runs past its chain.
    if (std::uint32_t ret = dir.Write(); ret != kOk) {
        return ret;
    }
    // The freed clusters reach the disk too, so that the volume stays whole on its own.
    return WriteFats(0);
}

// Empties the clusters first to last, both included, in three stages: it reserves the range,
// enters a free target for each used cluster in a move map, and lets RunClusterMoves carry out the
// map. A range that lies outside the data clusters is no error.
std::uint32_t FAT_FILESYSTEM::ClearClusterRange(std::uint32_t first, std::uint32_t last) {
    if (std::uint32_t ret = InitIfNeeded(); ret != kOk) {
        return ret;
    }
    FAT_BPB_INFO& bpb = *bpb_;
    std::unique_ptr<MOVE_MAP> moves(new (std::nothrow) MOVE_MAP(bpb.GetFatEntryCount()));
    if (!moves || moves->Init() != kOk) {
        return kNoMemory;
    }
    // A map that a caller holds is its owner's to delete: it comes back when this one goes.
    struct SwapMoveMap {
        FAT_BPB_INFO& bpb;
        MOVE_MAP* before;
        // Declared after `moves`, so it is destroyed first: the BPB has its former map back before
        // the new one is freed, on every way out.
        ~SwapMoveMap() { bpb.SetMoveMap(before); }
    } swap{bpb, bpb.GetMoveMap()};
    bpb.SetMoveMap(moves.get());

    if (last < first) {
        return kInvertedRange;
    }
    // Data clusters are numbered from 2, so the range is trimmed to those that exist.
    first = std::max<std::uint32_t>(first, 2);
    last = std::min(last, bpb.GetLastCluster());
    if (first > last) {
        return kOk;
    }
    FAT_BLOCKS* table = bpb.GetFatTable();
    const std::uint32_t used = bpb.CountUsedClusters(first, last);
    if (used != 0) {
        // Room above the range is counted only if the room below does not suffice. Checking in
        // advance refuses the job before any cluster has moved.
        std::uint64_t room = first > 2 ? bpb.CountFreeClusters(2, first - 1) : 0;
        if (room < used && last < bpb.GetLastCluster()) {
            room += bpb.CountFreeClusters(last + 1, bpb.GetLastCluster());
        }
        if (room < used) {
            return kNoSpace;
        }
    }
    // The search for targets starts below the range and runs upward across it; without the
    // reservation it could choose clusters that are to be emptied.
    bpb.ReserveClusters(first, last);
    std::uint32_t search = first > 2 ? 2 : last + 1;
    std::uint32_t ret = kOk;
    std::vector<std::uint32_t> targets;
    for (std::uint32_t u = table->FindNextUsedCluster(first); u != FAT_BLOCKS::kNone && u <= last;
         u = table->FindNextUsedCluster(u + 1)) {
        const std::uint32_t t =
            search <= bpb.GetLastCluster() ? table->FindNextFreeCluster(search) : FAT_BLOCKS::kNone;
        if (t == FAT_BLOCKS::kNone || t > bpb.GetLastCluster()) {
            DbgPrint("Unexpected ERR_NO_DISK_SPACE\r\n");
            ret = kNoSpace;
            break;
        }
        const std::uint32_t v = bpb.GetNextCluster(u);
        // Only clusters that belong to a chain are moved. A bad cluster stays where it is, and the
        // count at the end decides whether the range passes as empty.
        if (!IsBad(v) && (IsLink(v) || IsEndOfChain(v))) {
            moves->SetNextCluster(u, t, false);
            // The move map alone does not take the target out of the free clusters, so it is
            // reserved until the moves are done.
            bpb.ReserveClusters(t, t);
            try {
                targets.push_back(t);
            } catch (const std::bad_alloc&) {
                ret = kNoMemory;
                break;
            }
        }
        search = t + 1;
    }
    if (ret == kOk && !targets.empty()) {
        // Carries out the whole plan at once; up to here only the map and the reservations exist,
        // and no data has moved.
        ret = fatmove::RunClusterMoves(*this);
    }
    // Released on success and failure alike, or later allocations would find these clusters taken.
    bpb.FreeReservedClusters(first, last);
    for (std::uint32_t t : targets) {
        bpb.FreeReservedClusters(t, t);
    }
    if (ret == kOk && bpb.CountUsedClusters(first, last) != 0) {
        ret = kClustersLeft;
    }
    return ret;
}

namespace {

// An extent list is walked at most this far, so that a list that loops back ends.
constexpr std::uint32_t kMaxExtents = 0x1000000;

// Clusters of an extent list in list order: each extent gives the cluster of its first sector
// and ceil(count / sectors per cluster) clusters from there.
class ClusterWalk {
public:
    ClusterWalk(RESIZE_EXTENT* list, FAT_BPB_INFO& bpb) : at_(list), bpb_(bpb) { Enter(); }
    // The next cluster, or 0 at the end of the list.
    std::uint32_t Next() {
        // A loop and not a single test, because extents with a count of 0 hold no cluster and have
        // to be passed over.
        while (at_ != nullptr && left_ == 0) {
            ++extents_;
            at_ = extents_ <= kMaxExtents ? at_->next : nullptr;
            Enter();
        }
        if (at_ == nullptr) {
            return 0;
        }
        --left_;
        return cluster_++;
    }
    // True once the last cluster of an extent has been given out, which Resize uses to report
    // progress once per old extent.
    bool AtExtentEnd() const { return left_ == 0; }
    std::uint64_t Consumed() const { return consumed_; }

private:
    void Enter() {
        if (at_ == nullptr) {
            return;
        }
        // At least 1, so that the division below cannot be by zero.
        const std::uint32_t spc = std::max<std::uint32_t>(1, bpb_.GetSectorsPerCluster());
        cluster_ = bpb_.SectorToCluster(at_->ulFirstSector);
        // With 8 sectors per cluster, an extent of 20 sectors gives 27 / 8 = 3 clusters.
        left_ = static_cast<std::uint32_t>((std::uint64_t{at_->ulSectorCount} + spc - 1) / spc);
        // The whole extent is counted on entry, so Consumed() runs ahead of the clusters given out
        // so far.
        consumed_ += at_->ulSectorCount;
    }

    RESIZE_EXTENT* at_;
    FAT_BPB_INFO& bpb_;
    std::uint32_t cluster_ = 0;
    std::uint32_t left_ = 0;
    std::uint32_t extents_ = 0;
    std::uint64_t consumed_ = 0;
};

constexpr std::uint32_t kResizeMessage = 426;

} // namespace

// Changes the volume's size after the caller has moved clusters: sectors in oldExtents now live at
// the matching places of newExtents. The FAT chains are relinked in memory, moved first clusters
// are renumbered in the directories, swap files are cut, and then the resize engine rebuilds the
// volume. Without oldExtents the relinking is skipped.
std::uint32_t FAT_FILESYSTEM::Resize(std::uint32_t /*currentSize*/, std::uint32_t newSize,
                                     RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) {
    PROGRESS progress;
    progress.SetTextId(kResizeMessage);
    progress.SetRange(0, 5);
    std::unique_ptr<MOVE_MAP> moves;
    // Whatever happens the record goes: callers Init the file system again.
    struct Finish {
        FAT_FILESYSTEM& fs;
        // Runs on every return and, being declared after `moves`, before that map is freed, so the
        // BPB is not left with a dangling pointer.
        ~Finish() {
            if (fs.bpb_) {
                fs.bpb_->SetMoveMap(nullptr);
            }
            fs.UnInit();
        }
    } finish{*this};

    // Any state held in memory is dropped and the boot sector and FAT are read afresh, since the
    // relinking below has to start from what is on disk.
    UnInit();
    if (std::uint32_t ret = LoadBootSector(nullptr); ret != kOk) {
        return ret;
    }
    if (std::uint32_t ret = ReadFat(); ret != kOk) {
        return ret;
    }
    // Set by hand because loading was done step by step here; the InitIfNeeded in
    // TruncateSwapFiles then finds the system ready and the relinked FAT in memory stays.
    initialised_ = true;
    progress.SetPercent(100);
    FAT_BPB_INFO& bpb = *bpb_;
    const std::uint32_t last = bpb.GetLastCluster();
    std::uint32_t bound = 10;

    if (oldExtents != nullptr) {
        if (newExtents == nullptr) {
            return kBadArgument;
        }
        progress.SetRange(5, 25);
        ClusterWalk olds(oldExtents, bpb);
        ClusterWalk news(newExtents, bpb);
        std::uint64_t total = 0;
        std::uint32_t extents = 0;
        // The walk has the same limit on extents as ClusterWalk, so that a looping list ends here
        // too.
        for (RESIZE_EXTENT* e = oldExtents;
             e != nullptr && total < 0xFFFFFFFFull && extents++ <= kMaxExtents; e = e->next) {
            total += e->ulSectorCount;
        }
        // Progress counts the sectors of both lists, hence twice the old ones.
        total *= 2;
        // Both lists are walked in step: the nth old cluster moved to the nth new one. The pairing
        // stops at the shorter list.
        for (std::uint32_t o = olds.Next(); o != 0; o = olds.Next()) {
            const std::uint32_t m = news.Next();
            if (m == 0) {
                break;
            }
            // A list that names a cluster outside the volume is refused; the links changed so far
            // exist only in memory at this point.
            if (o < 2 || o > last || m < 2 || m > last) {
                return kBadArgument;
            }
            const std::uint32_t mv = bpb.GetNextCluster(m);
            if (mv != kFree) {
                // The target still hangs in some chain. Its predecessor is linked past it, a -> m
                // -> x becoming a -> x, so that the old chain does not run into the moved data.
                const std::uint32_t before = bpb.FindPreviousCluster(m);
                if (before != 0 && !IsBad(mv) && mv != 0xFFFFFFF6u && mv != 0x0FFFFFF6u) {
                    bpb.SetNextCluster(before, IsEndOfChain(mv) ? kEndOfChainOnDisk : mv, false);
                }
            }
            // With a predecessor the move is settled in the FAT. Without one, the cluster number
            // may stand in a directory entry, so the pair goes into the move map for the
            // directories to be renumbered.
            const std::uint32_t before = bpb.FindPreviousCluster(o);
            if (before != 0) {
                bpb.SetNextCluster(before, m, false);
            } else {
                if (!moves) {
                    moves.reset(new (std::nothrow) MOVE_MAP(bpb.GetFatEntryCount()));
                    if (!moves || moves->Init() != kOk) {
                        return kNoMemory;
                    }
                    bpb.SetMoveMap(moves.get());
                }
                moves->SetNextCluster(o, m, false);
            }
            // The new cluster takes over the link before the old one is freed. For 5 -> 6 -> 7
            // with 5 and 6 moved to 20 and 21, the first round gives 20 -> 6 and the second finds
            // 20 as predecessor of 6, giving 20 -> 21 -> 7.
            bpb.SetNextCluster(m, bpb.GetNextCluster(o), before == 0);
            bpb.SetNextCluster(o, kFree, false);
            if (olds.AtExtentEnd() && total != 0) {
                const std::uint64_t done = olds.Consumed() + news.Consumed();
                // Capped at the total because the new list may hold more sectors than the old. A
                // result other than kOk from the progress ends the resize.
                if (std::uint32_t ret =
                        progress.SetProgress(static_cast<std::uint32_t>(std::min(done, total)),
                                             static_cast<std::uint32_t>(total));
                    ret != kOk) {
                    return ret;
                }
            }
        }
        // No map means that no moved cluster lacked a predecessor, so the directories name no
        // moved cluster and need no rewriting. `bound` is where the progress of the rebuild will
        // start.
        if (!moves) {
            progress.SetRange(25, 30);
            bound = 30;
        } else {
            progress.SetRange(25, 50);
            bound = 50;
            // The entries are renumbered while loading and then written. The blocks are dropped at
            // the end of this scope, so TruncateSwapFiles below loads the new numbers from disk.
            fatdir::LoadedDirectory dir(*this);
            if (std::uint32_t ret = dir.LoadWithMoves(moves.get()); ret != kOk) {
                return ret;
            }
            if (std::uint32_t ret = dir.Write(); ret != kOk) {
                return ret;
            }
        }
    } else {
        progress.SetRange(5, 10);
    }
    // Done before the rebuild, so that the clusters cut off the swap files are already free when
    // the new size is applied.
    if (std::uint32_t ret = TruncateSwapFiles(); ret != kOk) {
        return ret;
    }
    progress.SetPercent(100);
    progress.SetRange(bound, 100);
    // At an unchanged size the rebuild has nothing to write, yet the chains that follow the
    // caller's moved clusters live only in memory until the FATs are written.
    const bool relinkedInPlace = oldExtents != nullptr && newSize == pi_->NumSects;
    if (std::uint32_t ret = fatresize::ResizeKeepingClusters(*this, newSize); ret != kOk) {
        return ret;
    }
    // The BPB and FAT are tested again because the rebuild worked on this same object.
    if (relinkedInPlace && bpb_ && bpb_->GetFatTable()) {
        if (std::uint32_t ret = FlushFat(); ret != kOk) {
            return ret;
        }
    }
    progress.SetPercent(100);
    return progress.Done();
}

// ---- The directory blocks for one operation and the cluster-move executor. The hand-over to
// the resize engine lives with the resize.

namespace fatdir {

// Blocks that were there before belong to an outer user and stay; only those loaded through this
// object go.
LoadedDirectory::~LoadedDirectory() {
    if (loadedHere_) {
        fs_.DropDirBlocks();
    }
}

// Three cases: blocks already read are used as they are, missing ones are loaded and owned here,
// and blocks that exist unread are filled but left to their owner.
std::uint32_t LoadedDirectory::Load() {
    if (fs_.GetDirBlocks() != nullptr && fs_.GetDirBlocks()->IsRead()) {
        return kOk;
    }
    loadedHere_ = fs_.GetDirBlocks() == nullptr;
    return fs_.LoadDirBlocks(nullptr);
}

// Entry pointers taken from earlier blocks are invalid after this call, and the new blocks are
// dropped with this object whoever held the old ones.
std::uint32_t LoadedDirectory::LoadWithMoves(MOVE_MAP* moves) {
    // The blocks are read afresh so that the map renumbers every entry on the way in.
    fs_.DropDirBlocks();
    loadedHere_ = true;
    return fs_.LoadDirBlocks(moves);
}

// The map belongs to the blocks and must not be used after they are dropped. Before a load the
// result is null.
STATE_MAP* LoadedDirectory::SectorMap() {
    FAT_DIR_BLOCKS* blocks = fs_.GetDirBlocks();
    return blocks != nullptr ? blocks->GetBlockMap() : nullptr;
}

std::uint8_t* LoadedDirectory::FirstFileEntry() {
    FAT_DIR_BLOCKS* blocks = fs_.GetDirBlocks();
    return blocks != nullptr ? blocks->FirstFileEntry() : nullptr;
}

// previousChanged speaks of the entry returned last, so a caller that edits an entry reports it on
// the following call.
std::uint8_t* LoadedDirectory::NextFileEntry(bool previousChanged) {
    FAT_DIR_BLOCKS* blocks = fs_.GetDirBlocks();
    return blocks != nullptr ? blocks->NextFileEntry(previousChanged) : nullptr;
}

// Without loaded blocks there is nothing to write, which counts as a wrong call and not as
// success.
std::uint32_t LoadedDirectory::Write() {
    FAT_DIR_BLOCKS* blocks = fs_.GetDirBlocks();
    return blocks != nullptr ? blocks->WriteDirectory(false, false) : kBadArgument;
}

} // namespace fatdir

namespace fatmove {

// Takes its plan from the BPB and not from a parameter, so the caller must install the move map
// with SetMoveMap first, as ClearClusterRange does, and keep it alive until this returns.
std::uint32_t RunClusterMoves(FAT_FILESYSTEM& fs) {
    FAT_BPB_INFO* bpb = fs.GetBpb();
    if (bpb == nullptr || bpb->GetMoveMap() == nullptr) {
        return kBadArgument;
    }
    std::unique_ptr<EXECUTOR_FAT> executor(new (std::nothrow) EXECUTOR_FAT(&fs));
    if (!executor) {
        return kNoMemory;
    }
    return executor->Execute(bpb->GetMoveMap(), true, false);
}

} // namespace fatmove
