#include "platform/RemovableMedia.h"

#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A sysfs tree as the kernel lays it out: class/block/<name> links into the device folders,
// a partition's folder sits inside its disk's and carries a "partition" file.
std::string FakeSys() {
    std::string root = jttest::MakeTempDir("sys");
    auto disk = [&](const std::string& name, int removable, const std::string& part) {
        fs::path dev = fs::path(root) / "devices/pci0/host0/block" / name;
        fs::create_directories(dev / part);
        std::ofstream(dev / "removable") << removable << "\n";
        std::ofstream(dev / part / "partition") << "1\n";
        fs::create_directories(fs::path(root) / "class/block");
        fs::create_symlink(dev, fs::path(root) / "class/block" / name);
        fs::create_symlink(dev / part, fs::path(root) / "class/block" / part);
    };
    disk("sda", 0, "sda1");
    disk("sdb", 1, "sdb1");
    disk("mmcblk0", 1, "mmcblk0p1");
    return root;
}

TEST(RemovableMedia, FlagOfTheDiskHoldingTheDevice) {
    std::string sys = FakeSys();
    struct {
        const char* name;
        bool removable;
    } cases[] = {{"sda", false},      {"sda1", false}, {"sdb", true}, {"sdb1", true},
                 {"mmcblk0p1", true}, {"sdz", false},  {"", false},   {"../sdb", false}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::BlockDeviceRemovable(c.name, sys), c.removable) << c.name;
}

} // namespace
