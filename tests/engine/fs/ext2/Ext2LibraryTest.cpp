// What the ext2 file system puts around libext2fs without a volume: the code map, the memory
// functions, the attribute word, the directory-entry check, and the closed object's answers.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/DirList.h"
#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/fs/ext2/Ext2Inode.h"
#include "engine/services/EngineMemory.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Compares the engine's ext2 helpers with literal expected answers, and asks a closed
// EXT2_FILESYSTEM for what it can say before any volume is open. The error tests walk the code
// range offset by offset, so a changed mapping fails with its offset printed. The memory test
// measures against a live-block count taken at its start and has to bring it back there. The inode
// tests build raw structures in memory, and the last test goes through the factory and the
// matching close.
TEST(Ext2Errors, EveryRowOfTheTable) {
    struct Row {
        std::uint32_t first, last, engine;
    };
    const Row rows[] = {
        {1, 15, 1102},  {19, 19, 1103}, {20, 20, 510},  {21, 21, 1104}, {22, 22, 1105},
        {28, 28, 1105}, {30, 30, 1105}, {32, 33, 1105}, {23, 23, 1106}, {27, 27, 1106},
        {29, 29, 1106}, {31, 31, 1106}, {24, 26, 1107}, {34, 34, 1108}, {35, 35, 1109},
        {38, 38, 1110}, {41, 41, 1111}, {48, 50, 1111}, {42, 42, 1112}, {45, 47, 1112},
        {44, 44, 1113}, {53, 55, 1114}, {59, 59, 1115}, {60, 60, 1116}, {64, 64, 1117},
        {67, 68, 510},  {70, 70, 3},    {71, 71, 4},    {72, 72, 1120}, {73, 73, 1121},
        {74, 74, 1122}, {76, 76, 504},  {77, 77, 1124}, {78, 78, 1125}, {79, 79, 1126},
        {80, 80, 1101}, {81, 81, 7},
    };
    // Marks the offsets the rows cover, so that the second loop can demand the fallback 1100 of
    // precisely the rest. Row {1, 15} marks 1 to 15 with both ends included, which leaves offset 0
    // to the fallback.
    bool mapped[256] = {};
    for (const Row& row : rows) {
        for (std::uint32_t offset = row.first; offset <= row.last; ++offset) {
            EXPECT_EQ(ext2err2jterr(EXT2_ET_BASE + offset), row.engine) << offset;
            mapped[offset] = true;
        }
    }
    // Everything else of the library's range is the miscellaneous error.
    for (std::uint32_t offset = 0; offset < 256; ++offset) {
        if (!mapped[offset]) {
            EXPECT_EQ(ext2err2jterr(EXT2_ET_BASE + offset), 1100u) << offset;
        }
    }
    // The library's own names for a few rows.
    EXPECT_EQ(ext2err2jterr(EXT2_ET_UNSUPP_FEATURE), 510u);
    EXPECT_EQ(ext2err2jterr(EXT2_ET_FILE_NOT_FOUND), 504u);
    EXPECT_EQ(ext2err2jterr(EXT2_ET_BAD_DEVICE_NAME), 1100u);
}

TEST(Ext2Errors, EngineCodesPassAndTheEdgesOfTheRange) {
    EXPECT_EQ(ext2err2jterr(0), 0u);
    // The number 28 is below the library's range and stays 28, while offset 28 inside the range
    // becomes 1105 in the table above.
    EXPECT_EQ(ext2err2jterr(28), 28u);
    EXPECT_EQ(ext2err2jterr(1851), 1851u);
    EXPECT_EQ(ext2err2jterr(0x7F2BB6FF), 0x7F2BB6FFu);
    // 0x51 is 81, the last row of the table, which gives 7. The value 0x7F2BB6FF before it lies
    // one below the base and passes through unchanged.
    EXPECT_EQ(ext2err2jterr(0x7F2BB751), 7u);
    EXPECT_EQ(ext2err2jterr(0x7F2BB7FF), 1100u);
    EXPECT_EQ(ext2err2jterr(0x7F2BB700), 1100u);
}

TEST(Ext2Memory, GetFreeAndResizeOnTheEngineAllocator) {
    const std::size_t live = jtLiveBlockCount();
    // A null result pointer is answered with 0. The count of live + 1 further down also shows that
    // this call left no block behind.
    EXPECT_EQ(ext2GetMem(16, nullptr), 0);
    char* block = nullptr;
    ASSERT_EQ(ext2GetMem(16, &block), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(jtLiveBlockCount(), live + 1);
    std::memcpy(block, "0123456789abcdef", 16);
    ASSERT_EQ(ext2ResizeMem(16, 32, &block), 0);
    EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
    ASSERT_EQ(ext2ResizeMem(32, 4, &block), 0);
    EXPECT_EQ(std::memcmp(block, "0123", 4), 0);
    EXPECT_EQ(jtLiveBlockCount(), live + 1);
    // A size the allocator refuses leaves the old block where it was.
    char* kept = block;
    EXPECT_EQ(ext2ResizeMem(4, 0, &block), EXT2_ET_NO_MEMORY);
    EXPECT_EQ(block, kept);
    // Here kept is just a second copy of the address, and a refused request clears it. The memory
    // still belongs to block, which frees it below.
    EXPECT_EQ(ext2GetMem(0, &kept), EXT2_ET_NO_MEMORY);
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(ext2FreeMem(&block), 0);
    EXPECT_EQ(block, nullptr);
    // Freeing through a pointer that is already null succeeds and leaves the count alone, so a
    // second free of the same variable does no harm.
    EXPECT_EQ(ext2FreeMem(&block), 0);
    EXPECT_EQ(jtLiveBlockCount(), live);
}

ext2_inode Inode(std::uint16_t mode, std::uint32_t uid, std::uint32_t gid) {
    ext2_inode inode;
    // Fields not set below must be zero. Each id is then split into halves: 0x10000 gives a low
    // half of 0 and a high half of 1.
    std::memset(&inode, 0, sizeof inode);
    inode.i_mode = mode;
    inode.i_uid = static_cast<std::uint16_t>(uid);
    inode.osd2.linux2.l_i_uid_high = static_cast<std::uint16_t>(uid >> 16);
    inode.i_gid = static_cast<std::uint16_t>(gid);
    inode.osd2.linux2.l_i_gid_high = static_cast<std::uint16_t>(gid >> 16);
    return inode;
}

TEST(Ext2Inode, AttributeWords) {
    // The upper half of the word is the mode itself: 0100444 is 0x8124. In the lower half of these
    // rows, 0x1000 goes with uid 0, 0x2000 with gid 0, 0x0010 with a folder and 0x0001 with a mode
    // that has no write bit.
    struct Case {
        std::uint16_t mode;
        std::uint32_t uid, gid, word;
    };
    const Case cases[] = {
        {0100444, 0, 100, 0x81241101},           // read-only file of root, group 100
        {0100644, 1000, 100, 0x81A40100},        // a user's file
        {040755, 0, 0, 0x41ED3110},              // root's folder
        {040555, 1000, 0, 0x416D2111},           // read-only folder, group 0
        {0120777, 0, 0, 0xA1FF3100},             // symbolic link
        {0100200, 0, 0, 0x80803100},             // only the owner may write
        {0100020, 0, 0, 0x80103100},             // only the group
        {0100002, 0, 0, 0x80023100},             // only the others
        {0100644, 0x10000, 0x10000, 0x81A40100}, // the high halves of the ids count
    };
    for (const Case& c : cases)
        EXPECT_EQ(ext2InodeAttributes(Inode(c.mode, c.uid, c.gid)), c.word) << std::oct << c.mode;
}

TEST(Ext2Inode, EntryNameMustFitItsRecord) {
    // An entry has 8 bytes before its name, so a name of 4 fills a record of 12 and a name of 5
    // would need 13.
    EXPECT_EQ(ext2DirEntryCheck(4, 12), 0u);
    EXPECT_EQ(ext2DirEntryCheck(5, 12), 1851u);
    EXPECT_EQ(ext2DirEntryCheck(0x0204, 12), 0u); // the file type byte is not the length
    EXPECT_EQ(ext2DirEntryCheck(255, 263), 0u);
    // Even an empty name needs the 8 bytes of the header, so a record of 7 is refused.
    EXPECT_EQ(ext2DirEntryCheck(0, 7), 1851u);
}

TEST(Ext2Closed, OperationsThatNeedTheVolume) {
    EXT2_FILESYSTEM fs(nullptr);
    EXPECT_FALSE(fs.IsOpen());
    EXPECT_EQ(fs.UnInit(), 0u);
    DIRLIST list;
    EXPECT_EQ(fs.ListDirectory(&list, "\\", 0), 725u);
    EXPECT_EQ(fs.SetBadSectors(nullptr), 725u);
    EXPECT_EQ(fs.ClearBadSectors(), 725u);
    // A non-null address to start with, never dereferenced here, so that the null found afterwards
    // must have been stored by OpenFile. The map below is prepared the same way.
    ext2_file_t* file = reinterpret_cast<ext2_file_t*>(&list);
    EXPECT_EQ(fs.OpenFile("\\a", &file), 725u);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(fs.GetFileExtents("\\a"), nullptr);
    STATE_MAP* map = reinterpret_cast<STATE_MAP*>(&list);
    EXPECT_EQ(fs.GenerateBitmap(&map, 0), 0u);
    EXPECT_EQ(map, nullptr);
    char label[8] = "xxxxxxx";
    // The missing buffer is noticed before the closed volume: 4 here, 725 once a buffer is given.
    EXPECT_EQ(fs.GetLabel(nullptr, 8), 4u);
    EXPECT_EQ(fs.GetLabel(label, sizeof label), 725u);
    EXPECT_EQ(label[0], 0);
    EXPECT_EQ(fs.FixHiddenSectors(), 0u);
    EXPECT_EQ(fs.Resize(100, 200, nullptr, nullptr), 4u); // no partition
    // Without a partition there is no channel: the open fails without a volume.
    EXPECT_NE(fs.Init(), 0u);
    EXPECT_FALSE(fs.IsOpen());
    EXPECT_EQ(fs.Handle(), nullptr);
}

TEST(Ext2Factory, KindNineMakesTheExt2Class) {
    PARTITION_INFO pi;
    ResetPi(&pi);
    // The call below passes 0 as its own kind, so the class has to come from this field.
    pi.ucFsKind = FSK_EXT2;
    pi.NumSects = 2000;
    FILESYSTEM* fs = nullptr;
    std::uint32_t created = 0;
    ASSERT_EQ(OpenFileSystem(&pi, &fs, FS_OPEN_SHARED, 0, &created), 0u);
    EXPECT_EQ(created, FS_CREATED);
    EXPECT_NE(dynamic_cast<EXT2_FILESYSTEM*>(fs), nullptr);
    CloseFileSystem(fs);
    EXPECT_EQ(pi.pFileSystem, nullptr);
}

} // namespace
