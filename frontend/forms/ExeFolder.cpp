/*
 * Answers with the override folder when one is set, else with the folder read once from
 * /proc/self/exe, or "./" if that link cannot be read.
 */
#include "frontend/forms/ExeFolder.h"

#include <filesystem>

namespace {

std::string& Override() {
    static std::string folder;
    return folder;
}

std::string OwnFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string folder = ec ? std::string(".") : exe.parent_path().string();
    return folder + "/";
}

} // namespace

std::string GetExeFolder() {
    if (!Override().empty())
        return Override();
    static const std::string own = OwnFolder();
    return own;
}

void SetExeFolder(const std::string& folder) {
    Override() = folder;
    // "/opt/app" is stored as "/opt/app/"; an empty name gets no slash, since GetExeFolder takes
    // emptiness to mean that nothing is set.
    if (!folder.empty() && folder.back() != '/')
        Override() += '/';
}
