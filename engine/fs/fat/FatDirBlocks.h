#pragma once
// Every directory sector of a FAT volume in memory, one block per partition sector, read by
// walking the tree from the root. The blocks count what the directories hold, keep the index
// from first cluster to entries and a map of the clusters that hold directories, and let the
// resize, conversion and mover code renumber first clusters and move directory clusters before
// the changed sectors are written back. A read can also build a tree of directory nodes with
// space totals per cluster size for the geometry calculation.

#include "engine/fs/StateMap.h"
#include "engine/fs/SystemBlocks.h"
#include "engine/fs/fat/StartClustList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FAT_BPB_INFO;
class FAT_FILESYSTEM;
class MOVE_MAP;
class PROGRESS;

// Block kinds.
inline constexpr std::uint16_t FAT_DIR_KIND_FAT16 = 4; // FAT12 and FAT16 directories
inline constexpr std::uint16_t FAT_DIR_KIND_FAT32 = 5;

// AddBlock flag of the reader: the block's subdirectories are read after it.
inline constexpr std::uint32_t ADD_BLOCK_RECORD_SUBDIRS = 0x4;

// Result codes.
inline constexpr std::uint32_t FDB_NO_MEMORY = 3;
inline constexpr std::uint32_t FDB_NO_MAP = 6;
inline constexpr std::uint32_t FDB_ROOT_CLUSTER_ZERO = 2004;
inline constexpr std::uint32_t FDB_NOT_FOUND = 4000; // a block that is not there
inline constexpr std::uint32_t FDB_TWICE = 4002;     // a block added twice: a loop in the tree
inline constexpr std::uint32_t FDB_NO_ENTRY = 4003;  // no entry starts at the cluster

// The 13 counters over all blocks.
struct FAT_DIR_TOTALS {
    std::uint32_t ulEntries = 0;
    std::uint32_t ulFiles = 0;
    std::uint32_t ulDeleted = 0;
    std::uint32_t ulLfnEntries = 0;
    std::uint32_t ulSubdirs = 0;
    std::uint32_t ulFree = 0;
    std::uint32_t ulLabels = 0;
    std::uint32_t ulDotEntries = 0;
    std::uint32_t ulFilesWithLfn = 0;
    std::uint32_t ulDirsWithLfn = 0;
    std::uint32_t ulFilesHighWord = 0; // FAT12/16 only
    std::uint32_t ulDirsHighWord = 0;  // FAT12/16 only
    std::uint32_t ulFilesNoCluster = 0;
};

// Where an entry lies: its block (partition sector) and index in it.
struct FAT_ENTRY_PLACE {
    std::uint32_t ulBlock = 0;
    std::uint32_t ulEntry = 0;
};

// A node of the directory tree a read can build. Deleting a node deletes its name, its
// children and its following siblings (without deep recursion).
struct FAT_DIR_NODE {
    static constexpr int kSizes = 8; // cluster sizes of 1 to 128 sectors

    FAT_DIR_NODE() = default;
    ~FAT_DIR_NODE();
    FAT_DIR_NODE(const FAT_DIR_NODE&) = delete;
    FAT_DIR_NODE& operator=(const FAT_DIR_NODE&) = delete;

    std::u16string name;
    // Sectors rounded up to a multiple of 2^i sectors.
    std::uint32_t ulSpace[kSizes] = {};
    std::uint8_t kind = 0; // 0 file, 1 directory
    // 1 + its long-name entries; for the root node of a read, the sum over its children.
    std::uint32_t ulEntries = 0;
    std::unique_ptr<FAT_DIR_NODE> next;
    std::unique_ptr<FAT_DIR_NODE> child;
};

class FAT_DIR_BLOCKS : public SYSTEM_BLOCKS {
public:
    static constexpr std::uint16_t kBlockSize = 512;
    static constexpr std::uint16_t kEntriesPerBlock = 16;

    FAT_DIR_BLOCKS(FAT_FILESYSTEM* fs, std::uint32_t blockNumbers);
    ~FAT_DIR_BLOCKS() override;

    // Counts the block's entries and chooses its form (a block whose first entry is free keeps
    // no data); with a move map, first clusters are renumbered on the way in.
    bool PackBlock(BLOCK_DESCRIPTOR* desc, std::uint32_t addFlags) override;
    std::uint32_t DeleteBlock(std::uint32_t number) override;
    std::uint32_t ChangeBlockNumber(std::uint32_t oldNumber, std::uint32_t newNumber,
                                    bool keepClean) override;

    std::uint32_t SetBlockCount(std::uint32_t n);
    std::uint32_t AddEmptyBlock(std::uint32_t block);
    std::uint32_t AddEmptyBlocks(std::uint32_t first, std::uint32_t count);
    // Marks the cluster (the block's own when 0) as directory data and adds the block.
    std::uint32_t AddClusterBlock(std::uint32_t block, const void* data, std::uint32_t cluster);
    // Marks the cluster and adds each of its sectors from consecutive 512-byte parts of data.
    std::uint32_t AddZeroCluster(std::uint32_t cluster, const void* data);

    // Reads the whole tree from the root; `reserved` is not used.
    std::uint32_t ReadDirectory(std::uint32_t reserved, MOVE_MAP* moveMap, FAT_DIR_NODE* tree);
    std::uint32_t ReadSubDirectory(std::uint32_t firstCluster, bool recurse, PROGRESS* progress,
                                   FAT_DIR_NODE* tree);
    std::uint32_t WriteDirectory(bool writeAll, bool showProgress);

    std::uint32_t MoveDirCluster(std::uint32_t oldCluster, std::uint32_t newCluster, bool writeNow,
                                 bool updateEntries, bool keepClean,
                                 std::vector<FAT_ENTRY_PLACE>* changed);
    std::uint32_t UpdateStartingCluster(std::uint32_t oldCluster, std::uint32_t newCluster,
                                        bool strict, bool writeNow,
                                        std::vector<FAT_ENTRY_PLACE>* changed);

    bool IsBlockAllFree(std::uint32_t block);
    // Gives an existing block new contents (512 bytes, or all free for null), counted and
    // indexed again and marked changed; the entries of other blocks stay as they are.
    std::uint32_t ReplaceBlock(std::uint32_t block, const void* data);

    // Entries in ascending first-cluster order, as pointers into their blocks' data; null at
    // the end. previousChanged marks the block of the entry returned before as changed.
    std::uint8_t* FirstFileEntry();
    std::uint8_t* NextFileEntry(bool previousChanged);
    std::uint8_t* FirstDirEntry();
    std::uint8_t* NextDirEntry(bool previousChanged);

    std::uint32_t ResetStartClustList();
    void DropStartClustList();
    // The largest number of entries sharing one first cluster, plus 1 (100 without a list).
    std::uint32_t GetMaxEntriesPerCluster();

    // Clears the extended-attribute handle of every short entry (FAT12/16 blocks).
    std::uint32_t ClearOS2EAs();

    // The entry's bytes inside its block, null when the block is missing or keeps no data.
    std::uint8_t* GetEntry(std::uint32_t block, std::uint32_t entry);
    // Marks the block changed; 4000 when it is not there.
    std::uint32_t MarkBlockChanged(std::uint32_t block);

    const FAT_DIR_TOTALS& Totals() const { return totals_; }
    bool IsRead() const { return read_; }
    bool IsChanged() const { return changed_; }
    void SetChanged() { changed_ = true; }
    std::uint16_t Kind() const { return kind_; }
    std::uint32_t FirstDirSector() const { return firstDirSector_; }
    std::uint32_t BlockNumbers() const { return blockNumbers_; }
    START_CLUST_LIST* GetStartClustList() { return startList_.get(); }
    STATE_MAP* GetDirClusterMap() { return dirClusterMap_.get(); }

private:
    struct PendingDir;
    struct ReadState;
    FAT_BPB_INFO* Bpb() const;
    std::uint32_t RunPending(ReadState& state, bool recurse);
    std::uint32_t ReadOneDirectory(const PendingDir& dir, bool recurse, ReadState& state);
    std::uint32_t ReadFixedRoot(FAT_DIR_NODE* tree, ReadState& state);
    std::uint32_t ScanEntries(const std::uint8_t* entries, std::uint32_t count, std::uint32_t from,
                              std::uint32_t to, bool fileNodes, FAT_DIR_NODE* parent,
                              FAT_DIR_NODE** tail, ReadState& state,
                              std::vector<PendingDir>* subdirs);
    FAT_DIR_NODE* AppendNode(FAT_DIR_NODE* parent, FAT_DIR_NODE** tail, const std::uint8_t* entries,
                             std::uint32_t count, std::uint32_t index, std::uint8_t kind);
    void FinishTree(ReadState& state);
    std::uint32_t AddDirectoryBlock(std::uint32_t block, const std::uint8_t* data,
                                    std::uint32_t addFlags);
    std::uint32_t MarkDirCluster(std::uint32_t cluster);
    std::uint32_t EntryCluster(const std::uint8_t* e) const;
    void SetEntryCluster(std::uint8_t* e, std::uint32_t cluster) const;
    std::uint8_t* Iterate(bool files, bool first, bool previousChanged);
    std::uint32_t WriteRun(std::uint32_t first, const std::vector<std::uint8_t>& data,
                           const std::vector<std::uint32_t>& blocks);

    FAT_FILESYSTEM* fs_;
    std::uint32_t blockNumbers_;
    std::uint32_t entriesPerBlock_ = kEntriesPerBlock;
    std::uint16_t kind_ = FAT_DIR_KIND_FAT16;
    std::uint32_t sectorsPerCluster_ = 0;
    std::uint32_t firstDirSector_ = 0;
    std::uint32_t progressTotal_ = 0;
    FAT_DIR_TOTALS totals_;
    bool read_ = false;
    bool changed_ = false;
    bool afterLongName_ = false;
    std::uint32_t iterationBlock_ = 0;
    std::unique_ptr<START_CLUST_LIST> startList_;
    std::unique_ptr<STATE_MAP> dirClusterMap_;
    MOVE_MAP* moveMap_ = nullptr;
};
