/*
 * Runs the task store against a temporary folder mounted as drive C, then the text that describes
 * a trigger. The store tests create items through the scheduler interface and check the same items
 * as .job files on the host, since tasks_ is the host's view of C:\WINDOWS\Tasks. A separate
 * Python tool reads and writes those files too, so an error shared by the store's own reader and
 * writer would still show. The last store test swaps the store for a recording double. The trigger
 * text test needs neither drive nor store.
 */
#include "platform/TaskScheduler.h"

#include "platform/MachineProfile.h"
#include "platform/Registry.h"
#include "platform/ScriptedTaskScheduler.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Ends in a space because callers append the subcommand directly. JT_SOURCE_DIR has to be a string
// literal, as it is joined to its neighbours at compile time.
const std::string kTool = "python3 " JT_SOURCE_DIR "/tests/tools/jobfile.py ";

// Each test gets its own store over a temporary drive. Tests may therefore reuse item names and
// check files through tasks_ while the store speaks of C:\WINDOWS\Tasks.
class TaskStoreTest : public testing::Test {
protected:
    void SetUp() override {
        drive_ = jttest::MakeTempDir("drive_c");
        jttest::UseMachineProfile(
            "[machine]\nfamily = 9x\nadmin = yes\n[drive C]\nfolder = " + drive_ + "\n");
        // The profile above has to be in force first, because the store's folder lies on the drive
        // C that it defines.
        ASSERT_EQ(CreateTaskScheduler(&store_), S_OK);
        tasks_ = drive_ + "/WINDOWS/Tasks";
        ASSERT_TRUE(std::filesystem::is_directory(tasks_));
    }
    // Runs even when a test body stopped at a failed ASSERT, so a changed TasksFolder is not left
    // for the next test.
    void TearDown() override { SetTasksFolderValue(nullptr); }

    // Stores the TasksFolder value (null: removes it, so the default answers again).
    static void SetTasksFolderValue(const char* value) {
        HKEY key = nullptr;
        ASSERT_EQ(Registry().RegCreateKeyEx(HKEY_LOCAL_MACHINE,
                                            "Software\\Microsoft\\SchedulingAgent", KEY_ALL_ACCESS,
                                            &key, nullptr),
                  0u);
        // The size passed for a REG_SZ counts the terminator: "C:\T" has four characters and is
        // stored as five bytes. The delete may find nothing, as TearDown also runs after tests
        // that never set the value, so its result is not looked at.
        if (value)
            Registry().RegSetValueEx(key, "TasksFolder", REG_SZ,
                                     reinterpret_cast<const std::uint8_t*>(value),
                                     static_cast<std::uint32_t>(std::strlen(value) + 1));
        else
            Registry().RegDeleteValue(key, "TasksFolder");
        Registry().RegCloseKey(key);
    }

    // Stores a minimal item, with a trigger only on request. A failed ASSERT here leaves this
    // helper but not the calling test, which goes on without the item.
    void NewItem(const std::string& name, const std::string& program, bool trigger) {
        std::unique_ptr<ITask> task;
        ASSERT_EQ(store_->NewWorkItem(name, &task), S_OK);
        ASSERT_EQ(task->SetApplicationName(program), S_OK);
        if (trigger) {
            std::uint16_t index = 0;
            ASSERT_EQ(task->CreateTrigger(&index), S_OK);
        }
        // With a null name, Save writes to the item's own file, here <name>.job in the Tasks
        // folder.
        ASSERT_EQ(task->Save(nullptr, false), S_OK);
    }

    std::string drive_, tasks_;
    std::unique_ptr<ITaskScheduler> store_;
};

// Checks the file format in both directions: the tool dumps what the store saved, then the store
// loads and saves again what the tool wrote.
TEST_F(TaskStoreTest, ItemsAreJobFilesTheIndependentToolReadsAndWrites) {
    std::unique_ptr<ITask> task;
    ASSERT_EQ(store_->NewWorkItem("Copia diaria", &task), S_OK);
    task->SetApplicationName("C:\\Vantrel\\jobrun32");
    task->SetParameters("/SCHD /TRD=\"Daily\" /NOPROMPT");
    task->SetWorkingDirectory("C:\\Vantrel");
    task->SetComment("Comentario \xe9"); // é in 1252
    // Starts at 9 so that the 0 expected below can only come from CreateTrigger.
    std::uint16_t index = 9;
    ASSERT_EQ(task->CreateTrigger(&index), S_OK);
    EXPECT_EQ(index, 0);
    TASK_TRIGGER t;
    // The new trigger is fetched, changed and set back, so the fields not touched here keep what
    // CreateTrigger gave them.
    ASSERT_EQ(task->GetTrigger(0, &t), S_OK);
    t.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
    t.wStartHour = 21;
    t.wStartMinute = 30;
    // For a weekly trigger the first word is the interval in weeks and the second a mask of days
    // with Sunday as bit 0. 0x22 has bits 1 and 5 set: every 2 weeks on Monday and Friday.
    t.Type = {2, 0x22, 0, 0};
    ASSERT_EQ(task->SetTrigger(0, t), S_OK);
    ASSERT_EQ(task->Save(nullptr, false), S_OK);
    std::string file;
    task->GetCurFile(&file);
    EXPECT_EQ(file, "C:\\WINDOWS\\Tasks\\Copia diaria.job");

    std::string out;
    ASSERT_EQ(jttest::RunCommand(kTool + "dump '" + tasks_ + "/Copia diaria.job'", &out), 0) << out;
    EXPECT_NE(out.find("application=C:\\Vantrel\\jobrun32\n"), std::string::npos) << out;
    EXPECT_NE(out.find("parameters=/SCHD /TRD=\"Daily\" /NOPROMPT\n"), std::string::npos);
    EXPECT_NE(out.find("working_directory=C:\\Vantrel\n"), std::string::npos);
    // The store holds the comment as the single byte 0xE9; the tool prints it as UTF-8, which is
    // how this literal is written.
    EXPECT_NE(out.find("comment=Comentario é\n"), std::string::npos);
    // After the start time 21,30 come three zeros, the type 2 (weekly) and the four words 2, 34
    // (0x22), 0, 0. The match starts at the hour because the begin date in front was not set by
    // this test.
    EXPECT_NE(out.find(",21,30,0,0,0,2,2,34,0,0,0\n"), std::string::npos) << out;

    // The tool's file, with user data and a signature-like tail, reads back and is kept whole.
    const std::string written = tasks_ + "/tool.job";
    // The text is unescaped twice. Four backslashes here become two in the string, the shell's
    // single quotes keep both, and printf turns them into one, giving C:\Otro\prog. As it is
    // printf's format, a percent sign in it would need doubling.
    const std::string lines =
        "application=C:\\\\Otro\\\\prog\nparameters=-x\nauthor=yo\nuser_data=0102\n"
        "trigger=2026,1,2,0,0,0,7,45,0,0,0,1,3,0,0,0,0\ntail=aabbccdd\n";
    ASSERT_EQ(jttest::RunCommand("printf '" + lines + "' | " + kTool + "write '" + written + "'"),
              0);
    std::ifstream in(written, std::ios::binary);
    // Taken before the store opens the file, to compare with the bytes after Save.
    const std::string before{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(store_->Activate("TOOL", &task), S_OK);
    std::string text;
    task->GetApplicationName(&text);
    EXPECT_EQ(text, "C:\\Otro\\prog");
    task->GetCreator(&text);
    EXPECT_EQ(text, "yo");
    ASSERT_EQ(task->GetTrigger(0, &t), S_OK);
    EXPECT_EQ(t.wStartHour, 7);
    EXPECT_EQ(t.Type[0], 3);
    // Nothing was changed, so the saved file has to match byte for byte, including the user data
    // and tail that this test never reads through ITask.
    ASSERT_EQ(task->Save(nullptr, false), S_OK);
    std::ifstream again(written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before);
}

TEST_F(TaskStoreTest, CallsAnswerTheResultsTheSchedulerTests) {
    NewItem("Uno", "C:\\p", true);
    std::unique_ptr<ITask> task;
    EXPECT_EQ(store_->Activate("uno", &task), S_OK) << "names match case-blind";
    // These results are Win32 error codes in the low word under 0x8007: 2 is file not found, 0x50
    // file exists and 0x7B invalid name.
    EXPECT_EQ(store_->Activate("Dos", &task), static_cast<HRESULT>(0x80070002u));
    EXPECT_EQ(store_->Delete("Dos"), static_cast<HRESULT>(0x80070002u));
    EXPECT_EQ(store_->NewWorkItem("UNO", &task), static_cast<HRESULT>(0x80070050u));
    EXPECT_EQ(store_->NewWorkItem("a:b", &task), static_cast<HRESULT>(0x8007007Bu));
    ASSERT_EQ(store_->Activate("Uno", &task), S_OK);
    // The name check also covers the last part of a full path, not just the bare names given to
    // NewWorkItem.
    EXPECT_EQ(task->Save("C:\\WINDOWS\\Tasks\\x|y.job", true), static_cast<HRESULT>(0x8007007Bu));
    EXPECT_EQ(task->SaveCompleted("bad?name"), static_cast<HRESULT>(0x8007007Bu));
    TASK_TRIGGER t;
    EXPECT_EQ(task->GetTrigger(1, &t), SCHED_E_TRIGGER_NOT_FOUND);
    // Save with remember makes the new file current.
    ASSERT_EQ(task->Save("C:\\WINDOWS\\Tasks\\Otro.job", true), S_OK);
    std::string file;
    task->GetCurFile(&file);
    EXPECT_EQ(file, "C:\\WINDOWS\\Tasks\\Otro.job");
    EXPECT_TRUE(std::filesystem::exists(tasks_ + "/Otro.job"));
    // Saving as Otro.job wrote a second file and did not rename the first, so Uno is still there
    // to delete.
    EXPECT_EQ(store_->Delete("UNO"), S_OK);
    EXPECT_FALSE(std::filesystem::exists(tasks_ + "/Uno.job"));
}

// Next appends to the vector. With five items and batches of three, the first call adds 3 and
// gives S_OK, the second adds the last 2 and gives S_FALSE, and the third adds none.
TEST_F(TaskStoreTest, EnumGivesBatchesAndSFalseAtTheEnd) {
    for (int i = 0; i < 5; ++i)
        NewItem(std::string("T").append(std::to_string(i)), "C:\\p", false);
    std::ofstream(tasks_ + "/notes.txt") << "not an item";
    std::unique_ptr<IEnumWorkItems> items;
    ASSERT_EQ(store_->Enum(&items), S_OK);
    std::vector<std::string> names;
    EXPECT_EQ(items->Next(3, &names), S_OK);
    EXPECT_EQ(items->Next(3, &names), S_FALSE);
    EXPECT_EQ(names.size(), 5u);
    EXPECT_EQ(items->Next(3, &names), S_FALSE);
    EXPECT_EQ(names.size(), 5u);
    // Sorted first, so the test does not depend on the order of enumeration.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.front(), "T0.job");
}

TEST_F(TaskStoreTest, DamagedFilesFailActivateAndTheParserStaysInside) {
    NewItem("Bueno", "C:\\jobrun32", true);
    std::ifstream in(tasks_ + "/Bueno.job", std::ios::binary);
    const std::vector<std::uint8_t> good{std::istreambuf_iterator<char>(in), {}};
    JobFile job;
    std::string why;
    ASSERT_TRUE(ParseJobFile(good, &job, &why)) << why;
    EXPECT_EQ(SerializeJobFile(job), good);
    // Every cut of a whole file is refused, and so is a count past the end.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // n stops one short of the full size, so the intact file is never among the cuts; n = 0
        // tries an empty one.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(ParseJobFile(cut, &job, &why)) << n;
    }
    std::vector<std::uint8_t> bad = good;
    // The count is a 16-bit little-endian value, so FF 7F reads as 0x7FFF, or 32767 characters,
    // far past the end of this small file.
    bad[70] = 0xFF; // the application name's count
    bad[71] = 0x7F;
    EXPECT_FALSE(ParseJobFile(bad, &job, &why));
    std::ofstream(tasks_ + "/Roto.job", std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.data()), static_cast<long>(bad.size()));
    std::unique_ptr<ITask> task;
    // Code 0x0D is invalid data. The damaged file still occupies its name, so NewWorkItem answers
    // that the file exists.
    EXPECT_EQ(store_->Activate("Roto", &task), static_cast<HRESULT>(0x8007000Du));
    EXPECT_EQ(store_->NewWorkItem("Roto", &task), static_cast<HRESULT>(0x80070050u));
}

TEST_F(TaskStoreTest, AnEmptyTasksFolderMeansNotInstalledAndTheDoubleFailsOrRecords) {
    SetTasksFolderValue("");
    std::unique_ptr<ITaskScheduler> none;
    EXPECT_EQ(CreateTaskScheduler(&none), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(none, nullptr);
    SetTasksFolderValue(nullptr);
    EXPECT_EQ(TasksFolder(), "C:\\WINDOWS\\Tasks");

    // Constructing the double is enough for CreateTaskScheduler to answer from it; the calls made
    // through none end up in its list.
    ScriptedTaskScheduler double_;
    double_.FailCreate(true);
    EXPECT_EQ(CreateTaskScheduler(&none), REGDB_E_CLASSNOTREG);
    double_.FailCreate(false);
    ASSERT_EQ(CreateTaskScheduler(&none), S_OK);
    std::unique_ptr<ITask> task;
    none->Activate("x", &task);
    none->Delete("x");
    EXPECT_EQ(double_.Calls(), (std::vector<std::string>{"Activate x", "Delete x"}));
}

} // namespace

#include "platform/TaskTriggerText.h"

namespace {

TEST(TaskTriggerText, SummariesInSpanish) {
    // Gives the rows a common start, 18/12/2026 at 9:05, so they differ in type and words alone.
    auto trigger = [](std::uint32_t type, std::array<std::uint16_t, 4> words) {
        TASK_TRIGGER t;
        t.wBeginYear = 2026;
        t.wBeginMonth = 12;
        t.wBeginDay = 18;
        t.wStartHour = 9;
        t.wStartMinute = 5;
        t.TriggerType = type;
        t.Type = words;
        return t;
    };
    // Expected texts are in 1252. A literal is split after \xed where an "a" follows, since a hex
    // escape swallows all hex digits after it. In the weekly row 0x0A is bits 1 and 3, Monday and
    // Wednesday. In the monthly row the first two words form one mask of days: bit 0 is day 1, and
    // bit 14 of the second word is 16 + 14 + 1 = 31. 0x0FFF sets all twelve months, hence "cada
    // mes".
    const std::pair<TASK_TRIGGER, const char*> cases[] = {
        {trigger(TASK_TIME_TRIGGER_DAILY, {1, 0, 0, 0}), "A las 9:05 cada d\xed"
                                                         "a, a partir del 18/12/2026"},
        {trigger(TASK_TIME_TRIGGER_DAILY, {3, 0, 0, 0}), "A las 9:05 cada 3 d\xed"
                                                         "as, a partir del 18/12/2026"},
        {trigger(TASK_TIME_TRIGGER_WEEKLY, {2, 0x0A, 0, 0}),
         "A las 9:05 cada 2 semanas los lunes, mi\xe9rcoles, a partir del 18/12/2026"},
        {trigger(TASK_TIME_TRIGGER_MONTHLYDATE, {0x0001, 0x4000, 0x0FFF, 0}),
         "A las 9:05 el d\xed"
         "a 1, 31 de cada mes, a partir del 18/12/2026"},
        {trigger(TASK_TIME_TRIGGER_ONCE, {0, 0, 0, 0}), "A las 9:05 el 18/12/2026"},
        {trigger(TASK_EVENT_TRIGGER_AT_LOGON, {0, 0, 0, 0}), "Al iniciar la sesi\xf3n"}};
    for (const auto& [t, text] : cases)
        EXPECT_EQ(TriggerSummary(t), text);
    EXPECT_EQ(ScheduleTypes().size(), 7u);
    EXPECT_EQ(ScheduleTypeName(TASK_TIME_TRIGGER_WEEKLY), "Semanalmente");
}

} // namespace
