#include "engine/fs/ntfs/NtfsIndex.h"

#include "engine/fs/DirList.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"

#include <new>

namespace {

// Internal result that ends a walk at the entry sought.
constexpr std::uint32_t kWalkFound = 0xFFFFFFF0u;

// Index entry layout.
constexpr std::uint32_t kEntryHeader = 16;
constexpr std::uint16_t kEntrySubnode = 0x1, kEntryLast = 0x2;
// Index root value: its header starts at 16; a block's header at 24.
constexpr std::uint32_t kRootHeader = 16, kBlockHeader = 24;

// The entry at `at` of a node whose entries start at `first` and may take `limit` bytes; null
// when it is under 16 bytes, passes the node, or is shorter than its key (and sub-node VCN).
std::uint8_t* CheckedEntry(std::uint8_t* first, std::uint32_t limit, std::uint32_t at) {
    if (at > limit || limit - at < kEntryHeader)
        return nullptr;
    std::uint8_t* entry = first + at;
    const std::uint32_t length = ntfsGet16(entry + 8);
    const std::uint32_t keyLength = ntfsGet16(entry + 10);
    const std::uint32_t tail = (ntfsGet16(entry + 12) & kEntrySubnode) ? 8 : 0;
    if (length < kEntryHeader + tail || length > limit - at ||
        keyLength > length - kEntryHeader - tail)
        return nullptr;
    return entry;
}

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
        const std::uint32_t wanted =
            find->name == nullptr
                ? 0
                : (std::uint32_t{find->name[0]} | std::uint32_t{find->name[1]} << 16);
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

struct LIST_CONTEXT {
    std::uint32_t mode;
    DIRLIST* list;
    NTFS_FILESYSTEM* volume;
};

// UTF-16 units of a key into the current 8-bit code page.
void NameOf(const std::uint8_t* units, std::uint32_t count, char* out, std::size_t outBytes) {
    char16_t wide[256];
    for (std::uint32_t i = 0; i < count; ++i)
        wide[i] = static_cast<char16_t>(ntfsGet16(units + 2 * i));
    wide[count] = 0;
    cpConvertString(cpGetCurrentKind(), out, CP_KIND_UCS2, wide, outBytes);
}

std::uint32_t ListEntry(void* context, std::uint8_t* entry) {
    auto* list = static_cast<LIST_CONTEXT*>(context);
    const std::uint32_t keyLength = ntfsGet16(entry + 10);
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
    if (list->mode == 2 && !(space & 0x2))
        return 0;
    const auto number = static_cast<std::uint32_t>(reference);
    std::uint32_t ntfsFlags = 0;
    if (const std::uint32_t r = list->volume->GetAttributes(number, &ntfsFlags))
        return r;
    const std::uint32_t attributes = NtfsAttrToJtAttr(ntfsFlags);
    char name[4 * 256];
    NameOf(key + 66, key[64], name, sizeof name);

    DIR_DATE writeDate{}, createDate{}, accessDate{};
    DIR_TIME writeTime{}, createTime{}, accessTime{};
    const bool stamps = list->list->IsDetailed();
    std::uint64_t size = 0;
    if (stamps) {
        if (NtTimeToDosDateTime(ntfsGet64(key + 16), &writeDate, &writeTime) != 0 ||
            NtTimeToDosDateTime(ntfsGet64(key + 8), &createDate, &createTime) != 0 ||
            NtTimeToDosDateTime(ntfsGet64(key + 32), &accessDate, &accessTime) != 0)
            return NTFS_BAD_ARGUMENT;
        size = ntfsGet64(key + 48);
    }
    const auto sizeLow = static_cast<std::uint32_t>(size);
    const auto sizeHigh = static_cast<std::uint32_t>(size >> 32);
    if (list->mode != 4)
        return list->list->Add(name, attributes, sizeLow, sizeHigh, stamps ? &writeDate : nullptr,
                               stamps ? &writeTime : nullptr, 0xFFFFFFFFu,
                               stamps ? &createDate : nullptr, stamps ? &createTime : nullptr,
                               stamps ? &accessDate : nullptr, stamps ? &accessTime : nullptr);
    // A file without a DOS name is listed with an empty short name.
    char shortName[4 * 128] = {};
    NTFS_FRS* frs = nullptr;
    if (const std::uint32_t r = list->volume->OpenFrs(number, kFrsOpenReadInUse, &frs))
        return r;
    char16_t wide[128] = {};
    const std::uint32_t got =
        frs->GetShortName(static_cast<std::uint32_t>(ntfsGet64(key)), sizeof wide, wide);
    const std::uint32_t closed = list->volume->CloseFrs(frs);
    if (got != 0 && got != NTFS_NOT_FOUND)
        return got;
    if (closed != 0)
        return closed;
    if (got == 0)
        cpConvertString(cpGetCurrentKind(), shortName, CP_KIND_UCS2, wide, sizeof shortName);
    return list->list->AddWithLongName(
        shortName, name, attributes, sizeLow, sizeHigh, stamps ? &writeDate : nullptr,
        stamps ? &writeTime : nullptr, 0xFFFFFFFFu, stamps ? &createDate : nullptr,
        stamps ? &createTime : nullptr, stamps ? &accessDate : nullptr,
        stamps ? &accessTime : nullptr);
}

} // namespace

NTFS_INDEX::~NTFS_INDEX() {
    Close();
}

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
    if (value == nullptr || length < kRootHeader + 16)
        return NTFS_ENTRY_PAST_NODE;
    collation_ = ntfsGet32(value + 4);
    blockSize_ = ntfsGet32(value + 8);

    allocation_ = owner->OpenAttr(kAttrNonResident, kNtfsIndexAllocation, nameLength, name_.get(),
                                  kNtfsAnyInstance, false, &r);
    if (allocation_ == nullptr) {
        if (r != NTFS_NOT_FOUND && r != 0)
            return r;
    } else {
        const std::uint8_t perBlock = value[12];
        const std::uint32_t cluster = owner->GetVolume()->GetClusterSize();
        std::uint64_t expected = 0;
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
        maxDepth_ = static_cast<std::uint32_t>(blocks < 0xFFFFu ? blocks : 0xFFFFu);
    }
    flags_ = kOpen;
    return 0;
}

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
    std::unique_ptr<char16_t[]> name = std::move(name_);
    if (owner == nullptr || !name)
        return NTFS_NOT_OPEN;
    const std::uint32_t closed = Close();
    const std::uint32_t r = Open(owner, 0, nameLength, name.get());
    return r != 0 ? r : closed;
}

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
    const std::uint32_t firstOffset = ntfsGet32(value + kRootHeader);
    if (firstOffset >= length - kRootHeader)
        return NTFS_ENTRY_PAST_NODE;
    *first = value + kRootHeader + firstOffset;
    *limit = length - kRootHeader - firstOffset;
    return 0;
}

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
    if (std::uint32_t r = allocation_->ReadIndexBlock(
            allocation_->IndexBlockOffset(static_cast<std::uint32_t>(vcn)), blockSize_, read.get()))
        return r;
    const std::uint32_t blockFirst = ntfsGet32(read.get() + kBlockHeader);
    if (blockFirst >= blockSize_ - kBlockHeader)
        return NTFS_ENTRY_PAST_NODE;
    *first = read.get() + kBlockHeader + blockFirst;
    *limit = blockSize_ - kBlockHeader - blockFirst;
    *block = std::move(read);
    return 0;
}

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
            if (r == 0 && blockDone != nullptr)
                r = blockDone(context, block.get());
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
            if (order < 0 || (flags & kEntryLast)) {
                down = (flags & kEntrySubnode) ? e : nullptr;
                break;
            }
            at += ntfsGet16(e + 8);
        }
        if (down == nullptr)
            return 0;
        vcn = ntfsGet64(down + ntfsGet16(down + 8) - 8);
        if (std::uint32_t r = ReadSubnode(down, depth, &block, &first, &limit))
            return r;
    }
}

std::uint32_t NTFS_INDEX::FindEntry(std::uint32_t nameLength, const char16_t* name,
                                    std::uint8_t** entry) {
    if (entry == nullptr)
        return NTFS_BAD_ARGUMENT;
    *entry = nullptr;
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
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
    LIST_CONTEXT context{mode, list, owner_->GetVolume()};
    const std::uint32_t r = Walk(ListEntry, nullptr, &context, false);
    return r;
}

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
    if (const std::uint32_t r = made->Open(this, mode, nameLength, name)) {
        delete made;
        return r;
    }
    *index = made;
    return 0;
}

std::uint32_t NTFS_FRS::CloseIndex(NTFS_INDEX*& index) {
    if (index == nullptr)
        return 0;
    const std::uint32_t r = index->Close();
    delete index;
    index = nullptr;
    return r;
}
