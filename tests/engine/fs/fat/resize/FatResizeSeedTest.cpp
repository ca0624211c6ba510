// Every kind of change on a dozen volumes filled from fixed seeds: folders with long, accented
// and lower-case names, fragmented files, full roots and nearly full volumes. A change that goes
// leaves fsck.fat -n clean, the new geometry in the table, every file and the long-name listing
// as they were; a refusal leaves the image byte for byte as it was.

#include "tests/engine/fs/fat/resize/FaultRun.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace {

using resizetest::OPERATION;

struct SEEDED {
    OPERATION op;
    unsigned seed;
    bool fullRoot;         // FAT12/16: every root entry in use (a root of 64 entries)
    bool nearFull;         // a file takes nearly all the free space
    std::uint32_t refusal; // 0: the change goes
};

const SEEDED kVolumes[] = {
    {{"Fat16ShrinkFullRoot", 16, 4, true, 6, 4, 16}, 1, true, false, 0},
    {{"Fat16GrowNearFull", 16, 4, false, 13, 4, 16}, 2, false, true, 0},
    {{"Fat16ClusterUpFullRoot", 16, 4, false, 10, 8, 16}, 3, true, false, 0},
    {{"Fat16ToFat32FullRoot", 16, 4, false, 10, 1, 32}, 4, true, false, 0},
    {{"Fat32Shrink", 32, 1, true, 8, 1, 32}, 5, false, false, 0},
    {{"Fat32ClusterDown", 32, 2, true, 10, 1, 32}, 6, false, false, 0},
    {{"Fat32GrowNearFull", 32, 1, false, 13, 1, 32}, 7, false, true, 0},
    {{"Fat32ToFat16", 32, 1, false, 10, 4, 16}, 8, false, false, 0},
    {{"Fat12ShrinkFullRoot", 12, 64, true, 6, 64, 12}, 9, true, false, 0},
    {{"Fat12Grow", 12, 64, false, 13, 64, 12}, 10, false, false, 0},
    {{"Fat16ShrinkNearFull", 16, 4, false, 6, 4, 16}, 11, false, true, 2008},
    {{"Fat16ShrinkClusterDown", 16, 4, true, 6, 2, 16}, 12, false, false, 0},
};

const char* const kLongNames[] = {"Caf\xC3\xA9 cr\xC3\xA8me.txt", "A\xC3\xB1o nuevo.data",
                                  "na\xC3\xAFve file name with spaces.bin",
                                  "Informe final (copia).doc", "x.y.z.multi.dot"};
const char* const kShortNames[] = {"note.txt", "readme", "a.b", "DATA.BIN", "LOG.TXT", "mix.Dat"};

class Seeded : public resizetest::FaultVolume, public ::testing::WithParamInterface<SEEDED> {
protected:
    // Folders and files drawn from the seed, put in by mtools with UTF-8 names.
    void AddSeededTree(unsigned seed) {
        std::mt19937 random(seed);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        const std::string folders[] = {"", "Se\xC3\xB1or/", "Nest/ed/", "Docs/"};
        jtfix::FileSet tree;
        for (int i = 0; i < 14; ++i) {
            const std::string folder = folders[pick(4)];
            std::string name = i % 2 == 0 ? kLongNames[pick(5)] : kShortNames[pick(6)];
            name = std::to_string(i) + name;
            if (i % 2 == 1 && name.size() > 8 && name.find('.') == std::string::npos) {
                name.resize(8);
            }
            const std::size_t size = pick(4) == 0 ? 0 : pick(150000);
            tree.push_back({folder + name, resizetest::Pattern(size, seed * 100 + i)});
        }
        Put(tree);
    }

    void Put(const jtfix::FileSet& files) {
        const std::string stage = jttest::MakeTempDir("seeded");
        std::set<std::string> tops;
        for (const auto& f : files) {
            const std::string host = stage + "/" + f.path;
            std::filesystem::create_directories(std::filesystem::path(host).parent_path());
            std::ofstream(host, std::ios::binary) << f.contents;
            tops.insert(f.path.substr(0, f.path.find('/')));
        }
        std::vector<std::string> argv{"mcopy", "-s", "-o", "-i", jtfix::MtoolsImage(where_)};
        for (const auto& t : tops) {
            argv.push_back(stage + "/" + t);
        }
        argv.push_back("::/");
        jtfix::RequireTool(argv, Utf8Mtools());
        files_.insert(files_.end(), files.begin(), files.end());
    }

    // Upper-case 8.3 names, one root entry each, until the root has no free entry.
    void FillRoot() {
        Reopen();
        std::uint32_t inUse = 0;
        ASSERT_EQ(fs_->CountRootEntries(&inUse, false), 0u);
        const std::uint32_t capacity = fs_->GetBpb()->GetRootEntries();
        ASSERT_LT(inUse, capacity);
        jtfix::FileSet fill;
        for (std::uint32_t i = inUse; i < capacity; ++i) {
            fill.push_back({"ROOT" + std::to_string(i) + ".TXT", "r" + std::to_string(i)});
        }
        Put(fill);
        Reopen();
        ASSERT_EQ(fs_->CountRootEntries(&inUse, false), 0u);
        ASSERT_EQ(inUse, capacity);
    }

    void FillVolume() {
        Reopen();
        const std::uint64_t freeBytes =
            std::uint64_t{fs_->GetBpb()->CountFreeClusters()} * fs_->GetBpb()->GetBytesPerCluster();
        Put({{"FULL.BIN", resizetest::Pattern(freeBytes * 95 / 100, 4242)}});
        Reopen();
    }

    // mdir's recursive listing (short and long names, sizes, times) without the free space.
    std::string Listing(std::uint64_t sectors) {
        jtfix::Extent w = where_;
        w.sectors = sectors;
        auto r = jtfix::RequireTool({"mdir", "-/", "-a", "-i", jtfix::MtoolsImage(w), "::/"},
                                    Utf8Mtools());
        std::istringstream in(r.out);
        std::string line, kept;
        while (std::getline(in, line)) {
            if (line.find("bytes free") == std::string::npos) {
                kept += line + "\n";
            }
        }
        return kept;
    }
};

TEST_P(Seeded, TheChangeKeepsEveryFileOrTheRefusalChangesNothing) {
    const SEEDED& c = GetParam();
    op_ = c.op;
    Build(c.op.fatBits, c.op.sectorsPerCluster, c.op.highData, kPartitionCylinders,
          c.fullRoot ? std::vector<std::string>{"-r", "64"} : std::vector<std::string>{});
    AddSeededTree(c.seed);
    if (c.fullRoot) {
        FillRoot();
    }
    if (c.nearFull) {
        FillVolume();
    }
    Reopen();
    const std::string listing = Listing(originalSectors_);
    const std::string before = SaveImage();
    // A refusal through limits that accept anything: the measured ones do not offer it.
    const std::uint32_t code = Change(Cylinders(c.op.cylinders), c.op.newSectorsPerCluster,
                                      c.op.newFatBits, c.refusal != 0);
    if (c.refusal != 0) {
        EXPECT_EQ(code, c.refusal) << DebugText();
        EXPECT_TRUE(SameImage(before)) << "the image changed";
        return;
    }
    ASSERT_EQ(code, 0u) << DebugText();
    fs_.reset();
    resizetest::RUN_RESULT r;
    Judge(&r);
    EXPECT_EQ(r.problems, "");
    EXPECT_TRUE(r.newGeometry);
    EXPECT_EQ(Listing(Cylinders(c.op.cylinders)), listing);
}

INSTANTIATE_TEST_SUITE_P(Volumes, Seeded, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.op.name); });

} // namespace
