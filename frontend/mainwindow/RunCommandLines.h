#pragma once
// The command lines and the desktop shortcut with which the main window hands a saved
// definition on: the definition always goes by name (/TRD="name"), never by path.

#include <cstdint>
#include <string>

// The program file of the install folder, with exactly one backslash between them.
std::string InstallProgramPath(const std::string& installPath, const std::string& file);
inline std::string RunTimePath(const std::string& installPath) {
    return InstallProgramPath(installPath, "jobrun32");
}
inline std::string SchedulerPath(const std::string& installPath) {
    return InstallProgramPath(installPath, "jobplan32");
}

// The text that names the program of a command line and the folder it was looked for in, for a
// start that failed because the program is missing (error 2 or 3); empty for other failures.
std::string MissingProgramText(const std::string& commandLine, std::uint32_t error);

// " /TRD=\"name\"".
std::string DefinitionSwitch(const std::string& name);

// The run time now: create (or restore) the image of the definition.
std::string RunNowCommandLine(const std::string& installPath, const std::string& definitionName,
                              bool restore);
// The scheduler offering a new task for the definition.
std::string ScheduleCommandLine(const std::string& installPath, const std::string& definitionName);
// The scheduler showing its list.
std::string ScheduledTasksCommandLine(const std::string& installPath);

// The shortcut's title: the name cut before ".trd" written in exactly that case.
std::string ShortcutTitle(const std::string& definitionName);
// " /SCHD /TRD=\"name\"" with the name before its last dot.
std::string ShortcutArguments(const std::string& definitionName);

// Writes the desktop shortcut: 0, or the step that failed (1 target, 2 icon, 3 arguments,
// 4 description, 5 saving; a link path of 260 characters or more is refused with 5).
int CreateShellLink(const std::string& target, const std::string& arguments,
                    const std::string& description, const std::string& linkPath);
