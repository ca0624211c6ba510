#pragma once
// The drive layout of a disk decoded from its master boot record and chain of extended boot
// records, as the NT drive-layout request answers it: four entries per table, the master boot
// record's first, then each extended boot record's in chain order. The walk is bounded: it
// stops at a table without 0x55 0xAA, a table outside the disk, a table already visited, or
// after MaxLayoutTables tables.

#include "platform/DiskRecords.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// Room of the 20000-byte buffer that the engine asks with: 624 records, 156 tables.
inline constexpr unsigned MaxLayoutTables = 156;

struct LayoutEntry {
    std::uint64_t startSector = 0; // absolute
    std::uint64_t sectors = 0;
    std::uint32_t hiddenSectors = 0;   // the entry's relative start
    std::uint32_t partitionNumber = 0; // 1.. for partitions, 0 for empty and container entries
    std::uint8_t type = 0;
    std::uint8_t bootIndicator = 0;
    bool recognized = false;
    bool container = false;        // an extended (0x05, 0x0F, 0x85) entry
    std::uint64_t tableSector = 0; // where the entry lies
};

struct DriveLayout {
    std::uint32_t signature = 0;      // bytes 440-443 of sector 0
    std::vector<LayoutEntry> entries; // a multiple of four
    bool truncated = false;           // the walk was stopped by a bound, not by the chain's end
};

// Reads one 512-byte sector; false when it cannot be read.
using SectorReader = std::function<bool(std::uint64_t sector, std::uint8_t* buffer)>;

// An unreadable sector 0 gives false; any later unreadable table ends the chain there.
bool DecodeDriveLayout(const SectorReader& read, std::uint64_t diskSectors, DriveLayout* layout);

// The types that NT gives a partition number on the engine's drives and reports as recognized.
bool IsRecognizedPartitionType(std::uint8_t type);
bool IsContainerPartitionType(std::uint8_t type);

// Writes the request's answer: header and records. Returns the bytes needed; writes nothing
// when outSize is smaller than that.
std::size_t EncodeDriveLayout(const DriveLayout& layout, void* out, std::size_t outSize,
                              std::uint32_t sectorSize = 512);
PARTITION_INFORMATION ToPartitionInformation(const LayoutEntry& entry,
                                             std::uint32_t sectorSize = 512);

} // namespace platform
