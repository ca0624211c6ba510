// The explorer's FAT file class on a partition without a drive letter: dates as the entry holds
// them, checked against mcopy -m and mdir, and a file system attached once.

#include "explorer/engine/ExplorerFatFile.h"

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/files/FileBase.h"
#include "explorer/engine/EngineF6.h"
#include "explorer/engine/FatDates.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"
#include "tests/support/TestEnv.h"

#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Opens a file on the second FAT16 partition through the engine's file access and checks its dates
// from both sides. The fixture builds the disk with outside tools, starts the engine and finds the
// partition's record, which the tests pass to jtFileOpen in place of a drive letter. Times go in
// and out as FILETIME values in local time, so the zone is fixed before anything else runs. A last
// test converts dates without a disk.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// The FILETIME of a local date and time, by the C library.
std::uint64_t LocalFileTime(int year, int month, int day, int hour, int minute, int second) {
    // The C library counts years from 1900 and months from 0.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime decide about summer time. Left at 0, a time in May would be
    // read as winter time and come out an hour off.
    tm.tm_isdst = -1;
    // Seconds become units of 100 ns, then move from the 1970 start to that of FILETIME.
    return static_cast<std::uint64_t>(std::mktime(&tm)) * 10000000ull + kUnixEpochAsFileTime;
}

class ExplorerFatFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A zone with summer time puts the May dates and the February date at different offsets
        // from UTC. The tools run later inherit it, so they and the engine agree on local time.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        dir_ = jttest::MakeTempDir("fatdates");
        disk_ =
            std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(dir_ + "/d.img", 12));
        parts_ = disk_->Partition({{0x06, 4}, {0x06, 6}});
        where_ = jtfix::ExtentOf(*disk_, jtfix::FindPartition(parts_, 2));
        jtfix::FatOptions c;
        c.fatBits = 16;
        jtfix::MakeFat(jtfix::ExtentOf(*disk_, jtfix::FindPartition(parts_, 1)), c, {});
        jtfix::FatOptions o;
        o.fatBits = 16;
        jtfix::MakeFat(where_, o, {});
        const std::string host = dir_ + "/fecha.txt";
        std::ofstream(host) << "fecha";
        // The time is set after the content is written, as writing would change it; mcopy -m then
        // carries it into the directory entry.
        jtfix::RequireTool({"touch", "-d", "2003-05-17 14:30", host});
        jtfix::RequireTool({"mcopy", "-m", "-i", jtfix::MtoolsImage(where_), host, "::FECHA.TXT"},
                           jtfix::MtoolsOptions());
        jttest::UseMachineProfile(
            tabletest::ProfileText({{disk_->Path(), true}}, jttest::MakeTempDir("drive_c"),
                                   "0 " + std::to_string(jtfix::FindPartition(parts_, 1).start)));
        ASSERT_EQ(engine_.Init(2, 2), 0u);
        ASSERT_EQ(engine_.Start(0, nullptr), 0u);
        DI* di = nullptr;
        ASSERT_EQ(enGetDiskList(&di), 0u);
        // The partition is recognised by its start sector. The record comes from the engine's
        // list, so the tests use it only while the engine runs.
        for (PARTITION_INFO* pi : tabletest::Pis(di))
            if (pi->StartSect == jtfix::FindPartition(parts_, 2).start)
                pi_ = pi;
        ASSERT_NE(pi_, nullptr);
    }
    void TearDown() override {
        // One test stops the engine itself, so this can be a second Stop.
        engine_.Stop();
        unsetenv("TZ");
        tzset();
    }
    // Gives null when the open fails, so callers check before use, and they close the file
    // themselves.
    FILE_BASE* Open(const char* path, std::uint32_t flags) {
        FILE_BASE* file = nullptr;
        EXPECT_EQ(jtFileOpen(&file, path, flags, pi_, nullptr, 0), 0u) << path;
        return file;
    }

    EngineF6 engine_;
    std::string dir_;
    std::unique_ptr<jtfix::DiskImage> disk_;
    std::vector<jtfix::PartitionInfo> parts_;
    jtfix::Extent where_;
    PARTITION_INFO* pi_ = nullptr;
};

TEST_F(ExplorerFatFileTest, TheWriteTimeIsTheEntrysDateAtMidnight) {
    FILE_BASE* file = Open("\\FECHA.TXT", JTF_READ);
    ASSERT_NE(file, nullptr);
    // The general open call picks the explorer's class on its own; the test never names it when
    // opening.
    EXPECT_NE(dynamic_cast<explorer::JTFAT_FILE*>(file), nullptr);
    std::uint64_t creation = 0, access = 0, write = 0, change = 0;
    ASSERT_EQ(file->GetDateTime(&creation, &access, &write, &change), 0u);
    // The entry holds 14:30, but the class answers with the date alone.
    EXPECT_EQ(write, LocalFileTime(2003, 5, 17, 0, 0, 0));
    // The times it doesn't supply come back as all ones.
    EXPECT_EQ(creation, ~0ull);
    EXPECT_EQ(access, ~0ull);
    EXPECT_EQ(change, ~0ull);
    // The creation pointer is required, while access and change may be null, as the next test
    // shows.
    EXPECT_EQ(file->GetDateTime(nullptr, &access, &write, &change), 4u);
    // Attached once by the open; a second attach is refused.
    EXPECT_EQ(file->InitFileSystem(), 4u);
    EXPECT_EQ(jtFileClose(file, 0, nullptr), 0u);
}

TEST_F(ExplorerFatFileTest, SetDateTimeWritesTheEntrysStampThatMdirShows) {
    FILE_BASE* file = Open("\\FECHA.TXT", JTF_READ);
    ASSERT_NE(file, nullptr);
    const std::uint64_t stamp = LocalFileTime(2010, 2, 3, 4, 5, 6);
    ASSERT_EQ(file->SetDateTime(0, 0, 0, 0, static_cast<std::uint32_t>(stamp),
                                static_cast<std::uint32_t>(stamp >> 32), 0, 0),
              0u);
    std::uint64_t creation = 0, write = 0;
    ASSERT_EQ(file->GetDateTime(&creation, nullptr, &write, nullptr), 0u);
    EXPECT_EQ(write, LocalFileTime(2010, 2, 3, 0, 0, 0));
    EXPECT_EQ(jtFileClose(file, 0, nullptr), 0u);
    // The engine is stopped before an outside tool reads the image.
    engine_.Stop();
    const auto r = jtfix::RequireTool({"mdir", "-i", jtfix::MtoolsImage(where_), "::FECHA.TXT"},
                                      jtfix::MtoolsOptions());
    EXPECT_NE(r.out.find("2010-02-03"), std::string::npos) << r.out;
    // Reading back through the class gives midnight, so only mdir can show that the time of day
    // was written too.
    EXPECT_NE(r.out.find(" 4:05"), std::string::npos) << r.out;
}

TEST(FatDatesTest, ConversionsBothWays) {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    JT_DATE date{};
    JT_TIME time{};
    // The extra 340000 units are 34 ms, which gives 3 hundredths. Converting back yields 300000
    // units, so the remaining 4 ms are lost.
    FileTimeToDosDateTime(LocalFileTime(2003, 5, 17, 14, 30, 12) + 340000, &date, &time);
    EXPECT_EQ(date.day, 17);
    EXPECT_EQ(date.month, 5);
    // Years count from 1980, so 2003 is 23.
    EXPECT_EQ(date.year, 23);
    EXPECT_EQ(date.dayOfWeek, 6); // a Saturday
    EXPECT_EQ(time.hour, 14);
    EXPECT_EQ(time.minute, 30);
    EXPECT_EQ(time.second, 12);
    EXPECT_EQ(time.hundredths, 3);
    EXPECT_EQ(DosDateTimeToFileTime(date, time), LocalFileTime(2003, 5, 17, 14, 30, 12) + 300000);
    EXPECT_EQ(DosDateToFileTime(date), LocalFileTime(2003, 5, 17, 0, 0, 0));
    // Before 1980 there is no FAT date: both records zero.
    FileTimeToDosDateTime(LocalFileTime(1975, 1, 1, 0, 0, 0), &date, &time);
    // Both records still held the values of 2003, so the zeros show that they were overwritten.
    EXPECT_EQ(date.day, 0);
    EXPECT_EQ(time.hour, 0);
    unsetenv("TZ");
    tzset();
}

} // namespace
