// Files of an NTFS partition without a drive letter through the engine's file access layer:
// the class the layer chooses, the open modes and their codes, reads and writes judged by
// ntfscat and ntfsfix -n, folders against ntfsls, attributes and times against ntfsinfo, and the
// setup copy of the boot sector that a new geometry rewrites.

#include "engine/fs/ntfs/JtNtfsFile.h"

#include "engine/files/FileBase.h"
#include "engine/fs/FileSystem.h"
#include "engine/services/NotAvailable.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Byte i is a letter from (i * 7 + i / 509 + seed) % 26: with seed 1, byte 0 is 'B', byte 1 'I'.
// The i / 509 term moves the phase by one letter each 509 bytes (byte 509 is 'D', where it would
// be 'C' without the term), so data put down at a wrong sector or cluster does not pass for the
// right one by repetition.
std::string Pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + (i * 7 + i / 509 + seed) % 26);
    return s;
}

// Each test gets a freshly built volume, registered with the access layer's partition list under
// '*'. Contents are judged by outside tools that read the image, so the engine's own reads never
// vouch for its writes alone. The partition's lock flag and pFileSystem show whether some file
// object still holds a binding.
class NtfsFile : public ntfstest::NtfsVolumeOnDisk {
protected:
    void SetUp() override {
        // Names reach the volume through the code pages that engine start loads.
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
        jtfix::NtfsOptions options;
        // The cluster counts in the tests rest on this size: the 70000 bytes of BIG.BIN need 18
        // clusters, since 17 hold just 69632, and a file cut to 5000 bytes keeps two, 8192 bytes.
        options.clusterSize = 4096;
        options.steps = {{"mkdir", "/D"},
                         {"write", "/D/B.TXT", "300", "2"},
                         {"mkdir", "/EMPTY"},
                         {"write", "/BIG.BIN", "70000", "5"}};
        ASSERT_NO_FATAL_FAILURE(
            Build(options, {{"A.TXT", "alpha"}, {"K1000.TXT", std::string(1000, 'k')}}, 4));
        // This comes after Build because the list entry is made from pi_ and its kind and type
        // fields.
        Register();
    }
    // The list is cleared before pi_ is added, so a test that builds or starts the volume a second
    // time can call this again and have just the current partition in the list.
    void Register() {
        seam::TestClearPartitions();
        seam::TestAddPartition(pi_, {'*', 0, pi_->ucFsKind, pi_->ucType});
    }
    // Undone in the reverse order of SetUp: the list entry for pi_ goes first, while the volume
    // behind it still stands, then the code pages, then the volume itself.
    void TearDown() override {
        seam::TestClearPartitions();
        cpFreeTables();
        ntfstest::NtfsVolumeOnDisk::TearDown();
    }
    bool Locked() const { return (pi_->ulFlags & PI_LOCKED) != 0; }

    // The code is checked here without ending the test, and the result may hold null, so callers
    // that expect success still assert on the pointer. When the holder goes out of scope the file
    // goes with it, and so does its hold on the partition.
    FileBasePtr OpenFile(const char* path, std::uint32_t flags, std::uint32_t expected = 0) {
        FILE_BASE* file = nullptr;
        EXPECT_EQ(jtFileOpen(&file, path, flags, pi_, nullptr, 0), expected) << path;
        return FileBasePtr(file);
    }
    // A file prepared by the access layer for a path of the volume.
    FileBasePtr Prepare(const char* path, std::uint32_t flags = JTF_PREPARE_ONLY | JTF_READ) {
        // The access layer takes the path as a writable buffer, so it gets a copy and not the
        // caller's literal.
        std::string work(path);
        FILE_BASE* file = nullptr;
        // Starting at -1 makes the later check for 0 prove that the call stored an answer.
        int usedHost = -1;
        EXPECT_EQ(InitFileAccess(&file, work.data(), flags, pi_, nullptr, 0, &usedHost), 0u);
        EXPECT_EQ(usedHost, 0);
        return FileBasePtr(file);
    }
    // Reads from the current position and expects the full size back, so the file must stand at
    // position 0 when this is called. Afterwards it stands at its end.
    std::string ReadAll(FILE_BASE* file) {
        std::uint64_t size = 0;
        EXPECT_EQ(file->Size(&size), 0u);
        std::string data(size, 0);
        std::uint32_t done = 0;
        EXPECT_EQ(jtFileRead(file, data.data(), static_cast<std::uint32_t>(size), &done), 0u);
        EXPECT_EQ(done, size);
        return data;
    }
    void ExpectClean() {
        jtfix::ToolResult check = jtfix::NtfsCheck(where_);
        EXPECT_TRUE(check.Ok()) << check.Describe();
    }
    // Names that ntfsls lists in a folder, without system files and DOS names.
    std::set<std::string> Listed(const std::string& folder) {
        std::set<std::string> names;
        std::istringstream in(Tool({"ntfsls", "-a", "-p", folder, "{}"}));
        std::string line;
        while (std::getline(in, line)) {
            // The filter works on the text alone: a name that starts with '$' or has a '~'
            // anywhere is dropped, even if a test made it. Expected sets therefore must not
            // contain such names.
            if (!line.empty() && line[0] != '$' && line != "." && line != ".." &&
                line.find('~') == std::string::npos)
                names.insert(line);
        }
        return names;
    }
};

// Preparing an object binds the file system to the partition and locks it, though no file is open
// yet. Attribute queries work in that state, while calls that need an open file return 4. Dropping
// the object ends the binding and the lock.
TEST_F(NtfsFile, TheLayerChoosesTheNtfsClassAndLocksThePartitionWhileBound) {
    ASSERT_FALSE(Locked());
    FileBasePtr file = Prepare("\\");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Kind(), JTF_KIND_NTFS);
    auto* ntfs = dynamic_cast<JTNTFS_FILE*>(file.get());
    ASSERT_NE(ntfs, nullptr);
    EXPECT_EQ(ntfs->BindCount(), 1);
    EXPECT_TRUE(Locked());
    ASSERT_NE(pi_->pFileSystem, nullptr);

    std::uint32_t attributes = 0;
    EXPECT_EQ(file->GetAttributes(&attributes), 0u);
    // Directory (0x10) and system (0x04), compared exactly: the root does not show the 0x200 bit
    // that the attributes test finds on the other paths.
    EXPECT_EQ(attributes, 0x14u);
    EXPECT_EQ(file->SetShortName("X"), 0u); // nothing to do on NTFS

    // Operations on the open file need one.
    char buffer[8] = {};
    std::uint32_t done = 0;
    std::uint64_t value = 0;
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &done), 4u);
    EXPECT_EQ(file->Write(buffer, sizeof buffer, &done), 4u);
    EXPECT_EQ(file->Seek(0, 0, JTF_SEEK_BEGIN), 4u);
    EXPECT_EQ(file->Tell(&value), 4u);
    EXPECT_EQ(file->Size(&value), 4u);
    EXPECT_EQ(file->SetSize(0, 0), 4u);
    EXPECT_EQ(file->GetAttributes(nullptr), 4u);
    EXPECT_EQ(file->GetShortName(nullptr), 4u);
    JT_FIND_DATA found;
    EXPECT_EQ(file->FSFindFirst("PATTERN", &found), 4u);
    // A search that is refused must not keep a binding of its own, or the partition would stay
    // locked after the object is gone.
    EXPECT_EQ(ntfs->BindCount(), 1);

    // This was the last binding, so both traces of it on the partition have to vanish: the lock
    // flag and the file system pointer.
    file.reset();
    EXPECT_FALSE(Locked());
    EXPECT_EQ(pi_->pFileSystem, nullptr);

    // Streams are not supported; a partition locked elsewhere stays locked.
    std::string work("\\A.TXT");
    FILE_BASE* raw = nullptr;
    EXPECT_EQ(InitFileAccess(&raw, work.data(), JTF_READ, pi_, "stream", 0, nullptr), 1u);
    EXPECT_EQ(raw, nullptr);
    std::uint32_t handle = 0;
    // Here the test itself holds the lock through a log handle. A file can still be opened and
    // read under it, and closing that file must leave the lock alone, since the file object was
    // not the one that took it.
    ASSERT_EQ(jtLogOpen(pi_, &handle), 0u);
    ASSERT_EQ(jtLogLock(handle), 0u);
    {
        FileBasePtr again = OpenFile("\\A.TXT", JTF_READ);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(ReadAll(again.get()), "alpha");
    }
    // Checked after the inner scope has destroyed the file, so the flag that is still set is the
    // handle's.
    EXPECT_TRUE(Locked());
    EXPECT_EQ(jtLogUnlock(handle, false), 0u);
    EXPECT_EQ(jtLogClose(handle), 0u);
    EXPECT_FALSE(Locked());
}

// The rows share one volume and run in order, so later rows depend on earlier ones: A.TXT reads
// "alpha!!" from the 0x8 row on, and NEW1.TXT grows from "new" to "newer" to "newer!". Moving or
// adding a row changes what those after it must expect.
TEST_F(NtfsFile, OpenModesAsATable) {
    struct Case {
        std::uint32_t flags;
        const char* path;
        std::uint32_t code;
        const char* write;      // written after the open, when it opened
        std::uint64_t position; // after the open
        const char* after;      // the file's contents by ntfscat afterwards; null: missing
    };
    // The table keeps bare pointers into these strings, so they are named objects that outlive it.
    // A temporary's c_str() would dangle before the loop starts.
    const std::string k1000(1000, 'k');
    const std::string k1000x = "xyz" + k1000.substr(3);
    const std::string k1000a = "abc" + k1000.substr(3);
    // The table shows where each mode starts: 0x4 and 0x40 at 0 with the old contents kept, so
    // writing "abc" replaces three bytes of K1000.TXT and leaves the other 997. Modes 0x8 and 0x10
    // start at the end of an existing file, position 5 for "alpha" and 3 for "new". Mode 0x20
    // refuses a name that exists with 300, be it a file or a folder.
    const std::vector<Case> cases = {
        {0x2, "\\A.TXT", 0, nullptr, 0, "alpha"},
        {0x2, "\\NONE.TXT", 504, nullptr, 0, nullptr},
        {0x2, "\\D", 505, nullptr, 0, nullptr},
        {0x2, "\\NODIR\\X.TXT", 504, nullptr, 0, nullptr},
        {0x4, "\\K1000.TXT", 0, "xyz", 0, k1000x.c_str()},
        {0x8, "\\A.TXT", 0, "!!", 5, "alpha!!"},
        {0x8, "\\NONE.TXT", 504, nullptr, 0, nullptr},
        {0x10, "\\NEW1.TXT", 0, "new", 0, "new"},
        {0x10, "\\NEW1.TXT", 0, "er", 3, "newer"},
        {0x10 | 0x20000, "\\NEW1.TXT", 0, "!", 5, "newer!"},
        {0x2 | 0x20000, "\\NEW1.TXT", 0, nullptr, 0, "newer!"},
        {0x10, "\\D", 1681, nullptr, 0, nullptr},
        {0x20, "\\A.TXT", 300, nullptr, 0, "alpha!!"},
        {0x20, "\\D", 300, nullptr, 0, nullptr},
        {0x20, "\\D\\NEW2.TXT", 0, "two", 0, "two"},
        {0x40, "\\K1000.TXT", 0, "abc", 0, k1000a.c_str()},
        {0x40, "\\NEW3.TXT", 0, "", 0, ""},
        {0x40, "\\NODIR\\X.TXT", 503, nullptr, 0, nullptr},
        {0x80, "\\A.TXT", 4, nullptr, 0, "alpha!!"},
        {0x2 | 0x2000, "\\A.TXT", 4, nullptr, 0, "alpha!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << c.path);
        {
            FileBasePtr file = OpenFile(c.path, c.flags, c.code);
            // A refused open must hand back null, and a successful one must not.
            EXPECT_EQ(file == nullptr, c.code != 0);
            if (file != nullptr) {
                EXPECT_TRUE(Locked());
                // An impossible start value, so a Tell that stores nothing is noticed.
                std::uint64_t position = 99;
                EXPECT_EQ(file->Tell(&position), 0u);
                EXPECT_EQ(position, c.position);
                std::uint32_t done = 0;
                // Null means no write at all, while the empty string of the NEW3.TXT row does call
                // Write with zero bytes, which must succeed and report 0 done.
                if (c.write != nullptr) {
                    const std::string text = c.write;
                    EXPECT_EQ(
                        file->Write(text.data(), static_cast<std::uint32_t>(text.size()), &done),
                        0u);
                    EXPECT_EQ(done, text.size());
                }
                if (c.flags == 0x2) {
                    EXPECT_EQ(file->Write("z", 1, &done), 4u); // opened for reading
                }
                // jtFileClose takes the object over, so the holder gives it up first. Otherwise it
                // would be disposed of a second time at the end of the scope.
                EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);
            }
        }
        // Reached after refused opens too: a failed open must not leave the partition locked or
        // the file system bound.
        EXPECT_FALSE(Locked());
        EXPECT_EQ(pi_->pFileSystem, nullptr);
        // A null skips the comparison, which also serves the rows where the path is a folder and
        // has no contents to read. That the refused names were not created is settled by the
        // listings after the loop.
        if (c.after != nullptr) {
            std::string unix(c.path);
            std::replace(unix.begin(), unix.end(), '\\', '/');
            EXPECT_EQ(Cat(unix), c.after);
        }
    }
    // NONE.TXT and NODIR are absent, so the opens that returned 503 or 504 left nothing behind.
    EXPECT_EQ(Listed("/"), (std::set<std::string>{"A.TXT", "BIG.BIN", "D", "EMPTY", "K1000.TXT",
                                                  "NEW1.TXT", "NEW3.TXT"}));
    EXPECT_EQ(Listed("/D"), (std::set<std::string>{"B.TXT", "NEW2.TXT"}));
    ExpectClean();
}

TEST_F(NtfsFile, ReadsSeeksAndWritesAsNtfscatSeesThem) {
    const std::string big = Cat("/BIG.BIN");
    ASSERT_EQ(big.size(), 70000u);
    {
        FileBasePtr file = OpenFile("\\BIG.BIN", JTF_READ);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ReadAll(file.get()), big);
        // A seek into the middle, and a read past the end that is cut short.
        ASSERT_EQ(file->Seek(69000, 0, JTF_SEEK_BEGIN), 0u);
        std::string buffer(4000, 0);
        std::uint32_t done = 0;
        // From 69000 there are 1000 bytes left of the 4000 asked for. They are delivered, yet the
        // code is 305, so a caller has to look at the count as well as the code.
        EXPECT_EQ(file->Read(buffer.data(), 4000, &done), 305u);
        EXPECT_EQ(done, 1000u);
        EXPECT_EQ(buffer.substr(0, 1000), big.substr(69000));
        // At the end a read of ten bytes gives 305 with none done, but a read of zero bytes
        // succeeds.
        EXPECT_EQ(file->Read(buffer.data(), 10, &done), 305u);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(file->Read(buffer.data(), 0, &done), 0u);
        // The position may lie past the end: 70000 + 10 is accepted and does not change the size.
        EXPECT_EQ(file->Seek(10, 0, JTF_SEEK_END), 0u);
        std::uint64_t position = 0;
        EXPECT_EQ(file->Tell(&position), 0u);
        EXPECT_EQ(position, 70010u);
        // 70010 + 0xFFFFFFF0 is 4295037290, more than 32 bits can hold, so the seek is refused
        // with 308. So is any request whose high part is not zero, as in the next call. An unknown
        // origin gives 4 instead.
        EXPECT_EQ(file->Seek(0xFFFFFFF0u, 0, JTF_SEEK_CURRENT), 308u);
        EXPECT_EQ(file->Seek(1, 1, JTF_SEEK_BEGIN), 308u);
        EXPECT_EQ(file->Seek(0, 0, 0x12345), 4u);
        EXPECT_EQ(file->Seek(100, 0, JTF_SEEK_BEGIN), 0u);
        EXPECT_EQ(file->Read(buffer.data(), 50, &done), 0u);
        EXPECT_EQ(buffer.substr(0, 50), big.substr(100, 50));
    }
    // Writes over the resident limit and over the start, a seek back before close, a gap.
    const std::string data = Pattern(20000);
    {
        FileBasePtr file = OpenFile("\\W.BIN", JTF_CREATE_NEW);
        ASSERT_NE(file, nullptr);
        std::uint32_t done = 0;
        // The three writes cross from data kept in the file's own record to data in clusters: 1 +
        // 699 = 700 bytes still fit in the record, and the next 19300 bring the file to 20000,
        // which do not.
        ASSERT_EQ(file->Write(data.data(), 1, &done), 0u);
        ASSERT_EQ(file->Write(data.data() + 1, 699, &done), 0u); // still resident
        ASSERT_EQ(file->Write(data.data() + 700, 19300, &done), 0u);
        EXPECT_EQ(file->Write(data.data(), 0, &done), 0u);
        EXPECT_EQ(done, 0u);
        // The file is closed with its position at 20 and its size at 20000. Closing must not cut
        // it there, which the comparison with ntfscat shows.
        ASSERT_EQ(file->Seek(10, 0, JTF_SEEK_BEGIN), 0u);
        ASSERT_EQ(file->Write("0123456789", 10, &done), 0u);
        std::uint64_t size = 0;
        EXPECT_EQ(file->Size(&size), 0u);
        EXPECT_EQ(size, 20000u);
        EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);
    }
    std::string expected = data;
    expected.replace(10, 10, "0123456789");
    EXPECT_EQ(Cat("/W.BIN"), expected);
    {
        FileBasePtr file = OpenFile("\\W.BIN", JTF_READ_WRITE);
        ASSERT_NE(file, nullptr);
        std::uint32_t done = 0;
        // The file ends at 20000, so this leaves a gap of 100 bytes before "end". They must read
        // back as zeros, and the size becomes 20103.
        ASSERT_EQ(file->Seek(20100, 0, JTF_SEEK_BEGIN), 0u);
        ASSERT_EQ(file->Write("end", 3, &done), 0u);
        // Nothing is written past 4 GiB - 1.
        ASSERT_EQ(file->Seek(0xFFFFFFFEu, 0, JTF_SEEK_BEGIN), 0u);
        // 0xFFFFFFFE + 3 runs past the limit, and the write is refused as a whole and not cut to
        // what would fit. SetSize refuses a size with a high part by a code of its own, 330.
        EXPECT_EQ(file->Write("xyz", 3, &done), 306u);
        EXPECT_EQ(file->SetSize(1, 1), 330u);
        ASSERT_EQ(file->Seek(0, 0, JTF_SEEK_END), 0u);
        std::uint64_t position = 0;
        EXPECT_EQ(file->Tell(&position), 0u);
        // Seeking to the end shows the size untouched by the refused write and the refused
        // SetSize.
        EXPECT_EQ(position, 20103u);
    }
    expected += std::string(100, '\0') + "end";
    EXPECT_EQ(Cat("/W.BIN"), expected);
    // Setting the size cuts the file; with 0x20000 its clusters past the size go back.
    {
        FileBasePtr file = OpenFile("\\W.BIN", JTF_READ_WRITE | JTF_NTFS_TRIM);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->SetSize(5000, 0), 0u);
    }
    EXPECT_EQ(Cat("/W.BIN"), expected.substr(0, 5000));
    const std::string info = Tool({"ntfsinfo", "-F", "/W.BIN", "{}"});
    // 20103 bytes took five clusters; the 5000 that are left need two, so 8192 shows that the
    // other three were given back.
    EXPECT_EQ(ntfstest::Field(info, "Allocated Size").substr(0, 4), "8192") << info;
    ExpectClean();
}

// A written file whose size was set below the position ends at the position when closed and
// gives its clusters past it back, with or without the trim option; one written inside its size
// keeps size and clusters. Judged by ntfscat, ntfsinfo, $Bitmap as ntfscat reads it, ntfsfix -n
// and ntfsresize --check.
TEST_F(NtfsFile, ClosingAfterTheSizeWasSetBelowThePositionGivesClustersBack) {
    // In the first case 5000 bytes are written and the size is set to 100, while the position
    // stays at 5000: the close makes the file 5000 bytes long in two clusters. In the second, ten
    // bytes are written and no size is set, so the position of 10 must not shorten the 70000
    // bytes.
    struct Case {
        const char* what;
        std::uint32_t written;
        std::int64_t setSize; // -1: none
        std::uint64_t size;
        std::uint64_t keptClusters;
    } cases[] = {
        {"size set below the position", 5000, 100, 5000, 2},
        {"written inside the size", 10, -1, 70000, 18},
    };
    // The image is taken with the engine stopped and written back before each case, so that both
    // start from identical bytes and the same cluster layout.
    Stop();
    const std::string pristine = Image();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stop();
        std::ofstream(where_.image, std::ios::binary | std::ios::trunc) << pristine;
        Start();
        // The partition list has to be filled again from pi_ after the restart.
        Register();
        const std::string big = Cat("/BIG.BIN");
        std::vector<std::uint64_t> clusters;
        for (const ntfstest::ToolRun& run :
             ntfstest::ParseRuns(Tool({"ntfscluster", "-F", "/BIG.BIN", "{}"}))) {
            // Type 0x80 is the data attribute, so clusters of the file's other attributes are left
            // out. A run at cluster 100 of length 3 adds 100, 101 and 102. The index in this list
            // then serves as the cluster's place in the file, which the bitmap check below relies
            // on.
            for (std::uint64_t i = 0; run.type == 0x80 && i < run.length; ++i)
                clusters.push_back(static_cast<std::uint64_t>(run.lcn) + i);
        }
        ASSERT_EQ(clusters.size(), 18u);
        const std::string data = Pattern(c.written, 9);
        {
            FileBasePtr file = OpenFile("\\BIG.BIN", JTF_READ_WRITE);
            ASSERT_NE(file, nullptr);
            std::uint32_t done = 0;
            ASSERT_EQ(file->Write(data.data(), c.written, &done), 0u);
            if (c.setSize >= 0) {
                ASSERT_EQ(file->SetSize(static_cast<std::uint32_t>(c.setSize), 0), 0u);
            }
            EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);
        }
        std::string expected = big;
        expected.replace(0, c.written, data);
        // For the first case this is the 100 bytes kept by SetSize followed by 4900 zeros up to
        // the position: what was written between 100 and 5000 must not come back when the close
        // extends the file again.
        if (c.setSize >= 0)
            expected = data.substr(0, c.setSize) +
                       std::string(c.size - static_cast<std::uint64_t>(c.setSize), '\0');
        EXPECT_TRUE(Cat("/BIG.BIN") == expected.substr(0, c.size));
        const std::string info = Tool({"ntfsinfo", "-F", "/BIG.BIN", "{}"});
        const std::string allocated = ntfstest::Field(info, "Allocated Size");
        EXPECT_EQ(allocated.substr(0, allocated.find(' ')), std::to_string(c.keptClusters * 4096))
            << info;
        const std::string bitmap = Cat("/$Bitmap");
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            const std::uint64_t lcn = clusters[i];
            ASSERT_LT(lcn / 8, bitmap.size());
            // $Bitmap holds one bit per cluster, lowest bit first: cluster 83 is bit 3 of byte 10.
            // With two clusters kept, places 0 and 1 must be marked used and 2 to 17 free.
            const bool used = (static_cast<std::uint8_t>(bitmap[lcn / 8]) >> (lcn % 8)) & 1;
            EXPECT_EQ(used, i < c.keptClusters) << "cluster " << lcn;
        }
        ExpectClean();
        jtfix::ToolResult check = jtfix::NtfsTool(where_, {"ntfsresize", "--check", "{}"});
        EXPECT_TRUE(check.Ok()) << check.Describe();
    }
}

TEST_F(NtfsFile, FoldersAreMadeListedAndRemoved) {
    struct Case {
        const char* path;
        std::uint32_t createDir, isDirectory, removeDir, remove;
    };
    // CreateDir, then IsDirectory, RemoveDir on a second object, then Delete on a third.
    const std::vector<Case> cases = {
        {"\\NEWDIR", 0, 0, 0, 504},    {"\\D", 300, 0, 314, 318},
        {"\\A.TXT", 300, 317, 317, 0}, {"\\NODIR\\SUB", 503, 505, 504, 504},
        {"\\EMPTY", 300, 0, 0, 504},
    };
    // The calls of a row build on each other: \NEWDIR is made and then removed, so Delete finds
    // nothing and gives 504. \D holds a file, hence 314 from RemoveDir, and Delete refuses a
    // folder with 318. For \A.TXT the folder calls give 317 and Delete succeeds. Below a missing
    // parent, creating gives 503, asking 505 and removing 504.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileBasePtr file = Prepare(c.path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->CreateDir(), c.createDir);
        EXPECT_EQ(file->IsDirectory(), c.isDirectory);
        // The second and third objects work while the first still exists, so all of them share the
        // partition's one file system.
        EXPECT_EQ(Prepare(c.path)->RemoveDir(), c.removeDir);
        EXPECT_EQ(Prepare(c.path)->Delete(), c.remove);
        EXPECT_EQ(dynamic_cast<JTNTFS_FILE*>(file.get())->BindCount(), 1);
    }
    EXPECT_EQ(Listed("/"), (std::set<std::string>{"BIG.BIN", "D", "K1000.TXT"}));
    ExpectClean();

    // Searches: every entry but the system files, both names matched, and the end.
    FileBasePtr file = Prepare("\\");
    ASSERT_NE(file, nullptr);
    auto* ntfs = dynamic_cast<JTNTFS_FILE*>(file.get());
    JT_FIND_DATA found;
    std::set<std::string> names;
    ASSERT_EQ(file->FSFindFirst("\\*.*", &found), 0u);
    // A running search holds a binding besides the object's own, which keeps the file system in
    // place until the search ends.
    EXPECT_EQ(ntfs->BindCount(), 2);
    do
        names.insert(found.name);
    while (file->FSFindNext(&found) == 0);
    EXPECT_EQ(ntfs->BindCount(), 1) << "the search ended and gave its binding back";
    // *.* also has to match names without a dot, such as D, for the two sets to be equal.
    EXPECT_EQ(names, Listed("/"));
    // The lower-case pattern finds B.TXT, so matching ignores case. Code 19 means that no entry is
    // left, and a first search without a match gives the same.
    ASSERT_EQ(file->FSFindFirst("\\D\\b*", &found), 0u);
    EXPECT_STREQ(found.name, "B.TXT");
    EXPECT_EQ(found.size, 300u);
    EXPECT_EQ(found.attributes & 0x10, 0u);
    EXPECT_EQ(file->FSFindNext(&found), 19u);
    EXPECT_EQ(file->FSFindFirst("\\ZZ*", &found), 19u);
    EXPECT_EQ(file->FSFindFirst("\\NODIR\\*", &found), 503u);
    // The search before this one failed, so there is none to continue, and the code is 4 and not
    // the 19 of a finished search.
    EXPECT_EQ(file->FSFindNext(&found), 4u);
    EXPECT_EQ(ntfs->BindCount(), 1);
}

// ntfsinfo's form of an NT time (UTC).
std::string AsNtfsinfo(std::uint64_t nt) {
    // NT time counts units of 100 ns from 1601, and 11644473600 seconds lie between that and 1970.
    // The value 116444736000000000 becomes 0 and prints as "Thu Jan  1 00:00:00 1970 UTC".
    // Fractions of a second are dropped, so the comparisons are exact to the second.
    const std::time_t seconds = static_cast<std::time_t>(nt / 10000000 - 11644473600ull);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    // %e pads a one-digit day with a space, not a zero, and the text is compared character by
    // character.
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y UTC", &tm);
    return text;
}

TEST_F(NtfsFile, AttributesAndTimesAsNtfsinfoReadsThem) {
    for (const char* path : {"\\A.TXT", "\\D", "\\D\\B.TXT"}) {
        SCOPED_TRACE(path);
        FileBasePtr file = Prepare(path);
        ASSERT_NE(file, nullptr);
        std::string unix(path);
        std::replace(unix.begin(), unix.end(), '\\', '/');
        const std::string info = Tool({"ntfsinfo", "-F", unix, "{}"});
        std::uint32_t attributes = 0;
        ASSERT_EQ(file->GetAttributes(&attributes), 0u);
        const std::string field = ntfstest::Field(info, "File attributes");
        // The tool prints the number in brackets after the names. Adding 1 steps over the bracket,
        // and stoul accepts the 0x prefix in base 16 and stops at the closing one.
        const std::uint32_t ntfs = static_cast<std::uint32_t>(
            std::stoul(field.substr(field.find("(0x") + 1), nullptr, 16));
        // The mask keeps read-only, hidden, system and archive (0x01, 0x02, 0x04, 0x20). The
        // folder bit is judged by the path on the next line instead of by the tool's number.
        EXPECT_EQ(attributes & 0x27, ntfs & 0x27);
        EXPECT_EQ((attributes & 0x10) != 0, unix == "/D");
        EXPECT_NE(attributes & 0x200, 0u);
        std::uint64_t creation = 0, access = 0, write = 0, change = 0;
        ASSERT_EQ(file->GetDateTime(&creation, &access, &write, &change), 0u);
        EXPECT_EQ(AsNtfsinfo(creation), ntfstest::Field(info, "File Creation Time"));
        EXPECT_EQ(AsNtfsinfo(write), ntfstest::Field(info, "File Altered Time"));
        EXPECT_EQ(AsNtfsinfo(change), ntfstest::Field(info, "MFT Changed Time"));
        EXPECT_EQ(AsNtfsinfo(access), ntfstest::Field(info, "Last Accessed Time"));
        EXPECT_EQ(file->GetDateTime(nullptr, &access, &write, &change), 4u);
        EXPECT_EQ(dynamic_cast<JTNTFS_FILE*>(file.get())->BindCount(), 1);
    }
    FileBasePtr missing = Prepare("\\NONE.TXT");
    std::uint32_t attributes = 0;
    // Preparing a path that does not exist succeeds; the miss shows at the first call that needs
    // the file. That failure must leave the object's own binding as it was.
    EXPECT_EQ(missing->GetAttributes(&attributes), 504u);
    EXPECT_EQ(dynamic_cast<JTNTFS_FILE*>(missing.get())->BindCount(), 1);
}

TEST_F(NtfsFile, ThePathIsLookedUpOnceForTheObjectsLife) {
    FileBasePtr file = Prepare("\\K1000.TXT");
    ASSERT_NE(file, nullptr);
    auto* ntfs = dynamic_cast<JTNTFS_FILE*>(file.get());
    // Preparing does not search for the path: the record number stays unset until the first call
    // that needs it.
    EXPECT_EQ(ntfs->Record(), JTNTFS_FILE::kNoRecord);
    std::uint32_t attributes = 0;
    ASSERT_EQ(file->GetAttributes(&attributes), 0u);
    EXPECT_EQ(ntfs->Record(), Inode("K1000.TXT"));
    // Record 5 is the root directory on NTFS.
    EXPECT_EQ(ntfs->ParentRecord(), 5u);
    // Once the file is gone, its record answers, not the path's search.
    ASSERT_EQ(Prepare("\\K1000.TXT")->Delete(), 0u);
    const std::uint32_t again = file->GetAttributes(&attributes);
    // A fresh object searches the path and gets 504. This one goes to the record number it
    // remembers, so it fails with another code. An object kept across a deletion thus reports
    // something other than a missing path.
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, 504u);
    EXPECT_EQ(Prepare("\\K1000.TXT")->GetAttributes(&attributes), 504u);

    // Opened by its record once known: a folder still gives 505, a file opens again after close.
    FileBasePtr folder = Prepare("\\D", JTF_READ);
    ASSERT_EQ(folder->GetAttributes(&attributes), 0u);
    EXPECT_EQ(folder->Open(), 505u);
    FileBasePtr reopened = Prepare("\\A.TXT", JTF_READ);
    // The first round finds the record by path, the second opens by the number already known.
    // Reading "alpha" again shows that each open starts at position 0. Close leaves the object
    // usable, unlike jtFileClose.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(reopened->Open(), 0u) << round;
        char text[8] = {};
        std::uint32_t done = 0;
        EXPECT_EQ(reopened->Read(text, 5, &done), 0u);
        EXPECT_EQ(std::string(text, done), "alpha");
        EXPECT_EQ(reopened->Close(0, nullptr), 0u);
    }
    EXPECT_EQ(dynamic_cast<JTNTFS_FILE*>(reopened.get())->BindCount(), 1);
}

// Renaming, attribute changes and short names reach the volume through the class.
TEST_F(NtfsFile, RenamesAttributesAndShortNamesReachTheVolume) {
    FileBasePtr file = Prepare("\\A.TXT");
    ASSERT_NE(file, nullptr);
    auto* ntfs = dynamic_cast<JTNTFS_FILE*>(file.get());
    // With all eight halves set to ~0u the call is refused with 4.
    EXPECT_EQ(file->SetDateTime(~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u), 4u);
    char shortName[14] = {};
    // ntfscp gave the file one POSIX name: no DOS name to give.
    EXPECT_EQ(file->GetShortName(shortName), NTFS_NOT_FOUND);
    EXPECT_EQ(Prepare("\\NONE.TXT")->GetShortName(shortName), 504u);
    // The file is made read-only before the renames, so the successful one also shows that this
    // attribute does not stop a rename.
    EXPECT_EQ(file->SetAttributes(0x1), 0u);
    EXPECT_EQ(file->Rename("\\K1000.TXT", nullptr, nullptr), 300u);
    char result[14] = {};
    EXPECT_EQ(file->Rename("\\A renamed file.txt", nullptr, result), 0u);
    // The short name is built from the long one: spaces dropped, letters raised, the first six
    // kept, then ~1 and the extension. The longest such name is 8 + 1 + 3 characters, which fits
    // the 14 bytes with its terminator.
    EXPECT_STREQ(result, "ARENAM~1.TXT");
    EXPECT_EQ(ntfs->BindCount(), 1);
    file.reset();
    EXPECT_EQ(Listed("/"),
              (std::set<std::string>{"A renamed file.txt", "BIG.BIN", "D", "EMPTY", "K1000.TXT"}));
    // Reading through the DOS name shows that it was entered in the folder and not just returned
    // to the caller.
    EXPECT_EQ(Cat("/ARENAM~1.TXT"), "alpha");
    const std::string info = Tool({"ntfsinfo", "-F", "/A renamed file.txt", "{}"});
    EXPECT_NE(info.find("READONLY (0x00000001)"), std::string::npos) << info;
    ExpectClean();
}

TEST_F(NtfsFile, DiskFailuresGive304306And303AndKeepThePosition) {
    // The volume moves from the image to a disk in memory whose calls can be made to fail. From
    // here on pi_ belongs to the engine started on that disk, so it has to be registered anew.
    Stop();
    const std::string whole = ntfstest::FileBytes(where_.image);
    disktest::Double d;
    // Declared after the disk double, so it is destroyed first, while the disks it uses still
    // exist.
    std::unique_ptr<disktest::EngineEnv> env;
    pi_ = OnDouble(d, &env, whole);
    ASSERT_NE(pi_, nullptr);
    Register();
    // Arming a failure again replaces the earlier one, and call number 1000000 is far more than
    // the test makes.
    auto noMoreFailures = [&] {
        d.disks->FailCall(platform::JTVXD_CODE_READ, 1000000, platform::ERROR_WRITE_PROTECT);
        d.disks->FailCall(platform::JTVXD_CODE_WRITE, 1000000, platform::ERROR_WRITE_PROTECT);
    };
    std::string buffer(4096, 0);
    // Not zero, so that the failed calls below must set the count to 0 themselves.
    std::uint32_t done = 7;
    std::uint64_t position = 0;
    {
        FileBasePtr file = OpenFile("\\BIG.BIN", JTF_READ_WRITE);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->Seek(40000, 0, JTF_SEEK_BEGIN), 0u);
        // The count starts at the moment of arming: 1 means the next read, whatever was read
        // before.
        d.disks->FailCall(platform::JTVXD_CODE_READ, 1, platform::ERROR_WRITE_PROTECT);
        EXPECT_EQ(file->Read(buffer.data(), 4096, &done), 304u);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(file->Tell(&position), 0u);
        EXPECT_EQ(position, 40000u);
        noMoreFailures();
        // The same read now succeeds without a new seek, so the failure left the open file usable.
        // Its data is kept to compare with a read after the failed write.
        EXPECT_EQ(file->Read(buffer.data(), 4096, &done), 0u);
        EXPECT_EQ(done, 4096u);
        const std::string read = buffer;
        // A failed write leaves the position where it was.
        ASSERT_EQ(file->Seek(10, 0, JTF_SEEK_BEGIN), 0u);
        d.disks->FailCall(platform::JTVXD_CODE_WRITE, 1, platform::ERROR_WRITE_PROTECT);
        EXPECT_EQ(file->Write("abc", 3, &done), 306u);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(file->Tell(&position), 0u);
        EXPECT_EQ(position, 10u);
        noMoreFailures();
        ASSERT_EQ(file->Seek(40000, 0, JTF_SEEK_BEGIN), 0u);
        EXPECT_EQ(file->Read(buffer.data(), 4096, &done), 0u);
        EXPECT_TRUE(buffer == read);
    }
    // A record that cannot be written back at close gives 303, and the partition is let go.
    FileBasePtr file = OpenFile("\\A.TXT", JTF_READ_WRITE);
    ASSERT_NE(file, nullptr);
    // This succeeds without reaching the disk with its data: five bytes live in the file's record,
    // which is written at close. That is why the failure is armed after the write, to hit the
    // close.
    ASSERT_EQ(file->Write("ALPHA", 5, &done), 0u);
    d.disks->FailCall(platform::JTVXD_CODE_WRITE, 1, platform::ERROR_WRITE_PROTECT);
    EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 303u);
    noMoreFailures();
    EXPECT_FALSE(Locked());
    EXPECT_EQ(pi_->pFileSystem, nullptr);
    // The engine that owns this partition ends with the test body, before TearDown runs, so
    // neither the list nor pi_ may still point at it.
    seam::TestClearPartitions();
    pi_ = nullptr;
}

TEST_F(NtfsFile, ANewGeometryRewritesTheSetupCopyOfTheBootSector) {
    jtfix::NtfsOptions options;
    options.steps = {{"mkdir", "/$WIN_NT$.~BT"},
                     {"write", "/$WIN_NT$.~BT/BOOTSECT.DAT", "8192", "9"}};
    // This replaces the volume that SetUp built, so the partition is registered a second time.
    ASSERT_NO_FATAL_FAILURE(Build(options));
    Register();
    const std::string copyBefore = Cat("/$WIN_NT$.~BT/BOOTSECT.DAT");
    ASSERT_EQ(copyBefore.size(), 8192u);
    {
        FILESYSTEM* fs = nullptr;
        ASSERT_EQ(OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        ASSERT_EQ(fs->Init(), 0u);
        // The first number is the heads and the second the sectors per track; in the boot sector
        // they stand the other way round, sectors at 0x18 and heads at 0x1A.
        EXPECT_EQ(fs->SetGeometry(128, 32), 0u);
        CloseFileSystem(fs);
    }
    const std::string boot = Raw(0, 512);
    EXPECT_EQ(static_cast<std::uint8_t>(boot[0x18]), 32);
    EXPECT_EQ(static_cast<std::uint8_t>(boot[0x1A]), 128);
    const std::string copy = Cat("/$WIN_NT$.~BT/BOOTSECT.DAT");
    ASSERT_EQ(copy.size(), 8192u);
    EXPECT_EQ(copy.substr(0, 512), boot) << "the copy follows the sector";
    // Just the first 512 of the 8192 bytes may change: the rest of the copy is not the boot sector
    // and has to stay as it was.
    EXPECT_EQ(copy.substr(512), copyBefore.substr(512));
    ExpectClean();

    // Without the copy the geometry is still written.
    {
        // In a block of its own so that the object and its binding are gone before the file system
        // is opened again.
        FileBasePtr file = Prepare("\\$WIN_NT$.~BT\\BOOTSECT.DAT");
        ASSERT_EQ(file->Delete(), 0u);
    }
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    ASSERT_EQ(fs->Init(), 0u);
    EXPECT_EQ(fs->SetGeometry(64, 63), 0u);
    CloseFileSystem(fs);
    // A missing copy does not make SetGeometry fail, and the new head count of 64 still arrives in
    // the boot sector.
    EXPECT_EQ(static_cast<std::uint8_t>(Raw(0, 512)[0x1A]), 64);
    ExpectClean();
}

} // namespace
