// Engine globals, start and stop, and the preferences record, over images made by sfdisk.

#include "engine/disk/DiskHelpers.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineError.h"
#include "engine/services/LogManager.h"
#include "engine/services/Progress.h"
#include "engine/services/RebootManager.h"
#include "engine/support/MessageTable.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace jtfix;
using tabletest::Engine;
using tabletest::Pis;
using tabletest::ProfileText;
using tabletest::WithoutSourceLines;

namespace {

constexpr std::uint64_t kCyl = kCylinderSectors;

// A copy of an image to compare with cmp afterwards.
std::string Keep(const std::string& image) {
    std::string copy = image + ".before";
    RequireTool({"cp", "--sparse=always", image, copy});
    return copy;
}

// cmp ends with 0 only when both files are equal in content and length. A file that can't be read
// gives another status, so it counts as different.
bool Same(const std::string& a, const std::string& b) {
    return RunTool({"cmp", a, b}).status == 0;
}

// A file that can't be opened gives an empty string, not an error, so callers see it as a failed
// text comparison.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads four bytes with the lowest first: C2 8F 02 94 gives 0x94028FC2 when read from the last
// byte down. The cast to an unsigned byte is needed because a signed char of 0x80 or more would
// spread its sign over the higher bits. The caller keeps at + 3 inside the string.
std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

class EngineStartTest : public ::testing::Test {
protected:
    // The clock is handed over as a pointer to a member of the fixture, so TearDown must take it
    // back before the fixture is destroyed.
    void SetUp() override {
        dir_ = jttest::MakeTempDir("start");
        cFolder_ = jttest::MakeTempDir("drive_c");
        platform::SetClock(&clock_);
    }
    void TearDown() override { platform::SetClock(nullptr); }

    // Gives an active primary partition of type 0x06 over 5 cylinders, and an extended one with a
    // single logical of 4 cylinders.
    DiskImage DosDisk(const std::string& name, std::uint64_t cylinders = 20) {
        DiskImage disk = DiskImage::OfCylinders(dir_ + "/" + name, cylinders);
        disk.Partition({{0x06, 5, true}, {0x05, 0}, {0x06, 4, false, true}});
        return disk;
    }
    // The place of an image in the list is its disk number in the engine. The string c holds the
    // disk number and start sector that drive C: stands for; an empty one leaves C: a plain
    // folder.
    void UseDisks(const std::vector<std::string>& images, const std::string& c = "0 63") {
        std::vector<tabletest::ProfileDisk> disks;
        for (const std::string& i : images)
            disks.push_back({i, true});
        jttest::UseMachineProfile(ProfileText(disks, cFolder_, c));
    }

    platform::ManualClock clock_{1'000'000'000, 946684800};
    std::string dir_;
    std::string cFolder_;
};

TEST_F(EngineStartTest, GlobalsRefuseADamagedResourceFile) {
    // The resource is copied because the built-in data must stay intact for the other tests.
    // Flipping all bits of the first byte changes it whatever its value was.
    std::vector<unsigned char> damaged(EngineResourceData, EngineResourceData + EngineResourceSize);
    damaged[0] ^= 0xFF;
    // Called directly and not through Engine, whose constructor expects success. A failed init
    // must leave the globals null, so there is nothing to free afterwards.
    EXPECT_EQ(InitEngineGlobals(damaged.data(), damaged.size(), CP_KIND_WIN, 2, 0), 87u);
    EXPECT_EQ(DbgMgr, nullptr);
    EXPECT_EQ(g_MessageTable, nullptr);
    EXPECT_EQ(EngineProgress, nullptr);
    EXPECT_EQ(EngineProgressInfo, nullptr);
    EXPECT_EQ(g_EngineSwitches, nullptr);
    EXPECT_EQ(EnginePrefs, nullptr);
    EXPECT_EQ(GlobalsMgr, nullptr);
}

TEST_F(EngineStartTest, StopWithoutStartDoesNothing) {
    Engine engine;
    EXPECT_EQ(enStopEngine(), 0u);
    EXPECT_EQ(enGetEngineState(), 0u);
}

TEST_F(EngineStartTest, NoHardDisksStartsWithTheWarning) {
    jttest::UseMachineProfile(jttest::DefaultProfileText());
    Engine engine;
    EXPECT_EQ(enStartEngine(0), 0u);
    EXPECT_EQ(enGetEngineState(), 2u);
    // The pointer starts as a non-null dummy, so the null seen below can only have been written by
    // enGetDiskList.
    DI* disks = reinterpret_cast<DI*>(1);
    EXPECT_EQ(enGetDiskList(&disks), 0u);
    EXPECT_EQ(disks, nullptr);
    EXPECT_EQ(enStopEngine(), 0u);
    EXPECT_EQ(enGetEngineState(), 0u);
}

TEST_F(EngineStartTest, SmallEntryPoints) {
    Engine engine;
    EXPECT_STREQ(enGetFileSystemName(6), "");
    EXPECT_STREQ(enGetFileSystemName(14), "JtRP");
    EXPECT_STREQ(enGetFileSystemName(3), "No asignado");
    EXPECT_STREQ(enGetFileSystemName(16), "Disco din\xE1mico");

    PARTITION_INFO pi{};
    ResetPi(&pi);
    // Each row holds the partition's present type, the wanted type and the type that must come
    // out. With 0x16 present, 0x0C turns into 0x1C; with 0x06 present it stays 0x0C. The last row
    // shows that the change is not simply adding 0x10: 0x65 becomes 0x3D.
    const int hidden[][3] = {{0x16, 0x0C, 0x1C}, {0x06, 0x0C, 0x0C}, {0x17, 0x65, 0x3D}};
    for (const auto& c : hidden) {
        pi.ucType = static_cast<std::uint8_t>(c[0]);
        std::uint8_t type = static_cast<std::uint8_t>(c[1]);
        EXPECT_EQ(enApplyHiddenType(&pi, &type), 0u);
        EXPECT_EQ(type, c[2]) << c[0];
    }
    // Without a drive letter and label the name is built from the start sector. Once both are set,
    // they replace it.
    pi.StartSect = 4321;
    EXPECT_STREQ(PiDisplayName(&pi), "partition at 4321");
    pi.DriveLetter = 'D';
    std::strcpy(pi.szLabel, "DATA");
    EXPECT_STREQ(PiDisplayName(&pi), "D:DATA");

    // With these two values the boundaries lie at 16002 and at 16002 + 16065 = 32067. Mode 0 goes
    // up (20000 to 32067) and mode 1 goes down (20000 to 16002). For 30000, mode 2 gives 32067,
    // which is 2067 sectors away against 13998 for the lower boundary.
    pi.ulSectsPerCyl = 16065;
    pi.ulCylOffset = 16002;
    EXPECT_EQ(AlignToCylinder(&pi, 100, 0), 16002u);
    EXPECT_EQ(AlignToCylinder(&pi, 20000, 0), 32067u);
    EXPECT_EQ(AlignToCylinder(&pi, 20000, 1), 16002u);
    EXPECT_EQ(AlignToCylinder(&pi, 30000, 2), 32067u);

    ASSERT_EQ(enSetWorkingDirectory("C:\\WORK"), 0u);
    char exact[8];
    EXPECT_EQ(enGetWorkingDirectory(exact, 8), 180u); // "C:\WORK\" without room for the end
    char buffer[16];
    EXPECT_EQ(enGetWorkingDirectory(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "C:\\WORK\\");
    // After the 182 the getter no longer returns C:\WORK\: the 16-byte buffer that was large
    // enough for it now gives 180. Passing null brings back the default, the system folder under
    // the profile's Windows folder.
    EXPECT_EQ(enSetWorkingDirectory(std::string(259, 'A').c_str()), 182u);
    EXPECT_EQ(enGetWorkingDirectory(buffer, sizeof buffer), 180u);
    EXPECT_EQ(enSetWorkingDirectory(nullptr), 0u);
    char system[32];
    EXPECT_EQ(enGetWorkingDirectory(system, sizeof system), 0u);
    EXPECT_STREQ(system, "C:\\WINDOWS\\SYSTEM\\");
}

// ---- Preferences.

TEST_F(EngineStartTest, ZeroedTrackZeroGetsSectorTenMarkedAndOnlyThat) {
    DiskImage disk = DosDisk("d0.img");
    std::string before = disk.Read(0, 64 * 512);
    UseDisks({disk.Path()});
    Engine engine;
    ASSERT_EQ(enStartEngine(0), 0u);
    EXPECT_EQ(PreferencesSector(), 10u);
    EXPECT_EQ(EnginePrefs->state, 2u);
    EXPECT_EQ(EnginePrefs->flags, 0x4u | 0x20u);
    EXPECT_EQ(EnginePrefs->diskFlags, 0u);
    EXPECT_FALSE(PrefsAllow64KClusters(EnginePrefs));
    // diskFlags is zero, so the numbers 0 to 31 that have a bit in the 32-bit word answer no.
    // Number 32 has no bit and answers yes.
    EXPECT_TRUE(PrefsDiskFlag(EnginePrefs, 32));
    EXPECT_FALSE(PrefsDiskFlag(EnginePrefs, 31));

    // A second start in the same process does not search again: the remembered sector is read.
    ASSERT_EQ(enStopEngine(), 0u);
    std::string after = disk.Read(0, 64 * 512);
    // Sector 10 is the one sector that start may change. The other 63 of the first 64 must match
    // byte for byte.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i / 512 != 10) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(Get32(after, 10 * 512 + 400), kPrefsMarker);
    // The record lies 408 bytes into the sector as four numbers, low byte first: state, flags,
    // value and disk flags. Here state is 2, flag 0x10 allows 64K clusters, and disk flags 0x02
    // set bit 1, which is disk 1 and not disk 0. It is written while the engine is stopped, so the
    // next start has to read it from the image.
    std::string record(16, '\0');
    record[0] = 2;
    record[4] = 0x10;
    record[12] = 0x02;
    disk.Write(10 * 512 + 408, record);
    ASSERT_EQ(enStartEngine(0), 0u);
    EXPECT_EQ(PreferencesSector(), 10u);
    EXPECT_TRUE(PrefsAllow64KClusters(EnginePrefs));
    EXPECT_TRUE(PrefsDiskFlag(EnginePrefs, 1));
    EXPECT_FALSE(PrefsDiskFlag(EnginePrefs, 0));
}

TEST_F(EngineStartTest, MarkedSectorIsFoundByEitherSignature) {
    DiskImage disk = DosDisk("d0.img");
    // The filler keeps the marker place at byte 400 from matching, so the sector can be found only
    // by the four bytes at 396.
    std::string s(512, '\x33');
    s[396] = '\xC2';
    s[397] = '\x8F';
    s[398] = '\x02';
    s[399] = '\x94';
    // The length is passed because the text contains zero bytes, at which a plain literal would be
    // cut off. The numbers are state 1, flags 0x10, value 7 and disk flags 0xFF; the last must be
    // ignored in state 1.
    s.replace(408, 16, std::string("\x01\0\0\0\x10\0\0\0\x07\0\0\0\xFF\0\0\0", 16));
    disk.Write(30 * 512, s);
    UseDisks({disk.Path()});
    Engine engine;
    ASSERT_EQ(enStartEngine(0), 0u);
    // The marked sector 30 wins over the blank sector 10, which start takes on this same layout
    // when no mark exists.
    EXPECT_EQ(PreferencesSector(), 30u);
    EXPECT_EQ(EnginePrefs->value, 7u);
    EXPECT_EQ(EnginePrefs->diskFlags, 0u); // state 1 has no disk flags
    EXPECT_TRUE(PrefsAllow64KClusters(EnginePrefs));
}

// Disks whose track 0 must not be written: a GPT disk, a disk without a valid table, a disk
// whose first partition starts inside track 0. The record then comes from JTDATA.002.
struct UntouchableCase {
    const char* name;
    // Picks the branch of the switch in the test: 0 writes a GPT label, 1 writes a table and then
    // removes its signature, and other values write a table whose partition starts at sector 1.
    int layout;
};

class UntouchableTrackTest : public EngineStartTest,
                             public ::testing::WithParamInterface<UntouchableCase> {};

TEST_P(UntouchableTrackTest, NothingIsWrittenAndTheFileIsUsed) {
    DiskImage disk = DiskImage::OfCylinders(dir_ + "/d0.img", 20);
    switch (GetParam().layout) {
    case 0:
        RequireTool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk.Path()},
                    {"label: gpt\nsize=8MiB, type=linux\n", {}});
        break;
    case 1:
        disk.Partition({{0x06, 5}});
        disk.RemoveSignature();
        break;
    default: {
        // A hand-written entry in the first slot at byte 446, with the type at +4, the start at +8
        // and the length at +12. The 55 AA signature is there so that this case differs from the
        // one without a valid table.
        std::string mbr(512, '\0');
        mbr[446 + 4] = 0x06;
        mbr[446 + 8] = 1; // starts at sector 1
        mbr[446 + 12] = 100;
        mbr[510] = 0x55;
        mbr[511] = '\xAA';
        disk.Write(0, mbr);
        break;
    }
    }
    std::string before = Keep(disk.Path());
    // The folder has to exist first, since an output stream creates files but no folders. It is
    // the host side of C:\JT, where the program path given to Engine lies.
    ASSERT_EQ(jttest::RunCommand("mkdir -p '" + cFolder_ + "/JT'"), 0);
    std::ofstream(cFolder_ + "/JT/JTDATA.002", std::ios::binary)
        << std::string("\x02\0\0\0\x10\0\0\0\x05\0\0\0\x01\0\0\0", 16);
    DiskImage other = DosDisk("d1.img");
    // C: is tied to the second disk, whose layout is an ordinary one, because the first disk may
    // have no partition at sector 63.
    UseDisks({disk.Path(), other.Path()}, "1 63");
    {
        Engine engine({"C:\\JT\\TEMPRA9X.EXE"});
        ASSERT_EQ(enStartEngine(0), 0u);
        // Sector 1 is what is reported when the record came from the file. The value 5 and the bit
        // of disk 0 are the third and fourth numbers written above.
        EXPECT_EQ(PreferencesSector(), 1u);
        EXPECT_EQ(EnginePrefs->value, 5u);
        EXPECT_TRUE(PrefsDiskFlag(EnginePrefs, 0));
        enStopEngine();
    }
    EXPECT_TRUE(Same(disk.Path(), before));
}

INSTANTIATE_TEST_SUITE_P(Disks, UntouchableTrackTest,
                         ::testing::Values(UntouchableCase{"Gpt", 0}, UntouchableCase{"NoTable", 1},
                                           UntouchableCase{"PartitionInTrackZero", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineStartTest, WithoutArgumentsOrFileThePreferencesKeepTheirDefaults) {
    DiskImage disk = DosDisk("d0.img");
    UseDisks({disk.Path()});
    std::string before = disk.Read(0, 64 * 512);
    {
        // An empty list means that SetArguments is never called, so the engine knows no program
        // path. Track 0 is then left alone, although its blank sector 10 would be taken in a start
        // with a path.
        Engine engine(std::vector<std::string>{});
        ASSERT_EQ(enStartEngine(0), 0u);
        EXPECT_EQ(EnginePrefs->flags, 0x20u);
        EXPECT_EQ(PreferencesSector(), 0u);
    }
    // The strings are compared inside EXPECT_TRUE, so a failure doesn't print 32 KB of sector
    // data.
    EXPECT_TRUE(disk.Read(0, 64 * 512) == before);
    ENGINE_PREFS prefs;
    EXPECT_EQ(ReadPreferences("TEMPRA9X.EXE", &prefs), 0u); // no folder: no file
    EXPECT_EQ(prefs.flags, 0x4u);
    // A null path is refused with 4, while a path without a folder is accepted and gives the
    // defaults.
    EXPECT_EQ(ReadPreferences(nullptr, &prefs), 4u);
}

// ---- Start and stop over several disks.

TEST_F(EngineStartTest, OtherLayoutsAreReadAndLeftAsTheyWere) {
    DiskImage dos = DosDisk("dos.img");
    DiskImage aligned = DiskImage::OfCylinders(dir_ + "/aligned.img", 20);
    RequireTool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", aligned.Path()},
                {"label: dos\nsize=20MiB, type=c\ntype=5\nsize=10MiB, type=83\nsize=10MiB, "
                 "type=83\n",
                 {}});
    DiskImage gpt = DiskImage::OfCylinders(dir_ + "/gpt.img", 20);
    RequireTool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", gpt.Path()},
                {"label: gpt\nsize=8MiB, type=linux\n", {}});
    // The copies must be taken before the engine starts, and are compared only after it has
    // stopped.
    std::string alignedBefore = Keep(aligned.Path());
    std::string gptBefore = Keep(gpt.Path());
    std::vector<PartitionInfo> table = ReadPartitionTable(aligned.Path());
    UseDisks({dos.Path(), aligned.Path(), gpt.Path()});
    {
        Engine engine;
        ASSERT_EQ(enStartEngine(0), 0u);
        DI* di = FindDiByNumber(1);
        ASSERT_NE(di, nullptr);
        // Partitions that end off cylinder boundaries fail the list checks (108): the disk is
        // kept as one placeholder, its tables untouched.
        EXPECT_FALSE(table.empty());
        EXPECT_NE(di->ulFlags & DI_BAD_TABLES, 0u);
        ASSERT_NE(di->pFirstPi, nullptr);
        EXPECT_EQ(di->pFirstPi->ucFsKind, FSK_BAD_TABLE);
        // In a placeholder ulTableSect carries the number of the failed check, not a sector.
        EXPECT_EQ(di->pFirstPi->ulTableSect, 108u);
        DI* g = FindDiByNumber(2);
        ASSERT_NE(g, nullptr);
        auto pis = Pis(g);
        ASSERT_FALSE(pis.empty());
        // A GPT disk also carries a protective DOS table with one entry of type 0xEE from sector
        // 1. That entry is what the list shows, not the Linux partition in the GPT itself.
        EXPECT_EQ(pis[0]->ucType, 0xEE);
        EXPECT_EQ(pis[0]->ucFsKind, FSK_OTHER);
        EXPECT_EQ(pis[0]->StartSect, 1u);
        ASSERT_EQ(enStopEngine(), 0u);
    }
    EXPECT_TRUE(Same(aligned.Path(), alignedBefore));
    EXPECT_TRUE(Same(gpt.Path(), gptBefore));
}

// The services take the working folder, the program folder and the operating-system flag word
// from their real sources: the engine's working folder (by default the system folder), the
// folder the running program lies in, as the profile's drives name it, and the profile's family.
TEST_F(EngineStartTest, LogsFindTheWorkingAndProgramFoldersOfTheMachine) {
    // The link names the running test binary. Its folder becomes drive P: in the profile, so the
    // engine can express the host path as P:\.
    const std::string exeFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    DiskImage d0 = DosDisk("d0.img");
    jttest::UseMachineProfile(ProfileText({{d0.Path()}}, cFolder_) +
                              "[drive P]\nfolder = " + exeFolder + "\ntype = fixed\n");
    std::filesystem::create_directories(cFolder_ + "/WINDOWS/SYSTEM");
    const std::string errorLog = exeFolder + "/JT_ERRTEST.TXT";
    // The error log is appended to, so a file left by an earlier run would make the exact
    // comparison below fail.
    std::filesystem::remove(errorLog);
    {
        Engine engine({"C:\\JT\\TEMPRA9X.EXE", "/ERR=JT_ERRTEST.TXT"});
        enSetWorkingDirectory(nullptr);
        EXPECT_EQ(seam::LaunchPath(), "P:\\");
        EXPECT_EQ(seam::OsFlagWord(), GetOsVersionFlags());
        EXPECT_EQ(seam::OsFlagWord(), 0x400u); // Windows 98
        EXPECT_FALSE(seam::IsRemoteDisk(0));
        // Without /DBG the debug log lies in the working folder.
        ASSERT_EQ(DbgMgr->Init(), 0u);
        DbgMgr->Uninit();
        EXPECT_TRUE(std::filesystem::exists(cFolder_ + "/WINDOWS/SYSTEM/JT_DEBUG.TXT"));
        // Setting the folder doesn't require it to exist; it is created only before Init writes
        // the log there. The second Init picks up the new folder, so the path is not fixed by the
        // first one.
        ASSERT_EQ(enSetWorkingDirectory("C:\\WORK"), 0u);
        std::filesystem::create_directories(cFolder_ + "/WORK");
        ASSERT_EQ(DbgMgr->Init(), 0u);
        DbgMgr->Uninit();
        EXPECT_TRUE(std::filesystem::exists(cFolder_ + "/WORK/JT_DEBUG.TXT"));
        // A relative error log lies in the program's folder.
        enAppendErrorLog("written", 1);
        EXPECT_EQ(ReadAll(errorLog), "written\r\n");
        std::filesystem::remove(errorLog);
        enSetWorkingDirectory(nullptr);
    }
    // Once the engine globals are freed, the same calls answer with an empty path and zero flags.
    EXPECT_EQ(seam::LaunchPath(), "");
    EXPECT_EQ(seam::OsFlagWord(), 0u);
}

// The debug log of a start and stop over two disks with a fixed clock, memory and processor,
// without the source lines of the trace.
TEST_F(EngineStartTest, StartAndStopWriteTheGoldenDebugLog) {
    DiskImage d0 = DosDisk("d0.img");
    DiskImage d1 = DiskImage::OfCylinders(dir_ + "/d1.img", 30);
    auto d1Parts = d1.Partition({{0x0C, 10}, {0x83, 5}});
    // An ext2 volume that engine start opens: its label and usage show.
    Ext2Options ext2;
    ext2.engineFeatures = true;
    ext2.label = "JTEXT2";
    MakeExt2(ExtentOf(d1, FindPartition(d1Parts, 2)), ext2, {{"a/b.txt", std::string(9000, 'b')}});
    // The machine's memory and processor are fixed, so that the whole log is the same anywhere.
    jttest::UseMachineProfile(ProfileText({{d0.Path()}, {d1.Path()}}, cFolder_) +
                              "[test]\nmem_total_phys = 268435456\nmem_avail_phys = 134217728\n"
                              "mem_load = 50\nmem_total_pagefile = 536870912\n"
                              "mem_avail_pagefile = 536870912\ncpu_brand = Test CPU\n"
                              "cpu_vendor = TestVendor\ncpu_signature = 600\n"
                              "cpu_features = 1\n");
    std::string log = jttest::MakeTempDir("log") + "/debug.txt";
    std::string logWin = "C:\\JT_DEBUG.TXT";
    {
        // The log path lies on C:, so the file appears in cFolder_ on the host. Init comes before
        // the start so that the log covers the start as well.
        Engine engine({"C:\\JT\\TEMPRA9X.EXE", "/DBG=" + logWin, "/LVL=5"});
        ASSERT_EQ(DbgMgr->Init(), 0u);
        ASSERT_EQ(enStartEngine(0), 0u);
        ASSERT_EQ(enStopEngine(), 0u);
    }
    // Read after the Engine is gone, so that the lines written while stopping and freeing are on
    // the host by then.
    std::string text = ReadAll(cFolder_ + "/JT_DEBUG.TXT");
    text = WithoutSourceLines(text);
    std::string goldenPath = std::string(JT_TABLE_GOLDEN) + "/start_stop.txt";
    // With this variable set the golden file is rewritten first, and the comparison below then
    // checks the text against itself. Such a run proves nothing, so the changed file has to be
    // read by a person.
    if (std::getenv("JT_UPDATE_GOLDEN") != nullptr)
        std::ofstream(goldenPath, std::ios::binary) << text;
    EXPECT_EQ(text, ReadAll(goldenPath));
}

} // namespace
