// Files of a FAT partition without a drive letter through the engine's file access layer: the
// class the layer chooses, the partition held locked exactly while a file is bound (and left
// locked when someone else locked it first), and the answers that need no open file.

#include "engine/fs/fat/JtFatFile.h"

#include "engine/disk/DiskLayer.h"
#include "engine/files/FileBase.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/fs/fat/usedmaps/FatVolumeFixture.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The letter at an index depends on that index alone, so Pattern(500) equals the first 500 bytes
// of Pattern(70000), and the tests compare pieces against it. The i / 512 term makes each 512-byte
// block start 23 letters after the one before: byte 0 is 'A', byte 512 is 'X'. Two blocks are
// equal only when they lie a multiple of 26 blocks apart, so a block read from the wrong place
// nearly always shows.
std::string Pattern(std::size_t n) {
    std::string s(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>('A' + (i * 7 + i / 512) % 26);
    }
    return s;
}

// The tests rely on these exact sizes and on folder D holding just two files. BIG.BIN is longer
// than 65535 bytes, so its offsets need more than 16 bits.
jtfix::FileSet Files() {
    return {{"A.TXT", "alpha"},
            {"D/B.TXT", "beta"},
            {"D/LONG FILE NAME.TXT", "long"},
            {"BIG.BIN", Pattern(70000)},
            {"K1000.TXT", std::string(1000, 'k')},
            {"EMPTY/", ""}};
}

// Each test gets a freshly built volume registered as the one known partition. The tests drive it
// through the access layer, then judge the result by the lock flag in pi_ and by what the outside
// tools read from where_.
class FatFile : public usedmaps::FatVolume {
protected:
    void SetUp() override {
        // Names reach the volume through the code pages that engine start loads.
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
        ASSERT_NO_FATAL_FAILURE(BuildWith(16, Files(), 4));
        // Clearing first keeps an entry left by another test from standing beside this one.
        seam::TestClearPartitions();
        seam::TestAddPartition(pi_, {'*', 0, pi_->ucFsKind, pi_->ucType});
    }
    void TearDown() override {
        // The registered entry holds pi_, so it goes before the base class takes the volume down.
        seam::TestClearPartitions();
        usedmaps::FatVolume::TearDown();
    }
    bool Locked() const { return (pi_->ulFlags & PI_LOCKED) != 0; }

    // The returned pointer owns the file. A test that closes through jtFileClose must call
    // release() first, or the pointer would dispose of the same file again.
    FileBasePtr OpenFile(const char* path, std::uint32_t flags, std::uint32_t expected = 0) {
        FILE_BASE* file = nullptr;
        EXPECT_EQ(jtFileOpen(&file, path, flags, pi_, nullptr, 0), expected) << path;
        return FileBasePtr(file);
    }
    // Reads from the current position, so the file must be freshly opened; after a seek the count
    // would fall short of the size.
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
        auto check = jtfix::FsckFat(where_);
        EXPECT_TRUE(check.Ok()) << check.out << check.err;
    }

    // A file prepared by the access layer for a path of the volume.
    FileBasePtr Prepare(const char* path, std::uint32_t flags = JTF_PREPARE_ONLY | JTF_READ) {
        // The call takes a writable path buffer, so the constant path is copied first.
        std::string work(path);
        FILE_BASE* file = nullptr;
        // Starting at -1 proves that the call itself stored the 0 checked below.
        int usedHost = -1;
        EXPECT_EQ(InitFileAccess(&file, work.data(), flags, pi_, nullptr, 0, &usedHost), 0u);
        EXPECT_EQ(usedHost, 0);
        return FileBasePtr(file);
    }
};

TEST_F(FatFile, TheLayerBindsAndLocksThePartitionWhileTheFileLives) {
    ASSERT_FALSE(Locked());
    FileBasePtr file = Prepare("\\");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Kind(), JTF_KIND_FAT);
    auto* fat = dynamic_cast<JTFAT_FILE*>(file.get());
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(fat->BindCount(), 1);
    EXPECT_TRUE(Locked());
    ASSERT_NE(pi_->pFileSystem, nullptr);

    // The root answers directory and system without opening anything.
    std::uint32_t attributes = 0;
    EXPECT_EQ(file->GetAttributes(&attributes), 0u);
    // 0x14 is directory (0x10) plus system (0x04).
    EXPECT_EQ(attributes, 0x14u);
    EXPECT_EQ(fat->BindCount(), 1);

    // Operations on the open file need one.
    char buffer[8];
    std::uint32_t done = 0;
    std::uint64_t value = 0;
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &done), 4u);
    EXPECT_EQ(file->Write(buffer, sizeof buffer, &done), 4u);
    EXPECT_EQ(file->Seek(0, 0, JTF_SEEK_BEGIN), 4u);
    EXPECT_EQ(file->Size(&value), 4u);
    EXPECT_EQ(file->SetSize(0, 1), 4u);
    EXPECT_EQ(file->GetAttributes(nullptr), 4u);

    // A search pattern without a folder is refused and gives its binding back.
    JT_FIND_DATA found;
    EXPECT_EQ(file->FSFindFirst("PATTERN", &found), 4u);
    EXPECT_EQ(fat->BindCount(), 1);

    file.reset();
    // The last binding went with the file, which both unlocks the partition and detaches its file
    // system.
    EXPECT_FALSE(Locked());
    EXPECT_EQ(pi_->pFileSystem, nullptr);
}

// The file binds to a partition that is already locked, so its end must not release a lock it
// didn't take; only the explicit unlock does.
TEST_F(FatFile, APartitionLockedElsewhereStaysLocked) {
    ASSERT_EQ(jtLogLock(handle_), 0u);
    {
        FileBasePtr file = Prepare("\\");
        ASSERT_NE(file, nullptr);
        std::uint32_t attributes = 0;
        EXPECT_EQ(file->GetAttributes(&attributes), 0u);
        EXPECT_EQ(attributes, 0x14u);
    }
    EXPECT_TRUE(Locked());
    ASSERT_EQ(jtLogUnlock(handle_, false), 0u);
    EXPECT_FALSE(Locked());
}

TEST_F(FatFile, AFailedOpenLeavesNothingBoundOrLocked) {
    for (std::uint32_t flags : {0x2u, 0x2u | 0x2000u, 0x6u}) { // read, text, two modes
        SCOPED_TRACE(flags);
        FILE_BASE* file = nullptr;
        EXPECT_NE(jtFileOpen(&file, "\\NOFILE.TXT", flags, pi_, nullptr, 0), 0u);
        EXPECT_EQ(file, nullptr);
        EXPECT_FALSE(Locked());
        EXPECT_EQ(pi_->pFileSystem, nullptr);
    }
    std::string work("\\A.TXT");
    FILE_BASE* file = nullptr;
    // A stream name is refused here although A.TXT itself exists.
    EXPECT_EQ(InitFileAccess(&file, work.data(), JTF_READ, pi_, "stream", 0, nullptr), 4u);
    EXPECT_EQ(file, nullptr);
}

TEST_F(FatFile, ReadsWhatMtoolsReads) {
    for (const char* path : {"\\A.TXT", "\\D\\B.TXT", "\\D\\LONG FILE NAME.TXT", "\\BIG.BIN"}) {
        SCOPED_TRACE(path);
        FileBasePtr file = OpenFile(path, JTF_READ);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(Locked());
        std::string unix(path);
        std::replace(unix.begin(), unix.end(), '\\', '/');
        EXPECT_EQ(ReadAll(file.get()), jtfix::FatRead(where_, unix));
        EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);
        EXPECT_FALSE(Locked());
    }
    // A seek into the middle, and a read past the end that is cut short.
    FileBasePtr file = OpenFile("\\BIG.BIN", JTF_READ);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Seek(69000, 0, JTF_SEEK_BEGIN), 0u);
    std::string buffer(4000, 0);
    std::uint32_t done = 0;
    // Only 1000 of the 4000 bytes lie between 69000 and the end at 70000. They are delivered, yet
    // the call answers 305, so a caller must look at done as well as the code.
    EXPECT_EQ(file->Read(buffer.data(), 4000, &done), 305u);
    EXPECT_EQ(done, 1000u);
    EXPECT_EQ(buffer.substr(0, 1000), Pattern(70000).substr(69000));
    EXPECT_EQ(file->Read(buffer.data(), 10, &done), 305u);
    EXPECT_EQ(done, 0u);
    // The distance is given as low and high halves, so this asks for 4 GiB plus 1.
    EXPECT_EQ(file->Seek(1, 1, JTF_SEEK_BEGIN), 308u);
    // 70000 plus 4294967295 no longer fits 32 bits. Wrapped, it would be 69999, a valid place in
    // the file, so the overflow has to be noticed rather than cut off.
    EXPECT_EQ(file->Seek(0xFFFFFFFFu, 0, JTF_SEEK_END), 308u);
    EXPECT_EQ(file->Seek(0, 0, 0x12345), 4u);
    std::uint8_t byte = 0;
    EXPECT_EQ(file->Write(&byte, 1, &done), 4u); // opened for reading
}

TEST_F(FatFile, WritesThatMtoolsAndFsckAccept) {
    const std::string data = Pattern(20000);
    {
        FileBasePtr file = OpenFile("\\D\\NEW FILE.BIN", JTF_CREATE_NEW);
        ASSERT_NE(file, nullptr);
        std::uint32_t done = 0;
        ASSERT_EQ(jtFileWrite(file.get(), data.data(), 12000, &done), 0u);
        ASSERT_EQ(jtFileWrite(file.get(), data.data() + 12000, 8000, &done), 0u);
        // The count covers the last call alone, not the 20000 bytes of both.
        EXPECT_EQ(done, 8000u);
        EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);
    }
    EXPECT_FALSE(Locked());
    EXPECT_EQ(jtfix::FatRead(where_, "/D/NEW FILE.BIN"), data);
    // The name now exists, so creating it as new answers 300.
    OpenFile("\\D\\NEW FILE.BIN", JTF_CREATE_NEW, 300);

    // Opening anew keeps what is there unless the size is set.
    {
        FileBasePtr file = OpenFile("\\K1000.TXT", JTF_CREATE_ANEW);
        ASSERT_NE(file, nullptr);
        std::uint32_t done = 0;
        ASSERT_EQ(file->Write("0123456789", 10, &done), 0u);
        EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);
    }
    // Ten bytes are overwritten and the other 990 of the 1000 stay.
    EXPECT_EQ(jtfix::FatRead(where_, "/K1000.TXT"), "0123456789" + std::string(990, 'k'));

    // Appending, then a size of 4 GiB or more is refused, a smaller one taken.
    {
        FileBasePtr file = OpenFile("\\A.TXT", JTF_APPEND);
        ASSERT_NE(file, nullptr);
        std::uint32_t done = 0;
        ASSERT_EQ(file->Write("+more", 5, &done), 0u);
        EXPECT_EQ(file->SetSize(0, 1), static_cast<std::uint32_t>(JTF_SIZE_ABOVE_32_BITS));
        std::uint64_t size = 0;
        ASSERT_EQ(file->Size(&size), 0u);
        // Five old bytes plus five appended; the refused size change altered nothing.
        EXPECT_EQ(size, 10u);
        EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);
    }
    EXPECT_EQ(jtfix::FatRead(where_, "/A.TXT"), "alpha+more");
    {
        FileBasePtr file = OpenFile("\\BIG.BIN", JTF_READ_WRITE);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(jtFileSetSize(file.get(), 500, 0), 0u);
        EXPECT_EQ(jtFileClose(file.release(), 0, nullptr), 0u);
    }
    EXPECT_EQ(jtfix::FatRead(where_, "/BIG.BIN"), Pattern(500));
    ExpectClean();
    EXPECT_FALSE(Locked());
}

TEST_F(FatFile, FoldersNamesAndAttributes) {
    // Attributes of a file prepared only: it opens and closes itself.
    FileBasePtr a = Prepare("\\A.TXT", JTF_PREPARE_ONLY);
    ASSERT_NE(a, nullptr);
    std::uint32_t attributes = 0;
    EXPECT_EQ(a->GetAttributes(&attributes), 0u);
    EXPECT_EQ(attributes, 0x20u);
    // The file was prepared without JTF_READ; the read mode 0x2 was set by the attribute query.
    EXPECT_EQ(a->Flags() & 0x7F, 0x2u);
    EXPECT_EQ(a->IsDirectory(), 317u);
    a.reset();

    FileBasePtr d = Prepare("\\D");
    EXPECT_EQ(d->IsDirectory(), 0u);
    // A folder that still holds files can't be removed (314), and a folder can't be deleted as a
    // file (318).
    EXPECT_EQ(d->RemoveDir(), 314u);
    EXPECT_EQ(d->Delete(), 318u);
    JT_FIND_DATA found;
    ASSERT_EQ(d->FSFindFirst("\\D\\*.*", &found), 0u);
    std::vector<std::string> names{found.name};
    while (d->FSFindNext(&found) == 0) {
        names.push_back(found.name);
    }
    d->FSFindClose();
    // The search gave back only its own binding: the file still holds the partition.
    EXPECT_EQ(dynamic_cast<JTFAT_FILE*>(d.get())->BindCount(), 1);
    EXPECT_TRUE(Locked());
    // Sorting keeps the check free of the order in which the folder stores its entries. The
    // expected list also shows that "." and ".." are not reported.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.TXT", "LONG FILE NAME.TXT"}));
    // The lower-case pattern matches the upper-case name.
    ASSERT_EQ(d->FSFindFirst("\\D\\l*", &found), 0u);
    EXPECT_STREQ(found.name, "LONG FILE NAME.TXT");
    d->FSFindClose();
    // No FSFindClose follows a search that finds nothing; the unlock after the reset below shows
    // that it kept no binding.
    EXPECT_EQ(d->FSFindFirst("\\D\\Q*", &found), 19u);
    EXPECT_EQ(Prepare("\\NOPE")->IsDirectory(), 505u);
    d.reset();
    EXPECT_FALSE(Locked());
    EXPECT_EQ(jtfix::FatList(where_, "/D").size(), 2u); // nothing removed

    FileBasePtr made = Prepare("\\MADE");
    EXPECT_EQ(made->CreateDir(), 0u);
    EXPECT_EQ(jtfix::FatList(where_, "/MADE").size(), 0u);
    // The same call that answered 314 for D succeeds here because MADE is empty.
    EXPECT_EQ(made->RemoveDir(), 0u);
    made.reset();
    FileBasePtr b = Prepare("\\D\\B.TXT");
    EXPECT_EQ(b->Rename("\\D\\RENAMED.TXT", nullptr, nullptr), 0u);
    b.reset();
    FileBasePtr gone = Prepare("\\K1000.TXT");
    EXPECT_EQ(gone->Delete(), 0u);
    gone.reset();
    EXPECT_EQ(jtfix::FatRead(where_, "/D/RENAMED.TXT"), "beta");
    auto root = jtfix::FatList(where_, "/");
    // Folders are listed with a trailing slash, so a search for plain "MADE" would pass even if
    // the folder were still there.
    EXPECT_EQ(std::count(root.begin(), root.end(), "MADE/"), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), "K1000.TXT"), 0);
    ExpectClean();
    EXPECT_FALSE(Locked());
}

} // namespace
