// The cluster copy queue against a disk that records every call: reads sorted by source and
// merged across small gaps, writes sorted by destination in runs, data where it belongs.

#include "engine/fs/Mover.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

struct Call {
    char op;
    std::uint32_t sector;
    std::uint32_t count;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.op << c.sector << "+" << c.count;
}

// A mover over a disk in memory whose sectors are filled with their own number.
class RecordingMover : public MOVER {
public:
    RecordingMover(std::uint32_t clusterBytes, std::uint64_t budget)
        : MOVER(0, clusterBytes), disk_(kSectors * 512) {
        SetMemoryBudget(budget);
        for (std::uint32_t s = 0; s < kSectors; ++s) {
            Fill(s, s);
        }
    }
    void Fill(std::uint32_t sector, std::uint32_t value) {
        for (int i = 0; i < 128; ++i) {
            std::memcpy(&disk_[sector * 512u + i * 4u], &value, 4);
        }
    }
    std::uint32_t Value(std::uint32_t sector) const {
        std::uint32_t v;
        std::memcpy(&v, &disk_[sector * 512u], 4);
        return v;
    }
    std::uint8_t Byte(std::uint32_t sector, std::uint32_t offset) const {
        return disk_[sector * 512u + offset];
    }
    std::vector<Call> calls;
    std::uint32_t failAt = ~0u; // the call number that fails

protected:
    std::uint32_t ReadSectors(std::uint32_t sector, void* buffer, std::uint32_t count) override {
        calls.push_back({'R', sector, count});
        if (calls.size() - 1 == failAt) {
            return 21;
        }
        EXPECT_LE(std::uint64_t{sector} + count, kSectors);
        std::memcpy(buffer, &disk_[sector * 512u], count * 512u);
        return 0;
    }
    std::uint32_t WriteSectors(std::uint32_t sector, const void* buffer,
                               std::uint32_t count) override {
        calls.push_back({'W', sector, count});
        if (calls.size() - 1 == failAt) {
            return 29;
        }
        EXPECT_LE(std::uint64_t{sector} + count, kSectors);
        std::memcpy(&disk_[sector * 512u], buffer, count * 512u);
        return 0;
    }

private:
    static constexpr std::uint32_t kSectors = 4096;
    std::vector<std::uint8_t> disk_;
};

constexpr std::uint64_t kPlenty = 64ull << 20;

TEST(Mover, ReadsSortedAndMergedWritesSortedInRuns) {
    RecordingMover m(1024, kPlenty); // two sectors per cluster
    ASSERT_EQ(m.Init(50), 0u);
    // Sources out of order: 100,102 touch; 106 lies 2 sectors after 102's end; 300 is more
    // than 100 sectors past 106's end; 402 follows 300 by exactly 100 sectors of gap.
    const std::vector<std::array<std::uint32_t, 2>> jobs{
        {300, 2000}, {106, 1002}, {100, 1000}, {402, 1010}, {102, 1004}};
    for (auto [s, d] : jobs) {
        ASSERT_TRUE(m.AddJob(s, d, 0));
    }
    ASSERT_EQ(m.ReadJobs(), 0u);
    EXPECT_EQ(m.calls, (std::vector<Call>{{'R', 100, 8}, {'R', 300, 104}}));
    for (std::uint32_t i = 0; i < m.JobCount(); ++i) {
        EXPECT_EQ(m.Job(i).source, 0u) << i;
    }
    m.calls.clear();
    ASSERT_EQ(m.WriteJobs(), 0u);
    // Destinations 1000, 1002, 1004 run together; 1010 and 2000 stand alone.
    EXPECT_EQ(m.calls, (std::vector<Call>{{'W', 1000, 6}, {'W', 1010, 2}, {'W', 2000, 2}}));
    for (auto [s, d] : jobs) {
        EXPECT_EQ(m.Value(d), s) << d;
        EXPECT_EQ(m.Value(d + 1), s + 1) << d;
    }
}

TEST(Mover, WithoutMemoryForMergingReadsOnlyExactRuns) {
    RecordingMover m(512, 3 * 512 * 2); // room for three jobs, none for a merge buffer
    ASSERT_EQ(m.Init(10), 0u);
    EXPECT_EQ(m.GetQueueSize(), 3u);
    ASSERT_TRUE(m.AddJob(51, 10, 0));
    ASSERT_TRUE(m.AddJob(50, 11, 0));
    ASSERT_TRUE(m.AddJob(53, 12, 0));
    EXPECT_FALSE(m.AddJob(54, 13, 0));
    EXPECT_EQ(m.FreeSlots(), 0u);
    ASSERT_EQ(m.ReadJobs(), 0u);
    EXPECT_EQ(m.calls, (std::vector<Call>{{'R', 50, 2}, {'R', 53, 1}}));
    ASSERT_EQ(m.WriteJobs(), 0u);
    EXPECT_EQ(m.calls.back(), (Call{'W', 10, 3}));
    EXPECT_EQ(m.Value(10), 51u);
    EXPECT_EQ(m.Value(11), 50u);
    EXPECT_EQ(m.Value(12), 53u);
}

TEST(Mover, ConsecutiveSourcesAreOneRead) {
    RecordingMover m(2048, kPlenty);
    ASSERT_EQ(m.Init(3000), 0u);
    EXPECT_EQ(m.GetQueueSize(), MOVER::kMaxQueue);
    for (std::uint32_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(m.AddJob(1000 + 4 * ((i + 3) % 6), 40 + 8 * i, 0));
    }
    ASSERT_EQ(m.ReadJobs(), 0u);
    EXPECT_EQ(m.calls, (std::vector<Call>{{'R', 1000, 24}}));
    ASSERT_EQ(m.WriteJobs(), 0u);
    EXPECT_EQ(m.calls.size(), 7u); // destinations 8 sectors apart: one write each
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(m.Value(40 + 8 * i), 1000 + 4 * ((i + 3) % 6));
    }
}

TEST(Mover, SecondCopiesAndQueuedBuffers) {
    RecordingMover m(512, kPlenty);
    ASSERT_EQ(m.Init(8), 0u);
    ASSERT_TRUE(m.AddJob(20, 30, 61));
    ASSERT_TRUE(m.AddJob(21, 31, 0));
    ASSERT_TRUE(m.AddJob(22, 32, 60));
    EXPECT_NE(m.FindJobBuffer(21, 0), nullptr); // by source before the read
    ASSERT_EQ(m.ReadJobs(), 0u);
    EXPECT_EQ(m.FindJobBuffer(21, 0), nullptr); // sources are forgotten once read
    EXPECT_EQ(m.FindJobBuffer(61, 512), nullptr);
    std::uint8_t* entry = m.FindJobBuffer(61, 32);
    ASSERT_NE(entry, nullptr);
    entry[0] = 0xAB; // a patch of queued data goes with it to both copies
    m.calls.clear();
    ASSERT_EQ(m.WriteSecondCopies(), 0u);
    EXPECT_EQ(m.calls, (std::vector<Call>{{'W', 60, 2}}));
    EXPECT_EQ(m.Value(60), 22u);
    EXPECT_EQ(m.Value(61), 20u);
    ASSERT_EQ(m.WriteJobs(), 0u);
    EXPECT_EQ(m.calls.back(), (Call{'W', 30, 3}));
    EXPECT_EQ(m.Value(30), 20u);
    EXPECT_EQ(m.Value(31), 21u);
    EXPECT_EQ(m.Value(32), 22u);
    EXPECT_EQ(m.Byte(61, 32), 0xAB);
    EXPECT_EQ(m.Byte(30, 32), 0xAB);
}

TEST(Mover, DiskErrorsComeBackAndQueueLimits) {
    RecordingMover m(512, kPlenty);
    ASSERT_EQ(m.Init(4), 0u);
    ASSERT_TRUE(m.AddJob(5, 7, 0));
    ASSERT_TRUE(m.AddJob(300, 8, 0));
    m.failAt = 1;
    EXPECT_EQ(m.ReadJobs(), 21u);
    EXPECT_EQ(m.Job(0).source, 5u); // a failed batch keeps its sources
    m.calls.clear();
    m.failAt = 0;
    EXPECT_EQ(m.WriteJobs(), 29u);
    m.ClearJobs();
    EXPECT_EQ(m.FreeSlots(), 4u);

    RecordingMover tiny(4096, 4096); // not even one cluster fits in half the budget
    EXPECT_EQ(tiny.Init(5), 3u);
    EXPECT_FALSE(tiny.AddJob(1, 2, 0));
    RecordingMover odd(700, kPlenty);
    EXPECT_EQ(odd.Init(5), 4u);
}

} // namespace
