#pragma once
// The Windows values and records that cross the emulated disk devices: handles, error and
// status numbers, the JTVxD driver's call codes and records, the VWIN32 register block, and the
// NT disk requests' records. Byte layouts are the Windows ones, little-endian, except where a
// record carried a 32-bit address: there the field is a full pointer (we build 64-bit).

#include <cstddef>
#include <cstdint>

namespace platform {

// Handle of an open device. Small numbers from a handle table, never addresses.
using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
using NTSTATUS = std::int32_t;

// CreateFileA arguments that the programs pass.
enum : std::uint32_t {
    GENERIC_READ = 0x80000000u,
    GENERIC_WRITE = 0x40000000u,
    FILE_SHARE_READ = 1,
    FILE_SHARE_WRITE = 2,
    OPEN_EXISTING = 3,
    FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u,
};
// SetFilePointerEx methods.
enum : std::uint32_t { FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2 };

// Win32 error numbers given by GetLastError.
enum : std::uint32_t {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_WRITE_PROTECT = 19,
    ERROR_NOT_READY = 21,
    ERROR_CRC = 23,
    ERROR_SEEK = 25,
    ERROR_SECTOR_NOT_FOUND = 27,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_NOT_LOCKED = 158,
    ERROR_DRIVE_LOCKED = 108,
};

// NT status values returned by ZwDeviceIoControlFile and the symbolic-link routines.
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3u);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011u);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = static_cast<NTSTATUS>(0xC00000A2u);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = static_cast<NTSTATUS>(0xC0000185u);

// GetDriveTypeA answers.
enum : std::uint32_t {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// ---- JTVxD ("\\.\JTVxD.vxd"): DeviceIoControl codes; every record is the input buffer and
// is filled in place; no call has an output buffer. A call succeeds when DeviceIoControl
// returns true (the boot tools test for 1).
enum : std::uint32_t {
    JTVXD_CODE_BIOS_DRIVE_PARAMS = 256, // JTVXD_DRIVE_PARAMS keyed by BIOS drive 0x80 + n
    JTVXD_CODE_BIOS_READ = 257,         // JTVXD_IO keyed by BIOS drive 0x80 + n
    JTVXD_CODE_BIOS_WRITE = 258,
    JTVXD_CODE_SYSTEM_RECORDS = 259, // JTVXD_SYSTEM_RECORDS_IO
    JTVXD_CODE_GET_VERSION = 261,    // one 32-bit word
    JTVXD_CODE_DRIVE_PARAMS = 262,   // JTVXD_DRIVE_PARAMS keyed by drive index 0 to 31
    JTVXD_CODE_READ = 263,           // JTVXD_IO keyed by drive index
    JTVXD_CODE_WRITE = 264,
    JTVXD_CODE_DRIVE_FLAGS = 265, // JTVXD_DRIVE_INFO, +4 answers the flags below
    JTVXD_CODE_DRIVER_WORD = 266, // JTVXD_DRIVE_INFO, +4 answers the driver word
};
enum : std::uint32_t {
    JTVXD_FLAG_REMOVABLE = 0x02,
    JTVXD_FLAG_NOT_SCANNED = 0x10, // with 0x02: counted, not scanned
    JTVXD_FLAG_CDROM = 0x20,
    JTVXD_FLAG_WRITEABLE = 0x100,
};
inline constexpr std::uint32_t JTVXD_MAX_CHUNK = 10000;    // sectors per read or write call
inline constexpr std::uint32_t JTVXD_VERSION = 0x02000100; // above 0x01FFFFFF: new enough

// 60 bytes. Codes 262 (+0 drive index) and 256 (+0 BIOS drive number); the driver fills +12..+59.
struct JTVXD_DRIVE_PARAMS {
    std::uint32_t drive;
    std::uint32_t unused4;
    std::uint32_t unused8;
    std::uint32_t actualSectorsLow;        // +12
    std::uint32_t actualSectorsHigh;       // +16
    std::uint32_t actualBlockSize;         // +20
    std::uint32_t actualHeads;             // +24
    std::uint32_t actualCylinders;         // +28
    std::uint32_t actualSectorsPerTrack;   // +32
    std::uint32_t apparentSectorsLow;      // +36
    std::uint32_t apparentSectorsHigh;     // +40
    std::uint32_t apparentBlockSize;       // +44
    std::uint32_t apparentHeads;           // +48 (code 256: u16 heads)
    std::uint32_t apparentCylinders;       // +52 (code 256: u16 cylinders)
    std::uint32_t apparentSectorsPerTrack; // +56 (code 256: 8-bit sectors per track)
};
static_assert(sizeof(JTVXD_DRIVE_PARAMS) == 60);

// 36 bytes. Codes 265 and 266.
struct JTVXD_DRIVE_INFO {
    std::uint32_t drive;
    std::uint32_t value; // cleared by the caller; flags or driver word
    std::uint32_t reserved[7];
};
static_assert(sizeof(JTVXD_DRIVE_INFO) == 36);

// Codes 257/258 and 263/264. The Windows record is 24 bytes with a 32-bit buffer address at
// +16; here the buffer is a pointer, so the record is larger. Count is 1 to 10000.
struct JTVXD_IO {
    std::uint32_t drive; // drive index (263/264) or BIOS drive (257/258)
    std::uint32_t sectorLow;
    std::uint32_t sectorHigh; // always 0 from the engine; honoured
    std::uint32_t count;
    void* buffer;
    std::uint32_t reserved;
};

// Code 259. The Windows record is 16 bytes with two 32-bit addresses at +8 and +12; here they
// are pointers into the emulated system's records of the drive: volume record A (128 bytes,
// first form: device attributes +63, cylinders +65, BPB from +67, hidden cylinders +123) and
// record B (64 bytes; +40 the partition's start sector).
struct JTVXD_SYSTEM_RECORDS_IO {
    std::uint32_t driveNumber; // 0 = A
    std::uint32_t unused;
    std::uint8_t* volumeRecord; // filled in
    std::uint8_t* secondRecord; // filled in
};
inline constexpr std::size_t VOLUME_RECORD_SIZE = 128;
inline constexpr std::size_t SECOND_RECORD_SIZE = 64;

// ---- VWIN32 ("\\.\vwin32").
enum : std::uint32_t {
    VWIN32_DIOC_DOS_IOCTL = 1, // INT 21h with DIOC_REGISTERS
    VWIN32_DIOC_DOS_INT13 = 4, // INT 13h with DIOC_REGISTERS
};
// The register block, input and output. Windows' block is seven 32-bit words; registers that
// carry an address (EBX of INT 13h, EDX of 440Dh) need a pointer's width here.
struct DIOC_REGISTERS {
    std::uintptr_t reg_EBX = 0;
    std::uintptr_t reg_EDX = 0;
    std::uintptr_t reg_ECX = 0;
    std::uintptr_t reg_EAX = 0;
    std::uintptr_t reg_EDI = 0;
    std::uintptr_t reg_ESI = 0;
    std::uintptr_t reg_Flags = 0;
};
inline constexpr std::uintptr_t CARRY_FLAG = 1;

// INT 21h AX=440Dh, CX = category << 8 | minor. Category 08h (FAT16 forms) or 48h (FAT32).
enum : std::uint32_t {
    IOCTL_MINOR_SET_DEVICE_PARAMS = 0x40,
    IOCTL_MINOR_GET_DEVICE_PARAMS = 0x60,
    IOCTL_MINOR_LOCK_LOGICAL = 0x4A,
    IOCTL_MINOR_UNLOCK_LOGICAL = 0x6A,
    IOCTL_MINOR_GET_DRIVE_MAP = 0x6F,
};
// DOS errors in EAX with the carry set.
enum : std::uint32_t {
    DOS_ERROR_INVALID_FUNCTION = 1,
    DOS_ERROR_ACCESS_DENIED = 5, // lock refused: the volume is in use
    DOS_ERROR_INVALID_DRIVE = 15,
    DOS_ERROR_NOT_READY = 21,
};

// The device-parameter block of 440Dh 60h/40h: +0 special functions, +1 device type, +2 device
// attributes (16), +4 cylinders (16), +6 media type, +7 the BPB. The BPB: +0 bytes per sector,
// +2 sectors per cluster, +3 reserved, +5 FATs, +6 root entries, +8 total (16), +10 media,
// +11 sectors per FAT (16), +13 sectors per track, +15 heads, +17 hidden (32), +21 total (32),
// and in the FAT32 form (48h) +25 sectors per FAT (32), +29 flags, +31 version, +33 root
// cluster, +37 FSInfo sector, +39 backup boot sector. The emulation reads and writes only these.
inline constexpr std::size_t DEVICEPARAMS_BPB = 7;
inline constexpr std::size_t DEVICEPARAMS_FAT16_SIZE = DEVICEPARAMS_BPB + 25;
inline constexpr std::size_t DEVICEPARAMS_FAT32_SIZE = DEVICEPARAMS_BPB + 41;

// The 16-byte drive map answer of 440Dh 6Fh; byte 0 holds the caller's buffer length.
struct DRIVE_MAP_INFO {
    std::uint8_t allocationLength;
    std::uint8_t infoLength;
    std::uint8_t flags;     // 0x01 logical, 0x02 physical, 0x04 protected-mode only,
                            // 0x08 eject, 0x10 notify
    std::uint8_t int13Unit; // 0xFF: none
    std::uint32_t associatedDriveMap;
    std::uint64_t partitionStartRBA;
};
static_assert(sizeof(DRIVE_MAP_INFO) == 16);

// BIOS disk status bytes (AH after INT 13h) that the emulation gives.
enum : std::uint8_t {
    BIOS_OK = 0x00,
    BIOS_BAD_COMMAND = 0x01,
    BIOS_WRITE_PROTECTED = 0x03,
    BIOS_SECTOR_NOT_FOUND = 0x04,
    BIOS_BAD_CRC = 0x10,
    BIOS_CONTROLLER_FAILURE = 0x20,
    BIOS_NO_MEDIA = 0x31,
    BIOS_SEEK_FAILED = 0x40,
    BIOS_TIMEOUT = 0x80,
    BIOS_NOT_READY = 0xAA,
    BIOS_WRITE_FAULT = 0xCC,
};

// ---- NT disk requests (DeviceIoControl / ZwDeviceIoControlFile codes).
enum : std::uint32_t {
    IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000,
    IOCTL_DISK_GET_PARTITION_INFO = 0x74004,
    IOCTL_DISK_GET_DRIVE_LAYOUT = 0x7400C,
    IOCTL_DISK_INVALIDATE_PARTITION_TABLE = 0x70403, // also known as the "update properties"
    FSCTL_LOCK_VOLUME = 0x90018,
    FSCTL_UNLOCK_VOLUME = 0x9001C,
};
enum : std::uint32_t { MEDIA_REMOVABLE = 11, MEDIA_FIXED = 12 };

#pragma pack(push, 4)
struct DISK_GEOMETRY { // 24 bytes
    std::int64_t Cylinders;
    std::uint32_t MediaType;
    std::uint32_t TracksPerCylinder;
    std::uint32_t SectorsPerTrack;
    std::uint32_t BytesPerSector;
};
#pragma pack(pop)
static_assert(sizeof(DISK_GEOMETRY) == 24);

#pragma pack(push, 8)
struct PARTITION_INFORMATION { // 32 bytes
    std::int64_t StartingOffset;
    std::int64_t PartitionLength;
    std::uint32_t HiddenSectors;
    std::uint32_t PartitionNumber;
    std::uint8_t PartitionType;
    std::uint8_t BootIndicator;
    std::uint8_t RecognizedPartition;
    std::uint8_t RewritePartition;
};
#pragma pack(pop)
static_assert(sizeof(PARTITION_INFORMATION) == 32);

// Followed by PartitionCount records; the request answers four records per table (the master
// boot record's, then each extended boot record's in chain order), empty entries included.
struct DRIVE_LAYOUT_INFORMATION {
    std::uint32_t PartitionCount;
    std::uint32_t Signature;
    PARTITION_INFORMATION PartitionEntry[1];
};
inline constexpr std::size_t DRIVE_LAYOUT_HEADER = 8;
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == DRIVE_LAYOUT_HEADER);

} // namespace platform
