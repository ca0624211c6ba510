// Renaming, moving, attributes, times, DOS names and extents of NTFS files made by the engine
// or by ntfs-3g, judged by ntfs-3g's tools.

#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsOpenFile.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// Helpers for tests that change a volume through the engine and then read it back with the tools.
// The engine has to be closed with UnInit before a tool looks at the volume.
class NtfsRename : public ntfstest::NtfsEmptyVolume {
protected:
    // Creates the file, then opens, fills and closes it. A failed assertion leaves just this
    // helper, so the calling test goes on and meets the missing file later.
    static void Write(NTFS_FILESYSTEM& fs, const char* path, const std::string& bytes) {
        ASSERT_EQ(fs.CreateFile(path, 0x20, nullptr, nullptr, true), 0u) << path;
        NTFS_OPEN_FILE* file = nullptr;
        ASSERT_EQ(fs.OpenFile(path, &file), 0u);
        ASSERT_EQ(fs.WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0u);
        ASSERT_EQ(fs.CloseFile(file), 0u);
    }
    static std::uint32_t Find(NTFS_FILESYSTEM& fs, const char* path) {
        std::uint32_t number = 0, parent = 0;
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value. After
        // a failure the test goes on with whatever number the lookup left.
        EXPECT_EQ(fs.FindFile(path, &number, &parent, kNtfsRootFrs), 0u) << path;
        return number;
    }
    // The namespaces and parents of a record's names as ntfsinfo dumps them.
    std::multiset<std::string> Names(std::uint32_t number) {
        // A multiset keeps repeats, so a name stored twice in the record would not go unnoticed.
        std::multiset<std::string> out;
        std::istringstream in(Tool({"ntfsinfo", "-i", std::to_string(number), "{}"}));
        std::string line, parent, space;
        while (std::getline(in, line)) {
            const std::string value = ntfstest::Field(line, "Parent directory");
            // Keeps the number in front of the first blank. Parent and namespace are remembered
            // until the Filename line, which completes the name and adds it, so the parsing
            // depends on ntfsinfo printing them in that order.
            if (!value.empty())
                parent = value.substr(0, value.find(' '));
            if (line.find("Namespace:") != std::string::npos)
                space = ntfstest::Field(line, "Namespace");
            if (line.find("Filename:") != std::string::npos)
                out.insert(parent + " " + space + " " + ntfstest::Field(line, "Filename"));
        }
        return out;
    }
};

TEST_F(NtfsRename, NamesMoveBetweenFoldersWithTheirEntriesAndTimes) {
    BuildEmpty(4096, 8);
    // 5000 bytes need two clusters of 4096, so the contents lie outside the record and the renames
    // have to leave those runs alone.
    const std::string data(5000, 'd');
    std::uint32_t a = 0, b = 0, sub = 0, file = 0, small = 0, inner = 0;
    std::uint64_t created = 0, modified = 0;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.CreateDirectory("a", 0, &a, nullptr, nullptr), 0u);
        ASSERT_EQ(fs.CreateDirectory("b", 0, &b, nullptr, nullptr), 0u);
        ASSERT_EQ(fs.CreateDirectory("a\\sub", 0, &sub, nullptr, nullptr), 0u);
        Write(fs, "a\\A long file name.text", data);
        Write(fs, "a\\SHORT.TXT", "x");
        Write(fs, "a\\sub\\inner.bin", "inner");
        ASSERT_EQ(fs.CreateFile("a\\other.txt", 0x20, nullptr, nullptr, true), 0u);
        ASSERT_EQ(fs.CreateFile("b\\TAKEN.DAT", 0x20, nullptr, nullptr, true), 0u);
        // Taken before the renames. A rename keeps the record, so these numbers are used to
        // inspect the same files under their new names.
        file = Find(fs, "a\\A long file name.text");
        small = Find(fs, "a\\SHORT.TXT");
        inner = Find(fs, "a\\sub\\inner.bin");
        ASSERT_EQ(fs.GetDateTime(file, &created, nullptr, &modified, nullptr), 0u);

        // Across folders, within one, a case change, a given and a taken short name.
        EXPECT_EQ(fs.RenamePath("a\\A long file name.text", "\\b\\Another long name.data", nullptr),
                  0u);
        // The short name given equals the long one, so the record ends up with a single name that
        // serves both name spaces.
        EXPECT_EQ(fs.RenamePath("a\\SHORT.TXT", "a\\NEW.TXT", "NEW.TXT"), 0u);
        // The new name equals the old one apart from case, so the file finds itself in the folder
        // and must not be refused as a name already in use.
        EXPECT_EQ(fs.RenamePath("a\\other.txt", "a\\OTHER.TXT", nullptr), 0u);
        EXPECT_EQ(
            fs.RenameFile(u"b\\Another long name.data", u"b\\Yet another name.data", u"YET.DAT"),
            0u);
        char dos[13] = {};
        EXPECT_EQ(fs.GetShortName("b\\Yet another name.data", sizeof dos, dos), 0u);
        EXPECT_STREQ(dos, "YET.DAT");
        // TAKEN.DAT belongs to another file in b. The rename still succeeds, and the engine makes
        // a short name from the new long one instead of using the one given.
        EXPECT_EQ(fs.RenamePath("b\\Yet another name.data", "b\\Yet more names.data", "TAKEN.DAT"),
                  0u);
        EXPECT_EQ(fs.GetShortName("b\\Yet more names.data", sizeof dos, dos), 0u);
        EXPECT_STREQ(dos, "YETMOR~1.DAT");
        // A buffer that is too small gets as much as fits, here three characters and the
        // terminator, and the call still returns 0.
        EXPECT_EQ(fs.GetShortName("a\\NEW.TXT", 4, dos), 0u);
        EXPECT_STREQ(dos, "NEW");
        EXPECT_EQ(fs.GetShortName("a\\none", sizeof dos, dos), 504u);
        // A folder with its contents into another.
        EXPECT_EQ(fs.MoveFileFrs(sub, b), 0u);
        // The file below the folder is reached by the new path under its old record number, so the
        // move changed the folder's own name and not its contents.
        EXPECT_EQ(Find(fs, "b\\sub\\inner.bin"), inner);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(Listed("/a"), (std::multiset<std::string>{"NEW.TXT", "OTHER.TXT"}));
    EXPECT_EQ(Listed("/b"),
              (std::multiset<std::string>{"TAKEN.DAT", "Yet more names.data", "sub"}));
    EXPECT_EQ(Listed("/b/sub"), (std::multiset<std::string>{"inner.bin"}));
    EXPECT_TRUE(Cat("/b/Yet more names.data") == data);
    EXPECT_EQ(Cat("/b/YETMOR~1.DAT").size(), data.size());
    EXPECT_EQ(Cat("/a/NEW.TXT"), "x");
    EXPECT_EQ(Cat("/b/sub/inner.bin"), "inner");
    const std::string sb = std::to_string(b), sa = std::to_string(a);
    // Both names have to carry the number of b as parent. One still pointing at a would leave the
    // record and the index at odds, although lookups by path would work.
    EXPECT_EQ(Names(file), (std::multiset<std::string>{sb + " DOS 'YETMOR~1.DAT'",
                                                       sb + " Win32 'Yet more names.data'"}));
    EXPECT_EQ(Names(small), (std::multiset<std::string>{sa + " Win32 & DOS 'NEW.TXT'"}));
    EXPECT_EQ(Names(sub), (std::multiset<std::string>{sb + " Win32 & DOS 'sub'"}));
    // One link per name, each name found by the index walks in both name spaces.
    for (const auto& [number, links] : std::vector<std::pair<std::uint32_t, std::string>>{
             {file, "2 (0x2)"}, {small, "1 (0x1)"}}) {
        // The link count in the record goes with the number of names: a separate long and DOS name
        // make 2, a shared one makes 1.
        const std::string info = Tool({"ntfsinfo", "-i", std::to_string(number), "{}"});
        EXPECT_EQ(ntfstest::Field(info, "Number of Hard Links"), links) << info;
    }
    const std::string recursive = Tool({"ntfsls", "-R", "{}"});
    EXPECT_NE(recursive.find("/b/sub:\n.\n..\ninner.bin"), std::string::npos) << recursive;
    const std::string dos = Tool({"ntfsls", "-R", "-x", "{}"});
    EXPECT_NE(dos.find("YETMOR~1.DAT"), std::string::npos) << dos;
    ExpectClean();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        std::uint64_t c = 0, m = 0;
        ASSERT_EQ(fs.GetDateTime(file, &c, nullptr, &m, nullptr), 0u);
        // Renaming and moving must not touch the file's own creation and modification times.
        EXPECT_EQ(c, created);
        EXPECT_EQ(m, modified);
        // The index copy carries the sizes, parent reference and times of the record's name.
        std::uint8_t entry[616] = {};
        ASSERT_EQ(fs.FindEntryInDirectory(u"Yet more names.data", b, entry, sizeof entry), 0u);
        EXPECT_EQ(ntfsGet64(entry + 16 + 48), data.size());
        EXPECT_EQ(ntfsGet64(entry + 16 + 8), created);
        // The key begins with the parent reference. The cast keeps the low 32 bits and so drops
        // the sequence number stored in the top 16.
        EXPECT_EQ(static_cast<std::uint32_t>(ntfsGet64(entry + 16)), b);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
}

// The first engine session makes the files and the second gets only requests it has to refuse. The
// image taken in between shows whether a refused call had already changed something.
TEST_F(NtfsRename, RefusalsChangeNothing) {
    BuildEmpty(4096, 4);
    std::uint32_t a = 0, sub = 0, file = 0;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.CreateDirectory("a", 0, &a, nullptr, nullptr), 0u);
        ASSERT_EQ(fs.CreateDirectory("a\\sub", 0, &sub, nullptr, nullptr), 0u);
        ASSERT_EQ(fs.CreateFile("a\\one.txt", 0x20, &file, nullptr, true), 0u);
        ASSERT_EQ(fs.CreateFile("a\\Two long.txt", 0x20, nullptr, nullptr, true), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    const std::string before = Image();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        struct CASE {
            const char* from;
            const char* to;
            std::uint32_t result;
        };
        // 300 stands for a target name already taken, whether it is a long name, the short name of
        // another file or a folder. 505 covers unusable names and a folder moved below itself, 504
        // a missing source, 503 a missing target folder and 317 a file in the place of one. A
        // system file cannot be renamed and gives 4.
        const CASE cases[] = {
            {"a\\one.txt", "a\\Two long.txt", 300},
            {"a\\one.txt", "a\\TWOLO~1.TXT", 300},
            {"a\\one.txt", "\\a\\sub", 300},
            {"a", "a\\x", 505},
            {"a", "a\\sub\\x", 505},
            {"a\\none.txt", "a\\x.txt", 504},
            {"a\\one.txt", "zz\\x.txt", 503},
            {"a\\one.txt", "a\\one.txt\\x", 317},
            {"a\\one.txt", "a\\b|c", 505},
            {"a\\one.txt", "\\", 505},
            {"a\\one.txt", "a\\", 505},
            {"$MFT", "x", 4},
        };
        char dos[13] = {};
        // Confirms the generated short name that the second case uses as its target; with another
        // name there, that case would not collide.
        EXPECT_EQ(fs.GetShortName("a\\Two long.txt", sizeof dos, dos), 0u);
        EXPECT_STREQ(dos, "TWOLO~1.TXT");
        for (const CASE& c : cases)
            EXPECT_EQ(fs.RenamePath(c.from, c.to, nullptr), c.result) << c.from << " " << c.to;
        EXPECT_EQ(fs.RenamePath(nullptr, "x", nullptr), 4u);
        // The same rules hold by record number: a folder cannot go below its own subfolder, nor
        // into itself, and the target has to be a folder.
        EXPECT_EQ(fs.MoveFileFrs(a, sub), 505u);
        EXPECT_EQ(fs.MoveFileFrs(a, a), 4u);
        EXPECT_EQ(fs.MoveFileFrs(sub, file), 317u);
        // The value contains the directory bit 0x10000000, which a caller may not set on a file.
        EXPECT_EQ(fs.SetAttributes(file, 0x10000020, 1), 4u);
        // A pair of ~0 leaves that time as it is, so with all four pairs so there is nothing to
        // set and the call is refused.
        EXPECT_EQ(fs.SetDateTime(file, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 1), 4u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Image() == before);
}

TEST_F(NtfsRename, AttributesAndTimesReachRecordNamesAndIndex) {
    BuildEmpty(4096, 4);
    // 2000-04-12 08:00:00 UTC.
    constexpr std::uint64_t kTime = 126000000000000000ull;
    std::uint32_t file = 0, dir = 0;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.CreateFile("F.TXT", 0x20, &file, nullptr, true), 0u);
        ASSERT_EQ(fs.CreateDirectory("D", 0, &dir, nullptr, nullptr), 0u);
        EXPECT_EQ(fs.SetAttributes(file, 0x21, 1), 0u);
        EXPECT_EQ(fs.SetAttributes(dir, 0x2, 1), 0u);
        std::uint32_t flags = 0, isDir = 0;
        EXPECT_EQ(fs.GetAttributes(dir, &flags), 0u);
        // Setting 0x2 replaced the plain attributes but kept the directory bit 0x10000000, without
        // which the record would no longer pass as a folder.
        EXPECT_EQ(flags, 0x10000002u);
        EXPECT_EQ(fs.IsDirectory(dir, &isDir), 0u);
        EXPECT_EQ(isDir, 1u);
        // Each time is passed as a low and a high half, in units of 100 ns since 1601. Only the
        // creation time is given here.
        EXPECT_EQ(fs.SetDateTime(file, static_cast<std::uint32_t>(kTime),
                                 static_cast<std::uint32_t>(kTime >> 32), ~0u, ~0u, ~0u, ~0u, ~0u,
                                 ~0u, 1),
                  0u);
        std::uint64_t c = 0, m = 0;
        EXPECT_EQ(fs.GetDateTime(file, &c, nullptr, &m, nullptr), 0u);
        EXPECT_EQ(c, kTime);
        std::uint8_t entry[616] = {};
        // The folder's index keeps its own copy of the times and attributes, at 8 and 56 in the
        // key. Both have to follow the record, or listings would show old values.
        ASSERT_EQ(fs.FindEntryInDirectory(u"F.TXT", kNtfsRootFrs, entry, sizeof entry), 0u);
        EXPECT_EQ(ntfsGet64(entry + 16 + 8), kTime);
        EXPECT_EQ(ntfsGet32(entry + 16 + 56), 0x21u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    const std::string info = Tool({"ntfsinfo", "-i", std::to_string(file), "{}"});
    EXPECT_NE(info.find("File Creation Time:\t Wed Apr 12 08:00:00 2000 UTC"), std::string::npos)
        << info;
    std::size_t count = 0;
    for (std::size_t at = info.find("READONLY ARCHIVE (0x00000021)"); at != std::string::npos;
         at = info.find("READONLY ARCHIVE (0x00000021)", at + 1))
        ++count;
    // One match comes from the standard information and one from the file's single name, so both
    // places in the record were updated.
    EXPECT_EQ(count, 2u) << info;
    EXPECT_EQ(Listed("/"), (std::multiset<std::string>{"D", "F.TXT"}));
    EXPECT_EQ(Tool({"ntfsls", "-a", "-p", "/D", "{}"}).find("error"), std::string::npos);
    ExpectClean();
}

// Adds a volume with a fragmented, a sparse, a small and an empty file, so that the extent calls
// meet each of these layouts.
class NtfsExtents : public NtfsRename {
protected:
    void SetUp() override {
        NtfsRename::SetUp();
        jtfix::NtfsOptions options;
        options.clusterSize = 4096;
        options.steps = {{"fragment", "/FRAG1", "/FRAG2", "300", "7"},
                         {"sparse", "/SPARSE.BIN", "1000000", "3"}};
        BuildWith(options, {{"SMALL.TXT", std::string(100, 's')}, {"EMPTY.TXT", ""}}, 4);
    }
};

// Sector ranges with touching neighbours joined: runs split only by extent records are one.
std::vector<std::pair<std::uint64_t, std::uint64_t>>
Joined(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& r : ranges) {
        // Joins a range only to the one just before it in the list, so file order is kept: (8,8),
        // (16,8), (40,8) becomes (8,16), (40,8).
        if (!out.empty() && out.back().first + out.back().second == r.first)
            out.back().second += r.second;
        else
            out.push_back(r);
    }
    return out;
}

TEST_F(NtfsExtents, SectorsEqualNtfsclusterAndResidentDataMoves) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tool;
    const std::string runs = Tool({"ntfscluster", "-F", "/FRAG1", "{}"});
    // A 4096-byte cluster is 8 sectors of 512, so LCN 100 with length 2 becomes sector 800 with 16
    // sectors.
    for (const ntfstest::ToolRun& run : ntfstest::ParseRuns(runs))
        // Each extent record's dump marks the runs held elsewhere as unmapped (negative).
        if (run.type == kNtfsData && run.lcn >= 0)
            tool.emplace_back(run.lcn * 8, run.length * 8);
    // Guards against a file that was not really split, with which the comparison below would say
    // little.
    ASSERT_GT(tool.size(), 100u) << runs;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        const std::uint32_t perCluster = fs.GetSectorsPerCluster();
        ASSERT_EQ(perCluster, 8u);
        FILE_EXTENT* list = fs.GetFileExtents("\\FRAG1");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> engine;
        for (FILE_EXTENT* e = list; e != nullptr; e = e->next)
            engine.emplace_back(e->ulFirstSector, e->ulSectorCount);
        // Both sides are joined first, because the tool and the engine may cut one stretch of
        // sectors at different places.
        EXPECT_TRUE(Joined(engine) == Joined(tool));
        // The list belongs to the caller, who frees it as a whole from its head.
        FreeFileExtents(list);
        // The 100 bytes may lie inside the record, where they have no sectors of their own. Asking
        // for extents gives them a cluster, so this call changes the volume, and the tools check
        // the result further down.
        list = fs.GetFileExtents("SMALL.TXT");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->next, nullptr);
        EXPECT_EQ(list->ulSectorCount, perCluster);
        FreeFileExtents(list);
        EXPECT_EQ(fs.GetFileExtents("EMPTY.TXT"), nullptr);
        EXPECT_EQ(fs.GetFileExtents("SPARSE.BIN"), nullptr);
        std::vector<NTFS_CLUSTER_RUN> holes;
        // A file that is all hole has no clusters to report: the call gives 1681 with an empty
        // list, and GetFileExtents turns that into null.
        EXPECT_EQ(fs.ListClusters("SPARSE.BIN", kNtfsData, &holes), 1681u);
        EXPECT_TRUE(holes.empty());
        EXPECT_EQ(fs.GetFileExtents("NONE.TXT"), nullptr);
        EXPECT_EQ(fs.GetFileExtents(nullptr), nullptr);
        // Without a type: every attribute's clusters, or the record's own.
        std::vector<NTFS_CLUSTER_RUN> runs;
        // Type 0 asks for no particular attribute. The empty file has no clusters of its own, so
        // the single run is the one that holds its record.
        EXPECT_EQ(fs.ListClusters("EMPTY.TXT", 0, &runs), 0u);
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // The moved data now shows as one run in ntfscluster too, and its contents are read back
    // unchanged.
    const std::vector<ntfstest::ToolRun> small =
        ntfstest::ParseRuns(Tool({"ntfscluster", "-F", "/SMALL.TXT", "{}"}));
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(Cat("/SMALL.TXT"), std::string(100, 's'));
    ExpectClean();
}

// With 64 KB clusters lookups still work, but each call that would change an index is refused with
// the same code, and the image has to stay equal byte for byte.
TEST_F(NtfsRename, LargeClustersRefuseEveryIndexChange) {
    jtfix::NtfsOptions options;
    options.clusterSize = 65536;
    options.steps = {{"mkdir", "/D"}};
    BuildWith(options, {{"A.TXT", "a"}}, 8);
    const std::string before = Image();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        const std::uint32_t file = Find(fs, "A.TXT");
        const std::uint32_t dir = Find(fs, "D");
        EXPECT_EQ(fs.RenamePath("A.TXT", "B.TXT", nullptr), NTFS_BAD_CLUSTER_SIZE);
        EXPECT_EQ(fs.MoveFileFrs(file, dir), NTFS_BAD_CLUSTER_SIZE);
        EXPECT_EQ(fs.DeleteFile("A.TXT"), NTFS_BAD_CLUSTER_SIZE);
        EXPECT_EQ(fs.CreateFile("C.TXT", 0x20, nullptr, nullptr, true), NTFS_BAD_CLUSTER_SIZE);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Image() == before);
}

} // namespace
