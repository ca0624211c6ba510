// Insertion into an NTFS index B-tree. Nodes are parsed into entry lists, changed in memory,
// and only then laid out again; new blocks are reserved in a copy of the index bitmap first, so
// no block is written until every node of the change has its place.
#include "engine/fs/ntfs/NtfsBtree.h"

#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using Entry = std::vector<std::uint8_t>;

constexpr std::uint32_t kEntryHeader = 16;
constexpr std::uint16_t kSubnode = 0x1, kLast = 0x2;
constexpr std::uint32_t kRootHeader = 16, kBlockHeader = 24, kBlockUsa = 40;
constexpr std::uint32_t kMaxEntry = 600;
constexpr std::uint32_t kMaxBitmap = 0x10000;
constexpr std::uint32_t kNotFound = 504;

bool HasSubnode(const Entry& e) {
    return (ntfsGet16(e.data() + 12) & kSubnode) != 0;
}
std::uint64_t SubnodeOf(const Entry& e) {
    return ntfsGet64(e.data() + e.size() - 8);
}
bool IsLast(const Entry& e) {
    return (ntfsGet16(e.data() + 12) & kLast) != 0;
}
// Gives the entry a sub-node VCN (or drops it for ~0).
void SetSubnode(Entry& e, std::uint64_t vcn) {
    std::uint16_t flags = ntfsGet16(e.data() + 12);
    if (flags & kSubnode)
        e.resize(e.size() - 8);
    if (vcn == ~std::uint64_t{0}) {
        flags &= ~kSubnode;
    } else {
        flags |= kSubnode;
        e.resize(e.size() + 8);
        ntfsPut64(e.data() + e.size() - 8, vcn);
    }
    ntfsPut16(e.data() + 12, flags);
    ntfsPut16(e.data() + 8, static_cast<std::uint16_t>(e.size()));
}

Entry EndEntry(std::uint64_t vcn) {
    Entry e(kEntryHeader, 0);
    ntfsPut16(e.data() + 8, kEntryHeader);
    ntfsPut16(e.data() + 12, kLast);
    SetSubnode(e, vcn);
    return e;
}

// The entries of a node from `first` within `limit` bytes, up to and with the end entry.
std::uint32_t ParseEntries(const std::uint8_t* first, std::uint32_t limit,
                           std::vector<Entry>* out) {
    out->clear();
    std::uint32_t at = 0;
    for (;;) {
        if (limit - at < kEntryHeader || at > limit)
            return NTFS_ENTRY_PAST_NODE;
        const std::uint8_t* e = first + at;
        const std::uint32_t length = ntfsGet16(e + 8);
        const std::uint32_t keyLength = ntfsGet16(e + 10);
        const std::uint16_t flags = ntfsGet16(e + 12);
        const std::uint32_t tail = (flags & kSubnode) ? 8 : 0;
        if (length < kEntryHeader + tail || length % 8 != 0 || length > limit - at ||
            keyLength > length - kEntryHeader - tail)
            return NTFS_ENTRY_PAST_NODE;
        out->emplace_back(e, e + length);
        if (flags & kLast)
            return 0;
        at += length;
    }
}

std::uint32_t SizeOf(const std::vector<Entry>& entries) {
    std::uint32_t size = 0;
    for (const Entry& e : entries)
        size += static_cast<std::uint32_t>(e.size());
    return size;
}

bool AnySubnode(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        if (HasSubnode(e))
            return true;
    }
    return false;
}

// One node being changed: the root (vcn ~0) or an index block image.
struct Node {
    bool root = false;
    std::uint64_t vcn = ~std::uint64_t{0};
    std::vector<std::uint8_t> block;
    std::vector<Entry> entries;
};

struct Change {
    NTFS_INDEX* index;
    std::uint32_t blockSize;
    std::uint32_t perBlock; // clusters (or 512-byte units) per block: the VCN step
    std::uint32_t blocks;   // blocks the allocation holds now
    std::uint32_t growTo;   // blocks it must hold for the change
    std::vector<std::uint8_t> bitmap;
    std::vector<Node> writes; // blocks to write, in order
    bool rootChanged = false;
    std::vector<std::uint8_t> rootValue;
    bool bitmapChanged = false;               // blocks freed
    std::vector<std::uint8_t> originalBitmap; // as read, for putting it back
};

int CompareKeys(std::uint32_t collation, const Entry& a, const std::uint8_t* key,
                std::uint32_t keyLength) {
    const std::uint8_t* ka = a.data() + kEntryHeader;
    const std::uint32_t la = ntfsGet16(a.data() + 10);
    if (collation == kNtfsCollateFileName) {
        if (la < 66 || keyLength < 66 || 66u + 2u * ka[64] > la || 66u + 2u * key[64] > keyLength)
            return 0x7FFF; // damaged
        char16_t na[255], nb[255];
        for (std::uint32_t i = 0; i < ka[64]; ++i)
            na[i] = static_cast<char16_t>(ntfsGet16(ka + 66 + 2 * i));
        for (std::uint32_t i = 0; i < key[64]; ++i)
            nb[i] = static_cast<char16_t>(ntfsGet16(key + 66 + 2 * i));
        const int c = CompareNtfsNames(key[64], nb, ka[64], na);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (la < 4 || keyLength < 4)
        return 0x7FFF;
    const std::uint32_t x = ntfsGet32(key), y = ntfsGet32(ka);
    if (x != y)
        return x < y ? -1 : 1;
    if (collation == kNtfsCollateSecurityHash && la >= 8 && keyLength >= 8) {
        const std::uint32_t x2 = ntfsGet32(key + 4), y2 = ntfsGet32(ka + 4);
        if (x2 != y2)
            return x2 < y2 ? -1 : 1;
    }
    return 0;
}

// The place of `key` in the node: the first entry that sorts after it (or the end entry).
std::uint32_t SearchNode(const Change& c, const Node& node, const Entry& key,
                         std::uint32_t* position) {
    const std::uint32_t keyLength = ntfsGet16(key.data() + 10);
    for (std::uint32_t i = 0; i < node.entries.size(); ++i) {
        const Entry& e = node.entries[i];
        if (IsLast(e)) {
            *position = i;
            return kNotFound;
        }
        const int r = CompareKeys(c.index->GetCollation(), e, key.data() + kEntryHeader, keyLength);
        if (r == 0x7FFF)
            return NTFS_ENTRY_PAST_NODE;
        if (r == 0) {
            *position = i;
            return 0;
        }
        if (r < 0) {
            *position = i;
            return kNotFound;
        }
    }
    return NTFS_ENTRY_PAST_NODE;
}

std::uint32_t LoadRoot(const Change& c, Node* node) {
    std::uint32_t length = 0;
    const std::uint8_t* value = c.index->GetRoot()->GetValue(&length);
    if (value == nullptr || length < kRootHeader + 16 + kEntryHeader)
        return NTFS_ENTRY_PAST_NODE;
    const std::uint32_t first = ntfsGet32(value + kRootHeader);
    const std::uint32_t used = ntfsGet32(value + kRootHeader + 4);
    if (first < 16 || first >= used || used > length - kRootHeader)
        return NTFS_ENTRY_PAST_NODE;
    node->root = true;
    return ParseEntries(value + kRootHeader + first, used - first, &node->entries);
}

std::uint32_t LoadBlock(const Change& c, std::uint64_t vcn, Node* node) {
    NTFS_ATTR* allocation = c.index->GetAllocation();
    if (allocation == nullptr)
        return NTFS_NO_INDEX_ALLOCATION;
    if (vcn > 0xFFFFFFFFull || vcn % c.perBlock != 0 || vcn / c.perBlock >= c.blocks)
        return NTFS_ENTRY_PAST_NODE;
    node->root = false;
    node->vcn = vcn;
    node->block.assign(c.blockSize, 0);
    if (std::uint32_t r = allocation->ReadIndexBlock(
            allocation->IndexBlockOffset(static_cast<std::uint32_t>(vcn)), c.blockSize,
            node->block.data()))
        return r;
    const std::uint8_t* h = node->block.data() + kBlockHeader;
    const std::uint32_t first = ntfsGet32(h);
    const std::uint32_t used = ntfsGet32(h + 4);
    if (first < 16 || first >= used || used > c.blockSize - kBlockHeader)
        return NTFS_ENTRY_PAST_NODE;
    return ParseEntries(h + first, used - first, &node->entries);
}

// A new block image (header only) for `vcn`.
std::vector<std::uint8_t> NewBlock(std::uint32_t blockSize, std::uint64_t vcn) {
    std::vector<std::uint8_t> b(blockSize, 0);
    std::memcpy(b.data(), "INDX", 4);
    const std::uint32_t count = blockSize / 512 + 1;
    ntfsPut16(b.data() + 4, kBlockUsa);
    ntfsPut16(b.data() + 6, static_cast<std::uint16_t>(count));
    ntfsPut64(b.data() + 16, vcn);
    ntfsPut16(b.data() + kBlockUsa, 1);
    ntfsPut32(b.data() + kBlockHeader, ntfsUp8(kBlockUsa + 2 * count) - kBlockHeader);
    ntfsPut32(b.data() + kBlockHeader + 8, blockSize - kBlockHeader);
    return b;
}

// Lays the entries out in the node's block; false when they do not fit.
bool LayOutBlock(std::uint32_t blockSize, Node* node) {
    std::uint8_t* h = node->block.data() + kBlockHeader;
    const std::uint32_t first = ntfsGet32(h);
    const std::uint32_t size = SizeOf(node->entries);
    if (kBlockHeader + first + size > blockSize)
        return false;
    std::memset(h + first, 0, blockSize - kBlockHeader - first);
    std::uint32_t at = first;
    for (const Entry& e : node->entries) {
        std::memcpy(h + at, e.data(), e.size());
        at += static_cast<std::uint32_t>(e.size());
    }
    ntfsPut32(h + 4, at);
    ntfsPut32(h + 8, blockSize - kBlockHeader);
    h[12] = AnySubnode(node->entries) ? 1 : 0;
    return true;
}

std::vector<std::uint8_t> RootValue(const Change& c, const std::vector<Entry>& entries) {
    std::uint32_t length = 0;
    const std::uint8_t* old = c.index->GetRoot()->GetValue(&length);
    const std::uint32_t size = SizeOf(entries);
    std::vector<std::uint8_t> value(kRootHeader + 16 + size, 0);
    std::memcpy(value.data(), old, kRootHeader);
    ntfsPut32(value.data() + kRootHeader, 16);
    ntfsPut32(value.data() + kRootHeader + 4, 16 + size);
    ntfsPut32(value.data() + kRootHeader + 8, 16 + size);
    value[kRootHeader + 12] = AnySubnode(entries) ? 1 : 0;
    std::uint32_t at = kRootHeader + 16;
    for (const Entry& e : entries) {
        std::memcpy(value.data() + at, e.data(), e.size());
        at += static_cast<std::uint32_t>(e.size());
    }
    return value;
}

// Reserves the first free block of the (copied) bitmap.
std::uint32_t ReserveBlock(Change& c, std::uint64_t* vcn) {
    const std::uint32_t bits = static_cast<std::uint32_t>(c.bitmap.size() * 8);
    for (std::uint32_t i = 0; i < bits; ++i) {
        if (!(c.bitmap[i / 8] & (1u << (i % 8)))) {
            c.bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            if (i + 1 > c.growTo)
                c.growTo = i + 1;
            *vcn = std::uint64_t{i} * c.perBlock;
            return 0;
        }
    }
    DbgPrint("WriteNode: [Error] The index bitmap attribute needs to be expanded\n");
    return NTFS_BAD_ARGUMENT;
}

// Free room of the owner record for a root of `size` value bytes.
bool RootFits(const Change& c, std::uint32_t valueSize) {
    NTFS_ATTR* root = c.index->GetRoot();
    std::uint32_t length = 0;
    root->GetValue(&length);
    NTFS_FRS* owner = c.index->GetOwner();
    const std::uint8_t* base = owner->GetFrsBuf(0);
    const std::uint32_t inUse = ntfsGet32(base + 24);
    const std::uint32_t frsSize = owner->GetVolume()->GetBytesPerFrs();
    return inUse - ntfsUp8(length) + ntfsUp8(valueSize) <= frsSize;
}

struct Promotion {
    bool present = false;
    Entry median;
    std::uint64_t upperVcn = 0;
};

// Lays a changed node out: as it is when it fits, else a block splits (its upper half goes to a
// new block and the middle entry up), and a root moves its entries into a new block.
std::uint32_t StoreNode(Change& c, Node& node, Promotion* up) {
    if (!node.root) {
        if (LayOutBlock(c.blockSize, &node)) {
            c.writes.push_back(std::move(node));
            return 0;
        }
        const std::uint32_t total = SizeOf(node.entries);
        std::uint32_t at = 0;
        std::uint32_t m = 0;
        while (m < node.entries.size() && at < total / 2) {
            at += static_cast<std::uint32_t>(node.entries[m].size());
            ++m;
        }
        if (m == 0)
            m = 1;
        if (m + 1 >= node.entries.size())
            return NTFS_NO_SPLIT_POINT;
        Node upper;
        if (std::uint32_t r = ReserveBlock(c, &upper.vcn))
            return r;
        up->present = true;
        up->median = node.entries[m];
        up->upperVcn = upper.vcn;
        upper.block = NewBlock(c.blockSize, upper.vcn);
        upper.entries.assign(node.entries.begin() + m + 1, node.entries.end());
        node.entries.resize(m);
        node.entries.push_back(
            EndEntry(HasSubnode(up->median) ? SubnodeOf(up->median) : ~std::uint64_t{0}));
        if (!LayOutBlock(c.blockSize, &upper) || !LayOutBlock(c.blockSize, &node))
            return NTFS_NO_ROOM_IN_NODE;
        c.writes.push_back(std::move(upper));
        c.writes.push_back(std::move(node));
        return 0;
    }
    std::vector<std::uint8_t> value = RootValue(c, node.entries);
    if (RootFits(c, static_cast<std::uint32_t>(value.size()))) {
        c.rootValue = std::move(value);
        c.rootChanged = true;
        return 0;
    }
    // The tree grows by a level: every root entry moves into a new block.
    Node block;
    if (std::uint32_t r = ReserveBlock(c, &block.vcn))
        return r;
    block.block = NewBlock(c.blockSize, block.vcn);
    block.entries = std::move(node.entries);
    if (!LayOutBlock(c.blockSize, &block))
        return NTFS_NO_ROOM_IN_NODE;
    node.entries.clear();
    node.entries.push_back(EndEntry(block.vcn));
    c.writes.push_back(std::move(block));
    c.rootValue = RootValue(c, node.entries);
    c.rootChanged = true;
    return 0;
}

std::uint32_t InsertInto(Change& c, Node& node, const Entry& key, std::uint32_t depth,
                         Promotion* up) {
    std::uint32_t position = 0;
    std::uint32_t r = SearchNode(c, node, key, &position);
    if (r == 0) {
        DbgPrint("ntfsBtreeNodeInsert: [Error] Can not add duplicate key to index\n");
        return NTFS_DUPLICATE_KEY;
    }
    if (r != kNotFound) {
        DbgPrint("ntfsBtreeNodeInsert: [Error] Failure searching node for new key\n");
        return r;
    }
    Entry& at = node.entries[position];
    if (HasSubnode(at)) {
        if (depth >= c.index->GetMaxDepth())
            return NTFS_ENTRY_PAST_NODE;
        const std::uint64_t childVcn = SubnodeOf(at);
        Node child;
        if ((r = LoadBlock(c, childVcn, &child)) != 0)
            return r;
        Promotion below;
        if ((r = InsertInto(c, child, key, depth + 1, &below)) != 0)
            return r;
        if (!below.present)
            return 0;
        // The middle entry points to the lower half (the old block), the entry after it to the
        // upper half.
        SetSubnode(below.median, childVcn);
        SetSubnode(node.entries[position], below.upperVcn);
        node.entries.insert(node.entries.begin() + position, std::move(below.median));
    } else {
        Entry added = key;
        ntfsPut16(added.data() + 12,
                  static_cast<std::uint16_t>(ntfsGet16(added.data() + 12) & ~(kLast | kSubnode)));
        SetSubnode(added, ~std::uint64_t{0});
        node.entries.insert(node.entries.begin() + position, std::move(added));
    }
    return StoreNode(c, node, up);
}

std::uint32_t ReadBitmap(NTFS_FRS* owner, NTFS_INDEX* index, std::vector<std::uint8_t>* out) {
    std::uint32_t r = 0;
    NTFS_ATTR* bitmap = owner->OpenAttr(kAttrEither, kNtfsBitmap, index->GetNameLength(),
                                        index->GetName(), kNtfsAnyInstance, false, &r);
    if (bitmap == nullptr)
        return r != 0 ? r : NTFS_NOT_FOUND;
    const std::uint64_t size = bitmap->GetDataSize();
    if (size == 0 || size > kMaxBitmap) {
        owner->CloseAttr(bitmap);
        return NTFS_BAD_ATTRIBUTE_RECORD;
    }
    out->assign(static_cast<std::size_t>(size), 0);
    r = bitmap->Read(0, out->data(), static_cast<std::uint32_t>(size));
    const std::uint32_t closed = owner->CloseAttr(bitmap);
    return r != 0 ? r : closed;
}

std::uint32_t WriteBitmap(NTFS_FRS* owner, NTFS_INDEX* index,
                          const std::vector<std::uint8_t>& bits) {
    std::uint32_t r = 0;
    NTFS_ATTR* bitmap = owner->OpenAttr(kAttrEither, kNtfsBitmap, index->GetNameLength(),
                                        index->GetName(), kNtfsAnyInstance, false, &r);
    if (bitmap == nullptr)
        return r != 0 ? r : NTFS_NOT_FOUND;
    const auto size = static_cast<std::uint32_t>(bits.size());
    if (bitmap->IsNonResident())
        r = bitmap->Write(0, bits.data(), size);
    else
        r = bitmap->ResizeResident(size, size, bits.data());
    const std::uint32_t closed = owner->CloseAttr(bitmap);
    return r != 0 ? r : closed;
}

std::uint32_t ReplaceRoot(NTFS_INDEX* index, const std::vector<std::uint8_t>& value) {
    NTFS_ATTR* root = index->GetRoot();
    std::uint32_t length = 0;
    if (root->GetValue(&length) == nullptr)
        return NTFS_MUST_BE_RESIDENT;
    return root->ResizeResident(length, static_cast<std::uint32_t>(value.size()), value.data());
}

// Gives a small index (root only) an empty index allocation and an 8-byte bitmap.
std::uint32_t MakeLarge(NTFS_INDEX* index) {
    NTFS_FRS* owner = index->GetOwner();
    std::uint8_t* record = nullptr;
    if (std::uint32_t r =
            owner->AddNonResidentAttribute(owner->GetFrsBuf(0), kNtfsIndexAllocation,
                                           index->GetNameLength(), index->GetName(), &record))
        return r;
    const std::uint8_t zeros[8] = {};
    if (std::uint32_t r = owner->AddResidentAttribute(kNtfsBitmap, index->GetNameLength(),
                                                      index->GetName(), 8, zeros, nullptr))
        return r;
    owner->MarkModified();
    return index->Reopen();
}

std::uint32_t CommitSteps(Change& c, NtfsIndexUndo& u) {
    NTFS_INDEX* index = c.index;
    NTFS_FRS* owner = index->GetOwner();
    NTFS_FILESYSTEM* volume = owner->GetVolume();
    std::uint32_t r = 0;
    if (c.growTo > c.blocks) {
        NTFS_ATTR* allocation = index->GetAllocation();
        u.grown = true;
        u.clusters = allocation->Runs().Clusters();
        u.dataSize = allocation->GetDataSize();
        u.allocatedSize = allocation->GetAllocatedSize();
        u.initializedSize = allocation->GetInitializedSize();
        const std::uint64_t newSize = std::uint64_t{c.growTo} * c.blockSize;
        const std::uint64_t have = u.allocatedSize;
        if (newSize > have) {
            const std::uint32_t clusters = volume->BytesToClusters(newSize - have);
            if ((r = allocation->AddClusters(clusters)) != 0)
                return r;
        }
        const std::uint64_t allocated = volume->RoundUpToCluster(newSize);
        if ((r = allocation->SetSizes(newSize, allocated > have ? allocated : have, newSize, true,
                                      false)) != 0)
            return r;
        if ((r = allocation->SaveRuns()) != 0)
            return r;
        if ((r = volume->WriteVolumeBitmap()) != 0)
            return r;
    }
    if (!c.writes.empty() || c.bitmapChanged) {
        u.bitmapWritten = true;
        if ((r = WriteBitmap(owner, index, c.bitmap)) != 0)
            return r;
    }
    for (Node& node : c.writes) {
        NTFS_ATTR* allocation = index->GetAllocation();
        const std::uint64_t offset =
            allocation->IndexBlockOffset(static_cast<std::uint32_t>(node.vcn));
        std::vector<std::uint8_t> old(c.blockSize);
        if ((r = allocation->Read(offset, old.data(), c.blockSize)) != 0)
            return r;
        u.blocks.emplace_back(offset, std::move(old));
        if ((r = allocation->WriteIndexBlock(offset, c.blockSize, node.block.data())) != 0)
            return r;
    }
    if (c.rootChanged) {
        u.rootReplaced = true;
        if ((r = ReplaceRoot(index, c.rootValue)) != 0)
            return r;
    }
    owner->MarkModified();
    return owner->Flush();
}

// Writes a change: a failure part way puts back what was written, so the index is left as it
// was (as far as the disk lets the old bytes go back) and the error is returned.
std::uint32_t Commit(Change& c, NtfsIndexUndo* keep = nullptr) {
    NTFS_INDEX* index = c.index;
    NtfsIndexUndo u;
    std::uint32_t length = 0;
    const std::uint8_t* value = index->GetRoot()->GetValue(&length);
    if (value == nullptr)
        return NTFS_MUST_BE_RESIDENT;
    u.rootValue.assign(value, value + length);
    u.bitmap = c.originalBitmap;
    u.blockSize = c.blockSize;
    u.ownerSequences = index->GetOwner()->GetUpdateSequences();
    if (std::uint32_t r = CommitSteps(c, u)) {
        DbgPrint("ntfsBtree: [Error] Index change failed part way. Result = %d\n",
                 static_cast<int>(r));
        ntfsBtreeUndo(index, u);
        return r;
    }
    const std::uint32_t r = index->Reopen();
    if (keep != nullptr)
        *keep = std::move(u);
    return r;
}

// The sizes and bitmap of an index for a change (the bitmap copied, so that new blocks are
// reserved in memory first).
std::uint32_t StartChange(NTFS_INDEX* index, Change* c) {
    NTFS_FILESYSTEM* volume = index->GetOwner()->GetVolume();
    c->index = index;
    c->blockSize = index->GetBlockSize();
    if (c->blockSize < 512 || c->blockSize > 0x10000 || c->blockSize % 512 != 0)
        return NTFS_BAD_INDEX_BLOCK_SIZE;
    const std::uint32_t cluster = volume->GetClusterSize();
    c->perBlock = c->blockSize >= cluster ? c->blockSize / cluster : c->blockSize / 512;
    if (index->GetAllocation() != nullptr) {
        c->blocks =
            static_cast<std::uint32_t>(index->GetAllocation()->GetDataSize() / c->blockSize);
        c->growTo = c->blocks;
        if (std::uint32_t r = ReadBitmap(index->GetOwner(), index, &c->bitmap))
            return r;
        c->originalBitmap = c->bitmap;
        return 0;
    }
    c->bitmap.assign(8, 0);
    return 0;
}
} // namespace

std::uint32_t ntfsBtreeInsert(NTFS_INDEX* index, const std::uint8_t* key) {
    if (index == nullptr || key == nullptr || index->GetRoot() == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::uint32_t length = ntfsGet16(key + 8);
    const std::uint32_t keyLength = ntfsGet16(key + 10);
    if (length < kEntryHeader || length > kMaxEntry || length % 8 != 0 ||
        keyLength > length - kEntryHeader)
        return NTFS_BAD_ARGUMENT;
    NTFS_FRS* owner = index->GetOwner();
    NTFS_FILESYSTEM* volume = owner->GetVolume();
    if (volume->GetClusterSize() > 4096)
        return NTFS_BAD_CLUSTER_SIZE;
    std::uint32_t r = 0;
    const Entry entry(key, key + length);
    // A small index whose root cannot take the entry first becomes a large one: the root keeps
    // its entries until they have their block.
    for (int pass = 0; pass < 2; ++pass) {
        Change c{};
        if ((r = StartChange(index, &c)) != 0)
            return r;
        Node root;
        if ((r = LoadRoot(c, &root)) != 0)
            return r;
        Promotion up;
        if ((r = InsertInto(c, root, entry, 0, &up)) != 0)
            return r;
        if (index->GetAllocation() == nullptr && !c.writes.empty()) {
            if (pass != 0)
                return NTFS_NO_INDEX_ALLOCATION;
            // Make room for the allocation and bitmap records by moving the root's entries
            // into block 0 now, then insert again into the large index.
            std::vector<Entry> old;
            Node again;
            if ((r = LoadRoot(c, &again)) != 0)
                return r;
            old = again.entries;
            Node block;
            block.vcn = 0;
            block.block = NewBlock(c.blockSize, 0);
            block.entries = old;
            if (!LayOutBlock(c.blockSize, &block))
                return NTFS_NO_ROOM_IN_NODE;
            const std::vector<std::uint8_t> oldRoot = RootValue(c, old);
            std::vector<Entry> single{EndEntry(0)};
            std::vector<std::uint8_t> small = RootValue(c, single);
            if ((r = ReplaceRoot(index, small)) != 0)
                return r;
            r = MakeLarge(index);
            if (r == 0) {
                Change g{index, c.blockSize, c.perBlock, 0, 1, {}, {}, false, {}, false, {}};
                if ((r = ReadBitmap(owner, index, &g.bitmap)) == 0) {
                    g.originalBitmap = g.bitmap;
                    g.bitmap[0] |= 1;
                    g.writes.push_back(std::move(block));
                    r = Commit(g);
                }
            }
            if (r != 0) {
                DbgPrint("ntfsBtreeInsert: [Error] Could not move the index root into a block\n");
                return r;
            }
            continue;
        }
        return Commit(c);
    }
    return NTFS_NO_INDEX_ALLOCATION;
}

namespace {

// One node on the way from the root down to a key, and the entry of it that leads further down
// (or that holds the key).
struct Step {
    Node node;
    std::uint32_t position = 0;
    bool changed = false;
};

bool BlockFits(const Change& c, const Node& node, const std::vector<Entry>& entries) {
    const std::uint32_t first = ntfsGet32(node.block.data() + kBlockHeader);
    return std::uint64_t{kBlockHeader} + first + SizeOf(entries) <= c.blockSize;
}

// The block's bit is cleared in the change's bitmap; the block is no longer written.
void FreeBlock(Change& c, std::uint64_t vcn) {
    const std::uint64_t number = vcn / c.perBlock;
    if (number / 8 < c.bitmap.size())
        c.bitmap[number / 8] &= static_cast<std::uint8_t>(~(1u << (number % 8)));
    c.bitmapChanged = true;
}

std::uint64_t SubnodeOrNone(const Entry& e) {
    return HasSubnode(e) ? SubnodeOf(e) : ~std::uint64_t{0};
}

// An index block `n` left without keys under `parent` (whose entry at `position` leads to it)
// is joined with its neighbour through the key between them; when the two do not fit one block,
// their keys are shared out again so that each keeps some, and the key between them changes.
// The parent then loses an entry or has a new one in its place: the caller checks it in turn.
std::uint32_t FillEmptyBlock(Change& c, Step& parent, Node& n) {
    std::vector<Entry>& pe = parent.node.entries;
    const std::uint32_t position = parent.position;
    bool neighbourRight = false;
    std::uint32_t between = 0;
    if (position + 1 < pe.size()) {
        neighbourRight = true;
        between = position;
    } else if (position > 0) {
        between = position - 1;
    } else {
        return NTFS_ENTRY_PAST_NODE; // a parent without keys: not a tree this code made
    }
    const Entry& other = pe[neighbourRight ? position + 1 : position - 1];
    if (!HasSubnode(other) || SubnodeOf(other) == n.vcn)
        return NTFS_ENTRY_PAST_NODE;
    Node neighbour;
    if (std::uint32_t r = LoadBlock(c, SubnodeOf(other), &neighbour))
        return r;
    Node& left = neighbourRight ? n : neighbour;
    Node& right = neighbourRight ? neighbour : n;
    // Every key of both in order, the one between them taking the left block's last subnode.
    std::vector<Entry> all(left.entries.begin(), left.entries.end() - 1);
    Entry middle = pe[between];
    ntfsPut16(middle.data() + 12,
              static_cast<std::uint16_t>(ntfsGet16(middle.data() + 12) & ~kLast));
    SetSubnode(middle, SubnodeOrNone(left.entries.back()));
    all.push_back(std::move(middle));
    all.insert(all.end(), right.entries.begin(), right.entries.end());
    if (BlockFits(c, right, all)) {
        // The entry after the one between them already leads to the right block.
        right.entries = std::move(all);
        FreeBlock(c, left.vcn);
        LayOutBlock(c.blockSize, &right);
        c.writes.push_back(std::move(right));
        pe.erase(pe.begin() + between);
        return 0;
    }
    // The most even cut that leaves keys on both sides and fits both blocks.
    const std::uint32_t total = SizeOf(all);
    std::uint32_t best = 0, bestGap = ~0u, before = 0;
    const std::uint32_t leftFirst = ntfsGet32(left.block.data() + kBlockHeader);
    const std::uint32_t rightFirst = ntfsGet32(right.block.data() + kBlockHeader);
    for (std::uint32_t m = 0; m + 2 < all.size(); ++m) {
        const std::uint32_t lower = before + (HasSubnode(all[m]) ? 24u : 16u);
        const std::uint32_t upper = total - before - static_cast<std::uint32_t>(all[m].size());
        before += static_cast<std::uint32_t>(all[m].size());
        if (m == 0 || std::uint64_t{kBlockHeader} + leftFirst + lower > c.blockSize ||
            std::uint64_t{kBlockHeader} + rightFirst + upper > c.blockSize)
            continue;
        const std::uint32_t gap = lower > upper ? lower - upper : upper - lower;
        if (gap < bestGap) {
            bestGap = gap;
            best = m;
        }
    }
    if (best == 0)
        return NTFS_NO_ROOM_IN_NODE;
    Entry up = all[best];
    left.entries.assign(all.begin(), all.begin() + best);
    left.entries.push_back(EndEntry(SubnodeOrNone(up)));
    right.entries.assign(all.begin() + best + 1, all.end());
    SetSubnode(up, left.vcn);
    pe[between] = std::move(up);
    LayOutBlock(c.blockSize, &left);
    LayOutBlock(c.blockSize, &right);
    c.writes.push_back(std::move(left));
    c.writes.push_back(std::move(right));
    return 0;
}

} // namespace

// Deletion works on the nodes from the root down to the key, in memory. A key with a subnode
// gives way to the largest key below it. A block left without keys joins its neighbour, or
// shares the neighbour's keys, and that may empty or overfill its parent in turn; a parent that
// overflows splits as on insertion. Only when every node has its place is anything written, and
// a failed write puts back what was written before it.
std::uint32_t ntfsBtreeDelete(NTFS_INDEX* index, const std::uint8_t* key, NtfsIndexUndo* undo) {
    if (index == nullptr || key == nullptr || index->GetRoot() == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::uint32_t length = ntfsGet16(key + 8);
    if (length < kEntryHeader || length > kMaxEntry || ntfsGet16(key + 10) > length - kEntryHeader)
        return NTFS_BAD_ARGUMENT;
    if (index->GetOwner()->GetVolume()->GetClusterSize() > 4096)
        return NTFS_BAD_CLUSTER_SIZE;
    const Entry wanted(key, key + length);
    Change c{};
    if (std::uint32_t r = StartChange(index, &c))
        return r;
    std::vector<Step> path(1);
    if (std::uint32_t r = LoadRoot(c, &path[0].node))
        return r;
    // Down to the node that holds the key.
    for (;;) {
        Step& at = path.back();
        const std::uint32_t r = SearchNode(c, at.node, wanted, &at.position);
        if (r == 0)
            break;
        if (r != kNotFound)
            return r;
        const Entry& next = at.node.entries[at.position];
        if (!HasSubnode(next))
            return kNotFound;
        if (path.size() > index->GetMaxDepth())
            return NTFS_ENTRY_PAST_NODE;
        const std::uint64_t vcn = SubnodeOf(next);
        path.emplace_back();
        if (std::uint32_t l = LoadBlock(c, vcn, &path.back().node))
            return l;
    }
    const std::size_t holder = path.size() - 1;
    path[holder].changed = true;
    {
        Step& at = path[holder];
        if (!HasSubnode(at.node.entries[at.position])) {
            at.node.entries.erase(at.node.entries.begin() + at.position);
        } else {
            // The largest key below takes its place: down the last entries to a leaf.
            std::uint64_t vcn = SubnodeOf(at.node.entries[at.position]);
            for (;;) {
                if (path.size() > index->GetMaxDepth())
                    return NTFS_ENTRY_PAST_NODE;
                path.emplace_back();
                Step& below = path.back();
                if (std::uint32_t r = LoadBlock(c, vcn, &below.node))
                    return r;
                below.position = static_cast<std::uint32_t>(below.node.entries.size() - 1);
                const Entry& last = below.node.entries.back();
                if (!HasSubnode(last))
                    break;
                vcn = SubnodeOf(last);
            }
            Step& leaf = path.back();
            if (leaf.node.entries.size() < 2)
                return NTFS_ENTRY_PAST_NODE; // a leaf without keys under a key
            Entry predecessor = leaf.node.entries[leaf.node.entries.size() - 2];
            leaf.node.entries.erase(leaf.node.entries.end() - 2);
            leaf.changed = true;
            Step& found = path[holder];
            SetSubnode(predecessor, SubnodeOf(found.node.entries[found.position]));
            found.node.entries[found.position] = std::move(predecessor);
        }
    }
    // Back up: each changed block is written as it is, split, or filled from a neighbour.
    for (std::size_t level = path.size() - 1; level >= 1; --level) {
        Step& step = path[level];
        Step& parent = path[level - 1];
        if (!step.changed)
            continue;
        Node& n = step.node;
        if (n.entries.size() == 1) {
            if (parent.node.root && parent.node.entries.size() == 1) {
                // The root's only block: an empty leaf stays (a folder emptied), a block with
                // one subnode gives it to the root and the tree is a level lower.
                if (HasSubnode(n.entries[0])) {
                    SetSubnode(parent.node.entries[0], SubnodeOf(n.entries[0]));
                    FreeBlock(c, n.vcn);
                    parent.changed = true;
                } else {
                    LayOutBlock(c.blockSize, &n);
                    c.writes.push_back(std::move(n));
                }
                continue;
            }
            if (std::uint32_t r = FillEmptyBlock(c, parent, n))
                return r;
            parent.changed = true;
            continue;
        }
        const std::uint64_t vcn = n.vcn;
        Promotion promoted;
        if (std::uint32_t r = StoreNode(c, n, &promoted))
            return r;
        if (promoted.present) {
            std::vector<Entry>& pe = parent.node.entries;
            SetSubnode(promoted.median, vcn);
            SetSubnode(pe[parent.position], promoted.upperVcn);
            pe.insert(pe.begin() + parent.position, std::move(promoted.median));
            parent.changed = true;
        }
    }
    if (path[0].changed) {
        Promotion none;
        if (std::uint32_t r = StoreNode(c, path[0].node, &none))
            return r;
    }
    return Commit(c, undo);
}

std::uint32_t ntfsBtreeUndo(NTFS_INDEX* index, const NtfsIndexUndo& u) {
    if (index == nullptr || index->GetRoot() == nullptr)
        return NTFS_BAD_ARGUMENT;
    NTFS_FRS* owner = index->GetOwner();
    NTFS_FILESYSTEM* volume = owner->GetVolume();
    NTFS_ATTR* allocation = index->GetAllocation();
    std::uint32_t first = 0;
    auto keep = [&first](std::uint32_t r, const char* what) {
        if (r != 0) {
            DbgPrint("ntfsBtreeUndo: [Error] Could not put %s back. Result = %d\n", what,
                     static_cast<int>(r));
            if (first == 0)
                first = r;
        }
    };
    if (!u.blocks.empty() && allocation == nullptr)
        return NTFS_NO_INDEX_ALLOCATION;
    for (auto it = u.blocks.rbegin(); it != u.blocks.rend(); ++it)
        keep(allocation->Write(it->first, it->second.data(), u.blockSize), "an index block");
    if (u.bitmapWritten)
        keep(WriteBitmap(owner, index, u.bitmap), "the index bitmap");
    if (u.rootReplaced)
        keep(ReplaceRoot(index, u.rootValue), "the index root");
    if (u.grown && allocation != nullptr) {
        if (allocation->Runs().Clusters() > u.clusters)
            keep(allocation->Truncate(static_cast<std::uint32_t>(u.clusters)), "the clusters");
        keep(allocation->SetSizes(u.dataSize, u.allocatedSize, u.initializedSize, true, false),
             "the allocation's sizes");
        keep(allocation->SaveRuns(), "the allocation's runs");
        keep(volume->WriteVolumeBitmap(), "the volume bitmap");
    }
    // The record's own bytes come back too, its update sequence number with them.
    keep(owner->FlushWithSequences(u.ownerSequences), "the index's record");
    keep(index->Reopen(), "the index");
    return first;
}

std::uint32_t ntfsBuildNameEntry(const std::uint8_t* fileName, std::uint32_t number,
                                 std::uint16_t sequence, std::uint8_t* entry) {
    const std::uint32_t keyLength = 66u + 2u * fileName[64];
    const std::uint32_t length = ntfsUp8(keyLength + kEntryHeader);
    std::memset(entry, 0, length);
    ntfsPut32(entry, number);
    ntfsPut16(entry + 6, sequence);
    ntfsPut16(entry + 8, static_cast<std::uint16_t>(length));
    ntfsPut16(entry + 10, static_cast<std::uint16_t>(keyLength));
    std::memcpy(entry + kEntryHeader, fileName, keyLength);
    return length;
}
