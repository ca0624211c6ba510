#pragma once
// Where the installation keeps its files: the install path from the registry (HKLM, the
// install-information key, "Install Path"), the imaging run time jobrun32 and the definitions
// folder below it. Every result is empty when the install path cannot be read.

#include <string>

namespace scheduler {

class CInstallPaths {
public:
    explicit CInstallPaths(std::string installInfoKey) : key_(std::move(installInfoKey)) {}
    virtual ~CInstallPaths() = default;

    // Empty when the key cannot be opened with all access, or the value is missing, not a
    // string or longer than 254 characters.
    std::string GetInstallPath() const;
    std::string GetInstallSubPath(const std::string& suffix) const;
    std::string GetJobRunPath() const { return GetInstallSubPath("\\jobrun32"); }
    std::string GetDefinitionsFolder(bool create) const { return Folder("\\TRDefs", create); }
    std::string GetMountFolder(bool create) const { return Folder("\\mnt", create); }

private:
    std::string Folder(const std::string& suffix, bool create) const;
    std::string key_;
};

// path with "\" appended unless it is empty or ends in one.
std::string AddBackslash(const std::string& path);
// Appends ".trd" unless path is empty or holds ".trd" anywhere (case-blind).
void AppendDefinitionExtension(std::string& path);

} // namespace scheduler
