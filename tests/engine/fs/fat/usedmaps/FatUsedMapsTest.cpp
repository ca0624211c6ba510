// The used-sector maps of FAT volumes by mkfs.fat with files put by mtools, against the clusters
// that mshowfat lists: only the sectors a file's size covers count, and with the swap flag a
// swap file keeps its first 4096 bytes.

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/fs/fat/usedmaps/FatVolumeFixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

using UsedMaps = usedmaps::FatVolume;

// Clusters here are 4 sectors, 2048 bytes, so the expected sectors can be worked out by hand: 9000
// bytes round up to 18 sectors, four full clusters and 2 sectors of a fifth, whose other 2 sectors
// must stay clear.
TEST_F(UsedMaps, AFileMarksTheSectorsItsSizeCovers) {
    const jtfix::FileSet files{
        {"ONE.BIN", "1"},
        {"EMPTY.BIN", ""},
        {"PART.BIN", std::string(9000, 'p')}, // 4 full clusters and 2 sectors of a fifth
        {"PAGEFILE.SYS", std::string(100 * 1024, 's')},
        {"WIN386.SWP", std::string(20000, 'w')},
        {"WIN386AB.SWP", std::string(9000, 'w')},
        {"PAGEFILE.DAT", std::string(9000, 'd')},
        {"SMALLSWP/PAGEFILE.SYS", std::string(4000, 's')},
    };
    ASSERT_NO_FATAL_FAILURE(BuildWith(16, files, 4));
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    struct Case {
        const char* path;
        const char* name11;
        std::uint32_t size;
        bool swap;
    } cases[] = {
        {"/ONE.BIN", "ONE     BIN", 1, false},
        {"/EMPTY.BIN", "EMPTY   BIN", 0, false},
        {"/PART.BIN", "PART    BIN", 9000, false},
        {"/PAGEFILE.SYS", "PAGEFILESYS", 100 * 1024, true},
        {"/WIN386.SWP", "WIN386  SWP", 20000, true},
        {"/WIN386AB.SWP", "WIN386ABSWP", 9000, true},
        {"/PAGEFILE.DAT", "PAGEFILEDAT", 9000, false},
    };
    // The entry is read again from the disk for every case because marking may change the size
    // inside the caller's 32 bytes. An entry reused from an earlier pass could carry 4096 instead
    // of the real size.
    for (std::uint32_t flags : {GB_FILE_DATA, GB_FILE_DATA | GB_SKIP_PAGING}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(flags));
            auto entry = RootEntry(c.name11);
            STATE_MAP map;
            ASSERT_EQ(map.Create(bpb_.GetTotalSectors(), false), 0u);
            ASSERT_EQ(fs.MarkFileSectors(entry.data(), &map, flags, nullptr), 0u);
            const bool shortened = c.swap && (flags & GB_SKIP_PAGING);
            const std::uint64_t bytes = shortened ? 4096 : c.size;
            // A shortened file is expected to set 8 sectors, the first two clusters of its chain.
            // For the empty file the expected list is simply empty and mshowfat is not asked about
            // it.
            EXPECT_EQ(usedmaps::SetBits(map), c.size == 0 ? std::vector<std::uint32_t>{}
                                                          : SectorsOf(ClustersOf(c.path), bytes));
            // Offset 28 of a directory entry holds the file size. It must follow the shortening,
            // so PAGEFILE.SYS goes from 102400 to 4096 under GB_SKIP_PAGING and keeps 102400
            // without it.
            EXPECT_EQ(fat::Get32(entry.data() + 28), bytes);
        }
    }
    EXPECT_EQ(fs.MarkFileSectors(nullptr, nullptr, GB_FILE_DATA, nullptr), 4u);
}

// The base name has nine characters, so the short entry reads HIBERF~1SYS, which is not enough to
// treat the file as shortenable. Without a long name all 20000 bytes count, 40 sectors; with one,
// matched whatever its case, only 8 do.
TEST_F(UsedMaps, TheHibernationFileNeedsItsLongName) {
    ASSERT_NO_FATAL_FAILURE(BuildWith(16, {{"hiberfile.sys", std::string(20000, 'h')}}, 4));
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    const auto clusters = ClustersOf("/hiberfile.sys");
    // The cast gives both list elements the type const char*; a bare nullptr would stop the
    // compiler from deducing the list's element type.
    for (const char* longName : {static_cast<const char*>(nullptr), "HiberFile.SYS"}) {
        SCOPED_TRACE(longName ? longName : "no long name");
        auto entry = RootEntry("HIBERF~1SYS");
        STATE_MAP map;
        ASSERT_EQ(map.Create(bpb_.GetTotalSectors(), false), 0u);
        ASSERT_EQ(fs.MarkFileSectors(entry.data(), &map, GB_FILE_DATA | GB_SKIP_PAGING, longName),
                  0u);
        EXPECT_EQ(usedmaps::SetBits(map), SectorsOf(clusters, longName ? 4096 : 20000));
    }
}

// ---- Whole maps against a reference walk by mshowfat, and an image made from the map.

jtfix::FileSet FilledVolume() {
    jtfix::FileSet files{
        {"PAGEFILE.SYS", std::string(64 * 1024, 's')},      {"EMPTY.TXT", ""}, {"ONE.TXT", "1"},
        {"DEEP/ER/STILL/NOTE.TXT", std::string(3333, 'n')}, {"EMPTYDIR/", ""},
    };
    // Enough names to spread the folder over several clusters.
    for (int i = 0; i < 90; ++i) {
        // Sizes run from 100 to 62400 bytes in steps of 700, so files end at varying points within
        // their last cluster. Neighbours hold different letters, so a cluster copied from the
        // wrong file shows up when the contents are compared.
        files.push_back({"MANY/LONGER FILE NAME " + std::to_string(i) + ".TXT",
                         std::string(100u + 700u * i, static_cast<char>('a' + i % 26))});
    }
    return files;
}

// Reference learns of folders only from this list, so a folder added to FilledVolume must be added
// here too, each parent included. The root is left out because Reference covers it separately for
// each FAT type.
const std::vector<std::string> kFolders{"/DEEP", "/DEEP/ER", "/DEEP/ER/STILL", "/EMPTYDIR",
                                        "/MANY"};

class WholeMaps : public usedmaps::FatVolume, public ::testing::WithParamInterface<int> {
protected:
    // The sectors a reference walk finds: the system area, every sector of every folder cluster
    // (the FAT32 root from its chain in the FAT), and the sectors each file's size covers.
    std::vector<std::uint32_t> Reference(const jtfix::FileSet& files, bool skipSwap) {
        std::vector<std::uint32_t> sectors;
        // On FAT12 and FAT16 this range also takes in the fixed root directory, which lies just
        // before the first data sector.
        for (std::uint32_t s = 0; s < bpb_.GetFirstDataSector(); ++s) {
            sectors.push_back(s);
        }
        auto folderSectors = [&](const std::vector<std::uint32_t>& clusters) {
            for (std::uint32_t c : clusters) {
                // A directory's entry records no size to trim by, so its clusters count whole,
                // including sectors past the last name.
                for (std::uint32_t k = 0; k < bpb_.GetSectorsPerCluster(); ++k) {
                    sectors.push_back(bpb_.ClusterToSector(c) + k);
                }
            }
        };
        for (const std::string& folder : kFolders) {
            folderSectors(ClustersOf(folder));
        }
        // The FAT32 root is an ordinary cluster chain in the data area, which the system-area loop
        // above does not reach. It is followed through the first FAT copy.
        if (bpb_.GetFatType() == fat::kFat32) {
            std::vector<std::uint32_t> chain;
            const std::uint32_t n = bpb_.GetFatEntryCount();
            auto region = fattest::ReadSectors(where_, bpb_.GetReservedSectors(),
                                               fat::FatSizeInSectors(bpb_.GetFatType(), n));
            std::vector<std::uint32_t> fatValues(n);
            fat::DecodeEntries(bpb_.GetFatType(), region.data(), region.size(), fatValues.data(),
                               n);
            // The test c < n keeps the index inside fatValues, and the limit on the chain's length
            // ends the walk if the links form a loop.
            for (std::uint32_t c = bpb_.GetRootCluster();
                 fat::IsLink(c) && c < n && chain.size() < n; c = fatValues[c]) {
                chain.push_back(c);
            }
            folderSectors(chain);
        }
        for (const jtfix::FileSpec& f : files) {
            if (f.path.back() == '/' || f.contents.empty()) {
                continue;
            }
            const bool swap = skipSwap && f.path == "PAGEFILE.SYS";
            auto own = SectorsOf(ClustersOf("/" + f.path), swap ? 4096 : f.contents.size());
            sectors.insert(sectors.end(), own.begin(), own.end());
        }
        // SetBits returns ascending sectors, so the lists compare directly, and the caller relies
        // on the last element being the highest used sector. Duplicates are kept on purpose: a
        // sector claimed twice makes the comparison fail.
        std::sort(sectors.begin(), sectors.end());
        return sectors;
    }
};

TEST_P(WholeMaps, TheMapIsWhatAReferenceWalkFinds) {
    const jtfix::FileSet files = FilledVolume();
    // FAT12 cannot number as many as 4085 clusters, so that volume is given 64-sector clusters of
    // 32 KiB to keep the count low.
    ASSERT_NO_FATAL_FAILURE(BuildWith(GetParam(), files, GetParam() == 12 ? 64 : 0));
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    for (std::uint32_t flags :
         {GB_STRUCTURES | GB_FILE_DATA, GB_STRUCTURES | GB_FILE_DATA | GB_SKIP_PAGING}) {
        SCOPED_TRACE(flags);
        STATE_MAP* raw = nullptr;
        ASSERT_EQ(fs.GenerateBitmap(&raw, flags), 0u);
        // The caller owns the map that GenerateBitmap hands back, so it goes straight into a
        // unique_ptr.
        std::unique_ptr<STATE_MAP> map(raw);
        const auto expected = Reference(files, (flags & GB_SKIP_PAGING) != 0);
        EXPECT_EQ(usedmaps::SetBits(*map), expected);
        EXPECT_EQ(map->ulTotalUnits, bpb_.GetTotalSectors());
        EXPECT_EQ(map->ulSectsPerBit, 1u);
        // Both this field and ulLastUsedUnit name the last sector itself, not the one after it,
        // hence the minus 1.
        EXPECT_EQ(map->ulEndOfSystemArea, bpb_.GetFirstDataSector() - 1);
        EXPECT_EQ(map->ulLastUsedUnit, expected.back());

        // The two maps split the same sectors between them.
        STATE_MAP* s = nullptr;
        STATE_MAP* d = nullptr;
        ASSERT_EQ(fs.GenerateBitmaps(&s, &d, flags), 0u);
        std::unique_ptr<STATE_MAP> structures(s), data(d);
        auto both = usedmaps::SetBits(*structures);
        auto dataBits = usedmaps::SetBits(*data);
        both.insert(both.end(), dataBits.begin(), dataBits.end());
        // Sorting without removing repeats checks both ways: a sector set in both maps would
        // appear twice, and one set in neither would be absent.
        std::sort(both.begin(), both.end());
        EXPECT_EQ(both, expected);
    }

    // An image of only the used sectors is a whole volume with every file.
    STATE_MAP* raw = nullptr;
    ASSERT_EQ(fs.GenerateBitmap(&raw, GB_STRUCTURES | GB_FILE_DATA | GB_SKIP_PAGING), 0u);
    std::unique_ptr<STATE_MAP> map(raw);
    // The copy holds the volume alone, starting at sector 0, so the partition offset is added on
    // the source side of each copy only.
    jtfix::Extent copy{dir_ + "/copy.img", 0, where_.sectors};
    // Sectors never copied read as zeros, so a needed sector that the map leaves out shows up in
    // fsck.fat or in a file's contents.
    jtfix::CreateSparseFile(copy.image, copy.Bytes());
    const auto used = usedmaps::SetBits(*map);
    for (std::size_t i = 0; i < used.size();) {
        std::size_t j = i + 1;
        // Consecutive sectors are gathered into one copy: for 5, 6, 7, 9 the first pass stops with
        // j = 3 and copies 1536 bytes from sector 5, and the next starts at 9.
        while (j < used.size() && used[j] == used[j - 1] + 1) {
            ++j;
        }
        jtfix::CopyRange(where_.image, where_.Offset() + std::uint64_t{used[i]} * 512, copy.image,
                         std::uint64_t{used[i]} * 512, (j - i) * 512);
        i = j;
    }
    auto check = jtfix::FsckFat(copy);
    EXPECT_TRUE(check.Ok()) << check.out << check.err;
    for (const jtfix::FileSpec& f : files) {
        if (f.path.back() == '/') {
            continue;
        }
        const std::string got = jtfix::FatRead(copy, "/" + f.path);
        // Making the map leaves the entry on disk alone, so the copied file still reports 65536
        // bytes. Only its first 4096 were copied, so the rest is not compared.
        if (f.path == "PAGEFILE.SYS") {
            EXPECT_EQ(got.size(), f.contents.size());
            EXPECT_EQ(got.substr(0, 4096), f.contents.substr(0, 4096));
        } else {
            EXPECT_EQ(got, f.contents) << f.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FatTypes, WholeMaps, ::testing::Values(12, 16, 32));

// With 2 sectors to a cluster, the 64 KiB page file starts with 64 clusters and must end with 4.
// WIN386.SWP is already below 4096 bytes and must keep its size and contents.
TEST_F(UsedMaps, SwapFilesAreShortenedOnDisk) {
    const jtfix::FileSet files{{"PAGEFILE.SYS", std::string(64 * 1024, 's')},
                               {"WIN386.SWP", std::string(3000, 'w')},
                               {"KEEP.TXT", std::string(9000, 'k')}};
    ASSERT_NO_FATAL_FAILURE(BuildWith(16, files, 2));
    const auto keepBefore = ClustersOf("/KEEP.TXT");
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    const std::uint32_t freeBefore = fs.GetBpb()->CountFreeClusters();
    ASSERT_EQ(fs.TruncateSwapFiles(), 0u);
    // ClustersOf remembers its answers. Without this, KEEP.TXT would be compared with its own
    // remembered chain and a move would go unnoticed.
    clusters_.clear();
    auto check = jtfix::FsckFat(where_);
    EXPECT_TRUE(check.Ok()) << check.out << check.err;
    EXPECT_EQ(jtfix::FatRead(where_, "/PAGEFILE.SYS"), std::string(4096, 's'));
    EXPECT_EQ(ClustersOf("/PAGEFILE.SYS").size(), 4u); // 8 sectors
    EXPECT_EQ(jtfix::FatRead(where_, "/WIN386.SWP"), std::string(3000, 'w'));
    EXPECT_EQ(jtfix::FatRead(where_, "/KEEP.TXT"), std::string(9000, 'k'));
    EXPECT_EQ(ClustersOf("/KEEP.TXT"), keepBefore);
    // Only the page file gives up space, 60 clusters, and the engine's count in memory must show
    // it without another Init.
    EXPECT_EQ(fs.GetBpb()->CountFreeClusters(), freeBefore + 64 - 4);
}

} // namespace
