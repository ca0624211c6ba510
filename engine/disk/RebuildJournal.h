#pragma once
// The journal of a FAT rebuild, shared by the change that writes it and the recovery that
// replays it. Every sector the rebuild writes in place is first copied into clusters free in the
// old layout and untouched by the rebuild; then a header takes the boot sector's place, and only
// then are the sectors written where they belong, the new boot sector last. A start that finds
// the header writes them all again. The header carries no 55AA signature, so that nothing takes
// it for a boot sector.
//
// Header (little-endian): 0 "JTRBJNL1", 8 entry count, 12 first index sector, 16 index sectors,
// 20 CRC-32 of the index, 24 CRC-32 of the data in index order, 28 CRC-32 of bytes 0-27.
// Index: per entry the target sector and the source sector (partition-relative), 64 to a
// sector; source kJournalZero stands for a sector of zeros.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rebuildjournal {

inline constexpr char kMagic[8] = {'J', 'T', 'R', 'B', 'J', 'N', 'L', '1'};
inline constexpr std::uint32_t kZero = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMaxEntries = 1u << 16;
inline constexpr std::uint32_t kEntriesPerSector = 64;

// CRC-32 as zlib computes it (start with 0).
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n);

inline bool IsHeader(const std::uint8_t* s) {
    if (std::memcmp(s, kMagic, sizeof kMagic) != 0 || s[510] != 0 || s[511] != 0)
        return false;
    const std::uint32_t stored = static_cast<std::uint32_t>(s[28]) | s[29] << 8 | s[30] << 16 |
                                 static_cast<std::uint32_t>(s[31]) << 24;
    return Crc32(0, s, 28) == stored;
}

} // namespace rebuildjournal
