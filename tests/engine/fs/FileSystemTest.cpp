// The file-system base class, the factory's cache and open counts, and FileMatch's own checks,
// over partition records without a disk and over an image file through the disk library.

#include "engine/fs/FileSystem.h"

#include "engine/Engine.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/DirList.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/netware/NetwpartVolume.h"
#include "tests/engine/DbgCapture.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// A partition record that no disk holds: its file system gets no partition handle.
struct LoosePi {
    explicit LoosePi(std::uint8_t kind, std::uint32_t sectors = 2000) {
        // The reset comes first so that the kind and size set after it remain.
        ResetPi(&pi);
        pi.ucFsKind = kind;
        pi.NumSects = sectors;
    }
    PARTITION_INFO pi;
};

// A file system whose listing is scripted and whose deletion is seen.
class ScriptedFs : public FILESYSTEM {
public:
    // `deleted` belongs to the test and must outlive this object, because the destructor writes
    // through it.
    ScriptedFs(PARTITION_INFO* pi, bool* deleted) : FILESYSTEM(pi), deleted_(deleted) {}
    ~ScriptedFs() override { *deleted_ = true; }
    // Records the call and adds no entries to the list, so a search gets only the scripted result
    // code.
    std::uint32_t ListDirectory(DIRLIST*, const char* path, std::uint32_t options) override {
        listed.push_back(path);
        lastOptions = options;
        return listResult;
    }
    // As the factory's first open would leave it.
    void Share() { openMode_ = FS_OPEN_SHARED; }
    std::vector<std::string> listed;
    // 99 marks "not called yet", which keeps it apart from a call with options 0.
    std::uint32_t lastOptions = 99;
    std::uint32_t listResult = 0;

private:
    bool* deleted_;
};

// Follows the open count of one cached object: the refused open leaves it at 0, two shared opens
// bring it to 2, the first close leaves the object alive, and the second deletes it and clears the
// record's link. The object comes from new because the last close deletes it.
TEST(FileSystemFactory, ScriptedObjectIsCountedAndDeletedAtTheLastClose) {
    LoosePi p(FSK_FAT);
    bool deleted = false;
    auto* scripted = new ScriptedFs(&p.pi, &deleted);
    EXPECT_EQ(scripted->GetHandle(), -1);
    EXPECT_EQ(scripted->OpenMode(), FS_OPEN_EXCLUSIVE);
    p.pi.pFileSystem = scripted;
    // A cached object that is still exclusive is refused and left as it is.
    FILESYSTEM* a = nullptr;
    std::uint32_t created = 0;
    EXPECT_EQ(OpenFileSystem(&p.pi, &a, FS_OPEN_SHARED, 0, &created), FS_LOCK_VIOLATION);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(scripted->OpenCount(), 0u);
    scripted->Share();
    // The cached object is returned whatever the kind asked for.
    ASSERT_EQ(OpenFileSystem(&p.pi, &a, FS_OPEN_SHARED, FSK_NTFS, &created), 0u);
    EXPECT_EQ(created, FS_REUSED);
    EXPECT_EQ(a, scripted);
    FILESYSTEM* b = nullptr;
    // The argument that reports created or reused is optional, and null is accepted.
    ASSERT_EQ(OpenFileSystem(&p.pi, &b, FS_OPEN_SHARED, 0, nullptr), 0u);
    EXPECT_EQ(scripted->OpenCount(), 2u);
    CloseFileSystem(a);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(p.pi.pFileSystem, scripted);
    CloseFileSystem(b);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(p.pi.pFileSystem, nullptr);
}

TEST(FileSystemFactory, OpenTwiceCloseTwice) {
    LoosePi p(FSK_OTHER);
    FILESYSTEM* a = nullptr;
    FILESYSTEM* b = nullptr;
    std::uint32_t created = 0;
    ASSERT_EQ(OpenFileSystem(&p.pi, &a, FS_OPEN_SHARED, 0, &created), 0u);
    EXPECT_EQ(created, FS_CREATED);
    ASSERT_EQ(OpenFileSystem(&p.pi, &b, FS_OPEN_SHARED, 0, &created), 0u);
    EXPECT_EQ(created, FS_REUSED);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->OpenCount(), 2u);
    EXPECT_EQ(p.pi.pFileSystem, a);
    // Closing clears the pointer passed in, here `b`. The other pointer to the same object, `a`,
    // stays valid because one open remains.
    CloseFileSystem(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(p.pi.pFileSystem, a);
    EXPECT_EQ(a->OpenCount(), 1u);
    // An exclusive open is refused to everybody after it.
    FILESYSTEM* c = nullptr;
    // The exclusive open succeeds on an object that is already shared and raises its count from 1
    // to 2. The shared open after it is refused, leaves `b` null and does not change the count.
    ASSERT_EQ(OpenFileSystem(&p.pi, &c, FS_OPEN_EXCLUSIVE, 0, nullptr), 0u);
    EXPECT_EQ(OpenFileSystem(&p.pi, &b, FS_OPEN_SHARED, 0, &created), FS_LOCK_VIOLATION);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(a->OpenCount(), 2u);
    // `c` and `a` are the same object, so these two closes balance the two opens still counted,
    // and the second clears the record's link.
    CloseFileSystem(c);
    CloseFileSystem(a);
    EXPECT_EQ(p.pi.pFileSystem, nullptr);
    FILESYSTEM* none = nullptr;
    // Closing a null pointer is allowed.
    CloseFileSystem(none);
}

TEST(FileSystemFactory, KindsChooseTheirClass) {
    struct Case {
        std::uint8_t kind;
        bool netware;
        std::uint32_t result;
    };
    // NetWare partitions get their own class only with the NetWare bit.
    const Case cases[] = {
        {FSK_NETWARE, true, 0},      {FSK_NETWARE, false, 0},  {FSK_OTHER, false, 0},
        {FSK_UNFORMATTED, false, 0}, {FSK_EXTENDED, false, 0}, {FSK_LINUX, false, 0},
    };
    for (const Case& c : cases) {
        // The manager lives on this iteration's stack, so the global pointer to it is set back to
        // null before the iteration ends.
        GLOBALS_MANAGER globals(c.netware ? GLOBALS_NETWARE : 0);
        GlobalsMgr = &globals;
        LoosePi p(c.kind);
        // Starts as a non-null value that is no file system, so whatever is found in it later was
        // stored by the call. It must not be used before that.
        FILESYSTEM* fs = reinterpret_cast<FILESYSTEM*>(&p);
        DbgCapture log;
        EXPECT_EQ(OpenFileSystem(&p.pi, &fs, FS_OPEN_SHARED, 0, nullptr), c.result) << int(c.kind);
        if (c.result != 0) {
            EXPECT_EQ(fs, nullptr);
            EXPECT_EQ(p.pi.pFileSystem, nullptr);
            EXPECT_NE(log.Text().find("not available"), std::string::npos);
        } else {
            ASSERT_NE(fs, nullptr);
            // typeid compares the exact class. A dynamic_cast to FILESYSTEM would also accept the
            // derived classes and could not show that the plain one was made.
            if (c.netware)
                EXPECT_EQ(typeid(*fs), typeid(NETWPART_VOLUME));
            else
                EXPECT_EQ(typeid(*fs), typeid(FILESYSTEM));
            CloseFileSystem(fs);
        }
        GlobalsMgr = nullptr;
    }
    // The kind argument overrides the record's kind when an object is made.
    LoosePi p(FSK_OTHER);
    FILESYSTEM* fs = nullptr;
    // The record says FSK_OTHER, so an NTFS object can only come from the kind argument; the loop
    // above passed 0 and got the record's kind.
    ASSERT_EQ(OpenFileSystem(&p.pi, &fs, FS_OPEN_SHARED, FSK_NTFS, nullptr), 0u);
    EXPECT_NE(dynamic_cast<NTFS_FILESYSTEM*>(fs), nullptr);
    CloseFileSystem(fs);
    EXPECT_EQ(OpenFileSystem(nullptr, &fs, FS_OPEN_SHARED, 0, nullptr), FS_BAD_ARGUMENT);
}

TEST(FileSystemFactory, ClosingMoreThanOpenedIsLoggedAndHarmless) {
    LoosePi p(FSK_OTHER);
    // This object is on the stack and was never opened, so its count is 0. The extra close must
    // not delete it; it only logs and clears the caller's pointer.
    FILESYSTEM plain(&p.pi);
    FILESYSTEM* fs = &plain;
    DbgCapture log;
    CloseFileSystem(fs);
    EXPECT_EQ(fs, nullptr);
    EXPECT_EQ(log.Text(), "CloseFileSystem: Closed more than opened\n");
}

TEST(FileSystemBase, UnknownKindsCountEverySectorUsed) {
    // A NetWare partition while NetWare is off, as a plain file system.
    LoosePi p(FSK_NETWARE, 5000);
    FILESYSTEM* fs = nullptr;
    ASSERT_EQ(OpenFileSystem(&p.pi, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
    EXPECT_EQ(fs->Init(), 0u);
    EXPECT_EQ(fs->InitIfNeeded(), 0u);
    char label[12];
    // Filled with 'x' so that the check proves all 12 bytes were cleared, not just the first.
    std::memset(label, 'x', sizeof label);
    EXPECT_EQ(fs->GetLabel(label, sizeof label), 0u);
    EXPECT_EQ(std::string(label, sizeof label), std::string(sizeof label, '\0'));
    EXPECT_EQ(fs->ListDirectory(nullptr, "\\", 0), 1u);
    EXPECT_EQ(fs->GetDirList(nullptr, "\\", 0), 1u);
    EXPECT_EQ(fs->GetFileExtents("\\A"), nullptr);
    EXPECT_EQ(fs->GetSerialNumber(), 0u);
    STATE_MAP* map = nullptr;
    ASSERT_EQ(fs->GenerateBitmap(&map, 0), 0u);
    ASSERT_NE(map, nullptr);
    // With 5000 sectors and one sector per bit, the bits run from 0 to 4999. All are set, so the
    // search for a clear one finds none and the last used unit is 4999.
    EXPECT_EQ(map->ValidBits(), 5000u);
    EXPECT_EQ(map->GetNextClear(0), kStateMapNone);
    EXPECT_EQ(map->ulTotalUnits, 5000u);
    EXPECT_EQ(map->ulLastUsedUnit, 4999u);
    EXPECT_EQ(map->ulEndOfSystemArea, 4999u);
    EXPECT_EQ(map->ulSectsPerBit, 1u);
    // Both maps: the second all clear, as long as the first; owned by the caller.
    STATE_MAP* structures = nullptr;
    STATE_MAP* data = nullptr;
    ASSERT_EQ(fs->GenerateBitmaps(&structures, &data, GB_STRUCTURES | GB_FILE_DATA), 0u);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->ValidBits(), 5000u);
    EXPECT_EQ(data->GetNextSet(0), kStateMapNone);
    delete data;
    // With an empty bad-sector list the copy map is the flags-3 map.
    STATE_MAP* copy = nullptr;
    ASSERT_EQ(fs->GenerateCopyBitmap(&copy, nullptr, nullptr), 0u);
    // Both ends of the range count, so 0 to 4999 gives 5000 set bits.
    EXPECT_EQ(copy->GetSetCount(0, 4999, 0xFFFFFFFFu), 5000u);
    ASSERT_EQ(fs->GenerateBitmapWithBadList(&copy, nullptr), 0u);
    EXPECT_EQ(copy->ValidBits(), 5000u);
    EXPECT_EQ(fs->UnInit(), 0u);
    CloseFileSystem(fs);
}

TEST(FileSystemBase, MapSizeFollowsTheKindAndTheFileSystemSize) {
    struct Case {
        std::uint8_t kind;
        std::uint32_t sectors, fsSectors, bits;
        std::uint32_t result;
    };
    // An unformatted partition gets a single bit whatever its size. Otherwise the file system's
    // own sector count decides when it is not zero (7000 of 9000), and the partition's size when
    // it is (9000). A size of zero fails with 4446.
    const Case cases[] = {
        {FSK_UNFORMATTED, 9000, 0, 1, 0},
        {FSK_OTHER, 9000, 0, 9000, 0},
        {FSK_OTHER, 9000, 7000, 7000, 0},
        {FSK_OTHER, 0, 0, 0, 4446},
    };
    for (const Case& c : cases) {
        LoosePi p(c.kind, c.sectors);
        p.pi.ulFsSects = c.fsSectors;
        FILESYSTEM fs(&p.pi);
        // A non-null start value makes it visible that a failing call stores null.
        STATE_MAP* map = reinterpret_cast<STATE_MAP*>(&p);
        ASSERT_EQ(fs.GenerateBitmap(&map, 3), c.result);
        if (c.result == 0) {
            EXPECT_EQ(map->ValidBits(), c.bits);
            // Tests the last valid index, for example bit 6999 of a 7000-bit map.
            EXPECT_TRUE(map->IsSet(c.bits - 1));
        } else {
            EXPECT_EQ(map, nullptr);
        }
    }
}

TEST(FileMatch, PatternsMustBeginAtTheRoot) {
    LoosePi p(FSK_OTHER);
    bool deleted = false;
    ScriptedFs fs(&p.pi, &deleted);
    // A drive letter, a relative path and an empty string are all refused before any directory is
    // listed, which the check on `listed` after the loop confirms.
    for (const char* bad : {"C:\\*.*", "DIR\\*.TXT", ""}) {
        DbgCapture log;
        EXPECT_EQ(fs.FileMatch(bad, FM_SEARCH_STANDARD, nullptr), FS_NOT_ABSOLUTE) << bad;
    }
    EXPECT_TRUE(fs.listed.empty());
    // This name does begin at the root, but its 301 characters are too many, and it gets the same
    // error code.
    std::string longName = "\\" + std::string(300, 'A');
    EXPECT_EQ(fs.FileMatch(longName.c_str(), 0, nullptr), FS_NOT_ABSOLUTE);

    struct Case {
        const char* pattern;
        const char* directory;
    };
    // The directory to list is what stands before the last backslash, so "\\DIR\\*.TXT" lists
    // "\\DIR" and "\\A\\B\\" lists "\\A\\B". When nothing stands before it, the root itself is
    // listed.
    const Case cases[] = {
        {"\\", "\\"}, {"\\*.TXT", "\\"}, {"\\DIR\\*.TXT", "\\DIR"}, {"\\A\\B\\", "\\A\\B"}};
    for (const Case& c : cases) {
        // Emptied for each pattern, so that the size of 1 below counts this search alone. The
        // scripted listing returns no entries, so there is no subdirectory to descend into.
        fs.listed.clear();
        DIRLIST out;
        EXPECT_EQ(fs.FileMatch(c.pattern, FM_SUBDIRECTORIES, &out), 0u);
        ASSERT_EQ(fs.listed.size(), 1u);
        EXPECT_EQ(fs.listed[0], c.directory);
        // FM_SUBDIRECTORIES steers the search itself and is not handed on to ListDirectory, which
        // gets 0.
        EXPECT_EQ(fs.lastOptions, 0u);
    }
}

TEST(FileMatch, ListingErrorEndsTheSearch) {
    LoosePi p(FSK_OTHER);
    bool deleted = false;
    ScriptedFs fs(&p.pi, &deleted);
    // An arbitrary listing error has to come back from FileMatch unchanged, and the log has to
    // name the directory where it happened.
    fs.listResult = 21;
    DbgCapture log;
    EXPECT_EQ(fs.FileMatch("\\WINDOWS\\*.INI", FM_SEARCH_STANDARD, nullptr), 21u);
    EXPECT_EQ(log.Text(), "\nFileMatch : \\WINDOWS\\*.INI   SEARCH_STANDARD"
                          "\nError 21 traversing directories at \\WINDOWS");
    // The plain file system lists nothing: 1.
    FILESYSTEM plain(&p.pi);
    EXPECT_EQ(plain.FileMatch("\\", FM_SUBDIRECTORIES, nullptr), FS_NOT_SUPPORTED);
}

// A partition on an image file, through the disk library.
class FileSystemOnDisk : public disktest::HostDisks {
protected:
    void SetUp() override {
        image_ = disktest::MakeImage(dir_, "disk0.img", 8ull * 1024 * 1024);
        // The pattern gives the sectors recognisable contents for later comparisons. It covers the
        // whole 8 MiB, 16384 sectors, so the partition table has to be written after it.
        disktest::WriteAt(image_, 0, disktest::Pattern(16384 * 512, 5));
        // A table with one partition at 63 that Windows gives C:, as the disk scan expects.
        std::vector<std::uint8_t> mbr(512, 0);
        // In a table entry, byte 4 is the type, bytes 8 to 11 the start (63) and bytes 12 to 15
        // the length; 0xD0, 0x07 is 0x07D0, or 2000 sectors.
        const std::uint8_t entry[16] = {0, 1, 1, 0, 0x06, 32, 47, 0, 63, 0, 0, 0, 0xD0, 0x07, 0, 0};
        std::copy(entry, entry + 16, mbr.begin() + 446);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        disktest::WriteAt(image_, 0, mbr);
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + image_ + "\n[drive C]\nfolder = " + dir_ +
            "\npartition = 0 63\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        ASSERT_EQ(jtLibOpen(), 0u);
        // This record matches the table entry above. The second one, 100 sectors at 4000, exists
        // only in the engine's list and serves as the target for rebinding.
        ASSERT_EQ(NewPi(disktest::DiskAt(0), 0, nullptr, false, 63, 2000, 0x06, 0, 0, 1, &pi_), 0u);
        ASSERT_EQ(NewPi(disktest::DiskAt(0), 0, nullptr, false, 4000, 100, 0x83, 0, 1, 1, &other_),
                  0u);
    }
    void TearDown() override {
        // The engine environment goes before the base class cleans up the host disks beneath it.
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    std::string image_;
    std::unique_ptr<disktest::EngineEnv> env_;
    PARTITION_INFO* pi_ = nullptr;
    PARTITION_INFO* other_ = nullptr;
};

TEST_F(FileSystemOnDisk, SectorsLocksAndRebinding) {
    FILESYSTEM fs(pi_);
    ASSERT_NE(fs.GetHandle(), -1);
    std::vector<std::uint8_t> buffer(4 * 512);
    // Sectors 1996 to 1999 are the last four of the 2000 and can be read. Starting at 1997 the
    // request would reach sector 2000, one past the end, and returns 56.
    ASSERT_EQ(fs.ReadSectors(buffer.data(), 1996, 4), 0u);
    // DdRead takes sectors of the whole disk, so the partition's start of 63 is added to the
    // relative number.
    EXPECT_EQ(buffer, disktest::DdRead(image_, 63 + 1996, 4));
    EXPECT_EQ(fs.ReadSectors(buffer.data(), 1997, 4), 56u);
    auto data = disktest::Pattern(2 * 512, 77);
    ASSERT_EQ(fs.WriteSectors(data.data(), 10, 2), 0u);
    EXPECT_TRUE(disktest::CmpAt(image_, 63 + 10, data));

    EXPECT_EQ(fs.UnlockPartition(0), 0u); // not locked by this object: nothing
    ASSERT_EQ(fs.LockPartition(), 0u);
    EXPECT_TRUE(fs.LockedByMe());
    EXPECT_EQ(fs.UnlockPartition(0), 0u);
    EXPECT_FALSE(fs.LockedByMe());

    // Rebinding moves the cache link and the handle.
    pi_->pFileSystem = &fs;
    // SetPI clears the old record's link, sets the new record's link to this object and opens a
    // handle on the new partition. Relative sector 0 is then disk sector 4000, which the read
    // below confirms.
    fs.SetPI(other_);
    EXPECT_EQ(pi_->pFileSystem, nullptr);
    EXPECT_EQ(other_->pFileSystem, &fs);
    EXPECT_EQ(fs.GetPI(), other_);
    ASSERT_NE(fs.GetHandle(), -1);
    ASSERT_EQ(fs.ReadSectors(buffer.data(), 0, 1), 0u);
    // The buffer still has room for four sectors and only the first was read again, so it is cut
    // to 512 bytes before the comparison.
    buffer.resize(512);
    EXPECT_EQ(buffer, disktest::DdRead(image_, 4000, 1));
    // `fs` is on the stack and ends with this test, while the record lives until TearDown, so the
    // link must not be left pointing at it.
    other_->pFileSystem = nullptr;
}

TEST_F(FileSystemOnDisk, EachObjectHoldsOneOfEightHandles) {
    std::vector<std::unique_ptr<FILESYSTEM>> held;
    // All eight objects are on the same partition, and each takes a handle of its own rather than
    // sharing one.
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<FILESYSTEM>(pi_));
        ASSERT_NE(held.back()->GetHandle(), -1);
    }
    // Construction still succeeds when no handle is left. The object holds -1, and its sector
    // reads return FS_BAD_HANDLE.
    FILESYSTEM ninth(pi_);
    EXPECT_EQ(ninth.GetHandle(), -1);
    std::uint8_t sector[512];
    EXPECT_EQ(ninth.ReadSectors(sector, 0, 1), FS_BAD_HANDLE);
    held.pop_back(); // its handle is free again
    FILESYSTEM again(pi_);
    EXPECT_NE(again.GetHandle(), -1);
}

} // namespace
