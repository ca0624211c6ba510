#pragma once
// The NTFS on-disk formats that every NTFS file of the engine shares: field readers, record and
// block sizes, update-sequence fix-ups, mapping-pair encoding, NT times, attribute words, name
// comparison and path rules. All functions work over bytes and do no I/O, so tests and fuzzers
// need no engine start. All multi-byte values are little endian.

#include "engine/services/FileTimes.h"
#include "engine/services/NotAvailable.h"

#include <cstdint>
#include <cstring>

// Result codes of the NTFS file system.
inline constexpr std::uint32_t NTFS_NO_MEMORY = 3;
inline constexpr std::uint32_t NTFS_BAD_ARGUMENT = 4;
inline constexpr std::uint32_t NTFS_READ_PAST_VALUE = 10;
inline constexpr std::uint32_t NTFS_END_OF_WALK = 19;
inline constexpr std::uint32_t NTFS_BAD_HANDLE = 21;
inline constexpr std::uint32_t NTFS_OFFSET_PAST_DATA = 46;
inline constexpr std::uint32_t NTFS_EXTENSION_RECORD = 721;
inline constexpr std::uint32_t NTFS_NO_CLUSTERS = 722;
inline constexpr std::uint32_t NTFS_RUNS_LOADED = 723;
inline constexpr std::uint32_t NTFS_NOT_OPEN = 725;
inline constexpr std::uint32_t NTFS_NO_BITMAP = 726;
inline constexpr std::uint32_t NTFS_PIECE_NOT_MOVED = 728;
inline constexpr std::uint32_t NTFS_ATTR_TABLE_FULL = 732;
inline constexpr std::uint32_t NTFS_FRS_TABLE_FULL = 733;
inline constexpr std::uint32_t NTFS_NO_SEPARATOR = 746;
inline constexpr std::uint32_t NTFS_EMPTY_COMPONENT = 747;
inline constexpr std::uint32_t NTFS_BAD_OPEN_MODE = 951;
inline constexpr std::uint32_t NTFS_BAD_BOOT = 1500;
inline constexpr std::uint32_t NTFS_BAD_CLUSTER_SIZE = 1503;
inline constexpr std::uint32_t NTFS_NOT_FILE_RECORD = 1507;
inline constexpr std::uint32_t NTFS_NOT_INDEX_BLOCK = 1508;
inline constexpr std::uint32_t NTFS_BAD_ATTRIBUTE_RECORD = 1513;
inline constexpr std::uint32_t NTFS_NOT_FOUND = 1517;
inline constexpr std::uint32_t NTFS_VALUE_OUTSIDE = 1518;
inline constexpr std::uint32_t NTFS_NO_ROOM = 1519;
inline constexpr std::uint32_t NTFS_WRONG_SEQUENCE = 1520;
inline constexpr std::uint32_t NTFS_MUST_BE_NONRESIDENT = 1521;
inline constexpr std::uint32_t NTFS_MUST_BE_RESIDENT = 1522;
inline constexpr std::uint32_t NTFS_RUN_PAST_VOLUME = 1523;
inline constexpr std::uint32_t NTFS_TOO_MANY_CLUSTERS = 1524;
inline constexpr std::uint32_t NTFS_BAD_UPDATE_SEQUENCE = 1527;
inline constexpr std::uint32_t NTFS_EXTENT_MISSING = 1531;
inline constexpr std::uint32_t NTFS_BAD_PAIRS = 1533;
inline constexpr std::uint32_t NTFS_LIST_STATE = 1535;
inline constexpr std::uint32_t NTFS_BAD_FRS_SIZE = 1541;
inline constexpr std::uint32_t NTFS_LIST_IN_EXTENSION = 1544;
inline constexpr std::uint32_t NTFS_OUT_OF_ORDER = 1545;
inline constexpr std::uint32_t NTFS_BAD_RESIDENT_FLAG = 1546;
inline constexpr std::uint32_t NTFS_RUN_NOT_REMAPPED = 1547;
inline constexpr std::uint32_t NTFS_FEW_RECORDS = 1548;
inline constexpr std::uint32_t NTFS_MANY_RECORDS = 1549;
inline constexpr std::uint32_t NTFS_BAD_INSTANCE = 1550;
inline constexpr std::uint32_t NTFS_PARTITION_FULL = 1551;
inline constexpr std::uint32_t NTFS_RECORD_NOT_IN_USE = 1552;
inline constexpr std::uint32_t NTFS_TOO_MANY_BAD = 1035;
inline constexpr std::uint32_t NTFS_NAME_TOO_LONG = 3000;
// What a call answers while the piece that performs it is not built yet.
inline constexpr std::uint32_t NTFS_NOT_AVAILABLE = kJtNotAvailable;

// Attribute type codes.
inline constexpr std::uint32_t kNtfsStandardInformation = 0x10;
inline constexpr std::uint32_t kNtfsAttributeList = 0x20;
inline constexpr std::uint32_t kNtfsFileName = 0x30;
inline constexpr std::uint32_t kNtfsSecurityDescriptor = 0x50;
inline constexpr std::uint32_t kNtfsVolumeName = 0x60;
inline constexpr std::uint32_t kNtfsVolumeInformation = 0x70;
inline constexpr std::uint32_t kNtfsData = 0x80;
inline constexpr std::uint32_t kNtfsIndexRoot = 0x90;
inline constexpr std::uint32_t kNtfsIndexAllocation = 0xA0;
inline constexpr std::uint32_t kNtfsBitmap = 0xB0;
inline constexpr std::uint32_t kNtfsEndMarker = 0xFFFFFFFFu;

// System file numbers.
inline constexpr std::uint32_t kNtfsMftFrs = 0;
inline constexpr std::uint32_t kNtfsMftMirrFrs = 1;
inline constexpr std::uint32_t kNtfsLogFileFrs = 2;
inline constexpr std::uint32_t kNtfsVolumeFrs = 3;
inline constexpr std::uint32_t kNtfsRootFrs = 5;
inline constexpr std::uint32_t kNtfsBitmapFrs = 6;
inline constexpr std::uint32_t kNtfsBadClusFrs = 8;

// Record header flags.
inline constexpr std::uint16_t kNtfsRecordInUse = 0x1;
inline constexpr std::uint16_t kNtfsRecordDirectory = 0x2;
inline constexpr std::uint16_t kNtfsRecordViewIndex = 0x8;

// Run-list markers of runs that own no clusters.
inline constexpr std::uint32_t kNtfsSparseLcn = 0xFFFFFFFEu;
inline constexpr std::uint32_t kNtfsNegativeLcn = 0xFFFFFFFFu;

// Field offsets of the boot sector.
inline constexpr std::uint32_t kNtfsBootBytesPerSector = 11;
inline constexpr std::uint32_t kNtfsBootSectorsPerCluster = 13;
inline constexpr std::uint32_t kNtfsBootSectorsPerTrack = 24;
inline constexpr std::uint32_t kNtfsBootHeads = 26;
inline constexpr std::uint32_t kNtfsBootHiddenSectors = 28;
inline constexpr std::uint32_t kNtfsBootTotalSectors = 40;
inline constexpr std::uint32_t kNtfsBootMftLcn = 48;
inline constexpr std::uint32_t kNtfsBootMftMirrLcn = 56;
inline constexpr std::uint32_t kNtfsBootClustersPerFrs = 64;
inline constexpr std::uint32_t kNtfsBootClustersPerIndex = 68;
inline constexpr std::uint32_t kNtfsBootSerial = 72;

inline std::uint16_t ntfsGet16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t ntfsGet32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline std::uint64_t ntfsGet64(const std::uint8_t* p) {
    return std::uint64_t{ntfsGet32(p)} | std::uint64_t{ntfsGet32(p + 4)} << 32;
}
inline void ntfsPut16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void ntfsPut32(std::uint8_t* p, std::uint32_t v) {
    ntfsPut16(p, static_cast<std::uint16_t>(v));
    ntfsPut16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void ntfsPut64(std::uint8_t* p, std::uint64_t v) {
    ntfsPut32(p, static_cast<std::uint32_t>(v));
    ntfsPut32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint32_t ntfsUp8(std::uint32_t x) {
    return (x + 7u) & ~7u;
}

// Bytes of a record or index block from its clusters byte (bit 7: 2^-n bytes; else clusters of
// up to 4096 bytes, or 512-byte units on larger clusters).
std::uint32_t SizeFromClustersByte(std::uint8_t value, std::uint32_t clusterBytes);

// Fix-ups of `strides` 512-byte strides, the array at `usa` (inside the record, strides + 1
// words): ApplyFixups restores the saved words after a read (0, or 1527 when a stride does not
// end with the number); RemoveFixups counts the number up and saves the stride ends for a write.
std::uint32_t ApplyFixups(std::uint8_t* record, std::uint8_t* usa, std::uint32_t strides);
void RemoveFixups(std::uint8_t* record, std::uint8_t* usa, std::uint32_t strides);
// The header checks before fix-ups of a record or block of `size` bytes: the array must lie at
// or below `maxOffset` (48 for records) or exactly at it when `exact`, with size / 512 + 1
// words; then the fix-ups are applied. 0 or 1527.
std::uint32_t ntfsCheckedApplyFixups(std::uint8_t* record, std::uint32_t size,
                                     std::uint32_t maxOffset, bool exact);
// Removes the fix-ups of a record or block whose array the read checks accepted.
void ntfsCheckedRemoveFixups(std::uint8_t* record, std::uint32_t size);

// True when the base-record reference of a FILE record header is all zeros.
bool IsBaseRecord(const std::uint8_t* header);

// The fewest little-endian bytes (1..8) that keep the value's sign.
std::uint32_t EncodeSignedRunValue(std::int64_t value, std::uint8_t* out);
// One mapping pair (header, length, delta) in a buffer that the next call overwrites; the
// caller copies `*bytes` (size bytes) out before encoding another pair. Returns the header.
std::uint8_t EncodeRunPair(std::int64_t length, std::int64_t delta, bool sparse,
                           const std::uint8_t** bytes, std::uint32_t* size);

// NT times (100 ns units since 1601, with the suite's offset).
std::uint64_t GetNtTimeNow();
// Local date and time of an NT time: 0, or 4 when it cannot be converted.
std::uint32_t NtTimeToDosDateTime(std::uint64_t ntTime, JT_DATE* date, JT_TIME* time);

// Upcase comparison of two UTF-16 names: negative, 0 or positive.
int CompareNtfsNames(std::uint32_t countA, const char16_t* a, std::uint32_t countB,
                     const char16_t* b);

// Paths: '\' separated UTF-16 texts ending with 0.
std::uint32_t SplitLastComponent(char16_t* path, char16_t separator, char16_t** leaf);
std::uint32_t SplitFirstComponent(const char16_t* path, char16_t separator, const char16_t** rest,
                                  char16_t* component, std::uint32_t componentUnits);
bool IsValidNtfsName(const char16_t* component);
bool IsValidNtfsPath(const char16_t* path);

// Narrowing of 64-bit counts: the low 32 bits, or all ones for a negative value; and widening of
// a 32-bit cluster number, all ones meaning -1.
std::uint32_t ntfsLow32(std::int64_t value);
std::int64_t ntfsWidenCluster(std::uint32_t cluster);
