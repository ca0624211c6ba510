#include "engine/services/EngineMemory.h"
#include "tests/engine/DbgCapture.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <string>

namespace {

TEST(EngineHeap, NewAndDeleteGoThroughTheAllocator) {
    const std::size_t before = jtLiveBlockCount();
    auto* values = new int[16];
    auto one = std::make_unique<std::string>(100, 'x');
    EXPECT_GE(jtLiveBlockCount(), before + 2);
    delete[] values;
    one.reset();
    EXPECT_EQ(jtLiveBlockCount(), before);
    auto* empty = new char[0];
    auto* other = new char[0];
    EXPECT_NE(empty, other);
    delete[] empty;
    delete[] other;
    auto* maybe = new (std::nothrow) char[32];
    ASSERT_NE(maybe, nullptr);
    delete[] maybe;
}

TEST(EngineHeap, DeleteOfAForeignPointerIsRefused) {
    DbgCapture capture;
    // Through a volatile, so that the compiler cannot see where the block came from.
    void* volatile opaque = std::malloc(32);
    void* foreign = opaque;
    char want[64];
    std::snprintf(want, sizeof want, "jtFreeMemory error: Bad pointer: 0x%lX\n",
                  reinterpret_cast<unsigned long>(foreign));
    ::operator delete(foreign);
    EXPECT_EQ(DbgCapture::Text(), want);
    std::free(opaque); // still ours to free: the allocator left it alone
}

} // namespace
