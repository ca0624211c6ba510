// The real jobplan32, started offscreen with a UI script, schedules a definition.

#include "platform/Processes.h"
#include "platform/Win32Error.h"
#include "tests/scheduler/SchedulerTestEnv.h"
#include "tests/support/Screenshot.h"

#include <fstream>

using namespace schedtest;

namespace {

// Each test writes a script, starts the program as a separate process and then judges it from
// outside: by exit code, output, the record beside the script and the job files in the tasks
// folder.
class SchedulerEndToEnd : public SchedulerEnv {
protected:
    // A folder of the test-output folder for the pictures of the windows a run shows.
    static std::string Shots(const std::string& name) {
        const std::string folder = jttest::TestOutputFolder() + "/SchedulerEndToEnd." + name;
        // Emptied first, or pictures from an earlier run would satisfy HasPictures although this
        // run took none.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder;
    }
    static bool HasPictures(const std::string& folder) {
        // An empty file does not count, so a picture that was opened but never written fails the
        // check.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".png" && entry.file_size() > 0)
                return true;
        return false;
    }
    // jobplan32 started as the README says, offscreen, with a UI script.
    int Run(const std::string& script, const std::string& shots, const std::string& args,
            std::string* out) {
        // The variables stand before the command, so they hold for this one process only. Paths
        // are quoted here, but args go to the shell as they are and the caller must quote names
        // with spaces. Error output is joined into out.
        return jttest::RunCommand("QT_QPA_PLATFORM=offscreen JT_UI_SHOTS='" + shots +
                                      "' JT_UI_SCRIPT='" + script + "' '" JT_JOBPLAN32 "' " + args +
                                      " 2>&1",
                                  out);
    }
};

TEST_F(SchedulerEndToEnd, SchedulesADefinitionWithADailyTrigger) {
    WriteDefinition("Daily", "d1p1", {{8063, {{1, 'C', "SISTEMA"}}}}, "D:\\copias\\d.jti", "");
    const std::string script = drive_ + "/ui.script";
    // Buttons may be named by number: 1 is the standard OK id and 2 is Cancel. The time is set
    // after btnNew has added a trigger, and OK then leads to the message answered by the last
    // line.
    std::ofstream(script) << "form CPropertySheet\n"
                             "  press btnNew\n"
                             "  set spnHour 22\n"
                             "  set spnMinute 15\n"
                             "  press 1\n"
                             "message OK\n";
    std::string out;
    const int rc = jttest::RunCommand("QT_QPA_PLATFORM=offscreen JT_UI_SCRIPT='" + script + "' '" +
                                          JT_JOBPLAN32 "' '/TRD=Daily'",
                                      &out);
    EXPECT_EQ(rc, 0) << out;
    const std::string record = Bytes(script + ".record");
    EXPECT_NE(record.find("form CPropertySheet result=1"), std::string::npos) << record;
    EXPECT_NE(record.find("text=\"'Vantrel ( Daily )' se ha programado y aparecerá en la "
                          "carpeta Tareas programadas de Windows.\""),
              std::string::npos)
        << record;
    // Neither word may appear: each question was answered by a script line and no scripted action
    // failed.
    EXPECT_EQ(record.find("unscripted"), std::string::npos) << record;
    EXPECT_EQ(record.find("problem"), std::string::npos) << record;

    // Fatal when missing, because the dump below needs the file.
    ASSERT_TRUE(HasJob("Vantrel ( Daily )"));
    ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/jobfile.py dump '" +
                                     tasks_ + "/Vantrel ( Daily ).job'",
                                 &out),
              0)
        << out;
    EXPECT_NE(out.find("application=C:\\Vantrel\\jobrun32\n"), std::string::npos) << out;
    EXPECT_NE(out.find("parameters=/SCHD /TRD=\"Daily\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("working_directory=C:\\Vantrel\n"), std::string::npos) << out;
    // 22 and 15 are the hour and minute the script typed into the sheet.
    EXPECT_NE(out.find(",22,15,0,0,0,1,1,0,0,0,0\n"), std::string::npos) << out;

    // Without a definition file: message 40000 and nothing scheduled.
    std::ofstream(script) << "message OK\n";
    // The old record goes first, so the text found below can only come from this second run.
    std::filesystem::remove(script + ".record");
    jttest::RunCommand("QT_QPA_PLATFORM=offscreen JT_UI_SCRIPT='" + script +
                           "' '" JT_JOBPLAN32 "' '/TRD=Nada'",
                       &out);
    // The record doubles each backslash and the C++ literal doubles them again, hence four here
    // for one in the path.
    EXPECT_NE(Bytes(script + ".record")
                  .find("No se pudo encontrar 'C:\\\\Vantrel\\\\TRDefs\\\\Nada.trd'."),
              std::string::npos)
        << Bytes(script + ".record");
    EXPECT_FALSE(HasJob("Vantrel ( Nada )"));
}

TEST_F(SchedulerEndToEnd, DamagedJobFilesAreNamedAndTheGoodTaskListed) {
    // Made before the damaged files because the path of its job file is passed to the call that
    // writes them.
    MakeTask("Semanal", "C:\\Vantrel\\jobrun32", "/SCHD /TRD=\"Semanal\"");
    WriteDamagedJobs(tasks_, tasks_ + "/Semanal.job");
    // Blocks are listed in the order the forms open. Pressing 103 opens the property sheet while
    // the list's block is still under way, so the sheet's own block runs and cancels it before the
    // list's "press 2" closes the list.
    const std::string script = drive_ + "/ui.script";
    // Edit opens the listed task's sheet: the good task is there.
    std::ofstream(script) << "message OK\n"
                             "form CSchedulerDlg\n"
                             "  press 103\n"
                             "  press 2\n"
                             "form CPropertySheet\n"
                             "  press 2\n";
    const std::string shots = Shots("DamagedJobFiles");
    std::string out;
    EXPECT_EQ(Run(script, shots, "", &out), 0) << out;
    const std::string record = Bytes(script + ".record");
    EXPECT_NE(record.find("message caption=\"Advertencia\" text=\"Las siguientes tareas "
                          "programadas están dañadas y no se muestran:"),
              std::string::npos)
        << record;
    // The names come from RejectedJobs rather than a fixed list, so each one it reports has to
    // appear in the warning with its full Windows path.
    for (const std::string& name : RejectedJobs(tasks_))
        EXPECT_NE(record.find("C:\\\\WINDOWS\\\\Tasks\\\\" + name), std::string::npos)
            << name << "\n"
            << record;
    EXPECT_NE(record.find("form CSchedulerDlg result="), std::string::npos) << record;
    EXPECT_NE(record.find("form CPropertySheet result="), std::string::npos) << record;
    EXPECT_EQ(record.find("problem"), std::string::npos) << record;
    EXPECT_TRUE(HasPictures(shots));
}

TEST_F(SchedulerEndToEnd, ANonAsciiDefinitionFromTheTerminalAndFromAProgram) {
    WriteDefinition("Semanal año", "d1p1", {{8063, {{1, 'C', "SISTEMA"}}}}, "D:\\c.jti", "");
    const std::string script = drive_ + "/ui.script";
    std::ofstream(script) << "form CPropertySheet\n  press btnNew\n  press 1\nmessage OK\n";
    const std::string shots = Shots("NonAsciiDefinition");
    std::string out;
    // From a UTF-8 shell.
    EXPECT_EQ(Run(script, shots, "'/TRD=Semanal año'", &out), 0) << out;
    EXPECT_TRUE(HasJob("Vantrel ( Semanal año )")) << Bytes(script + ".record");
    // Only the sheet shows: no list window behind it.
    EXPECT_NE(Bytes(script + ".record").find("visible CPropertySheet\n"), std::string::npos)
        << Bytes(script + ".record");
    EXPECT_TRUE(HasPictures(shots));

    // From a program, as the front end starts it: an ANSI command line through the platform.
    std::filesystem::remove(tasks_ + "/Vantrel ( Semanal año ).job");
    // The command line below names C:\Vantrel\jobplan32, so the program has to exist on the test's
    // drive C.
    std::filesystem::copy_file(JT_JOBPLAN32, drive_ + "/Vantrel/jobplan32");
    std::filesystem::remove(script + ".record");
    // Passed on by inheritance this time, as CreateProcess is given no environment here.
    setenv("JT_UI_SCRIPT", script.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::PROCESS_INFORMATION pi;
    // The byte 0xF1 is ñ in the ANSI code page, while the job file and its dump are checked in
    // UTF-8. Both ways of starting must lead to the same task name.
    const bool started = platform::Processes().CreateProcess(
        nullptr, "\"C:\\Vantrel\\jobplan32\" /TRD=\"Semanal a\xF1o\"", nullptr, &pi);
    unsetenv("JT_UI_SCRIPT");
    ASSERT_TRUE(started) << platform::GetLastError();
    EXPECT_EQ(platform::Processes().WaitForSingleObject(pi.hProcess, 60000),
              platform::WAIT_OBJECT_0);
    // Preset to failure, so a query that stores nothing is not taken for exit code 0.
    std::uint32_t code = 1;
    platform::Processes().GetExitCodeProcess(pi.hProcess, &code);
    platform::Processes().CloseHandle(pi.hProcess);
    platform::Processes().CloseHandle(pi.hThread);
    EXPECT_EQ(code, 0u) << Bytes(script + ".record");
    EXPECT_TRUE(HasJob("Vantrel ( Semanal año )")) << Bytes(script + ".record");
    ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/jobfile.py dump '" +
                                     tasks_ + "/Vantrel ( Semanal año ).job'",
                                 &out),
              0)
        << out;
    EXPECT_NE(out.find("parameters=/SCHD /TRD=\"Semanal año\"\n"), std::string::npos) << out;
}

TEST_F(SchedulerEndToEnd, ABrokenProfileIsNamedFirst) {
    const std::string dir = jttest::MakeTempDir("profiles");
    std::filesystem::create_directory(dir + "/folder.ini");
    std::ofstream(dir + "/bom.ini") << "\xEF\xBB\xBF" << Profile("yes");
    // The fourth line is a key without "=", which is the line number the message must give.
    std::ofstream(dir + "/bad.ini") << "[machine]\nfamily = 9x\n[drive C]\nfolder\n";
    struct Case {
        const char* profile;
        int exit;
        const char* says;
    } cases[] = {
        {"bad.ini", 2, "jobplan32: machine profile bad.ini: line 4: expected key = value"},
        {"folder.ini", 2, "jobplan32: machine profile folder.ini is a folder, not a profile file"},
        {"missing.ini", 2, "jobplan32: cannot read machine profile missing.ini: No such file"},
        // Read despite its byte-order mark: the definition is looked for on drive C.
        {"bom.ini", 1, ""},
    };
    const std::string script = drive_ + "/ui.script";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        std::ofstream(script) << "message OK\n";
        // Script and record are renewed for each case. The check after the loop therefore reads
        // the record of the last case, bom.ini, so that case must stay last.
        std::filesystem::remove(script + ".record");
        std::string out;
        // Run from the profiles' folder so that JT_MACHINE is a bare file name and the messages
        // can be compared without a temporary path.
        const int rc = jttest::RunCommand("cd '" + dir + "' && JT_MACHINE=" + c.profile +
                                              " QT_QPA_PLATFORM=offscreen JT_UI_SCRIPT='" + script +
                                              "' '" JT_JOBPLAN32 "' /TRD=Nada 2>&1",
                                          &out);
        EXPECT_EQ(rc, c.exit) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_NE(Bytes(script + ".record").find("No se pudo encontrar 'C:\\\\Vantrel\\\\TRDefs"),
              std::string::npos)
        << Bytes(script + ".record");
}

} // namespace
