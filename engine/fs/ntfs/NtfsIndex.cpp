/*
 * Finds, lists and rewrites entries of an NTFS index, a B-tree whose top node sits in the record's
 * index root and whose other nodes are blocks of the index allocation. An index is opened on a
 * record and must be closed before it. Lookups by name descend the tree and fall back to a full
 * in-order walk; listings collect entries by walking, read their records in disk-friendly order
 * and then add them in index order. A lookup keeps the block holding its result, so the entry can
 * be changed and written back.
 */
#include "engine/fs/ntfs/NtfsIndex.h"

#include "engine/fs/DirList.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Internal result that ends a walk at the entry sought.
constexpr std::uint32_t kWalkFound = 0xFFFFFFF0u;

// Index entry layout.
constexpr std::uint32_t kEntryHeader = 16;
// An entry with a sub-node carries that block's VCN in its last 8 bytes. The last entry ends its
// node and may have no key.
constexpr std::uint16_t kEntrySubnode = 0x1, kEntryLast = 0x2;
// Index root value: its header starts at 16; a block's header at 24.
constexpr std::uint32_t kRootHeader = 16, kBlockHeader = 24;

// The entry at `at` of a node whose entries start at `first` and may take `limit` bytes; null
// when it is under 16 bytes, passes the node, or is shorter than its key (and sub-node VCN).
std::uint8_t* CheckedEntry(std::uint8_t* first, std::uint32_t limit, std::uint32_t at) {
    // The comparison of at with limit comes first because the unsigned subtraction would wrap
    // otherwise.
    if (at > limit || limit - at < kEntryHeader)
        return nullptr;
    std::uint8_t* entry = first + at;
    const std::uint32_t length = ntfsGet16(entry + 8);
    const std::uint32_t keyLength = ntfsGet16(entry + 10);
    const std::uint32_t tail = (ntfsGet16(entry + 12) & kEntrySubnode) ? 8 : 0;
    // A length under 16 is refused, which also guarantees that a walk adding it moves forward.
    // With a sub-node, an entry of 104 bytes leaves 104 - 16 - 8 = 80 for its key.
    if (length < kEntryHeader + tail || length > limit - at ||
        keyLength > length - kEntryHeader - tail)
        return nullptr;
    return entry;
}

// Handed to MatchEntry through the walk's context pointer. The found entry points into the root
// value or an index block and lives no longer than that buffer.
struct FIND_CONTEXT {
    std::uint32_t collation;
    std::uint32_t nameLength;
    const char16_t* name;
    std::uint8_t* found;
};

// Where `name` sorts against the file name of an entry with a key (0: the same name); 1526 for
// a key too short for its name.
std::uint32_t OrderAgainstKey(const std::uint8_t* entry, std::uint32_t nameLength,
                              const char16_t* name, int* order) {
    const std::uint32_t keyLength = ntfsGet16(entry + 10);
    const std::uint8_t* key = entry + kEntryHeader;
    // A five-unit name needs a key of at least 66 + 10 = 76 bytes.
    if (keyLength < 66 || 66u + 2u * key[64] > keyLength)
        return NTFS_ENTRY_PAST_NODE;
    char16_t units[255] = {};
    const std::uint32_t count = key[64];
    for (std::uint32_t i = 0; i < count; ++i)
        units[i] = static_cast<char16_t>(ntfsGet16(key + 66 + 2 * i));
    *order = CompareNtfsNames(nameLength, name, count, units);
    if (*order == 0 && count != nameLength)
        *order = nameLength < count ? -1 : 1;
    return 0;
}

// Visitor for lookups: 0 lets the walk go on, kWalkFound stops it at the match, and another value
// ends it as an error. Entries without a key can't match.
std::uint32_t MatchEntry(void* context, std::uint8_t* entry) {
    auto* find = static_cast<FIND_CONTEXT*>(context);
    const std::uint32_t keyLength = ntfsGet16(entry + 10);
    if (keyLength == 0)
        return 0;
    bool equal = false;
    if (find->collation == kNtfsCollateFileName) {
        int order = 0;
        if (std::uint32_t r = OrderAgainstKey(entry, find->nameLength, find->name, &order))
            return r;
        equal = order == 0;
    } else {
        // Outside file name collation, name carries a 32-bit number in two units, low half first:
        // {0x0102, 0x0001} means 0x00010102. A null name means 0, and nameLength isn't consulted,
        // so a non-null name must have two units.
        const std::uint32_t wanted =
            find->name == nullptr
                ? 0
                : (std::uint32_t{find->name[0]} | std::uint32_t{find->name[1]} << 16);
        // The number is compared at offset 24 or 16 of the entry, so the entry must be at least 28
        // or 20 bytes long.
        const std::uint32_t at = find->collation == kNtfsCollateUlong ? 24 : 16;
        if (ntfsGet16(entry + 8) < at + 4)
            return NTFS_ENTRY_PAST_NODE;
        equal = ntfsGet32(entry + at) == wanted;
    }
    if (!equal)
        return 0;
    find->found = entry;
    return kWalkFound;
}

// What a listing keeps of one index entry until its record has been read.
struct LISTED_ENTRY {
    std::uint32_t number;    // the file's record
    std::uint32_t parent;    // the low half of the key's parent reference
    std::uint32_t nameAt;    // first unit of the name in the listing's name store
    std::uint32_t nameUnits; // units of the name
    std::uint64_t created, written, accessed, size;
    std::uint32_t flags = 0;  // the record's standard information flags
    std::uint32_t result = 0; // what reading the record answered
    char16_t shortName[128] = {};
};

// State shared by the three listing passes. Names are stored one after another and addressed by
// index, since a growing vector may move its contents.
struct LIST_CONTEXT {
    std::uint32_t mode;
    DIRLIST* list;
    NTFS_FILESYSTEM* volume;
    std::vector<LISTED_ENTRY> entries;
    std::vector<char16_t> names;
};

// First pass: the entries the mode lists, in index order, with what their keys say.
std::uint32_t CollectEntry(void* context, std::uint8_t* entry) {
    auto* list = static_cast<LIST_CONTEXT*>(context);
    const std::uint32_t keyLength = ntfsGet16(entry + 10);
    // The low 48 bits are the record number and the upper 16 the sequence number. Records below 16
    // are the file system's own and stay out of the listing, as does the keyless end entry.
    const std::uint64_t reference = ntfsGet64(entry) & 0xFFFFFFFFFFFFull;
    if (keyLength == 0 || reference < 16)
        return 0;
    const std::uint8_t* key = entry + kEntryHeader;
    if (keyLength < 66 || 66u + 2u * key[64] > keyLength)
        return NTFS_ENTRY_PAST_NODE;
    const std::uint8_t space = key[65];
    // Names only DOS sees stay out of the long-name listings; POSIX names are listed.
    if ((list->mode == 1 || list->mode == 4) && space == 2)
        return 0;
    // Mode 2 keeps names with the DOS bit: name spaces 2 and 3.
    if (list->mode == 2 && !(space & 0x2))
        return 0;
    LISTED_ENTRY e;
    e.number = static_cast<std::uint32_t>(reference);
    e.parent = static_cast<std::uint32_t>(ntfsGet64(key));
    e.nameUnits = key[64];
    e.created = ntfsGet64(key + 8);
    e.written = ntfsGet64(key + 16);
    e.accessed = ntfsGet64(key + 32);
    e.size = ntfsGet64(key + 48);
    // Running out of memory becomes a result code here, which ends the walk like another visitor
    // error.
    try {
        e.nameAt = static_cast<std::uint32_t>(list->names.size());
        for (std::uint32_t i = 0; i < e.nameUnits; ++i)
            list->names.push_back(static_cast<char16_t>(ntfsGet16(key + 66 + 2 * i)));
        list->entries.push_back(e);
    } catch (const std::bad_alloc&) {
        return NTFS_NO_MEMORY;
    }
    return 0;
}

// Second pass: the records, each read once and in record order, so that a volume read through
// a cache or a compressed image is read forwards.
void ReadListedRecords(LIST_CONTEXT* list) {
    // Indexes are sorted instead of the entries, which keeps the entries in index order for
    // AddListed.
    std::vector<std::uint32_t> order(list->entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [list](std::uint32_t a, std::uint32_t b) {
        return list->entries[a].number < list->entries[b].number;
    });
    for (std::uint32_t i : order) {
        LISTED_ENTRY& e = list->entries[i];
        // A failure is stored with its entry and the loop goes on. Whether it matters is decided
        // later in index order, so entries that sort before it are still listed.
        if ((e.result = list->volume->GetAttributes(e.number, &e.flags)) != 0)
            continue;
        if (list->mode != 4)
            continue;
        NTFS_FRS* frs = nullptr;
        if ((e.result = list->volume->OpenFrs(e.number, kFrsOpenReadInUse, &frs)) != 0)
            continue;
        // The parent picks the DOS name belonging to this directory when the file is linked from
        // several.
        const std::uint32_t got = frs->GetShortName(e.parent, sizeof e.shortName, e.shortName);
        // Closed before the outcome of GetShortName is examined, so the record is released on
        // failure too.
        const std::uint32_t closed = list->volume->CloseFrs(frs);
        if (got != 0 && got != NTFS_NOT_FOUND)
            e.result = got;
        else if (closed != 0)
            e.result = closed;
        else if (got != 0)
            e.shortName[0] = 0; // a file without a DOS name is listed with an empty short name
    }
}

// Last pass: the list in index order; the first entry whose record failed ends it.
std::uint32_t AddListed(LIST_CONTEXT* list) {
    for (const LISTED_ENTRY& e : list->entries) {
        if (e.result != 0)
            return e.result;
        const std::uint32_t attributes = NtfsAttrToJtAttr(e.flags);
        // Room for four bytes per unit, terminator included. The name has at most 255 units, as
        // its count is one byte, so it fits wide with its zero.
        char name[4 * 256];
        {
            char16_t wide[256];
            for (std::uint32_t i = 0; i < e.nameUnits; ++i)
                wide[i] = list->names[e.nameAt + i];
            wide[e.nameUnits] = 0;
            cpConvertString(cpGetCurrentKind(), name, CP_KIND_UCS2, wide, sizeof name);
        }
        DIR_DATE writeDate{}, createDate{}, accessDate{};
        DIR_TIME writeTime{}, createTime{}, accessTime{};
        // A list without details gets null stamps and size 0, and its times aren't converted. In a
        // detailed list, a stamp that can't be converted ends the listing with an error.
        const bool stamps = list->list->IsDetailed();
        std::uint64_t size = 0;
        if (stamps) {
            if (NtTimeToDosDateTime(e.written, &writeDate, &writeTime) != 0 ||
                NtTimeToDosDateTime(e.created, &createDate, &createTime) != 0 ||
                NtTimeToDosDateTime(e.accessed, &accessDate, &accessTime) != 0)
                return NTFS_BAD_ARGUMENT;
            size = e.size;
        }
        // A size of 0x180000000 is passed as low 0x80000000 and high 1.
        const auto sizeLow = static_cast<std::uint32_t>(size);
        const auto sizeHigh = static_cast<std::uint32_t>(size >> 32);
        std::uint32_t r = 0;
        if (list->mode != 4) {
            r = list->list->Add(name, attributes, sizeLow, sizeHigh, stamps ? &writeDate : nullptr,
                                stamps ? &writeTime : nullptr, 0xFFFFFFFFu,
                                stamps ? &createDate : nullptr, stamps ? &createTime : nullptr,
                                stamps ? &accessDate : nullptr, stamps ? &accessTime : nullptr);
        } else {
            char shortName[4 * 128] = {};
            if (e.shortName[0] != 0)
                cpConvertString(cpGetCurrentKind(), shortName, CP_KIND_UCS2, e.shortName,
                                sizeof shortName);
            r = list->list->AddWithLongName(
                shortName, name, attributes, sizeLow, sizeHigh, stamps ? &writeDate : nullptr,
                stamps ? &writeTime : nullptr, 0xFFFFFFFFu, stamps ? &createDate : nullptr,
                stamps ? &createTime : nullptr, stamps ? &accessDate : nullptr,
                stamps ? &accessTime : nullptr);
        }
        if (r != 0)
            return r;
    }
    return 0;
}

} // namespace

// Close goes through the owner, so the record must still exist unless the index was closed before.
NTFS_INDEX::~NTFS_INDEX() {
    Close();
}

// Opens the root and, if there is one, the allocation, and sets kOpen after the checks have
// passed. An error part way leaves attributes open; Close or the destructor releases them.
std::uint32_t NTFS_INDEX::Open(NTFS_FRS* owner, std::uint32_t mode, std::uint32_t nameLength,
                               const char16_t* name) {
    if (owner == nullptr || (nameLength != 0 && name == nullptr))
        return NTFS_BAD_ARGUMENT;
    owner_ = owner;
    nameLength_ = nameLength;
    name_.reset(new (std::nothrow) char16_t[nameLength + 1]);
    if (!name_)
        return NTFS_NO_MEMORY;
    for (std::uint32_t i = 0; i < nameLength; ++i)
        name_[i] = name[i];
    name_[nameLength] = 0;

    std::uint32_t r = 0;
    root_ = owner->OpenAttr(kAttrResident, kNtfsIndexRoot, nameLength, name_.get(),
                            kNtfsAnyInstance, mode == 1, &r);
    if (root_ == nullptr)
        return r != 0 ? r : NTFS_NOT_FOUND;
    std::uint32_t length = 0;
    const std::uint8_t* value = root_->GetValue(&length);
    // The value must cover the 16-byte root header and the 16-byte node header behind it.
    if (value == nullptr || length < kRootHeader + 16)
        return NTFS_ENTRY_PAST_NODE;
    collation_ = ntfsGet32(value + 4);
    blockSize_ = ntfsGet32(value + 8);

    allocation_ = owner->OpenAttr(kAttrNonResident, kNtfsIndexAllocation, nameLength, name_.get(),
                                  kNtfsAnyInstance, false, &r);
    // An index small enough to fit in its root has no allocation, so a missing one isn't an error.
    if (allocation_ == nullptr) {
        if (r != NTFS_NOT_FOUND && r != 0)
            return r;
    } else {
        const std::uint8_t perBlock = value[12];
        const std::uint32_t cluster = owner->GetVolume()->GetClusterSize();
        std::uint64_t expected = 0;
        // From 0x80 up, the byte is a negative power of two: 0xF4 gives 256 - 244 = 12, so 4096
        // bytes. Otherwise it counts 512-byte units when clusters exceed 4096 bytes, and clusters
        // when they don't. The result must equal the block size the root states.
        if (perBlock & 0x80)
            expected = (256 - perBlock) < 32 ? std::uint64_t{1} << (256 - perBlock) : 0;
        else if (cluster > 4096)
            expected = std::uint64_t{perBlock} * 512;
        else
            expected = std::uint64_t{perBlock} * cluster;
        if (expected != blockSize_ || blockSize_ < 512 || blockSize_ > 0x10000)
            return NTFS_BAD_INDEX_BLOCK_SIZE;
        // A sub-node chain longer than the index has blocks is a loop.
        const std::uint64_t blocks = allocation_->GetAllocatedSize() / blockSize_;
        // An allocation of 40960 bytes in blocks of 4096 allows ten levels; the cap at 0xFFFF
        // keeps the value small for huge indexes.
        maxDepth_ = static_cast<std::uint32_t>(blocks < 0xFFFFu ? blocks : 0xFFFFu);
    }
    flags_ = kOpen;
    return 0;
}

// Both attributes are closed even if the first close fails, and the first error is returned. The
// pointers are cleared afterwards, so a second call does nothing and returns 0.
std::uint32_t NTFS_INDEX::Close() {
    DropBlock();
    flags_ = 0;
    std::uint32_t first = 0;
    if (owner_ != nullptr) {
        if (allocation_ != nullptr) {
            const std::uint32_t r = owner_->CloseAttr(allocation_);
            if (first == 0)
                first = r;
        }
        if (root_ != nullptr) {
            const std::uint32_t r = owner_->CloseAttr(root_);
            if (first == 0)
                first = r;
        }
    }
    allocation_ = nullptr;
    root_ = nullptr;
    owner_ = nullptr;
    name_.reset();
    return first;
}

std::uint32_t NTFS_INDEX::Reopen() {
    NTFS_FRS* owner = owner_;
    const std::uint32_t nameLength = nameLength_;
    // Taken out of the object because Close releases name_. Entry pointers obtained earlier don't
    // survive a reopen.
    std::unique_ptr<char16_t[]> name = std::move(name_);
    if (owner == nullptr || !name)
        return NTFS_NOT_OPEN;
    const std::uint32_t closed = Close();
    const std::uint32_t r = Open(owner, 0, nameLength, name.get());
    return r != 0 ? r : closed;
}

// Entry pointers into the loaded block become invalid here.
void NTFS_INDEX::DropBlock() {
    block_.reset();
    flags_ &= ~kBlockLoaded;
    loadedVcn_ = 0;
}

std::uint32_t NTFS_INDEX::RootEntries(std::uint8_t** first, std::uint32_t* limit) {
    std::uint32_t length = 0;
    std::uint8_t* value = root_->GetValue(&length);
    if (value == nullptr || length < kRootHeader + 16)
        return NTFS_ENTRY_PAST_NODE;
    // The offset counts from the node header at 16. In a 160-byte value with offset 16, entries
    // start at byte 32 and may take 160 - 16 - 16 = 128 bytes.
    const std::uint32_t firstOffset = ntfsGet32(value + kRootHeader);
    if (firstOffset >= length - kRootHeader)
        return NTFS_ENTRY_PAST_NODE;
    *first = value + kRootHeader + firstOffset;
    *limit = length - kRootHeader - firstOffset;
    return 0;
}

// Reads the block below an entry that has the sub-node flag and has passed CheckedEntry. The
// outputs are set on success alone, and block owns the memory first points into.
std::uint32_t NTFS_INDEX::ReadSubnode(const std::uint8_t* entry, std::uint32_t depth,
                                      std::unique_ptr<std::uint8_t[]>* block, std::uint8_t** first,
                                      std::uint32_t* limit) {
    if (allocation_ == nullptr)
        return NTFS_NO_INDEX_ALLOCATION;
    if (depth >= maxDepth_)
        return NTFS_ENTRY_PAST_NODE;
    const std::uint64_t vcn = ntfsGet64(entry + ntfsGet16(entry + 8) - 8);
    if (vcn > 0xFFFFFFFFull)
        return NTFS_ENTRY_PAST_NODE;
    std::unique_ptr<std::uint8_t[]> read(new (std::nothrow) std::uint8_t[blockSize_]);
    if (!read)
        return NTFS_NO_MEMORY;
    const std::uint64_t offset = allocation_->IndexBlockOffset(static_cast<std::uint32_t>(vcn));
    std::uint32_t result = 0;
    // A block taken from the read-ahead is final, even when its check gave an error; otherwise it
    // is read from the volume.
    if (!TakeReadAhead(offset, read.get(), &result))
        result = allocation_->ReadIndexBlock(offset, blockSize_, read.get());
    if (result != 0)
        return result;
    // This offset counts from the header at 24: with 40 in a 4096-byte block, entries start at 64
    // and may take 4032 bytes.
    const std::uint32_t blockFirst = ntfsGet32(read.get() + kBlockHeader);
    if (blockFirst >= blockSize_ - kBlockHeader)
        return NTFS_ENTRY_PAST_NODE;
    *first = read.get() + kBlockHeader + blockFirst;
    *limit = blockSize_ - kBlockHeader - blockFirst;
    *block = std::move(read);
    return 0;
}

// Visits the entries in sort order until a callback returns nonzero, and passes that value back.
// With keepLastBlock, the block in which kWalkFound was returned stays loaded; a match in the root
// leaves none loaded.
std::uint32_t NTFS_INDEX::Walk(EntryVisitor visit, BlockVisitor blockDone, void* context,
                               bool keepLastBlock) {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    if (visit == nullptr)
        return NTFS_BAD_ARGUMENT;
    DropBlock();
    std::uint8_t* first = nullptr;
    std::uint32_t limit = 0;
    if (std::uint32_t r = RootEntries(&first, &limit))
        return r;
    const std::uint32_t r = WalkNode(first, limit, 0, visit, blockDone, context, keepLastBlock);
    if (r != 0 && r != kWalkFound)
        DropBlock();
    return r;
}

namespace {

// Read-ahead of a whole index: in reads of at most this size, up to this much in all.
constexpr std::uint32_t kReadAheadPiece = 256 * 1024;
constexpr std::uint64_t kReadAheadMost = 64ull << 20;

// A stretch of index clusters: its place in the index, its place on the volume and its length.
struct INDEX_RUN {
    std::uint32_t vcn, lcn, clusters;
};

} // namespace

// Loads the index blocks in advance as an optimisation. It reports no errors: what couldn't be
// loaded is read block by block later. The buffer reflects the volume at this moment, so it has to
// be dropped once the walk is over.
void NTFS_INDEX::ReadAhead() {
    ahead_.reset();
    aheadBytes_ = 0;
    aheadRead_.clear();
    if (allocation_ == nullptr || blockSize_ == 0)
        return;
    const std::uint32_t cluster = owner_->GetVolume()->GetClusterSize();
    // Cut down to whole blocks: 10000 bytes with 4096-byte blocks count as 8192.
    const std::uint64_t bytes =
        std::min(allocation_->GetAllocatedSize(), allocation_->GetDataSize()) / blockSize_ *
        blockSize_;
    if (cluster == 0 || bytes == 0 || bytes > kReadAheadMost)
        return;
    const auto clusters = static_cast<std::uint32_t>((bytes + cluster - 1) / cluster);
    // The runs in disk order, so that the volume is read forwards however the index grew.
    std::vector<INDEX_RUN> runs;
    try {
        for (std::uint32_t vcn = 0; vcn < clusters;) {
            std::uint32_t lcn = 0, left = 0;
            if (allocation_->LookupVcn(vcn, &lcn, &left) != 0 || left == 0)
                break;
            left = std::min(left, clusters - vcn);
            // Runs with an LCN of 0xFFFFFFFE or 0xFFFFFFFF aren't read. Their clusters stay
            // unmarked, so TakeReadAhead declines blocks that touch them.
            if (lcn < 0xFFFFFFFEu)
                runs.push_back({vcn, lcn, left});
            vcn += left;
        }
        aheadRead_.assign(clusters, false);
    } catch (const std::bad_alloc&) {
        aheadRead_.clear();
        return;
    }
    std::sort(runs.begin(), runs.end(),
              [](const INDEX_RUN& a, const INDEX_RUN& b) { return a.lcn < b.lcn; });
    ahead_.reset(new (std::nothrow) std::uint8_t[std::uint64_t{clusters} * cluster]);
    if (!ahead_) {
        aheadRead_.clear();
        return;
    }
    aheadBytes_ = bytes;
    // With 4096-byte clusters, 64 go into one read. A cluster larger than the piece is still read
    // whole.
    const std::uint32_t perRead = std::max<std::uint32_t>(1, kReadAheadPiece / cluster);
    for (const INDEX_RUN& run : runs) {
        for (std::uint32_t done = 0; done < run.clusters;) {
            const std::uint32_t n = std::min(perRead, run.clusters - done);
            const std::uint64_t at = std::uint64_t{run.vcn + done} * cluster;
            // Data goes to its index position, not its disk position. A failed read leaves its
            // clusters unmarked and the loop continues with the next piece.
            if (allocation_->Read(at, ahead_.get() + at, n * cluster) == 0)
                for (std::uint32_t k = 0; k < n; ++k)
                    aheadRead_[run.vcn + done + k] = true;
            done += n;
        }
    }
}

// False means the block isn't available and must be read normally. True means it was handled, with
// the outcome in result.
bool NTFS_INDEX::TakeReadAhead(std::uint64_t offset, std::uint8_t* block, std::uint32_t* result) {
    if (!ahead_ || blockSize_ < 512 || blockSize_ % 512 != 0 || offset % blockSize_ != 0 ||
        offset >= aheadBytes_ || aheadBytes_ - offset < blockSize_)
        return false;
    // Every cluster of the block must have been read.
    const std::uint32_t cluster = owner_->GetVolume()->GetClusterSize();
    // With 1024-byte clusters, a 4096-byte block at offset 4096 needs clusters 4 to 7.
    for (std::uint64_t c = offset / cluster; c <= (offset + blockSize_ - 1) / cluster; ++c)
        if (c >= aheadRead_.size() || !aheadRead_[c])
            return false;
    // Fixups are applied to the caller's copy, so the buffer keeps the raw bytes.
    std::memcpy(block, ahead_.get() + offset, blockSize_);
    if (std::memcmp(block, "INDX", 4) != 0)
        *result = NTFS_NOT_INDEX_BLOCK;
    else
        *result = ntfsCheckedApplyFixups(block, blockSize_, 40, true);
    return true;
}

// Visits a node in order: the sub-node of an entry holds smaller keys, so it is walked before the
// entry itself. The recursion is bounded by the depth test in ReadSubnode. The end entry is
// visited too, so visitors must cope with an empty key.
std::uint32_t NTFS_INDEX::WalkNode(std::uint8_t* first, std::uint32_t limit, std::uint32_t depth,
                                   EntryVisitor visit, BlockVisitor blockDone, void* context,
                                   bool keepLastBlock) {
    std::uint32_t at = 0;
    for (;;) {
        std::uint8_t* entry = CheckedEntry(first, limit, at);
        if (entry == nullptr)
            return NTFS_ENTRY_PAST_NODE;
        const std::uint32_t length = ntfsGet16(entry + 8);
        const std::uint16_t flags = ntfsGet16(entry + 12);
        if (flags & kEntrySubnode) {
            const std::uint64_t vcn = ntfsGet64(entry + length - 8);
            std::unique_ptr<std::uint8_t[]> block;
            std::uint8_t* blockFirst = nullptr;
            std::uint32_t blockLimit = 0;
            std::uint32_t r = ReadSubnode(entry, depth, &block, &blockFirst, &blockLimit);
            if (r != 0)
                return r;
            r = WalkNode(blockFirst, blockLimit, depth + 1, visit, blockDone, context,
                         keepLastBlock);
            // Called after the block's entries and sub-nodes are done, while the block is still in
            // memory.
            if (r == 0 && blockDone != nullptr)
                r = blockDone(context, block.get());
            // The innermost call gets here first while unwinding and keeps its block; the flag
            // then stops the parents from replacing it. Moving the pointer leaves the buffer in
            // place, so the entry found remains valid.
            if (r == kWalkFound && keepLastBlock && !(flags_ & kBlockLoaded)) {
                block_ = std::move(block);
                loadedVcn_ = vcn;
                flags_ |= kBlockLoaded;
            }
            if (r != 0)
                return r;
        }
        if (const std::uint32_t r = visit(context, entry))
            return r;
        if (flags & kEntryLast)
            return 0;
        at += length;
    }
}

// Searches one path from the root down. It returns 0 with a null entry when the path ends without
// the name, and depends on the keys being sorted as CompareNtfsNames orders them.
std::uint32_t NTFS_INDEX::DescendToName(std::uint32_t nameLength, const char16_t* name,
                                        std::uint8_t** entry) {
    *entry = nullptr;
    DropBlock();
    std::uint8_t* first = nullptr;
    std::uint32_t limit = 0;
    if (std::uint32_t r = RootEntries(&first, &limit))
        return r;
    std::unique_ptr<std::uint8_t[]> block;
    std::uint64_t vcn = 0;
    for (std::uint32_t depth = 0;; ++depth) {
        std::uint8_t* down = nullptr;
        for (std::uint32_t at = 0;;) {
            std::uint8_t* e = CheckedEntry(first, limit, at);
            if (e == nullptr)
                return NTFS_ENTRY_PAST_NODE;
            const std::uint16_t flags = ntfsGet16(e + 12);
            const std::uint32_t keyLength = ntfsGet16(e + 10);
            // An entry without a key counts as greater than the name, so the search goes down
            // there.
            int order = -1;
            if (keyLength != 0) {
                if (std::uint32_t r = OrderAgainstKey(e, nameLength, name, &order))
                    return r;
                if (order == 0) {
                    if (block) {
                        block_ = std::move(block);
                        loadedVcn_ = vcn;
                        flags_ |= kBlockLoaded;
                    }
                    *entry = e;
                    return 0;
                }
            }
            // The first key greater than the name has the possible match below it. Without a
            // sub-node there, the name isn't on this path.
            if (order < 0 || (flags & kEntryLast)) {
                down = (flags & kEntrySubnode) ? e : nullptr;
                break;
            }
            at += ntfsGet16(e + 8);
        }
        if (down == nullptr)
            return 0;
        // Taken before ReadSubnode, which replaces the block that down points into.
        vcn = ntfsGet64(down + ntfsGet16(down + 8) - 8);
        if (std::uint32_t r = ReadSubnode(down, depth, &block, &first, &limit))
            return r;
    }
}

// Finds an entry and leaves its block loaded for WriteLoadedBlock. An absent name gives 0 with a
// null entry. The pointer lasts until the next lookup, walk or close.
std::uint32_t NTFS_INDEX::FindEntry(std::uint32_t nameLength, const char16_t* name,
                                    std::uint8_t** entry) {
    if (entry == nullptr)
        return NTFS_BAD_ARGUMENT;
    *entry = nullptr;
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    // An error or a miss on the descent isn't final: the full walk below then decides, and also
    // serves the other collations.
    if (collation_ == kNtfsCollateFileName && name != nullptr &&
        DescendToName(nameLength, name, entry) == 0 && *entry != nullptr)
        return 0;
    *entry = nullptr;
    FIND_CONTEXT find{collation_, nameLength, name, nullptr};
    const std::uint32_t r = Walk(MatchEntry, nullptr, &find, true);
    if (r == kWalkFound) {
        *entry = find.found;
        return 0;
    }
    return r;
}

std::uint32_t NTFS_INDEX::ListEntries(std::uint32_t mode, DIRLIST* list) {
    if (list == nullptr)
        return NTFS_BAD_ARGUMENT;
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    LIST_CONTEXT context{mode, list, owner_->GetVolume(), {}, {}};
    ReadAhead();
    // A walk that fails part way still lists what came before the fault, as one entry at a time
    // would have.
    const std::uint32_t walked = Walk(CollectEntry, nullptr, &context, false);
    // Released once the walk is over, so later walks read the blocks from the volume again.
    ahead_.reset();
    aheadBytes_ = 0;
    aheadRead_.clear();
    ReadListedRecords(&context);
    const std::uint32_t r = AddListed(&context);
    // An error from adding entries outranks the one that cut the walk short.
    return r != 0 ? r : walked;
}

// Writes back the block kept by the last successful lookup. An entry found in the root has no
// loaded block and has to be saved through its record instead.
std::uint32_t NTFS_INDEX::WriteLoadedBlock() {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    if (!(flags_ & kBlockLoaded))
        return NTFS_NO_LOADED_BLOCK;
    return allocation_->WriteIndexBlock(
        allocation_->IndexBlockOffset(static_cast<std::uint32_t>(loadedVcn_)), blockSize_,
        block_.get());
}

std::uint32_t SearchRootIndex(std::uint32_t limit, std::uint8_t* first, std::uint8_t* cursor,
                              std::uint32_t nameLength, const char16_t* name,
                              std::uint8_t** entry) {
    if (first == nullptr || cursor == nullptr || name == nullptr || entry == nullptr ||
        cursor < first) {
        DbgPrint("SearchRootIndex Error: NULL pointer passed as function parameter\n");
        return NTFS_BAD_ARGUMENT;
    }
    *entry = nullptr;
    // The limit counts from first, not from cursor, so the distance between them is checked
    // against it.
    if (static_cast<std::size_t>(cursor - first) > limit)
        return NTFS_ENTRY_PAST_NODE;
    FIND_CONTEXT find{kNtfsCollateFileName, nameLength, name, nullptr};
    // The same entry checks as a node walk, without sub-nodes: the root's entries only.
    std::uint32_t at = static_cast<std::uint32_t>(cursor - first);
    for (;;) {
        std::uint8_t* e = CheckedEntry(first, limit, at);
        if (e == nullptr)
            return NTFS_ENTRY_PAST_NODE;
        const std::uint32_t length = ntfsGet16(e + 8);
        const std::uint16_t flags = ntfsGet16(e + 12);
        const std::uint32_t r = MatchEntry(&find, e);
        if (r == kWalkFound) {
            *entry = e;
            return 0;
        }
        if (r != 0)
            return r;
        if (flags & kEntryLast)
            return 0;
        at += length;
    }
}

// No block is kept, so an entry pointer from an index block mustn't be used after the walk.
std::uint32_t EnumerateIndex(NTFS_INDEX* index, NTFS_INDEX::EntryVisitor visit,
                             NTFS_INDEX::BlockVisitor blockDone, void* context) {
    if (index == nullptr || visit == nullptr)
        return NTFS_BAD_ARGUMENT;
    return index->Walk(visit, blockDone, context, false);
}

// ---- Index objects of a record.

std::uint32_t NTFS_FRS::OpenIndex(std::uint32_t mode, std::uint32_t nameLength,
                                  const char16_t* name, NTFS_INDEX** index) {
    if (index == nullptr)
        return NTFS_BAD_ARGUMENT;
    *index = nullptr;
    auto* made = new (std::nothrow) NTFS_INDEX;
    if (made == nullptr)
        return NTFS_NO_MEMORY;
    // Deleting the object also closes the attributes that a failed Open had already opened.
    if (const std::uint32_t r = made->Open(this, mode, nameLength, name)) {
        delete made;
        return r;
    }
    *index = made;
    return 0;
}

// Closes explicitly before deleting, because the destructor discards the result of Close. The
// caller's pointer is set to null, and a null pointer is accepted.
std::uint32_t NTFS_FRS::CloseIndex(NTFS_INDEX*& index) {
    if (index == nullptr)
        return 0;
    const std::uint32_t r = index->Close();
    delete index;
    index = nullptr;
    return r;
}
