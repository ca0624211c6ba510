/*
 * Carries out the steps that must succeed before the main window exists, and creates the window
 * when they do. RunCfgEditStartup collects product data, registry paths, command-line switches and
 * the user settings in one CfgEditStartup, and sets terminating when a step fails. The engine runs
 * only around the disk snapshot and is stopped before its outcome is reported. CreateCfgEditWindow
 * either releases the engine gate or hands the collected setup and the settings store to the new
 * window.
 */
#include "frontend/mainwindow/CfgEditStartup.h"

#include "engine/Engine.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/LogManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/ProductSettings.h"
#include "frontend/DiskSnapshot.h"
#include "frontend/UiGate.h"
#include "platform/HostFs.h"
#include "platform/Registry.h"
#include "platform/gui/Prompter.h"

#include <QApplication>
#include <vector>

namespace {

constexpr std::uint32_t kLogBootIni = 0x08000000;

bool IsFolder(const std::string& path) {
    if (path.empty())
        return false;
    const std::uint32_t attributes = platform::Host().GetFileAttributes(path.c_str());
    // The Windows value for invalid attributes has all bits set, so the directory test alone would
    // take a missing path for a folder.
    return attributes != platform::INVALID_FILE_ATTRIBUTES &&
           (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void Error(const std::string& text) {
    platform::gui::MessageBox(nullptr, text.c_str(), "Error",
                              platform::gui::MB_OK | platform::gui::MB_ICONERROR);
}

} // namespace

bool OpenStartupLog(const std::string& path) {
    // Set before the manager is looked for, so the switch stays on even when this function returns
    // false.
    if (g_EngineSwitches)
        g_EngineSwitches->Set(seam::SW_NDBG);
    if (!DbgMgr)
        return false;
    auto log = std::make_unique<LOG_MANAGER>();
    const std::uint32_t flags = kLogBootIni | (seam::EngineMode() == 1 ? 0x10u : 0x08u);
    // Nonzero means the log could not be opened. The manager is then left without a debug log and
    // the new object is freed on return.
    if (log->Open(path.c_str(), flags) != 0) {
        DbgMgr->SetDebugLog(nullptr);
        return false;
    }
    // From here the manager owns the log.
    DbgMgr->SetDebugLog(std::move(log));
    DbgMgr->Init();
    DbgMgr->SetLevel(5);
    return true;
}

CfgEditStartup RunCfgEditStartup(const std::string& programFolder,
                                 const std::vector<std::string>& arguments) {
    CfgEditStartup s;
    // Ends without a message from this function.
    if (!UiEngineInit(programFolder)) {
        s.terminating = true;
        return s;
    }
    const ProductSettings& product = GetProductSettings();
    // These four are required; the suite name and support address may be empty.
    if (product.RegKey.empty() || product.ProductName.empty() || product.ProductShortName.empty() ||
        product.VersionNumber.empty()) {
        Error("No se pudieron leer los datos del producto.");
        s.terminating = true;
        return s;
    }
    CfgEditSetup& setup = s.setup;
    setup.ProductName = product.ProductName;
    setup.ProductShortName = product.ProductShortName;
    setup.VersionNumber = product.VersionNumber;
    setup.SuiteShortName = product.SuiteShortName;
    setup.SupportAddress = product.SupportAddress;
    setup.SettingsKey = product.RegKey + "\\Tempra";
    setup.SelectPartitionsKey = setup.SettingsKey + "\\Select Partitions";
    const std::string userInfoKey = product.RegKey + "\\UserInfo";
    QApplication::setApplicationName(QString::fromLatin1(product.ProductShortName.c_str()));

    const std::string installPath =
        ReadRegistryText(platform::HKEY_LOCAL_MACHINE, userInfoKey, "Install Path");
    // A bad install path does not return at once: the command line is still read below, so a
    // requested start-up log is opened even in a run that is about to end.
    if (!IsFolder(installPath)) {
        const std::string& name = product.ProductShortName;
        Error("Las entradas de registro " + name + " no pudieron leerse.\nEs posible que " + name +
              " no est\xE9 correctamente instalado.");
        s.terminating = true;
    } else {
        setup.InstallPath = InstallPathWithBackslash(installPath);
    }

    char working[260] = {};
    enGetWorkingDirectory(working, sizeof working);
    // ReadCommandLine calls OpenStartupLog itself when it meets the debug switch; only the ENS
    // answer is kept here.
    setup.EnsSwitch = ReadCommandLine(arguments, working, OpenStartupLog).ens;
    if (s.terminating)
        return s;

    if (UiStartEngine() != 0) {
        s.terminating = true;
        return s;
    }
    s.engineStarted = true;
    // The result is held back so that the engine is stopped on both paths, before a message box
    // waits for the user.
    const bool snapshot = TakeDiskSnapshot();
    // A disk whose table fails the checks stays in the list as damaged and one that cannot be
    // opened is left out: the program goes on, and the user learns which disk and why.
    const std::string causes = StartCauses();
    UiStopEngine();
    // Without a snapshot there is nothing to show and the program ends; with one, the causes below
    // are only a warning.
    if (!snapshot) {
        const std::string none = "No se encontr\xF3 ning\xFAn disco duro.";
        Error(causes.empty() ? none : none + "\n\n" + causes);
        s.terminating = true;
        return s;
    }
    if (!causes.empty()) {
        // The literal is split because a hex escape takes in all hex digits that follow it, and
        // the "a" and "d" after \xF1 are such digits.
        const std::string text = causes + "\n\nEl disco se muestra como da\xF1"
                                          "ado.";
        platform::gui::MessageBox(nullptr, text.c_str(), "Advertencia",
                                  platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
    }
    s.userSettings = std::make_unique<RegistrySettingsStore>(setup.SettingsKey);
    if (!s.userSettings->IsOpen()) {
        s.terminating = true;
        return s;
    }
    // A plain pointer to the object userSettings owns. Moving the unique_ptr leaves the object
    // where it is, so the pointer holds as long as the new owner lives.
    setup.UserSettings = s.userSettings.get();
    return s;
}

TfrmCfgEdit* CreateCfgEditWindow(const std::string& programFolder,
                                 const std::vector<std::string>& arguments) {
    CfgEditStartup s = RunCfgEditStartup(programFolder, arguments);
    if (s.terminating) {
        // Done for each failed start-up, including one where the gate itself refused.
        UiEngineRelease();
        return nullptr;
    }
    auto* window = new TfrmCfgEdit(nullptr, s.setup);
    // The store would otherwise be destroyed with s on return, while the setup given to the window
    // still points to it. FormCreate runs once the window owns it.
    window->AdoptSettings(std::move(s.userSettings));
    window->FormCreate();
    return window;
}
