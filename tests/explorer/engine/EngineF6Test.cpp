// The explorer's engine wrapper over disks partitioned by sfdisk.

#include "explorer/engine/EngineF6.h"

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/partitions/EnginePrefs.h"
#include "engine/partitions/PartitionTable.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "explorer/engine/DiskPreferences.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using jtfix::DiskImage;

// Drives the explorer's engine wrapper over a small disk image and compares what it finds with
// sfdisk's own view. The fixture partitions the image and names it in the machine profile, which
// must be in place before an engine is started. An EngineF6 then goes through Init, Start and
// Stop, and between the last two the tests read the engine's global disk list and preferences.
// Some tests first write a marker and a region into the disk's first sector to see how the first
// free space moves. Positions are in sectors, with 255 * 63 = 16065 to a cylinder.
constexpr std::uint64_t kCyl = 255 * 63;

// The first free range sfdisk -F reports: start (aligned by sfdisk) and last sector.
std::pair<std::uint64_t, std::uint64_t> FirstFreeBySfdisk(const std::string& image) {
    // If the tool prints no range, both numbers stay 0. The end it reports is the last sector of
    // the range, so callers add 1 before comparing it with start plus count.
    const auto r = jtfix::RunTool({"sfdisk", "-F", "-q", image});
    std::istringstream in(r.out);
    std::string header;
    std::getline(in, header); // " Start End Sectors Size"
    std::uint64_t start = 0, end = 0;
    in >> start >> end;
    return {start, end};
}

// Walks one disk's partition list in its own order and returns the first free entry, or null when
// there is none, which callers must check.
const PARTITION_INFO* FirstFree(DI* di) {
    for (const PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next)
        if (pi->ucFsKind == FSK_FREE)
            return pi;
    return nullptr;
}

class EngineF6Test : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = jttest::MakeTempDir("f6");
        cFolder_ = jttest::MakeTempDir("drive_c");
    }
    // The region pair is not part of the fixture, so it is set back to zeros to keep one test's
    // values out of the next.
    void TearDown() override { SetReservedRegionPair(0, 0); }
    // One FAT16 partition from cylinder 4 to 9 of a 20-cylinder disk: free space before it.
    DiskImage Disk() {
        DiskImage disk = DiskImage::OfCylinders(dir_ + "/d0.img", 20);
        jtfix::ToolOptions script;
        // Start is 4 * 16065 = 64260 and size 6 * 16065 = 96390, so the partition ends at sector
        // 160649, the last of cylinder 9.
        script.input = "start=" + std::to_string(4 * kCyl) + ", size=" + std::to_string(6 * kCyl) +
                       ", type=6\n";
        // The image is a plain file, so sfdisk is told not to involve the kernel in rereading the
        // table.
        jtfix::RequireTool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk.Path()},
                           script);
        jttest::UseMachineProfile(tabletest::ProfileText({{disk.Path(), true}}, cFolder_,
                                                         "0 " + std::to_string(4 * kCyl)));
        return disk;
    }
    // Writes the marker text and the two region numbers, low byte first: 3000 becomes B8 0B 00 00.
    // This must happen before the engine starts.
    void Mark(const DiskImage& disk, std::uint32_t start, std::uint32_t count) {
        std::string region(8, '\0');
        for (int i = 0; i < 4; ++i) {
            region[i] = static_cast<char>(start >> (8 * i));
            region[4 + i] = static_cast<char>(count >> (8 * i));
        }
        disk.Write(0x1A3, "DellVirtual");
        // The eight bytes fill 438 to 445 and so stop just before the partition table at 446.
        disk.Write(438, region);
    }
    std::string dir_, cFolder_;
};

TEST_F(EngineF6Test, StartWithoutAGoodInitStartsNothing) {
    Disk();
    {
        EngineF6 engine;
        EXPECT_EQ(engine.Start(0, nullptr), 0u);
        // Start answers 0 with and without a good Init, so its result doesn't tell whether the
        // engine runs. The engine state does: 0 here, 2 after the real start below.
        EXPECT_EQ(enGetEngineState(), 0u);
        EXPECT_FALSE(engine.Initialised());
        EXPECT_EQ(engine.Stop(), 0u);
    }
    {
        EngineF6 engine;
        ASSERT_EQ(engine.Init(2, 2), 0u);
        // A second Init on the same object is accepted, and the start after it still works.
        EXPECT_EQ(engine.Init(2, 2), 0u);
        for (std::uint32_t id : kExplorerSwitches)
            EXPECT_TRUE(g_EngineSwitches->IsSupported(id)) << std::hex << id;
        EXPECT_FALSE(g_EngineSwitches->IsSupported(0x00000008)); // CMD: not the explorer's
        EXPECT_EQ(engine.Start(0, nullptr), 0u);
        EXPECT_EQ(enGetEngineState(), 2u);
        EXPECT_TRUE(g_EngineSwitches->IsSet(0x00004000)); // MUP
        EXPECT_EQ(CountDisks(), 1u);
        EXPECT_EQ(engine.Stop(), 0u);
    }
}

TEST_F(EngineF6Test, MarkerMovesTheFirstFreeSpaceToTheRegionsEnd) {
    DiskImage disk = Disk();
    const auto [freeStart, freeEnd] = FirstFreeBySfdisk(disk.Path());
    // A region of 3000 sectors from 63: its end, on a track boundary, is 3087, inside the gap
    // that sfdisk reports.
    Mark(disk, 63, 3000);
    EngineF6 engine;
    ASSERT_EQ(engine.Init(2, 2), 0u);
    ASSERT_EQ(engine.Start(0, nullptr), 0u);
    DI* first = nullptr;
    ASSERT_EQ(enGetDiskList(&first), 0u);
    const PARTITION_INFO* free = FirstFree(first);
    ASSERT_NE(free, nullptr);
    // 63 + 3000 is 3063, which rounds up to the next multiple of 63: 49 * 63 = 3087.
    EXPECT_EQ(free->StartSect, 3087u);
    // Only the start moves; the free space still ends where sfdisk says. The sum is taken in 64
    // bits so it cannot wrap.
    EXPECT_EQ(std::uint64_t{free->StartSect} + free->NumSects, freeEnd + 1);
    // Shows that the start really moved: sfdisk's own start lies before the region's end.
    EXPECT_LT(freeStart, 3087u);
    engine.Stop();
}

TEST_F(EngineF6Test, AZeroStartOrCountChangesNothing) {
    // A region needs both numbers, so each pass leaves out one of them on a newly partitioned
    // disk.
    for (auto [start, count] : {std::pair<std::uint32_t, std::uint32_t>{0, 100}, {63, 0}}) {
        DiskImage disk = Disk();
        const auto [freeStart, freeEnd] = FirstFreeBySfdisk(disk.Path());
        Mark(disk, start, count);
        EngineF6 engine;
        ASSERT_EQ(engine.Init(2, 2), 0u);
        ASSERT_EQ(engine.Start(0, nullptr), 0u);
        DI* first = nullptr;
        ASSERT_EQ(enGetDiskList(&first), 0u);
        const PARTITION_INFO* free = FirstFree(first);
        ASSERT_NE(free, nullptr);
        // The engine's free space may begin before sfdisk's start, which is aligned, so equality
        // isn't asked for.
        EXPECT_LE(free->StartSect, freeStart);
        EXPECT_EQ(std::uint64_t{free->StartSect} + free->NumSects, freeEnd + 1);
        engine.Stop();
    }
}

TEST_F(EngineF6Test, NoDiskGives88) {
    // With no disk in the profile Init still succeeds, and it is Start that reports 88.
    jttest::UseMachineProfile(tabletest::ProfileText({}, cFolder_, ""));
    EngineF6 engine;
    ASSERT_EQ(engine.Init(2, 2), 0u);
    EXPECT_EQ(engine.Start(0, nullptr), 88u);
    engine.Stop();
}

} // namespace

namespace {

TEST_F(EngineF6Test, DiskFlag10AndPreferences) {
    Disk();
    EngineF6 engine;
    ASSERT_EQ(engine.Init(2, 2), 0u);
    ASSERT_EQ(engine.Start(0, nullptr), 0u);
    DI* first = nullptr;
    ASSERT_EQ(enGetDiskList(&first), 0u);
    struct Row {
        std::uint32_t disk, value, rc;
        bool flag;
    };
    // The rows run in order on one disk: 1 and 2 set the flag, 0 and 7 clear it. Disk 3 doesn't
    // exist, so its row gives 4 and the first disk's flag stays clear from the row before.
    for (const Row& r : {Row{0, 1, 0, true}, Row{0, 2, 0, true}, Row{0, 0, 0, false},
                         Row{0, 7, 0, false}, Row{3, 1, 4, false}}) {
        EXPECT_EQ(SetDiskFlag10(r.disk, r.value), r.rc) << r.disk << " " << r.value;
        EXPECT_EQ((first->ulFlags & kDiskFlag10) != 0, r.flag) << r.disk << " " << r.value;
    }
    // The flag is set by hand so that the call below has something to clear.
    first->ulFlags |= kDiskFlag10;
    ApplyDiskPreferences();
    // Of the three bits under the mask, 0x20 and 0x08 must be set and 0x04 clear.
    EXPECT_EQ(EnginePrefs->flags & 0x2C, 0x28u);
    // No preference record: the disk's bit is clear, so is the flag.
    EXPECT_EQ((first->ulFlags & kDiskFlag10) != 0, PrefsDiskFlag(EnginePrefs, 0));
    EXPECT_EQ(enResetLegalOps(), 0u);
    engine.Stop();
}

} // namespace
