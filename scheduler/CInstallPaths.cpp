/*
 * Derives the installation's folders by reading the install path from the registry on each call
 * and appending a suffix; nothing is cached. An empty install path is handed on as it is, so a
 * suffix never becomes a path of its own.
 */
#include "scheduler/CInstallPaths.h"

#include "platform/Cp1252.h"
#include "platform/HostFs.h"
#include "scheduler/CRegistryKey.h"

namespace scheduler {

std::string CInstallPaths::GetInstallPath() const {
    CRegistryKey key;
    key.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    if (!key.SetKey(key_, false))
        return {};
    return key.ReadString("Install Path", "");
}

std::string CInstallPaths::GetInstallSubPath(const std::string& suffix) const {
    std::string path = GetInstallPath();
    return path.empty() ? path : path + suffix;
}

std::string CInstallPaths::Folder(const std::string& suffix, bool create) const {
    std::string path = GetInstallSubPath(suffix);
    // The path is returned whatever CreateDirectory answers, so a folder that already exists is no
    // obstacle.
    if (create && !path.empty())
        platform::Host().CreateDirectory(path.c_str());
    return path;
}

std::string AddBackslash(const std::string& path) {
    if (path.empty() || path.back() == '\\')
        return path;
    return path + "\\";
}

void AppendDefinitionExtension(std::string& path) {
    if (path.empty() || platform::Cp1252UpperText(path).find(".TRD") != std::string::npos)
        return;
    path += ".trd";
}

} // namespace scheduler
