// The chunk cache of compressed older-format partitions.

#include "explorer/imageaccess/ChunkPool.h"

#include <new>

namespace {

// Keeps a few decoded chunk buffers in a circular list that all members share. The first join
// builds the ring, lookups walk it from g_head, and TakeOldestChunk recycles the block with the
// lowest stamp. g_head moves to whichever block was last made newest, while g_clock is the age
// against which stamps are compared. A member has to join before it can look up or take a block.
PA_CACHE* g_head = nullptr;
std::uint32_t g_clock = 0;
std::uint32_t g_members = 0;

void FreeAll() {
    if (g_head == nullptr)
        return;
    PA_CACHE* c = g_head->next;
    while (c != g_head) {
        PA_CACHE* next = c->next;
        delete[] c->buffer;
        delete c;
        c = next;
    }
    delete[] g_head->buffer;
    delete g_head;
    g_head = nullptr;
}

bool Create() {
    g_clock = 0;
    for (std::uint32_t i = 0; i < kChunkBlocks; ++i) {
        auto* c = new (std::nothrow) PA_CACHE;
        if (c == nullptr)
            return false;
        c->buffer = new (std::nothrow) std::uint8_t[kChunkBlockSize];
        if (c->buffer == nullptr) {
            delete c;
            return false;
        }
        if (g_head == nullptr) {
            // A lone block points to itself, so the ring is closed after every insertion and
            // FreeAll can walk even a partly built one.
            c->next = c;
            g_head = c;
        } else {
            c->next = g_head->next;
            g_head->next = c;
        }
    }
    TickChunkClock();
    return true;
}

} // namespace

bool JoinChunkPool() {
    if (g_members == 0) {
        FreeAll();
        if (!Create()) {
            FreeAll();
            return false;
        }
    }
    ++g_members;
    return true;
}

void LeaveChunkPool(const PARTITION_ACCESS* owner) {
    if (g_head != nullptr) {
        PA_CACHE* c = g_head;
        do {
            if (c->owner == owner) {
                c->owner = nullptr;
                // The range -1 to -2 is empty, so no block number falls in it, and stamp 0 makes
                // the block an early choice for reuse.
                c->firstBlock = -1;
                c->lastBlock = -2;
                c->stamp = 0;
            }
            c = c->next;
        } while (c != g_head);
    }
    if (g_members > 0 && --g_members == 0)
        FreeAll();
}

void TickChunkClock() {
    // When the count reaches 0x7FFFFFFF, every stamp restarts at 0 and the head alone gets 1, so
    // the age order among the other blocks is lost.
    if (++g_clock < 0x7FFFFFFF)
        return;
    g_clock = 0;
    if (g_head == nullptr)
        return;
    PA_CACHE* c = g_head;
    do {
        c->stamp = 0;
        c = c->next;
    } while (c != g_head);
    g_head->stamp = 1;
    g_clock = 1;
}

PA_CACHE* FindChunk(const PARTITION_ACCESS* owner, std::uint32_t block, bool* fresh) {
    *fresh = false;
    if (g_head == nullptr)
        return nullptr;
    PA_CACHE* c = g_head;
    do {
        if (c->owner == owner && c->firstBlock <= block && block <= c->lastBlock) {
            *fresh = c == g_head && c->stamp >= g_clock;
            return c;
        }
        c = c->next;
    } while (c != g_head);
    return nullptr;
}

PA_CACHE* FindChunkAt(const PARTITION_ACCESS* owner, std::uint32_t firstBlock,
                      std::uint32_t firstOffset) {
    if (g_head == nullptr)
        return nullptr;
    PA_CACHE* c = g_head;
    do {
        // A block just taken has length 0 and is skipped here until its chunk has been filled in.
        if (c->owner == owner && c->length != 0 && c->firstBlock == std::int64_t{firstBlock} &&
            c->firstOffset == firstOffset)
            return c;
        c = c->next;
    } while (c != g_head);
    return nullptr;
}

void TouchChunk(PA_CACHE* chunk) {
    // With the clock at 5, a chunk stamped 3 moves both to 6, while one already stamped 5 changes
    // nothing.
    if (chunk->stamp < g_clock)
        TickChunkClock();
    chunk->stamp = g_clock;
}

void TouchChunkAsNewest(PA_CACHE* chunk) {
    TouchChunk(chunk);
    g_head = chunk;
}

PA_CACHE* TakeOldestChunk(const PARTITION_ACCESS* owner) {
    if (g_head == nullptr)
        return nullptr;
    PA_CACHE* oldest = g_head;
    // The strict comparison keeps the earlier block on equal stamps, starting with the head.
    for (PA_CACHE* c = g_head->next; c != g_head; c = c->next)
        if (c->stamp < oldest->stamp)
            oldest = c;
    oldest->owner = owner;
    oldest->firstBlock = -1;
    oldest->lastBlock = -2;
    oldest->length = 0;
    TouchChunkAsNewest(oldest);
    return oldest;
}

std::uint32_t ChunkPoolSize() {
    if (g_head == nullptr)
        return 0;
    std::uint32_t n = 1;
    for (PA_CACHE* c = g_head->next; c != g_head; c = c->next)
        ++n;
    return n;
}
