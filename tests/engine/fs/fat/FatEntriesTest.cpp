// FAT entries between their on-disk forms and the values in memory: the FAT regions of mkfs.fat
// volumes with files decode and encode back byte for byte, block by block as the FAT table
// reads and writes them, and markers read the same whatever the FAT type.

#include "engine/fs/fat/FatEntries.h"

#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/fs/fat/FatTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

// Checks the conversion of FAT entries between packed disk bytes and 32-bit values. Single entries
// and sizes are tested with fixed numbers; then whole FATs from generated volumes are located
// through the boot sector, decoded block by block, encoded into a second buffer and compared. The
// last test cuts buffers short to pin down what happens to entries that do not fit.
TEST(FatEntries, MarkersAreSignExtendedAndFat32TopBitsCleared) {
    struct Case {
        std::uint8_t type;
        std::uint32_t raw, value;
    };
    // From 0xFF7 and 0xFFF7 upward the missing high bits are filled with ones; 0xFF6 and 0xFFF6
    // stay ordinary values. FAT32 entries only lose their top four bits, so their markers keep the
    // 28-bit form.
    const Case cases[] = {
        {fat::kFat12, 0xFF6, 0xFF6},
        {fat::kFat12, 0xFF7, 0xFFFFFFF7u},
        {fat::kFat12, 0xFFF, 0xFFFFFFFFu},
        {fat::kFat16, 0xFFF6, 0xFFF6},
        {fat::kFat16, 0xFFF7, 0xFFFFFFF7u},
        {fat::kFat16, 0xFFF8, 0xFFFFFFF8u},
        {fat::kFat32, 0xFFFFFFF7u, 0x0FFFFFF7u},
        {fat::kFat32, 0x1000002u, 0x1000002u},
    };
    for (Case c : cases) {
        EXPECT_EQ(fat::EntryFromDisk(c.type, c.raw), c.value) << int(c.type) << " " << c.raw;
    }
    EXPECT_TRUE(fat::IsBad(fat::EntryFromDisk(fat::kFat12, 0xFF7)));
    // IsBad has to accept the 28-bit form as well as the filled one, because FAT32 values are not
    // extended.
    EXPECT_TRUE(fat::IsBad(fat::EntryFromDisk(fat::kFat32, 0x0FFFFFF7)));
    EXPECT_FALSE(fat::IsLink(fat::EntryFromDisk(fat::kFat16, 0xFFF8)));
}

TEST(FatEntries, SizesInSectorsRoundUp) {
    // 1024 entries of 12 bits take 1536 bytes, exactly three sectors; one more entry starts a
    // fourth.
    EXPECT_EQ(fat::FatSizeInSectors(fat::kFat12, 1024), 3u);
    EXPECT_EQ(fat::FatSizeInSectors(fat::kFat12, 1025), 4u);
    EXPECT_EQ(fat::FatSizeInSectors(fat::kFat16, 256), 1u);
    EXPECT_EQ(fat::FatSizeInSectors(fat::kFat16, 257), 2u);
    EXPECT_EQ(fat::FatSizeInSectors(fat::kFat32, 128), 1u);
    // Counted in bits, this size would not fit in 32 bits, so the calculation must not overflow on
    // the largest FAT.
    EXPECT_EQ(fat::FatSizeInSectors(fat::kFat32, 0x0FFFFFF7u), 2097152u);
}

// Decodes the volume's FAT in blocks of 1024 entries and encodes it again.
void RoundTrip(const jtfix::Extent& where) {
    auto boot = fattest::ReadSectors(where, 0, 1);
    FAT_BPB_INFO bpb;
    ASSERT_EQ(bpb.Parse(boot.data()), 0u);
    const std::uint8_t type = bpb.GetFatType();
    const std::uint32_t n = bpb.GetFatEntryCount();
    const std::uint32_t sectors = fat::FatSizeInSectors(type, n);
    // A FAT may have more sectors than its entries need; only the needed ones are read and
    // compared.
    ASSERT_LE(sectors, bpb.GetSectorsPerFat());
    auto region = fattest::ReadSectors(where, bpb.GetReservedSectors(), sectors);
    // The 0xEE filler makes any byte that encoding skips show up as a difference, including
    // padding after the last entry.
    std::vector<std::uint8_t> rebuilt(region.size(), 0xEE);
    const std::size_t blockBytes = fat::SectorsPerBlock(type) * 512u;
    std::vector<std::uint32_t> values(fat::kEntriesPerBlock);
    std::uint32_t used = 0;
    for (std::uint32_t first = 0; first < n; first += fat::kEntriesPerBlock) {
        const std::uint32_t count = std::min(fat::kEntriesPerBlock, n - first);
        // Every block starts on a sector boundary: 1024 FAT12 entries fill three whole sectors, so
        // no entry is split between blocks.
        const std::size_t at = std::size_t{first / fat::kEntriesPerBlock} * blockBytes;
        // The last block may have fewer bytes as well as fewer entries.
        const std::size_t bytes = std::min(blockBytes, region.size() - at);
        fat::DecodeEntries(type, region.data() + at, bytes, values.data(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Entries 0 and 1 are reserved and never zero on a formatted volume, so only entries
            // from 2 on prove that files are present.
            used += (first + i >= 2 && values[i] != 0) ? 1 : 0;
        }
        fat::EncodeEntries(type, values.data(), count, rebuilt.data() + at, bytes);
    }
    EXPECT_TRUE(region == rebuilt) << "FAT region differs after the round trip";
    EXPECT_GT(used, 0u);
}

TEST(FatEntries, FatRegionsOfMkfsVolumesRoundTripByteForByte) {
    const std::string dir = jttest::MakeTempDir("fatent");
    jtfix::FileSet files;
    // Sizes from 700 to 28,000 bytes give chains of different lengths, so the FATs hold links as
    // well as end markers.
    for (int i = 0; i < 40; ++i) {
        files.push_back({"D" + std::to_string(i % 3) + "/F" + std::to_string(i) + ".DAT",
                         std::string(700 * (i + 1), static_cast<char>('a' + i % 26))});
    }
    struct Case {
        int fatBits, spc;
        std::uint64_t cylinders;
    };
    // An odd number of FAT12 entries and partial last blocks in every type.
    for (Case c : {Case{12, 4, 1}, Case{16, 1, 2}, Case{32, 1, 9}}) {
        SCOPED_TRACE(c.fatBits);
        auto disk = jtfix::DiskImage::OfCylinders(dir + "/d" + std::to_string(c.fatBits) + ".img",
                                                  c.cylinders);
        auto parts = disk.Partition(
            {{static_cast<std::uint8_t>(c.fatBits == 32 ? 0x0C : 0x06), c.cylinders}});
        auto where = jtfix::ExtentOf(disk, parts[0]);
        jtfix::FatOptions options;
        options.fatBits = c.fatBits;
        options.sectorsPerCluster = c.spc;
        jtfix::MakeFat(where, options, files);
        RoundTrip(where);
    }
    auto floppy = jtfix::MakeFloppy(dir + "/floppy.img", 1440, {}, files);
    RoundTrip(floppy);
}

TEST(FatEntries, ShortBuffersAreNeverOverrun) {
    std::vector<std::uint8_t> bytes(5, 0xFF);
    std::vector<std::uint32_t> values(8, 7);
    fat::DecodeEntries(fat::kFat12, bytes.data(), bytes.size(), values.data(), 8);
    // Entries 0-2 fit in 5 bytes (bytes 0-4 hold 3.33 entries); the rest read as free.
    EXPECT_EQ(values[2], 0xFFFFFFFFu);
    // The initial 7 is replaced by 0, so entries beyond the input are written rather than left
    // alone.
    EXPECT_EQ(values[3], 0u);
    std::vector<std::uint8_t> out(5, 0xEE);
    fat::EncodeEntries(fat::kFat12, values.data(), 8, out.data(), out.size());
    // Entry 2 ends in the low half of byte 4. The high half would begin entry 3, which is free,
    // hence 0x0F.
    EXPECT_EQ(out[4], 0x0Fu);
    // Five bytes hold one whole FAT32 entry; the single byte left over is not used for a partial
    // value.
    fat::DecodeEntries(fat::kFat32, bytes.data(), bytes.size(), values.data(), 2);
    EXPECT_EQ(values[0], 0x0FFFFFFFu);
    EXPECT_EQ(values[1], 0u);
}

} // namespace
