// The hot-fix area: header copies, sizing, creation, tables and lookups, over sectors in memory.
#include "engine/netware/NwHotfix.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/RedirectionArea.h"
#include "tests/engine/netware/NwDoubleDisk.h"
#include "tests/engine/netware/NwTestIo.h"

#include <gtest/gtest.h>

namespace {

using nwtest::MemoryIo;

// Sectors of the partition in these tests. It exceeds the largest area created here, 8,000
// sectors, so a data area remains: 20,000 - 8,000 = 12,000.
constexpr std::uint32_t kParts = 20000;

// A created area of 800 sectors (100 blocks) on a partition of kParts sectors.
struct Area {
    MemoryIo io{kParts};
    PARTITION_INFO pi{};
    // Uses EXPECT because a constructor cannot hold an ASSERT, which returns a value-less return
    // from its function.
    Area(std::uint32_t size = 800) {
        pi.NumSects = kParts;
        EXPECT_EQ(nwCreateHotfixAreaIo(io, kParts, 0x1234, 8, size, 0), 0u);
    }
};

// Writes one header copy by hand, so that a test can give each copy its own counter. The copies
// stand at sectors 32, 64, 96 and 128; dataSize also serves to tell which copy was read.
void PutHeaderCopy(MemoryIo& io, std::uint32_t sector, std::uint16_t counter,
                   std::uint32_t dataSize) {
    std::uint8_t* h = io.At(sector);
    std::memcpy(h, "HOTFIX00", 8);
    nwPut16(h + kHfCounter, counter);
    // The block size in four agreeing forms: 8 sectors, the mask 0xF8 that clears the offset in a
    // block, the shift 3 (8 = 1 << 3) and the offset mask 7.
    h[16] = 8, h[17] = 0xF8, h[18] = 3, h[19] = 7;
    nwPut32(h + kHfDataSize, dataSize);
    nwPut32(h + kHfAreaSize, 800);
    // Must come last, since the locations are worked out from the block size and area size already
    // in the header.
    nwBuildTableLocations(h);
}

TEST(NwHotfixHeader, NewestCopyWinsAndTheLowestOfEqualCounters) {
    MemoryIo io(kParts);
    const std::uint16_t counters[4] = {5, 7, 7, 6};
    for (int i = 0; i < 4; ++i)
        PutHeaderCopy(io, 32 * (i + 1), counters[i], 100 + i);
    std::uint8_t out[512];
    bool found = false;
    ASSERT_EQ(nwReadHotfixHeader(io, out, &found, 0), 0u);
    EXPECT_TRUE(found);
    // The copies carry 100 to 103 in order. Counter 7 stands in the second and third, and 101
    // shows that the second was taken.
    EXPECT_EQ(nwGet32(out + kHfDataSize), 101u);
}

TEST(NwHotfixHeader, CounterZeroIsNeverTakenAndAReadErrorEndsTheSearch) {
    MemoryIo io(kParts);
    PARTITION_INFO pi{};
    pi.NumSects = kParts;
    // All four copies are well formed apart from the counter, so the counter alone makes load
    // fail.
    for (int i = 0; i < 4; ++i)
        PutHeaderCopy(io, 32 * (i + 1), 0, 100);
    RedirectionArea zero(&pi, 0, &io);
    EXPECT_EQ(zero.load(), kNwBadRedirectionArea);

    for (int i = 0; i < 4; ++i)
        PutHeaderCopy(io, 32 * (i + 1), 3, 100);
    nwtest::DoublePartition disk(io);
    // The copies at 64, 96 and 128 stay readable with a valid counter, yet the load must fail: it
    // does not fall back on them after a read error.
    disk.SetBad(32);
    std::uint8_t sector[512];
    // Asks the disk itself for its error code, so the test can require load to pass on that same
    // value.
    const std::uint32_t readError = disk.Io().Read(32, sector, 1);
    ASSERT_NE(readError, 0u);
    RedirectionArea unreadable(disk.Pi(), 0, &disk.Io());
    EXPECT_EQ(unreadable.load(), readError);
}

// Each case alters one property of an otherwise valid header. 6 is not a power of two, a shift of
// 4 contradicts 8 sectors, and 804 is not a multiple of 8. 0xFFFFFFF8 is a multiple, so there the
// size against the partition decides.
TEST(NwHotfixHeader, ImpossibleHeaderValuesAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(std::uint8_t*);
    } cases[] = {
        {"sectors per block 0", [](std::uint8_t* h) { h[16] = h[17] = h[18] = h[19] = 0; }},
        {"sectors per block 6", [](std::uint8_t* h) { h[16] = 6; }},
        {"geometry bytes disagree", [](std::uint8_t* h) { h[18] = 4; }},
        {"area past the partition", [](std::uint8_t* h) { nwPut32(h + kHfAreaSize, 0xFFFFFFF8); }},
        {"area not whole blocks", [](std::uint8_t* h) { nwPut32(h + kHfAreaSize, 804); }},
        {"area zero", [](std::uint8_t* h) { nwPut32(h + kHfAreaSize, 0); }},
    };
    for (const Case& c : cases) {
        MemoryIo io(kParts);
        PARTITION_INFO pi{};
        pi.NumSects = kParts;
        // All four copies are spoiled alike; a good one left over could be taken instead.
        for (int i = 0; i < 4; ++i) {
            PutHeaderCopy(io, 32 * (i + 1), 1, 100);
            c.spoil(io.At(32 * (i + 1)));
        }
        RedirectionArea area(&pi, 0, &io);
        EXPECT_EQ(area.load(), kNwBadRedirectionArea) << c.what;
    }
}

// 0xFFFF + 1 wraps to 0 in 16 bits, and a copy with counter 0 is not accepted when reading. The
// writer therefore goes on to 1, checked here in the last copy.
TEST(NwHotfixHeader, CounterSkipsZeroWhenItWraps) {
    MemoryIo io(kParts);
    std::uint8_t h[512] = {};
    std::memcpy(h, "HOTFIX00", 8);
    nwPut16(h + kHfCounter, 0xFFFF);
    ASSERT_EQ(nwWriteHotfixHeader(io, h, 0), 0u);
    EXPECT_EQ(nwGet16(io.At(128) + kHfCounter), 1u);
}

// Copies are written in ascending order and the first error ends the writing. With sector 64 bad,
// 32 holds the new header while 96 and 128 keep what they had.
TEST(NwHotfixHeader, AFailingCopyStopsTheLaterOnes) {
    MemoryIo io(kParts);
    nwtest::DoublePartition disk(io);
    std::uint8_t h[512] = {};
    std::memcpy(h, "HOTFIX00", 8);
    disk.SetBad(64);
    EXPECT_NE(nwWriteHotfixHeader(disk.Io(), h, 0), 0u);
    EXPECT_EQ(std::memcmp(disk.Sector(32).data(), "HOTFIX00", 8), 0);
    EXPECT_NE(std::memcmp(disk.Sector(96).data(), "HOTFIX00", 8), 0);
    EXPECT_NE(std::memcmp(disk.Sector(128).data(), "HOTFIX00", 8), 0);
}

TEST(NwHotfixSizing, DefaultBlocksOverEveryBranch) {
    // Neighbouring inputs stand on both sides of a change of rule: 30 gives no blocks and 31 gives
    // 31, while 262143 and 262144 both give 985, so the result does not jump there.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {30, 0},          {31, 31},         {1549, 31},          {1550, 31},
        {25599, 512},     {125000, 710},    {262143, 985},       {262144, 985},
        {26214399, 6175}, {26214400, 6175}, {1253500000, 30720},
    };
    for (const auto& [units, blocks] : cases)
        EXPECT_EQ(nwDefaultHotfixBlocks(units), blocks) << units;
}

TEST(NwHotfixSizing, TableLocationsOfAnEightThousandSectorArea) {
    std::uint8_t h[512] = {};
    h[16] = 8;
    nwPut32(h + kHfAreaSize, 8000);
    ASSERT_EQ(nwBuildTableLocations(h), 0u);
    // 8,000 sectors are 1,000 entries, which fit one table block. Its four copies start at 160 and
    // lie 64 sectors apart.
    EXPECT_EQ(nwHotfixTableBlocks(8000, 8), 1u);
    const NwTableLocation loc = nwTableLocation(h, 0);
    EXPECT_EQ(loc.sector[0], 160u);
    EXPECT_EQ(loc.sector[1], 224u);
    EXPECT_EQ(loc.sector[2], 288u);
    EXPECT_EQ(loc.sector[3], 352u);
    EXPECT_EQ(nwTableLocationCount(h), 1u);

    // With 192 sectors that spacing would run past the end, so the copies follow each other block
    // by block: the last takes 184 to 191 and ends exactly with the area. One block less, 184,
    // leaves no place for it.
    nwPut32(h + kHfAreaSize, 192); // the smallest area packs its tables into the gaps
    ASSERT_EQ(nwBuildTableLocations(h), 0u);
    const NwTableLocation small = nwTableLocation(h, 0);
    EXPECT_EQ(small.sector[0], 160u);
    EXPECT_EQ(small.sector[1], 168u);
    EXPECT_EQ(small.sector[2], 176u);
    EXPECT_EQ(small.sector[3], 184u);
    nwPut32(h + kHfAreaSize, 184);
    EXPECT_EQ(nwBuildTableLocations(h), kNwNoRoomForTables);
}

TEST(NwHotfixCreate, WritesHeadersTablesAndSystemBlocks) {
    Area a(8000);
    RedirectionArea area(&a.pi, 0, &a.io);
    ASSERT_EQ(area.load(), 0u);
    EXPECT_EQ(area.getPartitionId(), 0x1234u);
    EXPECT_EQ(area.getRedirectionAreaSize(), 8000u);
    EXPECT_EQ(area.getDataAreaSize(), kParts - 8000);
    std::uint8_t mirror[96];
    ASSERT_EQ(nwGetMirrorHeaderIo(a.io, mirror), 0u);
    EXPECT_EQ(nwGet32(mirror + 24), 8144u);
    EXPECT_EQ(nwGet32(mirror + 28), 0x1234u + 9);
    EXPECT_EQ(nwGet32(mirror + 32), 0x1234u);
    RedirectTable* t = nullptr;
    ASSERT_EQ(area.getRedirectTable(&t), 0u);
    // Blocks 0-19 and the four table blocks at 160, 224, 288 and 352.
    EXPECT_EQ(t->systemBlocks(), 24u);
    // Sector 160 is block 20 and 224 is block 28; the blocks between the table copies, from 21 on,
    // stay free.
    EXPECT_EQ(t->getEntry(20), kNwSystemEntry);
    EXPECT_EQ(t->getEntry(28), kNwSystemEntry);
    EXPECT_EQ(t->getEntry(21), 0u);
    EXPECT_EQ(t->redirectedBlocks(), 0u);
    EXPECT_EQ(t->freeBlocks(), 1000u - 24);
}

// The mirror copies stand one sector after the header copies, at 33, 65, 97 and 129. One failed
// copy is tolerated and recorded as bit 0 of byte 12 in the three others; creation fails only when
// none can be written.
TEST(NwHotfixCreate, FailedMirrorCopiesLeaveTheirBits) {
    Area ok;
    (void)ok;
    MemoryIo blank(kParts);
    {
        nwtest::DoublePartition disk(blank);
        disk.SetBad(33);
        ASSERT_EQ(nwCreateHotfixAreaIo(disk.Io(), kParts, 7, 8, 800, 0), 0u);
        for (std::uint32_t s : {65u, 97u, 129u})
            EXPECT_EQ(disk.Sector(s)[12], 1u) << s;
    }
    nwtest::DoublePartition dead(blank);
    for (std::uint32_t s : {33u, 65u, 97u, 129u})
        dead.SetBad(s);
    EXPECT_EQ(nwCreateHotfixAreaIo(dead.Io(), kParts, 7, 8, 800, 0), kNwSystemAreaBad);
}

// The area must be smaller than its partition; here both are 800 sectors, and the refusal comes
// before the first write.
TEST(NwHotfixCreate, AnAreaNotBelowThePartitionEndIsRefused) {
    MemoryIo io(kParts);
    EXPECT_EQ(nwCreateHotfixAreaIo(io, 800, 7, 8, 800, 0), kNwBadRedirectionArea);
    EXPECT_TRUE(io.writes.empty());
}

TEST(NwHotfixTables, BadFirstCopyIsReadFromTheSecond) {
    Area a;
    RedirectionArea first(&a.pi, 0, &a.io);
    ASSERT_EQ(first.load(), 0u);
    nwtest::DoublePartition disk(a.io);
    // Sector 160 starts the first table copy. The table must still load, from the copy at 288.
    disk.SetBad(160);
    RedirectionArea area(disk.Pi(), 0, &disk.Io());
    ASSERT_EQ(area.load(), 0u);
    RedirectTable* t = nullptr;
    ASSERT_EQ(area.getRedirectTable(&t), 0u);
    EXPECT_EQ(t->getEntry(0), kNwSystemEntry);
    disk.SetBad(288);
    std::uint8_t sector[512];
    const std::uint32_t readError = disk.Io().Read(288, sector, 1);
    ASSERT_NE(readError, 0u);
    RedirectionArea both(disk.Pi(), 0, &disk.Io());
    // load succeeds although both table copies it could use are bad: it needs the header alone,
    // and the table's error appears when the table itself is loaded.
    ASSERT_EQ(both.load(), 0u);
    EXPECT_EQ(both.loadRedirectTable(), readError);
}

// Area 800 sectors; redirected homes at partition sectors 1016 and 1040 in blocks 40 and 41.
struct Redirected : Area {
    // Base members are constructed first, so pi and io already describe a created area when this
    // one takes their addresses.
    RedirectionArea area{&pi, 0, &io};
    Redirected() {
        EXPECT_EQ(area.load(), 0u);
        RedirectTable* t = nullptr;
        EXPECT_EQ(area.getRedirectTable(&t), 0u);
        // Lookups stop at the first free entry. Filling 21 to 39 lets them reach 40 and 41, and
        // makes 42 the entry where they stop.
        for (std::uint32_t b = 21; b < 40; ++b)
            t->setEntry(b, kNwReservedEntry);
        // Entries hold homes relative to the data area, which starts at sector 800: 1016 is stored
        // as 216.
        t->setEntry(40, 1016 - 800);
        t->setEntry(41, 1040 - 800);
        t->setEntry(43, 5000); // past the first free entry: never scanned
    }
};

TEST(NwHotfixLookups, FindsTheLowestRedirectedStartAndItsRun) {
    Redirected r;
    std::uint32_t first = 0;
    EXPECT_TRUE(r.area.findRedirected(&first, 1000, 64));
    EXPECT_EQ(first, 1016u);
    EXPECT_FALSE(r.area.findRedirected(&first, 1100, 64));
    // When nothing is found, first becomes the end of the range: 1100 + 64 = 1164.
    EXPECT_EQ(first, 1164u);
    EXPECT_EQ(r.area.getRedirectedRunLength(1016), 8u);
    // From 1019, the fourth sector of its block, five sectors remain up to 1023. The next home,
    // 1040, does not adjoin, so the run ends there.
    EXPECT_EQ(r.area.getRedirectedRunLength(1019), 5u);
    EXPECT_EQ(r.area.getRedirectedSector(1019), 40u * 8 + 3);
    EXPECT_EQ(r.area.getRedirectedSector(1040), 41u * 8);
    // 5800 is the home in entry 43 (5000 + 800), which the lookup does not reach; 0 means not
    // redirected.
    EXPECT_EQ(r.area.getRedirectedSector(5800), 0u);
    std::uint32_t n = 0;
    // This range counts from the start of the data area, unlike findRedirected's: 200 to 299 holds
    // the homes stored as 216 and 240.
    ASSERT_EQ(r.area.countRedirectedIn(&n, 200, 100), 0u);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(r.area.getRedirectedBlockCount(&n), 0u);
    // The count covers the whole table, so entry 43 is included even though lookups stop before
    // it.
    EXPECT_EQ(n, 3u);
}

// The maps have one bit per sector of the area. Without the flag just the system blocks are
// marked; with it redirected and reserved blocks are too, up to each block's last sector. Block 43
// is marked although the free block 42 precedes it.
TEST(NwHotfixLookups, MarkUsedWithAndWithoutRedirected) {
    Redirected r;
    STATE_MAP systemOnly, all;
    ASSERT_EQ(systemOnly.Create(800, false), 0u);
    ASSERT_EQ(all.Create(800, false), 0u);
    ASSERT_EQ(r.area.markUsed(&systemOnly, 0), 0u);
    ASSERT_EQ(r.area.markUsed(&all, kNwMarkRedirected), 0u);
    // System blocks 0-20 (tables at 160 168 176 184 fill 20-23).
    EXPECT_TRUE(systemOnly.IsSet(0));
    EXPECT_TRUE(systemOnly.IsSet(20 * 8));
    EXPECT_FALSE(systemOnly.IsSet(40 * 8));
    EXPECT_FALSE(systemOnly.IsSet(30 * 8));
    EXPECT_TRUE(all.IsSet(40 * 8 + 7));
    EXPECT_TRUE(all.IsSet(30 * 8));
    EXPECT_TRUE(all.IsSet(43 * 8));
    EXPECT_FALSE(all.IsSet(42 * 8));
}

TEST(NwHotfixLookups, HomesPastThePartitionAreIgnored) {
    Redirected r;
    RedirectTable* t = nullptr;
    ASSERT_EQ(r.area.getRedirectTable(&t), 0u);
    // Stored as 20000, this home is partition sector 20800, past the end. It fills the free entry
    // 42, so a lookup does come to it and has to reject it by range.
    t->setEntry(42, kParts); // home beyond the partition's end
    STATE_MAP map;
    // Starts with every bit set, so the cleared ones show exactly which homes were found: 1040 to
    // 1047 go, 1048 stays.
    ASSERT_EQ(map.Create(kParts, true), 0u);
    ASSERT_EQ(r.area.clearRedirectedHomes(&map), 0u);
    EXPECT_FALSE(map.IsSet(1016));
    EXPECT_FALSE(map.IsSet(1047));
    EXPECT_TRUE(map.IsSet(1048));
    EXPECT_EQ(r.area.getRedirectedSector(kParts + 800), 0u);
}

TEST(NwHotfixArea, WriteHeaderBumpsTheCounterAndKeepsTheTables) {
    Redirected r;
    r.area.setPartitionId(0x55);
    ASSERT_EQ(r.area.writeHeader(), 0u);
    // Loads afresh to read what was stored. The counter is 2 because creation left 1 and
    // writeHeader adds one.
    RedirectionArea again(&r.pi, 0, &r.io);
    ASSERT_EQ(again.load(), 0u);
    EXPECT_EQ(nwGet16(again.header() + kHfCounter), 2u);
    EXPECT_EQ(nwGet32(again.header() + kHfId), 0x55u);
}

} // namespace
