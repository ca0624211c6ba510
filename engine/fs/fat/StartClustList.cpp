/*
 * Keeps a doubly linked list of directory entries sorted by first cluster, with up to ten skip
 * levels above it so that a lookup need not visit every node. Adding and removing keep the base
 * links, the level links, the count and the cached multiplicity in step. Removed nodes go to a
 * spare chain that feeds later additions, and their memory stays in its blocks until the list is
 * destroyed. Lookups and the file and directory walks share one cursor, so a FindFirst inside a
 * FirstFile/NextFile loop moves that walk, and a removal or cluster change that finds nodes resets
 * it.
 */
#include "engine/fs/fat/StartClustList.h"

#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <iterator>
#include <new>

START_CLUST_LIST::START_CLUST_LIST() = default;

START_CLUST_LIST::~START_CLUST_LIST() = default;

// Spares go first, so the limit counts only nodes carved from blocks, and a list at the limit can
// still take entries after removals. A block is added whenever allocated_ is a multiple of 1000;
// at 1234 the node comes from index 234 of the second block. allocated_ grows only on success, so
// a failed allocation is tried again on the next call.
START_CLUST_LIST::NODE* START_CLUST_LIST::NewNode() {
    if (spare_ != nullptr) {
        NODE* node = spare_;
        spare_ = node->next;
        return node;
    }
    if (allocated_ >= kMaxNodes) {
        DbgPrint("AddToList - 1 million node limit exceeded\n");
        return nullptr;
    }
    if (allocated_ % kNodesPerBlock == 0) {
        std::unique_ptr<NODE[]> block(new (std::nothrow) NODE[kNodesPerBlock]);
        if (!block)
            return nullptr;
        try {
            nodeBlocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    NODE* node = &nodeBlocks_.back()[allocated_ % kNodesPerBlock];
    ++allocated_;
    return node;
}

// The height is drawn once in a node's life. A reused node keeps its levels and link slots, so for
// it this call cannot fail.
bool START_CLUST_LIST::GiveLevels(NODE* node) {
    if (node->levels != NODE::kNotDrawn)
        return true;
    std::uint32_t levels = 0;
    for (;;) {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        // A draw climbs on only when both low bits are 0, so about one node in 4 gets a level and
        // one in 16 gets two or more.
        if (levels == kSkipLevels || (random_ & 3) != 0)
            break;
        ++levels;
    }
    // Set before the links are allocated: if that fails, the node counts as drawn and can still go
    // in later without levels.
    node->levels = 0;
    if (levels == 0)
        return true;
    constexpr std::uint32_t kLinksPerBlock = 4096;
    // A node's links must lie side by side in one block, so with 2 slots left and 3 needed, those
    // 2 are given up.
    if (linksLeft_ < levels) {
        std::unique_ptr<NODE*[]> block(new (std::nothrow) NODE*[kLinksPerBlock]);
        if (!block)
            return false;
        try {
            linkBlocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return false;
        }
        linksLeft_ = kLinksPerBlock;
    }
    node->up = &linkBlocks_.back()[kLinksPerBlock - linksLeft_];
    linksLeft_ -= levels;
    node->levels = static_cast<std::uint8_t>(levels);
    return true;
}

START_CLUST_LIST::NODE* START_CLUST_LIST::Search(std::uint32_t cluster, bool after,
                                                 NODE** before) const {
    auto ahead = [cluster, after](const NODE* n) {
        return after ? n->ulCluster <= cluster : n->ulCluster < cluster;
    };
    NODE* at = nullptr;
    // Each level starts where the one above stopped, which works because a node with a link on
    // level i has links on all lower levels too. In 5, 5, 9 a search for 5 returns the first 5, or
    // the 9 when `after` is set.
    for (std::uint32_t i = kSkipLevels; i-- > 0;) {
        for (NODE* n = UpNext(at, i); n != nullptr && ahead(n); n = n->up[i])
            at = n;
        before[i] = at;
    }
    NODE* n = at != nullptr ? at->next : first_;
    while (n != nullptr && ahead(n))
        n = n->next;
    return n;
}

// A cluster equal to the last one is appended, while any other goes in front of its equals: in 5,
// 5, 9 a new 9 becomes the last node and a new 5 the first. A node passed as `reuse` must already
// be detached.
std::uint32_t START_CLUST_LIST::AddToList(std::uint32_t cluster, std::uint32_t block,
                                          std::uint32_t entry, bool isFile, bool isDir,
                                          NODE* reuse) {
    NODE* node = reuse;
    if (node == nullptr) {
        node = NewNode();
        if (node == nullptr)
            return SCL_NO_MEMORY;
    }
    if (!GiveLevels(node)) {
        if (reuse == nullptr) {
            node->next = spare_;
            spare_ = node;
        }
        return SCL_NO_MEMORY;
    }
    node->ulCluster = cluster;
    node->ulBlock = block;
    node->ulEntry = entry;
    node->bIsFile = isFile ? 1 : 0;
    node->bIsDir = isDir ? 1 : 0;
    node->next = node->prev = nullptr;

    NODE* before[kSkipLevels];
    if (first_ == nullptr) {
        first_ = last_ = node;
        std::fill(std::begin(before), std::end(before), nullptr);
    } else if (cluster >= last_->ulCluster) {
        Search(cluster, true, before);
        node->prev = last_;
        last_->next = node;
        last_ = node;
    } else {
        // In front of the first node of at least this cluster, equal ones included.
        NODE* at = Search(cluster, false, before);
        node->next = at;
        node->prev = at->prev;
        if (at->prev != nullptr)
            at->prev->next = node;
        else
            first_ = node;
        at->prev = node;
    }
    // The node takes over the old forward link before its predecessor, or the level head, is
    // pointed at it.
    for (std::uint32_t i = 0; i < node->levels; ++i) {
        node->up[i] = UpNext(before[i], i);
        (before[i] != nullptr ? before[i]->up[i] : head_[i]) = node;
    }
    ++count_;
    maxMultiplicity_ = 0;
    return 0;
}

// Needs the node's ulCluster unchanged since it went in, because Search goes by it. The node keeps
// its levels and slots, so ChangeCluster can put it straight back.
void START_CLUST_LIST::Detach(NODE* node) {
    if (node->levels > 0) {
        NODE* before[kSkipLevels];
        Search(node->ulCluster, false, before);
        for (std::uint32_t i = 0; i < node->levels; ++i) {
            // Nodes of the same cluster may stand in front of it on this level.
            NODE* at = before[i];
            NODE* n = UpNext(at, i);
            while (n != nullptr && n != node) {
                at = n;
                n = n->up[i];
            }
            if (n == node)
                (at != nullptr ? at->up[i] : head_[i]) = node->up[i];
        }
    }
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        first_ = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        last_ = node->prev;
    --count_;
    maxMultiplicity_ = 0;
}

// Afterwards `next` leads into the spare chain, so a caller walking the list must read it
// beforehand.
void START_CLUST_LIST::Unlink(NODE* node) {
    Detach(node);
    if (cursor_ == node)
        cursor_ = node->prev;
    node->prev = nullptr;
    node->next = spare_;
    spare_ = node;
}

// A cluster without entries counts as success and leaves the cursor where it was.
std::uint32_t START_CLUST_LIST::RemoveCluster(std::uint32_t cluster) {
    std::uint32_t block = 0, entry = 0;
    if (FindFirst(cluster, &block, &entry) != 0)
        return 0;
    NODE* n = cursor_;
    while (n != nullptr && n->ulCluster == cluster) {
        NODE* next = n->next;
        Unlink(n);
        n = next;
    }
    cursor_ = nullptr;
    return 0;
}

// The order is by cluster, so nodes of one block can lie anywhere and the whole list is walked.
std::uint32_t START_CLUST_LIST::RemoveBlock(std::uint32_t block) {
    bool removed = false;
    for (NODE* n = first_; n != nullptr;) {
        NODE* next = n->next;
        if (n->ulBlock == block) {
            Unlink(n);
            removed = true;
        }
        n = next;
    }
    if (removed)
        cursor_ = nullptr;
    return 0;
}

// The block plays no part in the order, so nodes change in place and the cursor stays valid.
std::uint32_t START_CLUST_LIST::RenumberBlock(std::uint32_t oldBlock, std::uint32_t newBlock) {
    for (NODE* n = first_; n != nullptr; n = n->next) {
        if (n->ulBlock == oldBlock)
            n->ulBlock = newBlock;
    }
    return 0;
}

std::uint32_t START_CLUST_LIST::ChangeCluster(std::uint32_t oldCluster, std::uint32_t newCluster) {
    if (oldCluster == newCluster)
        return 0;
    std::uint32_t block = 0, entry = 0;
    if (FindFirst(oldCluster, &block, &entry) != 0)
        return 0;
    // The nodes of one cluster lie together; however many there are, they are gathered into a
    // list of their own before they go back in under the new cluster.
    std::vector<NODE*> moving;
    // Gathering ends before the first Detach, so running out of memory here leaves the nodes in
    // place.
    try {
        for (NODE* n = cursor_; n != nullptr && n->ulCluster == oldCluster; n = n->next)
            moving.push_back(n);
    } catch (const std::bad_alloc&) {
        return SCL_NO_MEMORY;
    }
    for (NODE* n : moving)
        Detach(n);
    cursor_ = nullptr;
    // These nodes have their levels already, so AddToList needs no memory and its result can be
    // ignored. Unless the new cluster is at or past the last one, each goes in front of the one
    // before it: a, b come back as b, a.
    for (NODE* n : moving)
        AddToList(newCluster, n->ulBlock, n->ulEntry, n->bIsFile != 0, n->bIsDir != 0, n);
    return 0;
}

std::uint32_t START_CLUST_LIST::FindFirst(std::uint32_t cluster, std::uint32_t* block,
                                          std::uint32_t* entry) {
    if (block == nullptr || entry == nullptr)
        return SCL_BAD_ARGUMENT;
    if (first_ == nullptr || cluster < first_->ulCluster || cluster > last_->ulCluster)
        return SCL_NOT_FOUND;
    NODE* before[kSkipLevels];
    NODE* n = Search(cluster, false, before);
    if (n == nullptr || n->ulCluster != cluster)
        return SCL_NOT_FOUND;
    cursor_ = n;
    *block = n->ulBlock;
    *entry = n->ulEntry;
    return 0;
}

// Looks only at the node after the cursor, so it relies on a FindFirst for the same cluster with
// no other cursor move in between.
std::uint32_t START_CLUST_LIST::FindNext(std::uint32_t cluster, std::uint32_t* block,
                                         std::uint32_t* entry) {
    if (block == nullptr || entry == nullptr)
        return SCL_BAD_ARGUMENT;
    if (cursor_ == nullptr || cursor_->next == nullptr || cursor_->next->ulCluster != cluster)
        return SCL_NOT_FOUND;
    cursor_ = cursor_->next;
    *block = cursor_->ulBlock;
    *entry = cursor_->ulEntry;
    return 0;
}

// Tests `from` itself, which is why the Next methods pass the node after the cursor. At the end
// the cursor becomes null, and Next calls keep returning SCL_END until it is set again.
std::uint32_t START_CLUST_LIST::Step(NODE* from, bool files, std::uint32_t* block,
                                     std::uint32_t* entry) {
    if (block == nullptr || entry == nullptr)
        return SCL_BAD_ARGUMENT;
    NODE* n = from;
    while (n != nullptr && (files ? n->bIsFile : n->bIsDir) == 0)
        n = n->next;
    cursor_ = n;
    if (n == nullptr)
        return SCL_END;
    *block = n->ulBlock;
    *entry = n->ulEntry;
    return 0;
}

std::uint32_t START_CLUST_LIST::FirstFile(std::uint32_t* block, std::uint32_t* entry) {
    return Step(first_, true, block, entry);
}

std::uint32_t START_CLUST_LIST::NextFile(std::uint32_t* block, std::uint32_t* entry) {
    return Step(cursor_ == nullptr ? nullptr : cursor_->next, true, block, entry);
}

std::uint32_t START_CLUST_LIST::FirstDir(std::uint32_t* block, std::uint32_t* entry) {
    return Step(first_, false, block, entry);
}

std::uint32_t START_CLUST_LIST::NextDir(std::uint32_t* block, std::uint32_t* entry) {
    return Step(cursor_ == nullptr ? nullptr : cursor_->next, false, block, entry);
}

// Equal clusters are adjacent, so the longest run is the answer: 5, 5, 9 gives runs of 1, 2, 1 and
// the result 2. A cached 0 means unknown, which is what every insertion or removal sets.
std::uint32_t START_CLUST_LIST::GetMaxMultiplicity() {
    if (maxMultiplicity_ != 0)
        return maxMultiplicity_;
    std::uint32_t best = 0, run = 0;
    for (const NODE* n = first_; n != nullptr; n = n->next) {
        run = (n->prev != nullptr && n->prev->ulCluster == n->ulCluster) ? run + 1 : 1;
        if (run > best)
            best = run;
    }
    maxMultiplicity_ = best;
    return best;
}
