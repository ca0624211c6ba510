// The reader and the preferences search over the scripted disk double, where sectors can fail.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/LittleEndian.h"
#include "engine/partitions/EnginePrefs.h"
#include "platform/DiskDouble.h"
#include "tests/engine/table/EngineEnv.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using tabletest::Pis;

namespace {

using Sector = std::array<std::uint8_t, 512>;

// Builds a boot record with a single partition. The first entry starts at byte 446 and holds the
// type at +4, the start sector at +8 and the length at +12, both little-endian. The last two bytes
// carry the 55 AA signature, and the rest, including the other three entries, stays zero.
Sector Mbr(std::uint8_t type, std::uint32_t start, std::uint32_t length) {
    Sector s{};
    std::uint8_t* e = s.data() + 446;
    e[4] = type;
    LePut32(e + 8, start);
    LePut32(e + 12, length);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(ScriptedDisk, Fat32WithUnreadableFirstSectorTakesTheBackupBootSector) {
    auto owned = std::make_unique<platform::DiskDouble>();
    platform::DiskDouble& disks = *owned;
    disks.SetFamily(platform::Family::Win9x);
    // A cylinder is 255 heads of 63 sectors, 16065 in all, so disk sizes here are whole cylinders.
    unsigned d = disks.AddDisk(40 * 16065);
    disks.AddDrive('C', platform::DriveKind::Fixed, d, 63);
    // The length leaves out the first track, so the partition ends exactly at a cylinder boundary:
    // 63 + (20 * 16065 - 63) = 321300.
    Sector mbr = Mbr(0x0C, 63, 20 * 16065 - 63);
    disks.WriteSectors(d, 0, mbr.data(), 1);
    Sector boot{};
    boot[510] = 0x55;
    boot[511] = 0xAA;
    // In a FAT32 boot sector the label is 11 bytes at 71, the serial number is at 67 and the
    // sector count at 32. The values exist only in the backup copy, so finding them later proves
    // which sector was read.
    std::memcpy(boot.data() + 71, "BACKUP     ", 11);
    LePut32(boot.data() + 67, 0x12345678);
    LePut32(boot.data() + 32, 20 * 16065 - 63);
    // The backup copy sits six sectors into the partition, at 69, and stays readable when sector
    // 63 goes bad.
    disks.WriteSectors(d, 63 + 6, boot.data(), 1);
    disks.SetBadSector(d, 63);
    // The move hands over the pointer but leaves the object in place, so the reference stays
    // usable. The engine is declared after this scope and is therefore destroyed before it.
    platform::ScopedDisks use(std::move(owned));
    tabletest::Engine engine;
    ASSERT_EQ(jtLibOpen(), 0u);
    PARTITION_INFO* pi = Pis(FindDiByNumber(0)).at(0);
    EXPECT_EQ(pi->ucFsKind, FSK_FAT32);
    EXPECT_STREQ(pi->szLabel, "BACKUP     ");
    EXPECT_EQ(pi->ulSerial, 0x12345678u);
    EXPECT_EQ(pi->ulFsSects, 20u * 16065 - 63);
    EXPECT_EQ(pi->ulFlags & PI_UNREADABLE, 0u);
    EXPECT_EQ(pi->DriveLetter, 'C');
    jtLibClose();
}

TEST(ScriptedDisk, UnusedTrackSectors) {
    Sector zeros{};
    Sector next{};
    EXPECT_TRUE(IsUnusedTrackSector(zeros.data(), next.data(), 5));
    Sector ff;
    ff.fill(0xF6);
    // A sector filled with one byte value counts as unused even when there is no next sector to
    // compare.
    EXPECT_TRUE(IsUnusedTrackSector(ff.data(), nullptr, 5));

    // A fill pattern: a repeating run, the sector number first and last, and the same bytes
    // 4 to 507 as the next sector.
    auto pattern = [](std::uint32_t number) {
        Sector s{};
        // The run is written over the whole sector first, then the number replaces the first and
        // last four bytes. The index stays within 0 to 6, so the string's terminator is not
        // copied.
        for (int i = 0; i < 512; ++i)
            s[i] = static_cast<std::uint8_t>("JT-FIX7"[i % 7]);
        LePut32(s.data(), number);
        LePut32(s.data() + 508, number);
        return s;
    };
    Sector a = pattern(12);
    Sector b = pattern(13);
    EXPECT_TRUE(IsUnusedTrackSector(a.data(), b.data(), 12));
    EXPECT_FALSE(IsUnusedTrackSector(a.data(), b.data(), 11)); // another sector's number
    b[100] ^= 1;
    EXPECT_FALSE(IsUnusedTrackSector(a.data(), b.data(), 12)); // the next sector differs
    // With no next sector passed, the byte changed in b plays no part, and only the break at byte
    // 300 can cause the refusal.
    a[300] ^= 1;
    EXPECT_FALSE(IsUnusedTrackSector(a.data(), nullptr, 12)); // the run breaks
}

TEST(ScriptedDisk, PreferencesSectorThatCannotBeWrittenLeavesTheFile) {
    auto owned = std::make_unique<platform::DiskDouble>();
    platform::DiskDouble& disks = *owned;
    disks.SetFamily(platform::Family::Win9x);
    platform::DiskDouble::DiskOptions options;
    // The disk refuses writes, yet the engine is expected to start and stop with 0 and to keep
    // sector 1 as its preferences sector.
    options.writable = false;
    unsigned d = disks.AddDisk(10 * 16065, options);
    disks.AddDrive('C', platform::DriveKind::Fixed, d, 63);
    Sector mbr = Mbr(0x06, 63, 5 * 16065 - 63);
    disks.WriteSectors(d, 0, mbr.data(), 1);
    platform::ScopedDisks use(std::move(owned));
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(0), 0u);
    EXPECT_EQ(PreferencesSector(), 1u);
    EXPECT_EQ(EnginePrefs->flags, 0x4u | 0x20u);
    EXPECT_EQ(enStopEngine(), 0u);
}

} // namespace
