#pragma once
// Whether a block device lies on a disk whose medium can be removed, from the kernel's own
// flag in sysfs. Drive types of mounted partitions rest on it.

#include <string>

namespace platform {

// name: a whole disk ("sdb", "mmcblk0") or one of its partitions ("sdb1", "mmcblk0p1").
// False when sysfs does not know the device. sysRoot lets tests give a tree of their own.
bool BlockDeviceRemovable(const std::string& name, const std::string& sysRoot = "/sys");

} // namespace platform
