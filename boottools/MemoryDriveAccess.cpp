/*
 * Serves sector reads and writes from byte vectors, so the index of a disk in the list is its
 * drive number. Probing ends at the first index past the list, and a request that does not fit is
 * refused before a byte is copied.
 */
#include "boottools/MemoryDriveAccess.h"

#include <cstring>

namespace boottools {

EZDriveAccess::Probe MemoryDriveAccess::ProbeDrive(unsigned index, EZGeometry& geometry) {
    if (index >= disks.size())
        return Probe::End;
    geometry = disks[index].geometry;
    return Probe::Found;
}

bool MemoryDriveAccess::Read(unsigned index, std::uint64_t sector, unsigned count,
                             std::uint8_t* buf) {
    if (index >= disks.size() || !disks[index].readable)
        return false;
    const auto& bytes = disks[index].bytes;
    std::uint64_t size = bytes.size() / 512;
    // Subtracting avoids a sum that could wrap. With 8 sectors, sector 6 and count 3, 3 > 2
    // refuses the read.
    if (sector >= size || count > size - sector)
        return false;
    std::memcpy(buf, bytes.data() + sector * 512, static_cast<std::size_t>(count) * 512);
    return true;
}

bool MemoryDriveAccess::Write(unsigned index, std::uint64_t sector, unsigned count,
                              const std::uint8_t* buf) {
    if (index >= disks.size() || !disks[index].writable)
        return false;
    auto& bytes = disks[index].bytes;
    std::uint64_t size = bytes.size() / 512;
    if (sector >= size || count > size - sector)
        return false;
    std::memcpy(bytes.data() + sector * 512, buf, static_cast<std::size_t>(count) * 512);
    return true;
}

} // namespace boottools
