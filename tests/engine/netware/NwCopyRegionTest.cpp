// The copy of a region's used sectors with the test flag: the target sectors the region does
// not cover are read first, and one that cannot be read stops the copy before any write. Over
// an engine partition handle on the disk double, where bad sectors act.
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwFreeSpace.h"
#include "engine/netware/NwMover.h"
#include "tests/engine/netware/NwDoubleDisk.h"
#include "tests/engine/netware/NwFixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

class NwCopyRegion : public ::testing::Test {
protected:
    void SetUp() override {
        fx_.Write(R"("area": 800)");
        fx_.Load();
    }
    void TearDown() override { jttest::UseMachineProfile(jttest::DefaultProfileText()); }

    // The partition's hot-fix area copied to target with the test flag given.
    std::uint32_t CopyArea(nwtest::DoublePartition& disk, std::uint32_t target, bool test) {
        NETWPART_VOLUME nw(disk.Pi());
        if (std::uint32_t r = nw.Init(); r != 0)
            return r;
        RedirectionArea* area = nw.GetRedirectionArea();
        FreeSpace space(disk.Pi());
        space.setStart(target);
        space.setSize(area->getSize());
        NWMover mover;
        if (std::uint32_t r =
                mover.setUpBuffers(MEM_BLOCK_SIZE, kNwMoverReserve, area->getBytesPerBlock());
            r != 0)
            return r;
        return CopyRegionSectors(&nw, area, &space, &mover, test);
    }
    static bool IsHeader(const std::vector<std::uint8_t>& sector) {
        return std::memcmp(sector.data(), "HOTFIX00", 8) == 0;
    }

    nwtest::PartitionFixture fx_;
};

TEST_F(NwCopyRegion, AnUnreadableTargetStopsTheCopyBeforeAnyWrite) {
    // Forward to a place of its own: the whole target is tested; backward onto the area's own
    // tail: only the part behind the area.
    struct Case {
        std::uint32_t target, bad, header;
    } cases[] = {{10000, 10500, 10032}, {400, 1100, 432}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        nwtest::DoublePartition disk(fx_.io);
        disk.SetBad(c.bad);
        const auto before = disk.Sector(c.header);
        EXPECT_EQ(CopyArea(disk, c.target, true), 1035u);
        EXPECT_EQ(disk.Sector(c.header), before);
    }
}

TEST_F(NwCopyRegion, WithoutTheTestTheCopyWritesAroundTheSectorItNeverTouches) {
    nwtest::DoublePartition disk(fx_.io);
    disk.SetBad(10500);
    EXPECT_EQ(CopyArea(disk, 10000, false), 0u);
    EXPECT_TRUE(IsHeader(disk.Sector(10032)));
}

TEST_F(NwCopyRegion, AReadableTargetIsTestedAndCopied) {
    nwtest::DoublePartition disk(fx_.io);
    // A bad sector inside the area's own range is not the target's business: it is not tested.
    disk.SetBad(700);
    EXPECT_EQ(CopyArea(disk, 400, true), 0u);
    EXPECT_TRUE(IsHeader(disk.Sector(432)));
}

} // namespace
