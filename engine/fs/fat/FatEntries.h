#pragma once
// Conversion between the 12-, 16- and 32-bit FAT entries on disk and the 32-bit values the
// engine keeps in memory, a block of up to 1024 entries at a time.

#include <cstddef>
#include <cstdint>

namespace fat {

inline constexpr std::uint32_t kEntriesPerBlock = 1024;

// Sectors that `entries` entries of this FAT type take on disk, rounded up.
std::uint32_t FatSizeInSectors(std::uint8_t type, std::uint64_t entries);
// Sectors that one block of 1024 entries takes: 3, 4 or 8.
std::uint32_t SectorsPerBlock(std::uint8_t type);

// On-disk entry -> value in memory: FAT12/16 markers sign-extended, FAT32 top bits cleared.
std::uint32_t EntryFromDisk(std::uint8_t type, std::uint32_t raw);

// Decodes `count` entries from the start of a block's bytes; entries whose bytes lie beyond
// `bytes` read as free.
void DecodeEntries(std::uint8_t type, const std::uint8_t* src, std::size_t bytes,
                   std::uint32_t* out, std::uint32_t count);
// Encodes `count` entries into the start of `dst`, zeroing the whole of it first; entries that
// would not fit in `bytes` are left out.
void EncodeEntries(std::uint8_t type, const std::uint32_t* in, std::uint32_t count,
                   std::uint8_t* dst, std::size_t bytes);

} // namespace fat
