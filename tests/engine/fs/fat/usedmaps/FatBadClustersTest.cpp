// Bad-cluster marks of FAT volumes by mkfs.fat: listed as mkfs.fat -l left them, set from a list
// of disk sectors and written to every FAT copy (fsck.fat -n clean, mtools still reads the
// files), added with their refusals, and cleared.

#include "engine/disk/SectorList.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/fs/fat/usedmaps/FatVolumeFixture.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using BadClusters = usedmaps::FatVolume;

const jtfix::FileSet kFiles{{"KEEP.TXT", std::string(5000, 'k')}, {"D/IN.TXT", "inside"}};

// The FAT entries of the image, copy k, as the engine keeps them in memory.
std::vector<std::uint32_t> FatOnDisk(const jtfix::Extent& where, FAT_BPB_INFO& bpb,
                                     std::uint32_t copy) {
    const std::uint32_t n = bpb.GetFatEntryCount();
    auto region =
        fattest::ReadSectors(where, bpb.GetReservedSectors() + copy * bpb.GetSectorsPerFat(),
                             fat::FatSizeInSectors(bpb.GetFatType(), n));
    std::vector<std::uint32_t> values(n);
    fat::DecodeEntries(bpb.GetFatType(), region.data(), region.size(), values.data(), n);
    return values;
}

std::vector<std::uint32_t> BadOf(const std::vector<std::uint32_t>& fat) {
    std::vector<std::uint32_t> bad;
    for (std::uint32_t c = 2; c < fat.size(); ++c) {
        if (fat::IsBad(fat[c])) {
            bad.push_back(c);
        }
    }
    return bad;
}

std::vector<std::uint32_t> ListOf(SECT_LIST& list) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        out.push_back(list.GetAt(i));
    }
    return out;
}

TEST_F(BadClusters, MkfsBadBlocksAppearInTheList) {
    // mkfs.fat counts bad blocks in KiB from the start of the volume.
    const std::string listFile = dir_ + "/bad.txt";
    std::ofstream(listFile) << "3000\n3001\n";
    ASSERT_NO_FATAL_FAILURE(BuildWith(16, kFiles, 4, {"-l", listFile}));
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    SECT_LIST list;
    ASSERT_EQ(fs.GetBadSectorList(&list), 0u);
    const std::uint32_t c = bpb_.SectorToCluster(6000);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t k = 0; k < 4; ++k) {
        expected.push_back(bpb_.ClusterToSector(c) + k);
    }
    EXPECT_EQ(ListOf(list), expected);
    EXPECT_EQ(BadOf(FatOnDisk(where_, bpb_, 0)), std::vector<std::uint32_t>{c});
}

TEST_F(BadClusters, SetReplacesTheMarksAndWritesEveryCopy) {
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        TearDown();
        ASSERT_NO_FATAL_FAILURE(BuildWith(bits, kFiles, bits == 12 ? 64 : 0));
        const std::uint32_t start = pi_->StartSect;
        const std::uint32_t used = bpb_.GetFirstDataSector(); // the first file or the root
        FAT_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        const std::uint32_t last = bpb_.GetLastCluster();
        const std::uint32_t freeCluster = last - 3;
        // A free cluster twice, a system sector, a used cluster, the last cluster and a sector
        // of another partition.
        SECT_LIST list;
        list.Add(start + bpb_.ClusterToSector(freeCluster) + bpb_.GetSectorsPerCluster() - 1);
        list.Add(start + bpb_.ClusterToSector(freeCluster));
        list.Add(start + 1);
        list.Add(start + used);
        list.Add(start + bpb_.ClusterToSector(last));
        list.Add(start - 1);
        ASSERT_EQ(fs.SetBadSectors(&list), 0u);
        const std::vector<std::uint32_t> expected{freeCluster, last};
        for (std::uint32_t copy = 0; copy < bpb_.GetNumberOfFats(); ++copy) {
            EXPECT_EQ(BadOf(FatOnDisk(where_, bpb_, copy)), expected) << "copy " << copy;
        }
        auto check = jtfix::FsckFat(where_);
        EXPECT_TRUE(check.Ok()) << check.out << check.err;
        EXPECT_EQ(jtfix::FatRead(where_, "/KEEP.TXT"), std::string(5000, 'k'));
        EXPECT_EQ(jtfix::FatRead(where_, "/D/IN.TXT"), "inside");

        // The last cluster is listed with all of its sectors, partition-relative.
        SECT_LIST back;
        ASSERT_EQ(fs.GetBadSectorList(&back), 0u);
        EXPECT_EQ(back.GetCount(), 2u * bpb_.GetSectorsPerCluster());
        EXPECT_EQ(back.GetAt(back.GetCount() - 1),
                  bpb_.ClusterToSector(last) + bpb_.GetSectorsPerCluster() - 1);

        // An empty list frees every mark, again in every copy.
        SECT_LIST none;
        ASSERT_EQ(fs.SetBadSectors(&none), 0u);
        for (std::uint32_t copy = 0; copy < bpb_.GetNumberOfFats(); ++copy) {
            EXPECT_TRUE(BadOf(FatOnDisk(where_, bpb_, copy)).empty()) << "copy " << copy;
        }
        EXPECT_TRUE(jtfix::FsckFat(where_).Ok());
    }
}

TEST_F(BadClusters, AddRefusesSystemAndUsedSectorsAndKeepsEarlierMarks) {
    ASSERT_NO_FATAL_FAILURE(BuildWith(16, kFiles, 4));
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    const std::uint32_t last = bpb_.GetLastCluster();
    struct Case {
        const char* name;
        std::uint32_t sector;
        std::uint32_t result;
    } cases[] = {
        {"free cluster", bpb_.ClusterToSector(last - 1), 0},
        {"system area", 0, 509},
        {"used cluster", bpb_.GetFirstDataSector(), 2022},
        {"beyond the last cluster", bpb_.ClusterToSector(last) + bpb_.GetSectorsPerCluster(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SECT_LIST list;
        list.Add(bpb_.ClusterToSector(last)); // a good mark ahead of the one tested
        list.Add(c.sector);
        EXPECT_EQ(fs.AddBadSectors(&list), c.result);
        SECT_LIST back;
        ASSERT_EQ(fs.GetBadSectorList(&back), 0u);
        EXPECT_TRUE(back.Contains(bpb_.ClusterToSector(last)));
    }
    // Nothing reached the disk; clearing leaves no mark in memory.
    EXPECT_TRUE(BadOf(FatOnDisk(where_, bpb_, 0)).empty());
    ASSERT_EQ(fs.ClearBadSectors(), 0u);
    SECT_LIST back;
    ASSERT_EQ(fs.GetBadSectorList(&back), 0u);
    EXPECT_EQ(back.GetCount(), 0u);
    SECT_LIST* none = nullptr;
    EXPECT_EQ(fs.AddBadSectors(none), 4u);
    EXPECT_EQ(fs.SetBadSectors(none), 4u);
    EXPECT_EQ(fs.GetBadSectorList(none), 4u);
}

TEST_F(BadClusters, ClearingARangeRefusesWhatCannotMove) {
    ASSERT_NO_FATAL_FAILURE(BuildWith(16, kFiles, 4));
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    const std::uint32_t last = bpb_.GetLastCluster();
    // A free cluster: nothing to move.
    EXPECT_EQ(fs.ClearClusterRange(last, last), 0u);
    EXPECT_EQ(fs.ClearClusterRange(10, 9), 2004u);
    // A bad cluster stays where it is.
    SECT_LIST list;
    list.Add(bpb_.ClusterToSector(last - 1));
    ASSERT_EQ(fs.AddBadSectors(&list), 0u);
    EXPECT_EQ(fs.ClearClusterRange(last - 1, last + 50), 713u);
    // No room: every cluster of the volume.
    EXPECT_EQ(fs.ClearClusterRange(0, last), 2008u);
    EXPECT_EQ(fs.GetBpb()->GetMoveMap(), nullptr);
    EXPECT_EQ(fs.GetBpb()->GetFatTable()->CountReservedClusters(2, last), 0u);
}

TEST_F(BadClusters, ACopyBitmapTakesTheTargetsBadSectors) {
    ASSERT_NO_FATAL_FAILURE(BuildWith(16, kFiles, 4));
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    const std::uint32_t start = pi_->StartSect;
    const std::uint32_t last = bpb_.GetLastCluster();
    // The volume's own bad cluster joins the list; a bad sector of the target in a free
    // cluster marks that cluster; sectors outside the target are passed over.
    SECT_LIST own;
    own.Add(bpb_.ClusterToSector(last));
    ASSERT_EQ(fs.AddBadSectors(&own), 0u);
    SECT_LIST list;
    list.Add(start + bpb_.ClusterToSector(last - 2) + 1);
    list.Add(start - 5);
    STATE_MAP* raw = nullptr;
    ASSERT_EQ(fs.GenerateCopyBitmap(&raw, &list, pi_), 0u);
    std::unique_ptr<STATE_MAP> map(raw);
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->IsSet(0));
    EXPECT_FALSE(map->IsSet(bpb_.ClusterToSector(last - 2)));
    EXPECT_EQ(list.GetCount(), 2u + bpb_.GetSectorsPerCluster());
    EXPECT_TRUE(list.Contains(start + bpb_.ClusterToSector(last)));
    SECT_LIST back;
    ASSERT_EQ(fs.GetBadSectorList(&back), 0u);
    EXPECT_TRUE(back.Contains(bpb_.ClusterToSector(last - 2)));
    EXPECT_TRUE(back.Contains(bpb_.ClusterToSector(last)));

    // A bad sector under a file moves the file's cluster away first.
    const std::uint32_t under = ClustersOf("/KEEP.TXT")[1];
    SECT_LIST underFile;
    underFile.Add(start + bpb_.ClusterToSector(under));
    raw = nullptr;
    ASSERT_EQ(fs.GenerateCopyBitmap(&raw, &underFile, pi_), 0u);
    map.reset(raw);
    clusters_.clear();
    const auto moved = ClustersOf("/KEEP.TXT");
    EXPECT_EQ(std::count(moved.begin(), moved.end(), under), 0);
    EXPECT_EQ(jtfix::FatRead(where_, "/KEEP.TXT"), std::string(5000, 'k'));
    SECT_LIST after;
    ASSERT_EQ(fs.GetBadSectorList(&after), 0u);
    EXPECT_TRUE(after.Contains(bpb_.ClusterToSector(under)));

    // A bad sector of the target's system area cannot be worked around.
    SECT_LIST system;
    system.Add(start + 1);
    raw = nullptr;
    EXPECT_EQ(fs.GenerateCopyBitmap(&raw, &system, pi_), 509u);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(fs.GenerateCopyBitmap(nullptr, &system, pi_), 4u);
    EXPECT_EQ(fs.GenerateCopyBitmap(&raw, nullptr, pi_), 4u);
}

TEST_F(BadClusters, ClearingARangeMovesItsClustersElsewhere) {
    jtfix::FileSet files{{"FIRST.TXT", std::string(20000, 'f')}, {"D/IN.TXT", "inside"}};
    for (int i = 0; i < 6; ++i) {
        files.push_back({"D/F" + std::to_string(i), std::string(3000u * (i + 1), 'a' + i)});
    }
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        TearDown();
        ASSERT_NO_FATAL_FAILURE(BuildWith(bits, files, bits == 16 ? 4 : 0));
        FAT_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        const std::uint32_t first = 2, last = 40;
        ASSERT_GT(fs.GetBpb()->CountUsedClusters(first, last), 0u);
        ASSERT_EQ(fs.ClearClusterRange(first, last), 0u);
        clusters_.clear();
        EXPECT_EQ(fs.GetBpb()->CountUsedClusters(first, last), 0u);
        auto check = jtfix::FsckFat(where_);
        EXPECT_TRUE(check.Ok()) << check.out << check.err;
        for (const jtfix::FileSpec& f : files) {
            EXPECT_EQ(jtfix::FatRead(where_, "/" + f.path), f.contents) << f.path;
            for (std::uint32_t c : ClustersOf("/" + f.path)) {
                EXPECT_TRUE(c < first || c > last) << f.path << " " << c;
            }
        }
    }
}

} // namespace
