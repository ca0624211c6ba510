// Files and directories made by the engine on mkntfs volumes: records, names and index entries
// judged by ntfs-3g's tools (ntfsls walks the index, ntfscat descends it by name, ntfsinfo reads
// the records, ntfsfix -n and ntfsresize --info check the volume).

#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsBtree.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "engine/fs/ntfs/NtfsOpenFile.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Creates, fills and deletes files and folders through NTFS_FILESYSTEM, then compares the volume
// on disk with what was asked for. Each test builds its volume first, since that sets pi_ and
// loads the code pages that 8-bit paths need. The engine then works inside a block that ends with
// UnInit, and the outside tools look after that. Expected contents and names are kept in memory,
// with fixed random seeds, so both sides can be compared exactly. NtfsFiles adds writing in pieces
// on top of the plain creation tests.
class NtfsCreate : public ntfstest::NtfsEmptyVolume {};

TEST_F(NtfsCreate, FilesAndFoldersAppearWithTheirNames) {
    BuildEmpty();
    std::uint32_t file = 0, parent = 0, dir = 0, inner = 0;
    std::uint16_t sequence = 0;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.CreateFile("HELLO.TXT", 0x20, &file, &parent, true), 0u);
        EXPECT_EQ(parent, kNtfsRootFrs);
        // A leading backslash is accepted and still means the root, so the name is listed there
        // without it.
        EXPECT_EQ(fs.CreateFile("\\A long name.text", 0x20, nullptr, nullptr, true), 0u);
        EXPECT_EQ(fs.CreateFile("lower.txt", 0x20, nullptr, nullptr, true), 0u);
        // The single byte 0xE9 goes through the loaded code page to Unicode. ntfsls prints that
        // letter in UTF-8 as the bytes C3 A9, which is why the listing below spells the same name
        // differently.
        EXPECT_EQ(fs.CreateFile("\xe9t\xe9.txt", 0x20, nullptr, nullptr, true), 0u);
        ASSERT_EQ(fs.CreateDirectory("Folder", 0, &dir, &parent, &sequence), 0u);
        EXPECT_NE(sequence, 0u);
        ASSERT_EQ(fs.CreateDirectory("Folder\\Nested one", 0, nullptr, nullptr, nullptr), 0u);
        ASSERT_EQ(fs.CreateFile("Folder\\Nested one\\deep.bin", 0x20, &inner, &parent, true), 0u);
        // parent now holds the record of "Nested one", the folder directly above the file, and no
        // longer the one of "Folder".
        EXPECT_NE(parent, dir);
        // Existing names, bad paths, missing folders.
        EXPECT_EQ(fs.CreateFile("hello.txt", 0x20, nullptr, nullptr, true), 300u);
        EXPECT_EQ(fs.CreateDirectory("FOLDER", 0, nullptr, nullptr, nullptr), 300u);
        // With the last argument true an existing name gives 300. With false the same clash comes
        // back as NTFS_DUPLICATE_KEY, the code the B-tree tests also expect.
        EXPECT_EQ(fs.CreateFile("HELLO.TXT", 0x20, nullptr, nullptr, false), NTFS_DUPLICATE_KEY);
        EXPECT_EQ(fs.CreateFile("\\", 0x20, nullptr, nullptr, true), 505u);
        EXPECT_EQ(fs.CreateDirectory("\\", 0, nullptr, nullptr, nullptr), 505u);
        EXPECT_EQ(fs.CreateFile("bad|name", 0x20, nullptr, nullptr, true), 505u);
        // A missing folder on the way gives 503, unlike the 505 for a path with no usable last
        // name.
        EXPECT_EQ(fs.CreateFile("Nowhere\\x.txt", 0x20, nullptr, nullptr, true), 503u);
        std::uint32_t found = 0, where = 0;
        // The lookup ignores case: the file was made as "deep.bin" and is sought as "DEEP.BIN".
        EXPECT_EQ(fs.FindFile("Folder\\Nested one\\DEEP.BIN", &found, &where, kNtfsRootFrs), 0u);
        EXPECT_EQ(found, inner);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // A multiset keeps repeats, so a name indexed twice fails the comparison. Listed drops names
    // that contain '~', so generated short names don't count here.
    EXPECT_EQ(Listed("/"), (std::multiset<std::string>{"A long name.text", "Folder", "HELLO.TXT",
                                                       "lower.txt", "\xc3\xa9t\xc3\xa9.txt"}))
        << Tool({"ntfsls", "-a", "-p", "/", "{}"});
    EXPECT_EQ(Listed("/Folder/Nested one"), (std::multiset<std::string>{"deep.bin"}));
    EXPECT_EQ(Cat("/Folder/Nested one/deep.bin"), "");
    const std::string info = Tool({"ntfsinfo", "-i", std::to_string(file), "{}"});
    EXPECT_NE(info.find("HELLO.TXT"), std::string::npos) << info;
    ExpectClean();
}

TEST_F(NtfsCreate, ManyNamesSplitBlocksAndEveryOneIsFound) {
    BuildEmpty(4096, 8);
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i)
        names.push_back("file number " + std::to_string(i) + (i % 3 == 0 ? "_b" : "ab") + ".dat");
    std::mt19937 random(7);
    // Shuffled insertion makes new keys land all over the index instead of always at its end, so
    // blocks in the middle split too.
    std::shuffle(names.begin(), names.end(), random);
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.CreateDirectory("Big", 0, nullptr, nullptr, nullptr), 0u);
        for (const std::string& name : names)
            ASSERT_EQ(fs.CreateFile(("Big\\" + name).c_str(), 0x20, nullptr, nullptr, true), 0u)
                << name;
        // These lookups run before UnInit, so they test the tree as the engine holds it while
        // still mounted; the tools judge the result on disk afterwards.
        for (const std::string& name : names) {
            std::uint32_t found = 0, where = 0;
            ASSERT_EQ(fs.FindFile(("Big\\" + name).c_str(), &found, &where, kNtfsRootFrs), 0u);
        }
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(Listed("/Big"), std::multiset<std::string>(names.begin(), names.end()));
    // The files are empty, so the comparison with "" proves little; the real check is in Tool,
    // which fails the test if ntfscat can't reach the name.
    for (int i : {0, 1, 199, 399})
        EXPECT_EQ(Cat("/Big/" + names[static_cast<std::size_t>(i)]), "");
    ExpectClean();
}

TEST_F(NtfsCreate, LargeClustersAreRefusedWithoutChange) {
    BuildEmpty(65536, 8);
    // Taken after the volume is built and before the mount, so the later comparison also covers
    // Init and UnInit: neither may alter a byte when both creations are refused.
    const std::string before = Image();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        EXPECT_EQ(fs.CreateFile("A.TXT", 0x20, nullptr, nullptr, true), NTFS_BAD_CLUSTER_SIZE);
        EXPECT_EQ(fs.CreateDirectory("D", 0, nullptr, nullptr, nullptr), NTFS_BAD_CLUSTER_SIZE);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Image() == before);
}

} // namespace

namespace {

// Gives the same bytes for the same size and seed, using the low 8 bits of each draw, so expected
// contents can be rebuilt instead of stored.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::mt19937 random(seed);
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

class NtfsFiles : public NtfsCreate {
protected:
    // Creates `path` and writes the pieces (position, bytes) in order, then closes it.
    static void WriteFile(NTFS_FILESYSTEM& fs, const char* path,
                          const std::vector<std::pair<std::uint32_t, std::string>>& pieces) {
        // A failed ASSERT leaves only this helper, not the calling test, so the test goes on and
        // later checks may fail as a consequence.
        ASSERT_EQ(fs.CreateFile(path, 0x20, nullptr, nullptr, true), 0u) << path;
        NTFS_OPEN_FILE* file = nullptr;
        ASSERT_EQ(fs.OpenFile(path, &file), 0u);
        for (const auto& [at, bytes] : pieces) {
            // Every piece is placed by its own seek, so a position may lie before the current end
            // (overwrite) or beyond it (gap).
            ASSERT_EQ(fs.SeekFile(file, at), 0u);
            ASSERT_EQ(fs.WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                      0u);
        }
        ASSERT_EQ(fs.CloseFile(file), 0u);
    }
};

TEST_F(NtfsFiles, WrittenBytesReadBackThroughTheEngineAndNtfscat) {
    BuildEmpty(4096, 40);
    // 3,145,745 bytes: 768 full clusters of 4096 and 17 bytes in one more, so the file size must
    // be kept apart from the allocated size.
    const std::string big = Bytes(3 * 1024 * 1024 + 17, 1);
    const std::string around = Bytes(700, 2);
    const std::string head = Bytes(5000, 3);
    std::string patched = head;
    patched.replace(10, 4, "ABCD");
    // Expected content of GAP.BIN: "abc" at 0 to 2, zeros from 3 to 7999, random bytes from 8000
    // to 8999. The gap crosses the cluster boundary at 4096.
    std::string gap(9000, '\0');
    gap.replace(0, 3, "abc");
    gap.replace(8000, 1000, Bytes(1000, 4));
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        WriteFile(fs, "EMPTY.BIN", {{0, ""}});
        WriteFile(fs, "ONE.BIN", {{0, "x"}});
        WriteFile(fs, "AROUND.BIN", {{0, around.substr(0, 400)}, {400, around.substr(400)}});
        WriteFile(fs, "BIG.BIN", {{0, big}});
        // A seek back before close keeps what lies after it.
        WriteFile(fs, "PATCHED.BIN", {{0, head}, {10, "ABCD"}});
        // A write past the end leaves zeros in the gap.
        WriteFile(fs, "GAP.BIN", {{0, "abc"}, {8000, gap.substr(8000)}});
        NTFS_OPEN_FILE* file = nullptr;
        ASSERT_EQ(fs.OpenFile("BIG.BIN", &file), 0u);
        EXPECT_EQ(fs.GetFileSize(file), big.size());
        std::string back(big.size(), '\0');
        std::uint32_t done = 0;
        // Asks for 5 bytes more than the file has. Reaching the end is no error: the call returns
        // 0 and done tells how many bytes came.
        ASSERT_EQ(
            fs.ReadFile(file, back.data(), static_cast<std::uint32_t>(back.size() + 5), &done), 0u);
        EXPECT_EQ(done, big.size());
        EXPECT_TRUE(back == big);
        ASSERT_EQ(fs.CloseFile(file), 0u);
        EXPECT_EQ(fs.OpenFile("", &file), 505u);
        EXPECT_EQ(fs.OpenFile("GAP.BIN\\", &file), 505u);
        EXPECT_EQ(fs.OpenFile("MISSING.BIN", &file), 504u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(Cat("/EMPTY.BIN"), "");
    EXPECT_EQ(Cat("/ONE.BIN"), "x");
    EXPECT_TRUE(Cat("/AROUND.BIN") == around);
    EXPECT_TRUE(Cat("/BIG.BIN") == big);
    EXPECT_TRUE(Cat("/PATCHED.BIN") == patched);
    EXPECT_TRUE(Cat("/GAP.BIN") == gap);
    ExpectClean();
}

} // namespace

namespace {

TEST_F(NtfsFiles, DeletedNamesLeaveTheTreeAndTheRestStaysFound) {
    BuildEmpty(4096, 8);
    std::vector<std::string> names;
    // 7919 shares no factor with 1000, so the 400 numbers are all different: i = 1 gives "entry
    // 919_b", i = 2 gives "entry 838ab".
    for (int i = 0; i < 400; ++i)
        names.push_back("entry " + std::to_string(i * 7919 % 1000) + (i % 2 ? "_b" : "ab"));
    std::mt19937 random(11);
    std::shuffle(names.begin(), names.end(), random);
    std::vector<std::string> gone(names.begin(), names.begin() + 300);
    std::vector<std::string> kept(names.begin() + 300, names.end());
    const std::string data = Bytes(20000, 5);
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.CreateDirectory("Dir", 0, nullptr, nullptr, nullptr), 0u);
        for (const std::string& name : names)
            ASSERT_EQ(fs.CreateFile(("Dir\\" + name).c_str(), 0x20, nullptr, nullptr, true), 0u);
        WriteFile(fs, "Dir\\data file.bin", {{0, data}});
        // A folder that still has entries is refused with 314; the same call removes it once it is
        // empty, as "Empty" and the second mount show.
        EXPECT_EQ(fs.DeleteFile("Dir"), 314u);
        // Shuffled again, so that names leave the tree in an order unrelated to the one they came
        // in.
        std::shuffle(gone.begin(), gone.end(), random);
        for (const std::string& name : gone)
            ASSERT_EQ(fs.DeleteFile(("Dir\\" + name).c_str()), 0u) << name;
        EXPECT_EQ(fs.DeleteFile("Dir\\data file.bin"), 0u);
        EXPECT_EQ(fs.DeleteFile("Dir\\data file.bin"), 504u);
        for (const std::string& name : kept) {
            std::uint32_t found = 0, where = 0;
            EXPECT_EQ(fs.FindFile(("Dir\\" + name).c_str(), &found, &where, kNtfsRootFrs), 0u);
        }
        ASSERT_EQ(fs.CreateDirectory("Empty", 0, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(fs.DeleteFile("Empty"), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(Listed("/Dir"), std::multiset<std::string>(kept.begin(), kept.end()));
    EXPECT_EQ(Listed("/"), (std::multiset<std::string>{"Dir"}));
    for (std::size_t i : {0u, 50u, 99u})
        EXPECT_EQ(Cat("/Dir/" + kept[i]), "");
    ExpectClean();
    {
        // A fresh mount works from what the first one left on disk. It takes the last 100 names
        // out, which must leave "Dir" empty enough to be deleted.
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        for (const std::string& name : kept)
            ASSERT_EQ(fs.DeleteFile(("Dir\\" + name).c_str()), 0u) << name;
        EXPECT_EQ(fs.DeleteFile("Dir"), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(Listed("/"), std::multiset<std::string>{});
    ExpectClean();
}

} // namespace

namespace {

TEST_F(NtfsCreate, NewRecordsTakeTheVolumesOwnSecurityIds) {
    // ntfssecaudit gives the file and the folder descriptors of their own (keys 258 and 259);
    // the folder's entries are inheritable.
    jtfix::NtfsOptions options;
    options.clusterSize = 4096;
    // The targets must exist before ntfssecaudit can change them, and /F is handled before /D,
    // matching the file's lower key 258 and the folder's 259.
    options.steps = {{"mkdir", "/D"},
                     {"write", "/F", "10", "1"},
                     {"ntfssecaudit", "{}", "644", "/F"},
                     {"ntfssecaudit", "{}", "755", "/D"}};
    BuildWith(options, {}, 4);
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.CreateFile("new.txt", 0x20, nullptr, nullptr, true), 0u);
        ASSERT_EQ(fs.CreateDirectory("New folder", 0, nullptr, nullptr, nullptr), 0u);
        ASSERT_EQ(fs.CreateFile("New folder\\inner.txt", 0x20, nullptr, nullptr, true), 0u);
        EXPECT_EQ(fs.GetSecurityIdFile(), 258u);
        EXPECT_EQ(fs.GetSecurityIdDirectory(), 259u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // The id follows the kind of the new record, not its parent: inner.txt gets 258 although its
    // folder has 259.
    for (const auto& [path, id] : std::vector<std::pair<std::string, std::string>>{
             {"/new.txt", "258 (0x102)"},
             {"/New folder", "259 (0x103)"},
             {"/New folder/inner.txt", "258 (0x102)"}}) {
        const std::string info = Tool({"ntfsinfo", "-F", path, "{}"});
        EXPECT_EQ(ntfstest::Field(info, "Security ID"), id) << path;
    }
    const std::string audit = Tool({"ntfssecaudit", "-a", "{}"});
    EXPECT_NE(audit.find("No errors were found"), std::string::npos) << audit;
    ExpectClean();
}

TEST_F(NtfsCreate, VersionThreeZeroRecordsKeepTheirOlderHeader) {
    BuildEmpty();
    // $Volume (record 3) says 3.0: its volume information value's minor version is 0.
    const std::string boot = Raw(0, 512);
    // Offset 48 of the boot sector holds the first cluster of the MFT. The sums below rely on the
    // 4096-byte clusters BuildEmpty makes by default and on 1024-byte records, so record 3 starts
    // 3072 bytes into the MFT.
    const std::uint64_t mft = ntfsGet64(reinterpret_cast<const std::uint8_t*>(boot.data()) + 48);
    const std::string record = Raw(mft * 4096 + 3 * 1024, 1024);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
    // Offset 20 of a record gives its first attribute. Each attribute starts with its type and has
    // its length at offset 4, which leads to the next one.
    std::uint32_t at = ntfsGet16(bytes + 20);
    while (at + 24 < record.size() && ntfsGet32(bytes + at) != kNtfsVolumeInformation)
        at += ntfsGet32(bytes + at + 4);
    ASSERT_EQ(ntfsGet32(bytes + at), kNtfsVolumeInformation);
    // A resident attribute keeps the offset of its value at 20. In this value byte 8 is the major
    // version and byte 9 the minor one.
    const std::uint32_t value = at + ntfsGet16(bytes + at + 20);
    ASSERT_EQ(record[value + 8], 3);
    // Must happen before fs.Init, so that the mount finds version 3.0.
    PutRaw(mft * 4096 + 3 * 1024 + value + 9, std::string(1, '\0'));
    std::uint32_t file = 0;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        EXPECT_EQ(fs.GetMinorVersion(), 0u);
        ASSERT_EQ(fs.CreateFile("OLD.TXT", 0x20, &file, nullptr, true), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    const std::string made = Raw(mft * 4096 + std::uint64_t{file} * 1024, 8);
    // Offset 4 of a record holds the offset of its update sequence array: 42 with the older
    // header, 48 with the 3.1 header, which has extra fields before the array.
    EXPECT_EQ(ntfsGet16(reinterpret_cast<const std::uint8_t*>(made.data()) + 4), 42u);
    const std::string info = Tool({"ntfsinfo", "-F", "/OLD.TXT", "{}"});
    EXPECT_EQ(ntfstest::Field(info, "Upd. Seq. Array Off."), "42 (0x2a)") << info;
    EXPECT_NE(Tool({"ntfsinfo", "-m", "{}"}).find("Volume Version: 3.0"), std::string::npos);
    EXPECT_EQ(Listed("/"), (std::multiset<std::string>{"OLD.TXT"}));
}

} // namespace
