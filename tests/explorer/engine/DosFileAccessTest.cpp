// The explorer's class choice behind every open.

#include "engine/disk/DiskRecords.h"
#include "engine/files/FileBase.h"
#include "explorer/engine/DosFile.h"
#include "tests/engine/services/ServicesTestEnv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using jttest::ServicesTest;

// Empty records: not valid partitions, so a file class that opens one refuses it.
PARTITION_INFO* FakePi(int n) {
    // Static storage starts out zeroed and keeps the addresses valid across rows. The index must
    // be from 0 to 7.
    static PARTITION_INFO records[8];
    return &records[n];
}

class ExplorerFileAccess : public ServicesTest {};

TEST_F(ExplorerFileAccess, ClassChoiceAsATable) {
    struct Row {
        const char* name;
        const char* path;
        int pi; // -1 none
        seam::PartitionView view;
        std::uint32_t flags;
        std::uint32_t engineState;
        std::uint32_t cache;
        std::uint32_t result;
        bool dosFile; // when result is 0
    };
    // A lettered partition that can be opened through the host. The rows below vary it: without
    // 0x800 the letter is refused, and so it is with 0x200 added, which makes 0xA00.
    const seam::PartitionView fatC{'C', 0x800, 1, 6};
    // Neighbouring rows differ in little, so each shows what decides. Flags 2 open the FAT
    // partition, 0x82 gives 4, and 0x102 opens it again. The swap partition gives 321 without a
    // cache and 0 with a cache of 64.
    const std::vector<Row> rows = {
        {"letter differs from the partition's", "D:\\X", 0, fatC, 2, 2, 0, 4, false},
        {"no letter, no partition", "\\X", -1, {}, 2, 2, 0, 321, false},
        {"lettered FAT partition through the host", "C:\\X", 0, fatC, 2, 2, 0, 0, true},
        {"0x80 keeps it off the host", "C:\\X", 0, fatC, 0x82, 2, 0, 4, false},
        {"0x100 is no such bit here", "C:\\X", 0, fatC, 0x102, 2, 0, 0, true},
        {"quarantined partition", "C:\\X", 0, {'C', 0xA00, 1, 6}, 2, 2, 0, 4, false},
        {"letter not from Windows", "C:\\X", 0, {'C', 0, 1, 6}, 2, 2, 0, 4, false},
        // The NTFS class is chosen; a record of no disk cannot be bound.
        {"NTFS partition", "\\X", 0, {'*', 0, 4, 7}, 2, 2, 0, 4, false},
        {"ext2 partition", "\\X", 0, {'*', 0, 9, 0x83}, 2, 2, 0, 1, false},
        {"swap has no files", "\\X", 0, {'*', 0, 12, 0x82}, 2, 2, 0, 321, false},
        {"before the engine reads the disks", "C:\\X", -1, {}, 2, 0, 0, 0, true},
        {"floppy letters go to the host", "A:\\X", -1, {}, 2, 2, 0, 0, true},
        {"a cache makes a memory file", "\\X", 0, {'*', 0, 12, 0x82}, 2, 2, 64, 0, false},
        {"an empty path is taken", "", -1, {}, 1, 0, 16, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The partition table is shared state, so it is emptied before each row adds its own
        // record.
        seam::TestClearPartitions();
        seam::Test().engineState = r.engineState;
        PARTITION_INFO* pi = r.pi >= 0 ? FakePi(r.pi) : nullptr;
        if (pi != nullptr)
            seam::TestAddPartition(pi, r.view);
        // The function takes a writable path, so the literal is copied together with its
        // terminator. The empty path becomes a buffer of one null character.
        std::vector<char> path(r.path, r.path + std::strlen(r.path) + 1);
        FILE_BASE* file = nullptr;
        int usedHost = -1;
        const std::uint32_t rc =
            InitFileAccess(&file, path.data(), r.flags, pi, nullptr, r.cache, &usedHost);
        // Ownership is taken before the checks, because a failing ASSERT leaves the function at
        // once. A null pointer is fine here.
        std::unique_ptr<FILE_BASE> owned(file);
        EXPECT_EQ(rc, r.result);
        if (rc == 0) {
            ASSERT_NE(file, nullptr);
            // The class is checked by its type and by its Kind, and the two must agree. Memory
            // files succeed as well, but are neither.
            EXPECT_EQ(dynamic_cast<DOS_FILE*>(file) != nullptr, r.dosFile);
            EXPECT_EQ(file->Kind() == JTF_KIND_HOST, r.dosFile);
        } else {
            // A refused open must leave the pointer null, so the caller has nothing to free.
            EXPECT_EQ(file, nullptr);
        }
    }
}

TEST_F(ExplorerFileAccess, TrailingBackslashStaysAndBadArgumentsAreRefused) {
    char path[] = "C:\\DIR\\";
    FILE_BASE* file = nullptr;
    // The last argument may be null when the caller does not need to know whether the host was
    // used.
    ASSERT_EQ(InitFileAccess(&file, path, JTF_PREPARE_ONLY, nullptr, nullptr, 0, nullptr), 0u);
    std::unique_ptr<FILE_BASE> owned(file);
    // Neither the caller's buffer nor the path kept in the file loses the backslash.
    EXPECT_STREQ(path, "C:\\DIR\\");
    EXPECT_EQ(file->Path(), "C:\\DIR\\");
    // A missing result pointer and a missing path both give 4. The file opened above already
    // belongs to owned, so it is not lost if the second call changes the pointer.
    EXPECT_EQ(InitFileAccess(nullptr, path, 2, nullptr, nullptr, 0, nullptr), 4u);
    EXPECT_EQ(InitFileAccess(&file, nullptr, 2, nullptr, nullptr, 0, nullptr), 4u);
}

} // namespace
