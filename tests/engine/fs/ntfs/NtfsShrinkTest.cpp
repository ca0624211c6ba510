// The on-the-fly shrink on mkntfs volumes: a test-only mover copies every in-use cluster past
// the new end below it and builds the two lists, then Resize; ntfsfix -n, ntfsresize --info,
// ntfsinfo, ntfsls and ntfscat judge the shortened volume.

#include "engine/fs/ntfs/NtfsShrink.h"

#include "engine/fs/StateMap.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace {

std::string Pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::mt19937 random(seed);
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

// Owns the nodes of one RESIZE_EXTENT list.
struct ExtentList {
    std::vector<std::unique_ptr<RESIZE_EXTENT>> nodes;
    void Add(std::uint32_t first, std::uint32_t count) {
        if (!nodes.empty() && nodes.back()->ulFirstSector + nodes.back()->ulSectorCount == first) {
            nodes.back()->ulSectorCount += count;
            return;
        }
        nodes.push_back(std::make_unique<RESIZE_EXTENT>());
        nodes.back()->ulFirstSector = first;
        nodes.back()->ulSectorCount = count;
        if (nodes.size() > 1)
            nodes[nodes.size() - 2]->next = nodes.back().get();
    }
    RESIZE_EXTENT* Head() { return nodes.empty() ? nullptr : nodes.front().get(); }
};

const std::vector<std::string> kFiles = {"/ONE.BIN", "/FRAG1", "/FRAG2", "/Dir/Sub/Deep.txt",
                                         "/Dir/BIG.BIN"};

class NtfsShrink : public ntfstest::NtfsVolumeOnDisk {
protected:
    void BuildFiles(std::uint32_t clusterSize) {
        jtfix::NtfsOptions options;
        options.clusterSize = clusterSize;
        options.steps = {{"fragment", "/FRAG1", "/FRAG2", "700", "7"},
                         {"mkdir", "/Dir"},
                         {"mkdir", "/Dir/Sub"},
                         {"write", "/Dir/Sub/Deep.txt", "100", "2"},
                         {"write", "/Dir/BIG.BIN", "600000", "5"}};
        Build(options, {{"ONE.BIN", Pattern(300000, 1)}}, 4);
        for (const std::string& file : kFiles)
            before_.push_back(Cat(file));
        tree_ = Tool({"ntfsls", "-R", "-a", "{}"});
    }
    // Copies every in-use cluster past the new end cluster to free clusters below it, keeping
    // the middle cluster and the one the shrink takes for the backup boot sector free.
    void Move(std::uint32_t newSize, ExtentList* oldList, ExtentList* newList) {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        const std::uint32_t spc = fs.GetSectorsPerCluster();
        const std::uint32_t end = (newSize - 1) / spc;
        const std::uint32_t middle = newSize / spc / 2;
        STATE_MAP* map = fs.GetVolumeBitmap();
        std::set<std::uint32_t> keep = {middle};
        std::uint32_t spare = map->GetPrevClear(end);
        if (spare == middle)
            spare = map->GetPrevClear(middle);
        keep.insert(spare);
        std::vector<std::uint8_t> cluster(std::size_t{spc} * 512);
        std::uint32_t to = 0;
        for (std::uint32_t c = end + 1; c < fs.GetClusterCount(); ++c) {
            if (!map->IsSet(c))
                continue;
            while (to < end && (!map->IsClear(to) || keep.count(to) != 0))
                ++to;
            ASSERT_LT(to, end) << "no room below the new end";
            ASSERT_EQ(fs.ReadSectors(cluster.data(), c * spc, spc), 0u);
            ASSERT_EQ(fs.WriteSectors(cluster.data(), to * spc, spc), 0u);
            oldList->Add(c * spc, spc);
            newList->Add(to * spc, spc);
            ++to;
        }
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    std::uint32_t Shrink(std::uint32_t newSize) {
        ExtentList oldList, newList;
        Move(newSize, &oldList, &newList);
        NTFS_FILESYSTEM fs(pi_);
        const std::uint32_t r = fs.Resize(pi_->NumSects, newSize, oldList.Head(), newList.Head());
        const std::uint32_t closed = fs.UnInit();
        return r != 0 ? r : closed;
    }
    std::uint32_t Minimum() {
        NTFS_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Init(), 0u);
        std::uint32_t minimum = 0;
        EXPECT_EQ(CalcMinSotf(&fs, &minimum), 0u);
        EXPECT_EQ(fs.UnInit(), 0u);
        return minimum;
    }
    std::uint32_t ClusterCount() {
        NTFS_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Init(), 0u);
        const std::uint32_t count = fs.GetClusterCount();
        EXPECT_EQ(fs.UnInit(), 0u);
        return count;
    }
    // The shortened volume as the tools see it.
    void ExpectShrunk(std::uint32_t newSize, std::uint32_t spc) {
        jtfix::Extent small = where_;
        small.sectors = newSize;
        jtfix::ToolResult check = jtfix::NtfsCheck(small);
        EXPECT_TRUE(check.Ok()) << check.Describe();
        jtfix::ToolResult info = jtfix::NtfsTool(small, {"ntfsresize", "--info", "-f", "{}"});
        EXPECT_TRUE(info.Ok()) << info.Describe();
        jtfix::ToolResult volume = jtfix::NtfsTool(small, {"ntfsinfo", "-m", "{}"});
        EXPECT_TRUE(volume.Ok()) << volume.Describe();
        const std::uint32_t clusters = (newSize - 1) / spc;
        EXPECT_EQ(std::stoul(ntfstest::Field(volume.out, "Volume Size in Clusters")), clusters);
        for (std::size_t i = 0; i < kFiles.size(); ++i) {
            jtfix::ToolResult cat = jtfix::NtfsTool(small, {"ntfscat", "{}", kFiles[i]});
            EXPECT_TRUE(cat.Ok()) << cat.Describe();
            EXPECT_TRUE(cat.out == before_[i]) << kFiles[i];
        }
        jtfix::ToolResult tree = jtfix::NtfsTool(small, {"ntfsls", "-R", "-a", "{}"});
        EXPECT_EQ(tree.out, tree_);
        // The backup boot sector at the new last sector matches sector 0.
        EXPECT_EQ(Raw(std::uint64_t{newSize - 1} * 512, 512), Raw(0, 512));
    }
    std::vector<std::string> before_;
    std::string tree_;
};

struct ShrinkCase {
    std::uint32_t clusterSize;
    const char* size; // "min+1", "half", "one-less"
    std::uint32_t extraSectors;
};

class NtfsShrinkSizes : public NtfsShrink, public testing::WithParamInterface<ShrinkCase> {};

TEST_P(NtfsShrinkSizes, TheShrunkVolumeIsCleanAndFilesReadBack) {
    const ShrinkCase& c = GetParam();
    BuildFiles(c.clusterSize);
    const std::uint32_t spc = c.clusterSize / 512;
    const std::uint32_t count = ClusterCount();
    const std::uint32_t minimum = Minimum();
    std::uint32_t clusters = count - 1;
    if (std::string(c.size) == "min+1")
        clusters = minimum + 1;
    else if (std::string(c.size) == "half")
        clusters = (minimum + count) / 2;
    const std::uint32_t newSize = clusters * spc + 1 + c.extraSectors;
    ASSERT_EQ(Shrink(newSize), 0u);
    ExpectShrunk(newSize, spc);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NtfsShrinkSizes,
                         testing::Values(ShrinkCase{4096, "half", 0}, ShrinkCase{4096, "min+1", 0},
                                         ShrinkCase{4096, "one-less", 0},
                                         ShrinkCase{4096, "half", 5}, ShrinkCase{512, "half", 0},
                                         ShrinkCase{512, "min+1", 0}));

TEST_F(NtfsShrink, GrowthAndSizesBelowTheMinimumAreRefusedBeforeAnyWrite) {
    BuildFiles(4096);
    const std::string image = Image();
    {
        NTFS_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Resize(pi_->NumSects, pi_->NumSects + 8, nullptr, nullptr), 4u);
        EXPECT_EQ(fs.UnInit(), 0u);
    }
    const std::uint32_t minimum = Minimum();
    {
        NTFS_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Resize(pi_->NumSects, (minimum - 1) * 8 + 1, nullptr, nullptr), 506u);
        EXPECT_EQ(fs.UnInit(), 0u);
    }
    {
        // Extents off cluster boundaries.
        ExtentList oldList, newList;
        oldList.Add(9, 8);
        newList.Add(100, 8);
        NTFS_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Resize(pi_->NumSects, pi_->NumSects / 2, oldList.Head(), newList.Head()), 4u);
        EXPECT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Image() == image);
}

TEST_F(NtfsShrink, ARunPastTheEndMissingFromTheListsIsRefused) {
    BuildFiles(4096);
    ExtentList oldList, newList;
    const std::uint32_t count = ClusterCount();
    const std::uint32_t newSize = (Minimum() + count) / 2 * 8 + 1;
    Move(newSize, &oldList, &newList);
    ASSERT_GE(oldList.nodes.size(), 1u);
    // The last moved range is left out of both lists.
    const std::uint32_t dropped = oldList.nodes.back()->ulSectorCount;
    ASSERT_GT(dropped, 0u);
    std::uint32_t left = dropped;
    while (left != 0) {
        RESIZE_EXTENT* last = newList.nodes.back().get();
        const std::uint32_t take = std::min(left, last->ulSectorCount);
        last->ulSectorCount -= take;
        left -= take;
        if (last->ulSectorCount == 0) {
            newList.nodes.pop_back();
            if (!newList.nodes.empty())
                newList.nodes.back()->next = nullptr;
        }
    }
    oldList.nodes.pop_back();
    if (!oldList.nodes.empty())
        oldList.nodes.back()->next = nullptr;
    NTFS_FILESYSTEM fs(pi_);
    EXPECT_EQ(fs.Resize(pi_->NumSects, newSize, oldList.Head(), newList.Head()), 1547u);
    fs.UnInit();
    // The boot sector still describes the old size.
    EXPECT_EQ(ntfsGet64(reinterpret_cast<const std::uint8_t*>(Raw(0, 512).data()) +
                        kNtfsBootTotalSectors),
              pi_->NumSects - 1);
}

TEST_F(NtfsShrink, ANewRunInUseIsRefused) {
    BuildFiles(4096);
    ExtentList oldList, newList;
    const std::uint32_t newSize = (Minimum() + ClusterCount()) / 2 * 8 + 1;
    Move(newSize, &oldList, &newList);
    ASSERT_FALSE(newList.nodes.empty());
    newList.nodes.front()->ulFirstSector = 0; // the boot cluster is in use
    NTFS_FILESYSTEM fs(pi_);
    EXPECT_EQ(fs.Resize(pi_->NumSects, newSize, oldList.Head(), newList.Head()), 506u);
    fs.UnInit();
}

} // namespace
