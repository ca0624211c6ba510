/*
 * Reads and writes LILO boot records in two layouts, decodes their five-byte sector addresses and
 * rewrites those that fall in a moved partition. Both layouts pass through one LILO_BOOT, and the
 * layout that ReadLiloBoot returns must be given back to WriteLiloBoot. An address holds sector,
 * cylinder, device, head and count; bit 6 of the device byte turns the other three position bytes
 * into a linear 24-bit number. The functions work on memory alone and leave disk access to the
 * caller.
 */
#include "engine/partitions/LiloMap.h"

#include "engine/disk/LittleEndian.h"

#include <cstddef>
#include <cstring>

namespace {

// The short layout: jump 2 bytes, then the long layout's fields 4 bytes lower up to the message
// address, and the second-stage addresses at 43.
constexpr std::size_t kShortShift = 4;
// In the long record the message address ends at byte 47, so here it ends at 43, where the
// second-stage addresses follow directly.
constexpr std::size_t kShortHeadEnd = 47 - kShortShift; // up to and with the message address
constexpr std::size_t kShortSecondStage = 43;
constexpr std::size_t kLongHeadStart = 6;

} // namespace

// For the short layout, 41 bytes from offset 2 go to offset 6 of the record. The last four jump
// bytes and the keyboard address have no source there and stay zero.
LiloLayout ReadLiloBoot(const std::uint8_t* sector, LILO_BOOT* boot) {
    std::memset(boot, 0, sizeof(*boot));
    auto* raw = reinterpret_cast<std::uint8_t*>(boot);
    if (std::memcmp(sector + 6, "LILO", 4) == 0) {
        std::memcpy(raw, sector, sizeof(*boot));
        return LiloLayout::Long;
    }
    if (std::memcmp(sector + 2, "LILO", 4) == 0) {
        std::memcpy(raw, sector, 2);
        std::memcpy(raw + kLongHeadStart, sector + 2, kShortHeadEnd - 2);
        std::memcpy(boot->secondStage, sector + kShortSecondStage, sizeof(boot->secondStage));
        return LiloLayout::Short;
    }
    return LiloLayout::None;
}

std::size_t LiloSecondStageOffset(LiloLayout layout) {
    return layout == LiloLayout::Short ? kShortSecondStage : offsetof(LILO_BOOT, secondStage);
}

// The short form leaves out the keyboard address, for which it has no place. With None the sector
// is not touched.
void WriteLiloBoot(const LILO_BOOT& boot, LiloLayout layout, std::uint8_t* sector) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&boot);
    if (layout == LiloLayout::Long) {
        std::memcpy(sector, raw, sizeof(boot));
    } else if (layout == LiloLayout::Short) {
        std::memcpy(sector, raw, 2);
        std::memcpy(sector + 2, raw + kLongHeadStart, kShortHeadEnd - 2);
        std::memcpy(sector + kShortSecondStage, boot.secondStage, sizeof(boot.secondStage));
    }
}

bool IsLiloFirstStage(const LILO_BOOT& boot) {
    return std::memcmp(boot.signature, "LILO", 4) == 0 && LeGet16(boot.stage) == 1;
}

// The count byte decides; an address with a count of zero names no sectors, whatever its other
// bytes hold.
bool IsLiloAddressEmpty(const std::uint8_t* address) {
    return address[4] == 0;
}

// For example, bytes 41 02 80 03 with 255 heads and 63 sectors mean cylinder 258, head 3, sector
// 1, which is sector (258 * 255 + 3) * 63 = 4144959.
bool LiloAddressSector(const std::uint8_t* a, const LILO_MOVE& move, std::uint32_t* sector) {
    const std::uint8_t device = a[2];
    // Bit 7 marks a hard disk. Bit 6 is the linear flag, so only the low six bits are compared as
    // the unit.
    if ((device & 0x80) == 0 || (device & 0x3F) != (move.diskNumber & 0x3F))
        return false;
    if (device & 0x40) {
        *sector = a[0] | std::uint32_t{a[1]} << 8 | std::uint32_t{a[3]} << 16;
        return true;
    }
    const std::uint64_t s = a[0] & 0x3Fu;
    const std::uint64_t cylinder = a[1] | (std::uint64_t{a[0]} & 0xC0u) << 2;
    const std::uint64_t head = a[3];
    // Sector numbers start at 1 and a head beyond the geometry names no sector of this disk.
    if (s == 0 || s > move.sectorsPerTrack || head >= move.heads)
        return false;
    const std::uint64_t lba = (cylinder * move.heads + head) * move.sectorsPerTrack + s - 1;
    if (lba > 0xFFFFFFFFu)
        return false;
    *sector = static_cast<std::uint32_t>(lba);
    return true;
}

// The count byte is never changed. A CHS address stays CHS where it fits, and a linear one stays
// linear.
std::uint32_t RelocateLiloAddress(std::uint8_t* a, const LILO_MOVE& move) {
    std::uint32_t sector = 0;
    if (!LiloAddressSector(a, move, &sector))
        return 0;
    if (sector < move.oldStart || sector >= move.oldEnd)
        return 0;
    const std::uint64_t moved = std::uint64_t{sector} - move.oldStart + move.newStart;
    const std::uint8_t unit = move.diskNumber & 0x3F;
    const std::uint64_t spc = std::uint64_t{move.heads} * move.sectorsPerTrack;
    // The cylinder has ten bits, which makes 1023 the last one that can be stored.
    const bool chsFits = (a[2] & 0x40) == 0 && spc != 0 && moved / spc <= 1023;
    if (chsFits) {
        const std::uint64_t cylinder = moved / spc;
        // The reverse of the decoding: sector 4144959 at 255 by 63 gives cylinder 258, head 3,
        // sector 1, stored as 41 02 with head 03.
        a[0] =
            static_cast<std::uint8_t>((moved % move.sectorsPerTrack + 1) | (cylinder >> 2 & 0xC0));
        a[1] = static_cast<std::uint8_t>(cylinder);
        a[2] = static_cast<std::uint8_t>(0x80 | unit);
        a[3] = static_cast<std::uint8_t>(moved / move.sectorsPerTrack % move.heads);
        return 1;
    }
    // A CHS address whose new place lies beyond cylinder 1023 is stored linear rather than cut
    // to a wrong cylinder; a place beyond 24 bits cannot be named at all and stays as it was.
    if (moved > 0xFFFFFFu)
        return 0;
    a[0] = static_cast<std::uint8_t>(moved);
    a[1] = static_cast<std::uint8_t>(moved >> 8);
    a[2] = static_cast<std::uint8_t>(0xC0 | unit);
    a[3] = static_cast<std::uint8_t>(moved >> 16);
    return 1;
}

std::uint32_t RelocateLiloAddresses(std::uint8_t* addresses, std::size_t count,
                                    const LILO_MOVE& move) {
    std::uint32_t changed = 0;
    for (std::size_t i = 0; i < count; ++i)
        changed |= RelocateLiloAddress(addresses + i * kLiloAddressSize, move);
    return changed;
}

// XORs the little-endian words 1 to 511 into the start value. Word 0 is left out because the sum
// is stored there.
std::uint16_t LiloDescriptorChecksum(const std::uint8_t* table) {
    std::uint16_t sum = 0xABCD;
    for (std::size_t i = 1; i < kLiloDescriptorTableSize / 2; ++i)
        sum ^= LeGet16(table + 2 * i);
    return sum;
}

std::uint32_t RelocateLiloDescriptors(std::uint8_t* table, const LILO_MOVE& move) {
    std::uint32_t changed = 0;
    for (std::size_t i = 0; i < kLiloMaxDescriptors; ++i) {
        // Descriptors start after the two checksum bytes. The last of the 19 ends at byte 990,
        // inside the 1024-byte table.
        std::uint8_t* d = table + 2 + i * kLiloDescriptorSize;
        if (d[0] == 0)
            break;
        if (LeGet32(d + 32) != 0 && !IsLiloAddressEmpty(d + 36))
            changed |= RelocateLiloAddress(d + 36, move);
        changed |= RelocateLiloAddress(d + 41, move);
    }
    return changed;
}
