/*
 * Builds a new in-memory hive on each call, for one of the two roots. Fixed key paths are split,
 * the keys along them created, and one value set in each.
 */
#include "platform/RegistryDefaults.h"

#include "platform/DriveMap.h"
#include "platform/MachineProfile.h"
#include "platform/XdgDirs.h"

namespace platform {
namespace {

void SetText(RegistryHive& hive, const char* key, const char* name, const std::string& text) {
    RegistryPath path;
    SplitRegistryPath(key, &path);
    std::vector<std::uint8_t> data(text.begin(), text.end());
    // Stored text counts its terminating NUL, which the string's own range leaves out.
    data.push_back(0);
    hive.Create(path)->SetValue(name, 1 /*REG_SZ*/, std::move(data));
}

} // namespace

RegistryHive RegistryDefaults(bool localMachine) {
    if (localMachine) {
        RegistryHive hive("HKEY_LOCAL_MACHINE");
        std::string windows = Machine().windows;
        // Without this a folder that ends in a backslash would give a doubled one before "Tasks".
        while (!windows.empty() && windows.back() == '\\')
            windows.pop_back();
        SetText(hive, "Software\\Microsoft\\SchedulingAgent", "TasksFolder", windows + "\\Tasks");
        // The boot-time check every NT system runs.
        RegistryPath session;
        SplitRegistryPath("SYSTEM\\CurrentControlSet\\Control\\Session Manager", &session);
        // The length is explicit because a plain literal would stop at the first NUL: 19
        // characters, one NUL for the string and one for the list.
        const std::string bootExecute("autocheck autochk *\0\0", 21);
        hive.Create(session)->SetValue(
            "BootExecute", 7 /*REG_MULTI_SZ*/,
            std::vector<std::uint8_t>(bootExecute.begin(), bootExecute.end()));
        return hive;
    }
    RegistryHive hive("HKEY_CURRENT_USER");
    if (auto desktop = HostPathToWindows(DesktopFolder()))
        SetText(hive, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                "Desktop", *desktop);
    return hive;
}

} // namespace platform
