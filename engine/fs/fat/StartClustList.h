#pragma once
// The index over every directory entry of a FAT volume that has a first cluster: one node per
// entry, sorted by that cluster, with the entry's block (partition sector) and index. The mover
// and the resize code ask it which entries start at a cluster; the used-sector maps walk the
// files in its order.

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr std::uint32_t SCL_NO_MEMORY = 3;
inline constexpr std::uint32_t SCL_BAD_ARGUMENT = 4;
inline constexpr std::uint32_t SCL_END = 504;
inline constexpr std::uint32_t SCL_NOT_FOUND = 4003;

class START_CLUST_LIST {
public:
    static constexpr std::uint32_t kNodesPerBlock = 1000;
    static constexpr std::uint32_t kMaxNodeBlocks = 1000;
    static constexpr std::uint32_t kMaxNodes = kNodesPerBlock * kMaxNodeBlocks;
    // Skip levels above the list: one node in four climbs each further level.
    static constexpr std::uint32_t kSkipLevels = 10;

    struct NODE {
        std::uint32_t ulCluster = 0;
        std::uint32_t ulBlock = 0;
        std::uint32_t ulEntry = 0;
        std::uint8_t bIsFile = 0;
        std::uint8_t bIsDir = 0;
        // Skip levels above the list itself (kNotDrawn until the node first goes in): 0 for
        // most nodes; `up` holds that many forward links, kept by the list for the node's life.
        static constexpr std::uint8_t kNotDrawn = 0xFF;
        std::uint8_t levels = kNotDrawn;
        NODE** up = nullptr;
        NODE* next = nullptr;
        NODE* prev = nullptr;
    };

    START_CLUST_LIST();
    ~START_CLUST_LIST();
    START_CLUST_LIST(const START_CLUST_LIST&) = delete;
    START_CLUST_LIST& operator=(const START_CLUST_LIST&) = delete;

    // 3 when the node limit is reached or no memory is left.
    std::uint32_t AddToList(std::uint32_t cluster, std::uint32_t block, std::uint32_t entry,
                            bool isFile, bool isDir, NODE* reuse = nullptr);
    std::uint32_t RemoveCluster(std::uint32_t cluster);
    std::uint32_t RemoveBlock(std::uint32_t block);
    std::uint32_t RenumberBlock(std::uint32_t oldBlock, std::uint32_t newBlock);
    std::uint32_t ChangeCluster(std::uint32_t oldCluster, std::uint32_t newCluster);

    // 0 or 4003; the cursor stays on the node found.
    std::uint32_t FindFirst(std::uint32_t cluster, std::uint32_t* block, std::uint32_t* entry);
    std::uint32_t FindNext(std::uint32_t cluster, std::uint32_t* block, std::uint32_t* entry);
    // 0 or 504 at the end.
    std::uint32_t FirstFile(std::uint32_t* block, std::uint32_t* entry);
    std::uint32_t NextFile(std::uint32_t* block, std::uint32_t* entry);
    std::uint32_t FirstDir(std::uint32_t* block, std::uint32_t* entry);
    std::uint32_t NextDir(std::uint32_t* block, std::uint32_t* entry);

    // The largest number of nodes that share one first cluster.
    std::uint32_t GetMaxMultiplicity();

    std::uint32_t Count() const { return count_; }
    std::uint32_t Allocated() const { return allocated_; }
    const NODE* First() const { return first_; }
    const NODE* Last() const { return last_; }

private:
    NODE* NewNode();
    // Gives the node its skip levels (the first time it is used); false without memory.
    bool GiveLevels(NODE* node);
    // The first node whose cluster is at least `cluster` (above it when `after`), or null;
    // before[i] gets the last node of skip level i in front of it (null: the head).
    NODE* Search(std::uint32_t cluster, bool after, NODE** before) const;
    NODE* UpNext(NODE* at, std::uint32_t level) const { return at ? at->up[level] : head_[level]; }
    // Takes the node out of the list; Unlink also keeps it for reuse.
    void Detach(NODE* node);
    void Unlink(NODE* node);
    std::uint32_t Step(NODE* from, bool files, std::uint32_t* block, std::uint32_t* entry);

    std::uint32_t count_ = 0;
    NODE* first_ = nullptr;
    NODE* last_ = nullptr;
    NODE* cursor_ = nullptr;
    std::uint32_t maxMultiplicity_ = 0;
    std::vector<std::unique_ptr<NODE[]>> nodeBlocks_;
    std::uint32_t allocated_ = 0;
    // Nodes taken out of the list, used again before new ones are allocated.
    NODE* spare_ = nullptr;
    // Skip level heads and the store of the nodes' forward links.
    NODE* head_[kSkipLevels] = {};
    std::vector<std::unique_ptr<NODE*[]>> linkBlocks_;
    std::uint32_t linksLeft_ = 0;
    std::uint32_t random_ = 0x2545F491u;
};
