/*
 * Runs the start-up routine against a made-up machine profile, registry and prompter, and checks
 * where it stops. A bad install path or missing product data must give one error message and end
 * before the engine starts. The good run reads a partitioned disk image, fills the process-wide
 * snapshot and leads on to the main window. The machine and its stored values have to be in place
 * before the start-up call, and the engine is released after each run.
 */
#include "frontend/mainwindow/CfgEditStartup.h"

#include "engine/Engine.h"
#include "engine/support/ProductSettings.h"
#include "frontend/UiGate.h"
#include "frontend/model/ProcessSnapshot.h"
#include "platform/DriveMap.h"
#include "platform/MachineProfile.h"
#include "platform/Registry.h"
#include "platform/gui/Prompter.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace pg = platform::gui;

// Writes the install path where start-up looks for it, below the product's own registry key. A
// failed ASSERT here leaves just this helper, not the test that called it.
void StoreInstallPath(const std::string& value) {
    using namespace platform;
    HKEY key = nullptr;
    const std::string name = GetProductSettings().RegKey + "\\UserInfo";
    ASSERT_EQ(
        Registry().RegCreateKeyEx(HKEY_LOCAL_MACHINE, name.c_str(), KEY_ALL_ACCESS, &key, nullptr),
        0u);
    // The size includes the closing zero, as REG_SZ data does: "C:\\TEMPRA" has 9 characters and
    // is stored as 10 bytes.
    Registry().RegSetValueEx(key, "Install Path", REG_SZ,
                             reinterpret_cast<const std::uint8_t*>(value.c_str()),
                             static_cast<std::uint32_t>(value.size() + 1));
    Registry().RegCloseKey(key);
}

// The host folder behind drive C, or an empty path when the current profile has no such drive. It
// follows the profile, so call it after the profile is set.
std::filesystem::path DriveC() {
    const platform::DriveSpec* drive = platform::FindDrive('C');
    return drive ? std::filesystem::path(drive->folder) : std::filesystem::path();
}

// A machine with one drive, C, and no disk image, enough for the runs that end before the engine
// starts.
void Use9x() {
    jttest::UseMachineProfile("[machine]\nfamily = 9x\nadmin = yes\n[drive C]\nfolder = " +
                              jttest::TempRoot() + "/drive_c\n");
}

} // namespace

TEST(CfgEditStartup, MissingInstallPathEndsWithoutEngineStart) {
    Use9x();
    pg::ScriptedPrompter prompter;
    pg::ScopedPrompter scope(prompter);
    // Three ways for the path to be unusable: nothing stored, a folder that does not exist, and a
    // path that exists but is a file.
    for (const std::string stored : {"", "C:\\NO_EXISTE", "C:\\ARCHIVO.TXT"}) {
        SCOPED_TRACE(stored);
        // The third case needs this file on drive C; without it that case would just repeat the
        // second.
        if (!DriveC().empty())
            std::ofstream(DriveC() / "ARCHIVO.TXT") << "x";
        StoreInstallPath(stored);
        // The prompter lives through all three passes and keeps its prompts, so the new message is
        // found by comparing with the count before the run.
        const std::size_t before = prompter.Prompts().size();
        CfgEditStartup s = RunCfgEditStartup("/x", {"/ENS"});
        EXPECT_TRUE(s.terminating);
        EXPECT_FALSE(s.engineStarted);
        EXPECT_TRUE(s.setup.EnsSwitch); // the command line is still read
        ASSERT_EQ(prompter.Prompts().size(), before + 1);
        const std::string& name = GetProductSettings().ProductShortName;
        EXPECT_EQ(prompter.Prompts().back().text,
                  "Las entradas de registro " + name + " no pudieron leerse.\nEs posible que " +
                      name + " no est\xE9 correctamente instalado.");
        EXPECT_EQ(prompter.Prompts().back().caption, "Error");
        UiEngineRelease();
    }
}

TEST(CfgEditStartup, InstallPathGetsOneBackslashAndTheSnapshotIsTaken) {
    // One disk partitioned by sfdisk.
    const std::string dir = jttest::MakeTempDir("startup");
    jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(dir + "/d0.img", 30);
    disk.Partition({{0x06, 5, true}, {0x05, 0}, {0x06, 4, false, true}});
    std::string profile =
        tabletest::ProfileText({{disk.Path(), true}}, jttest::MakeTempDir("drive_c"));
    // Goes in right after the first line, so that it belongs to the section opened there. Added at
    // the end it would fall into the last section.
    profile.insert(profile.find('\n') + 1, "admin = yes\n");
    jttest::UseMachineProfile(profile);
    // With an empty path the folder below would be created relative to the working directory.
    ASSERT_FALSE(DriveC().empty());
    std::filesystem::create_directories(DriveC() / "TEMPRA");
    // Stored without a final backslash; the setup must hold it with one.
    StoreInstallPath("C:\\TEMPRA");
    pg::ScriptedPrompter prompter;
    pg::ScopedPrompter scope(prompter);
    // The start-up log goes to the file /DBG names, from the engine start on.
    CfgEditStartup s = RunCfgEditStartup("/x", {"/DBG=C:\\ARRANQUE.LOG"});
    // If start-up gave up, the first message it showed is printed as the reason.
    EXPECT_FALSE(s.terminating) << (prompter.Prompts().empty() ? "" : prompter.Prompts()[0].text);
    EXPECT_TRUE(s.engineStarted);
    // Fatal on failure, because the next line reads disk 0.
    ASSERT_EQ(ProcessSnapshot().GetDiskCount(), 1);
    EXPECT_EQ(ProcessSnapshot().GetDisk(0).GetPartitionCount(), 4); // with the free end
    EXPECT_EQ(s.setup.InstallPath, "C:\\TEMPRA\\");
    EXPECT_EQ(s.setup.SettingsKey, GetProductSettings().RegKey + "\\Tempra");
    EXPECT_NE(s.setup.UserSettings, nullptr);
    EXPECT_EQ(s.setup.SupportAddress, "https://soporte.belantis.example/");
    EXPECT_FALSE(s.setup.EnsSwitch);
    UiEngineRelease();
    // The window over it opens untitled.
    std::unique_ptr<TfrmCfgEdit> window(CreateCfgEditWindow("/x", {}));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QString::fromLatin1(GetProductSettings().ProductName.c_str()));
    window.reset();
    std::ifstream log(DriveC() / "ARRANQUE.LOG");
    // "C:\\ARRANQUE.LOG" has to end up in the host folder of drive C, which shows that the
    // switch's path goes through the drive map.
    ASSERT_TRUE(log.good());
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_FALSE(text.empty());
}

TEST(CfgEditStartup, MissingProductSettingsEnd) {
    Use9x();
    const std::string dir = jttest::MakeTempDir("product");
    // The stream is a temporary, so the file is written and closed before the settings are opened.
    // Opening still succeeds with the empty name; it is start-up that refuses it.
    std::ofstream(dir + "/product.ini") << "[Product]\nProductName=\n";
    ASSERT_TRUE(OpenProductSettings("tempra9x", dir));
    pg::ScriptedPrompter prompter;
    pg::ScopedPrompter scope(prompter);
    CfgEditStartup s = RunCfgEditStartup("/x", {});
    // Closed before the checks, since a failed ASSERT leaves the test and would keep these
    // settings open for the next one.
    CloseProductSettings();
    UiEngineRelease();
    EXPECT_TRUE(s.terminating);
    EXPECT_FALSE(s.engineStarted);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text, "No se pudieron leer los datos del producto.");
    EXPECT_EQ(prompter.Prompts()[0].caption, "Error");
    EXPECT_EQ(prompter.Prompts()[0].icon, pg::PromptIcon::Error);
}
