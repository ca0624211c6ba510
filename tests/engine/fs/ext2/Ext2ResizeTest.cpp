// ext2 volumes made by mke2fs -d, grown and shrunk by the engine (through Resize with the
// blocks moved beforehand, and on the copy path), as e2fsck, dumpe2fs, debugfs and sfdisk see
// them afterwards.

#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/fs/ext2/Ext2ResizeState.h"
#include "engine/services/Progress.h"
#include "tests/engine/fs/ext2/Ext2VolumeFixture.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using ext2test::Expand;
using ext2test::Number;

// Builds a partitioned disk image with an ext2 volume, has the engine resize it, and then lets
// outside tools judge the result. A shrink through Resize follows a fixed path: ShrinkPlan pairs
// the blocks past the new end with free ones, Copy moves their contents, and ResizeTo hands the
// runs to the engine. CopyPathTo instead resizes through the library handle, where no runs are
// given. where_ tells the tools which sectors to read, so a test that changes the partition's size
// must update where_.sectors before it checks the volume.
constexpr std::uint64_t kCylinder = jtfix::kCylinderSectors;
// Given to mke2fs as the group size, and used again to work out the expected inode count after a
// grow.
constexpr std::uint64_t kGroupBlocks = 1024;

// One block group as dumpe2fs shows it.
struct Group {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool super = false;
    // Superblock copy, descriptors, both bitmaps and the inode table, as far as the dump names
    // them. Plan never moves these blocks.
    std::set<std::uint64_t> meta;
    std::set<std::uint64_t> free;
};

// Reads the dump line by line: a "Group " line starts a new entry, and the lines after it add to
// the last entry.
std::vector<Group> Groups(const std::string& dump) {
    std::vector<Group> groups;
    for (const std::string& line : ext2test::Lines(dump)) {
        // Adds the blocks named after a label, up to the next space, comma or bracket: "Group
        // descriptors at 2-3" adds 2 and 3. A label the line lacks adds nothing, so several can be
        // tried on one line.
        const auto range = [&](const std::string& label) {
            const std::size_t at = line.find(label);
            if (at == std::string::npos)
                return;
            const std::string rest = line.substr(at + label.size());
            for (std::uint64_t b : Expand(rest.substr(0, rest.find_first_of(" (,"))))
                groups.back().meta.insert(b);
        };
        if (line.rfind("Group ", 0) == 0) {
            Group g;
            const std::size_t at = line.find("(Blocks ");
            const std::vector<std::uint64_t> blocks = Expand(line.substr(at + 8));
            g.first = blocks.front();
            g.last = blocks.back();
            groups.push_back(g);
        } else if (groups.empty()) {
            // The volume's own header comes before the first group, and there is no last entry to
            // add to yet.
            continue;
        } else if (line.find("superblock at ") != std::string::npos) {
            groups.back().super = true;
            range("superblock at ");
            range("Group descriptors at ");
        } else if (line.find("  Free blocks: ") == 0) {
            // 15 is the length of the label with its two leading spaces.
            for (std::uint64_t b : Expand(line.substr(15)))
                groups.back().free.insert(b);
        } else {
            range("Block bitmap at ");
            range("Inode bitmap at ");
            range("Inode table at ");
        }
    }
    return groups;
}

std::string Contents(int k, std::size_t size) {
    std::string s(size, '\0');
    // A different start for every k makes the files differ, so contents that ended up in the wrong
    // file show in the comparison.
    std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(k + 1);
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        // The set low bit rules out zero bytes, so no block of a file can pass for an empty one.
        c = static_cast<char>((x >> 24) | 1);
    }
    return s;
}

jtfix::FileSet Files(int count, std::size_t size) {
    jtfix::FileSet files;
    for (int k = 0; k < count; ++k)
        files.push_back(
            {"dir" + std::to_string(k % 3) + "/f" + std::to_string(k), Contents(k, size)});
    return files;
}

// Which block goes where, and the same as the two linked lists Resize takes. The lists run in
// step: entry i of one belongs to entry i of the other. Their next pointers lead into the vectors
// of this object, so a copy must call Link before its lists are used, and so must anyone who edits
// pairs.
struct Moves {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs; // old block, new block
    std::vector<RESIZE_EXTENT> oldList;
    std::vector<RESIZE_EXTENT> newList;

    RESIZE_EXTENT* Old() { return oldList.empty() ? nullptr : oldList.data(); }
    RESIZE_EXTENT* New() { return newList.empty() ? nullptr : newList.data(); }

    // The pairs as sector extents, consecutive pairs merged.
    void Link(std::uint32_t perBlock) {
        oldList.clear();
        newList.clear();
        for (std::size_t i = 0; i < pairs.size();) {
            // With 2 sectors per block, the pairs 100 to 40, 101 to 41 and 103 to 42 give two
            // runs: sectors 200 to 203 going to 80, and 206 to 207 going to 84. The jump from 101
            // to 103 ends the first run although the new blocks continue.
            std::size_t n = 1;
            while (i + n < pairs.size() && pairs[i + n].first == pairs[i].first + n &&
                   pairs[i + n].second == pairs[i].second + n)
                ++n;
            RESIZE_EXTENT o;
            o.ulFirstSector = static_cast<std::uint32_t>(pairs[i].first * perBlock);
            o.ulSectorCount = static_cast<std::uint32_t>(n * perBlock);
            RESIZE_EXTENT m = o;
            m.ulFirstSector = static_cast<std::uint32_t>(pairs[i].second * perBlock);
            oldList.push_back(o);
            newList.push_back(m);
            i += n;
        }
        // Linked only once both vectors are complete, because a push_back may move the elements
        // and leave earlier pointers dangling. Writing the condition as i + 1 keeps it right for
        // an empty list too.
        for (std::size_t i = 0; i + 1 < oldList.size(); ++i) {
            oldList[i].next = &oldList[i + 1];
            newList[i].next = &newList[i + 1];
        }
    }
};

// Adds to the volume fixture what a resize needs: making the disk, planning and copying runs, the
// two ways to resize, and the checks afterwards.
class Ext2Resize : public ext2test::Ext2Volume {
protected:
    // A disk of diskCylinders whose first partition is partCylinders long; the volume fills
    // fsSectors of it (0: all).
    void Make(const jtfix::Ext2Options& options, const jtfix::FileSet& files,
              std::uint64_t partCylinders, std::uint64_t diskCylinders,
              std::uint64_t fsSectors = 0) {
        disk_ = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(dir_ + "/disk.img", diskCylinders));
        auto parts = disk_->Partition({{0x83, partCylinders}});
        where_ = jtfix::ExtentOf(*disk_, parts[0]);
        // A copy, so that where_ keeps the whole partition even if the volume fills just part of
        // it. The tests that grow take their target from where_.
        jtfix::Extent volume = where_;
        if (fsSectors != 0)
            volume.sectors = fsSectors;
        jtfix::MakeExt2(volume, options, files);
        files_ = files;
        // Comes last, when the partition table and the volume are already in the image.
        ASSERT_NO_FATAL_FAILURE(StartEngine());
    }

    static jtfix::Ext2Options Options(std::uint32_t blockSize, bool sparse,
                                      std::vector<std::string> extra = {}) {
        jtfix::Ext2Options o;
        o.engineFeatures = true;
        o.blockSize = blockSize;
        o.sparseSuper = sparse;
        o.extraArgs = {"-g", std::to_string(kGroupBlocks)};
        o.extraArgs.insert(o.extraArgs.end(), extra.begin(), extra.end());
        return o;
    }

    // Runs dumpe2fs at every call and so tells what is on the disk now. Values of the old volume
    // must be fetched before the resize.
    std::uint64_t Header(const std::string& label) const { return Number(Dumpe2fs({"-h"}), label); }

    // The block count the resize gives a request of `blocks`: a last group too short for its
    // tables (and 53 blocks more) is dropped.
    std::uint64_t Effective(std::uint64_t blocks) const {
        const std::uint64_t first = Header("First block:");
        const std::uint64_t bpg = Header("Blocks per group:");
        const std::uint64_t ipb = Header("Inode blocks per group:");
        // A group descriptor takes 32 bytes, so a block of 1024 bytes holds 32 of them.
        const std::uint64_t perDesc = Header("Block size:") / 32;
        const std::uint64_t groups = (blocks - first + bpg - 1) / bpg;
        const std::uint64_t desc = (groups + perDesc - 1) / perDesc;
        const std::uint64_t rem = (blocks - first) % bpg;
        // With 1 KiB blocks, a request of 5 * 1024 + 40 blocks after the first means 6 groups and
        // 1 descriptor block. The remainder 40 is less than 1 + the inode table + 53, so those 40
        // blocks go. A remainder of 0 is a full last group and stays.
        return rem > 0 && rem < desc + ipb + 53 ? blocks - rem : blocks;
    }

    std::uint32_t PerBlock() const {
        return static_cast<std::uint32_t>(Header("Block size:") / 512);
    }

    // Copies each run's old blocks to its new place with dd, as a caller moving them would.
    void Copy(const Moves& moves) const {
        for (std::size_t i = 0; i < moves.oldList.size(); ++i) {
            const RESIZE_EXTENT& from = moves.oldList[i];
            const RESIZE_EXTENT& to = moves.newList[i];
            // Input and output are the same image, and without conv=notrunc dd would cut it off at
            // the seek position. The runs count sectors from the start of the volume, so the
            // partition's start is added on both sides.
            jtfix::RequireTool({"dd", "if=" + disk_->Path(), "of=" + disk_->Path(), "bs=512",
                                "skip=" + std::to_string(where_.start + from.ulFirstSector),
                                "seek=" + std::to_string(where_.start + to.ulFirstSector),
                                "count=" + std::to_string(from.ulSectorCount), "conv=notrunc",
                                "status=none"});
        }
    }

    // The used blocks that `must` accepts, metadata and bad blocks left out, in order, each
    // paired with one of the highest free blocks that `usable` accepts.
    template <typename Must, typename Usable> Moves Plan(Must must, Usable usable) const {
        const std::vector<Group> groups = Groups(Dumpe2fs());
        // Bad blocks count as used in the dump, but there is nothing in them to move.
        const std::vector<std::uint64_t> bad = BadBlocks();
        std::vector<std::uint64_t> from;
        std::vector<std::uint64_t> room;
        for (const Group& g : groups)
            for (std::uint64_t b = g.first; b <= g.last; ++b) {
                const bool free = g.free.count(b) != 0;
                if (free && usable(b))
                    room.push_back(b);
                // What remains is used by files and folders, their indirect blocks included.
                if (!free && must(b) && g.meta.count(b) == 0 &&
                    std::find(bad.begin(), bad.end(), b) == bad.end())
                    from.push_back(b);
            }
        Moves moves;
        // Too little room is reported here, and the smaller of the two sizes below keeps the copy
        // from running past the end of room.
        EXPECT_LE(from.size(), room.size());
        std::reverse(room.begin(), room.end());
        std::vector<std::uint64_t> to(
            room.begin(),
            room.begin() + static_cast<std::ptrdiff_t>(std::min(from.size(), room.size())));
        // Both sides now rise together, which lets Link merge neighbouring pairs into long runs.
        std::sort(to.begin(), to.end());
        for (std::size_t i = 0; i < to.size(); ++i)
            moves.pairs.push_back({from[i], to[i]});
        moves.Link(PerBlock());
        return moves;
    }

    // The blocks at or past the new end of a shrink to `sectors`.
    Moves ShrinkPlan(std::uint64_t sectors) const {
        // Blocks are numbered from 0, so the new block count is also the number of the first block
        // that is lost.
        const std::uint64_t end = Effective(sectors / PerBlock());
        return Plan([end](std::uint64_t b) { return b >= end; },
                    [end](std::uint64_t b) { return b < end; });
    }

    std::uint32_t ResizeTo(std::uint64_t sectors, Moves* moves) {
        // A fresh object for every resize. It is gone when the function returns, before the tools
        // read the image.
        EXT2_FILESYSTEM fs(pi_);
        return fs.Resize(0, static_cast<std::uint32_t>(sectors), moves ? moves->Old() : nullptr,
                         moves ? moves->New() : nullptr);
    }

    // The volume through the library handle of an object, resized without runs.
    errcode_t CopyPathTo(std::uint64_t blocks, EXT2_RESIZE_PROGRESS progress = nullptr) {
        EXT2_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Init(), 0u);
        const errcode_t r =
            ext2ResizeFileSystem(fs.Handle(), static_cast<std::uint32_t>(blocks), progress);
        // A successful resize has used up the handle, and the object must hear of it before
        // UnInit. After a failure the handle is still the object's to close.
        if (r == 0)
            fs.HandleConsumed();
        EXPECT_EQ(fs.UnInit(), 0u);
        return r;
    }

    void ExpectClean(std::uint64_t blocks) const {
        // Looks at where_ and not at the partition table, so a stale where_.sectors would have the
        // wrong extent checked.
        jtfix::ToolResult check = jtfix::E2fsck(where_);
        EXPECT_TRUE(check.Ok()) << check.Describe();
        EXPECT_EQ(Header("Block count:"), blocks);
    }

    void ExpectFiles() const {
        // Compared inside EXPECT_TRUE so that a failure prints the path and not the whole
        // contents.
        for (const jtfix::FileSpec& f : files_)
            EXPECT_TRUE(jtfix::Ext2Read(where_, "/" + f.path) == f.contents) << f.path;
    }

    std::uint64_t TableSectors() const {
        // Read from the image itself, so it shows what was really written and not what the engine
        // holds in memory.
        return jtfix::ReadPartitionTable(disk_->Path()).at(0).sectors;
    }

    // A volume of partCylinders whose files lie around the end of the first cylinder: a filler
    // takes the low blocks while debugfs writes them, then goes.
    void MakeSpread(jtfix::Ext2Options options, std::uint64_t partCylinders = 2, int count = 6) {
        jtfix::FileSet files;
        for (int k = 0; k < count; ++k) {
            files.push_back({"f" + std::to_string(k), Contents(k, 600 * 1024)});
            const std::string host = dir_ + "/f" + std::to_string(k);
            // The unnamed stream closes at the end of the statement, so the host file is complete
            // before debugfs reads it.
            std::ofstream(host, std::ios::binary) << files.back().contents;
            options.debugfsRequests.push_back("write " + host + " /f" + std::to_string(k));
        }
        // The requests run in order: the filler has to stay until the last file is written, or the
        // files would land in the low blocks.
        options.debugfsRequests.push_back("rm /filler");
        ASSERT_NO_FATAL_FAILURE(Make(options, {{"filler", Contents(99, 5 * 1024 * 1024)}},
                                     partCylinders, partCylinders + 1));
        // Make noted the filler as the expected content, but it has been removed by now; the files
        // debugfs wrote are what must survive.
        files_ = files;
    }

    jtfix::FileSet files_;
};

struct Shape {
    std::uint32_t blockSize;
    bool sparse;
};

// Runs its tests once for every shape in the list below, with the shape giving the block size and
// the superblock layout.
class Ext2ResizeMatrix : public Ext2Resize, public ::testing::WithParamInterface<Shape> {};

TEST_P(Ext2ResizeMatrix, ShrinkThroughResizeWithTheMovedBlocks) {
    const Shape s = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeSpread(Options(s.blockSize, s.sparse)));
    // The partition starts at where_.start, so this length makes it end exactly where the first
    // cylinder ends.
    const std::uint64_t n = kCylinder - where_.start;
    // Worked out before the resize, while the header still describes the old volume.
    const std::uint64_t blocks = Effective(n / PerBlock());
    Moves moves = ShrinkPlan(n);
    ASSERT_FALSE(moves.pairs.empty()); // files reach past the new end
    Copy(moves);
    ASSERT_EQ(ResizeTo(n, &moves), 0u);
    EXPECT_EQ(TableSectors(), n);
    where_.sectors = n;
    ExpectClean(blocks);
    ExpectFiles();
}

TEST_P(Ext2ResizeMatrix, GrowThroughResize) {
    const Shape s = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make(Options(s.blockSize, s.sparse), Files(3, 1024 * 1024), 1, 3));
    const std::uint64_t n = 2 * kCylinder - where_.start;
    const std::uint64_t blocks = Effective(n / PerBlock());
    ASSERT_EQ(ResizeTo(n, nullptr), 0u);
    EXPECT_EQ(TableSectors(), n);
    where_.sectors = n;
    ExpectClean(blocks);
    // Every group has the same number of inodes, a short last one included, so the number of
    // groups is rounded up.
    EXPECT_EQ(Header("Inode count:"),
              Header("Inodes per group:") *
                  ((blocks - Header("First block:")) / kGroupBlocks +
                   ((blocks - Header("First block:")) % kGroupBlocks != 0)));
    ExpectFiles();
}

TEST_P(Ext2ResizeMatrix, ShrinkAndGrowOnTheCopyPath) {
    const Shape s = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeSpread(Options(s.blockSize, s.sparse)));
    const std::uint64_t ipb = Header("Inode blocks per group:");
    const std::uint64_t blocks = Effective((kCylinder - where_.start) / PerBlock());
    // Static because the progress lambda captures nothing and can still reach it. The shapes run
    // one after the other in one process, so the steps of the last one are cleared first.
    static std::vector<unsigned long> steps;
    steps.clear();
    ASSERT_EQ(CopyPathTo(blocks,
                         [](int pass, unsigned long current, unsigned long) -> errcode_t {
                             if (pass == 2)
                                 steps.push_back(current);
                             return 0;
                         }),
              0);
    // Copied through one inode table's buffer: pass 2 after each piece of at most its size.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.front(), 0u);
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_LE(steps[i] - steps[i - 1], ipb);
    ExpectClean(blocks);
    ExpectFiles();

    // where_.sectors was never changed here, so it still gives the full partition to grow back
    // into.
    const std::uint64_t grown = Effective(where_.sectors / PerBlock());
    ASSERT_EQ(CopyPathTo(grown), 0);
    ExpectClean(grown);
    ExpectFiles();
    EXPECT_EQ(TableSectors(), where_.sectors); // the copy path leaves the table alone
}

INSTANTIATE_TEST_SUITE_P(Shapes, Ext2ResizeMatrix,
                         ::testing::Values(Shape{1024, true}, Shape{1024, false}, Shape{2048, true},
                                           Shape{2048, false}, Shape{4096, true},
                                           Shape{4096, false}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             // Gives names such as 1024Sparse or 4096Full; googletest accepts
                             // letters, digits and underscores here, so the parts are joined
                             // without a separator.
                             return std::to_string(info.param.blockSize) +
                                    (info.param.sparse ? "Sparse" : "Full");
                         });

// Records the progress calls a resize makes; with cancelAt, answers the polls with a cancel
// once that many calls were seen.
struct ProgressLog {
    explicit ProgressLog(int cancelAt = -1)
        : info(1,
               [this, cancelAt](std::uint32_t code, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t) -> std::uint32_t {
                   ++calls;
                   deepest = std::max(deepest, LiveProgressCount());
                   // The call has been counted already, so cancelAt 0 cancels the very first poll,
                   // and the default of -1 never cancels.
                   if (code == PROGRESS_POLL && cancelAt >= 0 && calls > cancelAt)
                       return PROGRESS_ANSWER_CANCEL;
                   return 0;
               }) {}
    int calls = 0;
    std::uint32_t deepest = 0;
    // Stays the last member: its callback writes to calls and deepest, and members are initialised
    // in the order of their declaration.
    PROGRESS_INFO info;
};

TEST_F(Ext2Resize, SameSizeWritesNothingAndReportsNoPass) {
    ASSERT_NO_FATAL_FAILURE(Make(Options(1024, true), Files(2, 64 * 1024), 1, 3));
    const std::string before = disk_->Read(0, disk_->Sectors() * 512);
    ProgressLog log;
    // mke2fs left the volume a block short of the partition: the same size is its own.
    EXPECT_EQ(ResizeTo(Header("Block count:") * 2, nullptr), 0u);
    EXPECT_LE(log.deepest, 1u);
    EXPECT_TRUE(disk_->Read(0, disk_->Sectors() * 512) == before);

    ProgressLog grow;
    EXPECT_EQ(ResizeTo(2 * kCylinder - where_.start, nullptr), 0u);
    // The counterpart to the check above: a resize with real work does raise the depth, so the low
    // value there means that no pass was opened.
    EXPECT_GE(grow.deepest, 2u); // a pass has a progress of its own
}

TEST_F(Ext2Resize, TooFewInodesForTheNewSizeGives28AndChangesNothing) {
    jtfix::Ext2Options options = Options(1024, true, {"-N", "256"});
    // Two cylinders hold 16 groups with 16 inodes each. Half of that leaves 128 inodes, too few
    // for 150 files.
    ASSERT_NO_FATAL_FAILURE(Make(options, Files(150, 100), 2, 3));
    ASSERT_EQ(Header("Inode count:"), 256u);
    const std::string before = disk_->Read(0, disk_->Sectors() * 512);
    EXPECT_EQ(ResizeTo(kCylinder - where_.start, nullptr), 28u);
    EXPECT_TRUE(disk_->Read(0, disk_->Sectors() * 512) == before);
}

TEST_F(Ext2Resize, ASizeWithoutRoomForOneGroupGives1113AndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(Make(Options(1024, true), Files(2, 1000), 1, 2));
    const std::string before = disk_->Read(0, disk_->Sectors() * 512);
    // 100 sectors are 50 blocks, 49 of them after the first block. That is less than the 53 a last
    // group needs besides its tables, so the one group would be dropped and nothing would remain.
    EXPECT_EQ(ResizeTo(100, nullptr), 1113u);
    EXPECT_TRUE(disk_->Read(0, disk_->Sectors() * 512) == before);
}

TEST_F(Ext2Resize, ShortLastGroupIsDropped) {
    ASSERT_NO_FATAL_FAILURE(MakeSpread(Options(1024, true)));
    const std::uint64_t first = Header("First block:");
    ASSERT_EQ(CopyPathTo(first + 5 * kGroupBlocks + 40), 0);
    ExpectClean(first + 5 * kGroupBlocks);
    EXPECT_EQ(Groups(Dumpe2fs()).size(), 5u);
    ExpectFiles();
}

TEST_F(Ext2Resize, CancelAtAPassGives7AndLeavesACleanVolume) {
    ASSERT_NO_FATAL_FAILURE(Make(Options(1024, true), Files(3, 256 * 1024), 1, 3));
    // The block count before the attempt, which a cancelled resize has to leave as it was.
    const std::uint64_t blocks = Header("Block count:");
    {
        // The block around it ends the log before the checks, so that nothing after the resize is
        // answered with a cancel.
        ProgressLog log(0);
        EXPECT_EQ(ResizeTo(2 * kCylinder - where_.start, nullptr), 7u);
    }
    ExpectClean(blocks);
    ExpectFiles();
}

TEST_F(Ext2Resize, ShrinkMovesInodesOfDroppedGroupsAndRenamesTheirEntries) {
    // 16 groups of 16 inodes; files in the inodes of groups the shrink drops, the last one
    // in the file system's last inode.
    jtfix::Ext2Options options = Options(1024, true, {"-N", "256", "-I", "256"});
    const jtfix::FileSet low = Files(40, 3000); // inodes 12 to 54 with their three folders
    jtfix::FileSet high;
    for (const char* name : {"dir0/high1", "dir1/high2", "last"}) {
        high.push_back({name, Contents(static_cast<int>(high.size()) + 50, 9000)});
        // The size after the push_back names the host files 1, 2 and 3, which the write requests
        // below rely on.
        const std::string host = dir_ + "/" + std::to_string(high.size());
        std::ofstream(host, std::ios::binary) << high.back().contents;
    }
    // Marking inodes 55 to 199 as used sends the first two files to 200 and 201; marking 202 to
    // 255 sends the last one to 256. The marks are taken back at the end, or e2fsck would find
    // used inodes that belong to nobody.
    options.debugfsRequests = {
        "seti <55> 145", "write " + dir_ + "/1 /dir0/high1", "write " + dir_ + "/2 /dir1/high2",
        "seti <202> 54", "write " + dir_ + "/3 /last",       "freei <55> 145",
        "freei <202> 54"};
    ASSERT_NO_FATAL_FAILURE(Make(options, low, 2, 3));
    ASSERT_EQ(Header("Inode count:"), 256u);
    // Makes sure that the trick with the marked inodes worked, since otherwise the shrink would
    // have no inode to move from the last group.
    ASSERT_NE(Debugfs("stat /last").find("Inode: 256 "), std::string::npos)
        << Debugfs("stat /last");
    const std::uint64_t n = kCylinder - where_.start;
    Moves moves = ShrinkPlan(n);
    Copy(moves);
    ASSERT_EQ(ResizeTo(n, &moves), 0u);
    where_.sectors = n;
    ExpectClean(Effective(n / PerBlock()));
    // The 8 groups that remain have 16 inodes each, so inodes 200, 201 and 256 cannot have kept
    // their numbers.
    EXPECT_EQ(Header("Inode count:"), 128u);
    files_ = low;
    files_.insert(files_.end(), high.begin(), high.end());
    ExpectFiles();
    const std::vector<std::string> dir0 = jtfix::Ext2List(where_, "/dir0");
    EXPECT_NE(std::find(dir0.begin(), dir0.end(), "high1"), dir0.end());
    const std::vector<std::string> root = jtfix::Ext2List(where_, "/");
    EXPECT_NE(std::find(root.begin(), root.end(), "last"), root.end());
}

TEST_F(Ext2Resize, RunsWithoutAUsablePlaceGive4AndChangeNothing) {
    enum Fault { kOmitted, kOnUsedBlock, kPastTheEnd };
    for (Fault fault : {kOmitted, kOnUsedBlock, kPastTheEnd}) {
        SCOPED_TRACE("fault " + std::to_string(fault));
        // Ends the round before, its disk and engine included, so that each case starts from a new
        // volume.
        TearDown();
        ASSERT_NO_FATAL_FAILURE(MakeSpread(Options(1024, true)));
        const std::uint64_t n = kCylinder - where_.start;
        Moves moves = ShrinkPlan(n);
        // One pair may be taken away below, and the list must not become empty by that: Resize
        // would then get no runs at all.
        ASSERT_GE(moves.pairs.size(), 2u);
        Copy(moves);
        if (fault == kOmitted)
            moves.pairs.pop_back();
        else if (fault == kOnUsedBlock)
            moves.pairs.back().second = *Groups(Dumpe2fs())[0].meta.rbegin(); // an inode table
        else
            moves.pairs.back().second = Effective(n / PerBlock()) + 3;
        // The lists still describe the pairs before the change.
        moves.Link(PerBlock());
        // Taken after Copy, which has already written to free blocks. Any difference found later
        // comes from the resize alone.
        const std::string before = disk_->Read(0, disk_->Sectors() * 512);
        const std::uint64_t blocks = Header("Block count:");
        EXPECT_EQ(ResizeTo(n, &moves), 4u);
        EXPECT_TRUE(disk_->Read(0, disk_->Sectors() * 512) == before);
        EXPECT_EQ(TableSectors(), where_.sectors);
        ExpectClean(blocks);
    }
}

TEST_F(Ext2Resize, ShrinkDropsBadBlocksPastTheNewEnd) {
    const std::string list = dir_ + "/bad.txt";
    std::ofstream(list) << "3000\n16020\n";
    ASSERT_NO_FATAL_FAILURE(MakeSpread(Options(1024, true, {"-l", list})));
    // Block 3000 lies before the new end and 16020 past it. Plan leaves both out, so the shrink
    // gets no run for 16020 and has to drop it from the list by itself.
    ASSERT_EQ(BadBlocks(), (std::vector<std::uint64_t>{3000, 16020}));
    const std::uint64_t n = kCylinder - where_.start;
    Moves moves = ShrinkPlan(n);
    Copy(moves);
    ASSERT_EQ(ResizeTo(n, &moves), 0u);
    where_.sectors = n;
    ExpectClean(Effective(n / PerBlock()));
    EXPECT_EQ(BadBlocks(), (std::vector<std::uint64_t>{3000}));
    ExpectFiles();
}

TEST_F(Ext2Resize, GrowAcrossADescriptorBlockOnTheCopyPath) {
    // 1 KiB blocks and 256 blocks per group: 32 groups per descriptor block.
    jtfix::Ext2Options options = Options(1024, true);
    options.extraArgs = {"-g", "256"};
    // The volume gets the first part of a partition of two cylinders. It can then grow on the copy
    // path, which does not change the partition.
    ASSERT_NO_FATAL_FAILURE(Make(options, Files(6, 700 * 1024), 2, 3, kCylinder - 63));
    ASSERT_NE(Dumpe2fs().find("Group descriptors at 2-2"), std::string::npos);
    const std::uint64_t blocks = Effective(where_.sectors / 2);
    ASSERT_EQ(CopyPathTo(blocks), 0);
    ExpectClean(blocks);
    // 2-2 has become 2-3: more than 32 groups need a second block for their descriptors, and the
    // block after the first one had to be made free for it.
    EXPECT_NE(Dumpe2fs().find("Group descriptors at 2-3"), std::string::npos);
    ExpectFiles();
}

TEST_F(Ext2Resize, GrowAcrossADescriptorBlockThroughResizeAfterAShrink) {
    jtfix::Ext2Options options = Options(1024, true);
    options.extraArgs = {"-g", "256"};
    ASSERT_NO_FATAL_FAILURE(MakeSpread(options));
    ASSERT_NE(Dumpe2fs().find("Group descriptors at 2-3"), std::string::npos);
    // The shrink frees the second descriptor block of every group with a copy.
    const std::uint64_t small = kCylinder - where_.start;
    Moves shrink = ShrinkPlan(small);
    Copy(shrink);
    ASSERT_EQ(ResizeTo(small, &shrink), 0u);
    where_.sectors = small;
    ASSERT_NE(Dumpe2fs().find("Group descriptors at 2-2"), std::string::npos);
    // Files fill those blocks.
    const std::string big = Contents(77, 3 * 1024 * 1024);
    std::ofstream(dir_ + "/big", std::ios::binary) << big;
    // debugfs finds the volume through the byte offset in the name. This happens while the volume
    // is small, so the file can take the blocks the shrink gave back.
    jtfix::RequireTool({"debugfs", "-w", "-R", "write " + dir_ + "/big /big",
                        disk_->Path() + "?offset=" + std::to_string(where_.Offset())});
    files_.push_back({"big", big});
    std::vector<std::uint64_t> heads;
    for (const Group& g : Groups(Dumpe2fs()))
        if (g.super)
            heads.push_back(g.first);
    // A head is the superblock of a group with a copy, followed by the descriptors. Group 0 starts
    // at 1, so its second descriptor block is 3, the one tested here.
    ASSERT_FALSE(Groups(Dumpe2fs())[0].free.count(heads[0] + 2)); // taken by the file

    // Grow back: the descriptors need their second block again, which the test moves away.
    const std::uint64_t n = 2 * kCylinder - where_.start;
    const std::uint64_t oldEnd = Header("Block count:");
    const auto inHead = [&heads](std::uint64_t b) {
        return std::any_of(heads.begin(), heads.end(),
                           [b](std::uint64_t h) { return b >= h && b <= h + 2; });
    };
    // Superblocks and first descriptor blocks are metadata, which Plan skips, so what it moves
    // from a head is the content of the second descriptor block. The new places lie inside the old
    // volume and outside every head, or they would be in the way again.
    Moves grow = Plan(inHead, [&](std::uint64_t b) { return b < oldEnd && !inHead(b); });
    ASSERT_FALSE(grow.pairs.empty());
    Copy(grow);
    // Runs without a usable place refuse the grow first: one left out, one onto an inode
    // table. Nothing changes, the partition entry and its record included.
    for (bool omitted : {true, false}) {
        SCOPED_TRACE(omitted ? "a run left out" : "a run onto an inode table");
        Moves bad = grow;
        if (omitted)
            bad.pairs.pop_back();
        else
            bad.pairs.back().second = *Groups(Dumpe2fs())[0].meta.rbegin();
        // Until this call the copied lists still point into the vectors of grow.
        bad.Link(PerBlock());
        const std::string before = disk_->Read(0, disk_->Sectors() * 512);
        const std::uint32_t sectors = pi_->NumSects;
        EXPECT_EQ(ResizeTo(n, &bad), 4u);
        EXPECT_TRUE(disk_->Read(0, disk_->Sectors() * 512) == before);
        EXPECT_EQ(TableSectors(), where_.sectors);
        EXPECT_EQ(pi_->NumSects, sectors);
    }
    // The same disk after two refusals, now with the complete runs: the refused attempts must not
    // have left anything that hinders a correct one.
    ASSERT_EQ(ResizeTo(n, &grow), 0u);
    where_.sectors = n;
    ExpectClean(Effective(n / PerBlock()));
    EXPECT_NE(Dumpe2fs().find("Group descriptors at 2-3"), std::string::npos);
    ExpectFiles();
}

TEST_F(Ext2Resize, ResizeOfAVolumeJustCreatedWritesItFirst) {
    // Made on a 1 KiB volume with 2 KiB blocks: the resize must see the new one. The object is
    // the partition's own (the resize reopens it) or one of the caller's.
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared object" : "caller's object");
        TearDown();
        ASSERT_NO_FATAL_FAILURE(Make(Options(1024, true), {}, 2, 3));
        FILESYSTEM* base = nullptr;
        std::unique_ptr<EXT2_FILESYSTEM> own;
        if (shared) {
            ASSERT_EQ(OpenFileSystem(pi_, &base, FS_OPEN_SHARED, FSK_EXT2, nullptr), 0u);
        } else {
            own = std::make_unique<EXT2_FILESYSTEM>(pi_);
            base = own.get();
        }
        auto* fs = dynamic_cast<EXT2_FILESYSTEM*>(base);
        ASSERT_NE(fs, nullptr);
        // Starts a new file system with blocks of 2048 bytes in the open object, while the disk
        // still holds the old one.
        ASSERT_EQ(fs->InitEx(0, 2048, true), 0u);
        EXPECT_EQ(ext2ZeroInodeTables(fs->Handle(), nullptr), 0);
        EXPECT_EQ(ext2CreateLostFound(fs->Handle()), 0);
        // An empty list, since the new volume has no bad blocks. It belongs to the test, which
        // frees it after the inode has been made.
        ext2_badblocks_list none = nullptr;
        ASSERT_EQ(ext2fs_badblocks_list_create(&none, 0), 0);
        EXPECT_EQ(ext2CreateBadBlockInode(fs->Handle(), none), 0);
        ext2fs_badblocks_list_free(none);
        ext2ReserveInodes(fs->Handle());
        const std::uint64_t n = kCylinder - where_.start;
        EXPECT_EQ(fs->Resize(0, static_cast<std::uint32_t>(n), nullptr, nullptr), 0u);
        // The object is released before the tools look at the disk, in the way it was obtained: a
        // shared one through CloseFileSystem, the caller's by the reset below, which does nothing
        // in the shared round.
        if (shared)
            CloseFileSystem(base);
        own.reset();
        where_.sectors = n;
        // 4 sectors per block means 2 KiB, so the volume on the disk is the one just created; the
        // old one would give 2.
        EXPECT_EQ(PerBlock(), 4u);
        ExpectClean(Effective(n / 4));
    }
}

} // namespace
