/*
 * Builds the quoted command lines and shortcut arguments that start the run time or the scheduler,
 * explains a start that failed, and saves the desktop link. Program paths come from the install
 * folder, and definition names pass through one switch builder after their extension is cut.
 */
#include "frontend/mainwindow/RunCommandLines.h"

#include "frontend/mainwindow/DefinitionLogic.h"
#include "platform/DriveMap.h"
#include "platform/Shell.h"

std::string InstallProgramPath(const std::string& installPath, const std::string& file) {
    std::string folder = installPath;
    while (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    return folder + "\\" + file;
}

std::string MissingProgramText(const std::string& commandLine, std::uint32_t error) {
    // Windows gives 2 for a missing file and 3 for a missing path.
    if (error != 2 && error != 3)
        return {};
    std::string program;
    if (!commandLine.empty() && commandLine[0] == '"') {
        const std::size_t end = commandLine.find('"', 1);
        // The program starts at 1, after the opening quote, so its length is end - 1. Without a
        // closing quote the rest of the line is taken.
        program = commandLine.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        program = commandLine.substr(0, commandLine.find(' '));
    }
    const std::size_t slash = program.rfind('\\');
    if (slash == std::string::npos)
        return {};
    return "No se encontr\xF3 el programa '" + program.substr(slash + 1) + "' en la carpeta '" +
           program.substr(0, slash + 1) + "'.";
}

std::string DefinitionSwitch(const std::string& name) {
    return " /TRD=\"" + name + "\"";
}

namespace {

std::string Quoted(const std::string& program) {
    return "\"" + program + "\"";
}

} // namespace

std::string RunNowCommandLine(const std::string& installPath, const std::string& definitionName,
                              bool restore) {
    // Cuts at the last dot, so "a.b.trd" is passed as "a.b". A name that has already lost its
    // extension would lose ".b" as well.
    return Quoted(RunTimePath(installPath)) +
           DefinitionSwitch(NameWithoutExtension(definitionName)) +
           (restore ? " /RESTORE" : " /CREATE");
}

std::string ScheduleCommandLine(const std::string& installPath, const std::string& definitionName) {
    // This cut looks for ".trd" in any case, so a name without it keeps its dots: "a.b" stays
    // "a.b".
    return Quoted(SchedulerPath(installPath)) +
           DefinitionSwitch(RemoveDefinitionExtension(definitionName));
}

std::string ScheduledTasksCommandLine(const std::string& installPath) {
    return Quoted(SchedulerPath(installPath));
}

std::string ShortcutTitle(const std::string& definitionName) {
    const std::size_t at = definitionName.find(".trd");
    return at == std::string::npos ? definitionName : definitionName.substr(0, at);
}

std::string ShortcutArguments(const std::string& definitionName) {
    return " /SCHD" + DefinitionSwitch(NameWithoutExtension(definitionName));
}

int CreateShellLink(const std::string& target, const std::string& arguments,
                    const std::string& description, const std::string& linkPath) {
    platform::ShellLink link;
    // Both length checks come before the save, so a refused path leaves no link behind.
    if (target.empty() || target.size() >= platform::kMaxPath)
        return 1;
    link.path = target; // its first icon is the link's icon
    link.arguments = arguments;
    link.description = description;
    // A longer path would be cut and the link saved under another name.
    if (linkPath.empty() || linkPath.size() >= platform::kMaxPath)
        return 5;
    return platform::Shell().SaveShellLink(link, linkPath.c_str()) ? 0 : 5;
}
