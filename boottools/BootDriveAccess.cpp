/*
 * Gives the boot selector sector access to whole disks, through a driver on Windows 9x and through
 * physical drive handles on NT. MakePlatformDriveAccess picks the class by the effective family.
 * ProbeDrive has to come first in both: it opens the handle that Read depends on and fills in the
 * geometry. Transfers count in sectors of 512 bytes and report failure as false, and the NT class
 * also shows a message. Handles stay open until the access object is destroyed.
 */
#include "boottools/BootDriveAccess.h"

#include "boottools/BootMessages.h"
#include "boottools/WindowsErrorText.h"
#include "platform/DiskApi.h"
#include "platform/MachineProfile.h"

#include <cstring>
#include <string>

namespace boottools {
namespace {

using platform::Disks;

std::string LastErrorText() {
    return WindowsErrorText(Disks().GetLastError());
}

// Handles start as null and a failed open gives INVALID_HANDLE_VALUE, so both mean there is
// nothing to use or close.
bool Valid(void* h) {
    return h && h != platform::INVALID_HANDLE_VALUE;
}

std::string PhysicalDriveName(unsigned index) {
    return "\\\\.\\PhysicalDrive" + std::to_string(index);
}

// Byte offsets are 64-bit; a sector whose offset would not fit is refused.
constexpr std::uint64_t kMaxSector = (1ull << 54);

} // namespace

std::unique_ptr<EZDriveAccess> MakePlatformDriveAccess(BootConsole& con) {
    if (platform::EffectiveFamily() == platform::Family::NT)
        return std::make_unique<NtDriveAccess>(con);
    return std::make_unique<Win9xDriveAccess>(con);
}

Win9xDriveAccess::~Win9xDriveAccess() {
    if (Valid(driver_))
        Disks().CloseHandle(driver_);
}

EZDriveAccess::Probe Win9xDriveAccess::ProbeDrive(unsigned index, EZGeometry& geometry) {
    // The driver is opened by the first probe and shared by all drives. A failed open throws out
    // of ShowError, so opened_ is set only with a usable handle.
    if (!opened_) {
        driver_ = Disks().CreateFileA("\\\\.\\JTVxD.vxd", 0, 0, platform::OPEN_EXISTING,
                                      platform::FILE_FLAG_DELETE_ON_CLOSE);
        if (!Valid(driver_))
            ShowError(con_, kErrLoadDriver, true, {LastErrorText()});
        opened_ = true;
    }
    platform::JTVXD_DRIVE_PARAMS params{};
    // The BIOS numbers hard disks from 0x80, so index 1 is drive 0x81.
    params.drive = 0x80 + index;
    if (!Disks().DeviceIoControl(driver_, platform::JTVXD_CODE_BIOS_DRIVE_PARAMS, &params,
                                 sizeof params, nullptr, 0, nullptr))
        return Probe::End;
    geometry.heads = static_cast<std::uint16_t>(params.apparentHeads & 0xFFFF);
    geometry.cylinders = static_cast<std::uint16_t>(params.apparentCylinders & 0xFFFF);
    geometry.sectors = static_cast<std::uint8_t>(params.apparentSectorsPerTrack & 0xFF);
    // Widened before the shift, or the high half would be lost: high 1 and low 0 give 4294967296
    // sectors.
    geometry.totalSectors =
        std::uint64_t{params.actualSectorsLow} | std::uint64_t{params.actualSectorsHigh} << 32;
    return Probe::Found;
}

// Common path of Read and Write, which differ only in the request code. A refused argument or a
// missing driver returns false before the driver is called.
bool Win9xDriveAccess::Transfer(std::uint32_t code, unsigned index, std::uint64_t sector,
                                unsigned count, void* buf) {
    // The request carries a 32-bit sector: one beyond it must not wrap to another sector.
    if (!Valid(driver_) || sector > 0xFFFFFFFFull || count == 0 ||
        count > platform::JTVXD_MAX_CHUNK)
        return false;
    platform::JTVXD_IO io{};
    io.drive = 0x80 + index;
    io.sectorLow = static_cast<std::uint32_t>(sector);
    io.sectorHigh = 0;
    io.count = count;
    io.buffer = buf;
    return Disks().DeviceIoControl(driver_, code, &io, sizeof io, nullptr, 0, nullptr);
}

bool Win9xDriveAccess::Read(unsigned index, std::uint64_t sector, unsigned count,
                            std::uint8_t* buf) {
    return Transfer(platform::JTVXD_CODE_BIOS_READ, index, sector, count, buf);
}

bool Win9xDriveAccess::Write(unsigned index, std::uint64_t sector, unsigned count,
                             const std::uint8_t* buf) {
    // The request has a single non-const buffer field for both directions, hence the cast.
    return Transfer(platform::JTVXD_CODE_BIOS_WRITE, index, sector, count,
                    const_cast<std::uint8_t*>(buf));
}

NtDriveAccess::~NtDriveAccess() {
    for (auto& h : handles_) {
        if (Valid(h.read))
            Disks().CloseHandle(h.read);
        if (Valid(h.write))
            Disks().CloseHandle(h.write);
    }
}

EZDriveAccess::Probe NtDriveAccess::ProbeDrive(unsigned index, EZGeometry& geometry) {
    // Matches the size of handles_, which is indexed without a further check below.
    if (index >= 8)
        return Probe::End;
    std::string name = PhysicalDriveName(index);
    const std::uint32_t share = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
    // Opened with no access rights, just to ask for the geometry; the handle for reading follows
    // once the drive proves usable.
    void* h = Disks().CreateFileA(name.c_str(), 0, share, platform::OPEN_EXISTING, 0);
    if (!Valid(h)) {
        // Without a first drive there is nothing to work on, so that is fatal. At a higher index a
        // failed open just marks the end of the drives.
        if (index == 0)
            ShowError(con_, kErrOpenDrive, true, {1, LastErrorText()});
        return Probe::End;
    }
    platform::DISK_GEOMETRY geo{};
    std::uint32_t returned = 0;
    bool ok = Disks().DeviceIoControl(h, platform::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geo,
                                      sizeof geo, &returned);
    Disks().CloseHandle(h);
    // Skip, unlike End, says that the drive exists but is unsuitable. Sectors must be 512 bytes
    // because the offsets and lengths below are computed with that size.
    if (!ok || returned != sizeof geo || geo.Cylinders < 0 || geo.Cylinders > 0xFFFFFFFFll ||
        geo.BytesPerSector != 512 || geo.MediaType != platform::MEDIA_FIXED)
        return Probe::Skip;
    h = Disks().CreateFileA(name.c_str(), platform::GENERIC_READ, share, platform::OPEN_EXISTING,
                            0);
    if (!Valid(h)) {
        // A drive locked by another program stops the tool with a message; other failures end the
        // probing quietly. The message counts drives from 1.
        if (Disks().GetLastError() == platform::ERROR_SHARING_VIOLATION)
            ShowError(con_, kErrOpenDrive, true, {static_cast<int>(index + 1), LastErrorText()});
        return Probe::End;
    }
    handles_[index].read = h;
    // The drive's length: the geometry's whole cylinders may stop short of it.
    std::int64_t end = 0;
    // Moving to the end yields the length in bytes: 1048576 gives 2048 sectors. The moved pointer
    // does no harm, since each transfer seeks first. If the call fails, totalSectors keeps the
    // caller's value.
    if (Disks().SetFilePointerEx(h, 0, &end, platform::FILE_END) && end > 0)
        geometry.totalSectors = static_cast<std::uint64_t>(end) / 512;
    geometry.cylinders = static_cast<std::uint16_t>(geo.Cylinders & 0xFFFF);
    geometry.heads =
        static_cast<std::uint16_t>(geo.TracksPerCylinder > 0xFFFF ? 0xFFFF : geo.TracksPerCylinder);
    geometry.sectors = static_cast<std::uint8_t>(geo.SectorsPerTrack & 0xFF);
    return Probe::Found;
}

bool NtDriveAccess::Seek(void* handle, std::uint64_t sector) {
    std::int64_t position = 0;
    // Sector 2^54 times 512 is 2^63, one more than a signed 64-bit offset can hold, so the limit
    // itself is refused.
    if (sector >= kMaxSector ||
        !Disks().SetFilePointerEx(handle, static_cast<std::int64_t>(sector * 512), &position,
                                  platform::FILE_BEGIN)) {
        ShowError(con_, kErrSeek, false, {LastErrorText()});
        return false;
    }
    return true;
}

bool NtDriveAccess::Read(unsigned index, std::uint64_t sector, unsigned count, std::uint8_t* buf) {
    // The byte count is 32 bits wide: 0x7FFFFF sectors make 4294966784 bytes, while one more would
    // wrap to 0.
    if (index >= 8 || !Valid(handles_[index].read) || count == 0 || count > 0x7FFFFF)
        return false;
    if (!Seek(handles_[index].read, sector))
        return false;
    std::uint32_t done = 0;
    if (!Disks().ReadFile(handles_[index].read, buf, count * 512u, &done)) {
        ShowError(con_, kErrRead, false, {LastErrorText()});
        return false;
    }
    // A short read leaves part of the buffer stale: it fails like an empty one.
    if (done != count * 512u) {
        ShowError(con_, kErrReadZero, false);
        return false;
    }
    return true;
}

bool NtDriveAccess::Write(unsigned index, std::uint64_t sector, unsigned count,
                          const std::uint8_t* buf) {
    if (index >= 8 || count == 0 || count > 0x7FFFFF)
        return false;
    // Opened at the first write and kept for later ones, so a run that only reads never holds a
    // drive open for writing. Failure here is fatal and throws, unlike the failures below, which
    // return false.
    if (!Valid(handles_[index].write)) {
        handles_[index].write = Disks().CreateFileA(
            PhysicalDriveName(index).c_str(), platform::GENERIC_WRITE,
            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, platform::OPEN_EXISTING, 0);
        if (!Valid(handles_[index].write))
            ShowError(con_, kErrOpenDrive, true, {static_cast<int>(index + 1), LastErrorText()});
    }
    if (!Seek(handles_[index].write, sector))
        return false;
    std::uint32_t done = 0;
    if (!Disks().WriteFile(handles_[index].write, buf, count * 512u, &done)) {
        ShowError(con_, kErrWrite, false, {LastErrorText()});
        return false;
    }
    // A partial write is a failure too, though some of the sectors may already have changed on the
    // disk.
    if (done != count * 512u) {
        ShowError(con_, kErrWriteZero, false);
        return false;
    }
    return true;
}

} // namespace boottools
