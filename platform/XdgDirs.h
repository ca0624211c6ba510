#pragma once
// The freedesktop user folders (xdg-user-dirs), which stand in for Windows' shell folders.

#include <string>

namespace platform {

// The host folder of an XDG user directory ("DESKTOP", "DOCUMENTS"...) from
// $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/<fallback> as xdg-user-dirs would make it.
std::string XdgUserDir(const std::string& name, const std::string& fallback);

// The desktop folder: XDG_DESKTOP_DIR, by default $HOME/Desktop.
std::string DesktopFolder();

// $XDG_CONFIG_HOME, by default $HOME/.config.
std::string XdgConfigHome();

} // namespace platform
