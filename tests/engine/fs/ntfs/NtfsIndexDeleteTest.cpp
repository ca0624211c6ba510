// Deleting and renaming in NTFS folders whose indexes hold several blocks over two or three
// levels: 279 names of about 200 characters and 709 names like IMG_00174.JPG, made by the
// ntfs-3g library, at cluster sizes from 512 bytes to 4 KB. After every change the index walk
// finds exactly the names that must be there, in order; ntfsls agrees at checkpoints, ntfscat
// finds names by descending the index, ntfsfix -n and ntfsresize --check find nothing wrong.
// Deletions that fail on a write, or that are refused on clusters above 4 KB, leave the disk
// byte for byte as it was. Each test makes its volume once and copies it for each case.

#include "engine/fs/ntfs/NtfsBtree.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr char16_t kI30[] = u"$I30";

// "/Long": names of 198 to 200 characters; "/Short": IMG_00000.JPG to IMG_00708.JPG.
const std::string kLongPrefix = std::string(192, 'n') + "_";
constexpr unsigned kLongCount = 279;
constexpr unsigned kShortCount = 709;

std::string LongName(unsigned i) {
    return kLongPrefix + std::to_string(i) + ".txt";
}
std::string ShortName(unsigned i) {
    std::string n = std::to_string(i);
    return "IMG_" + std::string(5 - n.size(), '0') + n + ".JPG";
}

// Names as the index orders them (ASCII: by their upper-case form).
bool Before(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) <
               std::toupper(static_cast<unsigned char>(y));
    });
}

std::uint32_t CollectName(void* context, std::uint8_t* entry) {
    if (ntfsGet16(entry + 10) < 66)
        return 0;
    const std::uint8_t* value = entry + 16;
    if (value[65] == 2) // DOS names go with their long names
        return 0;
    std::string name;
    for (std::uint32_t i = 0; i < value[64]; ++i)
        name += static_cast<char>(ntfsGet16(value + 66 + 2 * i));
    static_cast<std::vector<std::string>*>(context)->push_back(name);
    return 0;
}

class NtfsFullFolders : public ntfstest::NtfsEmptyVolume {
protected:
    // The volume of this cluster size, made once per test.
    void MakeVolume(std::uint32_t clusterSize) {
        jtfix::NtfsOptions options;
        options.clusterSize = clusterSize;
        options.steps = {
            {"mkdir", "/Long"},
            {"mkdir", "/Short"},
            {"many", "/Long/" + kLongPrefix, std::to_string(kLongCount), "1", "1", ".txt"},
            {"many", "/Short/IMG_", std::to_string(kShortCount), "1", "2", ".JPG", "5"}};
        BuildWith(options, {}, 3);
        Stop();
        pristine_ = Image();
    }
    // A fresh copy of the volume for the next case.
    void Fresh() {
        Stop();
        std::ofstream(where_.image, std::ios::binary | std::ios::trunc) << pristine_;
        Start();
    }
    // The names of a folder's index in the order of its walk, without DOS names.
    static std::vector<std::string> Walk(NTFS_FILESYSTEM& fs, const std::string& folder) {
        std::vector<std::string> names;
        std::uint32_t dir = 0, parent = 0;
        EXPECT_EQ(fs.FindFile(folder.substr(1).c_str(), &dir, &parent, kNtfsRootFrs), 0u);
        NTFS_FRS* frs = nullptr;
        EXPECT_EQ(fs.OpenFrs(dir, kFrsOpenReadInUse, &frs), 0u);
        if (frs == nullptr)
            return names;
        NTFS_INDEX* index = nullptr;
        EXPECT_EQ(frs->OpenIndex(0, 4, kI30, &index), 0u);
        if (index != nullptr) {
            EXPECT_EQ(EnumerateIndex(index, CollectName, nullptr, &names), 0u);
        }
        frs->CloseIndex(index);
        fs.CloseFrs(frs);
        return names;
    }
    // The walk holds exactly `expected`, each once, in index order.
    static void ExpectWalk(NTFS_FILESYSTEM& fs, const std::string& folder,
                           const std::set<std::string>& expected, const std::string& step) {
        const std::vector<std::string> walked = Walk(fs, folder);
        ASSERT_EQ(std::set<std::string>(walked.begin(), walked.end()), expected) << step;
        ASSERT_EQ(walked.size(), expected.size()) << step;
        ASSERT_TRUE(std::is_sorted(walked.begin(), walked.end(), Before)) << step;
    }
    // ntfsls lists exactly `expected`; ntfscat finds the first, a middle and the last name.
    void ExpectTools(const std::string& folder, const std::set<std::string>& expected) {
        EXPECT_EQ(Listed(folder), std::multiset<std::string>(expected.begin(), expected.end()));
        if (!expected.empty()) {
            auto middle = expected.begin();
            std::advance(middle, expected.size() / 2);
            for (const std::string& name : {*expected.begin(), *middle, *expected.rbegin()})
                EXPECT_EQ(Cat(folder + "/" + name).size(), 1u) << name;
        }
    }
    void ExpectSound() {
        ExpectClean();
        jtfix::ToolResult check = jtfix::NtfsTool(where_, {"ntfsresize", "--check", "{}"});
        EXPECT_TRUE(check.Ok()) << check.Describe();
    }
    static std::string Windows(const std::string& folder, const std::string& name) {
        return folder.substr(1) + "\\" + name;
    }

    std::string pristine_;
};

class NtfsIndexDelete : public NtfsFullFolders,
                        public ::testing::WithParamInterface<std::uint32_t> {
protected:
    // Every name of the folder deleted in name order, then on a fresh copy in reverse.
    void DeleteEveryName(const std::string& folder);
};

// Every name of a folder deleted in name order and in reverse: after each deletion the walk
// holds every other name; the tools agree at checkpoints and at the end.
void NtfsIndexDelete::DeleteEveryName(const std::string& folder) {
    MakeVolume(GetParam());
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(folder + (reverse ? " in reverse" : " in order"));
        Fresh();
        const unsigned count = folder == "/Long" ? kLongCount : kShortCount;
        std::vector<std::string> names;
        for (unsigned i = 0; i < count; ++i)
            names.push_back(folder == "/Long" ? LongName(i) : ShortName(i));
        std::sort(names.begin(), names.end(), Before);
        if (reverse)
            std::reverse(names.begin(), names.end());
        std::set<std::string> left(names.begin(), names.end());
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_NO_FATAL_FAILURE(ExpectWalk(fs, folder, left, "before"));
        for (std::size_t k = 0; k < names.size(); ++k) {
            ASSERT_EQ(fs.DeleteFile(Windows(folder, names[k]).c_str()), 0u) << names[k];
            left.erase(names[k]);
            ASSERT_NO_FATAL_FAILURE(ExpectWalk(fs, folder, left, "after " + names[k]));
            if (k + 1 == names.size() / 7 || k + 1 == names.size() / 2) {
                ASSERT_EQ(fs.UnInit(), 0u);
                ExpectTools(folder, left);
                ASSERT_EQ(fs.Init(), 0u);
            }
        }
        ASSERT_EQ(fs.UnInit(), 0u);
        ExpectTools(folder, {});
        ExpectSound();
    }
}

TEST_P(NtfsIndexDelete, EveryLongNameDeletedInOrderAndInReverseLeavesTheOthers) {
    DeleteEveryName("/Long");
}

TEST_P(NtfsIndexDelete, EveryShortNameDeletedInOrderAndInReverseLeavesTheOthers) {
    DeleteEveryName("/Short");
}

// Renames within a folder take an entry out and put another in: long names become short ones
// in name order, and short ones long in reverse, the other names staying all the while.
TEST_P(NtfsIndexDelete, RenamesInAFullFolderKeepEveryOtherName) {
    MakeVolume(GetParam());
    struct Case {
        const char* folder;
        unsigned count;
        bool toShort;
    };
    for (const Case& c : {Case{"/Long", kLongCount, true}, Case{"/Short", 60, false}}) {
        SCOPED_TRACE(c.folder);
        Fresh();
        const std::string folder = c.folder;
        std::vector<std::string> names;
        for (unsigned i = 0; i < (c.toShort ? kLongCount : kShortCount); ++i)
            names.push_back(c.toShort ? LongName(i) : ShortName(i));
        std::set<std::string> now(names.begin(), names.end());
        std::sort(names.begin(), names.end(), Before);
        if (!c.toShort)
            std::reverse(names.begin(), names.end());
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        for (unsigned k = 0; k < c.count; ++k) {
            const std::string to = c.toShort ? "R" + std::to_string(k) + ".DAT"
                                             : std::string(190, 'r') + std::to_string(k);
            ASSERT_EQ(fs.RenamePath(Windows(folder, names[k]).c_str(), Windows(folder, to).c_str(),
                                    nullptr),
                      0u)
                << names[k];
            now.erase(names[k]);
            now.insert(to);
            ASSERT_NO_FATAL_FAILURE(ExpectWalk(fs, folder, now, "after " + to));
        }
        ASSERT_EQ(fs.UnInit(), 0u);
        ExpectTools(folder, now);
        ExpectSound();
    }
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsIndexDelete, ::testing::Values(512u, 1024u, 4096u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return std::to_string(info.param);
                         });

class NtfsIndexDeleteFaults : public NtfsFullFolders,
                              public ::testing::WithParamInterface<std::uint32_t> {};

// Deletions in name order with the nth write failing, n from 1 until the deletion goes
// through: each failed one leaves every byte of the disk as it was, and the next one starts
// from there. The volume is sound at the end.
TEST_P(NtfsIndexDeleteFaults, AFailedWriteLeavesTheDiskAsItWas) {
    MakeVolume(GetParam());
    const std::string whole = pristine_;
    disktest::Double d;
    std::unique_ptr<disktest::EngineEnv> env;
    PARTITION_INFO* pi = OnDouble(d, &env, whole);
    ASSERT_NE(pi, nullptr);
    const std::uint64_t sectors = whole.size() / 512;
    auto disk = [&] {
        std::string bytes(whole.size(), '\0');
        d.disks->ReadSectors(0, 0, bytes.data(), sectors);
        return bytes;
    };
    std::vector<std::string> names;
    for (unsigned i = 0; i < kLongCount; ++i)
        names.push_back(LongName(i));
    std::sort(names.begin(), names.end(), Before);
    names.resize(24); // enough to empty and join several leaves
    std::set<std::string> left;
    for (unsigned i = 0; i < kLongCount; ++i)
        left.insert(LongName(i));
    NTFS_FILESYSTEM fs(pi);
    ASSERT_EQ(fs.Init(), 0u);
    std::string before = disk();
    // The sectors a failed deletion wrote hold what they held before; no other sector was
    // written.
    auto unchanged = [&] {
        for (const platform::DiskDouble::Call& call : d.disks->Calls()) {
            if (call.code != platform::JTVXD_CODE_WRITE)
                continue;
            std::string now(std::size_t{call.count} * 512, '\0');
            d.disks->ReadSectors(0, call.sector, now.data(), call.count);
            if (now != before.substr(call.sector * 512, now.size()))
                return false;
        }
        return true;
    };
    unsigned failed = 0;
    for (const std::string& name : names) {
        std::uint32_t r = 1;
        for (unsigned nth = 1; r != 0 && nth < 100; ++nth) {
            d.disks->ClearCalls();
            d.disks->FailCall(platform::JTVXD_CODE_WRITE, nth, platform::ERROR_WRITE_PROTECT);
            r = fs.DeleteFile(Windows("/Long", name).c_str());
            d.disks->FailCall(platform::JTVXD_CODE_WRITE, 1000000, platform::ERROR_WRITE_PROTECT);
            if (r != 0) {
                ++failed;
                ASSERT_TRUE(unchanged()) << name << ": write " << nth << " failed, " << r;
                ASSERT_NO_FATAL_FAILURE(ExpectWalk(fs, "/Long", left, name));
            }
        }
        ASSERT_EQ(r, 0u) << name;
        left.erase(name);
        ASSERT_NO_FATAL_FAILURE(ExpectWalk(fs, "/Long", left, "after " + name));
        before = disk();
    }
    EXPECT_GT(failed, 3 * names.size());
    ASSERT_EQ(fs.UnInit(), 0u);
    env.reset();
    std::ofstream(where_.image, std::ios::binary | std::ios::trunc) << disk();
    ExpectTools("/Long", left);
    ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsIndexDeleteFaults, ::testing::Values(512u, 4096u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return std::to_string(info.param);
                         });

// Above 4 KB clusters deletions and renames are refused before anything is written.
TEST_F(NtfsFullFolders, LargeClustersRefuseWithoutAWrite) {
    for (std::uint32_t clusterSize : {8192u, 65536u}) {
        SCOPED_TRACE(clusterSize);
        MakeVolume(clusterSize);
        Fresh();
        {
            NTFS_FILESYSTEM fs(pi_);
            ASSERT_EQ(fs.Init(), 0u);
            EXPECT_EQ(fs.DeleteFile(Windows("/Short", ShortName(3)).c_str()),
                      NTFS_BAD_CLUSTER_SIZE);
            EXPECT_EQ(fs.RenamePath(Windows("/Long", LongName(7)).c_str(), "Long\\x.txt", nullptr),
                      NTFS_BAD_CLUSTER_SIZE);
            ASSERT_EQ(fs.UnInit(), 0u);
        }
        Stop();
        EXPECT_TRUE(Image() == pristine_);
    }
}

} // namespace
