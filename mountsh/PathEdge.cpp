/*
 * Turns a host path into a drive path by finding the configured drive whose folder contains it;
 * relative paths only get their separators changed.
 */
#include "mountsh/PathEdge.h"

#include <cctype>

#include "platform/MachineProfile.h"

namespace mountsh {

std::string ToProgramPath(const std::string& arg) {
    bool windowsForm = (arg.size() >= 2 && std::isalpha(static_cast<unsigned char>(arg[0])) &&
                        arg[1] == ':') ||
                       arg.rfind("\\\\", 0) == 0 || arg.find('/') == std::string::npos;
    // An empty argument also leaves here, having no '/', so arg[0] below exists.
    if (windowsForm)
        return arg;
    if (arg[0] != '/') {
        // Relative: the separators change, the current folder stays the reference.
        std::string out = arg;
        for (char& c : out)
            if (c == '/')
                c = '\\';
        return out;
    }
    // Absolute: the drive whose folder is the longest prefix of the path.
    const platform::DriveSpec* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [letter, drive] : platform::Machine().drives) {
        std::string folder = drive.folder;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        // The prefix must end at a separator: /data/ab is not under /data/a.
        bool under = folder == "/" || arg == folder ||
                     (arg.rfind(folder, 0) == 0 && arg.size() > folder.size() &&
                      arg[folder.size()] == '/');
        // The root counts as length 0, so a deeper folder wins over it and the path keeps its
        // leading separator.
        std::size_t length = folder == "/" ? 0 : folder.size();
        if (under && (!best || length > bestLength)) {
            best = &drive;
            bestLength = length;
        }
    }
    if (!best)
        return arg;
    std::string out(1, best->letter);
    out += ':';
    std::string rest = arg.substr(bestLength);
    for (char& c : rest)
        if (c == '/')
            c = '\\';
    // With drive D at /data, /data/x becomes D:\x, while /data itself leaves no rest and needs the
    // separator added to give D:\.
    if (rest.empty() || rest[0] != '\\')
        out += '\\';
    out += rest;
    return out;
}

}  // namespace mountsh
