#pragma once
// The engine allocator: blocks from the process heap, recorded in a registry of live blocks so
// that a free of a pointer the allocator never gave out (or gave out and took back) is logged
// and refused instead of corrupting the heap. Budget queries tell memory-hungry operations how
// much they may use.

#include "platform/MemoryStatus.h"

#include <cstddef>
#include <cstdint>

// Allocator flags.
inline constexpr std::uint32_t JTMEM_OPEN = 1;
inline constexpr std::uint32_t JTMEM_USE_VIRTUAL = 2;

// size 0 or no memory: 3 and a null pointer.
std::uint32_t jtGetMemory(std::size_t size, void** block);
// Before any allocation: 6. Null: 0. A pointer that is not a live block: logged, not freed, 0.
// Otherwise the block is freed and the pointer set to null.
std::uint32_t jtFreeMemory(void*& block);

template <typename T> std::uint32_t jtFreeMemory(T*& block) {
    void* p = block;
    std::uint32_t r = jtFreeMemory(p);
    block = static_cast<T*>(p);
    return r;
}

std::uint32_t LibOpenMem();
std::uint32_t LibCloseMem();

void* jtGetSectorBuffer();
void jtFreeSectorBuffer(void*& block);

// How much memory an operation may use, in bytes; the four further outputs (any may be null)
// are set to 0.
std::uint32_t jtGetMemoryBudget(std::uint64_t* budget, std::uint32_t* out1 = nullptr,
                                std::uint32_t* out2 = nullptr, std::uint32_t* out3 = nullptr,
                                std::uint32_t* out4 = nullptr);

// The rule that turns the memory figures into the budget: the disk layer's own, which engine
// start hands in (null: the Windows 9x rule below).
using MemoryBudgetRule = std::uint64_t (*)(const platform::MemoryStatus& status, bool useVirtual);
MemoryBudgetRule jtSetMemoryBudgetRule(MemoryBudgetRule rule);
// The Windows 9x rule: available physical memory scaled by the memory load, at least 1 MiB
// when the paging file has room; with UVM the larger of physical memory and paging-file room.
std::uint64_t jtWin9xMemoryBudget(const platform::MemoryStatus& status, bool useVirtual);

std::uint32_t jtGetMemoryFlags();
// Engine start sets JTMEM_USE_VIRTUAL when the switch UVM is given.
void jtSetMemoryFlag(std::uint32_t flag, bool on);

// Number of live blocks (for tests and leak reports).
std::size_t jtLiveBlockCount();
