// Current-format partition reads.

#include "explorer/imageaccess/JtiAccess.h"

#include "engine/disk/DiskRecords.h"
#include "engine/services/EngineMemory.h"
#include "explorer/imageaccess/JtiSectorCache.h"
#include "explorer/imageaccess/SectorRedirect.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Reads sectors of a current-format partition, whose stream holds just the used blocks, one after
// another. Open takes the geometry from the store, loads the used-block bitmap and sets up a
// sparse position index; it must succeed before ReadSectors can work. ReadSectors checks the run
// against the bitmap, turns the first block into a stream position, serves what it can from the
// sector cache and reads the rest from the store. The cache is shared by the live accesses, which
// is why they are counted, and the last one to go frees it.
std::uint32_t g_live = 0;
// Each access takes its own number, which ReadSectors gives the cache as owner before any lookup.
std::uint64_t g_nextSerial = 1;
constexpr std::uint64_t kIndexBytesMax = 0x400000;

} // namespace

std::uint32_t JTI_ACCESS::LiveCount() {
    return g_live;
}

JTI_ACCESS::JTI_ACCESS(PartStore* store, PARTACCESS_UI_CALLBACK* ui)
    : JTIPART_ACCESS(store, ui), serial_(g_nextSerial++) {
    ++g_live;
}

JTI_ACCESS::~JTI_ACCESS() {
    // The access stops being the current one first, and its file systems are closed while the
    // index and partition record still exist.
    ForgetPartitionAccess(this);
    CloseFileSystems();
    if (index_ != nullptr)
        jtFreeMemory(index_);
    FreeImagePi(pi_);
    if (--g_live == 0)
        JtiSectorCache::Free();
}

JTI_ACCESS* CreateJtiAccess(PartStore* store, PARTACCESS_UI_CALLBACK* ui, std::uint32_t* result) {
    // The new access is not open yet; Open has to be called on it.
    auto* access = new (std::nothrow) JTI_ACCESS(store, ui);
    *result = access != nullptr ? 0 : kImgAccessNotCreated;
    return access;
}

std::uint32_t JTI_ACCESS::Open(const char*) {
    SetCurrentPartitionAccess(this);
    blockCount_ = store_->GetPartBlockCount();
    sectorsPerBlock_ = store_->GetPartSectorsPerBlock();
    bytesPerSector_ = store_->GetPartBytesPerSector();
    std::uint64_t blockSize = std::uint64_t{sectorsPerBlock_} * bytesPerSector_;
    // Block sizes are kept in 32 bits, so the 64-bit product is checked before it is narrowed.
    if (blockCount_ == 0 || blockSize == 0 || blockSize > 0xFFFFFFFFu)
        return kImgBadImage;
    blockSize_ = static_cast<std::uint32_t>(blockSize);
    FreeImagePi(pi_);
    pi_ = NewImagePi(store_->GetPartSectorCount(),
                     static_cast<std::uint8_t>(store_->GetPartFileSystem()));
    if (pi_ == nullptr)
        return 3;
    // The store's record field 60 counts indexed blocks, not the last used one: the bitmap says.
    if (std::uint32_t r = LoadUsedBitmap())
        return r;
    std::uint32_t last = usedBitmap_->GetPrevSet(blockCount_);
    // With no used block at all this becomes 0, the same as when only block 0 is used; ReadSectors
    // still refuses block 0 because its bit is clear.
    lastUsedBlock_ = last == 0xFFFFFFFFu ? 0 : last;

    // One entry per 2^shift blocks, at most 4 MB of them.
    indexShift_ = 0;
    // For last used block 1000000, shift 0 would need 8000008 bytes, over the limit of 4194304;
    // shift 1 gives 500001 entries and 4000008 bytes, which fits.
    while ((std::uint64_t{lastUsedBlock_ >> indexShift_} + 1) * 8 > kIndexBytesMax)
        ++indexShift_;
    for (;;) {
        entries_ = (lastUsedBlock_ >> indexShift_) + 1;
        void* block = nullptr;
        std::uint32_t r = jtGetMemory(std::size_t{entries_} * 8, &block);
        if (r == 0) {
            index_ = static_cast<std::uint64_t*>(block);
            break;
        }
        if (entries_ <= 1)
            return r;
        // When memory is short, the index is made coarser, covering twice as many blocks per
        // entry, until the request succeeds or a single entry fails too.
        ++indexShift_;
    }
    // Only entry 0 is known, since the first stored block begins at stream position 0;
    // UsedBlockPosition receives this number by address along with the index.
    filledEntries_ = 0;
    index_[0] = 0;
    indexMask_ = (1u << indexShift_) - 1;
    return 0;
}

std::uint32_t JTI_ACCESS::LoadUsedBitmap() {
    if (usedBitmap_)
        return 0;
    std::uint64_t size = 0;
    if (std::uint32_t r = store_->OpenUbmap(&size))
        return r;
    // The stream must hold the bitmap exactly.
    auto read = [this, size](std::uint8_t* buffer, std::uint32_t bytes, std::uint32_t* got) {
        std::uint32_t r = store_->ReadStream(buffer, bytes, got);
        // A stream of another size reports no bytes read, so a bitmap that does not match the
        // block count is not taken as complete.
        if (r == 0 && size != bytes)
            *got = 0;
        return r;
    };
    std::uint32_t r = LoadBlockBitmap(blockCount_, read, &usedBitmap_);
    // Closed on success and failure alike, before the result is returned.
    store_->CloseStream();
    return r;
}

std::uint32_t JTI_ACCESS::ReadSectors(std::uint32_t first, void* buffer, std::uint32_t count) {
    if (index_ == nullptr || !usedBitmap_ || sectorsPerBlock_ == 0)
        return kImgBadImage;
    if (count == 0)
        return 0;
    // Every block of the run must be stored: the stream holds nothing for the others.
    std::uint32_t b = first / sectorsPerBlock_;
    std::uint64_t lastSector = std::uint64_t{first} + count - 1;
    std::uint64_t lastBlock = lastSector / sectorsPerBlock_;
    // The whole run is checked before any data moves, so a refused run leaves the buffer
    // untouched. With 8 sectors per block, first 13 and count 10, the last sector is 22 and blocks
    // 1 and 2 are checked.
    for (std::uint64_t k = b; k <= lastBlock; ++k) {
        if (k > lastUsedBlock_)
            return kImgOutOfRange;
        if (!usedBitmap_->IsSet(static_cast<std::uint32_t>(k)))
            return kImgBlockNotStored;
    }
    // If blocks 0, 1 and 5 are used and a block has 4096 bytes, block 5 lies at 8192. Neighbouring
    // used blocks are adjacent in the stream, so one position serves the whole run.
    std::uint64_t p = UsedBlockPosition(*usedBitmap_, index_, entries_, indexShift_,
                                        &filledEntries_, blockSize_, b);
    p += std::uint64_t{first % sectorsPerBlock_} * JtiSectorCache::kSector;

    auto* out = static_cast<std::uint8_t*>(buffer);
    JtiSectorCache* cache = JtiSectorCache::Get();
    if (cache != nullptr) {
        cache->SetOwner(serial_);
        // Only sectors at the front of the run come from the cache. The first miss ends the loop,
        // and the rest is read in one piece even if later sectors are cached.
        while (count > 0 && cache->Count() > 0 && cache->Lookup(first, out)) {
            --count;
            ++first;
            out += JtiSectorCache::kSector;
            p += JtiSectorCache::kSector;
        }
        if (count == 0)
            return 0;
    }
    std::uint64_t bytes = std::uint64_t{count} * JtiSectorCache::kSector;
    if (bytes > 0xFFFFFFFFu)
        return kImgOutOfRange;
    store_->SetStreamPosition(static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(p >> 32));
    std::uint32_t got = 0;
    std::uint32_t r = store_->ReadStream(out, static_cast<std::uint32_t>(bytes), &got);
    if (r == 0 && got != bytes)
        r = kImgShortRead;
    // Sectors enter the cache only after a complete read, so a short or failed one never leaves
    // partial data there.
    if (r == 0 && cacheFill_ && cache != nullptr)
        for (std::uint32_t i = 0; i < count; ++i)
            cache->Fill(first + i, out + std::size_t{i} * JtiSectorCache::kSector);
    return r;
}
