// The NT build's start-up gate: a table of machines and what each is told.

#include "engine/services/UiBridge.h"
#include "frontend/CfgEditUiBridge.h"
#include "frontend/UiGate.h"
#include "platform/Processes.h"
#include "platform/gui/Prompter.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pg = platform::gui;

namespace {

// One row of the table: the profile describes the simulated system, and mutexHeld says whether
// another product's mutex exists when the gate runs.
struct Machine {
    const char* what;
    std::string profile;
    bool mutexHeld;
    std::string refusal; // empty: the program may run
};

// Apart from the title, icon and text of the message, this checks that a refused start leaves as
// little behind as a released one, so the gate can run again in the same process for the next
// machine.
TEST(UiGateNTTest, EachMachineGetsItsTextOrRuns) {
    // The admin line is left to the rows, so a refusing row can fail on one condition while the
    // others are met. Windows 98, for instance, has administrator rights, and only its family
    // stops it.
    const std::string nt4 = "[machine]\nfamily = nt\nversion = 4.0\n";
    const std::string xp = "[machine]\nfamily = nt\nversion = 5.1\n";
    const Machine machines[] = {
        {"Windows 98", "[machine]\nfamily = 9x\nversion = 4.10\nadmin = yes\n", false,
         "Esta versi\xF3n de Tempra est\x81"
         "Ecreada para Windows NT/2000/XP y no puede ejecutarse en Windows 95/98/Me.\n\n\nDebe "
         "desinstalar Tempra y reinstalarla en el sistema operativo actual."},
        {"NT 3.51", "[machine]\nfamily = nt\nversion = 3.51\nadmin = yes\n", false,
         "Tempra s\xF3lo puede ejecutarse en Windows NT Workstation 4.0 y en Windows 2000.\n"},
        {"no administrator", xp + "admin = no\n", false,
         "Para ejecutar Tempra para Windows NT/2000/XP debe tener derechos de Administrador.\n"},
        {"Disk Administrator on NT 4.0",
         nt4 + "admin = yes\n[test]\nwindows = fdFrame|Disk Administrator\n", false,
         "Cierre el Administrador de Discos antes de ejecutar Tempra."},
        {"Disk Administrator on XP is not looked for",
         xp + "admin = yes\n[test]\nwindows = fdFrame|Disk Administrator\n", false, ""},
        {"another engine product", nt4 + "admin = yes\n", true,
         "Debe desactivar otros productos de Belantis antes de ejecutar Tempra."},
        {"NT 4.0", nt4 + "admin = yes\n", false, ""},
        {"XP", xp + "admin = yes\n", false, ""},
    };
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.what);
        jttest::UseMachineProfile(m.profile);
        platform::HANDLE held = nullptr;
        // The gate looks for this mutex by name, so holding it here plays the part of another
        // running product.
        if (m.mutexHeld)
            held = platform::Processes().CreateMutex(true, "Belantis Engine Product");
        // The prompter records messages instead of showing them. It is made anew for each machine,
        // so the counts below start at zero, and it is declared before the scope that installs it,
        // so it outlives that scope.
        pg::ScriptedPrompter prompter;
        pg::ScopedPrompter scope(prompter);
        const bool runs = UiEngineInit("/x");
        EXPECT_EQ(runs, m.refusal.empty());
        if (runs) {
            EXPECT_TRUE(prompter.Prompts().empty());
            EXPECT_NE(GetUiBridge(), nullptr);
            // The engine reaches the bridge through its own global, which must point to the same
            // object as the front end's accessor.
            EXPECT_EQ(EngineUIBridge, GetUiBridge());
            EXPECT_TRUE(UiEngineRelease());
        } else {
            ASSERT_EQ(prompter.Prompts().size(), 1u);
            EXPECT_EQ(prompter.Prompts()[0].text, m.refusal);
            EXPECT_EQ(prompter.Prompts()[0].caption, "Error");
            EXPECT_EQ(prompter.Prompts()[0].icon, pg::PromptIcon::Error);
        }
        // Nothing stays after a refusal or a release.
        EXPECT_EQ(GetUiBridge(), nullptr);
        EXPECT_EQ(EngineUIBridge, nullptr);
        // The mutex has to go before the next round: the plain NT 4.0 row comes straight after
        // this one and would otherwise be refused too.
        if (held) {
            platform::Processes().ReleaseMutex(held);
            platform::Processes().CloseHandle(held);
        }
    }
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

// Covers two failures on a machine that passes the gate: one while the engine's globals are set
// up, one while the disks are scanned. The first must leave nothing behind, as the second part
// initialises again in the same process.
TEST(UiGateNTTest, ADamagedResourceFileAndAFailingStartAreReported) {
    jttest::UseMachineProfile("[machine]\nfamily = nt\nversion = 4.0\nadmin = yes\n");
    pg::ScriptedPrompter prompter;
    pg::ScopedPrompter scope(prompter);
    const std::vector<std::uint8_t> damaged(4096, 0x5A);
    ReplaceBuiltInResourceFile(damaged.data(), damaged.size());
    EXPECT_FALSE(UiEngineInit("/x"));
    // Passing null puts the built-in file back. Without it the second UiEngineInit would meet the
    // damaged bytes again.
    ReplaceBuiltInResourceFile(nullptr, 0);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text, "Error #87\nInitEngineGlobals.\n");
    EXPECT_EQ(prompter.Prompts()[0].caption, "Error");
    EXPECT_EQ(GetUiBridge(), nullptr);
    EXPECT_EQ(EngineUIBridge, nullptr);

    // NT 4.0 without the Setup key: the scan fails with error 2 as an engine code, which has
    // no text of its own.
    ASSERT_TRUE(UiEngineInit("/x"));
    // The engine code is the system error plus 10000, so error 2 becomes 10002. The prompter still
    // holds the first message, which is why the new one is number two, at index 1.
    EXPECT_EQ(UiStartEngine(), 10002u);
    ASSERT_EQ(prompter.Prompts().size(), 2u);
    EXPECT_EQ(prompter.Prompts()[1].text, "Inic fall\xF3: Error 10002.\n\n");
    EXPECT_EQ(prompter.Prompts()[1].icon, pg::PromptIcon::Error);
    // A failed start doesn't undo the initialisation: stopping still returns 0, and the release is
    // still needed afterwards.
    EXPECT_EQ(UiStopEngine(), 0u);
    EXPECT_TRUE(UiEngineRelease());
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
