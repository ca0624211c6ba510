/*
 * Finds the user's folders from the environment and from user-dirs.dirs in the configuration
 * folder. The file is read again on each lookup, and a missing file or entry leads to the fallback
 * name under the home folder.
 */
#include "platform/XdgDirs.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

// An empty HOME counts as unset; the password database comes next, then the root folder.
std::string Home() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

} // namespace

std::string XdgConfigHome() {
    // A relative value is ignored, as the XDG specification asks.
    const char* dir = std::getenv("XDG_CONFIG_HOME");
    return dir && *dir == '/' ? std::string(dir) : Home() + "/.config";
}

std::string XdgUserDir(const std::string& name, const std::string& fallback) {
    std::string home = Home();
    std::ifstream in(XdgConfigHome() + "/user-dirs.dirs");
    std::string key = "XDG_" + name + "_DIR=";
    std::string line;
    std::string found;
    // The loop runs on after a match, so the last usable line for the key wins.
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        // Only "$HOME/..." and absolute paths are allowed there; a backslash quotes.
        std::string unquoted;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            unquoted.push_back(value[i]);
        }
        // "$HOME/Desk" keeps "/Desk" from position 5 and puts the home folder before it.
        if (unquoted.rfind("$HOME", 0) == 0)
            found = home + unquoted.substr(5);
        else if (!unquoted.empty() && unquoted.front() == '/')
            found = unquoted;
    }
    // Trailing slashes go, but a lone "/" stays.
    while (found.size() > 1 && found.back() == '/')
        found.pop_back();
    if (found.empty())
        found = home + "/" + fallback;
    return found;
}

std::string DesktopFolder() {
    return XdgUserDir("DESKTOP", "Desktop");
}

} // namespace platform
