// The partition side: volume-table copies, segments, identifiers, label and free sectors, over
// sectors in memory.
#include "engine/netware/NwPartition.h"

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwVolumeList.h"
#include "platform/Clock.h"
#include "tests/engine/netware/NwDoubleDisk.h"
#include "tests/engine/netware/NwTestIo.h"

#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using nwtest::MemoryIo;

constexpr std::uint32_t kParts = 40000;

// Builds a 60-byte table entry. The name is stored with its length in front and may have at most
// 15 characters, because the sync value starts at byte 16. Byte 20 is the block shift; start and
// size are in sectors, the start counted from the LDA.
std::vector<std::uint8_t> Entry(const std::string& name, std::uint32_t start, std::uint32_t sectors,
                                std::uint8_t position = 0, std::uint32_t sync = 1) {
    std::vector<std::uint8_t> e(60, 0);
    e[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(e.data() + 1, name.data(), name.size());
    nwPut32(e.data() + 16, sync);
    e[20] = 3;
    e[21] = 1;
    e[22] = position;
    nwPut32(e.data() + 24, start);
    nwPut32(e.data() + 28, sectors);
    // Shift 3 means blocks of 8 sectors, so 800 sectors give 100 blocks.
    nwPut32(e.data() + 32, sectors / 8);
    return e;
}

// Fills one copy of the table. Copy k lies 32 * (k + 1) sectors into the LDA: with the LDA at 800,
// copies 0 to 3 are at 832, 864, 896 and 928. count is stored as given, whatever the number of
// entries, so a test can make the two disagree.
void PutTable(MemoryIo& io, std::uint32_t lda, std::uint32_t copy,
              const std::vector<std::vector<std::uint8_t>>& entries, std::uint32_t count) {
    std::uint8_t* t = io.At(lda + 32 * (copy + 1));
    std::memset(t, 0, 512);
    std::memcpy(t, "NetWare Volumes", 16);
    nwPut32(t + 16, count);
    for (std::size_t k = 0; k < entries.size() && k < 8; ++k)
        std::memcpy(t + 32 + 60 * k, entries[k].data(), 60);
}

// A partition in the hot-fix form with an area of 800 sectors.
struct Part {
    MemoryIo io{kParts};
    PARTITION_INFO pi{};
    // The LDA begins right behind the 800 sectors of the area. A test calls PutTable first and
    // then Build, which reads the table from io.
    Part() {
        pi.NumSects = kParts;
        pi.ucFsKind = FSK_NETWARE;
        EXPECT_EQ(nwCreateHotfixAreaIo(io, kParts, 0x4321, 8, 800, 0), 0u);
        pi.ulLDABeginSector = 800;
    }
    ~Part() { nwFreeSegmentList(&pi.si); }
    void Build() { ASSERT_EQ(nwBuildSegmentListIo(&pi, io, &pi.si), 0u); }
};

TEST(NwVolumeTable, HigherSyncWinsPerEntryAndTheCountComesFromTheFirstValidCopy) {
    MemoryIo io(2000);
    auto a = Entry("SYS", 160, 800, 0, 5);
    auto b = Entry("DATA", 1000, 80, 0, 5);
    PutTable(io, 32, 0, {a, b}, 2);
    auto b7 = Entry("DATA2", 1000, 80, 0, 7);
    auto a3 = Entry("OLD", 160, 800, 0, 3);
    // Copies 1 and 3 stay zero and have no signature. Entry 1 wins here with sync 7 over 5, while
    // this copy's count of 3 is ignored because copy 0 is valid and says 2.
    PutTable(io, 32, 2, {a3, b7, a}, 3);
    std::uint8_t t[512];
    ASSERT_EQ(nwReadVolumeTable(io, 32, t), 0u);
    EXPECT_EQ(nwGet32(t + 16), 2u);
    EXPECT_EQ(t[32], 3u);                              // entry 0 kept (sync 5 over 3)
    EXPECT_EQ(std::memcmp(t + 92 + 1, "DATA2", 5), 0); // entry 1 from copy 2
    EXPECT_EQ(nwGet32(t + 92 + 16), 7u);

    // Sector 160 is copy 3. Its failed read ends the call with the read's own error, even though
    // copies 0 and 2 are valid. The expected code comes from a direct read of the same sector.
    nwtest::DoublePartition disk(io);
    disk.SetBad(32 + 128);
    std::uint8_t sector[512];
    const std::uint32_t readError = disk.Io().Read(32 + 128, sector, 1);
    ASSERT_NE(readError, 0u);
    EXPECT_EQ(nwReadVolumeTable(disk.Io(), 32, t), readError);
    MemoryIo empty(2000);
    EXPECT_EQ(nwReadVolumeTable(empty, 32, t), kNwNoVolumeTable);
}

TEST(NwSegments, InsertKeepsStartOrderAndRefusesOverlaps) {
    PARTITION_INFO pi{};
    NetW_Segment* head = nullptr;
    std::vector<NetW_Segment*> made;
    for (std::uint32_t start : {500u, 200u, 900u}) {
        auto e = Entry("V", start, 100);
        made.push_back(new NetW_Segment(&pi, e.data(), static_cast<std::uint32_t>(made.size())));
        ASSERT_EQ(made.back()->InsertInPartitionList(&head), 0u);
    }
    std::vector<std::uint32_t> order;
    for (NetW_Segment* s = head; s != nullptr; s = s->nextInPartition())
        order.push_back(s->startingDiskSector());
    EXPECT_EQ(order, (std::vector<std::uint32_t>{200, 500, 900}));
    auto next = Entry("V", 450, 100);
    // 450 + 100 runs past the start at 500. The refused segments are local objects, so they must
    // stay out of the list, whose members are freed at the end.
    NetW_Segment overlapsNext(nullptr, next.data(), 3);
    EXPECT_EQ(overlapsNext.InsertInPartitionList(&head), kNwSegmentOverlap);
    auto prev = Entry("V", 550, 100); // 500 + 100 runs past 550
    NetW_Segment overlapsPrevious(nullptr, prev.data(), 3);
    EXPECT_EQ(overlapsPrevious.InsertInPartitionList(&head), kNwSegmentOverlap);
    // Index 8 is refused although sector 2000 is free, since a table has only the entries 0 to 7.
    auto ninth = Entry("V", 2000, 100);
    NetW_Segment tooMany(nullptr, ninth.data(), 8);
    EXPECT_EQ(tooMany.InsertInPartitionList(&head), kNwSegmentCountMismatch);
    EXPECT_EQ(NetW_Segment::FindByTableIndex(head, 2)->startingDiskSector(), 900u);
    EXPECT_EQ(NetW_Segment::FindByTableIndex(head, 5), nullptr);
    pi.si = head;
    nwFreeSegmentList(&pi.si);
    EXPECT_EQ(pi.si, nullptr);
}

TEST(NwSegments, WithoutItsVolumeFreeIsZeroAndMinimumTheSize) {
    for (std::uint8_t shift : {3, 2, 8}) {
        auto e = Entry("V", 160, 800);
        e[20] = shift; // 2 and 8: no volume can have such blocks
        NetW_Segment s(nullptr, e.data(), 0);
        std::uint32_t n = 99;
        EXPECT_EQ(s.GetFreeSectors(&n), 0u) << int(shift);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(s.GetMinimumSectors(&n), 0u);
        EXPECT_EQ(n, 800u);
        EXPECT_EQ(s.GetUsedSectors(), 800u);
        NWVolume* v = nullptr;
        if (shift != 3) {
            EXPECT_EQ(getVolumeOfSegment(&v, &s, 1, false), kNwBadBlockShift);
        }
    }
    nwFreeVolumeList();
}

TEST(NwPartitionVolume, APlanWithNothingLeftToShrinkFails) {
    Part p;
    p.pi.ulSectsPerCyl = 8;
    p.pi.ulMaxSects = kParts;
    // SYS takes LDA sectors 160 to 8159 and VOL1 8160 to 8959, so an LDA needs at least 8960
    // sectors to hold both: 4000 fails, and 9200 passes without any segment limits.
    PutTable(p.io, 800, 0, {Entry("SYS", 160, 8000), Entry("VOL1", 8160, 800, 1)}, 2);
    p.Build();
    NETWPART_VOLUME nw(&p.pi, &p.io);
    ASSERT_EQ(nw.Init(), 0u);
    NETWPART_LIMITS limits;
    ASSERT_EQ(nw.GetResizeLimits(&limits, 0), 0u);
    // Without their volumes the segments keep every sector: a smaller LDA cannot be shared out.
    EXPECT_EQ(limits.GetMinSize(), 800u + 160 + 8800);
    limits.ldaSize = 4000;
    EXPECT_EQ(PlanSegmentLimits(nw, &limits, 0), kNwNoRoomToResize);
    limits.ldaSize = 9200;
    EXPECT_EQ(PlanSegmentLimits(nw, &limits, 0), 0u);
    EXPECT_EQ(limits.getSegLimits(0), nullptr);
    EXPECT_EQ(limits.getSegLimits(1), nullptr);
}

TEST(NwPartitionVolume, InitLabelAndFreeSectors) {
    Part p;
    PutTable(p.io, 800, 0, {Entry("SYS", 160, 8000), Entry("VOL1", 8160, 800, 1)}, 2);
    p.Build();
    NETWPART_VOLUME nw(&p.pi, &p.io);
    ASSERT_EQ(nw.Init(), 0u);
    EXPECT_TRUE(nw.HasRedirectionArea());
    EXPECT_EQ(nw.GetLDABeginSector(), 800u);
    EXPECT_EQ(nw.GetLDASize(), kParts - 800);
    EXPECT_EQ(nw.GetPartitionId(), 0x4321u);
    EXPECT_EQ(nw.GetSegmentCount(), 2u);
    char label[121];
    ASSERT_EQ(nw.GetLabel(label, sizeof label), 0u);
    EXPECT_STREQ(label, "SYS(0), VOL1(1)");
    EXPECT_EQ(nw.CountFreeSectors(), kParts - 800 - 160 - 8800);
    ASSERT_EQ(nw.UpdatePartitionInfo(), 0u);
    EXPECT_STREQ(p.pi.szLabel, "NETWARE");
    EXPECT_EQ(p.pi.ulSerial, 0x4321u);
    // Used is the area's 800 sectors, 160 at the front of the LDA and 8800 of segments, 9760 in
    // all; with the 30240 free sectors that makes the whole 40000.
    EXPECT_EQ(p.pi.ulUsedSects, 800u + 160 + 8800);
}

TEST(NwPartitionVolume, FreeSectorsAreClampedWhenSegmentsClaimTooMuch) {
    Part p;
    // The claimed size exceeds the LDA's 39200 sectors, so a plain unsigned subtraction would wrap
    // round to a huge number of free sectors.
    PutTable(p.io, 800, 0, {Entry("SYS", 160, 0xFFFFF000)}, 1);
    p.Build();
    NETWPART_VOLUME nw(&p.pi, &p.io);
    ASSERT_EQ(nw.Init(), 0u);
    EXPECT_EQ(nw.CountFreeSectors(), 0u);
}

TEST(NwPartitionVolume, EightLongNamesMakeALabelOfExactly120) {
    Part p;
    std::vector<std::vector<std::uint8_t>> e;
    for (std::uint32_t i = 0; i < 8; ++i)
        e.push_back(Entry("ABCDEFGHIJKLMNO", 160 + 100 * i, 96, static_cast<std::uint8_t>(i)));
    PutTable(p.io, 800, 0, e, 8);
    p.Build();
    NETWPART_VOLUME nw(&p.pi, &p.io);
    ASSERT_EQ(nw.Init(), 0u);
    char label[200];
    nw.GetLabel(label, sizeof label);
    // The full label would have 158 characters: eight pieces of 18 and seven separators of 2. It
    // is cut at 120, which is six pieces with their separators, although the buffer has 200 bytes.
    EXPECT_EQ(std::strlen(label), 120u);
    EXPECT_EQ(std::string(label).substr(0, 20), "ABCDEFGHIJKLMNO(0), ");
}

TEST(NwPartitionVolume, AnEntryCountAboveEightBuildsEightAndInitRefuses) {
    Part p;
    std::vector<std::vector<std::uint8_t>> e;
    for (std::uint32_t i = 0; i < 8; ++i)
        e.push_back(Entry("V", 160 + 100 * i, 96, static_cast<std::uint8_t>(i)));
    // The table claims 9 entries and has room for 8. Building the list still succeeds with 8
    // segments; it is Init that refuses the difference.
    PutTable(p.io, 800, 0, e, 9);
    p.Build();
    std::uint32_t n = 0;
    for (NetW_Segment* s = p.pi.si; s != nullptr; s = s->nextInPartition())
        ++n;
    EXPECT_EQ(n, 8u);
    NETWPART_VOLUME nw(&p.pi, &p.io);
    EXPECT_EQ(nw.Init(), kNwSegmentCountMismatch);
}

TEST(NwPartitionVolume, DefinitionBlockFormAndNeitherForm) {
    MemoryIo io(4000);
    PARTITION_INFO pi{};
    pi.NumSects = 4000;
    // This form has no hot-fix area: sector 0 holds the signature from byte 1, the size at 20 and
    // the id at 24. Only copy 1 of the table is filled below, so the blank copy 0 has to be passed
    // over.
    std::uint8_t* d = io.At(0);
    std::memcpy(d + 1, "Nw_PaRtItIoN", 13);
    nwPut32(d + 20, 4000);
    nwPut32(d + 24, 0x777);
    PutTable(io, 32, 1, {Entry("DEF", 160, 800)}, 1);
    pi.ulLDABeginSector = 32;
    ASSERT_EQ(nwBuildSegmentListIo(&pi, io, &pi.si), 0u);
    NETWPART_VOLUME nw(&pi, &io);
    ASSERT_EQ(nw.Init(), 0u);
    EXPECT_FALSE(nw.HasRedirectionArea());
    EXPECT_EQ(nw.GetLDABeginSector(), 32u);
    EXPECT_EQ(nw.GetLDASize(), 4000u - 32);
    EXPECT_EQ(nw.GetPartitionId(), 0x777u);
    nwFreeSegmentList(&pi.si);

    // A partition of zeros has neither form. Both calls refuse it, and the list pointer stays
    // null, so there is nothing to free.
    MemoryIo blank(4000);
    NETWPART_VOLUME none(&pi, &blank);
    EXPECT_EQ(none.Init(), kNwBadRedirectionArea);
    NetW_Segment* list = nullptr;
    EXPECT_EQ(nwBuildSegmentListIo(&pi, blank, &list), kNwBadRedirectionArea);
    EXPECT_EQ(list, nullptr);
}

TEST(NwPartitionVolume, WriteVolumeTableAndAFailingCopy) {
    Part p;
    PutTable(p.io, 800, 0, {Entry("SYS", 160, 8000)}, 1);
    nwtest::DoublePartition disk(p.io);
    PARTITION_INFO* pi = disk.Pi();
    ASSERT_EQ(nwBuildSegmentListIo(pi, disk.Io(), &pi->si), 0u);
    NETWPART_VOLUME nw(pi, &disk.Io());
    ASSERT_EQ(nw.Init(), 0u);
    ASSERT_EQ(nw.SetSegmentVolumeName("RENAMED_TOO_LONG_NAME", 0), 0u);
    EXPECT_EQ(nw.SetSegmentVolumeName("X", 4), kNwSegmentNotFound);
    const std::vector<std::uint8_t> before = disk.Sector(800 + 128);
    // The bad sector is copy 2. The copies are written in order and the first failure ends the
    // writing, so copy 1 has the new name, cut to 15 characters, and copy 3 keeps its old bytes.
    disk.SetBad(800 + 96);
    EXPECT_NE(nw.WriteVolumeTable(false), 0u);
    EXPECT_EQ(std::memcmp(disk.Sector(800 + 64).data() + 33, "RENAMED_TOO_LON", 15), 0);
    EXPECT_EQ(disk.Sector(800 + 128), before);
    EXPECT_EQ(disk.Sector(800 + 64)[32], 15u);
    nwFreeSegmentList(&pi->si);
}

using FreeRange = nwtest::TestRegion;

TEST(NwSegments, MoveAndCopyChangeOnlyTheLists) {
    Part a, b;
    PutTable(a.io, 800, 0, {Entry("A", 160, 800), Entry("B", 1000, 800)}, 2);
    PutTable(b.io, 800, 0, {Entry("C", 160, 800), Entry("D", 5000, 800)}, 2);
    a.Build();
    b.Build();
    NETWPART_VOLUME source(&a.pi, &a.io), target(&b.pi, &b.io);
    ASSERT_EQ(source.Init(), 0u);
    ASSERT_EQ(target.Init(), 0u);
    // A copy of A into B's gap at partition sector 800 + 2000.
    FreeRange gap(800 + 2000, 800);
    ASSERT_EQ(a.pi.si->CopyToPartition(&target, &gap), 0u);
    std::vector<std::uint32_t> starts;
    for (NetW_Segment* s = b.pi.si; s != nullptr; s = s->nextInPartition())
        starts.push_back(s->getStartingDiskSector());
    // These starts count from the beginning of the partition, so each is the LDA's 800 more than
    // the start in the table: 160 gives 960. startingDiskSector, used further down, counts from
    // the LDA.
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{960, 2800, 5800}));
    // Its table index counts the segments that start at or before it (renumbering is the
    // caller's).
    NetW_Segment* copy = NetW_Segment::FindByTableIndex(b.pi.si, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getStartingDiskSector(), 2800u);
    // B moves into B's partition behind the copy; an empty free range is refused.
    NetW_Segment* moving = a.pi.si->nextInPartition();
    FreeRange empty(800 + 3000, 0);
    EXPECT_EQ(moving->MoveToPartition(&source, &target, &empty), kNwRegionNotFound);
    FreeRange behind(800 + 3000, 800);
    ASSERT_EQ(moving->MoveToPartition(&source, &target, &behind), 0u);
    EXPECT_EQ(moving->getPi(), &b.pi);
    EXPECT_EQ(moving->startingDiskSector(), 3000u);
    EXPECT_EQ(a.pi.si->nextInPartition(), nullptr);
    EXPECT_EQ(b.pi.si->nextInPartition()->nextInPartition(), moving);
}

TEST(NwPartitionVolume, DeleteSegmentRenumbersAndRewrites) {
    Part p;
    PutTable(p.io, 800, 0, {Entry("A", 160, 800), Entry("B", 1000, 800), Entry("C", 2000, 80)}, 3);
    p.Build();
    NETWPART_VOLUME nw(&p.pi, &p.io);
    ASSERT_EQ(nw.Init(), 0u);
    EXPECT_EQ(nw.DeleteSegment(7), kNwSegmentNotFound);
    // The argument is the table index. Removing B leaves no gap: C goes from entry 2 to entry 1,
    // at byte 92. The table is read back from io to show that it was written.
    ASSERT_EQ(nw.DeleteSegment(1), 0u);
    std::uint8_t t[512];
    ASSERT_EQ(nwReadVolumeTable(p.io, 800, t), 0u);
    EXPECT_EQ(nwGet32(t + 16), 2u);
    EXPECT_EQ(t[32 + 1], 'A');
    EXPECT_EQ(t[92 + 1], 'C');
    EXPECT_EQ(nw.GetSegmentCount(), 2u);
}

TEST(NwPartitionId, PackedDateAndTimeUnderTheManualClock) {
    // 2026-12-17 10:20:59 UTC: the seconds count as 58.
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 17, t.tm_hour = 10, t.tm_min = 20, t.tm_sec = 59;
    const std::time_t when = timegm(&t);
    // The year since 1980, the month and the day are packed into 16 bits, and so are the hour, the
    // minute and half the seconds, so 59 becomes 29. The id holds the date in its upper half.
    const std::uint32_t date = (2026 - 1980) * 512 + 12 * 32 + 17;
    const std::uint32_t time = 10 * 2048 + 20 * 32 + 29;
    platform::ManualClock clock(1, when);
    platform::SetClock(&clock);
    // With 0 the time comes from the clock set above; the second call passes the same time itself.
    EXPECT_EQ(nwMakePartitionId(0), (date << 16) + time);
    EXPECT_EQ(nwMakePartitionId(static_cast<std::uint32_t>(when)), (date << 16) + time);
    // The clock is a local object, so it must be taken out of use before the test ends.
    platform::SetClock(nullptr);
    EXPECT_NE(nwMakePartitionId(1), 0u);
}

} // namespace
