// Round trips of real volumes through part-store images: jtpartimage writes the used blocks of
// a FAT volume (mkfs.fat, mcopy) and an ext2 volume (mke2fs -d) through the library's exports,
// reads them back into a zeroed disk, and the real tools judge the result.

#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/ImageIo.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>

using namespace jtfix;
namespace fs = std::filesystem;

namespace {

// A new folder on the profile's C: drive, where the library finds image files.
std::string FolderOnC(const std::string& name) {
    std::string folder = jttest::TempRoot() + "/drive_c/" + name;
    // Tests add up and count the files in this folder, so files left by an earlier run or mode
    // must go first.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Stretches of 100 bytes alternate between letters and random bytes: 0 to 99 are letters, 100 to
// 199 random. The data thus compresses only in part, and the same seed gives the same bytes each
// time.
std::string Noise(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = (i / 100) % 2 ? static_cast<char>(rng()) : static_cast<char>('a' + i % 26);
    return s;
}

const FileSet& Files() {
    // Built once, so the contents put on the volumes and those compared later are the same
    // objects.
    static const FileSet files = {
        {"README.TXT", "a small file\n"},
        {"DATA/BIG.BIN", Noise(300000, 1)},
        {"DATA/SUB/MID.BIN", Noise(70000, 2)},
        {"EMPTY/", ""},
    };
    return files;
}

struct Disk {
    // Must stay before image, whose initializer uses the folder; members are initialized in the
    // order of declaration.
    std::string folder = jttest::MakeTempDir("rt");
    DiskImage image = DiskImage::OfCylinders(folder + "/disk.img", 10);
    std::vector<PartitionInfo> parts;
    Extent fat, ext2;

    Disk() {
        parts = image.Partition({{0x06, 4}, {0x83, 4}});
        // FindPartition is asked for numbers from 1, while the tool's read command counts from 0:
        // this volume is index 0 and the ext2 one index 1.
        fat = ExtentOf(image, FindPartition(parts, 1));
        ext2 = ExtentOf(image, FindPartition(parts, 2));
        FatOptions options;
        options.fatBits = 16;
        MakeFat(fat, options, Files());
        MakeExt2(ext2, {}, Files());
    }
};

ToolResult Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{JT_PARTIMAGE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv);
}

} // namespace

TEST(PartImageTool, UsedBlocksOfRealVolumesRoundTrip) {
    // Made once for all modes, as the tool only reads the source disk.
    Disk disk;
    struct Mode {
        const char* what;
        std::vector<std::string> args;
    };
    const Mode modes[] = {
        {"stored", {}},
        {"high compression, spanned", {"--flags", "4", "--limit", "400000"}},
        {"low compression with deflate, spanned", {"--flags", "0x202", "--limit", "250000"}},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.what);
        std::string dir = FolderOnC("img");
        std::vector<std::string> args{"write", disk.image.Path(), dir + "/parts.jti"};
        args.insert(args.end(), m.args.begin(), m.args.end());
        ToolResult w = Tool(args);
        ASSERT_TRUE(w.Ok()) << w.Describe();
        // Only what the volumes use went in: far less than the partitions.
        std::uint64_t stored = 0;
        for (const auto& e : fs::directory_iterator(dir))
            stored += fs::file_size(e.path());
        // Has to run before back.img is created in the same folder, as its size would be added
        // too.
        EXPECT_LT(stored, (disk.fat.Bytes() + disk.ext2.Bytes()) / 4);
        // Only modes with a limit have more than two arguments; at least two files show that the
        // image was really split.
        if (m.args.size() > 2) {
            EXPECT_GE(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
        }

        DiskImage back(dir + "/back.img", disk.image.Sectors());
        // Both partitions go into the same file, each at its original start sector. The second
        // read must leave the first one's data in place.
        for (int index = 0; index < 2; ++index) {
            const Extent& src = index == 0 ? disk.fat : disk.ext2;
            ToolResult r = Tool({"read", dir + "/parts.jti", std::to_string(index), back.Path(),
                                 "--offset", std::to_string(src.start)});
            ASSERT_TRUE(r.Ok()) << r.Describe();
        }
        Extent fat{back.Path(), disk.fat.start, disk.fat.sectors};
        Extent ext2{back.Path(), disk.ext2.start, disk.ext2.sectors};
        ToolResult fsck = FsckFat(fat);
        EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
        ToolResult e2 = E2fsck(ext2);
        EXPECT_TRUE(e2.Ok()) << e2.Describe();
        for (const auto& f : Files()) {
            // An entry ending in a slash is a folder and has no contents to compare.
            if (f.path.back() == '/')
                continue;
            EXPECT_EQ(FatRead(fat, f.path), f.contents) << f.path;
            EXPECT_EQ(Ext2Read(ext2, f.path), f.contents) << f.path;
        }
    }
}

TEST(PartImageTool, AllSectorsGiveTheSameBytes) {
    Disk disk;
    std::string dir = FolderOnC("all");
    // Blocks of three sectors do not line up with the file system's own blocks, and the last one
    // may reach past the partition.
    ToolResult w = Tool({"write", disk.image.Path(), dir + "/all.jti", "--all", "--spb", "3"});
    ASSERT_TRUE(w.Ok()) << w.Describe();
    std::string out = dir + "/p2.bin";
    // Without --offset the partition starts at byte 0 of the output, hence the second skip of 0 in
    // the comparison.
    ToolResult r = Tool({"read", dir + "/all.jti", "1", out});
    ASSERT_TRUE(r.Ok()) << r.Describe();
    ToolResult cmp = RunTool({"cmp", "-n", std::to_string(disk.ext2.Bytes()), "-i",
                              std::to_string(disk.ext2.Offset()) + ":0", disk.image.Path(), out});
    EXPECT_TRUE(cmp.Ok()) << cmp.Describe();
    // The comparison stops after the partition's length, so only this check would notice padding
    // of the last block left in the output.
    EXPECT_EQ(FileSize(out), disk.ext2.Bytes());
}
