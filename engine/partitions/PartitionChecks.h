#pragma once
// The checks of table entries and of a disk's finished partition list, the partition-type
// names, the partition report and the boot-sector dumps, all written to the debug log.

#include <cstdint>

struct DI;
struct PARTITION_INFO;

std::uint32_t CheckTableEntry(DI* di, const std::uint8_t* entry, PARTITION_INFO* pi);
std::uint32_t CheckPartitionList(DI* di, bool reportOnly);
// stored: the 3 CHS bytes of an entry (head, sector with cylinder bits, cylinder).
bool IsChsPlaceholder(const std::uint8_t* stored, const DI* di, std::uint8_t type,
                      std::uint32_t sector);
// One process-wide buffer that the next call overwrites.
const char* PartitionTypeName(PARTITION_INFO* pi, bool withNumber);
const char* SizeMbText(std::uint32_t sectors);
std::uint32_t LogPartitionInformation(DI* di);
std::uint32_t ReadBootSector(PARTITION_INFO* pi, void* buffer);
std::uint32_t LogBootSector(PARTITION_INFO* pi);
const char* FormatLiloAddress(const std::uint8_t* address);
