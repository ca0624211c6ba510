/*
 * Gives libext2fs a channel whose block reads and writes become sector transfers on an
 * EXT2_FILESYSTEM. An object must be registered before the library opens its channel by name; the
 * channel then keeps that object for its own lifetime. Requests pass through Transfer, which sends
 * blocks elsewhere while a redirection is active, and end in Direct. Each channel caches one
 * block, written through at once, and the redirection state is shared by all channels.
 */
#include "engine/fs/ext2/Ext2IoManager.h"

#include "engine/fs/ext2/Ext2FileSystem.h"

#include <cstdio>
#include <cstring>

namespace {

// A channel starts with this block size and a cache of the same length; JtSetBlockSize changes the
// two together.
constexpr int kOpenBlockSize = 1024;
constexpr std::uint32_t kNoBlock = 0xFFFFFFFFu;
// Below the library's base, so ext2err2jterr hands it on unchanged.
constexpr errcode_t kSectorOutOfRange = 56;

// The channel's private data. The cache is valid only while the redirection generation it was
// filled under is the current one.
struct JtChannelPrivate {
    std::uint32_t magic;
    EXT2_FILESYSTEM* fs;
    // Owned by the channel and one block long. Partial requests also use it as their transfer
    // buffer, so its contents count only while cachedBlock says so.
    void* cache;
    std::uint32_t cachedBlock;
    std::uint64_t generation;
};

// The one object whose name JtOpen accepts. It is not owned, and a later registration replaces it
// without affecting channels already open.
struct Registration {
    EXT2_FILESYSTEM* fs = nullptr;
    std::uint32_t identity = 0;
};

struct Redirection {
    bool active = false;
    // Both lists stay the caller's; they are read on each translation, so they must live until
    // ext2IoEndRedirection.
    const EXT2_BLOCK_RUN* oldRuns = nullptr;
    const EXT2_BLOCK_RUN* newRuns = nullptr;
    // Bumped whenever the redirection is switched, which empties every cache at once.
    std::uint64_t generation = 0;
};

Registration g_registration;
Redirection g_redirection;

void FormatName(std::uint32_t identity, char* name) {
    // Eight hex digits and the terminator fill the 9 bytes exactly: identity 26 gives "0000001A".
    std::snprintf(name, 9, "%08lX", static_cast<unsigned long>(identity));
}

JtChannelPrivate* PrivateOf(io_channel channel) {
    return static_cast<JtChannelPrivate*>(channel->private_data);
}

// The channel's and its private data's magic numbers: 0, or the code of the one that is wrong.
errcode_t CheckMagic(io_channel channel) {
    if (channel == nullptr || channel->magic != kExt2ChannelMagic)
        return kExt2ChannelMagic;
    // Read only after the channel's own magic has matched, because the pointer comes out of the
    // channel.
    const JtChannelPrivate* p = PrivateOf(channel);
    if (p == nullptr || p->magic != kExt2PrivateMagic)
        return kExt2PrivateMagic;
    return 0;
}

bool CacheHolds(const JtChannelPrivate* p, unsigned long block) {
    return p->cachedBlock != kNoBlock && p->generation == g_redirection.generation &&
           p->cachedBlock == block;
}

void EmptyCache(JtChannelPrivate* p) {
    p->cachedBlock = kNoBlock;
}

void FillCache(JtChannelPrivate* p, unsigned long block) {
    // Blocks beyond 32 bits never reach the disk, so never reach the cache either.
    p->cachedBlock = static_cast<std::uint32_t>(block);
    p->generation = g_redirection.generation;
}

bool InOldRuns(std::uint64_t first, std::uint64_t count) {
    // Overlap test on half-open ranges in 64 bits, so the sums cannot wrap at 2^32. For a run of
    // 10 blocks at 100, a request for 5 blocks at 95 misses and one for 6 blocks hits.
    for (const EXT2_BLOCK_RUN* r = g_redirection.oldRuns; r != nullptr; r = r->next)
        if (first < std::uint64_t{r->first} + r->count && r->first < first + count)
            return true;
    return false;
}

// One transfer of count blocks at block, straight to the partition.
errcode_t Direct(JtChannelPrivate* p, int blockSize, std::uint64_t block, std::uint64_t count,
                 void* buffer, bool write) {
    // With 4096-byte blocks perBlock is 8, so 2 blocks at block 3 become 16 sectors at sector 24.
    const std::uint64_t perBlock = static_cast<std::uint64_t>(blockSize) / 512;
    const std::uint64_t sector = block * perBlock;
    const std::uint64_t sectors = count * perBlock;
    // The first test must come first: it keeps the subtraction in the second from wrapping.
    if (sector > 0xFFFFFFFFu || sectors > 0xFFFFFFFFu - sector)
        return kSectorOutOfRange;
    const auto s = static_cast<std::uint32_t>(sector);
    const auto n = static_cast<std::uint32_t>(sectors);
    return write ? p->fs->WriteSectors(buffer, s, n) : p->fs->ReadSectors(buffer, s, n);
}

// count blocks at block, through the redirection when it covers any of them: runs of requested
// blocks whose new numbers follow each other go as one transfer each.
errcode_t Transfer(JtChannelPrivate* p, int blockSize, std::uint64_t block, std::uint64_t count,
                   void* buffer, bool write) {
    if (!g_redirection.active || !InOldRuns(block, count))
        return Direct(p, blockSize, block, count, buffer, write);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        // Example: old run 100-103 moved to 500-501 and 800-801. A request for 6 blocks at 98 goes
        // out as 98-99, 500-501 and 800-801, each pair landing at its own offset in the buffer. A
        // failure stops the loop, with the earlier pieces already transferred.
        const std::uint64_t start = ext2IoTranslate(block + done);
        std::uint64_t n = 1;
        while (done + n < count && ext2IoTranslate(block + done + n) == start + n)
            ++n;
        if (errcode_t r = Direct(p, blockSize, start, n,
                                 bytes + done * static_cast<std::uint64_t>(blockSize), write))
            return r;
        done += n;
    }
    return 0;
}

// The bytes a request covers: count blocks, or -count bytes of one block; 0 for a byte count
// longer than a block.
std::size_t RequestSize(int count, int blockSize) {
    if (count >= 0)
        return static_cast<std::size_t>(count) * static_cast<std::size_t>(blockSize);
    // Widened before the negation, since the lowest int has no positive int counterpart. With
    // 1024-byte blocks, -100 gives 100 and -1025 gives 0, which the callers reject.
    const auto bytes = static_cast<std::size_t>(-static_cast<std::int64_t>(count));
    return bytes <= static_cast<std::size_t>(blockSize) ? bytes : 0;
}

errcode_t JtOpen(const char* name, int, io_channel* out) {
    if (out == nullptr)
        return 0;
    *out = nullptr;
    char expected[9];
    FormatName(g_registration.identity, expected);
    // A name matches only while its object is the registered one, so ext2IoRegister has to run
    // before the library's open.
    if (name == nullptr || g_registration.fs == nullptr || std::strcmp(name, expected) != 0)
        return EXT2_ET_BAD_DEVICE_NAME;

    io_channel channel = nullptr;
    JtChannelPrivate* p = nullptr;
    char* copy = nullptr;
    void* cache = nullptr;
    errcode_t r = ext2GetMem(sizeof *channel, &channel);
    if (r == 0)
        r = ext2GetMem(sizeof *p, &p);
    if (r == 0)
        r = ext2GetMem(std::strlen(name) + 1, &copy);
    if (r == 0)
        r = ext2GetMem(kOpenBlockSize, &cache);
    // One exit for a failure at any of the four allocations; *out is still null then.
    if (r != 0) {
        ext2FreeMem(&cache);
        ext2FreeMem(&copy);
        ext2FreeMem(&p);
        ext2FreeMem(&channel);
        return r;
    }
    std::memset(channel, 0, sizeof *channel);
    std::strcpy(copy, name);
    *p = JtChannelPrivate{static_cast<std::uint32_t>(kExt2PrivateMagic), g_registration.fs, cache,
                          kNoBlock, g_redirection.generation};
    channel->magic = kExt2ChannelMagic;
    channel->manager = ext2IoManager();
    channel->name = copy;
    channel->block_size = kOpenBlockSize;
    channel->refcount = 1;
    channel->private_data = p;
    *out = channel;
    return 0;
}

errcode_t JtClose(io_channel channel) {
    if (errcode_t r = CheckMagic(channel))
        return r;
    // Other holders of the channel remain, so nothing is freed until the last one closes it.
    if (--channel->refcount > 0)
        return 0;
    JtChannelPrivate* p = PrivateOf(channel);
    // The order matters: the cache pointer lives in the private data and the name pointer in the
    // channel, so the containers go last. A failed free does not stop the others; the first error
    // is reported.
    errcode_t first = ext2FreeMem(&p->cache);
    auto keep = [&first](errcode_t r) {
        if (first == 0)
            first = r;
    };
    keep(ext2FreeMem(&p));
    keep(ext2FreeMem(&channel->name));
    keep(ext2FreeMem(&channel));
    return first;
}

errcode_t JtSetBlockSize(io_channel channel, int size) {
    if (errcode_t r = CheckMagic(channel))
        return r;
    if (channel->block_size == size)
        return 0;
    // Blocks must be whole sectors for the partition to carry them.
    if (size <= 0 || size % 512 != 0)
        return EXT2_ET_INVALID_ARGUMENT;
    JtChannelPrivate* p = PrivateOf(channel);
    // The same block number names other bytes under a new size: block 1 is sectors 2-3 at 1024
    // bytes but sectors 8-15 at 4096.
    EmptyCache(p);
    if (errcode_t r = ext2ResizeMem(static_cast<unsigned long>(channel->block_size),
                                    static_cast<unsigned long>(size), &p->cache))
        return r;
    // Set last, so a failed resize leaves the recorded size as it was.
    channel->block_size = size;
    return 0;
}

errcode_t JtRead(io_channel channel, unsigned long block, int count, void* data) {
    if (errcode_t r = CheckMagic(channel))
        return r;
    if (count == 0 || data == nullptr)
        return 0;
    JtChannelPrivate* p = PrivateOf(channel);
    const int blockSize = channel->block_size;
    // Only whole single-block reads are answered from memory, and none while a redirection is
    // active.
    if (!g_redirection.active && count == 1 && CacheHolds(p, block)) {
        std::memcpy(data, p->cache, static_cast<std::size_t>(blockSize));
        return 0;
    }
    const std::size_t size = RequestSize(count, blockSize);
    if (size == 0)
        return EXT2_ET_INVALID_ARGUMENT;
    errcode_t r;
    if (count < 0) {
        // The partition carries whole sectors, so a byte count reads the full block into the cache
        // and copies out just the requested part.
        r = Transfer(p, blockSize, block, 1, p->cache, false);
        if (r == 0) {
            FillCache(p, block);
            std::memcpy(data, p->cache, size);
        } else {
            EmptyCache(p);
        }
    } else {
        r = Transfer(p, blockSize, block, static_cast<std::uint64_t>(count), data, false);
        if (r == 0 && count == 1) {
            // Kept for a repeated read of the same block. Longer reads leave the cache alone, as
            // it still matches the disk.
            std::memcpy(p->cache, data, static_cast<std::size_t>(blockSize));
            FillCache(p, block);
        }
    }
    if (r == 0)
        return 0;
    // The caller gets zeros over the whole requested length, never a half-filled buffer.
    std::memset(data, 0, size);
    // The library's handler has the last word: its result replaces r, so it can turn the failure
    // into success.
    if (channel->read_error != nullptr)
        return channel->read_error(channel, block, count, data, size, 0, r);
    return r;
}

errcode_t JtWrite(io_channel channel, unsigned long block, int count, const void* data) {
    if (errcode_t r = CheckMagic(channel))
        return r;
    if (count == 0 || data == nullptr)
        return 0;
    JtChannelPrivate* p = PrivateOf(channel);
    const int blockSize = channel->block_size;
    // A longer write may cover the cached block, and a partial one is about to reuse the buffer.
    if (count != 1)
        EmptyCache(p);
    const std::size_t size = RequestSize(count, blockSize);
    if (size == 0)
        return EXT2_ET_INVALID_ARGUMENT;
    errcode_t r;
    if (count < 0) {
        // Read, change, write back: a count of -100 replaces the first 100 bytes, and the rest of
        // the block must go back as it was.
        r = Transfer(p, blockSize, block, 1, p->cache, false);
        if (r == 0) {
            FillCache(p, block);
            std::memcpy(p->cache, data, size);
            r = Transfer(p, blockSize, block, 1, p->cache, true);
        }
    } else {
        r = Transfer(p, blockSize, block, static_cast<std::uint64_t>(count),
                     const_cast<void*>(data), true);
        // Refreshes the cache only if it holds this very block; a cached neighbour is untouched by
        // the write and stays valid.
        if (r == 0 && count == 1 && CacheHolds(p, block))
            std::memcpy(p->cache, data, static_cast<std::size_t>(blockSize));
    }
    if (r == 0)
        return 0;
    // What failed may be partly on disk or not at all: the cache must not answer for it.
    EmptyCache(p);
    if (channel->write_error != nullptr)
        return channel->write_error(channel, block, count, data, size, 0, r);
    return r;
}

// Nothing is held back to flush, since JtWrite sends its data to the partition before it returns.
errcode_t JtFlush(io_channel channel) {
    return CheckMagic(channel);
}

// The operations the library does not find here (64-bit block I/O and the rest) stay null: it
// then falls back to the 32-bit calls.
struct_io_manager MakeManager() {
    struct_io_manager m;
    std::memset(&m, 0, sizeof m);
    m.magic = kExt2ManagerMagic;
    m.name = "Jt I/O Manager";
    m.open = JtOpen;
    m.close = JtClose;
    m.set_blksize = JtSetBlockSize;
    m.read_blk = JtRead;
    m.write_blk = JtWrite;
    m.flush = JtFlush;
    return m;
}

// Shared by every channel; it holds no state of a single one.
struct_io_manager g_manager = MakeManager();

} // namespace

io_manager ext2IoManager() {
    return &g_manager;
}

void ext2IoRegister(EXT2_FILESYSTEM* fs) {
    g_registration.fs = fs;
    g_registration.identity = fs != nullptr ? fs->Identity() : 0;
}

void ext2IoUnregister(const EXT2_FILESYSTEM* fs) {
    // An object destroyed after another has registered must not remove the newer registration.
    if (g_registration.fs == fs)
        g_registration = Registration{};
}

void ext2IoChannelName(const EXT2_FILESYSTEM* fs, char* name) {
    FormatName(fs->Identity(), name);
}

void ext2IoStartRedirection(const EXT2_BLOCK_RUN* oldRuns, const EXT2_BLOCK_RUN* newRuns) {
    g_redirection.active = true;
    g_redirection.oldRuns = oldRuns;
    g_redirection.newRuns = newRuns;
    ++g_redirection.generation;
}

void ext2IoEndRedirection() {
    g_redirection.active = false;
    g_redirection.oldRuns = nullptr;
    g_redirection.newRuns = nullptr;
    ++g_redirection.generation;
}

bool ext2IoRedirectionActive() {
    return g_redirection.active;
}

// Treats each list as one continuous sequence and matches blocks by position, so the runs of the
// two lists need not have equal lengths. Example: old runs of 4 at 100 and 4 at 200, new runs of 6
// at 500 and 2 at 900. Block 203 has position 4 + 3 = 7, which is 1 into the second new run: 901.
std::uint64_t ext2IoTranslate(std::uint64_t block) {
    if (!g_redirection.active)
        return block;
    std::uint64_t position = 0;
    bool found = false;
    for (const EXT2_BLOCK_RUN* r = g_redirection.oldRuns; r != nullptr; r = r->next) {
        if (block >= r->first && block - r->first < r->count) {
            position += block - r->first;
            found = true;
            break;
        }
        position += r->count;
    }
    if (!found)
        return block;
    for (const EXT2_BLOCK_RUN* r = g_redirection.newRuns; r != nullptr; r = r->next) {
        if (position < r->count)
            return std::uint64_t{r->first} + position;
        position -= r->count;
    }
    // The new runs hold fewer blocks than the old ones and end before this position, so the block
    // keeps its number.
    return block;
}
