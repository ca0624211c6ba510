// The NTFS format routines: sizes, fix-ups, mapping-pair encoding, NT times, names and paths.

#include "engine/fs/ntfs/NtfsFormat.h"

#include "platform/Clock.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Compares the format routines with literal results, without needing a volume. Tables hold inputs
// at the edges of what each routine accepts. The fix-up test runs one record through steps that
// build on each other, and the time test changes two process-wide settings, the time zone and the
// platform clock.
TEST(NtfsFormat, SizesFromClustersBytes) {
    // A byte with the top bit set is a negative power of two: 0xF6 is -10, so the size is 1 << 10
    // = 1024 at either cluster size. A positive byte counts clusters, 2 * 512 = 1024, yet 2 at
    // 8192 must also give 1024, not 16384.
    struct Case {
        std::uint8_t value;
        std::uint32_t cluster;
        std::uint32_t size;
    } cases[] = {{0xF6, 512, 1024}, {0xF6, 65536, 1024}, {2, 512, 1024},
                 {2, 8192, 1024},   {1, 4096, 4096},     {0xF4, 4096, 4096}};
    for (const Case& c : cases)
        EXPECT_EQ(SizeFromClustersByte(c.value, c.cluster), c.size)
            << int{c.value} << " " << c.cluster;
}

TEST(NtfsFormat, FixupsRoundTripAndRefuseAMismatchInAnyStride) {
    std::vector<std::uint8_t> record(1024);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(i * 7);
    std::memcpy(record.data(), "FILE", 4);
    ntfsPut16(record.data() + 4, 48);
    // Three words: the sequence number and one saved word for each 512-byte stride of the record.
    ntfsPut16(record.data() + 6, 3);
    ntfsPut16(record.data() + 48, 0xFFFF);
    const std::vector<std::uint8_t> plain = record;
    // This prepares the record for disk: the number goes up by one, the last word of both strides
    // is saved behind it, and the number takes their place.
    RemoveFixups(record.data(), record.data() + 48, 2);
    EXPECT_EQ(ntfsGet16(record.data() + 48), 0u); // 0xFFFF + 1 wraps
    EXPECT_EQ(ntfsGet16(record.data() + 510), 0u);
    EXPECT_EQ(ntfsGet16(record.data() + 1022), 0u);
    std::vector<std::uint8_t> broken = record;
    ntfsPut16(broken.data() + 1022, 7); // only the last stride differs
    EXPECT_EQ(ntfsCheckedApplyFixups(broken.data(), 1024, 48, false), 1527u);
    EXPECT_EQ(ntfsCheckedApplyFixups(record.data(), 1024, 48, false), 0u);
    std::vector<std::uint8_t> expected = plain;
    // Applying restores the stride ends but leaves the array as it was on disk, with number 0 and
    // the saved words.
    ntfsPut16(expected.data() + 48, 0);
    std::memcpy(expected.data() + 50, record.data() + 50, 4); // the saved stride ends
    EXPECT_EQ(record, expected);
    // Four words would cover three strides, 1536 bytes, which does not match 1024.
    ntfsPut16(record.data() + 6, 4);
    EXPECT_EQ(ntfsCheckedApplyFixups(record.data(), 1024, 48, false), 1527u);
}

TEST(NtfsFormat, RunPairsTakeTheFewestBytesThatKeepTheSign) {
    // The header's low half counts length bytes and its high half delta bytes. 0x80 needs a second
    // byte, 80 00, because 80 alone would read as -128. A sparse run has no delta bytes.
    struct Case {
        std::int64_t length, delta;
        bool sparse;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {0x80, 0, false, {0x12, 0x80, 0x00, 0x00}},
        {1, -1, false, {0x11, 0x01, 0xFF}},
        {1, 0x7F, false, {0x11, 0x01, 0x7F}},
        {1, -0x81, false, {0x21, 0x01, 0x7F, 0xFF}},
        {16, 0, true, {0x01, 0x10}},
        {1, std::int64_t{1} << 56, false, {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01}},
    };
    for (const Case& c : cases) {
        const std::uint8_t* bytes = nullptr;
        std::uint32_t size = 0;
        const std::uint8_t header = EncodeRunPair(c.length, c.delta, c.sparse, &bytes, &size);
        EXPECT_EQ(header, c.bytes[0]);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), c.bytes)
            << c.length << " " << c.delta;
    }
    std::uint8_t out[8];
    EXPECT_EQ(EncodeSignedRunValue(0, out), 1u);
    EXPECT_EQ(out[0], 0);
}

TEST(NtfsFormat, TimesUseTheSuitesOffsetAndLocalTime) {
    // This lies 364747 ticks of 100 ns below the usual 116444736000000000. The way back must use
    // the same offset, or the .78 seconds below would come out as .74.
    EXPECT_EQ(TimeTToNtTime(0), 116444735999635253ull);
    setenv("TZ", "UTC", 1);
    tzset();
    JT_DATE date{};
    JT_TIME time{};
    // 2001-02-03 04:05:06.780 UTC
    const std::uint64_t nt = TimeTToNtTime(981173106) + 7800000;
    ASSERT_EQ(NtTimeToDosDateTime(nt, &date, &time), 0u);
    EXPECT_EQ(date.day, 3);
    EXPECT_EQ(date.month, 2);
    EXPECT_EQ(date.year, 21);
    EXPECT_EQ(time.hour, 4);
    EXPECT_EQ(time.minute, 5);
    EXPECT_EQ(time.second, 6);
    EXPECT_EQ(time.hundredths, 78);
    EXPECT_EQ(NtTimeToDosDateTime(0x8000000000000000ull, &date, &time), 4u);
    platform::ManualClock clock(1, 981173106);
    platform::SetClock(&clock);
    EXPECT_EQ(GetNtTimeNow(), TimeTToNtTime(981173106));
    // The clock is a local object, so the global pointer must be cleared before it goes out of
    // scope.
    platform::SetClock(nullptr);
}

TEST(NtfsFormat, NamesCompareWithoutCase) {
    EXPECT_EQ(CompareNtfsNames(1, u"a", 1, u"A"), 0);
    EXPECT_GT(CompareNtfsNames(2, u"ab", 1, u"a"), 0);
    EXPECT_LT(CompareNtfsNames(1, u"a", 2, u"ab"), 0);
    EXPECT_LT(CompareNtfsNames(1, u"a", 1, u"b"), 0);
}

TEST(NtfsFormat, PathsAndComponents) {
    const std::u16string long256(256, u'x');
    const std::u16string long255(255, u'x');
    struct Case {
        std::u16string path;
        bool valid;
    } cases[] = {
        {u"\\", false},           {u"", false},      {u"\\DIR\\", false}, {u"\\DIR\\FILE", true},
        {u"FILE", true},          {u"A|B", false},   {u"A\x01", false},   {u"\\" + long255, true},
        {u"\\" + long256, false}, {u"A\\\\B", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsValidNtfsPath(c.path.c_str()), c.valid);
    char16_t path[] = u"\\DIR\\LEAF";
    char16_t* leaf = nullptr;
    ASSERT_EQ(SplitLastComponent(path, u'\\', &leaf), 0u);
    EXPECT_EQ(std::u16string(leaf), u"LEAF");
    char16_t none[] = u"LEAF";
    EXPECT_EQ(SplitLastComponent(none, u'\\', &leaf), 746u);
    // Room for three characters and the terminator, so ABCD gives 3000 even though it has no
    // separator either.
    char16_t component[4];
    const char16_t* rest = nullptr;
    EXPECT_EQ(SplitFirstComponent(u"AB\\C", u'\\', &rest, component, 4), 0u);
    EXPECT_EQ(std::u16string(rest), u"C");
    EXPECT_EQ(SplitFirstComponent(u"C", u'\\', &rest, component, 4), 746u);
    EXPECT_EQ(SplitFirstComponent(u"", u'\\', &rest, component, 4), 747u);
    EXPECT_EQ(SplitFirstComponent(u"\\A", u'\\', &rest, component, 4), 747u);
    EXPECT_EQ(SplitFirstComponent(u"ABCD", u'\\', &rest, component, 4), 3000u);
    // Negative values all become 0xFFFFFFFF here, not their low bits 0xFFFFFFFB, and widening
    // gives -1.
    EXPECT_EQ(ntfsLow32(-5), 0xFFFFFFFFu);
    EXPECT_EQ(ntfsWidenCluster(0xFFFFFFFFu), -1);
}

} // namespace
