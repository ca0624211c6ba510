#pragma once
// The journal of a FAT rebuild, shared by the change that writes it and the recovery that
// replays it. Every sector the rebuild writes in place is first copied into clusters free in the
// old layout and untouched by the rebuild; then a header takes the boot sector's place, and only
// then are the sectors written where they belong, the new boot sector last. A start that finds
// the header writes them all again. The header carries no 55AA signature, so that nothing takes
// it for a boot sector.
//
// Header (little-endian): 0 "JTRBJNL1", 8 entry count, 12 first index sector, 16 index sectors,
// 20 CRC-32 of the index, 24 CRC-32 of the data in index order, 28 CRC-32 of bytes 0-27; the
// same 32 bytes again at byte 256, so that a write of the new boot sector torn in its middle
// leaves one copy whole.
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

inline constexpr std::size_t kHeaderCopyOffset = 256;

inline bool IsHeaderCopy(const std::uint8_t* h) {
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0)
        return false;
    const std::uint32_t stored = static_cast<std::uint32_t>(h[28]) | h[29] << 8 | h[30] << 16 |
                                 static_cast<std::uint32_t>(h[31]) << 24;
    return Crc32(0, h, 28) == stored;
}

// The whole copy of the header in a sector (its 32 bytes), or null when the sector holds none.
inline const std::uint8_t* FindHeader(const std::uint8_t* s) {
    if (IsHeaderCopy(s))
        return s;
    if (IsHeaderCopy(s + kHeaderCopyOffset))
        return s + kHeaderCopyOffset;
    return nullptr;
}

inline bool IsHeader(const std::uint8_t* s) {
    return FindHeader(s) != nullptr;
}

} // namespace rebuildjournal
