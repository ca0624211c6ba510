// NwDir.cpp --- a NetWare volume's directory table: window, entries, suballocation chains,
// marking and the check.

#include "engine/netware/NwDir.h"

#include "engine/fs/StateMap.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwSectorIo.h"
#include "engine/netware/NwVolume.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives access to a NetWare volume's directory table through a window of whole blocks in memory,
// and on top of it marks, checks and re-points the table's block references. Entries go through
// getEntry, which writes a changed window back and loads another when the index lies outside; both
// steps find the blocks by walking the FAT chains of the primary and the mirror copy. A failed
// access still returns a pointer and leaves its error in sticky_, so that has to be tested before
// the entry is used. Edits reach the disk only when the window is flushed.
constexpr std::uint32_t kWindowStartBytes = 4194304;

// Read as signed because negative values set special entries apart: the code below tests for -3 at
// the root and -5 for suballocation lists. From 0 up it is the parent's entry index.
std::int32_t Subdirectory(const std::uint8_t* e) {
    return static_cast<std::int32_t>(nwGet32(e));
}

// Holds the volume's FAT for one operation.
class FatRef {
public:
    explicit FatRef(NWVolume* volume) : vol_(volume) { result_ = vol_->acquireFat(&fat_); }
    ~FatRef() {
        if (fat_ != nullptr)
            vol_->releaseFat(&fat_);
    }
    FatRef(const FatRef&) = delete;
    FatRef& operator=(const FatRef&) = delete;
    std::uint32_t result() const { return result_; }
    NWFat* get() const { return fat_; }

private:
    NWVolume* vol_;
    NWFat* fat_ = nullptr;
    std::uint32_t result_ = 0;
};

} // namespace

// With 65536-byte blocks the starting window is 4194304 / 65536 = 64 blocks, and it is at least 1
// when a block is larger than that. blockSize_ is the number of suballocation chains, one per
// sector of a block up to the limit.
NWDir::NWDir(NWVolume* volume) : vol_(volume) {
    windowBlocks_ = std::max<std::uint32_t>(1, kWindowStartBytes / volume->getBytesPerBlock());
    blockSize_ = std::min(volume->getSectorsPerBlock(), MAX_SUBALLOC_CHAINS);
}

// Pending edits are not written here; flushWindow has to run first.
NWDir::~NWDir() {
    jtFreeMemory(window_);
}

std::uint32_t NWDir::entriesPerBlock() const {
    return vol_->getBytesPerBlock() / kNwDirEntrySize;
}

// Follows both copies in step and stops at the end of the shorter, so the two vectors have equal
// length and one index serves both. A link must be in range and have a value one above its
// predecessor's: 0, 1, 2 passes, a link back to the start fails.
std::uint32_t NWDir::walkChains(NWFat* fat, std::vector<std::uint32_t>* primary,
                                std::vector<std::uint32_t>* mirror) {
    const std::uint32_t blocks = fat->getNumEntries();
    std::uint32_t p = vol_->getPrimaryDirBlock(), m = vol_->getMirrorDirBlock();
    if (p >= blocks || fat->getValue(p) != 0)
        return kNwBadPrimaryDir;
    if (m >= blocks || fat->getValue(m) != 0)
        return kNwBadMirrorDir;
    primary->assign(1, p);
    mirror->assign(1, m);
    // Values rise by one along each chain, so neither can be longer than the volume.
    while (fat->getLink(p) != kNwFatEnd && fat->getLink(m) != kNwFatEnd) {
        const std::uint32_t np = fat->getLink(p), nm = fat->getLink(m);
        if (np >= blocks || nm >= blocks || fat->getValue(np) != fat->getValue(p) + 1 ||
            fat->getValue(nm) != fat->getValue(m) + 1 || primary->size() >= blocks)
            return kNwBadDirChain;
        p = np;
        m = nm;
        primary->push_back(p);
        mirror->push_back(m);
    }
    return 0;
}

// Replaces the window without saving it, so getEntry flushes first. The block count is a wish: 0
// means up to the table's end, and the memory budget or a failed allocation can lower it.
std::uint32_t NWDir::loadWindow(std::uint32_t blocks, std::uint32_t startBlock) {
    FatRef fat(vol_);
    if (fat.result() != 0)
        return fat.result();
    std::vector<std::uint32_t> primary, mirror;
    if (std::uint32_t r = walkChains(fat.get(), &primary, &mirror); r != 0)
        return r;
    const std::uint32_t totalBlocks = static_cast<std::uint32_t>(primary.size());
    if (startBlock >= totalBlocks)
        return kNwBadDirEntry;
    if (blocks == 0 || blocks > totalBlocks - startBlock)
        blocks = totalBlocks - startBlock;
    const std::uint32_t bpb = vol_->getBytesPerBlock();
    std::uint64_t bytes = std::uint64_t{blocks} * bpb;
    std::uint64_t budget = 0;
    jtGetMemoryBudget(&budget);
    budget = budget / 10 * 8;
    if (bytes > budget) {
        blocks = static_cast<std::uint32_t>(budget / bpb);
        bytes = std::uint64_t{blocks} * bpb;
    }
    if (blocks == 0)
        return kNwDirNoMemory;
    if (window_ == nullptr || tableSize_ < bytes) {
        jtFreeMemory(window_);
        tableSize_ = 0;
        for (;;) {
            void* block = nullptr;
            const std::uint32_t r = jtGetMemory(static_cast<std::size_t>(bytes), &block);
            if (r == 0) {
                window_ = static_cast<std::uint8_t*>(block);
                tableSize_ = static_cast<std::uint32_t>(bytes);
                break;
            }
            if (r != 3) {
                DbgPrint("Error allocating %dMb memory for Directory\r\n",
                         static_cast<int>(bytes >> 20));
                return r;
            }
            // A quarter less each time, cut to whole blocks: 64, 48, 36, 27, 20 and so on until
            // the request succeeds or no block is left.
            bytes -= bytes / 4;
            blocks = static_cast<std::uint32_t>(bytes / bpb);
            bytes = std::uint64_t{blocks} * bpb;
            if (blocks == 0)
                return kNwDirNoMemory;
        }
    }
    windowBlocks_ = blocks;
    // Zero until all blocks are read, so a partly filled window is never taken as valid.
    loaded_ = 0;
    for (std::uint32_t k = 0; k < blocks; ++k) {
        std::uint8_t* at = window_ + std::size_t{k} * bpb;
        std::uint32_t r = vol_->readBlock(primary[startBlock + k], at);
        if (r != 0)
            r = vol_->readBlock(mirror[startBlock + k], at);
        if (r != 0) {
            jtFreeMemory(window_);
            tableSize_ = 0;
            loaded_ = 0;
            return r;
        }
    }
    // Start block 2 and 3 blocks of 32 entries give first 64, loaded 96 and last 159; total_
    // covers the whole table, not the window.
    firstEntry_ = startBlock * entriesPerBlock();
    loaded_ = blocks * entriesPerBlock();
    lastEntry_ = firstEntry_ + loaded_ - 1;
    total_ = totalBlocks * entriesPerBlock();
    return 0;
}

// The pointer stays good only until a call that moves the window. On failure it is the window's
// first entry or a zeroed scratch entry, so it can be read but is not the entry asked for.
std::uint8_t* NWDir::getEntry(std::uint32_t index) {
    static std::uint8_t scratch[kNwDirEntrySize];
    if (window_ != nullptr && loaded_ != 0 && index >= firstEntry_ && index <= lastEntry_)
        return window_ + std::size_t{index - firstEntry_} * kNwDirEntrySize;
    std::uint32_t r = window_ == nullptr || total_ == 0 || index < total_ ? 0 : kNwBadDirEntry;
    // Edits must be out before loadWindow reuses the buffer; if they cannot be written, the old
    // window stays.
    if (r == 0)
        r = flushWindow();
    if (r == 0)
        r = loadWindow(windowBlocks_, index / entriesPerBlock());
    if (r == 0 && (index < firstEntry_ || index > lastEntry_))
        r = kNwBadDirEntry;
    if (r != 0) {
        sticky_ = r;
        if (window_ != nullptr && loaded_ != 0)
            return window_;
        std::memset(scratch, 0, sizeof scratch);
        return scratch;
    }
    return window_ + std::size_t{index - firstEntry_} * kNwDirEntrySize;
}

// Check the sticky error before writing: after a failure the pointer may be the window's first
// entry, and a write would change that one. The whole window becomes dirty, not a single entry.
std::uint8_t* NWDir::getEntryForWrite(std::uint32_t index) {
    std::uint8_t* e = getEntry(index);
    if (window_ != nullptr && loaded_ != 0 && index >= firstEntry_ && index <= lastEntry_)
        dirty_ = true;
    return e;
}

std::uint32_t NWDir::takeStickyError() {
    const std::uint32_t r = sticky_;
    sticky_ = 0;
    return r;
}

// Walks the chains again rather than keeping block numbers, so the blocks go where the FAT now
// says. dirty_ is cleared only after both copies of the window are written; a failure leaves it
// set for another try.
std::uint32_t NWDir::flushWindow() {
    if (!dirty_ || window_ == nullptr)
        return 0;
    FatRef fat(vol_);
    if (fat.result() != 0)
        return fat.result();
    std::vector<std::uint32_t> primary, mirror;
    if (std::uint32_t r = walkChains(fat.get(), &primary, &mirror); r != 0)
        return r;
    const std::uint32_t bpb = vol_->getBytesPerBlock();
    const std::uint32_t first = firstWindowBlock();
    for (std::uint32_t k = first; k <= lastWindowBlock() && k < primary.size(); ++k) {
        const std::uint8_t* at = window_ + std::size_t{k - first} * bpb;
        if (std::uint32_t r = vol_->writeBlock(primary[k], at); r != 0)
            return r;
        if (std::uint32_t r = vol_->writeBlock(mirror[k], at); r != 0)
            return r;
    }
    dirty_ = false;
    return 0;
}

// Entry 0 names the first list entry at 120; each holds up to 28 heads in words 4 to 31 and the
// next entry's index at 12. So 128 chains take five entries, four full ones and 16 heads. Zero
// heads are skipped.
std::uint32_t NWDir::collectSubAllocChains() {
    chainCount_ = 0;
    if (sticky_ != 0)
        return takeStickyError();
    std::uint32_t index = nwGet32(getEntry(0) + 120);
    // Each listed entry is visited at most once: a list longer than the table loops.
    for (std::uint32_t steps = 0; index != 0; ++steps) {
        if (sticky_ != 0)
            return takeStickyError();
        if ((total_ != 0 && index >= total_) || steps >= std::max<std::uint32_t>(total_, 1))
            return kNwSubAllocOutside;
        const std::uint8_t* e = getEntry(index);
        if (sticky_ != 0)
            return takeStickyError();
        if (Subdirectory(e) != -5)
            return kNwSubAllocOutside;
        for (std::uint32_t w = 4; w < 32 && chainCount_ < blockSize_; ++w) {
            const std::uint32_t head = nwGet32(e + 4 * w);
            if (head != 0)
                heads_[chainCount_++] = head;
        }
        index = nwGet32(e + 12);
    }
    return 0;
}

// map gives the new block for an old one, and moved says which count. Each field is looked up
// once, so with 5 going to 9 and 9 to 12, a 5 ends as 9. total_ must be known from an earlier
// load, and flushWindow must follow.
std::uint32_t NWDir::updateBlockRefs(const std::vector<std::uint32_t>& map,
                                     const std::vector<bool>& moved) {
    if (sticky_ != 0)
        return takeStickyError();
    auto isMoved = [&](std::uint32_t b) { return b < moved.size() && moved[b] && b < map.size(); };
    bool headsChanged = false;
    for (std::uint32_t i = 0; i < total_; ++i) {
        const std::uint8_t* e = getEntry(i);
        if (sticky_ != 0)
            return takeStickyError();
        // An unused entry is all zeros: its block field names no block, not block 0.
        if (std::all_of(e, e + kNwDirEntrySize, [](std::uint8_t c) { return c == 0; }))
            continue;
        const std::int32_t sub = Subdirectory(e);
        std::uint32_t offsets[28];
        std::uint32_t n = 0;
        if (sub == -5) {
            for (std::uint32_t w = 4; w < 32; ++w)
                offsets[n++] = 4 * w;
        } else if (sub == -3) {
            offsets[n++] = 104;
            offsets[n++] = 108;
        } else if (sub >= 0 && (e[9] & 0x04) == 0) {
            if (e[10] == 0)
                offsets[n++] = 52;
            else if (e[10] == 1)
                offsets[n++] = 44;
        }
        // Other negative values are special entries of the system: left alone.
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t b = nwGet32(e + offsets[k]);
            // With this bit set a file's field is no plain block number, so it must not be used as
            // an index into map.
            if ((b & kNwFatSubAlloc) != 0 && sub >= 0)
                continue;
            if (!isMoved(b))
                continue;
            std::uint8_t* w = getEntryForWrite(i);
            if (sticky_ != 0)
                return takeStickyError();
            nwPut32(w + offsets[k], map[b]);
            e = w;
            headsChanged = headsChanged || sub == -5;
        }
    }
    // heads_ still has the old numbers after such a change, and markDirectoryChains would follow
    // them.
    return headsChanged ? collectSubAllocChains() : 0;
}

// Marks both directory copies, the two chains named in entry 0 and each suballocation chain; a
// head of 0 in entry 0 means none.
std::uint32_t NWDir::markDirectoryChains(STATE_MAP* bitmap, PARTITION_INFO* partition) {
    if (sticky_ != 0)
        return takeStickyError();
    if (std::uint32_t r = vol_->markChain(bitmap, vol_->getPrimaryDirBlock(), partition); r != 0)
        return r;
    if (std::uint32_t r = vol_->markChain(bitmap, vol_->getMirrorDirBlock(), partition); r != 0)
        return r;
    const std::uint8_t* root = getEntry(0);
    if (sticky_ != 0)
        return takeStickyError();
    const std::uint32_t a = nwGet32(root + 104), b = nwGet32(root + 108);
    for (std::uint32_t head : {a, b})
        if (head != 0)
            if (std::uint32_t r = vol_->markChain(bitmap, head, partition); r != 0)
                return r;
    if (chainCount_ == 0)
        if (std::uint32_t r = collectSubAllocChains(); r != 0)
            return r;
    for (std::uint32_t k = 0; k < chainCount_; ++k)
        if (std::uint32_t r = vol_->markChain(bitmap, heads_[k], partition); r != 0)
            return r;
    return 0;
}

// Findings go to the error manager, and checking goes on while post answers 0; a nonzero answer
// ends it and is returned. Sticky read errors end it at once.
std::uint32_t NWDir::checkDirectory(JTERRORMGR* mgr, STATE_MAP* blockMap, NWFat* fat) {
    if (sticky_ != 0)
        return takeStickyError();
    PROGRESS progress;
    const std::uint32_t blocks = vol_->getBlocksInVolume();
    // Blocks outside the volume or the bitmap are dropped, and a null map turns marking off.
    auto mark = [&](std::uint32_t b) {
        if (blockMap != nullptr && b < blocks && b < blockMap->ValidBits())
            blockMap->SetBit(b);
    };
    auto post = [&](std::uint32_t code) { return PostError(mgr, code, 64, nullptr); };
    if (chainCount_ == 0)
        if (std::uint32_t r = collectSubAllocChains(); r != 0)
            return r;
    const std::uint8_t* root = getEntry(0);
    if (sticky_ != 0)
        return takeStickyError();
    if (Subdirectory(root) != -3 || (root[4] & 0x10) == 0)
        if (std::uint32_t a = post(kNwBadRoot); a != 0)
            return a;
    for (std::uint32_t head : {nwGet32(root + 104), nwGet32(root + 108)})
        if (head != 0)
            mark(head);
    std::uint32_t seen = 0;
    std::uint32_t index = nwGet32(root + 120);
    for (std::uint32_t steps = 0; index != 0 && seen < blockSize_; ++steps) {
        if (index >= total_ || steps >= total_) {
            if (std::uint32_t a = post(kNwSubAllocOutside); a != 0)
                return a;
            break;
        }
        const std::uint8_t* e = getEntry(index);
        if (sticky_ != 0)
            return takeStickyError();
        if (Subdirectory(e) != -5) {
            if (std::uint32_t a = post(kNwSubAllocOutside); a != 0)
                return a;
            break;
        }
        for (std::uint32_t w = 4; w < 32 && seen < blockSize_; ++w) {
            const std::uint32_t head = nwGet32(e + 4 * w);
            if (head == 0)
                continue;
            ++seen;
            if (fat != nullptr && (head >= fat->getNumEntries() || !fat->isChainStart(head)))
                if (std::uint32_t a = post(kNwBadSubAllocHead); a != 0)
                    return a;
            mark(head);
        }
        index = nwGet32(e + 12);
    }
    // Either no heads at all or one for each chain: with blockSize_ 64, 63 heads are posted as an
    // error.
    if (seen != 0 && seen != blockSize_)
        if (std::uint32_t a = post(kNwBadSubAllocCount); a != 0)
            return a;
    // The parent test needs a second entry while e is in use. Through getEntry it could move the
    // window and leave e pointing at other data, so it is made only with the whole table loaded.
    const bool whole = wholeTableLoaded();
    for (std::uint32_t i = 1; i < total_; ++i) {
        progress.SetProgress(i, total_);
        const std::uint8_t* e = getEntry(i);
        if (sticky_ != 0)
            return takeStickyError();
        const std::int32_t sub = Subdirectory(e);
        if (sub < 0) {
            std::uint32_t code = 0;
            // Values from -1 to -4 are passed over; -5 is posted only if the root's list led to no
            // heads.
            if (sub < -5)
                code = kNwBadDirEntry;
            else if (sub == -5 && seen == 0)
                code = kNwBadSubAllocCount;
            if (code != 0)
                if (std::uint32_t a = post(code); a != 0)
                    return a;
            continue;
        }
        if (static_cast<std::uint32_t>(sub) >= total_) {
            if (std::uint32_t a = post(kNwBadDirEntry); a != 0)
                return a;
            continue;
        }
        if (whole) {
            const std::uint8_t* parent =
                window_ + std::size_t{static_cast<std::uint32_t>(sub)} * kNwDirEntrySize;
            if ((parent[9] & 0x04) == 0)
                if (std::uint32_t a = post(kNwParentNotDirectory); a != 0)
                    return a;
        }
        if (e[9] & 0x04)
            continue;
        std::uint32_t first = 0;
        switch (e[10]) {
        case 0:
            first = nwGet32(e + 52);
            break;
        case 1:
            first = nwGet32(e + 44);
            break;
        case 2:
        case 3:
        case 4:
            continue;
        default:
            if (std::uint32_t a = post(kNwBadDirEntry); a != 0)
                return a;
            continue;
        }
        if (first & kNwFatSubAlloc)
            continue;
        if (first >= blocks) {
            if (std::uint32_t a = post(kNwBadDirEntry); a != 0)
                return a;
            continue;
        }
        if (e[10] == 0 && fat != nullptr && first < fat->getNumEntries() &&
            !fat->isChainStart(first)) {
            char name[256];
            // The length byte can be up to 255, but from offset 12 at most 116 bytes are taken,
            // which also leaves room for the final zero.
            const std::uint32_t n = std::min<std::uint32_t>(e[11], 116);
            std::memcpy(name, e + 12, n);
            name[n] = 0;
            DbgPrint("La primera entrada en la cadena de archivo FAT (%s) no es v\xe1lida\r\n",
                     name);
            if (std::uint32_t a = PostError1(mgr, kNwBadFileHead, 64, i, nullptr); a != 0)
                return a;
        }
        // Marks the first block only, not the rest of the chain.
        mark(first);
    }
    return progress.Done();
}
