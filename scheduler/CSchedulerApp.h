#pragma once
// jobplan32's start-up: language library, engine resource file, command line, the check that
// the named definition exists, then the task list dialog as the main window.

#include <string>
#include <vector>

namespace scheduler {

// The value of the last argument that begins with "/TRD=" (case-sensitive), everything after
// its first '='; empty when there is none.
std::string ParseSchedulerCommandLine(const std::vector<std::string>& args);

class CSchedulerApp {
public:
    // args: the arguments after the program name; exeFolder: where the language libraries
    // are looked for. The program's exit code.
    int InitInstance(const std::vector<std::string>& args, const std::string& exeFolder);

    const std::string& GetDefinitionName() const { return definition_; }
    const std::string& GetInstallInfoKey() const { return installInfoKey_; }

private:
    std::string definition_;
    std::string installInfoKey_;
};

} // namespace scheduler
