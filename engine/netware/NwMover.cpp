// NwMover.cpp --- buffer set-up and the passes that follow the hot-fix areas.

#include "engine/netware/NwMover.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/netware/RedirectionArea.h"
#include "engine/services/EngineMemory.h"

#include <algorithm>
#include <new>
#include <vector>

std::uint32_t nwSetUpMoverBuffers(OLDMOVER& mover, std::uint32_t memBlockSize,
                                  std::uint32_t reserve, std::uint32_t bytesPerBlock,
                                  std::unique_ptr<std::unique_ptr<std::uint8_t[]>[]>& blocks,
                                  std::uint32_t* blockCount, std::uint32_t* unitCount) {
    EngineAssert(bytesPerBlock != 0 && memBlockSize >= bytesPerBlock,
                 "ulMemBlockSize >= ulBytesPerBlock", "NWMover", __LINE__);
    EngineAssert(bytesPerBlock != 0 && memBlockSize % bytesPerBlock == 0,
                 "!(ulMemBlockSize % ulBytesPerBlock)", "NWMover", __LINE__);
    *blockCount = *unitCount = 0;
    if (bytesPerBlock == 0 || memBlockSize < bytesPerBlock)
        return 3;
    std::uint64_t budget = 0;
    if (jtGetMemoryBudget(&budget) != 0)
        return 3;
    const std::uint64_t half = budget >> 1;
    if (std::uint64_t{reserve} + memBlockSize > half)
        return 3;
    // More than kNwMoverMaxBytes of buffers only costs the first touch of their pages: batches
    // that reuse the same memory move as fast.
    const std::uint64_t count =
        std::min<std::uint64_t>(half - reserve, kNwMoverMaxBytes) / memBlockSize;
    const std::uint32_t perBlock = memBlockSize / bytesPerBlock;
    if (count * perBlock > 0xFFFFFFFFu)
        return 3;
    const auto n = static_cast<std::uint32_t>(count);
    *blockCount = n;
    *unitCount = n * perBlock;
    if (mover.AllocatePool(*unitCount) != 0)
        return 3;
    blocks.reset(new (std::nothrow) std::unique_ptr<std::uint8_t[]>[n]);
    if (!blocks)
        return 3;
    // The memory blocks side by side where one allocation can hold them all, so that buffers
    // taken in order follow one another across blocks too; else each on its own.
    std::vector<std::uint8_t*> at, buffers;
    try {
        at.assign(n, nullptr);
        buffers.reserve(*unitCount);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    if (n > 1)
        blocks[0].reset(new (std::nothrow) std::uint8_t[std::size_t{n} * memBlockSize]);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (blocks[0] && n > 1) {
            at[i] = blocks[0].get() + std::size_t{i} * memBlockSize;
            continue;
        }
        blocks[i].reset(new (std::nothrow) std::uint8_t[memBlockSize]);
        at[i] = blocks[i].get();
    }
    // The ready list hands out the last buffer added first: added from the top down, buffers
    // come out in memory order.
    const std::uint32_t room = mover.PoolSize();
    for (std::uint32_t i = 0; i < n && buffers.size() < room; ++i)
        for (std::uint32_t k = 0; k < perBlock && at[i] != nullptr && buffers.size() < room; ++k)
            buffers.push_back(at[i] + std::size_t{k} * bytesPerBlock);
    for (std::size_t i = buffers.size(); i-- > 0;)
        mover.AddBuffer(buffers[i], bytesPerBlock);
    return 0;
}

NWMover::NWMover() {
    SetRunLimit(kNwMoverRunSectors);
}

NWMover::~NWMover() {
    source_.reset();
    target_.reset();
    freeBuffers();
}

std::uint32_t NWMover::setUpBuffers(std::uint32_t memBlockSize, std::uint32_t reserve,
                                    std::uint32_t bytesPerBlock) {
    return nwSetUpMoverBuffers(*this, memBlockSize, reserve, bytesPerBlock, blocks_, &memBlocks_,
                               &units_);
}

void NWMover::freeBuffers() {
    blocks_.reset();
    memBlocks_ = units_ = 0;
}

std::uint32_t NWMover::attach(const RedirectionArea& area, std::unique_ptr<RedirectionArea>& slot) {
    std::unique_ptr<RedirectionArea> copy(new (std::nothrow) RedirectionArea(area));
    if (!copy)
        return 3;
    if (std::uint32_t r = copy->loadRedirectTable(); r != 0)
        return r;
    slot = std::move(copy);
    return 0;
}

std::uint32_t NWMover::attachSourceArea(const RedirectionArea& area) {
    return attach(area, source_);
}

std::uint32_t NWMover::attachTargetArea(const RedirectionArea& area) {
    return attach(area, target_);
}

std::uint32_t NWMover::Transfer(NwSectorIo& io, Side side, MoverRequest& r) {
    const bool read = side == Side::Read;
    RedirectionArea* area = read ? source_.get() : target_.get();
    if (area == nullptr)
        return OLDMOVER::Transfer(io, side, r);
    std::uint32_t pos = read ? r.sourceSector : r.targetSector;
    std::uint32_t left = r.sectorCount;
    std::uint8_t* at = r.buffer;
    while (left != 0) {
        // A piece inside a redirected block (also one a request starts in the middle of) comes
        // from the hot-fix block and never runs past the request.
        std::uint32_t n = left, from = pos;
        if (const std::uint32_t run = area->getRedirectedRunLength(pos); run != 0) {
            n = std::min(run, left);
            from = area->getRedirectedSector(pos);
        } else if (std::uint32_t first = 0; area->findRedirected(&first, pos, left)) {
            n = first - pos;
        }
        if (n == 0) // never a piece of nothing, whatever the table says
            n = left, from = pos;
        const std::uint32_t code = read ? io.Read(from, at, n) : io.Write(from, at, n);
        if (code != 0)
            return code;
        pos += n;
        left -= n;
        at += std::size_t{n} * kNwSectorSize;
    }
    return 0;
}
