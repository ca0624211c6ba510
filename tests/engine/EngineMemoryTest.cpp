/*
 * Exercises the engine's memory calls by their return codes, the pointers they change and the
 * exact text they log. Most tests use a fixture that captures the DbgPrint output and undoes the
 * virtual-memory flag and machine profile afterwards, because both outlive a single test. Tests
 * that need particular memory figures append them to the default profile before they call the
 * engine.
 */
#include "engine/services/EngineMemory.h"

#include "tests/engine/DbgCapture.h"
#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

class EngineMemoryTest : public ::testing::Test {
protected:
    // Runs while capture_ is still alive, so anything printed by these calls goes to the captured
    // text.
    void TearDown() override {
        jtSetMemoryFlag(JTMEM_USE_VIRTUAL, false);
        jttest::UseMachineProfile(jttest::DefaultProfileText());
    }
    DbgCapture capture_;
    // Refers to the static string itself, so clearing it inside a test restarts the capture.
    std::string& g_log = DbgCapture::Text();
};

TEST_F(EngineMemoryTest, ZeroSizeGivesThreeAndNull) {
    // Starts non-null, so the null seen afterwards must have been written by the call.
    void* p = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(jtGetMemory(0, &p), 3u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_log, "jtGetMemory: size = 0\n");
}

TEST_F(EngineMemoryTest, FreeChecksTheBlock) {
    void* p = nullptr;
    ASSERT_EQ(jtGetMemory(100, &p), 0u);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 100);
    const std::size_t live = jtLiveBlockCount();
    // jtFreeMemory nulls the caller's pointer, so the old address is kept here for the double-free
    // case below.
    void* copy = p;
    EXPECT_EQ(jtFreeMemory(p), 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(jtLiveBlockCount(), live - 1);
    EXPECT_EQ(g_log, "");

    // The same block again, a pointer into a block and one that was never given out: logged
    // and left alone.
    void* q = nullptr;
    ASSERT_EQ(jtGetMemory(64, &q), 0u);
    int onStack = 0;
    void* bad[] = {copy, static_cast<char*>(q) + 8, &onStack};
    for (void* b : bad) {
        g_log.clear();
        void* ptr = b;
        // A refused block also returns 0; only the unchanged pointer and the log line tell it from
        // a successful free.
        EXPECT_EQ(jtFreeMemory(ptr), 0u);
        EXPECT_EQ(ptr, b);
        // The fixed text takes 35 characters; with 16 hex digits, the newline and the final zero
        // that makes 53 bytes.
        char want[64];
        std::snprintf(want, sizeof want, "jtFreeMemory error: Bad pointer: 0x%lX\n",
                      reinterpret_cast<unsigned long>(b));
        EXPECT_EQ(g_log, want);
    }
    // Still a live block, since the free of q + 8 was refused.
    EXPECT_EQ(jtFreeMemory(q), 0u);
    void* null = nullptr;
    EXPECT_EQ(jtFreeMemory(null), 0u);

    void* sector = jtGetSectorBuffer();
    ASSERT_NE(sector, nullptr);
    std::memset(sector, 0, 512);
    jtFreeSectorBuffer(sector);
    EXPECT_EQ(sector, nullptr);
}

TEST_F(EngineMemoryTest, TypedFree) {
    int* p = nullptr;
    void* raw = nullptr;
    ASSERT_EQ(jtGetMemory(sizeof(int) * 4, &raw), 0u);
    p = static_cast<int*>(raw);
    EXPECT_EQ(jtFreeMemory(p), 0u);
    EXPECT_EQ(p, nullptr);
}

// Run in a fresh process (the threadsafe style re-runs the program), where nothing has opened
// the allocator yet.
TEST(EngineMemoryFresh, FreeBeforeAnyAllocation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed expectations in the child would not be counted in the parent, so the results are
    // folded into one exit code.
    EXPECT_EXIT(
        {
            DbgCapture capture;
            int x = 0;
            void* p = &x;
            bool ok = jtFreeMemory(p) == 6 && p == &x &&
                      DbgCapture::Text() == "jtFreeMemory: called before jtGetMemory\n";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineMemoryTest, OpenLogsPhysicalMemory) {
    jttest::UseMachineProfile(jttest::DefaultProfileText() +
                              "\n[test]\nmem_total_phys = 67108864\n");
    EXPECT_EQ(LibOpenMem(), 0u);
    EXPECT_TRUE(jtGetMemoryFlags() & JTMEM_OPEN);
    EXPECT_EQ(g_log, "LibOpenMem: QueryCorePhys = 67108864\n");
    EXPECT_EQ(LibCloseMem(), 0u);
}

struct BudgetCase {
    const char* what;
    std::uint64_t availPhys, load, availPage, totalPhys;
    bool useVirtual;
    std::uint64_t budget;
};

// Physical memory is scaled by the unused share of the load, which is capped at 99: 64 MB at 75 %
// gives 16 MB, 400 MB at 250 % gives 4 MB. A result below 1 MB rises to the free page file, but to
// no more than 1 MB, and never drops: 800 KB with a 100 KB page file stays 800 KB. With the
// virtual flag the larger of total physical memory and free page file counts.
TEST_F(EngineMemoryTest, BudgetFromMemoryFigures) {
    const std::uint64_t MB = 1048576;
    const BudgetCase cases[] = {
        {"64 MB at 75 %", 64 * MB, 75, 512 * MB, 128 * MB, false, 16 * MB},
        {"800 KB free, page file larger", 800 * 1024, 0, 2 * MB, 128 * MB, false, MB},
        {"800 KB free, small page file", 800 * 1024, 0, 900 * 1024, 128 * MB, false, 900 * 1024},
        {"800 KB free, smaller page file", 800 * 1024, 0, 100 * 1024, 128 * MB, false, 800 * 1024},
        {"load 100 counts as 99", 100 * MB, 100, 0, 128 * MB, false, MB},
        {"load above 100", 400 * MB, 250, 0, 512 * MB, false, 4 * MB},
        {"no load", 3000 * MB, 0, 0, 4096 * MB, false, 3000 * MB},
        {"virtual: physical larger", 10 * MB, 50, 64 * MB, 128 * MB, true, 128 * MB},
        {"virtual: page file larger", 10 * MB, 50, 6000 * MB, 128 * MB, true, 6000 * MB},
    };
    for (const auto& c : cases) {
        jttest::UseMachineProfile(jttest::DefaultProfileText() +
                                  "\n[test]\nmem_avail_phys = " + std::to_string(c.availPhys) +
                                  "\nmem_load = " + std::to_string(c.load) +
                                  "\nmem_avail_pagefile = " + std::to_string(c.availPage) +
                                  "\nmem_total_phys = " + std::to_string(c.totalPhys) + "\n");
        jtSetMemoryFlag(JTMEM_USE_VIRTUAL, c.useVirtual);
        std::uint64_t budget = 0;
        // Non-zero starts, so the zero sum below shows that the call wrote these outputs.
        std::uint32_t o1 = 7, o2 = 7, o3 = 7, o4 = 7;
        EXPECT_EQ(jtGetMemoryBudget(&budget, &o1, &o2, &o3, &o4), 0u) << c.what;
        EXPECT_EQ(budget, c.budget) << c.what;
        EXPECT_EQ(o1 + o2 + o3 + o4, 0u) << c.what;
    }
}

TEST_F(EngineMemoryTest, BudgetFromTheHost) {
    std::uint64_t budget = 0;
    // The four further outputs may be left out.
    EXPECT_EQ(jtGetMemoryBudget(&budget), 0u);
    EXPECT_GE(budget, 1048576u);
}

} // namespace
