// Engine start reads the labels of FAT partitions made by mkfs.fat and changed by mlabel.

#include "engine/Engine.h"
#include "engine/files/FileBase.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "tests/engine/fs/fat/FatTestSupport.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Builds disk images with a FAT16 and a FAT32 partition, starts the engine on them through a
// machine profile, and compares what its partition list reports with what the outside tools wrote
// or counted. The first test checks volume labels; the second checks used sectors and then reads a
// file back. Both format the volumes and set the profile before starting the engine, and end the
// engine's scope before restoring the default profile. Results are gathered in list order, so the
// FAT16 partition must come first.
TEST(FatLabelPass, EngineStartReadsFatLabels) {
    const std::string dir = jttest::MakeTempDir("fatlabels");
    auto disk = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 12);
    auto parts = disk.Partition({{0x06, 3, true}, {0x0C, 8}});
    jtfix::FatOptions sixteen;
    sixteen.fatBits = 16;
    sixteen.label = "SIXTEEN";
    jtfix::MakeFat(jtfix::ExtentOf(disk, parts[0]), sixteen);
    jtfix::FatOptions thirtyTwo;
    thirtyTwo.fatBits = 32;
    thirtyTwo.label = "OLD32";
    auto where32 = jtfix::ExtentOf(disk, parts[1]);
    jtfix::MakeFat(where32, thirtyTwo);
    // Relabelling after formatting means OLD32 in the result would show that a stale label was
    // read.
    jtfix::RequireTool({"mlabel", "-i", jtfix::MtoolsImage(where32), "::THIRTYTWO"},
                       jtfix::MtoolsOptions());

    jttest::UseMachineProfile(
        tabletest::ProfileText({{disk.Path(), true}}, jttest::MakeTempDir("drive_c")));
    {
        tabletest::Engine engine;
        ASSERT_EQ(enStartEngine(0), 0u);
        std::vector<std::string> labels;
        for (PARTITION_INFO* pi : tabletest::Pis(jtDiListHead())) {
            if (pi->ucFsKind == FSK_FAT || pi->ucFsKind == FSK_FAT32) {
                labels.push_back(pi->szLabel);
            }
        }
        ASSERT_EQ(labels.size(), 2u);
        // Only the leading characters are compared, so blank padding after the name does not
        // matter.
        EXPECT_EQ(labels[0].substr(0, 7), "SIXTEEN");
        EXPECT_EQ(labels[1].substr(0, 9), "THIRTYTWO");
    }
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

// Sectors before the data area and sectors per cluster, from the boot sector in the image.
std::pair<std::uint32_t, std::uint32_t> FatLayoutOf(const jtfix::Extent& where) {
    std::ifstream in(where.image, std::ios::binary);
    // The image holds a whole disk, so the boot sector lies at the partition's own offset.
    in.seekg(static_cast<std::streamoff>(where.Offset()));
    unsigned char b[512] = {};
    in.read(reinterpret_cast<char*>(b), sizeof b);
    // Boot sector fields are little-endian and may be unaligned, hence bytewise: 00 02 gives 512.
    auto u16 = [&b](int at) { return std::uint32_t(b[at] | b[at + 1] << 8); };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    // FAT32 keeps zero in the 16-bit FAT size at 22 and the real size in the 32-bit field at 36.
    const std::uint32_t fatSize = u16(22) ? u16(22) : u32(36);
    // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors. FAT32 has zero entries
    // here, as its root directory lies in clusters.
    const std::uint32_t rootSectors = (u16(17) * 32 + 511) / 512;
    return {u16(14) + b[16] * fatSize + rootSectors, b[13]};
}

// Engine start counts the used sectors of FAT volumes from their FAT: what fsck.fat counts.
TEST(FatLabelPass, EngineStartCountsFatUsedSectors) {
    const std::string dir = jttest::MakeTempDir("fatusage");
    auto disk = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 12);
    auto parts = disk.Partition({{0x06, 3}, {0x0C, 8}});
    // At 70000 bytes the big file spans several clusters and exceeds a 16-bit length.
    const jtfix::FileSet files = {{"A/B/BIG.BIN", std::string(70000, 'x')},
                                  {"SMALL.TXT", "small"},
                                  {"LONG FILE NAME.TXT", std::string(5000, 'y')}};
    jtfix::FatOptions sixteen;
    sixteen.fatBits = 16;
    jtfix::FatOptions thirtyTwo;
    thirtyTwo.fatBits = 32;
    const jtfix::Extent where[2] = {jtfix::ExtentOf(disk, parts[0]),
                                    jtfix::ExtentOf(disk, parts[1])};
    jtfix::MakeFat(where[0], sixteen, files);
    jtfix::MakeFat(where[1], thirtyTwo, files);

    std::vector<std::uint32_t> expected;
    for (const auto& w : where) {
        const jtfix::ToolResult fsck = jtfix::FsckFat(w);
        // "N files, U/T clusters"
        const std::size_t slash = fsck.out.find(" clusters");
        // Searching backwards from " clusters" finds the comma before the used count; stoul then
        // stops at the "/", so "3 files, 120/5000 clusters" gives 120.
        const std::size_t comma = fsck.out.rfind(", ", slash);
        ASSERT_TRUE(slash != std::string::npos && comma != std::string::npos) << fsck.out;
        const unsigned long usedClusters = std::stoul(fsck.out.substr(comma + 2));
        const auto [before, perCluster] = FatLayoutOf(w);
        // Used sectors include everything before the data area: 1 reserved, two FATs of 20 and 32
        // root sectors make 73, and 100 used clusters of 4 bring it to 473.
        expected.push_back(before + usedClusters * perCluster);
    }

    jttest::UseMachineProfile(
        tabletest::ProfileText({{disk.Path(), true}}, jttest::MakeTempDir("drive_c")));
    {
        tabletest::Engine engine;
        ASSERT_EQ(enStartEngine(0), 0u);
        std::vector<std::uint32_t> used;
        for (PARTITION_INFO* pi : tabletest::Pis(jtDiListHead())) {
            if (pi->ucFsKind == FSK_FAT || pi->ucFsKind == FSK_FAT32) {
                EXPECT_EQ(pi->ulFlags & 0x8, 0u) << "unreadable";
                // Used and free must add up to the file system's size, with no sector left out.
                EXPECT_EQ(pi->ulUsedSects + pi->ulFreeSects, pi->ulFsSects);
                used.push_back(pi->ulUsedSects);
            }
        }
        EXPECT_EQ(used, expected);

        // The FAT32 partition has no drive letter: the file layer reads it through the engine.
        PARTITION_INFO* noLetter = nullptr;
        for (PARTITION_INFO* pi : tabletest::Pis(jtDiListHead()))
            if (pi->ucFsKind == FSK_FAT32)
                noLetter = pi;
        ASSERT_NE(noLetter, nullptr);
        ASSERT_EQ(noLetter->DriveLetter, '*');
        FILE_BASE* file = nullptr;
        ASSERT_EQ(jtFileOpen(&file, "\\A\\B\\BIG.BIN", JTF_READ, noLetter, nullptr, 0), 0u);
        // Declared after the engine, so it is destroyed before it.
        FileBasePtr owned(file);
        // Zero-filled, so any byte the read leaves untouched differs from the expected 'x'.
        std::string data(70000, 0);
        std::uint32_t done = 0;
        EXPECT_EQ(jtFileRead(file, data.data(), 70000, &done), 0u);
        EXPECT_EQ(done, 70000u);
        EXPECT_EQ(data, std::string(70000, 'x'));
    }
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
