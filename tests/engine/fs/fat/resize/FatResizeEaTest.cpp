// The OS/2 extended-attribute file across cluster-size changes of FAT16 volumes made by mkfs.fat
// and filled by mtools: afterwards fsck.fat -n finds the volume clean, every file reads back,
// the root holds "EA DATA. SF" and no copy of it, every set of attributes lies where its handle
// says in the new cluster size with no cluster to spare, and the handles that files keep in
// their entries are still there. A damaged file stops the change before anything is written.

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/fs/fat/resize/EaDataFile.h"
#include "tests/engine/fs/fat/resize/ResizeFixture.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

constexpr char kEaField[] = "EA DATA  SF";
constexpr char kCopyField[] = "\xFF^DATA  MAG";

// Sets in three regions: the smallest set, sets that end inside a cluster of every size, and
// sets with spare clusters behind them.
const std::vector<eafile::SET> kSets = {
    {0, 28, 0},     {1, 1500, 0},  {2, 5000, 2},   {3, 600, 1},
    {130, 9000, 0}, {131, 100, 0}, {700, 3000, 3},
};
// The table reaches eight regions: three clusters of 1 KB, one of 4 KB.
constexpr std::uint32_t kTableRegions = 8;
// Root files and the handles OS/2 keeps in their entries.
const std::map<std::string, std::uint16_t> kFileHandles = {
    {"R1      TXT", 0}, {"R2      TXT", 2}, {"R3      TXT", 130}, {"R4      TXT", 700}};

struct ROOT_ENTRY {
    std::string name; // the 11-byte field
    std::uint8_t attributes;
    std::uint16_t high; // bytes 20 and 21
    std::uint32_t firstCluster;
    std::uint32_t size;
    std::uint64_t at; // byte offset in the image
};

class EaVolume : public resizetest::ResizeVolume {
protected:
    // The code pages of a running engine, so that names reach the disk as they would there.
    void SetUp() override {
        ResizeVolume::SetUp();
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
    }
    void TearDown() override {
        ResizeVolume::TearDown();
        cpFreeTables();
    }

    // The layout that the boot sector on disk gives.
    struct LAYOUT {
        std::uint32_t bytesPerCluster, sectorsPerCluster, reserved, fats, sectorsPerFat, rootSector,
            rootEntries, dataSector;
    };
    LAYOUT Layout() const {
        auto b = fattest::ReadSectors(where_, 0, 1);
        LAYOUT l{};
        l.sectorsPerCluster = b[13];
        l.bytesPerCluster = fat::Get16(&b[11]) * l.sectorsPerCluster;
        l.reserved = fat::Get16(&b[14]);
        l.fats = b[16];
        l.rootEntries = fat::Get16(&b[17]);
        l.sectorsPerFat = fat::Get16(&b[22]);
        l.rootSector = l.reserved + l.fats * l.sectorsPerFat;
        l.dataSector = l.rootSector + (l.rootEntries * 32 + 511) / 512;
        return l;
    }

    // The live short entries of the fixed root, from the image.
    std::vector<ROOT_ENTRY> Root() const {
        const LAYOUT l = Layout();
        auto raw = fattest::ReadSectors(where_, l.rootSector, (l.rootEntries * 32 + 511) / 512);
        std::vector<ROOT_ENTRY> out;
        for (std::uint32_t i = 0; i < l.rootEntries; ++i) {
            const std::uint8_t* e = &raw[i * 32];
            if (e[0] == 0) {
                break;
            }
            if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F || (e[11] & 0x08)) {
                continue;
            }
            out.push_back({std::string(reinterpret_cast<const char*>(e), 11), e[11],
                           fat::Get16(e + 20), fat::Get16(e + 26), fat::Get32(e + 28),
                           where_.Offset() + l.rootSector * 512ull + i * 32ull});
        }
        return out;
    }
    std::optional<ROOT_ENTRY> RootEntry(const std::string& field) const {
        for (const ROOT_ENTRY& e : Root()) {
            if (e.name == field) {
                return e;
            }
        }
        return std::nullopt;
    }

    // A host file put in the root under `stageName` by mcopy, then renamed in its entry to the
    // 11-byte field, which mtools would not write.
    void PutRootFile(const std::string& stageName, const std::string& bytes,
                     const std::string& field) {
        const std::string host = jttest::MakeTempDir("ea") + "/" + stageName;
        std::ofstream(host, std::ios::binary) << bytes;
        jtfix::RequireTool({"mcopy", "-i", jtfix::MtoolsImage(where_), host, "::/" + stageName},
                           jtfix::MtoolsOptions());
        std::string staged = stageName.substr(0, stageName.find('.'));
        staged.resize(8, ' ');
        staged += stageName.substr(stageName.find('.') + 1);
        staged.resize(11, ' ');
        auto entry = RootEntry(staged);
        ASSERT_TRUE(entry) << stageName;
        jtfix::WriteAt(where_.image, entry->at, field);
    }

    // The filled FAT16 volume of `sectorsPerCluster` in a 6-cylinder partition, with the
    // extended-attribute file for that cluster size and handles in root files' entries.
    void BuildWithEas(int sectorsPerCluster, bool eaFile, bool staleCopy,
                      std::vector<std::string> mkfsArgs = {}) {
        Build(16, sectorsPerCluster, false, 6, std::move(mkfsArgs));
        const std::uint32_t clusterBytes = 512u * sectorsPerCluster;
        if (eaFile) {
            PutRootFile("EADATA.SF", eafile::Build(kSets, clusterBytes, kTableRegions), kEaField);
        }
        if (staleCopy) {
            PutRootFile("STALE.BIN", resizetest::Pattern(3000, 77), kCopyField);
        }
        for (const auto& [name, handle] : kFileHandles) {
            auto entry = RootEntry(name);
            ASSERT_TRUE(entry) << name;
            std::string word(2, '\0');
            eafile::PutWord(word, 0, handle);
            jtfix::WriteAt(where_.image, entry->at + 20, word);
        }
        ASSERT_TRUE(jtfix::FsckFat(where_).Ok()) << jtfix::FsckFat(where_).Describe();
        Reopen();
    }

    // The file as mtools reads it; mtools finds the name with a blank in it only by a pattern.
    std::string EaFileBytes() const {
        auto r = jtfix::RequireTool({"mtype", "-i", jtfix::MtoolsImage(where_), "::/EA*"},
                                    jtfix::MtoolsOptions());
        return r.out;
    }

    // The root holds the file under its own name and no copy, every set lies where its handle
    // says at the new cluster size and takes no more clusters than it needs, and the files
    // keep their handles.
    void ExpectEas(bool eaFile, bool fileHandles = true) {
        const LAYOUT l = Layout();
        EXPECT_FALSE(RootEntry(kCopyField)) << "the copy was left in the root";
        auto entry = RootEntry(kEaField);
        ASSERT_EQ(entry.has_value(), eaFile);
        for (const auto& [name, handle] : kFileHandles) {
            if (!fileHandles) {
                break;
            }
            auto file = RootEntry(name);
            ASSERT_TRUE(file) << name;
            EXPECT_EQ(file->high, handle) << name;
        }
        if (!eaFile) {
            return;
        }
        auto listing = jtfix::RequireTool({"mdir", "-i", jtfix::MtoolsImage(where_), "::/"},
                                          jtfix::MtoolsOptions());
        EXPECT_NE(listing.out.find("EA DATA   SF"), std::string::npos) << listing.out;
        const std::string bytes = EaFileBytes();
        EXPECT_EQ(bytes.size(), entry->size);
        const eafile::READ_BACK back = eafile::Read(bytes, l.bytesPerCluster);
        ASSERT_EQ(back.error, "");
        EXPECT_EQ(bytes.size(), std::uint64_t{back.lastBase} * l.bytesPerCluster);
        ASSERT_EQ(back.sets.size(), kSets.size());
        for (const eafile::SET& set : kSets) {
            SCOPED_TRACE("handle " + std::to_string(set.handle));
            ASSERT_EQ(back.sets.count(set.handle), 1u);
            EXPECT_TRUE(back.sets.at(set.handle) == eafile::SetBytes(set));
            EXPECT_EQ(back.clusters.at(set.handle),
                      (set.bytes + l.bytesPerCluster - 1) / l.bytesPerCluster);
        }
    }
};

struct EA_CHANGE {
    const char* name;
    int sectorsPerCluster;
    int cylinders; // the new partition size
    int newSectorsPerCluster;
    bool eaFile;
    bool staleCopy; // a copy that an earlier run left in the root
};

const EA_CHANGE kEaChanges[] = {
    {"Up2To8", 2, 6, 8, true, false},
    {"Down8To2", 8, 6, 2, true, false},
    {"Up2To4Growing", 2, 7, 4, true, false},
    {"Down8To4Shrinking", 8, 5, 4, true, false},
    {"Up2To4OverAnEarlierCopy", 2, 6, 4, true, true},
    {"EarlierCopyWithoutTheFile", 2, 6, 4, false, true},
    {"NoFile", 8, 6, 2, false, false},
};

void PrintTo(const EA_CHANGE& c, std::ostream* os) {
    *os << c.name;
}

class EaChange : public EaVolume, public ::testing::WithParamInterface<EA_CHANGE> {};

TEST_P(EaChange, TheFileFollowsTheClusterSize) {
    const EA_CHANGE& c = GetParam();
    BuildWithEas(c.sectorsPerCluster, c.eaFile, c.staleCopy);
    const std::uint32_t newSize = Cylinders(c.cylinders);
    ASSERT_EQ(Change(newSize, c.newSectorsPerCluster, 16, true), 0u) << DebugText();
    ExpectVolume(newSize, c.newSectorsPerCluster, 16);
    ExpectEas(c.eaFile);
}

INSTANTIATE_TEST_SUITE_P(Changes, EaChange, ::testing::ValuesIn(kEaChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EaVolume, ADamagedFileStopsTheChangeBeforeAnythingIsWritten) {
    BuildWithEas(2, true, false);
    const LAYOUT l = Layout();
    const ROOT_ENTRY ea = *RootEntry(kEaField);
    const std::uint64_t fileAt =
        where_.Offset() + (l.dataSector + (ea.firstCluster - 2ull) * l.sectorsPerCluster) * 512;
    std::string word(2, '\0');
    auto wordOf = [&](std::uint32_t v) {
        eafile::PutWord(word, 0, v);
        return word;
    };
    // The last cluster of the file, and where its FAT entries lie in both copies.
    const std::uint32_t clusters = (ea.size + l.bytesPerCluster - 1) / l.bytesPerCluster;
    const std::uint32_t last = ea.firstCluster + clusters - 1; // mcopy wrote it in one run
    auto fatEntry = [&](std::uint32_t copy, std::uint32_t cluster) {
        return where_.Offset() + (l.reserved + copy * l.sectorsPerFat) * 512ull + cluster * 2ull;
    };
    struct DAMAGE {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string>> patches;
    };
    const DAMAGE damages[] = {
        {"RegionBaseBeyondTheFile", {{fileAt + 2 * (16 + 5), wordOf(0x4000)}}},
        {"HandleBeyondTheFile", {{fileAt + 512 + 2 * 2, wordOf(clusters)}}},
        {"HandleOnTheLastRegionBase", {{fileAt + 512 + 2 * 3, wordOf(clusters - 3)}}},
        {"NoTable", {{fileAt + 2 * 16, wordOf(0)}}},
        {"ChainEndsBeforeItsSize", {{ea.at + 28, std::string("\x00\x00\x01\x00", 4)}}},
        {"ChainLoops",
         {{fatEntry(0, last), wordOf(ea.firstCluster)},
          {fatEntry(1, last), wordOf(ea.firstCluster)}}},
    };
    for (const DAMAGE& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<std::pair<std::uint64_t, std::string>> undo;
        for (const auto& [at, bytes] : d.patches) {
            undo.emplace_back(at, jtfix::ReadAt(where_.image, at, bytes.size()));
            jtfix::WriteAt(where_.image, at, bytes);
        }
        const std::string before = SaveImage();
        Reopen();
        EXPECT_EQ(Change(Cylinders(6), 8, 16, true), 2004u) << DebugText();
        EXPECT_TRUE(SameImage(before)) << "the image changed";
        EXPECT_EQ(pi_->NumSects, originalSectors_);
        for (const auto& [at, bytes] : undo) {
            jtfix::WriteAt(where_.image, at, bytes);
        }
    }
}

TEST_F(EaVolume, TheFileFollowsAConversionFromFat32) {
    // FAT32 keeps no handles in its entries, but the file itself is carried over. mtools cannot
    // write its name; the engine's short-name change, through the code pages, gives the entry
    // its blank.
    Build(32, 1, false);
    const std::string host = jttest::MakeTempDir("ea") + "/EADATA.SF";
    std::ofstream(host, std::ios::binary) << eafile::Build(kSets, 512, kTableRegions);
    jtfix::RequireTool({"mcopy", "-i", jtfix::MtoolsImage(where_), host, "::/EADATA.SF"},
                       jtfix::MtoolsOptions());
    Reopen();
    ASSERT_EQ(fs_->SetShortName("EADATA.SF", "EA DATA. SF"), 0u);
    ASSERT_TRUE(jtfix::FsckFat(where_).Ok()) << jtfix::FsckFat(where_).Describe();
    Reopen();
    ASSERT_EQ(Change(Cylinders(10), 4, 16, true), 0u) << DebugText();
    ExpectVolume(Cylinders(10), 4, 16);
    ExpectEas(true, false);
}

TEST_F(EaVolume, AnEmptyFileHasNothingToConvert) {
    BuildWithEas(2, false, false);
    PutRootFile("EADATA.SF", "", kEaField);
    Reopen();
    ASSERT_EQ(Change(Cylinders(6), 4, 16, true), 0u) << DebugText();
    ExpectVolume(Cylinders(6), 4, 16);
    auto entry = RootEntry(kEaField);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 0u);
    EXPECT_FALSE(RootEntry(kCopyField));
}

TEST_F(EaVolume, ARootFullToASectorBoundaryStillTakesTheCopy) {
    // The new root holds the entries in use, at least 512, in whole sectors; the copy is one
    // more entry while the migration runs. Clusters of one sector leave the new layout no slack
    // that would widen the root.
    BuildWithEas(4, true, false, {"-r", "1024"});
    std::uint32_t inUse = 0;
    ASSERT_EQ(fs_->CountRootEntries(&inUse, false), 0u);
    ASSERT_LT(inUse, 512u);
    const std::string stage = jttest::MakeTempDir("many");
    std::vector<std::string> argv{"mcopy", "-i", jtfix::MtoolsImage(where_)};
    for (std::uint32_t i = inUse; i < 512; ++i) {
        const std::string name = "Z" + std::to_string(1000 + i) + ".TXT";
        std::ofstream(stage + "/" + name) << "";
        argv.push_back(stage + "/" + name);
    }
    argv.push_back("::/");
    jtfix::RequireTool(argv, jtfix::MtoolsOptions());
    Reopen();
    ASSERT_EQ(fs_->CountRootEntries(&inUse, false), 0u);
    ASSERT_EQ(inUse, 512u);
    ASSERT_EQ(Change(Cylinders(4), 1, 16, true), 0u) << DebugText();
    // Fewer than 65536 sectors: the small FAT16 type.
    ExpectVolume(Cylinders(4), 1, 16, 0x04);
    ExpectEas(true);
}

TEST_F(EaVolume, NoRoomForTheCopyRefusesTheChangeBeforeAnythingIsWritten) {
    // What is left free holds the data at the new cluster size, but not the copy as well.
    BuildWithEas(2, true, false);
    const std::uint32_t freeClusters = fs_->GetBpb()->CountFreeClusters();
    PutRootFile("FILLER.BIN", std::string((freeClusters - 6) * 1024ull, 'f'), "FILLER  BIN");
    const std::string before = SaveImage();
    Reopen();
    EXPECT_EQ(Change(Cylinders(6), 4, 16, true), 2008u) << DebugText();
    EXPECT_TRUE(SameImage(before)) << "the image changed" << DebugText();
}

} // namespace
