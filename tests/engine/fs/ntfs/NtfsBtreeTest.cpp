// The index B-tree on a folder of 1,000 names that ntfs-3g made: every entry taken out in one
// random order and put back in another, keys built from the records' own names; ntfsls walks
// the index after each phase, ntfscat descends it by name.

#include "engine/fs/ntfs/NtfsBtree.h"

#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr char16_t kI30[] = u"$I30";

class NtfsBtree : public ntfstest::NtfsEmptyVolume {
protected:
    // name -> record number of the entries of /Dir, from ntfsls.
    std::map<std::string, std::uint32_t> Records() {
        std::map<std::string, std::uint32_t> out;
        std::istringstream in(Tool({"ntfsls", "-i", "-a", "-p", "/Dir", "{}"}));
        std::uint32_t number = 0;
        std::string leaf;
        while (in >> number) {
            std::getline(in, leaf);
            leaf.erase(0, leaf.find_first_not_of(' '));
            if (leaf != "." && leaf != ".." && leaf.find('~') == std::string::npos)
                out[leaf] = number;
        }
        return out;
    }
    // Takes the entries of `records` out of /Dir's index (insert false) or puts them back.
    void Apply(const std::vector<std::uint32_t>& records, bool insert, std::uint32_t expected = 0) {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        std::uint32_t dir = 0, parent = 0;
        ASSERT_EQ(fs.FindFile("Dir", &dir, &parent, kNtfsRootFrs), 0u);
        NTFS_FRS* directory = nullptr;
        ASSERT_EQ(fs.OpenFrs(dir, kFrsOpenReadInUse, &directory), 0u);
        NTFS_INDEX* index = nullptr;
        ASSERT_EQ(directory->OpenIndex(0, 4, kI30, &index), 0u);
        for (std::uint32_t number : records) {
            NTFS_FRS* frs = nullptr;
            ASSERT_EQ(fs.OpenFrs(number, kFrsOpenReadInUse, &frs), 0u);
            std::vector<std::vector<std::uint8_t>> names;
            ASSERT_EQ(frs->GetFileNameValues(&names), 0u);
            const std::uint16_t sequence = ntfsGet16(frs->GetFrsBuf(0) + 16);
            fs.CloseFrs(frs);
            for (const std::vector<std::uint8_t>& name : names) {
                std::uint8_t entry[616];
                ntfsBuildNameEntry(name.data(), number, sequence, entry);
                EXPECT_EQ(insert ? ntfsBtreeInsert(index, entry) : ntfsBtreeDelete(index, entry),
                          expected)
                    << number;
            }
        }
        directory->CloseIndex(index);
        fs.CloseFrs(directory);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // ntfsls lists exactly `names` once each, ntfscat finds a few by path, and the volume is sound.
    void Expect(const std::set<std::string>& names) {
        const std::multiset<std::string> listed = Listed("/Dir");
        EXPECT_EQ(listed, std::multiset<std::string>(names.begin(), names.end()));
        std::size_t i = 0;
        for (const std::string& name : names) {
            if (i++ % 97 == 0 || name == "_b" || name == "ab") {
                EXPECT_EQ(Cat("/Dir/" + name).size(), name == "_b" || name == "ab" ? 0u : 1u)
                    << name;
            }
        }
        jtfix::ToolResult resize = jtfix::NtfsTool(where_, {"ntfsresize", "--info", "-f", "{}"});
        EXPECT_TRUE(resize.Ok()) << resize.Describe();
    }
};

TEST_F(NtfsBtree, ThousandNamesLeaveInOneOrderAndReturnInAnother) {
    jtfix::NtfsOptions options;
    options.clusterSize = 4096;
    options.steps = {{"mkdir", "/Dir"}, {"many", "/Dir/name_", "1000", "1", "1"}};
    BuildWith(options, {}, 6);
    {
        // Two names that sort apart under upper- and lower-case folding.
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.CreateFile("Dir\\_b", 0x20, nullptr, nullptr, true), 0u);
        ASSERT_EQ(fs.CreateFile("Dir\\ab", 0x20, nullptr, nullptr, true), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    const std::map<std::string, std::uint32_t> records = Records();
    ASSERT_EQ(records.size(), 1002u);
    std::vector<std::uint32_t> many;
    std::set<std::string> all;
    for (const auto& [name, number] : records) {
        all.insert(name);
        if (name != "_b" && name != "ab")
            many.push_back(number);
    }
    std::mt19937 random(30);
    std::shuffle(many.begin(), many.end(), random);
    const std::vector<std::uint32_t> first(many.begin(), many.begin() + 500);
    const std::vector<std::uint32_t> second(many.begin() + 500, many.end());

    Apply(first, false);
    std::set<std::string> left = all;
    for (const auto& [name, number] : records) {
        if (std::find(first.begin(), first.end(), number) != first.end())
            left.erase(name);
    }
    Expect(left);
    // Every remaining entry but the two goes: the root is left with them only.
    Apply(second, false);
    Expect({"_b", "ab"});
    Apply(first, false, 504);
    std::shuffle(many.begin(), many.end(), random);
    Apply(many, true);
    Expect(all);
    // A name equal to one there but for case is refused and changes nothing.
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        EXPECT_EQ(fs.CreateFile("Dir\\NAME_7", 0x20, nullptr, nullptr, false), NTFS_DUPLICATE_KEY);
        EXPECT_EQ(fs.CreateFile("Dir\\AB", 0x20, nullptr, nullptr, false), NTFS_DUPLICATE_KEY);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    Expect(all);
    ExpectClean();
}

TEST_F(NtfsBtree, AFolderNeedingA65thBlockIsRefusedWithoutLosingAName) {
    BuildEmpty(4096, 10);
    std::set<std::string> made;
    std::uint32_t last = 0;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.CreateDirectory("Dir", 0, nullptr, nullptr, nullptr), 0u);
        ASSERT_EQ(fs.CreateFile("Some long name.txt", 0x20, nullptr, nullptr, true), 0u);
        std::string refused;
        for (int i = 0; i < 2000 && last == 0; ++i) {
            refused = std::to_string(i * 7919 % 2000);
            refused += std::string(200 - refused.size(), 'w');
            last = fs.CreateFile(("Dir\\" + refused).c_str(), 0x20, nullptr, nullptr, true);
            if (last == 0)
                made.insert(refused);
        }
        // A rename that needs the same new block fails after the old names left: they return.
        EXPECT_EQ(fs.RenamePath("Some long name.txt", ("Dir\\" + refused).c_str(), nullptr),
                  NTFS_BAD_ARGUMENT);
        char dos[13] = {};
        EXPECT_EQ(fs.GetShortName("Some long name.txt", sizeof dos, dos), 0u);
        EXPECT_STREQ(dos, "SOMELO~1.TXT");
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(Listed("/"), (std::multiset<std::string>{"Dir", "Some long name.txt"}));
    EXPECT_EQ(Cat("/SOMELO~1.TXT"), "");
    EXPECT_EQ(last, NTFS_BAD_ARGUMENT);
    EXPECT_GT(made.size(), 250u);
    EXPECT_EQ(Listed("/Dir"), std::multiset<std::string>(made.begin(), made.end()));
    EXPECT_EQ(Cat("/Dir/" + *made.begin()), "");
    EXPECT_EQ(Cat("/Dir/" + *made.rbegin()), "");
    ExpectClean();
}

} // namespace
