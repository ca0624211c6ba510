// Directory blocks over mkfs.fat volumes with trees put in by mtools: the tree, its totals and
// the directory-cluster map against what mtools lists; renumbering on the way in through a move
// map; moving a directory cluster and writing back, after which fsck.fat and mtools see the same
// volume; writing nothing when nothing changed; clearing the extended-attribute handles.

#include "tests/engine/DbgCapture.h"
#include "tests/engine/fs/fat/dirblocks/DirVolume.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

using dirtest::Field;
using dirtest::Narrow;
using dirtest::Upper;

// A long-name entry holds 13 characters, so this name needs three of them and kLong2 two. That is
// where the 5 in ulLfnEntries comes from, and the 4 entries (three parts and the short one) on
// this file's node.
const std::string kLong1 = "A rather long file name number 1.txt"; // 36 characters: 3 parts
const std::string kLong2 = "Second long folder name";              // 23 characters: 2 parts

// The tree behind the first two parameterised tests. Their expected numbers depend on it: one file
// and one folder with long names, two files without data, and the sizes of ROOT1.TXT, D/F0.BIN,
// D/F1.BIN and D/SUB/X.TXT. A change here needs the matching change there.
jtfix::FileSet TreeFiles() {
    jtfix::FileSet files{
        {"ROOT1.TXT", std::string(700, 'r')}, {"EMPTY.DAT", ""},
        {kLong1, std::string(5000, 'l')},     {"D/SUB/X.TXT", "x"},
        {"D/F0.BIN", std::string(3000, 'f')}, {"D/F1.BIN", std::string(70000, 'g')},
        {kLong2 + "/IN.TXT", "inside"},       {"EMPTYDIR/", ""},
    };
    // A folder of several clusters.
    for (int i = 0; i < 40; ++i)
        files.push_back({"MANY/FILE" + std::to_string(i) + ".TXT", std::string(i * 37, 'm')});
    // A deep one.
    std::string deep;
    // Builds N0/N1/.../N19/, each folder the only child of the one before it.
    for (int i = 0; i < 20; ++i)
        deep += "N" + std::to_string(i) + "/";
    files.push_back({deep + "BOTTOM.TXT", "b"});
    return files;
}

// Paths of the directory nodes below `node` (and of file nodes where the read made them).
void NodePaths(const FAT_DIR_NODE* node, const std::string& at, std::set<std::string>* out) {
    // A work list instead of recursion, so deep trees cost no call stack. Children hang on `child`
    // and their siblings on `next`.
    std::vector<std::pair<const FAT_DIR_NODE*, std::string>> work{{node, at}};
    while (!work.empty()) {
        auto [n, path] = work.back();
        work.pop_back();
        for (const FAT_DIR_NODE* c = n->child.get(); c != nullptr; c = c->next.get()) {
            std::string p = path + "/" + Upper(Narrow(c->name));
            // Kind 1 is a directory. Its path gets a trailing '/' to match MtoolsTree, but the
            // path pushed for later goes without it, because the next level puts its own '/' in
            // front of each name.
            if (c->kind == 1) {
                out->insert(p + "/");
                work.push_back({c, p});
            } else {
                out->insert(p);
            }
        }
    }
}

const FAT_DIR_NODE* Child(const FAT_DIR_NODE* node, const std::string& name) {
    for (const FAT_DIR_NODE* c = node->child.get(); c != nullptr; c = c->next.get()) {
        if (Upper(Narrow(c->name)) == Upper(name))
            return c;
    }
    return nullptr;
}

// Sectors that `bytes` take up when clusters are 2^i sectors long. For 700 bytes and i = 3: 2
// sectors, then (2 + 7) / 8 * 8 = 8.
std::uint32_t Rounded(std::uint64_t bytes, int i) {
    const std::uint64_t sectors = (bytes + 511) / 512, unit = std::uint64_t{1} << i;
    return static_cast<std::uint32_t>((sectors + unit - 1) / unit * unit);
}

// One volume shape: FAT width, cluster size and size of the disk image. The tests on DirBlocks run
// once for each shape listed at INSTANTIATE_TEST_SUITE_P.
struct Layout {
    int bits;
    int sectorsPerCluster;
    int cylinders;
};

class DirBlocks : public dirtest::DirVolume, public ::testing::WithParamInterface<Layout> {};

TEST_P(DirBlocks, TreeTotalsAndClusterMapAsMtoolsSeesThem) {
    const Layout l = GetParam();
    Build(l.bits, TreeFiles(), l.sectorsPerCluster, "DIRVOL", l.cylinders);
    // The expected values come from mtools reading the image, so they do not depend on the
    // engine's own directory reader.
    const std::set<std::string> listed = MtoolsTree();
    std::size_t folders = 0, files = 0;
    std::set<std::string> rootFiles, allFolders;
    for (const std::string& p : listed) {
        if (p.back() == '/') {
            ++folders;
            allFolders.insert(p);
        } else {
            ++files;
            // The search starts behind the leading '/', so "/ROOT1.TXT" counts as a root file
            // while "/D/F0.BIN" does not.
            if (p.find('/', 1) == std::string::npos)
                rootFiles.insert(p);
        }
    }

    auto blocks = Blocks();
    FAT_DIR_NODE root;
    ASSERT_EQ(blocks->ReadDirectory(0, nullptr, &root), 0u);
    EXPECT_TRUE(blocks->IsRead());
    EXPECT_FALSE(blocks->IsChanged());
    const FAT_DIR_TOTALS& t = blocks->Totals();
    EXPECT_EQ(t.ulFiles, files);
    EXPECT_EQ(t.ulSubdirs, folders);
    // Each folder has its own "." and ".."; the root has neither, so it adds nothing here.
    EXPECT_EQ(t.ulDotEntries, 2 * folders);
    EXPECT_EQ(t.ulLabels, 1u);
    EXPECT_EQ(t.ulFilesWithLfn, 1u);
    EXPECT_EQ(t.ulDirsWithLfn, 1u);
    EXPECT_EQ(t.ulLfnEntries, 5u);
    EXPECT_EQ(t.ulFilesNoCluster, 2u); // EMPTY.DAT and MANY/FILE0.TXT
    // A 512-byte block has room for 16 entries of 32 bytes, and the total covers unused slots too.
    EXPECT_EQ(t.ulEntries, blocks->BlockCount() * 16);
    EXPECT_EQ(blocks->Kind(), l.bits == 32 ? FAT_DIR_KIND_FAT32 : FAT_DIR_KIND_FAT16);

    // The folders of the tree, and the root's files, by their long names where they have one.
    std::set<std::string> nodes;
    NodePaths(&root, "", &nodes);
    std::set<std::string> nodeFolders, nodeFiles;
    for (const std::string& p : nodes)
        (p.back() == '/' ? nodeFolders : nodeFiles).insert(p);
    EXPECT_EQ(nodeFolders, allFolders);
    // Only files in the root get nodes of their own. Deeper files show up just in the totals and
    // in the space of their folder.
    EXPECT_EQ(nodeFiles, rootFiles);

    // Every directory cluster is in the map, and nothing else: the chains of the folders.
    STATE_MAP* map = blocks->GetDirClusterMap();
    ASSERT_NE(map, nullptr);
    std::uint32_t dirClusters = 0;
    // On FAT12 and FAT16 the root is a fixed area outside the clusters, so its sectors are counted
    // here. On FAT32 it is a cluster chain and joins `firsts` instead.
    std::uint32_t expectedBlocks = l.bits == 32 ? 0 : bpb_->GetRootDirSectors();
    std::vector<std::uint32_t> firsts;
    if (l.bits == 32)
        firsts.push_back(bpb_->GetRootCluster());
    for (std::uint8_t* e = blocks->FirstDirEntry(); e != nullptr; e = blocks->NextDirEntry(false)) {
        // "." and ".." point at folders that are reached through their own entries, or at the
        // root; taking them would count chains twice. The high half of the cluster number at
        // offset 20 has that meaning on FAT32 only.
        if (e[0] != '.')
            firsts.push_back(fat::Get16(e + 26) | (l.bits == 32 ? fat::Get16(e + 20) << 16 : 0));
    }
    EXPECT_EQ(firsts.size(), folders + (l.bits == 32 ? 1 : 0));
    for (std::uint32_t c : firsts) {
        // The bound on n lets the walk end even if a chain were to loop.
        for (std::uint32_t n = 0; fat::IsLink(c) && n < bpb_->GetClusterCount(); ++n) {
            EXPECT_TRUE(map->IsSet(c)) << c;
            ++dirClusters;
            c = bpb_->GetNextCluster(c);
        }
    }
    // The bits were checked one by one above; an equal count over the whole map shows that no
    // other cluster is marked.
    EXPECT_EQ(map->GetSetCount(0, map->ValidBits() - 1, 0xFFFFFFFFu), dirClusters);
    expectedBlocks += dirClusters * bpb_->GetSectorsPerCluster();
    EXPECT_EQ(blocks->BlockCount(), expectedBlocks);

    // Space totals: a root file's, and a folder's (its files and its own clusters).
    const FAT_DIR_NODE* r1 = Child(&root, "ROOT1.TXT");
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->ulEntries, 1u);
    const FAT_DIR_NODE* l1 = Child(&root, kLong1);
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(l1->ulEntries, 4u);
    const FAT_DIR_NODE* d = Child(&root, "D");
    ASSERT_NE(d, nullptr);
    const FAT_DIR_NODE* sub = Child(d, "SUB");
    ASSERT_NE(sub, nullptr);
    const std::uint32_t spc = bpb_->GetSectorsPerCluster();
    // ulSpace[i] is the space in sectors for clusters of 2^i sectors. D and SUB each fill one
    // cluster of their own, and D includes all of SUB. With one sector per cluster and i = 0, D
    // has 6 + 137 + 1 + 2 = 146.
    for (int i = 0; i < FAT_DIR_NODE::kSizes; ++i) {
        EXPECT_EQ(r1->ulSpace[i], Rounded(700, i));
        const std::uint32_t own = Rounded(std::uint64_t{spc} * 512, i);
        EXPECT_EQ(sub->ulSpace[i], Rounded(1, i) + own);
        EXPECT_EQ(d->ulSpace[i], Rounded(3000, i) + Rounded(70000, i) + own + sub->ulSpace[i]);
    }
    std::uint32_t entries = 0;
    for (const FAT_DIR_NODE* c = root.child.get(); c != nullptr; c = c->next.get())
        entries += c->ulEntries;
    // The root node sums up its children only; the volume label has no node and is not in the
    // count.
    EXPECT_EQ(root.ulEntries, entries);
    // A second read answers from what is there.
    ASSERT_EQ(blocks->ReadDirectory(0, nullptr, &root), 0u);
    // Had the second call added to the node again, this count would have doubled.
    EXPECT_EQ(root.ulEntries, entries);
}

TEST_P(DirBlocks, MovedDirectoryClusterIsWrittenBackAsFsckAndMtoolsExpect) {
    const Layout l = GetParam();
    Build(l.bits, TreeFiles(), l.sectorsPerCluster, "DIRVOL", l.cylinders);
    const std::set<std::string> before = MtoolsTree();
    ASSERT_EQ(fs_->LoadDirBlocks(), 0u);
    FAT_DIR_BLOCKS* blocks = fs_->GetDirBlocks();
    ASSERT_NE(blocks, nullptr);
    const std::uint32_t a = ClusterOf(*blocks, Field("D"));
    const std::uint32_t b = bpb_->FindFreeCluster(bpb_->GetLastCluster() / 2);
    // Data clusters are numbered from 2, so a lower result is no place to move to.
    ASSERT_GE(b, 2u);
    // What the mover does underneath: the data and the FAT link go to the new cluster.
    const std::uint32_t spc = bpb_->GetSectorsPerCluster();
    std::vector<std::uint8_t> data(std::size_t{spc} * 512);
    ASSERT_EQ(fs_->ReadSectors(data.data(), bpb_->ClusterToSector(a), spc), 0u);
    ASSERT_EQ(fs_->WriteSectors(data.data(), bpb_->ClusterToSector(b), spc), 0u);
    const std::uint32_t next = bpb_->GetNextCluster(a);
    // PutFatEntry cuts the value to the width of the FAT, so this one constant ends the chain on
    // all three types, for example as 0xFFF on FAT12. A longer chain keeps its old successor.
    PutFatEntry(b, fat::IsEndOfChain(next) ? 0x0FFFFFFF : next);
    PutFatEntry(a, 0);

    std::vector<FAT_ENTRY_PLACE> changed;
    ASSERT_EQ(blocks->MoveDirCluster(a, b, false, true, true, &changed), 0u);
    // D's entry in the root, its "." and the ".." of SUB.
    EXPECT_EQ(changed.size(), 3u);
    EXPECT_TRUE(blocks->GetDirClusterMap()->IsSet(b));
    EXPECT_FALSE(blocks->GetDirClusterMap()->IsSet(a));
    EXPECT_EQ(ClusterOf(*blocks, Field("D")), b);
    std::uint32_t block = 0, entry = 0;
    // The index by starting cluster has to follow the move: nothing may be found under the old
    // number any more, and D's entries under the new one.
    EXPECT_EQ(blocks->GetStartClustList()->FindFirst(a, &block, &entry), SCL_NOT_FOUND);
    EXPECT_EQ(blocks->GetStartClustList()->FindFirst(b, &block, &entry), 0u);
    {
        DbgCapture log;
        ASSERT_EQ(blocks->WriteDirectory(false, false), 0u);
        // The three changed entries lie in three different sectors, one each in the root, D and
        // SUB, hence three dirty blocks.
        EXPECT_NE(log.Text().find("WriteDirectory - 3 dirty blocks"), std::string::npos)
            << log.Text();
    }
    EXPECT_FALSE(blocks->IsChanged());
    fs_->DropDirBlocks();
    auto fsck = jtfix::FsckFat(where_);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
    EXPECT_EQ(MtoolsTree(), before);
    EXPECT_EQ(jtfix::FatRead(where_, "/D/F1.BIN"), std::string(70000, 'g'));
    EXPECT_EQ(jtfix::FatRead(where_, "/D/SUB/X.TXT"), "x");
    // The moved volume reads back the same way.
    Reopen();
    // Fresh blocks over a reopened file system show that the new cluster number is on the image
    // and not just in memory.
    auto again = Blocks();
    ASSERT_EQ(again->ReadDirectory(0, nullptr, nullptr), 0u);
    EXPECT_EQ(ClusterOf(*again, Field("D")), b);
}

TEST_P(DirBlocks, UnchangedBlocksAreNotWrittenAndWriteAllKeepsTheVolume) {
    const Layout l = GetParam();
    Build(l.bits, {{"A.TXT", "a"}, {"DIR/B.TXT", "b"}}, l.sectorsPerCluster, "DIRVOL", l.cylinders);
    // The bytes of the whole partition, to compare with after the writes.
    const std::string image = jtfix::ReadAt(where_.image, where_.Offset(), where_.Bytes());
    auto blocks = Blocks();
    ASSERT_EQ(blocks->ReadDirectory(0, nullptr, nullptr), 0u);
    {
        DbgCapture log;
        ASSERT_EQ(blocks->WriteDirectory(false, false), 0u);
        EXPECT_NE(log.Text().find("WriteDirectory - 0 dirty blocks (out of " +
                                  std::to_string(blocks->BlockCount()) + ")"),
                  std::string::npos)
            << log.Text();
    }
    {
        DbgCapture log;
        // With the first argument true every block is written, changed or not. The image must
        // still be identical, since the blocks hold exactly what was read.
        ASSERT_EQ(blocks->WriteDirectory(true, true), 0u);
        EXPECT_NE(log.Text().find("WriteDirectory - " + std::to_string(blocks->BlockCount()) +
                                  " dirty blocks"),
                  std::string::npos)
            << log.Text();
    }
    EXPECT_EQ(jtfix::ReadAt(where_.image, where_.Offset(), where_.Bytes()) == image, true);
    // UpdateStartingCluster for a cluster no entry uses.
    const std::uint32_t unused = bpb_->FindFreeCluster(2);
    // The third argument decides what a cluster without entries means: FDB_NO_ENTRY when true,
    // success without a change when false.
    EXPECT_EQ(blocks->UpdateStartingCluster(unused, unused + 1, true, false, nullptr),
              FDB_NO_ENTRY);
    EXPECT_EQ(blocks->UpdateStartingCluster(unused, unused + 1, false, false, nullptr), 0u);
    EXPECT_FALSE(blocks->IsChanged());
}

// The type of a FAT volume follows from its number of clusters (FAT12 below 4085, FAT32 from
// 65525), so width, cluster size and cylinders have to be changed together.
INSTANTIATE_TEST_SUITE_P(Fat, DirBlocks,
                         ::testing::Values(Layout{12, 16, 4}, Layout{16, 1, 5}, Layout{32, 1, 12}),
                         [](const auto& info) { return "Fat" + std::to_string(info.param.bits); });

using DirBlocksOnFat = dirtest::DirVolume;

TEST_F(DirBlocksOnFat, MoveMapRenumbersEntriesAndTheFat32RootOnTheWayIn) {
    // One sector per cluster, and the root's few entries fit in one sector, so the single-sector
    // copy below moves the whole root.
    Build(32, {{"A.TXT", std::string(3000, 'a')}, {"DIR/B.TXT", "b"}}, 1);
    std::uint32_t fileCluster = 0, root = bpb_->GetRootCluster();
    {
        auto probe = Blocks();
        ASSERT_EQ(probe->ReadDirectory(0, nullptr, nullptr), 0u);
        fileCluster = ClusterOf(*probe, Field("A.TXT"));
    }
    // The root's data goes to a free cluster, as a mover would have copied it.
    const std::uint32_t newRoot = bpb_->FindFreeCluster(1000);
    std::vector<std::uint8_t> data(512);
    ASSERT_EQ(fs_->ReadSectors(data.data(), bpb_->ClusterToSector(root), 1), 0u);
    ASSERT_EQ(fs_->WriteSectors(data.data(), bpb_->ClusterToSector(newRoot), 1), 0u);
    MOVE_MAP map(bpb_->GetFatEntryCount());
    ASSERT_EQ(map.Init(), 0u);
    // 7777 is only a number to look for in the entry. No file data is moved there, and this test
    // does not write the directory back.
    map.SetNextCluster(fileCluster, 7777, false);
    map.SetNextCluster(root, newRoot, false);

    auto blocks = Blocks();
    ASSERT_EQ(blocks->ReadDirectory(0, &map, nullptr), 0u);
    // The read takes the root through the map as well: the BPB object gets the new cluster, and
    // the blocks come from there.
    EXPECT_EQ(bpb_->GetRootCluster(), newRoot);
    EXPECT_EQ(blocks->FirstDirSector(), bpb_->ClusterToSector(newRoot));
    EXPECT_TRUE(blocks->IsChanged());
    EXPECT_EQ(ClusterOf(*blocks, Field("A.TXT")), 7777u);
    std::uint32_t block = 0, entry = 0;
    EXPECT_EQ(blocks->GetStartClustList()->FindFirst(7777, &block, &entry), 0u);
    EXPECT_EQ(blocks->GetStartClustList()->FindFirst(fileCluster, &block, &entry), SCL_NOT_FOUND);
    // Only the block with the renumbered entry waits to be written.
    BLOCK_DESCRIPTOR* desc = nullptr;
    // `block` is from the hit on 7777; this counts on the failed search after it leaving the
    // variable alone.
    ASSERT_EQ(blocks->FindBlock(block, &desc), 0u);
    EXPECT_TRUE(desc->usFlags & BLOCK_CHANGED);
}

TEST_F(DirBlocksOnFat, ReplacedBlockIsCountedIndexedAndWrittenBack) {
    Build(16, {{"A.TXT", "a"}, {"DIR/B.TXT", "b"}, {"DIR/C.TXT", "c"}}, 4);
    ASSERT_EQ(fs_->LoadDirBlocks(), 0u);
    FAT_DIR_BLOCKS* blocks = fs_->GetDirBlocks();
    // A copy, not a reference, because ReplaceBlock may change the totals.
    const FAT_DIR_TOTALS before = blocks->Totals();
    const FAT_ENTRY_PLACE b = Find(*blocks, Field("B.TXT"));
    // Taken before the rename, as the lookup by B.TXT finds nothing afterwards.
    const std::uint32_t cluster = ClusterOf(*blocks, Field("B.TXT"));
    std::vector<std::uint8_t> data(512);
    ASSERT_EQ(blocks->GetBlockData(b.ulBlock, data.data(), 512), 0u);
    // Only the 11 name bytes change. Starting cluster and size stay, so Q.TXT must later read as
    // "b" and be indexed under the same cluster.
    std::memcpy(data.data() + b.ulEntry * 32, Field("Q.TXT").data(), 11);
    // The entries that point at DIR (its own "." among them) stay indexed.
    const std::uint32_t dir = ClusterOf(*blocks, Field("DIR"));
    ASSERT_EQ(blocks->ReplaceBlock(b.ulBlock, data.data()), 0u);
    EXPECT_TRUE(blocks->IsChanged());
    EXPECT_EQ(blocks->Totals().ulFiles, before.ulFiles);
    EXPECT_EQ(blocks->Totals().ulDotEntries, before.ulDotEntries);
    std::uint32_t block = 0, entry = 0;
    ASSERT_EQ(blocks->GetStartClustList()->FindFirst(cluster, &block, &entry), 0u);
    EXPECT_EQ(block, b.ulBlock);
    std::uint32_t dirEntries = 0;
    // FindFirst and FindNext return 0 for each hit; any other code ends the loop.
    for (std::uint32_t r = blocks->GetStartClustList()->FindFirst(dir, &block, &entry); r == 0;
         r = blocks->GetStartClustList()->FindNext(dir, &block, &entry))
        ++dirEntries;
    EXPECT_EQ(dirEntries, 2u); // DIR in the root and its "."
    // Sector 5 is not one of the directory blocks, so the call is refused and the null data does
    // not matter.
    EXPECT_EQ(blocks->ReplaceBlock(5, nullptr), FDB_NOT_FOUND);
    ASSERT_EQ(blocks->WriteDirectory(false, false), 0u);
    auto fsck = jtfix::FsckFat(where_);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
    EXPECT_EQ(jtfix::FatRead(where_, "/DIR/Q.TXT"), "b");
    EXPECT_EQ(jtfix::FatRead(where_, "/DIR/C.TXT"), "c");
}

TEST_F(DirBlocksOnFat, ClearOs2EasZeroesHighWordsOnFat16Only) {
    Build(16, {{"A.TXT", "a"}, {"DIR/B.TXT", "b"}, {"C.TXT", "c"}}, 4);
    FAT_ENTRY_PLACE a{}, dir{};
    {
        auto probe = Blocks();
        ASSERT_EQ(probe->ReadDirectory(0, nullptr, nullptr), 0u);
        a = Find(*probe, Field("A.TXT"));
        dir = Find(*probe, Field("DIR"));
    }
    // On FAT16 the word at offset 20 is the handle of the extended attributes, stored low byte
    // first: 0x1234 here. One file and one folder get a handle, to match the two totals checked
    // below.
    PatchEntry(a, 20, {0x34, 0x12});
    PatchEntry(dir, 20, {0x01, 0x00});
    Reopen();
    {
        auto probe = Blocks();
        ASSERT_EQ(probe->ReadDirectory(0, nullptr, nullptr), 0u);
        EXPECT_EQ(probe->Totals().ulFilesHighWord, 1u);
        EXPECT_EQ(probe->Totals().ulDirsHighWord, 1u);
    }
    ASSERT_EQ(fs_->ClearOS2EAs(), 0u);
    EXPECT_EQ(fs_->GetDirBlocks(), nullptr); // made for the operation only
    for (FAT_ENTRY_PLACE p : {a, dir}) {
        // Read from the image itself, so this shows that the zeroes were written.
        auto s = Sector(p.ulBlock);
        EXPECT_EQ(s[p.ulEntry * 32 + 20], 0);
        EXPECT_EQ(s[p.ulEntry * 32 + 21], 0);
    }
    auto fsck = jtfix::FsckFat(where_);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
    EXPECT_EQ(jtfix::FatRead(where_, "/DIR/B.TXT"), "b");

    // Other types: nothing to do.
    TearDown();
    // On FAT32 the same word is the high half of the starting cluster, so clearing it could cut
    // entries off from their data. The call must succeed and leave every byte as it was.
    Build(32, {{"A.TXT", "a"}}, 1);
    const std::string image = jtfix::ReadAt(where_.image, where_.Offset(), where_.Bytes());
    EXPECT_EQ(fs_->ClearOS2EAs(), 0u);
    EXPECT_TRUE(jtfix::ReadAt(where_.image, where_.Offset(), where_.Bytes()) == image);
}

} // namespace
