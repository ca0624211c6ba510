// The on-the-fly shrink on mkntfs volumes: a test-only mover copies every in-use cluster past
// the new end below it and builds the two lists, then Resize and ResizePi shorten the partition;
// ntfsfix -n, ntfsresize --info, ntfsinfo, ntfsls and ntfscat judge it as the table now has it.

#include "engine/fs/ntfs/NtfsShrink.h"

#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/partitions/PartitionWrite.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

// The generator is seeded by the caller and each byte is the low byte of one draw, so the same
// size and seed give the same bytes on every run.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::mt19937 random(seed);
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

// Owns the nodes of one RESIZE_EXTENT list.
struct ExtentList {
    // Nodes are held by pointer, so their addresses stay put when the vector grows and the next
    // links between them stay valid.
    std::vector<std::unique_ptr<RESIZE_EXTENT>> nodes;
    // A range that starts where the last one ends is merged into it: Add(80, 8) and then Add(88,
    // 8) leave one node of 16 sectors at 80. Anything else becomes a new node linked behind the
    // last, so the list keeps the order of the calls.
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
    // Null for an empty list. The pointer is good only as long as this object lives, so it has to
    // outlive the Resize call that walks the list.
    RESIZE_EXTENT* Head() { return nodes.empty() ? nullptr : nodes.front().get(); }
};

// The order matters: files_ starts as a copy of this list and before_ is filled in the same order,
// so one index serves both.
const std::vector<std::string> kFiles = {"/ONE.BIN", "/FRAG1", "/FRAG2", "/Dir/Sub/Deep.txt",
                                         "/Dir/BIG.BIN"};

// Builds a volume, plays the caller's part of a shrink by moving data below the new end, runs the
// shrink and compares the result with what was remembered. Most helpers open their own
// NTFS_FILESYSTEM and close it before they return, so each one starts from what is on disk.
class NtfsShrink : public ntfstest::NtfsVolumeOnDisk {
protected:
    // One sector per cylinder: ResizePi takes any length the shrink leaves.
    NtfsShrink() { geometry_ = "\nheads = 1\nsectors = 1"; }
    // With `filler`, /FILL is there too for Occupy to grow.
    void BuildFiles(std::uint32_t clusterSize, bool filler = false, std::uint64_t cylinders = 4) {
        jtfix::NtfsOptions options;
        options.clusterSize = clusterSize;
        options.steps = {{"fragment", "/FRAG1", "/FRAG2", "700", "7"},
                         {"mkdir", "/Dir"},
                         {"mkdir", "/Dir/Sub"},
                         {"write", "/Dir/Sub/Deep.txt", "100", "2"},
                         {"write", "/Dir/BIG.BIN", "600000", "5"}};
        files_ = kFiles;
        if (filler) {
            options.steps.push_back({"write", "/FILL", "9000", "6"});
            files_.push_back("/FILL");
        }
        Build(options, {{"ONE.BIN", Pattern(300000, 1)}}, cylinders);
        Remember();
    }
    // Takes the contents and the directory listing that ExpectShrunk compares with. Call it again
    // after anything that changes a file, such as Occupy growing /FILL, or the comparison is made
    // with the old bytes.
    void Remember() {
        before_.clear();
        for (const std::string& file : files_)
            before_.push_back(Cat(file));
        tree_ = Tool({"ntfsls", "-R", "-a", "{}"});
    }
    // Gives /FILL every free cluster of [first, end) but `spare`; they read back as zeros.
    void Occupy(std::uint32_t first, std::uint32_t end, std::uint32_t spare = kStateMapNone) {
        const std::uint32_t number = Inode("FILL");
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        STATE_MAP* map = fs.GetVolumeBitmap();
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = nullptr;
        ASSERT_EQ(fs.OpenFrsAttribute(number, kNtfsData, 0, nullptr, &frs, &data), 0u);
        // Only clusters the volume bitmap shows as free are taken, so existing files keep theirs.
        auto take = [&](std::uint32_t c) { return c != spare && map->IsClear(c); };
        for (std::uint32_t c = first; c < end;) {
            std::uint32_t n = 0;
            while (c + n < end && take(c + n))
                ++n;
            if (n != 0) {
                ASSERT_EQ(data->AppendRun(c, n), 0u);
            }
            // Cluster c + n is either the end or one that can't be taken, so it is stepped over.
            // For [10, 16) with 13 in use, the runs are 10 to 12 and 14 to 15.
            c += n + 1;
        }
        // The sizes cover every cluster the file now has, old and new. The initialized size stays
        // as it was, which is why the added clusters read as zeros whatever they hold on disk.
        const std::uint64_t bytes = std::uint64_t{data->Runs().Clusters()} * fs.GetClusterSize();
        ASSERT_EQ(data->SetSizes(bytes, bytes, data->GetInitializedSize(), true, false), 0u);
        // The new runs go into the record and the record to disk before the volume bitmap is
        // written and the volume closed, so the next open sees /FILL and the bitmap agree.
        ASSERT_EQ(data->SaveRuns(), 0u);
        ASSERT_EQ(frs->Flush(), 0u);
        ASSERT_EQ(fs.CloseFrsAttribute(frs, data), 0u);
        ASSERT_EQ(fs.WriteVolumeBitmap(), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // Puts $Bitmap's clusters from `at` on, as an earlier change may have left them.
    void PlaceBitmapAt(std::uint32_t at) {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* bitmap = nullptr;
        ASSERT_EQ(fs.OpenFrsAttribute(kNtfsBitmapFrs, kNtfsData, 0, nullptr, &frs, &bitmap), 0u);
        std::uint32_t lcn = 0, left = 0;
        ASSERT_EQ(bitmap->LookupVcn(0, &lcn, &left), 0u);
        const std::uint32_t count = bitmap->Runs().Clusters();
        // The move below handles a single run, so the first run has to hold all of $Bitmap's
        // clusters.
        ASSERT_EQ(left, count) << "one run";
        // The whole target range must be free, or the move would overwrite another file. The range
        // is given by its last cluster, hence the minus one.
        ASSERT_EQ(fs.GetVolumeBitmap()->GetSetCount(at, at + count - 1, 1), 0u);
        // The clusters are moved while the old run is still known. Then the run list is emptied
        // and rebuilt with the one run at the new place.
        ASSERT_EQ(bitmap->MoveClusters(lcn, at, count), 0u);
        const std::uint32_t cut = bitmap->Truncate(0);
        ASSERT_TRUE(cut == 0 || cut == NTFS_END_OF_WALK) << cut;
        ASSERT_EQ(bitmap->AppendRun(at, count), 0u);
        // Stored only after the runs name the new place, so the contents land in the clusters the
        // record will point to.
        ASSERT_EQ(bitmap->StoreBitmap(fs.GetVolumeBitmap(), fs.GetClusterCount()), 0u);
        ASSERT_EQ(bitmap->SaveRuns(), 0u);
        ASSERT_EQ(frs->Flush(), 0u);
        ASSERT_EQ(fs.CloseFrsAttribute(frs, bitmap), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // Returns the cluster where $Bitmap's first run starts. The checks are EXPECT because gtest's
    // ASSERT macros return without a value and can't be used in a function that returns one.
    std::uint32_t BitmapPlace() {
        NTFS_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* bitmap = nullptr;
        std::uint32_t lcn = 0, left = 0;
        EXPECT_EQ(fs.OpenFrsAttribute(kNtfsBitmapFrs, kNtfsData, 0, nullptr, &frs, &bitmap), 0u);
        EXPECT_EQ(bitmap->LookupVcn(0, &lcn, &left), 0u);
        EXPECT_EQ(fs.CloseFrsAttribute(frs, bitmap), 0u);
        EXPECT_EQ(fs.UnInit(), 0u);
        return lcn;
    }
    // Cluster states of the volume as it is on disk now.
    std::vector<bool> InUse() {
        // The result is a copy: a later Occupy or Shrink does not show in it, so callers ask again
        // after a change.
        NTFS_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Init(), 0u);
        std::vector<bool> used(fs.GetClusterCount());
        for (std::uint32_t c = 0; c < used.size(); ++c)
            used[c] = fs.GetVolumeBitmap()->IsSet(c);
        EXPECT_EQ(fs.UnInit(), 0u);
        return used;
    }
    // The cluster number is widened before it is multiplied, so the byte offset can't overflow 32
    // bits. Cluster 3 with 8 sectors per cluster is 4096 bytes from offset 12288.
    std::string Cluster(std::uint32_t c, std::uint32_t spc) const {
        return Raw(std::uint64_t{c} * spc * 512, std::size_t{spc} * 512);
    }
    // Copies every in-use cluster past the new end cluster to free clusters below it, keeping
    // the middle cluster and the one the shrink takes for the backup boot sector free.
    void Move(std::uint32_t newSize, ExtentList* oldList, ExtentList* newList) {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        const std::uint32_t spc = fs.GetSectorsPerCluster();
        // The last sector is set aside for the backup boot sector, so it does not count towards
        // whole clusters. For 8004 sectors and 8 per cluster, end is 8003 / 8 = 1000: clusters 0
        // to 999 stay, and cluster 1000 holds the new last sector. The middle is 8004 / 8 / 2 =
        // 500.
        const std::uint32_t end = (newSize - 1) / spc;
        const std::uint32_t middle = newSize / spc / 2;
        STATE_MAP* map = fs.GetVolumeBitmap();
        std::set<std::uint32_t> keep = {middle};
        // The shrink needs a free cluster for the contents of the end cluster, and the middle one
        // does not qualify. If the search hits the middle, it goes on below it. Moved data placed
        // in the spare would make Resize refuse with 506.
        std::uint32_t spare = map->GetPrevClear(end);
        if (spare == middle)
            spare = map->GetPrevClear(middle);
        keep.insert(spare);
        auto freeAt = [&](std::uint32_t c) { return map->IsClear(c) && keep.count(c) == 0; };
        std::vector<std::uint8_t> cluster(std::size_t{spc} * 512);
        // Starts one past the end cluster, whose contents Resize moves itself and which therefore
        // appears in neither list.
        for (std::uint32_t c = end + 1; c < fs.GetClusterCount();) {
            if (!map->IsSet(c)) {
                ++c;
                continue;
            }
            std::uint32_t length = 0;
            while (c + length < fs.GetClusterCount() && map->IsSet(c + length))
                ++length;
            // A whole free hole when there is one, so moved runs stay whole.
            std::uint32_t to = end, best = 0, bestAt = end;
            // First fit: the lowest hole that takes the whole run wins, and the largest hole seen
            // is remembered in case none does. The value end in `to` means nothing was found,
            // since a hole starts below end.
            for (std::uint32_t at = 0; at < end;) {
                std::uint32_t hole = 0;
                while (at + hole < end && freeAt(at + hole))
                    ++hole;
                if (hole >= length) {
                    to = at;
                    break;
                }
                if (hole > best) {
                    best = hole;
                    bestAt = at;
                }
                at += hole + 1;
            }
            // With no hole large enough, the run is split. A run of 10 with holes of 4 and 7 puts
            // 7 clusters in the larger hole, and the remaining 3 are found again by the outer loop
            // and go to the hole of 4.
            if (to == end) {
                ASSERT_GT(best, 0u) << "no room below the new end";
                to = bestAt;
                length = best;
            }
            // Sources lie past the end cluster and targets below it, so the two ranges can't
            // overlap and a cluster at a time is enough.
            for (std::uint32_t i = 0; i < length; ++i) {
                ASSERT_EQ(fs.ReadSectors(cluster.data(), (c + i) * spc, spc), 0u);
                ASSERT_EQ(fs.WriteSectors(cluster.data(), (to + i) * spc, spc), 0u);
            }
            // The copy's clusters count as taken for the rest of the plan only.
            map->SetRange(to, length);
            // Both lists get the same lengths in the same order, but each merges its own
            // neighbours. A split run can be one node in the old list and two in the new, so only
            // the running totals correspond, not the nodes.
            oldList->Add(c * spc, length * spc);
            newList->Add(to * spc, length * spc);
            c += length;
        }
        // The planning bits are taken back before the close. Resize expects the new ranges to be
        // free in the volume's bitmap and refuses one that is in use, as ANewRunInUseIsRefused
        // shows.
        STATE_MAP* bits = fs.GetVolumeBitmap();
        for (RESIZE_EXTENT* e = newList->Head(); e != nullptr; e = e->next)
            bits->ClearRange(e->ulFirstSector / spc, e->ulSectorCount / spc);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // Moves the data, shrinks the file system, closes it and only then shortens the partition, so
    // the partition is not cut while the volume still claims the old length. The close runs even
    // when Resize failed, and the first error is the one returned.
    std::uint32_t Shrink(std::uint32_t newSize) {
        ExtentList oldList, newList;
        Move(newSize, &oldList, &newList);
        NTFS_FILESYSTEM fs(pi_);
        std::uint32_t r = fs.Resize(pi_->NumSects, newSize, oldList.Head(), newList.Head());
        const std::uint32_t closed = fs.UnInit();
        if (r == 0)
            r = closed;
        if (r == 0)
            r = ResizePi(pi_, newSize);
        return r;
    }
    // The result is a number of clusters, not sectors. Callers turn it into a partition size by
    // multiplying by the sectors per cluster and adding one for the backup boot sector.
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
        const std::vector<jtfix::PartitionInfo> table = jtfix::ReadPartitionTable(where_.image);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].start, where_.start);
        EXPECT_EQ(table[0].sectors, newSize);
        // The extent comes from the table on disk, not from where_, so the tools get the partition
        // with its new length.
        const jtfix::Extent small = jtfix::ExtentOf(*disk_, table[0]);
        jtfix::ToolResult check = jtfix::NtfsCheck(small);
        EXPECT_TRUE(check.Ok()) << check.Describe();
        jtfix::ToolResult info = jtfix::NtfsTool(small, {"ntfsresize", "--info", "-f", "{}"});
        EXPECT_TRUE(info.Ok()) << info.Describe();
        jtfix::ToolResult volume = jtfix::NtfsTool(small, {"ntfsinfo", "-m", "{}"});
        EXPECT_TRUE(volume.Ok()) << volume.Describe();
        // One sector is left out for the backup boot sector: 8004 sectors of 8 per cluster make
        // 1000 clusters.
        const std::uint32_t clusters = (newSize - 1) / spc;
        EXPECT_EQ(std::stoul(ntfstest::Field(volume.out, "Volume Size in Clusters")), clusters);
        for (std::size_t i = 0; i < files_.size(); ++i) {
            jtfix::ToolResult cat = jtfix::NtfsTool(small, {"ntfscat", "{}", files_[i]});
            EXPECT_TRUE(cat.Ok()) << cat.Describe();
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes of
            // file contents.
            EXPECT_TRUE(cat.out == before_[i]) << files_[i];
        }
        jtfix::ToolResult tree = jtfix::NtfsTool(small, {"ntfsls", "-R", "-a", "{}"});
        EXPECT_EQ(tree.out, tree_);
        // $Bitmap holds the new count rounded up to 64 bits, $Bad covers the new count.
        {
            NTFS_FILESYSTEM fs(pi_);
            ASSERT_EQ(fs.Init(), 0u);
            EXPECT_EQ(fs.GetClusterCount(), clusters);
            NTFS_FRS* frs = nullptr;
            NTFS_ATTR* attribute = nullptr;
            ASSERT_EQ(fs.OpenFrsAttribute(kNtfsBitmapFrs, kNtfsData, 0, nullptr, &frs, &attribute),
                      0u);
            // For 1000 clusters this is 1063 / 64 = 16 groups of 8 bytes, 128 bytes in all, or
            // 1024 bits.
            EXPECT_EQ(attribute->GetDataSize(), (clusters + 63) / 64 * 8);
            EXPECT_EQ(fs.CloseFrsAttribute(frs, attribute), 0u);
            ASSERT_EQ(fs.OpenFrsAttribute(kNtfsBadClusFrs, kNtfsData, 4, u"$Bad", &frs, &attribute),
                      0u);
            EXPECT_EQ(attribute->GetDataSize(), std::uint64_t{clusters} * spc * 512);
            // The size alone is not enough: the run list also has to add up to the new count.
            EXPECT_EQ(attribute->Runs().Clusters(), clusters);
            EXPECT_EQ(fs.CloseFrsAttribute(frs, attribute), 0u);
            EXPECT_EQ(fs.UnInit(), 0u);
        }
        // No run of a file reaches the new end.
        for (const std::string& file : files_) {
            jtfix::ToolResult runs = jtfix::NtfsTool(small, {"ntfscluster", "-F", file, "{}"});
            for (const ntfstest::ToolRun& run : ntfstest::ParseRuns(runs.out)) {
                // A negative LCN names no place on the volume, and casting it to unsigned would
                // make the sum meaningless.
                if (run.lcn >= 0) {
                    // The sum is the first cluster behind the run, so it may equal the count: a
                    // run of 10 at 990 in 1000 clusters is the last that fits.
                    EXPECT_LE(static_cast<std::uint64_t>(run.lcn) + run.length, clusters) << file;
                }
            }
        }
        // The backup boot sector at the new last sector matches sector 0.
        EXPECT_EQ(Raw(std::uint64_t{newSize - 1} * 512, 512), Raw(0, 512));
    }
    // A size of 4 KB clusters from halfway on, three sectors over whole clusters, whose middle
    // cluster is free (and its end cluster C too when `endFree`).
    std::uint32_t SizeWithFreeMiddle(bool endFree) {
        const std::vector<bool> used = InUse();
        const std::uint32_t count = static_cast<std::uint32_t>(used.size());
        // Keeps one cluster below the old count, so the size is a real shrink and used[clusters]
        // stays in range.
        for (std::uint32_t clusters = (Minimum() + count) / 2; clusters + 1 < count; ++clusters) {
            // The 8 sectors per cluster are fixed here, so this fits volumes with 4 KB clusters
            // only. For 1001 clusters the size is 8012: the end cluster is 8011 / 8 = 1001 and the
            // middle 8012 / 8 / 2 = 500.
            const std::uint32_t size = clusters * 8 + 1 + 3;
            if (!used[size / 8 / 2] && (!endFree || !used[clusters]))
                return size;
        }
        ADD_FAILURE() << "no size with a free middle cluster";
        // Zero means no size was found; callers assert on it before they compute with it.
        return 0;
    }
    std::vector<std::string> files_;
    // Contents by index into files_, as ntfscat gave them before the shrink.
    std::vector<std::string> before_;
    std::string tree_;
};

struct ShrinkCase {
    std::uint32_t clusterSize;
    const char* size; // "min+1", "half", "one-less"
    // Sectors beyond the one for the backup boot sector. The value has to stay below the sectors
    // per cluster, or it would add a cluster to the count.
    std::uint32_t extraSectors;
};

class NtfsShrinkSizes : public NtfsShrink, public testing::WithParamInterface<ShrinkCase> {};

TEST_P(NtfsShrinkSizes, TheShrunkVolumeIsCleanAndFilesReadBack) {
    const ShrinkCase& c = GetParam();
    BuildFiles(c.clusterSize);
    const std::uint32_t spc = c.clusterSize / 512;
    const std::uint32_t count = ClusterCount();
    const std::uint32_t minimum = Minimum();
    // The default serves "one-less", the smallest cut that gives up a cluster.
    std::uint32_t clusters = count - 1;
    if (std::string(c.size) == "min+1")
        clusters = minimum + 1;
    else if (std::string(c.size) == "half")
        clusters = (minimum + count) / 2;
    // With 1000 clusters of 8 sectors and 5 extra this is 8006 sectors, and 8005 / 8 is still 1000
    // clusters.
    const std::uint32_t newSize = clusters * spc + 1 + c.extraSectors;
    ASSERT_EQ(Shrink(newSize), 0u);
    ExpectShrunk(newSize, spc);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NtfsShrinkSizes,
                         testing::Values(ShrinkCase{4096, "half", 0},
                                         ShrinkCase{4096, "one-less", 0},
                                         ShrinkCase{4096, "half", 5}, ShrinkCase{512, "half", 0},
                                         ShrinkCase{512, "min+1", 0}));

// Every cluster size mkntfs makes, shrunk to the minimum with the middle cluster in use, just
// above it, halfway with the middle in use and sectors over whole clusters, and by sectors past
// the last cluster only (every cluster stays).
enum class ShrinkTo { Minimum, AboveTheMinimum, Halfway, SameClusterCount };

class NtfsShrinkEveryClusterSize
    : public NtfsShrink,
      public testing::WithParamInterface<std::tuple<std::uint32_t, ShrinkTo>> {};

std::string
ShrinkCaseName(const testing::TestParamInfo<std::tuple<std::uint32_t, ShrinkTo>>& info) {
    // Indexed by the enum's value, so the order here must follow ShrinkTo. The names come out like
    // "4096_Halfway".
    static const char* const kNames[] = {"Minimum", "AboveTheMinimum", "Halfway",
                                         "SameClusterCount"};
    return std::to_string(std::get<0>(info.param)) + "_" +
           kNames[static_cast<int>(std::get<1>(info.param))];
}

TEST_P(NtfsShrinkEveryClusterSize, TheShrunkVolumeIsCleanAndFilesReadBack) {
    const auto [clusterSize, to] = GetParam();
    const std::uint32_t spc = clusterSize / 512;
    BuildFiles(clusterSize, true, 2);
    const std::uint32_t count = ClusterCount();
    // Leaves room between the minimum and the present count, so the sizes chosen below differ from
    // each other and from the old one.
    ASSERT_LT(Minimum() + 2, count);
    auto sizeOf = [&](std::uint32_t least) {
        switch (to) {
        case ShrinkTo::Minimum:
            return least * spc + 1;
        case ShrinkTo::AboveTheMinimum:
            return (least + 1) * spc + 1;
        case ShrinkTo::Halfway:
            // Half a cluster of extra sectors. With a minimum of 600, a count of 1000 and 8
            // sectors per cluster, this is 800 * 8 + 1 + 4 = 6405 sectors, which still holds 800
            // clusters. At one sector per cluster the extra is zero.
            return (least + count) / 2 * spc + 1 + spc / 2;
        case ShrinkTo::SameClusterCount:
            break;
        }
        return count * spc + 1;
    };
    std::uint32_t newSize = sizeOf(Minimum());
    if (to == ShrinkTo::SameClusterCount && newSize >= pi_->NumSects)
        GTEST_SKIP() << "no sectors past the last cluster at this size";
    if (to == ShrinkTo::Minimum || to == ShrinkTo::Halfway) {
        // Taking the middle cluster may raise the minimum, and with it the middle.
        bool occupied = false;
        // Each round fills the present middle cluster and computes the size anew, until the middle
        // that belongs to the size is in use. The assertion behind the loop catches a size that
        // has not settled after four rounds.
        for (int round = 0; round < 4 && !InUse()[newSize / spc / 2]; ++round) {
            Occupy(newSize / spc / 2, newSize / spc / 2 + 1);
            occupied = true;
            newSize = sizeOf(Minimum());
        }
        ASSERT_TRUE(InUse()[newSize / spc / 2]);
        // /FILL has grown, so the remembered contents are out of date.
        if (occupied)
            Remember();
    }
    const std::uint32_t middle = newSize / spc / 2;
    const std::uint32_t bitmapBefore = BitmapPlace();
    const std::uint32_t bitmapBytes = ((newSize - 1) / spc + 63) / 64 * 8;
    // Tells whether $Bitmap, at its new length and old place, would cover the middle cluster. For
    // 20000 clusters of 512 bytes it needs 2504 bytes, or 5 clusters, so one starting at 9998
    // covers middle 10000. The first comparison guards the unsigned subtraction, which would wrap
    // for a bitmap placed above the middle.
    const bool bitmapOverMiddle =
        middle >= bitmapBefore &&
        middle - bitmapBefore < (bitmapBytes + clusterSize - 1) / clusterSize;
    ASSERT_EQ(Shrink(newSize), 0u);
    ExpectShrunk(newSize, spc);
    if (!bitmapOverMiddle) {
        EXPECT_EQ(BitmapPlace(), bitmapBefore) << "$Bitmap stays where it was";
    }
    jtfix::ToolResult check =
        jtfix::NtfsTool(jtfix::ExtentOf(*disk_, jtfix::ReadPartitionTable(where_.image)[0]),
                        {"ntfsresize", "--check", "-f", "{}"});
    EXPECT_TRUE(check.Ok()) << check.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    ClusterSizes, NtfsShrinkEveryClusterSize,
    testing::Combine(testing::Values(512u, 1024u, 2048u, 4096u, 8192u, 16384u, 32768u, 65536u),
                     testing::Values(ShrinkTo::Minimum, ShrinkTo::AboveTheMinimum,
                                     ShrinkTo::Halfway, ShrinkTo::SameClusterCount)),
    ShrinkCaseName);

// Cluster C, which will hold the new backup boot sector: free, in use with free clusters just
// below, and in use with every cluster between it and the middle one in use.
enum class EndCluster { Free, InUse, InUseAboveTheMiddle };

class NtfsShrinkEnd : public NtfsShrink, public testing::WithParamInterface<EndCluster> {};

TEST_P(NtfsShrinkEnd, ItsContentsGoToTheNearestFreeClusterBelowButTheMiddle) {
    const EndCluster kind = GetParam();
    BuildFiles(4096, true);
    const std::uint32_t newSize = SizeWithFreeMiddle(kind == EndCluster::Free);
    ASSERT_NE(newSize, 0u);
    const std::uint32_t end = (newSize - 1) / 8;
    const std::uint32_t middle = newSize / 8 / 2;
    // Filling from just above the middle up to the end cluster leaves the middle as the nearest
    // free cluster below the end, the one the shrink has to pass over.
    if (kind == EndCluster::InUseAboveTheMiddle)
        Occupy(middle + 1, end + 1);
    else if (kind == EndCluster::InUse)
        Occupy(end, end + 1);
    const std::vector<bool> used = InUse();
    ASSERT_EQ(used[end], kind != EndCluster::Free);
    std::uint32_t nearest = end - 1;
    while (used[nearest])
        --nearest;
    // Checks the setup itself: the middle is the nearest free cluster in that one case and in no
    // other.
    EXPECT_EQ(nearest == middle, kind == EndCluster::InUseAboveTheMiddle);
    std::uint32_t target = nearest;
    if (target == middle) {
        // The decrement comes before the test, so the walk leaves the middle at once and stops at
        // the next free cluster below it.
        while (used[--target]) {
        }
    }
    const std::string contents = Pattern(4096, 11);
    // Recognizable bytes in the end cluster show later whether they arrived at the target.
    // Remember comes after this write, because the cluster may belong to a file that is compared.
    if (kind != EndCluster::Free)
        PutRaw(std::uint64_t{end} * 4096, contents);
    const std::string targetBefore = Cluster(target, 8);
    Remember();
    ASSERT_EQ(Shrink(newSize), 0u);
    ExpectShrunk(newSize, 8);
    // With a free end cluster there is nothing to move, so the target must keep its old bytes and,
    // as the next line checks, stay free.
    EXPECT_TRUE(Cluster(target, 8) == (kind == EndCluster::Free ? targetBefore : contents));
    EXPECT_EQ(InUse()[target], kind != EndCluster::Free);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NtfsShrinkEnd,
                         testing::Values(EndCluster::Free, EndCluster::InUse,
                                         EndCluster::InUseAboveTheMiddle));

// The middle cluster stays free, so $Bitmap sitting there gets a new place.
TEST_F(NtfsShrink, BitmapOverTheMiddleClusterMoves) {
    BuildFiles(4096);
    const std::uint32_t newSize = SizeWithFreeMiddle(false);
    ASSERT_NE(newSize, 0u);
    const std::uint32_t middle = newSize / 8 / 2;
    PlaceBitmapAt(middle);
    ASSERT_EQ(BitmapPlace(), middle);
    // Checks the volume as PlaceBitmapAt left it, so a later failure can be put down to the
    // shrink.
    jtfix::ToolResult check = jtfix::NtfsCheck(where_);
    ASSERT_TRUE(check.Ok()) << check.Describe();
    ASSERT_EQ(Shrink(newSize), 0u);
    ExpectShrunk(newSize, 8);
    EXPECT_NE(BitmapPlace(), middle);
}

// Nothing but the middle cluster free below C, which is in use: no place for C's contents.
TEST_F(NtfsShrink, OnlyTheMiddleClusterFreeBelowTheEndIsRefusedBeforeAnyWrite) {
    BuildFiles(4096, true);
    const std::uint32_t newSize = SizeWithFreeMiddle(false);
    ASSERT_NE(newSize, 0u);
    const std::uint32_t end = (newSize - 1) / 8;
    const std::uint32_t middle = newSize / 8 / 2;
    Occupy(0, end + 1, middle);
    // Confirms that the middle is the only free cluster up to the end, without which the refusal
    // would prove nothing.
    const std::vector<bool> used = InUse();
    for (std::uint32_t c = 0; c <= end; ++c)
        ASSERT_EQ(used[c], c != middle) << c;
    const std::string image = Image();
    NTFS_FILESYSTEM fs(pi_);
    EXPECT_EQ(fs.Resize(pi_->NumSects, newSize, nullptr, nullptr), 506u);
    // Closed before the images are compared, so a write made by the close would show up too.
    fs.UnInit();
    EXPECT_TRUE(Image() == image);
}

// The caller put moved data where C's contents would go: refused before anything is written.
TEST_F(NtfsShrink, MovedDataWhereTheEndClusterGoesIsRefusedBeforeAnyWrite) {
    BuildFiles(4096, true);
    const std::uint32_t newSize = SizeWithFreeMiddle(false);
    ASSERT_NE(newSize, 0u);
    const std::uint32_t end = (newSize - 1) / 8;
    // The end cluster has to be in use; otherwise its contents need no new place and there is no
    // conflict.
    Occupy(end, end + 1);
    const std::vector<bool> used = InUse();
    std::uint32_t target = end - 1;
    while (used[target])
        --target;
    ASSERT_NE(target, newSize / 8 / 2);
    ExtentList oldList, newList;
    // One cluster just past the end is said to have moved to the very cluster that the end
    // cluster's contents need. Nothing is copied, as the call should be refused before it matters.
    oldList.Add((end + 1) * 8, 8);
    newList.Add(target * 8, 8);
    const std::string image = Image();
    NTFS_FILESYSTEM fs(pi_);
    EXPECT_EQ(fs.Resize(pi_->NumSects, newSize, oldList.Head(), newList.Head()), 506u);
    fs.UnInit();
    EXPECT_TRUE(Image() == image);
}

// Re-maps the non-resident attribute list of a full base record (the fragmented file).
TEST_F(NtfsShrink, JustAboveTheMinimumWith4KClusters) {
    BuildFiles(4096);
    const std::uint32_t newSize = (Minimum() + 1) * 8 + 1;
    ASSERT_EQ(Shrink(newSize), 0u);
    ExpectShrunk(newSize, 8);
}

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
        // With 8 sectors per cluster, neither 9 nor 100 is a multiple of 8.
        oldList.Add(9, 8);
        newList.Add(100, 8);
        NTFS_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Resize(pi_->NumSects, pi_->NumSects / 2, oldList.Head(), newList.Head()), 4u);
        EXPECT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Image() == image);
}

TEST_F(NtfsShrink, ARunPastTheEndMissingFromTheListsIsRefused) {
    // With 512-byte clusters a sector number is also a cluster number, so the extents can be cut
    // at any sector.
    BuildFiles(512);
    ExtentList oldList, newList;
    const std::uint32_t newSize = Minimum() + 2;
    Move(newSize, &oldList, &newList);
    ASSERT_GE(oldList.nodes.size(), 1u);
    // Only the first half of the first moved range stays in both lists.
    oldList.nodes.resize(1);
    // The node this pointed to went with the resize, so the link must be cleared before Resize
    // walks the list.
    oldList.nodes[0]->next = nullptr;
    // At least two sectors, so that half is neither nothing nor the whole range.
    ASSERT_GE(oldList.nodes[0]->ulSectorCount, 2u);
    oldList.nodes[0]->ulSectorCount /= 2;
    std::uint32_t keep = oldList.nodes[0]->ulSectorCount;
    std::size_t n = 0;
    while (n < newList.nodes.size() && keep != 0) {
        // Trims the new list to the same total as the old one, so the missing range is the only
        // thing wrong. Keeping 12 sectors of nodes with 5 and 9 takes 5, then 7, and drops the
        // rest.
        const std::uint32_t take = std::min(keep, newList.nodes[n]->ulSectorCount);
        newList.nodes[n]->ulSectorCount = take;
        keep -= take;
        ++n;
    }
    newList.nodes.resize(n);
    newList.nodes.back()->next = nullptr;
    NTFS_FILESYSTEM fs(pi_);
    EXPECT_EQ(fs.Resize(pi_->NumSects, newSize, oldList.Head(), newList.Head()), 1547u);
    fs.UnInit();
    // The boot sector still describes the old size.
    EXPECT_EQ(ntfsGet64(reinterpret_cast<const std::uint8_t*>(Raw(0, 512).data()) +
                        kNtfsBootTotalSectors),
              pi_->NumSects - 1);
}

TEST_F(NtfsShrink, ANewRunInUseIsRefused) {
    BuildFiles(512);
    ExtentList oldList, newList;
    const std::uint32_t newSize = Minimum() + 2;
    Move(newSize, &oldList, &newList);
    ASSERT_FALSE(newList.nodes.empty());
    newList.nodes.front()->ulFirstSector = 0; // the boot cluster is in use
    NTFS_FILESYSTEM fs(pi_);
    EXPECT_EQ(fs.Resize(pi_->NumSects, newSize, oldList.Head(), newList.Head()), 506u);
    fs.UnInit();
}

} // namespace

namespace {

TEST_F(NtfsShrink, AFailedWriteLeavesTheOldSizeAndTheFiles) {
    BuildFiles(512);
    const std::uint64_t oldSize = where_.sectors;
    Stop();
    // The image is read after Stop and serves twice: as the double's disk and as the state
    // restored before each round.
    const std::string whole = ntfstest::FileBytes(where_.image);
    disktest::Double d;
    std::unique_ptr<disktest::EngineEnv> env;
    PARTITION_INFO* pi = OnDouble(d, &env, whole);
    ASSERT_NE(pi, nullptr);
    const std::uint32_t newSize = static_cast<std::uint32_t>(oldSize / 2) + 1;
    for (unsigned nth : {1u, 2u, 3u, 5u, 8u}) {
        SCOPED_TRACE(nth);
        // A failed attempt may have written some sectors already, so every round starts from the
        // full original image.
        d.disks->WriteSectors(0, 0, whole.data(), whole.size() / 512);
        {
            NTFS_FILESYSTEM fs(pi);
            d.disks->FailCall(platform::JTVXD_CODE_WRITE, nth, platform::ERROR_WRITE_PROTECT);
            EXPECT_NE(fs.Resize(pi->NumSects, newSize, nullptr, nullptr), 0u);
            // Puts the failure far out of reach, so that the writes made while closing go through
            // and only the chosen one fails.
            d.disks->FailCall(platform::JTVXD_CODE_WRITE, 1000000, platform::ERROR_WRITE_PROTECT);
            fs.UnInit();
        }
        std::string after(whole.size(), '\0');
        d.disks->ReadSectors(0, 0, after.data(), whole.size() / 512);
        const auto* boot = reinterpret_cast<const std::uint8_t*>(after.data() + where_.Offset());
        EXPECT_EQ(ntfsGet64(boot + kNtfsBootTotalSectors), oldSize - 1);
        // The files read back unchanged from the volume as the failure left it.
        {
            // The block ends the stream's life, so the file is flushed and closed before ntfscat
            // reads it.
            std::ofstream out(dir_ + "/after.img", std::ios::binary | std::ios::trunc);
            out.write(after.data(), static_cast<std::streamsize>(after.size()));
        }
        jtfix::Extent failed = where_;
        failed.image = dir_ + "/after.img";
        // BuildFiles ran without the filler, so files_ equals kFiles and the indexes into before_
        // match.
        for (std::size_t i = 0; i < kFiles.size(); ++i) {
            jtfix::ToolResult cat = jtfix::NtfsTool(failed, {"ntfscat", "{}", kFiles[i]});
            EXPECT_TRUE(cat.Ok()) << cat.Describe();
            EXPECT_TRUE(cat.out == before_[i]) << kFiles[i];
        }
    }
}

} // namespace
