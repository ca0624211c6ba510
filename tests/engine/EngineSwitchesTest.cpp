/*
 * Checks the switch table and the object that records which switches were given and with what
 * values. A switch is turned on either by its id through Set or by SetArguments parsing a command
 * line, and the getters then return 0 with a value or a code saying why there is none. The last
 * test compares number parsing with the C library's.
 */
#include "engine/services/EngineSwitches.h"

#include "engine/support/EngineResource.h"
#include "engine/support/ResourceFile.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// The top four bits of an id are its group and the rest a bit within it: TIMER is bit 0x80 of
// group 3.
const std::uint32_t DCS = 0x10001000, DBG = 0x00000010, USG = 0x00800000, NDBG = 0x20000010,
                    CMD = 0x00000008, UVM = 0x10000020, AMW = 0x00000001, TIMER = 0x30000080,
                    UOBB = 0x30000100, MBR = 0x20000040;

TEST(SwitchTable, Shape) {
    const auto& t = SwitchTable();
    // Sets drop duplicates, so the sizes below count distinct ids and distinct names.
    std::set<std::uint32_t> ids;
    std::set<std::string> names;
    for (const auto& d : t) {
        ids.insert(d.id);
        names.insert(d.name);
        EXPECT_EQ(d.supported, std::string(d.name) == "UOBB" ? 1 : 0) << d.name;
        EXPECT_EQ(d.repeatable, std::string(d.name) == "USG" ? 1u : 0u) << d.name;
        // No id has empty low bits, which leaves 0 free as SwitchId's answer for an unknown name.
        EXPECT_NE(d.id & 0x0FFFFFFF, 0u) << d.name;
    }
    EXPECT_EQ(ids.size(), 96u);
    EXPECT_EQ(names.size(), 96u);
    EXPECT_STREQ(t.front().name, "800");
    EXPECT_STREQ(t.back().name, "SWP");
    // A lower-case name is found too.
    EXPECT_EQ(SwitchId("dcs"), DCS);
    EXPECT_EQ(SwitchId("NOPE"), 0u);

    // Every help message but F4K's (529) is in the engine's message table.
    RESOURCE_FILE rf;
    // The last argument asks for no copy, so the strings stay in the built-in data.
    ASSERT_TRUE(rf.LoadStrings(EngineResourceData, EngineResourceSize, false));
    for (const auto& d : t) {
        if (d.helpMessage < 0 || d.helpMessage == 529)
            continue;
        EXPECT_NE(rf.FindString(static_cast<std::uint32_t>(d.helpMessage)), nullptr) << d.name;
    }
    for (const auto& d : t) {
        if (d.id == DBG) {
            EXPECT_STREQ(rf.FindString(static_cast<std::uint32_t>(d.helpMessage)),
                         "Permitir mensajes de depuraci\xF3n");
        }
    }
}

TEST(EngineSwitches, ProgramSetSwitches) {
    ENGINE_SWITCHES sw;
    EXPECT_FALSE(sw.IsSet(NDBG));
    EXPECT_EQ(sw.Set(NDBG), 0u);
    EXPECT_TRUE(sw.IsSet(NDBG));
    // Filled beforehand to show that the getter empties the string when the switch has no value.
    std::string v = "junk";
    EXPECT_EQ(sw.GetString(NDBG, &v), SW_NO_VALUE);
    EXPECT_EQ(v, "");
    EXPECT_EQ(sw.GetString(CMD, &v), SW_NOT_GIVEN);
    EXPECT_EQ(sw.GetString(CMD, nullptr), 6u);
    EXPECT_EQ(sw.GetNumber(DCS, nullptr), 6u);
    // Groups are apart: group 3's bit 0x80 is not group 0's.
    sw.Set(0x00000080);
    EXPECT_FALSE(sw.IsSet(TIMER));
    EXPECT_TRUE(sw.IsSet(0x00000080));
    EXPECT_EQ(sw.GetProgramPath(), nullptr);
    EXPECT_EQ(sw.GetLaunchDrive(), 0);
    EXPECT_FALSE(sw.IsSupported(TIMER));
    EXPECT_TRUE(sw.IsSupported(UOBB));
    // All the low bits at once match no table entry; an id is compared whole, not by overlapping
    // bits.
    EXPECT_FALSE(sw.IsSupported(0x0FFFFFFF));
    // Changes this object only; the fresh one below still has the table's setting.
    sw.SetSupported(TIMER, true);
    EXPECT_TRUE(sw.IsSupported(TIMER));
    EXPECT_FALSE(ENGINE_SWITCHES().IsSupported(TIMER));
}

TEST(EngineSwitches, GivenSwitchesAndValues) {
    ENGINE_SWITCHES sw;
    // Covers both prefixes, both separators and a lower-case name. Ten strings go in: the path,
    // eight switches and a stray word at index 9.
    EXPECT_EQ(sw.SetArguments({"C:\\PROG\\JT.EXE", "/DCS:65536", "/dbg", "-CMD=C:\\S.TXT", "/UVM",
                               "/USG=1", "/USG=2", "/AMW=3", "/MBR", "stray"}),
              9u);
    EXPECT_STREQ(sw.GetProgramPath(), "C:\\PROG\\JT.EXE");
    EXPECT_EQ(sw.GetLaunchDrive(), 'C');
    std::uint32_t n = 1;
    EXPECT_EQ(sw.GetNumber(DCS, &n), 0u);
    EXPECT_EQ(n, 65536u);
    std::string v;
    EXPECT_EQ(sw.GetString(DCS, &v), 0u);
    EXPECT_EQ(v, "65536");
    EXPECT_TRUE(sw.IsSet(DBG));
    EXPECT_EQ(sw.GetString(DBG, &v), SW_NO_VALUE);
    EXPECT_EQ(sw.GetString(CMD, &v), 0u);
    EXPECT_EQ(v, "C:\\S.TXT");
    // The text is not what decides here: "abc" given to DCS returns 0 with the number 0 in the
    // strtoul test.
    EXPECT_EQ(sw.GetNumber(CMD, &n), SW_NO_VALUE); // a path is no number
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(sw.GetString(UVM, &v), SW_NO_VALUE_TAKEN);
    EXPECT_EQ(sw.GetString(USG, &v), 0u);
    EXPECT_EQ(v, "1"); // repeatable: the first one given
    // The "=3" changes nothing for a switch that takes no value.
    EXPECT_EQ(sw.GetString(AMW, &v), SW_NO_VALUE_TAKEN);
    EXPECT_EQ(sw.GetNumber(MBR, &n), SW_NO_VALUE); // optional value not given
}

TEST(EngineSwitches, RequiredValueMissing) {
    ENGINE_SWITCHES sw;
    sw.SetArguments({"p", "/DCS"});
    std::uint32_t n = 5;
    // The switch still counts as set without its value; only the getter reports the lack, and it
    // zeroes n.
    EXPECT_TRUE(sw.IsSet(DCS));
    EXPECT_EQ(sw.GetNumber(DCS, &n), SW_NO_VALUE);
    EXPECT_EQ(n, 0u);
    // A separator with nothing after it is the same as no value.
    sw.SetArguments({"p", "/DCS:"});
    EXPECT_EQ(sw.GetNumber(DCS, &n), SW_NO_VALUE);
}

TEST(EngineSwitches, GetNumberAgreesWithStrtoulBaseZero) {
    const char* values[] = {"65536",
                            "0x10000",
                            "0X10000",
                            "010",
                            "0",
                            "7",
                            "4294967295",
                            "0xFFFFFFFF",
                            "12abc",
                            "abc",
                            " 42",
                            "+9",
                            "-1",
                            "-2",
                            "0x",
                            "08",
                            "077777777777",
                            "4294967296",
                            "99999999999999999999"};
    for (const char* text : values) {
        ENGINE_SWITCHES sw;
        for (char sep : {':', '='}) {
            sw.SetArguments({"p", std::string("/DCS") + sep + text});
            std::uint32_t n = 0;
            // Success is expected for text without digits too: "abc" and "0x" yield 0, "12abc"
            // yields 12.
            ASSERT_EQ(sw.GetNumber(DCS, &n), 0u) << text;
            // strtoul leaves errno alone on success, so an old ERANGE would pass for an overflow
            // of this text.
            errno = 0;
            unsigned long ref = std::strtoul(text, nullptr, 0);
            // The engine's numbers are 32 bits: what a 32-bit strtoul cannot hold saturates.
            std::string digits = text;
            // A minus sign makes strtoul wrap, so "-1" becomes the largest unsigned long and would
            // look like an overflow where long has 64 bits. The size is therefore judged on the
            // digits after the sign: "-1" has magnitude 1 and its low 32 bits, 0xFFFFFFFF, are
            // expected.
            bool negative = digits.find('-') != std::string::npos;
            unsigned long long mag =
                negative ? std::strtoull(digits.substr(digits.find('-') + 1).c_str(), nullptr, 0)
                         : ref;
            // Where long has 64 bits, "4294967296" raises no ERANGE but is above the 32-bit limit,
            // so the magnitude test catches it.
            std::uint32_t want = (errno == ERANGE || mag > 0xFFFFFFFFull)
                                     ? 0xFFFFFFFFu
                                     : static_cast<std::uint32_t>(ref);
            EXPECT_EQ(n, want) << text;
        }
    }
}

} // namespace
