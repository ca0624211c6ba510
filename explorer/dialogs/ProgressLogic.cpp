// ProgressLogic.cpp --- percentages and path shortening of the progress dialog.

#include "explorer/dialogs/ProgressLogic.h"

#include <algorithm>
#include <cmath>

// The product is formed in 64 bits because done x 100 passes 32 bits from about 43 million on. A
// done beyond the total is held at 100.
std::uint32_t VerifyPercent(std::uint32_t total, std::uint32_t done) {
    if (total == 0)
        return 0;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{done} * 100 / total, 100));
}

// Works in doubles, so a target below first is handled too: both differences turn negative and the
// signs cancel. From 0 towards 3, a current of 1 gives 33.3, rounded up to 34; a current outside
// the way is clamped to 0 or 100.
std::uint32_t IndexPercent(std::uint32_t first, std::uint32_t target, std::uint32_t current) {
    if (target == first)
        return 100;
    const double way = (static_cast<double>(current) - first) * 100.0 /
                       ((static_cast<double>(target) - first) * 100.0) * 100.0;
    const double up = std::ceil(way);
    return static_cast<std::uint32_t>(std::clamp(up, 0.0, 100.0));
}

// For "C:\a\b\f.txt" with nothing fitting, the rounds give "C:\...\b\f.txt", "C:\...\f.txt",
// "...\f.txt" and "f.txt". The bare name is returned even if it does not fit.
std::string ShortenPath(const std::string& path,
                        const std::function<bool(const std::string&)>& fits) {
    std::string drive;
    std::string rest = path;
    if (path.size() >= 2 && path[1] == ':') {
        drive = path.substr(0, 2);
        rest = path.substr(2);
    }
    const std::size_t lastSlash = rest.find_last_of('\\');
    std::string folders = lastSlash == std::string::npos ? "" : rest.substr(0, lastSlash + 1);
    const std::string name = lastSlash == std::string::npos ? rest : rest.substr(lastSlash + 1);
    // Each round takes something away, so the loop ends.
    while (!fits(drive + folders + name) && (!drive.empty() || !folders.empty())) {
        if (folders == "\\...\\") {
            drive.clear();
            folders = "...\\";
        } else if (folders == "...\\") {
            folders.clear();
        } else if (!folders.empty()) {
            // The first folder after the leading separator gives way to "...".
            const std::size_t start = folders.rfind("\\...\\", 0) == 0 ? 5 : 1;
            const std::size_t next = folders.find('\\', start);
            // With no further folder behind this one, or with a path that does not start at a
            // separator, all folders collapse into the dots at once.
            if (folders[0] != '\\' || next == std::string::npos || next + 1 >= folders.size())
                folders = folders[0] == '\\' ? "\\...\\" : "...\\";
            else
                folders = "\\...\\" + folders.substr(next + 1);
        } else {
            drive.clear();
        }
    }
    return drive + folders + name;
}
