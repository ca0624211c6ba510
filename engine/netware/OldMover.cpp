// OldMover.cpp --- the plain batch mover: request lists, sorted passes and progress.

#include "engine/netware/OldMover.h"

#include "engine/disk/DiskLayer.h"
#include "engine/services/Progress.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// Moves batches of sectors between a device and caller-supplied buffers, through an engine handle
// or a given NwSectorIo. Request records come from one pool and travel from the free list to the
// ready list when they get a buffer, to the queue when they are filled in, and back to ready when
// recycled. A read pass and a write pass work on the same queue, so it must be recycled only after
// both. A pass can sort the queue by sector and join neighbouring records into one transfer.
std::uint32_t NwHandleIo::Read(std::uint32_t sector, void* buffer, std::uint32_t count) {
    return jtLogRead(handle_, sector, buffer, count);
}

std::uint32_t NwHandleIo::Write(std::uint32_t sector, const void* buffer, std::uint32_t count) {
    return jtLogWrite(handle_, sector, buffer, count);
}

OLDMOVER::~OLDMOVER() {
    FreePool();
}

// Any earlier pool goes first, so record pointers taken from it become invalid. Returns 3 when
// memory runs out, leaving an empty mover.
std::uint32_t OLDMOVER::AllocatePool(std::uint32_t n) {
    FreePool();
    pool_.reset(new (std::nothrow) MoverRequest[n]());
    if (!pool_)
        return 3;
    poolSize_ = n;
    free_ = nullptr;
    // Linking from the end puts pool_[0] at the head, so records are handed out in array order.
    for (std::uint32_t i = n; i-- > 0;) {
        pool_[i].next = free_;
        free_ = &pool_[i];
    }
    return 0;
}

void OLDMOVER::FreePool() {
    pool_.reset();
    poolSize_ = 0;
    // The three lists point into the pool and must be emptied along with it.
    free_ = ready_ = queue_ = nullptr;
}

// Each buffer uses up one free record, so a pool of n takes n buffers and then returns false. The
// record only borrows the buffer.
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

// The record taken is in no list until QueueRequest gets it; one that is never queued is not
// recycled.
MoverRequest* OLDMOVER::TakeBuffer() {
    MoverRequest* r = ready_;
    if (r != nullptr) {
        ready_ = r->next;
        r->next = nullptr;
    }
    return r;
}

void OLDMOVER::QueueRequest(MoverRequest* request) {
    // Requests go in at the front, so an unsorted pass runs from the newest to the oldest.
    request->next = queue_;
    queue_ = request;
}

void OLDMOVER::RecycleRequests() {
    while (MoverRequest* r = queue_) {
        queue_ = r->next;
        // Buffer and size stay with the record for reuse. A sector left at 0 makes a pass skip it.
        r->sourceSector = r->targetSector = r->sectorCount = 0;
        r->next = ready_;
        ready_ = r;
    }
    if (runLimit_ > 1)
        OrderReady();
}

// Sorts by buffer address so that successive TakeBuffer calls yield neighbouring memory, which
// lets a run go out as one transfer without staging.
void OLDMOVER::OrderReady() {
    std::vector<MoverRequest*> all;
    try {
        for (MoverRequest* r = ready_; r != nullptr; r = r->next)
            all.push_back(r);
    } catch (const std::bad_alloc&) {
        return; // the order only lets runs skip the staging copy
    }
    std::sort(all.begin(), all.end(),
              [](const MoverRequest* a, const MoverRequest* b) { return a->buffer < b->buffer; });
    ready_ = nullptr;
    for (std::size_t i = all.size(); i-- > 0;) {
        all[i]->next = ready_;
        ready_ = all[i];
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
    // The reserve already covers the whole queue, so these additions cannot run out of memory.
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

std::uint32_t OLDMOVER::TransferRun(NwSectorIo& io, Side side, MoverRequest* first,
                                    MoverRequest* last, std::uint32_t sectors, bool adjacent) {
    const bool read = side == Side::Read;
    MoverRequest run;
    run.sourceSector = first->sourceSector;
    run.targetSector = first->targetSector;
    run.sectorCount = sectors;
    const std::size_t bytes = std::size_t{sectors} * 512;
    // The buffers follow one another in memory, so the first one's address serves the whole run.
    if (adjacent) {
        run.buffer = first->buffer;
        return Transfer(io, side, run);
    }
    // The staging buffer only grows and is kept between runs: 16 sectors need 8192 bytes, and a
    // later run of 8 reuses them. After a failed allocation the size is 0, so the next run tries
    // again.
    if (stagingSize_ < bytes) {
        staging_.reset(new (std::nothrow) std::uint8_t[bytes]);
        stagingSize_ = staging_ ? bytes : 0;
    }
    if (!staging_) {
        // Without room to stage, record by record.
        for (MoverRequest* r = first;; r = r->next) {
            if (std::uint32_t code = Transfer(io, side, *r); code != 0)
                return code;
            if (r == last)
                return 0;
        }
    }
    run.buffer = staging_.get();
    auto each = [&](auto copy) {
        std::size_t at = 0;
        for (MoverRequest* r = first;; r = r->next) {
            const std::size_t n = std::size_t{r->sectorCount} * 512;
            copy(r->buffer, staging_.get() + at, n);
            at += n;
            if (r == last)
                break;
        }
    };
    // A write gathers the records before the transfer; a read spreads the data out afterwards, and
    // only on success, so a failed staged read leaves the record buffers unchanged.
    if (!read)
        each([](std::uint8_t* b, std::uint8_t* s, std::size_t n) { std::memcpy(s, b, n); });
    const std::uint32_t code = Transfer(io, side, run);
    if (read && code == 0)
        each([](std::uint8_t* b, std::uint8_t* s, std::size_t n) { std::memcpy(b, s, n); });
    return code;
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
        // Marks the record as not transferred. Those with sector 0 on this side, and those after
        // an error, keep the -1.
        r->result = -1;
        if (SectorOf(*r, read) != 0)
            total += r->sectorCount;
    }
    for (MoverRequest* r = queue_; r != nullptr; r = r->next) {
        if (SectorOf(*r, read) == 0)
            continue;
        // The run of records whose sectors follow this one's.
        MoverRequest* last = r;
        std::uint32_t sectors = r->sectorCount;
        bool adjacent = true;
        // With a limit of 16, records at 100 and 108 of 8 sectors each form one run of 16; a third
        // at 116 starts the next. The sums are 64-bit so that sectors near the top of the range
        // cannot wrap into a false match.
        while (runLimit_ > 1 && last->next != nullptr) {
            const MoverRequest* n = last->next;
            if (SectorOf(*n, read) == 0 ||
                SectorOf(*n, read) != std::uint64_t{SectorOf(*last, read)} + last->sectorCount ||
                std::uint64_t{sectors} + n->sectorCount > runLimit_)
                break;
            // One gap in memory settles it for the whole run. After a record of 8 sectors the next
            // buffer must begin 4096 bytes on.
            adjacent = adjacent && n->buffer == last->buffer + std::size_t{last->sectorCount} * 512;
            sectors += n->sectorCount;
            last = last->next;
        }
        const std::uint32_t code =
            last == r ? Transfer(io, side, *r) : TransferRun(io, side, r, last, sectors, adjacent);
        // A run has a single result, so an error is set on all of its records.
        for (MoverRequest* q = r;; q = q->next) {
            q->result = static_cast<std::int32_t>(code);
            if (q == last)
                break;
        }
        if (code != 0)
            return code;
        // Continues behind the run, whose records are finished.
        r = last;
        done += sectors;
        // The product is 64-bit, since 50,000,000 sectors times 100 exceeds 32 bits. A non-zero
        // answer ends the pass and becomes its result, although the records moved so far keep 0.
        if (std::uint32_t answer = progress->SetPercent(
                static_cast<std::uint32_t>(total ? std::uint64_t{done} * 100 / total : 100));
            answer != 0)
            return answer;
    }
    return progress->Done();
}
