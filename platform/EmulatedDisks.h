#pragma once
// The Windows disk interfaces (DiskApi) emulated over a MediaSource: the one implementation,
// used over the host's profile (HostMediaSource) and, inside DiskDouble, over memory disks.
//
// What the devices show of the profile:
// - JTVxD drive index n (codes 262-266) and BIOS drive 0x80 + n (256-258) are [diskN]. Flags:
//   removable 0x12 (counted, not scanned), CD-ROM 0x22, writable 0x100. Actual geometry: the
//   size (block devices: BLKGETSIZE64, BLKSSZGET, HDIO_GETGEO) with the profile's heads and
//   sectors per track for images; apparent geometry: the same heads and sectors per track with
//   at most 1024 cylinders. Code 259 answers the drive's volume records (DiskRecords.h).
//   A driver write that starts at sector 0 rereads the partition table (BLKRRPART).
// - VWIN32 INT 13h: units 0 and 1 are [floppy0] and [floppy1] (geometry from the image size),
//   0x80 + n is [diskN]; functions 00h reset, 02h read, 03h write, 08h parameters; a failure
//   sets the carry and the BIOS status in AH made from errno (write-protected 03h, no media
//   31h, bad sector 10h, beyond the end 04h, other failures CCh on writes and 20h on reads).
// - INT 21h 440Dh: 4Ah/6Ah lock and unlock the drive letter's volume (nested; DOS error 5 when
//   the volume is in use); 60h/40h get and set device parameters from an in-memory view of the
//   volume record (first form), which the partition's boot sector fills at first use and which
//   a set or a patch through code 259 changes; 6Fh the drive map from [drive X] partition.
// - NT: see DiskApi.h. Geometry for images: the profile's heads and sectors per track; fixed
//   media unless removable; a missing removable image is "not ready" (21).

#include "platform/DiskApi.h"
#include "platform/DiskMedia.h"
#include "platform/DriveLayout.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class EmulatedDisks : public DiskApi {
public:
    struct Options {
        std::uint32_t driverVersion = JTVXD_VERSION;
        bool ignoreDeviceParameterSets = false; // 440Dh 40h succeeds but changes nothing
    };

    explicit EmulatedDisks(std::shared_ptr<MediaSource> source);
    EmulatedDisks(std::shared_ptr<MediaSource> source, Options options);
    ~EmulatedDisks() override;

    HANDLE CreateFileA(const char* name, std::uint32_t access, std::uint32_t share,
                       std::uint32_t disposition, std::uint32_t flags) override;
    bool CloseHandle(HANDLE handle) override;
    bool DuplicateHandle(HANDLE source, HANDLE* target) override;
    std::uint32_t GetLastError() override;
    void SetLastError(std::uint32_t error) override;
    bool DeviceIoControl(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize,
                         void* out, std::uint32_t outSize, std::uint32_t* returned) override;
    bool SetFilePointerEx(HANDLE handle, std::int64_t distance, std::int64_t* newPosition,
                          std::uint32_t method) override;
    bool ReadFile(HANDLE handle, void* buffer, std::uint32_t bytes, std::uint32_t* done) override;
    bool WriteFile(HANDLE handle, const void* buffer, std::uint32_t bytes,
                   std::uint32_t* done) override;
    NTSTATUS ZwDeviceIoControlFile(HANDLE handle, std::uint32_t code, void* in,
                                   std::uint32_t inSize, void* out, std::uint32_t outSize,
                                   std::uint64_t* information) override;
    NTSTATUS ZwOpenSymbolicLinkObject(HANDLE* link, std::uint32_t access,
                                      std::u16string_view name) override;
    NTSTATUS ZwQuerySymbolicLinkObject(HANDLE link, char16_t* buffer, std::uint32_t maxBytes,
                                       std::uint32_t* length) override;
    NTSTATUS ZwClose(HANDLE handle) override;
    std::uint32_t QueryDosDeviceA(const char* name, char* target, std::uint32_t max) override;
    std::uint32_t GetDriveTypeA(const char* root) override;

    Options& options() { return options_; }
    MediaSource& source() { return *source_; }

    // The symbolic links as the object manager would hold them now (name -> target).
    std::map<std::u16string, std::u16string> SymbolicLinks();

    // What an open handle is (for logs of doubles): a physical drive, a volume, or neither.
    struct HandleDescription {
        bool drive = false;
        bool volume = false;
        unsigned disk = 0;
        char letter = 0;
        std::int64_t position = 0;
    };
    std::optional<HandleDescription> Describe(HANDLE handle);

private:
    struct Impl;
    std::shared_ptr<MediaSource> source_;
    Options options_;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
