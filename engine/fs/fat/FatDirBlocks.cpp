/*
 * Holds the directory sectors of a FAT volume in memory as blocks numbered by sector, and reads,
 * edits, renumbers and writes them back. Reading starts at the root and follows cluster chains
 * with a stack of pending directories, storing sectors through AddDirectoryBlock. PackBlock counts
 * a block's entries, applies the move map and files start clusters in startList_, which leads from
 * a cluster back to the entries that point at it. UpdateStartingCluster and the entry iterators
 * depend on that list, so whatever renumbers or deletes blocks must keep it in step. Edits set
 * BLOCK_CHANGED on the block and changed_ on the object, and WriteDirectory consults both.
 */
#include "engine/fs/fat/FatDirBlocks.h"

#include "engine/fs/fat/FatDirEntry.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/services/Progress.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

using namespace fat;

namespace {

// The %d in the log texts takes a signed int, so a value of 0x80000000 or more prints as negative.
int D(std::uint32_t v) {
    return static_cast<int>(v);
}

constexpr std::uint8_t kAttrLabel = 0x08;
constexpr std::uint8_t kAttrDir = 0x10;
// Long-name entries that may precede a short entry: 255 characters in parts of 13.
constexpr std::uint32_t kMaxLfnEntries = 20;

// A zero first byte also marks the end of a directory, so entries after it do not belong to it.
bool IsFree(const std::uint8_t* e) {
    return e[0] == 0;
}
// A real name that starts with byte 0xE5 is stored with 0x05 instead, which EntryName turns back.
bool IsDeleted(const std::uint8_t* e) {
    return e[0] == 0xE5;
}
// Compares the whole attribute byte, because the long-name value is a combination of bits that
// ordinary entries may carry singly.
bool IsLfn(const std::uint8_t* e) {
    return e[11] == FAT_ATTR_LONG_NAME;
}
// Long-name entries have the label bit set too, so callers must test IsLfn first to tell the two
// apart.
bool IsLabel(const std::uint8_t* e) {
    return (e[11] & kAttrLabel) != 0;
}
bool IsDir(const std::uint8_t* e) {
    return (e[11] & kAttrDir) != 0;
}
// An 8.3 name cannot begin with a dot, so the first byte is enough to recognise both "." and "..".
bool IsDotEntry(const std::uint8_t* e) {
    return e[0] == '.';
}
// A file or directory: neither free, deleted, a long-name part nor a label.
bool IsShortEntry(const std::uint8_t* e) {
    return !IsFree(e) && !IsDeleted(e) && !IsLfn(e) && !IsLabel(e);
}

// Per-block counts, packed into the descriptor's statistics (each fits 8 bits: 16 entries).
struct BlockCounts {
    std::uint32_t files = 0, deleted = 0, lfn = 0, subdirs = 0, free = 0, labels = 0, dots = 0;
    std::uint32_t filesLfn = 0, dirsLfn = 0, filesHigh = 0, dirsHigh = 0, filesNoCluster = 0;

    // Load must mirror this layout exactly. With 3 files and 2 deleted entries, for example,
    // ulStat1 becomes 0x00000203.
    void Store(BLOCK_DESCRIPTOR* d) const {
        d->ulStat1 = files | deleted << 8 | lfn << 16 | subdirs << 24;
        d->ulStat2 = free | labels << 8 | dots << 16;
        d->ulStat3 = filesLfn | dirsLfn << 8 | filesHigh << 16 | dirsHigh << 24;
        d->ulStat4 = filesNoCluster;
    }
    static BlockCounts Load(const BLOCK_DESCRIPTOR* d) {
        BlockCounts c;
        c.files = d->ulStat1 & 0xFF;
        c.deleted = d->ulStat1 >> 8 & 0xFF;
        c.lfn = d->ulStat1 >> 16 & 0xFF;
        // The top byte needs no mask, since the shift by 24 leaves just 8 bits.
        c.subdirs = d->ulStat1 >> 24;
        c.free = d->ulStat2 & 0xFF;
        c.labels = d->ulStat2 >> 8 & 0xFF;
        c.dots = d->ulStat2 >> 16 & 0xFF;
        c.filesLfn = d->ulStat3 & 0xFF;
        c.dirsLfn = d->ulStat3 >> 8 & 0xFF;
        c.filesHigh = d->ulStat3 >> 16 & 0xFF;
        c.dirsHigh = d->ulStat3 >> 24;
        c.filesNoCluster = d->ulStat4;
        return c;
    }
    // Adds a block's counts to the directory totals, or takes them out again when the block goes.
    // Subtraction stops at 0 instead of wrapping to a huge number.
    void AddTo(FAT_DIR_TOTALS& t, std::uint32_t entries, bool subtract) const {
        auto f = [subtract](std::uint32_t& total, std::uint32_t v) {
            total = subtract ? (total >= v ? total - v : 0) : total + v;
        };
        f(t.ulEntries, entries);
        f(t.ulFiles, files);
        f(t.ulDeleted, deleted);
        f(t.ulLfnEntries, lfn);
        f(t.ulSubdirs, subdirs);
        f(t.ulFree, free);
        f(t.ulLabels, labels);
        f(t.ulDotEntries, dots);
        f(t.ulFilesWithLfn, filesLfn);
        f(t.ulDirsWithLfn, dirsLfn);
        f(t.ulFilesHighWord, filesHigh);
        f(t.ulDirsHighWord, dirsHigh);
        f(t.ulFilesNoCluster, filesNoCluster);
    }
};

// The sum is formed in 64 bits and then capped, so an oversized total stays at 0xFFFFFFFF rather
// than wrapping to a small one.
std::uint32_t SaturatedAdd(std::uint32_t a, std::uint64_t b) {
    std::uint64_t s = a + b;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

// Adds `sectors` rounded up to each cluster size of the tree's totals.
void AddRounded(FAT_DIR_NODE* node, std::uint64_t sectors) {
    // Slot i stands for clusters of 2^i sectors. Five sectors add 5 to slot 0, 6 to slot 1, 8 to
    // slots 2 and 3, and 16 to slot 4, as far as kSizes reaches.
    for (int i = 0; i < FAT_DIR_NODE::kSizes; ++i) {
        const std::uint64_t unit = std::uint64_t{1} << i;
        node->ulSpace[i] = SaturatedAdd(node->ulSpace[i], (sectors + unit - 1) / unit * unit);
    }
}

// The name of entry `index` of `count` consecutive entries: its long name when the entries
// before it carry one for it, else its 8.3 form.
void EntryName(const std::uint8_t* entries, std::uint32_t count, std::uint32_t index,
               std::u16string* name, std::uint32_t* lfnEntries) {
    const std::uint8_t* e = entries + std::size_t{index} * FAT_DIR_ENTRY_SIZE;
    *lfnEntries = 0;
    if (index > 0) {
        const std::uint8_t* before = e - FAT_DIR_ENTRY_SIZE;
        // Byte 13 of a long-name part holds a checksum of the short name it belongs to. A mismatch
        // means a leftover part of some other file, so the 8.3 name is used.
        if (IsLfn(before) && before[13] == fatLfnChecksum(e)) {
            char16_t buffer[FAT_LFN_BUFFER] = {};
            std::uint32_t parts = 0;
            if (fatCollectLfn(entries, count, static_cast<std::int32_t>(index) - 1, &parts,
                              buffer) == 0 &&
                parts != 0) {
                *name = buffer;
                *lfnEntries = parts;
                return;
            }
        }
    }
    // Works on a copy so that putting back the 0xE5 byte leaves the stored entry as it is.
    std::uint8_t raw[11];
    std::memcpy(raw, e, 11);
    // On disk 0x05 stands in for a leading 0xE5, which would otherwise read as a deleted entry.
    if (raw[0] == 0x05)
        raw[0] = 0xE5;
    // Room for 8 characters, the dot, 3 more and the terminating zero.
    char shortName[13];
    fatFormatShortName(raw, shortName);
    char16_t wide[13] = {};
    // The last argument is a size in bytes, 26 here, not a count of characters.
    cpConvertString(CP_KIND_UCS2, wide, CP_KIND_DOS, shortName, sizeof wide);
    if (wide[0] == 0) {
        // Without the code-page tables the bytes stand for themselves.
        for (std::size_t i = 0; shortName[i] != 0; ++i)
            wide[i] = static_cast<unsigned char>(shortName[i]);
    }
    *name = wide;
}

// Rounds the file size up to units of 512 bytes: 513 bytes give 2. The 64-bit sum matters because
// sizes near 4 GB would overflow 32 bits when 511 is added.
std::uint64_t SizeInSectors(const std::uint8_t* e) {
    return (std::uint64_t{Get32(e + 28)} + 511) / 512;
}

} // namespace

// ---- FAT_DIR_NODE.

FAT_DIR_NODE::~FAT_DIR_NODE() {
    // Long sibling lists and deep trees of a crafted volume are taken apart without recursion.
    std::vector<std::unique_ptr<FAT_DIR_NODE>> work;
    if (child)
        work.push_back(std::move(child));
    if (next)
        work.push_back(std::move(next));
    // Both links of a node are moved to the list before the node is destroyed, so its own
    // destructor finds no children or siblings and does not descend further.
    while (!work.empty()) {
        std::unique_ptr<FAT_DIR_NODE> n = std::move(work.back());
        work.pop_back();
        if (n->child)
            work.push_back(std::move(n->child));
        if (n->next)
            work.push_back(std::move(n->next));
    }
}

// ---- FAT_DIR_BLOCKS.

struct FAT_DIR_BLOCKS::PendingDir {
    // First cluster of a directory still to be read. The node beside it collects that directory's
    // tree data and is null when no tree is wanted.
    std::uint32_t cluster = 0;
    FAT_DIR_NODE* node = nullptr;
};

// Working data of one read, shared by the functions that walk the directories. The pending list is
// used as a stack: the last directory pushed is read next.
struct FAT_DIR_BLOCKS::ReadState {
    std::vector<PendingDir> pending;
    // Directory nodes made by this read with their parents, in the order made.
    std::vector<std::pair<FAT_DIR_NODE*, FAT_DIR_NODE*>> made;
    // Null when the read reports no progress.
    PROGRESS* progress = nullptr;
};

// Any type other than FAT32 gets the FAT16 kind, so FAT12 volumes share its 16-bit start clusters.
// Without a file system or parameter block the members keep their defaults.
FAT_DIR_BLOCKS::FAT_DIR_BLOCKS(FAT_FILESYSTEM* fs, std::uint32_t blockNumbers)
    : SYSTEM_BLOCKS(blockNumbers), fs_(fs), blockNumbers_(blockNumbers) {
    SetBlockSize(kBlockSize);
    FAT_BPB_INFO* bpb = fs_ != nullptr ? fs_->GetBpb() : nullptr;
    if (bpb != nullptr) {
        sectorsPerCluster_ = bpb->GetSectorsPerCluster();
        kind_ = bpb->GetFatType() == kFat32 ? FAT_DIR_KIND_FAT32 : FAT_DIR_KIND_FAT16;
    }
}

FAT_DIR_BLOCKS::~FAT_DIR_BLOCKS() = default;

FAT_BPB_INFO* FAT_DIR_BLOCKS::Bpb() const {
    return fs_ != nullptr ? fs_->GetBpb() : nullptr;
}

// Offset 26 holds the low word and offset 20 the high word of the start cluster. On FAT32 a high
// word of 1 and a low word of 5 give 65541; on the FAT16 kind the high word is ignored and the
// result is 5.
std::uint32_t FAT_DIR_BLOCKS::EntryCluster(const std::uint8_t* e) const {
    const std::uint32_t low = Get16(e + 26);
    return kind_ == FAT_DIR_KIND_FAT32 ? (std::uint32_t{Get16(e + 20)} << 16 | low) : low;
}

// On the FAT16 kind the high word in the entry stays untouched and the upper 16 bits of the number
// are dropped. UpdateStartingCluster refuses numbers above 0xFFFF before it comes here.
void FAT_DIR_BLOCKS::SetEntryCluster(std::uint8_t* e, std::uint32_t cluster) const {
    Put16(e + 26, cluster & 0xFFFF);
    if (kind_ == FAT_DIR_KIND_FAT32)
        Put16(e + 20, cluster >> 16);
}

// Takes a block into the books: it counts the entries by sort, renumbers start clusters through
// the move map if one is set, records them in the start list and adds the counts to the totals.
bool FAT_DIR_BLOCKS::PackBlock(BLOCK_DESCRIPTOR* desc, std::uint32_t) {
    BlockCounts c;
    std::uint8_t* d = desc->pData;
    const std::uint32_t entries = desc->usEntries;
    // A free first entry means the directory ended at or before this block, so the block is kept
    // without data and its entries are counted as free.
    bool noData = d == nullptr || entries == 0 || IsFree(d);
    if (noData) {
        c.free = entries;
        afterLongName_ = false;
    } else {
        // The afterLongName_ member outlives this call, because a long name may end one block
        // while its short entry opens the next. Blocks must therefore be added in directory order
        // for the long-name counts to come out right.
        bool afterFree = false;
        const std::uint32_t block = desc->ulBlockNumber;
        auto warnAfterFree = [&](const char* what, std::uint32_t i) {
            if (afterFree)
                DbgPrint("FATDir Warning - %s entry found after free entry (Block %d Entry %d)\n",
                         what, D(block), D(i));
        };
        for (std::uint32_t i = 0; i < entries; ++i) {
            std::uint8_t* e = d + std::size_t{i} * FAT_DIR_ENTRY_SIZE;
            if (IsFree(e)) {
                ++c.free;
                afterFree = true;
                afterLongName_ = false;
                continue;
            }
            if (IsDeleted(e)) {
                ++c.deleted;
                warnAfterFree("Deleted", i);
                afterLongName_ = false;
                continue;
            }
            if (IsLfn(e)) {
                ++c.lfn;
                warnAfterFree("LFN", i);
                afterLongName_ = true;
                continue;
            }
            if (IsLabel(e)) {
                // Comparing with exactly 2 gives one warning per block, however many labels
                // follow.
                if (++c.labels == 2)
                    DbgPrint("FATDir Warning - More than one volume entry found (Block %d Entry "
                             "%d)\n",
                             D(block), D(i));
                warnAfterFree("Deleted", i);
                afterLongName_ = false;
                continue;
            }
            // What gets this far is a file or a directory, so the bytes for the start cluster have
            // their usual meaning.
            warnAfterFree("Non-free", i);
            std::uint32_t cluster = EntryCluster(e);
            // The map gives the new number of a cluster, and 0 for one that stays. Numbers past
            // the end of the map are left alone.
            if (moveMap_ != nullptr && cluster != 0 && cluster < moveMap_->GetEntryCount()) {
                const std::uint32_t moved = moveMap_->GetNextCluster(cluster);
                if (moved != 0 && moved != cluster) {
                    SetEntryCluster(e, moved);
                    // The new number has to be the one that goes into the start list below, or
                    // later lookups would search for a cluster the entry no longer names.
                    cluster = moved;
                    // The sector on disk still holds the old number, so the block has to be
                    // written back.
                    desc->usFlags |= BLOCK_CHANGED;
                    changed_ = true;
                }
            }
            // FAT12 and FAT16 do not use this word as part of the cluster number, so a non-zero
            // value is merely counted.
            const bool high = kind_ == FAT_DIR_KIND_FAT16 && Get16(e + 20) != 0;
            const bool dir = IsDir(e);
            if (dir) {
                // Dot entries are kept out of the subdirectory count, as they name the directory
                // itself and its parent. They still take part in the two directory counts below.
                if (IsDotEntry(e)) {
                    ++c.dots;
                } else if (cluster == 0) {
                    DbgPrint("Warning: Subdirectory has a starting cluster number of 0\n");
                } else {
                    ++c.subdirs;
                }
                c.dirsHigh += high ? 1 : 0;
                c.dirsLfn += afterLongName_ ? 1 : 0;
            } else {
                ++c.files;
                c.filesNoCluster += cluster == 0 ? 1 : 0;
                c.filesHigh += high ? 1 : 0;
                c.filesLfn += afterLongName_ ? 1 : 0;
            }
            afterLongName_ = false;
            // Dot entries are recorded as well. When a directory moves, its own "." and the ".."
            // of its subdirectories are thus found together with the entry in its parent.
            if (cluster != 0) {
                // Blocks can be added without ReadDirectory having created a list, so one is made
                // on demand.
                if (!startList_)
                    startList_.reset(new (std::nothrow) START_CLUST_LIST);
                // A failure here is logged and the block is kept, so the list can lack an entry
                // that the block does hold.
                if (!startList_ || startList_->AddToList(cluster, block, i, !dir, dir) != 0)
                    DbgPrint("CompressBlockData: Unable to add cluster %d to the starting clust "
                             "list\n",
                             D(cluster));
            }
        }
    }
    if (noData) {
        // The buffer has to be released while the descriptor still points at it. Afterwards
        // BLOCK_NO_DATA with a null pointer stands for a sector of zeros, which is how
        // WriteDirectory writes it.
        FreeOwnedBlockData(*desc);
        desc->usFlags |= BLOCK_NO_DATA;
        desc->pData = nullptr;
        desc->usLength = 0;
    }
    // The counts stay with the descriptor so that a later deletion can subtract them without the
    // entries, which an empty block no longer has.
    c.Store(desc);
    c.AddTo(totals_, entries, false);
    return true;
}

// Removes a block along with its share of the totals and its records in the start list.
std::uint32_t FAT_DIR_BLOCKS::DeleteBlock(std::uint32_t number) {
    BLOCK_DESCRIPTOR* desc = nullptr;
    std::uint32_t r = FindBlock(number, &desc);
    if (r != 0)
        return r;
    // Read before the base class deletes the block, since the descriptor must not be used after
    // that.
    const BlockCounts c = BlockCounts::Load(desc);
    const std::uint32_t entries = desc->usEntries;
    r = SYSTEM_BLOCKS::DeleteBlock(number);
    if (r != 0)
        return r;
    c.AddTo(totals_, entries, true);
    if (startList_) {
        startList_->RemoveBlock(number);
        FAT_BPB_INFO* bpb = Bpb();
        // Deleting the first sector of a cluster also drops the records kept under that cluster's
        // number. With data starting at sector 100 and 4 sectors per cluster, block 108 begins a
        // cluster and 109 does not.
        if (bpb != nullptr && sectorsPerCluster_ != 0 && number >= bpb->GetFirstDataSector() &&
            (number - bpb->GetFirstDataSector()) % sectorsPerCluster_ == 0)
            startList_->RemoveCluster(bpb->SectorToCluster(number));
    }
    changed_ = true;
    return 0;
}

// Gives a block a new sector number. The target must be vacant, so moves that overlap need an
// order in which each target has been emptied first.
std::uint32_t FAT_DIR_BLOCKS::ChangeBlockNumber(std::uint32_t oldNumber, std::uint32_t newNumber,
                                                bool keepClean) {
    if (oldNumber == newNumber)
        return 0;
    if (newNumber >= blockNumbers_) {
        DbgPrint("ChangeBlockNumber : ulNewBlockNumber is out of range\n");
        return 0;
    }
    STATE_MAP* present = GetBlockMap();
    if (present != nullptr && present->IsSet(newNumber)) {
        DbgPrint("ChangeBlockNumber : ulNewBlockNumber is already occupied\n");
        return FDB_TWICE;
    }
    std::uint32_t r = SYSTEM_BLOCKS::ChangeBlockNumber(oldNumber, newNumber, keepClean);
    if (r != 0)
        return r;
    // The list stores block numbers and has to follow the change, otherwise its records would lead
    // to the old sector. Without a list, a new one is built from the blocks as they now stand.
    if (startList_)
        startList_->RenumberBlock(oldNumber, newNumber);
    else
        ResetStartClustList();
    changed_ = true;
    return 0;
}

// Resizes the block range and, if present, the map of directory clusters: 1000 sectors at 8 per
// cluster give that map 125 bits.
std::uint32_t FAT_DIR_BLOCKS::SetBlockCount(std::uint32_t n) {
    if (n == blockNumbers_)
        return 0;
    std::uint32_t r = SetMaxBlocks(n);
    if (r != 0)
        return r;
    blockNumbers_ = n;
    if (dirClusterMap_ && sectorsPerCluster_ != 0) {
        r = dirClusterMap_->SetBitCount(n / sectorsPerCluster_);
        if (r != 0)
            return r;
    }
    return 0;
}

std::uint32_t FAT_DIR_BLOCKS::AddDirectoryBlock(std::uint32_t block, const std::uint8_t* data,
                                                std::uint32_t addFlags) {
    // AddBlock is handed a writable buffer, and packing may change start clusters in it. The copy
    // keeps the caller's const data unchanged.
    std::uint8_t copy[kBlockSize];
    if (data != nullptr)
        std::memcpy(copy, data, kBlockSize);
    return AddBlock(block, data != nullptr ? copy : nullptr, kind_, kEntriesPerBlock, addFlags,
                    nullptr);
}

// Null data makes PackBlock count the whole block as free entries. The object is marked changed
// because the block did not come from the disk.
std::uint32_t FAT_DIR_BLOCKS::AddEmptyBlock(std::uint32_t block) {
    std::uint32_t r = AddDirectoryBlock(block, nullptr, 0);
    if (r == 0)
        changed_ = true;
    return r;
}

// Stops at the first failure; blocks added before it stay.
std::uint32_t FAT_DIR_BLOCKS::AddEmptyBlocks(std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t r = AddEmptyBlock(first + i);
        if (r != 0)
            return r;
    }
    return 0;
}

// The map is created by ReadDirectory, so before that this returns FDB_NO_MAP, and so do the
// functions that mark a cluster before adding its blocks.
std::uint32_t FAT_DIR_BLOCKS::MarkDirCluster(std::uint32_t cluster) {
    if (!dirClusterMap_)
        return FDB_NO_MAP;
    if (cluster >= dirClusterMap_->ValidBits())
        return SB_BAD_ARGUMENT;
    dirClusterMap_->SetBit(cluster);
    return 0;
}

std::uint32_t FAT_DIR_BLOCKS::AddClusterBlock(std::uint32_t block, const void* data,
                                              std::uint32_t cluster) {
    FAT_BPB_INFO* bpb = Bpb();
    // Cluster 0 asks for the number to be worked out from the sector. Data clusters start at 2, so
    // 0 is free to carry this meaning.
    if (cluster == 0 && bpb != nullptr)
        cluster = bpb->SectorToCluster(block);
    std::uint32_t r = MarkDirCluster(cluster);
    if (r != 0)
        return r;
    r = AddDirectoryBlock(block, static_cast<const std::uint8_t*>(data), 0);
    if (r == 0)
        changed_ = true;
    return r;
}

// Adds the sectors of one cluster from the caller's buffer, which must hold a full cluster. The
// content is stored as given and is not cleared here.
std::uint32_t FAT_DIR_BLOCKS::AddZeroCluster(std::uint32_t cluster, const void* data) {
    FAT_BPB_INFO* bpb = Bpb();
    if (bpb == nullptr || data == nullptr)
        return SB_BAD_ARGUMENT;
    std::uint32_t r = MarkDirCluster(cluster);
    if (r != 0)
        return r;
    const std::uint32_t first = bpb->ClusterToSector(cluster);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t s = 0; s < sectorsPerCluster_; ++s) {
        r = AddDirectoryBlock(first + s, bytes + std::size_t{s} * kBlockSize, 0);
        if (r != 0)
            return r;
    }
    changed_ = true;
    return 0;
}

// Deleted entries do not count as free here, since their first byte is 0xE5. A block that is not
// present gives false, one without data gives true.
bool FAT_DIR_BLOCKS::IsBlockAllFree(std::uint32_t block) {
    BLOCK_DESCRIPTOR* desc = nullptr;
    if (FindBlock(block, &desc) != 0)
        return false;
    if (desc->usFlags & BLOCK_NO_DATA || desc->pData == nullptr)
        return true;
    for (std::uint32_t i = 0; i < desc->usEntries; ++i) {
        if (!IsFree(desc->pData + std::size_t{i} * FAT_DIR_ENTRY_SIZE))
            return false;
    }
    return true;
}

std::uint32_t FAT_DIR_BLOCKS::ReplaceBlock(std::uint32_t block, const void* data) {
    BLOCK_DESCRIPTOR* desc = nullptr;
    std::uint32_t r = FindBlock(block, &desc);
    if (r != 0)
        return r;
    std::uint8_t copy[kBlockSize];
    // Copied before the old block is deleted, because the new data may lie in that block's own
    // buffer.
    if (data != nullptr)
        std::memcpy(copy, data, kBlockSize);
    // The base class deletion below bypasses this class's DeleteBlock, so the totals have to be
    // reduced by hand, and while the descriptor is still there.
    BlockCounts::Load(desc).AddTo(totals_, desc->usEntries, true);
    r = SYSTEM_BLOCKS::DeleteBlock(block);
    if (r != 0)
        return r;
    // Takes out records of entries inside the old block; packing the new one adds its own. Entries
    // elsewhere that point at this cluster stay listed, as the sector remains in place.
    if (startList_)
        startList_->RemoveBlock(block);
    changed_ = true;
    return AddBlock(block, data != nullptr ? copy : nullptr, kind_, kEntriesPerBlock, 0, nullptr);
}

// Returns a pointer into the stored block, so whoever changes the entry has to call
// MarkBlockChanged. The result is null for a block without data. With 512 bytes stored, entry 15
// is the last that fits, since 16 times 32 is 512.
std::uint8_t* FAT_DIR_BLOCKS::GetEntry(std::uint32_t block, std::uint32_t entry) {
    BLOCK_DESCRIPTOR* desc = nullptr;
    if (FindBlock(block, &desc) != 0 || desc->pData == nullptr || entry >= desc->usEntries ||
        std::size_t{entry + 1} * FAT_DIR_ENTRY_SIZE > desc->usLength)
        return nullptr;
    return desc->pData + std::size_t{entry} * FAT_DIR_ENTRY_SIZE;
}

// Both marks are needed: changed_ makes WriteDirectory go through the blocks at all, and
// BLOCK_CHANGED picks out this one.
std::uint32_t FAT_DIR_BLOCKS::MarkBlockChanged(std::uint32_t block) {
    BLOCK_DESCRIPTOR* desc = nullptr;
    std::uint32_t r = FindBlock(block, &desc);
    if (r != 0)
        return r;
    desc->usFlags |= BLOCK_CHANGED;
    changed_ = true;
    return 0;
}

// ---- Reading.

std::uint32_t FAT_DIR_BLOCKS::ReadDirectory(std::uint32_t, MOVE_MAP* moveMap, FAT_DIR_NODE* tree) {
    // Sums the entries taken up by the direct children, long-name parts included. Deeper levels
    // are left out, as their entries lie in other directories.
    auto sumEntries = [tree]() {
        if (tree == nullptr)
            return;
        std::uint32_t n = 0;
        for (FAT_DIR_NODE* c = tree->child.get(); c != nullptr; c = c->next.get())
            n = SaturatedAdd(n, c->ulEntries);
        tree->ulEntries = n;
    };
    // Once a read has succeeded, a further call reads nothing and builds no nodes. It just sums
    // the children the given tree already has.
    if (read_) {
        sumEntries();
        return 0;
    }
    DbgPrint("ReadDirectory - Begin\n");
    FAT_BPB_INFO* bpb = Bpb();
    if (bpb == nullptr || bpb->GetFatTable() == nullptr)
        return SB_BAD_ARGUMENT;
    // A read that failed before leaves nothing behind.
    Clear();
    // PackBlock adds to the totals, so they must start from zero along with the emptied blocks.
    totals_ = FAT_DIR_TOTALS{};
    afterLongName_ = false;
    sectorsPerCluster_ = bpb->GetSectorsPerCluster();
    startList_.reset(new (std::nothrow) START_CLUST_LIST);
    dirClusterMap_.reset(new (std::nothrow) STATE_MAP);
    // Two more than the cluster count, so that a cluster number, which starts at 2, can index the
    // map directly.
    const std::uint32_t entryCount = bpb->GetFatEntryCount();
    if (!startList_ || !dirClusterMap_ || dirClusterMap_->Create(entryCount, false) != 0 ||
        GetBlockMap() == nullptr) {
        startList_.reset();
        dirClusterMap_.reset();
        return FDB_NO_MEMORY;
    }
    // A rough guess at the number of directory blocks, used as the end value for progress: 40000
    // entries at 4 sectors per cluster give 400. The product is formed in 64 bits and capped.
    progressTotal_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{entryCount} * sectorsPerCluster_ / 400, 0xFFFFFFFFu));
    // From here until it is reset below, every block that is packed has its start clusters
    // renumbered.
    moveMap_ = moveMap;
    ReadState state;
    std::uint32_t r = 0;
    if (bpb->GetFatType() == kFat32) {
        std::uint32_t root = bpb->GetRootCluster();
        if (root == 0) {
            DbgPrint("ReadDirectory - The root directory cluster is zero\n");
            moveMap_ = nullptr;
            return FDB_ROOT_CLUSTER_ZERO;
        }
        // No directory entry points at a FAT32 root, so packing cannot renumber it and the
        // parameter block is updated here. Reading goes on at the new number, which means the
        // clusters must already have been moved on disk.
        if (moveMap != nullptr && root < moveMap->GetEntryCount() &&
            moveMap->GetNextCluster(root) != 0) {
            root = moveMap->GetNextCluster(root);
            bpb->SetRootCluster(root);
        }
        kind_ = FAT_DIR_KIND_FAT32;
        // WriteDirectory and UpdateStartingCluster work out the root cluster from this sector
        // again, so it has to follow when the root moves.
        firstDirSector_ = bpb->ClusterToSector(root);
        state.pending.push_back({root, tree});
        r = RunPending(state, true);
    } else {
        kind_ = FAT_DIR_KIND_FAT16;
        firstDirSector_ = bpb->FirstRootSect();
        // A FAT12 or FAT16 root is a fixed run of sectors outside the cluster area and has no
        // chain to follow. Its subdirectories are chains and go through RunPending.
        r = ReadFixedRoot(tree, state);
        if (r == 0)
            r = RunPending(state, true);
    }
    // Reset on success and failure alike; blocks added later would otherwise be sent through the
    // map a second time.
    moveMap_ = nullptr;
    FinishTree(state);
    if (r != 0)
        return r;
    // Set on success alone, so a failed read can be repeated and starts again from an empty state.
    read_ = true;
    DbgPrint("ReadDirectory - Successful (Directory has %d blocks with %d entries)\n",
             D(BlockCount()), D(totals_.ulEntries));
    sumEntries();
    return 0;
}

// Reads one directory, and the ones below it if asked, into the blocks already held. It creates no
// cluster map, so ReadDirectory must have run before. Without recursion the subdirectories still
// get nodes, but their contents are not read.
std::uint32_t FAT_DIR_BLOCKS::ReadSubDirectory(std::uint32_t firstCluster, bool recurse,
                                               PROGRESS* progress, FAT_DIR_NODE* tree) {
    if (Bpb() == nullptr)
        return SB_BAD_ARGUMENT;
    ReadState state;
    state.progress = progress;
    state.pending.push_back({firstCluster, tree});
    std::uint32_t r = RunPending(state, recurse);
    FinishTree(state);
    return r;
}

void FAT_DIR_BLOCKS::FinishTree(ReadState& state) {
    // Children were made after their parents, so the reverse order sums every subtree before
    // the directory above it.
    for (auto it = state.made.rbegin(); it != state.made.rend(); ++it) {
        FAT_DIR_NODE* node = it->first;
        FAT_DIR_NODE* parent = it->second;
        // If A holds B and B holds C, the list runs A, B, C. Going backwards adds C to B, then B
        // with C to A, then A to the top.
        for (int i = 0; i < FAT_DIR_NODE::kSizes; ++i)
            parent->ulSpace[i] = SaturatedAdd(parent->ulSpace[i], node->ulSpace[i]);
    }
    // Emptied so that the same nodes cannot be added to their parents twice.
    state.made.clear();
}

std::uint32_t FAT_DIR_BLOCKS::RunPending(ReadState& state, bool recurse) {
    // An explicit stack in place of recursion: a crafted volume may nest directories as deep as
    // it has clusters.
    while (!state.pending.empty()) {
        // Taken as a copy, because the entry is popped right away and reading the directory pushes
        // new ones onto the same vector.
        PendingDir dir = state.pending.back();
        state.pending.pop_back();
        std::uint32_t r = ReadOneDirectory(dir, recurse, state);
        if (r != 0)
            return r;
    }
    return 0;
}

// Makes a node for one entry and hangs it at the end of the parent's child list. The caller keeps
// the tail between calls, so the list is searched just for the first node.
FAT_DIR_NODE* FAT_DIR_BLOCKS::AppendNode(FAT_DIR_NODE* parent, FAT_DIR_NODE** tail,
                                         const std::uint8_t* entries, std::uint32_t count,
                                         std::uint32_t index, std::uint8_t kind) {
    std::unique_ptr<FAT_DIR_NODE> node(new (std::nothrow) FAT_DIR_NODE);
    if (!node)
        return nullptr;
    std::uint32_t lfn = 0;
    EntryName(entries, count, index, &node->name, &lfn);
    node->kind = kind;
    // Directory entries the item takes up: a name in 2 long parts needs 3 with its short entry.
    node->ulEntries = 1 + lfn;
    // Moving the unique_ptr into the list leaves the node at the same address, so this pointer
    // stays good as the new tail and as the result.
    FAT_DIR_NODE* raw = node.get();
    if (*tail == nullptr) {
        // Appended after whatever the caller's node already holds.
        FAT_DIR_NODE* last = parent->child.get();
        while (last != nullptr && last->next)
            last = last->next.get();
        *tail = last;
    }
    if (*tail == nullptr)
        parent->child = std::move(node);
    else
        (*tail)->next = std::move(node);
    *tail = raw;
    return raw;
}

// Looks at the entries from `from` up to but not including `to`. Those before `from` serve as
// context, so that a long name beginning there is still found. Subdirectories are queued even when
// no tree is built.
std::uint32_t FAT_DIR_BLOCKS::ScanEntries(const std::uint8_t* entries, std::uint32_t count,
                                          std::uint32_t from, std::uint32_t to, bool fileNodes,
                                          FAT_DIR_NODE* parent, FAT_DIR_NODE** tail,
                                          ReadState& state, std::vector<PendingDir>* subdirs) {
    for (std::uint32_t i = from; i < to; ++i) {
        const std::uint8_t* e = entries + std::size_t{i} * FAT_DIR_ENTRY_SIZE;
        if (!IsShortEntry(e))
            continue;
        const std::uint32_t cluster = EntryCluster(e);
        if (IsDir(e)) {
            // Following "." or ".." would lead back into this directory or its parent. A directory
            // with cluster 0 has no chain to read.
            if (IsDotEntry(e) || cluster == 0)
                continue;
            FAT_DIR_NODE* node = nullptr;
            if (parent != nullptr) {
                node = AppendNode(parent, tail, entries, count, i, 1);
                if (node == nullptr)
                    return FDB_NO_MEMORY;
                // Remembered so that FinishTree can add the subdirectory's space to this parent
                // once its contents are known.
                state.made.emplace_back(node, parent);
            }
            subdirs->push_back({cluster, node});
        } else if (parent != nullptr) {
            // With fileNodes a file gets a node of its own, and its space reaches the parent
            // through FinishTree. Otherwise its size goes straight into the parent's totals, so in
            // both cases it is counted once.
            if (fileNodes) {
                FAT_DIR_NODE* node = AppendNode(parent, tail, entries, count, i, 0);
                if (node == nullptr)
                    return FDB_NO_MEMORY;
                AddRounded(node, SizeInSectors(e));
                state.made.emplace_back(node, parent);
            } else {
                AddRounded(parent, SizeInSectors(e));
            }
        }
    }
    return 0;
}

// Reads the root of a FAT12 or FAT16 volume in one go, adds its sectors as blocks and queues its
// subdirectories. The tree may be null.
std::uint32_t FAT_DIR_BLOCKS::ReadFixedRoot(FAT_DIR_NODE* tree, ReadState& state) {
    FAT_BPB_INFO* bpb = Bpb();
    const std::uint32_t sectors = bpb->GetRootDirSectors();
    const std::uint32_t first = bpb->FirstRootSect();
    std::vector<std::uint8_t> root;
    try {
        root.assign(std::size_t{sectors} * kBlockSize, 0);
    } catch (const std::bad_alloc&) {
        return FDB_NO_MEMORY;
    }
    if (sectors != 0) {
        std::uint32_t r = fs_->ReadSectors(root.data(), first, sectors);
        if (r != 0)
            return r;
    }
    const std::uint32_t entries = sectors * kEntriesPerBlock;
    std::uint32_t used = sectors;
    bool ended = false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = root.data() + std::size_t{i} * FAT_DIR_ENTRY_SIZE;
        if (IsFree(e)) {
            ended = true;
        } else if (ended) {
            DbgPrint("ReadDirectory - (Root Entry %d) non-zero entry found after last entry\n",
                     D(i));
            // Rounds up to whole blocks, so the entries before the stray one are covered: a stray
            // entry 20 gives (20 + 15) / 16 = 2 blocks. Sectors beyond that are not added.
            used = (i + kEntriesPerBlock - 1) / kEntriesPerBlock;
            break;
        }
    }
    // What the blocks hold once added, move-map renumbering included.
    std::vector<std::uint8_t> stored(root.size(), 0);
    for (std::uint32_t s = 0; s < used; ++s) {
        std::uint32_t r = AddDirectoryBlock(first + s, root.data() + std::size_t{s} * kBlockSize,
                                            ADD_BLOCK_CLEAN | ADD_BLOCK_RECORD_SUBDIRS);
        if (r != 0)
            return r;
        if (GetBlockData(first + s, stored.data() + std::size_t{s} * kBlockSize, kBlockSize) != 0)
            DbgPrint("ReadDirectory - Internal error\n");
    }
    std::vector<PendingDir> subdirs;
    FAT_DIR_NODE* tail = nullptr;
    // The whole root is scanned as one stretch, so long names that cross a sector boundary need no
    // special care. The scan uses the stored copy, so subdirectories are queued under their new
    // numbers.
    std::uint32_t r = ScanEntries(stored.data(), used * kEntriesPerBlock, 0,
                                  used * kEntriesPerBlock, true, tree, &tail, state, &subdirs);
    if (r != 0)
        return r;
    // Pushed in reverse because the stack is emptied from the back; the subdirectories are then
    // read in the order of their entries.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
        state.pending.push_back(*it);
    return 0;
}

// Follows one directory's cluster chain, stores its sectors, feeds the tree and queues its
// subdirectories. Damage such as a bad start, a zero link or missing dot entries ends this
// directory but returns 0, so the rest of the volume is still read.
std::uint32_t FAT_DIR_BLOCKS::ReadOneDirectory(const PendingDir& dir, bool recurse,
                                               ReadState& state) {
    FAT_BPB_INFO* bpb = Bpb();
    // The first number past the last cluster: with 1000 clusters the valid numbers run from 2 to
    // 1001 and the limit is 1002.
    const std::uint32_t limit = bpb->GetFatEntryCount();
    const std::uint32_t first = dir.cluster;
    if (first >= limit) {
        DbgPrint("ReadSubDirectory - Starting directory cluster %d is too big (Total Clusters = "
                 "%d)\n",
                 D(first), D(bpb->GetClusterCount()));
        return 0;
    }
    const std::uint32_t spc = sectorsPerCluster_;
    const std::uint32_t perCluster = spc * kEntriesPerBlock;
    // A FAT16 root relocated into a chain during a conversion has no "." and ".." either.
    const bool isRoot = (kind_ == FAT_DIR_KIND_FAT32 && first == bpb->GetRootCluster()) ||
                        (first != 0 && first == bpb->GetRelocatedRootCluster());
    // The last entries of the clusters before, so that a long name reaching back into them is
    // found, followed by the cluster being read.
    const std::uint32_t tailEntries = kMaxLfnEntries;
    std::vector<std::uint8_t> window;
    try {
        window.assign(std::size_t{tailEntries + perCluster} * FAT_DIR_ENTRY_SIZE, 0);
    } catch (const std::bad_alloc&) {
        return FDB_NO_MEMORY;
    }
    // The window begins with 20 entries, or 640 bytes, kept from earlier clusters. Sector reads go
    // right behind them, so both parts form one unbroken run for ScanEntries.
    std::uint8_t* cluster = window.data() + std::size_t{tailEntries} * FAT_DIR_ENTRY_SIZE;
    std::vector<PendingDir> subdirs;
    FAT_DIR_NODE* tail = nullptr;
    // Sectors of the directory itself, as opposed to those of its files. They are rounded once at
    // the end, as the directory is one chain.
    std::uint64_t ownSectors = 0;
    // Lives longer than a single cluster: if the end marker was in an earlier one, non-zero
    // entries in the next are cut from its very first entry.
    bool ended = false;
    std::uint32_t entryIndex = 0;
    std::uint32_t link = 0;
    std::uint32_t c = first;
    std::uint32_t r = 0;
    // Each pass stores a cluster not stored before or fails, so the walk ends; the count of
    // links bounds it all the same.
    while (c >= 2 && c < limit && link <= bpb->GetClusterCount()) {
        r = fs_->ReadSectors(cluster, bpb->ClusterToSector(c), spc);
        if (r != 0)
            break;
        // A subdirectory's first cluster must open with "." and "..". If it does not, nothing of
        // it is stored, as the content would be taken for entries.
        if (link == 0 && !isRoot) {
            const std::uint8_t* dot = cluster;
            const std::uint8_t* dotdot = cluster + FAT_DIR_ENTRY_SIZE;
            if (perCluster < 2 || dot[0] != '.' || dotdot[0] != '.' || dotdot[1] != '.') {
                DbgPrint("ReadSubDirectory - Cluster %d appears to contain garbage\n", D(c));
                break;
            }
        }
        // Entries after the end marker are no part of the directory: they are cut, and the
        // directory ends with this cluster.
        bool cut = false;
        for (std::uint32_t i = 0; i < perCluster; ++i, ++entryIndex) {
            std::uint8_t* e = cluster + std::size_t{i} * FAT_DIR_ENTRY_SIZE;
            if (IsFree(e)) {
                ended = true;
            } else if (ended) {
                // One message per cluster is enough, so it is given before the flag is set for the
                // first stray entry.
                if (!cut)
                    DbgPrint("ReadSubDirectory - Cluster %d (Entry %d) non-zero entry found "
                             "after last entry\n",
                             D(c), D(entryIndex));
                cut = true;
                std::memset(e, 0, FAT_DIR_ENTRY_SIZE);
            }
        }
        r = MarkDirCluster(c);
        if (r != 0)
            break;
        ownSectors += spc;
        const std::uint32_t sector0 = bpb->ClusterToSector(c);
        for (std::uint32_t s = 0; s < spc && r == 0; ++s) {
            r = AddDirectoryBlock(sector0 + s, cluster + std::size_t{s} * kBlockSize,
                                  ADD_BLOCK_CLEAN | ADD_BLOCK_RECORD_SUBDIRS);
            if (r != 0)
                break;
            // What the block holds once added, move-map renumbering included.
            if (GetBlockData(sector0 + s, cluster + std::size_t{s} * kBlockSize, kBlockSize) != 0)
                DbgPrint("ReadSubDirectory Internal error\n");
            // Reports at every hundredth block. A non-zero answer ends the read with that code.
            // The total may have been rounded down to 0 on a small volume, hence the lower bound
            // of 1.
            if (state.progress != nullptr && BlockCount() % 100 == 0) {
                r = state.progress->SetProgress(BlockCount(), std::max(progressTotal_, 1u));
                if (r != 0)
                    break;
            }
        }
        if (r != 0)
            break;
        // Runs once the sectors are stored and copied back, so it sees renumbered start clusters.
        // Files get nodes of their own in a root alone; elsewhere they count towards their
        // directory.
        r = ScanEntries(window.data(), tailEntries + perCluster, tailEntries,
                        tailEntries + perCluster, isRoot, dir.node, &tail, state, &subdirs);
        if (r != 0 || cut)
            break;
        // Keeps the last 20 entries of the window for the next pass. With 16 entries per cluster,
        // entries 16 to 35 move to 0 to 19, so source and target overlap and memmove is required.
        std::memmove(window.data(), window.data() + std::size_t{perCluster} * FAT_DIR_ENTRY_SIZE,
                     std::size_t{tailEntries} * FAT_DIR_ENTRY_SIZE);
        const std::uint32_t next = bpb->GetNextCluster(c);
        ++link;
        // Zero marks a free cluster and cannot continue a chain. The clusters read so far are
        // kept.
        if (next == 0) {
            DbgPrint("ReadSubDirectory - Directory cluster chain starting at cluster %d has a "
                     "zero at link %d\n",
                     D(first), D(link));
            break;
        }
        // Ordinary end-of-chain marks also lie above the limit and arrive here; the check inside
        // keeps them from being reported as bad values.
        if (next >= limit || next < 2) {
            if (!IsEndOfChain(next))
                DbgPrint("ReadSubDirectory - Directory cluster chain starting at cluster %d has a "
                         "bad value (%d) at link %d\n",
                         D(first), D(next), D(link));
            break;
        }
        c = next;
    }
    // Done before the error check, so a directory that failed half way still counts the clusters
    // that were taken in.
    if (dir.node != nullptr && ownSectors != 0)
        AddRounded(dir.node, ownSectors);
    if (r != 0)
        return r;
    // Without recursion the list is dropped here, though the nodes for these subdirectories are
    // already in the tree.
    if (recurse) {
        for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
            state.pending.push_back(*it);
    }
    return 0;
}

// ---- Writing back.

std::uint32_t FAT_DIR_BLOCKS::WriteRun(std::uint32_t first, const std::vector<std::uint8_t>& data,
                                       const std::vector<std::uint32_t>& blocks) {
    if (blocks.empty())
        return 0;
    // Expects the blocks to be consecutive from `first`, with one sector of data for each.
    std::uint32_t r =
        fs_->WriteSectors(data.data(), first, static_cast<std::uint32_t>(blocks.size()));
    if (r != 0)
        return r;
    // The changed marks go after the write has succeeded, so a failed run remains due for writing.
    for (std::uint32_t b : blocks) {
        BLOCK_DESCRIPTOR* desc = nullptr;
        if (FindBlock(b, &desc) == 0)
            desc->usFlags &= static_cast<std::uint16_t>(~BLOCK_CHANGED);
    }
    return 0;
}

std::uint32_t FAT_DIR_BLOCKS::WriteDirectory(bool writeAll, bool showProgress) {
    // Consecutive sectors go out together, up to this many at a time.
    constexpr std::uint32_t kRun = 128;
    std::unique_ptr<PROGRESS> progress;
    // If there is no memory for it the pointer stays null and the write goes ahead without
    // progress.
    if (showProgress)
        progress.reset(new (std::nothrow) PROGRESS);
    std::uint32_t written = 0;
    if (fs_ == nullptr)
        return SB_BAD_ARGUMENT;
    if (writeAll || changed_) {
        const std::uint32_t total = BlockCount();
        // About a hundred reports in all: 1000 blocks report at every tenth, fewer than 200 at
        // every block.
        const std::uint32_t step = std::max<std::uint32_t>(total / 100, 1);
        std::vector<std::uint8_t> run;
        std::vector<std::uint32_t> blocks;
        std::uint32_t runFirst = 0;
        std::uint32_t seen = 0;
        try {
            // Reserved for a full run up front, so that growing the two buffers inside the loop
            // does not allocate again.
            run.reserve(std::size_t{kRun} * kBlockSize);
            blocks.reserve(kRun);
        } catch (const std::bad_alloc&) {
            return FDB_NO_MEMORY;
        }
        for (std::uint32_t b = GetNextBlockNumber(kStateMapNone); b != kStateMapNone;
             b = GetNextBlockNumber(b)) {
            BLOCK_DESCRIPTOR* desc = nullptr;
            std::uint32_t r = FindBlock(b, &desc);
            if (r != 0)
                return r;
            ++seen;
            if (writeAll && progress && seen % step == 0)
                progress->SetProgress(seen, total);
            // A skipped block leaves a gap in the numbers, which closes the current run at the
            // next block to be written.
            if (!writeAll && !(desc->usFlags & BLOCK_CHANGED))
                continue;
            // A run that starts at 200 and holds 3 blocks can be continued by block 203 alone. Any
            // other number, or a full run, sends it out first.
            if (!blocks.empty() && (b != runFirst + blocks.size() || blocks.size() >= kRun)) {
                r = WriteRun(runFirst, run, blocks);
                if (r != 0)
                    return r;
                run.clear();
                blocks.clear();
            }
            if (blocks.empty())
                runFirst = b;
            const std::size_t at = run.size();
            // The new sector starts as zeros, which is already the right content for a block
            // without data.
            run.resize(at + kBlockSize, 0);
            if (desc->pData != nullptr && !(desc->usFlags & BLOCK_NO_DATA))
                std::memcpy(run.data() + at, desc->pData,
                            std::min<std::size_t>(desc->usLength, kBlockSize));
            blocks.push_back(b);
            ++written;
        }
        // The loop writes a run when the next one begins, so the last is still waiting here. With
        // nothing collected the call does nothing.
        std::uint32_t r = WriteRun(runFirst, run, blocks);
        if (r != 0)
            return r;
    }
    FAT_BPB_INFO* bpb = Bpb();
    if (bpb != nullptr && kind_ == FAT_DIR_KIND_FAT32) {
        // Carries the root's present position back into the parameter block, in case it was moved
        // in memory.
        const std::uint32_t root = bpb->SectorToCluster(firstDirSector_);
        if (root != 0)
            bpb->SetRootCluster(root);
    }
    // Reached when all writes have succeeded; an earlier return leaves the object marked as
    // changed.
    changed_ = false;
    DbgPrint("WriteDirectory - %d dirty blocks (out of %d) written to disk\n", D(written),
             D(BlockCount()));
    return 0;
}

// ---- Renumbering.

std::uint32_t FAT_DIR_BLOCKS::MoveDirCluster(std::uint32_t oldCluster, std::uint32_t newCluster,
                                             bool writeNow, bool updateEntries, bool keepClean,
                                             std::vector<FAT_ENTRY_PLACE>* changed) {
    if (oldCluster == newCluster)
        return 0;
    if (!dirClusterMap_)
        return FDB_NO_MAP;
    FAT_BPB_INFO* bpb = Bpb();
    const std::uint32_t limit = dirClusterMap_->ValidBits();
    if (bpb == nullptr || oldCluster < 2 || newCluster < 2 || oldCluster >= limit ||
        newCluster >= limit)
        return SB_BAD_ARGUMENT;
    dirClusterMap_->SetBit(newCluster);
    dirClusterMap_->ClearBit(oldCluster);
    const std::uint32_t from = bpb->ClusterToSector(oldCluster);
    const std::uint32_t to = bpb->ClusterToSector(newCluster);
    for (std::uint32_t s = 0; s < sectorsPerCluster_; ++s) {
        // Fails with FDB_TWICE if a block already sits at the target, so two directory clusters
        // cannot be merged by accident.
        std::uint32_t r = ChangeBlockNumber(from + s, to + s, keepClean);
        if (r != 0)
            return r;
    }
    // The entries come after the blocks, because some of them, such as the directory's own "."
    // entry, lie in the blocks just moved and must be looked up under the new numbers. An absent
    // entry is no error here.
    if (updateEntries)
        return UpdateStartingCluster(oldCluster, newCluster, false, writeNow, changed);
    return 0;
}

// Points the entries that name oldCluster at newCluster and reports their places in `changed`.
// With `strict`, finding no such entry is an error, except for the FAT32 root, which has none.
std::uint32_t FAT_DIR_BLOCKS::UpdateStartingCluster(std::uint32_t oldCluster,
                                                    std::uint32_t newCluster, bool strict,
                                                    bool writeNow,
                                                    std::vector<FAT_ENTRY_PLACE>* changed) {
    if (changed != nullptr)
        changed->clear();
    // The list may have been dropped or not yet built, so it is restored from the blocks first.
    if (!startList_ && (ResetStartClustList() != 0 || !startList_))
        return FDB_NO_MAP;
    FAT_BPB_INFO* bpb = Bpb();
    std::vector<FAT_ENTRY_PLACE> places;
    std::uint32_t block = 0, entry = 0;
    try {
        // The places are gathered before anything is changed. The loop below needs to see the
        // following place, and the list itself is altered at the end.
        for (std::uint32_t r = startList_->FindFirst(oldCluster, &block, &entry); r == 0;
             r = startList_->FindNext(oldCluster, &block, &entry))
            places.push_back({block, entry});
    } catch (const std::bad_alloc&) {
        return FDB_NO_MEMORY;
    }
    if (places.empty()) {
        // A FAT32 root is reached through the parameter block instead of an entry, so its move is
        // recorded there and in firstDirSector_.
        if (bpb != nullptr && kind_ == FAT_DIR_KIND_FAT32 &&
            bpb->SectorToCluster(firstDirSector_) == oldCluster && oldCluster != 0) {
            firstDirSector_ = bpb->ClusterToSector(newCluster);
            bpb->SetRootCluster(newCluster);
            changed_ = true;
            return 0;
        }
        return strict ? FDB_NO_ENTRY : 0;
    }
    if (kind_ == FAT_DIR_KIND_FAT16 && newCluster > 0xFFFF) {
        // The entry holds 16 bits of it: writing the rest away would point it elsewhere.
        DbgPrint("UpdateStartingCluster Error: Cluster %d too large for FAT16\n", D(newCluster));
        return SB_BAD_ARGUMENT;
    }
    try {
        // Reserved now, so that running out of memory cannot interrupt the loop after some entries
        // have been changed.
        if (changed != nullptr)
            changed->reserve(changed->size() + places.size());
    } catch (const std::bad_alloc&) {
        return FDB_NO_MEMORY;
    }
    for (std::size_t k = 0; k < places.size(); ++k) {
        const FAT_ENTRY_PLACE& p = places[k];
        // Sector 0 is the boot sector and cannot hold directory entries.
        if (p.ulBlock == 0) {
            DbgPrint("UpdateStartingCluster Error: Block Number = 0\n");
            return FDB_NOT_FOUND;
        }
        BLOCK_DESCRIPTOR* desc = nullptr;
        std::uint8_t* e = GetEntry(p.ulBlock, p.ulEntry);
        if (e == nullptr || FindBlock(p.ulBlock, &desc) != 0) {
            DbgPrint("UpdateStartingCluster Error: Block not found\n");
            return FDB_NOT_FOUND;
        }
        // A mismatch is logged, but the entry is overwritten all the same.
        if (EntryCluster(e) != oldCluster)
            DbgPrint("UpdateStartingCluster Error: Old starting cluster does not match\n");
        SetEntryCluster(e, newCluster);
        if (changed != nullptr)
            changed->push_back(p);
        // Neighbouring places in the same block share one write. For places in blocks 40, 40 and
        // 57, the first marks block 40 as changed, the second writes it, and the third writes
        // block 57.
        const bool sameNext = k + 1 < places.size() && places[k + 1].ulBlock == p.ulBlock;
        if (!writeNow || sameNext) {
            desc->usFlags |= BLOCK_CHANGED;
            changed_ = true;
        } else {
            std::uint32_t r = fs_->WriteSectors(desc->pData, p.ulBlock, 1);
            if (r != 0)
                return r;
            desc->usFlags &= static_cast<std::uint16_t>(~BLOCK_CHANGED);
        }
    }
    // Done last, when the entries already carry the new number; the next search must then ask for
    // newCluster.
    return startList_->ChangeCluster(oldCluster, newCluster);
}

// ---- The start-cluster list.

std::uint32_t FAT_DIR_BLOCKS::ResetStartClustList() {
    // Rebuilds the list from the stored blocks by the same rules as PackBlock: dot entries are
    // included, and entries with cluster 0 are not.
    startList_.reset(new (std::nothrow) START_CLUST_LIST);
    if (!startList_)
        return FDB_NO_MEMORY;
    for (std::uint32_t b = GetNextBlockNumber(kStateMapNone); b != kStateMapNone;
         b = GetNextBlockNumber(b)) {
        BLOCK_DESCRIPTOR* desc = nullptr;
        if (FindBlock(b, &desc) != 0) {
            DbgPrint("ResetStartClustList: Unable to find block %d\n", D(b));
            continue;
        }
        // Such a block stands for free entries and has nothing to list.
        if (desc->pData == nullptr || desc->usFlags & BLOCK_NO_DATA)
            continue;
        for (std::uint32_t i = 0; i < desc->usEntries; ++i) {
            const std::uint8_t* e = desc->pData + std::size_t{i} * FAT_DIR_ENTRY_SIZE;
            if (!IsShortEntry(e))
                continue;
            const std::uint32_t cluster = EntryCluster(e);
            if (cluster == 0)
                continue;
            if (startList_->AddToList(cluster, b, i, !IsDir(e), IsDir(e)) != 0)
                DbgPrint("ResetStartClustList: Unable to add cluster %d to the starting clust "
                         "list\n",
                         D(cluster));
        }
    }
    return 0;
}

// Functions that need the list build it again on demand, so dropping it costs time but loses no
// information.
void FAT_DIR_BLOCKS::DropStartClustList() {
    startList_.reset();
}

std::uint32_t FAT_DIR_BLOCKS::GetMaxEntriesPerCluster() {
    if (!startList_)
        return 100;
    return startList_->GetMaxMultiplicity() + 1;
}

// Common body of the four iterators. The block of the entry handed out last is kept in
// iterationBlock_, so the caller can report on the next call that it changed that entry. File and
// directory walks share this one member, so the report concerns whichever entry was returned last.
std::uint8_t* FAT_DIR_BLOCKS::Iterate(bool files, bool first, bool previousChanged) {
    if (!first && previousChanged && iterationBlock_ != 0)
        MarkBlockChanged(iterationBlock_);
    if (!startList_ && (ResetStartClustList() != 0 || !startList_))
        return nullptr;
    std::uint32_t block = 0, entry = 0;
    // An entry whose block went away is passed over.
    for (std::uint32_t r = first ? (files ? startList_->FirstFile(&block, &entry)
                                          : startList_->FirstDir(&block, &entry))
                                 : (files ? startList_->NextFile(&block, &entry)
                                          : startList_->NextDir(&block, &entry));
         r == 0;
         r = files ? startList_->NextFile(&block, &entry) : startList_->NextDir(&block, &entry)) {
        if (std::uint8_t* e = GetEntry(block, entry); e != nullptr) {
            iterationBlock_ = block;
            return e;
        }
    }
    // Zero means there is no current entry, so a further call with previousChanged set marks
    // nothing.
    iterationBlock_ = 0;
    return nullptr;
}

std::uint8_t* FAT_DIR_BLOCKS::FirstFileEntry() {
    return Iterate(true, true, false);
}

std::uint8_t* FAT_DIR_BLOCKS::NextFileEntry(bool previousChanged) {
    return Iterate(true, false, previousChanged);
}

std::uint8_t* FAT_DIR_BLOCKS::FirstDirEntry() {
    return Iterate(false, true, false);
}

std::uint8_t* FAT_DIR_BLOCKS::NextDirEntry(bool previousChanged) {
    return Iterate(false, false, previousChanged);
}
