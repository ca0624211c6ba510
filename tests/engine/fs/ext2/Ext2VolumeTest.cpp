// ext2 volumes made by mke2fs -d and debugfs, read and changed through the engine, judged by
// dumpe2fs, debugfs, e2fsck -fn and cmp: the features that open and those refused, used-block
// maps, listings, file extents, labels, usage estimates and bad blocks.

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/DirList.h"
#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/partitions/FsMoreServices.h"
#include "tests/engine/fs/ext2/Ext2VolumeFixture.h"
#include "tests/engine/table/EngineEnv.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

namespace {

using ext2test::Expand;
using ext2test::Field;
using ext2test::Lines;
using ext2test::Number;

// Common ground for the tests below. The usual pattern is to build a volume, take a snapshot, use
// an EXT2_FILESYSTEM on pi_, close it, and then ask the Linux tools what is on the image. The
// helpers here read the image file directly, so they show what the engine really wrote and not
// what it holds in memory.
class Ext2Fs : public ext2test::Ext2Volume {
protected:
    // Options for a volume that Init accepts. Without engineFeatures a volume gets mke2fs's own
    // defaults, which Init refuses with 510.
    static jtfix::Ext2Options Openable(std::uint32_t blockSize = 1024) {
        jtfix::Ext2Options options;
        options.engineFeatures = true;
        options.blockSize = blockSize;
        return options;
    }
    // A copy of the disk image, for cmp afterwards.
    std::string Snapshot() {
        // One fixed name, overwritten on each call, so a test that loops can take a snapshot per
        // round. Only the newest one exists.
        const std::string copy = dir_ + "/before.img";
        std::filesystem::copy_file(disk_->Path(), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        return copy;
    }
    // Compares the whole image byte by byte, so a write outside the partition would show up as
    // well.
    bool Unchanged(const std::string& before) const {
        return jtfix::RunTool({"cmp", before, disk_->Path()}).Ok();
    }
    void ExpectClean() const {
        jtfix::ToolResult check = jtfix::E2fsck(where_);
        EXPECT_TRUE(check.Ok()) << check.Describe();
    }
    // The free blocks that dumpe2fs lists group by group.
    std::set<std::uint64_t> FreeBlocks() const {
        // Only the per-group lines match: they are indented by two spaces, unlike the total in the
        // header. The prefix is 15 characters long, which is where substr starts. The set is
        // sorted, so callers can take its begin() as the lowest free block and step from there.
        std::set<std::uint64_t> free;
        for (const std::string& line : Lines(Dumpe2fs()))
            if (line.rfind("  Free blocks: ", 0) == 0)
                for (std::uint64_t b : Expand(line.substr(15)))
                    free.insert(b);
        return free;
    }
};

// ---- Opening.

TEST_F(Ext2Fs, TheEngineFeatureSetsOpenAndMapLikeDumpe2fs) {
    struct Case {
        std::uint32_t blockSize;
        bool sparse, large;
        std::uint32_t inodeSize;
    };
    const Case cases[] = {{1024, true, true, 128},  {1024, false, false, 256},
                          {2048, true, false, 128}, {2048, false, true, 256},
                          {4096, true, true, 256},  {4096, false, false, 128}};
    // 70000 bytes need more than the 12 blocks an inode points to directly at each block size (18
    // blocks even at 4096), so the used map has to cover an indirect block too.
    const jtfix::FileSet files = {{"d/x.bin", std::string(70000, 'x')},
                                  {"y.txt", std::string(3000, 'y')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blockSize) + (c.sparse ? " sparse" : "") +
                     (c.large ? " large" : "") + " I" + std::to_string(c.inodeSize));
        // Stops the engine of the previous round before Build replaces disk_ and where_. Without
        // it StartEngine would construct the new EngineEnv while the old one is still alive. On
        // the first round there is no engine yet and env_.reset() does nothing.
        TearDown();
        jtfix::Ext2Options options = Openable(c.blockSize);
        options.sparseSuper = c.sparse;
        options.largeFile = c.large;
        options.inodeSize = c.inodeSize;
        // An ASSERT inside Build leaves only Build itself. This wrapper ends the test too, which
        // would otherwise go on with a null pi_.
        ASSERT_NO_FATAL_FAILURE(Build(options, files));
        const std::string header = Dumpe2fs({"-h"});
        // Sectors per block: 2, 4 or 8 for blocks of 1024, 2048 or 4096 bytes.
        const std::uint32_t perBlock = c.blockSize / 512;
        const auto blocks = static_cast<std::uint32_t>(Number(header, "Block count:"));
        // Taken after engine start, so the later comparison covers just the opening, mapping and
        // closing done here.
        const std::string before = Snapshot();
        {
            // The object lives in a scope of its own, so it is closed and destroyed before the
            // image is compared and checked.
            EXT2_FILESYSTEM fs(pi_);
            ASSERT_EQ(fs.Init(), 0u);
            EXPECT_TRUE(fs.IsOpen());
            EXPECT_EQ(fs.SectorsPerBlock(), perBlock);
            EXPECT_EQ(pi_->ulSectsPerBlock, perBlock);
            EXPECT_EQ(fs.BlockCount(), blocks);

            STATE_MAP* raw = nullptr;
            ASSERT_EQ(fs.GenerateBitmap(&raw, 0), 0u);
            // The caller owns the map that GenerateBitmap hands out; the unique_ptr deletes it
            // even when a later ASSERT leaves the test.
            std::unique_ptr<STATE_MAP> map(raw);
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map->ulTotalUnits, blocks);
            EXPECT_EQ(map->ulSectsPerBit, perBlock);
            // Block 0 counts as used at every block size. With 1024-byte blocks the volume starts
            // at block 1, so dumpe2fs says nothing of block 0, and the comparison below starts at
            // the first block for the same reason.
            EXPECT_TRUE(map->IsSet(0));
            const std::set<std::uint64_t> free = FreeBlocks();
            const std::uint64_t first = Number(header, "First block:");
            std::uint64_t mismatches = 0;
            // A block is a mismatch when the map has it set and dumpe2fs lists it as free, or when
            // it is clear and not listed: in both cases the two sides of == are equal. Counting
            // them gives one failure instead of thousands.
            for (std::uint64_t b = first; b < blocks; ++b)
                mismatches += map->IsSet(static_cast<std::uint32_t>(b)) == (free.count(b) != 0);
            EXPECT_EQ(mismatches, 0u);
            EXPECT_EQ(map->ulLastUsedUnit, map->GetPrevSet(blocks));
            // debugfs testb on samples: the first free block, the last block, a used one.
            const std::uint64_t firstFree = *free.begin();
            EXPECT_NE(Debugfs("testb " + std::to_string(firstFree)).find("not in use"),
                      std::string::npos);
            EXPECT_TRUE(map->IsClear(static_cast<std::uint32_t>(firstFree)));
            // The block after the first holds the group descriptors, right behind the super
            // block's own block, so it is in use on every volume built here.
            const std::string used = Debugfs("testb " + std::to_string(first + 1));
            EXPECT_NE(used.find("marked in use"), std::string::npos) << used;
            EXPECT_TRUE(map->IsSet(static_cast<std::uint32_t>(first + 1)));

            STATE_MAP* second = nullptr;
            // raw can be reused since map already owns the first bitmap. The second map must come
            // back with the full number of units but with no bit set.
            ASSERT_EQ(fs.GenerateBitmaps(&raw, &second, GB_STRUCTURES | GB_FILE_DATA), 0u);
            std::unique_ptr<STATE_MAP> a(raw), b(second);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->ulTotalUnits, blocks);
            EXPECT_EQ(b->GetNextSet(0), kStateMapNone);
            EXPECT_EQ(fs.UnInit(), 0u);
            EXPECT_FALSE(fs.IsOpen());
        }
        // Opening and closing alone writes nothing.
        EXPECT_TRUE(Unchanged(before));
        ExpectClean();
    }
}

TEST_F(Ext2Fs, OtherFeaturesAreRefusedAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool engineFeatures;
        std::uint32_t result;
    };
    // Anything outside the engine's own set gives 510, whichever of the three feature classes it
    // belongs to. The last two rows are the counterpart: dir_prealloc is accepted, and so is a
    // volume from which filetype, sparse_super and large_file are all taken away.
    const Case cases[] = {
        {"mke2fs's ext2 defaults", {}, false, 510},
        {"ext_attr", {"-O", "ext_attr"}, true, 510},
        {"resize_inode", {"-O", "resize_inode"}, true, 510},
        {"dir_index", {"-O", "dir_index"}, true, 510},
        {"meta_bg (incompatible)", {"-O", "meta_bg"}, true, 510},
        {"dir_nlink (read-only compatible)", {"-O", "dir_nlink"}, true, 510},
        {"huge_file (read-only compatible)", {"-O", "huge_file"}, true, 510},
        {"dir_prealloc (compatible bit 0)", {}, true, 0},
        {"no feature at all", {"-O", "^filetype,^sparse_super,^large_file"}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        jtfix::Ext2Options options;
        options.engineFeatures = c.engineFeatures;
        options.extraArgs = c.args;
        if (std::string(c.what).rfind("dir_prealloc", 0) == 0) // mke2fs does not make it
            options.debugfsRequests = {"feature dir_prealloc"};
        ASSERT_NO_FATAL_FAILURE(Build(options, {{"f.txt", "text"}}, 1));
        const std::string before = Snapshot();
        {
            EXT2_FILESYSTEM fs(pi_);
            // A refused Init must leave the object in a defined state: not open, no handle,
            // listings answered with 725, and UnInit still returning 0.
            EXPECT_EQ(fs.Init(), c.result);
            EXPECT_EQ(fs.IsOpen(), c.result == 0);
            EXPECT_EQ(fs.Handle() != nullptr, c.result == 0);
            DIRLIST list;
            EXPECT_EQ(fs.ListDirectory(&list, "\\", 0), c.result == 0 ? 0u : 725u);
            EXPECT_EQ(fs.UnInit(), 0u);
        }
        EXPECT_TRUE(Unchanged(before));
    }
}

TEST_F(Ext2Fs, ASuperBlockThatReachesPastThePartitionIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Build(Openable(), {}, 1));
    const std::uint64_t blocks = Number(Dumpe2fs({"-h"}), "Block count:");
    // The last group grows past the partition's end; the library itself would open it.
    const std::uint64_t past = where_.sectors / 2 + 8;
    // At this block size a group has 8192 blocks. The new count must stay in a group that already
    // exists; one more group would need a descriptor that mke2fs did not write, and that would be
    // a different case from the one tested.
    ASSERT_LT(past / 8192, blocks / 8192 + 1);
    // The offset makes debugfs open the volume inside the disk image. The snapshot comes after
    // this change, so it already holds the altered count.
    jtfix::RequireTool({"debugfs", "-w", "-R", "ssv blocks_count " + std::to_string(past),
                        disk_->Path() + "?offset=" + std::to_string(where_.Offset())});
    const std::string before = Snapshot();
    EXT2_FILESYSTEM fs(pi_);
    EXPECT_EQ(fs.Init(), 1116u);
    EXPECT_FALSE(fs.IsOpen());
    EXPECT_TRUE(Unchanged(before));
}

// ---- Listings.

struct Listed {
    std::uint32_t attributes = 0;
    std::uint32_t size[2] = {}; // low and high words
    // CompareFolder checks these against mtime, ctime and atime, in this order.
    DIR_DATE written{}, changed{}, accessed{};
    DIR_TIME writtenAt{}, changedAt{}, accessedAt{};
};

// Returns the entries by name and the call's own result through the pointer, so a caller must look
// at *result before taking an empty map for an empty folder.
std::map<std::string, Listed> ListOf(EXT2_FILESYSTEM& fs, const char* path, std::uint32_t* result) {
    DIRLIST list;
    // Needed for sizes: a brief listing gives zeros for them.
    list.SetDetailed(true);
    *result = fs.ListDirectory(&list, path, 0);
    std::map<std::string, Listed> out;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        char name[300];
        Listed e;
        EXPECT_EQ(list.GetEntry(i, name, sizeof name, &e.attributes, e.size, &e.written,
                                &e.writtenAt, nullptr, &e.changed, &e.changedAt, &e.accessed,
                                &e.accessedAt),
                  0u);
        out[name] = e;
    }
    return out;
}

// The DOS stamp of a moment, as the local clock shows it; zero before 1980.
void ExpectStamp(std::uint32_t seconds, const DIR_DATE& date, const DIR_TIME& time) {
    std::time_t t = seconds;
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and DOS years from 1980, hence the 80. Second 1000000000 falls in
    // 2001 and gives 101 - 80 = 21, while 300000000 falls in 1979 and must give an all-zero date.
    // The time is not looked at in that case.
    if (local.tm_year < 80) {
        EXPECT_EQ(date.year + date.month + date.day, 0) << seconds;
        return;
    }
    EXPECT_EQ(date.year, local.tm_year - 80) << seconds;
    EXPECT_EQ(date.month, local.tm_mon + 1) << seconds;
    EXPECT_EQ(date.day, local.tm_mday) << seconds;
    EXPECT_EQ(time.hour, local.tm_hour) << seconds;
    EXPECT_EQ(time.minute, local.tm_min) << seconds;
    EXPECT_EQ(time.second, local.tm_sec) << seconds;
}

// debugfs prints a stamp in hexadecimal with more text behind it; stoul stops at the first
// character that is not a hex digit. The value 0x3b9aca00 is 1000000000, the mtime given to
// user.txt below.
std::uint32_t HexTime(const std::string& stat, const std::string& label) {
    return static_cast<std::uint32_t>(std::stoul(Field(stat, label), nullptr, 16));
}

class Ext2Listing : public Ext2Fs {
protected:
    void SetUp() override {
        jtfix::Ext2Options options = Openable();
        // The owners are chosen to separate the two owner bits: user.txt has neither uid 0 nor gid
        // 0, ro.txt has only a gid changed, d2 only a uid. A mode written this way includes the
        // file type, so 0100644 is a regular file and 040555 a folder that nobody may write to.
        options.debugfsRequests = {
            "sif /d1/user.txt uid 1000",
            "sif /d1/user.txt gid 100",
            "sif /d1/user.txt mode 0100644",
            "sif /ro.txt mode 0100444",
            "sif /ro.txt gid 100",
            "sif /d1/d2 mode 040555",
            "sif /d1/d2 uid 1000",
            "symlink /link /d1/user.txt",
            "sif /d1/user.txt mtime @1000000000",
            "sif /d1/user.txt atime @1200000000",
            "sif /d1/user.txt ctime @1300000000",
            "sif /old.txt mtime @300000000",
        };
        ASSERT_NO_FATAL_FAILURE(Build(options, {{"d1/d2/deep.txt", std::string(2500, 'd')},
                                                {"d1/user.txt", "owned by a user"},
                                                {"ro.txt", "read only"},
                                                {"old.txt", "from the seventies"},
                                                {"empty/", ""}}));
    }
    // Every entry of a folder as debugfs lists and stats it, against the engine's listing.
    void CompareFolder(EXT2_FILESYSTEM& fs, const char* enginePath, const std::string& path) {
        std::uint32_t result = 1;
        auto listed = ListOf(fs, enginePath, &result);
        ASSERT_EQ(result, 0u) << enginePath;
        std::set<std::string> names;
        for (const std::string& line : Lines(Debugfs("ls -p " + path))) {
            // /inode/mode/uid/gid/name/size/
            std::vector<std::string> f;
            std::istringstream in(line);
            // The line begins with a slash, so f[0] is empty and the inode number is f[1]. A
            // folder's empty size still counts as a field, so a full line gives 7 parts, and the
            // shorter ones are not entries.
            for (std::string part; std::getline(in, part, '/');)
                f.push_back(part);
            if (f.size() < 7)
                continue;
            const std::string& name = f[5];
            names.insert(name);
            SCOPED_TRACE(path + " " + name);
            // Must come before listed[name], which would add a missing name to the map and distort
            // the count compared at the end.
            ASSERT_EQ(listed.count(name), 1u);
            const Listed& e = listed[name];
            const std::uint32_t mode = std::stoul(f[2], nullptr, 8);
            // Builds the expected word: the Unix mode in the upper half, 0x100 on every entry,
            // then 0x10 for a folder, 0x01 when no one has write permission, 0x1000 for uid 0 and
            // 0x2000 for gid 0. For ro.txt, mode 0100444 is 0x8124, and 0x100, 0x01 and 0x1000
            // make it 0x81241101.
            std::uint32_t word = mode << 16 | 0x100;
            word |= (mode & 0170000) == 040000 ? 0x10 : 0;
            word |= (mode & 0222) == 0 ? 0x01 : 0;
            word |= std::stoul(f[3]) == 0 ? 0x1000 : 0;
            word |= std::stoul(f[4]) == 0 ? 0x2000 : 0;
            EXPECT_EQ(e.attributes, word) << std::hex << e.attributes << " " << word;
            // ls -p leaves folder sizes out; stat gives every size.
            const std::string stat = Debugfs("stat <" + f[1] + ">");
            EXPECT_EQ(e.size[0], std::stoul(Field(stat, "Size:")));
            EXPECT_EQ(e.size[1], 0u);
            ExpectStamp(HexTime(stat, "mtime:"), e.written, e.writtenAt);
            ExpectStamp(HexTime(stat, "ctime:"), e.changed, e.changedAt);
            ExpectStamp(HexTime(stat, "atime:"), e.accessed, e.accessedAt);
        }
        // Each name from debugfs was found in the engine's listing; equal counts then mean that
        // the engine lists nothing extra.
        EXPECT_EQ(names.size(), listed.size());
        EXPECT_TRUE(names.count(".") && names.count(".."));
    }
};

TEST_F(Ext2Listing, RootAndNestedFoldersAsDebugfsSeesThem) {
    EXT2_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    CompareFolder(fs, "\\", "/");
    CompareFolder(fs, "\\d1\\d2", "/d1/d2");
    CompareFolder(fs, "d1", "/d1");
    CompareFolder(fs, "d1/d2", "/d1/d2");
    CompareFolder(fs, ".\\d1", "/d1");
    std::uint32_t result = 1;
    auto root = ListOf(fs, "\\", &result);
    // The words the rules give, written out.
    EXPECT_EQ(root["ro.txt"].attributes, 0x81241101u);
    // The upper half 0xA1FF is mode 0120777, the link's own. The file it points to has 0x81A4, so
    // a listing describes the link and does not follow it.
    EXPECT_EQ(root["link"].attributes, 0xA1FF3100u);
    auto d1 = ListOf(fs, "\\d1", &result);
    EXPECT_EQ(d1["user.txt"].attributes, 0x81A40100u);
    EXPECT_EQ(d1["d2"].attributes, 0x416D2111u);
    EXPECT_EQ(d1["user.txt"].written.year, 2001 - 1980);
    EXPECT_EQ(root["old.txt"].written.year, 0);
    EXPECT_EQ(fs.UnInit(), 0u);
}

TEST_F(Ext2Listing, PathsThatDoNotNameAFolder) {
    EXT2_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    DIRLIST list;
    // Three different errors: 504 when a name does not exist, 1122 when it exists but is not a
    // folder, and 4 for a null path.
    EXPECT_EQ(fs.ListDirectory(&list, "\\nothing", 0), 504u);
    EXPECT_EQ(fs.ListDirectory(&list, "\\ro.txt", 0), 1122u);
    // Without a leading separator the backslashes stay: no such name.
    EXPECT_EQ(fs.ListDirectory(&list, "d1\\d2", 0), 504u);
    EXPECT_EQ(fs.ListDirectory(&list, nullptr, 0), 4u);
    // A brief listing carries no sizes.
    ASSERT_EQ(fs.ListDirectory(&list, "\\d1\\d2", 0), 0u);
    char name[64];
    // The sizes start at 1, so a zero afterwards shows that GetEntry stored it.
    std::uint32_t attributes = 0, size[2] = {1, 1};
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        ASSERT_EQ(list.GetEntry(i, name, sizeof name, &attributes, size), 0u);
        EXPECT_EQ(size[0], 0u) << name;
    }
    EXPECT_EQ(fs.UnInit(), 0u);
}

// Paths past 255 characters: names that share their first 248 and folders whose paths are
// longer than a name may be. Each path reaches its own file as debugfs reads it; one that
// cannot fit is an error, never the file a shorter form of it names.
TEST_F(Ext2Fs, LongPathsReachTheirOwnFilesAsDebugfsReadsThem) {
    // Both long names begin with the same 248 letters, so a path cut short would open the wrong
    // file, and the different contents would give that away. The folder path deep is 401
    // characters long by itself.
    const std::string a248(248, 'A'), a250(250, 'A'), b(200, 'B'), c(200, 'C');
    const std::string deep = b + "/" + c;
    // Backslash, "short", backslash: with 248 characters more, the path is 255 long.
    ASSERT_NO_FATAL_FAILURE(Build(Openable(), {{"short/" + a248, "two hundred and forty-eight"},
                                               {"short/" + a250, "two hundred and fifty"},
                                               {deep + "/inner.txt", "four hundred deep"},
                                               {deep + "/" + a250, "deeper still"}}));
    const auto engine = [](const std::string& path) {
        std::string out = path;
        std::replace(out.begin(), out.end(), '/', '\\');
        return out;
    };
    EXT2_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    // Reads a whole file through the engine's handle, or gives an empty string if it does not
    // open. Cutting the text to the number of bytes received makes a short read visible as a
    // difference.
    const auto read = [&](const std::string& path, std::uint32_t* result) {
        std::string out;
        ext2_file_t* file = nullptr;
        *result = fs.OpenFile(path.c_str(), &file);
        if (*result != 0)
            return out;
        out.resize(EXT2_FILESYSTEM::GetFileSize(file));
        unsigned int got = 0;
        EXPECT_EQ(ext2fs_file_read(*file, out.data(), static_cast<unsigned int>(out.size()), &got),
                  0);
        out.resize(got);
        EXT2_FILESYSTEM::CloseFile(file);
        return out;
    };
    for (const std::string& path :
         {"/short/" + a248, "/short/" + a250, "/" + deep + "/inner.txt", "/" + deep + "/" + a250}) {
        SCOPED_TRACE(path.size());
        std::uint32_t result = 1;
        EXPECT_EQ(read(engine(path), &result), jtfix::Ext2Read(where_, path));
        EXPECT_EQ(result, 0u);
    }
    // The folder's listing, as debugfs gives it.
    std::uint32_t result = 1;
    const auto listed = ListOf(fs, engine("/" + deep).c_str(), &result);
    EXPECT_EQ(result, 0u);
    std::set<std::string> names;
    for (const auto& entry : listed)
        if (entry.first != "." && entry.first != "..")
            names.insert(entry.first);
    std::vector<std::string> tool = jtfix::Ext2List(where_, "/" + deep);
    EXPECT_EQ(names, std::set<std::string>(tool.begin(), tool.end()));
    EXPECT_EQ(names.count(a250), 1u);

    // A name longer than any entry holds, and a path of 4096 characters whose first 4095 name
    // the deep file: not found.
    std::string padded = "/" + deep;
    // Each "/." adds two characters and stays in the same folder. From 402 characters for the
    // folder and 251 for the last name, 1721 rounds lead to exactly 4095; the ASSERT below guards
    // that sum in case the names change.
    while (padded.size() + 1 + a250.size() < 4095)
        padded += "/.";
    ASSERT_EQ(padded.size() + 1 + a250.size(), 4095u);
    // The path of 4095 characters must work first, so that the 504 for the one a letter longer can
    // only come from that letter.
    ASSERT_EQ(read(engine(padded + "/" + a250), &result), "deeper still");
    for (const std::string& path : {"/short/" + a250 + "A", padded + "/" + a250 + "A"}) {
        SCOPED_TRACE(path.size());
        EXPECT_EQ(read(engine(path), &result), "");
        EXPECT_EQ(result, 504u);
        DIRLIST list;
        EXPECT_EQ(fs.ListDirectory(&list, engine(path).c_str(), 0), 504u);
    }
    EXPECT_EQ(fs.UnInit(), 0u);
}

// ---- File extents.

TEST_F(Ext2Fs, ExtentsAreTheBlocksDebugfsGivesAndHolesGetZeroedBlocks) {
    for (std::uint32_t blockSize : {1024u, 4096u}) {
        SCOPED_TRACE(blockSize);
        TearDown();
        std::string content;
        // The running line number makes the blocks differ from one another, so blocks returned in
        // the wrong order would change the text. The size ends 100 bytes short of 20 blocks, which
        // leaves the last block partly filled.
        for (int i = 0; content.size() < 20u * blockSize; ++i)
            content += "line " + std::to_string(i) + "\n";
        content.resize(20u * blockSize - 100);
        jtfix::Ext2Options options = Openable(blockSize);
        // Freed blocks keep their old bytes: a hole filled from them must still read as zeros.
        options.debugfsRequests = {"punch /hole.bin 2 3", "punch /hole.bin 13 14", "rm /junk",
                                   "symlink /link /d/plain.bin"};
        ASSERT_NO_FATAL_FAILURE(Build(options, {{"junk", std::string(30u * blockSize, '\xAA')},
                                                {"hole.bin", content},
                                                {"d/plain.bin", content.substr(0, 5000)}}));
        const std::uint32_t perBlock = blockSize / 512;
        std::string expected = content;
        for (std::uint32_t b : {2u, 3u, 13u, 14u})
            std::fill_n(expected.begin() + b * blockSize, blockSize, '\0');
        ASSERT_EQ(jtfix::Ext2Read(where_, "/hole.bin"), expected);
        // 20 blocks less the 4 punched out.
        ASSERT_EQ(BlocksOf("/hole.bin").size(), 16u);

        EXT2_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        // Turns the extent list into block numbers and checks its form on the way: one extent per
        // block, aligned to a block, with previous pointing back. The first sector counts from the
        // start of the partition, as the division gives debugfs's numbers with nothing subtracted.
        // The list belongs to the caller and is freed here.
        auto sectors = [&](const char* path) {
            std::vector<std::uint64_t> out;
            FILE_EXTENT* list = fs.GetFileExtents(path);
            for (FILE_EXTENT* e = list; e != nullptr; e = e->next) {
                EXPECT_EQ(e->ulSectorCount, perBlock);
                EXPECT_EQ(e->ulFirstSector % perBlock, 0u);
                out.push_back(e->ulFirstSector / perBlock);
                if (e->next != nullptr) {
                    EXPECT_EQ(e->next->previous, e);
                }
            }
            FreeFileExtents(list);
            return out;
        };
        const std::vector<std::uint64_t> plain = sectors("\\d\\plain.bin");
        // 5000 bytes rounded up to whole blocks: 5 at 1024 bytes, 2 at 4096. The link gives the
        // same blocks, since here, unlike in a listing, it is followed.
        EXPECT_EQ(plain.size(), (5000 + blockSize - 1) / blockSize);
        EXPECT_EQ(sectors("\\link"), plain);
        const std::vector<std::uint64_t> hole = sectors("\\hole.bin");
        // There were 16 data blocks before the call and there are 20 now: asking for the extents
        // allocates the holes and so changes the volume.
        EXPECT_EQ(hole.size(), 20u);
        EXPECT_EQ(sectors("\\missing"), std::vector<std::uint64_t>{});
        EXPECT_EQ(fs.GetFileExtents(nullptr), nullptr);
        ext2_file_t* file = nullptr;
        ASSERT_EQ(fs.OpenFile("\\hole.bin", &file), 0u);
        EXPECT_EQ(EXT2_FILESYSTEM::GetFileSize(file), content.size());
        EXT2_FILESYSTEM::CloseFile(file);
        // CloseFile also clears the caller's pointer.
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(fs.OpenFile("\\missing", &file), 504u);
        ASSERT_EQ(fs.UnInit(), 0u);

        // Asked only after UnInit has closed the volume. The blocks must be the ones the engine
        // reported, the text must still have zeros in the former holes, and e2fsck must accept the
        // new allocations.
        EXPECT_EQ(BlocksOf("/d/plain.bin"), plain);
        EXPECT_EQ(BlocksOf("/hole.bin"), hole);
        EXPECT_EQ(jtfix::Ext2Read(where_, "/hole.bin"), expected);
        ExpectClean();
    }
}

TEST_F(Ext2Fs, ASparseFileWithMoreHolesThanFreeBlocksGetsNoExtents) {
    jtfix::Ext2Options options = Openable();
    // The size becomes 1 GiB, or 1048576 blocks of 1024 bytes, while the 3000 bytes of data fill
    // just 3 of them. All the rest are holes.
    options.debugfsRequests = {"sif /sparse.bin size 0x40000000"};
    ASSERT_NO_FATAL_FAILURE(Build(options, {{"sparse.bin", std::string(3000, 's')}}));
    const std::string before = Snapshot();
    {
        EXT2_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        EXPECT_EQ(fs.GetFileExtents("\\sparse.bin"), nullptr);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // The call must give up without leaving some of the holes filled: not one byte of the image
    // may differ.
    EXPECT_TRUE(Unchanged(before));
}

// ---- Labels and estimates.

TEST_F(Ext2Fs, LabelsAtEveryLength) {
    jtfix::Ext2Options options = Openable();
    // 16 characters fill the label field of the super block completely, leaving no room there for
    // a terminating zero.
    options.label = "LinuxVolumeName1";
    ASSERT_NO_FATAL_FAILURE(Build(options));
    EXT2_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    char label[32];
    // The filler shows which bytes GetLabel touches. With a size of 4 it stores three letters and
    // a zero and leaves label[4] alone; 17 is the smallest size that takes the whole name; with 32
    // the rest of the buffer is zeroed up to its end.
    std::memset(label, 'x', sizeof label);
    ASSERT_EQ(fs.GetLabel(label, 4), 0u);
    EXPECT_STREQ(label, "Lin");
    EXPECT_EQ(label[4], 'x');
    ASSERT_EQ(fs.GetLabel(label, 17), 0u);
    EXPECT_STREQ(label, "LinuxVolumeName1");
    ASSERT_EQ(fs.GetLabel(label, sizeof label), 0u);
    EXPECT_STREQ(label, "LinuxVolumeName1");
    EXPECT_EQ(label[31], 0);
    EXPECT_EQ(fs.GetLabel(nullptr, 4), 4u);
    ASSERT_EQ(fs.UnInit(), 0u);
    char through[257];
    EXPECT_EQ(ext2GetPartitionLabel(pi_, through, sizeof through), 0u);
    EXPECT_STREQ(through, "LinuxVolumeName1");
    // The helper opened the volume for itself and must not leave its object attached to the
    // partition.
    EXPECT_EQ(pi_->pFileSystem, nullptr);

    // The partition's object open elsewhere: the label and the estimate leave it open.
    FILESYSTEM* held = nullptr;
    // Now the partition's object is held open by the test. The two helpers have to work with it
    // and must not close it, which the listing afterwards confirms. Only CloseFileSystem detaches
    // it.
    ASSERT_EQ(OpenFileSystem(pi_, &held, FS_OPEN_SHARED, 0, nullptr), 0u);
    auto* ext2 = dynamic_cast<EXT2_FILESYSTEM*>(held);
    ASSERT_NE(ext2, nullptr);
    ASSERT_EQ(ext2->Init(), 0u);
    EXPECT_EQ(ext2GetPartitionLabel(pi_, through, sizeof through), 0u);
    std::uint32_t free = 0;
    EXPECT_EQ(ext2EstimateFilesAndFreeSects(pi_, &free), 0u);
    EXPECT_TRUE(ext2->IsOpen());
    DIRLIST list;
    EXPECT_EQ(ext2->ListDirectory(&list, "\\", 0), 0u);
    EXPECT_EQ(ext2->UnInit(), 0u);
    CloseFileSystem(held);
    EXPECT_EQ(pi_->pFileSystem, nullptr);
}

TEST_F(Ext2Fs, EstimatesAreDumpe2fsCounts) {
    for (std::uint32_t blockSize : {1024u, 4096u}) {
        SCOPED_TRACE(blockSize);
        TearDown();
        jtfix::FileSet files;
        for (int i = 0; i < 30; ++i)
            files.push_back({"f/" + std::to_string(i), std::string(1000u * i, 'e')});
        ASSERT_NO_FATAL_FAILURE(Build(Openable(blockSize), files));
        const std::string header = Dumpe2fs({"-h"});
        // The engine counts free space in sectors, dumpe2fs in blocks: the factor is 2 or 8.
        const std::uint64_t freeSectors = Number(header, "Free blocks:") * (blockSize / 512);
        const std::uint64_t used = Number(header, "Inode count:") - Number(header, "Free inodes:");
        // Engine start estimated it already.
        EXPECT_EQ(pi_->ulFreeSects, freeSectors);
        EXPECT_EQ(pi_->ulFiles, used);
        // Set to zero so that the count checked below has to come from this call and not from
        // engine start.
        pi_->ulFiles = 0;
        std::uint32_t free = 0;
        ASSERT_EQ(ext2EstimateFilesAndFreeSects(pi_, &free), 0u);
        EXPECT_EQ(free, freeSectors);
        EXPECT_EQ(pi_->ulFiles, used);
        EXPECT_EQ(pi_->pFileSystem, nullptr);
    }
}

TEST_F(Ext2Fs, RefusedVolumesKeepNoHandles) {
    // Nine partitions with mke2fs's default features: engine start refuses each of them twice
    // (label and usage), and every refusal gives its partition handle back.
    disk_ =
        std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(dir_ + "/disk.img", 13));
    // Three primary partitions and an extended one, then six logical ones inside it: 3 + 6 = 9
    // volumes.
    std::vector<jtfix::PartitionSpec> specs = {{0x83, 1}, {0x83, 1}, {0x83, 1}, {0x05, 0}};
    for (int i = 0; i < 6; ++i)
        specs.push_back({0x83, 1, false, true});
    auto parts = disk_->Partition(specs);
    int volumes = 0;
    for (const auto& p : parts) {
        if (p.type != 0x83)
            continue;
        jtfix::MakeExt2(jtfix::ExtentOf(*disk_, p), jtfix::Ext2Options{}, {});
        ++volumes;
    }
    ASSERT_EQ(volumes, 9);
    // Build is not used here, so where_ is set by hand. StartEngine needs it for the drive letter
    // and to find pi_.
    where_ = jtfix::ExtentOf(*disk_, parts[0]);
    // Taken before engine start, unlike in the tests that use Build, so the refusals during the
    // start must not write anything either.
    const std::string before = Snapshot();
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    int refused = 0;
    for (PARTITION_INFO* pi = disktest::DiskAt(0)->pFirstPi; pi != nullptr; pi = pi->next) {
        if (pi->ucFsKind != FSK_EXT2)
            continue;
        ++refused;
        EXPECT_NE(pi->ulFlags & PI_UNREADABLE, 0u);
        EXPECT_EQ(pi->pFileSystem, nullptr);
        std::uint32_t free = 0;
        EXPECT_EQ(ext2EstimateFilesAndFreeSects(pi, &free), 510u);
        char label[32];
        EXPECT_EQ(ext2GetPartitionLabel(pi, label, sizeof label), 510u);
    }
    EXPECT_EQ(refused, 9);
    std::vector<std::uint32_t> handles;
    // Opens as many handles as the table can hold. If one of the refusals had kept its handle, an
    // open would fail before the loop ends.
    for (std::uint32_t i = 0; i < kPartitionHandles; ++i) {
        std::uint32_t h = 0;
        ASSERT_EQ(jtLogOpen(pi_, &h), 0u) << i;
        handles.push_back(h);
    }
    for (std::uint32_t h : handles)
        jtLogClose(h);
    EXPECT_TRUE(Unchanged(before));
}

// ---- Bad blocks.

TEST_F(Ext2Fs, BadBlocksSetClearedAndLeftOutOfTheMap) {
    ASSERT_NO_FATAL_FAILURE(Build(Openable(), {{"keep.txt", std::string(20000, 'k')}}));
    const std::set<std::uint64_t> free = FreeBlocks();
    // The steps of up to 501 from the beginning of the set below rely on this.
    ASSERT_GT(free.size(), 1000u);
    // Free blocks of the data area; one of them by two of its sectors.
    const std::uint64_t a = *std::next(free.begin(), 10);
    const std::uint64_t b = *std::next(free.begin(), 11);
    const std::uint64_t c = *std::next(free.begin(), 500);
    const std::uint64_t d = *std::next(free.begin(), 501);
    const std::uint64_t s = where_.start;
    SECT_LIST list;
    // Sectors count from the start of the disk here, two to a block. The first two both lie in
    // block a, the third is the second half of b, the fourth the first half of c. The last two lie
    // before and behind the partition and are ignored, so six sectors give three bad blocks.
    for (std::uint64_t sector :
         {s + 2 * a, s + 2 * a + 1, s + 2 * b + 1, s + 2 * c, s - 1, s + where_.sectors + 4})
        ASSERT_EQ(list.Add(static_cast<std::uint32_t>(sector)), 0u);
    {
        EXT2_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.SetBadSectors(&list), 0u);
        // The caller's list must come back as it was, with its sectors still counted from the
        // start of the disk.
        EXPECT_EQ(list.GetCount(), 6u);
        EXPECT_EQ(list.GetAt(0), s + 2 * a);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(BadBlocks(), (std::vector<std::uint64_t>{a, b, c}));
    ExpectClean();
    {
        EXT2_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        STATE_MAP* raw = nullptr;
        ASSERT_EQ(fs.GenerateBitmap(&raw, 0), 0u);
        std::unique_ptr<STATE_MAP> map(raw);
        // Bad blocks read as clear in the map, although they are not free for files.
        for (std::uint64_t bad : {a, b, c})
            EXPECT_TRUE(map->IsClear(static_cast<std::uint32_t>(bad))) << bad;
        EXPECT_TRUE(map->IsSet(0));
        // Adding keeps what is listed.
        SECT_LIST more;
        // AddBadSectors counts from the start of the partition, unlike SetBadSectors: sector 2 *
        // d, without s, marks block d.
        ASSERT_EQ(more.Add(static_cast<std::uint32_t>(2 * d)), 0u);
        ASSERT_EQ(fs.AddBadSectors(&more), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(BadBlocks(), (std::vector<std::uint64_t>{a, b, c, d}));
    ExpectClean();
    {
        EXT2_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.ClearBadSectors(), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(BadBlocks().empty());
    ExpectClean();
    EXPECT_EQ(jtfix::Ext2Read(where_, "/keep.txt"), std::string(20000, 'k'));
}

TEST_F(Ext2Fs, SectorsToBlocksAtFourKilobytes) {
    ASSERT_NO_FATAL_FAILURE(Build(Openable(4096), {}, 4));
    const std::uint64_t s = where_.start;
    const std::uint64_t blocks = Number(Dumpe2fs({"-h"}), "Block count:");
    struct Case {
        std::vector<std::uint64_t> sectors; // partition-relative
        std::vector<std::uint64_t> blocks;
    };
    // A block has 8 sectors here, so 24007 still belongs to block 3000 and 24008 begins 3001. The
    // last sector of the volume gives its last block, and the one after it gives none. The volume
    // is not rebuilt between cases, so each result also shows that SetBadSectors replaces the
    // earlier list; the last case empties it.
    const Case cases[] = {
        {{8, 15}, {1}},
        {{24000}, {3000}},
        {{24007, 24008}, {3000, 3001}},
        {{23999, 24001}, {2999, 3000}},
        {{blocks * 8 - 1}, {blocks - 1}},
        {{blocks * 8}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sectors));
        SECT_LIST list;
        for (std::uint64_t sector : c.sectors)
            ASSERT_EQ(list.Add(static_cast<std::uint32_t>(s + sector)), 0u);
        EXT2_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.SetBadSectors(&list), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
        EXPECT_EQ(BadBlocks(), c.blocks);
    }
}

TEST_F(Ext2Fs, CopyBitmapListsTheBadBlocksInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(Build(Openable(), {}, 2));
    const std::set<std::uint64_t> free = FreeBlocks();
    // One bad block near the start of the free space and one near its end, so that a window can
    // take in either without the other.
    const std::uint64_t low = *std::next(free.begin(), 5);
    const std::uint64_t high = *std::prev(free.end(), 5);
    const std::uint64_t s = where_.start;
    EXT2_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    SECT_LIST bad;
    ASSERT_EQ(bad.Add(static_cast<std::uint32_t>(s + 2 * low)), 0u);
    ASSERT_EQ(bad.Add(static_cast<std::uint32_t>(s + 2 * high)), 0u);
    ASSERT_EQ(fs.SetBadSectors(&bad), 0u);

    // A target on the same disk that starts inside the window takes the blocks from its start.
    PARTITION_INFO target = *pi_;
    // Starts with the block right after low, so only high falls inside. It is reported as its two
    // sectors, counted from the start of the disk.
    target.StartSect = static_cast<std::uint32_t>(s + 2 * (low + 1));
    SECT_LIST found;
    STATE_MAP* raw = nullptr;
    ASSERT_EQ(fs.GenerateCopyBitmap(&raw, &found, &target), 0u);
    delete raw;
    ASSERT_EQ(found.GetCount(), 2u);
    EXPECT_EQ(found.GetAt(0), s + 2 * high);
    EXPECT_EQ(found.GetAt(1), s + 2 * high + 1);
    // One that starts before it and ends inside it takes the blocks up to its end.
    target.StartSect = 0;
    // Counted from sector 0, this length ends just behind block low, which is therefore inside,
    // while high is not.
    target.NumSects = static_cast<std::uint32_t>(s + 2 * (low + 1));
    SECT_LIST early;
    ASSERT_EQ(fs.GenerateCopyBitmap(&raw, &early, &target), 0u);
    delete raw;
    ASSERT_EQ(early.GetCount(), 2u);
    EXPECT_EQ(early.GetAt(0), s + 2 * low);
    // Without a list to take them, the bad blocks of the window are an error.
    EXPECT_EQ(fs.GenerateCopyBitmap(&raw, nullptr, &target), 4u);
    EXPECT_EQ(raw, nullptr);
    // Another disk: no window, just the map.
    DI other;
    // A different DI is enough to make the target another disk. Bad blocks stay clear in the map,
    // but none are listed.
    target.pDi = &other;
    SECT_LIST none;
    ASSERT_EQ(fs.GenerateCopyBitmap(&raw, &none, &target), 0u);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->IsClear(static_cast<std::uint32_t>(low)));
    delete raw;
    EXPECT_EQ(none.GetCount(), 0u);
    ASSERT_EQ(fs.ClearBadSectors(), 0u);
    ASSERT_EQ(fs.UnInit(), 0u);
    ExpectClean();
}

} // namespace

namespace {

// Engine start, globals and all: the label and usage of an ext2 partition, and a refused one
// marked unreadable.
TEST(Ext2EngineStart, LabelsAndUsageOfExt2Partitions) {
    const std::string dir = jttest::MakeTempDir("ext2start");
    const std::string cFolder = jttest::MakeTempDir("drive_c");
    auto disk = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 9);
    auto parts = disk.Partition({{0x06, 2, true}, {0x83, 3}, {0x83, 3}});
    jtfix::MakeFat(jtfix::ExtentOf(disk, parts[0]));
    jtfix::Ext2Options options;
    options.engineFeatures = true;
    options.label = "LinuxVolumeName1";
    const jtfix::Extent good = jtfix::ExtentOf(disk, parts[1]);
    jtfix::MakeExt2(good, options, {{"a/b.txt", std::string(50000, 'b')}});
    const jtfix::Extent refused = jtfix::ExtentOf(disk, parts[2]);
    jtfix::Ext2Options defaults;
    defaults.label = "Refused";
    jtfix::MakeExt2(refused, defaults);
    const std::string header = jtfix::Dumpe2fs(good, {"-h"});
    jttest::UseMachineProfile(tabletest::ProfileText({{disk.Path()}}, cFolder));
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(0), 0u);
    DI* di = nullptr;
    ASSERT_EQ(enGetDiskList(&di), 0u);
    PARTITION_INFO* ext2 = nullptr;
    PARTITION_INFO* other = nullptr;
    // The partitions are recognised by their start sector.
    for (PARTITION_INFO* pi : tabletest::Pis(di)) {
        if (pi->StartSect == good.start)
            ext2 = pi;
        if (pi->StartSect == refused.start)
            other = pi;
    }
    ASSERT_NE(ext2, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ext2->ucFsKind, FSK_EXT2);
    EXPECT_STREQ(ext2->szLabel, "LinuxVolumeName1");
    // The volume has blocks of 1024 bytes, hence two sectors for each free block.
    EXPECT_EQ(ext2->ulFreeSects, Number(header, "Free blocks:") * 2);
    EXPECT_EQ(ext2->ulFiles, Number(header, "Inode count:") - Number(header, "Free inodes:"));
    EXPECT_EQ(ext2->ulFlags & PI_UNREADABLE, 0u);
    EXPECT_EQ(other->ucFsKind, FSK_EXT2);
    // The volume does have the label "Refused" on disk. An empty one here shows that nothing was
    // taken from a volume that did not open, though its kind is still reported as ext2.
    EXPECT_STREQ(other->szLabel, "");
    EXPECT_NE(other->ulFlags & PI_UNREADABLE, 0u);
    EXPECT_EQ(enStopEngine(), 0u);
}

} // namespace
