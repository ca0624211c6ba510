#pragma once
// The boot selector's ways to the BIOS disks: the disk driver on Windows 9x, the physical
// drives on the NT family, both through the platform's emulated devices.

#include "boottools/EZDisk.h"

#include <memory>

namespace boottools {

// The access of the family the program runs on.
std::unique_ptr<EZDriveAccess> MakePlatformDriveAccess(BootConsole& con);

// Requests 256-258 of the driver JTVxD.
class Win9xDriveAccess : public EZDriveAccess {
public:
    explicit Win9xDriveAccess(BootConsole& con) : con_(con) {}
    ~Win9xDriveAccess() override;
    Probe ProbeDrive(unsigned index, EZGeometry& geometry) override;
    bool Read(unsigned index, std::uint64_t sector, unsigned count, std::uint8_t* buf) override;
    bool Write(unsigned index, std::uint64_t sector, unsigned count,
               const std::uint8_t* buf) override;

private:
    bool Transfer(std::uint32_t code, unsigned index, std::uint64_t sector, unsigned count,
                  void* buf);
    BootConsole& con_;
    void* driver_ = nullptr;
    bool opened_ = false;
};

// \\.\PhysicalDriveN with its geometry request.
class NtDriveAccess : public EZDriveAccess {
public:
    explicit NtDriveAccess(BootConsole& con) : con_(con) {}
    ~NtDriveAccess() override;
    Probe ProbeDrive(unsigned index, EZGeometry& geometry) override;
    bool Read(unsigned index, std::uint64_t sector, unsigned count, std::uint8_t* buf) override;
    bool Write(unsigned index, std::uint64_t sector, unsigned count,
               const std::uint8_t* buf) override;

private:
    struct Handles {
        void* read = nullptr;
        void* write = nullptr;
    };
    bool Seek(void* handle, std::uint64_t sector);
    BootConsole& con_;
    Handles handles_[8];
};

} // namespace boottools
