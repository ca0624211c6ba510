#pragma once
// One open index of a file record: its index root and, once it outgrew the root, its index
// allocation. Finds an entry by name (or 32-bit key) depth first, and keeps the block that holds
// the entry found last so that a caller can change the entry and write just that block back.
// Every walk is bounded: entries must fit their node and sub-nodes nest no deeper than the
// index has blocks.

#include <cstdint>
#include <memory>
#include <vector>

class NTFS_FRS;
class NTFS_ATTR;
class DIRLIST;

inline constexpr std::uint32_t NTFS_NO_LOADED_BLOCK = 1521;
inline constexpr std::uint32_t NTFS_BAD_INDEX_BLOCK_SIZE = 1525;
inline constexpr std::uint32_t NTFS_ENTRY_PAST_NODE = 1526;
inline constexpr std::uint32_t NTFS_NO_INDEX_ALLOCATION = 1617;

// Collation rules of index roots.
inline constexpr std::uint32_t kNtfsCollateFileName = 1;
inline constexpr std::uint32_t kNtfsCollateUlong = 16;
inline constexpr std::uint32_t kNtfsCollateSecurityHash = 18;

class NTFS_INDEX {
public:
    static constexpr std::uint32_t kOpen = 0x1, kBlockLoaded = 0x4;

    NTFS_INDEX() = default;
    ~NTFS_INDEX();
    NTFS_INDEX(const NTFS_INDEX&) = delete;
    NTFS_INDEX& operator=(const NTFS_INDEX&) = delete;

    // Mode 1 creates the root from the owner's pending value; any other mode opens it.
    std::uint32_t Open(NTFS_FRS* owner, std::uint32_t mode, std::uint32_t nameLength,
                       const char16_t* name);
    std::uint32_t Close();

    // The entry of a name (collation 1) or key value (16, 18: the first unit pair of `name`
    // holds it); 0 with a null entry when absent. The entry points into the root's record or
    // the loaded block. Names are first sought down the tree; a miss walks every entry, so a
    // tree ordered by another case table still finds them.
    std::uint32_t FindEntry(std::uint32_t nameLength, const char16_t* name, std::uint8_t** entry);
    // Every entry of records 16 and above into the list: modes 1 and 4 every name but DOS-only
    // ones (4 with short names), 2 DOS names only, others every name.
    std::uint32_t ListEntries(std::uint32_t mode, DIRLIST* list);
    std::uint32_t WriteLoadedBlock();
    bool IsBlockLoaded() const { return (flags_ & kBlockLoaded) != 0; }

    // Opens the index again over its owner's current attributes (after the B-tree changed them).
    std::uint32_t Reopen();
    NTFS_FRS* GetOwner() const { return owner_; }
    std::uint32_t GetMaxDepth() const { return maxDepth_; }
    std::uint32_t GetNameLength() const { return nameLength_; }
    const char16_t* GetName() const { return name_.get(); }
    std::uint32_t GetCollation() const { return collation_; }
    std::uint32_t GetBlockSize() const { return blockSize_; }
    NTFS_ATTR* GetRoot() const { return root_; }
    NTFS_ATTR* GetAllocation() const { return allocation_; }

    // Visits every entry depth first (sub-node before its entry). A non-zero visitor result
    // ends the walk and is returned. `blockDone` (optional) sees each block after its entries.
    using EntryVisitor = std::uint32_t (*)(void* context, std::uint8_t* entry);
    using BlockVisitor = std::uint32_t (*)(void* context, std::uint8_t* block);
    std::uint32_t Walk(EntryVisitor visit, BlockVisitor blockDone, void* context,
                       bool keepLastBlock);

private:
    std::uint32_t WalkNode(std::uint8_t* first, std::uint32_t limit, std::uint32_t depth,
                           EntryVisitor visit, BlockVisitor blockDone, void* context,
                           bool keepLastBlock);
    void DropBlock();
    // The root's entries, and a sub-node's block (read with its fix-ups) with its entries.
    std::uint32_t RootEntries(std::uint8_t** first, std::uint32_t* limit);
    std::uint32_t ReadSubnode(const std::uint8_t* entry, std::uint32_t depth,
                              std::unique_ptr<std::uint8_t[]>* block, std::uint8_t** first,
                              std::uint32_t* limit);
    // Follows the name order down from the root: the entry of a file name where that order puts
    // it (null when not there), its block loaded.
    std::uint32_t DescendToName(std::uint32_t nameLength, const char16_t* name,
                                std::uint8_t** entry);

    // Reads the whole allocation run by run in disk order, for a walk that visits every block;
    // what cannot be read so is left to be read block by block.
    void ReadAhead();
    // A block of the read-ahead copy (checked as a read would be); false when not held.
    bool TakeReadAhead(std::uint64_t offset, std::uint8_t* block, std::uint32_t* result);

    NTFS_FRS* owner_ = nullptr;
    NTFS_ATTR* root_ = nullptr;
    NTFS_ATTR* allocation_ = nullptr;
    std::unique_ptr<std::uint8_t[]> block_;
    std::uint32_t collation_ = 0;
    std::uint32_t blockSize_ = 0;
    std::uint32_t maxDepth_ = 0;
    std::uint32_t nameLength_ = 0;
    std::unique_ptr<char16_t[]> name_;
    std::uint32_t flags_ = 0;
    std::uint64_t loadedVcn_ = 0;
    std::unique_ptr<std::uint8_t[]> ahead_;
    std::uint64_t aheadBytes_ = 0;
    std::vector<bool> aheadRead_; // per cluster: read ahead without error
};

// The entry of `name` among root entries from `cursor` on, within `limit` bytes of `first`;
// 0 with a null entry after the last one; 1526 past the limit; 4 for null pointers.
std::uint32_t SearchRootIndex(std::uint32_t limit, std::uint8_t* first, std::uint8_t* cursor,
                              std::uint32_t nameLength, const char16_t* name, std::uint8_t** entry);
// Every entry of an open index in key order (see NTFS_INDEX::Walk); the entry visitor is
// required.
std::uint32_t EnumerateIndex(NTFS_INDEX* index, NTFS_INDEX::EntryVisitor visit,
                             NTFS_INDEX::BlockVisitor blockDone, void* context);
