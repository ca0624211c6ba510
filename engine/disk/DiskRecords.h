#pragma once
// The engine's model of the machine's hard disks: one DI per BIOS disk in a singly linked list,
// and under each disk a list of PARTITION_INFO records (table entries, extended-boot-record
// links, free gaps and placeholders), ordered by start sector. The small lookups and alignment
// helpers that every disk and partition operation shares live here too.

#include <cstdint>

struct PARTITION_INFO;
class SECTOR_CACHE;
class REMOTE_CONNECTION;
class FILESYSTEM;
class NetW_Segment;

// DI::ulFlags
enum : std::uint32_t {
    DI_FREE_SPACE_BUILT = 0x2,
    DI_BAD_TABLES = 0x4,
    DI_EXTENDED_BIOS = 0x8,
    DI_NO_LOCK_WRITEBACK = 0x10,
    DI_FIRST_BIOS_DISK = 0x20,
    DI_EZDRIVE = 0x200,
    DI_EZDRIVE_BIOS = 0x400,
    DI_DISK_MANAGER = 0x800,
    DI_DISK_MANAGER_54 = 0x1000,
    DI_DISK_MANAGER_REVERSED = 0x2000,
    DI_LDM = 0x4000,
    DI_REMOTE = 0x8000,
    DI_JTI = 0x10000,
    DI_AFTER_CDROM = 0x20000,
};

// PI::ulFlags state bits (the operation bits 16-31 belong to the usage estimates).
enum : std::uint32_t {
    PI_VALID = 0x1,
    PI_ACTIVE = 0x2,
    PI_LOGICAL = 0x4,
    PI_UNREADABLE = 0x8,
    PI_NOT_LINKED = 0x20,
    PI_WINDOWS = 0x40,
    PI_LOCKED = 0x80,
    PI_INTERRUPTED = 0x100,
    PI_QUARANTINED = 0x200,
    PI_BEYOND_CHS = 0x400,
    PI_LETTER_FROM_WINDOWS = 0x800,
    PI_DOS_TYPE = 0x1000,
    PI_COPY_TARGET = 0x2000,
};

// PI::ulFlags2
enum : std::uint32_t {
    PI2_PART_MIRROR = 0x1,
    PI2_HAS_MIRROR = 0x2,
    PI2_NW_NEEDS_FIX = 0x8,
    PI2_FT_MEMBER = 0x10,
    PI2_COMPAQ_UTILITY = 0x40,
    PI2_HP_UTILITY = 0x80,
    PI2_FAT_DATA_UNALIGNED = 0x100,
    PI2_LOCK_WRITEBACK_DONE = 0x200,
    PI2_NW_REDIRECTION = 0x10000,
};

// File-system kinds (PI::ucFsKind).
enum : std::uint8_t {
    FSK_OTHER = 0,
    FSK_FAT = 1,
    FSK_XENIX = 2,
    FSK_FREE = 3,
    FSK_NTFS = 4,
    FSK_EXTENDED = 5,
    FSK_LINK = 6,
    FSK_HPFS = 7,
    FSK_BAD_TABLE = 8,
    FSK_EXT2 = 9,
    FSK_BOOT_MANAGER = 10,
    FSK_LINUX = 11,
    FSK_LINUX_SWAP = 12,
    FSK_NETWARE = 13,
    FSK_INTERRUPTED = 14,
    FSK_FAT32 = 15,
    FSK_LDM = 16,
    FSK_UNFORMATTED = 17,
};

// Class bits of FindPiInRange.
enum : std::uint32_t {
    PI_CLASS_PRIMARY = 1,
    PI_CLASS_EXTENDED = 2,
    PI_CLASS_LINK = 4,
    PI_CLASS_LOGICAL = 8,
    PI_CLASS_FREE = 16,
    PI_CLASS_ANY_OVERLAP = 0x80000000u, // the sign bit: first PI of a class, no range test
};

inline constexpr std::uint32_t kNoTableSector = 0xFFFFFFFFu;
inline constexpr std::uint8_t kNoSlot = 255;
inline constexpr char kNoDriveLetter = '*';
inline constexpr std::uint32_t kSectorSize = 512;

struct DI {
    DI* next = nullptr;
    PARTITION_INFO* pFirstPi = nullptr;
    std::uint32_t ulFlags = 0;
    std::uint16_t usDiskNumber = 0;
    std::int16_t sDriverWord = -1;
    std::uint32_t ulCylinders = 0;
    std::uint16_t usHeads = 0;
    std::uint16_t usSectorsPerTrack = 0;
    std::uint32_t ulBiosCylinders = 0;
    std::uint16_t usBiosHeads = 0;
    std::uint16_t usBiosSectorsPerTrack = 0;
    std::uint32_t ulDriverDriveId = 0;
    PARTITION_INFO* pExtendedPi = nullptr;
    std::uint32_t ulChsLimitSectors = 0;
    std::uint32_t ulUsableSectors = 0;
    std::uint32_t ulTotalSectors = 0;
    std::uint32_t ulNtSignature = 0;
    char szRemoteAddress[16] = "000.000.000.000";
    std::uint16_t usRemoteDiskNumber = 0;
    REMOTE_CONNECTION* pRemote = nullptr; // shared by the remote disks of one peer
    SECTOR_CACHE* pSectorCache = nullptr;
    // NT build: the open physical drive (INVALID_HANDLE_VALUE, -1, when none).
    void* hDrive = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

    DI() = default;
    ~DI();
    DI(const DI&) = delete;
    DI& operator=(const DI&) = delete;

    // Replaces the disk's cache by a new one of size sectors in sets of ways slots.
    void EnableSectorCache(std::uint32_t size, std::uint32_t ways);
    void DisableSectorCache();
    // Sectors per cylinder of the engine's geometry, in 64 bits.
    std::uint64_t SectorsPerCylinder() const { return std::uint64_t{usHeads} * usSectorsPerTrack; }
};

struct PARTITION_INFO {
    PARTITION_INFO* next;
    DI* pDi;
    std::uint32_t ulFlags;
    std::uint32_t StartSect;
    std::uint32_t NumSects;
    std::uint32_t ulUsedSects;
    std::uint32_t ulFreeSects;
    std::uint32_t ulFiles;
    std::uint32_t ulMaxSects;
    std::uint32_t ulCylOffset;
    std::uint32_t ulSectsPerCyl;
    std::uint32_t ulTableSect;
    std::uint8_t ucSlot;
    std::uint8_t ucType;
    std::uint8_t ucFsKind;
    char DriveLetter;
    std::uint32_t ulSerial;
    char szLabel[257];
    char szBootMgrName[257];
    std::uint8_t ucBootMgrFlag;
    std::uint16_t usBytesPerSect;
    std::int16_t sSectScale;
    FILESYSTEM* pFileSystem;
    std::uint32_t ulFatUsedSects;
    std::uint32_t ulSectsPerBlock;
    std::uint32_t ulFsSects;
    // The partition's length; for the pieces of an NT 4.0 volume set, the set's length.
    std::uint32_t ulSpanSects;
    std::uint32_t ulFlags2;
    std::uint32_t ulLDABeginSector;
    NetW_Segment* si; // the first NetWare segment: never in the NT build
    // NT build only (the 9x build leaves them empty): the volume opened for the system's volume
    // lock (null: none), and the volume-set chain of NT 4.0 (ulFlags2 PI2_FT_MEMBER): member
    // number (0 for the set's head), head (the head points to itself), next piece, the set
    // sector where this piece begins and the component number in the disk registry.
    void* hLockVolume;
    std::uint8_t ucFtMember;
    PARTITION_INFO* pFtHead;
    PARTITION_INFO* pFtNext;
    std::uint32_t ulFtStart;
    std::uint16_t usFtGroup;
    std::uint32_t ulLogFileSects;
    // Sectors of the partition after a resize in progress (0 when none).
    std::uint32_t ulResizeSects;

    // First sector after the partition, in 64 bits.
    std::uint64_t EndSect() const { return std::uint64_t{StartSect} + NumSects; }
};

// ---- The global disk list (owned by the disk library).
DI* jtDiListHead();
void jtSetDiListHead(DI* head);

// ---- Records.
std::uint32_t NewPi(DI* di, std::uint8_t bootMgrFlag, const char* bootMgrName, bool active,
                    std::uint32_t start, std::uint32_t length, std::uint8_t type,
                    std::uint32_t tableSector, std::uint8_t slot, int link, PARTITION_INFO** out);
void ResetPi(PARTITION_INFO* pi);
void ReleasePi(PARTITION_INFO* pi, bool freeIt);
std::uint32_t FreePi(PARTITION_INFO* pi);
// Inserts a PI into its disk's list in start-sector order.
void LinkPi(PARTITION_INFO* pi);

// ---- Lookups.
DI* FindDiByNumber(std::uint32_t number);
PARTITION_INFO* FindPiByDriveLetter(char letter);
PARTITION_INFO* FindPiInRange(PARTITION_INFO* from, std::uint32_t first, std::uint32_t last,
                              std::uint32_t classMask);
PARTITION_INFO* FindPiById(PARTITION_INFO** pi, std::uint32_t key, std::uint32_t* diskNumber,
                           std::uint32_t* partitionNumber);
std::uint32_t GetFirstMirrorPi(PARTITION_INFO* pi, PARTITION_INFO** out);
std::uint32_t GetNextMirrorPi(PARTITION_INFO* pi, PARTITION_INFO** out, std::uint32_t* index);
PARTITION_INFO* NextNonLogicalPi(PARTITION_INFO* pi);
PARTITION_INFO* PrevLinkPi(PARTITION_INFO* pi);
std::uint32_t ExtendedSpan(PARTITION_INFO* extended);
bool IsEmptyLink(PARTITION_INFO* pi);
std::uint8_t FindFreeSlot(DI* di, std::uint8_t wanted);
std::uint32_t PiClass(const PARTITION_INFO* pi);

// ---- Types and alignment.
bool IsHiddenType(std::uint8_t type);
std::uint8_t HiddenType(std::uint8_t type, bool hide);
bool IsDosCompatibleType(std::uint8_t type);
std::uint32_t AlignSector(std::uint32_t base, std::uint32_t unit, std::uint32_t value, int mode);
std::uint32_t AlignSectorEnd(std::uint32_t offset, std::uint32_t unit, std::uint32_t value,
                             int mode);
