#pragma once
// The NT 4.0 disk registry value ("Information" under HKLM\SYSTEM\DISK) as bytes: its header,
// the disk descriptions with their partition entries, and the fault-tolerance components with
// their members. Everything here works on the value alone, with every offset, count and size
// checked against its length: a description, component or member that does not lie wholly
// inside the value is not there, and a reference to anything outside counts as not found.
// Offsets are from the start of the value; entries are named by their offset (0: none).

#include <cstdint>
#include <string>
#include <vector>

using NtDiskImage = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kDrHeaderSize = 44;
inline constexpr std::uint32_t kDrEntrySize = 52;
inline constexpr std::uint32_t kDrDiskHeader = 8;
inline constexpr std::uint32_t kDrComponentHeader = 12;
inline constexpr std::uint32_t kDrMemberSize = 16;
// Header fields.
inline constexpr std::uint32_t kDrVersion = 0, kDrChecksum = 4, kDrDirty = 8, kDrDiskOffset = 12,
                               kDrDiskSize = 16, kDrFtOffset = 20, kDrFtSize = 24,
                               kDrStripeWidth = 28, kDrPoolSize = 32, kDrNameOffset = 36,
                               kDrNameSize = 40;
// Partition entry fields.
inline constexpr std::uint32_t kDrEType = 0, kDrEState = 4, kDrEStart = 8, kDrELength = 16,
                               kDrEFtLength = 24, kDrEReserved = 32, kDrELetter = 40,
                               kDrEAssign = 41, kDrELogical = 42, kDrEGroup = 44, kDrEMember = 46,
                               kDrEModified = 48;
// Member fields.
inline constexpr std::uint32_t kDrMState = 0, kDrMSignature = 4, kDrMOffset = 8, kDrMLogical = 12;
inline constexpr std::uint32_t kDrNotFt = 4;     // entry type: not a fault-tolerance partition
inline constexpr std::uint32_t kDrVolumeSet = 3; // component type

std::uint16_t drGet16(const NtDiskImage& image, std::uint64_t at);
std::uint32_t drGet32(const NtDiskImage& image, std::uint64_t at);
std::uint64_t drGet64(const NtDiskImage& image, std::uint64_t at);
// Writes outside the value are dropped.
void drPut16(NtDiskImage& image, std::uint64_t at, std::uint16_t value);
void drPut32(NtDiskImage& image, std::uint64_t at, std::uint32_t value);
void drPut64(NtDiskImage& image, std::uint64_t at, std::uint64_t value);

// The value of a machine without one: 48 bytes, version 3, no disks, no fault-tolerance data.
NtDiskImage drEmptyImage();

struct NtDrDisk {
    std::uint32_t offset; // of the description
    std::uint32_t signature;
    std::uint32_t entries; // partition entries, the first at offset + 8
    std::uint32_t Size() const { return kDrDiskHeader + kDrEntrySize * entries; }
};
struct NtDrComponent {
    std::uint32_t offset;  // of the component
    std::uint32_t members; // the first at offset + 12
    std::uint32_t type;
    std::uint32_t Size() const { return kDrComponentHeader + kDrMemberSize * members; }
};

// The disk descriptions that lie inside the disk information and the value, in order; the walk
// ends at the first that does not.
std::vector<NtDrDisk> drDisks(const NtDiskImage& image);
// The components likewise; none when the fault-tolerance size is 0.
std::vector<NtDrComponent> drComponents(const NtDiskImage& image);
// The bytes the walked components take (what the fault-tolerance size should be).
std::uint32_t drComponentBytes(const NtDiskImage& image);

// Lookups. The disk description with this signature (0: none).
std::uint32_t ntFindDiskBySignature(const NtDiskImage& image, std::uint32_t signature);
// The partition entry that begins exactly at offset, its disk's index and signature (0: none).
std::uint32_t ntFindPartitionByOffset(const NtDiskImage& image, std::uint32_t offset,
                                      std::uint32_t* diskIndex, std::uint32_t* signature);
// The entry of disk diskIndex with this starting offset in bytes (0: none).
std::uint32_t ntFindPartitionByStart(const NtDiskImage& image, std::uint32_t diskIndex,
                                     std::uint64_t start);

// The whole value as the debug log shows it.
std::string drFormatImage(const NtDiskImage& image);

// What the rebuild knows of one attached disk: its signature and the partitions its layout
// keeps, sorted by start, with their drive letters (0: none).
struct NtDrPartition {
    std::uint64_t start;  // bytes
    std::uint64_t length; // bytes
    std::uint8_t type;
    std::uint32_t number; // the layout's partition number
    char letter;
};
struct NtDrAttachedDisk {
    std::uint32_t signature;
    std::vector<NtDrPartition> partitions;
};
// Whether the rebuild keeps a layout record of this partition type.
bool drKeepsType(std::uint8_t type);
bool drIsFtType(std::uint8_t type);

// Member references of old into (start sector, disk index): the offset field and the reserved
// field. Unresolvable members get 0 and 0, with a log line each.
void drMembersToStarts(NtDiskImage& old, std::string* log);
// Builds the new value from old (as drMembersToStarts left it) and the attached disks: 0, or 1
// when a fault-tolerance partition of a disk is missing from old (nothing to write then; *image
// holds what was built so far). Lines for the log are appended to *log.
std::uint32_t drBuildImage(const NtDiskImage& old, const std::vector<NtDrAttachedDisk>& disks,
                           NtDiskImage* image, std::string* log);
// Whether the new value says nothing that old does not: same disk offset and size, same
// fault-tolerance size, same bytes.
bool drSameImage(const NtDiskImage& old, const NtDiskImage& image);

// Inserts a cleared entry for a partition of the disk with this signature before the first
// entry that starts beyond start: its offset, or 0 when no disk has the signature (or its count
// or the disk information size would wrap). Member offsets and the fault-tolerance offset at or
// beyond it move up by one entry.
std::uint32_t drInsertEntry(NtDiskImage& image, std::uint32_t signature, std::uint64_t start);
// Removes the entry at offset from the disk with this signature: false when none has it.
bool drRemoveEntry(NtDiskImage& image, std::uint32_t entry, std::uint32_t signature);
