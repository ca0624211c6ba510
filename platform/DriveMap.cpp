/*
 * Translates between host paths and Windows paths over the drives of the machine profile, and
 * keeps one current directory for the whole process. Towards Windows, a host path is normalised
 * and ByLongestFolder picks the drive whose folder encloses it most closely. In the other
 * direction FullWindowsPath completes a path from the current directory without consulting the
 * drives, and SplitWindowsPath then finds the drive and cuts the rest into components. The current
 * directory lies behind a mutex and is filled from the host's working folder when first needed.
 */
#include "platform/DriveMap.h"

#include "platform/Cp1252.h"
#include "platform/Win32Error.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace platform {
namespace {

std::mutex& CwdMutex() {
    static std::mutex m;
    return m;
}
// Empty until CurrentDirectory or SetCurrentDirectoryPath fills it. Touch it only with CwdMutex
// held.
std::optional<std::string>& CwdState() {
    static std::optional<std::string> cwd;
    return cwd;
}

bool IsSep(char c) {
    return c == '\\' || c == '/';
}

// Lexically normal absolute host path without a trailing '/'.
std::string NormalHost(std::string_view path) {
    namespace fs = std::filesystem;
    fs::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        p = fs::current_path(ec) / p;
    }
    // Works on the text alone: "/a/link/../b" becomes "/a/b" even when link is a symbolic link
    // that leads elsewhere.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The rest of host when it lies in folder ("" for the folder itself), else nullopt.
std::optional<std::string> Below(const std::string& folder, const std::string& host) {
    // The root already ends in '/', so the separator test below would fail for it.
    if (folder == "/")
        return host.size() > 1 ? host.substr(1) : std::string();
    if (host.compare(0, folder.size(), folder) != 0)
        return std::nullopt;
    if (host.size() == folder.size())
        return std::string();
    // The match has to end at a component: "/srv/data" does not hold "/srv/database".
    if (host[folder.size()] != '/')
        return std::nullopt;
    return host.substr(folder.size() + 1);
}

// The host path must have the same form as the folders it is compared with: from NormalHost when
// canonical is false, resolved through links when it is true. With folder "/srv/c" on drive C,
// "/srv/c/dos/a.txt" leaves "dos/a.txt" and gives "C:\dos\a.txt".
std::optional<std::string> ByLongestFolder(const std::string& host, bool canonical) {
    const DriveSpec* best = nullptr;
    size_t bestLength = 0;
    std::string rest;
    for (const auto& entry : Machine().drives) {
        const DriveSpec& d = entry.second;
        // NormalHost would turn an empty folder into the working folder, and this drive would then
        // claim paths it does not hold.
        if (d.folder.empty())
            continue;
        std::string folder = NormalHost(d.folder);
        if (canonical) {
            std::error_code ec;
            folder = std::filesystem::weakly_canonical(folder, ec).string();
            if (ec)
                continue;
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
        }
        auto below = Below(folder, host);
        // Only a strictly longer folder replaces the best one, so the first of two drives on the
        // same folder wins.
        if (below && (!best || folder.size() > bestLength)) {
            best = &d;
            bestLength = folder.size();
            rest = *below;
        }
    }
    if (!best)
        return std::nullopt;
    std::string out{best->letter, ':', '\\'};
    for (char& c : rest)
        if (c == '/')
            c = '\\';
    return out + Utf8ToCp1252(rest);
}

} // namespace

const DriveSpec* FindDrive(char letter) {
    return Machine().Drive(letter);
}

std::string CurrentDirectory() {
    std::lock_guard lock(CwdMutex());
    auto& cwd = CwdState();
    // HostPathToWindows runs with the mutex held, so nothing it calls may ask for the current
    // directory: std::mutex is not recursive. The result is stored, and later changes of the
    // host's working folder are not followed.
    if (!cwd) {
        std::error_code ec;
        auto host = std::filesystem::current_path(ec);
        std::optional<std::string> win;
        if (!ec)
            win = HostPathToWindows(host.string());
        cwd = win ? *win : std::string("C:\\");
    }
    return *cwd;
}

// The inner block gives the mutex back before CurrentDirectory takes it again, which happens when
// no directory is set yet. The comparison is exact, letter case included.
bool IsCurrentDirectory(std::string_view full) {
    {
        std::lock_guard lock(CwdMutex());
        if (const auto& cwd = CwdState())
            return *cwd == full;
    }
    return CurrentDirectory() == full;
}

// Stored without a check. FullWindowsPath cuts its root from this text, so it has to begin with
// "X:\" or "\\server\share".
void SetCurrentDirectoryPath(std::string full) {
    std::lock_guard lock(CwdMutex());
    CwdState() = std::move(full);
}

// Splits the path into a root and a rest, then resolves dots in the rest alone, so ".." cannot eat
// into the root. With C:\DOS current, "C:a" gives "C:\DOS\a", "\a" gives "C:\a" and "D:a" gives
// "D:\a". *full is written on success only, *error on failure only.
bool FullWindowsPath(std::string_view path, std::string* full, std::uint32_t* error) {
    auto fail = [&](std::uint32_t e) {
        *error = e;
        return false;
    };
    if (path.empty())
        return fail(ERROR_PATH_NOT_FOUND);
    std::string p(path);
    for (char& c : p)
        if (c == '/')
            c = '\\';

    std::string root; // "X:\" or "\\server\share\"
    std::string rest; // below the root, still with dot components
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        // \\.\X:\... names the drive's own folder; \\server\share\... a network name.
        size_t server = p.find('\\', 2);
        if (server == std::string::npos || server == 2)
            return fail(ERROR_BAD_NETPATH);
        size_t share = p.find('\\', server + 1);
        if (share == std::string::npos)
            share = p.size();
        if (share == server + 1)
            return fail(ERROR_BAD_NETPATH);
        std::string shareName = p.substr(server + 1, share - server - 1);
        if (server == 3 && p[2] == '.') {
            if (shareName.size() != 2 || shareName[1] != ':' ||
                !std::isalpha(static_cast<unsigned char>(shareName[0])))
                return fail(ERROR_FILE_NOT_FOUND);
            root = {static_cast<char>(std::toupper(static_cast<unsigned char>(shareName[0]))), ':',
                    '\\'};
        } else {
            // "\\srv\pub\dir" splits into the root "\\srv\pub\" and the rest "dir".
            root = p.substr(0, share) + "\\";
        }
        rest = share < p.size() ? p.substr(share + 1) : std::string();
    } else if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        root = {letter, ':', '\\'};
        if (p.size() > 2 && p[2] == '\\') {
            rest = p.substr(3);
        } else {
            // Drive-relative: from the current directory when it is on that drive.
            std::string cwd = CurrentDirectory();
            std::string base;
            if (cwd.size() >= 3 && std::toupper(static_cast<unsigned char>(cwd[0])) == letter &&
                cwd[1] == ':')
                base = cwd.substr(3);
            rest = base.empty() ? p.substr(2) : base + "\\" + p.substr(2);
        }
    } else {
        std::string cwd = CurrentDirectory();
        std::string cwdRest;
        // On a network directory the server and share stand in for the drive: from
        // "\\srv\pub\dir", "\a" gives "\\srv\pub\a".
        if (cwd.size() >= 2 && cwd[0] == '\\' && cwd[1] == '\\') {
            size_t server = cwd.find('\\', 2);
            size_t share = server == std::string::npos ? server : cwd.find('\\', server + 1);
            root = share == std::string::npos ? cwd + "\\" : cwd.substr(0, share + 1);
            cwdRest = share == std::string::npos ? std::string() : cwd.substr(share + 1);
        } else {
            root = cwd.substr(0, 3);
            cwdRest = cwd.size() > 3 ? cwd.substr(3) : std::string();
        }
        if (p[0] == '\\')
            rest = p.substr(1);
        else
            rest = cwdRest.empty() ? p : cwdRest + "\\" + p;
    }

    // The views point into rest, which must stay unchanged until out is built.
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= rest.size()) {
        size_t end = rest.find('\\', i);
        if (end == std::string::npos)
            end = rest.size();
        std::string_view part = std::string_view(rest).substr(i, end - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    std::string out = root;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += '\\';
        out += parts[k];
    }
    // A path that ended in a separator keeps it, as the folder form callers append to.
    if (!parts.empty() && !rest.empty() && rest.back() == '\\')
        out += '\\';
    // kMaxPath counts the terminator, so the longest accepted path has 259 characters.
    if (out.size() >= kMaxPath)
        return fail(ERROR_FILENAME_EXCED_RANGE);
    *full = std::move(out);
    return true;
}

// Expects the form that FullWindowsPath makes: dot components are not resolved here and would end
// up in parts.
bool SplitWindowsPath(const std::string& full, WindowsPath* out, std::uint32_t* error) {
    size_t start = 0;
    out->drive = nullptr;
    out->parts.clear();
    if (full.size() >= 3 && full[1] == ':') {
        out->drive = FindDrive(full[0]);
        start = 3;
    } else if (full.size() > 2 && full[0] == '\\' && full[1] == '\\') {
        size_t server = full.find('\\', 2);
        size_t share = server == std::string::npos ? server : full.find('\\', server + 1);
        std::string unc = full.substr(0, share);
        // The loop runs to the end, so of several drives with this network name the last one is
        // taken.
        for (const auto& entry : Machine().drives)
            if (!entry.second.network.empty() && Cp1252EqualCaseBlind(entry.second.network, unc))
                out->drive = &entry.second;
        if (!out->drive) {
            *error = ERROR_BAD_NETPATH;
            return false;
        }
        start = share == std::string::npos ? full.size() : share + 1;
    }
    if (!out->drive) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    size_t i = start;
    while (i < full.size()) {
        size_t end = full.find('\\', i);
        if (end == std::string::npos)
            end = full.size();
        // Skips empty components, so a trailing or doubled separator adds nothing.
        if (end > i)
            out->parts.push_back(full.substr(i, end - i));
        i = end + 1;
    }
    return true;
}

bool IsWindowsForm(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return true;
    // The first character must be '\': "//srv/x" stays a host path.
    return path.size() >= 2 && path[0] == '\\' && IsSep(path[1]);
}

std::optional<std::string> HostPathToWindows(std::string_view hostPath) {
    if (hostPath.empty())
        return std::nullopt;
    std::string host = NormalHost(hostPath);
    // The textual match goes first, so a path written below a drive's folder keeps its own names
    // even when it passes through links.
    if (auto win = ByLongestFolder(host, false))
        return win;
    // Drive folders or the path may go through symbolic links.
    std::error_code ec;
    std::string real = std::filesystem::weakly_canonical(host, ec).string();
    if (ec)
        return std::nullopt;
    while (real.size() > 1 && real.back() == '/')
        real.pop_back();
    return ByLongestFolder(real, true);
}

std::string UserPathToWindows(std::string_view path) {
    if (IsWindowsForm(path))
        return std::string(path);
    auto win = HostPathToWindows(path);
    return win ? *win : std::string(path);
}

std::optional<std::string> UserPathToDriveForm(std::string_view path) {
    if (IsWindowsForm(path) || path.find('/') == std::string_view::npos)
        return Utf8ToCp1252(path);
    // A folder typed with its trailing '/' keeps the folder form callers append to.
    auto win = HostPathToWindows(path);
    // NormalHost has dropped the '/'. A drive's root already ends in '\' and must not get a second
    // one.
    if (win && path.size() > 1 && path.back() == '/' && win->back() != '\\')
        *win += '\\';
    return win;
}

std::string OutsideDrivesText(std::string_view hostPath) {
    // The text is in code page 1252, where byte 0xE1 is the accented a; the space after the escape
    // ends its hex digits.
    return "La ruta " + Utf8ToCp1252(std::string(hostPath)) +
           " no est\xE1 en ninguna unidad de este equipo.\nElija una carpeta o un archivo de "
           "una de sus unidades.";
}

} // namespace platform
