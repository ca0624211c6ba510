// Damaged and crafted directories: chains that loop, trees that loop, folders without an end
// marker, entries after the end marker, and long-name entries that belong to nothing. Every
// operation ends with an answer; none hangs or writes out of bounds.

#include "engine/fs/DirList.h"
#include "engine/fs/FileFind.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/fs/fat/dirops/DirOpsVolume.h"

#include <gtest/gtest.h>

namespace {

using Damage = dirops::DirOpsVolume;

std::vector<std::string> Names(FAT_FILESYSTEM* fs, const char* path, std::uint32_t* result,
                               bool both = true) {
    DIRLIST list;
    *result = both ? fs->GetDirListEx(&list, path, nullptr, nullptr, 0)
                   : fs->ListDirectory(&list, path, 1);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        char shortName[16] = {}, longName[300] = {};
        std::uint32_t attributes = 0;
        if (both) {
            list.GetEntryWithLongName(i, shortName, sizeof shortName, longName, sizeof longName,
                                      &attributes);
        } else {
            list.GetEntry(i, longName, sizeof longName, &attributes);
        }
        names.push_back(longName);
    }
    return names;
}

std::uint32_t Lookup(FAT_FILESYSTEM* fs, const char16_t* path, std::uint32_t* cluster = nullptr) {
    std::vector<std::uint8_t> sector(512);
    std::uint32_t d, c, s, i;
    std::uint32_t r = fs->LookupPath(path, sector.data(), 0, &d, &c, &s, &i);
    if (r == 0 && cluster != nullptr) {
        *cluster = fat::Get16(sector.data() + i * 32 + 26) |
                   (std::uint32_t{fat::Get16(sector.data() + i * 32 + 20)} << 16);
    }
    return r;
}

// The byte offset in `bytes` of the entry with this 11-byte name field.
std::size_t EntryAt(const std::vector<std::uint8_t>& bytes, const char* field) {
    for (std::size_t i = 0; i + 32 <= bytes.size(); i += 32) {
        if (std::memcmp(bytes.data() + i, field, 11) == 0) {
            return i;
        }
    }
    ADD_FAILURE() << "no entry " << field;
    return 0;
}

// Turns every free slot of the sectors into an empty file "Z<n>".
void FillFreeSlots(std::vector<std::uint8_t>& bytes) {
    int n = 0;
    for (std::size_t i = 0; i + 32 <= bytes.size(); i += 32) {
        if (bytes[i] == 0 || bytes[i] == 0xE5) {
            std::uint8_t* e = bytes.data() + i;
            std::memset(e, 0, 32);
            std::memset(e, ' ', 11);
            std::string name = "Z" + std::to_string(n++);
            std::memcpy(e, name.data(), name.size());
            e[11] = 0x20;
        }
    }
}

TEST_F(Damage, LoopingDirectoryChainsEnd) {
    jtfix::FatOptions options;
    options.sectorsPerCluster = 1;
    jtfix::FileSet files;
    for (int i = 0; i < 30; ++i) {
        files.push_back({"LOOP/F" + std::to_string(i) + ".TXT", "x"});
    }
    Build(16, files, options, 5);
    std::uint32_t first = 0;
    ASSERT_EQ(Lookup(fs_, u"LOOP", &first), 0u);
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    const std::uint32_t second = bpb->GetNextCluster(first);
    ASSERT_TRUE(fat::IsLink(second));
    // The folder's two clusters are full; its chain now runs back to its start.
    bpb->SetNextCluster(second, first, false);
    std::uint32_t result = 1;
    auto names = Names(fs_, "LOOP", &result);
    EXPECT_EQ(result, 0u);
    EXPECT_GE(names.size(), 32u);
    EXPECT_LT(names.size(), 200u);
    EXPECT_EQ(Lookup(fs_, u"LOOP\\F29.TXT"), 0u);
    EXPECT_EQ(Lookup(fs_, u"LOOP\\NOPE.TXT"), FAT_FILESYSTEM::kNotFound);
    // A looping folder does not grow.
    std::uint32_t cluster = 0, index = 0;
    EXPECT_EQ(fs_->FindContiguousFreeEntries(first, 1, &cluster, &index, 2),
              FAT_FILESYSTEM::kBrokenChain);
    EXPECT_EQ(fs_->FileCreate("LOOP\\NEW.TXT", 0x20), FAT_FILESYSTEM::kBrokenChain);
    EXPECT_EQ(fs_->GetEntryIndex(first, bpb->GetLastCluster(), 0, 0), FAT_FILESYSTEM::kNoIndex);
    std::vector<std::uint8_t> entries(40 * 32);
    EXPECT_EQ(fs_->ReadDirEntries(first, 0, 40, entries.data()), 0u); // the loop reads on
    DIRLIST found;
    EXPECT_EQ(FileFind(pi_, fs_, fs_, FF_SUBDIRECTORIES, "\\*.TXT", &found), 0u);
    EXPECT_LT(found.GetCount(), 200u);
    bpb->SetNextCluster(second, fat::kEndOfChain, false);
    EXPECT_EQ(Names(fs_, "LOOP", &result).size(), 32u);
}

TEST_F(Damage, LoopingTreesEnd) {
    Build(32, {{"A/f.txt", "f"}, {"A/B/g.txt", "g"}});
    std::uint32_t a = 0;
    ASSERT_EQ(Lookup(fs_, u"A", &a), 0u);
    // B's entry in A now points at A itself.
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    const std::uint32_t sector = bpb->ClusterToSector(a);
    auto bytes = fattest::ReadSectors(where_, sector, 1);
    std::size_t b = EntryAt(bytes, "B          ");
    fat::Put16(bytes.data() + b + 26, a & 0xFFFF);
    fat::Put16(bytes.data() + b + 20, a >> 16);
    fattest::WriteSectors(where_, sector, bytes);
    EXPECT_EQ(Lookup(fs_, u"A\\B\\B\\B\\B\\B\\f.txt"), 0u);
    DIRLIST found;
    EXPECT_EQ(FileFind(pi_, fs_, fs_, FF_SUBDIRECTORIES, "\\*.TXT", &found), 0u);
    EXPECT_GT(found.GetCount(), 1u);
    EXPECT_LT(found.GetCount(), 400u);
}

TEST_F(Damage, FoldersWithoutEndMarkersAndEntriesAfterIt) {
    jtfix::FatOptions options;
    options.extraArgs = {"-r", "16"};
    Build(16, {{"R0/IN1.TXT", "1"}, {"R0/IN2.TXT", "2"}}, options);
    // Every root entry used.
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    auto all = fattest::ReadSectors(where_, bpb->FirstRootSect(), bpb->GetRootDirSectors());
    FillFreeSlots(all);
    fattest::WriteSectors(where_, bpb->FirstRootSect(), all);
    std::uint32_t result = 1;
    auto root = Names(fs_, "\\", &result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(root.size(), bpb->GetRootEntries()); // the root's end ends the listing
    EXPECT_EQ(Lookup(fs_, u"NOPE"), FAT_FILESYSTEM::kNotFound);
    EXPECT_EQ(fs_->FileCreate("NEW", 0x20), FAT_FILESYSTEM::kRootFull);
    // An end marker in front of IN2.TXT hides it.
    std::uint32_t dir = 0;
    ASSERT_EQ(Lookup(fs_, u"R0", &dir), 0u);
    const std::uint32_t sector = fs_->GetBpb()->ClusterToSector(dir);
    auto bytes = fattest::ReadSectors(where_, sector, 1);
    std::size_t in1 = EntryAt(bytes, "IN1     TXT");
    bytes[in1] = 0;
    fattest::WriteSectors(where_, sector, bytes);
    EXPECT_EQ(Names(fs_, "R0", &result), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(Lookup(fs_, u"R0\\IN2.TXT"), FAT_FILESYSTEM::kNotFound);
}

TEST_F(Damage, LongNamesThatBelongToNothing) {
    Build(16, {{"A long file name.txt", "1"},
               {"Second long name.txt", "2"},
               {"GONE.TXT", "g"},
               {"THIRD.TXT", "3"}});
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    const std::uint32_t first = bpb->FirstRootSect();
    auto root = fattest::ReadSectors(where_, first, 1);
    std::size_t a = EntryAt(root, "ALONGF~1TXT");
    std::size_t s = EntryAt(root, "SECOND~1TXT");
    std::size_t t = EntryAt(root, "THIRD   TXT");
    ASSERT_GE(a, 64u);
    ASSERT_GE(s, 64u);
    ASSERT_GE(t, 32u);
    root[a - 32 + 13] ^= 0x55; // a part whose checksum is foreign
    root[s - 64] = 0x40 | 63;  // an order far beyond any name
    ASSERT_EQ(std::memcmp(root.data() + t - 32, "GONE    TXT", 11), 0);
    std::memset(root.data() + t - 32 + 1, 0x41, 10); // a part in front of a name without it...
    root[t - 32] = 0x41;
    root[t - 32 + 11] = 0x0F;
    root[t - 32 + 13] = 0x12; // ...whose checksum does not match
    fattest::WriteSectors(where_, first, root);
    std::uint32_t result = 1;
    auto names = Names(fs_, "\\", &result);
    EXPECT_EQ(result, 0u);
    EXPECT_NE(std::find(names.begin(), names.end(), "ALONGF~1.TXT"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "SECOND~1.TXT"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "THIRD.TXT"), names.end());
    EXPECT_EQ(names, Names(fs_, "\\", &result, false));
    EXPECT_EQ(Lookup(fs_, u"A long file name.txt"), FAT_FILESYSTEM::kNotFound);
    EXPECT_EQ(Lookup(fs_, u"ALONGF~1.TXT"), 0u);
    // mdir sees the same names.
    auto shown = Mdir("/");
    for (const char* name : {"ALONGF~1.TXT", "SECOND~1.TXT", "THIRD.TXT"}) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), name), shown.end()) << name;
    }
    // Deleting a file whose long name is broken leaves the stray parts alone.
    EXPECT_EQ(fs_->FileDelete("ALONGF~1.TXT", 0), 0u);
    auto after = fattest::ReadSectors(where_, first, 1);
    EXPECT_EQ(after[a], 0xE5);
    EXPECT_EQ(std::memcmp(after.data() + a - 64, root.data() + a - 64, 64), 0);
}

TEST_F(Damage, BrokenFat32RootChain) {
    jtfix::FatOptions options;
    options.sectorsPerCluster = 1;
    Build(32, {}, options);
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    const std::uint32_t rootSector = bpb->ClusterToSector(bpb->GetRootCluster());
    // A full root cluster whose chain goes on to a bad cluster.
    auto full = fattest::ReadSectors(where_, rootSector, 1);
    FillFreeSlots(full);
    fattest::WriteSectors(where_, rootSector, full);
    bpb->SetNextCluster(bpb->GetRootCluster(), fat::kBad, false);
    std::uint32_t result = 0;
    Names(fs_, "\\", &result);
    EXPECT_EQ(result, FAT_FILESYSTEM::kNotFound);
    EXPECT_EQ(Lookup(fs_, u"X"), FAT_FILESYSTEM::kNotFound);
    EXPECT_EQ(fs_->FileCreate("X", 0x20), FAT_FILESYSTEM::kBrokenChain);
}

} // namespace
