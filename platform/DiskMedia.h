#pragma once
// What the emulated devices stand on: one opened disk or floppy (DiskMedia) and the set of them
// that a machine has (MediaSource). Like an I/O manager: a small table of operations that a
// test replaces. Errors are errno values (0 = done); the devices turn them into Windows answers.
//
// HostMediaSource is the Linux one: the machine profile's [diskN] and [floppyN] paths, image
// files and block devices, read and written with pread/pwrite. Block devices are opened
// read-only unless the profile makes them writable, and never while JT_TEST is set (EACCES).

#include "platform/MachineProfile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// A held volume lock; releasing it is destroying it.
class MediaLock {
public:
    virtual ~MediaLock() = default;
};

struct MediaGeometry {
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint64_t cylinders = 0;
};

class DiskMedia {
public:
    virtual ~DiskMedia() = default;
    virtual std::uint64_t Size() const = 0;       // bytes
    virtual std::uint32_t SectorSize() const = 0; // 512 for image files
    virtual bool Writable() const = 0;
    virtual bool IsBlockDevice() const = 0;
    // The whole range or an error: EIO for a bad sector, ENXIO beyond the end, EROFS when the
    // media is not writable.
    virtual int Read(std::uint64_t offset, void* buffer, std::size_t bytes) = 0;
    virtual int Write(std::uint64_t offset, const void* buffer, std::size_t bytes) = 0;
    // The device's own geometry (HDIO_GETGEO); none for image files.
    virtual std::optional<MediaGeometry> DeviceGeometry() = 0;
    // Tells the system the partition table changed (BLKRRPART); nothing for image files.
    virtual int RereadPartitionTable() = 0;
    // The volume lock of the partition that starts at startSector: refused (EBUSY) while the
    // volume is in use (block device: an O_EXCL open fails; image file: another open file holds
    // an flock on it). Locks of this process on one disk do not refuse each other.
    virtual std::unique_ptr<MediaLock> LockVolume(std::uint64_t startSector, int* error) = 0;
};

class MediaSource {
public:
    virtual ~MediaSource() = default;
    // The profile whose disks, floppies and drive letters the devices show.
    virtual const MachineProfile& Profile() const = 0;
    // Null and *error set when the media cannot be opened (ENOENT no such disk or no media).
    virtual std::unique_ptr<DiskMedia> OpenDisk(unsigned index, int* error) = 0;
    virtual std::unique_ptr<DiskMedia> OpenFloppy(unsigned unit, int* error) = 0;
    // Changes whenever the disks' contents may have changed (what is derived from them, such as
    // the device names of their partitions, is kept until then).
    virtual std::string StateKey() = 0;
};

// The machine profile in force (platform::Machine()) over the host's files and devices.
class HostMediaSource : public MediaSource {
public:
    const MachineProfile& Profile() const override;
    std::unique_ptr<DiskMedia> OpenDisk(unsigned index, int* error) override;
    std::unique_ptr<DiskMedia> OpenFloppy(unsigned unit, int* error) override;
    std::string StateKey() override; // each disk's path, inode, size and change time
};

// Opens one image file or block device as media (used by HostMediaSource).
// Writable media open for writing; a file the user may not write opens read-only.
std::unique_ptr<DiskMedia> OpenHostMedia(const std::string& path, bool writable, int* error);

// The hard disks of the profile that HostMediaSource could not open in this process, one line
// each ("disk 0, /dev/sda: Permission denied"), for the message of a failed start; empty when
// every open succeeded.
std::string DiskOpenFailures();
// Forgets them, before a new scan of the disks.
void ClearDiskOpenFailures();

} // namespace platform
