/*
 * Tests the scheduler's parts without its windows: registry keys, file checksums and listings,
 * scheduled tasks, job parameters, the task list, the definition view and the strings. The
 * fixtures derive from SchedulerEnv and use two names for one place, host paths under drive_ and
 * tasks_ for preparing files and Windows paths for the code under test. A ScriptedTaskScheduler
 * logs the calls to the task store, which shows their order and that none was made. Machine
 * profile, LANG and language library are shared by the process, so they are reset after use.
 */
#include "platform/ScriptedTaskScheduler.h"
#include "scheduler/CFileRecord.h"
#include "scheduler/CFileRecordList.h"
#include "scheduler/CInstallPaths.h"
#include "scheduler/CRegistryKey.h"
#include "scheduler/CScheduledTask.h"
#include "scheduler/CSchedulerApp.h"
#include "scheduler/DefinitionTree.h"
#include "scheduler/JobParameters.h"
#include "scheduler/SchedulerStrings.h"
#include "scheduler/TaskList.h"
#include "tests/scheduler/SchedulerTestEnv.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

using namespace scheduler;
using namespace schedtest;
using platform::HKEY_LOCAL_MACHINE;
using platform::HRESULT;

namespace {

// E_FAIL, the general COM failure code. The cast turns the unsigned constant into the signed
// result type for comparison.
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);

// ---- registry key ----

class RegistryKeyTest : public SchedulerEnv {};

TEST_F(RegistryKeyTest, WritesAndReadsBackEveryType) {
    CRegistryKey key;
    EXPECT_EQ(key.GetRootKey(), platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(key.SetKey("Software\\Prueba\\Claves", true));
    EXPECT_TRUE(key.WriteString("Texto", "hola"));
    EXPECT_EQ(key.ReadString("Texto", "x"), "hola");
    // Numbers are stored as four bytes of REG_BINARY, not REG_DWORD, as the type check below
    // shows. The high bit is set to prove that the value is not treated as signed.
    EXPECT_TRUE(key.WriteDword("Numero", 0xA1B2C3D4));
    EXPECT_EQ(key.ReadDword("Numero", 7), 0xA1B2C3D4u);
    EXPECT_EQ(key.GetValueType("Numero"), platform::REG_BINARY);
    EXPECT_EQ(key.GetValueSize("Numero"), 4);
    EXPECT_TRUE(key.WriteDouble("Doble", 2.5));
    EXPECT_EQ(key.ReadDouble("Doble", 0), 2.5);
    EXPECT_TRUE(key.WriteDoubleAndDword("Par", {1.25, 99}));
    EXPECT_EQ(key.ReadDoubleAndDword("Par", {}).word, 99u);
    std::uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8}, back8[8] = {};
    EXPECT_TRUE(key.WriteBinary8("Ocho", eight));
    EXPECT_TRUE(key.ReadBinary8("Ocho", back8));
    EXPECT_EQ(std::memcmp(eight, back8, 8), 0);
    std::uint8_t sixteen[16] = {9}, back16[16] = {};
    EXPECT_TRUE(key.WriteBinary16("Dieciseis", sixteen));
    EXPECT_TRUE(key.ReadBinary16("Dieciseis", back16));
    EXPECT_EQ(back16[0], 9);
    // The 16-byte value does not fit an 8-byte read, which fails rather than returning the first
    // half.
    EXPECT_FALSE(key.ReadBinary8("Dieciseis", back8)) << "a longer value fails";

    CFont font, back;
    LOGFONTA record;
    record.lfHeight = -12;
    record.lfWeight = 700;
    std::strcpy(record.lfFaceName, "Arial");
    font.Attach(record);
    EXPECT_TRUE(key.WriteFont("Fuente", font));
    // LOGFONTA is written as it lies in memory: five 4-byte fields, eight single bytes and a
    // 32-byte face name, 20 + 8 + 32 = 60.
    EXPECT_EQ(key.GetValueSize("Fuente"), 60);
    EXPECT_TRUE(key.ReadFont("Fuente", &back));
    EXPECT_EQ(std::memcmp(&back.GetLogFont(), &record, 60), 0);
    CFont untouched;
    // A failed read leaves the font object without a font, so a caller can keep its own default.
    EXPECT_FALSE(key.ReadFont("NoHay", &untouched));
    EXPECT_FALSE(untouched.HasFont());

    // The seven values written above; the failed reads have not added any.
    EXPECT_EQ(key.GetValueCount(), 7);
    EXPECT_TRUE(key.ValueExists("Texto"));
    EXPECT_TRUE(key.DeleteValue("Texto"));
    EXPECT_FALSE(key.ValueExists("Texto"));
}

TEST_F(RegistryKeyTest, RefusesWhatTheTypesAndSizesDoNotAllow) {
    CRegistryKey key;
    ASSERT_TRUE(key.SetKey("Software\\Prueba\\Limites", true));
    const std::uint32_t dword = 5;
    // These two values are planted through the registry itself, because the class would not write
    // them: a true REG_DWORD and a string over its limit.
    platform::HKEY h = nullptr;
    platform::Registry().RegOpenKeyEx(platform::HKEY_CURRENT_USER, "Software\\Prueba\\Limites",
                                      platform::KEY_ALL_ACCESS, &h);
    platform::Registry().RegSetValueEx(h, "Dword", platform::REG_DWORD,
                                       reinterpret_cast<const std::uint8_t*>(&dword), 4);
    const std::string longText(300, 'x');
    // The size counts the terminating NUL, 300 + 1.
    platform::Registry().RegSetValueEx(
        h, "Largo", platform::REG_SZ, reinterpret_cast<const std::uint8_t*>(longText.c_str()), 301);
    platform::Registry().RegCloseKey(h);
    EXPECT_EQ(key.ReadString("Dword", "def"), "def");
    EXPECT_EQ(key.ReadDword("Dword", 0), 5u) << "REG_DWORD reads too";
    EXPECT_EQ(key.ReadString("Largo", "def"), "def");
    // The limit is 254 characters, 255 with the NUL. One more is refused before anything is
    // stored, so the value does not exist afterwards.
    EXPECT_TRUE(key.WriteString("T254", std::string(254, 'a')));
    EXPECT_EQ(key.ReadString("T254", ""), std::string(254, 'a'));
    EXPECT_FALSE(key.WriteString("T255", std::string(255, 'a')));
    EXPECT_FALSE(key.ValueExists("T255"));
    // Deleting a key that does not exist counts as success.
    EXPECT_TRUE(key.DeleteKey("Software\\Prueba\\NoExiste"));
    EXPECT_TRUE(key.KeyExists("Software\\Prueba\\Limites"));
    EXPECT_TRUE(key.DeleteKey("Software\\Prueba\\Limites"));
    EXPECT_FALSE(key.KeyExists("Software\\Prueba\\Limites"));

    // A refused root leaves the earlier one in place; it does not clear it.
    EXPECT_FALSE(key.SetRootKey(reinterpret_cast<platform::HKEY>(std::uintptr_t{0x80000005u})));
    EXPECT_EQ(key.GetRootKey(), platform::HKEY_CURRENT_USER);
    EXPECT_TRUE(key.SetRootKey(HKEY_USERS));
    key.Reset();
    EXPECT_EQ(key.GetRootKey(), platform::HKEY_CURRENT_USER);
    EXPECT_EQ(key.GetKey(), "");
}

TEST_F(RegistryKeyTest, WithoutAdminRightsTheInstallPathCannotBeOpened) {
    // Read once with the usual profile, to show that the failures below come from the changed
    // rights and not from a missing key.
    EXPECT_EQ(CInstallPaths(InstallInfoKey()).GetJobRunPath(), "C:\\Vantrel\\jobrun32");
    jttest::UseMachineProfile(Profile("no", "nt"));
    CRegistryKey key;
    key.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(key.SetKey(InstallInfoKey(), false));
    // 5 is the Windows error for access denied. The key stays unopened, so the read after it
    // returns the caller's default and the install paths come out empty.
    EXPECT_EQ(key.GetLastError(), 5u);
    EXPECT_EQ(key.ReadString("Install Path", "def"), "def");
    EXPECT_EQ(CInstallPaths(InstallInfoKey()).GetInstallPath(), "");
    EXPECT_EQ(CInstallPaths(InstallInfoKey()).GetDefinitionsFolder(false), "");
}

TEST(InstallPaths, BackslashAndExtensionRules) {
    EXPECT_EQ(AddBackslash(""), "");
    EXPECT_EQ(AddBackslash("C:\\A"), "C:\\A\\");
    EXPECT_EQ(AddBackslash("C:\\A\\"), "C:\\A\\");
    // An empty name stays empty, so no file called just ".trd" arises. The ending is recognised in
    // any case, and a.trdx is left alone too.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"Daily", "Daily.trd"}, {"Backup.TRD", "Backup.TRD"}, {"a.trdx", "a.trdx"}};
    for (const auto& [in, out] : cases) {
        std::string path = in;
        AppendDefinitionExtension(path);
        EXPECT_EQ(path, out);
    }
}

// ---- file records ----

class FileRecordTest : public SchedulerEnv {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        // Binary mode keeps the bytes as given. The file is written by host path, and the caller
        // gets the same file's name on drive C.
        std::ofstream(drive_ + "/" + name, std::ios::binary) << bytes;
        return "C:\\" + name;
    }
};

TEST_F(FileRecordTest, WordSumAndItsLimits) {
    CFileRecord r;
    r.Load(Write("six.bin", std::string("\x01\x02\x03\x04\x05\x06", 6)), 3);
    EXPECT_EQ(r.path, "C:\\six.bin");
    EXPECT_EQ(r.size, 6u);
    EXPECT_EQ(r.tag, 3u);
    EXPECT_EQ(r.GetFolder(), "C:\\");
    EXPECT_EQ(r.GetBaseName(), "six");
    EXPECT_EQ(r.GetExtension(), ".bin");
    // The file is added up as little-endian 4-byte words, the last one filled with zeros:
    // 0x04030201 + 0x00000605 = 0x04030806.
    EXPECT_EQ(r.WordSum(0, true, nullptr, nullptr), 0x04030806u);
    // Again without restart: the same sum without reading.
    std::filesystem::remove(drive_ + "/six.bin");
    EXPECT_EQ(r.WordSum(0, false, nullptr, nullptr), 0x04030806u);

    std::string hundred(100, '\0');
    for (int i = 0; i < 100; ++i)
        hundred[i] = static_cast<char>(i + 1);
    CFileRecord h;
    h.Load(Write("hundred.bin", hundred), 0);
    std::atomic<std::uint64_t> progress{0};
    // A small limit is rounded up to whole words: 5 bytes become 8, and the position and the
    // progress counter agree on that.
    h.WordSum(5, true, nullptr, &progress);
    EXPECT_EQ(h.sumPosition, 8u);
    EXPECT_EQ(progress.load(), 8u);
    std::atomic<bool> cancel{true};
    // The flag is already set, so no block is read; restarting has put the position back to 0.
    EXPECT_EQ(h.WordSum(0, true, &cancel, nullptr), 0u);
    EXPECT_EQ(h.sumPosition, 0u);

    CFileRecord missing;
    missing.Load("C:\\nothing.bin", 0);
    EXPECT_EQ(missing.path, "");
    // The value Windows gives for the attributes of a file that cannot be found. The empty path is
    // the other sign of a failed load.
    EXPECT_EQ(missing.attributes, 0xFFFFFFFFu);
}

TEST_F(FileRecordTest, SampledCrcIsZlibsCrcOfEveryFourthByteAndResumes) {
    std::string data;
    // 70001 bytes span more than four blocks of 16384 and leave one byte after the last whole
    // word, so block borders and an odd end are both covered.
    for (int i = 0; i < 70001; ++i)
        data.push_back(static_cast<char>((i * 7919) >> 3));
    CFileRecord r;
    r.Load(Write("crc.bin", data), 0);
    std::string out;
    // Python's zlib works out the expected value independently, over bytes 0, 4, 8 and so on.
    ASSERT_EQ(jttest::RunCommand("python3 -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); "
                                 "print(zlib.crc32(d[::4]))\" '" +
                                     drive_ + "/crc.bin'",
                                 &out),
              0);
    const std::uint32_t expected = static_cast<std::uint32_t>(std::stoul(out));
    EXPECT_EQ(r.SampledCrc(0, true, nullptr, nullptr), expected);
    EXPECT_EQ(r.SampledCrc(0, false, nullptr, nullptr), expected) << "not complemented twice";

    // Resumed over calls: blocks of 16384 up to each limit, then the rest.
    CFileRecord parts;
    parts.Load("C:\\crc.bin", 0);
    const std::uint32_t whole = parts.WordSum(0, true, nullptr, nullptr);
    // The limit of 20000 falls inside the second block, which is still read to its end: 2 x 16384
    // = 32768. Going on from there without a restart must give the same sum as one pass.
    parts.WordSum(20000, true, nullptr, nullptr);
    EXPECT_EQ(parts.sumPosition, 32768u) << "a limit past one block reads whole blocks";
    EXPECT_EQ(parts.WordSum(0, false, nullptr, nullptr), whole);
    parts.SampledCrc(20000, true, nullptr, nullptr);
    EXPECT_EQ(parts.SampledCrc(0, false, nullptr, nullptr), expected);

    CFileRecord empty;
    empty.Load(Write("empty.bin", ""), 0);
    // An empty file gives the CRC's starting value without the final complement; zlib itself would
    // give 0.
    EXPECT_EQ(empty.SampledCrc(0, true, nullptr, nullptr), 0xFFFFFFFFu);
}

TEST_F(FileRecordTest, SumsResumePastFourGibibytes) {
    const std::string host = drive_ + "/sparse.bin";
    // 5 GiB does not fit 32 bits, so a position or size cut to that width would show up here.
    const std::uint64_t size = 5ull << 30;
    std::string tail(65536, '\0');
    for (std::size_t i = 0; i < tail.size(); ++i)
        tail[i] = static_cast<char>(i * 13 + 5);
    {
        int fd = ::open(host.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Extending the file leaves a hole that takes hardly any disk space; only the last 64 KiB
        // are really written.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    CFileRecord r;
    r.Load("C:\\sparse.bin", 0);
    ASSERT_EQ(r.size, size);
    // As if every earlier block had been summed: only the tail is read here.
    r.sumPosition = size - tail.size();
    r.wordSum = 0;
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i < tail.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, tail.data() + i, 4);
        // Unsigned addition wraps at 32 bits, as the sum under test must do too.
        expected += w;
    }
    EXPECT_EQ(r.WordSum(0, false, nullptr, nullptr), expected);
    EXPECT_EQ(r.sumPosition, size);

    // The state of a CRC that has seen no bytes yet. The tail starts at a multiple of 4, so
    // sampling each fourth byte from there picks the same bytes as the Python slice.
    r.crcPosition = size - tail.size();
    r.sampledCrc = 0xFFFFFFFFu;
    std::string out;
    ASSERT_EQ(jttest::RunCommand("python3 -c \"import zlib,sys; f=open(sys.argv[1],'rb'); "
                                 "f.seek(-65536,2); print(zlib.crc32(f.read()[::4]))\" '" +
                                     host + "'",
                                 &out),
              0);
    EXPECT_EQ(r.SampledCrc(0, false, nullptr, nullptr), std::stoul(out))
        << "the CRC is completed at the end of a large file";
    std::filesystem::remove(host);
}

TEST_F(FileRecordTest, AddSortedOrdersAndListingsSkipFolderLinks) {
    CFileRecordList list;
    auto record = [](std::uint64_t size, const std::string& path) {
        CFileRecord r;
        r.size = size;
        r.path = path;
        return r;
    };
    for (auto [size, path] :
         std::vector<std::pair<int, std::string>>{{10, "b"}, {20, "c"}, {30, "a"}})
        list.AddSorted(record(size, path), 2);
    // On equal sizes the new record goes in front: x with 20 takes index 1, where c with 20 stood.
    EXPECT_EQ(list.AddSorted(record(20, "x"), 2), 1);
    EXPECT_EQ(list[1].path, "x");
    // Order 3 is by falling size, 4 by rising path, 5 by falling path, and 0 keeps the order in
    // which records were added.
    const std::pair<int, std::vector<std::string>> orders[] = {
        {3, {"a", "c", "b"}}, {4, {"a", "b", "c"}}, {5, {"c", "b", "a"}}, {0, {"b", "c", "a"}}};
    for (const auto& [order, expected] : orders) {
        CFileRecordList l;
        for (auto [size, path] :
             std::vector<std::pair<int, std::string>>{{10, "b"}, {20, "c"}, {30, "a"}})
            l.AddSorted(record(size, path), order);
        std::vector<std::string> got;
        for (int i = 0; i < l.GetSize(); ++i)
            got.push_back(l[i].path);
        EXPECT_EQ(got, expected) << order;
    }

    std::filesystem::create_directories(drive_ + "/tree/sub/deep");
    for (const char* f : {"tree/a.txt", "tree/b.dat", "tree/sub/c.txt", "tree/sub/deep/d.txt"})
        std::ofstream(drive_ + "/" + f) << f;
    // The link points back to the tree folder, so following it would list the same files again and
    // again.
    ASSERT_EQ(jttest::RunCommand("ln -s .. '" + drive_ + "/tree/sub/up'"), 0);
    CFileRecordList files;
    std::atomic<long> counter{0};
    // Three files match the pattern: a.txt, c.txt and d.txt. Order 4 sorts by path, which fixes
    // the indexes checked below.
    EXPECT_EQ(files.ListFolder("C:\\tree\\", "*.txt", true, 4, false, nullptr, &counter), 3);
    EXPECT_EQ(counter.load(), 3);
    EXPECT_EQ(files[0].path, "C:\\tree\\a.txt");
    EXPECT_EQ(files[2].path, "C:\\tree\\sub\\deep\\d.txt");
    CFileRecordList withFolders;
    EXPECT_EQ(withFolders.ListFolder("C:\\tree\\", "*.txt", true, 4, true, nullptr, nullptr), 6)
        << "sub, deep and the link itself, not what is behind it";
    EXPECT_EQ(withFolders.AddFile("C:\\tree\\none.txt", 0), 6);
}

// ---- scheduled task ----

class ScheduledTaskTest : public SchedulerEnv {
protected:
    const std::string run_ = "C:\\Vantrel\\jobrun32";
};

TEST_F(ScheduledTaskTest, NewTasksTakeTheFirstFreeName) {
    CScheduledTask task;
    task.SetProgram(run_);
    task.SetParameters(NewTaskParameters("Daily"));
    task.SetWorkingFolder("C:\\Vantrel");
    // The same object is saved three times. A taken name is never overwritten; a number is added
    // straight after it, starting at 1.
    for (const char* expected : {"Vantrel ( Daily )", "Vantrel ( Daily )1", "Vantrel ( Daily )2"}) {
        ASSERT_EQ(task.SaveNewTask("Vantrel ( Daily )"), 0);
        EXPECT_EQ(task.GetTaskName(), expected);
        EXPECT_TRUE(HasJob(expected));
    }
    CScheduledTask loaded;
    ASSERT_EQ(loaded.LoadTask("Vantrel ( Daily )1"), 0);
    EXPECT_EQ(loaded.GetParameters(), "/SCHD /TRD=\"Daily.trd\"");
    EXPECT_EQ(loaded.GetProgram(), run_);
    EXPECT_EQ(loaded.GetWorkingFolder(), "C:\\Vantrel");
    // The Windows error 2, file not found, in HRESULT form.
    EXPECT_EQ(loaded.LoadTask("Nada"), static_cast<HRESULT>(0x80070002u));
    EXPECT_EQ(loaded.GetTaskName(), "Vantrel ( Daily )1") << "a failed load changes nothing";

    // From here on the store's calls are logged; the log stays empty because the length is checked
    // before the store is asked.
    platform::ScriptedTaskScheduler calls;
    CScheduledTask counted;
    EXPECT_EQ(counted.SaveNewTask(std::string(260, 'n')), kTaskNameTooLong);
    EXPECT_TRUE(calls.Calls().empty()) << "never cut to fit";
}

TEST_F(ScheduledTaskTest, RenamesThatCannotBeDoneChangeNothing) {
    MakeTask("Daily", run_, "/SCHD /TRD=\"Daily\"");
    MakeTask("Weekly", run_, "/SCHD /TRD=\"Weekly\"");
    const std::string daily = Job("Daily"), weekly = Job("Weekly");
    // Case does not make a name new: WEEKLY meets Weekly. Outer blanks are trimmed as well, so
    // "Daily  " comes down to Daily, which exists, and is refused rather than taken as no change.
    const std::pair<std::string, HRESULT> cases[] = {
        {"Dai:ly", kTaskBadName}, {"A/B", kTaskBadName},    {"Weekly", kTaskExists},
        {"WEEKLY", kTaskExists},  {"Daily  ", kTaskExists}, {"Dai\"ly", kTaskBadName}};
    for (const auto& [name, result] : cases) {
        CScheduledTask task;
        ASSERT_EQ(task.LoadTask("Daily"), 0);
        // Changed on purpose, so that a save which wrote anything before refusing would alter the
        // bytes compared below.
        task.SetParameters("/SCHD /TRD=\"Otra\"");
        task.SetTaskName(name);
        EXPECT_EQ(task.SaveTask("Daily"), result) << name;
        EXPECT_EQ(Job("Daily"), daily) << name;
        EXPECT_EQ(Job("Weekly"), weekly) << name;
    }
    platform::ScriptedTaskScheduler calls;
    CScheduledTask starred;
    ASSERT_EQ(starred.LoadTask("Daily"), 0);
    starred.SetTaskName("Da*ly");
    EXPECT_EQ(starred.SaveTask("Daily"), kTaskBadName) << "the store refuses it when saving";
    // An asterisk is not among the characters the name check stops, so the store is still asked
    // about the new name.
    EXPECT_EQ(calls.Calls().back(), "Activate Da*ly") << "the name check let it through";
    EXPECT_EQ(Job("Daily"), daily);
}

TEST_F(ScheduledTaskTest, ATaskWithoutTriggerIsRefusedAndNothingIsWritten) {
    // The last argument leaves out the trigger, which a save requires even when only the
    // parameters change.
    MakeTask("Bare", run_, "/SCHD", false);
    const std::string before = Job("Bare");
    CScheduledTask task;
    ASSERT_EQ(task.LoadTask("Bare"), 0);
    task.SetParameters("/SCHD /TRD=\"X\"");
    EXPECT_EQ(task.SaveTask("Bare"), kTaskNoTrigger);
    EXPECT_EQ(Job("Bare"), before);
    // An old name that no longer exists becomes a new item without trigger: refused, unwritten.
    task.SetTaskName("Gone");
    EXPECT_EQ(task.SaveTask("Gone"), kTaskNoTrigger);
    EXPECT_FALSE(HasJob("Gone"));
}

TEST_F(ScheduledTaskTest, ARenameWritesTheNewFileBeforeDeletingTheOld) {
    MakeTask("Daily", run_, "/SCHD /TRD=\"Daily\"");
    platform::ScriptedTaskScheduler calls;
    CScheduledTask task;
    ASSERT_EQ(task.LoadTask("Daily"), 0);
    task.SetParameters(BuildJobParameters("Daily", false, true));
    task.SetTaskName(" Nightly ");
    // Removes the call made by LoadTask, so the list below holds only what the save does.
    calls.ClearCalls();
    EXPECT_EQ(task.SaveTask("Daily"), 0);
    // The old item is opened, then the trimmed new name is looked up, and Delete comes last. If
    // the new file cannot be written, the old task is still there.
    EXPECT_EQ(calls.Calls(),
              (std::vector<std::string>{"Activate Daily", "Activate Nightly", "Delete Daily"}));
    EXPECT_FALSE(HasJob("Daily"));
    ASSERT_TRUE(HasJob("Nightly"));
    CScheduledTask back;
    ASSERT_EQ(back.LoadTask("Nightly"), 0);
    EXPECT_EQ(back.GetParameters(), "/SCHD /TRD=\"Daily\" /NOPROMPT /ATSHUTDOWN");

    calls.ClearCalls();
    // Empty names fail before the store is reached, in delete, load and save alike.
    EXPECT_EQ(task.DeleteTask(""), kFail);
    EXPECT_EQ(task.LoadTask(""), kFail);
    task.SetTaskName("");
    EXPECT_EQ(task.SaveTask(""), kFail);
    EXPECT_TRUE(calls.Calls().empty());

    // Now the scheduler object itself cannot be created, and load and save pass that on as the
    // general failure.
    calls.FailCreate(true);
    CScheduledTask none;
    EXPECT_EQ(none.LoadTask("Nightly"), kFail);
    EXPECT_EQ(none.SaveNewTask("X"), kFail);
}

// ---- parameters ----

TEST(JobParameters, CheckBoxesAndTheDefinitionReadBack) {
    // The prompt flag is inverted in the text: /NOPROMPT is written when it is false. Each row is
    // built and then read back, so writer and readers must change together.
    const struct {
        bool prompt, shutdown;
        const char* text;
    } boxes[] = {{true, false, "/SCHD /TRD=\"Daily\""},
                 {false, false, "/SCHD /TRD=\"Daily\" /NOPROMPT"},
                 {true, true, "/SCHD /TRD=\"Daily\" /ATSHUTDOWN"},
                 {false, true, "/SCHD /TRD=\"Daily\" /NOPROMPT /ATSHUTDOWN"}};
    for (const auto& b : boxes) {
        EXPECT_EQ(BuildJobParameters("Daily", b.prompt, b.shutdown), b.text);
        EXPECT_EQ(PromptFromParameters(b.text), b.prompt);
        EXPECT_EQ(ShutdownFromParameters(b.text), b.shutdown);
        EXPECT_EQ(ParseDefinitionArgument(b.text), "Daily");
    }
    EXPECT_EQ(BuildJobParameters("", true, false), "/SCHD /TRD=\"\"");
    // The value's first and last characters are taken off as quotes without comparing them, so
    // Daily gives "ail" and a single x gives nothing. Blanks before the opening quote are skipped,
    // text after the closing one is ignored, and /TRD must be in capitals.
    const std::pair<const char*, const char*> parse[] = {{"/SCHD /TRD=Daily", "ail"},
                                                         {"/SCHD", ""},
                                                         {"/TRD=x", ""},
                                                         {"/TRD=", ""},
                                                         {"/TRD=  \"Mi copia\"  /X", "Mi copia"},
                                                         {"/SCHD /TRD=\"Daily.trd\"", "Daily.trd"},
                                                         {"/trd=\"Daily\"", ""}};
    for (const auto& [text, name] : parse)
        EXPECT_EQ(ParseDefinitionArgument(text), name) << text;
}

TEST(CommandLine, TheLastTrdArgumentCounts) {
    // The last /TRD= wins even when it is empty, so "/TRD=x" followed by "/TRD=" gives no name.
    // Only the first equals sign separates, which keeps a=b whole.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"/TRD=first", "/TRD=second"}, "second"},
        {{"/trd=name"}, ""},
        {{"TRD=name"}, ""},
        {{"/TRD="}, ""},
        {{"/TRD=x", "/TRD="}, ""},
        {{"/TRD=Backup.TRD", "otro"}, "Backup.TRD"},
        {{"/TRD=a=b"}, "a=b"}};
    for (const auto& [args, name] : cases)
        EXPECT_EQ(ParseSchedulerCommandLine(args), name);
}

// ---- task list ----

class TaskListTest : public SchedulerEnv {
protected:
    // Counts the batches a listing asks for.
    class Counting final : public platform::ITaskScheduler {
    public:
        // Passes all work to a real scheduler and keeps a reference to the caller's counter, which
        // must therefore outlive this object.
        explicit Counting(int& nexts) : nexts_(nexts) { platform::CreateTaskScheduler(&inner_); }
        HRESULT Enum(std::unique_ptr<platform::IEnumWorkItems>* items) override {
            std::unique_ptr<platform::IEnumWorkItems> inner;
            // The real enumerator is wrapped, so each request for names goes through the counter
            // before it is answered.
            HRESULT hr = inner_->Enum(&inner);
            *items = std::make_unique<Items>(std::move(inner), nexts_);
            return hr;
        }
        HRESULT Activate(const std::string& n, std::unique_ptr<platform::ITask>* t) override {
            return inner_->Activate(n, t);
        }
        HRESULT Delete(const std::string& n) override { return inner_->Delete(n); }
        HRESULT NewWorkItem(const std::string& n, std::unique_ptr<platform::ITask>* t) override {
            return inner_->NewWorkItem(n, t);
        }

    private:
        struct Items final : platform::IEnumWorkItems {
            Items(std::unique_ptr<platform::IEnumWorkItems> i, int& n)
                : inner(std::move(i)), nexts(n) {}
            HRESULT Next(unsigned count, std::vector<std::string>* names) override {
                ++nexts;
                return inner->Next(count, names);
            }
            std::unique_ptr<platform::IEnumWorkItems> inner;
            // A reference, so counts from several enumerators add up in the test's own variable.
            int& nexts;
        };
        std::unique_ptr<platform::ITaskScheduler> inner_;
        int& nexts_;
    };
};

TEST_F(TaskListTest, ListsThisInstallationsJobRunTasksInBatches) {
    // Together with the two foreign tasks made below, the store holds 252 items, enough for
    // several batches. Every second path is in capitals, so the program is matched without regard
    // to case.
    for (int i = 0; i < 250; ++i)
        MakeTask(std::string("T").append(std::to_string(i)),
                 i % 2 ? "C:\\VANTREL\\JOBRUN32" : "C:\\Vantrel\\jobrun32",
                 "/SCHD /TRD=\"D" + std::to_string(i) + "\"");
    MakeTask("Otro programa", "C:\\Otro\\prog", "/SCHD /TRD=\"D1\"");
    // Same folder and program name but another drive: it belongs to a different installation and
    // must not be listed.
    MakeTask("Otra instalacion", "D:\\Vantrel\\jobrun32", "/SCHD /TRD=\"D1\"");
    int nexts = 0;
    Counting store(nexts);
    std::vector<std::string> names;
    EXPECT_EQ(ListJobRunTasks(store, "C:\\Vantrel\\jobrun32", &names), 0);
    EXPECT_EQ(names.size(), 250u);
    EXPECT_EQ(nexts, 4) << "three batches of names, then none";
    EXPECT_EQ(std::count(names.begin(), names.end(), "Otro programa"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Otra instalacion"), 0);

    std::string found;
    // The definition is also matched without regard to case: d17 finds the task whose parameters
    // name D17.
    EXPECT_TRUE(FindTaskForDefinition(store, "C:\\Vantrel\\jobrun32", "d17", &found));
    EXPECT_EQ(found, "T17");
    EXPECT_FALSE(FindTaskForDefinition(store, "C:\\Vantrel\\jobrun32", "Nada", &found));

    // A damaged item is named and passed over: it hides none of the others.
    std::ofstream(tasks_ + "/Roto.job") << "x";
    // Emptied so that the count below belongs to this listing alone.
    names.clear();
    std::vector<std::string> damaged;
    EXPECT_EQ(ListJobRunTasks(store, "C:\\Vantrel\\jobrun32", &names, &damaged), 0);
    EXPECT_EQ(names.size(), 250u);
    EXPECT_EQ(damaged, std::vector<std::string>{"Roto.job"});
    EXPECT_TRUE(FindTaskForDefinition(store, "C:\\Vantrel\\jobrun32", "D17", &found));
    EXPECT_EQ(found, "T17");
}

TEST(TaskListButtons, FollowTheList) {
    // With nothing to edit or delete, Close becomes the default button; as soon as there is a
    // task, Edit takes that over.
    ButtonStates empty = TaskListButtons(true);
    EXPECT_TRUE(empty.closeDefault);
    EXPECT_FALSE(empty.editEnabled || empty.deleteEnabled || empty.editDefault);
    ButtonStates full = TaskListButtons(false);
    EXPECT_TRUE(full.editDefault && full.editEnabled && full.deleteEnabled);
    EXPECT_FALSE(full.closeDefault);
}

// ---- definition view ----

class DefinitionViewTest : public SchedulerEnv {};

std::vector<std::string> Texts(const DefinitionView& view) {
    std::vector<std::string> out;
    // Each item becomes "level text image", for example "2 ( FAT ) C:SISTEMA 6", so a whole tree
    // can be compared as a list of lines.
    for (const TreeItem& item : view.items)
        out.push_back(std::to_string(item.level) + " " + item.text + " " +
                      std::to_string(item.image));
    return out;
}

TEST_F(DefinitionViewTest, DisksAndPartitionsInTheOrderOfTheList) {
    // The partition list decides the order. It goes from disk 1 to disk 2 and back, so disk 1 gets
    // two items, each with just the partition named at that point.
    WriteDefinition("Daily", "d1p1 d2p1 d1p2",
                    {{8063, {{1, 'C', "SISTEMA"}, {4, 'D', "DATOS"}}}, {4000, {{9, '*', ""}}}},
                    "D:\\copias\\daily.jti", "Copia\\ndiaria");
    DefinitionView view = ReadDefinitionView("C:\\Vantrel\\TRDefs\\Daily.trd");
    ASSERT_TRUE(view.loaded);
    EXPECT_EQ(Texts(view), (std::vector<std::string>{
                               "0 Mi PC 0", "1 Disco 1 - 8063MB 1", "2 ( FAT ) C:SISTEMA 6",
                               "1 Disco 2 - 4000MB 1", "2 ( Linux Ext2 ) *: 10",
                               "1 Disco 1 - 8063MB 1", "2 ( NTFS ) D:DATOS 8"}));
    EXPECT_EQ(view.imageFile, "D:\\copias\\daily.jti");
    // The file holds a backslash and an n, which the view turns into a carriage return and line
    // feed.
    EXPECT_EQ(view.description, "Copia\r\ndiaria");
}

TEST_F(DefinitionViewTest, WhatCannotBeShownGivesTheErrorItem) {
    const std::string error = "1 Error Definici\xf3n de Tempra 11";
    // NoDisk names a third disk where there is one, NoPart a second partition where there is one,
    // and Zero describes a disk of size 0.
    WriteDefinition("NoDisk", "d1p1 d3p1", {{100, {{1, 'C', ""}}}}, "x", "");
    WriteDefinition("NoPart", "d1p2", {{100, {{1, 'C', ""}}}}, "x", "");
    WriteDefinition("Zero", "d1p1", {{0, {{1, 'C', ""}}}}, "x", "");
    std::ofstream(drive_ + "/Vantrel/TRDefs/Bad.trd") << "not a definition";
    // Items built before the failure stay: NoDisk still shows disk 1 and its partition, and the
    // error item follows them. The other cases fail at the first step and keep just the root.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"NoDisk", {"0 Mi PC 0", "1 Disco 1 - 100MB 1", "2 ( FAT ) C: 6", error}},
        {"NoPart", {"0 Mi PC 0", error}},
        {"Zero", {"0 Mi PC 0", error}},
        {"Bad", {"0 Mi PC 0", error}},
        {"Missing", {"0 Mi PC 0", error}}};
    for (const auto& [name, items] : cases) {
        DefinitionView view =
            ReadDefinitionView(std::string("C:\\Vantrel\\TRDefs\\") + name + ".trd");
        EXPECT_EQ(Texts(view), items) << name;
    }
    EXPECT_FALSE(ReadDefinitionView("C:\\Vantrel\\TRDefs\\Bad.trd").loaded);
}

TEST(DefinitionView, TypeNamesAndPictures) {
    // The type names come from the engine's string resources, so these must be loaded before the
    // table is checked.
    ASSERT_TRUE(ResLoadStrings(EngineResourceData, EngineResourceSize, false));
    // Codes without a name, here 2 and 99, give an empty text and image 11, the same picture as
    // the error item.
    const std::tuple<int, const char*, int> types[] = {{1, "FAT", 6},
                                                       {3, "No asignado", 12},
                                                       {4, "NTFS", 8},
                                                       {5, "Extendida", 14},
                                                       {7, "HPFS", 9},
                                                       {9, "Linux Ext2", 10},
                                                       {12, "Linux Swap", 15},
                                                       {15, "FAT32", 7},
                                                       {17, "Sin formato", 13},
                                                       {2, "", 11},
                                                       {99, "", 11}};
    for (const auto& [code, name, image] : types) {
        EXPECT_EQ(FileSystemTypeName(code), name) << code;
        EXPECT_EQ(FileSystemTypeImage(code), image) << code;
    }
}

// ---- strings and the language library ----

TEST(SchedulerStrings, TheTableAndItsFormats) {
    // 40030 is the pattern and 40003 the product name, so task names follow the product name in
    // force.
    EXPECT_EQ(FormatId(40030, {LoadString(40003), "Daily"}), "Vantrel ( Daily )");
    EXPECT_EQ(LoadString(40006), "Programaci\xf3n de creaci\xf3n de imagen");
    EXPECT_EQ(FormatId(40000, {"C:\\x.trd"}), "No se pudo encontrar 'C:\\x.trd'.");
    EXPECT_EQ(LoadString(40001), "");
    int present = 0;
    for (unsigned id = 40000; id <= 40039; ++id)
        present += !LoadString(id).empty();
    // Of the 40 ids in the range four have no text, 40001 among them; a missing id gives an empty
    // string, not an error.
    EXPECT_EQ(present, 36);
    // The arguments are strings even for %d, and a doubled percent sign gives a single one.
    EXPECT_EQ(FormatString("%d%% de %s", {"5", "x"}), "5% de x");
}

TEST(SchedulerStrings, LanguageLibraryNamesAndOrder) {
    // From the most exact to the most general: the whole id 0c0a, then the primary language in its
    // low ten bits, 0a, then the name without a number.
    EXPECT_EQ(
        LanguageLibraryNames(0x0C0A),
        (std::vector<std::string>{"JobPlanRes0c0a.dll", "JobPlanRes0a.dll", "JobPlanRes.dll"}));
    EXPECT_EQ(LanguageLibraryNames(0x0409)[1], "JobPlanRes09.dll");

    const std::string folder = jttest::MakeTempDir("lang");
    auto make = [&](const std::string& name, const std::string& product) {
        const std::string src = folder + "/" + name + ".src";
        std::filesystem::create_directories(src);
        // Each line is an id, a tab and the text. A pair such as 100.103 names a control within a
        // dialog, and a written \n becomes a line break when loaded.
        std::ofstream(src + "/strings.txt")
            << "40003\t" << product << "\n40004\tFallo\\nGrave\n100.103\t&Modificar...\n";
        std::ofstream(src + "/res.qrc")
            << "<RCC><qresource prefix=\"/\"><file>strings.txt</file></qresource></RCC>";
        // Despite the .dll name the library is a Qt binary resource, built here by Qt's own rcc
        // tool.
        ASSERT_EQ(jttest::RunCommand("cd '" + src +
                                     "' && /usr/lib/qt6/libexec/rcc -binary res.qrc -o '" + folder +
                                     "/" + name + "'"),
                  0);
    };
    make("JobPlanRes0a.dll", "Primario");
    make("JobPlanRes0c0a.dll", "Completo");
    std::string loaded;
    // Both libraries would suit this id, and the one for the full id is tried first.
    ASSERT_TRUE(LoadLanguageLibrary(folder, 0x0C0A, &loaded));
    EXPECT_EQ(loaded, "JobPlanRes0c0a.dll");
    EXPECT_EQ(LoadString(40003), "Completo");
    EXPECT_EQ(LoadString(40004), "Fallo\nGrave");
    EXPECT_EQ(LoadString(40002), "Cerrar") << "ids the library lacks keep the program's text";
    EXPECT_EQ(LoadControlText(100, 103, "&Edit..."), "&Modificar...");
    EXPECT_EQ(LoadControlText(100, 105, "&Delete"), "&Delete");
    // There is no library for 080a, so the one for the primary language serves.
    ASSERT_TRUE(LoadLanguageLibrary(folder, 0x080A, &loaded));
    EXPECT_EQ(loaded, "JobPlanRes0a.dll");
    EXPECT_EQ(LoadString(40003), "Primario");
    // A load that finds nothing also drops the library loaded before, and the built-in text
    // returns.
    EXPECT_FALSE(LoadLanguageLibrary(folder, 0x0409, &loaded));
    EXPECT_EQ(LoadString(40003), "Vantrel");
    EXPECT_EQ(LoadControlText(100, 103, "&Edit..."), "&Edit...");
    // Leaves later tests with the program's own strings.
    UnloadLanguageLibrary();
}

TEST(SchedulerStrings, TheUserLanguageComesFromTheProfileElseLang) {
    const std::string drive = jttest::MakeTempDir("lc");
    jttest::UseMachineProfile("[machine]\nlocale = es_ES\n[drive C]\nfolder = " + drive + "\n");
    EXPECT_EQ(UserDefaultLangId(), 0x0C0A);
    // Without a locale in the profile the LANG variable decides: fr_FR gives 0x040C, and C falls
    // back to US English, 0x0409.
    jttest::UseMachineProfile("[machine]\n[drive C]\nfolder = " + drive + "\n");
    const char* old = std::getenv("LANG");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = old ? old : "";
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(UserDefaultLangId(), 0x040C);
    setenv("LANG", "C", 1);
    EXPECT_EQ(UserDefaultLangId(), 0x0409);
    // A variable that was not set is removed again rather than left empty.
    if (old)
        setenv("LANG", saved.c_str(), 1);
    else
        unsetenv("LANG");
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
