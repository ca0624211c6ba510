/*
 * Stores numbered blocks by packing their bytes into shared chunks and keeping a descriptor for
 * each block in tables sorted by number. Adding runs a block through PackBlock, copies what is
 * left into the current chunk, enters the descriptor in the last table and sets the presence bit
 * at the end. Lookup asks the presence map first and then the tables, starting with the one that
 * answered before. Deleting and renumbering rely on that lookup having left currentTable_ on the
 * right table. While the presence map is null, blocks can't be added or found until Reset makes a
 * new one.
 */
#include "engine/fs/SystemBlocks.h"

#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// The debug formats use %d, so unsigned values are passed as int; 0xFFFFFFFF prints as -1.
int D(std::uint32_t v) {
    return static_cast<int>(v);
}
} // namespace

void FreeOwnedBlockData(BLOCK_DESCRIPTOR& desc) {
    // Clearing the pointer and the flag makes a second call do nothing. Data without the flag,
    // such as bytes inside a chunk, is left to its holder.
    if (desc.usFlags & BLOCK_OWNS_DATA) {
        delete[] desc.pData;
        desc.pData = nullptr;
        desc.usFlags &= static_cast<std::uint16_t>(~BLOCK_OWNS_DATA);
    }
}

// ---- BLOCK_TABLE.

BLOCK_TABLE::BLOCK_TABLE(std::uint32_t capacity)
    : entries_(new (std::nothrow) BLOCK_DESCRIPTOR[capacity]), capacity_(capacity) {
    // A failed allocation leaves no free entries, so AddEntry reports a full table; HasArray tells
    // the two cases apart.
    free_ = entries_ ? capacity : 0;
    DbgPrint("Creating BLOCK_TABLE with %d available entries.\n", D(free_));
}

BLOCK_TABLE::~BLOCK_TABLE() {
    DbgPrint("Destroying BLOCK_TABLE with %d used entries.\n", D(used_));
    if (!entries_) {
        DbgPrint("BLOCK_TABLE destructor - NULL table entry found.\n");
        return;
    }
    // The array's own release doesn't follow the raw pData pointers, so owned data is freed here
    // first.
    for (std::uint32_t i = 0; i < used_; ++i)
        FreeOwnedBlockData(entries_[i]);
}

bool BLOCK_TABLE::Found(std::uint32_t i, std::uint32_t number, BLOCK_DESCRIPTOR** out) {
    if (i >= used_ || entries_[i].ulBlockNumber != number)
        return false;
    *out = &entries_[i];
    return true;
}

// A hit leaves current_ on the entry found, and a miss leaves *out null.
std::uint32_t BLOCK_TABLE::FindEntry(std::uint32_t number, BLOCK_DESCRIPTOR** out) {
    BLOCK_DESCRIPTOR* dummy = nullptr;
    if (out == nullptr)
        out = &dummy;
    *out = nullptr;
    if (!entries_ || used_ == 0 || number < lowest_ || number > highest_)
        return SB_NOT_FOUND;
    // The entries found last and their neighbours answer most lookups.
    if (Found(current_, number, out))
        return 0;
    // Swapping keeps both positions, so lookups that alternate between two blocks stay on this
    // short path.
    if (Found(previous_, number, out)) {
        std::swap(current_, previous_);
        return 0;
    }
    if (Found(current_ + 1, number, out)) {
        previous_ = current_;
        current_ = current_ + 1;
        return 0;
    }
    if (current_ > 0 && Found(current_ - 1, number, out)) {
        previous_ = current_;
        current_ = current_ - 1;
        return 0;
    }
    // A halving search: c is the span left and i the position probed. Rounding c up after each
    // step keeps the outer entries within reach; for the first of ten entries the probes are 5, 3,
    // 2, 1 and 0.
    std::uint32_t c = used_;
    std::int64_t i = c / 2;
    while (c != 0) {
        c /= 2;
        // i is signed so that a step below position 0 shows as negative and ends the search.
        if (i < 0 || i >= used_)
            break;
        auto at = static_cast<std::uint32_t>(i);
        std::uint32_t here = entries_[at].ulBlockNumber;
        if (here == number) {
            previous_ = current_;
            current_ = at;
            *out = &entries_[at];
            return 0;
        }
        std::int64_t step = c > 1 ? c / 2 : 1;
        i += here < number ? step : -step;
        if (c > 1)
            ++c;
    }
    return SB_NOT_FOUND;
}

// The descriptor is copied with its pointer, so on success the table takes over owned data, while
// on failure it stays with the caller. A full table answers SB_TABLE_FULL without looking for a
// duplicate.
std::uint32_t BLOCK_TABLE::AddEntry(const BLOCK_DESCRIPTOR* desc) {
    if (desc == nullptr)
        return SB_BAD_ARGUMENT;
    if (!entries_ || free_ == 0)
        return SB_TABLE_FULL;
    std::uint32_t number = desc->ulBlockNumber;
    if (used_ == 0) {
        entries_[0] = *desc;
        current_ = previous_ = 0;
        lowest_ = highest_ = number;
    } else if (number > highest_) {
        entries_[used_] = *desc;
        previous_ = current_;
        current_ = used_;
        highest_ = number;
    } else {
        // The last entry holds highest_, which is not below this number, so the scan stops within
        // the used entries and entries_[i] can be read.
        std::uint32_t i = 0;
        while (i < used_ && entries_[i].ulBlockNumber < number)
            ++i;
        if (entries_[i].ulBlockNumber == number) {
            DbgPrint("AddEntry Error: block %d already exists\n", D(number));
            return SB_EXISTS;
        }
        BLOCK_DESCRIPTOR* base = entries_.get();
        std::move_backward(base + i, base + used_, base + used_ + 1);
        entries_[i] = *desc;
        // An old current entry at or behind the insertion point has moved up by one. With 2, 5, 9
        // and current_ 2, inserting 7 at position 2 makes previous_ 3, still the entry for 9.
        previous_ = current_ >= i ? current_ + 1 : current_;
        current_ = i;
        if (i == 0)
            lowest_ = number;
    }
    ++used_;
    --free_;
    return 0;
}

// Needs used_ up to date and the entries in order. An empty table gets a range that no number
// fits.
void BLOCK_TABLE::RefreshBounds() {
    if (used_ == 0) {
        lowest_ = 0xFFFFFFFFu;
        highest_ = 0;
    } else {
        lowest_ = entries_[0].ulBlockNumber;
        highest_ = entries_[used_ - 1].ulBlockNumber;
    }
}

std::uint32_t BLOCK_TABLE::DeleteEntry(std::uint32_t number) {
    BLOCK_DESCRIPTOR* desc = nullptr;
    std::uint32_t r = FindEntry(number, &desc);
    if (r != 0) {
        DbgPrint("BLOCK_TABLE DeleteEntry: %d entry not found.\n", D(number));
        return r;
    }
    auto i = static_cast<std::uint32_t>(desc - entries_.get());
    // Owned data must go before the following entries move down and overwrite this pointer.
    FreeOwnedBlockData(*desc);
    BLOCK_DESCRIPTOR* base = entries_.get();
    std::move(base + i + 1, base + used_, base + i);
    entries_[used_ - 1] = BLOCK_DESCRIPTOR{};
    current_ = previous_ = 0;
    --used_;
    ++free_;
    RefreshBounds();
    return 0;
}

// Writes the new number in place, then swaps the entry past its neighbours until the order holds:
// changing 2 to 7 in 2, 5, 9 gives 5, 7, 9 with current_ 1. The new number must not be in the
// table yet; SYSTEM_BLOCKS tests that through its presence map beforehand.
std::uint32_t BLOCK_TABLE::ChangeBlockNumber(std::uint32_t oldNumber, std::uint32_t newNumber) {
    BLOCK_DESCRIPTOR* desc = nullptr;
    if (FindEntry(oldNumber, &desc) != 0) {
        DbgPrint("BLOCK_TABLE ChangeBlockNumber: %d entry not found.\n", D(oldNumber));
        return SB_NOT_FOUND;
    }
    auto i = static_cast<std::uint32_t>(desc - entries_.get());
    entries_[i].ulBlockNumber = newNumber;
    while (i > 0 && entries_[i - 1].ulBlockNumber > newNumber) {
        std::swap(entries_[i - 1], entries_[i]);
        --i;
    }
    while (i + 1 < used_ && entries_[i + 1].ulBlockNumber < newNumber) {
        std::swap(entries_[i + 1], entries_[i]);
        ++i;
    }
    current_ = i;
    previous_ = 0;
    RefreshBounds();
    return 0;
}

// ---- SYSTEM_BLOCKS.

SYSTEM_BLOCKS::SYSTEM_BLOCKS(std::uint32_t maxBlocks) : maxBlocks_(maxBlocks) {
    Reset();
}

SYSTEM_BLOCKS::~SYSTEM_BLOCKS() {
    FreeAll();
}

// Keeps the block size and the maximum. If the map can't be allocated or created, presence_ stays
// null.
void SYSTEM_BLOCKS::Reset() {
    tables_.clear();
    chunks_.clear();
    currentChunk_ = nullptr;
    chunkUsed_ = 0;
    currentTable_ = 0;
    blockCount_ = 0;
    presence_.reset(new (std::nothrow) STATE_MAP);
    // An empty map of a store without blocks yet grows with the first one.
    if (presence_ && maxBlocks_ != 0 && presence_->Create(maxBlocks_, false) != 0)
        presence_.reset();
}

void SYSTEM_BLOCKS::FreeAll() {
    tables_.clear();
    chunks_.clear();
    currentChunk_ = nullptr;
    chunkUsed_ = 0;
    presence_.reset();
}

// Freeing first avoids holding the old and the new presence map at the same time, as Reset alone
// would for a moment.
void SYSTEM_BLOCKS::Clear() {
    FreeAll();
    Reset();
}

std::uint32_t SYSTEM_BLOCKS::SetMaxBlocks(std::uint32_t maxBlocks) {
    if (!presence_)
        return SB_NO_MEMORY;
    if (maxBlocks != maxBlocks_) {
        // The map is resized before maxBlocks_ changes, so a failure leaves the old maximum in
        // force.
        std::uint32_t r = presence_->SetBitCount(maxBlocks);
        if (r != 0)
            return r;
    }
    maxBlocks_ = maxBlocks;
    return 0;
}

bool SYSTEM_BLOCKS::PackBlock(BLOCK_DESCRIPTOR* desc, std::uint32_t) {
    bool empty = desc->pData == nullptr;
    if (!empty) {
        // Only words covered by both counts are tested: 512 bytes with 100 entries means 100
        // words. With no word to test, the block counts as empty.
        std::uint32_t words = std::min<std::uint32_t>(desc->usEntries, desc->usLength / 4u);
        empty = true;
        for (std::uint32_t i = 0; i < words && empty; ++i) {
            std::uint32_t w;
            std::memcpy(&w, desc->pData + std::size_t{i} * 4, 4);
            empty = w == 0;
        }
    }
    if (empty) {
        FreeOwnedBlockData(*desc);
        desc->usFlags |= BLOCK_NO_DATA;
        desc->pData = nullptr;
        desc->usLength = 0;
    }
    return true;
}

// False tells GetBlockData to copy the stored bytes itself. An override that returns true must
// have filled the whole buffer, as no padding follows.
bool SYSTEM_BLOCKS::UnpackBlock(BLOCK_DESCRIPTOR* desc, void* buffer, std::uint32_t length) {
    if (!(desc->usFlags & BLOCK_NO_DATA))
        return false;
    std::memset(buffer, 0, length);
    return true;
}

std::uint32_t SYSTEM_BLOCKS::AddBlock(std::uint32_t number, void* data, std::uint16_t kind,
                                      std::uint16_t entries, std::uint32_t addFlags, bool* copied) {
    if (copied != nullptr)
        *copied = false;
    if (!presence_)
        return SB_NO_MEMORY;
    if (number >= kBitmapMaxBits)
        return SB_BAD_ARGUMENT;
    // This is the duplicate test for the whole store, since AddEntry sees just the last table.
    if (presence_->IsSet(number)) {
        DbgPrint("AddBlock Error: block %d already exists\n", D(number));
        return SB_EXISTS;
    }
    BLOCK_DESCRIPTOR desc;
    desc.ulBlockNumber = number;
    desc.pData = static_cast<std::uint8_t*>(data);
    desc.usKind = kind;
    desc.usEntries = entries;
    desc.usLength = blockSize_;
    desc.usFlags = (addFlags & ADD_BLOCK_CLEAN) ? 0 : BLOCK_CHANGED;
    PackBlock(&desc, addFlags);

    if (desc.usLength != 0 && !(addFlags & ADD_BLOCK_BY_REFERENCE)) {
        if (desc.pData == nullptr)
            return SB_BAD_ARGUMENT;
        // A block is not split across chunks: with 100 bytes left, one of 512 starts a new chunk.
        // The 16-bit length is at most 65535 and so fits an empty chunk.
        if (currentChunk_ == nullptr || kChunkSize - chunkUsed_ < desc.usLength) {
            if (chunks_.size() >= kMaxChunks)
                return SB_LIMIT;
            std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[kChunkSize]);
            if (!chunk)
                return SB_NO_MEMORY;
            currentChunk_ = chunk.get();
            chunkUsed_ = 0;
            chunks_.push_back(std::move(chunk));
        }
        std::uint8_t* copy = currentChunk_ + chunkUsed_;
        std::memcpy(copy, desc.pData, desc.usLength);
        chunkUsed_ += desc.usLength;
        // The bytes are already copied, so a buffer that PackBlock left owned can go. This also
        // drops the owner flag, which keeps the table from deleting memory inside a chunk.
        FreeOwnedBlockData(desc);
        desc.pData = copy;
    }

    // Adding raises the maximum where needed: number 700 in a store of 500 makes it 701.
    if (number >= maxBlocks_) {
        std::uint32_t r = SetMaxBlocks(number + 1);
        if (r != 0) {
            FreeOwnedBlockData(desc);
            return r;
        }
    }

    // Without a table yet, the full code leads into the same branch that appends one.
    std::uint32_t r = tables_.empty() ? SB_TABLE_FULL : tables_.back()->AddEntry(&desc);
    if (r == SB_TABLE_FULL) {
        if (tables_.size() >= kMaxTables) {
            FreeOwnedBlockData(desc);
            return SB_LIMIT;
        }
        std::unique_ptr<BLOCK_TABLE> table(new (std::nothrow) BLOCK_TABLE(BLOCK_TABLE::kCapacity));
        if (!table || !table->HasArray()) {
            FreeOwnedBlockData(desc);
            return SB_LIMIT;
        }
        tables_.push_back(std::move(table));
        r = tables_.back()->AddEntry(&desc);
    }
    if (r != 0) {
        FreeOwnedBlockData(desc);
        return r;
    }
    ++blockCount_;
    presence_->SetBit(number);
    if (copied != nullptr)
        *copied = !(addFlags & ADD_BLOCK_BY_REFERENCE) && currentChunk_ != nullptr;
    return 0;
}

std::uint32_t SYSTEM_BLOCKS::FindBlock(std::uint32_t number, BLOCK_DESCRIPTOR** out) {
    if (out == nullptr)
        return SB_BAD_ARGUMENT;
    *out = nullptr;
    if (!presence_)
        return SB_NO_MEMORY;
    if (blockCount_ == 0 || !presence_->IsSet(number))
        return SB_NOT_FOUND;
    auto tables = static_cast<std::uint32_t>(tables_.size());
    // Tables fill in order of arrival, so their number ranges can overlap and more than one may
    // have to be asked. With three tables and currentTable_ 2 the order is 2, 0, 1.
    for (std::uint32_t k = 0; k < tables; ++k) {
        std::uint32_t t = (currentTable_ + k) % tables;
        if (tables_[t]->FindEntry(number, out) == 0) {
            currentTable_ = t;
            return 0;
        }
    }
    DbgPrint("FindBlock Error: Block bitmap inconsistant\n");
    return SB_NOT_FOUND;
}

std::uint32_t SYSTEM_BLOCKS::GetBlockData(std::uint32_t number, void* buffer,
                                          std::uint32_t length) {
    if (buffer == nullptr)
        return SB_BAD_ARGUMENT;
    BLOCK_DESCRIPTOR* desc = nullptr;
    std::uint32_t r = FindBlock(number, &desc);
    if (r != 0)
        return r;
    if (UnpackBlock(desc, buffer, length))
        return 0;
    // Stored data shorter than the buffer is padded: 512 bytes read into 1024 leave the last 512
    // zero. Longer data is cut to the buffer.
    std::uint32_t n = desc->pData == nullptr ? 0 : std::min<std::uint32_t>(desc->usLength, length);
    if (n != 0)
        std::memcpy(buffer, desc->pData, n);
    std::memset(static_cast<std::uint8_t*>(buffer) + n, 0, length - n);
    return 0;
}

std::uint32_t SYSTEM_BLOCKS::GetNextBlockNumber(std::uint32_t a) {
    if (!presence_)
        return kStateMapNone;
    // Adding 1 to 0xFFFFFFFF wraps to 0, so the search then starts at the first number.
    return presence_->GetNextSet(a + 1);
}

std::uint32_t SYSTEM_BLOCKS::DeleteBlock(std::uint32_t number) {
    BLOCK_DESCRIPTOR* desc = nullptr;
    std::uint32_t r = FindBlock(number, &desc);
    if (r != 0)
        return r;
    // Only the descriptor goes; bytes copied into a chunk stay there until the chunks are dropped
    // together.
    r = tables_[currentTable_]->DeleteEntry(number);
    if (r != 0)
        return r;
    --blockCount_;
    presence_->ClearBit(number);
    return 0;
}

std::uint32_t SYSTEM_BLOCKS::ChangeBlockNumber(std::uint32_t oldNumber, std::uint32_t newNumber,
                                               bool keepClean) {
    if (newNumber >= maxBlocks_) {
        DbgPrint("ChangeBlockNumber - Unable to change %d to %d (new number is beyond %d)\n",
                 D(oldNumber), D(newNumber), D(maxBlocks_));
        return SB_BEYOND_MAXIMUM;
    }
    if (!presence_)
        return SB_NO_MEMORY;
    // Renumbering an existing block to its own number also ends here.
    if (presence_->IsSet(newNumber)) {
        DbgPrint("ChangeBlockNumber Error: Trying to change block %d to %d but it already "
                 "exists\n",
                 D(oldNumber), D(newNumber));
        return SB_EXISTS;
    }
    BLOCK_DESCRIPTOR* desc = nullptr;
    std::uint32_t r = FindBlock(oldNumber, &desc);
    if (r != 0)
        return r;
    BLOCK_TABLE& table = *tables_[currentTable_];
    r = table.ChangeBlockNumber(oldNumber, newNumber);
    if (r != 0)
        return r;
    // Reordering may have put another block into the slot desc points to, so the block is looked
    // up again before it is flagged. keepClean does not remove a flag already set.
    if (!keepClean && table.FindEntry(newNumber, &desc) == 0)
        desc->usFlags |= BLOCK_CHANGED;
    presence_->ClearBit(oldNumber);
    presence_->SetBit(newNumber);
    return 0;
}
