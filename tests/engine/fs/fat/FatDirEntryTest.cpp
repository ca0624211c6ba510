// Long-name entries against those that mtools writes, and collection from crafted entries.

#include "engine/fs/fat/FatDirEntry.h"

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "platform/Clock.h"
#include "tests/fixtures/ImageIo.h"
#include "tests/fixtures/Volume.h"
#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Exercises the directory-entry routines at byte level, on entries built by hand and on a floppy
// image made with mtools. The stamp test passes one 32-byte entry through successive calls, so
// each check depends on the bytes the earlier calls left. The long-name tests run collection
// backwards from a short entry, rebuild the parts from the collected name and compare them with
// the disk bytes. Wide turns each byte into one UTF-16 unit, which is right for ASCII text only.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Every stamp reads the clock once; creation takes whole seconds and the access date follows the
// write date; clearing spares long-name entries.
TEST(FatStamps, WriteAccessCreateAndClear) {
    // DOS stamps hold local time, so the zone is fixed to make the expected clock fields hold on
    // every machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    platform::ManualClock clock{1'000'000'000, 1797502830}; // 2026-12-17 10:20:30
    platform::SetClock(&clock);
    // DOS time counts seconds in pairs, so 30 seconds is stored as 15 and the whole word is
    // 0x528F.
    const std::uint16_t time = 10 << 11 | 20 << 5 | 15;
    const std::uint16_t date = (2026 - 1980) << 9 | 12 << 5 | 17;
    EXPECT_EQ(FAT_FILESYSTEM::DosTimeNow(), time);
    EXPECT_EQ(FAT_FILESYSTEM::DosDateNow(), date);

    std::uint8_t e[32];
    // The 0xAA filler shows which bytes a call left alone, such as the access date after
    // StampWrite.
    std::memset(e, 0xAA, sizeof e);
    e[11] = 0x20;
    FAT_FILESYSTEM::StampWrite(e);
    EXPECT_EQ(fat::Get16(e + 22), time);
    EXPECT_EQ(fat::Get16(e + 24), date);
    EXPECT_EQ(fat::Get16(e + 18), 0xAAAA);
    FAT_FILESYSTEM::StampWriteAndAccess(e);
    EXPECT_EQ(fat::Get16(e + 18), date);
    EXPECT_EQ(e[13], 0xAA);

    // The access date that StampCreate sets is the entry's write date, not today's.
    fat::Put16(e + 24, 0x1234);
    // One day and two seconds later, the packed date and time each grow by exactly 1, because the
    // lowest time unit is two seconds.
    clock.SetNow(1797502830 + 86400 + 2);
    FAT_FILESYSTEM::StampCreate(e);
    EXPECT_EQ(e[13], 0);
    EXPECT_EQ(fat::Get16(e + 14), time + 1);
    EXPECT_EQ(fat::Get16(e + 16), date + 1);
    EXPECT_EQ(fat::Get16(e + 18), 0x1234);
    EXPECT_EQ(fat::Get16(e + 22), time);

    FAT_FILESYSTEM::ClearExtraFields(e);
    // Bytes 12 to 21 lie between the attribute byte and the write time, which must survive the
    // clearing.
    for (int i = 12; i < 22; ++i)
        EXPECT_EQ(e[i], 0) << i;
    EXPECT_EQ(fat::Get16(e + 22), time);
    std::uint8_t lfn[32];
    std::memset(lfn, 0x41, sizeof lfn);
    // In a long-name entry these same offsets hold the checksum and name characters, so clearing
    // them would destroy the name.
    lfn[11] = FAT_ATTR_LONG_NAME;
    FAT_FILESYSTEM::ClearExtraFields(lfn);
    EXPECT_EQ(lfn[12], 0x41);
    EXPECT_EQ(lfn[20], 0x41);
    // The clock is a local object, so the global pointer to it is withdrawn before it goes out of
    // scope.
    platform::SetClock(nullptr);
}

TEST(FatLfn, MatchesMtoolsEntries) {
    // With the terminator counted and 13 characters to a part, these names need 2, 1, 1 and 3
    // parts.
    const std::vector<std::string> names = {"A Long File Name.txt", "twelve chars", "x y",
                                            "Thirty-one characters long.name"};
    jtfix::FileSet files;
    for (const std::string& n : names)
        files.push_back({n, "data"});
    std::string path = jttest::MakeTempDir() + "/floppy.img";
    jtfix::MakeFloppy(path, 1440, {}, files);
    // The root folder of a 1.44 MB floppy starts at sector 19 and has 224 entries.
    std::string root = jtfix::ReadAt(path, 19 * 512, 224 * 32);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(root.data());

    std::vector<std::string> found;
    for (std::uint32_t i = 0; i < 224 && bytes[i * 32] != 0; ++i) {
        const std::uint8_t* e = bytes + i * 32;
        // Only a live short entry can start a collection; long-name parts, volume labels (bit
        // 0x08) and deleted entries (0xE5) are passed over.
        if (e[11] == FAT_ATTR_LONG_NAME || (e[11] & 0x08) || e[0] == 0xE5)
            continue;
        char16_t name[FAT_LFN_BUFFER];
        std::uint32_t parts = 0;
        // Part 1 lies directly before the short entry and higher parts lie further back, so
        // collection starts at i - 1 and moves down.
        ASSERT_EQ(fatCollectLfn(bytes, 224, static_cast<std::int32_t>(i) - 1, &parts, name), 0u);
        std::string narrow(name, name + std::char_traits<char16_t>::length(name));
        found.push_back(narrow);

        std::vector<std::uint8_t> built;
        std::uint32_t count = 0;
        // The short entry is passed along because every part carries a checksum of its 11 name
        // bytes.
        ASSERT_EQ(fatBuildLfnEntries(name, e, &built, &count), 0u);
        EXPECT_EQ(count, parts);
        // Without this check, a wrong count could move the pointer below in front of the root
        // folder's data.
        ASSERT_GE(i, count);
        EXPECT_EQ(std::memcmp(built.data(), e - count * 32, count * 32), 0) << narrow;
        EXPECT_EQ(fatLfnChecksum(e), (e - 32)[13]);
    }
    EXPECT_EQ(found, names);
}

TEST(FatLfn, EntryCountsAndShortNames) {
    const std::uint8_t shortName[] = "ABCDEFGHTXT";
    std::vector<std::uint8_t> built;
    std::uint32_t count = 0;
    // Room for the terminating 0 decides: 12 characters take one entry, 13 take two.
    ASSERT_EQ(fatBuildLfnEntries(Wide(std::string(12, 'a')).c_str(), shortName, &built, &count),
              0u);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(fatBuildLfnEntries(Wide(std::string(13, 'a')).c_str(), shortName, &built, &count),
              0u);
    EXPECT_EQ(count, 2u);
    // Parts are stored highest first, so the first byte is part number 2 with the last-part flag
    // 0x40.
    EXPECT_EQ(built[0], 0x42);
    EXPECT_EQ(built[1], 0); // the second part holds only the terminator
    EXPECT_EQ(built[3], 0xFF);
    EXPECT_EQ(fatBuildLfnEntries(nullptr, shortName, &built, &count), 4u);

    // Eight name characters, a dot, three extension characters and the terminator need exactly 13.
    char text[13];
    fatFormatShortName(reinterpret_cast<const std::uint8_t*>("README  TXT"), text);
    EXPECT_STREQ(text, "README.TXT");
    fatFormatShortName(reinterpret_cast<const std::uint8_t*>("FOLDER     "), text);
    EXPECT_STREQ(text, "FOLDER");
}

TEST(FatLfn, CraftedEntriesStayInsideTheBuffer) {
    // 63 parts in order, none marked last: a collection would reach 819 characters.
    std::vector<std::uint8_t> sector(64 * 32, 0);
    for (std::uint32_t k = 1; k <= 63; ++k) {
        // Part k goes to index 63 - k, which puts part 1 at index 62, where collection starts, and
        // part 63 at index 0.
        std::uint8_t* e = sector.data() + (63 - k) * 32;
        e[0] = static_cast<std::uint8_t>(k);
        e[11] = FAT_ATTR_LONG_NAME;
        for (std::uint32_t c = 0; c < 32; ++c)
            if (c != 0 && c != 11 && c != 12 && c != 13 && c != 26 && c != 27)
                e[c] = 'Z';
    }
    // Eight guard characters follow the real buffer, so a write past its end becomes visible.
    std::vector<char16_t> buffer(FAT_LFN_BUFFER + 8, u'#');
    std::uint32_t parts = 0;
    EXPECT_EQ(fatCollectLfn(sector.data(), 64, 62, &parts, buffer.data()), FAT_LFN_NOT_LFN);
    for (std::size_t i = FAT_LFN_BUFFER; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], u'#');

    // Wrong order, an early 0 and the sector's start.
    parts = 0;
    // The entry nearest the short one must be part 1, so a 2 here ends the collection at once.
    sector[62 * 32] = 2;
    EXPECT_EQ(fatCollectLfn(sector.data(), 64, 62, &parts, buffer.data()), FAT_LFN_NOT_LFN);
    sector[62 * 32] = 1;
    // A zero character is allowed only in the part marked last, and this part carries no such
    // mark.
    sector[62 * 32 + 1] = 0;
    sector[62 * 32 + 2] = 0;
    parts = 0;
    EXPECT_EQ(fatCollectLfn(sector.data(), 64, 62, &parts, buffer.data()), FAT_LFN_EARLY_END);
    sector[62 * 32 + 1] = 'Z';
    parts = 0;
    EXPECT_EQ(fatCollectLfn(sector.data(), 64, 0, &parts, buffer.data()), FAT_LFN_NOT_LFN);
    // Part 63 is now the next in order but is still refused; its characters would start at 62 * 13
    // = 806.
    parts = 62;
    EXPECT_EQ(fatCollectLfn(sector.data(), 64, 0, &parts, buffer.data()), FAT_LFN_NOT_LFN);
    parts = 0;
    // An index of -1 gets its own code, so a caller can tell running off the sector's start from
    // meeting a foreign entry.
    EXPECT_EQ(fatCollectLfn(sector.data(), 64, -1, &parts, buffer.data()), FAT_LFN_SECTOR_START);
}

} // namespace
