// The real jobplan32, started offscreen with a UI script, schedules a definition.

#include "tests/scheduler/SchedulerTestEnv.h"

#include <fstream>

using namespace schedtest;

namespace {

class SchedulerEndToEnd : public SchedulerEnv {};

TEST_F(SchedulerEndToEnd, SchedulesADefinitionWithADailyTrigger) {
    WriteDefinition("Daily", "d1p1", {{8063, {{1, 'C', "SISTEMA"}}}}, "D:\\copias\\d.jti", "");
    const std::string script = drive_ + "/ui.script";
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
    EXPECT_EQ(record.find("unscripted"), std::string::npos) << record;
    EXPECT_EQ(record.find("problem"), std::string::npos) << record;

    ASSERT_TRUE(HasJob("Vantrel ( Daily )"));
    ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/jobfile.py dump '" +
                                     tasks_ + "/Vantrel ( Daily ).job'",
                                 &out),
              0)
        << out;
    EXPECT_NE(out.find("application=C:\\Vantrel\\jobrun32\n"), std::string::npos) << out;
    EXPECT_NE(out.find("parameters=/SCHD /TRD=\"Daily\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("working_directory=C:\\Vantrel\n"), std::string::npos) << out;
    EXPECT_NE(out.find(",22,15,0,0,0,1,1,0,0,0,0\n"), std::string::npos) << out;

    // Without a definition file: message 40000 and nothing scheduled.
    std::ofstream(script) << "message OK\n";
    std::filesystem::remove(script + ".record");
    jttest::RunCommand("QT_QPA_PLATFORM=offscreen JT_UI_SCRIPT='" + script +
                           "' '" JT_JOBPLAN32 "' '/TRD=Nada'",
                       &out);
    EXPECT_NE(Bytes(script + ".record")
                  .find("No se pudo encontrar 'C:\\\\Vantrel\\\\TRDefs\\\\Nada.trd'."),
              std::string::npos)
        << Bytes(script + ".record");
    EXPECT_FALSE(HasJob("Vantrel ( Nada )"));
}

} // namespace
