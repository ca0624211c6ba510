#pragma once
// Disks held in memory for the boot selector (tests and fuzzing).

#include "boottools/EZDisk.h"

#include <vector>

namespace boottools {

// Sector 0 of each is at offset 0 of its bytes.
class MemoryDriveAccess : public EZDriveAccess {
public:
    struct Disk {
        std::vector<std::uint8_t> bytes;
        EZGeometry geometry{1024, 255, 63};
        bool readable = true;
        bool writable = true;
    };
    std::vector<Disk> disks;

    Probe ProbeDrive(unsigned index, EZGeometry& geometry) override;
    bool Read(unsigned index, std::uint64_t sector, unsigned count, std::uint8_t* buf) override;
    bool Write(unsigned index, std::uint64_t sector, unsigned count,
               const std::uint8_t* buf) override;
};

} // namespace boottools
