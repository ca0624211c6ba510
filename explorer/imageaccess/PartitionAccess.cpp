// Random access into an older-format partition's stream of used blocks.

#include "engine/disk/DiskRecords.h"
#include "engine/services/EngineMemory.h"
#include "explorer/imageaccess/OldJtiAccess.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Maps a sector range of an older-format partition to bytes in its stream of used blocks. Open
// reads the geometry and the used-block bitmap and gets a sparse position index, loaded or empty.
// ReadSectors checks the range against the bitmap, then seeks straight to plain data or goes
// through ReadCompressed. That path looks for a cached chunk, else restarts the decoder at an
// earlier index entry and decodes chunk by chunk, adding entries on the way. The store's position,
// scramble rotation and decoder state are shared by these steps and have to be set together.
constexpr std::uint64_t kIndexBytesMax = 0x400000;
constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The scramble rotation at a chunk end whose next block begins `carry` bytes into the next
// chunk: block starts lie on word boundaries of the decoded data.
int RotationOf(std::uint32_t carry) {
    // A carry of 5 gives 3, since 3 + 5 is a multiple of 4; the outer remainder turns the 4 of a
    // carry of 0 into 0.
    return static_cast<int>((4 - carry % 4) % 4);
}

// LZS in blocks starts each block of its input afresh, and the store keeps no state that would
// let it start inside one: its streams are decoded from their start only.
bool RestartsAtChunkEnds(std::uint32_t method) {
    // Methods 300 to 305 give false; DecodeChunk then adds no index entries, so decoding starts
    // from entry 0 unless a chunk is cached.
    return method < 300 || method > 305;
}

} // namespace

// State of one progress display, counted in blocks: next is the lowest block that triggers another
// report, step the distance between reports, and reported tells DecodeFrom that the display has to
// be ended.
struct PARTITION_ACCESS::Progress {
    std::uint32_t from = 0;
    std::uint32_t target = 0;
    std::uint32_t next = 0;
    std::uint32_t step = 1;
    bool reported = false;
};

PARTITION_ACCESS::PARTITION_ACCESS(imagestore::ImageStore* store, PARTACCESS_UI_CALLBACK* ui)
    : store_(store), ui_(ui) {
    store_->AddRef();
}

PARTITION_ACCESS::~PARTITION_ACCESS() {
    // Open sets the compressed flag after joining the pool, so the flag tells whether there is a
    // membership to give up.
    if (Compressed())
        LeaveChunkPool(this);
    bitmap_.reset();
    FreeImagePi(pi_);
    FreeIndex();
    store_->Release();
}

// The array pointers all point into memory_ and must become null with it; ReadSectors takes a null
// positions_ as not opened.
void PARTITION_ACCESS::FreeIndex() {
    if (memory_ != nullptr)
        jtFreeMemory(memory_);
    memory_ = nullptr;
    capacity_ = 0;
    filled_ = 0;
    positions_ = nullptr;
    firstBlocks_ = nullptr;
    startOffsets_ = nullptr;
    states_ = nullptr;
}

std::uint32_t PARTITION_ACCESS::Open(const char* indexPath) {
    int spanned = 0;
    store_->IsSpanned(&spanned);
    if (spanned == 1)
        flags_ |= kNonContiguous;
    if (std::uint32_t r = store_->GetCompressionMethod(&compression_))
        return r;
    if (compression_ >= 1 && compression_ <= 8)
        return kImgCompressionRefused;
    if (std::uint32_t r = store_->GetPartBlockCount(&blockCount_))
        return r;
    if (std::uint32_t r = store_->GetPartSectorsPerBlock(&sectorsPerBlock_))
        return r;
    if (std::uint32_t r = store_->GetPartBytesPerSector(&bytesPerSector_))
        return r;
    // The product is formed in 64 bits, so 0x10000 sectors of 0x10000 bytes are refused as too
    // large instead of wrapping to 0.
    std::uint64_t blockSize = std::uint64_t{sectorsPerBlock_} * bytesPerSector_;
    if (blockCount_ == 0 || blockSize == 0 || blockSize > 0x7FFFFFFF)
        return kImgBadImage;
    blockSize_ = static_cast<std::uint32_t>(blockSize);
    std::uint32_t sectors = 0;
    int kind = 0;
    store_->GetPartSectorCount(&sectors);
    store_->GetPartFileSystem(&kind);
    // A repeated Open gives back the earlier record first.
    FreeImagePi(pi_);
    pi_ = NewImagePi(sectors, static_cast<std::uint8_t>(kind));
    if (pi_ == nullptr)
        return 3;
    if (compression_ != 0) {
        if (!JoinChunkPool())
            return kImgNoMemory;
        flags_ |= kCompressed;
    }
    if (std::uint32_t r = LoadUsedBitmap())
        return r;
    // With no used block the last one is recorded as 0; a read of block 0 then passes the range
    // check but fails at the bitmap with kImgBlockNotStored.
    std::uint32_t last = bitmap_->GetPrevSet(blockCount_);
    lastUsedBlock_ = last == kNone ? 0 : last;

    filled_ = 0;
    bool loaded = false;
    // A plain stream in one piece needs no index file, as its index comes from the bitmap alone.
    if (Compressed() || NonContiguous()) {
        for (;;) {
            std::uint32_t r = ReadIndexFile(indexPath);
            if (r == 0) {
                loaded = true;
                break;
            }
            // Retry reads the file again and abort ends Open. Other answers, or having no callback
            // to ask, lead to an empty index.
            std::uint32_t action = ui_ != nullptr ? ui_->AskIndexError(r, indexPath) : kIndexIgnore;
            if (action == kIndexAbort)
                return kImgIndexAborted;
            if (action != kIndexRetry)
                break;
        }
    }
    if (!loaded)
        if (std::uint32_t r = BuildEmptyIndex())
            return r;
    mask_ = (1u << shift_) - 1;
    return 0;
}

std::uint32_t PARTITION_ACCESS::AllocateIndex(std::uint32_t entries, std::uint32_t entrySize) {
    // The old index goes first, so after a failed allocation the access has none.
    FreeIndex();
    void* block = nullptr;
    if (std::uint32_t r = jtGetMemory(std::size_t{entries} * entrySize, &block))
        return r;
    memory_ = static_cast<std::uint8_t*>(block);
    capacity_ = entries;
    return 0;
}

// The arrays share one block, with the 8-byte positions first for their alignment. For 100 entries
// and a state size of 32, the first blocks begin at byte 800, the start offsets at 1200 and the
// states at 1600, for 4800 bytes in all. entries must be the count the block was allocated for.
void PARTITION_ACCESS::LayOut(std::uint32_t entries, bool compressed) {
    positions_ = reinterpret_cast<std::uint64_t*>(memory_);
    if (!compressed)
        return;
    firstBlocks_ = reinterpret_cast<std::uint32_t*>(memory_ + std::size_t{entries} * 8);
    startOffsets_ = firstBlocks_ + entries;
    states_ = stateSize_ != 0 ? reinterpret_cast<std::uint8_t*>(startOffsets_ + entries) : nullptr;
}

std::uint32_t PARTITION_ACCESS::BuildEmptyIndex() {
    std::uint32_t entrySize = 8;
    if (NonContiguous())
        if (std::uint32_t r = store_->BuildSegmentIndex())
            return r;
    stateSize_ = 0;
    shift_ = 0;
    // Blocks of 4096 bytes give 0x10000 / 4096 = 16, so the compressed index starts with shift 4;
    // blocks of 64 KB or more start with 0.
    if (Compressed()) {
        stateSize_ = store_->GetDecoderStateSize();
        entrySize = 16 + stateSize_;
        // An entry per at least 64 KB of data.
        while ((1u << shift_) < 0x10000 / blockSize_)
            ++shift_;
    }
    // Entries up to the one after the last used block, at most 4 MB of them.
    auto needed = [&] { return ((std::uint64_t{lastUsedBlock_} + 1) >> shift_) + 1; };
    // A plain index with last used block 999999 needs 1000001 entries, or 8000008 bytes, at shift
    // 0. Shift 1 needs 500001 entries, or 4000008 bytes, which is within the limit.
    while (shift_ < 31 && needed() * entrySize > kIndexBytesMax)
        ++shift_;
    for (;;) {
        std::uint32_t r = AllocateIndex(static_cast<std::uint32_t>(needed()), entrySize);
        if (r == 0)
            break;
        // When memory is short, each further shift about halves the entries; with a single entry
        // left there is nothing to save.
        if (needed() <= 1 || shift_ >= 31)
            return r;
        ++shift_;
    }
    LayOut(capacity_, Compressed());
    // Entry 0 is the start of the stream and the base from which later entries are found. Its
    // saved state is the decoder's present one, so this must run before any chunk is decoded.
    positions_[0] = 0;
    if (Compressed()) {
        firstBlocks_[0] = 0;
        startOffsets_[0] = 0;
        if (stateSize_ != 0)
            if (std::uint32_t r = store_->SaveDecoderState(states_))
                return r;
    }
    filled_ = 0;
    return 0;
}

std::uint32_t PARTITION_ACCESS::LoadUsedBitmap() {
    // The bitmap is read once; ReadSectors and Reselect may call this freely.
    if (bitmap_)
        return 0;
    auto read = [this](std::uint8_t* buffer, std::uint32_t bytes, std::uint32_t* got) {
        return store_->ReadBitmap(buffer, bytes, nullptr, got);
    };
    return LoadBlockBitmap(blockCount_, read, &bitmap_);
}

std::uint32_t PARTITION_ACCESS::ReadSectors(std::uint32_t first, void* buffer,
                                            std::uint32_t count) {
    if (pi_ == nullptr || positions_ == nullptr)
        return kImgBadImage;
    if (count == 0)
        return 0;
    if (std::uint32_t r = LoadUsedBitmap())
        return r;
    std::uint32_t b = first / sectorsPerBlock_;
    std::uint64_t lastBlock = (std::uint64_t{first} + count - 1) / sectorsPerBlock_;
    // The whole range is checked before anything is read, so a refused request leaves the buffer
    // alone. As every block in it is stored, their data is contiguous and one read is enough. With
    // 8 sectors per block, first 14 and count 4 touch blocks 1 and 2; the 64-bit sum keeps a large
    // first from wrapping.
    for (std::uint64_t k = b; k <= lastBlock; ++k) {
        if (k > lastUsedBlock_)
            return kImgOutOfRange;
        if (!bitmap_->IsSet(static_cast<std::uint32_t>(k)))
            return kImgBlockNotStored;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (Compressed())
        return ReadCompressed(first, out, count);
    std::uint64_t p =
        UsedBlockPosition(*bitmap_, positions_, capacity_, shift_, &filled_, blockSize_, b);
    // If blocks 0 and 1 are used and hold 8 sectors of 512 bytes, sector 14 lies at 4096 + 6 * 512
    // = 7168.
    p += std::uint64_t{first % sectorsPerBlock_} * bytesPerSector_;
    std::uint64_t bytes = std::uint64_t{count} * kSector;
    // The store takes a 32-bit length, so 0x800000 sectors or more are refused in one call.
    if (bytes > 0xFFFFFFFFu)
        return kImgOutOfRange;
    store_->SetScrambleRotation(static_cast<int>(p % 4));
    if (std::uint32_t r = store_->SetDataPosition(static_cast<std::uint32_t>(p),
                                                  static_cast<std::uint32_t>(p >> 32)))
        return r;
    std::uint32_t got = 0;
    if (std::uint32_t r = store_->ReadData(out, static_cast<std::uint32_t>(bytes), &got))
        return r;
    return got == bytes ? 0 : kImgShortRead;
}

// Finds the last filled entry that begins at or before the block. The shifted number is just a
// first guess, because an entry begins where a chunk ended: with shift 4 and first blocks 0, 20,
// 20, 20, 70, block 18 guesses entry 1 and steps back to 0, while block 25 moves on from 1 to 3.
std::uint32_t PARTITION_ACCESS::ChooseEntry(std::uint32_t block) const {
    std::uint32_t j = std::min(block >> shift_, filled_);
    while (j > 0 && block < firstBlocks_[j])
        --j;
    while (j < filled_ && firstBlocks_[j + 1] <= block)
        ++j;
    return j;
}

std::uint32_t PARTITION_ACCESS::Restart(std::uint32_t entry) {
    std::uint64_t p = positions_[entry];
    if (std::uint32_t r = store_->SetDataPosition(static_cast<std::uint32_t>(p),
                                                  static_cast<std::uint32_t>(p >> 32)))
        return r;
    // The rotation follows from where the entry's first block starts in the chunk, so it need not
    // be stored.
    store_->SetScrambleRotation(RotationOf(startOffsets_[entry]));
    if (stateSize_ != 0)
        return store_->RestoreDecoderState(states_ + std::size_t{entry} * stateSize_);
    return 0;
}

std::uint32_t PARTITION_ACCESS::DecodeChunk(PA_CACHE* chunk, std::uint32_t firstBlock,
                                            std::uint32_t firstOffset, std::uint32_t* entry,
                                            Progress* progress) {
    // The chunk is marked as holding no blocks before its buffer is overwritten, so a failed read
    // cannot leave the old block range on new data.
    chunk->firstBlock = -1;
    chunk->lastBlock = -2;
    chunk->length = 0;
    std::uint32_t got = 0;
    if (std::uint32_t r = store_->ReadData(chunk->buffer, kChunkData, &got))
        return r;
    std::uint32_t length = got;
    if (got == kChunkData) {
        // Bytes the decoder has already produced are taken too, so that the recorded position
        // after the chunk matches the end of its data. They must fit in the room behind
        // kChunkData.
        std::uint32_t pending = store_->GetBufferedCount();
        if (pending > kChunkBlockSize - kChunkData)
            return kImgBadImage;
        if (pending != 0) {
            std::uint32_t more = 0;
            if (std::uint32_t r = store_->ReadData(chunk->buffer + kChunkData, pending, &more))
                return r;
            length += more;
            store_->AddScrambleRotation(static_cast<int>(more % 4));
        }
    }
    if (length == 0)
        return kImgShortRead;
    chunk->length = length;
    chunk->positionAfter = store_->GetDataPosition();
    chunk->firstOffset = firstOffset;
    std::uint32_t blk = firstBlock;
    // o is the offset where block blk begins. With 65536 bytes, a first offset of 1000 and sixteen
    // used blocks of 4096, it ends at 66536: the next block is sixteen further and the carry is
    // 1000. Unused blocks take no room.
    std::uint64_t o = firstOffset;
    while (o < length && blk <= lastUsedBlock_) {
        if (bitmap_->IsSet(blk))
            o += blockSize_;
        ++blk;
    }
    // Unused blocks behind the data are counted to this chunk, so the next one begins with a used
    // block or past the last used one.
    if (blk <= lastUsedBlock_) {
        std::uint32_t n = bitmap_->GetNextSet(blk);
        blk = n == kNone || n > lastUsedBlock_ ? lastUsedBlock_ + 1 : n;
    }
    chunk->firstBlock = firstBlock;
    // The last block may be incomplete here; its remaining carry bytes open the next chunk. If the
    // first offset lies beyond the chunk, no block begins in it.
    chunk->lastBlock = std::int64_t{blk} - 1;
    chunk->nextBlock = blk;
    chunk->carry = o > length ? static_cast<std::uint32_t>(o - length) : 0;

    if (entry == nullptr || !RestartsAtChunkEnds(compression_))
        return 0;
    // Entries already known up to this chunk's end.
    while (*entry < filled_ && positions_[*entry + 1] <= chunk->positionAfter)
        ++*entry;
    // If known entries remain, the next one lies behind this chunk and there is nothing to add.
    if (*entry != filled_)
        return 0;
    std::uint32_t wanted = blk >> shift_;
    const std::uint32_t before = *entry;
    // One chunk can span several entries. With shift 4, entry 1 at block 20 and a chunk ending
    // before block 70, wanted is 4: entries 2 and 3 become copies of entry 1, and entry 4 gets the
    // new restart point.
    while (wanted > *entry + 1 && *entry + 1 < capacity_) {
        std::uint32_t j = *entry;
        positions_[j + 1] = positions_[j];
        firstBlocks_[j + 1] = firstBlocks_[j];
        startOffsets_[j + 1] = startOffsets_[j];
        if (stateSize_ != 0)
            std::memcpy(states_ + std::size_t{j + 1} * stateSize_,
                        states_ + std::size_t{j} * stateSize_, stateSize_);
        ++*entry;
    }
    if (*entry < wanted && *entry + 1 < capacity_) {
        std::uint32_t j = *entry + 1;
        positions_[j] = chunk->positionAfter;
        firstBlocks_[j] = blk;
        startOffsets_[j] = chunk->carry;
        if (stateSize_ != 0)
            if (std::uint32_t r = store_->SaveDecoderState(states_ + std::size_t{j} * stateSize_))
                return r;
        *entry = j;
    }
    // filled_ is raised after the decoder state has been saved, so a failed save leaves the
    // unfinished entries uncounted.
    filled_ = *entry;
    // Progress while the index grows towards the wanted block.
    if (progress != nullptr && *entry != before) {
        std::uint32_t last = blk - 1;
        if (blk > 0 && last >= progress->from && last <= progress->target &&
            last >= progress->next) {
            progress->reported = true;
            progress->next = last + progress->step;
            // A cancel ends the read, but the entries gained so far stay usable.
            if (ui_ != nullptr && !ui_->IndexProgress(progress->from, progress->target, last))
                return kImgCancelled;
        }
    }
    return 0;
}

template <typename Stop>
std::uint32_t PARTITION_ACCESS::DecodeFrom(std::uint32_t entry, std::uint32_t target, Stop stop,
                                           PA_CACHE** out) {
    *out = nullptr;
    // The restart comes before a chunk is taken, so its failure costs no cached data.
    if (std::uint32_t r = Restart(entry))
        return r;
    PA_CACHE* chunk = TakeOldestChunk(this);
    if (chunk == nullptr)
        return kImgNoChunk;
    Progress progress;
    progress.from = firstBlocks_[entry];
    progress.target = target;
    // Reports come about every hundredth of the way: from block 20 to 1020 the step is 10. The
    // inner minimum keeps the difference from wrapping when the target lies before the start.
    progress.step = std::max<std::uint32_t>(1, (target - std::min(target, progress.from)) / 100);
    progress.next = progress.from;
    std::uint32_t firstBlock = firstBlocks_[entry];
    std::uint32_t firstOffset = startOffsets_[entry];
    std::uint32_t r = 0;
    for (;;) {
        r = DecodeChunk(chunk, firstBlock, firstOffset, &entry, &progress);
        if (r != 0 || stop(chunk))
            break;
        // The wanted chunk was passed: the stream and the bitmap disagree.
        if (chunk->nextBlock > target + 1 || chunk->nextBlock > lastUsedBlock_ + 1) {
            r = kImgBadImage;
            break;
        }
        firstBlock = chunk->nextBlock;
        firstOffset = chunk->carry;
    }
    // IndexDone is called after a failure as well, to end the display; its answer counts only when
    // the decoding itself worked.
    if (progress.reported && ui_ != nullptr && !ui_->IndexDone() && r == 0)
        r = kImgCancelled;
    if (r != 0) {
        // Without an owner and with an empty block range, the chunk cannot be mistaken for a
        // decoded one.
        chunk->owner = nullptr;
        chunk->firstBlock = -1;
        chunk->lastBlock = -2;
        return r;
    }
    *out = chunk;
    return 0;
}

// Repeats the walk of DecodeChunk: with first block 16 at offset 1000 and blocks 16 and 17 used at
// 4096 bytes, block 18 lies at 9192. The block must not come before the chunk's first one.
std::uint32_t PARTITION_ACCESS::OffsetIn(const PA_CACHE* chunk, std::uint32_t block) const {
    std::uint64_t o = chunk->firstOffset;
    for (std::uint32_t k = static_cast<std::uint32_t>(chunk->firstBlock); k < block; ++k)
        if (bitmap_->IsSet(k))
            o += blockSize_;
    return static_cast<std::uint32_t>(o);
}

bool PARTITION_ACCESS::UseStaleChunk(PA_CACHE* chunk) {
    TouchChunk(chunk);
    // Without decoder states the stream can stand right after the chunk again; with them it
    // cannot, and the chunk must not count as the one the stream follows.
    if (stateSize_ == 0 && RestartsAtChunkEnds(compression_) &&
        store_->SetDataPosition(static_cast<std::uint32_t>(chunk->positionAfter),
                                static_cast<std::uint32_t>(chunk->positionAfter >> 32)) == 0) {
        store_->SetScrambleRotation(RotationOf(chunk->carry));
        TouchChunkAsNewest(chunk);
        return true;
    }
    TickChunkClock();
    return false;
}

std::uint32_t PARTITION_ACCESS::ReadCompressed(std::uint32_t first, std::uint8_t* out,
                                               std::uint32_t count) {
    const std::uint32_t b = first / sectorsPerBlock_;
    // The entry is kept for the whole read, as the loop may have to decode from it again.
    const std::uint32_t j = ChooseEntry(b);
    bool fresh = false;
    PA_CACHE* chunk = FindChunk(this, b, &fresh);
    // Whether the store's stream stands right after `chunk`.
    bool streamAfter = false;
    if (chunk == nullptr) {
        auto covers = [b](const PA_CACHE* c) { return c->firstBlock <= b && b <= c->lastBlock; };
        if (std::uint32_t r = DecodeFrom(j, b, covers, &chunk))
            return r;
        streamAfter = true;
    } else if (fresh) {
        TouchChunk(chunk);
        streamAfter = true;
    } else {
        streamAfter = UseStaleChunk(chunk);
    }
    std::uint64_t offset =
        OffsetIn(chunk, b) + std::uint64_t{first % sectorsPerBlock_} * bytesPerSector_;
    std::uint64_t remaining = std::uint64_t{count} * kSector;
    while (remaining > 0) {
        // The offset may start beyond the chunk, when the block begins in it but the wanted sector
        // does not: 66000 in a chunk of 65536 bytes becomes 464 in the next one.
        if (offset < chunk->length) {
            std::uint64_t n = std::min<std::uint64_t>(remaining, chunk->length - offset);
            std::memcpy(out, chunk->buffer + offset, n);
            out += n;
            remaining -= n;
            offset += n;
            continue;
        }
        offset -= chunk->length;
        // The next chunk of the stream begins with the rest of this one's last block.
        const std::uint32_t nextBlock = chunk->nextBlock, carry = chunk->carry;
        // These values are saved first because taking the oldest chunk may hand out this very one.
        const std::uint64_t after = chunk->positionAfter;
        // Block and carry must both match, since a large block can continue over several chunks
        // that share the same next block.
        if (PA_CACHE* next = FindChunkAt(this, nextBlock, carry)) {
            chunk = next;
            streamAfter = UseStaleChunk(chunk);
            continue;
        }
        // Decoding can go on directly if the stream stands here, or if a seek suffices because
        // there is no decoder state to restore.
        if (streamAfter || (stateSize_ == 0 && RestartsAtChunkEnds(compression_))) {
            if (!streamAfter) {
                if (std::uint32_t r = store_->SetDataPosition(
                        static_cast<std::uint32_t>(after), static_cast<std::uint32_t>(after >> 32)))
                    return r;
                store_->SetScrambleRotation(RotationOf(carry));
            }
            PA_CACHE* taken = TakeOldestChunk(this);
            if (taken == nullptr)
                return kImgNoChunk;
            // No entry is passed, so reading on like this does not extend the index.
            if (std::uint32_t r = DecodeChunk(taken, nextBlock, carry, nullptr, nullptr)) {
                taken->owner = nullptr;
                return r;
            }
            chunk = taken;
        } else {
            // The decoder cannot be set down here, so it runs again from entry j until it produces
            // the chunk with the same first block and carry.
            auto isNext = [nextBlock, carry](const PA_CACHE* c) {
                return c->firstBlock == static_cast<std::int64_t>(nextBlock) &&
                       c->firstOffset == carry;
            };
            if (std::uint32_t r = DecodeFrom(j, nextBlock, isNext, &chunk))
                return r;
        }
        streamAfter = true;
    }
    return 0;
}
