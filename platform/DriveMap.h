#pragma once
// The drive map: Windows drive letters onto host folders, from the machine profile. Inside the
// programs paths are Windows paths in code page 1252; only the platform layer turns them into
// host paths, and program edges turn a user's host path into Windows form.

#include "platform/MachineProfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr std::uint32_t kMaxPath = 260; // MAX_PATH of the ANSI calls, terminator included

// The drive of a letter (either case), or null when the profile has none.
const DriveSpec* FindDrive(char letter);

// The Windows current directory ("C:\DIR"). It starts as the host's working folder in Windows
// form, or C:\ when no drive holds that folder.
std::string CurrentDirectory();
// Whether the current directory is full, without a copy of it.
bool IsCurrentDirectory(std::string_view full);
void SetCurrentDirectoryPath(std::string full);

// A full Windows path as GetFullPathName makes it: '/' read as '\', drive-relative and rooted
// forms completed from the current directory, "." and ".." components resolved (never above
// the root). Gives "X:\..." or "\\server\share\...". False with *error for an empty path, a
// malformed UNC name or one of MAX_PATH or more.
bool FullWindowsPath(std::string_view path, std::string* full, std::uint32_t* error);

// A parsed full path: the drive it lies on and its components below the root.
struct WindowsPath {
    const DriveSpec* drive = nullptr;
    std::vector<std::string> parts; // in code page 1252
};
// Splits a full path; a UNC path is taken to the drive whose network name it starts with.
// False with *error when no drive holds it.
bool SplitWindowsPath(const std::string& full, WindowsPath* out, std::uint32_t* error);

// True for "X:..." and "\\..." forms, which program edges take as they are.
bool IsWindowsForm(std::string_view path);

// A host path (absolute, or relative to the working folder) in Windows form, by the drive
// whose folder is the longest match; names become 1252. Nullopt when no drive holds it.
std::optional<std::string> HostPathToWindows(std::string_view hostPath);

// What a program does with a path its user gave on its command line: Windows form as it is,
// else the host path converted; a path no drive holds comes back unchanged, and the open then
// fails as usual.
std::string UserPathToWindows(std::string_view path);

// The drive form (code page 1252) of a path a user typed or picked in a window (UTF-8, as the
// window shows it): a Windows form ("X:...",
// "\\...") as it is; a host path, one with a '/' ("/srv/copias", "./a.jti"), by the drive
// whose folder is its longest match (HostPathToWindows); a bare name ("copia", "dir\a.jti")
// as it is, for the window's own rule (current or last folder). Nullopt for a host path that
// no drive holds: the window refuses it with OutsideDrivesText. HostPathOf (HostFs.h) is the
// way back.
std::optional<std::string> UserPathToDriveForm(std::string_view path);

// "La ruta ... no está en ninguna unidad ...", code page 1252: why a host path outside every
// drive is refused.
std::string OutsideDrivesText(std::string_view hostPath);

} // namespace platform
