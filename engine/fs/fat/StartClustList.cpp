#include "engine/fs/fat/StartClustList.h"

#include "engine/support/DbgPrint.h"

#include <new>

START_CLUST_LIST::START_CLUST_LIST() = default;

START_CLUST_LIST::~START_CLUST_LIST() = default;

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

START_CLUST_LIST::NODE* START_CLUST_LIST::SearchStart(std::uint32_t cluster) const {
    // The entry before the first one whose cluster is at least `cluster`.
    std::size_t lo = 0, hi = skip_.size();
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (skip_[mid]->ulCluster < cluster)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == 0 ? first_ : skip_[lo - 1];
}

std::uint32_t START_CLUST_LIST::AddToList(std::uint32_t cluster, std::uint32_t block,
                                          std::uint32_t entry, bool isFile, bool isDir,
                                          NODE* reuse) {
    NODE* node = reuse;
    if (node == nullptr) {
        node = NewNode();
        if (node == nullptr)
            return SCL_NO_MEMORY;
    }
    node->ulCluster = cluster;
    node->ulBlock = block;
    node->ulEntry = entry;
    node->bIsFile = isFile ? 1 : 0;
    node->bIsDir = isDir ? 1 : 0;
    node->next = node->prev = nullptr;

    if (first_ == nullptr) {
        first_ = last_ = node;
    } else if (cluster > first_->ulCluster && cluster < last_->ulCluster) {
        NODE* at = SearchStart(cluster);
        while (at->ulCluster < cluster)
            at = at->next; // ends at the last node at the latest
        node->next = at;
        node->prev = at->prev;
        at->prev->next = node;
        at->prev = node;
        // Every node from `at` on sits one place further now.
        for (NODE*& s : skip_) {
            if (s->ulCluster >= cluster)
                s = s->prev;
        }
    } else if (cluster >= last_->ulCluster) {
        node->prev = last_;
        last_->next = node;
        last_ = node;
    } else {
        node->next = first_;
        first_->prev = node;
        first_ = node;
        for (NODE*& s : skip_)
            s = s->prev;
    }
    ++count_;
    if (count_ % kSkipStep == 1)
        skip_.push_back(last_);
    maxMultiplicity_ = 0;
    return 0;
}

void START_CLUST_LIST::Detach(NODE* node) {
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

void START_CLUST_LIST::Unlink(NODE* node) {
    Detach(node);
    if (cursor_ == node)
        cursor_ = node->prev;
    node->prev = nullptr;
    node->next = spare_;
    spare_ = node;
}

void START_CLUST_LIST::RebuildSkipIndex() {
    skip_.clear();
    std::uint32_t i = 0;
    for (NODE* n = first_; n != nullptr; n = n->next, ++i) {
        if (i % kSkipStep == 0)
            skip_.push_back(n);
    }
}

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
    RebuildSkipIndex();
    return 0;
}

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
    if (removed) {
        cursor_ = nullptr;
        RebuildSkipIndex();
    }
    return 0;
}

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
    try {
        for (NODE* n = cursor_; n != nullptr && n->ulCluster == oldCluster; n = n->next)
            moving.push_back(n);
    } catch (const std::bad_alloc&) {
        return SCL_NO_MEMORY;
    }
    for (NODE* n : moving)
        Detach(n);
    cursor_ = nullptr;
    RebuildSkipIndex();
    for (NODE* n : moving) {
        // Rebuilt below in one pass; the per-node skip step only has to stay sound.
        AddToList(newCluster, n->ulBlock, n->ulEntry, n->bIsFile != 0, n->bIsDir != 0, n);
    }
    RebuildSkipIndex();
    return 0;
}

std::uint32_t START_CLUST_LIST::FindFirst(std::uint32_t cluster, std::uint32_t* block,
                                          std::uint32_t* entry) {
    if (block == nullptr || entry == nullptr)
        return SCL_BAD_ARGUMENT;
    if (first_ == nullptr || cluster < first_->ulCluster || cluster > last_->ulCluster)
        return SCL_NOT_FOUND;
    NODE* n = SearchStart(cluster);
    while (n != nullptr && n->ulCluster < cluster)
        n = n->next;
    if (n == nullptr || n->ulCluster != cluster)
        return SCL_NOT_FOUND;
    cursor_ = n;
    *block = n->ulBlock;
    *entry = n->ulEntry;
    return 0;
}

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
