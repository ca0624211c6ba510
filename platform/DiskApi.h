#pragma once
// The Windows disk interfaces as the programs call them: device opens by name, DeviceIoControl
// with the JTVxD, VWIN32 and NT disk codes of DiskRecords.h, raw reads and writes of physical
// drives and volumes, ntdll's device control and symbolic links, QueryDosDevice, GetDriveType.
//
// One object serves the process (Disks()); it is EmulatedDisks over the machine profile's disks
// unless a test installs another (DiskDouble) with ScopedDisks.
//
// Device names that CreateFileA opens:
//   "\\.\vwin32"         VWIN32: codes 1 (INT 21h 440Dh) and 4 (INT 13h)
//   "\\.\JTVxD.vxd"      the disk driver: codes 256-259, 261-266
//   "\\.\PhysicalDriveN" disk N of the profile ([diskN]); a CD-ROM disk has no such name
//   "\\.\X:"             the volume of drive letter X (a [drive X] with a partition): reads and
//                        writes are partition-relative; FSCTL_LOCK_VOLUME / FSCTL_UNLOCK_VOLUME
// Names are case-blind. The family decides which exist: the first two on Windows 9x, the
// others on NT (the profile's family; "auto" is the family the program was built for).
// Failures set the thread's last error (GetLastError).

#include "platform/DiskRecords.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

class DiskApi {
public:
    virtual ~DiskApi() = default;

    virtual HANDLE CreateFileA(const char* name, std::uint32_t access, std::uint32_t share,
                               std::uint32_t disposition, std::uint32_t flags) = 0;
    virtual bool CloseHandle(HANDLE handle) = 0;
    // A second handle of the same open device; a volume lock taken through either goes with
    // the last of them. Interfaces that cannot duplicate answer ERROR_INVALID_FUNCTION.
    virtual bool DuplicateHandle(HANDLE source, HANDLE* target) {
        (void)source;
        (void)target;
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    virtual std::uint32_t GetLastError() = 0;
    virtual void SetLastError(std::uint32_t error) = 0;

    // The driver and VWIN32 calls fill their input record in place (out may be null); NT
    // requests write into out. *returned (may be null) gets the bytes written to out.
    virtual bool DeviceIoControl(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize,
                                 void* out, std::uint32_t outSize, std::uint32_t* returned) = 0;

    // Physical drive and volume handles: a byte position, then whole sectors from it.
    // Reads and writes stop at the end of the disk or volume (a transfer there moves 0 bytes);
    // positions and lengths that are not whole sectors give ERROR_INVALID_PARAMETER.
    virtual bool SetFilePointerEx(HANDLE handle, std::int64_t distance, std::int64_t* newPosition,
                                  std::uint32_t method) = 0;
    virtual bool ReadFile(HANDLE handle, void* buffer, std::uint32_t bytes,
                          std::uint32_t* done) = 0;
    virtual bool WriteFile(HANDLE handle, const void* buffer, std::uint32_t bytes,
                           std::uint32_t* done) = 0;

    // ntdll's device control: the same codes as DeviceIoControl on NT handles, the answer as an
    // NT status; *information (may be null) gets the bytes written to out, also on failure.
    virtual NTSTATUS ZwDeviceIoControlFile(HANDLE handle, std::uint32_t code, void* in,
                                           std::uint32_t inSize, void* out, std::uint32_t outSize,
                                           std::uint64_t* information) = 0;

    // Object-manager symbolic links: "\??\X:" for each drive letter and, for each partition of
    // each disk, "\Device\HarddiskD\PartitionP" (P from 1 in drive-layout order). NT 4.0 maps a
    // letter to its partition link's name; NT 5 maps letters and partition links to
    // "\Device\HarddiskVolumeN". Names are matched case-blind.
    virtual NTSTATUS ZwOpenSymbolicLinkObject(HANDLE* link, std::uint32_t access,
                                              std::u16string_view name) = 0;
    // Copies the target (without a terminator) into buffer; *length gets its length in bytes.
    virtual NTSTATUS ZwQuerySymbolicLinkObject(HANDLE link, char16_t* buffer,
                                               std::uint32_t maxBytes, std::uint32_t* length) = 0;
    virtual NTSTATUS ZwClose(HANDLE handle) = 0;

    // "X:" -> the device name of the letter (the same target as "\??\X:"), ended by two NULs.
    // Returns the characters stored, 0 on failure (ERROR_FILE_NOT_FOUND for an unknown letter).
    virtual std::uint32_t QueryDosDeviceA(const char* name, char* target, std::uint32_t max) = 0;

    // "X:\" (or "X:", "X") -> DRIVE_* from the profile's [drive X] type; [floppyN] makes A: and
    // B: removable; any other letter is DRIVE_NO_ROOT_DIR.
    virtual std::uint32_t GetDriveTypeA(const char* root) = 0;
};

// The process's disk interface.
DiskApi& Disks();
// Replaces it (null restores the profile's emulation); returns the previous one.
std::unique_ptr<DiskApi> SetDisks(std::unique_ptr<DiskApi> disks);

// Installs an interface for the life of a scope (tests), then restores the previous one.
class ScopedDisks {
public:
    explicit ScopedDisks(std::unique_ptr<DiskApi> disks) : previous_(SetDisks(std::move(disks))) {}
    ~ScopedDisks() { SetDisks(std::move(previous_)); }
    ScopedDisks(const ScopedDisks&) = delete;
    ScopedDisks& operator=(const ScopedDisks&) = delete;

private:
    std::unique_ptr<DiskApi> previous_;
};

} // namespace platform
