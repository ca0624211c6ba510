/*
 * Feeds argument lists to the boot selector's command line parser and checks the switch mask, the
 * stored values and the exact console text. A successful parse prints nothing; bad arguments and
 * help both make Parse return false after showing the usage screen, so its result alone does not
 * tell them apart.
 */
#include "boottools/CommandLine.h"

#include "tests/boottools/BootFixtures.h"

#include <gtest/gtest.h>

using namespace boottools;

namespace {

// Compared byte for byte with the console output, including tabs, CR LF pairs and spelling, so any
// edit to the help text has to be repeated here.
const char kUsage[] =
    "\r\nVO Roru -- Version 2.0\r\n\r\nActivates the selected partition and reboots the "
    "computer.\r\n\r\nUsage:   JTBOOT32 [/A][/P:number][/S][/V:label][/?]\r\n\r\nSwitches:\r\n"
    "\t   /A         Mark active, but do not reboot\r\n"
    "\t   /P:number  Select the operating system partition using\r\n"
    "\t\t      the ID number of the partition (1,2,..)\r\n"
    "\t\t      \r\n" // its help text ends with a line end
    "\t   /S         Show partiton information and ID numbers\r\n"
    "\t   /V:label   Select the operating system partition using\r\n"
    "\t\t      the volume label\r\n"
    "\t   /?         Shows this help screen\r\n"
    "\r\n\r\n";

// Mixes both prefixes, slash and dash, with both letter cases. The mask is compared for equality,
// so an extra switch fails too. Values keep their case, while the program name loses its folder
// and is upper-cased.
TEST(CommandLine, SwitchesMatchCaseBlindWithValues) {
    boottest::ScriptConsole con;
    auto cl = CommandLine::ForBootSelector();
    ASSERT_TRUE(cl.Parse(con, {"C:\\TOOLS\\jtboot32.exe", "/a", "-p:2", "/v:Data", "/M", "/rescue",
                               "/os", "/inst", "/s"}));
    EXPECT_EQ(cl.Given(), kSwActiveOnly | kSwPartition | kSwLabel | kSwMultiple | kSwRescue |
                              kSwOs | kSwInst | kSwShow);
    EXPECT_EQ(cl.Value(kSwPartition), "2");
    EXPECT_EQ(cl.Value(kSwLabel), "Data");
    EXPECT_EQ(cl.ProgramName(), "JTBOOT32.EXE");
    EXPECT_EQ(con.output, "");
}

TEST(CommandLine, InvalidArgumentsAndHelpShowTheUsageScreen) {
    struct Case {
        std::vector<std::string> args;
        std::string prefix;
    } cases[] = {
        {{"jtboot32.exe", "/X"}, "\r\nInvalid parameter: /X\r\n"},
        {{"jtboot32.exe", "/AS"}, "\r\nInvalid parameter: /AS\r\n"},
        {{"jtboot32.exe", "P:1"}, "\r\nInvalid parameter: P:1\r\n"},
        {{"jtboot32.exe", "/P"}, "\r\nInvalid parameter: /P\r\n"},
        {{"jtboot32.exe", "/?"}, ""},
        {{"jtboot32.exe", "/A", "/h"}, ""},
    };
    for (const auto& c : cases) {
        boottest::ScriptConsole con;
        auto cl = CommandLine::ForBootSelector();
        EXPECT_FALSE(cl.Parse(con, c.args));
        EXPECT_EQ(con.output, c.prefix + kUsage) << c.args.back();
    }
}

// The colon makes the difference: "/P:" is accepted with nothing after it, while "/P" alone is an
// invalid parameter.
TEST(CommandLine, EmptyValueAfterTheColon) {
    boottest::ScriptConsole con;
    auto cl = CommandLine::ForBootSelector();
    ASSERT_TRUE(cl.Parse(con, {"jtboot32", "/P:"}));
    EXPECT_TRUE(cl.Has(kSwPartition));
    EXPECT_EQ(cl.Value(kSwPartition), "");
}

} // namespace
