// OldMover.cpp --- the plain batch mover: request lists, sorted passes and progress.

#include "engine/netware/OldMover.h"

#include "engine/disk/DiskLayer.h"
#include "engine/services/Progress.h"

#include <algorithm>
#include <new>
#include <vector>

std::uint32_t NwHandleIo::Read(std::uint32_t sector, void* buffer, std::uint32_t count) {
    return jtLogRead(handle_, sector, buffer, count);
}

std::uint32_t NwHandleIo::Write(std::uint32_t sector, const void* buffer, std::uint32_t count) {
    return jtLogWrite(handle_, sector, buffer, count);
}

OLDMOVER::~OLDMOVER() {
    FreePool();
}

std::uint32_t OLDMOVER::AllocatePool(std::uint32_t n) {
    FreePool();
    pool_.reset(new (std::nothrow) MoverRequest[n]());
    if (!pool_)
        return 3;
    poolSize_ = n;
    free_ = nullptr;
    for (std::uint32_t i = n; i-- > 0;) {
        pool_[i].next = free_;
        free_ = &pool_[i];
    }
    return 0;
}

void OLDMOVER::FreePool() {
    pool_.reset();
    poolSize_ = 0;
    free_ = ready_ = queue_ = nullptr;
}

bool OLDMOVER::AddBuffer(std::uint8_t* buffer, std::uint32_t size) {
    MoverRequest* r = free_;
    if (r == nullptr)
        return false;
    free_ = r->next;
    r->buffer = buffer;
    r->bufferSize = size;
    r->next = ready_;
    ready_ = r;
    return true;
}

MoverRequest* OLDMOVER::TakeBuffer() {
    MoverRequest* r = ready_;
    if (r != nullptr) {
        ready_ = r->next;
        r->next = nullptr;
    }
    return r;
}

void OLDMOVER::QueueRequest(MoverRequest* request) {
    request->next = queue_;
    queue_ = request;
}

void OLDMOVER::RecycleRequests() {
    while (MoverRequest* r = queue_) {
        queue_ = r->next;
        r->sourceSector = r->targetSector = r->sectorCount = 0;
        r->next = ready_;
        ready_ = r;
    }
}

std::uint32_t OLDMOVER::CountRequests() const {
    std::uint32_t n = 0;
    for (const MoverRequest* r = queue_; r != nullptr; r = r->next)
        ++n;
    return n;
}

std::uint32_t OLDMOVER::ReadPass(std::uint32_t handle) {
    NwHandleIo io(handle);
    return ReadPass(io);
}

std::uint32_t OLDMOVER::WritePass(std::uint32_t handle) {
    NwHandleIo io(handle);
    return WritePass(io);
}

std::uint32_t OLDMOVER::ReadPass(NwSectorIo& io) {
    return Pass(io, Side::Read);
}

std::uint32_t OLDMOVER::WritePass(NwSectorIo& io) {
    return Pass(io, Side::Write);
}

namespace {
std::uint32_t SectorOf(const MoverRequest& r, bool read) {
    return read ? r.sourceSector : r.targetSector;
}
} // namespace

// A stable sort keeps equal sectors in queue order; batches can hold hundreds of thousands of
// records, so no neighbour-exchange passes.
void OLDMOVER::SortQueue(Side side) {
    const bool read = side == Side::Read;
    std::vector<MoverRequest*> all;
    try {
        all.reserve(CountRequests());
    } catch (const std::bad_alloc&) {
        // Sorting only orders the sweep; without memory for it the queue order stands.
        return;
    }
    for (MoverRequest* r = queue_; r != nullptr; r = r->next)
        all.push_back(r);
    std::stable_sort(all.begin(), all.end(), [read](const MoverRequest* a, const MoverRequest* b) {
        return SectorOf(*a, read) < SectorOf(*b, read);
    });
    queue_ = nullptr;
    for (std::size_t i = all.size(); i-- > 0;) {
        all[i]->next = queue_;
        queue_ = all[i];
    }
}

std::uint32_t OLDMOVER::Transfer(NwSectorIo& io, Side side, MoverRequest& r) {
    return side == Side::Read ? io.Read(r.sourceSector, r.buffer, r.sectorCount)
                              : io.Write(r.targetSector, r.buffer, r.sectorCount);
}

std::uint32_t OLDMOVER::Pass(NwSectorIo& io, Side side) {
    const bool read = side == Side::Read;
    std::unique_ptr<PROGRESS> progress(new (std::nothrow) PROGRESS());
    if (!progress)
        return 3;
    if (sorted_ == 1)
        SortQueue(side);
    std::uint32_t total = 0, done = 0;
    for (MoverRequest* r = queue_; r != nullptr; r = r->next) {
        r->result = -1;
        if (SectorOf(*r, read) != 0)
            total += r->sectorCount;
    }
    for (MoverRequest* r = queue_; r != nullptr; r = r->next) {
        if (SectorOf(*r, read) == 0)
            continue;
        const std::uint32_t code = Transfer(io, side, *r);
        r->result = static_cast<std::int32_t>(code);
        if (code != 0)
            return code;
        done += r->sectorCount;
        if (std::uint32_t answer = progress->SetPercent(
                static_cast<std::uint32_t>(total ? std::uint64_t{done} * 100 / total : 100));
            answer != 0)
            return answer;
    }
    return progress->Done();
}
