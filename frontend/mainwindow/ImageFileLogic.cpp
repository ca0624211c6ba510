/*
 * Takes Windows paths apart and completes them as plain text, without asking the disk. Folder,
 * name and extension all rest on one split point, just after the last backslash or colon. The
 * completion and the name check build on those parts, so a change to the split changes them too.
 */
#include "frontend/mainwindow/ImageFileLogic.h"

#include "platform/HostFs.h"

namespace {

std::size_t NameStart(const std::string& path) {
    const std::size_t at = path.find_last_of("\\:");
    return at == std::string::npos ? 0 : at + 1;
}

} // namespace

std::string ImageFileDir(const std::string& path) {
    // In "C:\img\a.jti" the name starts at 7 and the backslash before it is dropped, giving
    // "C:\img". In "C:\a.jti" that backslash follows the colon and stays, giving "C:\".
    std::size_t end = NameStart(path);
    // A root keeps its backslash: "C:\" and "\".
    if (end > 0 && path[end - 1] == '\\' && end > 1 && path[end - 2] != ':' &&
        path[end - 2] != '\\')
        --end;
    return path.substr(0, end);
}

std::string ImageFileName(const std::string& path) {
    return path.substr(NameStart(path));
}

std::string ImageFileExt(const std::string& path) {
    const std::string name = ImageFileName(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

NormalizedImagePath NormalizeImagePath(const std::string& path, const std::string& lastFolder) {
    NormalizedImagePath out{path, {}};
    if (path.empty())
        return out;
    out.folder = ImageFileDir(path);
    const std::string name = ImageFileName(path);
    if (!name.empty()) {
        if (out.folder.empty())
            out.folder = lastFolder;
        std::string folder = out.folder;
        // Trailing backslashes go first so that exactly one joins the parts: "backup" with the
        // last folder "D:\" becomes "D:\backup.jti", not "D:\\backup.jti".
        while (!folder.empty() && folder.back() == '\\')
            folder.pop_back();
        out.path = folder + "\\" + name;
        if (ImageFileExt(name).empty())
            out.path += ".jti";
    }
    return out;
}

std::string AddDefaultExtension(const std::string& path, const std::string& extension) {
    if (path.empty() || !ImageFileExt(path).empty())
        return path;
    return path + "." + extension;
}

bool ValidFileNamePart(const std::string& path) {
    const std::string name = ImageFileName(path);
    if (name.empty() || ImageFileExt(name).empty())
        return false;
    // An extension alone, such as ".jti", passes, since its dot counts.
    return name.find_first_of("\"/\\:*?<>|") == std::string::npos;
}

std::string CdDriveList(const std::vector<std::pair<char, std::uint32_t>>& drives) {
    std::string list;
    for (const auto& [letter, type] : drives) {
        if (type != platform::DRIVE_CDROM)
            continue;
        if (!list.empty())
            list += ", ";
        list += letter;
        list += ':';
    }
    return list;
}
