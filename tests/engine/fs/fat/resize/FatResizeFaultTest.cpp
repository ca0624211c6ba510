// Changes interrupted at their n-th write: a failed write stops the change there, and after a
// failure or a power cut the next start leaves the old volume or the changed one, whole and
// typed for what it holds (never 0x3C), with every file as it was.

#include "engine/disk/LittleEndian.h"
#include "tests/engine/fs/fat/resize/FaultRun.h"

#include <gtest/gtest.h>
#include <set>

namespace {

using resizetest::FaultVolume;
using resizetest::OPERATION;
using Fault = platform::DiskDouble::WriteFault;

// Every kind of change, each on a volume of its own.
const OPERATION kOperations[] = {
    {"Fat16Grow", 16, 4, false, 13, 4, 16},     {"Fat16ShrinkHighData", 16, 4, true, 6, 4, 16},
    {"Fat16ClusterUp", 16, 4, true, 10, 8, 16}, {"Fat32ClusterDown", 32, 2, true, 10, 1, 32},
    {"Fat16ToFat32", 16, 4, false, 10, 1, 32},  {"Fat32ToFat16", 32, 1, false, 10, 4, 16},
    {"Fat12Shrink", 12, 64, true, 6, 64, 12},
};

// The writes to interrupt among `total`: the first, one of the rebuild's writes in place (after
// its journal), the last two (a shrink's table entry and the final type) and `between` spread
// over the rest.
std::set<std::uint64_t> Spread(std::uint64_t total, unsigned between) {
    std::set<std::uint64_t> at{1, total - 3, total - 1, total};
    for (unsigned k = 1; k <= between; ++k) {
        at.insert(1 + (total - 1) * k / (between + 1));
    }
    return at;
}

class Interrupted : public FaultVolume, public ::testing::WithParamInterface<OPERATION> {};

TEST_P(Interrupted, AFailedWriteStopsTheChange) {
    Prepare(GetParam());
    const auto clean = Run(0, Fault::Fail);
    ASSERT_EQ(clean.code, 0u) << DebugText();
    ASSERT_EQ(clean.problems, "");
    ASSERT_TRUE(clean.newGeometry);
    for (std::uint64_t n : Spread(clean.writes, 4)) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(clean.writes));
        const auto r = Run(n, Fault::Fail, false);
        EXPECT_NE(r.code, 0u);
        // Nothing is written after the failed write.
        EXPECT_EQ(r.writes, n - 1);
    }
}

// After a failure or a power cut the next start finds the old volume or the changed one, whole
// and typed for what it holds: a cut inside the rebuild of the directories and FATs in the new
// layout is finished from the rebuild's journal.
TEST_P(Interrupted, AFailureOrAPowerCutLosesNothing) {
    Prepare(GetParam());
    const auto clean = Run(0, Fault::Fail);
    ASSERT_EQ(clean.code, 0u) << DebugText();
    for (std::uint64_t n : Spread(clean.writes, 4)) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(clean.writes));
        for (Fault fault : {Fault::Fail, Fault::Stop}) {
            const auto r = Run(n, fault);
            EXPECT_EQ(r.problems, "");
            EXPECT_NE(r.type, 0x3C);
        }
    }
}

// A conversion to FAT32 first saves the boot sector in a file of the root (its entry, both
// FATs, its data): a failed write there stops the conversion too, and is reported, whether the
// writes after it would pass or fail.
TEST_F(FaultVolume, AFailedWriteWhileTheBootSectorIsSavedStopsTheConversion) {
    Prepare(kOperations[4]);
    for (std::uint64_t n = 1; n <= 12; ++n) {
        SCOPED_TRACE("write " + std::to_string(n));
        for (Fault fault : {Fault::Fail, Fault::FailOnward}) {
            const auto r = Run(n, fault, false);
            EXPECT_NE(r.code, 0u);
            EXPECT_EQ(r.writes, n - 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, Interrupted, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal that does not verify (one of its sectors changed after the cut) is not replayed: the
// partition stays marked and nothing is written.
TEST_F(FaultVolume, ADamagedRebuildJournalIsNotReplayed) {
    Prepare(kOperations[1]);
    const auto clean = Run(0, Fault::Fail);
    ASSERT_EQ(clean.code, 0u) << DebugText();
    bool damaged = false;
    const auto r = Run(
        clean.writes - 3, Fault::Stop, true, false, [&](platform::DiskDouble& d, unsigned disk) {
            std::uint8_t s[512];
            d.ReadSectors(disk, where_.start, s, 1);
            if (std::memcmp(s, "JTRBJNL1", 8) != 0) {
                return;
            }
            const std::uint32_t index = LeGet32(s + 12);
            d.ReadSectors(disk, where_.start + index, s, 1);
            const std::uint32_t source = LeGet32(s + 4);
            const std::uint64_t at = where_.start + (source == 0xFFFFFFFFu ? index : source);
            d.ReadSectors(disk, at, s, 1);
            s[100] ^= 0x5A;
            d.WriteSectors(disk, at, s, 1);
            damaged = true;
        });
    ASSERT_TRUE(damaged) << "no journal at write " << clean.writes - 3;
    EXPECT_EQ(r.type, 0x3C);
    EXPECT_EQ(r.recoveryWrites, 0u);
}

} // namespace
