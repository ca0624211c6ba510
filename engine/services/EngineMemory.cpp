/*
 * Hands out heap blocks and records each one in a registry, which a free must consult before it
 * may touch the heap. The registry and the flags sit in one process-wide state behind a single
 * mutex. Getting memory, opening the library or asking for a budget sets JTMEM_OPEN, and a free is
 * refused with 6 until that has happened. The budget functions turn the platform's memory figures
 * into a byte count, through a replaceable rule held in an atomic pointer outside the mutex.
 */
#include "engine/services/EngineMemory.h"

#include "engine/support/DbgPrint.h"
#include "platform/MemoryStatus.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// The registry must not allocate through operator new, which may itself be the engine
// allocator.
template <typename T> struct MallocAllocator {
    using value_type = T;
    MallocAllocator() = default;
    template <typename U> MallocAllocator(const MallocAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (void* p = std::malloc(n * sizeof(T)))
            return static_cast<T*>(p);
        // A container expects an exception here, not a null pointer. jtGetMemory catches it and
        // turns it into result 3.
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    // The allocator has no state, so memory taken through one instance can be returned through
    // another.
    template <typename U> bool operator==(const MallocAllocator<U>&) const { return true; }
};

using Registry = std::unordered_map<void*, std::size_t, std::hash<void*>, std::equal_to<void*>,
                                    MallocAllocator<std::pair<void* const, std::size_t>>>;

struct Allocator {
    std::mutex lock;
    Registry live;
    std::uint32_t flags = 0;
};

// Never destroyed: blocks may be freed by static destructors after everything else is gone.
Allocator& State() {
    // The static holds only a pointer, so no destructor runs at exit. Its initialisation is
    // thread-safe, so the first call may come from any thread.
    static Allocator* a = new (std::malloc(sizeof(Allocator))) Allocator();
    return *a;
}

constexpr std::uint64_t kOneMb = 1048576;

} // namespace

std::uint32_t jtGetMemory(std::size_t size, void** block) {
    Allocator& a = State();
    // DbgPrint may allocate, so nothing is logged while the lock is held.
    {
        std::lock_guard<std::mutex> guard(a.lock);
        // Set before the arguments are checked, so even a call that fails counts as opening the
        // allocator.
        a.flags |= JTMEM_OPEN;
        if (block == nullptr)
            return 6;
        *block = nullptr;
        // Size 0 falls out of this scope, which releases the lock before the message below is
        // logged.
        if (size != 0) {
            void* p = std::malloc(size);
            if (p == nullptr)
                return 3;
            try {
                a.live.emplace(p, size);
            } catch (const std::bad_alloc&) {
                // An unrecorded block could never be given back through jtFreeMemory, so it is
                // released here and the caller keeps the null stored above.
                std::free(p);
                return 3;
            }
            *block = p;
            return 0;
        }
    }
    DbgPrint("jtGetMemory: size = 0\n");
    return 3;
}

// Decides under the lock and logs after it. A refused pointer keeps its value although the result
// is 0, so a caller can tell a real free only by the pointer having become null.
std::uint32_t jtFreeMemory(void*& block) {
    Allocator& a = State();
    bool open;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        open = (a.flags & JTMEM_OPEN) != 0;
        if (open && block != nullptr) {
            auto it = a.live.find(block);
            if (it != a.live.end()) {
                // Erasing and freeing happen under one lock. Otherwise another thread could be
                // given the same address while the old entry still stood, and emplace would not
                // replace that entry.
                a.live.erase(it);
                std::free(block);
                block = nullptr;
                return 0;
            }
        }
    }
    if (!open) {
        DbgPrint("jtFreeMemory: called before jtGetMemory\n");
        return 6;
    }
    if (block != nullptr)
        DbgPrint("jtFreeMemory error: Bad pointer: 0x%lX\n",
                 reinterpret_cast<unsigned long>(block));
    return 0;
}

namespace {
std::atomic<MemoryBudgetRule> g_budgetRule{nullptr};
} // namespace

std::uint32_t LibOpenMem() {
    Allocator& a = State();
    {
        std::lock_guard<std::mutex> guard(a.lock);
        a.flags |= JTMEM_OPEN;
    }
    DbgPrint("LibOpenMem: QueryCorePhys = %lu\n",
             static_cast<unsigned long>(platform::QueryMemoryStatus().totalPhys));
    return 0;
}

// Releases nothing: live blocks stay valid and JTMEM_OPEN stays set.
std::uint32_t LibCloseMem() {
    return 0;
}

void* jtGetSectorBuffer() {
    void* p = nullptr;
    // The result can be ignored because p stays null on failure, which is what the caller then
    // receives.
    jtGetMemory(512, &p);
    return p;
}

void jtFreeSectorBuffer(void*& block) {
    jtFreeMemory(block);
}

std::uint32_t jtGetMemoryBudget(std::uint64_t* budget, std::uint32_t* out1, std::uint32_t* out2,
                                std::uint32_t* out3, std::uint32_t* out4) {
    // The optional outputs are cleared before budget is checked, so they are 0 even when the call
    // returns 6.
    for (std::uint32_t* o : {out1, out2, out3, out4})
        if (o)
            *o = 0;
    if (budget == nullptr)
        return 6;
    std::uint32_t flags;
    {
        Allocator& a = State();
        std::lock_guard<std::mutex> guard(a.lock);
        a.flags |= JTMEM_OPEN;
        flags = a.flags;
    }
    const platform::MemoryStatus s = platform::QueryMemoryStatus();
    const bool useVirtual = (flags & JTMEM_USE_VIRTUAL) != 0;
    // Loaded once, so the null test and the call see the same rule even if another thread
    // exchanges it in between.
    MemoryBudgetRule rule = g_budgetRule.load();
    *budget = rule != nullptr ? rule(s, useVirtual) : jtWin9xMemoryBudget(s, useVirtual);
    return 0;
}

// Returns the rule that was in force, so a caller can put it back later.
MemoryBudgetRule jtSetMemoryBudgetRule(MemoryBudgetRule rule) {
    return g_budgetRule.exchange(rule);
}

std::uint64_t jtWin9xMemoryBudget(const platform::MemoryStatus& s, bool useVirtual) {
    if (useVirtual)
        return s.totalPhys > s.availPageFile ? s.totalPhys : s.availPageFile;
    // Capping the load at 99 leaves at least one percent of the available memory. With 64 MiB
    // available and a load of 75, the budget is 16 MiB.
    std::uint32_t load = s.memoryLoad >= 100 ? 99 : s.memoryLoad;
    std::uint64_t b = static_cast<std::uint64_t>(static_cast<double>(s.availPhys) *
                                                 static_cast<double>(100 - load) / 100.0);
    // Small results are raised as far as the paging file allows. With 2 MiB available at load 80,
    // b is 419430: paging room of 8 MiB gives 1 MiB, room of 512 KiB gives 524288, and room of 100
    // KiB leaves b as it is.
    if (b < kOneMb) {
        if (s.availPageFile > kOneMb)
            b = kOneMb;
        else if (s.availPageFile > b)
            b = s.availPageFile;
    }
    return b;
}

std::uint32_t jtGetMemoryFlags() {
    Allocator& a = State();
    std::lock_guard<std::mutex> guard(a.lock);
    return a.flags;
}

// Clearing JTMEM_OPEN makes jtFreeMemory answer 6, even for live blocks, until some call sets the
// flag again.
void jtSetMemoryFlag(std::uint32_t flag, bool on) {
    Allocator& a = State();
    std::lock_guard<std::mutex> guard(a.lock);
    if (on)
        a.flags |= flag;
    else
        a.flags &= ~flag;
}

std::size_t jtLiveBlockCount() {
    Allocator& a = State();
    std::lock_guard<std::mutex> guard(a.lock);
    return a.live.size();
}
