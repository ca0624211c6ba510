// The engine switch table of the explorer's build.

#include "engine/services/EngineSwitches.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// Checks the switch table itself and lookups by name and number; a fresh ENGINE_SWITCHES supports
// nothing until told to.
TEST(ExplorerSwitchTable, EightyNineSwitchesNoneSupportedUsgAloneRepeatable) {
    const auto table = SwitchTable();
    ASSERT_EQ(table.size(), 89u);
    std::set<std::string> names;
    for (const SWITCH_DESCRIPTOR& d : table) {
        names.insert(d.name);
        EXPECT_EQ(d.supported, 0) << d.name;
        EXPECT_EQ(d.repeatable, std::strcmp(d.name, "USG") == 0 ? 1u : 0u) << d.name;
    }
    // As many distinct names as entries means that no name occurs twice.
    EXPECT_EQ(names.size(), 89u);
    for (const char* absent : {"AFC", "AFX", "CDRSPD", "IHF", "TIMER", "UOBB", "F4K"})
        EXPECT_EQ(names.count(absent), 0u) << absent;
    // An unknown name gives 0, so a lookup must be tested against 0 before its number is used, as
    // with NRF below.
    EXPECT_EQ(SwitchId("UOBB"), 0u);
    const std::uint32_t nrf = SwitchId("NRF");
    ASSERT_NE(nrf, 0u);
    ENGINE_SWITCHES switches;
    EXPECT_EQ(switches.Find(nrf)->listed, 0u);
    EXPECT_EQ(switches.Find(SwitchId("LVL"))->valueForm, 1u);
    EXPECT_FALSE(switches.IsSupported(SwitchId("CAS")));
    switches.SetSupported(0x30000100, true); // UOBB: no such entry, nothing changes
    EXPECT_FALSE(switches.IsSupported(0x30000100));
}

} // namespace
