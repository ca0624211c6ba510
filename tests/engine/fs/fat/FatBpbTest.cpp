// The boot parameter record: volumes made by mkfs.fat read as fsck.fat and minfo read them, their
// BPB rebuilt by the engine stays clean for fsck.fat, and crafted sectors at the edges of the
// layout rules.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatBootSector.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/fs/fat/FatTestSupport.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using fattest::ReadSectors;

// Checks reading a FAT boot sector into FAT_BPB_INFO and writing one back with fatBuildBpb. The
// first test makes real volumes with mkfs.fat, compares the parsed geometry with what fsck.fat and
// minfo report, then rebuilds the sector in place, compares it byte by byte and writes it back for
// another check. The other tests need no disk: Sector16 and Sector32 assemble sectors in memory,
// and Parse is held to expected geometry or to an exact error code. The last test goes the other
// way, from a Layout and a partition record to bytes, and finally parses those bytes again.
struct VolumeCase {
    int fatBits;
    int sectorsPerCluster;
    std::uint64_t cylinders;
    bool secondPartition; // the volume starts further into the disk
    std::uint8_t type;
};

// Gives eight upper-case digits with leading zeros, so the parsed serial can be compared as text
// with the string minfo reports.
std::string Hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

TEST(FatBpb, MkfsVolumesReadAsFsckAndMinfoSeeThemAndStayCleanWhenRebuilt) {
    const VolumeCase cases[] = {
        {12, 4, 1, false, 0x01}, {12, 8, 2, true, 0x01},    {16, 1, 2, false, 0x06},
        {16, 4, 4, true, 0x06},  {16, 32, 60, false, 0x06}, {32, 1, 10, false, 0x0C},
        {32, 8, 80, true, 0x0C},
    };
    const std::string dir = jttest::MakeTempDir("fatbpb");
    int n = 0;
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "FAT" << c.fatBits << " spc " << c.sectorsPerCluster);
        const std::string path = dir + "/disk" + std::to_string(n++) + ".img";
        // Two more cylinders make room for the one-cylinder partition placed ahead of the volume
        // under test.
        auto disk = jtfix::DiskImage::OfCylinders(path, c.cylinders + (c.secondPartition ? 2 : 0));
        std::vector<jtfix::PartitionSpec> specs;
        if (c.secondPartition) {
            specs.push_back({0x06, 1});
        }
        specs.push_back({c.type, c.cylinders});
        auto parts = disk.Partition(specs);
        // The volume under test is pushed last in both arrangements, so back() picks it with or
        // without the leading partition.
        jtfix::Extent where = jtfix::ExtentOf(disk, parts.back());
        jtfix::FatOptions options;
        options.fatBits = c.fatBits;
        options.sectorsPerCluster = c.sectorsPerCluster;
        options.label = "MKFSLABEL";
        // n was already incremented for the path, so the first volume gets 0x4A540001 and each
        // case has its own serial. A serial left over from another volume would not match.
        options.volumeId = 0x4A540000u + n;
        jtfix::MakeFat(where, options, {{"DIR/A.TXT", std::string(5000, 'a')}, {"B.BIN", "b"}});

        auto sector = ReadSectors(where, 0, 1);
        FAT_BPB_INFO bpb;
        ASSERT_EQ(bpb.Parse(sector.data()), 0u);
        auto fsck = fattest::FsckVerbose(where, dir + "/check.img");
        // The comparisons below take fsck.fat's numbers as the reference, so the case stops here
        // if it rejects the volume.
        ASSERT_TRUE(fsck.result.Ok()) << fsck.result.Describe();
        EXPECT_EQ(bpb.GetFatType(), c.fatBits == 12   ? fat::kFat12
                                    : c.fatBits == 16 ? fat::kFat16
                                                      : fat::kFat32);
        EXPECT_EQ(fsck.fatBits, c.fatBits);
        EXPECT_EQ(bpb.GetBytesPerCluster(), fsck.bytesPerCluster);
        EXPECT_EQ(bpb.GetSectorsPerFat(), fsck.sectorsPerFat);
        EXPECT_EQ(bpb.GetFirstDataSector(), fsck.dataSector);
        EXPECT_EQ(bpb.GetClusterCount(), fsck.clusters);
        EXPECT_EQ(bpb.GetTotalSectors(), fsck.totalSectors);
        EXPECT_EQ(bpb.GetHiddenSectors(), fsck.hiddenSectors);
        EXPECT_EQ(bpb.GetHiddenSectors(), where.start);
        if (c.fatBits != 32) {
            EXPECT_EQ(bpb.GetRootEntries(), fsck.rootEntries);
            // On FAT12 and FAT16 the root directory is a fixed area directly before the data, so
            // its start is the data start minus its length. FAT32 keeps the root in a cluster
            // chain instead.
            EXPECT_EQ(bpb.FirstRootSect(), fsck.dataSector - bpb.GetRootDirSectors());
        } else {
            EXPECT_EQ(bpb.GetRootCluster(), 2u);
            EXPECT_EQ(bpb.FirstRootSect(), fsck.dataSector);
            EXPECT_TRUE(bpb.IsMirrored());
        }
        auto info = fattest::Minfo(where);
        EXPECT_EQ(info["serial number"], Hex8(bpb.GetSerialNumber()));
        EXPECT_EQ(bpb.GetSerialNumber(), options.volumeId);
        EXPECT_EQ(bpb.ClusterToSector(2), bpb.GetFirstDataSector());
        // The last sector of a cluster must still map to that cluster. With 8 sectors per cluster,
        // cluster 77 starts 75 * 8 = 600 sectors into the data area; sector 607 divides down to
        // 75, and adding 2 gives 77.
        EXPECT_EQ(bpb.SectorToCluster(bpb.ClusterToSector(77) + c.sectorsPerCluster - 1), 77u);
        // A sector ahead of the data area belongs to no cluster, which is reported as 0; real
        // cluster numbers start at 2.
        EXPECT_EQ(bpb.SectorToCluster(bpb.GetFirstDataSector() - 1), 0u);

        // The engine's BPB over mkfs.fat's sector: only the engine's own marks change.
        DI di;
        di.usHeads = 255;
        di.usSectorsPerTrack = 63;
        di.ulChsLimitSectors = 255u * 63u * 1024u;
        PARTITION_INFO pi{};
        // The partition record only points to the disk record, so di has to stay alive until
        // fatBuildBpb has returned.
        pi.pDi = &di;
        pi.ulFlags = PI_VALID;
        pi.StartSect = static_cast<std::uint32_t>(where.start);
        pi.NumSects = static_cast<std::uint32_t>(where.sectors);
        pi.ulSectsPerCyl = 255 * 63;
        pi.ucType = c.type;
        // The label pass gave the partition record the volume's own label.
        std::strcpy(pi.szLabel, "MKFSLABEL");
        // fatBuildBpb edits the buffer it is given, so it works on a copy and the mkfs.fat sector
        // stays available for the byte comparison.
        auto built = sector;
        ASSERT_EQ(fatBuildBpb(built.data(), &bpb, &pi), 0u);
        FAT_BPB_INFO again;
        ASSERT_EQ(again.Parse(built.data()), 0u);
        EXPECT_EQ(again.GetClusterCount(), bpb.GetClusterCount());
        EXPECT_EQ(again.GetFirstDataSector(), bpb.GetFirstDataSector());
        EXPECT_EQ(again.GetSerialNumber(), bpb.GetSerialNumber());
        // The 11-byte label field lies at offset 71 on FAT32 and at 43 on FAT12 and FAT16. The
        // nine letters of the label are padded with two spaces.
        const std::size_t labelAt = c.fatBits == 32 ? 71 : 43;
        EXPECT_EQ(std::string(built.begin() + labelAt, built.begin() + labelAt + 11),
                  "MKFSLABEL  ");
        EXPECT_EQ(std::string(built.begin() + 3, built.begin() + 11),
                  c.fatBits == 32 ? "MSWIN4.1" : "MSWIN4.0");
        // Outside the OEM name every byte is as mkfs.fat wrote it.
        for (std::size_t i = 0; i < 512; ++i) {
            if (i >= 3 && i < 11) {
                continue;
            }
            // The engine writes the 32-bit total even where the 16-bit field holds it.
            if (i >= 32 && i < 36 && fat::Get16(&sector[19]) != 0) {
                ASSERT_EQ(fat::Get32(&built[32]), fat::Get16(&sector[19]));
                continue;
            }
            ASSERT_EQ(built[i], sector[i]) << "byte " << i;
        }
        fattest::WriteSectors(where, 0, built);
        EXPECT_TRUE(jtfix::FsckFat(where).Ok()) << jtfix::FsckFat(where).Describe();
        EXPECT_EQ(fattest::Minfo(where)["serial number"], Hex8(bpb.GetSerialNumber()));
    }
}

// A boot sector of the FAT12/16 layout with the fields that matter here.
std::vector<std::uint8_t> Sector16(std::uint16_t bps, std::uint8_t spc, std::uint16_t reserved,
                                   std::uint8_t fats, std::uint16_t rootEntries,
                                   std::uint32_t total, std::uint16_t spf) {
    std::vector<std::uint8_t> s(512, 0);
    s[0] = 0xEB;
    fat::Put16(&s[11], bps);
    s[13] = spc;
    fat::Put16(&s[14], reserved);
    s[16] = fats;
    fat::Put16(&s[17], rootEntries);
    // The total goes into just one of the two fields and the other stays zero: 4150 is stored at
    // offset 19, while 100000 does not fit in 16 bits and goes to offset 32.
    if (total < 0x10000) {
        fat::Put16(&s[19], total);
    } else {
        fat::Put32(&s[32], total);
    }
    fat::Put16(&s[22], spf);
    fat::Put32(&s[39], 0x12345678);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// The 16-bit FAT size at offset 22 and the root entry count at 17 stay zero, as FAT32 requires;
// the FAT size is at offset 36 instead. With 32 reserved sectors and two FATs, data starts at 32 +
// 2 * spf.
std::vector<std::uint8_t> Sector32(std::uint8_t spc, std::uint32_t total, std::uint32_t spf,
                                   std::uint32_t root) {
    std::vector<std::uint8_t> s(512, 0);
    fat::Put16(&s[11], 512);
    s[13] = spc;
    fat::Put16(&s[14], 32);
    s[16] = 2;
    fat::Put32(&s[32], total);
    fat::Put32(&s[36], spf);
    fat::Put32(&s[44], root);
    fat::Put16(&s[48], 1);
    fat::Put16(&s[50], 6);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// The cut total comes from the FAT's capacity: 16 sectors hold 16 * 256 = 4096 16-bit entries, two
// of them reserved, so 4094 clusters remain and the total becomes 65 + 4094 = 4159. In the last
// case 224 root entries fill 14 sectors, data starts at 1 + 18 + 14 = 33, and 2880 - 33 = 2847
// clusters.
TEST(FatBpb, LayoutRulesAtTheirEdges) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sector;
        std::uint8_t type;
        std::uint32_t clusters, total;
    };
    // 1 reserved, 2 FATs of 16 sectors and 32 root sectors: data starts at sector 65.
    const Case cases[] = {
        {"4085 clusters are FAT12", Sector16(512, 1, 1, 2, 512, 65 + 4085, 16), fat::kFat12, 4085,
         4150},
        {"4086 clusters stay FAT16", Sector16(512, 1, 1, 2, 512, 65 + 4086, 16), fat::kFat16, 4086,
         4151},
        {"a total beyond the FAT's reach is cut", Sector16(512, 1, 1, 2, 512, 100000, 16),
         fat::kFat16, 4094, 65 + 4094},
        {"300 sectors per FAT: FAT16, then the count decides",
         Sector16(512, 4, 1, 2, 512, 1 + 600 + 32 + 4 * 50000, 300), fat::kFat16, 50000,
         1 + 600 + 32 + 4 * 50000},
        {"a FAT12 by its FAT size", Sector16(512, 1, 1, 2, 224, 2880, 9), fat::kFat12, 2847, 2880},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FAT_BPB_INFO bpb;
        ASSERT_EQ(bpb.Parse(c.sector.data()), 0u);
        EXPECT_EQ(bpb.GetFatType(), c.type);
        EXPECT_EQ(bpb.GetClusterCount(), c.clusters);
        EXPECT_EQ(bpb.GetTotalSectors(), c.total);
        // Clusters are numbered from 2, so 4085 clusters run from 2 to 4086 and the last number is
        // the count plus one.
        EXPECT_EQ(bpb.GetLastCluster(), c.clusters + 1);
    }
}

TEST(FatBpb, RefusesSectorsNoVolumeCanHave) {
    auto fat32BadTail = Sector32(1, 200000, 1600, 2);
    fat32BadTail[508] = 1; // ends 55 AA, but the FAT32 signature is the whole last word
    auto fat16NoSignature = Sector16(512, 4, 1, 2, 512, 40000, 40);
    fat16NoSignature[510] = 0;
    auto fat32Version = Sector32(1, 200000, 1600, 2);
    // Offset 42 holds the FAT32 version. A nonzero one gets its own code, 510, apart from the 102
    // for a malformed sector.
    fat::Put16(&fat32Version[42], 1);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sector;
        std::uint32_t code;
    };
    // The FAT12/16 rows each spoil one value of an otherwise plausible sector. With a total of
    // 100, data would start at 1 + 80 + 32 = 113, past the end. In the 32-bit row, 32 + 2 *
    // 0xFFFFFFFF would wrap to 30 in 32-bit arithmetic and pass for a tiny system area, so the sum
    // has to be caught before it wraps.
    const Case cases[] = {
        {"FAT32 without 00 00 55 AA", fat32BadTail, 102},
        {"FAT16 without 55 AA", fat16NoSignature, 102},
        {"zero bytes per sector", Sector16(0, 4, 1, 2, 512, 40000, 40), 102},
        {"zero sectors per cluster", Sector16(512, 0, 1, 2, 512, 40000, 40), 102},
        {"no FAT", Sector16(512, 4, 1, 0, 512, 40000, 40), 102},
        {"total below the first data sector", Sector16(512, 4, 1, 2, 512, 100, 40), 102},
        {"system area beyond 32 bits", Sector32(1, 0xFFFFFFFFu, 0xFFFFFFFFu, 2), 102},
        {"FAT32 version 1", fat32Version, 510},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FAT_BPB_INFO bpb;
        EXPECT_EQ(bpb.Parse(c.sector.data()), c.code);
    }
    FAT_BPB_INFO bpb;
    EXPECT_EQ(bpb.Parse(nullptr), 4u);
}

TEST(FatBpb, Fat32FieldsAndAnInvalidRootCluster) {
    auto s = Sector32(8, 1000000, 1000, 0);
    // Bit 7 turns mirroring off and the low bits name the FAT in use, so 0x81 means that only FAT
    // 1 is active.
    fat::Put16(&s[40], 0x81);
    fat::Put32(&s[67], 0xCAFEF00D);
    FAT_BPB_INFO bpb;
    ASSERT_EQ(bpb.Parse(s.data()), 0u);
    EXPECT_EQ(bpb.GetFatType(), fat::kFat32);
    EXPECT_FALSE(bpb.IsMirrored());
    EXPECT_EQ(bpb.GetActiveFat(), 1u);
    EXPECT_EQ(bpb.GetSerialNumber(), 0xCAFEF00Du);
    EXPECT_EQ(bpb.GetFirstDataSector(), 32u + 2000u);
    // No remainder is lost here: 997968 / 8 = 124746 clusters. The FAT's 1000 sectors have 128000
    // entries, so its capacity does not cut the count.
    EXPECT_EQ(bpb.GetClusterCount(), (1000000u - 2032u) / 8u);
    // Root cluster 0 or 1: the first sector of cluster 2 stands in.
    EXPECT_EQ(bpb.FirstRootSect(), bpb.GetFirstDataSector());
    EXPECT_EQ(bpb.ClusterToSector(1), bpb.GetFirstDataSector());
    // A cluster of 8 * 512 = 4096 bytes holds 128 directory entries of 32 bytes.
    EXPECT_EQ(bpb.GetDirEntriesPerCluster(), 128u);
}

TEST(FatBpb, BuiltFieldsFollowTheRecordAndThePartition) {
    DI di;
    di.usHeads = 255;
    di.usSectorsPerTrack = 63;
    di.ulChsLimitSectors = 255u * 63u * 1024u;
    PARTITION_INFO pi{};
    pi.pDi = &di;
    pi.ulFlags = PI_VALID | PI_LOGICAL;
    // The start is 63 sectors past a cylinder boundary: 48258 = 3 * 16065 + 63. The logical case
    // below therefore expects 63 hidden sectors, and the primary case the whole 48258.
    pi.StartSect = 3 * 16065 + 63;
    pi.NumSects = 65535;
    pi.ulSectsPerCyl = 16065;
    pi.ucType = 0x06;

    struct Case {
        std::uint32_t total;
        std::uint16_t total16;
        std::uint32_t total32;
    };
    // These totals lie on both sides of the 16-bit limit. At 65536 the 16-bit field must be zero
    // and only the 32-bit one carries the size. NumSects stays 65535 in both passes, so the second
    // also shows that the total comes from the record and not from the partition.
    for (Case c : {Case{65535, 65535, 65535}, Case{65536, 0, 65536}}) {
        FAT_BPB_INFO bpb;
        FAT_BPB_INFO::Layout l;
        l.sectorsPerCluster = 4;
        l.rootEntries = 512;
        l.totalSectors = c.total;
        l.sectorsPerFat = 64;
        l.serialNumber = 0;
        bpb.SetLayout(l);
        // The nonzero fill makes the checks count: a field that fatBuildBpb left alone would read
        // 0xF6 bytes, not the expected value or zero.
        std::vector<std::uint8_t> s(512, 0xF6);
        ASSERT_EQ(fatBuildBpb(s.data(), &bpb, &pi), 0u);
        EXPECT_EQ(fat::Get16(&s[19]), c.total16);
        EXPECT_EQ(fat::Get32(&s[32]), c.total32);
        EXPECT_EQ(s[0], 0xEB); // a never-written sector gets its jump
        EXPECT_EQ(s[21], 0xF8);
        // A logical partition below the CHS limit counts from its extended boot record.
        EXPECT_EQ(fat::Get32(&s[28]), 63u);
        // A zero serial is replaced, in the record and the partition record alike.
        EXPECT_NE(fat::Get32(&s[39]), 0u);
        EXPECT_EQ(fat::Get32(&s[39]), bpb.GetSerialNumber());
        EXPECT_EQ(pi.ulSerial, bpb.GetSerialNumber());
        // szLabel is empty because pi was zero-initialised, so the label field gets the
        // conventional placeholder.
        EXPECT_EQ(std::string(s.begin() + 43, s.begin() + 54), "NO NAME    ");
        EXPECT_EQ(std::string(s.begin() + 54, s.begin() + 62), "FAT16   ");
        EXPECT_EQ(fat::Get16(&s[510]), 0xAA55u);
    }

    // FAT32, not mirrored: bit 7 and the active FAT; the primary partition's start is hidden.
    pi.ulFlags = PI_VALID;
    pi.ucType = 0x0C;
    FAT_BPB_INFO bpb;
    FAT_BPB_INFO::Layout l;
    l.fatType = fat::kFat32;
    l.sectorsPerCluster = 8;
    l.reservedSectors = 32;
    l.rootCluster = 2;
    l.totalSectors = 2000000;
    l.sectorsPerFat = 2000;
    l.mirrored = false;
    l.activeFat = 1;
    // These stray bits show what survives the rebuild: the high byte 0x0F is kept, while the low
    // byte is replaced by 0x80 for no mirroring plus active FAT 1, giving 0x0F81.
    l.extendedFlags = 0x0F0F;
    l.serialNumber = 0x11223344;
    bpb.SetLayout(l);
    std::vector<std::uint8_t> s(512, 0);
    ASSERT_EQ(fatBuildBpb(s.data(), &bpb, &pi), 0u);
    EXPECT_EQ(fat::Get16(&s[40]), 0x0F00u | 0x81u);
    EXPECT_EQ(fat::Get32(&s[28]), pi.StartSect);
    EXPECT_EQ(fat::Get32(&s[67]), 0x11223344u);
    EXPECT_EQ(fat::Get32(&s[508]), 0xAA550000u);
    // A zero 16-bit FAT size marks the sector as FAT32, so the size of 2000 must not appear here.
    EXPECT_EQ(fat::Get16(&s[22]), 0u);
    FAT_BPB_INFO again;
    // Parsing the built bytes closes the loop: cluster count and active FAT must come back as the
    // layout gave them.
    ASSERT_EQ(again.Parse(s.data()), 0u);
    EXPECT_EQ(again.GetClusterCount(), bpb.GetClusterCount());
    EXPECT_EQ(again.GetActiveFat(), 1u);
    EXPECT_EQ(fatBuildBpb(nullptr, &bpb, &pi), 4u);
}

} // namespace
