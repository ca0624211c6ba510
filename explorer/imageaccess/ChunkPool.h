#pragma once
// The process-wide cache of decoded chunks of compressed older-format partitions: a ring of
// blocks with an age clock. It lives while any compressed partition access lives, and the chunks
// of an access that is destroyed are dropped.

#include <cstdint>

class PARTITION_ACCESS;

struct PA_CACHE {
    PA_CACHE* next = nullptr;
    const PARTITION_ACCESS* owner = nullptr;
    std::uint32_t stamp = 0;
    std::int64_t firstBlock = -1;
    std::int64_t lastBlock = -2;
    std::uint32_t length = 0;
    std::uint32_t firstOffset = 0;
    std::uint64_t positionAfter = 0;
    // Where the walk of the chunk ended: the next block to begin and its offset in the next chunk.
    std::uint32_t nextBlock = 0;
    std::uint32_t carry = 0;
    std::uint8_t* buffer = nullptr;
};

inline constexpr std::uint32_t kChunkData = 0x10000;
inline constexpr std::uint32_t kChunkBlocks = 4;
inline constexpr std::uint32_t kChunkBlockSize = 0x20000;

// A compressed access joins the pool (created at the first); false without memory.
bool JoinChunkPool();
// It leaves: its chunks are dropped, and the pool goes with the last member.
void LeaveChunkPool(const PARTITION_ACCESS* owner);
// The block of `owner` whose chunk covers `block`; fresh when it is the head and not older
// than the clock.
PA_CACHE* FindChunk(const PARTITION_ACCESS* owner, std::uint32_t block, bool* fresh);
// The block of `owner` whose chunk begins with `firstBlock` at `firstOffset`.
PA_CACHE* FindChunkAt(const PARTITION_ACCESS* owner, std::uint32_t firstBlock,
                      std::uint32_t firstOffset);
void TickChunkClock();
void TouchChunk(PA_CACHE* chunk);
void TouchChunkAsNewest(PA_CACHE* chunk);
// The least recently used block, given to `owner` as the newest; none when the pool is empty.
PA_CACHE* TakeOldestChunk(const PARTITION_ACCESS* owner);
std::uint32_t ChunkPoolSize();
