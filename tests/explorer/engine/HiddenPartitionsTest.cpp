// Files on partitions without drive letters through the support library's calls: a disk by
// sfdisk with a lettered FAT16, a FAT16, a logical FAT32 and a logical NTFS volume, checked with
// mtools, fsck.fat and ntfs-3g's tools.

#include "explorer/engine/HiddenPartitions.h"

#include "explorer/engine/EngineF6.h"
#include "tests/engine/fs/fat/fileio/FatFileIoFixture.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs file operations on partitions that have no drive letter, addressed by names such as
// \\.\disk1.part2, through the fsx calls. Two tests exercise the name parser and the creation of
// missing parents alone, with no disk. The others share a fixture that formats four volumes in one
// disk image, starts the engine over it and then registers the extender that makes those names
// work. Outside tools read the same image and give the expected listings, contents and free space,
// so a written file's handle is released before they look at it.
constexpr std::uint32_t kMiB = 1024 * 1024;

using fileiotest::Pattern;

// Claiming depends on the shape of the name alone, since no disk exists here. Names count from 1
// and the parsed fields from 0, so disk2.part3 gives 1 and 2, while disk0 or part0 is turned down.
TEST(HiddenPartitionPathTest, WhatIsClaimed) {
    struct Row {
        const char* path;
        bool claimed;
        // Offset of the first character after the partition number. For
        // \\.\Disk10.PART12\DIR\F.TXT that is 4 + 6 + 7 = 17, the place of the backslash before
        // DIR.
        std::size_t rest;
        std::uint32_t disk, partition;
    };
    // The number of fourteen nines stops at 0xFFFFFFFF instead of wrapping round, and taking 1 off
    // leaves 0xFFFFFFFE. The partition digits may be followed by a backslash or the end of the
    // text; a letter or a dot there makes the whole name unclaimed.
    const Row rows[] = {
        {"\\\\.\\disk1.part1", true, 15, 0, 0},
        {"\\\\.\\DISK2.Part3\\", true, 15, 1, 2},
        {"\\\\.\\Disk10.PART12\\DIR\\F.TXT", true, 17, 9, 11},
        {"\\\\.\\disk99999999999999.part1", true, 28, 0xFFFFFFFE, 0},
        {"\\\\.\\disk0.part1", false, 0, 0, 0},
        {"\\\\.\\disk1.part0", false, 0, 0, 0},
        {"\\\\.\\disk1.part", false, 0, 0, 0},
        {"\\\\.\\disk.part1", false, 0, 0, 0},
        {"\\\\.\\disk1.part1a", false, 0, 0, 0},
        {"\\\\.\\disk1.part1.", false, 0, 0, 0},
        {"\\\\.\\disk1.part 1", false, 0, 0, 0},
        {"\\\\.\\disk+1.part1", false, 0, 0, 0},
        {"\\\\.\\disk1part1", false, 0, 0, 0},
        {"C:\\disk1.part1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        HiddenPartitionPath p;
        EXPECT_EQ(ParseHiddenPartitionPath(r.path, &p), r.claimed) << r.path;
        // The numbers in unclaimed rows are only filler, so the parsed fields are compared for
        // claimed paths alone.
        if (r.claimed) {
            EXPECT_EQ(p.rest, r.rest) << r.path;
            EXPECT_EQ(p.disk, r.disk) << r.path;
            EXPECT_EQ(p.partition, r.partition) << r.path;
        }
    }
    EXPECT_FALSE(ParseHiddenPartitionPath(nullptr, nullptr));
}

// The callback plays a volume held in a set and records each call. For depth 3 the path is
// D0\D1\D2, which can only be made once D0 and D0\D1 exist, and the whole walk may use at most 7
// calls.
TEST(HiddenPartitionPathTest, MissingParentsAreCreatedOnceEachFromTheOutside) {
    // Depth 1 has no parent to make. Depth 40 allows 81 calls, so a walk that started again from
    // the top for each folder would go over the limit.
    for (std::size_t depth : {1u, 3u, 40u}) {
        std::set<std::string> existing;
        std::vector<std::string> calls;
        auto create = [&](const std::string& p) -> std::uint32_t {
            calls.push_back(p);
            // An existing folder answers 300 before its parent is looked at. A missing parent
            // answers 503, which is what sends the walk outwards to the parents.
            if (existing.count(p) != 0)
                return 300;
            const std::size_t cut = p.find_last_of('\\');
            if (cut != std::string::npos && existing.count(p.substr(0, cut)) == 0)
                return 503;
            existing.insert(p);
            return 0;
        };
        std::string path = "D0";
        for (std::size_t i = 1; i < depth; ++i)
            path += "\\D" + std::to_string(i);
        EXPECT_EQ(MakeDirectoryWithParents(path, create), 0u) << depth;
        EXPECT_EQ(existing.size(), depth);
        EXPECT_LE(calls.size(), 2 * depth + 1) << depth;
        // The same path a second time gives 300 back to the caller: an existing folder is
        // reported, not turned into success.
        EXPECT_EQ(MakeDirectoryWithParents(path, create), 300u);
    }
    // A parent that cannot be made ends the walk with its answer.
    EXPECT_EQ(
        MakeDirectoryWithParents(
            "A\\B", [](const std::string& p) -> std::uint32_t { return p == "A" ? 112u : 503u; }),
        112u);
    // Nothing but an empty name stands before the backslash, so there is no parent to create and
    // the walk ends with 505 in place of the callback's 503.
    EXPECT_EQ(MakeDirectoryWithParents("\\A", [](const std::string&) { return 503u; }), 505u);
}

class HiddenPartitions : public ::testing::Test {
protected:
    // Each step builds on the one before: the image, its partitions, the volumes in them, the
    // profile naming the image, the engine and last the extender. The ASSERT lines stop the set-up
    // at the first engine step that fails.
    void SetUp() override {
        const std::string dir = jttest::MakeTempDir("hidpart");
        disk_ =
            std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(dir + "/d.img", 28));
        // The entry of type 0x05 is the extended partition, and the two entries marked true after
        // it are the logical volumes inside it.
        parts_ = disk_->Partition(
            {{0x06, 4}, {0x06, 6}, {0x05, 0}, {0x0C, 10, false, true}, {0x07, 4, false, true}});
        lettered_ = jtfix::ExtentOf(*disk_, jtfix::FindPartition(parts_, 1));
        fat16_ = jtfix::ExtentOf(*disk_, jtfix::FindPartition(parts_, 2));
        // Logical partitions are numbered from 5 here, while the names under test count only the
        // volumes and leave out the extended partition. Numbers 5 and 6 are therefore part3 and
        // part4 in the paths below.
        fat32_ = jtfix::ExtentOf(*disk_, jtfix::FindPartition(parts_, 5));
        ntfs_ = jtfix::ExtentOf(*disk_, jtfix::FindPartition(parts_, 6));
        jtfix::FatOptions c;
        c.fatBits = 16;
        jtfix::MakeFat(lettered_, c, {{"ON_C.TXT", "c"}});
        jtfix::FatOptions o16;
        o16.fatBits = 16;
        o16.label = "OCULTA";
        jtfix::MakeFat(fat16_, o16,
                       {{"README.TXT", Pattern(5000, 1)}, {"DIR/INNER.BIN", Pattern(70000, 2)}});
        jtfix::FatOptions o32;
        o32.fatBits = 32;
        jtfix::MakeFat(fat32_, o32, {{"DATA/BIG.BIN", Pattern(300000, 3)}});
        jtfix::NtfsOptions n;
        n.steps = {{"mkdir", "/CARPETA"}};
        jtfix::MakeNtfs(ntfs_, n, {{"NOTA.TXT", "hola ntfs"}});
        // The last text joins disk 0 with the start sector of partition 1. That gives this
        // partition its letter and leaves the other three reachable by their disk and part names
        // only.
        jttest::UseMachineProfile(
            tabletest::ProfileText({{disk_->Path(), true}}, jttest::MakeTempDir("drive_c"),
                                   "0 " + std::to_string(jtfix::FindPartition(parts_, 1).start)));
        ASSERT_EQ(engine_.Init(2, 2), 0u);
        ASSERT_EQ(engine_.Start(0, nullptr), 0u);
        ASSERT_TRUE(RegisterHiddenPartitionExtender());
    }
    // Takes the set-up down in reverse order, so the extender is gone before the engine stops.
    void TearDown() override {
        UnregisterHiddenPartitionExtender();
        engine_.Stop();
    }
    // The names of a folder through find-first and next.
    static std::vector<std::string> List(const std::string& folder) {
        std::vector<std::string> names;
        char name[260];
        std::uint32_t attributes = 0;
        FILEITERATOR* it =
            fsxFindFirst(folder.c_str(), name, sizeof name, &attributes, nullptr, nullptr);
        // Null comes back for an empty folder as well as for a search that fails, and both end as
        // an empty list.
        if (it == nullptr)
            return names;
        // The first entry is already in name, so it is stored before Next is asked for another.
        // Attribute 0x10 marks a folder, which gets a slash as in the tools' lists: DIR becomes
        // DIR/.
        do
            names.push_back(std::string(name) + ((attributes & 0x10) ? "/" : ""));
        while (it->Next(name, sizeof name, &attributes, nullptr, nullptr));
        it->Release();
        return names;
    }
    static std::string ReadAll(const std::string& path) {
        FILEHANDLE* f = fsxOpenReadOnly(path.c_str());
        if (f == nullptr)
            return "<none>";
        std::string out(static_cast<std::size_t>(f->GetSize()), '\0');
        std::uint32_t done = 0;
        EXPECT_TRUE(f->Read(out.data(), static_cast<std::uint32_t>(out.size()), &done));
        EXPECT_EQ(done, out.size());
        f->Release();
        return out;
    }
    // Writes in pieces of 30000 bytes.
    static void WriteInPieces(FILEHANDLE* f, const std::string& data) {
        std::uint32_t done = 0;
        // 100000 bytes go out as three pieces of 30000 and one of 10000. A failed ASSERT leaves
        // only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        for (std::size_t at = 0; at < data.size(); at += 30000) {
            const auto n =
                static_cast<std::uint32_t>(std::min<std::size_t>(30000, data.size() - at));
            ASSERT_TRUE(f->Write(data.data() + at, n, &done));
            EXPECT_EQ(done, n);
        }
    }
    // "XYZ" over bytes 4000 to 4002, then bytes 3999 to 4003 read back.
    static void OverwriteAndReadAround(FILEHANDLE* f, const std::string& data) {
        std::uint32_t done = 0;
        ASSERT_TRUE(f->Seek(4000, 0));
        ASSERT_TRUE(f->Write("XYZ", 3, &done));
        // The write left the position at 4003, so it has to be moved back to 3999. Reading one
        // byte on either side shows that the neighbours kept their values; data must hold at least
        // 4004 bytes.
        ASSERT_TRUE(f->Seek(3999, 0));
        char back[5] = {};
        ASSERT_TRUE(f->Read(back, 5, &done));
        EXPECT_EQ(std::string(back, 5), std::string(1, data[3999]) + "XYZ" + data[4003]);
    }
    // The iterator and the tools need not agree on an order, so both lists are sorted before they
    // are compared.
    static std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    static void ExpectFsckClean(const jtfix::Extent& where) {
        auto r = jtfix::FsckFat(where);
        EXPECT_TRUE(r.Ok()) << r.Describe();
    }
    // mdir's "bytes free" figure.
    static std::uint64_t MdirFreeBytes(const jtfix::Extent& where) {
        const auto r = jtfix::RequireTool({"mdir", "-i", jtfix::MtoolsImage(where), "::/"},
                                          jtfix::MtoolsOptions());
        // Takes the digits between the start of that line and the words, skipping whatever groups
        // them: "12 345 678 bytes free" gives 12345678.
        const std::size_t at = r.out.find("bytes free");
        std::string digits;
        for (std::size_t i = r.out.rfind('\n', at) + 1; i < at; ++i)
            if (r.out[i] >= '0' && r.out[i] <= '9')
                digits += r.out[i];
        return std::stoull(digits);
    }

    EngineF6 engine_;
    std::unique_ptr<jtfix::DiskImage> disk_;
    std::vector<jtfix::PartitionInfo> parts_;
    jtfix::Extent lettered_, fat16_, fat32_, ntfs_;
};

// Numbers from 0 to count - 1 give names, host letters first and then the hidden partitions.
// Partition 1 has a letter, so its hidden name is left out of the enumeration although it still
// opens files.
TEST_F(HiddenPartitions, DrivesFollowTheHostLettersAndSkipTheLetteredPartition) {
    std::vector<std::string> hidden;
    char name[64];
    const int count = fsxGetDriveCount();
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(fsxGetDriveName(i, name, sizeof name));
        // Once one hidden name has been seen, any host name after it fails the test.
        if (std::string(name).rfind("\\\\.\\", 0) == 0)
            hidden.push_back(name);
        else
            EXPECT_TRUE(hidden.empty()) << name << " after a hidden partition";
    }
    EXPECT_EQ(hidden, (std::vector<std::string>{"\\\\.\\disk1.part2", "\\\\.\\disk1.part3",
                                                "\\\\.\\disk1.part4"}));
    EXPECT_FALSE(fsxGetDriveName(count, name, sizeof name));

    // The lettered partition resolves all the same; a partition or disk that is not there
    // resolves to nothing.
    EXPECT_EQ(ReadAll("\\\\.\\disk1.part1\\ON_C.TXT"), "c");
    // The disk has four volumes, so part5 is one too many, and the profile lists a single disk, so
    // disk2 does not exist.
    EXPECT_EQ(fsxOpenReadOnly("\\\\.\\disk1.part5\\X"), nullptr);
    EXPECT_EQ(fsxOpenReadOnly("\\\\.\\disk2.part1\\X"), nullptr);
    char label[32] = {};
    EXPECT_TRUE(fsxGetVolumeLabel("\\\\.\\disk1.part2", label, sizeof label));
    std::uint32_t type = 9, caps = 0;
    // Type and capabilities are answered even for a disk that is not there: the calls succeed,
    // with type 0 in place of the 9 set above and capabilities 7.
    EXPECT_TRUE(fsxGetDriveType("\\\\.\\disk7.part7", &type));
    EXPECT_EQ(type, 0u);
    EXPECT_TRUE(fsxGetDriveCapabilities("\\\\.\\disk7.part7", &caps));
    EXPECT_EQ(caps, 7u);
}

TEST_F(HiddenPartitions, ListingsAndReadsMatchTheTools) {
    EXPECT_EQ(Sorted(List("\\\\.\\disk1.part2")), Sorted(jtfix::FatList(fat16_, "/")));
    EXPECT_EQ(Sorted(List("\\\\.\\disk1.part2\\DIR")), Sorted(jtfix::FatList(fat16_, "/DIR")));
    // Capitals in the name reach the same partition as the small letters used elsewhere.
    EXPECT_EQ(Sorted(List("\\\\.\\DISK1.PART3\\DATA")), Sorted(jtfix::FatList(fat32_, "/DATA")));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of bytes of file
    // content.
    EXPECT_TRUE(ReadAll("\\\\.\\disk1.part2\\README.TXT") == jtfix::FatRead(fat16_, "/README.TXT"));
    EXPECT_TRUE(ReadAll("\\\\.\\disk1.part2\\DIR\\INNER.BIN") ==
                jtfix::FatRead(fat16_, "/DIR/INNER.BIN"));
    EXPECT_TRUE(ReadAll("\\\\.\\disk1.part3\\DATA\\BIG.BIN") ==
                jtfix::FatRead(fat32_, "/DATA/BIG.BIN"));

    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    char name[16] = {};
    // The root has no directory entry of its own, yet it is reported as a folder named by a single
    // backslash.
    EXPECT_TRUE(
        fsxGetFileInfo("\\\\.\\disk1.part2\\", name, sizeof name, &attributes, nullptr, &size));
    EXPECT_STREQ(name, "\\");
    EXPECT_EQ(attributes, 0x10u);
    EXPECT_TRUE(fsxGetFileInfo("\\\\.\\disk1.part2\\DIR\\INNER.BIN", nullptr, 0, &attributes,
                               nullptr, &size));
    EXPECT_EQ(size, 70000u);
    EXPECT_EQ(attributes & 0x10, 0u);
    EXPECT_FALSE(
        fsxGetFileInfo("\\\\.\\disk1.part2\\NADA.TXT", nullptr, 0, &attributes, nullptr, &size));

    // A folder with only "." and ".." gives no listing at all.
    ASSERT_TRUE(fsxMakeDirectory("\\\\.\\disk1.part2\\EMPTY"));
    EXPECT_EQ(
        fsxFindFirst("\\\\.\\disk1.part2\\EMPTY", name, sizeof name, &attributes, nullptr, nullptr),
        nullptr);
}

TEST_F(HiddenPartitions, NtfsListingsAndInformation) {
    EXPECT_EQ(Sorted(List("\\\\.\\disk1.part4")), Sorted(jtfix::NtfsList(ntfs_, "/")));
    // Starts at a value neither entry should have, so a call that left it alone would show. The
    // folder then gives exactly 0x10 and the plain file exactly 0.
    std::uint32_t attributes = 9;
    EXPECT_TRUE(
        fsxGetFileInfo("\\\\.\\disk1.part4\\CARPETA", nullptr, 0, &attributes, nullptr, nullptr));
    EXPECT_EQ(attributes, 0x10u);
    EXPECT_TRUE(
        fsxGetFileInfo("\\\\.\\disk1.part4\\NOTA.TXT", nullptr, 0, &attributes, nullptr, nullptr));
    EXPECT_EQ(attributes, 0u);
    EXPECT_FALSE(
        fsxGetFileInfo("\\\\.\\disk1.part4\\NADA", nullptr, 0, &attributes, nullptr, nullptr));
    EXPECT_EQ(ReadAll("\\\\.\\disk1.part4\\NOTA.TXT"), "hola ntfs");
    // A folder cannot be opened as a file and gives the same answer as a name that does not exist.
    EXPECT_EQ(ReadAll("\\\\.\\disk1.part4\\CARPETA"), "<none>");
    EXPECT_EQ(ReadAll("\\\\.\\disk1.part4\\NADA"), "<none>");
}

// One file goes through creation, appending, overwriting, cutting and deletion, and ntfsClean
// checks the volume after each handle is released and again after the deletions.
TEST_F(HiddenPartitions, NtfsWritesAndDeletesAsTheToolsSeeThem) {
    auto ntfsClean = [&] {
        auto r = jtfix::NtfsCheck(ntfs_);
        EXPECT_TRUE(r.Ok()) << r.Describe();
    };
    const std::string data = Pattern(100000, 9);
    FILEHANDLE* f = fsxCreateNew("\\\\.\\disk1.part4\\CARPETA\\Nuevo archivo.bin");
    ASSERT_NE(f, nullptr);
    ASSERT_NO_FATAL_FAILURE(WriteInPieces(f, data));
    std::uint32_t done = 0;
    EXPECT_EQ(f->GetSize(), data.size());
    // The position is already 100000 after the pieces, so this seek changes nothing and the next
    // write appends byte 100001.
    ASSERT_TRUE(f->Seek(static_cast<std::uint32_t>(data.size()), 0));
    EXPECT_TRUE(f->Write("!", 1, &done));
    // 100005 lies beyond the 100001 bytes now in the file. The write there is refused and sets
    // done to 0, rather than leaving a gap in the file.
    ASSERT_TRUE(f->Seek(static_cast<std::uint32_t>(data.size() + 5), 0));
    EXPECT_FALSE(f->Write("?", 1, &done));
    EXPECT_EQ(done, 0u);
    // Back inside the file: overwrite, then read around it.
    ASSERT_NO_FATAL_FAILURE(OverwriteAndReadAround(f, data));
    f->Release();
    // What the tool must read is the pattern, the one appended byte and the three bytes replaced
    // at 4000, 100001 bytes in all.
    std::string expected = data + "!";
    expected.replace(4000, 3, "XYZ");
    EXPECT_TRUE(jtfix::NtfsRead(ntfs_, "/CARPETA/Nuevo archivo.bin") == expected);
    ntfsClean();
    // A name that exists is not created again; the size can be cut.
    EXPECT_EQ(fsxCreateNew("\\\\.\\disk1.part4\\NOTA.TXT"), nullptr);
    f = fsxOpenReadWrite("\\\\.\\disk1.part4\\CARPETA\\Nuevo archivo.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->SetSize(1000, 0));
    // A second argument other than 0 is refused, and the size stays at the 1000 bytes set just
    // before.
    EXPECT_FALSE(f->SetSize(1000, 1));
    EXPECT_EQ(f->GetSize(), 1000u);
    f->Release();
    EXPECT_TRUE(jtfix::NtfsRead(ntfs_, "/CARPETA/Nuevo archivo.bin") == expected.substr(0, 1000));
    ntfsClean();

    // A folder with a file is not deleted; the file and then the folder are.
    EXPECT_FALSE(fsxDelete("\\\\.\\disk1.part4\\CARPETA"));
    EXPECT_TRUE(fsxDelete("\\\\.\\disk1.part4\\CARPETA\\Nuevo archivo.bin"));
    EXPECT_FALSE(fsxDelete("\\\\.\\disk1.part4\\CARPETA\\Nuevo archivo.bin"));
    EXPECT_TRUE(fsxDelete("\\\\.\\disk1.part4\\CARPETA"));
    EXPECT_EQ(jtfix::NtfsList(ntfs_, "/"), std::vector<std::string>{"NOTA.TXT"});
    ntfsClean();
}

// The FAT16 counterpart of the NTFS write test, with fsck.fat run after the append, after the
// overwrite and after the deletion.
TEST_F(HiddenPartitions, WritesLeaveTheVolumeClean) {
    const std::string data = Pattern(100000, 7);
    FILEHANDLE* f = fsxCreateNew("\\\\.\\disk1.part2\\DIR\\NEW.BIN");
    ASSERT_NE(f, nullptr);
    ASSERT_NO_FATAL_FAILURE(WriteInPieces(f, data));
    std::uint32_t done = 0;
    EXPECT_EQ(f->GetSize(), data.size());
    // The position set to where it is: the next write goes on; moved to the end: it fails.
    ASSERT_TRUE(f->Seek(static_cast<std::uint32_t>(data.size()), 0));
    EXPECT_TRUE(f->Write("!", 1, &done));
    // Going to 0 first makes the next seek a real move. Its target, 100001, is exactly the end of
    // the file, and writing there fails although appending without a move worked.
    ASSERT_TRUE(f->Seek(0, 0));
    ASSERT_TRUE(f->Seek(static_cast<std::uint32_t>(data.size() + 1), 0));
    EXPECT_FALSE(f->Write("?", 1, &done));
    EXPECT_EQ(done, 0u);
    f->Release();
    EXPECT_TRUE(jtfix::FatRead(fat16_, "/DIR/NEW.BIN") == data + "!");
    ExpectFsckClean(fat16_);

    // Overwrite inside the file, then read a part of it back.
    f = fsxOpenReadWrite("\\\\.\\disk1.part2\\DIR\\NEW.BIN");
    ASSERT_NE(f, nullptr);
    ASSERT_NO_FATAL_FAILURE(OverwriteAndReadAround(f, data));
    f->Release();
    ExpectFsckClean(fat16_);

    EXPECT_TRUE(fsxDelete("\\\\.\\disk1.part2\\DIR\\NEW.BIN"));
    EXPECT_EQ(jtfix::FatList(fat16_, "/DIR"), std::vector<std::string>{"INNER.BIN"});
    ExpectFsckClean(fat16_);
}

// While the handle is open, the path and the handle disagree about the size: the path gives 8 MiB,
// or 8388608 bytes, and the handle gives the 1 byte written. Releasing the handle leaves a file of
// that one byte.
TEST_F(HiddenPartitions, AnImageFileIs8MiBWhileOpenAndItsBytesAfter) {
    FILEHANDLE* f = fsxCreateNew("\\\\.\\disk1.part3\\COPIA.JTI");
    ASSERT_NE(f, nullptr);
    std::uint32_t done = 0;
    ASSERT_TRUE(f->Write("J", 1, &done));
    std::uint64_t size = 0;
    ASSERT_TRUE(
        fsxGetFileInfo("\\\\.\\disk1.part3\\COPIA.JTI", nullptr, 0, nullptr, nullptr, &size));
    EXPECT_EQ(size, 8u * kMiB);
    EXPECT_EQ(f->GetSize(), 1u);
    f->Release();
    EXPECT_EQ(jtfix::FatRead(fat32_, "/COPIA.JTI"), "J");
    ExpectFsckClean(fat32_);
}

// Contrasts the two file systems: on FAT each level needs its own call, on NTFS one call makes A,
// A\B and A\B\C.
TEST_F(HiddenPartitions, FoldersAndFreeSpace) {
    // FAT needs the parent.
    EXPECT_FALSE(fsxMakeDirectory("\\\\.\\disk1.part2\\A\\B\\C"));
    EXPECT_TRUE(fsxMakeDirectory("\\\\.\\disk1.part2\\A"));
    EXPECT_TRUE(fsxMakeDirectory("\\\\.\\disk1.part2\\A\\B"));
    EXPECT_TRUE(fsxMakeDirectory("\\\\.\\disk1.part2\\A\\B\\C"));
    EXPECT_EQ(jtfix::FatList(fat16_, "/A/B"), std::vector<std::string>{"C/"});
    ExpectFsckClean(fat16_);
    // NTFS makes every missing parent; an existing folder is no failure.
    EXPECT_TRUE(fsxMakeDirectory("\\\\.\\disk1.part4\\A\\B\\C"));
    EXPECT_TRUE(fsxMakeDirectory("\\\\.\\disk1.part4\\A\\B"));
    EXPECT_TRUE(fsxMakeDirectory("\\\\.\\disk1.part4\\CARPETA\\D"));
    // NOTA.TXT is a file, so it can be neither used nor created as the parent of X.
    EXPECT_FALSE(fsxMakeDirectory("\\\\.\\disk1.part4\\NOTA.TXT\\X"));
    EXPECT_EQ(jtfix::NtfsList(ntfs_, "/A"), std::vector<std::string>{"B/"});
    EXPECT_EQ(jtfix::NtfsList(ntfs_, "/A/B"), std::vector<std::string>{"C/"});
    EXPECT_EQ(jtfix::NtfsList(ntfs_, "/CARPETA"), std::vector<std::string>{"D/"});
    auto check = jtfix::NtfsCheck(ntfs_);
    EXPECT_TRUE(check.Ok()) << check.Describe();

    // On the FAT volumes free space must equal mdir's figure to the byte. Total must be larger,
    // since both volumes already hold files.
    for (const auto& [path, where] :
         {std::pair{"\\\\.\\disk1.part2", fat16_}, std::pair{"\\\\.\\disk1.part3", fat32_}}) {
        std::uint64_t total = 0, free = 0;
        EXPECT_TRUE(fsxGetFreeSpace(path, &total, &free));
        EXPECT_EQ(free, MdirFreeBytes(where)) << path;
        EXPECT_GT(total, free);
    }
    // NTFS: the free clusters ntfsinfo counts, times the cluster size.
    const auto info = jtfix::NtfsTool(ntfs_, {"ntfsinfo", "-m", "{}"});
    const std::size_t at = info.out.find("Free Clusters:");
    ASSERT_NE(at, std::string::npos) << info.out;
    // 14 is the length of "Free Clusters:", and 13 below that of "Cluster Size:". The conversion
    // skips the blanks after the label and stops at the first character that is not a digit.
    const std::uint64_t freeClusters = std::stoull(info.out.substr(at + 14));
    const std::size_t sizeAt = info.out.find("Cluster Size:");
    ASSERT_NE(sizeAt, std::string::npos) << info.out;
    const std::uint64_t clusterSize = std::stoull(info.out.substr(sizeAt + 13));
    std::uint64_t ntfsTotal = 0, ntfsFree = 0;
    EXPECT_TRUE(fsxGetFreeSpace("\\\\.\\disk1.part4", &ntfsTotal, &ntfsFree));
    EXPECT_EQ(ntfsFree, freeClusters * clusterSize);
    EXPECT_GT(ntfsTotal, ntfsFree);

    // Both start at 1 so that the zeros are seen to be written: a partition that is not there
    // still succeeds, with no space at all.
    std::uint64_t total = 1, free = 1;
    EXPECT_TRUE(fsxGetFreeSpace("\\\\.\\disk1.part9", &total, &free));
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(free, 0u);
}

} // namespace
