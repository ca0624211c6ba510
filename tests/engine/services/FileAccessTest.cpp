/*
 * Checks how a path, a partition and the engine's state decide which kind of file object is made,
 * and how the memory file and the time conversions behave at their limits. InitFileAccess makes
 * the choice and jtFileOpen goes through it before opening. A memory file keeps its contents in a
 * buffer and reaches the disk only when it is closed with a request to write. The partition
 * answers come from test seams, which have to be filled before a file is requested.
 */
#include "engine/disk/DiskRecords.h"
#include "engine/files/CacheFile.h"
#include "engine/files/FileBase.h"
#include "engine/services/FileTimes.h"
#include "engine/services/Timing.h"
#include "tests/engine/services/ServicesTestEnv.h"

#include <cstring>
#include <map>
#include <vector>

namespace {

using jttest::ServicesTest;

// Partition records that belong to no disk: the seams answer for them by address, and a file
// system that opens one finds it not valid.
PARTITION_INFO* FakePi(int n) {
    // The records stay zeroed, since only their addresses matter, and being static they keep the
    // same address throughout. The index must be from 0 to 7.
    static PARTITION_INFO records[8]{};
    return &records[n];
}

struct ChoiceCase {
    const char* name;
    const char* path;
    int pi; // -1 none
    seam::PartitionView view;
    std::uint32_t flags;
    std::uint32_t engineState;
    std::uint32_t cache;
    std::uint32_t result;
    std::uint32_t kind; // when result is 0
};

class FileAccess : public ServicesTest {};

// Walks the rules for choosing a file class. A success names the kind of file that was made; a
// failure must leave the caller's pointer null.
TEST_F(FileAccess, ClassChoice) {
    const seam::PartitionView fatC{'C', 0x800, 1, 6};
    const seam::PartitionView fatNoLetter{'*', 0, 1, 6};
    // The FAT and NTFS rows reach their file classes, whose partition handle refuses a record of
    // no disk.
    const std::vector<ChoiceCase> cases = {
        {"letter differs from the partition's", "D:\\X", 0, fatC, 2, 2, 0, JTF_BAD_ARGUMENT, 0},
        {"no letter, no partition", "\\X", -1, {}, 2, 2, 0, JTF_NO_FILE_IO, 0},
        {"FAT partition without letter", "\\X", 0, fatNoLetter, 2, 2, 0, JTF_BAD_ARGUMENT, 0},
        {"lettered FAT partition through the host", "C:\\X", 0, fatC, 2, 2, 0, 0, JTF_KIND_HOST},
        {"never the host", "C:\\X", 0, fatC, 0x102, 2, 0, JTF_BAD_ARGUMENT, 0},
        {"quarantined partition", "C:\\X", 0, {'C', 0xA00, 1, 6}, 2, 2, 0, JTF_BAD_ARGUMENT, 0},
        {"NTFS partition", "\\X", 0, {'*', 0, 4, 7}, 2, 2, 0, JTF_BAD_ARGUMENT, 0},
        {"ext2 partition", "\\X", 0, {'*', 0, 9, 0x83}, 2, 2, 0, JTF_NOT_SUPPORTED, 0},
        {"swap has no files", "\\X", 0, {'*', 0, 12, 0x82}, 2, 2, 0, JTF_NO_FILE_IO, 0},
        {"before the engine reads the disks", "C:\\X", -1, {}, 2, 0, 0, 0, JTF_KIND_HOST},
        {"fixed drive the engine does not know", "C:\\X", -1, {}, 2, 2, 0, JTF_NO_FILE_IO, 0},
        {"floppy letters go to the host", "A:\\X", -1, {}, 2, 2, 0, 0, JTF_KIND_HOST},
        {"a cache makes a memory file", "\\X", 0, {'*', 0, 12, 0x82}, 2, 2, 64, 0, JTF_KIND_MEMORY},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fake record, so the answers registered for the previous row must go
        // first.
        seam::TestClearPartitions();
        seam::Test().engineState = c.engineState;
        PARTITION_INFO* pi = c.pi >= 0 ? FakePi(c.pi) : nullptr;
        if (pi != nullptr)
            seam::TestAddPartition(pi, c.view);
        // InitFileAccess may change the path in place, so it gets a writable copy with its
        // terminating zero and not the literal.
        std::vector<char> path(c.path, c.path + std::strlen(c.path) + 1);
        FILE_BASE* file = nullptr;
        int usedHost = -1;
        std::uint32_t rc =
            InitFileAccess(&file, path.data(), c.flags, pi, nullptr, c.cache, &usedHost);
        // Ownership is taken before the checks, because a failing ASSERT leaves the function and
        // would leak the file.
        FileBasePtr owned(file);
        EXPECT_EQ(rc, c.result);
        if (rc == 0) {
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->Kind(), c.kind);
            EXPECT_EQ(usedHost, c.kind == JTF_KIND_HOST ? 1 : 0);
        } else {
            EXPECT_EQ(file, nullptr);
        }
    }
}

TEST_F(FileAccess, TrailingBackslashAndResolvedPath) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The backslash is cut from a folder but kept on a root: "C:\" without it would mean the
    // current folder of the drive, and "\" would become empty.
    for (const Case& c : {Case{"C:\\", "C:\\"}, Case{"C:\\DIR\\", "C:\\DIR"}, Case{"\\", "\\"},
                          Case{"\\DIR\\", "\\DIR"}}) {
        SCOPED_TRACE(c.in);
        std::vector<char> path(c.in, c.in + std::strlen(c.in) + 1);
        FILE_BASE* file = nullptr;
        // The result is ignored on purpose, as only the edited path matters here.
        InitFileAccess(&file, path.data(), JTF_PREPARE_ONLY, nullptr, nullptr, 0, nullptr);
        FileBasePtr owned(file);
        EXPECT_STREQ(path.data(), c.out);
    }
    // A path without a letter on a lettered partition resolves with the letter in front.
    seam::TestAddPartition(FakePi(1), {'C', 0x800, 1, 6});
    FILE_BASE* file = nullptr;
    char path[] = "DIR\\F.TXT";
    ASSERT_EQ(InitFileAccess(&file, path, JTF_READ, FakePi(1), nullptr, 16, nullptr), 0u);
    FileBasePtr owned(file);
    // Both the letter and the missing root backslash are put in front, so "DIR\F.TXT" becomes
    // "C:\DIR\F.TXT".
    EXPECT_EQ(file->ResolvedPath(), "C:\\DIR\\F.TXT");
    EXPECT_EQ(jtPathDriveLetter("c:\\x"), 'C');
    // The star means no letter, the same mark the partition views use.
    EXPECT_EQ(jtPathDriveLetter("\\x"), '*');
    EXPECT_EQ(jtFileOpen(nullptr, "C:\\X", JTF_READ, nullptr, nullptr, 0), JTF_BAD_ARGUMENT);
}

TEST_F(FileAccess, NamedStreamsAreRefused) {
    FILE_BASE* file = nullptr;
    EXPECT_EQ(jtFileOpen(&file, dir.Win("A").c_str(), JTF_READ, nullptr, "stream", 0),
              JTF_NOT_SUPPORTED);
    // A refused open leaves the pointer null, so there is nothing to close.
    EXPECT_EQ(file, nullptr);
}

TEST_F(FileAccess, CallsAreTimedWhileATimingManagerExists) {
    jttest::WriteHostFile(dir.Host("T.TXT"), "t");
    CTimingManager* manager = TimingManagerAcquire();
    ASSERT_NE(manager, nullptr);
    FILE_BASE* file = nullptr;
    ASSERT_EQ(jtFileOpen(&file, dir.Win("T.TXT").c_str(), JTF_READ, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(jtFileClose(file, 0, nullptr), 0u);
    // The size 8 makes a memory file, which opens the disk file inside itself to read it. This one
    // call therefore counts as two opens, and with the plain open above the total is 3.
    ASSERT_EQ(jtFileOpen(&file, dir.Win("T.TXT").c_str(), JTF_READ, nullptr, nullptr, 8), 0u);
    EXPECT_EQ(jtFileClose(file, 0, nullptr), 0u);
    // Names and counts are copied into the map before the manager is released, because the timers
    // belong to it.
    std::map<std::string, std::uint32_t> runs;
    for (CTimer* t = manager->FirstTimer(); t != nullptr; t = manager->NextTimer(t))
        runs[t->Name()] = t->RunCount();
    TimingManagerRelease();
    // The memory file's close is not timed; its inner open of the disk file is.
    EXPECT_EQ(runs["InitFileAccess"], 3u);
    EXPECT_EQ(runs["jtFileOpen"], 3u);
    // One close comes from the plain file and one from the disk file inside the memory file.
    EXPECT_EQ(runs["jtFileClose"], 2u);
}

class MemoryFile : public ServicesTest {
protected:
    // Returns the file, or null on failure, and hands the result code back separately so that a
    // test can check both. The caller owns the file.
    FILE_BASE* Open(const std::string& path, std::uint32_t flags, std::uint32_t size,
                    std::uint32_t* rc) {
        FILE_BASE* f = nullptr;
        *rc = jtFileOpen(&f, path.c_str(), flags, nullptr, nullptr, size);
        return f;
    }
};

TEST_F(MemoryFile, LimitsOfTheBuffer) {
    std::uint32_t rc = 0;
    FileBasePtr f(Open(dir.Win("M.BIN"), JTF_CREATE_ANEW, 100, &rc));
    ASSERT_EQ(rc, 0u);
    std::vector<std::uint8_t> data(101, 0xAB);
    std::uint32_t done = 7;
    // Exactly 100 bytes fill the buffer. One more byte is refused as a whole, and the count is set
    // to 0 so that it does not keep the old 100.
    EXPECT_EQ(jtFileWrite(f.get(), data.data(), 100, &done), 0u);
    EXPECT_EQ(done, 100u);
    EXPECT_EQ(jtFileWrite(f.get(), data.data(), 1, &done), JTF_CANNOT_WRITE);
    EXPECT_EQ(done, 0u);
    // The size 100 is refused although the file already has it, and a high half other than zero is
    // refused as well; 40 is accepted and cuts the file.
    EXPECT_EQ(jtFileSetSize(f.get(), 100, 0), JTF_BAD_ARGUMENT);
    EXPECT_EQ(jtFileSetSize(f.get(), 50, 1), JTF_BAD_ARGUMENT);
    EXPECT_EQ(jtFileSetSize(f.get(), 40, 0), 0u);
    // The end, 40, is the last valid position, so 41 fails. An unknown origin gives a different
    // code from a bad position.
    EXPECT_EQ(jtFileSeek(f.get(), 41, 0, JTF_SEEK_BEGIN), JTF_BAD_SEEK);
    EXPECT_EQ(jtFileSeek(f.get(), 0, 1, JTF_SEEK_BEGIN), JTF_BAD_SEEK);
    EXPECT_EQ(jtFileSeek(f.get(), 0, 0, 0x800000), JTF_BAD_ARGUMENT);
    EXPECT_EQ(jtFileSeek(f.get(), 30, 0, JTF_SEEK_BEGIN), 0u);
    std::uint8_t buffer[64];
    // From position 30 only 10 of the 40 bytes are left, so a read of 20 delivers 10 and reports a
    // short read. The next read starts at the end and delivers 0 with the same code.
    EXPECT_EQ(jtFileRead(f.get(), buffer, 20, &done), JTF_SHORT_READ);
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(jtFileRead(f.get(), buffer, 20, &done), JTF_SHORT_READ);
    EXPECT_EQ(done, 0u);
    std::uint64_t size = 0;
    EXPECT_EQ(jtFileSize(f.get(), &size), 0u);
    EXPECT_EQ(size, 40u);
    // Text and binary together are refused.
    FILE_BASE* g = Open(dir.Win("N.BIN"), JTF_CREATE_ANEW | JTF_TEXT | JTF_BINARY, 16, &rc);
    EXPECT_EQ(rc, JTF_BAD_ARGUMENT);
    EXPECT_EQ(g, nullptr);
}

TEST_F(MemoryFile, WrittenOutOnlyWhenAsked) {
    std::uint32_t rc = 0;
    FILE_BASE* f = Open(dir.Win("EMPTY.TXT"), JTF_CREATE_ANEW, 64, &rc);
    ASSERT_EQ(rc, 0u);
    // Asking for the write creates the file even when nothing was put in the buffer, unlike an
    // empty log.
    EXPECT_EQ(jtFileClose(f, JTF_CLOSE_WRITE, nullptr), 0u);
    ASSERT_TRUE(jttest::HostFileExists(dir.Host("EMPTY.TXT")));
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("EMPTY.TXT")), "");

    f = Open(dir.Win("NEVER.TXT"), JTF_CREATE_ANEW, 64, &rc);
    ASSERT_EQ(rc, 0u);
    std::uint32_t done = 0;
    EXPECT_EQ(jtFileWrite(f, "abc", 3, &done), 0u);
    // Closing with 0 discards the bytes just like the explicit no-write flag below, so a caller
    // who wants to keep them has to say so.
    EXPECT_EQ(jtFileClose(f, 0, nullptr), 0u);
    EXPECT_FALSE(jttest::HostFileExists(dir.Host("NEVER.TXT")));

    f = Open(dir.Win("NEVER.TXT"), JTF_CREATE_ANEW, 64, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(jtFileWrite(f, "abc", 3, &done), 0u);
    EXPECT_EQ(jtFileClose(f, JTF_CLOSE_NO_WRITE, nullptr), 0u);
    EXPECT_FALSE(jttest::HostFileExists(dir.Host("NEVER.TXT")));
}

TEST_F(MemoryFile, AppendReadsTheFileAndWritesItBackWhole) {
    jttest::WriteHostFile(dir.Host("LOG.TXT"), "first\r\n");
    std::uint32_t rc = 0;
    FILE_BASE* f = Open(dir.Win("LOG.TXT"), JTF_APPEND, 1024, &rc);
    ASSERT_EQ(rc, 0u);
    // Append starts behind the existing text: "first" and CR LF make 7 bytes.
    EXPECT_EQ(f->Position(), 7u);
    std::uint32_t done = 0;
    EXPECT_EQ(jtFileWrite(f, "second\r\n", 8, &done), 0u);
    EXPECT_EQ(jtFileClose(f, JTF_CLOSE_WRITE, nullptr), 0u);
    EXPECT_EQ(jttest::ReadHostFile(dir.Host("LOG.TXT")), "first\r\nsecond\r\n");

    // A file that does not fit the buffer is refused; one that is missing cannot be appended.
    jttest::WriteHostFile(dir.Host("BIG.TXT"), std::string(65, 'x'));
    // 65 bytes do not fit a buffer of 64, and the open fails instead of reading a part.
    EXPECT_EQ(Open(dir.Win("BIG.TXT"), JTF_READ, 64, &rc), nullptr);
    EXPECT_EQ(rc, JTF_CANNOT_OPEN);
    EXPECT_EQ(Open(dir.Win("MISSING.TXT"), JTF_APPEND, 64, &rc), nullptr);
    EXPECT_EQ(rc, JTF_FILE_NOT_FOUND);
}

TEST_F(MemoryFile, FailedWriteBackHandsTheBufferBack) {
    std::uint32_t rc = 0;
    // The open succeeds although the folder does not exist, because creating a memory file does
    // not touch the disk. The failure shows only at the close.
    FILE_BASE* f = Open(dir.Win("NOFOLDER\\X.TXT"), JTF_CREATE_ANEW, 64, &rc);
    ASSERT_EQ(rc, 0u);
    std::uint32_t done = 0;
    EXPECT_EQ(jtFileWrite(f, "kept", 4, &done), 0u);
    std::uint8_t* buffer = nullptr;
    // When writing fails, the buffer passes to the caller through the last argument, so the data
    // is not lost and the caller must release it with delete[].
    EXPECT_EQ(jtFileClose(f, JTF_CLOSE_WRITE, &buffer), JTF_CANNOT_CLOSE);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::memcmp(buffer, "kept", 4), 0);
    delete[] buffer;
}

TEST(FileTimes, SecondsAndFileTimesWithTheSuiteOffset) {
    // File times count steps of 100 nanoseconds, 10000000 to the second. This offset is 364747
    // steps, about 0.036 seconds, below the usual 116444736000000000 for 1970, so the two must not
    // be mixed.
    constexpr std::uint64_t kOffset = 116444735999635253ull;
    struct Case {
        std::uint64_t fileTime;
        std::uint32_t seconds;
    };
    // Times before the offset give 0 and parts of a second are cut off, so 19999999 steps still
    // make 1. At 2^32 seconds the 32-bit result wraps to 0.
    for (const Case& c :
         {Case{0, 0}, Case{kOffset - 1, 0}, Case{kOffset, 0}, Case{kOffset + 10000000, 1},
          Case{kOffset + 19999999, 1}, Case{kOffset + 0xFFFFFFFFull * 10000000, 0xFFFFFFFFu},
          Case{kOffset + 0x100000000ull * 10000000, 0}}) {
        SCOPED_TRACE(c.fileTime);
        // The file time is passed in two halves of 32 bits, the low one first.
        EXPECT_EQ(FileTimeToSeconds(static_cast<std::uint32_t>(c.fileTime),
                                    static_cast<std::uint32_t>(c.fileTime >> 32)),
                  c.seconds);
    }
    EXPECT_EQ(TimeTToNtTime(0), 0x019DB1DED538EF35ull);
    EXPECT_EQ(TimeTToNtTime(1), kOffset + 10000000);
    const std::uint64_t t = TimeTToNtTime(1234567890);
    EXPECT_EQ(FileTimeToSeconds(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)),
              1234567890u);
}

TEST(FileTimes, DosStamps) {
    struct Case {
        const char* tz;
        std::uint32_t seconds;
        std::uint16_t date;
        std::uint16_t time;
    };
    // A date packs years since 1980, month and day as year << 9, month << 5, day; a time packs
    // hour << 11, minute << 5 and half the seconds. So 8 seconds are stored as 4.
    const std::vector<Case> cases = {
        // Before 1980 the stamp is 1980-01-01; standard time gains an hour.
        {"UTC0", 0, (0 << 9) | (1 << 5) | 1, 1 << 11},
        // 2020-03-04 05:06:08 UTC, standard time: 06:06:08.
        {"UTC0", 1583298368, (40 << 9) | (3 << 5) | 4, (6 << 11) | (6 << 5) | 4},
        // 23:30 in standard time moves to the next day.
        {"UTC0", 1583364600, (40 << 9) | (3 << 5) | 5, (0 << 11) | (30 << 5)},
        // Summer time in a zone that keeps it: the local hour as it is.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1593572400, (40 << 9) | (7 << 5) | 1, (5 << 11)},
        // Winter in the same zone: local 05:00 plus one.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1578024000, (40 << 9) | (1 << 5) | 3, (6 << 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        jttest::UseTimeZone(c.tz);
        std::uint16_t date = 0, time = 0;
        SecondsToDosStamp(c.seconds, &date, &time);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
        // The same moment goes through a file time as well, and both routes must give the same
        // stamp.
        const std::uint64_t ft = TimeTToNtTime(c.seconds);
        FileTimeToDosStamp(static_cast<std::uint32_t>(ft), static_cast<std::uint32_t>(ft >> 32),
                           &date, &time);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
    // The time zone holds for the whole process, and the local time check at the end of this test
    // relies on UTC.
    jttest::UseTimeZone("UTC0");

    JT_DATE d{};
    JT_TIME t{};
    // Seconds are stored in steps of two, so 29 becomes 58. The year stays a count from 1980, with
    // 44 meaning 2024, and the weekday is set to 255 because a stamp does not carry it.
    DosStampToDateTime((44 << 9) | (12 << 5) | 17, (13 << 11) | (59 << 5) | 29, &d, &t);
    EXPECT_EQ(d.year, 44);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 17);
    EXPECT_EQ(d.dayOfWeek, 255);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.hundredths, 0);

    // 2000-01-01 00:00:00.50 local (UTC here) as a Win32 file time.
    const std::uint64_t ft = DateTimeToFileTime(JT_DATE{1, 1, 20, 255}, JT_TIME{0, 0, 0, 50});
    EXPECT_EQ(ft, 116444736000000000ull + 946684800ull * 10000000 + 5000000);
    // 30 February does not exist, and a date that cannot be converted gives 0.
    EXPECT_EQ(DateTimeToFileTime(JT_DATE{30, 2, 20, 255}, JT_TIME{0, 0, 0, 0}), 0u);
}

} // namespace
