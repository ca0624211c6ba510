// Checked walks over FILE records, attribute lists and mapping pairs, on a hand-built record and
// a table of damaged copies.

#include "engine/fs/ntfs/NtfsRecord.h"

#include "engine/fs/ntfs/NtfsFormat.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// A 1024-byte base record (fixed up) with standard information, an unnamed non-resident data
// attribute whose pairs are `pairs` (highest VCN `highest`) and the end marker.
std::vector<std::uint8_t> Record(const std::vector<std::uint8_t>& pairs, std::int64_t highest) {
    // Starts zeroed, so fields not set below are 0, among them the lowest VCN of the data
    // attribute and the base reference that marks an extension record.
    std::vector<std::uint8_t> r(1024);
    std::memcpy(r.data(), "FILE", 4);
    // The update sequence array starts at 48 and has 3 words: the number itself and one for each
    // 512-byte sector. It ends at byte 54, so the first attribute goes to the next multiple of 8,
    // which is 56.
    ntfsPut16(&r[4], 48);
    ntfsPut16(&r[6], 3);
    ntfsPut16(&r[16], 1);
    ntfsPut16(&r[20], 56);
    ntfsPut16(&r[22], 1);
    ntfsPut32(&r[28], 1024);
    // The next free instance number. The attributes use 0 and 1, and an instance that is not below
    // 3 makes the record invalid.
    ntfsPut16(&r[40], 3);
    std::uint32_t at = 56;
    ntfsPut32(&r[at], 0x10);
    // A 24-byte resident header plus the 72-byte value make 96.
    ntfsPut32(&r[at + 4], 96);
    ntfsPut32(&r[at + 16], 72);
    ntfsPut16(&r[at + 20], 24);
    at += 96;
    // One byte more than the pairs is reserved, which leaves a zero behind them as a terminator.
    // Ten pair bytes give 64 + 10 + 1 = 75, rounded up to 80; four give 69, rounded up to 72.
    const std::uint32_t length = ntfsUp8(64 + static_cast<std::uint32_t>(pairs.size()) + 1);
    ntfsPut32(&r[at], 0x80);
    ntfsPut32(&r[at + 4], length);
    r[at + 8] = 1;
    ntfsPut16(&r[at + 10], 64);
    ntfsPut16(&r[at + 14], 1);
    ntfsPut64(&r[at + 24], static_cast<std::uint64_t>(highest));
    ntfsPut16(&r[at + 32], 64);
    std::memcpy(&r[at + 64], pairs.data(), pairs.size());
    at += length;
    ntfsPut32(&r[at], kNtfsEndMarker);
    // The bytes in use include 8 for the end marker. With four pair bytes the marker is at 152 +
    // 72 = 224 and the field holds 232.
    ntfsPut32(&r[24], at + 8);
    return r;
}

// Offset of the data attribute: the start of the attributes plus the length of the standard
// information, 152.
constexpr std::uint32_t kData = 56 + 96;

TEST(NtfsRecord, AGoodRecordPassesAndItsPairsDecode) {
    // In a pair's first byte the low digit counts length bytes and the high digit offset bytes. 11
    // 04 10 is 4 clusters at 16, 01 02 is a hole of 2 without an offset, and 21 02 F0 FF is 2
    // clusters at -16 from the last real run. Together they cover 8 clusters, so the highest VCN
    // is 7.
    auto r = Record({0x11, 0x04, 0x10, 0x01, 0x02, 0x21, 0x02, 0xF0, 0xFF, 0x00}, 7);
    ASSERT_EQ(ntfsCheckRecordBytes(r.data(), 1024, false, 0, 0, nullptr), 0u);
    std::uint32_t offset = 0, next = 0;
    ASSERT_EQ(ntfsFirstAttribute(r.data(), 1024, &offset), 0u);
    ASSERT_EQ(ntfsNextAttribute(r.data(), 1024, offset, &next), 0u);
    EXPECT_EQ(next, kData);
    std::vector<NTFS_PAIR> runs;
    std::uint64_t after = 0;
    ASSERT_EQ(ntfsDecodePairs(r.data(), kData, 100, 0, &runs, &after), 0u);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].lcn, 16u);
    EXPECT_EQ(runs[1].lcn, kNtfsSparseLcn);
    // The offset counts from run 0, because a hole does not move the base.
    EXPECT_EQ(runs[2].lcn, 0u); // 16 - 16
    EXPECT_EQ(after, 8u);
}

TEST(NtfsRecord, DamagedRecordsAndPairsGiveTheirCodes) {
    // The record check passes in all these cases: it looks at the attribute's frame and leaves the
    // pairs to the decoder. A highest VCN of -1 stands for no clusters at all, so an empty list is
    // right there and any run is an error. In the run past the volume, 0x62 is 98, and 98 + 4
    // exceeds the 100 clusters passed in.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> pairs;
        std::int64_t highest;
        std::uint32_t check; // ntfsCheckRecordBytes
        std::uint32_t decode;
    } cases[] = {
        {"pairs covering fewer clusters than the VCN range", {0x11, 0x04, 0x10, 0x00}, 9, 0, 1533},
        {"pairs covering more clusters", {0x11, 0x04, 0x10, 0x00}, 1, 0, 1533},
        {"a zero length", {0x11, 0x00, 0x10, 0x00}, 0, 0, 1533},
        {"a negative length", {0x11, 0xFF, 0x10, 0x00}, 0, 0, 1533},
        {"nine length bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 0, 0, 1533},
        {"a run past the volume", {0x11, 0x04, 0x62, 0x00}, 3, 0, 1523},
        {"an empty attribute with pairs", {0x11, 0x01, 0x01, 0x00}, -1, 0, 1533},
        {"an empty attribute", {0x00}, -1, 0, 0},
        {"VCNs beyond 32 bits", {0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, 0xFFFFFFFE, 0, 1533},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Record(c.pairs, c.highest);
        EXPECT_EQ(ntfsCheckRecordBytes(r.data(), 1024, false, 0, 0, nullptr), c.check);
        std::vector<NTFS_PAIR> runs;
        std::uint64_t after = 0;
        EXPECT_EQ(ntfsDecodePairs(r.data(), kData, 100, 0, &runs, &after), c.decode);
    }
    // Pairs that run past their record.
    auto r = Record({0x11, 0x04, 0x10, 0x00}, 3);
    // Overwrites the terminator, the padding and the end marker. The attribute has 8 bytes left
    // for pairs, enough for two runs of three bytes and part of a third, with no zero to stop at.
    std::memset(&r[kData + 64], 0x11, 16);
    std::vector<NTFS_PAIR> runs;
    std::uint64_t after = 0;
    EXPECT_EQ(ntfsDecodePairs(r.data(), kData, 100, 0, &runs, &after), 1533u);

    // Each edit puts little-endian bytes at an offset of an otherwise good record. F0 03 makes the
    // first attribute 1008 bytes long, which from 56 ends at 1064, and a type of 5 after 0x10
    // breaks the ascending order.
    struct Edit {
        const char* what;
        std::uint32_t at;
        std::vector<std::uint8_t> bytes;
        std::uint32_t code;
    } edits[] = {
        {"first attribute not after the array", 20, {64, 0}, 1513},
        {"bytes in use past the record", 24, {0, 8, 0, 0}, 1513},
        {"an attribute of length 0", 56 + 4, {0, 0, 0, 0}, 1513},
        {"an attribute past bytes in use", 56 + 4, {0xF0, 0x03, 0, 0}, 1513},
        {"non-resident flag 2", kData + 8, {2}, 1546},
        {"types out of order", kData, {0x05, 0, 0, 0}, 1545},
        {"instance too large", kData + 14, {9, 0}, 1550},
        {"value outside its record", 56 + 16, {0x00, 0x01, 0, 0}, 1513},
        {"pairs offset before the header end", kData + 32, {40, 0}, 1513},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        // Built anew for each edit, so that one change cannot hide behind another.
        auto edited = Record({0x11, 0x04, 0x10, 0x00}, 3);
        std::memcpy(&edited[e.at], e.bytes.data(), e.bytes.size());
        EXPECT_EQ(ntfsCheckRecordBytes(edited.data(), 1024, false, 0, 0, nullptr), e.code);
    }
    // An extension record must name its base record and sequence.
    auto extension = Record({0x11, 0x04, 0x10, 0x00}, 3);
    // A file reference keeps the record number in its low 48 bits and the sequence number in the
    // high 16. The calls below change one part at a time, and either mismatch gives 1520.
    ntfsPut64(&extension[32], 77 | std::uint64_t{5} << 48);
    EXPECT_EQ(ntfsCheckRecordBytes(extension.data(), 1024, true, 77, 5, nullptr), 0u);
    EXPECT_EQ(ntfsCheckRecordBytes(extension.data(), 1024, true, 77, 6, nullptr), 1520u);
    EXPECT_EQ(ntfsCheckRecordBytes(extension.data(), 1024, true, 78, 5, nullptr), 1520u);
}

TEST(NtfsRecord, ListEntriesMustHoldTheirFixedPartAndName) {
    // A 2-character name at offset 26 ends at byte 30, so a length of 32 holds it and 28 does not.
    // At offset 50 just 14 of the 64 bytes remain, fewer than the 26-byte fixed part.
    std::vector<std::uint8_t> list(64);
    ntfsPut16(&list[4], 32);
    list[6] = 2;
    list[7] = 26;
    EXPECT_EQ(ntfsCheckListEntry(list.data(), 64, 0), 0u);
    ntfsPut16(&list[4], 0); // would never advance
    EXPECT_EQ(ntfsCheckListEntry(list.data(), 64, 0), 1513u);
    ntfsPut16(&list[4], 28); // shorter than its name
    EXPECT_EQ(ntfsCheckListEntry(list.data(), 64, 0), 1513u);
    ntfsPut16(&list[4], 72); // past the list
    EXPECT_EQ(ntfsCheckListEntry(list.data(), 64, 0), 1513u);
    EXPECT_EQ(ntfsCheckListEntry(list.data(), 64, 50), 1513u);
}

} // namespace
