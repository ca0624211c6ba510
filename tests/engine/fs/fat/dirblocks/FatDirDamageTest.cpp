// Damaged directories patched into mkfs.fat volumes: loops and clusters claimed twice end the
// read with 4002, chains that run off the volume or hit a free entry end their directory,
// directories without "." and ".." are skipped, entries after the end marker are cut; every
// read ends, with the system's codes and log lines.

#include "tests/engine/DbgCapture.h"
#include "tests/engine/fs/fat/dirblocks/DirVolume.h"

#include <gtest/gtest.h>

namespace {

using dirtest::Field;

class DirDamage : public dirtest::DirVolume {
protected:
    void BuildTree(int bits, int spc, int cylinders) {
        Build(bits,
              {{"A/B/C.TXT", "c"},
               {"A/B2/D.TXT", "d"},
               {"E/F.TXT", std::string(2000, 'f')},
               {"E/G.TXT", "g"},
               {"ROOT.TXT", "r"}},
              spc, "DAMAGED", cylinders);
        auto blocks = Blocks();
        ASSERT_EQ(blocks->ReadDirectory(0, nullptr, nullptr), 0u);
        files_ = blocks->Totals().ulFiles;
        a_ = ClusterOf(*blocks, Field("A"));
        e_ = ClusterOf(*blocks, Field("E"));
        b_ = Find(*blocks, Field("B"));
        eEntry_ = Find(*blocks, Field("E"));
        fEntry_ = Find(*blocks, Field("F.TXT"));
    }
    std::uint32_t Read(std::string* log = nullptr) {
        Reopen();
        auto blocks = Blocks();
        DbgCapture capture;
        std::uint32_t r = blocks->ReadDirectory(0, nullptr, nullptr);
        last_ = blocks->Totals();
        if (log != nullptr)
            *log = capture.Text();
        return r;
    }

    std::uint32_t files_ = 0, a_ = 0, e_ = 0;
    FAT_ENTRY_PLACE b_{}, eEntry_{}, fEntry_{};
    FAT_DIR_TOTALS last_{};
};

struct Kind {
    int bits, spc, cylinders;
};
const Kind kKinds[] = {{12, 16, 4}, {16, 1, 5}, {32, 1, 12}};

TEST_F(DirDamage, LoopsAndDirectoriesClaimedTwiceGive4002) {
    for (Kind k : kKinds) {
        SCOPED_TRACE(k.bits);
        TearDown();
        BuildTree(k.bits, k.spc, k.cylinders);
        // A/B points back at A: a loop in the tree.
        PatchCluster(b_, a_);
        EXPECT_EQ(Read(), FDB_TWICE);
        // Put right, then E claims A's cluster as well.
        Reopen();
        PatchCluster(b_, 0);
        PatchCluster(eEntry_, a_);
        EXPECT_EQ(Read(), FDB_TWICE);
    }
}

TEST_F(DirDamage, ChainRunningOffTheVolumeEndsItsDirectory) {
    for (Kind k : kKinds) {
        SCOPED_TRACE(k.bits);
        TearDown();
        BuildTree(k.bits, k.spc, k.cylinders);
        // E's chain goes on to a cluster beyond the volume: the read ends E there, and logs it.
        const std::uint32_t beyond = bpb_->GetClusterCount() + 5;
        PutFatEntry(e_, beyond);
        std::string log;
        ASSERT_EQ(Read(&log), 0u);
        EXPECT_NE(log.find("has a bad value (" + std::to_string(beyond) + ") at link 1"),
                  std::string::npos)
            << log;
        EXPECT_EQ(last_.ulFiles, files_);
        // A zero link.
        PutFatEntry(e_, 0);
        ASSERT_EQ(Read(&log), 0u);
        EXPECT_NE(log.find("has a zero at link 1"), std::string::npos) << log;
        // A directory whose first cluster lies beyond the volume.
        PatchCluster(eEntry_, k.bits == 32 ? 0x0FFFFFF0 : bpb_->GetClusterCount() + 2);
        ASSERT_EQ(Read(&log), 0u);
        EXPECT_NE(log.find("is too big"), std::string::npos) << log;
        EXPECT_EQ(last_.ulFiles, files_ - 2);
        // A chain through the reserved cluster 1 ends as well.
        PatchCluster(eEntry_, e_);
        PutFatEntry(e_, 1);
        ASSERT_EQ(Read(&log), 0u);
        EXPECT_EQ(last_.ulFiles, files_);
    }
}

TEST_F(DirDamage, DirectoryWithoutDotEntriesIsSkipped) {
    BuildTree(16, 1, 5);
    auto s = Sector(fEntry_.ulBlock);
    ASSERT_EQ(s[0], '.');
    s[0] = 'X'; // "." is gone
    PutSector(fEntry_.ulBlock, s);
    std::string log;
    ASSERT_EQ(Read(&log), 0u);
    EXPECT_NE(log.find("ReadSubDirectory - Cluster " + std::to_string(e_) +
                       " appears to contain garbage\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(last_.ulFiles, files_ - 2);
    Reopen();
    auto blocks = Blocks();
    ASSERT_EQ(blocks->ReadDirectory(0, nullptr, nullptr), 0u);
    EXPECT_FALSE(blocks->GetDirClusterMap()->IsSet(e_));
    EXPECT_FALSE(blocks->GetBlockMap()->IsSet(fEntry_.ulBlock));
}

TEST_F(DirDamage, EntriesAfterTheEndMarkerAreCut) {
    BuildTree(16, 1, 5);
    // In E: a copy of F.TXT's entry well after the end marker.
    auto s = Sector(fEntry_.ulBlock);
    std::copy(s.begin() + fEntry_.ulEntry * 32, s.begin() + fEntry_.ulEntry * 32 + 32,
              s.begin() + 12 * 32);
    s[12 * 32] = 'Z';
    PutSector(fEntry_.ulBlock, s);
    std::string log;
    ASSERT_EQ(Read(&log), 0u);
    EXPECT_NE(log.find("(Entry 12) non-zero entry found after last entry"), std::string::npos)
        << log;
    EXPECT_EQ(last_.ulFiles, files_); // Z is not counted, F and G are
    Reopen();
    auto blocks = Blocks();
    ASSERT_EQ(blocks->ReadDirectory(0, nullptr, nullptr), 0u);
    const std::uint8_t* cut = blocks->GetEntry(fEntry_.ulBlock, 12);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut[0], 0);
    ASSERT_EQ(blocks->WriteDirectory(true, false), 0u);
    auto fsck = jtfix::FsckFat(where_);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
}

TEST_F(DirDamage, FixedRootKeepsTheSectorsUpToALateEntry) {
    BuildTree(16, 1, 5);
    // Root: label, A, E, ROOT.TXT, then the end marker at entry 4; a stray entry at 70.
    const std::uint32_t first = bpb_->FirstRootSect();
    auto root = fattest::ReadSectors(where_, first, 6);
    ASSERT_EQ(root[4 * 32], 0);
    std::copy(root.begin() + 3 * 32, root.begin() + 4 * 32, root.begin() + 70 * 32);
    fattest::WriteSectors(where_, first, root);
    Reopen();
    auto blocks = Blocks();
    DbgCapture log;
    ASSERT_EQ(blocks->ReadDirectory(0, nullptr, nullptr), 0u);
    EXPECT_NE(log.Text().find("ReadDirectory - (Root Entry 70) non-zero entry found after last "
                              "entry\n"),
              std::string::npos)
        << log.Text();
    STATE_MAP* map = blocks->GetBlockMap();
    for (std::uint32_t s = 0; s < bpb_->GetRootDirSectors(); ++s)
        EXPECT_EQ(map->IsSet(first + s), s < 5) << s;
    EXPECT_EQ(blocks->Totals().ulFiles, files_);
}

TEST_F(DirDamage, DeepNestingIsReadWithoutRecursion) {
    // 400 directories, each the only child of the one before, made by patching: every new
    // directory's cluster holds ".", ".." and the next one's entry.
    Build(16, {{"ROOT.TXT", "r"}}, 1, "DEEP", 5);
    const std::uint32_t depth = 400;
    auto free = bpb_->FindFreeCluster(100);
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t i = 0; i < depth; ++i)
        clusters.push_back(free + i);
    auto entry = [](std::uint8_t* e, const std::string& field, std::uint32_t cluster) {
        std::memcpy(e, field.data(), 11);
        e[11] = 0x10;
        fat::Put16(e + 26, cluster);
    };
    for (std::uint32_t i = 0; i < depth; ++i) {
        std::vector<std::uint8_t> s(512, 0);
        entry(s.data(), ".          ", clusters[i]);
        entry(s.data() + 32, "..         ", i == 0 ? 0 : clusters[i - 1]);
        if (i + 1 < depth)
            entry(s.data() + 64, Field("N"), clusters[i + 1]);
        PutSector(bpb_->ClusterToSector(clusters[i]), s);
        PutFatEntry(clusters[i], 0xFFFF);
    }
    const std::uint32_t first = bpb_->FirstRootSect();
    auto root = Sector(first);
    std::uint32_t slot = 0;
    while (root[slot * 32] != 0)
        ++slot;
    entry(root.data() + slot * 32, Field("N"), clusters[0]);
    PutSector(first, root);
    Reopen();
    auto blocks = Blocks();
    FAT_DIR_NODE tree;
    ASSERT_EQ(blocks->ReadDirectory(0, nullptr, &tree), 0u);
    EXPECT_EQ(blocks->Totals().ulSubdirs, depth);
    std::uint32_t levels = 0;
    for (const FAT_DIR_NODE* n = tree.child.get(); n != nullptr;) {
        const FAT_DIR_NODE* next = nullptr;
        for (const FAT_DIR_NODE* c = n; c != nullptr; c = c->next.get())
            if (c->kind == 1)
                next = c;
        if (next == nullptr)
            break;
        ++levels;
        n = next->child.get();
    }
    EXPECT_EQ(levels, depth);
    auto fsck = jtfix::FsckFat(where_);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
}

} // namespace
