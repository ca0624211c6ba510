#pragma once
// The mover for NetWare partitions: buffers carved from 64 KB memory blocks within half the
// engine's memory budget, and reads and writes that follow the hot-fix areas of the source and
// the target partition, so a redirected block is served from its hot-fix place.

#include "engine/netware/OldMover.h"

#include <cstdint>
#include <memory>

class RedirectionArea;

inline constexpr std::uint32_t MEM_BLOCK_SIZE = 65536;
inline constexpr std::uint32_t kNwMoverReserve = 10240;
// The most buffer memory a mover sets up, whatever the budget (32 MiB).
inline constexpr std::uint64_t kNwMoverMaxBytes = 32u << 20;
// The longest run of sectors the NetWare mover moves in one transfer (4 MiB).
inline constexpr std::uint32_t kNwMoverRunSectors = 8192;

// Registers buffers of bytesPerBlock from memory blocks of memBlockSize into the mover, within
// half the engine's memory budget less the reserve and within kNwMoverMaxBytes. A block that cannot
// be had only means fewer buffers. blocks receives the owned memory blocks (null slots where
// allocation failed).
std::uint32_t nwSetUpMoverBuffers(OLDMOVER& mover, std::uint32_t memBlockSize,
                                  std::uint32_t reserve, std::uint32_t bytesPerBlock,
                                  std::unique_ptr<std::unique_ptr<std::uint8_t[]>[]>& blocks,
                                  std::uint32_t* blockCount, std::uint32_t* unitCount);

class NWMover final : public OLDMOVER {
public:
    NWMover();
    ~NWMover() override;

    std::uint32_t setUpBuffers(std::uint32_t memBlockSize, std::uint32_t reserve,
                               std::uint32_t bytesPerBlock);
    void freeBuffers();
    std::uint32_t attachSourceArea(const RedirectionArea& area);
    std::uint32_t attachTargetArea(const RedirectionArea& area);

    std::uint32_t MemoryBlockCount() const { return memBlocks_; }
    std::uint32_t UnitCount() const { return units_; }

protected:
    std::uint32_t Transfer(NwSectorIo& io, Side side, MoverRequest& r) override;

private:
    std::uint32_t attach(const RedirectionArea& area, std::unique_ptr<RedirectionArea>& slot);

    std::unique_ptr<std::unique_ptr<std::uint8_t[]>[]> blocks_;
    std::uint32_t memBlocks_ = 0;
    std::uint32_t units_ = 0;
    std::unique_ptr<RedirectionArea> source_;
    std::unique_ptr<RedirectionArea> target_;
};
