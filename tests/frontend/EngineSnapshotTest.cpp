/*
 * Runs the whole path from a partitioned disk image through the engine to the process-wide
 * snapshot. The clock and the machine profile are set before the engine starts, and the snapshot
 * is taken while it runs. The entries are read only after the engine has stopped, so they must
 * hold their own data.
 */
#include "frontend/DiskSnapshot.h"
#include "frontend/model/ProcessSnapshot.h"
#include "platform/Clock.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineSnapshotTest, TakenOnceFromAnSfdiskDisk) {
    platform::ManualClock clock{1'000'000'000, 946684800};
    platform::SetClock(&clock);
    const std::string dir = jttest::MakeTempDir("snap");
    jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(dir + "/d0.img", 30);
    disk.Partition({{0x06, 5, true}, {0x05, 0}, {0x06, 4, false, true}, {0x0B, 4, false, true}});
    jttest::UseMachineProfile(
        tabletest::ProfileText({{disk.Path(), true}}, jttest::MakeTempDir("drive_c")));
    {
        tabletest::Engine engine;
        ASSERT_EQ(enStartEngine(0), 0u);
        ASSERT_TRUE(TakeDiskSnapshot());
        enStopEngine();
    }
    platform::SetClock(nullptr);
    const DiskConfig& snap = ProcessSnapshot();
    ASSERT_EQ(snap.GetDiskCount(), 1);
    const DiskInfo& d = snap.GetDisk(0);
    // Entries are written as file system/number/partition type, with L for logical and A for
    // active. The signed cast turns kNoNumber into -1, so "5/-1/5" is the extended partition,
    // which has no number.
    std::string seen;
    for (int i = 0; i < d.GetPartitionCount(); ++i) {
        const PartitionInfo& p = d.GetPartition(i);
        seen += std::to_string(p.GetFileSystemType()) + "/" +
                std::to_string(static_cast<std::int32_t>(p.GetNonFreePartNumber())) + "/" +
                std::to_string(p.GetPartitionType()) + (p.GetIsLogical() ? "L" : "") +
                (p.GetIsActive() ? "A" : "") + " ";
    }
    // Unformatted primary (active on the first BIOS disk), extended, two logical drives, the
    // free end of the disk; no EBR links.
    EXPECT_EQ(seen, "17/0/6A 5/-1/5 17/1/6L 17/2/11L 3/-1/0 ");
    // The first partition starts after the first track of 63 sectors, so it is that much shorter
    // than its five cylinders.
    EXPECT_EQ(d.GetPartition(0).GetSectorCount(), 5 * jtfix::kCylinderSectors - 63);
    // The engine is already stopped here: once a snapshot exists, the call succeeds without taking
    // another.
    EXPECT_TRUE(TakeDiskSnapshot()) << "taken once";
    // Empties the shared snapshot and clears its flag, so that later tests in this process start
    // as if none had been taken.
    ProcessSnapshot().Resize(0);
    SetSnapshotTaken(false);
}

} // namespace
