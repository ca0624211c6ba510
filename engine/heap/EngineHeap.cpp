// The engine programs' global operator new and delete: every block comes from the engine
// allocator, so a delete of a pointer it never gave out is logged and refused. Linked only into
// programs that take the library jt_engine_heap.
//
// Plain new still throws std::bad_alloc when memory runs out (the language lets the compiler
// assume it never returns null); engine code that wants the null of the engine's convention uses
// new (std::nothrow).

#include "engine/services/EngineMemory.h"

#include <new>

namespace {

void* Allocate(std::size_t size) {
    void* p = nullptr;
    // A request of 0 bytes must still give a distinct block.
    jtGetMemory(size ? size : 1, &p);
    return p;
}

void Release(void* p) {
    if (p != nullptr)
        jtFreeMemory(p);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    if (void* p = Allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}

void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
