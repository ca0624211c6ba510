#include "platform/RemovableMedia.h"

#include <filesystem>
#include <fstream>

namespace platform {

bool BlockDeviceRemovable(const std::string& name, const std::string& sysRoot) {
    namespace fs = std::filesystem;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    std::error_code ec;
    fs::path device = fs::canonical(fs::path(sysRoot) / "class" / "block" / name, ec);
    if (ec)
        return false;
    // A partition's folder lies inside its disk's folder, which holds the flag.
    fs::path disk = fs::exists(device / "partition", ec) ? device.parent_path() : device;
    std::ifstream in(disk / "removable");
    int flag = 0;
    return (in >> flag) && flag != 0;
}

} // namespace platform
