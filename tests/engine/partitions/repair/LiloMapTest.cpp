// LILO boot records in both layouts, address relocation and the descriptor checksum, on
// hand-built sectors.

#include "engine/partitions/LiloMap.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Address = std::array<std::uint8_t, 5>;

// The 24-bit sector number is split over bytes 0, 1 and 3, around the unit byte. Sector 5000 is
// 0x1388 and gives {0x88, 0x13, 0xC0, 0x00, 1}.
Address Linear(std::uint32_t sector, std::uint8_t unit = 0, std::uint8_t count = 1) {
    return {static_cast<std::uint8_t>(sector), static_cast<std::uint8_t>(sector >> 8),
            static_cast<std::uint8_t>(0xC0 | unit), static_cast<std::uint8_t>(sector >> 16), count};
}

// Bits 8 and 9 of the cylinder go into the top two bits of the sector byte: cylinder 0x300 adds
// 0xC0. Sectors count from 1, so with 16 heads (1, 15, 48) is (1 * 16 + 15) * 63 + 47 = 2000.
Address Chs(std::uint32_t c, std::uint32_t h, std::uint32_t s, std::uint8_t device = 0x80) {
    return {static_cast<std::uint8_t>(s | (c >> 2 & 0xC0)), static_cast<std::uint8_t>(c), device,
            static_cast<std::uint8_t>(h), 1};
}

// Unit 0, 16 heads of 63 sectors: old range [1000, 3000) moved to 5000.
LILO_MOVE Move() {
    LILO_MOVE m;
    m.oldStart = 1000;
    // The end is exclusive: 2999 still moves, 3000 does not. What moves goes up by 4000.
    m.oldEnd = 3000;
    m.newStart = 5000;
    m.diskNumber = 0x80;
    m.heads = 16;
    m.sectorsPerTrack = 63;
    return m;
}

// Steps of 7 give 256 bytes in a row different values, so a field read from a slightly wrong
// offset doesn't compare equal.
std::array<std::uint8_t, 512> Sector(std::uint8_t fill) {
    std::array<std::uint8_t, 512> s{};
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::uint8_t>(fill + i * 7);
    return s;
}

TEST(LiloBoot, BothLayoutsReadIntoOneFormAndWriteBackUnchanged) {
    auto longSector = Sector(1);
    std::memcpy(longSector.data() + 6, "LILO", 4);
    longSector[10] = 1;
    longSector[11] = 0;
    auto shortSector = Sector(2);
    std::memcpy(shortSector.data() + 2, "LILO", 4);
    shortSector[6] = 1;
    shortSector[7] = 0;

    LILO_BOOT boot{};
    ASSERT_EQ(ReadLiloBoot(longSector.data(), &boot), LiloLayout::Long);
    EXPECT_TRUE(IsLiloFirstStage(boot));
    EXPECT_EQ(0, std::memcmp(boot.message, longSector.data() + 42, 5));
    EXPECT_EQ(0, std::memcmp(boot.keyboard, longSector.data() + 47, 5));
    EXPECT_EQ(0, std::memcmp(boot.secondStage, longSector.data() + 52, 50));
    auto copy = Sector(9);
    copy = longSector;
    // The copy starts out equal to the source, so the comparison catches a field put in the wrong
    // place as well as a change to bytes outside the fields.
    WriteLiloBoot(boot, LiloLayout::Long, copy.data());
    EXPECT_EQ(copy, longSector);

    ASSERT_EQ(ReadLiloBoot(shortSector.data(), &boot), LiloLayout::Short);
    EXPECT_TRUE(IsLiloFirstStage(boot));
    EXPECT_EQ(0, std::memcmp(boot.jump, shortSector.data(), 2));
    EXPECT_EQ(0, std::memcmp(boot.descriptors, shortSector.data() + 20, 15));
    EXPECT_EQ(0, std::memcmp(boot.message, shortSector.data() + 38, 5));
    // The short layout has no keyboard address. boot still held the long sector's, whose last byte
    // was 1 + 51 * 7 = 358, stored as 102, so a zero here shows that the reader cleared it.
    EXPECT_EQ(boot.keyboard[4], 0);
    EXPECT_EQ(0, std::memcmp(boot.secondStage, shortSector.data() + 43, 50));
    copy = shortSector;
    WriteLiloBoot(boot, LiloLayout::Short, copy.data());
    EXPECT_EQ(copy, shortSector);

    // Second stage and sectors without the signature are not worked on.
    longSector[10] = 2;
    ASSERT_EQ(ReadLiloBoot(longSector.data(), &boot), LiloLayout::Long);
    EXPECT_FALSE(IsLiloFirstStage(boot));
    auto other = Sector(3);
    // Clears the byte where the signature would begin in either layout.
    other[2] = other[6] = 0;
    EXPECT_EQ(ReadLiloBoot(other.data(), &boot), LiloLayout::None);
}

// The floppy row holds 0x05DC, sector 1500, so only its device byte keeps it in place. The two bad
// CHS rows would also work out to sectors of the old range, 1952 for sector zero and 2016 for head
// 16, so they stay only if the values are checked against the geometry first.
TEST(LiloAddress, RelocatesOnlyWhatLayInTheOldRangeOfTheMovedUnit) {
    struct Case {
        const char* what;
        Address in;
        Address out;
        std::uint32_t changed;
    };
    const LILO_MOVE m = Move();
    // 1000 = cylinder 0, head 15, sector 56; 2000 = (1, 15, 48); 6000 = (5, 15, 16).
    const Case cases[] = {
        {"at old start", Linear(1000), Linear(5000), 1},
        {"last old sector", Linear(2999), Linear(6999), 1},
        {"at old end", Linear(3000), Linear(3000), 0},
        {"below old start", Linear(999), Linear(999), 0},
        {"other unit", Linear(1500, 1), Linear(1500, 1), 0},
        {"floppy", Address{0xDC, 0x05, 0x40, 0, 1}, Address{0xDC, 0x05, 0x40, 0, 1}, 0},
        {"chs", Chs(1, 15, 48), Chs(5, 15, 16), 1},
        {"chs sector zero", Chs(1, 15, 0), Chs(1, 15, 0), 0},
        {"chs head beyond geometry", Chs(1, 16, 1), Chs(1, 16, 1), 0},
        {"empty", Address{0, 0, 0, 0, 0}, Address{0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        Address a = c.in;
        EXPECT_EQ(RelocateLiloAddress(a.data(), m), c.changed) << c.what;
        EXPECT_EQ(a, c.out) << c.what;
    }
}

TEST(LiloAddress, ChsBeyondCylinder1023IsStoredLinearAndTooFarStaysPut) {
    LILO_MOVE m = Move();
    // 1032192, the first sector that needs cylinder 1024, one more than the ten cylinder bits can
    // hold.
    m.newStart = 1024u * 16 * 63;
    Address a = Chs(0, 15, 56); // sector 1000
    EXPECT_EQ(RelocateLiloAddress(a.data(), m), 1u);
    EXPECT_EQ(a, Linear(1024u * 16 * 63));

    // The largest 24-bit number. Sector 1001 is one past the old start and would land on
    // 0x1000000, which no longer fits.
    m.newStart = 0xFFFFFF;
    a = Linear(1001);
    EXPECT_EQ(RelocateLiloAddress(a.data(), m), 0u);
    EXPECT_EQ(a, Linear(1001));
}

TEST(LiloDescriptors, ChecksumAndRelocationStopAtTheEmptyDescriptor) {
    std::vector<std::uint8_t> table(1024, 0);
    EXPECT_EQ(LiloDescriptorChecksum(table.data()), 0xABCD);
    table[0] = table[1] = 0xFF; // the stored checksum is not part of the sum
    table[2] = 0x34;
    table[3] = 0x12;
    // The high byte of the last 16-bit word, which adds 0x0100: the sum runs to the very end of
    // both sectors.
    table[1023] = 0x01;
    EXPECT_EQ(LiloDescriptorChecksum(table.data()), 0xABCD ^ 0x1234 ^ 0x0100);

    std::fill(table.begin(), table.end(), 0);
    const LILO_MOVE m = Move();
    // Descriptor d begins at 2 + 52 * d, after the checksum: the address at offset 41 of
    // descriptor 1 is at byte 95.
    auto put = [&](std::size_t d, std::size_t off, const Address& a) {
        std::memcpy(table.data() + 2 + d * 52 + off, a.data(), 5);
    };
    // 0: kernel and RAM disk; 1: a RAM-disk address without the RAM-disk value; 3 past the end.
    table[2] = 'a';
    table[2 + 32] = 1;
    put(0, 36, Linear(1100));
    put(0, 41, Linear(1200));
    table[2 + 52] = 'b';
    put(1, 36, Linear(1300));
    put(1, 41, Linear(1400));
    put(3, 41, Linear(1500));
    // Three addresses change, yet the result is 1: it is not a count of addresses.
    EXPECT_EQ(RelocateLiloDescriptors(table.data(), m), 1u);
    auto at = [&](std::size_t d, std::size_t off) {
        Address a;
        std::memcpy(a.data(), table.data() + 2 + d * 52 + off, 5);
        return a;
    };
    EXPECT_EQ(at(0, 36), Linear(5100));
    EXPECT_EQ(at(0, 41), Linear(5200));
    // 1300 lies in the old range, but the zero at offset 32 of this descriptor means that offset
    // 36 is not to be followed.
    EXPECT_EQ(at(1, 36), Linear(1300));
    EXPECT_EQ(at(1, 41), Linear(5400));
    // Descriptor 2 is all zero and ends the table, so 1500 stays although it lies in the old
    // range.
    EXPECT_EQ(at(3, 41), Linear(1500));
}

} // namespace
