#pragma once
// Batches of sector-run copies: a pool of request records moving between a free list (no
// buffer yet), a ready list (buffer, not queued) and the queue. A read pass over the whole queue
// is followed by a write pass, so a batch may overwrite sectors it reads. Sorting puts a pass
// into ascending sector order; without it the queue is taken newest first.

#include "engine/netware/NwSectorIo.h"

#include <cstdint>
#include <memory>

struct MoverRequest {
    MoverRequest* next = nullptr;
    std::uint32_t sourceSector = 0; // 0: not read
    std::uint32_t targetSector = 0; // 0: not written
    std::uint32_t sectorCount = 0;
    std::uint8_t* buffer = nullptr;
    std::uint32_t bufferSize = 0;
    std::int32_t result = 0;
};

// Sector io over an engine partition handle the caller opened.
class NwHandleIo final : public NwSectorIo {
public:
    explicit NwHandleIo(std::uint32_t handle) : handle_(handle) {}
    std::uint32_t Read(std::uint32_t sector, void* buffer, std::uint32_t count) override;
    std::uint32_t Write(std::uint32_t sector, const void* buffer, std::uint32_t count) override;

private:
    std::uint32_t handle_;
};

class OLDMOVER {
public:
    OLDMOVER() = default;
    virtual ~OLDMOVER();
    OLDMOVER(const OLDMOVER&) = delete;
    OLDMOVER& operator=(const OLDMOVER&) = delete;

    // n zeroed records on the free list; 3 when they cannot be had (pool size 0 then).
    std::uint32_t AllocatePool(std::uint32_t n);
    void FreePool();
    bool AddBuffer(std::uint8_t* buffer, std::uint32_t size);
    MoverRequest* TakeBuffer();
    void QueueRequest(MoverRequest* request);
    void RecycleRequests();
    std::uint32_t CountRequests() const;
    void SetSorted(std::uint32_t flag) { sorted_ = flag; }
    // Records whose sectors follow one another in a pass go to the disk in one transfer of up
    // to this many sectors, from their own buffers when those follow one another in memory too,
    // else through a staging buffer (0 or 1: one transfer per record). Recycled records then go
    // back to the ready list in memory order, so that records taken in order get buffers that
    // follow one another.
    void SetRunLimit(std::uint32_t sectors) { runLimit_ = sectors; }
    std::uint32_t PoolSize() const { return poolSize_; }
    MoverRequest* Queue() const { return queue_; }

    // Each returns 0, the first failing read's or write's code, or the user's answer (7, 12).
    std::uint32_t ReadPass(std::uint32_t handle);
    std::uint32_t WritePass(std::uint32_t handle);
    virtual std::uint32_t ReadPass(NwSectorIo& io);
    virtual std::uint32_t WritePass(NwSectorIo& io);

protected:
    enum class Side { Read, Write };
    // Moves one record's sectors; NWMover splits it at redirected blocks.
    virtual std::uint32_t Transfer(NwSectorIo& io, Side side, MoverRequest& r);
    std::uint32_t Pass(NwSectorIo& io, Side side);

private:
    void SortQueue(Side side);
    // One transfer for the records first to last (sectors in all), through staging when their
    // buffers do not follow one another.
    std::uint32_t TransferRun(NwSectorIo& io, Side side, MoverRequest* first, MoverRequest* last,
                              std::uint32_t sectors, bool adjacent);
    void OrderReady();

    MoverRequest* free_ = nullptr;
    MoverRequest* ready_ = nullptr;
    MoverRequest* queue_ = nullptr;
    std::unique_ptr<MoverRequest[]> pool_;
    std::uint32_t sorted_ = 0;
    std::uint32_t poolSize_ = 0;
    std::uint32_t runLimit_ = 0;
    std::unique_ptr<std::uint8_t[]> staging_;
    std::size_t stagingSize_ = 0;
};
